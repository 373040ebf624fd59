/*
 * Converts between what a user types and what the program works with: sizes, kind names, yes/no
 * answers and home paths are parsed, while sizes, table cells and shell arguments are formatted.
 * The functions change no shared state and can be called in any order; only the replace hint
 * builds on another one, the shell quoting. Bad sizes and kind names throw Error, whereas blank
 * input has its own result in each parser.
 */
#include "core/export/cli_text.h"

#include <unicode/uchar.h>
#include <unicode/utf8.h>

#include <algorithm>
#include <cmath>
#include <cstring>

#include "core/error/error.h"
#include "core/paths/paths.h"

namespace varo::exporting {

// Returns the argument bare when each code point is a letter, digit or listed punctuation, so
// `笔记.md` stays as it is while `a b` becomes `'a b'`. An empty argument needs the quotes, or the
// shell would drop it.
std::string shell_quote(std::string_view arg) {
  if (arg.empty()) return "''";
  bool plain = true;
  int32_t i = 0, n = static_cast<int32_t>(arg.size());
  while (i < n) {
    UChar32 c;
    U8_NEXT(reinterpret_cast<const uint8_t*>(arg.data()), i, n, c);
    // A negative code point means malformed UTF-8, which forces quoting. The ASCII test comes
    // before the cast, which would otherwise cut a larger code point down to an unrelated char.
    if (c < 0 || !(u_isalnum(c) || (c < 0x80 && std::strchr("_./:=@%+-,", static_cast<char>(c))))) {
      plain = false;
      break;
    }
  }
  if (plain) return std::string(arg);
  std::string out = "'";
  // Single quotes can't be escaped inside single quotes, so each one closes the string, adds an
  // escaped quote and reopens it: `it's` becomes `'it'\''s'`.
  for (char c : arg) out += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return out + "'";
}

// Starts at index 1 because the program name is written out as a fixed word.
std::string replace_hint_command(const std::vector<std::string>& argv) {
  std::string out = "varo";
  for (size_t i = 1; i < argv.size(); ++i) out += " " + shell_quote(argv[i]);
  return out + " --replace";
}

bool is_all_digits(std::string_view text) {
  return !text.empty() && std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
}

std::string format_size(std::uint64_t bytes) {
  double m = static_cast<double>(bytes) / 1024.0 / 1024.0;
  char buf[64];
  if (m >= 1024.0)
    std::snprintf(buf, sizeof buf, "%.1f GB", m / 1024.0);
  else
    std::snprintf(buf, sizeof buf, "%.1f MB", m);
  return buf;
}

// Blank text gives nullopt, anything else gives a byte count or throws. A bare number counts as
// bytes, and `1.5 KB` gives 1536.
std::optional<std::uint64_t> parse_size(std::string_view text) {
  std::string t(text);
  size_t b = t.find_first_not_of(" \t\r\n");
  if (b == std::string::npos) return std::nullopt;
  t = t.substr(b, t.find_last_not_of(" \t\r\n") - b + 1);
  std::transform(t.begin(), t.end(), t.begin(), [](unsigned char c) { return std::tolower(c); });
  std::uint64_t unit = 1;
  std::string num = t;
  auto ends = [&](const char* u) {
    return t.size() >= std::strlen(u) && t.compare(t.size() - std::strlen(u), std::strlen(u), u) == 0;
  };
  struct U {
    const char* s;
    std::uint64_t v;
  };
  // Order matters, as the first matching suffix wins: `50mb` also ends in `b`, and trying that
  // first would leave `50m` as the number.
  for (U u : {U{"gb", 1073741824ULL}, U{"g", 1073741824ULL}, U{"mb", 1048576ULL}, U{"m", 1048576ULL},
              U{"kb", 1024ULL}, U{"k", 1024ULL}, U{"b", 1ULL}}) {
    if (ends(u.s)) {
      unit = u.v;
      num = t.substr(0, t.size() - std::strlen(u.s));
      break;
    }
  }
  size_t nb = num.find_first_not_of(" \t");
  num = nb == std::string::npos ? "" : num.substr(nb, num.find_last_not_of(" \t") - nb + 1);
  double v = 0;
  size_t used = 0;
  try {
    v = std::stod(num, &used);
  } catch (const std::logic_error&) {
    // Not a number, or out of range.
    used = 0;
  }
  // `used` must cover the whole number, since stod stops quietly at the first character it can't
  // read: `5x` would otherwise pass as 5.
  if (num.empty() || used != num.size() || std::isnan(v))
    throw Error("无效体积 `" + t + "`（示例：50MB / 1GB / 1048576）");
  if (v < 0) throw Error("体积不能为负：`" + t + "`");
  double r = std::floor(v * static_cast<double>(unit));
  // As a double this literal rounds to 2^64, and converting a value that large to uint64_t is
  // undefined, so it saturates here, infinity included.
  if (r >= 18446744073709551615.0) return UINT64_MAX;
  return static_cast<std::uint64_t>(r);
}

// No names gives nullopt rather than an empty list. Order and duplicates are kept, so `pdf, PDF`
// gives 1 twice.
std::optional<std::vector<int>> parse_kinds(const std::vector<std::string>& names) {
  if (names.empty()) return std::nullopt;
  static const std::vector<std::pair<const char*, int>> table = {
      {"keynote", 0},  {"key", 0},    {"pdf", 1}, {"image", 2}, {"img", 2},
      {"audio", 3},    {"office", 4}, {"doc", 4}, {"ebook", 5}, {"epub", 5},
      {"markdown", 6}, {"md", 6},     {"web", 7}, {"html", 7},  {"other", 8}};
  std::vector<int> out;
  for (const auto& raw : names) {
    std::string n = raw;
    size_t b = n.find_first_not_of(" \t");
    n = b == std::string::npos ? "" : n.substr(b, n.find_last_not_of(" \t") - b + 1);
    std::transform(n.begin(), n.end(), n.begin(), [](unsigned char c) { return std::tolower(c); });
    auto it = std::find_if(table.begin(), table.end(), [&](const auto& p) { return n == p.first; });
    if (it == table.end())
      throw Error("未知类型 `" + n +
                  "`（可用：keynote / pdf / image / audio / office / ebook / markdown / web）");
    out.push_back(it->second);
  }
  return out;
}

bool answer_is_yes(std::string_view answer) {
  std::string a(answer);
  size_t b = a.find_first_not_of(" \t\r\n");
  a = b == std::string::npos ? "" : a.substr(b, a.find_last_not_of(" \t\r\n") - b + 1);
  std::transform(a.begin(), a.end(), a.begin(), [](unsigned char c) { return std::tolower(c); });
  return a == "y" || a == "yes";
}

std::filesystem::path expand_tilde(const std::filesystem::path& path) {
  std::string s = path.string();
  if (s != "~" && s.rfind("~/", 0) != 0 && s.rfind("~\\", 0) != 0) return path;
  std::filesystem::path home;
  try {
    home = core_user_home();
  } catch (...) {
    // Without a home folder the path is shown in full.
    return path;
  }
  if (home.empty()) return path;
  // Cuts the tilde and its separator together, because joining a path that begins with a slash
  // would replace the home folder.
  return s == "~" ? home : home / s.substr(2);
}

// A bare pipe would start a new cell and a line break would end the row.
std::string md_cell_escape(std::string_view text) {
  std::string out;
  for (char c : text) {
    if (c == '|')
      out += "\\|";
    else if (c == '\r' || c == '\n')
      out += ' ';
    else
      out += c;
  }
  return out;
}

// Uses decimal units, unlike the 1024-based functions here: 1500000 gives `1.5 MB`, 2000 gives `2
// KB`, and below 1000 the exact count is shown.
std::string byte_size_text(std::uint64_t bytes) {
  double v = static_cast<double>(bytes);
  struct U {
    const char* name;
    double div;
  };
  for (U u : {U{"GB", 1e9}, U{"MB", 1e6}, U{"KB", 1e3}}) {
    if (u.div <= v) {
      char buf[64];
      std::snprintf(buf, sizeof buf, "%.1f", v / u.div);
      std::string s = buf;
      if (s.size() >= 2 && s.compare(s.size() - 2, 2, ".0") == 0) s.resize(s.size() - 2);
      return s + " " + u.name;
    }
  }
  return std::to_string(bytes) + " 字节";
}

std::string size_kb_mb(std::uint64_t bytes) {
  char buf[64];
  // The bound is inclusive: 1048576 prints as `1024KB`, one byte more as `1.0MB`.
  if (bytes <= 1048576) {
    std::snprintf(buf, sizeof buf, "%.0fKB", static_cast<double>(bytes) / 1024.0);
    return buf;
  }
  std::snprintf(buf, sizeof buf, "%.1fMB", static_cast<double>(bytes) / 1048576.0);
  return buf;
}

}  // namespace varo::exporting
