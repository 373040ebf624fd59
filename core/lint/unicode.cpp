/*
 * Supplies the out-of-line half of the character helpers: decoding and encoding through the UTF-8
 * libraries, class lookups through ICU, and trimming built on both.
 */
#include "core/lint/unicode.h"

#include <unicode/uchar.h>

#include "core/items/text_util.h"
#include "libs/textkit/utf8.h"

namespace varo::lint {

char32_t decode_at(std::string_view t, size_t pos, size_t* len) {
  const textkit::Utf8Char c = textkit::utf8_char_or_byte(t, pos);
  *len = c.len;
  return c.cp;
}

std::string encode_char(char32_t c) {
  std::string s;
  items::utf8_append(s, c);
  return s;
}

bool is_white_space_icu(char32_t c) { return u_hasBinaryProperty(UChar32(c), UCHAR_WHITE_SPACE); }

bool is_numeric_icu(char32_t c) { return u_getIntPropertyValue(UChar32(c), UCHAR_NUMERIC_TYPE) != U_NT_NONE; }

bool is_alpha_icu(char32_t c) { return u_isalpha(UChar32(c)); }

std::string_view trim_start_unicode(std::string_view s) {
  size_t pos = 0;
  while (pos < s.size()) {
    size_t len = 1;
    if (!is_white_space(decode_at(s, pos, &len))) break;
    pos += len;
  }
  return s.substr(pos);
}

std::string_view trim_end_unicode(std::string_view s) {
  size_t end = s.size();
  while (end > 0) {
    size_t start = end - 1;
    // Steps back from the last byte to the start of its character, so a three-byte space such as
    // U+3000 is removed whole.
    start = textkit::utf8_char_start(s, start);
    size_t len = 1;
    char32_t c = decode_at(s, start, &len);
    // A decoded length that does not reach `end` means malformed bytes; trimming stops there
    // instead of cutting into them.
    if (start + len != end || !is_white_space(c)) break;
    end = start;
  }
  return s.substr(0, end);
}

std::string_view trim_unicode(std::string_view s) { return trim_end_unicode(trim_start_unicode(s)); }

}  // namespace varo::lint
