/*
 * Recognizes the dated layout of a documents folder, year/month/day as in 2024/2024-05/2024-05-06,
 * and turns titles into usable file and folder names. A year counts as dated only when all its
 * visible contents fit the pattern, so the folder checks answer no whenever something cannot be
 * listed or inspected. The name functions work on text alone and do not touch the disk.
 */
#include "core/library/layout.h"

#include <array>
#include <vector>

#include "core/library/text.h"
#include "libs/platform/dir_handle.h"
#include "libs/textkit/utf8.h"

namespace varo::library {
namespace {

bool all_digits(std::string_view s) {
  for (char c : s)
    if (c < '0' || c > '9') return false;
  return !s.empty();
}
// Expects digits only and does no check of its own; callers test the shape first and pass at most
// four characters.
int layout_num(std::string_view s) {
  int v = 0;
  for (char c : s) v = v * 10 + (c - '0');
  return v;
}
// Keeps empty parts: "a//b" gives three, and an empty text gives one empty part.
std::vector<std::string> split(std::string_view s, char sep) {
  std::vector<std::string> out;
  size_t b = 0;
  while (true) {
    size_t e = s.find(sep, b);
    out.emplace_back(s.substr(b, e == std::string_view::npos ? std::string_view::npos : e - b));
    if (e == std::string_view::npos) break;
    b = e + 1;
  }
  return out;
}
}  // namespace

bool is_valid_day(std::string_view s) {
  if (!is_day_name(s)) return false;
  // The fixed positions rely on the shape check above: "2024-05-06" splits into 2024, 5 and 6.
  int y = layout_num(s.substr(0, 4)), m = layout_num(s.substr(5, 2)), d = layout_num(s.substr(8, 2));
  if (m < 1 || m > 12 || d < 1) return false;
  static const std::array<int, 12> days{31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  int max = days[static_cast<size_t>(m - 1)];
  // Leap years: 2024 and 2000 get 29 days, 1900 does not because it divides by 100 but not by 400.
  if (m == 2 && ((y % 4 == 0 && y % 100 != 0) || y % 400 == 0)) max = 29;
  return d <= max;
}

// "2024-05-06" becomes "2024/2024-05/2024-05-06"; a date that does not exist, such as 2023-02-29,
// gives none.
std::optional<std::string> day_folder_rel(std::string_view day) {
  if (!is_valid_day(day)) return std::nullopt;
  std::string d(day);
  return d.substr(0, 4) + "/" + d.substr(0, 7) + "/" + d;
}

// All or nothing: an error midway or a name that is not valid UTF-8 gives none, since a partial
// list could make a folder look as if it held only dated entries. Hidden names are left out, and
// the order is that of the system.
std::optional<std::vector<VisibleEntry>> folder_entries_visible(const fs::path& folder) {
  std::vector<VisibleEntry> out;
  std::error_code ec;
  fs::directory_iterator it(folder, ec), end;
  if (ec) return std::nullopt;
  for (; it != end; it.increment(ec)) {
    std::string name = it->path().filename().string();
    if (!is_valid_utf8(name)) return std::nullopt;
    if (name.starts_with(".")) continue;
    out.push_back({std::move(name), it->path()});
  }
  if (ec) return std::nullopt;
  return out;
}

namespace {
// A folder itself, not a link to one.
bool real_dir(const fs::path& p) {
  try {
    auto st = platform::stat_no_follow(p);
    return st && st->kind == platform::EntryKind::Folder;
  } catch (...) {
    // An entry that cannot be inspected is not taken as a folder.
    return false;
  }
}
}  // namespace

bool year_folder_is_dated(const fs::path& docs, std::string_view year) {
  if (!is_year4(year)) return false;
  const fs::path ydir = docs / std::string(year);
  if (!real_dir(ydir)) return false;
  auto months = folder_entries_visible(ydir);
  if (!months) return false;
  // Empty month folders are allowed, but a year without a single day folder does not count as
  // dated.
  bool any_day = false;
  for (const auto& m : *months) {
    const std::string& n = m.name;
    if (n.size() != 7 || n.substr(0, 5) != std::string(year) + "-" || !all_digits(n.substr(5, 2)))
      return false;
    int mm = layout_num(n.substr(5, 2));
    if (mm < 1 || mm > 12 || !real_dir(m.path)) return false;
    auto days = folder_entries_visible(m.path);
    if (!days) return false;
    for (const auto& d : *days) {
      // The length is tested first, so taking the prefix stays in range. Under "2024-05" the name
      // must start with "2024-05-", be a real date and be a folder, not a link.
      if (d.name.size() != 10 || d.name.substr(0, 8) != n + "-" || !day_folder_rel(d.name) ||
          !real_dir(d.path))
        return false;
      any_day = true;
    }
  }
  return any_day;
}

std::vector<std::string> dated_year_folders(const fs::path& docs, const std::vector<std::string>& listing) {
  std::vector<std::string> out;
  for (const auto& n : listing)
    if (is_valid_utf8(n) && !is_archived_year(docs, n) && year_folder_is_dated(docs, n)) out.push_back(n);
  return out;
}

std::optional<std::pair<std::string, int>> dated_name_split(const fs::path& docs,
                                                            std::string_view folder_rel) {
  auto d = items::dated_name_split(docs, folder_rel);
  if (!d) return std::nullopt;
  return std::make_pair(std::string(d->day), d->depth);
}

// True only when the dated part is the whole path: at depth 3, "2024/2024-05/2024-05-06" has three
// parts and matches, while the same path followed by "/Paper" has four.
bool is_dated_day_path(const fs::path& docs, std::string_view rel) {
  auto parts = split(rel, '/');
  auto d = dated_name_split(docs, rel);
  return d && static_cast<size_t>(d->second) == parts.size();
}

// Replaces control characters and those not allowed in Windows file names by "_", then trims.
// `limit` is in bytes. Text made only of dots and blanks gives an empty string.
std::string safe_stem_limited(std::string_view text, size_t limit) {
  std::string out;
  for (size_t i = 0; i < text.size();) {
    size_t start = i;
    char32_t c = utf8_next(text, i);
    if (c < 0x20 || c == 0x7F || c == '<' || c == '>' || c == ':' || c == '"' || c == '/' || c == '\\' ||
        c == '|' || c == '?' || c == '*')
      out += '_';
    else
      out.append(text.substr(start, i - start));
  }
  auto trim_end = [](std::string& s) {
    while (!s.empty() && (s.back() == '.' || s.back() == ' ' || s.back() == '\t')) s.pop_back();
  };
  std::string t = trim(out);
  trim_end(t);
  if (t.size() > limit) {
    // The cut is put at a character start so that no multi-byte character is split. Trimming runs
    // again because the cut can leave a dot or blank at the end.
    size_t cut = limit;
    cut = textkit::utf8_char_start(t, cut);
    t.resize(cut);
    t = trim(t);
    trim_end(t);
  }
  std::string upper;
  // Windows reserves device names whatever their case and extension, so only the part before the
  // first dot is compared: "con.txt" becomes "con_.txt".
  for (char c : t.substr(0, t.find('.'))) upper += static_cast<char>(c >= 'a' && c <= 'z' ? c - 32 : c);
  static const char* reserved[] = {"CON",  "PRN",  "AUX",  "NUL",  "COM1", "COM2", "COM3", "COM4",
                                   "COM5", "COM6", "COM7", "COM8", "COM9", "LPT1", "LPT2", "LPT3",
                                   "LPT4", "LPT5", "LPT6", "LPT7", "LPT8", "LPT9"};
  for (const char* r : reserved)
    if (upper == r) {
      t.insert(t.begin() + static_cast<long>(upper.size()), '_');
      break;
    }
  return t;
}

std::string safe_file_stem(std::string_view text) { return safe_stem_limited(text, 200); }

std::string doc_folder_stem(std::string_view title) {
  std::string s = safe_file_stem(title);
  // The cleaned name is compared, so a title such as "images." is caught too and gets the suffix.
  if (s == "images") return safe_file_stem(std::string(title) + " 导入");
  return s;
}

// Accepts a single path component, so joining it to a folder can neither climb out through ".."
// nor add a level.
bool segment_ok(std::string_view n) {
  return !n.empty() && n != "." && n != ".." && n.find('/') == std::string_view::npos &&
         n.find('\\') == std::string_view::npos;
}

std::string join_rel(std::string_view a, std::string_view b) {
  if (a.empty()) return std::string(b);
  return std::string(a) + "/" + std::string(b);
}

}  // namespace varo::library
