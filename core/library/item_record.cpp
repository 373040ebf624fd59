/*
 * Makes fresh item keys, reads date-time text and turns an item record into the text that goes to
 * disk. Both date functions share one parser, which checks the shape of the text before converting
 * its digits and differs by a strict flag. Writing passes through the render step, where a record
 * with findings throws, so library_write is not reached with it.
 */
#include "core/library/item_record.h"

#include "core/items/location.h"

#include <fmt/format.h>
#include <openssl/sha.h>

#include <cstring>
#include <nlohmann/json.hpp>
#include <set>

#include "libs/platform/random.h"

namespace varo::library {

using json = nlohmann::json;

std::string item_key_new() {
  unsigned char b[16];
  platform::random_bytes(b, sizeof b);
  // The high four bits of byte 6 become 0100 and the low four stay random, so this nibble is the
  // same in each new key.
  b[6] = static_cast<unsigned char>((b[6] & 0x0F) | 0x40);
  uint64_t n = 0;
  // Counting down makes b[0] the lowest byte of n and b[7] the highest.
  for (int i = 7; i >= 0; --i) n = (n << 8) | b[i];
  return item_key_encode(n);
}

namespace {
bool digits(std::string_view s, size_t at, size_t n) {
  // Text that is too short gives false here, before an index could run past its end.
  if (at + n > s.size()) return false;
  for (size_t i = at; i < at + n; ++i)
    if (s[i] < '0' || s[i] > '9') return false;
  return true;
}
// The caller must have passed the same range through digits() first; nothing is checked here.
int num(std::string_view s, size_t at, size_t n) {
  int v = 0;
  for (size_t i = at; i < at + n; ++i) v = v * 10 + (s[i] - '0');
  return v;
}
// Counts years from March, so a leap day falls at the end of its year. For 1970-01-01: y = 1969,
// era = 4, yoe = 369, doy = 306, doe = 135080, and 4 * 146097 + 135080 - 719468 = 0.
int64_t days_from_civil(int y, unsigned m, unsigned d) {
  y -= m <= 2;
  const int era = (y >= 0 ? y : y - 399) / 400;
  const unsigned yoe = static_cast<unsigned>(y - era * 400);
  const unsigned doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
  const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return static_cast<int64_t>(era) * 146097 + static_cast<int64_t>(doe) - 719468;
}

// Parses date-time text; `strict` demands the RFC 3339 form (offset required).
std::optional<int64_t> parse_dt(std::string_view s, bool strict) {
  // The order matters: the length test stands before s[4] and s[7] are read.
  if (!digits(s, 0, 4) || s.size() < 10 || s[4] != '-' || !digits(s, 5, 2) || s[7] != '-' || !digits(s, 8, 2))
    return std::nullopt;
  int y = num(s, 0, 4), mo = num(s, 5, 2), d = num(s, 8, 2);
  if (mo < 1 || mo > 12 || d < 1 || d > 31) return std::nullopt;
  int64_t secs = days_from_civil(y, static_cast<unsigned>(mo), static_cast<unsigned>(d)) * 86400;
  if (s.size() == 10) {
    if (strict) return std::nullopt;
    return secs;
  }
  if (s[10] != 'T' && s[10] != 't' && s[10] != ' ') return std::nullopt;
  if (!digits(s, 11, 2) || s.size() < 19 || s[13] != ':' || !digits(s, 14, 2) || s[16] != ':' ||
      !digits(s, 17, 2))
    return std::nullopt;
  int h = num(s, 11, 2), mi = num(s, 14, 2), se = num(s, 17, 2);
  // Second 60 passes for leap seconds; 23:59:60 gives the same count as the next midnight.
  if (h > 23 || mi > 59 || se > 60) return std::nullopt;
  secs += h * 3600 + mi * 60 + se;
  size_t i = 19;
  if (i < s.size() && s[i] == '.') {
    ++i;
    size_t b = i;
    while (i < s.size() && s[i] >= '0' && s[i] <= '9') ++i;
    // A point needs at least one digit after it. The fraction is dropped, not rounded.
    if (i == b) return std::nullopt;
  }
  if (i == s.size()) {
    if (strict) return std::nullopt;
    // Without an offset the time counts as UTC.
    return secs;
  }
  if (s[i] == 'Z' || s[i] == 'z') return i + 1 == s.size() ? std::optional<int64_t>(secs) : std::nullopt;
  if ((s[i] == '+' || s[i] == '-') && i + 6 == s.size() && digits(s, i + 1, 2) && s[i + 3] == ':' &&
      digits(s, i + 4, 2)) {
    int off = num(s, i + 1, 2) * 3600 + num(s, i + 4, 2) * 60;
    // Local time runs ahead of UTC by a positive offset, so it is taken off:
    // 1970-01-01T01:00:00+01:00 gives 3600 - 3600 = 0.
    return s[i] == '+' ? secs - off : secs + off;
  }
  return std::nullopt;
}

}  // namespace

bool rfc3339_ok(std::string_view text) { return parse_dt(text, true).has_value(); }
std::optional<int64_t> parse_datetime(std::string_view text) { return parse_dt(text, false); }

std::string item_record_render(const json& record) {
  auto findings = item_record_validate(record);
  if (!findings.empty()) {
    std::string joined;
    for (size_t i = 0; i < findings.size(); ++i) joined += (i ? "\n  " : "") + findings[i];
    throw Error(fmt::format("条目不合规，没有写：\n  {}", joined));
  }
  json copy = record;  // nlohmann::json keeps members in byte order of their keys
  // Drops csl.type from the written text; the caller's record keeps it.
  if (copy["csl"].is_object()) copy["csl"].erase("type");
  // dump throws on a string that is not valid UTF-8.
  return copy.dump(2) + "\n";
}

int64_t item_record_write(const LibraryWriteHandle& h, const fs::path& path, const json& record,
                          const std::optional<std::string>& expected, const WriteCheck& check) {
  library_path_inside(h, path);
  std::string text = item_record_render(record);
  return library_write(h, path, path.string(), text, expected, check);
}

std::optional<std::string> item_citekey(const json& r) { return schema::csl_str(r, "citation-key"); }

fs::path item_record_path_of_body(const fs::path& body) { return items::record_path_of_body(body); }

}  // namespace varo::library
