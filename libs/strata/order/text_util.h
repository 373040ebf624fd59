// Small text and number helpers shared by reading order and layout: UTF-8
// decoding, Unicode classes, trimming, float ordering and saturating rounding.
#pragma once

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace strata {

// Removes the entries marked (true, or not 0), keeping the others in their
// order.
template <typename T, typename Marks>
void erase_marked(std::vector<T>& items, const Marks& marked) {
  size_t w = 0;
  for (size_t i = 0; i < items.size(); ++i)
    if (!marked[i]) {
      if (w != i) items[w] = std::move(items[i]);
      ++w;
    }
  items.resize(w);
}

std::u32string utf8_decode(std::string_view s);
std::string utf8_encode(std::u32string_view s);
void utf8_append(std::string& out, char32_t c);
size_t char_count(std::string_view s);
// The median of values each weighted by a count (a text's size by its
// letters), `none` when they are none.
float weighted_median(std::vector<std::pair<float, size_t>> values, float none = 0);
// Letters and ASCII digits in a text: how much of it is words, marks aside.
size_t letter_digit_count(std::string_view s);
// Letters alone in a text (a head's page number, dots and spaces do not
// count).
size_t letter_count(std::string_view s);
// The most of `xs` that lie within `tol` of one of them (starts at one x
// down a column), and the first of them that gathers that many.
std::pair<size_t, float> most_within_at(const std::vector<float>& xs, float tol);
inline size_t most_within(const std::vector<float>& xs, float tol) { return most_within_at(xs, tol).first; }
// Words in a text: runs of characters between white space.
size_t whitespace_words(std::string_view s);
size_t whitespace_words(std::u32string_view s);
// Of those, the ones holding a letter (not a leader's dots, a page number
// or a date alone).
size_t lettered_words(std::string_view s);
// First and last character; U+0000 when the text is empty.
char32_t first_char(std::string_view s);
char32_t last_char(std::string_view s);
// Byte offset of the n-th character (or the end).
size_t byte_offset_of_char(std::string_view s, size_t n);
// The first n characters.
std::string take_chars(std::string_view s, size_t n);

// Asked of nearly every character of a page: ASCII is answered here.
bool is_space_beyond_ascii(char32_t c);
inline bool is_space(char32_t c) {
  if (c < 0x80) return c == 0x20 || (c >= 0x09 && c <= 0x0D);  // the ASCII White_Space set
  return is_space_beyond_ascii(c);
}
bool is_alpha(char32_t c);
bool is_lower(char32_t c);
bool is_upper(char32_t c);
bool is_alnum(char32_t c);
bool is_numeric_char(char32_t c);
// The value of a decimal digit, ASCII's or a left-to-right script's own
// ("7", "७", "๗"); -1 for any other character.
int decimal_digit_value(char32_t c);
// Whether `letter`'s script is among those `digit` is written in: a
// Devanagari title numbered in Devanagari figures, a Persian one in Persian.
bool digit_of_script(char32_t digit, char32_t letter);
// What a character of an Indic script (Devanagari to Sinhala) weighs in a
// word against a Latin letter: a consonant or a vowel, a syllable of its
// own, two; a sign set on one (a vowel's, the virama, the nasal dot), one;
// any other character none.
int indic_letter_weight(char32_t c);
// An opening bracket or quote, which a word may open with ("(see", "“nor").
bool is_opening_punct(char32_t c);
// Letters written right to left (Arabic, Hebrew and their kin) and left to
// right in a text: the first counts, then the second.
std::pair<size_t, size_t> letter_directions(std::string_view s);
std::string to_lower(std::string_view s);
// The en dash, em dash and horizontal bar: kept as themselves through
// extraction (hyphens and the minus sign read as "-").
inline bool is_dash(char32_t c) { return c == 0x2013 || c == 0x2014 || c == 0x2015; }
inline bool is_dash_or_hyphen(char32_t c) { return c == U'-' || is_dash(c); }
inline bool is_ascii_digit(char32_t c) { return c >= U'0' && c <= U'9'; }
inline bool has_ascii_digit(std::string_view t) {
  return std::any_of(t.begin(), t.end(), [](char c) { return c >= '0' && c <= '9'; });
}
// Where a version's figures that start at `k` of `t` end ("2.0", "1.14",
// "3.10.2": figures parted by dots, each dot between two figures), and how
// many dots part them; {k, 0} where no figure stands at `k`.
template <class Text>
std::pair<size_t, size_t> version_figures(const Text& t, size_t k) {
  size_t dots = 0;
  if (k >= t.size() || !is_ascii_digit(t[k])) return {k, 0};
  for (; k < t.size(); ++k) {
    if (is_ascii_digit(t[k])) continue;
    if (t[k] == '.' && k + 1 < t.size() && is_ascii_digit(t[k + 1])) {
      ++dots;
      continue;
    }
    break;
  }
  return {k, dots};
}
// Whether no byte of `s` is other than an ASCII digit: true of an empty text
// too, which callers that need a figure rule out themselves.
inline bool all_ascii_digits(std::string_view s) {
  for (char c : s)
    if (c < '0' || c > '9') return false;
  return true;
}
// Whether `c` is in the Indic scripts' blocks, Devanagari to Sinhala.
inline bool is_indic_char(char32_t c) { return c >= 0x0900 && c <= 0x0DFF; }
// The Arabic letter a presentation form (U+FB50 to U+FDFF, U+FE70 to
// U+FEFC) stands for, as a face's text map may name the isolated form for a
// glyph drawn initial; else `c` itself, a ligature of letters too.
char32_t arabic_letter_of_form(char32_t c);
// A text's Arabic letters set in their presentation forms ("ﻣﻘﺪﻣﻪ") as the
// letters themselves, a ligature as its letters, as a bookmark spells them.
// The vertical, compatibility and small forms (U+FE10 to U+FE6F) are
// punctuation and stay.
std::string plain_arabic_letters(std::string_view text);
// Whether `c` is a Persian or an Arabic-Indic figure, those a right-to-left
// text numbers its notes in.
inline bool is_own_figure(char32_t c) { return (c >= 0x06F0 && c <= 0x06F9) || (c >= 0x0660 && c <= 0x0669); }
// Whether `t` is a note's number: one to three figures, all ASCII, all
// Persian ("۱۵") or all Arabic-Indic, as a right-to-left text numbers its
// notes in its own figures.
inline bool is_note_number(std::string_view t) {
  // Three characters take twelve bytes at most: a longer text, most of a
  // page's runs, is no number without being decoded.
  if (t.empty() || t.size() > 12) return false;
  if (all_ascii_digits(t)) return t.size() <= 3;
  const auto u = utf8_decode(t);
  if (u.size() > 3) return false;
  const bool persian = u[0] >= 0x06F0;
  for (char32_t c : u)
    if (!is_own_figure(c) || (c >= 0x06F0) != persian) return false;
  return true;
}
// The value of a note's number (`is_note_number` holds of `t`).
inline unsigned note_number_value(std::string_view t) {
  unsigned v = 0;
  for (char32_t c : utf8_decode(t))
    v = 10 * v + (c <= U'9' ? c - U'0' : c >= 0x06F0 ? c - 0x06F0 : c - 0x0660);
  return v;
}
// The dots of a dot leader that `s` is, spaces between them, or 0 where it
// holds anything else.
inline size_t leader_dots(std::string_view s) {
  size_t dots = 0;
  for (char c : s) {
    if (c == '.')
      ++dots;
    else if (c != ' ')
      return 0;
  }
  return dots;
}
// A listing's line number as its margin sets it: one to four digits, the
// text trimmed already.
inline bool is_line_number_text(std::string_view t) {
  return !t.empty() && t.size() <= 4 && all_ascii_digits(t);
}
// The number a listing's line opens with, after its margin's white, and
// where its digits end in the line; none for a line opening otherwise or
// with more than `most_digits` digits. `spaced`: a listing's lines as the
// page set them, the number right-aligned after ASCII spaces only and a
// space or the line's end after it; else any white before it and
// anything after.
struct ListingNumber {
  unsigned long value;
  size_t end;
};
std::optional<ListingNumber> listing_line_number(std::string_view line, size_t most_digits, bool spaced);
inline bool is_ascii_alpha(char32_t c) { return (c >= U'a' && c <= U'z') || (c >= U'A' && c <= U'Z'); }
std::string ascii_lower(std::string_view s);
bool istarts_with(std::string_view s, std::string_view prefix);

std::string_view trim(std::string_view s);
std::string_view trim_start(std::string_view s);
std::string_view trim_end(std::string_view s);
bool ends_with_space(std::string_view s);
bool is_blank(std::string_view s);

// Orders floats by their total order: NaN after +infinity.
inline bool total_less(float a, float b) {
  if (std::isnan(a)) return false;
  if (std::isnan(b)) return true;
  return a < b;
}
// total_less on pairs, the first member first: a total order for sorting
// extents, a NaN after every number.
inline bool total_less_pair(const std::pair<float, float>& a, const std::pair<float, float>& b) {
  if (total_less(a.first, b.first)) return true;
  if (total_less(b.first, a.first)) return false;
  return total_less(a.second, b.second);
}
// Sorts `items` by `key(item)` (a float) in total_less order, keeping the
// order of those with equal keys: what std::stable_sort with total_less
// gives (a zero of either sign is one key, every NaN one key after all the
// rest). Long lists go by their keys' bytes, a pass a byte, with no
// comparisons: a drawing's page sorts tens of thousands of rules.
template <typename T, typename Key>
void stable_sort_by_key(std::vector<T>& items, const Key& key) {
  constexpr size_t kShort = 64;
  if (items.size() < kShort) {
    std::stable_sort(items.begin(), items.end(),
                     [&](const T& a, const T& b) { return total_less(key(a), key(b)); });
    return;
  }
  // Each key as a number whose order is total_less's.
  auto rank = [](float f) -> uint32_t {
    if (std::isnan(f)) return 0xffffffffu;
    if (f == 0) f = 0;  // -0 is +0
    uint32_t b;
    std::memcpy(&b, &f, sizeof b);
    return (b & 0x80000000u) ? ~b : (b | 0x80000000u);
  };
  std::vector<std::pair<uint32_t, uint32_t>> ranks(items.size()), spare(items.size());
  for (size_t i = 0; i < items.size(); ++i) ranks[i] = {rank(key(items[i])), uint32_t(i)};
  for (int shift = 0; shift < 32; shift += 8) {
    size_t counts[257] = {};
    for (const auto& r : ranks) ++counts[((r.first >> shift) & 0xffu) + 1];
    // A byte the same in every key leaves the order as it is.
    if (counts[((ranks[0].first >> shift) & 0xffu) + 1] == ranks.size()) continue;
    for (size_t b = 1; b < 257; ++b) counts[b] += counts[b - 1];
    for (const auto& r : ranks) spare[counts[(r.first >> shift) & 0xffu]++] = r;
    ranks.swap(spare);
  }
  std::vector<T> sorted;
  sorted.reserve(items.size());
  for (const auto& r : ranks) sorted.push_back(std::move(items[r.second]));
  items.swap(sorted);
}
inline double round_half_away(double v) { return std::round(v); }
int64_t sat_i64(double v);
int32_t sat_i32(double v);
uint32_t sat_u32(double v);
inline float fmin_nan(float a, float b) { return std::isnan(a) ? b : (std::isnan(b) ? a : std::min(a, b)); }
inline float fmax_nan(float a, float b) { return std::isnan(a) ? b : (std::isnan(b) ? a : std::max(a, b)); }
float min_of_floats(const std::vector<float>& v);
float max_of_floats(const std::vector<float>& v);
// Median as the mean of the two middle values for an even count.
float median_mean(std::vector<float> v, float empty_value);
// Upper median: the element at index count / 2 of the sorted list.
float median_upper(std::vector<float> v, float empty_value);

// A text in double quotes with '"' and '\\' escaped, as debug traces show strings.
std::string quoted(std::string_view s);

// True when the environment variable exists with a valid UTF-8 value.
bool env_switch(const char* name);

}  // namespace strata
