/*
 * Walks the profile folders under a home directory, reads each prefs.js line by line and turns
 * three preferences into candidate data folders, with the default folder added last. The literal
 * reader feeds the line parser, and the line parser feeds the detection loop, where a line that
 * does not parse is simply passed over. Separate probes then look at one data folder: whether its
 * write-ahead log holds anything, and a key that changes with the database's size or time. No
 * state is kept between calls.
 */
#include "core/import/zotero/detect.h"

#include <fmt/format.h>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <sstream>

#include "core/items/text_util.h"
#include "core/text/utf8.h"

namespace varo::zotero {

const char* candidate_source_name(ZoteroCandidate::Source s) {
  switch (s) {
    case ZoteroCandidate::Source::Prefs:
      return "prefs";
    case ZoteroCandidate::Source::Default:
      return "default";
    case ZoteroCandidate::Source::Given:
      return "given";
  }
  return "default";
}

namespace {

bool is_ws(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\f' || c == '\v'; }

void skip_ws(std::string_view s, size_t& at) {
  while (at < s.size() && is_ws(s[at])) ++at;
}

std::string_view trim(std::string_view s) {
  size_t a = 0, b = s.size();
  while (a < b && is_ws(s[a])) ++a;
  while (b > a && is_ws(s[b - 1])) --b;
  return s.substr(a, b - a);
}

// Reads exactly `n` hex digits of either case, none when the text ends early or another character
// turns up. `at` is passed by value, so callers step over the digits themselves.
std::optional<uint32_t> hex_digits(std::string_view s, size_t at, size_t n) {
  if (at + n > s.size()) return std::nullopt;
  uint32_t v = 0;
  for (size_t i = 0; i < n; ++i) {
    char c = s[at + i];
    int d = c >= '0' && c <= '9'   ? c - '0'
            : c >= 'a' && c <= 'f' ? c - 'a' + 10
            : c >= 'A' && c <= 'F' ? c - 'A' + 10
                                   : -1;
    if (d < 0) return std::nullopt;
    v = v * 16 + static_cast<uint32_t>(d);
  }
  return v;
}


std::optional<fs::file_time_type> mtime_of(const fs::path& p) {
  std::error_code ec;
  auto t = fs::last_write_time(p, ec);
  if (ec) return std::nullopt;
  return t;
}

}  // namespace

std::optional<std::string> prefs_string_literal(std::string_view s, size_t& at) {
  if (at >= s.size() || s[at] != '"') return std::nullopt;
  size_t i = at + 1;
  std::string out;
  while (i < s.size()) {
    char c = s[i];
    if (c == '"') {
      at = i + 1;
      return out;
    }
    if (c != '\\') {
      out.push_back(c);
      ++i;
      continue;
    }
    if (i + 1 >= s.size()) return std::nullopt;
    char e = s[i + 1];
    i += 2;
    switch (e) {
      case 'n':
        out.push_back('\n');
        break;
      case 'r':
        out.push_back('\r');
        break;
      case 't':
        out.push_back('\t');
        break;
      case 'x': {
        auto v = hex_digits(s, i, 2);
        if (!v) return std::nullopt;
        // The two digits are a code point, not a raw byte: \xe9 is appended as U+00E9 in UTF-8, so
        // the result stays valid text.
        items::utf8_append(out, *v);
        i += 2;
        break;
      }
      case 'u': {
        auto v = hex_digits(s, i, 4);
        if (!v) return std::nullopt;
        i += 4;
        uint32_t cp = *v;
        if (cp >= 0xD800 && cp <= 0xDBFF) {
          if (i + 1 >= s.size() || s[i] != '\\' || s[i + 1] != 'u') return std::nullopt;
          auto lo = hex_digits(s, i + 2, 4);
          if (!lo || *lo < 0xDC00 || *lo > 0xDFFF) return std::nullopt;
          cp = 0x10000 + ((cp - 0xD800) << 10) + (*lo - 0xDC00);
          i += 6;
        } else if (cp >= 0xDC00 && cp <= 0xDFFF) {
          return std::nullopt;
        }
        items::utf8_append(out, cp);
        break;
      }
      default:
        out.push_back(e);
    }
  }
  return std::nullopt;
}

// The name must start the line once blanks are trimmed, so a commented-out call is no match. What
// follows the closing bracket is not looked at. A number parses with neither text nor flag set,
// which lets the caller tell it from a broken line.
std::optional<PrefValue> prefs_line_parse(std::string_view line) {
  std::string_view s = trim(line);
  constexpr std::string_view head = "user_pref(";
  if (s.substr(0, head.size()) != head) return std::nullopt;
  size_t at = head.size();
  skip_ws(s, at);
  auto key = prefs_string_literal(s, at);
  if (!key) return std::nullopt;
  skip_ws(s, at);
  if (at >= s.size() || s[at] != ',') return std::nullopt;
  ++at;
  skip_ws(s, at);
  PrefValue v{*key, std::nullopt, std::nullopt};
  if (at < s.size() && s[at] == '"') {
    auto text = prefs_string_literal(s, at);
    if (!text) return std::nullopt;
    v.text = std::move(*text);
  } else {
    size_t close = s.find(')', at);
    if (close == std::string_view::npos) return std::nullopt;
    std::string_view word = trim(s.substr(at, close - at));
    if (word == "true") v.flag = true;
    if (word == "false") v.flag = false;
    at = close;
  }
  skip_ws(s, at);
  if (at >= s.size() || s[at] != ')') return std::nullopt;
  return v;
}

// canonical() fails for a folder that does not exist, so if either side fails both are compared as
// written. The comparison goes by path component, so doubled separators make no difference.
bool zotero_candidate_is(const fs::path& a, const fs::path& b) {
  std::error_code ea, eb;
  fs::path ca = fs::canonical(a, ea), cb = fs::canonical(b, eb);
  if (!ea && !eb) return std::equal(ca.begin(), ca.end(), cb.begin(), cb.end());
  return std::equal(a.begin(), a.end(), b.begin(), b.end());
}

// A profile root that is absent, or a prefs.js that cannot be dated, is skipped without an error.
// Equal times are ordered by path to keep the result the same from run to run.
std::vector<ZoteroCandidate> zotero_detect(const fs::path& home) {
  const fs::path fallback = home / "Zotero";
  struct Profile {
    fs::path prefs;
    fs::file_time_type time;
  };
  std::vector<Profile> profiles;
  for (const char* rel : {"Library/Application Support/Zotero/Profiles",
                          "AppData/Roaming/Zotero/Zotero/Profiles", ".zotero/zotero"}) {
    std::error_code ec;
    fs::directory_iterator it(home / rel, ec), end;
    for (; !ec && it != end; it.increment(ec)) {
      fs::path prefs = it->path() / "prefs.js";
      std::error_code e2;
      if (!fs::exists(prefs, e2)) continue;
      if (auto t = mtime_of(prefs)) profiles.push_back({prefs, *t});
    }
  }
  std::sort(profiles.begin(), profiles.end(), [](const Profile& a, const Profile& b) {
    if (a.time != b.time) return a.time > b.time;
    return a.prefs.string() < b.prefs.string();
  });
  std::vector<ZoteroCandidate> out;
  // The first candidate for a folder wins. With profiles sorted newest first, two that share a
  // data folder leave only the newer one's linked base.
  auto add = [&](ZoteroCandidate c) {
    for (const auto& o : out)
      if (zotero_candidate_is(o.data_dir, c.data_dir)) return;
    out.push_back(std::move(c));
  };
  for (const auto& p : profiles) {
    std::ifstream in(p.prefs, std::ios::binary);
    if (!in) continue;
    std::stringstream ss;
    ss << in.rdbuf();
    if (in.bad()) continue;
    const std::string text = ss.str();
    if (!is_valid_utf8(text)) continue;
    std::optional<std::string> data_dir, base;
    bool use_data_dir = false;
    size_t b = 0;
    // Each line overrides what an earlier one set for the same key, so the last setting in the
    // file counts. A final line without a newline is still parsed.
    while (b <= text.size()) {
      size_t e = text.find('\n', b);
      std::string_view line(text.data() + b, (e == std::string::npos ? text.size() : e) - b);
      if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
      if (auto v = prefs_line_parse(line)) {
        if (v->key == "extensions.zotero.dataDir" && v->text) data_dir = v->text;
        if (v->key == "extensions.zotero.useDataDir" && v->flag) use_data_dir = *v->flag;
        if (v->key == "extensions.zotero.baseAttachmentPath" && v->text) base = v->text;
      }
      if (e == std::string::npos) break;
      b = e + 1;
    }
    ZoteroCandidate c;
    // A stored dataDir counts only while useDataDir is true; otherwise the profile falls back to
    // the default folder. The linked base is taken in both cases.
    if (use_data_dir && data_dir && !data_dir->empty()) {
      c.data_dir = fs::path(*data_dir);
      c.source = ZoteroCandidate::Source::Prefs;
    } else {
      c.data_dir = fallback;
      c.source = ZoteroCandidate::Source::Default;
    }
    if (base && !base->empty()) c.linked_base = base;
    add(std::move(c));
  }
  // Added last and without checking that it exists; it drops out when a profile already gave the
  // same folder.
  add({fallback, std::nullopt, ZoteroCandidate::Source::Default});
  return out;
}

bool zotero_is_running(const fs::path& data_dir) {
  std::error_code ec;
  auto size = fs::file_size(data_dir / "zotero.sqlite-wal", ec);
  if (!ec) return size > 0;
  // Only a log that is surely absent means not running. Any other failure, such as denied access,
  // counts as running.
  if (ec == std::errc::no_such_file_or_directory) return false;
  return true;
}

std::optional<std::string> zotero_head_key(const fs::path& data_dir, std::string_view version) {
  std::error_code ec;
  const fs::path db = data_dir / "zotero.sqlite";
  auto size = fs::file_size(db, ec);
  if (ec) return std::nullopt;
  auto t = fs::last_write_time(db, ec);
  if (ec) return std::nullopt;
  // Converted to the system clock because the file clock's epoch differs between standard
  // libraries; the key then counts from 1970, and earlier times yield no key.
  auto since = std::chrono::file_clock::to_sys(t).time_since_epoch();
  auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(since).count();
  if (ns < 0) return std::nullopt;
  fs::path canon = fs::canonical(data_dir, ec);
  if (ec) return std::nullopt;
  std::string text = canon.string();
  if (!is_valid_utf8(text)) return std::nullopt;
  return fmt::format("{}|{}|{}|{}|0", version, text, size, ns);
}

}  // namespace varo::zotero
