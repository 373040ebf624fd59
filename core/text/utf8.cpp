/*
 * Walks UTF-8 text by the length that each lead byte announces.
 */
#include "core/text/utf8.h"

namespace varo {

namespace {
size_t char_len(unsigned char c) {
  // The leading bits give the length; 0 marks a byte that cannot start a character, such as a
  // continuation byte.
  return c < 0x80 ? 1 : (c >> 5) == 6 ? 2 : (c >> 4) == 14 ? 3 : (c >> 3) == 30 ? 4 : 0;
}
}  // namespace

bool is_valid_utf8(std::string_view s) {
  size_t i = 0;
  while (i < s.size()) {
    size_t len = char_len(static_cast<unsigned char>(s[i]));
    if (!len || i + len > s.size()) return false;
    for (size_t k = 1; k < len; ++k)
      if ((static_cast<unsigned char>(s[i + k]) >> 6) != 2) return false;
    i += len;
  }
  return true;
}

std::string utf8_prefix(std::string_view s, size_t n) {
  size_t i = 0, chars = 0;
  while (i < s.size() && chars < n) {
    size_t len = char_len(static_cast<unsigned char>(s[i]));
    // A byte that starts no character counts as one, so the loop always moves on.
    i += len ? len : 1;
    ++chars;
  }
  // A sequence cut off at the end can carry i past the text.
  return std::string(s.substr(0, std::min(i, s.size())));
}

std::string trim_ws(std::string_view s) {
  const char* ws = " \t\r\n\v\f";
  auto b = s.find_first_not_of(ws);
  if (b == std::string_view::npos) return {};
  auto e = s.find_last_not_of(ws);
  return std::string(s.substr(b, e - b + 1));
}

}  // namespace varo
