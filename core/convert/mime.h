// A small MIME mail reader: RFC 5322 headers with encoded words, MIME
// parts with their transfer encodings, address lists and dates. Bounded in
// nesting; tolerant of the usual malformations of real mail.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace varo::mime {

struct Part {
  std::vector<std::pair<std::string, std::string>> headers;  // name as written, unfolded raw value
  bool has_type = false;
  std::string type = "text";  // lower case
  std::string subtype = "plain";
  std::map<std::string, std::string> type_params;  // lower-case names, decoded values
  std::string disposition;                         // lower case, empty when absent
  std::map<std::string, std::string> disposition_params;
  std::string content;         // transfer-decoded bytes of a leaf
  std::vector<Part> children;  // parts of a multipart, or the one message of message/rfc822
  bool nested_message = false;

  // The raw value of the first header of that name (case ignored).
  const std::string* header(std::string_view name) const;
  bool multipart() const { return type == "multipart"; }
};

// Parses one message; none when the bytes hold no header at all.
std::optional<Part> parse(std::string_view bytes);

// Header text with RFC 2047 encoded words decoded and other bytes read as
// UTF-8 (invalid sequences replaced).
std::string decode_header_text(std::string_view raw);

struct Address {
  std::string name;
  std::string address;
};
// An address list with groups flattened; none when the value holds no
// address at all.
std::optional<std::vector<Address>> parse_address_list(std::string_view raw);

struct DateTime {
  int year = 0, month = 0, day = 0, hour = 0, minute = 0, second = 0;
  int zone_hours = 0, zone_minutes = 0;
  bool zone_behind = false;  // west of Greenwich
};
std::optional<DateTime> parse_date(std::string_view raw);

// A leaf's content as UTF-8 text, decoded by its charset.
std::string part_text(const Part& part);

// HTML reduced to plain text: tags removed, a line break for <br> and after
// each paragraph, head, style, script and template content dropped.
std::string html_to_plain(std::string_view html);

}  // namespace varo::mime
