#include "core/aitext/text_units.h"

#include "libs/textkit/utf8.h"

namespace varo::aitext {

// A broken byte counts as one character (U+FFFD) and one UTF-16 unit.
std::u32string to_chars(std::string_view s) { return textkit::utf8_decode(s); }

std::string from_chars(std::u32string_view s) { return textkit::utf8_encode(s); }

uint64_t char_count(std::string_view s) {
  uint64_t n = 0;
  for (size_t i = 0; i < s.size(); i += textkit::utf8_step(s, i)) ++n;
  return n;
}

uint64_t utf16_units(std::string_view s) {
  uint64_t n = 0;
  for (size_t i = 0; i < s.size();) {
    const textkit::Utf8Char c = textkit::utf8_char_at(s, i);
    n += c.cp >= 0x10000 ? 2 : 1;
    i += c.len ? c.len : 1;
  }
  return n;
}

}  // namespace varo::aitext
