/*
 * Tells whether a Markdown body is still the text that was written, using SHA-256 fingerprints
 * from two places. The item record's `body_sha256` covers all bytes of the file, while the front
 * matter's `content_sha256` line covers the text without that line. Front matter is handled as
 * byte offsets of lines, so a line can be inserted or cut out with every other byte kept. Stamping
 * and stripping must stay exact opposites, or untouched files would count as edited.
 */
#include "core/landing/fingerprint.h"

#include <nlohmann/json.hpp>

#include "core/items/front_matter.h"
#include "core/items/item_file.h"
#include "core/landing/folders.h"
#include "core/library/item_record.h"
#include "core/text/utf8.h"
#include "core/text/yaml_quote.h"
#include "libs/platform/files.h"

namespace varo::landing {

using nlohmann::json;

namespace {

// The block must open at the first byte, so callers cut this mark off before they look for front
// matter.
constexpr std::string_view kBom = "\xEF\xBB\xBF";

// The lines of the leading front-matter block (between the "---" lines),
// as [begin, end) offsets of each line including its line end; none when
// the text does not open with a closed block.
std::optional<std::vector<std::pair<size_t, size_t>>> front_matter_lines(std::string_view text) {
  // A last line without a newline ends at the end of the text.
  auto line_at = [&](size_t pos) {
    size_t nl = text.find('\n', pos);
    return nl == std::string_view::npos ? text.size() : nl + 1;
  };
  // Dropping "\r" as well lets files with Windows line ends open and close the block.
  auto bare = [&](size_t b, size_t e) {
    std::string_view l = text.substr(b, e - b);
    while (!l.empty() && (l.back() == '\n' || l.back() == '\r')) l.remove_suffix(1);
    return l;
  };
  size_t e = line_at(0);
  if (bare(0, e) != "---") return std::nullopt;
  std::vector<std::pair<size_t, size_t>> lines;
  // In "---\na: 1\n---\nx" the single entry is [4, 9); neither "---" line is included.
  for (size_t b = e; b < text.size(); b = e) {
    e = line_at(b);
    if (bare(b, e) == "---") return lines;
    lines.emplace_back(b, e);
  }
  // The block was never closed, so lines of the body are not mistaken for keys.
  return std::nullopt;
}

std::string_view line_text(std::string_view text, std::pair<size_t, size_t> l) {
  std::string_view s = text.substr(l.first, l.second - l.first);
  while (!s.empty() && (s.back() == '\n' || s.back() == '\r')) s.remove_suffix(1);
  return s;
}

}  // namespace

// Returns the whole line, key included, of the first match. The colon is part of the match, so
// `content_sha256x` is not taken for `content_sha256`, and an indented key does not count.
std::optional<std::string> front_matter_line(std::string_view text, std::string_view key) {
  auto lines = front_matter_lines(text);
  if (!lines) return std::nullopt;
  const std::string head = std::string(key) + ":";
  for (const auto& l : *lines) {
    const std::string_view s = line_text(text, l);
    if (s.substr(0, head.size()) == head) return trim_ws(s);
  }
  return std::nullopt;
}

std::optional<std::string> content_sha256_of(std::string_view text) {
  auto line = front_matter_line(text, "content_sha256");
  if (!line) return std::nullopt;
  // 15 is the length of "content_sha256:", which the matched line is sure to start with.
  std::string value = trim_ws(std::string_view(*line).substr(15));
  // Quotes are optional. An empty value is returned as an empty string, not as none, so it counts
  // as a fingerprint that no text matches.
  if (!value.empty() && value.front() == '"') value.erase(0, 1);
  if (!value.empty() && value.back() == '"') value.pop_back();
  return value;
}

std::optional<std::string> source_url_line(std::string_view text) {
  return front_matter_line(text, "source_url");
}

std::string strip_content_sha256(std::string_view text) {
  auto lines = front_matter_lines(text);
  if (!lines) return std::string(text);
  std::string out;
  // `kept` is where the text not yet copied begins. For "---\ncontent_sha256: x\n---\nb" the first
  // 4 bytes are copied, `kept` moves to 22, and the result is "---\n---\nb".
  size_t kept = 0;
  for (const auto& l : *lines)
    if (line_text(text, l).substr(0, 15) == "content_sha256:") {
      out += text.substr(kept, l.first - kept);
      kept = l.second;
    }
  out += text.substr(kept);
  return out;
}

ProductEditState product_edit_state(std::string_view earlier_text, std::string_view new_body) {
  std::string_view text = earlier_text;
  const bool bom = text.substr(0, kBom.size()) == kBom;
  if (bom) text.remove_prefix(kBom.size());
  // Equal bodies settle it before any fingerprint is looked at, so edits to the front matter alone
  // still give Same.
  if (items::front_matter_body(text) == new_body) return ProductEditState::Same;
  const auto recorded = content_sha256_of(text);
  // A byte-order mark is ignored for comparing bodies, but it means the file was altered, so it
  // rules out Untouched.
  if (!recorded || bom) return ProductEditState::ChangedOrUnknown;
  return body_fp_of(strip_content_sha256(text)) == *recorded ? ProductEditState::Untouched
                                                             : ProductEditState::ChangedOrUnknown;
}

std::string body_fp_of(std::string_view bytes) { return library::sha256_hex(bytes); }

std::optional<std::string> body_fp_read(const fs::path& body) {
  auto read = items::item_record_read(library::item_record_path_of_body(body));
  const auto* fp = read.record.extra_member("body_sha256");  // none unless read
  // A value that is not a string is treated like a missing one.
  if (fp && fp->is_string()) return fp->get<std::string>();
  return std::nullopt;
}

BodyCheck body_fp_check(const fs::path& body) {
  std::string bytes;
  try {
    bytes = platform::read_file(body);
  } catch (const std::exception&) {
    return {};
  }
  std::string current = body_fp_of(bytes);
  // Once the record holds a fingerprint it alone decides; a matching front-matter line cannot
  // overrule it.
  if (auto recorded = body_fp_read(body)) {
    if (*recorded == current) return {BodyCheck::State::Unchanged, current};
    return {BodyCheck::State::Changed, {}};
  }
  // This comes after the record's check, which compares raw bytes and works for any encoding.
  if (!is_valid_utf8(bytes)) return {};
  std::string_view text = bytes;
  const bool bom = text.substr(0, kBom.size()) == kBom;
  if (bom) text.remove_prefix(kBom.size());
  const auto recorded = content_sha256_of(text);
  if (!recorded) return {};
  // An editor that added a byte-order mark changed the file.
  if (bom) return {BodyCheck::State::Changed, {}};
  // The comparison uses the stripped text, but `current` is the hash of the whole file, the kind
  // the record stores.
  if (body_fp_of(strip_content_sha256(text)) == *recorded) return {BodyCheck::State::Unchanged, current};
  return {BodyCheck::State::Changed, {}};
}

void body_fp_record(const library::WriteHandle& h, const fs::path& body, const std::string& fp) {
  if (body_fp_read(body) == fp) return;
  fs::path record_path = library::item_record_path_of_body(body);
  std::error_code ec;
  // Only an existing record is updated, so a loose document does not become an item by being
  // fingerprinted.
  if (!fs::exists(record_path, ec)) return;
  std::string before = platform::read_file(record_path);
  // The whole record is parsed and one member set, so the others are kept. Text that is not JSON
  // throws here, before anything is written.
  json record = json::parse(before);
  record["body_sha256"] = fp;
  library::item_record_write(*h, record_path, record, before);
}

std::string stamp_content_sha256(const std::string& text) {
  auto lines = front_matter_lines(text);
  if (!lines) return text;
  // Text that already has the line is returned as it is, without checking whether its hash still
  // holds.
  for (const auto& l : *lines)
    if (line_text(text, l).rfind("content_sha256:", 0) == 0) return text;
  // Directly before the closing "---": removing the line gives back the
  // text the fingerprint was taken over.
  const size_t close = lines->empty() ? text.find('\n') + 1 : lines->back().second;
  // For "---\n---\nx" the block has no lines and `close` is 4, just after the opening "---", so
  // the new line becomes the only one in the block.
  std::string out = text.substr(0, close);
  out += "content_sha256: \"" + body_fp_of(text) + "\"\n";
  out += text.substr(close);
  return out;
}

bool read_source_url(const fs::path& file, std::string_view url) {
  std::string bytes;
  try {
    bytes = platform::read_file(file);
  } catch (const std::exception&) {
    return false;
  }
  std::string_view text = bytes;
  if (text.substr(0, kBom.size()) == kBom) text.remove_prefix(kBom.size());
  // The address is quoted before comparing, so `q="1"` is looked for as `q=\"1\"`. A missing line
  // compares unequal and gives false.
  return source_url_line(text) == "source_url: \"" + front_matter_quote(url) + "\"";
}

}  // namespace varo::landing
