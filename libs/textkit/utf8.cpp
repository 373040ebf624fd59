#include "libs/textkit/utf8.h"

#include <unicode/unistr.h>
#include <unicode/utf8.h>

namespace textkit {

namespace {
size_t char_len(unsigned char c) {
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

std::string utf8_lossy(std::string_view bytes) {
  // ICU's decoder is the strict one (no overlong forms, surrogates or values
  // past U+10FFFF); well-formed text is handed back without a trip through
  // UTF-16.
  const auto* p = reinterpret_cast<const uint8_t*>(bytes.data());
  const auto n = static_cast<int32_t>(bytes.size());
  bool ok = true;
  for (int32_t i = 0; i < n;) {
    UChar32 c;
    U8_NEXT(p, i, n, c);
    if (c < 0) {
      ok = false;
      break;
    }
  }
  if (ok) return std::string(bytes);
  std::string out;
  icu::UnicodeString::fromUTF8(icu::StringPiece(bytes.data(), n)).toUTF8String(out);
  return out;
}

std::string utf8_prefix(std::string_view s, size_t n) {
  size_t i = 0, chars = 0;
  while (i < s.size() && chars < n) {
    size_t len = char_len(static_cast<unsigned char>(s[i]));
    i += len ? len : 1;
    ++chars;
  }
  return std::string(s.substr(0, std::min(i, s.size())));
}

std::string trim_ws(std::string_view s) {
  const char* ws = " \t\r\n\v\f";
  auto b = s.find_first_not_of(ws);
  if (b == std::string_view::npos) return {};
  auto e = s.find_last_not_of(ws);
  return std::string(s.substr(b, e - b + 1));
}

char32_t control_char_blank(char32_t c) {
  const bool control = c <= 0x1F || (c >= 0x7F && c <= 0x9F);
  const bool direction = (c >= 0x2028 && c <= 0x202E) || (c >= 0x2066 && c <= 0x2069);
  return control || direction ? U' ' : c;
}

std::string control_chars_blanked(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  for (size_t i = 0; i < s.size();) {
    const auto lead = static_cast<unsigned char>(s[i]);
    size_t len = char_len(lead);
    // A broken sequence is its lead byte alone, so a control byte inside it
    // is still seen.
    bool whole = len && i + len <= s.size();
    for (size_t k = 1; whole && k < len; ++k) whole = (static_cast<unsigned char>(s[i + k]) >> 6) == 2;
    if (!whole) len = 1;
    char32_t cp = len == 1 ? lead : len == 2 ? (lead & 0x1F) : len == 3 ? (lead & 0x0F) : (lead & 0x07);
    for (size_t k = 1; k < len; ++k) cp = (cp << 6) | (static_cast<unsigned char>(s[i + k]) & 0x3F);
    if (cp != U' ' && control_char_blank(cp) == U' ')
      out += ' ';
    else
      out.append(s.substr(i, len));
    i += len;
  }
  return out;
}

}  // namespace textkit
