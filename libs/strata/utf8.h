// UTF-8 helpers shared by extraction and the PDF stages.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "libs/textkit/utf8.h"

namespace strata {

inline void append_utf8(std::string& s, uint32_t cp) { textkit::utf8_append(s, char32_t(cp)); }

// The code point at `i`, advancing `i`; a byte that starts no valid
// sequence is taken as one code point of its own value.
inline uint32_t next_code_point(std::string_view s, size_t& i) {
  const textkit::Utf8Char c = textkit::utf8_char_or_byte(s, i);
  i += c.len;
  return c.cp;
}

inline std::u32string decode_utf8(std::string_view s) {
  std::u32string out;
  for (size_t i = 0; i < s.size();) out += char32_t(next_code_point(s, i));
  return out;
}

inline std::string encode_utf8(std::u32string_view s) { return textkit::utf8_encode(s); }

// The first `n` characters (not bytes) of a text.
inline std::string head_chars(std::string_view s, size_t n) {
  size_t i = 0;
  for (size_t count = 0; i < s.size() && count < n; ++count) next_code_point(s, i);
  return std::string(s.substr(0, i));
}

}  // namespace strata
