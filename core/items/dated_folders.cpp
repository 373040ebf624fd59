/*
 * Reads a position text as a day folder, or as a path below one, and decides from that whether it
 * names an item folder. The text is first matched by shape alone; the year layout then also needs
 * is_archived_year to agree for the given docs folder. The day in a result is a view into the
 * caller's text, so that text must outlive it.
 */
#include "core/items/dated_folders.h"

#include <chrono>
#include <vector>

namespace varo::items {

namespace fs = std::filesystem;

namespace {

bool digits(std::string_view s, size_t from, size_t to) {
  for (size_t i = from; i < to; ++i)
    if (s[i] < '0' || s[i] > '9') return false;
  return true;
}

// Splits off at most max parts and drops the rest, so a path deep inside an item still parses by
// its leading folders.
std::vector<std::string_view> pieces(std::string_view s, size_t max) {
  std::vector<std::string_view> out;
  size_t i = 0;
  while (out.size() < max) {
    size_t j = s.find('/', i);
    out.push_back(s.substr(i, j == std::string_view::npos ? std::string_view::npos : j - i));
    if (j == std::string_view::npos) break;
    i = j + 1;
  }
  return out;
}

std::optional<DatedName> parse_position(std::string_view text) {
  auto p = pieces(text, 3);
  if (p.empty()) return std::nullopt;
  if (is_day_name(p[0])) return DatedName{p[0], 1};
  if (p.size() < 3) return std::nullopt;
  if (!is_year4(p[0])) return std::nullopt;
  if (p[1].size() != 7 || p[1][4] != '-' || !digits(p[1], 0, 4) || !digits(p[1], 5, 7)) return std::nullopt;
  if (!is_day_name(p[2])) return std::nullopt;
  // Each level must begin with the one above it: 2024/2024-05/2024-05-01 passes,
  // 2024/2023-05/2023-05-01 does not.
  if (p[1].rfind(p[0], 0) != 0 || p[2].rfind(p[1], 0) != 0) return std::nullopt;
  int y = std::stoi(std::string(p[2].substr(0, 4)));
  unsigned m = static_cast<unsigned>(std::stoi(std::string(p[2].substr(5, 2))));
  unsigned d = static_cast<unsigned>(std::stoi(std::string(p[2].substr(8, 2))));
  std::chrono::year_month_day ymd{std::chrono::year{y}, std::chrono::month{m}, std::chrono::day{d}};
  if (!ymd.ok()) return std::nullopt;
  return DatedName{p[2], 3};
}

}  // namespace

std::optional<DatedName> dated_name_split(const fs::path& docs, std::string_view position) {
  auto r = parse_position(position);
  if (!r) return std::nullopt;
  if (r->depth == 1) return r;
  if (!is_archived_year(docs, position.substr(0, 4))) return std::nullopt;
  return r;
}

bool is_item_folder_position(const fs::path& docs, std::string_view position, bool has_item_json) {
  if (has_item_json && !position.empty()) return true;
  auto r = dated_name_split(docs, position);
  if (!r) return false;
  // An item lies exactly one level below its day: two parts such as 2024-05-01/Paper in the day
  // layout, four in the year layout.
  return split_count(position, '/') == static_cast<size_t>(r->depth) + 1;
}

size_t split_count(std::string_view s, char sep) {
  size_t n = 1;
  for (char c : s) n += c == sep;
  return n;
}

}  // namespace varo::items
