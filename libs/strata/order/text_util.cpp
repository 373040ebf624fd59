#include "libs/strata/order/text_util.h"

#include "libs/kiv-doc-md/unicode.h"
#include "libs/textkit/utf8.h"

#include <unicode/normalizer2.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>
#include <unicode/uscript.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>

namespace strata {

namespace {

// The code point at `i` and its length in bytes, read as utf8_decode reads
// it (a byte that starts no whole sequence is U+FFFD, one byte long).
inline char32_t decode_at(std::string_view s, size_t i, size_t& n) {
  const textkit::Utf8Char c = textkit::utf8_char_at(s, i);
  n = c.len ? c.len : 1;
  return c.len ? c.cp : 0xFFFD;
}

}  // namespace

// The letters an Arabic presentation form stands for, into `letters`;
// false for any other character.
static bool arabic_form_letters(char32_t c, icu::UnicodeString& letters) {
  if (!((c >= 0xFB50 && c <= 0xFDFF) || (c >= 0xFE70 && c <= 0xFEFC))) return false;
  UErrorCode status = U_ZERO_ERROR;
  const icu::Normalizer2* nfkc = icu::Normalizer2::getNFKCInstance(status);
  return U_SUCCESS(status) && nfkc && nfkc->getDecomposition(UChar32(c), letters);
}

char32_t arabic_letter_of_form(char32_t c) {
  icu::UnicodeString letter;
  return arabic_form_letters(c, letter) && letter.countChar32() == 1 ? char32_t(letter.char32At(0)) : c;
}

std::string plain_arabic_letters(std::string_view text) {
  // Text without those forms, told by their lead bytes (U+FB40 to U+FEFF),
  // is returned as it is.
  bool forms = false;
  for (size_t i = 0; i + 1 < text.size() && !forms; ++i)
    forms = static_cast<unsigned char>(text[i]) == 0xEF && static_cast<unsigned char>(text[i + 1]) >= 0xAD &&
            static_cast<unsigned char>(text[i + 1]) <= 0xBB;
  if (!forms) return std::string(text);
  std::string out;
  for (char32_t c : utf8_decode(text)) {
    icu::UnicodeString letters;
    if (arabic_form_letters(c, letters))
      letters.toUTF8String(out);
    else
      utf8_append(out, c);
  }
  return out;
}

std::u32string utf8_decode(std::string_view s) { return textkit::utf8_decode(s); }

// One UTF-8 encoder for the whole tree: the Markdown library's.
void utf8_append(std::string& out, char32_t c) { kiv::md::uc::append_utf8(out, c); }

std::string utf8_encode(std::u32string_view s) { return kiv::md::uc::encode(s); }

static inline bool is_cont(char c) { return (static_cast<unsigned char>(c) & 0xC0) == 0x80; }

size_t letter_digit_count(std::string_view s) {
  size_t n = 0;
  for (size_t i = 0, len; i < s.size(); i += len) {
    const char32_t c = decode_at(s, i, len);
    if (is_alpha(c) || (c >= U'0' && c <= U'9')) ++n;
  }
  return n;
}

size_t letter_count(std::string_view s) {
  // Most runs are ASCII: counted in place, with no decoding.
  size_t n = 0;
  for (unsigned char c : s) {
    if (c >= 0x80) {
      n = 0;
      for (char32_t d : utf8_decode(s)) n += is_alpha(d) ? 1 : 0;
      return n;
    }
    n += static_cast<unsigned char>((c | 0x20) - 'a') < 26 ? 1 : 0;
  }
  return n;
}

std::pair<size_t, float> most_within_at(const std::vector<float>& xs, float tol) {
  std::pair<size_t, float> most{0, 0.0f};
  for (float x : xs) {
    const auto n = static_cast<size_t>(
        std::count_if(xs.begin(), xs.end(), [&](float y) { return std::fabs(x - y) <= tol; }));
    if (n > most.first) most = {n, x};
  }
  return most;
}

size_t whitespace_words(std::u32string_view s) {
  size_t n = 0;
  bool in = false;
  for (char32_t c : s) {
    if (is_space(c))
      in = false;
    else if (!in)
      in = true, ++n;
  }
  return n;
}

size_t whitespace_words(std::string_view s) {
  // Read in place, as the counts below are: they run on every line of a page.
  size_t n = 0;
  bool in = false;
  for (size_t i = 0, len; i < s.size(); i += len) {
    if (is_space(decode_at(s, i, len)))
      in = false;
    else if (!in)
      in = true, ++n;
  }
  return n;
}

size_t lettered_words(std::string_view s) {
  size_t words = 0;
  bool in_word = false, letter = false;
  for (size_t i = 0, len; i < s.size(); i += len) {
    const char32_t c = decode_at(s, i, len);
    if (is_space(c)) {
      words += in_word && letter;
      in_word = letter = false;
    } else {
      in_word = true;
      letter = letter || is_alpha(c);
    }
  }
  return words + (in_word && letter);
}

float weighted_median(std::vector<std::pair<float, size_t>> values, float none) {
  size_t all = 0;
  for (const auto& v : values) all += v.second;
  std::sort(values.begin(), values.end());
  size_t seen = 0;
  for (const auto& [value, n] : values)
    if ((seen += n) * 2 >= all) return value;
  return none;
}

size_t char_count(std::string_view s) {
  // Eight bytes at a time: a continuation byte is the one whose top bits
  // are 10, so its top bit stays set once the bit below is cleared under it.
  size_t conts = 0, i = 0;
  for (; i + 8 <= s.size(); i += 8) {
    uint64_t w;
    std::memcpy(&w, s.data() + i, 8);
    // One bit a byte at most, summed by a multiply into the top byte: a
    // build for any x86-64 has no popcount instruction, and std::popcount
    // there is a library call (a page of one-letter runs counts millions).
    const uint64_t marks = (w & ~(w << 1) & 0x8080808080808080ull) >> 7;
    conts += static_cast<size_t>((marks * 0x0101010101010101ull) >> 56);
  }
  for (; i < s.size(); ++i)
    if (is_cont(s[i])) ++conts;
  return s.size() - conts;
}

char32_t first_char(std::string_view s) {
  if (s.empty()) return 0;
  size_t end = 1;
  while (end < s.size() && is_cont(s[end])) ++end;
  size_t n;
  return decode_at(s.substr(0, end), 0, n);
}

char32_t last_char(std::string_view s) {
  if (s.empty()) return 0;
  size_t start = s.size() - 1;
  while (start > 0 && is_cont(s[start])) --start;
  size_t n;
  return decode_at(s, start, n);
}

size_t byte_offset_of_char(std::string_view s, size_t n) {
  size_t count = 0;
  for (size_t i = 0; i < s.size(); ++i) {
    if (!is_cont(s[i])) {
      if (count == n) return i;
      ++count;
    }
  }
  return s.size();
}

std::string take_chars(std::string_view s, size_t n) {
  return std::string(s.substr(0, byte_offset_of_char(s, n)));
}

bool is_space_beyond_ascii(char32_t c) { return u_isUWhiteSpace(static_cast<UChar32>(c)); }
bool is_alpha(char32_t c) {
  // ASCII's letters are its alphabetic characters; the table is for the rest.
  if (c < 0x80) return static_cast<char32_t>((c | 0x20) - 'a') < 26;
  return u_hasBinaryProperty(static_cast<UChar32>(c), UCHAR_ALPHABETIC);
}
bool is_lower(char32_t c) { return c != 0 && u_hasBinaryProperty(static_cast<UChar32>(c), UCHAR_LOWERCASE); }
bool is_upper(char32_t c) { return c != 0 && u_hasBinaryProperty(static_cast<UChar32>(c), UCHAR_UPPERCASE); }
bool is_numeric_char(char32_t c) {
  if (c == 0) return false;
  auto t = u_getIntPropertyValue(static_cast<UChar32>(c), UCHAR_NUMERIC_TYPE);
  return t != U_NT_NONE;
}
bool is_alnum(char32_t c) { return is_alpha(c) || is_numeric_char(c); }

int decimal_digit_value(char32_t c) {
  if (c < 0x80) return is_ascii_digit(c) ? static_cast<int>(c - U'0') : -1;
  if (u_charType(static_cast<UChar32>(c)) != U_DECIMAL_DIGIT_NUMBER) return -1;
  // Figures of no script of their own (a formula's bold or double-struck
  // ones, the full-width forms) are symbols in a text, not its numbers.
  // A right-to-left script's figures end a line of a listing as often as
  // a contents entry (a Persian program's line numbers): not taken here.
  UErrorCode status = U_ZERO_ERROR;
  const UScriptCode script = uscript_getScript(static_cast<UChar32>(c), &status);
  if (U_FAILURE(status) || script == USCRIPT_COMMON || script == USCRIPT_INHERITED || uscript_isRightToLeft(script))
    return -1;
  return u_charDigitValue(static_cast<UChar32>(c));
}

bool digit_of_script(char32_t digit, char32_t letter) {
  UErrorCode status = U_ZERO_ERROR;
  const UScriptCode script = uscript_getScript(static_cast<UChar32>(letter), &status);
  if (U_FAILURE(status) || script == USCRIPT_COMMON || script == USCRIPT_INHERITED) return false;
  return uscript_hasScript(static_cast<UChar32>(digit), script);
}

int indic_letter_weight(char32_t c) {
  if (!is_indic_char(c)) return 0;
  switch (u_charType(static_cast<UChar32>(c))) {
    case U_OTHER_LETTER:
      return 2;
    case U_NON_SPACING_MARK:
    case U_COMBINING_SPACING_MARK:
      return 1;
    default:
      return 0;
  }
}

bool is_opening_punct(char32_t c) {
  if (c == U'"' || c == U'\'') return true;
  const int8_t t = u_charType(UChar32(c));
  return t == U_START_PUNCTUATION || t == U_INITIAL_PUNCTUATION;
}

std::pair<size_t, size_t> letter_directions(std::string_view s) {
  size_t rtl = 0, ltr = 0;
  for (size_t i = 0, len; i < s.size(); i += len) {
    const char32_t c = decode_at(s, i, len);
    if (c < 0x80) {
      if (is_ascii_alpha(c)) ++ltr;
      continue;
    }
    auto d = u_charDirection(static_cast<UChar32>(c));
    if (d == U_RIGHT_TO_LEFT || d == U_RIGHT_TO_LEFT_ARABIC)
      ++rtl;
    else if (d == U_LEFT_TO_RIGHT)
      ++ltr;
  }
  return {rtl, ltr};
}

std::string to_lower(std::string_view s) {
  // ASCII, the usual case, lowers as ASCII.
  if (std::all_of(s.begin(), s.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; }))
    return ascii_lower(s);
  std::string out;
  out.reserve(s.size());
  for (char32_t c : utf8_decode(s)) {
    if (c == U'\u0130') {  // full mapping: i followed by a combining dot
      out += "i\xCC\x87";
      continue;
    }
    utf8_append(out, static_cast<char32_t>(u_tolower(static_cast<UChar32>(c))));
  }
  return out;
}

std::string ascii_lower(std::string_view s) {
  std::string out(s);
  for (char& c : out)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return out;
}

bool istarts_with(std::string_view s, std::string_view prefix) {
  if (s.size() < prefix.size()) return false;
  auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
  for (size_t i = 0; i < prefix.size(); ++i)
    if (lower(s[i]) != lower(prefix[i])) return false;
  return true;
}

std::optional<ListingNumber> listing_line_number(std::string_view line, size_t most_digits, bool spaced) {
  size_t lead = 0;
  if (spaced)
    while (lead < line.size() && line[lead] == ' ') ++lead;
  else
    lead = line.size() - trim_start(line).size();
  size_t d = lead;
  while (d < line.size() && d - lead <= most_digits && line[d] >= '0' && line[d] <= '9') ++d;
  if (d == lead || d - lead > most_digits || (spaced && d < line.size() && line[d] != ' '))
    return std::nullopt;
  unsigned long value = 0;  // a few digits at most: no overflow, and no copy to parse
  for (size_t k = lead; k < d; ++k) value = value * 10 + static_cast<unsigned long>(line[k] - '0');
  return ListingNumber{value, d};
}

// Both trims read the text in place: they run on every line and item of a
// page, so a decoded copy per call costs more than the layout around them.
std::string_view trim_start(std::string_view s) {
  // Most texts open on an ASCII letter: nothing to read past.
  if (s.empty() || (static_cast<unsigned char>(s[0]) < 0x80 && !is_space(static_cast<unsigned char>(s[0]))))
    return s;
  size_t i = 0, bytes = 0;
  while (i < s.size()) {
    size_t n;
    char32_t c = decode_at(s, i, n);
    if (!is_space(c)) break;
    // The offset counts each space at its encoded length, as it is written back.
    bytes += c < 0x80 ? 1 : c < 0x800 ? 2 : 3;
    i += n;
  }
  return s.substr(std::min(bytes, s.size()));
}

std::string_view trim_end(std::string_view s) {
  // An ASCII byte at the end is the last character whole.
  if (!s.empty() && static_cast<unsigned char>(s.back()) < 0x80 &&
      !is_space(static_cast<unsigned char>(s.back())))
    return s;
  while (!s.empty()) {
    size_t start = s.size() - 1;
    while (start > 0 && is_cont(s[start])) --start;
    size_t n;
    if (!is_space(decode_at(s, start, n))) break;
    s = s.substr(0, start);
  }
  return s;
}

std::string_view trim(std::string_view s) { return trim_end(trim_start(s)); }
std::string quoted(std::string_view s) {
  std::string out = "\"";
  for (char c : s) {
    if (c == '"' || c == '\\') out += '\\';
    out += c;
  }
  out += '"';
  return out;
}

bool ends_with_space(std::string_view s) { return !s.empty() && is_space(last_char(s)); }
bool is_blank(std::string_view s) { return trim(s).empty(); }

int64_t sat_i64(double v) {
  if (std::isnan(v)) return 0;
  if (v >= 9.2233720368547758e18) return std::numeric_limits<int64_t>::max();
  if (v <= -9.2233720368547758e18) return std::numeric_limits<int64_t>::min();
  return static_cast<int64_t>(v);
}
int32_t sat_i32(double v) {
  if (std::isnan(v)) return 0;
  if (v >= 2147483647.0) return std::numeric_limits<int32_t>::max();
  if (v <= -2147483648.0) return std::numeric_limits<int32_t>::min();
  return static_cast<int32_t>(v);
}
uint32_t sat_u32(double v) {
  if (std::isnan(v) || v <= 0) return 0;
  if (v >= 4294967295.0) return std::numeric_limits<uint32_t>::max();
  return static_cast<uint32_t>(v);
}

float min_of_floats(const std::vector<float>& v) {
  float m = std::numeric_limits<float>::infinity();
  for (float f : v)
    if (!std::isnan(f)) m = std::min(m, f);
  return m;
}
float max_of_floats(const std::vector<float>& v) {
  float m = -std::numeric_limits<float>::infinity();
  for (float f : v)
    if (!std::isnan(f)) m = std::max(m, f);
  return m;
}

float median_mean(std::vector<float> v, float empty_value) {
  if (v.empty()) return empty_value;
  std::stable_sort(v.begin(), v.end(), total_less);
  size_t n = v.size();
  if (n % 2 == 1) return v[n / 2];
  return (v[n / 2 - 1] + v[n / 2]) / 2.0f;
}

float median_upper(std::vector<float> v, float empty_value) {
  if (v.empty()) return empty_value;
  std::stable_sort(v.begin(), v.end(), total_less);
  return v[v.size() / 2];
}

bool env_switch(const char* name) {
  const char* v = std::getenv(name);
  if (!v) return false;
  std::string_view s(v);
  // Reject values that are not valid UTF-8.
  size_t i = 0;
  while (i < s.size()) {
    unsigned char c = static_cast<unsigned char>(s[i]);
    size_t n = c < 0x80 ? 1 : (c >> 5) == 0x6 ? 2 : (c >> 4) == 0xE ? 3 : (c >> 3) == 0x1E ? 4 : 0;
    if (n == 0 || i + n > s.size()) return false;
    for (size_t k = 1; k < n; ++k)
      if (!is_cont(s[i + k])) return false;
    i += n;
  }
  return true;
}

}  // namespace strata
