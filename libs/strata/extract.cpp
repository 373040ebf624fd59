#include "libs/strata/extract.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <limits>
#include <map>
#include <memory>
#include <unordered_map>
#include <unordered_set>
#include <utility>

#include <unicode/normalizer2.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>
#include <unicode/uscript.h>

#include "libs/kiv-doc-md/unicode.h"
#include "libs/strata/diagnostics.h"
#include "libs/strata/glyph_repair.h"
#include "libs/strata/order/bidi.h"
#include "libs/strata/order/text_predicates.h"
#include "libs/strata/order/text_util.h"
#include "libs/strata/pdfium/geometry.h"
#include "libs/strata/quality.h"
#include "libs/strata/text_helpers.h"
#include "libs/strata/utf8.h"
#include "libs/textkit/utf8.h"

namespace strata {
namespace {

bool env_on(const char* name) { return std::getenv(name) != nullptr; }

// The ideograph a Unicode map means when it names a radical (Chromium's CJK fonts do: "引⾔" for "引言"):
// a Kangxi radical is its unified ideograph, and the simplified radicals that are characters of their
// own are those characters. Other code points stay.
uint32_t radical_as_ideograph(uint32_t u) {
  if (u >= 0x2F00 && u <= 0x2FDF) return kiv::md::uc::nfkc_single(u).value_or(u);
  static constexpr std::pair<uint32_t, uint32_t> kSimplified[] = {
      {0x2E9F, 0x6BCD}, {0x2EC5, 0x89C1}, {0x2EC9, 0x8D1D}, {0x2ECB, 0x8F66}, {0x2ED3, 0x957F},
      {0x2ED4, 0x95E8}, {0x2ED8, 0x9752}, {0x2EDA, 0x9875}, {0x2EDB, 0x98CE}, {0x2EDC, 0x98DE},
      {0x2EE2, 0x9A6C}, {0x2EE5, 0x9C7C}, {0x2EE6, 0x9E1F}, {0x2EE8, 0x9EA6}, {0x2EE9, 0x9EC4},
      {0x2EEC, 0x9F50}, {0x2EEE, 0x9F7F}, {0x2EF0, 0x9F99}, {0x2EF3, 0x9F9F}};
  for (const auto& [from, to] : kSimplified)
    if (u == from) return to;
  return u;
}

// The character a vertical presentation form stands for (U+FE10-FE19,
// U+FE30-FE48: the bracket "\uFE41" drawn for "\u300C" down a column). Text
// set down the page is read as lines across it, where the upright forms
// are what the reader sees and what the sentence's end is told by; other
// code points stay.
uint32_t vertical_form_as_horizontal(uint32_t u) {
  static constexpr uint32_t kPunctuation[] = {0xFF0C, 0x3001, 0x3002, 0xFF1A, 0xFF1B,
                                              0xFF01, 0xFF1F, 0x3016, 0x3017, 0x2026};
  if (u >= 0xFE10 && u <= 0xFE19) return kPunctuation[u - 0xFE10];
  static constexpr uint32_t kForms[] = {
      0x2025, 0x2014, 0x2013, 0,      0,      0xFF08, 0xFF09, 0xFF5B, 0xFF5D, 0x3014, 0x3015, 0x3010, 0x3011,
      0x300A, 0x300B, 0x3008, 0x3009, 0x300C, 0x300D, 0x300E, 0x300F, 0,      0,      0xFF3B, 0xFF3D};
  if (u >= 0xFE30 && u <= 0xFE48 && kForms[u - 0xFE30] != 0) return kForms[u - 0xFE30];
  return u;
}

bool valid_scalar(uint32_t u) { return u <= 0x10FFFF && !(u >= 0xD800 && u <= 0xDFFF); }

// The combining mark of a spacing accent, as TeX's \accent sets one over or
// under a letter in fonts without accented letters (OT1: "C\u02C6AMPUS"),
// or of a math accent drawn over its letter.
std::optional<uint32_t> accent_mark(uint32_t u) {
  switch (u) {
    case 0x60:
    case 0x2CB:
      return 0x300;
    case 0xB4:
    case 0x2CA:
      return 0x301;
    case 0x2C6:
      return 0x302;
    case 0x2DC:
      return 0x303;
    case 0xAF:
    case 0x2C9:
      return 0x304;
    case 0x2D8:
      return 0x306;
    case 0x2D9:
      return 0x307;
    case 0xA8:
      return 0x308;
    case 0x2DA:
      return 0x30A;
    case 0x2DD:
      return 0x30B;
    case 0x2C7:
      return 0x30C;
    case 0xB8:
      return 0x327;
    case 0x2DB:
      return 0x328;
    // The vector accents (\vec, a harpoon, a double-headed arrow) are
    // combining marks already; set before their letter, they follow it.
    case 0x20D0:
    case 0x20D1:
    case 0x20D6:
    case 0x20D7:
    case 0x20E1:
      return u;
    default:
      // A Unicode math font's accents are combining marks already; the
      // double marks that join two letters (U+035C to U+0362, a tie) stay
      // after the first.
      if (u >= 0x300 && u <= 0x36F && !(u >= 0x35C && u <= 0x362)) return u;
      return std::nullopt;
  }
}

// The double mark, over two letters, of a combining accent that has one.
std::optional<uint32_t> double_mark(uint32_t mark) {
  switch (mark) {
    case 0x302:
      return 0x1DCD;
    case 0x303:
      return 0x360;
    case 0x304:
      return 0x35E;
    case 0x306:
      return 0x35D;
    default:
      return std::nullopt;
  }
}

bool latin_letter(uint32_t u) { return ((u | 0x20) >= 'a' && (u | 0x20) <= 'z') || u == 0x131 || u == 0x237; }

// A letter of the math alphabets of a Unicode math font, or of a TeX math
// font mapped to them.
bool math_alphabet_letter(uint32_t u) { return u >= 0x1D400 && u <= 0x1D7CB; }

// A letter a math accent is set over: Latin, or Greek as formulas use it,
// plain or in the math alphabets of a Unicode math font (U+1D400 on).
bool accented_letter(uint32_t u) {
  return latin_letter(u) || (u >= 0x391 && u <= 0x3A9) || (u >= 0x3B1 && u <= 0x3C9) || u == 0x3D1 ||
         u == 0x3D5 || u == 0x3D6 || u == 0x3F1 || u == 0x3F5 || math_alphabet_letter(u);
}

// A Cyrillic letter, which takes the mark of a spacing accent set over it:
// TeX sets stress marks with \accent, T2A having no accented vowels. A
// combining mark a Unicode face draws after its letter follows it already.
bool cyrillic_letter(uint32_t u) { return u >= 0x400 && u <= 0x45F; }

// A Hangul syllable under a dot or a ring, the marks Korean sets over each
// syllable of a word it stresses (ko.TeX's \dotemph and \circemph): each
// is its syllable's, as a combining mark after it.
static bool emphasis_over_hangul(uint32_t u, uint32_t mark) {
  return u >= 0xAC00 && u <= 0xD7A3 && (mark == 0x307 || mark == 0x30A);
}

// A letter of an alphabet whose marks are accents over its letters:
// Latin, Greek, Cyrillic, Glagolitic. The Indic and Thai scripts' marks are
// their syllables' vowels and signs, read with the cluster they shape.
bool alphabet_letter(uint32_t u) {
  if (u == 0 || !u_isalpha(UChar32(u))) return false;
  UErrorCode status = U_ZERO_ERROR;
  const UScriptCode script = uscript_getScript(UChar32(u), &status);
  return U_SUCCESS(status) && (script == USCRIPT_LATIN || script == USCRIPT_GREEK ||
                               script == USCRIPT_CYRILLIC || script == USCRIPT_GLAGOLITIC);
}

// A character of the Indic scripts' blocks, Devanagari to Sinhala, whose
// faces draw a syllable's conjuncts as glyphs of their own.
static bool indic_char(uint32_t u) { return is_indic_char(u) || (u >= 0xA8E0 && u <= 0xA8FF); }

// A Latin letter that bears a mark already and takes one more as a letter
// of its own: TeX stacks a second accent over an accented letter where the
// font has no letter with both ("\^e" and an acute over it, Vietnamese "ế").
bool takes_second_mark(uint32_t u, uint32_t mark) {
  if (u < 0xC0 || u > 0x1EFF || !u_isalpha(UChar32(u))) return false;
  UErrorCode status = U_ZERO_ERROR;
  if (uscript_getScript(UChar32(u), &status) != USCRIPT_LATIN || U_FAILURE(status)) return false;
  return with_mark(u, mark).has_value();
}

bool is_white_space(uint32_t u) {
  return (u >= 0x09 && u <= 0x0D) || u == 0x20 || u == 0x85 || u == 0xA0 || u == 0x1680 ||
         (u >= 0x2000 && u <= 0x200A) || u == 0x2028 || u == 0x2029 || u == 0x202F || u == 0x205F ||
         u == 0x3000;
}
bool is_control(uint32_t u) { return u < 0x20 || (u >= 0x7F && u <= 0x9F); }
bool is_private_use(uint32_t u) { return u >= 0xE000 && u <= 0xF8FF; }
bool is_symbol_code(uint32_t u) {
  return u < 0x20 || (u >= 0x7F && u <= 0x9F) || (u >= 0xE001 && u <= 0xF8FF);
}
bool ascii_alnum(uint32_t u) {
  return (u >= '0' && u <= '9') || (u >= 'a' && u <= 'z') || (u >= 'A' && u <= 'Z');
}

// A letter or digit of a script that parts its words with spaces: Latin with
// its accents, Greek, Cyrillic, Arabic, Hebrew, Indic scripts, Hangul. A gap
// between two of them may be a word space the stream does not set as a
// glyph ("literatura źródłowa", not only ASCII words). Scripts written
// without word spaces (Han, kana, Thai and its kin) never take one from a gap.
bool spaced_word_char(uint32_t u) {
  if (u < 0x80) return ascii_alnum(u);
  if (u > 0x10FFFF) return false;
  UChar32 c = UChar32(u);
  if (!u_hasBinaryProperty(c, UCHAR_ALPHABETIC) && u_getIntPropertyValue(c, UCHAR_NUMERIC_TYPE) == U_NT_NONE)
    return false;
  if (u_getIntPropertyValue(c, UCHAR_GENERAL_CATEGORY_MASK) & (U_GC_MN_MASK | U_GC_MC_MASK | U_GC_ME_MASK))
    return false;
  UErrorCode status = U_ZERO_ERROR;
  UScriptCode script = uscript_getScript(c, &status);
  if (U_FAILURE(status)) return false;
  switch (script) {
    case USCRIPT_HAN:
    case USCRIPT_HIRAGANA:
    case USCRIPT_KATAKANA:
    case USCRIPT_BOPOMOFO:
    case USCRIPT_YI:
    case USCRIPT_THAI:
    case USCRIPT_LAO:
    case USCRIPT_KHMER:
    case USCRIPT_MYANMAR:
    case USCRIPT_TIBETAN:
      return false;
    default:
      return true;
  }
}

// Whether `t` holds two right-to-left letters side by side: a word, not
// letters set one by one.
static bool holds_right_to_left_word(std::string_view t) {
  bool prev = false;
  for (size_t i = 0; i < t.size();) {
    const bool rtl = right_to_left(next_code_point(t, i));
    if (rtl && prev) return true;
    prev = rtl;
  }
  return false;
}

// A letter of a right-to-left script, not one of its marks or figures.
static bool rtl_alpha(uint32_t c) { return right_to_left(c) && u_isalpha(UChar32(c)); }

// Whether an Arabic letter drawn with white after it, on its line, ends
// its word: one that joins the next letter of its word touches it, so it
// stands in its final form; a teh marbuta joins nothing onward but ends
// its word all the same.
static bool arabic_letter_ends_word_at_white(uint32_t c) {
  c = arabic_letter_of_form(c);
  return c == 0x629 || (c >= 0x600 && c <= 0x6FF && u_isalpha(UChar32(c)) &&
                        u_getIntPropertyValue(UChar32(c), UCHAR_JOINING_TYPE) == U_JT_DUAL_JOINING);
}

// A letter of the Arabic script, in its own blocks or as a presentation
// form.
static bool arabic_script_letter(uint32_t c) {
  return ((c >= 0x600 && c <= 0x6FF) || (c >= 0x750 && c <= 0x77F) || (c >= 0xFB50 && c <= 0xFDFF) ||
          (c >= 0xFE70 && c <= 0xFEFC)) &&
         u_isalpha(UChar32(c));
}

// Whether an Arabic letter, seen right of white on its line in a text set
// as seen, ends its word there: it would join the letter after it, and
// stands in its final or isolated form (or one the face's map names only
// by its letter).
static bool arabic_letter_ends_word_seen_right(uint32_t c) {
  if (c >= 0xFB50 && c <= 0xFEFC) {
    const auto form = u_getIntPropertyValue(UChar32(c), UCHAR_DECOMPOSITION_TYPE);
    if (form != U_DT_FINAL && form != U_DT_ISOLATED) return false;
  }
  return arabic_letter_ends_word_at_white(c);
}

// Kaf, keheh and gaf, whose top stroke a face may reach back over the
// word space before them.
static bool arabic_kaf(uint32_t c) {
  c = arabic_letter_of_form(c);
  return c == 0x643 || c == 0x6A9 || c == 0x6AF;
}

static bool dash_or_hyphen(uint32_t u) { return u == '-' || (u >= 0x2013 && u <= 0x2015); }

// The Arabic script's comma, semicolon and question mark.
static bool arabic_clause_mark(uint32_t c) { return c == 0x060C || c == 0x061B || c == 0x061F; }

// Those marks or the Arabic full stop: what ends an Arabic clause.
static bool arabic_clause_end(uint32_t c) { return arabic_clause_mark(c) || c == 0x06D4; }

// Punctuation after which a word space may be set as tightly as between
// words ("package,although" on a tight line).
bool closes_clause(uint32_t u) {
  return u == ',' || u == ';' || u == ':' || u == '.' || u == '!' || u == '?' || u == ')' || u == ']' ||
         u == '}' || u == 0x27E9 || u == 0x232A || u == 0x201D || u == 0x2019 || u == 0xBB ||
         arabic_clause_end(u);
}

// The bullets that open list items.
bool is_bullet(uint32_t u) { return u == 0x2022 || u == 0x25E6 || u == 0x25AA || u == 0x25CF; }

// The bytes of a run's text that are its one bullet, or 0.
size_t run_text_bullet_bytes(std::string_view text) {
  size_t i = 0;
  uint32_t c = next_code_point(text, i);
  return i == text.size() && is_bullet(c) ? i : 0;
}

// Brackets, quotes and the marks that open a command or a name in code
// (a backslash, "<", "#", "$", "%", "&", "@", "|", "~"): the gap before one
// is measured like the gap before a letter ("Typeset ⟨text⟩ with", "Left
// \isopage", where the math font's brackets and the typewriter font carry no
// space glyph of their own). Touching, as inside a word, they take none.
bool opens_word(uint32_t u) {
  return u == '(' || u == '[' || u == '{' || u == 0x27E8 || u == 0x2329 || u == 0x201C || u == 0x2018 ||
         u == 0x201E || u == 0x201A || u == 0xAB || u == '\\' || u == '<' || u == '#' || u == '$' ||
         u == '%' || u == '&' || u == '@' || u == '|' || u == '~';
}

// Signs set as words of their own or at a word's end ("Options & Arguments",
// "50% of", "@ home", "signs, * stars", "— № 6"): a gap beside one is
// measured as beside a letter. Brackets and a backslash open what follows
// them and stay out; so do the operators of a formula, spaced by its own
// rules.
bool ends_word_sign(uint32_t u) {
  return u == '&' || u == '%' || u == '@' || u == '$' || u == '*' || u == '#' || u == 0xA7 || u == 0xB6 ||
         u == 0xA9 || u == 0xAE || u == 0x2122 || u == 0x2020 || u == 0x2021 || u == 0xB0 || u == 0x2116;
}

// The last character of a sub- or superscript after which a new term can
// start: a letter or digit, a closing bracket or infinity. A raised plus or
// minus is an ion's charge or part of a label ("[MG+04]").
bool ends_script_term(uint32_t u) {
  return spaced_word_char(u) || u == ')' || u == ']' || u == '}' || u == 0x221E;
}

// The symbol TeX builds by drawing `second` into `first`, when there is one:
// a negation slash (read as U+0338 before its relation) over a relation,
// TeX's cancelled element, and the arrows joined from a shaft and a head,
// a bar, a hook or dashes. A relation without a composed form takes the slash after
// it, where a combining mark belongs.
std::optional<std::u32string> overlay_symbol(uint32_t first, uint32_t second) {
  if (first == 0x338) {
    // A slash beside a letter or digit is a glyph of its own (a font table's).
    if (second <= ' ' || second == 0x338 || spaced_word_char(second)) return std::nullopt;
    UErrorCode status = U_ZERO_ERROR;
    const icu::Normalizer2* nfc = icu::Normalizer2::getNFCInstance(status);
    UChar32 c = U_SUCCESS(status) ? nfc->composePair(UChar32(second), 0x338) : U_SENTINEL;
    if (c >= 0) return std::u32string(1, char32_t(c));
    return std::u32string{char32_t(second), U'\u0338'};
  }
  struct Pair {
    uint32_t first, second, joined;
  };
  static constexpr Pair kPairs[] = {
      // TeX's cancelled element; the long arrows, of a shaft (drawn in
      // pieces when stretched) and a head.
      {'/', 0x2208, 0x2209},
      {'-', '-', '-'},
      {'-', 0x2192, 0x27F6},
      {'-', 0x27F6, 0x27F6},
      {0x2190, '-', 0x27F5},
      {0x27F5, '-', 0x27F5},
      {0x2190, 0x2192, 0x27F7},
      {'=', 0x21D2, 0x27F9},
      {'=', 0x27F9, 0x27F9},
      {0x21D0, '=', 0x27F8},
      {0x27F8, '=', 0x27F8},
      {0x21D0, 0x21D2, 0x27FA},
      // Maps-to: the bar, a shaft for the long one, the arrow.
      {0x21A6, 0x2192, 0x21A6},
      {0x21A6, '-', 0x27FC},
      {0x27FC, '-', 0x27FC},
      {0x27FC, 0x2192, 0x27FC},
      // Hooked arrows: the hook before or after the arrow.
      {0x21AA, 0x2192, 0x21AA},
      {0x2190, 0x21A9, 0x21A9},
      // Dashed arrows: dash pieces before or after the head.
      {0x23AF, 0x23AF, 0x23AF},
      {0x23AF, 0x21E2, 0x21E2},
      {0x21E0, 0x23AF, 0x21E0},
  };
  for (const Pair& p : kPairs)
    if (p.first == first && p.second == second) return std::u32string(1, char32_t(p.joined));
  return std::nullopt;
}

// How far past the end of the first glyph's ink the second may start and
// still be drawn into it, in ems. The negation slash has no width: the
// relation starts where it does. Two pieces of a shaft overlap, unlike two
// hyphens.
float overlay_reach(uint32_t first, uint32_t second) {
  if (first == 0x338) return 0.15f;
  if (first == '-' && second == '-') return -0.05f;
  // A dashed arrow's pieces stand apart by its dashes' gaps, a sixth of an
  // em in the AMS fonts.
  if (first == 0x23AF || second == 0x23AF) return 0.2f;
  return 0.02f;
}

// A UTF-8 text without its last code point.
std::string_view before_last_code_point(std::string_view s) {
  size_t len = 1;
  while (len < s.size() && (uint8_t(s[s.size() - len]) & 0xC0) == 0x80) ++len;
  return s.substr(0, s.size() >= len ? s.size() - len : 0);
}

// Drops the last code point of a UTF-8 text.
void drop_last_code_point(std::string& s) { s.resize(before_last_code_point(s).size()); }

// Last code point of a UTF-8 text, 0 when empty.
uint32_t last_code_point(std::string_view s) {
  if (s.empty()) return 0;
  size_t i = s.size() - 1;
  while (i > 0 && (uint8_t(s[i]) & 0xC0) == 0x80) --i;
  return textkit::utf8_char_or_byte(s, i).cp;
}

// The last code point of a UTF-8 text before its trailing non-spacing
// marks (the letter an accent is set over), none when only marks remain.
std::optional<uint32_t> last_before_marks(std::string_view s) {
  while (!s.empty() && u_charType(UChar32(last_code_point(s))) == U_NON_SPACING_MARK)
    s = before_last_code_point(s);
  if (s.empty()) return std::nullopt;
  return last_code_point(s);
}

// Whether `s` ends in `n` letters or more.
bool ends_in_letters(std::string s, int n) {
  for (int k = 0; k < n; ++k) {
    if (s.empty() || !u_isalpha(UChar32(last_code_point(s)))) return false;
    drop_last_code_point(s);
  }
  return true;
}

// A left quote set right after a word or its stop closes a quote opened
// low ("\u201E\u2026\u201C", "\u201A\u2026\u2018" in Czech and German), where in
// English it opens one after a space: the gap after it is a word space then.
bool closes_low_quote(const std::string& text) {
  const uint32_t q = last_code_point(text);
  if (q != 0x201C && q != 0x2018) return false;
  const uint32_t c = last_code_point(before_last_code_point(text));
  return spaced_word_char(c) || closes_clause(c);
}

// The names of the math operators TeX sets upright ("sin", "log", "lim").
constexpr std::string_view kOperatorNames[] = {
    "arccos", "arcsin", "arctan", "arg", "cos", "cosh", "cot", "coth", "csc", "deg", "det",
    "dim",    "exp",    "gcd",    "hom", "inf", "ker",  "lg",  "lim",  "ln",  "log", "max",
    "min",    "Pr",     "sec",    "sin", "sinh", "sup", "tan", "tanh"};

// Whether a text ends in the name of a math operator ("sin", "log",
// "lim"), a word of its own: no letter before it. After a variable set
// against it ("n log n" read "nlog") a space after the name would part no
// word the page reads.
bool ends_operator_name(std::string_view text) {
  for (std::string_view name : kOperatorNames) {
    if (!text.ends_with(name)) continue;
    const std::string_view before = text.substr(0, text.size() - name.size());
    return before.empty() || !u_isalpha(UChar32(last_code_point(before)));
  }
  return false;
}

bool is_operator_name(std::string_view word) {
  return std::find(std::begin(kOperatorNames), std::end(kOperatorNames), word) != std::end(kOperatorNames);
}

// Whether a run's text ends in a dot leader (a contents entry's, before its
// page number): two leader dots last, spaces aside.
bool run_ends_in_leader(std::string t) {
  auto leader_dot = [](uint32_t c) { return c == '.' || c == 0xB7 || c == 0x2026 || c == 0x22C5; };
  for (int k = 0; k < 2; ++k) {
    while (!t.empty() && t.back() == ' ') t.pop_back();
    if (t.empty() || !leader_dot(last_code_point(t))) return false;
    drop_last_code_point(t);
  }
  return true;
}

// Whether a UTF-8 text holds a character other than those of a dot leader
// (space, full stop, middle dot, bullet). Kept per run as it grows: scanning
// the whole run again for each character made long lines quadratic.
bool has_non_leader(std::string_view s) {
  for (size_t k = 0; k < s.size();) {
    const textkit::Utf8Char c = textkit::utf8_char_or_byte(s, k);
    if (!(c.cp == ' ' || c.cp == '.' || c.cp == 0xB7 || c.cp == 0x2022)) return true;
    k += c.len;
  }
  return false;
}

// Trims Unicode White_Space at both ends of a UTF-8 text.
std::string trim_ws(const std::string& s, size_t* start_out = nullptr) {
  size_t b = 0, e = s.size();
  auto cp_at = [&](size_t i, size_t& len) {
    const textkit::Utf8Char c = textkit::utf8_char_or_byte(s, i);
    len = c.len;
    return c.cp;
  };
  while (b < e) {
    size_t len;
    if (!is_white_space(cp_at(b, len))) break;
    b += len;
  }
  while (e > b) {
    size_t i = e - 1;
    while (i > b && (uint8_t(s[i]) & 0xC0) == 0x80) --i;
    size_t len;
    if (!is_white_space(cp_at(i, len))) break;
    e = i;
  }
  if (start_out) *start_out = b;
  return s.substr(b, e - b);
}

struct RunStyle {
  std::optional<std::string> font_name;
  std::optional<uint32_t> flags;
  std::optional<int32_t> weight;
  uint8_t bold = 0, italic = 0, mono = 0;
  uint8_t ideographs = 0;  // a face that draws only ideographs, kana or Hangul on the page
};

static bool text_italic(const RunStyle& s) {
  return s.font_name && named_italic(*s.font_name) == NamedItalic::text;
}

static bool math_italic(const RunStyle& s) {
  return s.font_name && named_italic(*s.font_name) == NamedItalic::math;
}

struct ExtractSpan {
  int link = -1;
  std::shared_ptr<RunStyle> style;
  size_t start = 0;
  float minx = INFINITY, maxx = -INFINITY, miny = INFINITY, maxy = -INFINITY;
  float last_r = -INFINITY;  // the right edge of the glyph taken last
  float first_l = INFINITY;  // the left edge of the glyph taken first
  void grow(float l, float t, float r, float b) {
    if (first_l == INFINITY) first_l = l;
    minx = std::min(minx, l), maxx = std::max(maxx, r);
    miny = std::min(miny, t), maxy = std::max(maxy, b);
    last_r = r;
  }
};

struct ExtractRect {
  float l = 0, t = 0, r = 0, b = 0;
};

// A font's gaps sampled on the page, in ems, and their middle value as
// last read: a font without a space glyph asks it at nearly every letter
// pair, while its samples come only at word spaces, so the middle is read
// again only once a new sample has come.
struct GapSamples {
  static constexpr size_t kMost = 512;
  std::vector<float> gaps;

  void add(float gap) {
    if (gaps.size() < kMost) gaps.push_back(gap);
  }
  // The middle sample; of an even count the mean of the two middle ones
  // where `mean_of_two`, else the upper one. Each font's samples are asked
  // one way only.
  float median(bool mean_of_two) {
    if (median_of != gaps.size()) {
      std::vector<float> v = gaps;
      const size_t n = v.size();
      std::nth_element(v.begin(), v.begin() + long(n / 2), v.end());
      median_ = v[n / 2];
      if (mean_of_two && n % 2 == 0)
        median_ = (*std::max_element(v.begin(), v.begin() + long(n / 2)) + median_) / 2;
      median_of = n;
    }
    return median_;
  }

 private:
  size_t median_of = 0;
  float median_ = 0;
};

struct Run {
  bool open = false;
  bool lettered = false;  // a letter or a figure has been set, or it opened with no sign
  bool space_pending = false;
  bool space_glyph_last = false;  // the last character drawn was a space glyph
  ExtractRect space_box{};        // that space glyph's loose box
  std::string text;
  bool has_other = false;  // text holds a character that no dot leader has
  ExtractRect box{INFINITY, INFINITY, -INFINITY, -INFINITY};
  uint32_t prev_char = 0;
  // Where an icon left out for want of Unicode, set after the last glyph
  // across a word space, ends (none: -inf), and its character's index.
  float unmapped_r = -INFINITY;
  int unmapped_at = -1;
  FPDF_FONT prev_face = nullptr;  // the face of the last character set
  // Steps from one right-to-left letter to the next, by the way they go on
  // the page: a writer sets them as seen (rightwards) or as read.
  uint32_t rtl_rightward = 0, rtl_leftward = 0;
  // The last character that is no combining mark, and where its glyph
  // starts along the run: fully vowelled text sets a mark between every
  // two letters.
  uint32_t prev_base_char = 0;
  float prev_base_l = 0;
  ExtractRect prev_base_tight{}, prev_base_loose{};  // that character's ink and cell
  // The last glyph was a mark drawn over the letter before it (below).
  bool prev_mark_over_letter = false;
  // Byte ranges of the text that one glyph carries several characters of
  // (a lam-alef ligature's two letters), and where the last glyph's text
  // begins.
  std::vector<std::pair<size_t, size_t>> glyph_texts;
  size_t glyph_start = 0;

  // A character of the text taken out, or a space put in, with every byte
  // offset kept on the text moved with it.
  void erase_char(size_t at) {
    text.erase(at, 1);
    for (auto& sp : spans)
      if (sp.start > at) --sp.start;
    if (small_start > at) --small_start;
    if (field_start > at) --field_start;
    for (auto& [b, e] : glyph_texts) {
      if (b > at) --b;
      if (e > at) --e;
    }
    // A marked space taken out is gone; those after it move back. So is
    // a space between figures.
    for (auto* spaces : {&marked_spaces, &figure_spaces}) {
      std::erase_if(*spaces, [&](const GapSpace& g) { return g.at == at; });
      for (auto& g : *spaces)
        if (g.at > at) --g.at;
    }
  }
  void insert_space(size_t at) {
    text.insert(at, 1, ' ');
    for (auto& sp : spans)
      if (sp.start >= at && sp.start > 0) ++sp.start;
    if (small_start >= at && small_start > 0) ++small_start;
    if (field_start > at) ++field_start;
    for (auto& [b, e] : glyph_texts) {
      if (b >= at) ++b;
      if (e > at) ++e;
    }
    for (auto* spaces : {&marked_spaces, &gap_spaces, &figure_spaces})
      for (auto& g : *spaces)
        if (g.at >= at) ++g.at;
  }
  bool after_figures_stop = false;  // the last glyph is a number's stop, right to left
  // An upright run whose glyphs each stand left of the one before: right
  // to left letters set in the order they are read. Its gaps are measured
  // leftwards.
  bool read_leftward = false;
  bool has_prev = false;
  ExtractRect prev_loose, prev_tight;
  // The last glyph is a mark drawn late and set back after the glyph it
  // marks: it belongs to that glyph, not to the next.
  bool prev_late_mark = false;
  // The last character is an equals or a greater-than sign set against the
  // word before it, as a key's or a placeholder's end ("After=", "<type>"),
  // not an operator spaced out in a formula.
  bool sign_on_word = false;
  // The last characters are pluses set against the word before them, as a
  // name's ("C++", "g++"), not a formula's operator spaced from its terms.
  bool plus_on_word = false;
  // Where the last character is a comma or a semicolon after a word (or an
  // initial's stop, "W.,"), the white before it, in ems; below zero
  // otherwise.
  float comma_gap = -1;
  // The last character's size and where its baseline lies across the line.
  float prev_em = 0, prev_base = 0;
  // The last glyph's face sheared to a slant (a font matrix that slants an
  // upright face): its em upright, and its ink's reach past its advance.
  float prev_upright_em = 0;
  bool prev_sheared = false;
  // The first character's size and baseline, and the baseline of the first
  // one at another size: a run that opens with a script.
  float first_em = 0, first_base = 0, other_base = 0;
  bool first_seen = false, other_seen = false;
  float prev_turn = 0;  // the last character's angle
  // Text at a slant: where the last glyph's baseline starts and where its
  // advance ends, on the page (kept only for a run that starts at a slant).
  bool chain = false;
  float chain_ox = 0, chain_oy = 0, chain_ex = 0, chain_ey = 0;
  // The gaps along those baselines, in ems, and the spaces set at the
  // wider ones: where each stands in the text, and its gap.
  std::vector<float> chain_gaps;
  bool chain_bent = false;  // a glyph turned from the one before (lettering round a curve)
  std::vector<std::pair<size_t, float>> chain_spaces;
  // The spaces set at a gap between letters, no space there (where each
  // stands in the text, its gap in ems, the words closed before it), and
  // the narrowest gap in ems at a word space the page gives.
  struct GapSpace {
    size_t at;
    float gap;
    size_t words;
    // The widest letter gap of the word it stands in, where that word's
    // letters are all one gap apart (mark_even_word); 0 elsewhere.
    float even_word_gap = 0;
    // That word stands in braces, a space apart from them or touching
    // ("{ c e l l }", "{t i k z p i c t u r e}"): a code's argument.
    bool braced = false;
    // On a braced word's last gap: where the space that parts the word
    // from its closing brace is about to stand ("{c e l l }"); 0: none.
    size_t brace_space = 0;
  };
  std::vector<GapSpace> gap_spaces;
  // The word set since the line's last word space: where it starts in the
  // text, and its narrowest and widest gap between two letters, in ems.
  size_t field_start = 0;
  float field_least = std::numeric_limits<float>::infinity(), field_most = 0;
  // The same between two figures.
  std::vector<GapSpace> figure_spaces;
  // The spaces read from a gap the engine marked with a space of its own,
  // no space glyph drawn there (where each stands, its gap in ems).
  std::vector<GapSpace> marked_spaces;
  // Gaps between letters, wider than letters touching leave, read as no
  // space before the line had set enough letters to say its own spacing
  // (where each stands in the text, its gap, the words closed before it,
  // the bytes of the word so far, and where the glyphs on each side end).
  // Also the gaps of a tenth to an eighth of an em between two letters of
  // one face, kept as letter gaps (`even`, with the letter before).
  struct TightGap {
    size_t at;
    float gap, size;
    size_t words, word_bytes;
    float left_r, right_l;
    bool even = false;
    uint32_t left = 0;
    bool untold = true;        // kept by the rules above, not for being even alone
    bool text_italic = false;  // the letters on both sides in a face named as text italics
    bool upright = false;      // the letters on both sides in one upright face, no typewriter's
    bool upright_caps = false;  // between two capitals of one upright text face
  };
  std::vector<TightGap> tight_gaps;
  float least_given_space = std::numeric_limits<float>::infinity();
  bool prev_short = false;  // the last character's box was a short face's, made tall
  // The word spaces set so far along the run's line, and the widest one's
  // ink gap.
  size_t spaces = 0;
  // The first span is a margin's name glued on before the line's text,
  // at a size of its own.
  bool name_span = false;
  // The same name before the line's prose in the text's face: that span
  // alone keeps its own size.
  bool name_before_text = false;
  float widest_space = 0;
  size_t chars = 0, map_errors = 0;
  size_t marks = 0;  // right-to-left vowels and points among the chars
  float font_size = 0, rotation = 0, advance = 0;
  FPDF_FONT font = nullptr;
  std::optional<std::string> font_name;  // for gap samples
  // The run before this one ended in a command ("\begin" set bold, its
  // argument's brace opening this run; see ends_in_command).
  bool after_control_word = false;
  // That font's word gaps and letter gaps sampled on the page (see
  // extract_text_pages), looked up once a run.
  GapSamples* word_gap_samples = nullptr;
  GapSamples* letter_gap_samples = nullptr;
  // The text page's font of the last glyph, which a copy struck over it
  // is drawn in: a run's glyphs can each come from another subset of one
  // face (a CJK face cut into a subset for every few glyphs).
  std::optional<std::string> prev_tp_font_name;
  std::optional<std::string> prev_font;       // font of the last character
  std::shared_ptr<RunStyle> prev_font_style;  // the style prev_font was read from
  TextItem first;                             // style fields of the first character
  std::vector<ExtractSpan> spans;
  std::string word;
  ExtractRect word_box{INFINITY, INFINITY, -INFINITY, -INFINITY};
  std::vector<WordBox> words;
  // The latest gaps between letters of one word, a ring.
  static constexpr size_t kLetterGaps = 16;
  std::array<float, kLetterGaps> letter_gaps{};
  size_t letter_gap_count = 0;
  // The word being set: how many letter gaps it has, whether one of them
  // stands apart (a word spaced out letter by letter), and the gap that
  // parted it from the word before (0: a space glyph or none).
  size_t word_letter_gaps = 0;
  // Of those, the ones after the last gap kept aside as a maybe word space.
  size_t piece_letter_gaps = 0;
  bool word_spread = false;
  // A word of two letters or more closed with its letters tight since the
  // last spread gap: whatever was spaced out before it is over.
  bool spread_over = false;
  float word_open_gap = 0;
  // Characters well under the first one's size: after a dropped initial
  // (a step's large number beside its first lines) they are the run's text.
  size_t initial_chars = 0, small_chars = 0, small_start = 0;
  float small_size = 0, small_advance = 0;
  bool small_mixed = false, large_after_small = false;
  bool minus_last = false;  // the last character is a minus sign read as "-"
  // Characters in typewriter type, and the sizes of the others: size,
  // characters.
  size_t mono_chars = 0, plain_chars = 0;
  std::vector<std::pair<float, size_t>> plain_sizes;
  // The size of the run's first kanji or kana where only a bullet and
  // full-width brackets come before it (-1 where other text does): the
  // Japanese face glued on after a bullet in the Latin face, a size up, is
  // set at a size of its own, which the run's size, its first letter's,
  // hides. A Latin word before the kanji (a command's name, underlined as
  // a label) leaves the run its first size.
  float cjk_em = 0;
  // Every span's sizes and its visible characters at each, in the order
  // the spans come: a line of mixed sizes (a man page's name set a point
  // smaller before its text) is the size most of its text has, not its
  // first letter's.
  struct SpanSize {
    size_t span = 0;
    float em = 0;
    const RunStyle* style = nullptr;  // the face, kept alive by the page's styles
    size_t chars = 0;
    size_t word = 0;  // its longest run of letters in a row, a word's
    size_t last = 0;  // the run's count of characters taken when it took its last
  };
  std::vector<SpanSize> span_sizes;
  // The letters in a row the last entry of span_sizes to take a character
  // has taken, and which entry that is.
  size_t letters_in_row = 0, row_entry = SIZE_MAX;
  size_t sized_chars = 0;  // the characters span_sizes has taken
  // The white between the first entry's last glyph and the next entry's
  // first (a label glued to its text across the margin stands well apart),
  // and the right edge of the glyph taken last.
  float opener_gap = -1, glyph_right = 0;
  ExtractRect initial_box{INFINITY, INFINITY, -INFINITY, -INFINITY};
  ExtractRect small_box{INFINITY, INFINITY, -INFINITY, -INFINITY};
};

// Takes back the space at byte `at` of a run's text, and with word boxes
// joins word `words` onto the one before it.
static void join_words_at(Run& run, size_t at, size_t words, bool word_boxes) {
  run.erase_char(at);
  if (word_boxes && words > 0 && words < run.words.size()) {
    auto& a = run.words[words - 1];
    const auto& b = run.words[words];
    a.text += b.text;
    unite_box(a, b);
    run.words.erase(run.words.begin() + long(words));
  }
}

// Every gap of `spaces` taken back, the last first so that the earlier
// places still stand where they were noted.
static void join_all_words_at(Run& run, const std::vector<Run::GapSpace>& spaces, bool word_boxes) {
  for (size_t k = spaces.size(); k-- > 0;) join_words_at(run, spaces[k].at, spaces[k].words, word_boxes);
}

// Whether `t` holds a space at `at`.
static bool space_at(const std::string& t, size_t at) { return at < t.size() && t[at] == ' '; }

// Whether the text holds a space at each place of `spaces` (it may have
// changed under them).
static bool spaces_in_place(const std::vector<Run::GapSpace>& spaces, const std::string& t) {
  return std::all_of(spaces.begin(), spaces.end(), [&](const Run::GapSpace& g) { return space_at(t, g.at); });
}

// The gaps of `spaces`, each where the text holds a space; none if one
// has none there.
static std::optional<std::vector<float>> gaps_at_spaces(const std::vector<Run::GapSpace>& spaces,
                                                        const std::string& t) {
  std::vector<float> gaps;
  gaps.reserve(spaces.size());
  for (const auto& g : spaces) {
    if (!space_at(t, g.at)) return std::nullopt;
    gaps.push_back(g.gap);
  }
  return gaps;
}

// Along a straight slanted baseline, letters set by their widths stand
// within a fiftieth of an em of each other (a kern's worth), and their
// words a tight line's shrunk space apart, an eighth of an em or more.
// Round a curve the letters' gaps are the path's, uneven, and say less.
constexpr float kAbuttingGap = 0.02f, kTightWordGap = 0.12f;

// The middle of a chained run's letter gaps (of two middles the upper).
static float middle_gap(std::vector<float> gaps) {
  const size_t mid = gaps.size() / 2;
  std::nth_element(gaps.begin(), gaps.begin() + long(mid), gaps.end());
  return gaps[mid];
}

// Whether a chained run's letters stand edge to edge along a straight
// baseline, by their middle gap: its word spaces are then a tight line's.
static bool set_edge_to_edge(const Run& run, float middle) {
  return std::fabs(middle) <= kAbuttingGap && !run.chain_bent;
}

// A run chained along slanted baselines set a space at every gap of a
// fifth of an em or more. Its letters' own gaps tell its word spaces: a
// word space stands well clear of the run's usual gap (round a seal the
// letters stand a quarter em apart, the words an em; the figures of a year
// three quarters of an em, each alike), and the narrower spaces go.
void take_back_letter_spaces(Run& run, bool word_boxes) {
  const float middle = middle_gap(run.chain_gaps);
  // Letters that overlap along the baseline (a path's inside) part their
  // words by a fifth of an em more than their own gap.
  const float bar = set_edge_to_edge(run, middle) ? kTightWordGap
                    : middle < 0                  ? std::max(0.05f, middle + 0.2f)
                                                  : std::max(0.2f, 1.6f * middle);
  const bool words_match = word_boxes && run.words.size() == run.chain_spaces.size() + 1;
  for (size_t k = run.chain_spaces.size(); k-- > 0;) {
    const auto [at, gap] = run.chain_spaces[k];
    if (gap >= bar || at >= run.text.size() || run.text[at] != ' ') continue;
    join_words_at(run, at, k + 1, words_match);
  }
}

// A word spaced out letter by letter (small capitals tracked for a title,
// "A B S T R A C T") has a space set at each of its letter gaps, as wide as
// each other and narrower than the word spaces the page gives beside them:
// the letters are one word, the given spaces part the words. A line of words
// set tight, one letter each at most here and there, keeps its spaces.
// A short word so spaced (the "P A R T" of "PART I" heading a contents'
// part, three or four gaps) has letters too few to say it alone: capitals,
// each alone between its gaps and every gap the one white to a fiftieth,
// beside a word space of the run's own, say it.
void take_back_spread_letters(Run& run, bool word_boxes) {
  const auto& spaces = run.gap_spaces;
  if (spaces.size() < 3) return;
  const bool short_word = spaces.size() < 5;
  if (short_word) {
    const auto [lo, hi] = std::minmax_element(spaces.begin(), spaces.end(),
                                              [](const auto& a, const auto& b) { return a.gap < b.gap; });
    if (!(lo->gap > 0) || hi->gap - lo->gap > 0.02f * lo->gap || !std::isfinite(run.least_given_space))
      return;
  }
  std::vector<float> gaps;
  gaps.reserve(spaces.size());
  for (const auto& g : spaces) gaps.push_back(g.gap);
  std::nth_element(gaps.begin(), gaps.begin() + long(gaps.size() / 2), gaps.end());
  const float mid = gaps[gaps.size() / 2];
  if (!(mid > 0) || mid > 0.25f) return;
  for (const auto& g : spaces)
    if (g.gap < 0.8f * mid || g.gap > 1.25f * mid) return;
  if (run.least_given_space < 1.6f * mid) return;
  // One letter on each side (the text between a space and the next), or
  // two at most. The letters spaced out are all capitals, or all small
  // capitals, or words in lower case that open with a capital ("Proof of
  // Theorem"): a row of a font's letters in both cases ("Ā ā Ă ă") is a
  // specimen's, each apart, a capital after a letter gap.
  const std::string& t = run.text;
  int letter_case = 0;  // 1 upper, 2 lower, 3 both or neither
  bool caseless = false, capital_after_gap = false;
  auto one_letter = [&](size_t from, size_t to) {
    if (from >= to || to > t.size()) return false;
    size_t k = from;
    uint32_t c = next_code_point(t, k);
    if (k != to || !u_isalpha(UChar32(c))) return false;
    letter_case |= u_isupper(UChar32(c)) ? 1 : u_islower(UChar32(c)) ? 2 : 3;
    caseless = caseless || !(u_isupper(UChar32(c)) || u_islower(UChar32(c)));
    return true;
  };
  // A kerned pair ("FA", "AC") keeps no gap between its letters; a word
  // of three letters or more was set tight, no letter spaced out.
  auto short_pair = [&](size_t from, size_t to) {
    size_t k = from, n = 0;
    while (k < to && n <= 2) {
      uint32_t c = next_code_point(t, k);
      if (!u_isalpha(UChar32(c))) return false;
      letter_case |= u_isupper(UChar32(c)) ? 1 : u_islower(UChar32(c)) ? 2 : 3;
      caseless = caseless || !(u_isupper(UChar32(c)) || u_islower(UChar32(c)));
      // A capital second in its pair follows a letter gap as well.
      if (n == 1 && u_isupper(UChar32(c))) capital_after_gap = true;
      ++n;
    }
    return n == 2 && k == to;
  };
  size_t single = 0;
  for (const auto& g : spaces) {
    if (g.at >= t.size() || t[g.at] != ' ') return;
    size_t before = t.rfind(' ', g.at == 0 ? 0 : g.at - 1);
    before = before == std::string::npos || before >= g.at ? 0 : before + 1;
    size_t after = t.find(' ', g.at + 1);
    if (after == std::string::npos) after = t.size();
    const bool a = one_letter(before, g.at), b = one_letter(g.at + 1, after);
    if ((!a && !short_pair(before, g.at)) || (!b && !short_pair(g.at + 1, after))) return;
    size_t k = g.at + 1;
    if (u_isupper(UChar32(next_code_point(t, k)))) capital_after_gap = true;
    single += a && b;
  }
  if (2 * single < spaces.size() || caseless || (letter_case == 3 && capital_after_gap)) return;
  if (short_word && (single < spaces.size() || letter_case != 1)) return;
  join_all_words_at(run, spaces, word_boxes);
}

// Letter gaps from `floor` to a quarter of an em, all within a
// twenty-fifth of each other: a word spread over columns at one pitch.
static bool evenly_spread(float lo, float hi, float floor) {
  return lo >= floor && !(hi > 0.25f) && !(hi > 1.04f * lo);
}

// A listing in fixed columns set in a proportional face spreads each word
// over its columns, its letters all one gap apart, the gap as wide as the
// columns leave ("title" at 0.19 em, "subtitle" at 0.15): a word alone in
// its run, no word space given in it, whose letter gaps are all that one
// gap is one word, whichever of its gaps cleared the bar. Words apart in a
// run are spaced by glue the engine gives a space for, or by gaps unlike
// each other; a word tracked letter by letter at its own gap is taken back
// above once it has letters enough to say so.
void take_back_column_letters(Run& run, bool word_boxes) {
  const auto& spaces = run.gap_spaces;
  if (spaces.empty() || run.spaces > 0 || std::isfinite(run.least_given_space) ||
      run.letter_gap_count > Run::kLetterGaps || !(run.font_size > 0))
    return;
  // Small Latin letters, not all one: a row of one letter spaced by glue
  // ("a a a a", a shape drawn in "o"s) is words of one letter, and a
  // formula's italic letters are its terms.
  const std::string& t = run.text;
  uint32_t first = 0;
  bool two_letters = false;
  for (size_t k = 0; k < t.size();) {
    const uint32_t c = next_code_point(t, k);
    if (c == ' ') continue;
    if (c >= 0x250 || !u_islower(UChar32(c))) return;
    if (first == 0) first = c;
    two_letters = two_letters || c != first;
  }
  if (!two_letters) return;
  auto found = gaps_at_spaces(spaces, t);
  if (!found) return;
  std::vector<float>& gaps = *found;
  for (size_t k = 0; k < run.letter_gap_count; ++k) gaps.push_back(run.letter_gaps[k] / run.font_size);
  if (gaps.size() < 3) return;
  const auto [lo, hi] = std::minmax_element(gaps.begin(), gaps.end());
  if (!evenly_spread(*lo, *hi, 0.12f)) return;
  join_all_words_at(run, spaces, word_boxes);
}

float median_letter_gap(const Run& run);

// A command closes the text, so that a brace after it opens an argument:
// a backslash and letters, touching or each a space apart as a listing's
// columns set them ("\begin", "\t e x t b f"), or an argument before
// ("]", "}"), spaces after it aside.
bool ends_in_command(std::string_view t) {
  while (!t.empty() && t.back() == ' ') t.remove_suffix(1);
  if (t.empty()) return false;
  if (t.back() == '}' || t.back() == ']') return true;
  auto letter = [](char c) { return is_ascii_alpha(static_cast<unsigned char>(c)) || c == '@'; };
  size_t k = t.size();
  while (k > 0 && letter(t[k - 1])) --k;
  if (k < t.size() && k > 0 && t[k - 1] == '\\') return true;
  // Letters alone, each a space from the next, back to the backslash.
  size_t n = 0;
  for (k = t.size(); k > 0 && letter(t[k - 1]) && (k == 1 || !letter(t[k - 2]));) {
    --k, ++n;
    if (k > 0 && t[k - 1] == '\\') return n >= 2;
    if (k < 2 || t[k - 1] != ' ') break;
    --k;
  }
  return false;
}

void mark_even_word(Run& run, uint32_t next = 0) {
  size_t from = run.field_start, end = run.text.size();
  const float lo = run.field_least, hi = run.field_most;
  run.field_least = std::numeric_limits<float>::infinity();
  run.field_most = 0;
  if (!(lo <= hi)) return;  // no letter gap noted in the word
  if (!evenly_spread(lo, hi, 0.12f) || from >= end) return;
  const std::string& t = run.text;
  // Marks that touch it are the code's round it ("{t i k z p i c t u r e}",
  // "\t e x t b f").
  auto mark = [](char c) {
    return (c >= '!' && c <= '/') || (c >= ':' && c <= '@') || (c >= '[' && c <= '`') ||
           (c >= '{' && c <= '~');
  };
  const size_t field_end = end;
  while (from < end && mark(t[from])) ++from;
  while (end > from && mark(t[end - 1])) --end;
  const bool opened =
      (from >= 1 && t[from - 1] == '{') || (from >= 2 && t[from - 1] == ' ' && t[from - 2] == '{');
  const bool closed = end < field_end ? t[end] == '}' : next == '}';
  // Braces are a code's argument only after a command ("\end{cell}")
  // or in a code face: in prose a set's braces ("{a b c}") hold terms.
  auto after_control_word = [&] {
    const size_t brace = t[from - 1] == '{' ? from - 1 : from - 2;
    const std::string_view before = std::string_view(t).substr(0, brace);
    return before.find_first_not_of(' ') == std::string_view::npos ? run.after_control_word : ends_in_command(before);
  };
  const bool code_argument =
      opened && closed && (after_control_word() || (run.font_name && name_style(*run.font_name).mono));
  size_t letters = 0, spaces = 0;
  uint32_t first = 0;
  bool two_letters = false;
  for (size_t k = from; k < end;) {
    const uint32_t c = next_code_point(t, k);
    if (c == ' ') {
      ++spaces;
      continue;
    }
    if (c >= 0x80 || !u_isalpha(UChar32(c)) || (letters > 0 && !u_islower(UChar32(c)))) return;
    if (letters++ == 0) first = c;
    two_letters = two_letters || c != first;
  }
  if (letters < 3 || !two_letters || spaces == 0) return;
  // The word's gaps are the last ones noted, in the order of the text.
  auto& gaps = run.gap_spaces;
  size_t gaps_end = gaps.size();
  while (gaps_end > 0 && gaps[gaps_end - 1].at >= end) --gaps_end;
  size_t gaps_from = gaps_end;
  while (gaps_from > 0 && gaps[gaps_from - 1].at >= from) --gaps_from;
  if (gaps_end - gaps_from != spaces) return;
  for (size_t k = gaps_from; k < gaps_end; ++k) {
    gaps[k].even_word_gap = hi;
    gaps[k].braced = code_argument;
  }
  // The brace comes next, a space apart at the columns' pitch, where the
  // opening one touches the word: that space goes with the word's ("{ title }"
  // keeps both).
  if (code_argument && t[from - 1] == '{' && end == field_end && next == '}') gaps[gaps_end - 1].brace_space = end;
}

void take_back_even_words(Run& run, bool word_boxes) {
  if (!(run.font_size > 0)) return;
  // The line's other words spread too, each letter apart from the next
  // (a short line's, the face's words on the page so far): letters that
  // touch are a text face's, where such a word is terms set a thin space
  // apart ("a b c").
  // A word in braces is a code's argument, not terms, even in a listing set
  // in the text's own face ("\end{ c e l l }" under prose whose letters
  // touch), and alone in its run, no word space to weigh it by
  // ("\end{t i k z p i c t u r e}").
  const bool given = std::isfinite(run.least_given_space);
  if (!given && run.spaces > 0) return;
  bool spread_face = false;
  if (run.letter_gap_count >= 8)
    spread_face = median_letter_gap(run) >= 0.02f * run.font_size;
  else
    spread_face = run.letter_gap_samples && run.letter_gap_samples->gaps.size() >= 16 &&
                  run.letter_gap_samples->median(false) >= 0.02f;
  for (size_t k = run.gap_spaces.size(); k-- > 0;) {
    const auto& g = run.gap_spaces[k];
    if (!(g.even_word_gap > 0) || !space_at(run.text, g.at)) continue;
    const bool fits =
        given ? run.least_given_space >= g.even_word_gap && (spread_face || g.braced) : g.braced;
    if (!fits) continue;
    if (g.brace_space > g.at && space_at(run.text, g.brace_space) && g.brace_space + 1 < run.text.size() &&
        run.text[g.brace_space + 1] == '}')
      join_words_at(run, g.brace_space, 0, word_boxes);
    join_words_at(run, g.at, g.words, word_boxes);
  }
}

// A row of figures only, each drawn alone at one pitch, a fifth of an em
// or so apart (a barcode's figures under its bars, each in its modules'
// cell): the figures set at that pitch are one number, and the wider white
// the row keeps between its groups ("9 788881 543489") parts the numbers. A row of numbers of two figures or more (a
// calendar's days, "6 13 20 27") has no figure alone between its spaces,
// and single days keep a column's white, far wider.
void take_back_spread_figures(Run& run, bool word_boxes) {
  const std::vector<Run::GapSpace> spaces = run.figure_spaces;
  const std::string& t = run.text;
  if (spaces.size() < 2 || t.size() > 64) return;
  for (char c : t)
    if (c != ' ' && !(c >= '0' && c <= '9')) return;
  // Figures alone, each a space from the next: "9 7 8 ...".
  for (size_t k = 0; k < t.size(); ++k)
    if ((k % 2 == 0) == (t[k] == ' ')) return;
  if (t.size() % 2 == 0) return;
  auto found = gaps_at_spaces(spaces, t);
  if (!found) return;
  std::vector<float>& gaps = *found;
  const float least = *std::min_element(gaps.begin(), gaps.end());
  if (!(least > 0) || least > 0.25f) return;
  // The pitch's gaps, alike; the rest wider by half again at least.
  std::vector<size_t> tight;
  for (size_t k = 0; k < spaces.size(); ++k) {
    if (spaces[k].gap <= 1.25f * least) {
      tight.push_back(k);
    } else if (spaces[k].gap < 1.6f * least) {
      return;
    }
  }
  if (tight.size() < 2 || run.least_given_space < 1.6f * least) return;
  // A code's length, eight figures at least, of three figures or more
  // (not a pattern drawn in one figure again and again): its first figure
  // alone, out beside the bars, then groups of four or more at the pitch,
  // wider white between them, a figure alone again at most (EAN's "9
  // 788881 543489"). A row all at one pitch is a figures' table ("0 1 2
  // ... 9"), and a diagram's labels come a few at a time. A code whose
  // first figure stands in a run of its own, or went with a label set on
  // its line, is left as it is, its row may as well be labels, unless the
  // row is groups of five at the pitch and nothing else (UPC's "21212
  // 34343", its lone figures far out beside the bars): an EAN's groups of
  // four or six without their lone figure may have lost it to a label.
  const size_t figures = (t.size() + 1) / 2;
  unsigned seen = 0;
  for (char c : t)
    if (c != ' ') seen |= 1u << (c - '0');
  const size_t all_spaces = figures - 1;
  if (figures < 8 || std::popcount(seen) < 3 || tight.size() == all_spaces) return;
  std::vector<bool> at_pitch(t.size(), false);
  for (size_t k : tight) at_pitch[spaces[k].at] = true;
  size_t group = 1;
  bool other_groups = false;  // a lone figure, or a group of other than five
  for (size_t k = 1; k <= t.size(); k += 2) {
    if (k < t.size() && at_pitch[k]) {
      ++group;
      continue;
    }
    if (group > 1 && group < 4) return;
    other_groups = other_groups || group != 5;
    group = 1;
  }
  if (at_pitch[1] && other_groups) return;
  for (size_t n = tight.size(); n-- > 0;) {
    const auto& g = spaces[tight[n]];
    join_words_at(run, g.at, g.words, word_boxes);
  }
}

// A word tracked letter by letter (a card diagram's ranks, "A K 5 3" for
// AK53, each glyph a fixed white from the next) keeps that white between
// its figures too, where a tenth of an em parts two figures elsewhere:
// figures spaced exactly as the run's tracked letters, over a tenth of an
// em apart, any space given in the run far wider (the one after the suit's
// sign), are the word's, as its letters are. A suit of figures alone ("8
// 7" for 87) has no letters of its own to match: the face's letters on the
// page so far, tracked at that white, tell it.
// Numbers side by side (a calendar's days) have no letters tracked beside
// them to match.
static void take_back_tracked_figures(Run& run, bool word_boxes) {
  const std::vector<Run::GapSpace> spaces = run.figure_spaces;
  if (spaces.empty() || !run.gap_spaces.empty() || !(run.font_size > 0)) return;
  const std::string& t = run.text;
  // Letters and figures, and a sign before them (the suit's).
  bool letters = false;
  for (size_t k = 0; k < t.size();) {
    const uint32_t c = next_code_point(t, k);
    if (c != ' ' && !(c < 0x80 && u_isalnum(UChar32(c))) && u_charType(UChar32(c)) != U_OTHER_SYMBOL) return;
    letters = letters || is_ascii_alpha(char32_t(c));
  }
  auto found = gaps_at_spaces(spaces, t);
  if (!found) return;
  std::vector<float>& gaps = *found;
  const auto [flo, fhi] = std::minmax_element(gaps.begin(), gaps.end());
  if (!evenly_spread(*flo, *fhi, 0.1f) || run.least_given_space < 1.6f * *fhi) return;
  auto at_tracking = [&](float g) { return g >= 0.96f * *flo && g <= 1.04f * *fhi; };
  bool tracked = false;
  for (size_t k = 0; k < std::min(run.letter_gap_count, Run::kLetterGaps); ++k)
    tracked = tracked || at_tracking(run.letter_gaps[k] / run.font_size);
  if (!tracked && !letters && run.letter_gap_count == 0 && run.letter_gap_samples &&
      run.letter_gap_samples->gaps.size() >= 8)
    tracked = at_tracking(run.letter_gap_samples->median(false));
  if (!tracked) return;
  join_all_words_at(run, spaces, word_boxes);
}

// A line tracked letter by letter spaces its first letters before it has
// set enough of them to tell its tracking ("T H EORY OF DATA GRAPHICS",
// every letter a seventh of an em from the next). Once its later words
// have kept their letters that one white apart (a kerned pair a little
// off it), gaps of that white were letter gaps as well; its word spaces
// stand well wider. A run whose letters touch, or stand apart unevenly,
// has no tracking to match.
static void take_back_tracked_opening(Run& run, bool word_boxes) {
  const size_t n = std::min(run.letter_gap_count, Run::kLetterGaps);
  if (n < 4 || !(run.font_size > 0)) return;
  const float tracking = median_letter_gap(run) / run.font_size;
  if (!(tracking >= 0.08f) || tracking > 0.3f) return;
  // Tracking sets every two letters the same white apart, to a thousandth
  // of an em; a listing's columns in a proportional face leave gaps as
  // unlike as its letters' widths, now and then one at their median.
  auto at_tracking = [&](float g) { return std::fabs(g - tracking) <= 0.03f * tracking; };
  // A pair the face kerns stands off it by a hundredth or two of an em
  // ("Te", "rs"); a third of the letters at least stand at the tracking
  // itself. A ligature's further letter, drawn by its first letter's glyph
  // ("Th"), is measured back across that glyph: no gap of the tracking's.
  size_t at = 0, told = 0;
  for (size_t k = 0; k < n; ++k) {
    const float g = run.letter_gaps[k] / run.font_size;
    if (g < -0.5f) continue;
    ++told;
    if (at_tracking(g))
      ++at;
    else if (std::fabs(g - tracking) > 0.02f)
      return;
  }
  if (told < 4 || 3 * at < told) return;
  std::vector<Run::GapSpace> spaces;
  for (const auto& g : run.gap_spaces)
    if (at_tracking(g.gap)) spaces.push_back(g);
  if (spaces.empty() || run.least_given_space < 1.6f * tracking || !spaces_in_place(spaces, run.text)) return;
  join_all_words_at(run, spaces, word_boxes);
}

// Whether a text is two to four Hangul syllables, each alone, a space apart.
bool lone_syllables(std::string_view t) { return spaced_syllables(t, {.least = 2, .most = 4}); }

// A Korean name spaced out syllable by syllable ("차 례", "요 약", "서 문" for
// 차례, 요약, 서문, as ko.TeX sets a contents or an abstract's head): two to
// four syllables alone, each space set at a gap between them with no space
// glyph drawn there, the gaps as wide as each other and under six tenths
// of an em (syllables set over ideographs twice their size, a ruby's, stand
// wider apart). Whether the row is a line of its own is told once the page
// is read (join_spaced_syllables).
bool spread_syllable_row(const Run& run) {
  // Asked at every run's close: the two lists are read in place, no copy.
  const size_t count = run.gap_spaces.size() + run.marked_spaces.size();
  if (count == 0 || count > 3) return false;
  auto any_space = [&](auto&& pred) {
    return std::any_of(run.gap_spaces.begin(), run.gap_spaces.end(), pred) ||
           std::any_of(run.marked_spaces.begin(), run.marked_spaces.end(), pred);
  };
  float least = INFINITY, most = 0;
  any_space([&](const Run::GapSpace& g) {
    least = std::min(least, g.gap), most = std::max(most, g.gap);
    return false;
  });
  if (!(least > 0) || most > 0.6f || most > 1.25f * least) return false;
  size_t start = 0;
  const std::string t = trim_ws(run.text, &start);
  if (!lone_syllables(t)) return false;
  // Every space of the text is one of those gaps.
  for (size_t k = 0; k < t.size(); ++k)
    if (t[k] == ' ' && !any_space([&](const Run::GapSpace& g) { return g.at == start + k; })) return false;
  return true;
}

// A row of spaced-out syllables alone on its line, with white above it, is
// one word, a head: Korean parts its words with spaces but sets no head of
// two to four one-syllable words. On a line with other text (a line's end
// after a note's mark, "이 옵" of "옵션"; words in a table's cell beside
// others), or right under a line (a paragraph's last line, "할 때"), the
// row is words and keeps its spaces, as a longer row does (a counter's
// labels, "가 나 다 라 마 바 …").
void join_spaced_syllables(std::vector<TextItem>& items, const std::vector<size_t>& rows) {
  for (size_t n : rows) {
    if (n >= items.size()) continue;
    TextItem& t = items[n];
    if (!t.spans.empty() || t.rotation != 0 || !(t.height > 0) || !lone_syllables(t.text)) continue;
    const float mid = t.y + t.height / 2;
    const bool alone = std::none_of(items.begin(), items.end(), [&](const TextItem& o) {
      return &o != &t && o.rotation == 0 && o.y <= mid && mid <= o.y + o.height;
    });
    // Nor a paragraph's last line: a line of text stands over it at less
    // than the row's height apart, where a head has white above it.
    const bool under_a_line = std::any_of(items.begin(), items.end(), [&](const TextItem& o) {
      return &o != &t && o.rotation == 0 && o.y + o.height <= mid && t.y - (o.y + o.height) < t.height &&
             o.x < t.x + t.width && t.x < o.x + o.width;
    });
    if (!alone || under_a_line) continue;
    t.text.erase(std::remove(t.text.begin(), t.text.end(), ' '), t.text.end());
    if (t.words.size() > 1) {
      for (size_t k = 1; k < t.words.size(); ++k) {
        t.words[0].text += t.words[k].text;
        unite_box(t.words[0], t.words[k]);
      }
      t.words.resize(1);
    }
  }
}

// The median of the run's last letter gaps (up to kLetterGaps of them).
float median_letter_gap(const Run& run) {
  std::array<float, Run::kLetterGaps> ring{};
  const size_t n = std::min(run.letter_gap_count, Run::kLetterGaps);
  if (n == 0) return 0;
  std::copy_n(run.letter_gaps.begin(), n, ring.begin());
  std::nth_element(ring.begin(), ring.begin() + long(n / 2), ring.begin() + long(n));
  return ring[n / 2];
}

// A tight line's first word spaces come before its letters show that they
// touch: the gaps read then as letter gaps ("Lepluseffroyablement démuni",
// each word space a seventh of an em, the letters advance to advance). Once
// the line has set its letters touching and parted its later words at gaps
// of that same width, those first gaps were word spaces too. A gap between
// two single letters is a word's spaced out, and stays; so does any gap in
// typewriter type, whose word space is a whole cell.
//
// TeX sets every word space of a line to one width, where a kern or an
// italic correction is the width its letter pair gives. A line shrunk to
// a tenth of an em between words, in a face that kerns a pair apart here
// and there (Libre Bodoni's "qu"), leaves its word spaces under the bar a
// face whose letters touch is given; each one missed then counts against
// the next. Gaps of one width to a three-hundredth of an em, three or more
// of them, behind two different small letters or commas at least, each
// between two words of two letters or more, were word spaces. So were
// those between capitals of one upright text face on a line all in
// capitals: a display set in a condensed face shrinks its word spaces to a
// ninth of an em ("JE MEHR KÄSE, DESTO MEHR LÖCHER."), and no correction
// stands there.
//
// A run too short for eight letter gaps, a name set large alone ("Jane
// Eyre", its word space squeezed under the eighth), tells no more than that
// its letters so far touch, every one. There a gap kept between a small
// letter and a capital, over the tenth of an em that parts the words of a
// face whose letters touch, each opening and closing a word of two letters
// or more, was the word space: such a face kerns none of a word's so far
// apart. A name whose parts are set large each in a group of its own is
// parted by the text's space, not the name's: a third of an em at the
// text's size, a tenth of the name's at three times that size.
void put_back_tight_spaces(Run& run, bool word_boxes) {
  const bool few = run.letter_gap_count < 8;
  if (few && (run.letter_gap_count < 3 || run.font_size <= 0 ||
              std::any_of(run.letter_gaps.begin(), run.letter_gaps.begin() + long(run.letter_gap_count),
                          [&](float g) { return std::fabs(g) > 0.01f * run.font_size; })))
    return;
  const float letters = std::fabs(median_letter_gap(run));
  float word_gap = 0;
  if (run.gap_spaces.size() >= 2) {
    std::vector<float> given;
    for (const auto& g : run.gap_spaces) given.push_back(g.gap);
    std::nth_element(given.begin(), given.begin() + long(given.size() / 2), given.end());
    word_gap = given[given.size() / 2];
  }
  const std::string& t = run.text;
  // The letters from a gap on to the next one or to any other character,
  // and back from it, counted up to two (or up to `most`).
  auto piece_letters = [&](size_t from, size_t to, size_t most = 2) {
    size_t k = from, letters_in = 0;
    while (k < to && letters_in < most && u_isalpha(UChar32(next_code_point(t, k)))) ++letters_in;
    return letters_in;
  };
  auto piece_back = [&](size_t from, size_t to, size_t most = 2) {
    size_t k = to, letters_in = 0;
    while (k > from && letters_in < most) {
      size_t b = k - 1;
      while (b > from && (uint8_t(t[b]) & 0xC0) == 0x80) --b;
      size_t at = b;
      if (!u_isalpha(UChar32(next_code_point(t, at)))) break;
      ++letters_in, k = b;
    }
    return letters_in;
  };
  // The gaps as wide as an even one, set as spaces or kept, and the letters
  // before those kept. A line whose word spaces are glyphs, or one that
  // parts words between letters at other widths too, spaces its words so:
  // its gaps of that width are a face's tracking or a word's letters spaced
  // out ("Ta ble", "capi ta ls"), as is a space set between two single
  // letters ("s m a l l"). A math italic capital's correction is as
  // wide as a tight word space and alike for a few capitals ("N", "M",
  // "U"), where a word ends in a small letter or a comma; a capital of an
  // upright text face before another carries none.
  // A line all in capitals: its gaps kept between letters all follow a
  // capital or a comma. Between capitals of a line of small letters' words
  // such a gap is a kern ("ENACTED" kerned apart as wide as the line's
  // word spaces).
  const bool capitals_line = std::all_of(
      run.tight_gaps.begin(), run.tight_gaps.end(),
      [](const Run::TightGap& o) { return !o.even || o.upright_caps || o.left == ',' || o.left == ';'; });
  // An even gap after a capital is a space only on a line all in capitals.
  auto spaceable = [&](const Run::TightGap& o) {
    return !u_isupper(UChar32(o.left)) || (o.upright_caps && capitals_line);
  };
  auto one_width = [&](float em) {
    if (run.spaces > 0) return false;
    size_t n = 0;
    std::vector<uint32_t> lefts;
    for (const auto& s : run.gap_spaces) {
      if (std::fabs(s.gap - em) > 0.003f) return false;
      if (s.at < t.size() && piece_back(0, s.at) < 2 && piece_letters(s.at + 1, t.size()) < 2) return false;
      ++n;
    }
    for (const auto& o : run.tight_gaps) {
      if (!o.even || std::fabs(o.gap / o.size - em) > 0.003f || !spaceable(o)) continue;
      ++n;
      if (std::find(lefts.begin(), lefts.end(), o.left) == lefts.end()) lefts.push_back(o.left);
    }
    return n >= 3 && lefts.size() >= 2;
  };
  // Whether the run kerns any of its letters apart, a fortieth of an em or
  // more but under a tight word space: text faces kern letters closer, a
  // display face's swash letters apart.
  auto kerned_apart = [&](float size) {
    const size_t n = std::min(run.letter_gap_count, Run::kLetterGaps);
    return std::any_of(run.letter_gaps.begin(), run.letter_gaps.begin() + long(n),
                       [&](float g) { return g > 0.025f * size && g <= 0.12f * size; });
  };
  std::vector<bool> take(run.tight_gaps.size(), false);
  for (size_t k = 0; k < run.tight_gaps.size(); ++k) {
    const auto& g = run.tight_gaps[k];
    const float em = g.gap / g.size;
    if (letters > 0.01f * g.size || g.at >= t.size()) continue;
    // The gap's piece of the run: from the tight gap before to the next.
    const size_t from = k > 0 ? run.tight_gaps[k - 1].at : 0;
    const size_t to = k + 1 < run.tight_gaps.size() ? run.tight_gaps[k + 1].at : t.size();
    auto next_letter = [&] {
      size_t at = g.at;
      return UChar32(next_code_point(t, at));
    };
    auto words_both_sides = [&] { return piece_back(from, g.at) >= 2 && piece_letters(g.at, to) >= 2; };
    // Over the bar a run of touching letters parts its words at, between
    // two small letters of one upright face, each closing or opening a word
    // of two letters or more: a title set large in a face whose word space
    // is narrow ("Ideas for future", "The author's" at 0.13 em, its letters
    // advance to advance) was parted there. Only italics set a correction
    // between two small letters, and a capital's overhang is no small
    // letter's; an f's hook is, kerned clear of the letter after it (a
    // swash face's "kärf" then "ue", one word). Letters run together on
    // either side past twenty are a face's sample of its letters, no title's
    // words ("acegmnopqrsuvwx" then "yzacegmnopqrsuvwxyz…", the face's own
    // kern between the two).
    if (g.untold && g.upright && em > 0.12f && u_islower(UChar32(g.left)) && g.left != 'f' &&
        g.left != 0x17F && !kerned_apart(g.size)) {
      if (u_islower(next_letter()) && words_both_sides() && piece_back(0, g.at, 21) <= 20 &&
          piece_letters(g.at, t.size(), 21) <= 20) {
        take[k] = true;
        continue;
      }
    }
    // A Persian face's narrow word space (a seventh of an em) between the
    // first words of a page's first line, drawn before any letter of the
    // page told the face's spacing, stood under the eighth ("های" then
    // "فرمولی" in a running head). Set as seen, the letter right of the
    // white is read before it: one that would join the next letter of its
    // word, standing in a form that joins nothing onward, ends its word.
    // White after a letter that joins nothing onward is no word's end (a
    // display face keeps a tenth of an em after waw inside "المحتويات").
    if (g.untold && g.upright && em > 0.1f && run.rtl_rightward > run.rtl_leftward &&
        arabic_script_letter(g.left) && arabic_letter_ends_word_seen_right(uint32_t(next_letter())) &&
        !kerned_apart(g.size)) {
      take[k] = true;
      continue;
    }
    if (few) {
      take[k] = g.untold && em > 0.1f && u_islower(UChar32(g.left)) && u_isupper(next_letter()) &&
                words_both_sides();
      continue;
    }
    const bool given_width = g.untold && word_gap > 0 && em >= 0.85f * word_gap && em <= 1.15f * word_gap;
    // Over the bar a run of touching letters parts its words at: had the
    // line's letters been seen to touch when it came, it was a space then.
    // Only between two letters of a face named as TeX's text italics (CMTI),
    // the first a small one: TeX sets no correction inside its italics, and
    // a capital's before upright text is as wide ("T otal"), as are a math
    // italic's, a display face's ("f uror") and an italic f's before an
    // upright word ("f" then "uzz").
    const bool over_touching = g.untold && g.text_italic && em > 0.12f && !u_isupper(UChar32(g.left));
    const bool even = !given_width && !over_touching && g.even && spaceable(g) && one_width(em);
    if (!given_width && !over_touching && !even) continue;
    // An even gap parts two words of two letters or more (a comma's word
    // aside): a word's last letter set apart is no word ("dv i").
    take[k] =
        even ? piece_letters(g.at, to) >= 2 && (piece_back(from, g.at) >= 2 || g.left == ',' || g.left == ';')
             : piece_back(from, g.at) >= 2 || piece_letters(g.at, to) >= 2;
  }
  for (size_t k = run.tight_gaps.size(); k-- > 0;) {
    if (!take[k]) continue;
    const auto& g = run.tight_gaps[k];
    if (word_boxes) {
      if (g.words >= run.words.size()) continue;
      auto& w = run.words[g.words];
      if (g.word_bytes == 0 || g.word_bytes >= w.text.size()) continue;
      WordBox right = w;
      right.text = w.text.substr(g.word_bytes);
      right.x = g.right_l, right.width = w.x + w.width - g.right_l;
      w.text.resize(g.word_bytes);
      w.width = g.left_r - w.x;
      run.words.insert(run.words.begin() + long(g.words) + 1, std::move(right));
      for (auto& s : run.gap_spaces)
        if (s.words > g.words) ++s.words;
    }
    run.insert_space(g.at);
    const auto before = std::find_if(run.gap_spaces.begin(), run.gap_spaces.end(),
                                     [&](const Run::GapSpace& s) { return s.at > g.at; });
    run.gap_spaces.insert(before, {g.at, g.gap / g.size, word_boxes ? g.words + 1 : 0});
  }
}

struct ItemLinks {
  int link = -1;
  std::vector<int> child_links;
};

// A colour as eight lower-case hex digits, alpha first ("ff000000": opaque
// black).
std::string argb_hex(unsigned a, unsigned r, unsigned g, unsigned b) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string s(8, '0');
  const unsigned parts[4] = {a & 255, r & 255, g & 255, b & 255};
  for (size_t k = 0; k < 4; ++k) {
    s[2 * k] = kDigits[parts[k] >> 4];
    s[2 * k + 1] = kDigits[parts[k] & 15];
  }
  return s;
}

// What an angle in degrees says of the way its text runs.
struct Turn {
  bool leftward = false;                  // half round: the line runs leftwards
  bool upward = false, downward = false;  // a quarter left (up the page) or right
  bool square = false;                    // within two degrees of a right angle
  int axis = 0;                           // 0 along the page's width, 1 across it, -1 at a slant
};

Turn read_turn(float a) {
  Turn t;
  t.leftward = std::fabs(std::remainder(a - 180.f, 360.f)) <= 2.f;
  t.upward = std::fabs(std::remainder(a - 90.f, 360.f)) <= 2.f;
  t.downward = std::fabs(std::remainder(a - 270.f, 360.f)) <= 2.f;
  t.square = std::fabs(std::remainder(a, 90.f)) <= 2.f;
  const float q = std::remainder(a, 180.f);
  t.axis = std::fabs(std::fabs(q) - 90.f) <= 2.f ? 1 : std::fabs(q) <= 2.f ? 0 : -1;
  return t;
}

// Nearly every glyph of a page shares one angle or two, and each glyph asks
// of its own and its run's: the angles last read are kept by their bits.
class TurnCache {
 public:
  [[gnu::always_inline]] Turn operator()(float a) {
    uint32_t bits;
    std::memcpy(&bits, &a, sizeof bits);
    if (entries_[last_].used && entries_[last_].bits == bits) return entries_[last_].turn;
    for (size_t k = 0; k < entries_.size(); ++k)
      if (entries_[k].used && entries_[k].bits == bits) {
        last_ = k;
        return entries_[k].turn;
      }
    last_ = next_++ % entries_.size();
    entries_[last_] = Entry{true, bits, read_turn(a)};
    return entries_[last_].turn;
  }

 private:
  struct Entry {
    bool used = false;
    uint32_t bits = 0;
    Turn turn;
  };
  std::array<Entry, 4> entries_{};
  size_t next_ = 0, last_ = 0;
};

}  // namespace

std::string strip_subset_prefix(const std::string& name) { return std::string(without_subset_tag(name)); }

std::optional<std::pair<std::string, std::string>> split_font_style(const std::string& full) {
  std::string name = strip_subset_prefix(full);
  auto cut = name.find_last_of("-,");
  if (cut == std::string::npos) return std::nullopt;
  std::string family = name.substr(0, cut), style = name.substr(cut + 1);
  std::string lower;
  for (char c : style) lower += char(std::tolower(uint8_t(c)));
  if (lower == "italic" || lower == "oblique") {
    auto cut2 = family.find_last_of("-,");
    if (cut2 != std::string::npos) return std::make_pair(family.substr(0, cut2), family.substr(cut2 + 1));
  }
  return std::make_pair(family, style);
}

std::string font_family_name(const std::string& name) {
  if (auto s = split_font_style(name)) return s->first;
  return strip_subset_prefix(name);
}

// A face's family without the design size TeX's names carry ("CMR9",
// "CMR10").
static std::string family_of_sizes(const std::string& name) {
  std::string f = font_family_name(name);
  while (!f.empty() && f.back() >= '0' && f.back() <= '9') f.pop_back();
  return f;
}

std::optional<int> font_weight_from_name(const std::string& name) {
  auto s = split_font_style(name);
  if (!s) return std::nullopt;
  std::string style;
  for (char c : s->second) style += char(std::tolower(uint8_t(c)));
  if (style.size() >= 2 && style[0] == 'w') {
    std::string digits = style.substr(1);
    if (!digits.empty() && digits[0] == '+') digits = digits.substr(1);
    bool all = !digits.empty() && digits.size() <= 5;
    for (char c : digits) all = all && c >= '0' && c <= '9';
    if (all) {
      long v = std::strtol(digits.c_str(), nullptr, 10);
      if (v <= 65535) {
        if (v >= 1 && v <= 9) return int(v * 100);
        return std::nullopt;
      }
    }
  }
  static const std::pair<const char*, int> kWords[] = {
      {"extralight", 200}, {"ultralight", 200}, {"semibold", 600}, {"demibold", 600},
      {"extrabold", 800},  {"ultrabold", 800},  {"thin", 100},     {"light", 300},
      {"regular", 400},    {"normal", 400},     {"book", 400},     {"roman", 400},
      {"medium", 500},     {"bold", 700},       {"black", 900},    {"heavy", 900}};
  for (auto [word, weight] : kWords) {
    std::string w = word;
    if (style.rfind(w, 0) != 0) continue;
    std::string rest = style.substr(w.size());
    if (rest.empty() || rest == "mt" || rest == "ps" || rest == "it" || rest == "italic" || rest == "oblique")
      return weight;
  }
  return std::nullopt;
}

uint32_t font_style_flags(const std::optional<std::string>& name, bool has_flags, uint32_t flags,
                          bool has_weight, int32_t weight) {
  const NameStyle named = name ? name_style(*name) : NameStyle{};
  bool bold = (has_weight && weight > 599) || (has_flags && (flags & 0x40000)) || named.bold;
  bool italic = (has_flags && (flags & 0x40)) || named.italic;
  bool mono = (has_flags && (flags & 0x1)) || named.mono;
  return uint32_t(bold) | (uint32_t(italic) << 8) | (uint32_t(mono) << 16);
}

// A character that takes a full em in any face that sets it: an ideograph
// or kana, or a Hangul syllable or letter (a Korean face cut by pdfTeX into
// subsets of syllables, each glyph the same advance).
static bool full_em_char(uint32_t u) { return is_cjk_wide(char32_t(u)) || is_hangul(char32_t(u)); }

// What the character pass asks of a character before any other pass.
struct CharRead {
  uint32_t unicode;
  bool generated;
  FPDF_PAGEOBJECT object;
  FPDF_FONT font;
  // Set by the text pass's first count: a character that counts, and its text
  // object's render mode (-1: none).
  bool accepted;
  int mode;
  // A later character the engine gives one glyph whose Unicode map names
  // several alternatives for it; the glyph reads as its first.
  bool echo;
};

// A glyph's place along its baseline as drawn: its box's left and right,
// its baseline and size; upright when drawn unturned, left to right.
struct SeenGlyph {
  int i = -1;
  float l = 0, r = 0, base = 0, em = 0;
  bool upright = false;
};
SeenGlyph seen_glyph(const PdfiumApi& api, FPDF_TEXTPAGE tp, int i) {
  SeenGlyph g;
  g.i = i;
  FS_MATRIX m{};
  FS_RECTF box{};
  const double em = api.FPDFText_GetFontSize(tp, i);
  if (!(em > 0) || !api.FPDFText_GetMatrix(tp, i, &m) || m.b != 0 || m.c != 0 || !(m.a > 0) || !(m.d > 0) ||
      !api.FPDFText_GetLooseCharBox(tp, i, &box))
    return g;
  g.l = box.left, g.r = box.right, g.base = m.f, g.em = float(em);
  g.upright = box.right >= box.left;
  return g;
}
// A character the page draws (a space glyph too), not one the engine made up.
bool drawn_glyph(const CharRead& c) { return !c.generated && c.object && (c.accepted || c.unicode == ' '); }

// The order the characters are read in: the stream's, but for a glyph that
// a line's font lacks and its writer draws from a fallback face after the
// rest of the line (LibreOffice's "⟨", "⟩", "−"), back on that line's
// baseline in the white left for it between two glyphs drawn one after the
// other. Such a glyph is read there, not after the line's last word. The
// spaces the engine made up for that white go where the glyph touches both
// sides ("⟨tag⟩)"). Upright pages only; the rest keep the stream's order.
// `late` gives each glyph so set back the glyph it stands beside, plus one
// (0 for the others; empty when none is set back).
std::vector<int> drawing_order_with_late_glyphs_in_place(const PdfiumApi& api, FPDF_TEXTPAGE tp, int count,
                                                         int page_rot, const CharRead* chars,
                                                         std::vector<int>& late) {
  std::vector<int> order(size_t(std::max(count, 0)));
  for (int i = 0; i < count; ++i) order[size_t(i)] = i;
  if (page_rot != 0 || count < 3) return order;
  // A glyph of another text object and face that ends before the last one
  // drawn starts, on its baseline: only then are the boxes read.
  using Glyph = SeenGlyph;
  auto read = [&](int i) { return seen_glyph(api, tp, i); };
  auto drawn = [&](int i) { return drawn_glyph(chars[size_t(i)]); };
  // Only a sign beyond ASCII, not a letter, figure or combining mark (a
  // mark is drawn over its letter, not into white), in a simple TrueType
  // face (the subsets a word processor embeds) is taken for a late glyph:
  // TeX's math sets its symbols and limits from other faces on the same
  // baseline in an order of its own, which stays.
  std::unordered_map<FPDF_FONT, bool> truetype;
  auto truetype_face = [&](FPDF_FONT font) {
    auto it = truetype.find(font);
    if (it == truetype.end()) it = truetype.emplace(font, font_type(font) == FPDF_FONT_TRUETYPE).first;
    return it->second;
  };
  auto may_be_late = [&](int i) {
    const CharRead& c = chars[size_t(i)];
    const int8_t kind = u_charType(UChar32(c.unicode));
    if (c.unicode <= 0x7F || !c.font || u_isalnum(UChar32(c.unicode)) || kind == U_NON_SPACING_MARK ||
        kind == U_ENCLOSING_MARK || kind == U_COMBINING_SPACING_MARK)
      return false;
    return truetype_face(c.font);
  };
  // A combining mark in such a face drawn late steps back too: to the glyph
  // it marks, or into the white left for a glyph no face had.
  auto late_mark = [&](int i) {
    const CharRead& c = chars[size_t(i)];
    const int8_t kind = u_charType(UChar32(c.unicode));
    return (kind == U_NON_SPACING_MARK || kind == U_ENCLOSING_MARK) && c.font && truetype_face(c.font);
  };
  bool any = false;
  {
    int last = -1;
    for (int i = 0; i < count && !any; ++i) {
      if (!drawn(i)) continue;
      // A mark may be drawn late from the line's own face, in its object.
      if (last >= 0 && ((chars[size_t(i)].object != chars[size_t(last)].object &&
                         chars[size_t(i)].font != chars[size_t(last)].font && may_be_late(i)) ||
                        late_mark(i))) {
        const Glyph a = read(last), b = read(i);
        any = a.upright && b.upright && std::fabs(a.base - b.base) < 0.2f * b.em && b.r <= a.l + 0.1f * b.em;
      }
      last = i;
    }
  }
  if (!any) return order;
  // The lines drawn last, each its glyphs in the order they stand, left to
  // right as drawn (a cell's paragraph may have its late glyphs drawn after
  // all of its lines), and where each late glyph goes (before or after a
  // glyph).
  constexpr size_t kLines = 64;
  std::vector<std::vector<Glyph>> lines;
  // Whether each line holds a right-to-left glyph, kept as glyphs join it.
  std::vector<char> line_rtl;
  size_t current = 0;  // the line being drawn, when there are lines
  std::vector<std::vector<int>> before(static_cast<size_t>(count)), after(static_cast<size_t>(count));
  std::vector<char> moved(size_t(count), 0), dropped(size_t(count), 0);
  std::vector<int> beside(size_t(count), 0);
  bool moved_any = false;
  auto glyph_rtl = [&](const Glyph& g) { return right_to_left(chars[size_t(g.i)].unicode); };
  auto start_line = [&](const Glyph& g) {
    if (lines.size() == kLines) lines.erase(lines.begin()), line_rtl.erase(line_rtl.begin());
    lines.push_back({g});
    line_rtl.push_back(glyph_rtl(g));
    current = lines.size() - 1;
  };
  // Right-to-left text steps back along its line as it goes: no glyph of
  // such a line is late. A writer sets it as seen, each letter's marks
  // drawn before it at its left, so the glyph ending where a mark stands
  // is the next letter read, not the one marked.
  //
  // Sets a glyph back into the white it fills on a line; false when it
  // fills none. A glyph set back is never right-to-left, so the line's
  // flag stands.
  auto set_back = [&](std::vector<Glyph>& line, bool rtl_line, const Glyph& g) {
    const int i = g.i;
    const float slack = 0.1f * g.em, mid = (g.l + g.r) / 2;
    const auto next =
        std::find_if(line.begin(), line.end(), [&](const Glyph& p) { return (p.l + p.r) / 2 > mid; });
    if (next == line.end() || !may_be_late(i)) return false;
    if (glyph_rtl(g) || rtl_line) return false;
    const FPDF_FONT font = chars[size_t(i)].font;
    const float gap_after = next->l - g.r;
    if (next == line.begin()) {
      // Before the line's first glyph, touching it ("⟨x⟩" opening a line).
      if (gap_after < -slack || gap_after > 0.12f * g.em || font == chars[size_t(next->i)].font ||
          moved[size_t(next->i)])
        return false;
      moved[size_t(i)] = 1, moved_any = true, beside[size_t(i)] = next->i + 1;
      before[size_t(next->i)].push_back(i);
      line.insert(next, g);
      return true;
    }
    const Glyph& prev = *(next - 1);
    const float gap_before = g.l - prev.r;
    // No wider than a word space either side: white as wide as a column's
    // gap (a table cell's end) is no place the line kept for it.
    if (gap_before < -slack || gap_after < -slack || gap_before > 0.6f * g.em || gap_after > 0.6f * g.em ||
        (font == chars[size_t(prev.i)].font && font == chars[size_t(next->i)].font) ||
        (moved[size_t(prev.i)] && moved[size_t(next->i)]))
      return false;
    moved[size_t(i)] = 1, moved_any = true,
    beside[size_t(i)] = (moved[size_t(prev.i)] ? next->i : prev.i) + 1;
    // Read beside the glyph it touches, so that a space made up for the
    // white falls on the side it leaves open.
    const bool touches_before = gap_before <= 0.12f * g.em, touches_after = gap_after <= 0.12f * g.em;
    (touches_before ? after[size_t(prev.i)] : before[size_t(next->i)]).push_back(i);
    if (touches_before && touches_after)
      for (int k = prev.i + 1; k < next->i; ++k)
        if (chars[size_t(k)].generated && chars[size_t(k)].unicode == ' ') dropped[size_t(k)] = 1;
    line.insert(next, g);
    return true;
  };
  // A combining mark drawn late after the glyph it marks, both from a
  // fallback face (a negation slash over a relation the text face lacks),
  // stands at that glyph's right edge once the glyph is set back: it follows
  // the glyph there. A mark over a relation no face had stands at the right
  // edge of the glyph before the white left for it (the quote opening
  // "⫅̸"): it follows that glyph too, not the end of the line's piece it
  // falls in; a space there has no ink to mark, and the mark keeps its place
  // by its position. False when no glyph ends where it stands.
  auto mark_back = [&](const std::vector<Glyph>& line, bool rtl_line, const Glyph& g) {
    const int i = g.i;
    if (!late_mark(i) || rtl_line) return false;
    const float slack = 0.1f * g.em;
    const Glyph* base = nullptr;
    for (const Glyph& p : line)
      if (p.l < g.l && std::fabs(p.r - g.l) <= slack &&
          (!base || std::fabs(p.r - g.l) < std::fabs(base->r - g.l)))
        base = &p;
    if (!base || (!moved[size_t(base->i)] && chars[size_t(base->i)].unicode == ' ')) return false;
    moved[size_t(i)] = 1, moved_any = true;
    beside[size_t(i)] = beside[size_t(base->i)] > 0 ? beside[size_t(base->i)] : base->i + 1;
    after[size_t(base->i)].push_back(i);
    return true;
  };
  for (int i = 0; i < count; ++i) {
    if (!drawn(i)) continue;
    const Glyph g = read(i);
    if (!g.upright) {
      lines.clear(), line_rtl.clear();
      continue;
    }
    size_t on = lines.size();
    for (size_t k = lines.size(); k-- > 0;)
      if (std::fabs(g.base - lines[k].back().base) < 0.2f * g.em) {
        on = k;
        break;
      }
    if (on == lines.size()) {
      start_line(g);
      continue;
    }
    if (on != current) {
      // Back on a line drawn before: only a late glyph goes there.
      const bool rtl_line = line_rtl[on];
      if (!mark_back(lines[on], rtl_line, g) && !set_back(lines[on], rtl_line, g)) start_line(g);
      continue;
    }
    // A glyph that ends before the last one drawn starts steps back along
    // the line: a late glyph when it fills white between two glyphs drawn
    // one after the other, one of them at least in another face.
    std::vector<Glyph>& line = lines[current];
    const Glyph last = line.back();
    const bool rtl_line = line_rtl[current];
    if (g.r <= last.l + 0.1f * g.em && (mark_back(line, rtl_line, g) || set_back(line, rtl_line, g)))
      continue;
    // Going on rightwards; a glyph drawn back over the line (a writer's
    // overprint) stays out of it, so that it stays in the order it stands.
    if (g.l >= last.l) {
      line.push_back(g);
      if (glyph_rtl(g)) line_rtl[current] = 1;
    }
  }
  if (!moved_any) return order;
  late = std::move(beside);
  order.clear();
  auto emit = [&](auto&& self, int i) -> void {
    for (int b : before[size_t(i)]) self(self, b);
    order.push_back(i);
    for (int a : after[size_t(i)]) self(self, a);
  };
  for (int i = 0; i < count; ++i)
    if (!moved[size_t(i)] && !dropped[size_t(i)]) emit(emit, i);
  return order;
}

// LibreOffice draws the signs between the words of a right-to-left stretch
// inside a line (the slash of "\u05D4\u05D5\u05D0/\u05D0\u05EA\u05D4") from a face of
// its own before the stretch's letters, each where it stands; the letters,
// drawn after it from the left, leave white for it between two of them.
// Read before the stretch, the sign came out after the line's end and the
// white between the words as a word space. It is read where its letters
// leave it, and a space the engine made up for that white goes. `late`
// gives each sign so set the letter it follows, plus one, as it does for
// late glyphs.
void early_signs_in_place(const PdfiumApi& api, FPDF_TEXTPAGE tp, int count, int page_rot,
                          const CharRead* chars, std::vector<int>& order, std::vector<int>& late) {
  if (page_rot != 0 || order.size() < 3) return;
  // A visible sign: punctuation or a symbol, not a joiner's or a mark's
  // code, which takes no white of its own.
  auto sign = [&](const CharRead& c) {
    return c.unicode > ' ' && c.unicode <= 0x10FFFF && !right_to_left(c.unicode) &&
           (U_GET_GC_MASK(UChar32(c.unicode)) & (U_GC_P_MASK | U_GC_S_MASK)) != 0;
  };
  auto rtl_letter = [&](const CharRead& c) {
    return right_to_left(c.unicode) || right_to_left_mark(c.unicode);
  };
  // Where each sign goes: after the letter at that place in `order`; and
  // the made-up spaces dropped.
  std::vector<std::pair<size_t, size_t>> moves;  // (from, after)
  std::vector<char> dropped(order.size(), 0);
  for (size_t k = 0; k + 1 < order.size(); ++k) {
    const CharRead& c = chars[size_t(order[k])];
    if (!drawn_glyph(c) || !sign(c)) continue;
    size_t n = k + 1;
    while (n < order.size() && !drawn_glyph(chars[size_t(order[n])])) ++n;
    if (n >= order.size()) break;
    const CharRead& first = chars[size_t(order[n])];
    if (!rtl_letter(first) || first.object == c.object || first.font == c.font) continue;
    const SeenGlyph g = seen_glyph(api, tp, order[k]);
    SeenGlyph p = seen_glyph(api, tp, order[n]);
    if (!g.upright || !p.upright || std::fabs(g.base - p.base) >= 0.2f * g.em || p.r > g.l + 0.1f * g.em)
      continue;
    // Along the stretch, letter after letter rightwards on the baseline, to
    // the two the sign stands between.
    const float slack = 0.15f * g.em;
    for (size_t a = n, steps = 0; steps < 256; ++steps) {
      size_t b = a + 1;
      while (b < order.size() && !drawn_glyph(chars[size_t(order[b])])) ++b;
      if (b >= order.size() || !rtl_letter(chars[size_t(order[b])]) ||
          chars[size_t(order[b])].font != first.font)
        break;
      const SeenGlyph q = seen_glyph(api, tp, order[b]);
      if (!q.upright || std::fabs(q.base - p.base) >= 0.2f * g.em || q.l < p.l - slack) break;
      if (std::fabs(p.r - g.l) <= slack && std::fabs(q.l - g.r) <= slack) {
        moves.emplace_back(k, a);
        for (size_t m = a + 1; m < b; ++m)
          if (chars[size_t(order[m])].generated && chars[size_t(order[m])].unicode == ' ') dropped[m] = 1;
        break;
      }
      a = b, p = q;
    }
  }
  if (moves.empty()) return;
  if (late.empty()) late.assign(size_t(std::max(count, 0)), 0);
  std::vector<char> moved(order.size(), 0);
  std::vector<std::vector<int>> after(order.size());
  for (auto [from, at] : moves) {
    moved[from] = 1;
    after[at].push_back(order[from]);
    late[size_t(order[from])] = order[at] + 1;
  }
  std::vector<int> out;
  out.reserve(order.size());
  for (size_t k = 0; k < order.size(); ++k) {
    if (moved[k] || dropped[k]) continue;
    out.push_back(order[k]);
    for (int i : after[k]) out.push_back(i);
  }
  order = std::move(out);
}

// Chinese, Japanese and Korean characters take a full em in any face
// (full_em_char), so none says whether its face is typewriter type, and a
// face that draws only them is fixed-pitch whatever it is. Such text, a
// stretch of it running on from face to face with one of those faces in
// it, is typewriter text where the text next to it on its line, on each
// side that has any within a few ems, is (a Chinese comment or string
// inside a line of code), or where the one side that touches it is
// ("lang=中文" closing a command); the same text in a sentence or standing
// alone is the sentence's.
static void settle_ideograph_faces(std::vector<TextItem>& items,
                                   const std::unordered_set<std::string>& faces) {
  struct Piece {
    TextItem* t;
    bool ideographic;  // in a face of ideographs alone
    bool neutral;      // Chinese, Japanese or Korean characters alone
    bool code;
  };
  std::vector<Piece> pieces;
  auto add = [&](TextItem& t) {
    if (trim_ws(t.text).empty()) return;
    // The dots and rings stressing Hangul, read as its combining marks,
    // leave it Hangul.
    bool cjk = true;
    char32_t before = 0;
    for (char32_t c : textkit::utf8_decode(t.text)) {
      if (!is_white_space(c) && !full_em_char(c) && !((c == 0x307 || c == 0x30A) && is_hangul(before))) cjk = false;
      before = c;
    }
    // A span runs on into the next face where both are typewriter type to
    // the run ("词.txt"): that is no text of the ideographs' face alone.
    const bool ideographic = cjk && t.font_name && faces.count(*t.font_name);
    const uint32_t packed = font_style_flags(t.font_name, t.font_flags.has_value(), t.font_flags.value_or(0),
                                             t.weight.has_value(), t.weight.value_or(0));
    const bool code = !ideographic && ((packed >> 16) & 0xFF);
    pieces.push_back({&t, ideographic, cjk && !code, code});
  };
  for (auto& item : items) {
    if (std::fabs(item.rotation) > 0.5f) continue;
    if (item.spans.empty())
      add(item);
    else
      for (auto& span : item.spans) add(span);
  }
  auto em_of = [](const TextItem& t) { return t.font_size.value_or(t.height); };
  auto same_line = [](const TextItem& a, const TextItem& b) {
    const float overlap = std::min(a.y + a.height, b.y + b.height) - std::max(a.y, b.y);
    return overlap >= 0.5f * std::min(a.height, b.height);
  };
  // White from a's right edge to b's left edge, in a's ems.
  auto gap = [&](const TextItem& a, const TextItem& b) { return (b.x - (a.x + a.width)) / em_of(a); };
  constexpr float kTouch = 0.15f, kOverlap = -0.2f, kReach = 4.0f, kQuarter = 0.45f;
  // The full-width stops that end a clause, their white set inside their cell.
  auto is_stop = [](char32_t c) { return c == 0xFF0C || c == 0xFF0E || c == 0x3001 || c == 0x3002; };

  // Stretches of neutral pieces that touch on a line.
  std::vector<size_t> neutral, root(pieces.size());
  for (size_t k = 0; k < pieces.size(); ++k) {
    root[k] = k;
    if (pieces[k].neutral && em_of(*pieces[k].t) > 0) neutral.push_back(k);
  }
  std::function<size_t(size_t)> find = [&](size_t k) { return root[k] == k ? k : root[k] = find(root[k]); };
  for (size_t x = 0; x < neutral.size(); ++x)
    for (size_t y = x + 1; y < neutral.size(); ++y) {
      const TextItem &a = *pieces[neutral[x]].t, &b = *pieces[neutral[y]].t;
      if (!same_line(a, b)) continue;
      const float g = a.x <= b.x ? gap(a, b) : gap(b, a);
      if (g >= kOverlap && g <= kTouch) root[find(neutral[x])] = find(neutral[y]);
    }
  std::map<size_t, std::vector<size_t>> stretches;
  for (size_t k : neutral) stretches[find(k)].push_back(k);

  std::unordered_set<const TextItem*> settled;
  // Each stretch as read: its face, and whether it reads as a sentence's.
  struct Read {
    std::vector<size_t> members;
    const TextItem *first, *last;
    bool code, sentence, letters;
    bool closing_stop;  // stops alone, touching a name before them, the line's last
    bool particle;      // its kana particle touching the name after it
  };
  std::vector<Read> read;
  for (const auto& [r, members] : stretches) {
    if (std::none_of(members.begin(), members.end(), [&](size_t k) { return pieces[k].ideographic; }))
      continue;
    const TextItem* first = pieces[members[0]].t;
    const TextItem* last = first;
    for (size_t k : members) {
      if (pieces[k].t->x < first->x) first = pieces[k].t;
      if (pieces[k].t->x + pieces[k].t->width > last->x + last->width) last = pieces[k].t;
    }
    const Piece *left = nullptr, *right = nullptr;
    float left_gap = kReach, right_gap = kReach;
    for (const Piece& q : pieces) {
      if (q.neutral) continue;
      if (same_line(*first, *q.t))
        if (float g = gap(*q.t, *first) * em_of(*q.t) / em_of(*first); g >= kOverlap && g <= left_gap)
          left = &q, left_gap = g;
      if (same_line(*last, *q.t))
        if (float g = gap(*last, *q.t); g >= kOverlap && g <= right_gap) right = &q, right_gap = g;
    }
    const bool left_touches = left && left_gap <= kTouch, right_touches = right && right_gap <= kTouch;
    bool code = left_touches != right_touches
                    ? (left_touches ? left : right)->code
                    : (left || right) && (!left || left->code) && (!right || right->code);
    // Korean prose sets its particles touching the names it speaks of
    // ("\spaceskip을") and its words a space from them, Chinese and
    // Japanese prose a quarter em from them or touching after a stop
    // ("多い．tangle や weave の"): on a line that holds prose besides (a
    // stop or a word in a face of text), such text is typewriter text only
    // inside a name, typewriter text touching it on both sides
    // ("\index{색인}"). A listing's line holds nothing in a face of text
    // but its number. Chinese or Japanese source set beside what it makes
    // ("爱因斯坦的$E=mc^2$方程" and its formula) is a listing whose line
    // runs on past a wide white into text: only the text reached from the
    // stretch by gaps of a few ems at most is its line's.
    // What the stretch's own text holds, read in one pass: Korean letters,
    // Chinese or Japanese letters, and only stops (the ideographic comma
    // apart) and white.
    bool hangul = false, letters = false, stops = true;
    for (size_t k : members)
      for (char32_t c : textkit::utf8_decode(pieces[k].t->text)) {
        hangul = hangul || is_hangul(c);
        letters = letters || is_cjk_letter(c);
        stops = stops && (is_white_space(c) || (is_stop(c) && c != 0x3001));
      }
    // The pieces on the stretch's line, found once: the reach below grows
    // over them until it stops, and the prose test asks only them.
    std::vector<const Piece*> on_line;
    for (const Piece& q : pieces)
      if (same_line(*first, *q.t) || same_line(*last, *q.t)) on_line.push_back(&q);
    float reach_l = first->x, reach_r = last->x + last->width;
    if (hangul) {
      reach_l = -INFINITY, reach_r = INFINITY;
    } else {
      const float reach = kReach * em_of(*first);
      for (bool grew = true; grew;) {
        grew = false;
        for (const Piece* q : on_line) {
          const float l = q->t->x, r = q->t->x + q->t->width;
          if (r >= reach_l - reach && l < reach_l) reach_l = l, grew = true;
          if (l <= reach_r + reach && r > reach_r) reach_r = r, grew = true;
        }
      }
    }
    const bool beside_prose = std::any_of(on_line.begin(), on_line.end(), [&](const Piece* q) {
      if (q->neutral || q->code) return false;
      if (q->t->x < reach_l || q->t->x + q->t->width > reach_r) return false;
      const auto cs = textkit::utf8_decode(q->t->text);
      return std::any_of(cs.begin(), cs.end(),
                         [](char32_t c) { return !is_white_space(c) && !(c >= '0' && c <= '9'); });
    });
    if (beside_prose) code = left_touches && right_touches && left->code && right->code;
    // Japanese prose sets a name a quarter em or so from the kana or
    // ideographs beside it (pTeX's white between them and a Latin letter),
    // or touching the stop that ends them, whose own white stands for it
    // ("とすると，fuga.web の内容を fuga.ch で"); a listing sets its
    // comment a cell or more from the code, a string's text touching its
    // quotes. On a line of such names and text alone, which holds no prose
    // in a face of text, a stretch of letters met so on each side that has
    // a neighbour, at a quarter em on one of them or opening the line, may
    // be the sentence's: it is where every other such stretch of the line
    // read as code may be too (below). A particle in kana closing the
    // stretch may touch the name after it too, where the name opens with a
    // sign pTeX sets no white before ("の行が@x"), the stretch a quarter em
    // from what stands left of it; a listing's line may set its kana so
    // ("{1つの見出しを置くので\item}"), and such a stretch is the
    // sentence's only beside another on its line met as above.
    bool sentence = false, particle = false;
    if (code && !hangul && !beside_prose) {
      const auto closing = textkit::utf8_decode(trim_ws(last->text));
      auto quarter = [](float g) { return g > kTouch && g <= kQuarter; };
      const bool stop_touches = right_touches && !closing.empty() && is_stop(closing.back());
      const bool particle_touches = right_touches && left && quarter(left_gap) && !closing.empty() &&
                                    closing.back() >= 0x3041 && closing.back() <= 0x309F;
      const bool left_meets = !left || quarter(left_gap);
      const bool right_meets = !right || quarter(right_gap) || stop_touches;
      sentence = left_meets && right_meets &&
                 ((left && quarter(left_gap)) || (right && quarter(right_gap)) || (!left && stop_touches));
      particle = !sentence && particle_touches;
    }
    const bool closing_stop = code && !letters && stops && left_touches && left->code && !right;
    read.push_back({members, first, last, code, (sentence || particle) && letters, letters, closing_stop,
                    particle && letters});
  }
  auto on_line = [&](const Read& a, const Read& b) {
    return same_line(*a.first, *b.first) || same_line(*a.last, *b.last);
  };
  std::vector<bool> code(read.size());
  for (size_t x = 0; x < read.size(); ++x) {
    const Read& r = read[x];
    code[x] = r.code;
    if (r.code && r.sentence)
      code[x] =
          std::any_of(read.begin(), read.end(),
                      [&](const Read& o) { return o.code && o.letters && !o.sentence && on_line(o, r); }) ||
          (r.particle && std::none_of(read.begin(), read.end(), [&](const Read& o) {
             return o.code && o.sentence && !o.particle && on_line(o, r);
           }));
  }
  // The stop ending a clause read so, touching the name before it at the
  // line's end ("的命令 \boxed。"), is the sentence's; an enumeration
  // comma there may be a list of names' own ("\citenum、\citeauthor、").
  // No stop of a listing's line goes with it: none of its stretches is
  // the sentence's.
  for (size_t x = 0; x < read.size(); ++x)
    if (read[x].closing_stop)
      for (size_t y = 0; y < read.size(); ++y)
        if (read[y].letters && read[y].code && !code[y] && on_line(read[x], read[y])) code[x] = false;
  for (size_t x = 0; x < read.size(); ++x)
    for (size_t k : read[x].members) {
      TextItem& t = *pieces[k].t;
      t.font_flags = code[x] ? t.font_flags.value_or(0) | 1u : t.font_flags.value_or(0) & ~1u;
      settled.insert(&t);
    }
  // A run that opens with such text has the face of its first span.
  for (auto& item : items)
    if (!item.spans.empty() && settled.count(&item.spans[0]) && item.spans[0].font_name == item.font_name)
      item.font_flags = item.spans[0].font_flags;
}

// Old Hangul set by pdfTeX builds a syllable of jamo glyphs from several
// subset faces, its vowel and final consonant drawn with no advance over the
// initial's cell. A final drawn alone, its face's run of its own, is boxed
// lower than its syllable (by its ink, at the cell's foot), and so was read
// as a line of its own under it, or as a word after it ("삼기시 ᆯ" for
// "삼기실"). A run of vowels and finals alone, which cannot open a
// syllable, that starts where a Hangul run on its line ends takes that
// run's box.
static void seat_trailing_jamo(std::vector<TextItem>& items) {
  for (auto& t : items) {
    if (!t.spans.empty() || std::fabs(t.rotation) > 0.5f || t.width > 0.05f * t.font_size.value_or(t.height))
      continue;
    const auto cs = textkit::utf8_decode(t.text);
    if (cs.empty() || !std::all_of(cs.begin(), cs.end(), is_trailing_jamo)) continue;
    const TextItem* seat = nullptr;
    for (const auto& p : items) {
      if (&p == &t || std::fabs(p.rotation) > 0.5f || p.height <= t.height || p.text.empty()) continue;
      const float em = p.font_size.value_or(p.height);
      // Where the run ends, and its box holding the final's top, before its
      // text is read.
      if (std::fabs(p.x + p.width - t.x) > 0.05f * em || t.y < p.y || t.y >= p.y + p.height) continue;
      if (!is_hangul(char32_t(last_code_point(p.text)))) continue;
      seat = &p;
      break;
    }
    if (!seat) continue;
    t.y = seat->y, t.height = seat->height;
    t.ascent = seat->ascent, t.descent = seat->descent;
  }
}

// The face most of a run's characters are drawn in (of one span's, given
// `span`): an entry per face and size, a face's entries summed; the first
// met of faces alike in count. Null where no entry counts.
static const RunStyle* majority_face(const std::vector<Run::SpanSize>& sizes, std::optional<size_t> span) {
  std::vector<std::pair<const RunStyle*, size_t>> faces;
  for (const auto& e : sizes) {
    if (span && e.span != *span) continue;
    auto at = std::find_if(faces.begin(), faces.end(), [&](const auto& f) { return f.first == e.style; });
    if (at == faces.end())
      faces.emplace_back(e.style, e.chars);
    else
      at->second += e.chars;
  }
  const RunStyle* most = nullptr;
  size_t count = 0;
  for (const auto& [face, n] : faces)
    if (n > count) most = face, count = n;
  return most;
}

// The item's size set to `size`, with its rendered size and its ascent and
// descent scaled alike.
static void set_size(TextItem& item, float size) {
  const float k = size / *item.font_size;
  item.font_size = size;
  if (item.rendered_size) item.rendered_size = *item.rendered_size * k;
  if (item.ascent) item.ascent = *item.ascent * k;
  if (item.descent) item.descent = *item.descent * k;
}

std::vector<TextItem> extract_text_pages(const PdfPage& page, const PdfTextPage& text_page,
                                         const std::array<float, 4>& page_box,
                                         const std::vector<PageLink>& links,
                                         const GlyphOutlineResolver* glyph_resolver, bool word_boxes,
                                         size_t* unmapped_glyphs,
                                         std::vector<std::array<float, 4>>* pictured) {
  const auto& api = pdfium();
  FPDF_TEXTPAGE tp = text_page.get();
  int count = api.FPDFText_CountChars(tp);
  if (count < 1) return {};
  const bool debug = env_on("STRATA_DEBUG");
  const bool debug_gaps = env_on("STRATA_DEBUG_GAPS");
  const PageTransform transform = page_transform(page);
  const int page_rot = page_rotation(page);

  // What every pass below asks the engine of a character, asked once; each
  // entry is written below before it is read.
  const auto chars = std::make_unique_for_overwrite<CharRead[]>(size_t(count));
  {
    FPDF_PAGEOBJECT last_obj = nullptr;
    FPDF_FONT last_font = nullptr;
    for (int i = 0; i < count; ++i) {
      CharRead& c = chars[size_t(i)];
      c.unicode = api.FPDFText_GetUnicode(tp, i);
      c.generated = api.FPDFText_IsGenerated(tp, i) == 1;
      c.object = api.FPDFText_GetTextObject(tp, i);
      // The characters of one text object share its font: asked when the object changes.
      if (c.object != last_obj)
        last_obj = c.object, last_font = c.object ? api.FPDFTextObj_GetFont(c.object) : nullptr;
      c.font = last_font;
      c.echo = false;
    }
    // Word's Unicode maps name each character a space or hyphen glyph may
    // stand for ("\t\r \u00A0" for its space, "-\u00AD\u2010" for its hyphen),
    // and the engine gives the glyph a character for each, all in its box:
    // the space read as a line's end and a no-break space that opened the
    // next word over the space's white, so the words ran together. Such a
    // glyph reads as the one space or hyphen it draws. Alternatives differ:
    // a glyph mapped to one space twice (XeTeX's for a non-joiner between
    // Persian letters) is not one of these.
    auto kind = [](uint32_t u) {
      if (is_white_space(u)) return 1;
      if (u == '-' || u == 0xAD || u == 0x2010 || u == 0x2011) return 2;
      return 0;
    };
    for (int i = 0; i + 1 < count; ++i) {
      const CharRead& c = chars[size_t(i)];
      const int k = c.generated ? 0 : kind(c.unicode);
      if (!k) continue;
      auto same_glyph = [&](int j, unsigned code, const FS_RECTF& box) {
        const CharRead& d = chars[size_t(j)];
        FS_RECTF b;
        return !d.generated && d.object == c.object && kind(d.unicode) == k &&
               api.FPDFText_GetCharCode(tp, j) == code && api.FPDFText_GetLooseCharBox(tp, j, &b) &&
               b.left == box.left && b.right == box.right && b.bottom == box.bottom && b.top == box.top;
      };
      const CharRead& next = chars[size_t(i) + 1];
      FS_RECTF box;
      if (next.generated || next.object != c.object || kind(next.unicode) != k ||
          !api.FPDFText_GetLooseCharBox(tp, i, &box))
        continue;
      const unsigned code = api.FPDFText_GetCharCode(tp, i);
      int j = i + 1;
      auto named_before = [&](int j) {
        for (int e = i; e < j; ++e)
          if (chars[size_t(e)].unicode == chars[size_t(j)].unicode) return true;
        return false;
      };
      while (j < count && same_glyph(j, code, box) && !named_before(j)) ++j;
      if (j == i + 1) continue;
      chars[size_t(i)].unicode = k == 1 ? ' ' : '-';
      for (int e = i + 1; e < j; ++e) chars[size_t(e)].echo = true;
      i = j - 1;
    }
  }
  auto unicode_at = [&](int i) { return chars[size_t(i)].unicode; };
  auto is_generated = [&](int i) { return chars[size_t(i)].generated; };
  auto object_at = [&](int i) { return chars[size_t(i)].object; };
  auto font_at = [&](int i) { return chars[size_t(i)].font; };
  // A glyph turned off upright by a few degrees at most (under 20), as a
  // typewriter's uneven strike stands; no line set at a slant on purpose
  // has its letters struck again upright.
  auto slight_turn = [](float angle) {
    if (!(angle > 0)) return false;
    const float off = std::fmin(angle, 2 * float(M_PI) - angle);
    return off > 0.001f && off < 0.35f;
  };
  // Whether the strikes of glyph i's letter next to it in the stream (the
  // run of that same letter drawn at the same place, three at most either
  // side) hold one drawn upright, its box's centre within a quarter of the
  // width and a sixth of the height of i's box of i's: the letter struck
  // again upright over its slanted strike.
  auto upright_strike_over = [&](int i, const FS_RECTF& box) {
    const float w = box.right - box.left, h = std::fabs(box.top - box.bottom);
    if (!(w > 0) || !(h > 0)) return false;
    const float cx = (box.left + box.right) / 2, cy = (box.top + box.bottom) / 2;
    const uint32_t u = unicode_at(i);
    for (int step : {1, -1})
      for (int j = i + step, k = 0; j >= 0 && j < count && k < 3; j += step, ++k) {
        if (unicode_at(j) != u || is_generated(j)) break;
        const float a = api.FPDFText_GetCharAngle(tp, j);
        if (a != 0 && !slight_turn(a)) break;
        FS_RECTF o;
        if (!api.FPDFText_GetLooseCharBox(tp, j, &o)) break;
        if (std::fabs((o.left + o.right) / 2 - cx) > 0.25f * w ||
            std::fabs((o.top + o.bottom) / 2 - cy) > 0.15f * h)
          break;
        if (a == 0) return true;
      }
    return false;
  };

  auto accepted = [&](int i) {
    if (chars[size_t(i)].echo) return false;
    uint32_t u = unicode_at(i);
    if (u == 0 || u == 0xFFFE || u == 0xFFFF) return false;
    if (valid_scalar(u) && (is_white_space(u) || is_control(u))) return false;
    return !is_generated(i);
  };
  auto mirrored = [](const FS_MATRIX& m) { return m.a * m.d - m.b * m.c < 0; };
  // Whether the glyph drawn after a mirrored one at i is mirrored too and
  // stands further along the mirrored glyph's own x axis.
  auto mirrored_text_goes_on = [&](int i, const FS_MATRIX& m) {
    for (int j = i + 1; j < count && j <= i + 4; ++j) {
      if (!accepted(j)) continue;
      FS_MATRIX n{};
      if (!api.FPDFText_GetMatrix(tp, j, &n) || !mirrored(n)) return false;
      return (n.e - m.e) * m.a + (n.f - m.f) * m.b > 0;
    }
    return false;
  };

  // Invisible text: dropped only when a minority of the page.
  size_t invisible = 0, visible = 0;
  // A render mode no text object has: text filled at no opacity, until
  // its copy is looked for.
  constexpr int kUnseenMode = 100;
  // Characters of one text object share its render mode.
  FPDF_PAGEOBJECT mode_obj = nullptr;
  int mode_of_obj = -1;
  bool any_unseen = false;
  for (int i = 0; i < count; ++i) {
    CharRead& c = chars[size_t(i)];
    c.mode = -1;
    if (FPDF_PAGEOBJECT o = c.object) {
      if (o != mode_obj) {
        mode_obj = o;
        const int m = api.FPDFTextObj_GetTextRenderMode(o);
        mode_of_obj = m < 0 ? -1 : m;
        // Text only filled, at no opacity, shows nothing either. TikZ sets
        // a node's text so once to measure it (a highlighted word, drawn
        // again where it shows), and that copy read as text ran into its
        // line ("be, be,") and put the line's own words out. Unseen text
        // that no visible copy covers stays: the words of a logo drawn as a
        // picture over them ("Quantum").
        unsigned r, g, b, a;
        if (mode_of_obj == 0 && api.FPDFPageObj_GetFillColor(o, &r, &g, &b, &a) && a == 0)
          mode_of_obj = kUnseenMode, any_unseen = true;
      }
      c.mode = mode_of_obj;
    }
    c.accepted = accepted(i);
  }
  {
    // The visible characters' boxes by character, for the unseen ones to
    // look for their copy among.
    std::unordered_map<uint32_t, std::vector<FS_RECTF>> shown;
    if (any_unseen)
      for (int i = 0; i < count; ++i) {
        const CharRead& c = chars[size_t(i)];
        FS_RECTF box;
        if (c.accepted && c.mode != 3 && c.mode != kUnseenMode && api.FPDFText_GetLooseCharBox(tp, i, &box))
          shown[c.unicode].push_back(box);
      }
    for (int i = 0; i < count; ++i) {
      CharRead& c = chars[size_t(i)];
      if (c.mode == kUnseenMode) {
        c.mode = 0;
        FS_RECTF box;
        auto it = shown.find(c.unicode);
        if (it != shown.end() && api.FPDFText_GetLooseCharBox(tp, i, &box)) {
          const float x = (box.left + box.right) / 2, y = (box.top + box.bottom) / 2;
          const float h = std::fabs(box.top - box.bottom);
          // A copy is set at the unseen glyph's size: the same letter of a
          // word far larger drawn over the text (a box's watermark) is none.
          for (const FS_RECTF& v : it->second)
            if (x >= std::min(v.left, v.right) && x <= std::max(v.left, v.right) &&
                y >= std::min(v.top, v.bottom) && y <= std::max(v.top, v.bottom) &&
                std::fabs(v.top - v.bottom) <= 1.5f * h + 0.5f) {
              c.mode = 3;
              break;
            }
        }
      }
      if (c.accepted) (c.mode == 3 ? invisible : visible)++;
    }
  }
  bool skip_invisible = invisible > 0 && visible > 0 && double(invisible) / double(invisible + visible) < 0.3;
  if (debug)
    diagnostic_printf("[extract-debug] char_count=%d, skip_invisible=%s\n", count,
                      skip_invisible ? "true" : "false");

  // Font usage, body font and its family.
  // A font's base name, read once a page for each font.
  std::unordered_map<FPDF_FONT, std::optional<std::string>> base_names;
  auto font_name_of = [&](int i) -> std::optional<std::string> {
    if (FPDF_FONT f = font_at(i)) {
      auto it = base_names.find(f);
      if (it == base_names.end()) it = base_names.emplace(f, font_base_name(f)).first;
      if (it->second) return it->second;
    }
    if (auto info = char_font_info(text_page, i)) return info->first;
    return std::nullopt;
  };
  // Counted by text object, whose characters share one font, and named once
  // for each stretch of characters of one object.
  std::map<std::string, size_t> name_counts;
  {
    FPDF_PAGEOBJECT counting = nullptr;
    int first = 0;
    size_t n = 0;
    for (int i = 0; i <= count; ++i) {
      FPDF_PAGEOBJECT obj = nullptr;
      if (i < count) {
        if (!chars[size_t(i)].accepted || (skip_invisible && chars[size_t(i)].mode == 3)) continue;
        obj = object_at(i);
        if (!obj) continue;
        if (obj == counting) {
          ++n;
          continue;
        }
      }
      // Another object, or the end: the stretch before is counted.
      if (n)
        if (auto name = font_name_of(first)) name_counts[*name] += n;
      counting = obj;
      first = i;
      n = 1;
    }
  }
  std::map<std::string, std::pair<size_t, std::string>> families;
  for (const auto& [name, n] : name_counts) {
    std::string key;
    if (auto w = font_weight_from_name(name)) {
      std::string fam;
      for (char c : font_family_name(name)) fam += char(std::tolower(uint8_t(c)));
      key = fam + '\0' + std::to_string(*w);
    } else {
      key = strip_subset_prefix(name);
    }
    auto& f = families[key];
    if (f.second.empty()) f.second = name;
    f.first += n;
  }
  // The family most of the page's letters are set in: the text's face,
  // beside the names set in another.
  std::string text_family;
  {
    std::map<std::string, size_t> by_family;
    for (const auto& [name, n] : name_counts) by_family[family_of_sizes(name)] += n;
    size_t most = 0;
    for (const auto& [f, n] : by_family)
      if (n > most) text_family = f, most = n;
  }
  std::optional<std::string> body_font;
  {
    const std::pair<size_t, std::string>* best = nullptr;
    for (const auto& [key, v] : families)
      if (!best || v.first > best->first) best = &v;
    if (best) {
      auto w = font_weight_from_name(best->second);
      if (w && *w < 401) body_font = best->second;
    }
  }
  auto lower = [](std::string s) {
    for (auto& c : s) c = char(std::tolower(uint8_t(c)));
    return s;
  };

  // Fonts whose characters are mostly controls or private-use codes.
  std::unordered_map<FPDF_FONT, std::pair<size_t, size_t>> font_chars;
  FPDF_FONT counted_font = nullptr;  // the font last counted, and its counts
  std::pair<size_t, size_t>* counted = nullptr;
  for (int i = 0; i < count; ++i) {
    if (is_generated(i)) continue;
    uint32_t u = unicode_at(i);
    if (u == 9 || u == 10 || u == 13 || u == 32) continue;
    FPDF_FONT f = font_at(i);
    if (!f) continue;
    if (f != counted_font) counted_font = f, counted = &font_chars[f];
    auto& c = *counted;
    c.first++;
    if (u <= 31 || u == 0xFFFE || u == 0xFFFF || is_private_use(u)) c.second++;
  }
  std::unordered_set<FPDF_FONT> garbage;
  for (const auto& [f, c] : font_chars)
    if (c.first > 19 && c.second * 10 >= c.first) garbage.insert(f);
  GlyphRepair repair(std::move(garbage), glyph_resolver, env_on("STRATA_DEBUG_GLYPH"));

  // Links in 16-point bands.
  std::unordered_map<int32_t, std::vector<int>> bands;
  std::vector<std::vector<float>> link_heights(links.size());
  for (size_t k = 0; k < links.size(); ++k) {
    float lo = std::min(links[k].top, links[k].bottom), hi = std::max(links[k].top, links[k].bottom);
    auto band = [](float v) {
      double b = std::floor(double(v) / 16);
      return int32_t(std::clamp(b, -2147483648.0, 2147483647.0));
    };
    for (int32_t b = band(lo); b <= band(hi); ++b) {
      bands[b].push_back(int(k));
      if (b == std::numeric_limits<int32_t>::max()) break;
    }
  }

  // The font a character's text object reports, asked for every character:
  // read again only when the object changes.
  FPDF_PAGEOBJECT font_obj = nullptr;
  const std::optional<std::pair<std::string, int>>* font_obj_info = nullptr;
  const std::optional<std::string>* font_obj_name = nullptr;
  // Those of a character without a font, read for it alone.
  std::optional<std::pair<std::string, int>> obj_info;
  std::optional<std::string> obj_info_name;
  // What the glyphs ask of their font, read once a page for each font.
  struct FontFacts {
    uint8_t type = 0;
    bool embedded = false;
    float space_unit = 0;  // the space glyph's width at size 1 (0: it has none)
    // The widths last given for codes at a size, a slot for each code's low
    // byte: the glyphs of a line mostly share one size.
    struct CodeWidth {
      uint32_t code = 0, size_bits = 0;
      float width = 0;
      uint8_t known = 0;  // 0: not asked, 1: no width, 2: `width`
    };
    std::array<CodeWidth, 256> code_widths{};
    // The font's name and flags as the text page reports them, once read.
    bool info_read = false;
    std::optional<std::pair<std::string, int>> info;
    std::optional<std::string> info_name;
    // The page draws nothing but Chinese or Japanese characters in it.
    bool ideographs_only = false;
  };
  std::unordered_map<FPDF_FONT, FontFacts> font_facts;
  FPDF_FONT facts_font = nullptr;  // the font last asked, and its facts
  FontFacts* last_facts = nullptr;
  auto facts_of = [&](FPDF_FONT f) -> FontFacts& {
    auto [it, added] = font_facts.try_emplace(f);
    if (added) {
      FontFacts& k = it->second;
      k.type = font_type(f);
      k.embedded = font_is_embedded(f);
      auto w = font_glyph_width_from_char_code(f, 32, 1.0f);
      if (!w || *w <= 0) w = font_glyph_width(f, 32, 1.0f);
      k.space_unit = w && *w > 0 ? *w : 0;
    }
    return it->second;
  };
  const std::optional<std::string> no_base_name;  // of a run without a font
  // Whether a font's codes that have a glyph share one advance: twenty or
  // more of them, so that a subset of figures or of a few signs says nothing.
  // In a simple font with twenty glyphs or more, the codes that reach only
  // the empty glyph (.notdef) and those whose width an embedded face's own
  // glyph disagrees with are left out: they have the descriptor's width for
  // missing glyphs, which Ghostscript gives the codes past its widths, a
  // third of an em in a typewriter face too. A smaller subset is judged by
  // every code's width, its unused codes' among them. A composite font's
  // first codes are glyph numbers that a subset may not use at all, each
  // then the default width (every one of Amiri's under 387, and of a fixed
  // Arabic face's): those whose embedded glyph has an advance and it is
  // that width count, twenty of them or more, or else the codes the page
  // draws in the font, twenty or more, nine in ten of them one width (a
  // fixed face's sign or two set wider).
  auto uniform_advances = [&](FPDF_FONT f) {
    const uint8_t type = font_type(f);
    const bool simple = type == FPDF_FONT_TYPE1 || type == FPDF_FONT_TRUETYPE || type == FPDF_FONT_MMTYPE1;
    const bool composite = type == FPDF_FONT_CIDTYPE0 || type == FPDF_FONT_CIDTYPE2;
    const bool embedded = (simple || composite) && font_is_embedded(f);
    std::vector<float> all, drawn;
    for (uint32_t code = 0; code < 256; ++code) {
      auto w = font_glyph_width_from_char_code(f, code, 1.0f);
      if (!w || !(*w > 0)) continue;
      all.push_back(*w);
      const int gid = simple || composite ? pdfium().FPDFFont_GetCharGlyphIndex(f, code) : -1;
      if (gid == 0) continue;
      auto own = embedded && gid > 0 ? font_glyph_width(f, uint32_t(gid), 1.0f) : std::nullopt;
      if (own && *own > 0 && std::fabs(*w - *own) > 0.005f * *own) continue;
      // A glyph a subset left out has no advance of its own.
      if (composite && !(own && *own > 0)) continue;
      drawn.push_back(*w);
    }
    if (composite && embedded && drawn.size() < 20) {
      std::unordered_set<unsigned> codes;
      std::map<float, size_t> by_width;
      size_t counted = 0;
      for (int i = 0; i < count; ++i) {
        if (chars[size_t(i)].font != f || chars[size_t(i)].generated) continue;
        const unsigned code = api.FPDFText_GetCharCode(tp, i);
        if (!codes.insert(code).second) continue;
        if (auto w = font_glyph_width_from_char_code(f, code, 1.0f); w && *w > 0) ++by_width[*w], ++counted;
      }
      size_t most = 0;
      for (const auto& [w, n] : by_width) most = std::max(most, n);
      return counted >= 20 && 10 * most >= 9 * counted;
    }
    const auto& widths = (simple && drawn.size() >= 20) || (composite && embedded) ? drawn : all;
    if (widths.size() < 20) return false;
    auto [lo, hi] = std::minmax_element(widths.begin(), widths.end());
    return *hi - *lo <= 0.005f * *hi;
  };

  // Whether every character the page draws in a font is a Chinese,
  // Japanese or Korean one (a dash or two aside, which a Latin face draws
  // too).
  auto draws_ideographs_only = [&](FPDF_FONT f) {
    size_t wide = 0;
    for (int i = 0; i < count; ++i) {
      const CharRead& c = chars[size_t(i)];
      if (c.font != f || c.generated || is_white_space(c.unicode)) continue;
      if (!full_em_char(c.unicode)) return false;
      if (c.unicode != 0x2014 && c.unicode != 0x2015) ++wide;
    }
    return wide > 0;
  };
  // Faces of the page that draw only ideographs, by name: their text's face
  // is that of the text beside it, settled once the page's runs are read.
  std::unordered_set<std::string> ideograph_faces;

  // Whether each font asked so far is one of uniform advances.
  std::unordered_map<FPDF_FONT, bool> fixed_width_fonts;
  std::unordered_map<std::string, GapSamples> gap_samples;
  // Gaps between the letters of a word, advance to advance, per font, in ems.
  std::unordered_map<std::string, GapSamples> letter_gap_samples;
  std::vector<TextItem> items;
  // The last item, when it was read from the right (else none): the line
  // under it may go on its paragraph.
  size_t read_from_right_last = SIZE_MAX;
  // The items read from rows of spaced-out syllables (spread_syllable_row).
  std::vector<size_t> spaced_rows;
  std::vector<ItemLinks> item_links;
  Run run;
  FPDF_PAGEOBJECT prev_obj = nullptr;
  std::shared_ptr<RunStyle> prev_style;
  // Text objects of one font, flags and weight share one style: what a
  // style says is read once a page for each.
  struct StyleRead {
    std::optional<std::string> name;
    std::optional<uint32_t> flags;
    std::optional<int32_t> weight;
    std::shared_ptr<RunStyle> style;
  };
  std::vector<StyleRead> styles_read;
  bool prev_cjk = false;
  std::optional<uint32_t> pending_mark;    // of a spacing accent over the next letter
  std::optional<uint32_t> pending_double;  // a double mark after the next letter
  bool pending_spacing = false;            // either from a spacing accent
  // The right-to-left letter whose advance the marks drawn before it reach over.
  int marked_letter = -1;
  TurnCache turns;
  // The repair state of the font last asked for.
  FPDF_FONT state_font = nullptr;
  FontGlyphState* font_state = nullptr;
  // The samples of the run's font (a font without any has them empty).
  auto run_word_gaps = [&]() -> GapSamples& {
    if (!run.word_gap_samples) run.word_gap_samples = &gap_samples[*run.font_name];
    return *run.word_gap_samples;
  };
  auto run_letter_gaps = [&]() -> GapSamples& {
    if (!run.letter_gap_samples) run.letter_gap_samples = &letter_gap_samples[*run.font_name];
    return *run.letter_gap_samples;
  };
  float last_angle = -1, last_rotation = 0;  // the angle last turned into degrees, and those
  float prev_glyph_rotation = 0;             // the way the glyph read last runs

  auto close_word = [&] {
    if (run.word_letter_gaps > 0 && !run.word_spread) run.spread_over = true;
    run.word_letter_gaps = 0;
    run.piece_letter_gaps = 0;
    run.word_spread = false;
    run.word_open_gap = 0;
    if (!word_boxes) return;
    std::string t = trim_ws(run.word);
    if (!t.empty())
      run.words.push_back({t, run.word_box.l, run.word_box.t, run.word_box.r - run.word_box.l,
                           run.word_box.b - run.word_box.t});
    run.word.clear();
    run.word_box = {INFINITY, INFINITY, -INFINITY, -INFINITY};
  };

  auto close_run = [&] {
    if (!run.open) return;
    close_word();
    mark_even_word(run);
    run.open = false;
    if (!run.tight_gaps.empty() && run.chain_spaces.empty()) put_back_tight_spaces(run, word_boxes);
    if (!run.chain_spaces.empty()) take_back_letter_spaces(run, word_boxes);
    // The face's letter gaps so far weigh a word or figures the run's own
    // gaps are too few to judge.
    if (run.font_name && (!run.gap_spaces.empty() || !run.figure_spaces.empty())) run_letter_gaps();
    if (!run.gap_spaces.empty()) {
      const size_t before = run.text.size();
      take_back_spread_letters(run, word_boxes);
      if (run.text.size() == before) take_back_column_letters(run, word_boxes);
      if (run.text.size() == before) take_back_even_words(run, word_boxes);
      if (run.text.size() == before) take_back_tracked_opening(run, word_boxes);
    }
    if (!run.figure_spaces.empty()) {
      const size_t before = run.text.size();
      take_back_spread_figures(run, word_boxes);
      if (run.text.size() == before) take_back_tracked_figures(run, word_boxes);
    }
    const bool syllable_row = spread_syllable_row(run);
    // A minus sign right after a term at the run's end (a formula broken
    // after "b−") stays itself, so that the line's end tells it from a
    // hyphen that breaks a word; elsewhere it reads as "-".
    if (run.minus_last && run.text.size() >= 2 && run.text.back() == '-' &&
        run.text[run.text.size() - 2] != ' ') {
      run.text.pop_back();
      run.text += "\u2212";
    }
    size_t start = 0;
    std::string trimmed = trim_ws(run.text, &start);
    if (trimmed.empty()) return;
    TextItem item = run.first;
    item.x = run.box.l, item.y = run.box.t;
    item.width = run.box.r - run.box.l, item.height = run.box.b - run.box.t;
    // A large initial of a few characters that drops below the text beside
    // it (a numbered step's "4." over two lines, a drop cap) does not make
    // the line large: the run is the size of its text and stands on its
    // text's line. So does a raised initial, a letter twice the text's size
    // or so on the text's baseline and rising well above it (a step's large
    // number there stays the size it is). A number set apart by a space is
    // a marker of its own, so that the text's left edge, where its later
    // lines hang, is known.
    auto one_letter_first = [&] {
      size_t k = 0;
      const uint32_t c = run.text.empty() ? 0 : next_code_point(run.text, k);
      return k == run.small_start && u_isalpha(UChar32(c));
    };
    // A note's large exclamation mark before its text ("! Note: ...", hung
    // in the margin over two lines or on the first line's baseline) is
    // such an initial too: a warning sign, not a heading's size, whatever
    // sizes the text after it mixes (a logo's small letters). Where
    // typewriter words outweigh its prose, the run keeps its own size.
    const bool warning_sign = [&] {
      size_t k = 0;
      return run.initial_chars == 1 && run.plain_chars > run.mono_chars + 1 && !run.text.empty() &&
             next_code_point(run.text, k) == '!' &&
             run.small_start >= k && trim_ws(run.text.substr(k, run.small_start - k)).empty();
    }();
    const bool raised_initial = item.font_size && *item.font_size >= 1.8f * run.small_size &&
                                run.initial_box.t < run.small_box.t - 0.5f * run.small_size &&
                                std::fabs(run.initial_box.b - run.small_box.b) <= 0.3f * run.small_size &&
                                (one_letter_first() || warning_sign);
    if (run.initial_chars <= 3 && run.small_chars >= 4 && (!run.small_mixed || warning_sign) &&
        !run.large_after_small &&
        item.font_size && run.small_size > 0 &&
        (run.initial_box.b > run.small_box.b + 0.3f * run.small_size || raised_initial)) {
      set_size(item, run.small_size);
      item.y = run.small_box.t, item.height = run.small_box.b - run.small_box.t;
      std::string head = trim_ws(run.text.substr(0, run.small_start));
      bool spaced =
          run.small_start > 0 && run.small_start <= run.text.size() && run.text[run.small_start - 1] == ' ';
      // A drop cap set an indent off the rest of its word, the rest in
      // lower case (small capitals' letters, "T" then "his is the"): the
      // capital opens that word, no marker and no word of its own. "A",
      // "I", "O", "E", "Y" and "U" may be words of one letter, and stay
      // apart.
      if (spaced && head.size() == 1 && head[0] >= 'B' && head[0] <= 'Z' &&
          std::string_view("IOEYU").find(head[0]) == std::string_view::npos &&
          run.small_start < run.text.size()) {
        size_t k = run.small_start;
        if (u_islower(UChar32(next_code_point(run.text, k)))) {
          run.erase_char(run.small_start - 1);
          if (word_boxes && run.words.size() >= 2) {
            auto& w = run.words[0];
            w.text += run.words[1].text;
            unite_box(w, run.words[1]);
            run.words.erase(run.words.begin() + 1);
          }
          trimmed = trim_ws(run.text, &start);
          spaced = false;
        }
      }
      if (spaced && !head.empty() && run.spans.size() < 2 && run.rtl_rightward <= run.rtl_leftward) {
        // The marker keeps its own size: it tells the text's edge apart
        // when the line's runs are glued.
        TextItem mark = run.first;
        mark.y = item.y, mark.height = item.height;
        mark.text = head;
        mark.x = run.initial_box.l, mark.width = run.initial_box.r - run.initial_box.l;
        mark.advance.reset();
        for (auto& w : run.words)
          if (w.x + w.width <= run.initial_box.r + 0.01f) mark.words.push_back(w);
        run.words.erase(run.words.begin(), run.words.begin() + long(mark.words.size()));
        if (!run.spans.empty() && run.spans[0].link >= 0) mark.link_uri = links[run.spans[0].link].uri;
        items.push_back(std::move(mark));
        item_links.push_back({run.spans.empty() ? -1 : run.spans[0].link, {}});
        run.text = run.text.substr(run.small_start);
        run.box = run.small_box;
        run.advance = run.small_advance;
        item.x = run.box.l, item.width = run.box.r - run.box.l;
        trimmed = trim_ws(run.text, &start);
        if (!run.spans.empty()) run.spans[0].start = 0;
      }
    }
    // A run that opens with a typewriter word goes on in its text's size:
    // typewriter faces are often scaled to the text's height (packages'
    // "scaled=" options), and the line is the size of its text, not of its
    // first word. Most of the text is at one size, a logo's small letters
    // aside. A typewriter face of tall lower case matched to a serif's
    // lower case (fontspec's "Scale=MatchLowercase", DejaVu Sans Mono beside
    // Libertinus) comes out at a little under four fifths of the text's size:
    // so small an opener goes with the text's size only before a sentence's
    // words, a name of three letters or more first; a key's name before its
    // value's placeholder, or a listing's letter before a comment, keeps its
    // own.
    float plain_em = 0;
    size_t most = 0;
    for (const auto& [em, n] : run.plain_sizes)
      if (n > most) plain_em = em, most = n;
    size_t opener_chars = 0;
    for (const auto& e : run.span_sizes)
      if (e.span == 0) opener_chars += e.chars;
    const float widest = opener_chars >= 3 && run.plain_chars >= 20 ? 1.3f : 1.25f;
    // Where the typewriter words outweigh the text, the run keeps their
    // size, but its text's spans tell their own.
    std::optional<float> text_em;
    if (!run.spans.empty() && run.spans[0].style->mono && 2 * most > run.plain_chars && item.font_size &&
        *item.font_size > 0 && plain_em > 0.8f * *item.font_size && plain_em < widest * *item.font_size &&
        std::fabs(plain_em - *item.font_size) > 0.02f * plain_em)
      text_em = plain_em;
    if (text_em && run.plain_chars > run.mono_chars) set_size(item, plain_em);
    // A run that opens with a subscript (one set under a superscript ends
    // where the text after the formula begins, so the chain takes the two
    // as one) goes on in its text's size too: a few letters at under four
    // fifths of the size most of its letters are set at, below their
    // baseline. A listing's small line number or a small bullet before the
    // text stands on its baseline or above it.
    if (item.font_size && *item.font_size > 0 && plain_em > 0 && *item.font_size < 0.8f * plain_em &&
        most >= 4 && 2 * most > run.plain_chars && run.rotation == 0 && run.other_seen &&
        run.first_base > run.other_base + 0.15f * plain_em) {
      size_t first = 0;
      for (const auto& [em, n] : run.plain_sizes)
        if (std::fabs(em - *item.font_size) <= 0.02f * em) first = n;
      if (first > 0 && first <= 3) set_size(item, plain_em);
    }
    // The run's size is the one most of its letters have where it opens a
    // point or so smaller, in the same face: a name set a point smaller
    // opens many a man page's line ("HISTFILE names the file", 9 then 10),
    // and the line is its text's size. A run that opens larger (a step's
    // dropped number, a size shown by its name) is left to the rules above,
    // and one that opens a size step smaller or more (a list's small number,
    // a note's mark, a script) too.
    std::vector<float> span_em(run.spans.size(), 0.0f);
    bool mixed_sizes = false;
    {
      struct Total {
        float em;
        size_t chars;
      };
      std::vector<Total> totals;
      size_t all = 0;
      for (size_t k = 0; k < run.span_sizes.size();) {
        const size_t span = run.span_sizes[k].span;
        size_t best = k;
        for (; k < run.span_sizes.size() && run.span_sizes[k].span == span; ++k) {
          const auto& e = run.span_sizes[k];
          if (e.chars > run.span_sizes[best].chars) best = k;
          all += e.chars;
          auto t = std::find_if(totals.begin(), totals.end(),
                                [&](const Total& x) { return std::fabs(x.em - e.em) <= 0.02f * x.em; });
          if (t == totals.end())
            totals.push_back({e.em, e.chars});
          else
            t->chars += e.chars;
        }
        if (span < span_em.size()) span_em[span] = run.span_sizes[best].em;
      }
      const Total* most_of = nullptr;
      for (const auto& t : totals)
        if (!most_of || t.chars > most_of->chars) most_of = &t;
      // The text is mostly the opener's face in another style: a face of
      // another family is often scaled to the text's x-height (a sans name
      // in a serif text), and its size says nothing of the line's; a
      // typewriter word among the text is no matter. TeX's names carry their
      // design size ("CMR9", "CMR10").
      auto family = [](const RunStyle& st) {
        return st.font_name ? family_of_sizes(*st.font_name) : std::string();
      };
      auto same_family = [&] {
        const std::string opener = family(*run.span_sizes.front().style);
        size_t same = 0;
        for (const auto& e : run.span_sizes)
          if (std::fabs(e.em - most_of->em) <= 0.02f * most_of->em && family(*e.style) == opener)
            same += e.chars;
        return 2 * same > most_of->chars;
      };
      // A paragraph's head run in bold or italic a step larger (a mom
      // document's "A note on the setting" at 13.25 before its text at
      // 12.5) opens its paragraph: the line is the text's size too, or it
      // is read as a line apart and its paragraph breaks under it.
      const auto& opener = *run.span_sizes.front().style;
      const bool head_run_in = most_of && item.font_size && *item.font_size > 1.02f * most_of->em &&
                               *item.font_size <= 1.1f * most_of->em && (opener.bold || opener.italic) &&
                               !opener.mono;
      // A name in a sans face scaled to a serif text's x-height (Bera Sans
      // or Helvetica at 0.86 beside Palatino) opens the line a size step
      // smaller: the line is its text's size and face where the opener is a
      // word of letters, not in typewriter type, and the text after it, a
      // word space or so away, is words in the face most of the page is set
      // in (no leader's dots, no formula's letters). A name in bold counts
      // too ("tbarsize" in Helvetica's bold beside Times, "OneDown" in bold
      // small capitals): given its size, the line read as a paragraph apart
      // from the full line above it, its sentence open. A list's small
      // number, a note's mark or a label in the margin glued to its text
      // keeps its own size, and a bold name does where it only names the
      // line's face beside a text at its own size; so does a line
      // of the text's words before names in a larger face ("like MakeIndex
      // and BibTeX."), and one holding ideographs, whose faces are scaled
      // to the Latin ones on purpose.
      // A formula's one letter in such a face's italics, a word of its own,
      // opens the line as such a name does ("a is the angle", Helvetica's
      // oblique scaled beside Times); in a right-to-left line it stands
      // among words whose sizes tell otherwise.
      auto italic_letter_first = [&] {
        const auto& first = run.span_sizes.front();
        size_t k = run.text.find_first_not_of(' ');
        if (first.chars != 1 || !first.style->italic || k == std::string::npos ||
            holds_right_to_left_word(run.text))
          return false;
        const uint32_t c = next_code_point(run.text, k);
        return u_isalpha(UChar32(c)) && k < run.text.size() && run.text[k] == ' ';
      };
      // Either opener below (a scaled name, a small number) is the run's
      // first span, not in typewriter type, and sets the line's size.
      auto opener_sets_size = [&] {
        const auto& first = run.span_sizes.front();
        return first.span == 0 && !first.style->mono &&
               !(std::fabs(first.em - *item.font_size) > 0.02f * first.em);
      };
      const RunStyle* text_style = nullptr;
      // At the text's size the opener's own entries are no text face.
      auto scaled_name_first = [&](bool past_opener = false, bool bold_ok = false) {
        const auto& first = run.span_sizes.front();
        if ((first.style->bold && !bold_ok) || (first.chars < 2 && !italic_letter_first()) ||
            *item.font_size < 0.8f * most_of->em)
          return false;
        size_t k = run.text.find_first_not_of(' ');
        if (k == std::string::npos || !u_isalpha(UChar32(next_code_point(run.text, k)))) return false;
        // A bold label closed by a stop or a colon ("Key words:") is run in
        // before its text, not a name in it.
        if (first.style->bold) {
          // The label may take several spans (its colon in another bold
          // face): any of the bold spans opening the run may close it.
          if (run.spans.size() < 2) return false;
          for (size_t n = 1; n < run.spans.size(); ++n) {
            const size_t stop = run.spans[n].start;
            if (n > 1 && stop > run.text.size()) break;
            if (stop == 0 || stop > run.text.size()) return false;
            const size_t end = run.text.find_last_not_of(' ', stop - 1);
            if (end == std::string::npos || end < k || run.text[end] == ':' || run.text[end] == '.') return false;
            if (!run.spans[n].style || !run.spans[n].style->bold) break;
          }
        }
        for (size_t at = 0; at < run.text.size();)
          if (is_cjk_wide(char32_t(next_code_point(run.text, at)))) return false;
        const std::string opener = family(*first.style);
        std::string text_face;
        size_t text_chars = 0, word = 0;
        for (const auto& e : run.span_sizes) {
          if (std::fabs(e.em - most_of->em) > 0.02f * most_of->em || e.style->mono) continue;
          const std::string f = family(*e.style);
          if (past_opener && f == opener) continue;
          if (text_face.empty()) text_face = f, text_style = e.style;
          if (f == text_face) text_chars += e.chars, word = std::max(word, e.word);
        }
        return !text_face.empty() && text_face == text_family && text_face != opener &&
               2 * text_chars > most_of->chars && word >= 3 && run.opener_gap < 0.6f * most_of->em;
      };
      // A numbered block's number set small ("1." at seven points before
      // its text at ten) and glued to its first line's words in one run: the
      // line is the text's size, or its next lines, at that size, read as
      // another paragraph than the item's first. Only a number closed by a
      // stop or a parenthesis, a word space before the text, in the face
      // the text is set in, two size steps smaller or more (a verse's
      // number a step smaller opens a line of its own); a note's raised
      // mark stays as it is.
      auto most_of_style = [&]() -> const RunStyle* {
        const RunStyle* st = nullptr;
        size_t most = 0;
        for (const auto& e : run.span_sizes)
          if (std::fabs(e.em - most_of->em) <= 0.02f * most_of->em && e.chars > most) most = e.chars, st = e.style;
        return st;
      };
      auto small_item_number_first = [&] {
        const RunStyle* text_face = most_of_style();
        const auto& first = run.span_sizes.front();
        if (first.chars < 2 || first.chars > 4 || *item.font_size < 0.6f * most_of->em ||
            *item.font_size > 0.8f * most_of->em || !text_face || family(*first.style) != family(*text_face))
          return false;
        size_t k = run.text.find_first_not_of(' ');
        if (k == std::string::npos) return false;
        size_t digits = 0;
        while (k < run.text.size() && run.text[k] >= '0' && run.text[k] <= '9') ++k, ++digits;
        if (digits == 0 || digits + 1 != first.chars || k + 2 >= run.text.size() ||
            (run.text[k] != '.' && run.text[k] != ')') || run.text[k + 1] != ' ')
          return false;
        size_t at = k + 2;
        return u_isalpha(UChar32(next_code_point(run.text, at))) != 0;
      };
      // So does such a name in an upright sans face scaled a little larger
      // (Latin Modern's sans scaled to Palatino's taller x-height, a
      // class's name before the text): the line is its text's size and
      // face all the same. A larger name in a serif face or in italics may
      // open a title's line.
      auto larger_name_first = [&] {
        const auto& first = *run.span_sizes.front().style;
        if (!first.font_name || first.italic || text_italic(first)) return false;
        if (!(*item.font_size > 1.02f * most_of->em && *item.font_size <= 1.12f * most_of->em)) return false;
        const std::string name = ascii_lower(*first.font_name);
        const bool sans = name.find("sans") != std::string::npos || name.find("cmss") != std::string::npos ||
                          name.find("sfss") != std::string::npos || name.find("lmss") != std::string::npos;
        return sans && opener_sets_size() && scaled_name_first();
      };
      // A run set as seen from the right opens, as drawn, where its reading
      // ends: a note's mark or a formula's letter a size smaller at a
      // Persian line's left end is no opener, and the line is the size of
      // most of its letters (else it read as a line apart from its
      // paragraph, broken before it and after). A longer stretch there in
      // one face (a word spelt out in Latin letters) is left as it is. A
      // formula switching faces ("f(x)") counts by its first face's letters:
      // counted whole, such formulas at a line's end broke their paragraphs.
      auto short_stretch_left_of_rtl = [&] {
        const auto& front = run.span_sizes.front();
        return run.rtl_rightward > run.rtl_leftward && front.chars <= 3 &&
               std::fabs(front.em - *item.font_size) <= 0.02f * *item.font_size;
      };
      // Such a line takes the text's size only and keeps its own face,
      // whatever a test above may have left in text_style: given the face of
      // most of its letters, a list item's line or a theorem's head read on
      // into the paragraph after it.
      auto keep_own_face = [&] {
        text_style = nullptr;
        return true;
      };
      mixed_sizes = most_of && 2 * most_of->chars > all && item.font_size && *item.font_size > 0 &&
                    ((*item.font_size < 0.98f * most_of->em &&
                      ((*item.font_size >= 0.88f * most_of->em && same_family()) ||
                       (opener_sets_size() && (scaled_name_first(false, true) || small_item_number_first())) ||
                       (short_stretch_left_of_rtl() && keep_own_face()))) ||
                     (head_run_in && same_family()) || larger_name_first());
      // Such a name at the text's own size (a sans face not scaled, as
      // Latin Modern's beside its roman) leaves the run's size and face as
      // they are, but its words' face is kept beside them: a line that a
      // package's name opens goes on from the line above, and on into the
      // next, in the text's face. A name closed by a stop or a colon is a
      // label run in before its text (a speaker's in a play).
      auto label_first = [&] {
        const size_t b = run.text.find_first_not_of(' ');
        const size_t e = b == std::string::npos ? b : run.text.find(' ', b);
        if (b == std::string::npos || e == std::string::npos) return false;
        const char last = run.text[e - 1];
        return last == '.' || last == ':';
      };
      const bool name_at_text_size = !mixed_sizes && most_of && 2 * most_of->chars > all && item.font_size &&
                                     std::fabs(*item.font_size - most_of->em) <= 0.02f * most_of->em &&
                                     !label_first() && opener_sets_size() && scaled_name_first(true);
      if (mixed_sizes && text_style)
        item.font_name = text_style->font_name, item.font_flags = text_style->flags,
        item.weight = text_style->weight;
      if (name_at_text_size && text_style) item.words_font = text_style->font_name;
      if (mixed_sizes) set_size(item, most_of->em);
    }
    // A listing's line number, set a size or more smaller in the text's
    // face, and its line of code after it are one run: the line is the
    // code's size, not the number's (a document mostly of listings would
    // take the numbers' size for its text's, and each line of its text,
    // larger, for a heading). The number keeps its own size.
    if (!mixed_sizes && run.spans.size() >= 2 && !run.spans[0].style->mono && item.font_size &&
        *item.font_size > 0 && run.rotation == 0 && !run.span_sizes.empty() &&
        run.span_sizes.front().span == 0) {
      const size_t number_end = run.spans[1].start;
      size_t digits = 0;
      bool all_digits = true;
      for (size_t k = run.spans[0].start; k < number_end && k < run.text.size(); ++k) {
        const char c = run.text[k];
        if (c >= '0' && c <= '9')
          ++digits;
        else if (c != ' ')
          all_digits = false;
      }
      float code_em = 0;
      bool code_only = digits > 0 && all_digits;
      for (const auto& e : run.span_sizes) {
        if (!code_only) break;
        if (e.span == 0) {
          if (std::fabs(e.em - *item.font_size) > 0.02f * e.em) code_only = false;
          continue;
        }
        if (!e.style->mono || (code_em > 0 && std::fabs(e.em - code_em) > 0.02f * code_em))
          code_only = false;
        else
          code_em = e.em;
      }
      if (code_only && code_em > 0 && code_em * 0.88f >= *item.font_size - 0.01f) {
        span_em.assign(run.spans.size(), code_em);
        span_em[0] = *item.font_size;
        mixed_sizes = true;
        set_size(item, code_em);
      }
    }
    // The style spans as byte ranges of the trimmed text, in the order they
    // are read.
    struct Piece {
      size_t b, e, span;
    };
    std::vector<Piece> pieces;
    if (run.spans.size() >= 2) {
      size_t end_trim = start + trimmed.size();
      for (size_t s = 0; s < run.spans.size(); ++s) {
        size_t b = std::max(run.spans[s].start, start);
        size_t e = std::min(s + 1 < run.spans.size() ? run.spans[s + 1].start : run.text.size(), end_trim);
        if (e > b) pieces.push_back({b - start, e - start, s});
      }
    }
    bool read_from_right = false;
    if (run.rtl_rightward > run.rtl_leftward) {
      // A glyph that carries several right-to-left letters (LibreOffice's
      // lam-alef) holds them in the order they are read, not seen: turned
      // here, they read in their order once the run is turned ("\u0628\u062B\u0644\u0627\u062B\u0629",
      // not "\u0628\u062B\u0627\u0644\u062B\u0629").
      for (auto [b, e] : run.glyph_texts) {
        if (b < start || e > start + trimmed.size()) continue;
        std::string_view g(trimmed.data() + (b - start), e - b);
        std::vector<uint32_t> cps;
        bool rtl_letter = false;
        for (size_t k = 0; k < g.size();) {
          const uint32_t c = next_code_point(g, k);
          rtl_letter = rtl_letter || right_to_left(c);
          cps.push_back(c);
        }
        if (!rtl_letter) continue;
        std::string turned;
        for (size_t k = cps.size(); k-- > 0;) append_utf8(turned, cps[k]);
        if (turned.size() == g.size()) trimmed.replace(b - start, e - b, turned);
      }
      std::vector<std::pair<size_t, size_t>> ranges;
      for (const auto& p : pieces) ranges.emplace_back(p.b, p.e);
      // A comma, semicolon or question mark of the Arabic script seen
      // touching a Latin word on its right closes that word as read from
      // the right: the line is a right-to-left one, however many of its
      // letters are Latin (a Persian line of command names joined by "در"
      // and "؛"). Read from the left, its words came back to front, the
      // mark glued to the next word ("وweb2c").
      std::optional<bool> base;
      for (size_t k = 0; k < trimmed.size();) {
        const uint32_t c = next_code_point(trimmed, k);
        if (arabic_clause_mark(c) && k < trimmed.size() &&
            is_ascii_alpha(static_cast<unsigned char>(trimmed[k]))) {
          base = true;
          break;
        }
      }
      // A line of more Latin letters than Persian, a third of them Persian
      // or more, straight under a line read from the right at its size and
      // ending where it ends, goes on that line's paragraph: it is read from
      // the right too (a justified line or a paragraph's short last line of
      // file and command names), where read from the left its words came
      // back to front. Where its pieces would not stay whole so read (a
      // link's address in brackets), it is read as before.
      std::optional<Reordered> r;
      if (!base && !items.empty() && read_from_right_last == items.size() - 1 && item.font_size &&
          items.back().font_size) {
        const TextItem& above = items.back();
        const float em = *item.font_size;
        const float step = item.y - (above.y + above.height);
        const auto [rtl, ltr] = letter_directions(trimmed);
        if (rtl < ltr && 3 * rtl >= rtl + ltr && std::fabs(*above.font_size - em) <= 0.05f * em &&
            step >= -0.5f * em && step <= 0.8f * em &&
            std::fabs(above.x + above.width - (item.x + item.width)) <= 0.5f * em &&
            item.x >= above.x - 0.5f * em)
          r = visual_to_logical(trimmed, ranges, true);
      }
      if (!r) r = visual_to_logical(trimmed, ranges, base);
      if (r) {
        read_from_right = r->right_to_left_base;
        item.read_back = 1;
        trimmed = std::move(r->text);
        for (size_t k = 0; k < pieces.size(); ++k)
          pieces[k].b = r->pieces[k].first, pieces[k].e = r->pieces[k].second;
        std::sort(pieces.begin(), pieces.end(), [](const Piece& x, const Piece& y) { return x.b < y.b; });
        // Drawn from the left, the run opens on the glyph its reading ends
        // with: a bracket from the Latin face closing its last words is no
        // face of the line, which given it was read apart from its
        // paragraph. The line takes the face of most of its characters.
        if (pieces.empty() && run.span_sizes.size() >= 2 && run.span_sizes.front().chars <= 2 && [&] {
              const auto [rtl, ltr] = letter_directions(trimmed);
              return rtl > ltr;
            }()) {
          const RunStyle* most = majority_face(run.span_sizes, std::nullopt);
          // Only where the reading opens in that face too: a number in the
          // Latin face opening the line (an exercise's "2)") keeps the
          // line apart as it was.
          if (most && most != run.span_sizes.front().style && run.row_entry < run.span_sizes.size() &&
              run.span_sizes[run.row_entry].style == most)
            item.font_name = most->font_name, item.font_flags = most->flags, item.weight = most->weight;
        }
      } else if (!ranges.empty() && holds_right_to_left_word(trimmed)) {
        // A style span the reading order parts (a formula's italic and the
        // space and bracket beside it in a right-to-left line): the run is
        // read in order all the same, in the style of most of its text,
        // rather than as seen. Letters set one by one apart (a face's
        // specimen) stay as they are shown.
        if (auto whole = visual_to_logical(trimmed, {})) {
          trimmed = std::move(whole->text);
          item.read_back = 1;
          const Piece* most = &pieces.front();
          for (const auto& p : pieces)
            if (p.e - p.b > most->e - most->b) most = &p;
          const RunStyle& st = *run.spans[most->span].style;
          item.font_name = st.font_name, item.font_flags = st.flags, item.weight = st.weight;
          pieces.clear();
        }
      }
    }
    if (run.cjk_em > 0 && item.font_size && std::fabs(run.cjk_em - *item.font_size) > 0.01f * *item.font_size)
      item.cjk_size = run.cjk_em;
    item.text = trimmed;
    // A word processor draws the space a line wraps at; a word broken
    // where its cell ends has none.
    item.spaced_end = run.space_glyph_last ? 1 : 0;
    item.words = std::move(run.words);
    item.rotation = run.rotation;
    item.map_error_majority = 2 * run.map_errors >= std::max<size_t>(run.chars, 1);
    if (run.advance > 0) item.advance = run.advance;
    ItemLinks il;
    if (run.spans.size() >= 2) {
      for (const auto& p : pieces) {
        const ExtractSpan& sp = run.spans[p.span];
        TextItem child;
        child.text = trimmed.substr(p.b, p.e - p.b);
        child.x = sp.minx, child.y = sp.miny;
        child.width = sp.maxx - sp.minx, child.height = sp.maxy - sp.miny;
        // A span read back from the order seen opens, as drawn, where its
        // reading ends: its first glyph there (a bracket from the Latin face
        // closing a Persian stretch) is no face of its letters. Such a span,
        // mostly of right-to-left letters, takes the face of most of its
        // characters; given the bracket's, its line read as a line apart
        // from its paragraph.
        const RunStyle* face = sp.style.get();
        if (item.read_back && [&] {
              const auto [rtl, ltr] = letter_directions(child.text);
              return rtl > ltr;
            }()) {
          const RunStyle* most_face = majority_face(run.span_sizes, p.span);
          const RunStyle* last = nullptr;
          size_t last_at = 0;
          for (const auto& e : run.span_sizes)
            if (e.span == p.span && e.last > last_at) last_at = e.last, last = e.style;
          // Where the reading opens in another face (a number in the Latin
          // face opening an exercise's line) the span keeps its first.
          if (last && last == most_face) face = most_face;
        }
        child.font_name = face->font_name;
        child.font_flags = face->flags;
        child.weight = face->weight;
        // In a line of mixed sizes each span keeps its own (the small name
        // and the text after it, a margin's name glued on); elsewhere the
        // spans take the run's.
        if ((mixed_sizes || run.name_span || (run.name_before_text && p.span == 0)) && span_em[p.span] > 0)
          child.font_size = span_em[p.span];
        else
          child.font_size = text_em && !sp.style->mono ? text_em : item.font_size;
        child.rotation = run.rotation;
        if (sp.link >= 0) {
          child.link_uri = links[sp.link].uri;
          // A box set for its own words ends at their last glyph's edge,
          // give or take a rounding and the margin it stands off them by
          // on either side; one laid over other words (a banner drawn over
          // the links of the text under it, a page's links kept where the
          // page was set smaller) ends where it falls, inside a glyph it
          // was read to hold by the glyph's middle, or into the one after
          // it further than its margin before its first.
          const PageLink& box = links[sp.link];
          const float em = child.font_size.value_or(0);
          const ExtractSpan* after = p.span + 1 < run.spans.size() ? &run.spans[p.span + 1] : nullptr;
          const float margin = std::max(0.0f, sp.first_l - box.left);
          if (run.rotation == 0 && em > 0 &&
              (sp.last_r - box.right >= 0.1f * em ||
               (after && after->link != sp.link && after->first_l >= sp.last_r - 0.1f * em &&
                box.right - after->first_l - margin >= 0.04f * em)))
            child.link_cut_end = 1;
        }
        il.child_links.push_back(sp.link);
        if (il.link < 0 && sp.link >= 0) il.link = sp.link;
        item.spans.push_back(std::move(child));
      }
    } else if (!run.spans.empty()) {
      il.link = run.spans[0].link;
    }
    if (il.link >= 0)
      item.link_uri = links[il.link].uri;
    else
      item.link_uri.reset();
    if (syllable_row) spaced_rows.push_back(items.size());
    read_from_right_last = read_from_right ? items.size() : SIZE_MAX;
    items.push_back(std::move(item));
    item_links.push_back(std::move(il));
  };

  // The next drawn character after a generated break at i, back at full
  // size on its baseline and right after the run's last character, a
  // sub- or superscript, with no more than TeX's script space between: a
  // letter or digit that starts the next term. A wider gap (an operator's
  // space), a bracket or an operator is left to the line's gluing, and a
  // raised mark that opens its run stays a run of its own. Upright text
  // only.
  // A built-up fraction in the text's line: a numerator raised and set
  // smaller, after the null delimiter space TeX puts before a fraction, then
  // a denominator lowered and started back under it. Its parts stand apart
  // from the text either side, so that the bar between them joins them
  // (a superscript touches its base, a subscript under it starts with it).
  // Gives where the denominator starts and the first glyph after it.
  struct FractionParts {
    int under = -1, after = -1;
  };
  // A fraction inside a subscript hangs lower: its numerator stands on the
  // text's baseline, not above it, and its denominator goes well under it.
  auto fraction_at = [&](int i, float em, float base, float left) {
    FractionParts parts;
    if (!run.open || run.rotation != 0 || run.prev_em <= 0 || !(em < 0.85f * run.prev_em) ||
        left - run.prev_loose.r < 0.08f * run.prev_em)
      return parts;
    const bool raised = base < run.prev_base - 0.15f * run.prev_em;
    if (!raised && !(em < 0.7f * run.prev_em && std::fabs(base - run.prev_base) <= 0.05f * run.prev_em))
      return parts;
    float under_base = 0;
    for (int j = i + 1, seen = 0; j < count && seen < 24; ++j) {
      if (is_generated(j)) continue;
      ++seen;
      FS_MATRIX gm;
      const float size = float(api.FPDFText_GetFontSize(tp, j));
      if (!api.FPDFText_GetMatrix(tp, j, &gm) || gm.b != 0 || gm.c != 0 || !(size > 0))
        return FractionParts{};
      const auto o = transform.apply(gm.e, gm.f);
      if (parts.under < 0) {
        if (std::fabs(o[1] - base) <= 0.05f * em) continue;
        // Under the text's baseline but above the next line's, started
        // back near where the numerator starts.
        if (!(o[1] > run.prev_base + (raised ? 0 : 0.3f * run.prev_em) &&
              o[1] < run.prev_base + 0.6f * run.prev_em && o[0] <= left + 0.5f * em &&
              o[0] >= left - 1.5f * run.prev_em && size < 0.85f * run.prev_em))
          return parts;
        parts.under = j, under_base = o[1];
      } else if (std::fabs(o[1] - under_base) > 0.05f * em) {
        parts.after = j;
        return parts;
      }
    }
    if (parts.under >= 0) parts.after = count;
    return parts;
  };
  // A fraction that opens a line has no text before it to stand above: the
  // text after it, back at full size, gives the line. Its numerator is set
  // smaller than that text and a third of an em or more above its baseline,
  // its denominator as far under it, the two centred on each other (a
  // formula's scripts before a letter, "14" over "6", start together and
  // stand closer to the line). Without the parts apart, the denominator
  // runs on into the line's words.
  auto fraction_opening_line = [&](int i, float em, float base, float left, float right, float turned) {
    // The glyph before it ends the line above, well to its right.
    if (turned != 0 || !(em > 0) || !run.has_prev || run.rotation != 0 || !(run.prev_em > 0) ||
        run.prev_loose.l < right + 2 * em || run.prev_base > base - 0.5f * em)
      return FractionParts{};
    FractionParts parts;
    float under_base = 0, under_l = INFINITY, under_r = -INFINITY;
    for (int j = i + 1, seen = 0; j < count && seen < 24; ++j) {
      if (is_generated(j)) continue;
      ++seen;
      FS_MATRIX gm;
      FS_RECTF box;
      const float size = float(api.FPDFText_GetFontSize(tp, j));
      if (!api.FPDFText_GetMatrix(tp, j, &gm) || gm.b != 0 || gm.c != 0 || !(size > 0) ||
          !api.FPDFText_GetLooseCharBox(tp, j, &box))
        return FractionParts{};
      const auto o = transform.apply(gm.e, gm.f);
      const auto ink = transform.apply_box(box.left, box.bottom, box.right, box.top);
      if (parts.under < 0 && std::fabs(o[1] - base) <= 0.05f * em) {
        right = std::max(right, ink[2]);
        continue;
      }
      if (parts.under < 0) {
        if (!(o[1] > base + 0.6f * em && o[1] < base + 2 * em && o[0] <= left + 0.5f * em &&
              o[0] >= left - 1.5f * em && size < 1.2f * em))
          return FractionParts{};
        parts.under = j, under_base = o[1];
      }
      if (std::fabs(o[1] - under_base) <= 0.05f * em) {
        under_l = std::min(under_l, ink[0]), under_r = std::max(under_r, ink[2]);
        continue;
      }
      // Back on the line between the two parts, in the text's larger size,
      // after the null delimiter space TeX sets after a fraction (scripts
      // before a letter touch it but for the script space).
      if (!(em < 0.85f * size && o[0] > left && o[1] - base >= 0.3f * size &&
            under_base - o[1] >= 0.3f * size &&
            std::fabs((left + right) / 2 - (under_l + under_r) / 2) <= 0.1f * em &&
            o[0] - std::max(right, under_r) >= 0.08f * size))
        return FractionParts{};
      // A word of the line's text goes on after it: a formula's terms (a
      // math italic's letters) and signs there are left to the formula's
      // own reading.
      int k = j + 1;
      while (k < count && is_generated(k)) ++k;
      FS_MATRIX km;
      if (k >= count || !u_isalpha(UChar32(unicode_at(j))) || !u_isalpha(UChar32(unicode_at(k))) ||
          !api.FPDFText_GetMatrix(tp, k, &km))
        return FractionParts{};
      const auto next = transform.apply(km.e, km.f);
      if (std::fabs(next[1] - o[1]) > 0.05f * size || next[0] - ink[2] > 0.15f * size) return FractionParts{};
      if (const auto face = font_name_of(j); !face || named_italic(*face) == NamedItalic::math)
        return FractionParts{};
      parts.after = j;
      return parts;
    }
    return FractionParts{};
  };
  FractionParts fraction;

  // The right-hand tip of an overbrace drawn from the math extension font's
  // pieces (its label stands above, the formula under it). The label comes
  // before the formula and the text after the brace would run on in the
  // formula's run; the run is cut where the brace ends, so that the label
  // can be set after the formula it counts.
  struct BraceEnd {
    float right = 0, bottom = 0, em = 0;
  };
  std::optional<BraceEnd> brace_end;
  // Whether a glyph's ink stands on its baseline, as a ligature's letters
  // do; an accent drawn at the same code (a bitmap font's tie) stands
  // clear above it.
  auto ink_on_baseline = [&](int i) {
    double l, r, b, t;
    FS_MATRIX gm;
    const double em = api.FPDFText_GetFontSize(tp, i);
    if (!(em > 0) || !api.FPDFText_GetCharBox(tp, i, &l, &r, &b, &t) || !api.FPDFText_GetMatrix(tp, i, &gm) ||
        gm.b != 0 || gm.c != 0)
      return true;
    const float base = transform.apply(gm.e, gm.f)[1];
    const auto box = transform.apply_box(float(l), float(b), float(r), float(t));
    return box[3] >= base - 0.2f * float(em);
  };
  // LibreOffice shows a right-to-left line as seen, each letter's marks
  // drawn just before the letter with no advance, at the face's own offset
  // (DejaVu Sans sets a vav's dagesh and vowel a quarter em left of it,
  // inside the letter before). Measured from there, the gap from the mark
  // to its letter read as a word space ("\u05DC\u05D5 \u05BC\u05B8\u05D4").
  // Such a mark reaches over its letter's advance along the line: the
  // letter drawn next, and its loose box. Marks drawn after their letter
  // (read leftwards) stand past the next letter's right end and keep their
  // place.
  auto letter_of_mark = [&](int k) -> std::optional<std::pair<int, std::array<float, 4>>> {
    if (k < 0 || k >= count || is_generated(k) || !right_to_left_mark(unicode_at(k))) return std::nullopt;
    const float em = float(api.FPDFText_GetFontSize(tp, k));
    FS_RECTF mr, nr;
    if (!(em > 0) || !api.FPDFText_GetLooseCharBox(tp, k, &mr)) return std::nullopt;
    const auto mb = transform.apply_box(mr.left, mr.bottom, mr.right, mr.top);
    if (mb[2] - mb[0] > 0.05f * em) return std::nullopt;
    int j = k + 1;
    while (j < count && (is_generated(j) || right_to_left_mark(unicode_at(j)) || unicode_at(j) == 0xFFFD))
      ++j;
    if (j >= count || !right_to_left(unicode_at(j)) || !api.FPDFText_GetLooseCharBox(tp, j, &nr))
      return std::nullopt;
    const auto nb = transform.apply_box(nr.left, nr.bottom, nr.right, nr.top);
    // A narrow letter (an alef) takes its mark nearer its right end.
    const float reach = std::min(0.1f * em, 0.25f * (nb[2] - nb[0]));
    if (!(nb[2] > mb[0] + reach && nb[0] <= mb[0] + 0.5f * em && nb[1] < mb[3] && mb[1] < nb[3]))
      return std::nullopt;
    // Its ink over that letter: a sign set over the space between two
    // words (a pause mark in a Quran's text) is no mark of the next one.
    double il, ir, ib, it;
    if (!api.FPDFText_GetCharBox(tp, k, &il, &ir, &ib, &it)) return std::nullopt;
    const auto ink = transform.apply_box(float(il), float(ib), float(ir), float(it));
    const float mid = (ink[0] + ink[2]) / 2;
    if (ink[2] < ink[0] || mid < nb[0] - 0.05f * em || mid > nb[2] + 0.05f * em) return std::nullopt;
    // Set as read, each letter left of the one before, a mark drawn after
    // its letter may fall inside the next letter's box where a wide final
    // letter reaches under it: ink past that letter's right end, over the
    // letter before, is that letter's ("يَطلُ" then "بُ" otherwise).
    if (mid > nb[2] && run.open && run.has_prev && right_to_left(run.prev_base_char) &&
        nb[0] < run.prev_base_loose.l && mid >= run.prev_base_tight.l && mid <= run.prev_base_tight.r)
      return std::nullopt;
    return std::make_pair(j, nb);
  };
  auto note_brace_tip = [&](int i) {
    FPDF_FONT tfont = font_at(i);
    if (!tfont) return;
    const unsigned code = api.FPDFText_GetCharCode(tp, i);
    auto name = byte_text([&](void* b, unsigned long n) {
      return api.FPDFFont_GetCharGlyphName(tfont, code, static_cast<char*>(b), n);
    });
    // The ink's box: the extension font's loose boxes reach far below.
    double l, r, bt, t;
    const float em = float(api.FPDFText_GetFontSize(tp, i));
    if (!name || (*name != "bracehtipdownright" && *name != "bracehtipdownleft") || !(em > 0) ||
        !api.FPDFText_GetCharBox(tp, i, &l, &r, &bt, &t))
      return;
    const auto b = transform.apply_box(float(l), float(bt), float(r), float(t));
    // An underbrace's middle is the same tip with its mirror right after
    // it: no end there.
    if (*name == "bracehtipdownleft") {
      if (brace_end && std::fabs(b[0] - brace_end->right) <= 0.2f * em) brace_end.reset();
      return;
    }
    // Only a brace with a label: the run just before its tips, in a
    // smaller size, stands over it. A brace alone keeps its line's runs.
    float label_bottom = 0, label_right = 0, label_size = 0;
    if (run.open) {
      label_bottom = run.box.b, label_right = run.box.r, label_size = run.font_size;
    } else if (!items.empty()) {
      const TextItem& last = items.back();
      label_bottom = last.y + last.height, label_right = last.x + last.width;
      label_size = last.font_size.value_or(0);
    }
    if (!(label_size > 0 && label_size < 0.85f * em && label_bottom <= b[1] + 0.15f * em &&
          label_bottom >= b[1] - em && label_right <= b[2] + 0.1f * em))
      return;
    brace_end = BraceEnd{b[2], b[3], em};
  };

  auto script_returns_at = [&](int i) {
    int j = i + 1;
    while (j < count && is_generated(j)) ++j;
    if (j >= count || run.rotation != 0 || run.prev_em <= 0 || !spaced_word_char(unicode_at(j))) return false;
    const float em = float(api.FPDFText_GetFontSize(tp, j));
    FS_MATRIX gm;
    FS_RECTF lr;
    if (!(em > 0 && run.prev_em < 0.85f * em && run.font_size >= 0.85f * em) ||
        !api.FPDFText_GetMatrix(tp, j, &gm) || !api.FPDFText_GetLooseCharBox(tp, j, &lr) || gm.b != 0 ||
        gm.c != 0 || gm.a <= 0 || gm.d == 0)
      return false;
    const float base = transform.apply(gm.e, gm.f)[1];
    const auto lb = transform.apply_box(lr.left, lr.bottom, lr.right, lr.top);
    const float rise = std::fabs(base - run.prev_base), along = lb[0] - run.prev_loose.r;
    return rise > 0.12f * em && rise < 0.8f * em && along > -0.02f * em && along < 0.1f * em;
  };

  // A right-to-left line set in the order it is read (LuaTeX's TRT): each
  // glyph stands left of the one before, and the engine takes every such
  // step back for a line break. The line goes on where the next glyph
  // stands on the run's line and starts within a word space of the run's
  // left end, the letters on both sides right to left, figures or marks; a
  // mark set over the last glyph is passed over for the glyph after it.
  auto is_mark = [](uint32_t c) { return u_charType(UChar32(c)) == U_NON_SPACING_MARK; };
  // Whether the open run may go on leftwards: an upright run that reads
  // so already, or holds one glyph so far (with the marks over it), not
  // ending in a left-to-right letter nor set in a fixed-width face.
  auto run_may_read_leftward = [&] {
    // Asked at every line break: a run ending in a left-to-right letter,
    // nearly all of them, is let go before anything is looked up or copied.
    if (!run.open || !run.has_prev || run.rotation != 0 || run.prev_em <= 0 || left_to_right(run.prev_char))
      return false;
    // A fixed-width face sets its marks in cells of their own: its glyphs
    // are read one by one, cell to cell, when the lines are formed.
    if (run.mono_chars > 0 || !run.font) return false;
    auto fixed = fixed_width_fonts.find(run.font);
    if (fixed == fixed_width_fonts.end())
      fixed = fixed_width_fonts.emplace(run.font, uniform_advances(run.font)).first;
    if (fixed->second) return false;
    if (!run.read_leftward) {
      std::string t = run.text;
      while (!t.empty() && is_mark(last_code_point(t))) drop_last_code_point(t);
      if (t.empty()) return false;
      drop_last_code_point(t);
      if (!t.empty()) return false;
    }
    return true;
  };
  // Whether a glyph with the loose box `r`, its baseline at `base`, goes on
  // the open run leftwards: on the run's line, its right end at the run's
  // left end or a word space short of it.
  // A mark set after the run's last letter may reach left of that letter
  // (a damma over a narrow lam): the next letter still meets the letter.
  auto stands_on_leftward = [&](const ExtractRect& r, float base) {
    const float em = run.prev_em;
    const float end = is_mark(run.prev_char) && right_to_left(run.prev_base_char)
                          ? std::max(run.box.l, run.prev_base_loose.l)
                          : run.box.l;
    return std::fabs(base - run.prev_base) <= 0.1f * em && r.r <= end + 0.1f * em &&
           r.r >= run.box.l - 0.6f * em;
  };
  auto reads_on_leftward = [&](int i) {
    if (!run_may_read_leftward()) return false;
    auto next_glyph = [&](int j) {
      while (j < count && is_generated(j)) ++j;
      return j;
    };
    const float em = run.prev_em;
    const ExtractRect& p = run.prev_loose;
    auto box_of = [&](int j, ExtractRect& r) {
      FS_RECTF lr;
      if (!api.FPDFText_GetLooseCharBox(tp, j, &lr)) return false;
      const auto b = transform.apply_box(lr.left, lr.bottom, lr.right, lr.top);
      r = {b[0], b[1], b[2], b[3]};
      return true;
    };
    int j = next_glyph(i + 1);
    ExtractRect r;
    while (j < count && is_mark(unicode_at(j))) {
      if (!box_of(j, r) || r.l < p.l - 0.2f * em || r.r > p.r + 0.2f * em || r.b < p.t - em || r.t > p.b)
        return false;
      j = next_glyph(j + 1);
    }
    if (j >= count) return false;
    const uint32_t next = unicode_at(j);
    if (left_to_right(next) || u_isspace(UChar32(next))) return false;
    if (!(run.read_leftward || right_to_left(run.prev_char) || right_to_left(next))) return false;
    FS_MATRIX gm;
    if (!box_of(j, r) || !api.FPDFText_GetMatrix(tp, j, &gm)) return false;
    return stands_on_leftward(r, transform.apply(gm.e, gm.f)[1]);
  };

  // Text faces whose descriptor's ascent and descent span well under an em
  // (an x-height given for the ascent, no descent), with those metrics per
  // mille of the size. A face's lower-case letters whose ink rises above
  // that ascent say it is too short, and so do its figures rising well
  // above it, unless its ascenders stand at the ascent: a small-capital
  // face's descriptor is right for its small capitals (its "h" is the
  // ascent), though its capitals and figures rise above it (CMCSC's and
  // Latin Modern's by 0.16 em, as high as a short text face's do). A
  // symbol font's glyphs say nothing.
  struct ShortFace {
    FPDF_FONT font;
    bool on;
    float ascent, descent;
    bool letters_rise = false, figures_rise = false, ascenders_flat = false;
    int8_t typewriter = -1;  // whether its name says typewriter type: read once a face, not at each glyph
  };
  std::vector<ShortFace> short_faces;
  // The face's entry when it is short, none otherwise; the pointer holds until the next new face.
  auto short_face = [&](FPDF_FONT f) -> ShortFace* {
    for (auto& s : short_faces)
      if (s.font == f) return s.ascent != 0 ? &s : nullptr;
    float a = 0, d = 0;
    // An ascent under a third of an em is no text face's x-height: picture
    // mode's line and circle fonts give such, their glyphs pieces of lines.
    bool small = f && api.FPDFFont_GetAscent(f, 1000, &a) && api.FPDFFont_GetDescent(f, 1000, &d) && a > d &&
                 a - d < 600 && a >= 330;
    short_faces.push_back({f, false, small ? a : 0, small ? d : 0});
    return small ? &short_faces.back() : nullptr;
  };
  FPDF_FONT signs_font = nullptr;
  ShortFace* signs_face = nullptr;
  for (int i = 0; i < count; ++i) {
    uint32_t u = unicode_at(i);
    // No capitals: they rise above a small-capital face's ascent too.
    const bool lower = u >= 'a' && u <= 'z', figure = u >= '0' && u <= '9';
    // An Arabic or Hebrew typewriter face has no small letters to tell:
    // its letters that rise over the ascent (an alef, a lam) say it as
    // well, inside a word of that face. Its glyphs are read cell by cell,
    // each boxed on its own, and boxed short each stood apart from the
    // Latin code of its line. A symbol face's lone Hebrew letter (the AMS
    // fonts' gimel in a table of signs) is no such face's.
    const bool rtl_letter = !lower && !figure && rtl_alpha(u) && i + 1 < count && rtl_alpha(unicode_at(i + 1));
    FPDF_FONT f = lower || figure || rtl_letter ? font_at(i) : nullptr;
    if (!f) continue;
    if (f != signs_font) signs_font = f, signs_face = short_face(f);
    ShortFace* s = signs_face;
    if (!s || s->letters_rise) continue;
    if (rtl_letter) {
      if (font_at(i + 1) != f) continue;
      // Its name says so (the dad package's "Dad-Mono"): its word space is
      // narrower than its cells, so its advances are not all one width.
      if (s->typewriter < 0) {
        const auto name = font_name_of(i);
        s->typewriter = name && name_style(*name).mono ? 1 : 0;
      }
      if (s->typewriter == 0) continue;
    }
    // A figure says no more once one has risen; a letter may yet rise.
    if (figure && s->figures_rise) continue;
    const bool ascender = std::string_view("bdhklt").find(char(u)) != std::string_view::npos;
    FS_RECTF lr;
    double l, r, b, t;
    const double em = api.FPDFText_GetFontSize(tp, i);
    if (!(em > 0 && api.FPDFText_GetLooseCharBox(tp, i, &lr) &&
          api.FPDFText_GetCharBox(tp, i, &l, &r, &b, &t) && lr.top > lr.bottom))
      continue;
    const double rise = t - lr.top;
    if ((lower || rtl_letter) && rise > 0.1 * em) s->letters_rise = true;
    if (figure && rise > 0.15 * em) s->figures_rise = true;
    if (ascender && std::fabs(rise) < 0.03 * em) s->ascenders_flat = true;
  }
  for (auto& s : short_faces) s.on = s.letters_rise || (s.figures_rise && !s.ascenders_flat);
  std::vector<int> late;
  std::vector<int> order =
      drawing_order_with_late_glyphs_in_place(api, tp, count, page_rot, chars.get(), late);
  early_signs_in_place(api, tp, count, page_rot, chars.get(), order, late);
  const ShortFace* short_box = nullptr;
  FPDF_FONT short_font = nullptr;
  // A mark of no width drawn between two glyphs (below), held for the next.
  std::string carried_mark;
  // The glyphs of an Indic face left out for want of Unicode since the last
  // glyph set (a conjunct the face's map does not tell, below): their
  // advances along the line, within the run, ink and not white between
  // that glyph and the next; and the box of them all, with their face and
  // size. None once a glyph is set.
  struct Untold {
    std::vector<std::pair<float, float>> advances;
    ExtractRect lead{INFINITY, INFINITY, -INFINITY, -INFINITY};
    FPDF_FONT font = nullptr;
    float em = 0;
  } left_out;
  for (size_t order_at = 0; order_at < order.size(); ++order_at) {
    const int i = order[order_at];
    uint32_t u = unicode_at(i);
    bool generated = is_generated(i);
    bool valid = valid_scalar(u);
    if (chars[size_t(i)].echo) continue;
    if (skip_invisible && chars[size_t(i)].mode == 3) {
      if (debug) diagnostic_printf("[extract-debug] i=%d SKIP invisible unicode=0x%04X\n", i, u);
      continue;
    }
    std::string extra;      // ligature-slot or repair text after the first character
    int map_error_at = -1;  // whether the font's Unicode map fails this character, once asked
    auto map_error_here = [&] {
      if (map_error_at < 0) map_error_at = char_has_unicode_map_error(text_page, i) ? 1 : 0;
      return map_error_at == 1;
    };
    bool repaired = false;
    const FPDF_FONT font = font_at(i);
    // The glyph's code in its font, asked once: only a glyph the page draws has one to ask for.
    const unsigned code = !generated && font ? api.FPDFText_GetCharCode(tp, i) : 0;
    // Whether the engine spells a glyph's letters itself from character s
    // on, each a character of the glyph's code.
    auto spells_glyph = [&](const std::u32string& letters, unsigned glyph, int s) {
      const int n = int(letters.size());
      if (s < 0 || s + n > count) return false;
      for (int k = 0; k < n; ++k)
        if (unicode_at(s + k) != letters[size_t(k)] || api.FPDFText_GetCharCode(tp, s + k) != glyph)
          return false;
      return true;
    };
    if (!generated && font) {
      if (font != state_font) state_font = font, font_state = &repair.font_glyph_state(font);
      if (auto wide = repair.wide_glyph_name(*font_state, code, u)) u = *wide, valid = true;
    }
    if (!generated) {
      bool suspicious = u == 0 || (u >= 1 && u <= 8) || u == 11 || u == 12 || (u >= 14 && u <= 31) ||
                        u == 0xFFFE || u == 0xFFFF || is_private_use(u);
      if (font) {
        if (font != state_font) state_font = font, font_state = &repair.font_glyph_state(font);
        auto& state = *font_state;
        auto text = repair.repair_glyph(state, code, u, suspicious, map_error_here());
        if (text && !text->empty()) {
          std::u32string cps = decode_utf8(*text);
          std::string own;
          if (valid) append_utf8(own, u);
          bool contains = valid && text->find(own) != std::string::npos;
          // A ligature named by its letters ("f_i") that the engine reads as
          // its first letter only, with no second character after it: the
          // name's letters stand for it ("file", not "fle"). A later letter
          // of a ligature the engine spells out opens none ("f_f_j"'s second
          // "f" read so made "fffjj").
          bool first_only = false;
          if (contains && !suspicious && cps.size() >= 2 && cps[0] == u) {
            uint32_t next = i + 1 < count ? unicode_at(i + 1) : 0;
            first_only = next != cps[1];
            for (int k = 1; first_only && k < int(cps.size()); ++k)
              if (spells_glyph(cps, code, i - k)) first_only = false;
          }
          if (cps.size() < 2 || suspicious || !valid || !contains || first_only) {
            u = cps[0];
            for (size_t k = 1; k < cps.size(); ++k) append_utf8(extra, cps[k]);
            valid = true;
            repaired = true;
          }
        }
        // The same where the font's Unicode map is trusted but leaves the
        // ligature out, and the engine falls back on the glyph's name. Where
        // the engine spells the name itself, each letter a character of the
        // glyph's code, the letters are there already.
        if (!repaired && !suspicious && valid)
          if (auto letters = repair.joined_glyph_name(state, code, u)) {
            std::u32string cps = decode_utf8(*letters);
            const int n = int(cps.size());
            bool spelled = false;
            for (int k = 0; k < n && !spelled; ++k) spelled = spells_glyph(cps, code, i - k);
            if (n >= 2 && !spelled) {
              for (int k = 1; k < n; ++k) append_utf8(extra, cps[size_t(k)]);
              repaired = true;
            }
          }
      }
    }
    // Glyph k+1 drawn where glyph k starts: a space or a mark that the next
    // glyph takes back at once, as the three rules below read it.
    auto taken_back = [&](int k, double em) {
      FS_RECTF here, next;
      return api.FPDFText_GetLooseCharBox(tp, k, &here) && api.FPDFText_GetLooseCharBox(tp, k + 1, &next) &&
             std::fabs(next.left - here.left) < 0.05 * em;
    };
    // A kashida stretched by XeTeX draws a row of such spaces between two
    // joined letters, each taken back at once by the next ("اﻟ", three
    // spaces, "ﻠ"): the row is one joint, read as its last space is below.
    // Read as spaces, they parted the word into its letters.
    if ((u == 0xA0 || u == ' ') && !generated && run.open && right_to_left(run.prev_char)) {
      double em = api.FPDFText_GetFontSize(tp, i);
      auto space_at = [&](int k) {
        return k < count && (unicode_at(k) == ' ' || unicode_at(k) == 0xA0) && !is_generated(k);
      };
      int j = i;
      while (em > 0 && space_at(j + 1) && taken_back(j, em)) ++j;
      if (j > i && j + 1 < count && right_to_left(unicode_at(j + 1))) {
        if (debug) diagnostic_printf("[extract-debug] i=%d SKIP kashida space\n", i);
        continue;
      }
    }
    // XeTeX maps a zero-width non-joiner between Persian letters to a space
    // or a no-break space that the next letter takes back at once ("پایان‌نامه"):
    // the word goes on, its letters in their parted forms. The letters may
    // be shown either way along the line. A line turned a quarter (a stamp
    // up the margin) runs along the page's height, where every glyph's box
    // starts at one left edge: there the space is taken back up or down.
    // A face that kerns the letters across the joiner takes the next letter
    // back a little further, past the space's own start (by up to 0.15 em);
    // a word space never does.
    // A joiner typed at a word's end, before its word space ("پنجرۀ‌ باز"),
    // is drawn where the next word begins, the white of the word space
    // between it and the letter drawn before it: that white parts the words.
    if ((u == 0xA0 || u == ' ') && !generated && run.open && right_to_left(run.prev_char) && i + 1 < count &&
        right_to_left(unicode_at(i + 1))) {
      FS_RECTF here, next, before;
      FS_MATRIX sm;
      double em = api.FPDFText_GetFontSize(tp, i);
      const bool across = api.FPDFText_GetMatrix(tp, i, &sm) && std::fabs(sm.a) < std::fabs(sm.b);
      auto apart = [&](const FS_RECTF& a, const FS_RECTF& b) {
        return across ? std::max(a.bottom - b.top, b.bottom - a.top)
                      : std::max(a.left - b.right, b.left - a.right);
      };
      // The letter before is the one before a kashida's row of spaces, each
      // taken back at once, that ends here: where a joiner's space is drawn
      // twice over at the next word's start, the white before the pair still
      // parts the words ("با" then "نوشتار").
      int b = i - 1;
      while (em > 0 && b > 0 && !is_generated(b) && (unicode_at(b) == ' ' || unicode_at(b) == 0xA0) &&
             taken_back(b, em))
        --b;
      if (em > 0 && api.FPDFText_GetLooseCharBox(tp, i, &here) &&
          api.FPDFText_GetLooseCharBox(tp, i + 1, &next) &&
          (across ? std::fabs(next.bottom - here.bottom) < 0.05 * em ||
                        std::fabs(next.top - here.top) < 0.05 * em
                  : (next.left < here.left + 0.05 * em && next.left > here.left - 0.15 * em) ||
                        std::fabs(next.right - here.right) < 0.05 * em) &&
          !(b >= 0 && !is_generated(b) && right_to_left(unicode_at(b)) &&
            api.FPDFText_GetLooseCharBox(tp, b, &before) && apart(before, here) > 0.05 * em))
        u = 0x200C;
    }
    // So XeTeX sets a mark of no width between a Persian figure and the
    // dash after it in a section's number ("۲−۱"): a space the dash takes
    // back at once, touching the figure. No word space parts the number. A
    // number's figures are set left to right even in right-to-left text, so
    // only a figure drawn left of the mark, touching it, is the number's.
    if ((u == 0xA0 || u == ' ') && !generated && run.open && is_own_figure(run.prev_char) && i > 0 &&
        i + 2 < count && unicode_at(i - 1) == run.prev_char && !is_generated(i + 1) &&
        (unicode_at(i + 1) == 0x2212 || unicode_at(i + 1) == '-') && is_own_figure(unicode_at(i + 2))) {
      FS_RECTF here, before;
      const double em = api.FPDFText_GetFontSize(tp, i);
      if (em > 0 && api.FPDFText_GetLooseCharBox(tp, i, &here) && taken_back(i, em) &&
          api.FPDFText_GetLooseCharBox(tp, i - 1, &before) && before.left < here.left &&
          here.left - before.right < 0.05 * em) {
        if (debug) diagnostic_printf("[extract-debug] i=%d SKIP mark between figure and dash\n", i);
        continue;
      }
    }
    // The piece of a wavy underline LaTeX's symbol font draws in a row
    // under the words (`\uwave`: lasy's glyph 58, which reads as a colon):
    // a drawing, not text. Chained into the line it meets, it ran the
    // words together with colons, or made one run of two words' lines
    // that the next drawn over it then took for a copy and dropped.
    if (u == ':' && code == 58 && !generated && font) {
      auto name = font_name_of(i);
      std::string_view n = name ? std::string_view(*name) : std::string_view();
      if (size_t plus = n.find('+'); plus != std::string_view::npos) n.remove_prefix(plus + 1);
      if (n.size() > 4 && (n.substr(0, 4) == "LASY" || n.substr(0, 4) == "lasy") &&
          std::all_of(n.begin() + 4, n.end(), [](char c) { return c >= '0' && c <= '9'; })) {
        if (debug) diagnostic_printf("[extract-debug] i=%d SKIP wavy underline piece\n", i);
        continue;
      }
    }
    if (!repaired) {
      if ((u == 0 || u == 0xFFFD) && !generated) note_brace_tip(i);
      if (u == 0 || u == 0xFFFE || u == 0xFFFF) {
        if (debug) diagnostic_printf("[extract-debug] i=%d SKIP sentinel unicode=0x%04X\n", i, u);
        continue;
      }
      if (!valid) {
        if (debug) diagnostic_printf("[extract-debug] i=%d SKIP invalid unicode=0x%04X\n", i, u);
        continue;
      }
      // A glyph that neither the font's Unicode map nor its name nor its
      // outline tells (a math font's rarer symbols) is left out and counted,
      // rather than set as U+FFFD in the text.
      if (u == 0xFFFD) {
        if (unmapped_glyphs) ++*unmapped_glyphs;
        // An icon of a symbol face set between word spaces after a word,
        // on its line and no taller than its size (an envelope before
        // each package's name), is ink, not white: a word after it is
        // measured from its right end (below). Measured from the word, the
        // white of the icon and its two spaces parted the line as a
        // column's gap would. A glyph of the text's own face left out (a
        // figure), one after a figure (a glyph chart's cell) and a sign
        // between a formula's letters, italic, are no such icon.
        auto after_word = [&] {
          const size_t from = run.text.find_last_of(' ');
          size_t letters = 0;
          for (size_t k = from == std::string::npos ? 0 : from + 1; k < run.text.size();)
            letters += u_isalpha(UChar32(next_code_point(run.text, k))) ? 1 : 0;
          return letters >= 2;
        };
        const bool icon = run.open && run.has_prev && run.space_pending && run.rotation == 0 &&
                          !run.read_leftward && run.prev_em > 0 && font && font != run.prev_face &&
                          !run.spans.empty() && !run.spans.back().style->italic && after_word();
        // A conjunct of an Indic face that the face's map leaves out ("ह्य"
        // of "ह्या") takes its advance all the same: the white either side
        // of it is what parts the glyphs round it. Measured across it, a
        // justified line's words came apart at each such glyph, and where
        // those lined up down the lines the paragraph read as a table.
        if (!generated && font && page_rot == 0 && !icon) {
          FS_RECTF gr;
          const float em = float(api.FPDFText_GetFontSize(tp, i));
          if (em > 0 && api.FPDFText_GetCharAngle(tp, i) == 0 && api.FPDFText_GetLooseCharBox(tp, i, &gr)) {
            const auto b = transform.apply_box(gr.left, gr.bottom, gr.right, gr.top);
            const ExtractRect g{b[0], b[1], b[2], b[3]};
            if (g.r > g.l && g.r - g.l <= 3 * em && g.b > g.t) {
              if (run.open && !run.read_leftward && run.rotation == 0 && font == run.prev_face &&
                  indic_char(run.prev_char) && g.l >= run.prev_loose.l && g.t < run.prev_loose.b &&
                  run.prev_loose.t < g.b)
                left_out.advances.emplace_back(g.l, g.r);
              // One that opens a word keeps its place at the word's left.
              if (left_out.font == font && g.l >= left_out.lead.l && g.l <= left_out.lead.r + 0.3f * em &&
                  g.t < left_out.lead.b && left_out.lead.t < g.b)
                left_out.lead.r = std::max(left_out.lead.r, g.r);
              else
                left_out.lead = g, left_out.font = font;
              left_out.em = em;
            }
          }
        }
        if (!pictured && !icon) continue;
        double l, r, b, t;
        const bool boxed = api.FPDFText_GetCharBox(tp, i, &l, &r, &b, &t);
        // Half an inch each way at the least: no letter or symbol of a text
        // is that large, a figure drawn as a glyph is.
        if (pictured && boxed) {
          const auto box = transform.apply_box(float(l), float(b), float(r), float(t));
          if (box[2] - box[0] >= 36 && box[3] - box[1] >= 36) pictured->push_back(box);
        }
        if (boxed && icon && api.FPDFText_GetCharAngle(tp, i) == 0) {
          const auto box = transform.apply_box(float(l), float(b), float(r), float(t));
          const float em = run.prev_em, from = std::max(run.prev_tight.r, run.unmapped_r);
          if (box[3] - box[1] > 0 && box[3] - box[1] <= 1.5f * em && box[0] >= from && box[0] - from <= em &&
              box[1] < run.prev_tight.b && run.prev_tight.t < box[3])
            run.unmapped_r = box[2], run.unmapped_at = i;
        }
        continue;
      }
      if (u == 0x0002) u = '-';
      static const char* kLigatures[] = {"ff", "ft", "fi", "Th", "ffi", "fl"};
      if (u >= 0x1A && u <= 0x1F && ink_on_baseline(i)) {
        std::string lig = kLigatures[u - 0x1A];
        u = uint32_t(lig[0]);
        extra = lig.substr(1);
      }
    }
    // A typographic ligature (the Unicode map of Chromium's and Word's PDFs names U+FB01 for "fi") is
    // its letters, so that the text is found and copied as it reads.
    if (u >= 0xFB00 && u <= 0xFB06) {
      std::string lig = expand_ligature(u);
      u = uint32_t(lig[0]);
      extra = lig.substr(1) + extra;
    }
    if (u >= 0x2E80 && u <= 0x2FDF) u = radical_as_ideograph(u);
    // Hyphens and the minus sign read as "-"; en and em dashes stay what
    // they are, so that only a hyphen at a line's end joins a word's halves.
    // Curly quotes stay as the PDF has them too (the text is searched and
    // copied as it reads); primes read as ASCII quotes.
    const bool minus = u == 0x2212;
    if ((u >= 0x2010 && u <= 0x2012) || u == 0x2212)
      u = '-';
    else if (u == 0x2032)
      u = '\'';
    else if (u == 0x2033)
      u = '"';
    if (u == '\n' || u == '\r') {
      // The engine breaks the line where a superscript comes back down to
      // the baseline (a rise over half the script's size); the term after it
      // goes on the same line, right after the script.
      if (generated && reads_on_leftward(i)) {
        // The next gap is measured from the run's left end, not from a
        // mark over its glyph.
        if (!run.read_leftward) run.prev_loose.l = run.prev_tight.l = run.box.l;
        run.read_leftward = true;
      } else if (!(generated && run.open && script_returns_at(i)))
        close_run();
      continue;
    }
    // The engine's space before such marks or between them and their letter
    // is none where the letter touches the glyph before.
    if (u == ' ' && generated && run.open) {
      int k = i + 1;
      while (k < count && is_generated(k)) ++k;
      if (k == marked_letter) continue;
      if (const auto letter = letter_of_mark(k))
        if (letter->second[0] <= run.prev_loose.r + 0.1f * run.font_size) continue;
    }
    // LibreOffice draws the word spaces of a right-to-left stretch inside a
    // line before the stretch's letters, each where it stands: such a space
    // lies past the letter drawn next, which goes on right after the glyph
    // before. It parts nothing there; the gaps between the letters' words
    // do.
    if (u == ' ' && !generated && run.open) {
      int k = i + 1;
      while (k < count && (is_generated(k) || unicode_at(k) == ' ')) ++k;
      FS_RECTF sr, nr;
      float em = 0;
      if (k < count && (right_to_left(unicode_at(k)) || right_to_left_mark(unicode_at(k))) &&
          (em = float(api.FPDFText_GetFontSize(tp, i))) > 0 && api.FPDFText_GetLooseCharBox(tp, i, &sr) &&
          api.FPDFText_GetLooseCharBox(tp, k, &nr)) {
        const auto sb = transform.apply_box(sr.left, sr.bottom, sr.right, sr.top);
        const auto nb = transform.apply_box(nr.left, nr.bottom, nr.right, nr.top);
        if (nb[2] + 0.5f * em < sb[0] && std::fabs(nb[0] - run.prev_loose.r) <= 0.5f * em) continue;
      }
    }
    // A right-to-left stretch inside a left-to-right line is drawn from its
    // right end leftwards (LuaTeX's); the stop after it goes on at that
    // right end, touching it, far right of the letter drawn last. The
    // engine's space for that jump parts nothing ("\u063A\u0636\u0639\u062F ."):
    // the stop is a piece of its own, which the line reads after the
    // stretch where it touches it. The stretch may end in a vowel over or
    // under its last letter.
    if (u == ' ' && generated && run.open &&
        (right_to_left(run.prev_char) || (is_mark(run.prev_char) && right_to_left(run.prev_base_char))) &&
        run.rotation == 0) {
      int k = i + 1;
      while (k < count && is_generated(k)) ++k;
      FS_RECTF nr;
      const float em = run.prev_em;
      if (k < count && em > 0 && !right_to_left(unicode_at(k)) && !right_to_left_mark(unicode_at(k)) &&
          !u_isalnum(UChar32(unicode_at(k))) && api.FPDFText_GetLooseCharBox(tp, k, &nr)) {
        const auto nb = transform.apply_box(nr.left, nr.bottom, nr.right, nr.top);
        if (std::fabs(nb[0] - run.box.r) <= 0.1f * em && nb[0] > run.prev_loose.r + 0.5f * em) {
          close_run();
          continue;
        }
      }
    }
    if (u == ' ') {
      if (run.open) run.space_pending = true;
      if (run.open && !generated) {
        run.space_glyph_last = true;
        FS_RECTF sr;
        run.space_box = {};
        if (api.FPDFText_GetLooseCharBox(tp, i, &sr)) {
          const auto sb = transform.apply_box(sr.left, sr.bottom, sr.right, sr.top);
          run.space_box = {sb[0], sb[1], sb[2], sb[3]};
        }
      }
      prev_cjk = false;
      continue;
    }
    if (generated) {
      if (debug) diagnostic_printf("[extract-debug] i=%d SKIP generated unicode=0x%04X\n", i, u);
      continue;
    }
    // A mark of no width the font draws as a glyph between two others (TeX's
    // compound-word mark, U+200C, set at each end of a code name) has no
    // box to measure a word space from: the space either side of it is
    // the white between the glyphs round it ("\chardef" then "command",
    // "format" then "platex.fmt"). It goes on with the glyph drawn next
    // on its line, at most an em on. Only between Latin text's glyphs:
    // beside other scripts (CJK text sets no word spaces) it stays where
    // it is drawn.
    auto latin = [](uint32_t c) { return c > ' ' && c < 0x250; };
    if ((u == 0x200B || u == 0x200C || u == 0x200D || u == 0x2060) && unicode_at(i) == u && run.open &&
        order_at + 1 < order.size() && order[order_at + 1] == i + 1 && !is_generated(i + 1) &&
        latin(unicode_at(i + 1)) && latin(run.prev_char)) {
      FS_RECTF mr, nr;
      const float em = float(api.FPDFText_GetFontSize(tp, i));
      if (em > 0 && api.FPDFText_GetLooseCharBox(tp, i, &mr) &&
          api.FPDFText_GetLooseCharBox(tp, i + 1, &nr)) {
        const auto mb = transform.apply_box(mr.left, mr.bottom, mr.right, mr.top);
        const auto nb = transform.apply_box(nr.left, nr.bottom, nr.right, nr.top);
        if (std::fabs(mb[2] - mb[0]) <= 0.01f * em && nb[0] >= mb[0] - 0.01f * em && nb[0] - mb[2] <= em &&
            nb[1] < mb[3] && mb[1] < nb[3]) {
          append_utf8(carried_mark, u);
          continue;
        }
      }
    }
    // The character's size as set and its angle, asked once.
    const double char_em = api.FPDFText_GetFontSize(tp, i);
    const float char_angle = api.FPDFText_GetCharAngle(tp, i);
    FS_RECTF lr;
    if (!api.FPDFText_GetLooseCharBox(tp, i, &lr)) continue;
    // A bitmap face whose font matrix turns its glyph space upside down,
    // set with a text matrix turned round as well so that its glyphs stand
    // upright (dvips's Type 3 fonts as Ghostscript writes them), is boxed
    // as if turned by the text matrix alone: from its baseline down, its
    // code lines then most of a line below their own margin numbers. The
    // box turned back about the baseline is the upright glyph's.
    if (FS_MATRIX fm{}; font && api.FPDFFont_GetType(font) == FPDF_FONT_TYPE3 &&
                        api.FPDFText_GetMatrix(tp, i, &fm) && fm.b == 0 && fm.c == 0 && fm.a > 0 && fm.d < 0 &&
                        fm.f - lr.bottom > 2 * (lr.top - fm.f)) {
      const float base = static_cast<float>(fm.f), top = lr.top;
      lr.top = 2 * base - lr.bottom;
      lr.bottom = 2 * base - top;
    }
    // A letter struck at a slight slant and struck again upright over it
    // (a typewriter face whose uneven strikes are drawn as the same glyph
    // turned a few degrees, once or three times, then upright) is the
    // upright strike: read as its own, each slanted strike opens a run at
    // its slant, apart from the line, and its letters come out twice.
    if (slight_turn(char_angle) && upright_strike_over(i, lr)) {
      if (debug) diagnostic_printf("[extract-debug] i=%d SKIP slanted strike\n", i);
      continue;
    }
    auto lb = transform.apply_box(lr.left, lr.bottom, lr.right, lr.top);
    ExtractRect loose{lb[0], lb[1], lb[2], lb[3]};
    // A glyph set back into its line from a fallback face keeps to the
    // height of the glyph beside it: that face's taller box would make the
    // line taller and set it apart from the lines round it.
    if (!late.empty() && late[size_t(i)] > 0) {
      FS_RECTF nr;
      if (api.FPDFText_GetLooseCharBox(tp, late[size_t(i)] - 1, &nr)) {
        const auto nb = transform.apply_box(nr.left, nr.bottom, nr.right, nr.top);
        if (nb[1] < nb[3] && nb[1] < loose.b && loose.t < nb[3]) loose.t = nb[1], loose.b = nb[3];
      }
    }
    if (font && font != facts_font) facts_font = font, last_facts = &facts_of(font);
    FontFacts* facts = font ? last_facts : nullptr;
    // The width the font gives the glyph's code at its size, asked once.
    std::optional<float> code_width;
    if (facts) {
      FontFacts::CodeWidth& slot = facts->code_widths[code & 0xFF];
      const auto size_bits = std::bit_cast<uint32_t>(float(char_em));
      if (slot.known == 0 || slot.code != code || slot.size_bits != size_bits) {
        auto w = font_glyph_width_from_char_code(font, code, float(char_em));
        slot = {code, size_bits, w.value_or(0), uint8_t(w ? 2 : 1)};
      }
      if (slot.known == 2) code_width = slot.width;
    }
    // A Type 1 program that gives every glyph a full em (LibreOffice's
    // subsets of OpenType faces) widens each glyph's box to that, while the
    // page sets the glyphs by the font's widths: the box ends where the
    // width for its code does, and word spaces are measured from there.
    if (page_rot == 0 && char_angle == 0) {
      if (char_em > 0 && std::fabs(double(loose.r - loose.l) - char_em) <= 0.01 * char_em) {
        // Set stretched across, a glyph narrower than an em can span one:
        // its box is the stretched advance, no full-em program's.
        FS_MATRIX m{};
        const bool stretched =
            api.FPDFText_GetMatrix(tp, i, &m) && std::fabs(std::hypot(m.a, m.b) - 1.0) > 0.01;
        if (facts && facts->type == 1 && !stretched) {
          auto w = code_width;
          if (w && *w > 0 && *w < 0.9 * char_em) loose.r = loose.l + *w;
        }
      }
    }
    // A descriptor whose ascent and descent span well under an em (an x-height
    // given for the ascent, no descent) boxes its glyphs shorter than the
    // faces beside them, and a line's runs then stand at different heights:
    // such a box spans a text face's ascent and descent from the baseline.
    bool boxed_short = false;
    if (page_rot == 0 && char_angle == 0) {
      if (font != short_font) {
        short_font = font;
        short_box = nullptr;
        for (const auto& sf : short_faces)
          if (sf.font == font && sf.on) short_box = &sf;
      }
      if (short_box) {
        const float h = loose.b - loose.t, span = short_box->ascent - short_box->descent;
        const float base = loose.t + h * short_box->ascent / span;
        loose.t = base - h * std::max(short_box->ascent, 700.0f) / span;
        loose.b = base - h * std::min(short_box->descent, -200.0f) / span;
        boxed_short = true;
      }
    }
    if (loose.b - loose.t < 0.5f) {
      if (debug)
        diagnostic_printf("[extract-debug] i=%d SKIP zero-height height=%.2f\n", i, loose.b - loose.t);
      continue;
    }
    double tl, tr, tb, tt;
    if (!api.FPDFText_GetCharBox(tp, i, &tl, &tr, &tb, &tt)) continue;
    auto tbx = transform.apply_box(float(tl), float(tb), float(tr), float(tt));
    ExtractRect tight{tbx[0], tbx[1], tbx[2], tbx[3]};
    const auto mark_letter = letter_of_mark(i);
    if (mark_letter) {
      loose.l = std::min(loose.l, mark_letter->second[0]);
      loose.r = std::max(loose.r, mark_letter->second[2]);
      marked_letter = mark_letter->first;
    }
    // A spacing accent drawn over or under the next letter, or the last one
    // (TeX sets a cedilla either side), is that letter's mark:
    // "C\u02C6 AMPUS" reads "CÂMPUS".
    if (auto mark = accent_mark(u); mark && tight.r > tight.l) {
      float aw = tight.r - tight.l;
      auto covers = [&](float l, float r) {
        return std::min(r, tight.r) - std::max(l, tight.l) >= 0.5f * aw;
      };
      // Over or under the letter, not a line away: a lone accent on a line
      // of its own (a stray stop in a font whose stop is the dot accent)
      // flush with the word under it is no mark of that word's first letter.
      auto near_letter = [&](float t, float b) {
        const float gap = std::max(t - tight.b, tight.t - b);
        return gap <= std::max(b - t, 0.0f);
      };
      // Set over a letter, the accent's advance is centred on the letter's
      // (TeX moves back by the accent's width), though a slanted face shifts
      // the ink of an accent over a narrow letter (a dotless i) past the
      // letter's own. A wide accent over several letters is over none,
      // though a sans face's i, j and l are under half its accents' advance
      // (Computer Modern Sans: 0.24 em to 0.5 em).
      auto on_advance = [&](float l, float r, bool narrow) {
        float mid = (loose.l + loose.r) / 2;
        return r > l && mid >= l && mid <= r && loose.r - loose.l <= (narrow ? 2.5f : 2.0f) * (r - l);
      };
      auto narrow_letter = [](uint32_t c) {
        return c == 'i' || c == 'j' || c == 'l' || c == 0x131 || c == 0x237;
      };
      // A spacing accent, not a combining mark in the stream already.
      const bool spacing = *mark != u;
      // The next letters the engine did not make up and their ink's boxes.
      // Read ahead of its repair, a dotless j named by the glyph list
      // stands at its private-use place (U+F6BE), which it is read from.
      auto letter_at = [&](int j) {
        const uint32_t c = unicode_at(j);
        return c == 0xF6BE ? uint32_t(0x237) : c;
      };
      auto next_kept = [&](int j) {
        while (j < count && is_generated(j)) ++j;
        return j;
      };
      auto letter_box = [&](int j) -> std::optional<std::array<float, 4>> {
        double l, r, b, t;
        if (j >= count ||
            !(accented_letter(letter_at(j)) || takes_second_mark(letter_at(j), *mark) ||
              (spacing && (cyrillic_letter(letter_at(j)) || emphasis_over_hangul(letter_at(j), *mark)))) ||
            !api.FPDFText_GetCharBox(tp, j, &l, &r, &b, &t))
          return std::nullopt;
        return transform.apply_box(float(l), float(b), float(r), float(t));
      };
      const int j = next_kept(i + 1);
      // The next letter's loose box, fetched once and only when asked for.
      std::optional<std::array<float, 4>> next_loose;
      bool next_loose_read = false;
      auto next_loose_box = [&]() -> const std::optional<std::array<float, 4>>& {
        if (!next_loose_read) {
          next_loose_read = true;
          FS_RECTF nloose;
          if (api.FPDFText_GetLooseCharBox(tp, j, &nloose))
            next_loose = transform.apply_box(nloose.left, nloose.bottom, nloose.right, nloose.top);
        }
        return next_loose;
      };
      bool unplaced_on_prev = false;
      if (const auto next_box = letter_box(j)) {
        const auto& nbx = *next_box;
        bool over = covers(nbx[0], nbx[2]);
        // A combining mark with no advance of its own, drawn after its letter
        // and inked under or over it, is that letter's, though a slanted
        // face sets its origin past the next letter's ("d\u032Ae"): the
        // next letter starts before the mark does. A mark drawn before the
        // letter it marks starts at or before that letter. So is one set
        // where its face puts it, unplaced, its origin on the next letter's
        // and its ink reaching back over its own (a decomposed "a\u0308t"):
        // its ink ends before the next letter's begins and stands over the
        // middle of its own, though wider than a narrow letter's ("i\u0308").
        const float prev_mid = (run.prev_tight.l + run.prev_tight.r) / 2;
        const bool by_prev = *mark == u && run.open && run.has_prev &&
                             near_letter(run.prev_tight.t, run.prev_tight.b) && next_loose_box();
        const bool inks_prev = by_prev && covers(run.prev_tight.l, run.prev_tight.r) &&
                               (*next_loose_box())[0] < loose.l - 0.01f * (loose.b - loose.t);
        // Not the second character of the letter's own glyph ("H\u0303" as
        // one glyph), which has that glyph's box and is read with it.
        const bool own_glyph = tight.l == run.prev_tight.l && tight.r == run.prev_tight.r &&
                               tight.t == run.prev_tight.t && tight.b == run.prev_tight.b;
        unplaced_on_prev = by_prev && !inks_prev && !own_glyph && tight.r <= nbx[0] && prev_mid >= tight.l &&
                           prev_mid <= tight.r;
        if (!over && !inks_prev && !unplaced_on_prev && next_loose_box()) {
          const auto& lbx = *next_loose_box();
          over = on_advance(lbx[0], lbx[2], narrow_letter(letter_at(j)));
        }
        over = over && near_letter(nbx[1], nbx[3]);
        // A wide accent over two letters, its middle over the space between
        // them, is Unicode's double mark, set after the first of the two
        // ("a\u1DCDb" for a wide hat over "ab"), not the first letter's own.
        if (over) {
          if (auto twin = double_mark(*mark)) {
            const int k = next_kept(j + 1);
            const float nw = nbx[2] - nbx[0], mid = (tight.l + tight.r) / 2;
            if (const auto k_box = nw > 0 ? letter_box(k) : std::nullopt) {
              const auto& kbx = *k_box;
              const float kw = kbx[2] - kbx[0];
              const bool spans_both =
                  kw > 0 && std::min(kbx[2], tight.r) - std::max(kbx[0], tight.l) >= 0.3f * kw;
              const float between = (nbx[2] + kbx[0]) / 2;
              const bool centred = std::fabs(mid - between) < std::fabs(mid - (nbx[0] + nbx[2]) / 2) &&
                                   std::fabs(mid - between) <= 0.3f * aw;
              // Over a third letter as well: over none of them in Unicode.
              const auto q_box = letter_box(next_kept(k + 1));
              const bool third = q_box && ((*q_box)[0] + (*q_box)[2]) / 2 < tight.r;
              if (spans_both && centred && !third) {
                pending_double = *twin;
                pending_spacing = spacing;
                continue;
              }
            }
          }
          pending_mark = *mark;
          pending_spacing = spacing;
          continue;
        }
      }
      if (run.open && run.has_prev &&
          (latin_letter(run.prev_char) || takes_second_mark(run.prev_char, *mark)) &&
          near_letter(run.prev_tight.t, run.prev_tight.b) &&
          (covers(run.prev_tight.l, run.prev_tight.r) || on_advance(run.prev_loose.l, run.prev_loose.r, false)))
        if (auto c = with_mark(run.prev_char, *mark)) {
          size_t len = 1;
          while (len < run.text.size() && (uint8_t(run.text[run.text.size() - len]) & 0xC0) == 0x80) ++len;
          run.text.resize(run.text.size() - len);
          std::string composed;
          append_utf8(composed, *c);
          run.text += composed;
          if (word_boxes && run.word.size() >= len) {
            run.word.resize(run.word.size() - len);
            run.word += composed;
          }
          run.prev_char = *c;
          run.space_pending = false;
          continue;
        }
      // With no composed letter it follows its letter as it is; where the
      // face moved its origin back over the letter, it is read with that
      // letter's box: from its own the next letter would stand a word's gap
      // away ("A\u030D a\u030E").
      if (unplaced_on_prev && loose.l < run.prev_loose.r - 0.01f * (loose.b - loose.t)) {
        std::string m;
        append_utf8(m, u);
        run.text += m;
        if (word_boxes) run.word += m;
        run.space_pending = false;
        continue;
      }
    }
    if (pending_double) {
      if (accented_letter(u) || (pending_spacing && cyrillic_letter(u))) {
        std::string m;
        append_utf8(m, *pending_double);
        extra = m + extra;
        if (run.open && loose.l - run.prev_loose.r < 0.1f * (loose.b - loose.t)) run.space_pending = false;
      }
      pending_double.reset();
    }
    if (pending_mark) {
      if (accented_letter(u) || takes_second_mark(u, *pending_mark) ||
          (pending_spacing && (cyrillic_letter(u) || emphasis_over_hangul(u, *pending_mark)))) {
        // A letter with no composed form takes the combining mark after it
        // (a formula's "b\u0302", "\u03B1\u0302").
        if (auto c = with_mark(u, *pending_mark)) {
          u = *c;
        } else {
          std::string m;
          append_utf8(m, *pending_mark);
          extra = m + extra;
        }
        // The space generated around the accent is none between letters
        // that follow each other.
        if (run.open && loose.l - run.prev_loose.r < 0.1f * (loose.b - loose.t)) run.space_pending = false;
      }
      pending_mark.reset();
    }
    float angle = char_angle;
    float rotation = 0;
    // The character's angle turns counterclockwise in the page's space, the
    // page's own rotation clockwise as shown: text a landscape page turns
    // back for its reader reads upright.
    if (angle >= 0) {
      if (!(last_angle == angle && std::signbit(last_angle) == std::signbit(angle))) {
        last_angle = angle;
        last_rotation = std::fmod(angle * 180.f / float(M_PI) - page_rot * 90.f + 360.f, 360.f);
      }
      rotation = last_rotation;
    }
    FS_MATRIX char_matrix{};
    const bool has_matrix = api.FPDFText_GetMatrix(tp, i, &char_matrix);
    // An upright face slanted by its matrix as a slanted face is (a fifth
    // of the height or so; text tilted into a picture's perspective leans
    // far more): its size as drawn is the slanted em's length, and its ink
    // leans past the advance.
    const bool sheared = has_matrix && std::fabs(char_matrix.b) < 0.01f && char_matrix.a > 0 &&
                         char_matrix.d > 0 && std::fabs(char_matrix.c) > 0.05f * char_matrix.d &&
                         std::fabs(char_matrix.c) < 0.4f * char_matrix.d;
    // A glyph drawn mirrored has an angle only by its mirrored x axis: its
    // up axis, turned back a quarter, is half a turn from that, and either
    // could be the way its line runs. Text put through a mirror as a whole
    // (a proof tree reflected) goes on along that axis, glyph after glyph.
    // A letter mirrored by itself (the "X" and reversed "E" of the XeTeX
    // logo) is read the way the glyph before it was, not as text running
    // back leftwards that would take in the rest of its line with every
    // word space a negative gap ("this option is not" run together).
    if (has_matrix && mirrored(char_matrix) && !mirrored_text_goes_on(i, char_matrix) &&
        std::fabs(std::remainder(rotation - prev_glyph_rotation, 360.f)) > 90.f)
      rotation = std::fmod(rotation + 180.f, 360.f);
    prev_glyph_rotation = rotation;
    const Turn turn = turns(rotation);
    if (turn.downward) u = vertical_form_as_horizontal(u);
    // Gaps are measured in the direction the text advances: text turned half
    // round goes leftwards and its lines upwards, so its boxes are read
    // mirrored on both axes (else every word space is a negative gap).
    const float run_turn = run.open && run.has_prev ? run.rotation : rotation;
    const Turn run_sense = turns(run_turn);
    const bool leftward = run_sense.leftward;
    // A letter set as read that is narrower than half an em steps back by
    // less than the engine takes for a line break, so the run's second
    // letter may stand left of its first with no break between: the run
    // reads leftwards from there, or its next word space, measured
    // rightwards, is a negative gap, and the words run together.
    if (!run.read_leftward && rotation == 0 && has_matrix && right_to_left(u) && !is_mark(u) &&
        right_to_left(run.prev_base_char) && loose.l < run.box.l && run_may_read_leftward() &&
        stands_on_leftward(loose, transform.apply(char_matrix.e, char_matrix.f)[1])) {
      run.prev_loose.l = run.prev_tight.l = run.box.l;
      run.read_leftward = true;
    }
    // A left-to-right letter set past the right end of a run read leftwards
    // (a Latin word after an Arabic one) turns the run round: its gaps are
    // measured rightwards again, from the run's right end, or its word
    // spaces read as negative gaps and the words run together ("are also
    // found" as "arealsofound").
    if (run.open && run.read_leftward && rotation == 0 && left_to_right(u) &&
        loose.l >= run.box.r - 0.1f * std::max(run.prev_em, 1.0f)) {
      run.read_leftward = false;
      run.prev_loose.r = run.prev_tight.r = run.box.r;
    }
    const bool read_leftward = run.open && run.read_leftward;
    auto along = [leftward, read_leftward](const ExtractRect& r) {
      return leftward        ? ExtractRect{-r.r, -r.b, -r.l, -r.t}
             : read_leftward ? ExtractRect{-r.r, r.t, -r.l, r.b}
                             : r;
    };
    const ExtractRect loose_a = along(loose), tight_a = along(tight);
    // A later character's loose box, turned along the line as this one's.
    auto loose_along = [&](int j) -> std::optional<ExtractRect> {
      FS_RECTF r;
      if (!api.FPDFText_GetLooseCharBox(tp, j, &r)) return std::nullopt;
      const auto b = transform.apply_box(r.left, r.bottom, r.right, r.top);
      return along(ExtractRect{b[0], b[1], b[2], b[3]});
    };
    // An accent drawn after its letter, over the letter's ink (Church
    // Slavonic's stresses and titlos, glyphs of their own), stands raised
    // over the next letter's top: the next glyph is measured from the
    // letter, as pdftotext reads such marks with their letter, its right
    // end where the letter's or the mark's ends. Below the accent's ink the
    // line goes on.
    const bool after_mark_over_letter = run.open && run.prev_mark_over_letter;
    const ExtractRect prev_loose_a = along(after_mark_over_letter ? run.prev_base_loose : run.prev_loose),
                      prev_tight_a = along(after_mark_over_letter ? run.prev_base_tight : run.prev_tight);
    // The glyph's size and its baseline across the line, for scripts.
    const float cur_em = float(std::max(0.0, char_em));
    float cur_base = 0;
    std::array<float, 2> origin{};
    if (has_matrix) {
      origin = transform.apply(char_matrix.e, char_matrix.f);
      cur_base = int(std::lround(rotation / 90)) % 2 != 0 ? origin[0] : origin[1];
    }
    // A run that starts at a slant (a line turned by some angle, lettering
    // round a curve, each glyph at its own angle) is chained along its own
    // baselines: the last glyph's advance, turned by its angle, ends where
    // the next glyph starts when the two are one word; a gap along that
    // direction of a word space is a space, and a glyph off that line starts
    // a run of its own. The upright boxes say nothing of it: at a slant they
    // overlap whatever the gap. Upright runs never come here.
    bool chained = false, chain_space = false, chain_run = false;
    float chain_gap = 0;
    bool chain_bend = false;
    if (run.open && run.has_prev && run.chain && has_matrix) {
      chain_run = true;
      const float dx = run.chain_ex - run.chain_ox, dy = run.chain_ey - run.chain_oy;
      const float len = std::sqrt(dx * dx + dy * dy);
      const float em = std::max({cur_em, run.prev_em, 1.0f});
      if (len > 0) {
        const float ux = dx / len, uy = dy / len;
        const float gx = origin[0] - run.chain_ex, gy = origin[1] - run.chain_ey;
        const float on = gx * ux + gy * uy, off = gy * ux - gx * uy;
        // The next glyph's baseline turns by the curve's bend, not by more
        // than 45 degrees.
        const float bend = std::fabs(std::remainder(rotation - run.prev_turn, 360.f));
        chain_bend = bend > 0.5f;
        chained = std::fabs(off) <= 0.4f * em && on >= -0.4f * em && on <= 1.2f * em && bend <= 45.f;
        // A space here for now: lettering spaced out round a seal sets its
        // letters a quarter em apart or more, so the run's own letter gaps,
        // known when it closes, take back the spaces narrower than a word's.
        chain_space = on >= 0.2f * em;
        chain_gap = on / em;
        // Lettering set along a path but raised off it towards the path's
        // inside (round the inside of a circle) stands closer on its own
        // baseline than the path spaces it: its letters overlap, their gaps
        // below nought, and a word space stands a fifth of an em clear of
        // their gap, not of nought.
        // Letters set edge to edge by their widths (a justified paragraph
        // turned whole) part their words by less where the line is tight:
        // a justified line's space shrinks to a fifth of an em and below.
        if (!chain_space && on > 0 && run.chain_gaps.size() >= 2) {
          const float middle = middle_gap(run.chain_gaps);
          chain_space = set_edge_to_edge(run, middle) && !chain_bend ? chain_gap >= kTightWordGap
                                                                     : middle < 0 && chain_gap - middle >= 0.2f;
        }
        if (debug_gaps)
          diagnostic_printf("[chain] on=%.2f off=%.2f em=%.2f bend=%.1f ps=%d %s -> after='%.20s'\n", on, off,
                            em, bend, int(run.space_pending),
                            chained ? (chain_space ? "space" : "join") : "split", run.text.c_str());
      }
    }
    // Text turned a quarter to the left reads up the page: a word space
    // there is white below the next glyph, not beside it.
    // Turned a quarter to the right, it reads down: the white above it.
    const bool upward = run_sense.upward;
    const bool downward = run_sense.downward;
    const float advance_gap = upward     ? run.prev_loose.t - loose.b
                              : downward ? loose.t - run.prev_loose.b
                                         : loose_a.l - prev_loose_a.r;
    FPDF_PAGEOBJECT obj = object_at(i);
    if (!obj || obj != font_obj) {
      font_obj = obj;
      // What the text page reports of the character's font is the font's
      // own: read once for each font.
      auto read = [&](std::optional<std::pair<std::string, int>>& info, std::optional<std::string>& name) {
        info = char_font_info(text_page, i);
        name = info ? std::optional<std::string>(info->first) : std::nullopt;
      };
      if (facts) {
        if (!facts->info_read) {
          facts->info_read = true, read(facts->info, facts->info_name);
          // pdfTeX leaves a Type 1 font's fixed-pitch flag unset and many
          // typewriter faces' names do not say it ("LetterGothic12PitchBT"):
          // a simple font whose every glyph has one advance is one. dvips
          // sets TeX's bitmap faces as Type 3 fonts with no name at all; a
          // Type 3 face whose first glyph read is beyond ASCII is none of
          // them (a browser's face for kana, every glyph a full em).
          if (facts->info && (facts->type == 1 || facts->type == 2 || (facts->type == 3 && u < 0x80)) &&
              uniform_advances(font))
            facts->info->second |= 1;
          // Ideographs, kana and Hangul take a full em in any face, so a face
          // that draws only them on the page is fixed-pitch whatever it is: its
          // text takes the face of the text beside it once the page is read.
          if (facts->info && (facts->info->second & 1) && draws_ideographs_only(font))
            facts->ideographs_only = true;
        }
        font_obj_info = &facts->info, font_obj_name = &facts->info_name;
      } else {
        read(obj_info, obj_info_name);
        font_obj_info = &obj_info, font_obj_name = &obj_info_name;
      }
    }
    const auto& tp_info = *font_obj_info;
    const std::optional<std::string>& tp_name = *font_obj_name;

    // A combining mark drawn again over the same mark is one mark, as it
    // shows: LibreOffice draws a negation slash over a relation no face had
    // twice, a twelfth of a point apart, and again a dozen times over at the
    // line's start.
    if (run.open && run.has_prev && u == run.prev_char && u_charType(UChar32(u)) == U_NON_SPACING_MARK &&
        std::fabs(loose.l - run.prev_loose.l) <= 0.05f * char_em &&
        std::fabs(loose.t - run.prev_loose.t) <= 0.05f * char_em &&
        std::fabs(loose.b - run.prev_loose.b) <= 0.05f * char_em) {
      if (debug) diagnostic_printf("[extract-debug] i=%d SKIP mark drawn again\n", i);
      continue;
    }
    // Overprinted copy of the previous glyph (fake bold), a few hundredths
    // of its width over, or none where it is another text object's (a
    // badge's numeral set, covered by its badge, and set again in another
    // colour at the same place): the letters of one ligature ("ff") share
    // their box in their object. A symbol struck twice on purpose stands
    // further apart (two tacks for independence, a seventh of a tack's
    // width).
    if (run.open && run.has_prev && u == run.prev_char && u >= 0x20 && !is_control(u) && !is_white_space(u) &&
        !is_private_use(u) && u <= 0xEFFFF) {
      bool vertical = int(std::lround(run.rotation / 90)) % 2 != 0;
      float dx = std::fabs(loose.l - run.prev_loose.l), dy = std::fabs(loose.t - run.prev_loose.t);
      float pw = run.prev_loose.r - run.prev_loose.l, ph = run.prev_loose.b - run.prev_loose.t;
      bool overlap = vertical ? std::max(tight.t, run.prev_tight.t) < std::min(tight.b, run.prev_tight.b)
                              : std::max(tight.l, run.prev_tight.l) < std::min(tight.r, run.prev_tight.r);
      float along = vertical ? dy : dx, across = vertical ? dx : dy;
      float ext_along = vertical ? ph : pw, ext_across = vertical ? pw : ph;
      if (overlap && (dx + dy > 0 || (obj && prev_obj && obj != prev_obj)) && pw > 0 && ph > 0 &&
          along < 0.1f * ext_along && across < 0.1f * ext_across && tp_name == run.prev_tp_font_name) {
        run.box = {std::min(run.box.l, loose.l), std::min(run.box.t, loose.t), std::max(run.box.r, loose.r),
                   std::max(run.box.b, loose.b)};
        if (word_boxes)
          run.word_box = {std::min(run.word_box.l, loose.l), std::min(run.word_box.t, loose.t),
                          std::max(run.word_box.r, loose.r), std::max(run.word_box.b, loose.b)};
        if (!run.spans.empty()) run.spans.back().grow(loose.l, loose.t, loose.r, loose.b);
        run.prev_loose = loose, run.prev_tight = tight;
        run.unmapped_r = -INFINITY;
        run.space_pending = false;
        if (debug) diagnostic_printf("[extract-debug] i=%d SKIP re-strike\n", i);
        continue;
      }
    }

    // Style, shared by the characters of one text object.
    if (!(obj && obj == prev_obj && prev_style)) {
      std::shared_ptr<RunStyle> style;
      StyleRead read;
      read.name = obj ? font_name_of(i) : tp_name;
      if (tp_info) read.flags = uint32_t(tp_info->second);
      int w = api.FPDFText_GetFontWeight(tp, i);
      if (w > 0) read.weight = w;
      auto known = std::find_if(styles_read.begin(), styles_read.end(), [&](const StyleRead& s) {
        return s.name == read.name && s.flags == read.flags && s.weight == read.weight;
      });
      if (known != styles_read.end()) {
        style = known->style;
      } else {
        style = std::make_shared<RunStyle>();
        style->font_name = read.name;
        if (facts && facts->ideographs_only && read.name) ideograph_faces.insert(*read.name);
        style->ideographs = facts && facts->ideographs_only && read.name;
        style->flags = read.flags;
        style->weight = read.weight;
        // A face of the body's family weighs by its name, a companion face
        // named after the family too ("Kp-Expert-Medium", with the old
        // figures and the ligatures, beside "Kp-Medium"): a word's ligature
        // from it is as bold as the letters round it.
        auto of_body_family = [&](const std::string& name) {
          const std::string f = lower(font_family_name(name)), body = lower(font_family_name(*body_font));
          return f == body || (f.size() > body.size() + 1 && f.compare(0, body.size(), body) == 0 &&
                               f[body.size()] == '-');
        };
        if (body_font && style->font_name && of_body_family(*style->font_name)) {
          auto fw = font_weight_from_name(*style->font_name);
          if (fw && *fw > 499) style->flags = style->flags.value_or(0) | 0x40000u;
        }
        uint32_t packed =
            font_style_flags(style->font_name, style->flags.has_value(), style->flags.value_or(0),
                             style->weight.has_value(), style->weight.value_or(0));
        style->bold = packed & 0xFF, style->italic = (packed >> 8) & 0xFF,
        style->mono = (packed >> 16) & 0xFF;
        read.style = style;
        styles_read.push_back(std::move(read));
      }
      prev_style = std::move(style);
    }
    prev_obj = obj;
    const std::shared_ptr<RunStyle>& style = prev_style;

    // Whether this character's font is not the last one's (a style read from
    // the same text object names the same font).
    auto font_changed = [&] { return run.prev_font_style != style && style->font_name != run.prev_font; };

    // Link under the character's centre.
    int link = -1;
    float cx = (loose.l + loose.r) / 2, cy = (loose.t + loose.b) / 2;
    auto bit = bands.empty() ? bands.end() : bands.find(int32_t(std::floor(cy / 16)));
    if (bit != bands.end())
      for (int k : bit->second) {
        const auto& L = links[k];
        if (L.left <= cx && cx <= L.right && L.top <= cy && cy <= L.bottom) {
          link = k;
          link_heights[k].push_back(loose.b - loose.t);
          break;
        }
      }

    float space_w = -1;
    if (facts && facts->space_unit > 0) space_w = facts->space_unit * std::fabs(loose.b - loose.t);
    float gap = tight_a.l - prev_tight_a.r;
    float loose_gap = tight_a.l - prev_loose_a.r;
    // A word a space after an icon left out after the last glyph is
    // measured from the icon.
    if (run.open && !leftward && !read_leftward && run.unmapped_r > prev_loose_a.r &&
        tight_a.l >= run.unmapped_r && !style->italic && u_isalpha(UChar32(u)) && i + 1 < count &&
        u_isalpha(UChar32(unicode_at(i + 1)))) {
      bool spaced = false;
      for (int k = run.unmapped_at + 1; k < i && !spaced; ++k) spaced = unicode_at(k) == ' ';
      if (spaced) gap = loose_gap = tight_a.l - run.unmapped_r;
    }
    // The Indic glyphs left out between (above) advanced the pen with no
    // letter to show for it: that room is no space between words.
    if (!left_out.advances.empty() && run.open && !leftward && !read_leftward && rotation == 0) {
      std::sort(left_out.advances.begin(), left_out.advances.end());
      auto untold_within = [&](float from, float to) {
        float inked = 0, reached = from;
        for (const auto& [l, r] : left_out.advances) {
          const float a = std::max(l, reached), b = std::min(r, to);
          if (b > a) inked += b - a;
          reached = std::max(reached, std::min(r, to));
        }
        return inked;
      };
      gap -= untold_within(prev_tight_a.r, tight_a.l);
      loose_gap -= untold_within(prev_loose_a.r, tight_a.l);
    }
    bool ligature_part = run.open && run.has_prev && tight.l == run.prev_tight.l &&
                         tight.r == run.prev_tight.r && tight.t == run.prev_tight.t &&
                         tight.b == run.prev_tight.b && tight.r > tight.l;

    // A number's stop in right-to-left text, between its figures as seen
    // (xepersian's section "2.10" is "10 . 2", a non-joiner drawn as a
    // space glyph each side of the stop with no room of its own). The
    // figures of the Arabic script say so even where no letter of the run
    // is seen yet (a line's left end).
    bool stop_between_figures = false;
    if (u == '.' && run.open && u_isdigit(UChar32(run.prev_char)) &&
        (run.rtl_rightward > run.rtl_leftward || (run.prev_char >= 0x660 && run.prev_char <= 0x6F9))) {
      int next = i + 1;
      while (next < count && (is_generated(next) || unicode_at(next) == ' ')) ++next;
      stop_between_figures = next < count && u_isdigit(UChar32(unicode_at(next)));
    }
    // Those spaces part nothing: the glyphs either side touch.
    if (run.space_pending && (stop_between_figures || (run.after_figures_stop && u_isdigit(UChar32(u)))) &&
        loose_a.l - prev_loose_a.r < 0.1f * std::fabs(loose.b - loose.t))
      run.space_pending = false;
    // A space glyph the next letter is laid over, from where it begins,
    // parts no letters: a writer that sets a word's pieces in two faces as
    // boxes of their own ends each box in a space and sets the next box
    // where that space begins ("Ti " "k " "Zlings"). A word placed a little
    // into the space before it, and a quote, a sign or a stop kerned back
    // into one, are set apart by it all the same, and so is a word after a
    // space glyph an engine sets at the end of a word space's white.
    if (run.space_pending && run.space_glyph_last && run.space_box.r > run.space_box.l &&
        u_isalpha(UChar32(u)) && u_isalpha(UChar32(run.prev_char)) && !right_to_left(u) &&
        !right_to_left(run.prev_char)) {
      const ExtractRect sp = along(run.space_box);
      const float tenth = 0.1f * (sp.r - sp.l);
      if (loose_a.l < sp.l + tenth && loose_a.l > prev_loose_a.l && loose_a.l >= sp.l - tenth &&
          sp.l - prev_loose_a.r < tenth && loose_a.t < sp.b && sp.t < loose_a.b)
        run.space_pending = run.space_glyph_last = false;
    }
    bool start_new = !run.open;
    if (start_new && i != fraction.under)
      if (auto opening = fraction_opening_line(i, cur_em, cur_base, loose.l, loose.r, rotation);
          opening.after >= 0)
        fraction = opening;
    bool name_ends = false;  // a margin's name glued on before this glyph (below)
    if (run.open) {
      // The average glyph is a letter's: a vowel drawn over or under its
      // letter takes no room of its own, and counted in, fully vowelled text
      // had a word space wider than two "glyphs" and came apart at each.
      const size_t glyphs = run.chars - std::min(run.marks, run.chars);
      float avg = glyphs == 0 ? 5 : (run.advance > 0 ? run.advance : run.box.r - run.box.l) / float(glyphs);
      const ExtractRect box_a = along(run.box);
      bool same_line = loose_a.t < box_a.b + 2 && box_a.t - 2 < loose_a.b;
      float rw = run.box.r - run.box.l;
      // Down the page, every glyph stands below the one before: a line
      // ends where the next glyph goes back up. A mark set over its letter
      // (an Arabic shadda) stands above the right-to-left letter seen after
      // it on the same line: below a mark, the line is the run's, not the
      // mark's. A formula's accent over a letter is set on its own.
      // So does a vowel drawn before the letter it stands under (a kasra),
      // the ink of the letter before ending above it.
      const bool after_mark =
          run.has_prev && right_to_left(u) && u_charType(UChar32(run.prev_char)) == U_NON_SPACING_MARK;
      const bool before_letter = mark_letter && right_to_left(run.prev_base_char);
      const float above = after_mark || before_letter ? box_a.b : prev_tight_a.b;
      // CJK set in columns down the page (a vertical font's, read as text
      // turned a quarter to the right) leaves white between the glyphs' ink
      // one under another: the column goes on unless an em of white parts
      // them.
      const bool cjk_down = downward && is_cjk_wide(char32_t(u)) && is_cjk_wide(char32_t(run.prev_char));
      // A smaller letter kerned back into the one before it, starting
      // inside that letter's box, is no line begun again at the left: a
      // logo set large ("LaTeX" in a sans face at 40 points, its small "A"
      // a third of an em back under the "L") would part there. A glyph of
      // a symbol face struck again over itself at its own size (a knitting
      // chart's stitch, a note's head) stays apart; so does a logo turned
      // on a book's spine, whose letters are no line's.
      // Asked only where the glyph stands back half a run's width: the
      // letter tests are per glyph otherwise.
      auto kerned_in = [&] {
        return run.has_prev && run.rotation == 0 && u < 0x80 && run.prev_char < 0x80 && u != run.prev_char &&
               cur_em > 0 && cur_em < 0.85f * run.prev_em && loose_a.l >= prev_loose_a.l &&
               loose_a.t < prev_loose_a.b && prev_loose_a.t < loose_a.b && u_isalpha(UChar32(u)) &&
               u_isalpha(UChar32(run.prev_char));
      };
      // A low line's ink hangs wholly below the baseline it shares with
      // the letters before it ("mo_admin"): the same line. Parted there, a
      // code word inside a right-to-left line was read in two pieces at
      // its two ends, and one left to right as two words ("suffix _list").
      // Left to right, only a bar after a letter or an ASCII sign: a list's
      // bullet before it opens the item's text, and a symbol face's glyph
      // at the low line's code is no bar.
      const bool rtl_run = run.rtl_rightward + run.rtl_leftward > 0;
      const bool low_line_on_base =
          u == '_' && has_matrix && run.has_prev && rotation == 0 && run.rotation == 0 && cur_em > 0 &&
          std::fabs(cur_base - run.prev_base) <= 0.05f * cur_em &&
          (rtl_run ||
           ((u_isalnum(UChar32(run.prev_char)) || (run.prev_char > 0x20 && run.prev_char < 0x7F)) &&
            tight.r > tight.l && tight.r - tight.l >= 3 * (tight.b - tight.t)));
      // A vowel set under the right-to-left letter before it (a kasra),
      // taking no room of its own, hangs below that letter's ink, yet
      // stands within half an em of its baseline (a face raises or lowers
      // it clear of the letters beside), over its ink: the same line. Parted there,
      // a vowelled word came in pieces that lost its word spaces or read
      // apart ("صَد ِيقِي"). A fixed-width face's vowel in a cell of its
      // own is read cell by cell when the lines are formed. A vowel the
      // engine gives no ink (its box a point at its origin: a tanwin over a
      // raised hamza) is weighed by that point, within a quarter em of the
      // letter's ink sideways.
      const bool inkless = tight.r <= tight.l && tight.b <= tight.t;
      const bool mark_under_letter =
          is_mark(u) && loose.r - loose.l <= 0.05f * cur_em && run.has_prev &&
          right_to_left(run.prev_base_char) && has_matrix && rotation == 0 &&
          run.rotation == 0 && cur_em > 0 && std::fabs(cur_base - run.prev_base) <= 0.5f * cur_em &&
          (inkless ? tight.l >= run.prev_base_tight.l - 0.25f * cur_em &&
                         tight.l <= run.prev_base_tight.r + 0.25f * cur_em
                   : tight.r > tight.l && tight.l < run.prev_base_tight.r && tight.r > run.prev_base_tight.l) &&
          tight.t >= run.prev_base_tight.t;
      bool new_line = !mark_under_letter &&
                      ((cjk_down ? advance_gap > std::max(cur_em, 1.0f) : tight_a.t > above + 2 && !low_line_on_base) ||
                       (downward ? tight.b < run.prev_tight.t - 2 : gap < -5 && above < tight_a.t) ||
                       (rw > 20 && gap < -0.5f * rw && !kerned_in()));
      bool leader = false;
      bool has_other = run.has_other;
      if (run.space_pending) {
        // Right to left, a sentence's full stop comes after the space, as
        // seen: no dot leader. Nor is the stop of a number there.
        if (u == '.' || has_other)
          leader = u == '.' && has_other && !right_to_left(run.prev_char) && !stop_between_figures;
        else
          leader = run.chars >= 3;
      } else if (u == '.') {
        leader = has_other && gap > 2 * avg;
      }
      // Spaced-apart Latin and CJK text in different fonts ("4. " then a
      // Chinese heading) are separate runs. A full-width sign draws its ink
      // inside a wide advance: where the advances touch ("2021～2022") the
      // ink's gap is no space; the glue set between the two scripts is.
      const float cell = loose.b - loose.t;
      bool script_change = run.has_prev && font_changed() &&
                           is_cjk_wide(char32_t(u)) != is_cjk_wide(char32_t(run.prev_char)) &&
                           (run.space_pending || (gap > 0.25f * cell && advance_gap > 0.1f * cell));
      // A word turned a quarter inside an upright line (a label up the
      // line's side), or an upright word after turned ones, is a run of its
      // own: the turned glyph's box still meets the other line and would
      // join it. A letter mirrored inside a word (the reversed "E" of a
      // logo) reads along the same axis and stays; text at a slant is read
      // with the line it stands in.
      const int axis = turn.axis, prev_axis = turns(run.prev_turn).axis;
      const bool turn_change = run.has_prev && axis >= 0 && prev_axis >= 0 && axis != prev_axis;
      // Upright text turning to a slant (a sample line turned by some
      // angle after "Start here") parts there, and so does a slant turning
      // back: beyond a curve's bend from one glyph to the next, the slanted
      // words are a line of their own, and their box, as tall as the slant
      // is steep, would reach over the lines below.
      const bool slant_change = run.has_prev && (axis < 0) != (prev_axis < 0) &&
                                std::fabs(std::remainder(rotation - run.prev_turn, 360.f)) >= 20.f;
      // Fifteen points of ink apart part two runs (table columns); at a
      // display size the side bearings of two letters of one word span more
      // ("B8" at 200 pt, ink 16 pt apart), so there the gap is weighed by the
      // size: the word spaces inside the run are found below, by advances.
      // The size as drawn, not only as set: a font set large under a matrix
      // that shrinks it draws small.
      const float apart = std::max(15.f, 0.5f * std::min(cur_em, std::fabs(cell)));
      bool split =
          new_line || !same_line || gap >= apart || leader || script_change || turn_change || slant_change;
      // Past an overbrace's right end, on the line under it.
      if (brace_end && loose.t > brace_end->bottom + 2 * brace_end->em) brace_end.reset();
      if (brace_end && run.rotation == 0 && rotation == 0 &&
          loose.l >= brace_end->right - 0.05f * brace_end->em && run.box.l < brace_end->right &&
          loose.t >= brace_end->bottom - 0.1f * brace_end->em &&
          loose.t <= brace_end->bottom + 1.2f * brace_end->em) {
        split = true;
        brace_end.reset();
      }
      if (i == fraction.under || i == fraction.after) {
        split = true;
      } else if (auto parts = fraction_at(i, cur_em, cur_base, loose.l); parts.after >= 0) {
        fraction = parts;
        split = true;
      } else if (new_line || !same_line) {
        if (auto opening = fraction_opening_line(i, cur_em, cur_base, loose.l, loose.r, rotation);
            opening.after >= 0)
          fraction = opening;
      }
      // The further characters of a ligature share its glyph's box: they
      // belong to the word, whatever the gap rules make of a wide glyph.
      if (ligature_part) split = false;
      if (!split && run.space_pending && gap > 2.2f * avg) split = true;
      // A word space wider than an em parts table columns, whatever the
      // average glyph of a short run ("R102" then "Sample format 102").
      if (!split && run.space_pending && run.font_size > 0 && gap > run.font_size) split = true;
      // After a slanted face's glyph the ink leans over the white by its
      // slant, and the em measured along the slant is longer: the gap is
      // measured from the advance's end, against the em upright (a glyph
      // chart's columns in a slanted face, "ffi ffl 0" otherwise).
      if (!split && run.space_pending && run.prev_sheared && run.prev_upright_em > 0 &&
          std::max(gap, loose_gap) > run.prev_upright_em)
        split = true;
      // A note in the margin whose first line LaTeX sets on a line of the
      // text's baseline (\marginpar), its words in a smaller face: the
      // margin's white after the line's end is a little under an em at 11
      // and 12 points, yet wider than the line's word spaces. The note is no
      // word of the line, nor is a line's number there ("40R"). A page
      // number after a contents entry's leaders is the entry's. A note
      // that points to a section opens with its sign ("§ 5.2, s.v."), set
      // with the figures after it a little larger than the note's words,
      // yet smaller than the text's.
      const bool reference_sign = u == 0xA7 || u == 0xB6;
      if (!split && run.space_pending && run.spaces >= 4 && run.font_size > 0 && char_em > 0 &&
          float(char_em) < (reference_sign ? 0.95f : 0.9f) * run.font_size && gap > 0.8f * run.font_size &&
          gap > 1.4f * run.widest_space && (u_isalnum(UChar32(u)) || reference_sign) &&
          !run_ends_in_leader(run.text))
        split = true;
      // A note's raised number before the note's text: TeX sets it in a box
      // that ends where the text begins, so no gap parts the two, yet the
      // number is a mark of its own ("1Currently" otherwise). A note that
      // opens in smaller letters (an abbreviation) brings the two sizes
      // nearer: the number is still raised well above them. A note in a
      // box is marked by a small letter instead ("aLike" otherwise), its
      // text a word; a letter over a big operator is the operator's limit.
      // A note set left to right in a right-to-left text is numbered in
      // that text's figures ("۴Borman" otherwise).
      const bool letter_mark =
          run.text.size() == 1 && run.text[0] >= 'a' && run.text[0] <= 'z' && u_isalnum(UChar32(u));
      // Decoding the run to tell its own figures comes last: it is asked of
      // nearly every glyph.
      auto own_figures = [&] {
        return left_to_right(u) && !all_ascii_digits(run.text) && is_note_number(run.text);
      };
      if (!split && !run.space_pending && !run.text.empty() && run.font_size > 0 &&
          ((run.text.size() <= 3 && (letter_mark || all_ascii_digits(run.text))) || own_figures())) {
        if (char_em > 0 && run.font_size < 0.9f * float(char_em) &&
            prev_loose_a.b < loose_a.b - 0.15f * float(char_em))
          split = true;
        // A font's own superior figures set the number at the note's size:
        // the digits' ink is short and stands well clear of the line the
        // letter after them sits on ("1https://..." otherwise). A letter
        // that hangs below that line ("2pi") says nothing of it.
        const float mh = prev_tight_a.b - prev_tight_a.t;
        const bool hangs = std::string_view("gjpqy").find(char(u | 0x20)) != std::string_view::npos;
        if (!split && !letter_mark && char_em > 0 && latin_letter(u) && !hangs && mh > 0 &&
            mh < 0.5f * float(char_em) && prev_tight_a.b < tight_a.b - 0.25f * float(char_em)) {
          split = true;
          run.first.superior = 1;
        }
        // A note that opens in a typewriter face (an address, a command's
        // name): the face is often scaled to the text's height, as large as
        // the number or larger, so the sizes say nothing ("3https://..."
        // otherwise). The number still stands raised off the face's line.
        if (!split && !letter_mark && style->mono && !run.spans.empty() && !run.spans.back().style->mono &&
            has_matrix && rotation == 0 && run.rotation == 0 && char_em > 0 && u_isalnum(UChar32(u)) &&
            run.prev_base < cur_base - 0.3f * float(char_em))
          split = true;
      }
      // A note's number in Persian or Arabic-Indic figures, raised and
      // smaller, touching the end of its note's first word as seen: the
      // note is set right to left, so its number, read first, is drawn last
      // ("۱" after "تلفظ"), touching it on its right. It is a mark of its
      // own, as a number raised before Latin text is ("۱تلفظ" otherwise).
      // A mark a word space off closes the word before it as read; so does
      // one with a word touching it on its right, that word's mark.
      auto nothing_touching_right = [&] {
        float right = loose.r;
        for (int j = i + 1; j < count; ++j) {
          if (is_generated(j)) continue;
          const uint32_t c = unicode_at(j);
          FS_MATRIX gm;
          if (c == ' ' || !api.FPDFText_GetMatrix(tp, j, &gm)) return true;
          const auto o = transform.apply(gm.e, gm.f);
          if (std::fabs(o[1] - cur_base) > 0.5f * run.prev_em) return true;
          if (is_own_figure(c)) {
            right = std::max(right, o[0] + float(char_em));
            continue;
          }
          return o[0] < loose.l || o[0] > right + 0.25f * run.prev_em;
        }
        return true;
      };
      if (!split && !run.space_pending && run.rotation == 0 && rotation == 0 && run.prev_em > 0 && char_em > 0 &&
          std::fabs(advance_gap) <= 0.1f * run.prev_em && float(char_em) < 0.85f * run.prev_em &&
          cur_base < run.prev_base - 0.15f * run.prev_em && is_own_figure(u) && right_to_left(run.prev_char) &&
          nothing_touching_right())
        split = true;
      // A listing's line number before its code: figures in a short face
      // boxed tall, then the code's typewriter face, its ink 0.15 of the
      // number's em or more after them, on one baseline. The number is a
      // mark of its own, as it was while its box stood short of the code's,
      // and the code its line ("277" then "}", not "277}").
      if (!split && run.prev_short && !run.text.empty() && run.text.size() <= 5 && style->mono &&
          !run.spans.empty() && !run.spans.back().style->mono && run.font_size > 0 &&
          gap > 0.15f * run.font_size &&
          std::all_of(run.text.begin(), run.text.end(), [](char c) { return c >= '0' && c <= '9'; }))
        split = true;
      // A head run into its text at a larger size ("Goes well with" before
      // "roasted vegetables..."): the text after the word space is a run of
      // its own, so that the line is measured by its text, not by its head.
      // A large initial of a few characters is handled when the run closes.
      // The head is set off in bold or italics and the text is not, words
      // of letters on both sides: small capitals, symbols, numbers and code
      // names change size at a space for other reasons.
      const auto& head_style = *run.spans.back().style;
      if (!split && run.space_pending && run.small_chars == 0 && run.initial_chars > 3 && run.font_size > 0 &&
          latin_letter(u) && font_changed() && (head_style.bold || head_style.italic) &&
          (style->bold != head_style.bold || style->italic != head_style.italic)) {
        const float ph = run.prev_loose.b - run.prev_loose.t, h = loose.b - loose.t;
        if (char_em > 0 && float(char_em) < 0.85f * run.font_size && ph > 0 && h < 0.9f * ph &&
            std::count_if(run.text.begin(), run.text.end(),
                          [](char c) { return latin_letter(uint8_t(c)); }) >= 4)
          split = true;
      }
      // A macro's name set in the margin a size smaller than its line (the
      // doc package's, beside a line of its description), ending a word
      // space or so before the line's first word in the same typewriter
      // face: the white is no wider than the line's spaces, so the two are
      // one run, yet the name is no word of the line ("\cHT \cHT" read as
      // one piece of code). The name alone so far, a control sequence, on
      // the line's baseline, closes a span of its own at its size. The run
      // stays whole: parted there, the name stood apart from its line, and
      // the rules for names apart took it into a listing or a column. One
      // before the line's prose in the text's face closes its span at the
      // face's change all the same; it keeps its own size there.
      if (!split && run.space_pending && run.spaces == 0 && run.spans.size() == 1 &&
          run.spans.back().style->mono && run.text.size() >= 2 && run.text[0] == '\\' &&
          run.text.find(' ') == std::string::npos && run.font_size > 0 && cur_em >= 1.08f * run.font_size &&
          has_matrix && rotation == 0 && run.rotation == 0 &&
          std::fabs(run.prev_base - cur_base) <= 0.15f * cur_em)
        (style->mono ? name_ends : run.name_before_text) = true;
      if (chain_run && !ligature_part) split = !chained;
      if (debug_gaps && gap > 0 && same_line && !new_line) {
        float fs = run.font_size > 0 ? run.font_size : run.box.b - run.box.t;
        diagnostic_printf(
            "[gap] %s gap=%.2f loose=%.2f sw=%.2f g/sw=%.2f fs=%.2f g/fs=%.2f avgcw=%.2f "
            "g/cw=%.2f ps=%s -> after='%.20s'\n",
            (gap >= apart || (run.space_pending && gap > 2.2f * avg)) ? "SPLIT" : "merge", gap, loose_gap,
            space_w, space_w > 0 ? loose_gap / space_w : 0, fs, fs > 0 ? gap / fs : 0, avg,
            gap / std::max(avg, 0.1f), run.space_pending ? "true" : "false", run.text.c_str());
      }
      if (split) {
        close_run();
        start_new = true;
      }
    }

    std::string ch;
    append_utf8(ch, u);
    ch += extra;
    bool map_error = map_error_here();
    bool embedded = facts && facts->embedded;
    float adv = 0;
    if (font) {
      if (auto w = code_width; w && *w > 0 && !ligature_part) adv = *w;
    }

    bool sign_touches_word = false, plus_touches_word = false;
    float comma_gap = -1;
    if (start_new) {
      const bool control_word_before = ends_in_command(run.text);
      run = Run();
      run.open = true;
      run.after_control_word = control_word_before;
      TextItem& f = run.first;
      f.font_size = char_em > 0 ? float(char_em) : loose.b - loose.t;
      run.font_size = *f.font_size;
      if (has_matrix) {
        const FS_MATRIX& m = char_matrix;
        double p = m.a * m.a + m.b * m.b, q = m.a * m.c + m.b * m.d, r = m.c * m.c + m.d * m.d;
        double lam = (p + r) / 2 - std::sqrt(((p - r) / 2) * ((p - r) / 2) + q * q);
        if (lam < 0) lam = 1;
        f.rendered_size = float(*f.font_size * std::sqrt(lam));
      }
      unsigned r, g, b, a;
      if (api.FPDFText_GetFillColor(tp, i, &r, &g, &b, &a)) f.fill_color = argb_hex(a, r, g, b);
      if (api.FPDFText_GetStrokeColor(tp, i, &r, &g, &b, &a)) f.stroke_color = argb_hex(a, r, g, b);
      if (style->weight) f.weight = style->weight;
      if (tp_info) f.font_flags = uint32_t(tp_info->second);
      if (font) {
        float v;
        if (api.FPDFFont_GetAscent(font, *f.font_size, &v)) f.ascent = v;
        if (api.FPDFFont_GetDescent(font, *f.font_size, &v)) f.descent = v;
      }
      if (obj) {
        int mc = api.FPDFPageObj_GetMarkedContentID(obj);
        if (mc >= 0) f.mcid = mc;
      }
      const std::optional<std::string>* base_name = &no_base_name;
      if (font) {
        auto it = base_names.find(font);
        if (it == base_names.end()) it = base_names.emplace(font, font_base_name(font)).first;
        base_name = &it->second;
      }
      const std::optional<std::string>& base = *base_name;
      f.font_name = base ? base : tp_name;
      run.font_name = f.font_name;
      // Only a sign of a symbol face (an arrow, a relation, a pictograph)
      // leaves the words after it to tell the run's face; a bracket or a
      // stop is set in the text's own.
      run.lettered =
          u < 0x80 || (u_charType(UChar32(u)) != U_MATH_SYMBOL && u_charType(UChar32(u)) != U_OTHER_SYMBOL);
      run.font = font;
      run.rotation = rotation;
      bool buggy =
          f.font_name && (f.font_name->rfind("TT", 0) == 0 || f.font_name->find("+TT") != std::string::npos);
      f.symbolic = embedded && (buggy || is_symbol_code(unicode_at(i)));
      run.spans.push_back(ExtractSpan{link, style, 0});
      if (left_out.font == font && rotation == 0 && indic_char(u) && loose.l >= left_out.lead.l &&
          loose.l <= left_out.lead.r + 0.3f * left_out.em && left_out.lead.t < loose.b &&
          loose.t < left_out.lead.b)
        run.box.l = left_out.lead.l;
    } else {
      uint32_t last = last_code_point(run.text);
      // Read leftwards, the space after a mark set over a letter is the
      // letter's.
      if (run.read_leftward && u_charType(UChar32(last)) == U_NON_SPACING_MARK)
        last = last_before_marks(run.text).value_or(last);
      const size_t text_size = run.text.size();  // only a space is added after `last` below
      // A space the stream sets and the next letter takes back at once
      // (groff's PostScript through Ghostscript shows a word's kerned pieces
      // with a space glyph and a move back: "Nev ertheless"): the letters
      // touch, advance to advance and ink to ink, so no word ends there.
      // Text set at a slant says nothing so: its glyphs' upright boxes
      // overlap along the page's axes whatever the space between them.
      auto letter = [](uint32_t c) { return (c | 0x20) >= 'a' && (c | 0x20) <= 'z'; };
      // Whether the last character and this one are letters or figures of a
      // word, asked once (the tests below ask up to three times).
      // A vowel drawn before its letter opens the word the letter does.
      const bool last_word = spaced_word_char(last),
                 this_word = spaced_word_char(mark_letter ? unicode_at(mark_letter->first) : u);
      const bool square = turns(run.rotation).square && turn.square;
      if (run.space_pending && square && letter(last) && letter(u)) {
        float size = char_em > 0 ? float(char_em) : std::fabs(loose.b - loose.t) / 1.2f;
        if (size > 0 && loose_a.l - prev_loose_a.r < 0.05f * size && loose_gap < 0.1f * size)
          run.space_pending = false;
      }
      // A sub- or superscript ends its term: the next letter, back on the
      // baseline at full size, starts a word of its own ("P₆A₆G₍₃₎" reads
      // "P6 A6 G(3)", not one word). TeX leaves only a half-point script
      // space there; with no space at all the script runs into the next
      // term, as a chemical formula's does in text ("H2O", "H2SO4"). A
      // raised mark that opens the run is a note's, and letters
      // shifted less than TeX's least subscript drop (0.15 em) or set into
      // a word by a kern that takes back their advance are a logo's
      // ("REVTEX", "LATEX"). The kern is measured the way the line runs: up
      // a turned page's table, the term after a script stands above it.
      if (chain_run && !ligature_part) {
        run.space_pending = chain_space;
        run.chain_gaps.push_back(chain_gap);
        run.chain_bent |= chain_bend;
        if (chain_space) run.chain_spaces.emplace_back(run.text.size(), chain_gap);
      }
      // A tag raised after a word at a smaller size, opening in a capital
      // (an author's name after the word changed, "single" then "Green"):
      // a word of its own. A raised letter of the word's own is lower case
      // (an ordinal's "e", "Mme"); a formula's script stands after a
      // letter alone or in math italics ("x" or "λ" then a raised "T"),
      // while a word in a face named as text italics (CMTI10) is a word.
      auto after_latin_word = [&] {
        size_t k = run.text.size(), letters = 0;
        if (k > 0 && (run.text[k - 1] == '!' || run.text[k - 1] == '.')) --k;
        while (k > 0 && letters < 2 && run.text[k - 1] >= 'a' && run.text[k - 1] <= 'z') --k, ++letters;
        return letters >= 2;
      };
      // A word's end, or a quote closed high after one.
      const bool after_word = last_word || closes_low_quote(run.text);
      const bool raised_label =
          !chain_run && !run.space_pending && run.rotation == 0 && run.prev_em > 0 && cur_em > 0 &&
          cur_em < 0.8f * run.prev_em && cur_base < run.prev_base - 0.25f * run.prev_em &&
          u_isupper(UChar32(u)) && !style->italic && !style->mono && run.prev_font_style &&
          (!run.prev_font_style->italic || text_italic(*run.prev_font_style)) && after_latin_word();
      // A word set lowered after a word at a script's size, both in text
      // faces and parted by the italic correction TeX sets where italics
      // end (a glyph class's name "base" then its kind "asc" under it): a
      // word of its own, the script two letters at least. A formula's
      // subscript touches its base, follows a letter alone or a math italic
      // face, and a chemical formula's is digits ("H2O"): they stay in
      // their terms.
      auto lowered_letter_next = [&] {
        for (int j = i + 1; j < count; ++j) {
          if (is_generated(j)) continue;
          const uint32_t c = unicode_at(j);
          FS_MATRIX gm;
          if (c < 'a' || c > 'z' || !api.FPDFText_GetMatrix(tp, j, &gm) || gm.b != 0 || gm.c != 0)
            return false;
          return std::fabs(transform.apply(gm.e, gm.f)[1] - cur_base) <= 0.05f * cur_em;
        }
        return false;
      };
      const bool lowered_word =
          !chain_run && !run.space_pending && run.rotation == 0 && has_matrix && run.prev_em > 0 &&
          cur_em > 0 && cur_em < 0.85f * run.prev_em && advance_gap > 0.05f * run.prev_em &&
          cur_base > run.prev_base + 0.12f * run.prev_em && cur_base < run.prev_base + 0.5f * run.prev_em &&
          u >= 'a' && u <= 'z' && !style->mono && (!style->italic || text_italic(*style)) &&
          run.prev_font_style && !run.prev_font_style->mono &&
          (!run.prev_font_style->italic || text_italic(*run.prev_font_style)) && after_latin_word() &&
          lowered_letter_next();
      // A small figure in another face that starts well back inside the
      // word before it (four tenths of its em) is no part of that word: a
      // documented listing's line number, set where the margin's name of
      // the command defined there runs on past the margin
      // ("\PrintCodeAndResultsNone207"). A script kerned back under its
      // letter starts a few tenths of an em back at most, at its letter's
      // size; a figure drawn inside a lone glyph (a circled number, a
      // clef's octave) is no word's.
      const bool figure_over_word = !chain_run && !run.space_pending && run.rotation == 0 &&
                                    u_isdigit(UChar32(u)) && run.prev_em > 0 && cur_em > 0 &&
                                    cur_em < 0.7f * run.prev_em && gap < -0.4f * run.prev_em &&
                                    font_changed() && ends_in_letters(run.text, 3);
      // A capital set a size smaller and lowered between two upright
      // capitals of the text's size is a logo's letter, no script: the TeX
      // logo in a sans face drops its E with no kern either side ("TEX",
      // the X a thirtieth of an em after the E). A formula's capital script
      // hangs off a letter in a math face, or leaves TeX's script space
      // after it, half a point (a twentieth of an em at ten points:
      // "BPH" then "SPACE", "H" then "A" then "H" in a triangle's name);
      // other logos leave as much and read apart (XeTeX's reversed E).
      auto upright = [](const RunStyle& s) {
        return !s.italic && !(s.font_name && (named_italic(*s.font_name) != NamedItalic::unsaid ||
                                              s.font_name->find("Math") != std::string::npos));
      };
      auto lowered_logo_letter = [&] {
        const size_t n = run.text.size();
        return n >= 2 && u >= 'A' && u <= 'Z' && last >= 'A' && last <= 'Z' &&
               run.text[n - 1] == char(last) && run.text[n - 2] >= 'A' && run.text[n - 2] <= 'Z' &&
               run.prev_base > cur_base && upright(*style) && run.prev_font_style &&
               upright(*run.prev_font_style) && advance_gap < 0.035f * cur_em;
      };
      const bool after_script_term =
          !chain_run && !run.space_pending && run.prev_em > 0 && cur_em > 0 && run.prev_em < 0.85f * cur_em &&
          (run.font_size >= 0.85f * cur_em || (run.rotation == 0 && run.prev_base > cur_base)) &&
          std::fabs(cur_base - run.prev_base) > 0.12f * cur_em && this_word && ends_script_term(last) &&
          advance_gap > 0.01f * cur_em && !lowered_logo_letter();
      // A math italic letter set lowered at the text's own size ends the
      // word: the next letter, back on the baseline in a text face after
      // only TeX's half-point script space, starts one of its own. That is
      // the LaTeX2e logo's end ("LATEX 2ε" then "in" where the source left
      // no space after the logo's command); a formula's scripts are set
      // smaller, and a logo's lowered letters in text faces ("TEX") kern back
      // under the next. A Latin letter only: Korean's particles and Thai's
      // words follow the logo unspaced in their own scripts ("LATEX 2ε는").
      const bool after_lowered_math =
          !chain_run && !run.space_pending && run.rotation == 0 && has_matrix && run.prev_em > 0 &&
          cur_em > 0 && std::fabs(cur_em - run.prev_em) <= 0.05f * cur_em &&
          run.prev_base > cur_base + 0.06f * cur_em && run.prev_base < cur_base + 0.16f * cur_em &&
          advance_gap > 0.03f * cur_em && letter(u) && run.prev_font_style &&
          math_italic(*run.prev_font_style) && !(style && math_italic(*style));
      // Figures lowered and set smaller after a small letter that follows
      // a dash, kerned a tenth of their em off it: a documented source's
      // index gives a reference so, the page, the file's letter and the
      // line number under it ("92–d" then "241"), the number a word of its
      // own. A formula's subscript touches its base, follows a letter of
      // its own or a math italic one ("x12", "H2O", "−b1"): it stays in its
      // term.
      auto after_dash_letter = [&] {
        const std::string& t = run.text;
        const size_t n = t.size();
        return n >= 2 && t[n - 1] >= 'a' && t[n - 1] <= 'z' &&
               (t[n - 2] == '-' || (n >= 4 && t.compare(n - 4, 3, "\xE2\x80\x93") == 0));
      };
      const bool kerned_figures_under =
          !chain_run && !run.space_pending && run.rotation == 0 && has_matrix && run.prev_em > 0 &&
          cur_em > 0 && cur_em < 0.85f * run.prev_em && u >= '0' && u <= '9' &&
          cur_base > run.prev_base + 0.1f * run.prev_em && cur_base < run.prev_base + 0.5f * run.prev_em &&
          advance_gap >= 0.07f * cur_em && advance_gap < 0.3f * run.prev_em && run.prev_font_style &&
          !run.prev_font_style->italic && !math_italic(*run.prev_font_style) && after_dash_letter();
      // A word space's white after an accented letter parts it from what
      // follows, whatever that is ("α̃ = ᾶ"): measured from the accent it
      // parted the run, as a line begun anew.
      // So is a math accent drawn before its letter of a math alphabet, the
      // mark read after the letter already ("on 𝐺̄ which"); a closing mark
      // after such a letter is its own, however far an accent under the
      // letter sets it off (“𝑉̃”).
      auto after_accented_math_letter = [&] {
        if (u_charType(UChar32(last)) != U_NON_SPACING_MARK || closes_clause(u)) return false;
        const auto letter = last_before_marks(run.text);
        return letter && math_alphabet_letter(*letter);
      };
      const bool spaced_after_mark = !run.space_pending && !chain_run && cur_em > 0 &&
                                     advance_gap >= 0.2f * cur_em &&
                                     (after_mark_over_letter || after_accented_math_letter());
      // No word holds both Latin and the Arabic script (or Hebrew): a Latin
      // name set touching the Persian word after or before it, where a
      // logo's command swallowed the space ("TEX" then "یکی") or the source
      // left none ("latex" then "را"), ends its word there.
      // Figures stay out: a verse's number is glued to its first word.
      auto latin_script_letter = [](uint32_t c) {
        return (c < 0x250 || (c >= 0x1E00 && c <= 0x1EFF)) && u_isalpha(UChar32(c));
      };
      // The marks of the scripts' own blocks: the presentation blocks' marks
      // take in the variation selectors that follow a Latin accent.
      auto rtl_letter_or_mark = [](uint32_t c) { return rtl_alpha(c) || (right_to_left_mark(c) && c <= 0x8FF); };
      const bool script_switch = !chain_run && !run.space_pending &&
                                 ((rtl_letter_or_mark(last) && latin_script_letter(u)) ||
                                  (latin_script_letter(last) && rtl_letter_or_mark(u)));
      // A note's mark in the Persian or Arabic-Indic figures, raised and
      // smaller, touching the right-to-left word on its right: read, it
      // comes after that word, the word it marks, and stands apart from it
      // as the line's other numbers do ("گوگل ۱", not
      // "گوگل۱").
      const bool rtl_word_after_mark = !chain_run && !run.space_pending && run.rotation == 0 && rotation == 0 &&
                                       run.prev_em > 0 && cur_em > 0 && run.prev_em < 0.85f * cur_em &&
                                       run.prev_base < cur_base - 0.15f * cur_em && is_own_figure(last) &&
                                       rtl_alpha(u);
      if (after_script_term || raised_label || lowered_word || figure_over_word || spaced_after_mark ||
          after_lowered_math || kerned_figures_under || script_switch || rtl_word_after_mark) {
        // The word ends here as at a word space: its gaps are its own.
        mark_even_word(run);
        run.text += ' ';
        close_word();
        run.field_start = run.text.size();
      } else if (run.space_pending) {
        if (!chain_run && run.font_name && last_word && this_word && loose.b - loose.t != 0 &&
            loose_gap > 0) {
          run_word_gaps().add(loose_gap / std::fabs(loose.b - loose.t));
        }
        if (cur_em > 0) run.least_given_space = std::min(run.least_given_space, advance_gap / cur_em);
        ++run.spaces;
        run.widest_space = std::max(run.widest_space, gap);
        close_word();
        mark_even_word(run, u);
        run.field_start = run.text.size() + 1;
        if (!run.space_glyph_last && cur_em > 0)
          run.marked_spaces.push_back({run.text.size(), advance_gap / cur_em, word_boxes ? run.words.size() : 0});
        run.text += ' ';
        run.space_pending = false;
      } else if (is_bullet(last) && run.text.size() == run_text_bullet_bytes(run.text) &&
                 (this_word || opens_word(u)) && advance_gap > 0.1f * cur_em) {
        // A bullet that opens a run is a list's, no letter of the word set
        // after it, however narrow the kern between them ("\u2022option").
        run.text += ' ';
        close_word();
      } else if (!chain_run &&
                 (((after_word || closes_clause(last) || dash_or_hyphen(last) || ends_word_sign(last)) &&
                   (this_word || opens_word(u) || dash_or_hyphen(u) || ends_word_sign(u))) ||
                  // Seen from the left, right-to-left punctuation precedes
                  // the word it follows.
                  (right_to_left(last) && (closes_clause(u) || opens_word(u))) ||
                  (right_to_left(u) && (closes_clause(last) || opens_word(last))) ||
                  // Read leftwards, a quote set after a clause's end as seen
                  // from the right opens the speech after it ("قَالَ: ”كَانَ").
                  (read_leftward && closes_clause(last) && (u == 0x201D || u == 0x201C || u == 0xBB)) ||
                  // Any mark of a code face after the text's own opens a
                  // code name: an underscore ("By default _degC", "the _
                  // character"), a key's path or a file's extension ("Use
                  // /tcb/before", "the .bbl file"), a quoted value ("Use
                  // 'y'"), after a word or after the comma or stop that
                  // ends one ("lacking, .tex", "Also, /tcb/remember"): the
                  // text page leaves a word space shrunk on a tight line
                  // before the code face unmarked, so the gap is read
                  // here. A closing mark after a word, or any mark
                  // after an italic placeholder, stands off it by the
                  // slant's correction, no space ("{*def*}"); a full stop
                  // opens an extension. In the face
                  // of the letters before it, or after a placeholder's
                  // slanted code, an underscore joins a name or an
                  // address, whatever white an address's breaks or a
                  // slant's correction leave ("msg_id",
                  // "language_package").
                  (style->mono && font_changed() && !run.spans.empty() && !run.spans.back().style->mono &&
                   (u == '_' ? after_word || closes_clause(last)
                             : (after_word || closes_clause(last)) && (!closes_clause(u) || u == '.') &&
                                   run.prev_font_style &&
                                   !run.prev_font_style->italic)) ||
                  // A code word ends at any mark ("$\vv{x}$" then "renders"):
                  // its face's letters sit advance to advance, so a gap
                  // before a letter of the text's face is a word space.
                  (!run.spans.empty() && run.spans.back().style->mono && !style->mono && last != ' ' &&
                   this_word) ||
                  // A key's or a placeholder's closing sign touches its word:
                  // a gap after it is the word space ("After= or", "=<type>
                  // option"), where a formula's operator, spaced from both its
                  // terms by the formula's own rules, stays unspaced.
                  (run.sign_on_word && this_word) ||
                  // A name's pluses touch it: a gap after them is the word
                  // space ("C++ sources"). A letter raised or lowered off the
                  // pluses' baseline is a formula's next term, set close as a
                  // key's label sets it ("a+b" with a raised "b").
                  (run.plus_on_word && this_word && std::fabs(cur_base - run.prev_base) <= 0.12f * cur_em))) {
        // A dash set apart by a gap rather than a space glyph is apart from
        // its words ("fonts —" at a line's end is no word broken there).
        float threshold;
        // The gap the word space would fill: from where the last glyph's
        // advance ends to where this one's starts. Side bearings do not count:
        // a "j" reaching left under its neighbour is no narrower space, and
        // the round letters of a Times word are no wider letter gaps.
        float gap_here = advance_gap;
        // Measured against the font size, not the glyph cell height (which
        // adds ascender and descender): TeX shrinks the word space of a tight
        // justified line to about two thirds of its natural width (0.22 em in
        // Computer Modern, 0.17 em in Times), and that must still part the
        // words, so 0.15 em caps the bar; the letters of a word, measured from
        // advance to advance, sit far closer.
        float size = char_em > 0 ? float(char_em) : std::fabs(loose.b - loose.t) / 1.2f;
        // A word in a size well larger (a third or more) on the text's
        // baseline after a word at the line's own size: the space before it
        // is the text's, set in the smaller size and shrunk with its tight
        // line ("van" then "grote" set 1.7 times as large, 0.23 em of the
        // text apart, under an eighth of the larger size), so the smaller
        // size sets the bar. Both glyphs' boxes must say the same as their sizes.
        // Letters of one word set in two sizes touch and stay one; glyphs
        // stepping up a size at a time (a table of a face's sizes, icons
        // growing) keep the bar of their own sizes.
        const bool larger_after_text =
            has_matrix && run.rotation == 0 && run.prev_em > 0 && size > 0 && run.prev_em < 0.75f * size &&
            std::fabs(run.prev_em - run.font_size) <= 0.05f * run.font_size &&
            std::fabs(cur_base - run.prev_base) <= 0.05f * run.prev_em &&
            std::fabs(run.prev_loose.b - run.prev_loose.t) < 0.85f * std::fabs(loose.b - loose.t) &&
            u_isalpha(UChar32(u)) && (u_isalpha(UChar32(last)) || closes_clause(last));
        if (larger_after_text) size = run.prev_em;
        if (space_w > 0) {
          // Code 32 is not always a space (T1-encoded TeX fonts put a 0.5 em
          // visible-space glyph there): the cap holds for it too.
          float space_em = space_w / std::fabs(loose.b - loose.t);
          threshold = std::min(0.6f * space_em, 0.15f) * size;
        } else {
          // No space glyph: the font's own word spaces elsewhere on the page
          // set the bar.
          float k = 0.35f;
          if (run.font_name) {
            if (auto& samples = run_word_gaps(); samples.gaps.size() >= 6) k = 0.7f * samples.median(true);
          }
          threshold = std::min(std::fabs(loose.b - loose.t) * k, 0.15f * size);
        }
        // A number and the word after it sit apart at a tenth of an em: a
        // contents line's section number overfills its box and the title
        // follows closer than a word space ("15.15.5 Long"), while a number's
        // own suffix ("2nd", "10pt") touches it.
        const bool figure_before = last >= '0' && last <= '9', figure_after = u >= '0' && u <= '9';
        bool tenth = figure_before && this_word && !figure_after;
        // Two numbers side by side part at the same tenth: a number's
        // figures are all one width and set advance to advance, unkerned, so
        // the glue between a calendar's day numbers, stretched less than a
        // word space ("6 13 20 27" at 0.145 em), is all that tells them apart.
        tenth = tenth || (figure_before && figure_after);
        // A math operator's name is set a thin space from its argument (a
        // sixth of the math font's quad, a ninth to a seventh of the text's
        // em: "cos θ", "ln x", "sin 45"), which no shrinking narrows: over a
        // tenth of an em parts them where the argument is a figure, a Greek
        // letter or a letter of another face of the name's weight. A script
        // touches the name ("sin2 x"); letters of the name's own face go on a
        // word ("since"), as do those of a word set in part in bold ("inf"
        // in bold, then "inity").
        tenth = tenth ||
                (size > 0 && !style->mono && run.prev_font_style && !run.prev_font_style->mono &&
                 !run.prev_font_style->italic && std::fabs(cur_base - run.prev_base) <= 0.05f * size &&
                 run.prev_em > 0 && std::fabs(cur_em - run.prev_em) <= 0.1f * run.prev_em &&
                 (figure_after || (u >= 0x391 && u <= 0x3C9) || (u >= 0x1D400 && u <= 0x1D7FF) ||
                  (u_isalpha(UChar32(u)) && font_changed() && style->bold == run.prev_font_style->bold)) &&
                 ends_operator_name(run.text));
        // So is it set after the term before it ("n log n", "x sin x",
        // "(x − e) ln x") and after another name ("lim sup"): over a tenth
        // of an em parts a name set upright from an italic letter, a
        // closing bracket or a name before it, as from a figure. Read
        // ahead, the name is all the letters its face sets on from here,
        // touching, so a word that opens with a name's letters ("login",
        // "sinus") goes on as one, and a name a thin space before the next
        // ("lim sup") is one; no spread of the formula's letters before it
        // (each italic one set its correction apart, "uvwy+2") raises that
        // bar: a line spaced out letter by letter would space the name's
        // letters too.
        auto operator_name_here = [&] {
          std::string name;
          float prev_r = 0;
          for (int j = i; j < count && name.size() <= 6; ++j) {
            const uint32_t c = unicode_at(j);
            // A letter past ASCII spells no name; its low byte alone might.
            if (is_generated(j) || font_at(j) != font || !letter(c) || c > 0x7F) break;
            const auto box = loose_along(j);
            if (!box || (j > i && std::fabs(box->l - prev_r) > 0.02f * size)) break;
            prev_r = box->r;
            name += char(c);
          }
          return is_operator_name(name);
        };
        auto term_before = [&] {
          return (u_isalpha(UChar32(last)) && (run.prev_font_style->italic || math_italic(*run.prev_font_style) ||
                                         (last >= 0x1D400 && last <= 0x1D7FF))) ||
                 figure_before || last == ')' || last == ']' || ends_operator_name(run.text);
        };
        const bool name_after_term =
            size > 0 && !style->mono && !style->italic && run.prev_font_style && !run.prev_font_style->mono &&
            std::fabs(cur_base - run.prev_base) <= 0.05f * size && run.prev_em > 0 &&
            std::fabs(cur_em - run.prev_em) <= 0.1f * run.prev_em && letter(u) && gap_here > 0.1f * size &&
            term_before() && operator_name_here();
        tenth = tenth || name_after_term;
        if (tenth) threshold = std::min(threshold, 0.1f * size);
        // A run whose letters touch, advance to advance, parts its words at
        // a smaller gap: a justified line shrinks a narrow word space (an
        // Arabic font's 0.22 em) to two thirds, under the bar above.
        // A note's raised mark is smaller and stays with its word. A line's
        // first words come before its own letters say so: the letters of
        // its face set earlier on the page speak for them ("We have a"
        // opening a tight line otherwise runs together), between letters or
        // after a comma or a semicolon before one ("at, tincidunt"; a
        // logo's kern before a figure, "LATEX 2ε", is no space, nor an
        // address's dot before its next name, "tex.stackexchange") and
        // where the line has set letters and none of the word so far stands
        // apart from the next (a word spaced out letter by letter stays one);
        // after a word of one letter, only at a gap like the one before it
        // ("have a version": the same glue; a listing's "of c e l l s" sets
        // its letters in columns narrower than its word space).
        // A drop cap that opens the run is no size of its text: its letters
        // after the cap are the size to weigh a mark by.
        const float letters_size = run.initial_chars <= 3 && run.small_chars > 0 && !run.large_after_small
                                       ? run.small_size
                                       : run.font_size;
        // Between Greek or Cyrillic letters the bar is a tenth of an em: a
        // tight line of a condensed face shrinks its word space to under an
        // eighth ("Все люди" in a condensed italic), after a sentence's or a
        // clause's mark too. Latin faces kern a
        // logo's letters and space small capitals about that far apart
        // ("TikZ", "KOMA-Script"), and an italic letter's correction before
        // upright text is as wide, so there the eighth stands.
        auto greek_or_cyrillic = [](uint32_t c) { return c >= 0x370 && c <= 0x52F && u_isalpha(UChar32(c)); };
        const bool clause_end =
            last == ',' || last == '.' || last == ';' || last == ':' || last == '!' || last == '?';
        const bool comma = last == ',' || last == ';';
        // Whether the run's letters touch, as said above; read once a glyph.
        std::optional<bool> touch_read;
        auto letters_touch = [&] {
          if (touch_read) return *touch_read;
          if (run.letter_gap_count >= 8) {
            touch_read = std::fabs(median_letter_gap(run)) <= 0.01f * size;
          } else {
            touch_read = run.font_name && run.letter_gap_count > 0 && !run.word_spread &&
                         (run.word_letter_gaps > 0 ||
                          (gap_here >= 0.8f * run.word_open_gap && gap_here <= 1.25f * run.word_open_gap)) &&
                         (u_isalpha(UChar32(last)) || comma) && u_isalpha(UChar32(u)) &&
                         run_letter_gaps().gaps.size() >= 16 &&
                         std::fabs(run_letter_gaps().median(false)) <= 0.01f;
          }
          return *touch_read;
        };
        // So between two letters of the Arabic script, or one and a
        // clause's mark of that script (seen from the left, the mark stands
        // after the space): its letters join, set advance to advance, and a
        // tight justified line shrinks a Persian face's word space to a
        // ninth of an em ("یک مقدار طول", "دهید، این").
        auto arabic_letter = arabic_script_letter;
        const bool arabic_pair = (arabic_letter(last) && (arabic_letter(u) || arabic_clause_end(u))) ||
                                 ((clause_end || arabic_clause_end(last)) && arabic_letter(u));
        float touching =
            ((greek_or_cyrillic(last) || clause_end) && greek_or_cyrillic(u)) || arabic_pair ? 0.1f : 0.12f;
        // A Latin face whose letters touch parts its words at a tenth too
        // where the gap is between two letters of that one face, none of
        // the word so far spread and none of its letters set apart by a
        // correction: a justified line of small capitals shrinks Alegreya's
        // narrow word space to 0.11 em. A logo's letters in two faces
        // ("TikZ") and an italic letter's correction before upright text
        // are no such gap, nor a formula's italic letters, each set its
        // correction apart ("foo" in math, 0.107 em after the "f", 0.036
        // after an "i"): a face whose letters stand so apart here and there
        // (a fortieth of an em or more; text faces kern their letters
        // closer, not apart) keeps the eighth.
        auto no_corrections = [&] {
          const size_t n = std::min(run.letter_gap_count, Run::kLetterGaps);
          for (size_t k = 0; k < n; ++k)
            if (run.letter_gaps[k] > 0.025f * size) return false;
          if (run.letter_gap_count >= 8) return true;
          const auto& gaps = run_letter_gaps().gaps;
          return 20 * size_t(std::count_if(gaps.begin(), gaps.end(), [](float g) { return g > 0.025f; })) <=
                 gaps.size();
        };
        if (touching > 0.1f && gap_here > 0.1f * size && gap_here <= 0.12f * size &&
            (u_isalpha(UChar32(last)) || comma) && u_isalpha(UChar32(u)) && run.prev_font_style == style &&
            !run.word_spread && letters_touch() && no_corrections())
          touching = 0.1f;
        // Too few of the line's letters set yet to tell, or those set so far
        // spread: the run's end looks again (put_back_tight_spaces).
        bool untold = false;
        if (gap_here > touching * size && gap_here <= threshold &&
            !(letters_size > 0 && size < 0.9f * letters_size)) {
          untold = size > 0 && !style->mono && u_isalpha(UChar32(last)) && u_isalpha(UChar32(u));
          if (letters_touch()) threshold = touching * size;
        }
        // A key's sign and a code word's face part words by rules of their own.
        const bool after_code = !run.spans.empty() && run.spans.back().style->mono && !style->mono;
        if (run.sign_on_word || after_code) untold = false;
        // After a key's sign only a full word space parts: groff sets an
        // italic value a correction's width after its bold key
        // ("--arg-file=" then "file" at a fifth of an em), one word.
        if (run.sign_on_word) threshold = std::max(threshold, 0.22f * size);
        // A code word's face sets its glyphs advance to advance and kerns
        // nothing into the text's face after it: white there of more than a
        // sixteenth of an em is the word space, however far a tight line
        // shrinks it ("\multiframebreak can" at 0.11 em). Before a
        // placeholder's opening angle bracket a tenth of an em parts them: a
        // command's name and the argument it reads stand a thin kern apart
        // ("\accent ⟨number⟩" at 0.14 em), where a bracket set onto the name
        // leaves less, a glyph's advance short of its cell ("\mathchoice⟨filler⟩"
        // at 0.09 em).
        if (after_code && this_word)
          threshold = std::min(threshold, 0.0625f * size);
        else if (after_code && u == 0x27E8)
          threshold = std::min(threshold, 0.1f * size);
        // A letter of the Arabic script and one of another script make no
        // word together: a Latin name inside Persian text stands apart from
        // the words either side at the line's word space, however far a
        // tight line shrinks it ("بستۀ ntheorem" at a ninth of an em); where
        // nothing parts them at all the change of script ends the word. A
        // note's letter raised after its word is the word's mark, as after
        // any word.
        if (size > 0 && arabic_letter(last) != arabic_letter(u) && u_isalpha(UChar32(last)) &&
            u_isalpha(UChar32(u)) && std::fabs(cur_base - run.prev_base) <= 0.12f * cur_em)
          threshold = std::min(threshold, 0.0625f * size);
        // So a number in the script's own figures and the word either side
        // on its baseline ("حدود ۶۶ است" at 0.13 em in a tight line): the
        // figures stand on their own, unjoined, where the letters' bar above
        // leaves them out. A suffix written onto the number touches it
        // ("۱۱ام"); a note's raised mark stays its word's.
        if (size > 0 && ((arabic_letter(last) && is_own_figure(u)) || (is_own_figure(last) && arabic_letter(u))) &&
            std::fabs(cur_base - run.prev_base) <= 0.05f * cur_em)
          threshold = std::min(threshold, 0.0625f * size);
        // Amiri kerns a word's opening kaf (keheh, gaf) back over the word
        // space, its stroke reaching over the white: a twentieth of an em is
        // left between the advances ("الفئة كما", "باتجاه كتابة"), less than
        // the kerns after the letters that join nothing inside a word leave
        // ("عربي" at a tenth). Letters that join touch, advance to advance,
        // and inside a word the kaf kerns back under a letter that does not
        // join (overlapping it), so white of a fiftieth before a kaf, after
        // a letter that would have joined it or a teh marbuta, is the space.
        if (size > 0 && gap_here > 0.02f * size && arabic_kaf(u) && arabic_letter_ends_word_at_white(last) &&
            std::fabs(cur_base - run.prev_base) <= 0.05f * size)
          threshold = std::min(threshold, 0.02f * size);
        // The LaTeX logo's kern before the "2" of "LATEX 2ε", an eighth to a
        // fifth of an em, parts the two as the bar of a line whose letters
        // touch does: where the line has too few letters yet to say so (the
        // logo opening a paragraph) the bar stands at three twentieths of an
        // em, the kern's own width, and the logo read "LATEX2ε" there and
        // "LATEX 2ε" further on. After a bullet in its run the logo stays
        // whole: a list of requirements set as a table, its columns cut at
        // the rows' word gaps, would cut the logo's row there ("• LATEX",
        // "2ε format").
        auto after_bullet = [&] {
          std::string_view before = std::string_view(run.text).substr(0, run.text.size() - 5);
          while (!before.empty() && before.back() == ' ') before.remove_suffix(1);
          return !before.empty() && is_bullet(last_code_point(before));
        };
        if (last == 'X' && u == '2' && size > 0 && gap_here > 0.12f * size && gap_here <= 0.2f * size &&
            std::string_view(run.text).ends_with("LATEX") && !after_bullet())
          threshold = std::min(threshold, 0.12f * size);
        // A comma with a word space after it, a tenth of an em wider than
        // the white before it, ends the spread too: a bibliography's author
        // spaced out ("B o p p e r t, W., 1998, Zwei") goes on in tight
        // words, whose spaces the spaced letters' gap would swallow. A comma
        // in a cell of its own, as wide apart as the letters either side
        // (a listing's columns, "xmin=4,ymin=2"), stays in the spread.
        const bool spread_word_ends =
            comma && this_word && run.comma_gap >= 0 && size > 0 && gap_here >= (run.comma_gap + 0.1f) * size;
        // A line whose letters are spread apart raises the bar by its own
        // letter gap. That can only raise it, so its median is wanted only
        // for a gap that clears the bar without it. A word whose own letters
        // sit tight says the spread is over: a logo spaced out before it
        // ("E x S h e e t s defines the") raises no bar for the words after.
        // A word of one letter after such a word is no letter of a
        // spaced-out one (a logo spaced a tenth of an em, then "is a new"):
        // the logo's gaps do not count for it, a tight line's own still do,
        // and so does the tenth of an em (a code word's one letter before
        // the italic rest, "\[uXXXX]"; a logo spaced a tenth of an em after
        // tight words, "needed by bohr").
        // So does a word in small letters whose first two sit tight after
        // a gap a twentieth of an em wider than the spread's own, past a
        // spread word's letter or its closing quote: small capitals tracked
        // a tenth of an em end there on a tight line, its word space shrunk
        // to 0.17 em ("chemmacros’ default follows"). A pair that a word
        // spaced out keeps together ("ch" in German spacing) follows the
        // spread's own gap; an address's or a formula's marks ("gmail.com",
        // "!wl") and capitals set apart stay as they are.
        auto tight_word_after = [&](float median) {
          const bool after_letter =
              u_isalpha(UChar32(last)) || last == 0x2019 || last == '\'' || last == 0x201D;
          if (!run.word_spread || run.word_letter_gaps < 2 || !after_letter || upward || downward ||
              !u_islower(UChar32(u)) || gap_here < median + 0.05f * size || i + 1 >= count ||
              is_generated(i + 1) || !u_islower(UChar32(unicode_at(i + 1))))
            return false;
          const auto next_a = loose_along(i + 1);
          if (!next_a) return false;
          const float gap = next_a->l - loose_a.r;
          return std::fabs(gap) <= 0.02f * size && next_a->t < loose_a.b && loose_a.t < next_a->b;
        };
        if (run.letter_gap_count >= 3 && !(gap_here <= threshold) && !name_after_term &&
            (run.word_spread || run.word_letter_gaps == 0)) {
          const float median = median_letter_gap(run);
          const float spread =
              (run.word_letter_gaps == 0 && run.spread_over) || spread_word_ends || tight_word_after(median)
                  ? std::min(median, 0.02f * size)
                  : median;
          threshold = std::max(threshold, spread + 0.1f * size);
        }
        // A note's raised number after a word in italics: TeX sets the
        // word's italic correction before the mark, a gap no upright word
        // leaves before its own ("engine1"), so the mark stands apart, as a
        // script after a math letter's wider correction does ("f 2"). The
        // fonts do not always say they are italic (CMTI10); the gap does.
        // After a lone letter it is a formula's power, kept with its base
        // ("E2"). A table's notes are lettered as often as numbered
        // ("Astrophysics" then a raised "a"): a small letter so raised is a
        // mark too, alone on its raised baseline (a script of letters is a
        // word of the formula, "math" then "code"), with no script of its
        // own (a stair of powers, "w", "y", "s", "o", each over the one
        // before, is one word). A word's own raised
        // letters touch it ("Mme"), so less white parts a letter: a
        // thirtieth of an em, where a face's widths in the PDF run short
        // of TeX's own and leave a gap of a twenty-fifth after an upright
        // word.
        auto word_before = [&] {
          std::string_view t = run.text;
          size_t letters = 0, k = t.size();
          while (k > 0 && letters < 2) {
            size_t b = k - 1;
            while (b > 0 && (uint8_t(t[b]) & 0xC0) == 0x80) --b;
            size_t at = b;
            if (!u_isalpha(UChar32(next_code_point(t, at)))) break;
            ++letters, k = b;
          }
          return letters >= 2;
        };
        auto letter_alone = [&] {
          for (int j = i + 1; j < count; ++j) {
            if (is_generated(j)) continue;
            FS_MATRIX gm;
            if (!u_isalpha(UChar32(unicode_at(j)))) return true;
            if (!api.FPDFText_GetMatrix(tp, j, &gm) || gm.b != 0 || gm.c != 0) return false;
            return transform.apply(gm.e, gm.f)[1] > cur_base + 0.05f * cur_em;
          }
          return true;
        };
        const bool raised_after_word = run.prev_em > 0 && size < 0.85f * run.prev_em &&
                                       cur_base < run.prev_base - 0.15f * run.prev_em && word_before();
        const bool mark_after_italics =
            raised_after_word && ((u >= '0' && u <= '9' && gap_here > 0.05f * run.prev_em) ||
                                  (u >= 'a' && u <= 'z' && gap_here > 0.03f * run.prev_em && has_matrix &&
                                   run.rotation == 0 && letter_alone()));
        // A gap of a tenth of an em or more between two letters of one face,
        // after two letters or more set advance to advance, where the line
        // has not yet set the letters that tell whether its face's letters
        // touch (the first line on the page in an italic face, its word
        // spaces squeezed under the eighth), nor has the page's text before:
        // maybe a word space.
        auto early_space = [&] {
          return run.letter_gap_count < 8 && run.font_name && run_letter_gaps().gaps.size() < 16 &&
                 size > 0 && gap_here > 0.1f * size && gap_here <= threshold && !style->mono &&
                 run.prev_font_style == style && u_isalpha(UChar32(u)) &&
                 (u_isalpha(UChar32(last)) || comma) && run.piece_letter_gaps >= 2 && !run.word_spread;
        };
        // A gap over a tenth of an em kept between two letters of one face,
        // or after a comma: the run's end weighs it against the line's other
        // gaps.
        const bool even = size > 0 && !style->mono && gap_here > 0.1f * size && gap_here <= 0.12f * size &&
                          run.prev_font_style == style && (u_isalpha(UChar32(last)) || comma) &&
                          u_isalpha(UChar32(u));
        auto note_letter_gap = [&](float em_gap) {
          run.field_least = std::min(run.field_least, em_gap);
          run.field_most = std::max(run.field_most, em_gap);
        };
        auto keep_tight = [&](bool untold_gap) {
          size_t lead = 0;
          if (word_boxes) trim_ws(run.word, &lead);
          run.tight_gaps.push_back(
              {run.text.size(), gap_here, size, word_boxes ? run.words.size() : 0,
               word_boxes ? run.word.size() - std::min(lead, run.word.size()) : 0,
               word_boxes ? run.word_box.r : 0, word_boxes ? loose.l : 0, even, last, untold_gap,
               run.prev_font_style && text_italic(*run.prev_font_style) && text_italic(*style),
               run.prev_font_style == style && upright(*style) && !style->mono,
               even && u_isupper(UChar32(last)) && u_isupper(UChar32(u)) && !style->italic &&
                   !math_italic(*style)});
        };
        if ((threshold > 0 && gap_here > threshold) || mark_after_italics) {
          const bool letter_gap =
              !mark_after_italics && size > 0 && u_isalpha(UChar32(last)) && u_isalpha(UChar32(u));
          if (letter_gap) {
            run.gap_spaces.push_back({run.text.size(), gap_here / size, 0});
            note_letter_gap(gap_here / size);
          } else if (!mark_after_italics && size > 0 && figure_before && figure_after)
            run.figure_spaces.push_back({run.text.size(), gap_here / size, 0});
          // A gap beside a mark parts the words as a word space does ("[ l e
          // v e l ]").
          if (!letter_gap) mark_even_word(run, u);
          run.text += ' ';
          close_word();
          if (!letter_gap) run.field_start = run.text.size();
          for (auto* spaces : {&run.gap_spaces, &run.figure_spaces})
            if (!spaces->empty() && spaces->back().at + 1 == run.text.size())
              spaces->back().words = run.words.size();
          run.word_open_gap = gap_here;
        } else if (last_word && early_space()) {
          // Kept aside, not counted among the letter gaps: were it a letter
          // gap, the line's later word spaces of its width would read as
          // letter gaps too. The run's end puts it back where the line's
          // letters touch and its words part at gaps of its width.
          run.piece_letter_gaps = 0;
          keep_tight(true);
          note_letter_gap(size > 0 ? gap_here / size : 0);
        } else if (last_word) {
          if (untold || even) keep_tight(untold);
          if (u_isalpha(UChar32(last)) && u_isalpha(UChar32(u)))
            note_letter_gap(size > 0 ? gap_here / size : 0);
          run.letter_gaps[run.letter_gap_count++ % Run::kLetterGaps] = gap_here;
          ++run.word_letter_gaps;
          ++run.piece_letter_gaps;
          if (gap_here > 0.02f * size) run.word_spread = true, run.spread_over = false;
          if (run.font_name && size > 0) run_letter_gaps().add(gap_here / size);
        } else if (even) {
          keep_tight(false);
        }
      }
      sign_touches_word = (u == '=' || u == '>') && run.text.size() == text_size && last_word && cur_em > 0 &&
                          advance_gap < 0.05f * cur_em;
      plus_touches_word = u == '+' && run.text.size() == text_size && (last_word || run.plus_on_word) &&
                          cur_em > 0 && advance_gap < 0.05f * cur_em;
      if ((u == ',' || u == ';') && run.text.size() == text_size && (last_word || last == '.') && cur_em > 0)
        comma_gap = std::max(advance_gap, 0.0f) / cur_em;
      // A symbol TeX builds from two glyphs drawn into each other is that
      // symbol: the negation slash over a relation ("\u0338=" is "\u2260"),
      // the shaft and head of a long arrow ("-\u2192" is "\u27F6").
      // A word processor's mark drawn late follows the glyph it marks.
      // Two hyphens of text side by side, the second kerned into the first
      // (TeX's "--" in a face with no ligature for it), draw the dash
      // between words ("read\u2013only"), not a shaft: a shaft's strokes are
      // minus signs, and a hyphen struck again in its place is one hyphen.
      auto dash_of_hyphens = [&](uint32_t before) {
        if (before != '-' || u != '-' || (run.minus_last && minus)) return false;
        const float pw = prev_tight_a.r - prev_tight_a.l, w = tight_a.r - tight_a.l;
        return pw > 0 && std::fabs(w - pw) <= 0.2f * pw && tight_a.l >= prev_tight_a.l + 0.4f * pw;
      };
      if (uint32_t before = run.text.size() == text_size ? last : last_code_point(run.text);
          before > ' ' && !run.prev_late_mark && tight_a.r > tight_a.l &&
          tight_a.l <= prev_tight_a.r + overlay_reach(before, u) * cur_em && tight_a.r > prev_tight_a.l) {
        if (auto joined =
                dash_of_hyphens(before) ? std::u32string(1, U'\u2013') : overlay_symbol(before, u)) {
          drop_last_code_point(run.text);
          if (word_boxes) drop_last_code_point(run.word);
          u = joined->back();
          ch.clear();
          for (char32_t c : *joined) append_utf8(ch, uint32_t(c));
          ch += extra;
        }
      }
      const ExtractSpan& lastspan = run.spans.back();
      // An address too long for its line runs past the measure, and past
      // its link's box, which ends at the measure ("…/contrib/th" linked,
      // "alie.tds.zip" not): the glyphs after the box that go on spelling
      // the address, no space before them, on the box's line, are still
      // the link's.
      if (link < 0 && lastspan.link >= 0 && run.text.size() == text_size) {
        const PageLink& L = links[size_t(lastspan.link)];
        if (cx > L.right && L.top <= cy && cy <= L.bottom && !L.uri.empty()) {
          std::string spelled = run.text.substr(lastspan.start) + ch;
          if (L.uri.find(spelled) != std::string::npos) link = lastspan.link;
        }
      }
      // Hangul, kana or ideographs in a face of them alone, run on from a
      // typewriter face or into one, is a span of its own: its face is
      // settled once the page is read (settle_ideograph_faces). The face's
      // wide space setting a listing's line in is no such text.
      // A syllable under a stressing dot or ring ends in that mark.
      auto stressed_syllable = [&] {
        if (last != 0x307 && last != 0x30A) return false;
        return is_hangul(char32_t(
            last_code_point(before_last_code_point(std::string_view(run.text).substr(0, text_size)))));
      };
      const bool cjk_face_turns =
          lastspan.style->ideographs != style->ideographs &&
          ((full_em_char(u) && !is_white_space(u)) || (full_em_char(last) && !is_white_space(last)) ||
           stressed_syllable());
      if (name_ends || lastspan.link != link || lastspan.style->bold != style->bold ||
          lastspan.style->italic != style->italic || lastspan.style->mono != style->mono ||
          cjk_face_turns) {
        run.spans.push_back(ExtractSpan{link, style, run.text.size()});
        if (name_ends) run.name_span = true;
      }
      if (embedded && is_symbol_code(unicode_at(i))) run.first.symbolic = 1;
      // A run that opens with signs of a symbol face ("→, a box", a line
      // wrapped before an arrow or a relation) keeps the face of its words
      // beside the sign's, which a paragraph going on into it shares.
      if (!run.lettered && u_isalnum(UChar32(u))) {
        run.lettered = true;
        if (font && font != run.font) {
          auto it = base_names.find(font);
          if (it == base_names.end()) it = base_names.emplace(font, font_base_name(font)).first;
          run.first.letters_font = it->second ? it->second : tp_name;
        }
      }
    }
    run.spans.back().grow(loose.l, loose.t, loose.r, loose.b);
    if (!carried_mark.empty()) {
      run.text += carried_mark;
      if (word_boxes) run.word += carried_mark;
      carried_mark.clear();
    }
    if (!ligature_part) run.glyph_start = run.text.size();
    // An opening brace ends the word before it and opens its argument, a
    // word measured on its own ("\end{t i k z p i c t u r e}": the
    // command's letters touch, the argument's are spread).
    const bool opens_argument = u == '{' && ch == "{";
    if (opens_argument) mark_even_word(run, u);
    run.text += ch;
    if (opens_argument) run.field_start = run.text.size();
    if (std::count_if(run.text.begin() + std::ptrdiff_t(run.glyph_start), run.text.end(),
                      [](char c) { return (uint8_t(c) & 0xC0) != 0x80; }) > 1) {
      if (!run.glyph_texts.empty() && run.glyph_texts.back().first == run.glyph_start)
        run.glyph_texts.back().second = run.text.size();
      else
        run.glyph_texts.emplace_back(run.glyph_start, run.text.size());
    }
    run.space_glyph_last = false;
    run.has_other = run.has_other || has_non_leader(ch);
    if (word_boxes) {
      run.word += ch;
      run.word_box = {std::min(run.word_box.l, loose.l), std::min(run.word_box.t, loose.t),
                      std::max(run.word_box.r, loose.r), std::max(run.word_box.b, loose.b)};
    }
    run.box = {std::min(run.box.l, loose.l), std::min(run.box.t, loose.t), std::max(run.box.r, loose.r),
               std::max(run.box.b, loose.b)};
    if (u != ' ' && char_em > 0) {
      const size_t span = run.spans.size() - 1;
      auto at = std::find_if(run.span_sizes.rbegin(), run.span_sizes.rend(), [&](const Run::SpanSize& s) {
        return s.span != span || (s.style == style.get() && std::fabs(s.em - float(char_em)) <= 0.02f * s.em);
      });
      if (at == run.span_sizes.rend() || at->span != span) {
        run.span_sizes.push_back({span, float(char_em), style.get(), 0});
        at = run.span_sizes.rbegin();
      }
      ++at->chars;
      at->last = ++run.sized_chars;
      const size_t entry = size_t(run.span_sizes.rend() - at) - 1;
      if (entry != 0 && run.opener_gap < 0 && run.row_entry == 0) run.opener_gap = loose.l - run.glyph_right;
      run.glyph_right = loose.r;
      if (!u_isalpha(UChar32(u)))
        run.letters_in_row = 0;
      else if (entry == run.row_entry)
        ++run.letters_in_row;
      else
        run.letters_in_row = 1;
      run.row_entry = entry;
      at->word = std::max(at->word, run.letters_in_row);
    } else if (u == ' ') {
      run.letters_in_row = 0;
    }
    if (char_em > 0 && run.cjk_em == 0 && is_cjk_letter(char32_t(u))) {
      run.cjk_em = -1;
      bool bullet = false, other = false, word = false;
      for (char32_t c : utf8_decode(std::string_view(run.text).substr(0, run.text.size() - ch.size()))) {
        if (c == U'\u2022')
          bullet = true;
        else if (c < 128 && (is_ascii_alpha(c) || is_ascii_digit(c)))
          word = true;
        else if (!is_white_space(c) && !is_cjk_wide(c))
          other = true;
      }
      // Plain Latin words or figures before them in the text's roman face
      // ("cfjam（丸ゴシック）の", set where the line wraps) leave the kanji
      // their own size too; a name in typewriter type, or one after a sign
      // (a command's "\" set as a label), keeps the run's.
      const bool roman_words = word && !other && !bullet &&
                               std::none_of(run.span_sizes.begin(), run.span_sizes.end(),
                                            [](const Run::SpanSize& e) { return e.style->mono; });
      if ((bullet && !other && !word) || roman_words) run.cjk_em = float(char_em);
    }
    if (u != ' ') {
      auto grow = [&](ExtractRect& r) {
        r = {std::min(r.l, loose.l), std::min(r.t, loose.t), std::max(r.r, loose.r), std::max(r.b, loose.b)};
      };
      if (style->mono) {
        ++run.mono_chars;
      } else if (char_em > 0) {
        auto at = std::find_if(run.plain_sizes.begin(), run.plain_sizes.end(), [&](const auto& s) {
          return std::fabs(s.first - float(char_em)) <= 0.02f * s.first;
        });
        if (at == run.plain_sizes.end())
          run.plain_sizes.emplace_back(float(char_em), 1);
        else
          ++at->second;
        ++run.plain_chars;
      }
      if (char_em > 0 && run.font_size > 0 && float(char_em) < 0.75f * run.font_size) {
        if (run.small_chars == 0)
          run.small_size = float(char_em), run.small_start = run.text.size() - ch.size();
        if (std::fabs(float(char_em) - run.small_size) > 0.05f * run.small_size) run.small_mixed = true;
        ++run.small_chars;
        grow(run.small_box);
      } else {
        if (run.small_chars > 0) run.large_after_small = true;
        ++run.initial_chars;
        grow(run.initial_box);
      }
    }
    // Measured along the run's own baseline: a line turned a quarter (a
    // stamp up or down the page's margin) runs along the page's height, so
    // a writer's glyphs set as seen step up or down it, not rightwards.
    const float base_at = upward ? -tight.b : downward ? tight.t : tight.l;
    // A dash before a letter steps as the letters do: an appendix's number
    // ("آ-۱") holds one letter and no step between two, yet is set as seen.
    // A minus sign arrives here read as '-' already, as a hyphen does.
    const bool dash_before = run.prev_base_char == '-';
    if (!start_new && right_to_left(u) && (right_to_left(run.prev_base_char) || dash_before)) {
      if (base_at > run.prev_base_l)
        ++run.rtl_rightward;
      else if (base_at < run.prev_base_l)
        ++run.rtl_leftward;
    }
    if (u_charType(UChar32(u)) != U_NON_SPACING_MARK)
      run.prev_base_char = u, run.prev_base_l = base_at, run.prev_base_tight = tight,
      run.prev_base_loose = loose;
    run.prev_char = u;
    run.prev_face = font;
    if (run.prev_tp_font_name != tp_name) run.prev_tp_font_name = tp_name;
    run.after_figures_stop = stop_between_figures;
    run.minus_last = minus && extra.empty();
    if (run.prev_font_style != style) {
      run.prev_font = style->font_name;
      run.prev_font_style = style;
    }
    run.has_prev = true;
    // Read leftwards, a mark over its letter leaves the letter the glyph
    // the next one's gap is measured from.
    const bool mark = u_charType(UChar32(u)) == U_NON_SPACING_MARK;
    run.prev_mark_over_letter = mark && !start_new && alphabet_letter(run.prev_base_char) &&
                                tight.r > tight.l && tight.l < run.prev_base_tight.r &&
                                tight.r > run.prev_base_tight.l;
    // A mark reaching past its letter (a vector's arrow over "p") moves the
    // letter's right end with it: the white after both is the word space.
    if (run.prev_mark_over_letter) {
      run.prev_base_tight.r = std::max(run.prev_base_tight.r, tight.r);
      run.prev_base_loose.r = std::max(run.prev_base_loose.r, loose.r);
    }
    left_out.font = nullptr;
    left_out.advances.clear();
    if (!(run.read_leftward && mark)) {
      run.prev_loose = loose, run.prev_tight = tight;
      run.unmapped_r = -INFINITY;
      run.prev_em = cur_em, run.prev_base = cur_base;
      run.prev_sheared = sheared;
      run.prev_upright_em = sheared ? cur_em * std::fabs(char_matrix.d) /
                                          std::max(std::hypot(char_matrix.c, char_matrix.d), 1e-6f)
                                    : cur_em;
    }
    run.prev_late_mark = !late.empty() && late[size_t(i)] > 0 && u_charType(UChar32(u)) == U_NON_SPACING_MARK;
    run.sign_on_word = sign_touches_word;
    run.comma_gap = comma_gap;
    run.plus_on_word = plus_touches_word;
    if (!run.first_seen) {
      run.first_seen = true, run.first_em = cur_em, run.first_base = cur_base;
    } else if (!run.other_seen && u != ' ' && cur_em > 0 &&
               std::fabs(cur_em - run.first_em) > 0.05f * cur_em) {
      run.other_seen = true, run.other_base = cur_base;
    }
    run.prev_turn = rotation;
    run.prev_short = boxed_short;
    // A ligature's further characters share its glyph: the chain goes on
    // from the ligature's advance.
    if (!ligature_part)
      run.chain = has_matrix && adv > 0 && run.rotation != 0 && turns(run.rotation).axis < 0;
    if (run.chain && !ligature_part) {
      const auto end =
          transform.apply(char_matrix.e + adv * char_matrix.a, char_matrix.f + adv * char_matrix.b);
      run.chain_ox = origin[0], run.chain_oy = origin[1];
      run.chain_ex = end[0], run.chain_ey = end[1];
    }
    run.chars++;
    if (right_to_left_mark(u)) run.marks++;
    if (map_error) run.map_errors++;
    run.advance += adv;
    if (run.small_chars > 0) run.small_advance += adv;
    // An em dash counts as Chinese text only after Chinese text.
    bool cjk = is_cjk_wide(char32_t(u)) && (prev_cjk || !(u == 0x2014 || u == 0x2015));
    prev_cjk = cjk;
    if (!extra.empty()) prev_cjk = false;
  }
  close_run();

  // Links much taller than the text inside them cover paragraphs, not words.
  std::vector<bool> tall(links.size(), false);
  for (size_t k = 0; k < links.size(); ++k) {
    auto h = link_heights[k];
    if (h.empty()) continue;
    std::sort(h.begin(), h.end());
    float med = h[h.size() / 2];
    if (med > 0 && std::fabs(links[k].bottom - links[k].top) > 1.8f * med) tall[k] = true;
  }
  // A link over lines, a box a line, whose boxes were laid off its words (a
  // page's links kept where the page was set smaller): a box seen to open
  // inside a word, or to end inside one short of its line's end while the
  // link goes on opening the line below, tells that its boxes' ends,
  // touching the letters after them, cut words, though each ends at a
  // glyph's edge.
  {
    auto letter = [](uint32_t c) { return u_isalpha(UChar32(c)) && !is_cjk_wide(char32_t(c)); };
    // Whether a run's span c meets the one after it inside a word: letters
    // on both sides, no white between.
    auto inside_word = [&](const TextItem& t, size_t c) {
      const TextItem &a = t.spans[c], &b = t.spans[c + 1];
      const float size = a.font_size && *a.font_size > 0 ? *a.font_size : std::max(a.height, 1.0f);
      return letter(last_code_point(a.text)) && letter(first_char(b.text)) &&
             b.x - (a.x + a.width) < 0.15f * size;
    };
    // Whether a box of link k's address opens the line under k's box, at
    // or left of k's own left edge.
    auto goes_on_below = [&](int k) {
      const PageLink& L = links[size_t(k)];
      const float h = L.bottom - L.top;
      if (h <= 0) return false;
      for (size_t m = 0; m < links.size(); ++m)
        if (int(m) != k && links[m].top >= L.top + 0.5f * h && links[m].top <= L.bottom + h &&
            links[m].left <= L.left + 0.2f * h && links[m].uri == L.uri)
          return true;
      return false;
    };
    // Whether the run goes on past the word its span c opens, a space and
    // more words on: a box ending there is short of its line's end, no
    // link of a line of its own set above another to the same address.
    auto words_go_on = [&](const TextItem& t, size_t c) {
      bool spaced = false;
      for (size_t j = c; j < t.spans.size(); ++j)
        for (char ch : t.spans[j].text) {
          if (ch == ' ')
            spaced = true;
          else if (spaced)
            return true;
        }
      return false;
    };
    std::vector<const std::string*> set_off;
    auto is_set_off = [&](const std::string& uri) {
      return std::any_of(set_off.begin(), set_off.end(), [&](const std::string* u) { return *u == uri; });
    };
    for (size_t n = 0; n < items.size(); ++n) {
      const auto& children = item_links[n].child_links;
      for (size_t c = 0; c + 1 < items[n].spans.size() && c + 1 < children.size(); ++c) {
        const int a = children[c], b = children[c + 1];
        if ((a < 0) == (b < 0) || !inside_word(items[n], c)) continue;
        const int k = a < 0 ? b : a;
        const std::string& uri = links[size_t(k)].uri;
        if (uri.empty() || is_set_off(uri)) continue;
        if (a < 0 || (words_go_on(items[n], c + 1) && goes_on_below(k))) set_off.push_back(&uri);
      }
    }
    if (!set_off.empty())
      for (size_t n = 0; n < items.size(); ++n) {
        const auto& children = item_links[n].child_links;
        for (size_t c = 0; c + 1 < items[n].spans.size() && c + 1 < children.size(); ++c) {
          if (children[c] < 0 || children[c + 1] >= 0 || !inside_word(items[n], c)) continue;
          const std::string& uri = links[size_t(children[c])].uri;
          if (is_set_off(uri)) items[n].spans[c].link_cut_end = 1;
        }
      }
  }
  for (size_t n = 0; n < items.size(); ++n) {
    const int link = item_links[n].link;
    if (link >= 0 && tall[link]) items[n].link_uri.reset();
    for (size_t c = 0; c < items[n].spans.size() && c < item_links[n].child_links.size(); ++c) {
      int l = item_links[n].child_links[c];
      if (l >= 0 && tall[l]) items[n].spans[c].link_uri.reset();
    }
    // A run wholly inside one link drawn with a border is framed as a
    // drawn box frames it, though the border is no stroke of the page's.
    const auto& children = item_links[n].child_links;
    if (link >= 0 && !tall[link] && links[link].border > 0 &&
        std::all_of(children.begin(), children.end(), [&](int l) { return l == link; }))
      items[n].link_framed = 1;
  }

  join_spaced_syllables(items, spaced_rows);
  // Off-page clip.
  // Items are in display space, so a quarter-turned page is as wide as the
  // page box is high.
  float pw = std::fabs(page_box[2] - page_box[0]), ph = std::fabs(page_box[1] - page_box[3]);
  if (page_rot % 2) std::swap(pw, ph);
  size_t before = items.size();
  items.erase(std::remove_if(items.begin(), items.end(),
                             [&](const TextItem& t) {
                               return !(t.x < pw && t.x + std::max(t.width, 0.1f) > 0 && t.y < ph &&
                                        t.y + std::max(t.height, 0.1f) > 0);
                             }),
              items.end());
  if (debug) {
    if (items.size() != before)
      diagnostic_printf("[extract-debug] off-page clip removed %zu items\n", before - items.size());
    diagnostic_printf("[extract-debug] items before dedup: %zu\n", items.size());
    for (const auto& t : items)
      diagnostic_printf("[extract-debug] item x=%.1f y=%.1f w=%.1f h=%.1f rot=%.1f '%s'\n", t.x, t.y, t.width,
                        t.height, t.rotation, t.text.c_str());
  }
  seat_trailing_jamo(items);
  if (!ideograph_faces.empty()) settle_ideograph_faces(items, ideograph_faces);
  before = items.size();
  dedup_overlapping_items(items, debug);
  if (debug && items.size() != before)
    diagnostic_printf("[extract-debug] dedup removed %zu items (%zu → %zu)\n", before - items.size(), before,
                      items.size());
  return items;
}

}  // namespace strata
