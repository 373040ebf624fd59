/*
 * Decodes, trims, splits, cuts and changes the case of UTF-8 text. The white-space functions step
 * through the text with utf8_next and test whole code points, so a multi-byte blank such as U+3000
 * counts as one character. Trimming, splitting and truncate_bytes return views into the caller's
 * text, which has to outlive them, while the functions that return std::string hand back copies.
 */
#include "core/items/text_util.h"
#include "libs/kiv-doc-md/unicode.h"
#include "libs/textkit/utf8.h"

#include <unicode/locid.h>
#include <unicode/unistr.h>

namespace varo::items {

char32_t utf8_next(std::string_view s, size_t& i) { return textkit::utf8_next(s, i); }

void utf8_append(std::string& out, char32_t cp) { textkit::utf8_append(out, cp); }

std::vector<char32_t> utf8_decode(std::string_view s) {
  std::vector<char32_t> out;
  // utf8_next advances i itself, so the loop header has no increment.
  for (size_t i = 0; i < s.size();) out.push_back(utf8_next(s, i));
  return out;
}

size_t utf8_length(std::string_view s) {
  size_t n = 0;
  for (size_t i = 0; i < s.size();) {
    utf8_next(s, i);
    ++n;
  }
  return n;
}

bool is_unicode_space(char32_t c) {
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F ||
         c == 0x3000;
}

std::string_view trim_ws_start(std::string_view s) {
  size_t i = 0;
  while (i < s.size()) {
    // Decodes through a copy of the index, so i still points at the first non-blank when the loop
    // stops.
    size_t j = i;
    if (!is_unicode_space(utf8_next(s, j))) break;
    i = j;
  }
  return s.substr(i);
}

std::string_view trim_ws_end(std::string_view s) {
  size_t end = 0;
  for (size_t i = 0; i < s.size();) {
    char32_t c = utf8_next(s, i);
    // end moves past each non-blank, so inner blanks stay: "a b  " ends at 3, and text of blanks
    // alone leaves 0.
    if (!is_unicode_space(c)) end = i;
  }
  return s.substr(0, end);
}

std::string_view trim_ws(std::string_view s) { return trim_ws_end(trim_ws_start(s)); }

std::vector<std::string_view> split_ws(std::string_view s) {
  std::vector<std::string_view> out;
  size_t start = std::string_view::npos;
  for (size_t i = 0; i < s.size();) {
    size_t at = i;
    char32_t c = utf8_next(s, i);
    if (is_unicode_space(c)) {
      // i is already past the blank, so the word ends at `at`: for "ab cd" the blank at 2 pushes
      // substr(0, 2), and "cd" is pushed after the loop.
      if (start != std::string_view::npos) out.push_back(s.substr(start, at - start));
      start = std::string_view::npos;
    } else if (start == std::string_view::npos) {
      start = at;
    }
  }
  if (start != std::string_view::npos) out.push_back(s.substr(start));
  return out;
}

std::string collapse_whitespace(std::string_view s) {
  std::string out;
  for (auto w : split_ws(s)) {
    // split_ws yields no empty words, so out is empty just before the first one and no leading
    // blank appears.
    if (!out.empty()) out += ' ';
    out += w;
  }
  return out;
}

bool has_unicode_space(std::string_view s) {
  for (size_t i = 0; i < s.size();)
    if (is_unicode_space(utf8_next(s, i))) return true;
  return false;
}

std::string_view truncate_bytes(std::string_view s, size_t n) {
  if (s.size() <= n) return s;
  size_t cut = n;
  // n is below s.size() here, so it indexes an existing byte.
  cut = textkit::utf8_char_start(s, cut);
  return s.substr(0, cut);
}

std::string truncate_chars(std::string_view s, size_t n) {
  size_t i = 0, count = 0;
  while (i < s.size() && count < n) {
    utf8_next(s, i);
    ++count;
  }
  return std::string(s.substr(0, i));
}

std::string ascii_lower(std::string_view s) {
  std::string r(s);
  // Bytes of multi-byte UTF-8 characters are 0x80 or above and match neither bound, so they pass
  // through unchanged.
  for (auto& c : r)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return r;
}

std::string ascii_upper(std::string_view s) {
  std::string r(s);
  for (auto& c : r)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  return r;
}

bool ascii_iequals(std::string_view a, std::string_view b) {
  return a.size() == b.size() && ascii_lower(a) == ascii_lower(b);
}

bool ascii_istarts_with(std::string_view s, std::string_view prefix) {
  return s.size() >= prefix.size() && ascii_iequals(s.substr(0, prefix.size()), prefix);
}

std::string unicode_lower(std::string_view s) {
  auto u = icu::UnicodeString::fromUTF8(icu::StringPiece(s.data(), static_cast<int32_t>(s.size())));
  // The root locale keeps the result independent of the machine's language settings, such as the
  // Turkish dotless i.
  u.toLower(icu::Locale::getRoot());
  std::string out;
  u.toUTF8String(out);
  return out;
}

bool is_ascii_digits(std::string_view s) {
  // Without this check the loop would accept empty text as digits.
  if (s.empty()) return false;
  for (char c : s)
    if (c < '0' || c > '9') return false;
  return true;
}

}  // namespace varo::items
