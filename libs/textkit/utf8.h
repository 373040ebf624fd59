// UTF-8 helpers shared by the libraries, the engine and the programs.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace textkit {

// What a check or a decoder refuses beyond the shape of the bytes (a lead
// byte followed by the continuation bytes it announces). Callers combine them.
enum Utf8Rule : unsigned {
  kUtf8Shape = 0,
  // No overlong forms, surrogates or values past U+10FFFF: the form ICU and
  // the standard call well-formed.
  kUtf8WellFormed = 1,
  kUtf8NoNul = 2,
  // U+FDD0..U+FDEF and the last two code points of every plane.
  kUtf8NoNoncharacters = 4,
};

// The length a lead byte announces (1 for ASCII), or 0 for a byte that
// starts no sequence (a continuation byte, 0xF8..0xFF).
inline size_t utf8_seq_len(unsigned char c) {
  return c < 0x80 ? 1 : (c >> 5) == 6 ? 2 : (c >> 4) == 14 ? 3 : (c >> 3) == 30 ? 4 : 0;
}

// One character of UTF-8 text: its code point and its length in bytes, or a
// length of 0 where no sequence the rules accept starts.
struct Utf8Char {
  char32_t cp = 0;
  size_t len = 0;
};
// Inline: the readers and the checker call it once per character.
inline Utf8Char utf8_char_at(std::string_view s, size_t i, unsigned rules = kUtf8Shape) {
  const auto lead = static_cast<unsigned char>(s[i]);
  if (lead < 0x80) return (rules & kUtf8NoNul) && !lead ? Utf8Char{} : Utf8Char{lead, 1};
  const size_t len = utf8_seq_len(lead);
  if (!len || i + len > s.size()) return {};
  char32_t cp = len == 2 ? (lead & 0x1F) : len == 3 ? (lead & 0x0F) : (lead & 0x07);
  for (size_t k = 1; k < len; ++k) {
    const auto d = static_cast<unsigned char>(s[i + k]);
    if ((d >> 6) != 2) return {};
    cp = (cp << 6) | (d & 0x3F);
  }
  if (rules & kUtf8WellFormed) {
    const bool overlong = (len == 2 && cp < 0x80) || (len == 3 && cp < 0x800) || (len == 4 && cp < 0x10000);
    if (overlong || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return {};
  }
  if ((rules & kUtf8NoNul) && !cp) return {};
  if ((rules & kUtf8NoNoncharacters) && ((cp >= 0xFDD0 && cp <= 0xFDEF) || (cp & 0xFFFE) == 0xFFFE))
    return {};
  return {cp, len};
}
// The same, where a byte that starts no sequence is a character of its own
// value and length 1 (a lone 0x9B reads as C1).
inline Utf8Char utf8_char_or_byte(std::string_view s, size_t i) {
  const Utf8Char c = utf8_char_at(s, i);
  return c.len ? c : Utf8Char{static_cast<unsigned char>(s[i]), 1};
}
// The length of the character at `i`: its sequence's, or 1 for a byte that
// starts none. Walking by it visits every byte of broken text.
inline size_t utf8_step(std::string_view s, size_t i) {
  const size_t n = utf8_char_at(s, i).len;
  return n ? n : 1;
}
// The start of the character the byte at `i` belongs to: back over
// continuation bytes, never below `floor`. A cut made there splits no
// character.
inline size_t utf8_char_start(std::string_view s, size_t i, size_t floor = 0) {
  while (i > floor && i < s.size() && (static_cast<unsigned char>(s[i]) & 0xC0) == 0x80) --i;
  return i;
}
// The character at `i`, with `i` moved past it; a byte that starts no
// accepted sequence is passed alone and read as U+FFFD.
char32_t utf8_next(std::string_view s, size_t& i, unsigned rules = kUtf8Shape);
// The code points of a text, U+FFFD for each byte `utf8_next` passes alone.
std::u32string utf8_decode(std::string_view s, unsigned rules = kUtf8Shape);
void utf8_append(std::string& out, char32_t cp);
std::string utf8_encode(std::u32string_view s);
// The UTF-16 code units a byte of UTF-8 text adds: none for a continuation
// byte, two for a four-byte lead (a surrogate pair), else one.
inline size_t utf16_units_of_byte(unsigned char b) { return (b & 0xC0) == 0x80 ? 0 : b >= 0xF0 ? 2 : 1; }
size_t utf16_length(std::string_view s);
// Whether the bytes from `i` are the start of a sequence that only the end
// of the text cuts short (a lead byte and fewer continuation bytes than it
// announces, nothing else).
bool utf8_cut_short(std::string_view s, size_t i);
// Every byte that starts no sequence the rules accept replaced by U+FFFD,
// one for each byte (`utf8_lossy` replaces whole broken sequences as ICU
// does).
std::string utf8_bytes_replaced(std::string_view s, unsigned rules = kUtf8Shape);
// Whether the whole text is UTF-8 under the rules.
bool utf8_valid(std::string_view s, unsigned rules = kUtf8WellFormed);

// Each lead byte followed by as many continuation bytes as it announces
// (a quick check: overlong forms and surrogates pass; `utf8_lossy` is strict).
bool is_valid_utf8(std::string_view s);
// Sequences that are not well-formed UTF-8 replaced by U+FFFD.
std::string utf8_lossy(std::string_view bytes);
// The same, as the WHATWG Encoding standard decodes UTF-8: each maximal
// invalid subsequence becomes one U+FFFD; `replacements` counts them.
std::string utf8_repair(std::string_view bytes, size_t* replacements = nullptr);
// The first `n` characters (UTF-8), or the whole text when shorter.
std::string utf8_prefix(std::string_view s, size_t n);
// White space removed at both ends.
std::string trim_ws(std::string_view s);
// Control characters (C0, DEL, C1) and line, paragraph and text-direction
// marks (U+2028..U+202E, U+2066..U+2069) become a blank: outside text
// shown to a person can then neither steer the terminal nor reorder itself.
char32_t control_char_blank(char32_t c);
// The same over UTF-8 text; a byte that starts no valid sequence counts as
// the character of its own value (a lone 0x9B is C1 as well).
std::string control_chars_blanked(std::string_view s);

}  // namespace textkit
