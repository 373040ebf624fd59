#include "core/aitext/text_units.h"

#include "libs/kiv-doc-md/unicode.h"

namespace varo::aitext {

namespace {

// Length of the sequence starting at s[i], or 0 for a broken one.
size_t seq_len(std::string_view s, size_t i, char32_t& cp) {
  const auto c = static_cast<unsigned char>(s[i]);
  size_t n;
  if (c < 0x80) {
    cp = c;
    return 1;
  }
  if ((c & 0xE0) == 0xC0) {
    n = 2;
    cp = c & 0x1F;
  } else if ((c & 0xF0) == 0xE0) {
    n = 3;
    cp = c & 0x0F;
  } else if ((c & 0xF8) == 0xF0) {
    n = 4;
    cp = c & 0x07;
  } else {
    return 0;
  }
  if (i + n > s.size()) return 0;
  for (size_t k = 1; k < n; ++k) {
    const auto d = static_cast<unsigned char>(s[i + k]);
    if ((d & 0xC0) != 0x80) return 0;
    cp = (cp << 6) | (d & 0x3F);
  }
  return n;
}

}  // namespace

std::u32string to_chars(std::string_view s) {
  std::u32string out;
  out.reserve(s.size());
  for (size_t i = 0; i < s.size();) {
    char32_t cp = 0;
    size_t n = seq_len(s, i, cp);
    if (n == 0) {
      out.push_back(0xFFFD);
      ++i;
    } else {
      out.push_back(cp);
      i += n;
    }
  }
  return out;
}

std::string from_chars(std::u32string_view s) {
  std::string out;
  out.reserve(s.size());
  for (char32_t c : s) kiv::md::uc::append_utf8(out, c);
  return out;
}

uint64_t char_count(std::string_view s) {
  uint64_t n = 0;
  for (size_t i = 0; i < s.size();) {
    char32_t cp = 0;
    size_t k = seq_len(s, i, cp);
    i += k == 0 ? 1 : k;
    ++n;
  }
  return n;
}

uint64_t utf16_units(std::string_view s) {
  uint64_t n = 0;
  for (size_t i = 0; i < s.size();) {
    char32_t cp = 0;
    size_t k = seq_len(s, i, cp);
    if (k == 0) {
      ++n;
      ++i;
    } else {
      n += cp >= 0x10000 ? 2 : 1;
      i += k;
    }
  }
  return n;
}

}  // namespace varo::aitext
