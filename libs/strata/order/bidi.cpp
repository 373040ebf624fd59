#include "libs/strata/order/bidi.h"

#include <unicode/ubidi.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>

#include <algorithm>
#include <memory>

#include "libs/strata/order/text_util.h"
#include "libs/textkit/utf8.h"

namespace strata {

bool right_to_left(uint32_t u) {
  if (u < 0x590 || u > 0x10FFFF) return false;
  auto d = u_charDirection(UChar32(u));
  return d == U_RIGHT_TO_LEFT || d == U_RIGHT_TO_LEFT_ARABIC;
}

bool left_to_right(uint32_t u) { return u <= 0x10FFFF && u_charDirection(UChar32(u)) == U_LEFT_TO_RIGHT; }

std::optional<bool> first_letter_right_to_left(std::string_view text) {
  for (char32_t c : utf8_decode(text)) {
    if (right_to_left(c)) return true;
    if (left_to_right(c)) return false;
  }
  return std::nullopt;
}

bool right_to_left_mark(uint32_t u) {
  if (!((u >= 0x590 && u <= 0x8FF) || (u >= 0xFB1D && u <= 0xFEFF))) return false;
  return u_charType(UChar32(u)) == U_NON_SPACING_MARK;
}

std::optional<Reordered> visual_to_logical(const std::string& text,
                                           const std::vector<std::pair<size_t, size_t>>& pieces,
                                           std::optional<bool> right_to_left_base) {
  icu::UnicodeString u = icu::UnicodeString::fromUTF8(text);
  int32_t n = u.length();
  int32_t rtl = 0, ltr = 0;
  for (int32_t i = 0; i < n; ++i) {
    if (U16_IS_SURROGATE(u[i])) return std::nullopt;
    auto d = u_charDirection(u[i]);
    if (d == U_RIGHT_TO_LEFT || d == U_RIGHT_TO_LEFT_ARABIC)
      ++rtl;
    else if (d == U_LEFT_TO_RIGHT)
      ++ltr;
  }
  if (rtl == 0) return std::nullopt;
  const bool base_rtl = right_to_left_base.value_or(rtl >= ltr);
  // A command's name in a face of its own set against the right-to-left
  // word read after it, with no white between ("\\label" then "تنها": TeX
  // ate the space after the name), is parted from that word only by its
  // backslash, which goes with the name: a space stands for it there, in
  // the piece of the word. In one face (a listing's source) the two are
  // left as they are set. In a line read from the left the name reads
  // before the word as it is.
  auto piece_opens = [&](size_t at) {
    return std::any_of(pieces.begin(), pieces.end(), [&](const auto& p) { return p.first == at; });
  };
  std::vector<size_t> parted;
  if (base_rtl) {
    uint32_t prev = 0;
    for (size_t b = 0; b < text.size();) {
      const size_t at = b;
      const textkit::Utf8Char ch = textkit::utf8_char_or_byte(text, b);
      const uint32_t c = ch.cp;
      b += ch.len;
      if (c == '\\' && b < text.size() && is_ascii_alpha(static_cast<unsigned char>(text[b])) &&
          right_to_left(prev) && piece_opens(at))
        parted.push_back(at);
      prev = c;
    }
  }
  if (!parted.empty()) {
    std::string spaced;
    spaced.reserve(text.size() + parted.size());
    size_t from = 0;
    for (size_t at : parted) spaced.append(text, from, at - from), spaced += ' ', from = at;
    spaced.append(text, from, std::string::npos);
    auto moved = pieces;
    for (auto& [b, e] : moved) {
      const size_t before_b = size_t(std::upper_bound(parted.begin(), parted.end(), b) - parted.begin());
      const size_t before_e = size_t(std::upper_bound(parted.begin(), parted.end(), e) - parted.begin());
      b += before_b, e += before_e;
    }
    return visual_to_logical(spaced, moved, base_rtl);
  }
  // A mark shown before its right-to-left letter (LibreOffice's order)
  // takes its direction from the letter, not from the neutral sign or the
  // Latin word shown before it: else a word's last mark is read before the
  // word ("\u0651\u0627\u0644\u062F\u0627\u0644" for
  // "\u0627\u0644\u062F\u0627\u0644\u0651").
  icu::UnicodeString directions = u;
  for (int32_t i = n - 1, next = -1; i >= 0; --i) {
    if (u_charType(u[i]) != U_NON_SPACING_MARK) {
      next = i;
      continue;
    }
    if (next >= 0 && right_to_left_mark(u[i]) && right_to_left(u[next])) directions.setCharAt(i, 0x05D0);
  }
  // A pair of brackets seen round Latin letters with no right-to-left one
  // between them belongs to the Latin stretch it stands in: a formula's
  // "(m_i)_{i∈I}" or "f_i(x)" set in a Persian line, one bracket at the
  // stretch's edge, would else have it read with the Persian words round
  // it, mirrored, at the stretch's other end. A pair with right-to-left
  // words on both sides ("و (P) و") reads alike either way: left be, so
  // that the pieces of a line in two styles stay whole.
  auto latin_beside = [&](int32_t from, int32_t step) {
    for (int32_t j = from; j >= 0 && j < n; j += step) {
      if (right_to_left(u[j])) return false;
      if (u_charDirection(u[j]) == U_LEFT_TO_RIGHT) return true;
    }
    return false;
  };
  for (int32_t i = 0; i < n; ++i) {
    const UChar open = u[i];
    const UChar close = open == u'(' ? u')' : open == u'[' ? u']' : open == u'{' ? u'}' : 0;
    if (!close) continue;
    int32_t depth = 0, k = i + 1;
    bool latin = false;
    for (; k < n && !right_to_left(u[k]); ++k) {
      if (u[k] == open) ++depth;
      if (u[k] == close && depth-- == 0) break;
      latin = latin || u_charDirection(u[k]) == U_LEFT_TO_RIGHT;
    }
    // A command's braces touching its name ("\text{...}", "\LTRcite{}")
    // are the command's, whatever they hold.
    const bool after_name = i > 0 && u_charDirection(u[i - 1]) == U_LEFT_TO_RIGHT;
    if (k < n && u[k] == close && depth < 0 && (latin || after_name) &&
        (latin_beside(i - 1, -1) || latin_beside(k + 1, 1))) {
      directions.setCharAt(i, u'a');
      directions.setCharAt(k, u'a');
    }
  }
  // A backslash seen just before a Latin letter opens a command (before
  // one of TeX's special signs, a sign set as it is, "\}"), read
  // left to right with the signs touching it up to the next space
  // ("\circle*", "\mode<beamer>"): between a right-to-left word (or the
  // line's start) and the name it would take the line's direction and be
  // read after the name ("include{chapter4}\"), its star before it.
  for (int32_t i = 0; i + 1 < n; ++i) {
    const bool sign = std::u16string_view(u"{}$%&#_").find(u[i + 1]) != std::u16string_view::npos;
    if (u[i] != u'\\' || (!sign && u_charDirection(u[i + 1]) != U_LEFT_TO_RIGHT)) continue;
    // Set against a right-to-left word in the same face (a listing's
    // source) or a number (a contents entry's page) with no white between,
    // the backslash is all that keeps the two apart: it stays as it is.
    if (i > 0 && (right_to_left(u[i - 1]) || u_charDirection(u[i - 1]) == U_EUROPEAN_NUMBER ||
                  u_charDirection(u[i - 1]) == U_ARABIC_NUMBER))
      continue;
    int32_t k = i;
    // Brackets go by their pairs above: one left over is no command's.
    for (; k < n && u[k] != u' ' && !right_to_left(u[k]); ++k)
      if ((u_charDirection(u[k]) == U_OTHER_NEUTRAL || u_charDirection(u[k]) == U_COMMON_NUMBER_SEPARATOR) &&
          (k == i + 1 || std::u16string_view(u"(){}[]").find(u[k]) == std::u16string_view::npos))
        directions.setCharAt(k, u'a');
    directions.setCharAt(i, u'a');
    i = k;
  }
  UErrorCode status = U_ZERO_ERROR;
  std::unique_ptr<UBiDi, void (*)(UBiDi*)> bidi(ubidi_openSized(n, 0, &status), ubidi_close);
  if (U_FAILURE(status) || !bidi) return std::nullopt;
  ubidi_setReorderingMode(bidi.get(), UBIDI_REORDER_INVERSE_LIKE_DIRECT);
  ubidi_setPara(bidi.get(), directions.getBuffer(), n, base_rtl ? UBIDI_RTL : UBIDI_LTR, nullptr, &status);
  if (U_FAILURE(status) || ubidi_getResultLength(bidi.get()) != n) return std::nullopt;
  std::vector<int32_t> from(size_t(n), 0);
  ubidi_getVisualMap(bidi.get(), from.data(), &status);
  if (U_FAILURE(status)) return std::nullopt;
  // UTF-16 index of each byte offset where a character starts.
  std::vector<int32_t> unit_at(text.size() + 1, -1);
  {
    int32_t k = 0;
    for (size_t b = 0; b < text.size(); ++b)
      if ((uint8_t(text[b]) & 0xC0) != 0x80) unit_at[b] = k++;
    unit_at[text.size()] = k;
  }
  icu::UnicodeString out;
  for (int32_t k = 0; k < n; ++k) {
    UChar32 c = u[from[size_t(k)]];
    if (ubidi_getLevelAt(bidi.get(), from[size_t(k)]) & 1) c = u_charMirror(c);
    out.append(c);
  }
  std::vector<int32_t> to(size_t(n), 0);
  for (int32_t k = 0; k < n; ++k) to[size_t(from[size_t(k)])] = k;
  Reordered r;
  r.right_to_left_base = base_rtl;
  out.toUTF8String(r.text);
  // Byte offset of each UTF-16 index of the output.
  std::vector<size_t> byte_of(size_t(n) + 1, r.text.size());
  {
    int32_t k = 0;
    for (size_t b = 0; b < r.text.size(); ++b)
      if ((uint8_t(r.text[b]) & 0xC0) != 0x80) byte_of[size_t(k++)] = b;
  }
  for (auto [b, e] : pieces) {
    if (b >= e || e > text.size() || unit_at[b] < 0 || unit_at[e] < 0) return std::nullopt;
    int32_t lo = n, hi = -1;
    for (int32_t i = unit_at[b]; i < unit_at[e]; ++i)
      lo = std::min(lo, to[size_t(i)]), hi = std::max(hi, to[size_t(i)]);
    if (hi - lo + 1 != unit_at[e] - unit_at[b]) return std::nullopt;
    r.pieces.emplace_back(byte_of[size_t(lo)], byte_of[size_t(hi) + 1]);
  }
  return r;
}

std::string logical_to_visual(const std::string& text, std::optional<bool> right_to_left_base) {
  icu::UnicodeString u = icu::UnicodeString::fromUTF8(text);
  const int32_t n = u.length();
  int32_t rtl = 0, ltr = 0;
  for (int32_t i = 0; i < n; ++i) {
    auto d = u_charDirection(u[i]);
    if (d == U_RIGHT_TO_LEFT || d == U_RIGHT_TO_LEFT_ARABIC)
      ++rtl;
    else if (d == U_LEFT_TO_RIGHT)
      ++ltr;
  }
  if (rtl == 0) return text;
  UErrorCode status = U_ZERO_ERROR;
  std::unique_ptr<UBiDi, void (*)(UBiDi*)> bidi(ubidi_openSized(n, 0, &status), ubidi_close);
  if (U_FAILURE(status) || !bidi) return text;
  ubidi_setPara(bidi.get(), u.getBuffer(), n, right_to_left_base.value_or(rtl >= ltr) ? UBIDI_RTL : UBIDI_LTR,
                nullptr, &status);
  if (U_FAILURE(status)) return text;
  icu::UnicodeString out;
  UChar* buf = out.getBuffer(n);
  const int32_t len = ubidi_writeReordered(bidi.get(), buf, n, UBIDI_DO_MIRRORING, &status);
  out.releaseBuffer(U_SUCCESS(status) ? len : 0);
  if (U_FAILURE(status) || len != n) return text;
  std::string r;
  out.toUTF8String(r);
  return r;
}

}  // namespace strata
