/*
 * Produces the two comparable forms of a text: text_fold keeps spaces and punctuation and drops
 * case and marks, while title_key reduces it to words and CJK pairs. Both start with NFD and then
 * rebuild Hangul syllables. title_key folds each finished word through text_fold, so words in a
 * key agree with folded text.
 */
#include "core/schema/title_key.h"

#include <unicode/locid.h>
#include <unicode/normalizer2.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>

#include <vector>

namespace varo::schema {

namespace {

bool is_cjk(UChar32 c) {
  return (c >= 0x3005 && c <= 0x3007) || (c >= 0x3040 && c <= 0x30FF) || (c >= 0x3400 && c <= 0x4DBF) ||
         (c >= 0x4E00 && c <= 0x9FFF) || (c >= 0xAC00 && c <= 0xD7AF) || (c >= 0xF900 && c <= 0xFAFF) ||
         (c >= 0x20000 && c <= 0x2FA1F);
}

bool is_combining(UChar32 c) {
  return (c >= 0x0300 && c <= 0x036F) || (c >= 0x1AB0 && c <= 0x1AFF) || (c >= 0x1DC0 && c <= 0x1DFF) ||
         (c >= 0x20D0 && c <= 0x20FF) || (c >= 0xFE20 && c <= 0xFE2F) || (c >= 0x302A && c <= 0x302F) ||
         c == 0x3099 || c == 0x309A;
}

bool is_word_char(UChar32 c) {
  if (u_hasBinaryProperty(c, UCHAR_ALPHABETIC)) return true;
  auto cat = u_charType(c);
  return cat == U_DECIMAL_DIGIT_NUMBER || cat == U_LETTER_NUMBER || cat == U_OTHER_NUMBER;
}

// If ICU reports an error, the text goes on unnormalized instead of being lost.
icu::UnicodeString nfd(std::string_view text) {
  UErrorCode err = U_ZERO_ERROR;
  const icu::Normalizer2* n = icu::Normalizer2::getNFDInstance(err);
  auto u = icu::UnicodeString::fromUTF8(icu::StringPiece(text.data(), static_cast<int32_t>(text.size())));
  if (U_FAILURE(err)) return u;
  icu::UnicodeString out = n->normalize(u, err);
  return U_FAILURE(err) ? u : out;
}

// Hangul syllables come out of NFD as conjoining letters; put them back
// together (the standard algorithmic composition) so Korean is keyed by
// syllables like the other CJK scripts. Nothing else is recomposed.
icu::UnicodeString compose_hangul(const icu::UnicodeString& u) {
  constexpr UChar32 kS = 0xAC00, kL = 0x1100, kV = 0x1161, kT = 0x11A7;
  constexpr int kLCount = 19, kVCount = 21, kTCount = 28;
  icu::UnicodeString out;
  for (int32_t i = 0; i < u.length();) {
    UChar32 c = u.char32At(i);
    i += U16_LENGTH(c);
    if (c >= kL && c < kL + kLCount && i < u.length()) {
      UChar32 v = u.char32At(i);
      if (v >= kV && v < kV + kVCount) {
        i += U16_LENGTH(v);
        // For U+1112 U+1161 U+11AB the indexes are 18, 0 and 4: (18 * 21 + 0) * 28 + 4 = 10588,
        // and added to 0xAC00 that is U+D55C, 한.
        UChar32 s = kS + ((c - kL) * kVCount + (v - kV)) * kTCount;
        if (i < u.length()) {
          UChar32 t = u.char32At(i);
          // kT itself is excluded because index 0 means no final consonant.
          if (t > kT && t < kT + kTCount) {
            i += U16_LENGTH(t);
            s += t - kT;
          }
        }
        out.append(s);
        continue;
      }
    }
    out.append(c);
  }
  return out;
}

std::string to_utf8(const icu::UnicodeString& u) {
  std::string s;
  u.toUTF8String(s);
  return s;
}

}  // namespace

std::string text_fold(std::string_view text) {
  icu::UnicodeString u = nfd(text);
  u = compose_hangul(u);
  // The root locale keeps the result the same on every machine; under Turkish rules "I" would
  // become a dotless i.
  u.toLower(icu::Locale::getRoot());
  icu::UnicodeString out;
  for (int32_t i = 0; i < u.length();) {
    UChar32 c = u.char32At(i);
    i += U16_LENGTH(c);
    if (!is_combining(c)) out.append(c);
  }
  return to_utf8(out);
}

std::string title_key(std::string_view text) {
  icu::UnicodeString u = compose_hangul(nfd(text));
  std::string key;
  icu::UnicodeString word;
  std::vector<UChar32> run;
  auto append = [&](const std::string& item) {
    if (!key.empty()) key += ' ';
    key += item;
  };
  auto flush_word = [&] {
    if (word.isEmpty()) return;
    append(text_fold(to_utf8(word)));
    word.remove();
  };
  // A run of n characters gives n - 1 overlapping pairs, so a lone character adds nothing to the
  // key.
  auto flush_run = [&] {
    for (size_t k = 0; k + 1 < run.size(); ++k) {
      icu::UnicodeString pair;
      pair.append(run[k]);
      pair.append(run[k + 1]);
      append(to_utf8(pair));
    }
    run.clear();
  };
  for (int32_t i = 0; i < u.length();) {
    UChar32 c = u.char32At(i);
    i += U16_LENGTH(c);
    // Tested before is_combining, and its range includes U+3099 and U+309A. Kana voicing marks
    // therefore take part in pairs here, although text_fold drops them.
    if (is_cjk(c)) {
      flush_word();
      run.push_back(c);
    } else if (is_combining(c)) {
      // A mark ends neither word nor run, so "Café", split by NFD into e and accent, stays one
      // word.
      continue;
    } else {
      // Each branch flushes the other buffer before filling its own. That keeps title order and
      // leaves at most one of word and run filled.
      flush_run();
      if (is_word_char(c))
        word.append(c);
      else
        flush_word();
    }
  }
  flush_run();
  flush_word();
  return key;
}

}  // namespace varo::schema
