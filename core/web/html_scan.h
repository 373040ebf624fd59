// Forward scanning of HTML text by byte offsets, without building a tree:
// tag ends, attribute spans, raw-text skipping, a copy-on-write rewrite
// buffer, the attribute cap pass and the Markdown line-prefix reader.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace varo {

// ---- Tag scanning on an ASCII-lower-cased copy ----

struct TagScan {
  std::size_t end = 0;  // after the closing ">"
  bool self_closing = false;
};
// From the character after "<": quotes run to the same quote; the first ">"
// outside quotes ends the tag.
std::optional<TagScan> tag_scan_end(std::string_view text, std::size_t lt);
// The text after "<" starts with `name` followed by a tag delimiter.
bool tag_name_is(std::string_view tag, std::string_view name);
// "</" followed by `name` and a delimiter.
bool closing_tag_is(std::string_view tag, std::string_view name);
// Offset after the closing tag of a raw-text element, searched from `start`.
std::optional<std::size_t> raw_text_skip(std::string_view text, std::size_t start, std::string_view name);

// ---- Attribute cap ----

inline constexpr std::size_t kAttrCapTextBytes = 128;
inline constexpr std::size_t kAttrCapCount = 64;

struct AttrSpan {
  std::size_t name_start = 0;
  std::size_t name_end = 0;
  std::size_t span_start = 0;
  std::size_t span_end = 0;
};

// "<!--" to after the next "-->"; any other "<!" to after the next ">".
std::optional<std::size_t> tag_skip_bang(std::string_view text, std::size_t lt);
struct TagEnd {
  std::size_t terminator = 0;  // offset of ">" or "/>"
  std::size_t after = 0;       // offset after it
};
std::optional<TagEnd> tag_end_find(std::string_view text, std::size_t from);
std::vector<AttrSpan> attr_spans(std::string_view text, std::size_t from, std::size_t terminator);
std::optional<std::size_t> attr_priority_index(std::string_view name);
bool attr_span_valid(std::string_view span);
std::optional<std::size_t> raw_text_close_find(std::string_view text, std::size_t start,
                                               std::string_view element);

// Copies the source with replaced stretches; allocates only on the first
// replacement. Replacements come in increasing offset order.
class HtmlRewrite {
 public:
  explicit HtmlRewrite(std::string_view source) : source_(source) {}
  void replace(std::size_t from, std::size_t to, std::string_view text);
  std::string finish() &&;

 private:
  std::string_view source_;
  std::optional<std::string> out_;
  std::size_t copied_ = 0;
};

// Start tags of a, code, img, meta and th with more than 64 attributes in
// more than 128 bytes keep at most 64, the well-known ones first.
std::string attr_cap_apply(std::string_view html);

// ---- Markdown line prefix ----

// List markers, spaces and quote markers at the start of a Markdown line:
// how many characters they take, and the indent that continues them.
std::pair<std::size_t, std::string> md_line_prefix(std::string_view line);

// ---- Shared helpers ----

std::string ascii_lower(std::string_view s);
// "{prefix}" + the first 8 bytes of the SHA-256 of `text` in hex + "x",
// with more "x" while `text` already holds it.
std::string unique_marker(std::string_view prefix, std::string_view text);

}  // namespace varo
