/*
 * UTF-8 is decoded, encoded, checked, mended and measured here, without state between calls.
 * Decoding, validation and byte-wise replacement rest on utf8_char_at, whose length of 0 means
 * that the rules refuse what starts there; the caller then stops or passes one byte, so its loop
 * always advances. utf8_repair and utf8_lossy instead replace whole broken parts, the first with
 * its own byte ranges and the second through ICU. The remaining functions count, cut or blank
 * text, some of them by lead bytes alone.
 */
#include "libs/textkit/utf8.h"

#include <unicode/unistr.h>
#include <unicode/utf8.h>

namespace textkit {

// The index must be below s.size(), since the byte there is read without a check.
char32_t utf8_next(std::string_view s, size_t& i, unsigned rules) {
  const Utf8Char c = utf8_char_at(s, i, rules);
  if (!c.len) {
    ++i;
    return U'\uFFFD';
  }
  i += c.len;
  return c.cp;
}

std::u32string utf8_decode(std::string_view s, unsigned rules) {
  // Sized for the worst case (a code point a byte), then cut to what was
  // written; ASCII, most of the text, is copied without a sequence read.
  std::u32string out(s.size(), U'\0');
  size_t n = 0;
  for (size_t i = 0; i < s.size();) {
    const auto b = static_cast<unsigned char>(s[i]);
    // A NUL that the rules refuse skips this short path, so that utf8_next turns it into U+FFFD.
    if (b < 0x80 && (b || !(rules & kUtf8NoNul))) {
      out[n++] = b;
      ++i;
      continue;
    }
    out[n++] = utf8_next(s, i, rules);
  }
  out.resize(n);
  return out;
}

// The size of the value alone picks the length; surrogates and values past U+10FFFF are not
// refused. U+4E2D takes three bytes: 0xE0|4, 0x80|0x38, 0x80|0x2D, which is E4 B8 AD.
void utf8_append(std::string& out, char32_t c) {
  if (c < 0x80) {
    out.push_back(static_cast<char>(c));
  } else if (c < 0x800) {
    out.push_back(static_cast<char>(0xC0 | (c >> 6)));
    out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  } else if (c < 0x10000) {
    out.push_back(static_cast<char>(0xE0 | (c >> 12)));
    out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xF0 | (c >> 18)));
    out.push_back(static_cast<char>(0x80 | ((c >> 12) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  }
}

std::string utf8_encode(std::u32string_view s) {
  std::string out;
  out.reserve(s.size());
  for (char32_t c : s) utf8_append(out, c);
  return out;
}

// Adds up lead bytes without decoding: "a中😀" gives 1 + 1 + 2 = 4. Broken text is counted by the
// same rule, not refused.
size_t utf16_length(std::string_view s) {
  size_t n = 0;
  for (const char c : s) n += utf16_units_of_byte(static_cast<unsigned char>(c));
  return n;
}

bool utf8_cut_short(std::string_view s, size_t i) {
  const size_t len = utf8_seq_len(static_cast<unsigned char>(s[i]));
  // A sequence that fits in the text is not cut by its end, even if its bytes are wrong. For E4 B8
  // at 0, 0 + 3 exceeds 2 and B8 is a continuation byte, so the answer is true; E4 followed by x
  // gives false.
  if (len < 2 || i + len <= s.size()) return false;
  for (size_t k = i + 1; k < s.size(); ++k)
    if ((static_cast<unsigned char>(s[k]) >> 6) != 2) return false;
  return true;
}

std::string utf8_bytes_replaced(std::string_view s, unsigned rules) {
  std::string out;
  out.reserve(s.size());
  for (size_t i = 0; i < s.size();) {
    const size_t len = utf8_char_at(s, i, rules).len;
    if (len) {
      out.append(s.substr(i, len));
      i += len;
    } else {
      out += "\xEF\xBF\xBD";
      ++i;
    }
  }
  return out;
}

bool utf8_valid(std::string_view s, unsigned rules) {
  for (size_t i = 0; i < s.size();) {
    const size_t len = utf8_char_at(s, i, rules).len;
    if (!len) return false;
    i += len;
  }
  return true;
}

bool is_valid_utf8(std::string_view s) { return utf8_valid(s, kUtf8Shape); }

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
    // U8_NEXT yields a negative value for an ill-formed sequence; one is enough to need the
    // conversion below.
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

std::string utf8_repair(std::string_view b, size_t* replacements) {
  std::string out;
  out.reserve(b.size());
  size_t bad = 0;
  size_t i = 0;
  const size_t n = b.size();
  while (i < n) {
    const auto c = static_cast<unsigned char>(b[i]);
    if (c < 0x80) {
      out += static_cast<char>(c);
      ++i;
      continue;
    }
    size_t need = 0;
    // Bounds for the second byte only. E0 and F0 raise the lower one to shut out overlong forms,
    // ED lowers the upper one to exclude surrogates, and F4 lowers it to stay within U+10FFFF.
    unsigned char lo = 0x80, hi = 0xBF;
    if (c >= 0xC2 && c <= 0xDF) {
      need = 1;
    } else if (c >= 0xE0 && c <= 0xEF) {
      need = 2;
      if (c == 0xE0) lo = 0xA0;
      if (c == 0xED) hi = 0x9F;
    } else if (c >= 0xF0 && c <= 0xF4) {
      need = 3;
      if (c == 0xF0) lo = 0x90;
      if (c == 0xF4) hi = 0x8F;
    } else {
      out += "\xEF\xBF\xBD";
      ++bad;
      ++i;
      continue;
    }
    // k ends as the number of bytes accepted, lead included. In F0 9F 98 x it stops at 3: one
    // U+FFFD stands for three bytes and x is read afresh. In E0 80 AF it stops at 1, and the two
    // bytes left are replaced singly.
    size_t k = 1;
    for (; k <= need && i + k < n; ++k) {
      const auto cc = static_cast<unsigned char>(b[i + k]);
      const unsigned char l = k == 1 ? lo : 0x80, h = k == 1 ? hi : 0xBF;
      if (cc < l || cc > h) break;
    }
    if (k == need + 1) {
      out.append(b.substr(i, need + 1));
      i += need + 1;
    } else {
      out += "\xEF\xBF\xBD";
      ++bad;
      i += k;
    }
  }
  // Added to the caller's number, not stored over it, so the caller must set it beforehand and can
  // total several texts.
  if (replacements) *replacements += bad;
  return out;
}

std::string utf8_prefix(std::string_view s, size_t n) {
  size_t i = 0, chars = 0;
  while (i < s.size() && chars < n) {
    size_t len = utf8_seq_len(static_cast<unsigned char>(s[i]));
    // Continuation bytes are not checked, so a sequence cut short can carry i past the end; the
    // min below brings it back.
    i += len ? len : 1;
    ++chars;
  }
  return std::string(s.substr(0, std::min(i, s.size())));
}

// Only these six ASCII characters are trimmed; text made of nothing else gives an empty string.
std::string trim_ws(std::string_view s) {
  const char* ws = " \t\r\n\v\f";
  auto b = s.find_first_not_of(ws);
  if (b == std::string_view::npos) return {};
  auto e = s.find_last_not_of(ws);
  return std::string(s.substr(b, e - b + 1));
}

char32_t control_char_blank(char32_t c) {
  // Tab and line feed are in the first range, so they become blanks too.
  const bool control = c <= 0x1F || (c >= 0x7F && c <= 0x9F);
  const bool direction = (c >= 0x2028 && c <= 0x202E) || (c >= 0x2066 && c <= 0x2069);
  return control || direction ? U' ' : c;
}

std::string control_chars_blanked(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  for (size_t i = 0; i < s.size();) {
    // A broken sequence is its lead byte alone, so a control byte inside it
    // is still seen.
    const Utf8Char c = utf8_char_or_byte(s, i);
    const size_t len = c.len;
    const char32_t cp = c.cp;
    // A whole character becomes one blank, so the three bytes of U+202E shrink to one. A character
    // that is already a blank is copied as it stands.
    if (cp != U' ' && control_char_blank(cp) == U' ')
      out += ' ';
    else
      out.append(s.substr(i, len));
    i += len;
  }
  return out;
}

}  // namespace textkit
