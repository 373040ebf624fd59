/*
 * Converts UTF-8 through textkit and answers questions about characters from ASCII ranges first
 * and ICU properties after that. Trimming and collapsing work on decoded code points, so
 * whitespace outside ASCII counts and no multi-byte character is split. The functions share no
 * state.
 */
#include "libs/kiv-doc-md/unicode.h"

#include "libs/textkit/utf8.h"

#include <unicode/locid.h>
#include <unicode/normalizer2.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>

namespace kiv::md::uc {

std::u32string decode(std::string_view s) { return textkit::utf8_decode(s, textkit::kUtf8WellFormed); }

void append_utf8(std::string& out, char32_t c) { textkit::utf8_append(out, c); }

std::string encode(std::u32string_view s) { return textkit::utf8_encode(s); }

std::optional<char32_t> last_char(std::string_view s, std::size_t* bytes) {
  if (s.empty()) return std::nullopt;
  // Steps back over continuation bytes, three at most, because a UTF-8 character has no more than
  // four bytes.
  std::size_t start = s.size() - 1;
  while (start > 0 && s.size() - start < 4 && (static_cast<unsigned char>(s[start]) & 0xC0) == 0x80) --start;
  auto d = decode(s.substr(start));
  // Several characters here mean the tail is not one valid sequence; reporting one byte lets a
  // caller walking backwards still advance.
  if (d.size() != 1) {
    if (bytes) *bytes = 1;
    return d.empty() ? std::nullopt : std::optional<char32_t>(d.back());
  }
  if (bytes) *bytes = s.size() - start;
  return d[0];
}

bool is_alphanumeric(char32_t c) {
  if (c < 0x80) return is_ascii_alnum(c);
  if (u_hasBinaryProperty(static_cast<UChar32>(c), UCHAR_ALPHABETIC)) return true;
  // Catches numbers that are not alphabetic, such as a superscript two.
  const auto t = u_charType(static_cast<UChar32>(c));
  return t == U_DECIMAL_DIGIT_NUMBER || t == U_LETTER_NUMBER || t == U_OTHER_NUMBER;
}

bool is_whitespace(char32_t c) {
  if (c < 0x80) return c == ' ' || (c >= 0x09 && c <= 0x0D);
  return u_hasBinaryProperty(static_cast<UChar32>(c), UCHAR_WHITE_SPACE);
}

bool is_wide(char32_t c) {
  // No character below U+1100 is Wide or Fullwidth, so the lookup is skipped.
  if (c < 0x1100) return false;
  const auto w = u_getIntPropertyValue(static_cast<UChar32>(c), UCHAR_EAST_ASIAN_WIDTH);
  return w == U_EA_WIDE || w == U_EA_FULLWIDTH;
}

std::string to_lower(std::string_view s) {
  bool ascii = true;
  for (char ch : s)
    if (static_cast<unsigned char>(ch) >= 0x80) ascii = false;
  std::string out;
  if (ascii) {
    out.assign(s);
    for (auto& ch : out)
      if (ch >= 'A' && ch <= 'Z') ch = static_cast<char>(ch - 'A' + 'a');
    return out;
  }
  auto u = icu::UnicodeString::fromUTF8(icu::StringPiece(s.data(), static_cast<int32_t>(s.size())));
  // The root locale keeps the result independent of the machine; Turkish rules would map "I" to a
  // dotless i.
  u.toLower(icu::Locale::getRoot());
  u.toUTF8String(out);
  return out;
}

std::string collapse_whitespace(std::string_view s) {
  std::string out;
  bool pending = false;
  for (char32_t c : decode(s)) {
    if (is_whitespace(c)) {
      // Leading whitespace sets nothing and trailing whitespace is never written: "  a  b " gives
      // "a b".
      pending = !out.empty();
      continue;
    }
    if (pending) out.push_back(' ');
    pending = false;
    append_utf8(out, c);
  }
  return out;
}

std::string trim_end(std::string_view s) {
  auto d = decode(s);
  while (!d.empty() && is_whitespace(d.back())) d.pop_back();
  return encode(d);
}

std::optional<char32_t> nfkc_single(char32_t c) {
  UErrorCode status = U_ZERO_ERROR;
  // ICU owns this shared instance, so it must not be deleted.
  const icu::Normalizer2* nfkc = icu::Normalizer2::getNFKCInstance(status);
  if (U_FAILURE(status)) return std::nullopt;
  icu::UnicodeString out = nfkc->normalize(icu::UnicodeString(static_cast<UChar32>(c)), status);
  // U+2F00 gives U+4E00, but the ligature U+FB01 gives "fi", two characters, hence none.
  if (U_FAILURE(status) || out.countChar32() != 1) return std::nullopt;
  return static_cast<char32_t>(out.char32At(0));
}

}  // namespace kiv::md::uc
