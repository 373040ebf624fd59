// Character helpers shared by the text rules: UTF-8 decoding with offsets
// and the Unicode classes the rules test.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace varo::lint {

// Texts longer than this (4 GiB) are left as they are.
inline constexpr size_t kMaxLintBytes = UINT32_MAX;

// Decodes the character at `pos`; `len` gets its byte length (1 for a bad byte).
char32_t decode_at(std::string_view text, size_t pos, size_t* len);
std::string encode_char(char32_t c);
// True when `pos` begins a character (not a continuation byte).
inline bool starts_char(std::string_view text, size_t pos) {
  return pos >= text.size() || (static_cast<unsigned char>(text[pos]) & 0xC0) != 0x80;
}

// The rules ask these of every character, mostly ASCII: that range is answered here, the rest by ICU.
bool is_white_space_icu(char32_t c);
bool is_numeric_icu(char32_t c);
bool is_alpha_icu(char32_t c);
// Unicode White_Space.
inline bool is_white_space(char32_t c) {
  if (c < 0x80) return c == ' ' || (c >= 0x09 && c <= 0x0D);
  return is_white_space_icu(c);
}
// Digits and numbers of any script.
inline bool is_numeric(char32_t c) {
  if (c < 0x80) return c >= '0' && c <= '9';
  return is_numeric_icu(c);
}
inline bool is_letter_or_digit(char32_t c) {
  if (c < 0x80) return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
  return is_alpha_icu(c) || is_numeric_icu(c);
}
inline bool is_cjk_ideograph(char32_t c) {
  return (c >= 0x4E00 && c <= 0x9FFF) || (c >= 0x3400 && c <= 0x4DBF) || (c >= 0xF900 && c <= 0xFAFF);
}
// Zero-width and formatting characters that conversions leave behind.
inline bool is_invisible_char(char32_t c) {
  return c == 0x200B || c == 0x200C || c == 0x200D || c == 0x2028 || c == 0x2029 || c == 0xFEFF ||
         c == 0x00AD;
}
inline bool is_ascii_letter(char32_t c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
inline bool is_ascii_digit(char32_t c) { return c >= '0' && c <= '9'; }
inline bool is_ascii_alnum(char32_t c) { return is_ascii_letter(c) || is_ascii_digit(c); }

// White space (Unicode) removed at both ends / at the end / at the start.
std::string_view trim_unicode(std::string_view s);
std::string_view trim_end_unicode(std::string_view s);
std::string_view trim_start_unicode(std::string_view s);

}  // namespace varo::lint
