/*
 * Reads files up to a byte limit, compares files by content, turns titles into file names and
 * picks the newest kept original of a folder. Reading and comparing report trouble by throwing
 * Error, while picking treats entries it cannot inspect as absent. File names are built by
 * replacing characters, trimming the end and cutting by bytes, with the tail settled before the
 * stem because it decides how much room the stem gets. original_pick tries the hinted names first
 * and then passes the folder's listing to original_pick_listed, which does the ranking.
 */
#include "core/library/files.h"

#include <fmt/format.h>

#include <algorithm>
#include <cstring>
#include <fstream>
#include <system_error>
#include <tuple>

#include "core/error/error.h"
#include "core/library/layout.h"
#include "libs/platform/dir_handle.h"
#include "libs/textkit/utf8.h"

namespace varo::library {

bool is_cloud_placeholder(const fs::path&) { return false; }

std::variant<std::string, TooLarge> read_file_limited(const fs::path& p, uint64_t limit) {
  if (is_cloud_placeholder(p)) throw Error("云盘占位，不读");
  std::optional<platform::EntryStat> st;
  try {
    st = platform::stat_no_follow(p);
  } catch (const std::system_error& e) {
    throw Error(fmt::format("{}：{}", p.string(), e.code().message()));
  }
  if (!st) throw Error(fmt::format("{}：{}", p.string(), std::strerror(ENOENT)));
  if (!st->regular) throw Error("不是普通文件");
  // Too large is an ordinary result, not an error, and here it is decided without reading any
  // content.
  if (st->size > limit) return TooLarge{};
  std::string bytes;
  try {
    // Asks for one byte more than allowed, so a file that grew after the stat is still noticed:
    // with a limit of 5, six bytes coming back mean TooLarge.
    bytes = platform::DirFd::open(p.parent_path()).read_prefix(p.filename().string(), limit + 1);
  } catch (const std::system_error& e) {
    throw Error(fmt::format("{}：{}", p.string(), e.code().message()));
  }
  if (bytes.size() > limit) return TooLarge{};
  return bytes;
}

// Follows links and needs both files to exist; a missing one throws instead of counting as
// different.
bool files_identical(const fs::path& a, const fs::path& b) {
  std::error_code e1, e2;
  auto sa = fs::file_size(a, e1), sb = fs::file_size(b, e2);
  if (e1) throw Error(fmt::format("{}：{}", a.string(), e1.message()));
  if (e2) throw Error(fmt::format("{}：{}", b.string(), e2.message()));
  if (sa != sb) return false;
  if (is_cloud_placeholder(a) || is_cloud_placeholder(b)) throw Error("云盘占位，不读");
  std::ifstream fa(a, std::ios::binary), fb(b, std::ios::binary);
  if (!fa || !fb) throw Error(fmt::format("打不开 {}", (!fa ? a : b).string()));
  std::string ba(65536, '\0'), bb(65536, '\0');
  while (true) {
    fa.read(ba.data(), static_cast<std::streamsize>(ba.size()));
    fb.read(bb.data(), static_cast<std::streamsize>(bb.size()));
    // The last read of a file usually fails for lack of bytes but still delivers some, so the
    // counts matter and not the stream state: 200000 bytes come as three full blocks and one of
    // 3392.
    auto na = fa.gcount(), nb = fb.gcount();
    if (na != nb || ba.compare(0, static_cast<size_t>(na), bb, 0, static_cast<size_t>(nb)) != 0) return false;
    // Neither stream gave anything more and all earlier blocks were equal; two empty files end
    // here in the first round.
    if (na == 0) return true;
  }
}

// The two sides are not alike: b may be missing or something other than a file, which gives false,
// while a missing a throws once b has passed.
bool same_file_content(const fs::path& a, const fs::path& b) {
  std::optional<platform::EntryStat> st;
  try {
    st = platform::stat_no_follow(b);
  } catch (const std::system_error& e) {
    throw Error(fmt::format("{}：{}", b.string(), e.code().message()));
  }
  if (!st || st->kind != platform::EntryKind::File) return false;
  return files_identical(a, b);
}

// The dot stays with the extension, so the two parts joined give the name back; .hidden splits
// into an empty stem and .hidden.
std::pair<std::string, std::string> name_split_ext(const fs::path& p) {
  std::string n = p.filename().string();
  size_t dot = n.rfind('.');
  if (dot == std::string::npos) return {n, ""};
  return {n.substr(0, dot), n.substr(dot)};
}

bool plain_file_name(std::string_view t) {
  if (t.empty() || t.find('/') != std::string_view::npos || t.find('\\') != std::string_view::npos)
    return false;
  if (t == "." || t == "..") return false;
  if (t.size() == 2 && t[1] == ':') return false;  // a drive prefix alone
  return true;
}

namespace {
std::string trim_dots_spaces(std::string s) {
  while (!s.empty() && (s.back() == '.' || s.back() == ' ' || s.back() == '\t')) s.pop_back();
  return s;
}
std::string chars_safe(std::string_view s) {
  std::string out;
  for (char c : s) {
    // Where char is signed, the bytes of non-ASCII UTF-8 characters are negative and would pass
    // for control characters without this cast.
    unsigned char u = static_cast<unsigned char>(c);
    bool bad = u < 0x20 || c == '<' || c == '>' || c == ':' || c == '"' || c == '/' || c == '\\' ||
               c == '|' || c == '?' || c == '*';
    out += bad ? '_' : c;
  }
  return out;
}
std::string cut_bytes(std::string s, size_t n) {
  if (s.size() <= n) return s;
  size_t cut = n;
  // Moves the cut back to the start of a character, so the result may be shorter than n but does
  // not end in half a character.
  cut = textkit::utf8_char_start(s, cut);
  return s.substr(0, cut);
}
}  // namespace

std::string export_file_name(std::string_view title, std::string_view suffix, std::string_view ext) {
  std::string e = trim_dots_spaces(chars_safe(ext));
  std::string sfx = chars_safe(suffix);
  std::string tail = e.empty() ? sfx : sfx + "." + e;
  // Trimmed again after the cut, which may have exposed a dot or space at the end.
  tail = trim_dots_spaces(cut_bytes(trim_dots_spaces(tail), 246));
  // Stem and tail share 255 bytes, of which the stem gets at most 200. A .pdf tail leaves the full
  // 200, a 100-byte tail leaves 155, and the longest tail of 246 leaves 9, just enough for the
  // three-character fallback name.
  size_t limit = std::min<size_t>(200, 255 - std::min<size_t>(255, tail.size()));
  std::string stem = safe_stem_limited(title, limit);
  if (stem.empty()) stem = "未命名";
  return stem + tail;
}

std::vector<std::string> title_file_names(std::string_view title) {
  std::vector<std::string> names{export_file_name(title, "", "")};
  if (!title.empty() && names.front() != title) names.emplace_back(title);
  return names;
}

std::string safe_name_keep_ext(std::string_view name) {
  size_t dot = name.rfind('.');
  if (dot == std::string_view::npos) return export_file_name(name, "", "");
  // The extension is passed without its dot, which export_file_name puts back.
  return export_file_name(name.substr(0, dot), "", name.substr(dot + 1));
}

std::optional<fs::path> original_pick(const fs::path& folder, const std::optional<std::string>& hint) {
  auto regular = [](const fs::path& p) {
    try {
      auto st = platform::stat_no_follow(p);
      return st && st->regular;
    } catch (...) {
      // An entry that cannot be inspected is not taken as a file.
      return false;
    }
  };
  // A hint containing a slash is ignored, and the choice falls to the ranking.
  if (hint && hint->find('/') == std::string::npos) {
    fs::path a = folder / safe_name_keep_ext(*hint);
    if (regular(a)) return a;
    if (hint->find('\\') == std::string::npos && regular(folder / *hint)) return folder / *hint;
  }
  std::vector<std::string> names;
  std::optional<platform::DirFd> dir;
  try {
    dir = platform::DirFd::open(folder);
    names = dir->names();
  } catch (const std::system_error&) {
    return std::nullopt;
  }
  // The lambda uses the open folder through a reference, so dir has to live until this call
  // returns.
  return original_pick_listed(folder, names, [&](const std::string& n) { return dir->stat(n); });
}

std::optional<fs::path> original_pick_listed(
    const fs::path& folder, const std::vector<std::string>& names,
    const std::function<platform::EntryStat(const std::string&)>& stat) {
  std::optional<fs::path> best;
  // Compared left to right: newest time, then snapshot over other files, then higher copy number,
  // then the name, which settles what is left so that listing order does not matter.
  std::tuple<int64_t, bool, uint64_t, std::string> best_key;
  for (const auto& n : names) {
    if (n.starts_with(".")) continue;
    // An entry whose details cannot be read is simply no candidate. Times at
    // or before 1970 read as 0 and still count.
    platform::EntryStat st;
    try {
      st = stat(n);
    } catch (const std::system_error&) {
      continue;
    }
    if (!st.regular) continue;
    bool snapshot = n.ends_with(".html.zst");
    // 9 is the length of .html.zst; removing only the last extension would leave .html on the stem
    // and hide a copy number before it.
    std::string stem = snapshot ? n.substr(0, n.size() - 9) : name_split_ext(n).first;
    uint64_t copy = 1;
    size_t us = stem.rfind('_');
    if (us != std::string::npos) {
      std::string num = stem.substr(us + 1);
      // At most 18 digits fit in 64 bits, so stoull cannot overflow. paper_2 counts as copy 2,
      // while paper and paper_final stay at 1.
      if (!num.empty() && num.size() < 19 &&
          std::all_of(num.begin(), num.end(), [](char c) { return c >= '0' && c <= '9'; }))
        copy = std::stoull(num);
    }
    auto key = std::make_tuple(st.mtime_ns, snapshot, copy, n);
    if (!best || key > best_key) {
      best = folder / n;
      best_key = key;
    }
  }
  return best;
}

}  // namespace varo::library
