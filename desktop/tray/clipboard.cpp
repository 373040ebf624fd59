#include "desktop/tray/clipboard.h"

#include <unicode/uchar.h>
#include <unicode/unistr.h>

#include <array>
#include <string_view>

#include "desktop/open_files.h"
#include "desktop/shell/import/entry.h"

namespace varo_desktop::tray {

namespace {

bool starts(const std::string& s, std::string_view p) { return s.compare(0, p.size(), p) == 0; }

bool strip_front(std::string& s) {
  static const std::array<std::string_view, 11> kOpen{"\"", "'",  "(",  "<",  "[", "《",
                                                      "「", "『", "【", "（", "“"};
  for (auto o : kOpen)
    if (starts(s, o)) {
      s.erase(0, o.size());
      return true;
    }
  return false;
}

size_t count_of(const std::string& s, std::string_view m) {
  size_t n = 0;
  for (size_t p = s.find(m); p != std::string::npos; p = s.find(m, p + m.size())) ++n;
  return n;
}

bool strip_back(std::string& s) {
  static const std::array<std::string_view, 22> kTrail{",",  ".",  ":",  ";",  "!",  "?",  ">",  "\"",
                                                       "'",  "，", "。", "：", "；", "！", "？", "）",
                                                       "】", "」", "』", "》", "、", "”"};
  for (auto t : kTrail)
    if (s.size() >= t.size() && s.compare(s.size() - t.size(), t.size(), t) == 0) {
      s.erase(s.size() - t.size());
      return true;
    }
  // A closing bracket without its opening one is punctuation around the link.
  static const std::array<std::pair<std::string_view, std::string_view>, 2> kPairs{
      std::pair<std::string_view, std::string_view>{"(", ")"}, {"[", "]"}};
  for (const auto& [open, close] : kPairs)
    if (s.size() >= close.size() && s.compare(s.size() - close.size(), close.size(), close) == 0 &&
        count_of(s, close) > count_of(s, open)) {
      s.erase(s.size() - close.size());
      return true;
    }
  return false;
}

std::string trimmed(const std::string& s) {
  size_t a = s.find_first_not_of(" \t\r"), b = s.find_last_not_of(" \t\r");
  return a == std::string::npos ? "" : s.substr(a, b - a + 1);
}

}  // namespace

std::optional<std::string> clipboard_line_candidate(const std::string& line) {
  // A line that is one link, in the form dropped and pasted links take.
  if (auto link = shell::link_from_text(line)) return link;
  std::string s = trimmed(line);
  while (strip_front(s)) {
  }
  while (strip_back(s)) {
  }
  s = trimmed(s);
  if (s.empty() || s.find_first_of(" \t") != std::string::npos) {
    // A link inside a sentence: the first word that is one.
    for (std::string_view scheme : {"https://", "http://"})
      if (auto p = s.find(scheme); p != std::string::npos) {
        auto end = s.find_first_of(" \t", p);
        return clipboard_line_candidate(s.substr(p, end == std::string::npos ? std::string::npos : end - p));
      }
    if (s.empty() || s[0] != '/') return std::nullopt;
  }
  if (starts(s, "https://") || starts(s, "http://")) return shell::link_from_text(s);
  // Local file addresses and absolute paths read as a paste does.
  if (starts(s, "file://") || s[0] == '/') {
    auto paths = clipboard_paths(s);
    if (!paths.empty()) return paths.front().string();
  }
  return std::nullopt;
}

std::vector<std::string> clipboard_import_candidates(const std::vector<ClipEntry>& item) {
  std::vector<std::string> out;
  for (const auto& e : item) {
    if (const auto* t = std::get_if<ClipText>(&e)) {
      size_t at = 0;
      while (at <= t->text.size()) {
        size_t nl = t->text.find('\n', at);
        std::string line = t->text.substr(at, nl == std::string::npos ? std::string::npos : nl - at);
        if (!line.empty() && line.back() == '\r') line.pop_back();
        if (auto c = clipboard_line_candidate(line)) out.push_back(*c);
        if (nl == std::string::npos) break;
        at = nl + 1;
      }
    } else if (const auto* p = std::get_if<ClipPaths>(&e)) {
      out.insert(out.end(), p->paths.begin(), p->paths.end());
    }
  }
  return out;
}

std::string join_names_capped(const std::vector<std::string>& names) {
  std::string out;
  for (size_t i = 0; i < names.size() && i < 5; ++i) out += (i ? "、" : "") + names[i];
  if (names.size() >= 6) out += "，另有 " + std::to_string(names.size() - 5) + " 项";
  return out;
}

std::string collapse_whitespace(const std::string& text) {
  icu::UnicodeString u = icu::UnicodeString::fromUTF8(text), out;
  bool gap = false;
  for (int32_t i = 0; i < u.length();) {
    UChar32 c = u.char32At(i);
    i += U16_LENGTH(c);
    if (u_isUWhiteSpace(c)) {
      gap = out.length() > 0;
      continue;
    }
    if (gap) out.append(u' ');
    gap = false;
    out.append(c);
  }
  std::string s;
  out.toUTF8String(s);
  return s;
}

}  // namespace varo_desktop::tray
