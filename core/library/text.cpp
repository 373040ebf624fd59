/*
 * Folds, classifies and cleans UTF-8 text for the library. cluster_fold answers the common
 * one-character cases itself and sends the rest through strip_lower, which converts to ICU's
 * UTF-16, decomposes, filters, lower-cases, recomposes and converts back. The character tests look
 * at one code point at a time, and the UTF-8 checks hand over to shared functions.
 */
#include "core/library/text.h"

#include <unicode/normalizer2.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>

#include "core/text/utf8.h"

namespace varo::library {
namespace {

icu::UnicodeString to_u(std::string_view s) {
  return icu::UnicodeString::fromUTF8(icu::StringPiece(s.data(), static_cast<int32_t>(s.size())));
}

std::string from_u(const icu::UnicodeString& u) {
  std::string out;
  u.toUTF8String(out);
  return out;
}

const icu::Normalizer2& nfc() {
  UErrorCode st = U_ZERO_ERROR;
  return *icu::Normalizer2::getNFCInstance(st);
}
const icu::Normalizer2& nfd() {
  UErrorCode st = U_ZERO_ERROR;
  return *icu::Normalizer2::getNFDInstance(st);
}

// Accents dropped (decompose, drop nonspacing marks) and lower-cased.
icu::UnicodeString strip_lower(std::string_view text) {
  UErrorCode st = U_ZERO_ERROR;
  icu::UnicodeString d = nfd().normalize(to_u(text), st);
  icu::UnicodeString out;
  for (int32_t i = 0; i < d.length();) {
    UChar32 c = d.char32At(i);
    // Steps over one or two UTF-16 units, so a surrogate pair is read as one character.
    i += U16_LENGTH(c);
    // É decomposes to E and U+0301; the mark is skipped here and E becomes e. Spacing marks are
    // kept.
    if (u_charType(c) == U_NON_SPACING_MARK || u_charType(c) == U_ENCLOSING_MARK) continue;
    out.append(static_cast<UChar32>(u_tolower(c)));
  }
  // ICU calls return early when the status already holds a failure, so it is reset. Composing
  // again joins Hangul jamo back into syllables.
  st = U_ZERO_ERROR;
  return nfc().normalize(out, st);
}
}  // namespace

bool is_cjk(char32_t c) {
  return (c >= 0x3040 && c <= 0x30FF) || (c >= 0x31F0 && c <= 0x31FF) || (c >= 0xAC00 && c <= 0xD7AF) ||
         (c >= 0x4E00 && c <= 0x9FFF) || (c >= 0x3400 && c <= 0x4DBF) || (c >= 0xF900 && c <= 0xFAFF) ||
         (c >= 0x20000 && c <= 0x3FFFF) || c == 0x3005 || c == 0x3006 || c == 0x3007;
}
bool is_alnum(char32_t c) { return u_isalpha(static_cast<UChar32>(c)) || u_isdigit(static_cast<UChar32>(c)); }
// U+3099 and U+309A also pass is_cjk, so the order matters to a caller that tests both.
bool is_combining(char32_t c) {
  return (c >= 0x300 && c <= 0x36F) || (c >= 0x1AB0 && c <= 0x1AFF) || (c >= 0x1DC0 && c <= 0x1DFF) ||
         (c >= 0x20D0 && c <= 0x20FF) || (c >= 0xFE20 && c <= 0xFE2F) || (c >= 0x302A && c <= 0x302F) ||
         c == 0x3099 || c == 0x309A;
}

std::string cluster_fold(std::string_view cluster) {
  // Most clusters are one ASCII or CJK character: no accents, no ICU call.
  if (cluster.size() == 1) {
    char c = cluster[0];
    return std::string(1, c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : c);
  }
  size_t i = 0;
  char32_t c = utf8_next(cluster, i);
  // The early return also keeps が whole; decomposed, it would lose U+3099 and become か.
  if (i == cluster.size() && is_cjk(c)) return std::string(cluster);
  return from_u(strip_lower(cluster));
}

bool is_valid_utf8(std::string_view s) { return textkit::utf8_valid(s, textkit::kUtf8WellFormed); }

// The varo:: qualifier is needed: an unqualified call would find this function and recurse.
std::string utf8_lossy(std::string_view bytes) { return varo::utf8_lossy(bytes); }

std::string trim(std::string_view text) {
  size_t b = 0, e = text.size();
  // Only ASCII blanks count; an ideographic space, U+3000, stays.
  auto sp = [](unsigned char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v';
  };
  while (b < e && sp(static_cast<unsigned char>(text[b]))) ++b;
  while (e > b && sp(static_cast<unsigned char>(text[e - 1]))) --e;
  return std::string(text.substr(b, e - b));
}

}  // namespace varo::library
