/*
 * Decodes UTF-8 with ICU so that trimming and counting work on characters, not bytes. The shared
 * decoder moves the index forward and returns a negative value for ill-formed input, which
 * trimming keeps and the counts include.
 */
#include "core/prefs/pref_text.h"

#include <unicode/uchar.h>
#include <unicode/unistr.h>
#include <unicode/utf8.h>

namespace varo::prefs {

namespace {

// Decodes the character at `i`; an invalid byte counts as itself.
UChar32 next_char(std::string_view s, size_t& i) {
  UChar32 c = 0;
  int32_t idx = static_cast<int32_t>(i);
  U8_NEXT(reinterpret_cast<const uint8_t*>(s.data()), idx, static_cast<int32_t>(s.size()), c);
  i = static_cast<size_t>(idx);
  return c;
}

std::string trim_if(std::string_view s, bool mark) {
  auto strip = [&](UChar32 c) { return c >= 0 && (u_isUWhiteSpace(c) || (mark && c == 0xFEFF)); };
  size_t begin = 0;
  while (begin < s.size()) {
    size_t j = begin;
    if (!strip(next_char(s, j))) break;
    begin = j;
  }
  size_t end = begin;
  size_t i = begin;
  while (i < s.size()) {
    UChar32 c = next_char(s, i);
    // end moves to just after each kept character, so inner spaces stay and trailing ones fall
    // off: for " a b " begin is 1 and end is 4.
    if (!strip(c)) end = i;
  }
  return std::string(s.substr(begin, end - begin));
}

}  // namespace

std::string trim_unicode(std::string_view s) { return trim_if(s, false); }
std::string trim_mark(std::string_view s) { return trim_if(s, true); }

std::string lower_unicode(std::string_view s) {
  auto u = icu::UnicodeString::fromUTF8(icu::StringPiece(s.data(), static_cast<int32_t>(s.size())));
  u.toLower();
  std::string out;
  u.toUTF8String(out);
  return out;
}

std::string ascii_lower(std::string_view s) {
  std::string out(s);
  for (auto& c : out)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return out;
}

size_t char_count(std::string_view s) {
  size_t n = 0;
  for (size_t i = 0; i < s.size();) {
    next_char(s, i);
    ++n;
  }
  return n;
}

size_t utf16_count(std::string_view s) {
  size_t n = 0;
  // Characters above U+FFFF take a surrogate pair; ill-formed input decodes to a negative value
  // and counts as one unit.
  for (size_t i = 0; i < s.size();) n += next_char(s, i) > 0xFFFF ? 2 : 1;
  return n;
}

bool word_unwritable_as_line(std::string_view word) {
  if (word.find('\n') != std::string_view::npos || word.find('\r') != std::string_view::npos) return true;
  if (word.empty() || word[0] != '#') return false;
  // Catches "#" and "##x" here; "# x" is caught by the white-space test below, while "#x" can
  // stand as a line.
  if (word.size() == 1 || word[1] == '#') return true;
  size_t i = 1;
  UChar32 c = next_char(word, i);
  return c >= 0 && u_isUWhiteSpace(c);
}

}  // namespace varo::prefs
