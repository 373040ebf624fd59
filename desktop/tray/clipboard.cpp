/*
 * Pulls links and absolute file paths out of clipboard contents, in the order they stand there.
 * Text goes line by line through clipboard_line_candidate, which leans on the import shell for
 * links and on clipboard_paths for files; listed paths pass straight through. Two helpers shorten
 * name lists and tidy white space for display.
 */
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

}  // namespace

std::optional<std::string> clipboard_line_candidate(const std::string& line) {
  // A line that is one link, in the form dropped and pasted links take.
  if (auto link = shell::link_from_text(line)) return link;
  std::string s = shell::strip_surrounding_marks(line);
  if (s.empty() || s.find_first_of(" \t") != std::string::npos) {
    // A link inside a sentence: the first word that is one.
    for (std::string_view scheme : {"https://", "http://"})
      if (auto p = s.find(scheme); p != std::string::npos) {
        auto end = s.find_first_of(" \t", p);
        // The piece handed back in holds no blank, so the second call cannot come here again.
        // https is looked for first and wins even over an http link that stands earlier.
        return clipboard_line_candidate(s.substr(p, end == std::string::npos ? std::string::npos : end - p));
      }
    // A path may hold blanks, so a line that starts with a slash goes on.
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
    // Characters outside the basic plane take two code units, and the index must pass both.
    i += U16_LENGTH(c);
    if (u_isUWhiteSpace(c)) {
      // A gap counts only once something has been written, and its space waits for the next
      // character, so neither end keeps one.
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
