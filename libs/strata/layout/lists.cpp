#include "libs/strata/layout/lists.h"

#include <algorithm>
#include <cctype>
#include <cmath>

#include "libs/strata/layout/headings.h"
#include "libs/strata/order/bidi.h"
#include "libs/strata/order/text_predicates.h"
#include "libs/strata/order/text_util.h"

namespace strata {

// Japanese and Chinese opening brackets, each set in a full-width box with
// its white in the box's left half: no space stands before one.
static bool wide_opening(char32_t c) {
  return std::u32string_view(U"\u300C\u300E\uFF08\u3010\u3014\uFF3B\u3008\u300A").find(c) !=
         std::u32string_view::npos;
}

static bool curly_quote(char32_t c) { return c == U'\u2018' || c == U'\u2019' || c == U'\u201C' || c == U'\u201D'; }
static bool opening_curly_quote(char32_t c) { return c == U'\u2018' || c == U'\u201C'; }
static bool dash_marker(std::string_view m) { return m == "-" || m == "\u2013" || m == "\u2014"; }

std::optional<ListMarker> parse_list_marker(std::string_view text) {
  // Besides the usual bullets: the bullet operator, and U+0088, where a
  // Computer Modern symbol font's bullet lands without a mapping.
  static const std::u32string bullets =
      U"\u2022\u00B7\u25E6\u25AA\u25B8\u25B6\u25CF\u25CB\u25A0\u25A1\u2219\u0088";
  // Most lines start with neither a bullet nor a digit: told by their first
  // character alone.
  const std::string_view start = trim_start(text);
  if (start.empty()) return std::nullopt;
  // Persian and Arabic text numbers its items in its own figures ("\u06F1.").
  auto figure = [](char32_t c) {
    return is_ascii_digit(c) || (c >= 0x6F0 && c <= 0x6F9) || (c >= 0x660 && c <= 0x669);
  };
  if (char32_t c0 = first_char(start); !figure(c0) && bullets.find(c0) == std::u32string::npos)
    return std::nullopt;
  auto t = utf8_decode(start);
  if (t.empty()) return std::nullopt;
  char32_t c = t[0];
  if (bullets.find(c) != std::u32string::npos) {
    // A Japanese or Chinese opening bracket carries its own white before
    // it, so no space stands between the bullet and it ("•「amsmath」の…").
    if (t.size() < 2 || !(is_space(t[1]) || wide_opening(t[1]))) return std::nullopt;
    std::string rest(trim_start(utf8_encode(t.substr(1))));
    if (rest.empty()) return std::nullopt;
    return ListMarker{utf8_encode(t.substr(0, 1)), false, rest};
  }
  if (figure(c)) {
    // Figures of one script.
    const bool ascii = is_ascii_digit(c), persian = c >= 0x6F0 && c <= 0x6F9;
    size_t i = 0;
    while (i < t.size() && figure(t[i]) && is_ascii_digit(t[i]) == ascii &&
           (t[i] >= 0x6F0 && t[i] <= 0x6F9) == persian)
      ++i;
    if (i > 3 || i >= t.size() || (t[i] != U'.' && t[i] != U')')) return std::nullopt;
    if (i + 1 >= t.size() || !is_space(t[i + 1])) return std::nullopt;
    std::string rest(trim_start(utf8_encode(t.substr(i + 1))));
    if (rest.empty()) return std::nullopt;
    return ListMarker{utf8_encode(t.substr(0, i + 1)), true, rest};
  }
  return std::nullopt;
}

std::optional<ListMarker> parse_weak_list_marker(std::string_view text) {
  const std::string_view start = trim_start(text);
  if (start.empty() ||
      std::u32string_view(U"-*\u2013\u2217").find(first_char(start)) == std::u32string_view::npos)
    return std::nullopt;
  auto t = utf8_decode(start);
  if (t.size() < 3 || std::u32string_view(U"-*\u2013\u2217").find(t[0]) == std::u32string_view::npos ||
      !is_space(t[1]))
    return std::nullopt;
  std::string rest(trim_start(utf8_encode(t.substr(1))));
  if (rest.empty() || !is_alnum(first_char(rest))) return std::nullopt;
  return ListMarker{utf8_encode(t.substr(0, 1)), false, rest};
}

// A roman numeral's value where it is written the usual way ("iv", not
// "iiii"), of one case, up to 3999; 0 otherwise.
static int roman_value(std::u32string_view t) {
  static const std::u32string_view digits = U"ivxlcdm";
  static const int values[] = {1, 5, 10, 50, 100, 500, 1000};
  if (t.empty() || t.size() > 8) return 0;
  const bool upper = is_upper(t[0]);
  int total = 0;
  for (size_t k = 0; k < t.size(); ++k) {
    if (is_upper(t[k]) != upper) return 0;
    const size_t d = digits.find(upper ? t[k] + 32 : t[k]);
    if (d == std::u32string_view::npos) return 0;
    size_t n = std::u32string_view::npos;
    if (k + 1 < t.size()) n = digits.find(upper ? t[k + 1] + 32 : t[k + 1]);
    total += n != std::u32string_view::npos && values[n] > values[d] ? -values[d] : values[d];
  }
  if (total <= 0 || total > 3999) return 0;
  // Written back, the value must give the same numeral.
  static const std::pair<int, std::u32string_view> parts[] = {
      {1000, U"m"}, {900, U"cm"}, {500, U"d"}, {400, U"cd"}, {100, U"c"}, {90, U"xc"}, {50, U"l"},
      {40, U"xl"},  {10, U"x"},   {9, U"ix"},  {5, U"v"},    {4, U"iv"},  {1, U"i"}};
  std::u32string back;
  for (int v = total; const auto& [value, part] : parts)
    for (; v >= value; v -= value) back += part;
  if (back.size() != t.size()) return 0;
  for (size_t k = 0; k < t.size(); ++k)
    if ((upper ? t[k] + 32 : t[k]) != back[k]) return 0;
  return total;
}

std::optional<Enumerator> parse_enumerator(std::string_view text) {
  const auto t = utf8_decode(trim_start(text));
  size_t k = 0;
  const bool bracket = !t.empty() && t[0] == U'(';
  if (bracket) ++k;
  const size_t start = k;
  while (k < t.size() && k - start < 9 && (is_ascii_alpha(t[k]) || is_ascii_digit(t[k]))) ++k;
  if (k == start || k >= t.size() || (t[k] != U')' && t[k] != U'.') || (bracket && t[k] != U')'))
    return std::nullopt;
  if (k + 2 >= t.size() || !is_space(t[k + 1])) return std::nullopt;
  Enumerator e;
  e.form = bracket ? '(' : static_cast<char>(t[k]);
  const auto body = std::u32string_view(t).substr(start, k - start);
  if (std::all_of(body.begin(), body.end(), is_ascii_digit)) {
    // Figures before a stop or a bracket are a list marker's.
    if (!bracket || body.size() > 3) return std::nullopt;
    for (char32_t c : body) e.number = e.number * 10 + static_cast<int>(c - U'0');
  } else {
    e.upper = is_upper(body[0]);
    if (body.size() == 1) e.letter = static_cast<int>(body[0] - (e.upper ? U'A' : U'a')) + 1;
    e.roman = roman_value(body);
    if (!e.letter && !e.roman) return std::nullopt;
  }
  e.label = utf8_encode(t.substr(0, k + 1));
  e.rest = std::string(trim_start(utf8_encode(t.substr(k + 1))));
  if (e.rest.empty()) return std::nullopt;
  return e;
}

bool enumerator_follows(const Enumerator& a, const Enumerator& b) {
  if (a.form != b.form || a.upper != b.upper) return false;
  return (a.letter && b.letter == a.letter + 1) || (a.roman && b.roman == a.roman + 1) ||
         (a.number && b.number == a.number + 1);
}

std::optional<EntryNumber> entry_number(std::string_view text) {
  const std::string_view t = trim_start(text);
  const size_t space = t.find(' ');
  if (space == std::string_view::npos || space == 0 || space + 1 >= t.size() ||
      !is_alpha(first_char(t.substr(space + 1))))
    return std::nullopt;
  EntryNumber n;
  for (std::string_view rest = t.substr(0, space);;) {
    const size_t stop = rest.find('.');
    const std::string_view part = rest.substr(0, stop);
    if (n.parts.empty() && part.size() == 1 && part[0] >= 'A' && part[0] <= 'Z') {
      n.lettered = true;
      n.parts.push_back(part[0] - 'A' + 1);
    } else if (!part.empty() && part.size() <= 3 &&
               std::all_of(part.begin(), part.end(), [](char c) { return c >= '0' && c <= '9'; })) {
      n.parts.push_back(std::stoi(std::string(part)));
    } else {
      return std::nullopt;
    }
    if (stop == std::string_view::npos) break;
    rest = rest.substr(stop + 1);
  }
  // A number alone of three figures or more is a count or a year.
  if (n.parts.size() == 1 && !n.lettered && n.parts[0] >= 100) return std::nullopt;
  return n;
}

bool entry_number_follows(const EntryNumber& a, const EntryNumber& b) {
  const size_t n = a.parts.size(), m = b.parts.size();
  if (a.lettered != b.lettered || m == 0 || m > n + 1) return false;
  if (!std::equal(b.parts.begin(), b.parts.end() - 1, a.parts.begin())) return false;
  return m == n + 1 ? b.parts.back() == 1 : b.parts.back() == a.parts[m - 1] + 1;
}

uint8_t list_level(float indent, float base) {
  double v = std::round((indent - base) / 12.0);
  if (std::isnan(v) || v < 0) return 0;
  return static_cast<uint8_t>(std::min(v, 255.0));
}

namespace {

// A character's width in a roman face, in half ems (a small letter's); a
// wide character of Chinese or Japanese two, a full em.
float roman_width(char32_t c) {
  if (is_space(c)) return 0.65f;
  if (c == U'.' || c == U',' || c == U':' || c == U';') return 0.55f;
  if (is_upper(c)) return 1.4f;
  return char_width(c);
}

float roman_width(std::u32string_view s) {
  float w = 0;
  for (char32_t c : s) w += roman_width(c);
  return w;
}

// A run of capitals, three in four of six letters or more ("18. JOURNAL
// NAME WITH", "U+1DF08 LATIN SMALL LETTER"); a capital or two in words in
// small letters ("Das LATEX") are none.
bool capitals_most(std::string_view s) {
  size_t upper = 0, letters = 0;
  for (char32_t c : utf8_decode(s)) {
    // Chinese or Japanese has no capitals to weigh.
    if (char_width(c) == 2.0f) return false;
    if (!is_alpha(c)) continue;
    ++letters;
    upper += is_upper(c);
  }
  return letters >= 6 && 4 * upper >= 3 * letters;
}

}  // namespace

std::optional<float> list_hang(const ProjectedLine& line, const ListMarker& marker, float* slack) {
  if (slack) *slack = 0;
  std::string full(trim_end(line.text));
  std::string rest(trim_end(marker.rest));
  if (rest.empty() || is_blank(rest) || full.size() < rest.size() ||
      full.compare(full.size() - rest.size(), rest.size(), rest) != 0)
    return std::nullopt;
  size_t k = 0;
  for (char32_t c : utf8_decode(full.substr(0, full.size() - rest.size())))
    if (!is_space(c)) ++k;
  // Items glued from runs are measured by those runs: a marker set in a
  // larger size than its text would put the text's edge too far left.
  std::vector<const TextItem*> runs;
  for (size_t n = 0; n < line.items.size(); ++n)
    if (n < line.components.size() && !line.components[n].empty())
      for (const auto& c : line.components[n]) runs.push_back(&c);
    else
      runs.push_back(&line.items[n]);
  size_t seen = 0;
  for (const TextItem* run : runs) {
    const TextItem& it = *run;
    auto chars = utf8_decode(it.text);
    for (size_t j = 0; j < chars.size(); ++j) {
      if (is_space(chars[j])) continue;
      if (seen == k) {
        float bx = it.x;
        if (j > 0) {
          float part = text_width(utf8_encode(chars.substr(0, j)));
          float all = text_width(it.text);
          // A run mostly of capitals ("12. JOURNAL NAME WITH ADDRESS:") is
          // shared by rough widths of a roman face, capitals the widest and
          // the mark's stop and space the narrowest: by characters alone,
          // its text's edge falls past the wrapped lines' hang.
          if (capitals_most(it.text)) part = roman_width(chars.substr(0, j)), all = roman_width(chars);
          bx += it.width * part / std::max(all, 1.0f);
        }
        // A Japanese or Chinese opening bracket right after the mark, the
        // run's full-width letters after it: the bracket's box is a full
        // width back from each of those from the run's end, which a share
        // of the run by characters puts too far left by the mark's width
        // ("•「" then "amsmath"). Half the box is white, left whole or cut
        // at an item's start, so that the text's edge lies within it: its
        // middle stands for it.
        if (j > 0 && wide_opening(chars[j]) && it.width > 0) {
          const float em = it.cjk_size.value_or(it.font_size.value_or(0));
          // Curly quotes among them come from the Latin face, half as wide
          // ("“…”" around a term in a Japanese sentence). So do a few
          // figures or letters and the spaces round them ("高々 1 つ"),
          // weighed by a roman face's rough widths at the Latin size:
          // more of them would stray too far.
          const float latin = it.font_size.value_or(em);
          // A note's mark ending the run ("機能*1"), raised and set small
          // (a class's note marks at about seven tenths of the text's size):
          // the letters end its width before the run's end.
          float end = it.x + it.width;
          size_t upto = chars.size();
          size_t last = upto;
          while (last > j && is_space(chars[last - 1])) --last;
          size_t digits = 0;
          while (digits < 3 && last > j + digits && is_ascii_digit(chars[last - 1 - digits])) ++digits;
          if (digits > 0 && last > j + digits + 1 && chars[last - 1 - digits] == U'*') {
            upto = last - digits - 1;
            end -= 0.7f * latin * 0.5f * roman_width(chars.substr(upto, digits + 1));
          }
          float wide = 0, narrow = 0;
          size_t narrow_chars = 0, marks = 0;
          for (size_t q = j; q < upto && wide >= 0; ++q) {
            const char32_t c = chars[q];
            if (char_width(c) == 2.0f) {
              wide += 1;
              marks += wide_opening(c) || is_cjk_closing_mark(c);
            } else if (it.cjk_size && curly_quote(c)) {
              wide += 0.5f;
            } else if ((is_space(c) || is_ascii_digit(c) || is_ascii_alpha(c)) && ++narrow_chars <= 6) {
              narrow += 0.5f * roman_width(c);
            } else {
              wide = -1;
            }
          }
          const float back = wide * em + narrow * latin;
          if (em > 0 && wide >= 0 && end - it.x - back > 0) {
            bx = end - back + 0.25f * em;
            // A justified line takes its shrink from the white beside its
            // brackets and stops, up to half a character each: the run's
            // characters then span less than their full widths, and the
            // text's edge stands right of where they put it, by that much
            // at most.
            if (slack) *slack = 0.5f * em * static_cast<float>(marks);
          }
        }
        float hang = bx - line.x + line.indent;
        if (it.width > 0 && hang > line.indent) return hang;
        if (slack) *slack = 0;
        return std::nullopt;
      }
      ++seen;
    }
  }
  return std::nullopt;
}

RunList list_item_runs(const ProjectedLine& line, const ListMarker& marker) {
  auto style = line_style(line);
  if (style) return single_run(heading_text_normalise(marker.rest), *style, true);
  RunList runs = line_runs(line);
  std::string md = runs_markdown(runs);
  for (const char* d : {"***", "**", "*", "`"}) {
    std::string prefix = std::string(d) + marker.marker + d + " ";
    if (md.rfind(prefix, 0) == 0) {
      if (auto cut = cut_runs_front(runs, prefix.size())) return *cut;
      return single_run(heading_text_normalise(marker.rest), Style{}, true);
    }
  }
  std::string plain = marker.marker + " ";
  if (md.rfind(plain, 0) == 0)
    if (auto cut = cut_runs_front(runs, plain.size())) return *cut;
  // A bullet set right before an opening bracket, no space between, or a
  // dash before a Japanese face's opening quote.
  if (md.rfind(marker.marker, 0) == 0 && md.size() > marker.marker.size() &&
      (wide_opening(first_char(std::string_view(md).substr(marker.marker.size()))) ||
       (dash_marker(marker.marker) &&
        opening_curly_quote(first_char(std::string_view(md).substr(marker.marker.size()))))))
    if (auto cut = cut_runs_front(runs, marker.marker.size())) return *cut;
  return single_run(heading_text_normalise(marker.rest), Style{}, true);
}

bool is_rotated_line(const std::vector<TextItem>& items) {
  for (const auto& it : items) {
    double a = std::fmod(std::fabs(static_cast<double>(it.rotation)), 360.0);
    if (std::isnan(a)) continue;
    bool upright = (a >= 0 && a < 5) || (a >= 175 && a <= 185) || (a >= 355 && a <= 360);
    if (!upright) return true;
  }
  return false;
}

// Where a contents entry's words end before its page number at `d`: the
// white before the number, spaces and a leader's stops, runs back to them.
// None where that white holds no space or nothing stands before it.
static std::optional<size_t> entry_words_end(const std::u32string& t, size_t d) {
  size_t s = d;
  bool ws = false;
  while (s > 0 && (is_space(t[s - 1]) || t[s - 1] == U'.')) {
    if (is_space(t[s - 1])) ws = true;
    --s;
  }
  if (!ws || s == 0) return std::nullopt;
  return s;
}

// Persian sets its four, five and six in the extended forms among the
// Arabic-Indic figures ("١۵"), one number.
int page_figure_value(char32_t c, bool rtl, char32_t& zero) {
  int v = decimal_digit_value(c);
  if (v < 0 && rtl) {
    if (is_own_figure(c)) v = static_cast<int>(c - (c >= 0x06F0 ? 0x06F0 : 0x0660));
    if (v >= 0) zero = 0x0660;
    return v;
  }
  if (v >= 0) zero = c - static_cast<char32_t>(v);
  return v;
}

size_t page_figures_start(const std::u32string& u, bool rtl, char32_t& zero) {
  if (u.empty() || page_figure_value(u.back(), rtl, zero) < 0) return u.size();
  char32_t kind = 0;
  size_t k = u.size();
  while (k > 0 && page_figure_value(u[k - 1], rtl, kind) >= 0 && kind == zero) --k;
  return k;
}

std::optional<int32_t> toc_entry_page(std::string_view text, bool rtl_figures) {
  // A line that ends in no figure is no entry: most lines, told before
  // they are decoded (an ASCII byte is a character of its own).
  const std::string_view trimmed = trim(text);
  if (trimmed.empty()) return std::nullopt;
  const auto last = static_cast<unsigned char>(trimmed.back());
  if (last < 0x80 && !is_ascii_digit(last)) return std::nullopt;
  char32_t zero = 0, kind = 0;
  if (last >= 0x80 && page_figure_value(last_char(trimmed), rtl_figures, zero) < 0) return std::nullopt;
  auto t = utf8_decode(trimmed);
  // The page in figures of one kind: ASCII's, or a script's own
  // ("२३" after a Marathi title).
  const char32_t page_digit = t.back();
  const size_t end = t.size(), d = page_figures_start(t, rtl_figures, zero);
  size_t digits = end - d;
  if (digits < 1 || digits > 4) return std::nullopt;
  const auto words_end = entry_words_end(t, d);
  if (!words_end) return std::nullopt;
  const size_t s = *words_end;
  // A line of prose that breaks after a formula's relation ("let h(r) ≥ 0",
  // "and f(x) = 0") ends in a number set apart by a space too; a title never
  // ends in a relation with no leader after it.
  static const std::u32string relations = U"=<>\u2260\u2264\u2265\u2248\u2261";
  if (s == d - 1 && relations.find(t[s - 1]) != std::u32string::npos) return std::nullopt;
  // An ideograph is a word of its own, as wide as two letters: four of
  // them ("组段命令") make a title as eight letters do. So counted, a
  // table's row of a name and a count ("中央民族大学 0") would read as an
  // entry too; a page is never numbered 0. An Indic consonant or vowel is
  // a syllable as well, a sign set on it a letter ("आज्ञा" weighs eight).
  // Figures of a script's own number a title in that script: a table of
  // characters lists them after their names in Latin letters.
  const bool own_figures = zero != U'0';
  bool in_their_script = false;
  size_t alpha = 0, weighed = 0;
  for (size_t i = 0; i < s; ++i) {
    const int indic = indic_letter_weight(t[i]);
    if (is_cjk_letter(t[i]))
      ++alpha, weighed += 2;
    else if (indic > 0)
      alpha += indic == 2, weighed += static_cast<size_t>(indic);
    else if (is_alpha(t[i]))
      ++alpha, ++weighed;
    if (own_figures && !in_their_script && is_alpha(t[i])) in_their_script = digit_of_script(page_digit, t[i]);
  }
  if (weighed < 8 || page_figure_value(t[s - 1], rtl_figures, kind) >= 0) return std::nullopt;
  if (own_figures && !in_their_script) return std::nullopt;
  // A right-to-left title ends at no sentence's stop: a bibliography's
  // entry does, its back-reference after it ("ﺷﺮﯾﻒ. ۴").
  if (zero == 0x0660 && t[s] == U'.' && is_alpha(t[s - 1]) &&
      std::all_of(t.begin() + static_cast<long>(s) + 1, t.begin() + static_cast<long>(d),
                  [](char32_t c) { return is_space(c); }))
    return std::nullopt;
  // A bib file's or a program's line, its Persian values between braces,
  // numbered in Persian figures at its left ("},ﺳﺮی دوم{=series ١۶"),
  // ends there as a right-to-left entry does: a title holds no code.
  if (zero == 0x0660 && std::any_of(t.begin(), t.begin() + static_cast<long>(s),
                                    [](char32_t c) { return c == U'{' || c == U'}' || c == U'='; }))
    return std::nullopt;
  int32_t v = 0;
  for (size_t i = d; i < end; ++i) v = v * 10 + page_figure_value(t[i], rtl_figures, kind);
  if (alpha < 8 && v == 0) return std::nullopt;
  return v;
}

bool is_roman_toc_entry(std::string_view text) {
  static const std::u32string roman = U"CDILMVXcdilmvx";
  // As above: a line that ends in no numeral's letter is told undecoded.
  const std::string_view trimmed = trim(text);
  if (trimmed.empty() || roman.find(static_cast<unsigned char>(trimmed.back())) == std::u32string::npos)
    return false;
  auto t = utf8_decode(trimmed);
  size_t d = t.size();
  while (d > 0 && roman.find(t[d - 1]) != std::u32string::npos) --d;
  size_t n = t.size() - d;
  if (n < 2 || n > 6) return false;
  const auto words_end = entry_words_end(t, d);
  if (!words_end) return false;
  const size_t s = *words_end;
  size_t alpha = 0;
  for (size_t i = 0; i < s; ++i)
    if (is_alpha(t[i])) ++alpha;
  return alpha >= 5;
}

// A line with figures to its right on the same baseline is a table row
// ("R101  Sample format 101  101.25  101.5"), whatever number it ends with.
static bool has_figures_beside(const std::vector<ProjectedLine>& lines, const ProjectedLine& l) {
  for (const auto& o : lines) {
    if (&o == &l || o.x < l.x + l.width || is_blank(o.text)) continue;
    float overlap = std::min(o.y + o.height, l.y + l.height) - std::max(o.y, l.y);
    if (overlap < 0.5f * std::min(o.height, l.height)) continue;
    size_t digits = 0, other = 0;
    for (char32_t c : utf8_decode(o.text))
      if (is_ascii_digit(c))
        ++digits;
      else if (!is_space(c) && c != U'.' && c != U',' && c != U'-' && c != U'%')
        ++other;
    if (digits > 0 && other == 0) return true;
  }
  return false;
}

bool ends_in_reference_list(std::string_view text) {
  auto t = trim(text);
  if (ends_in_page_references(t)) return true;
  // "\EP@ferm@nte . . . . 55, 60": the references after the leader's last
  // dot, two at least.
  size_t dot = t.rfind(". ");
  if (dot == std::string_view::npos) return false;
  auto refs = trim(t.substr(dot + 1));
  size_t commas = 0;
  bool digit = false;
  for (size_t c = 0; c < refs.size(); ++c) {
    if (refs[c] >= '0' && refs[c] <= '9')
      digit = true;
    else if (refs[c] == ',')
      ++commas;
    else if (refs.substr(c).starts_with("\xE2\x80\x93"))
      c += 2;
    else if (refs[c] != ' ' && refs[c] != '-')
      return false;
  }
  return digit && commas >= 1 && refs.back() >= '0' && refs.back() <= '9';
}

// A number that ends the last of a line's pieces, one space after a letter
// ("Tier 1", "of Node.js 12") or after a dash between spaces ("Dummy
// subsection – 3", a heading's title numbered by a loop), is part of its
// cell: the line is a table's row or a heading. A contents entry sets its
// page number apart from its title, in a piece of its own or after leaders
// or a stop.
static bool number_joined_to_words(const ProjectedLine& l) {
  auto cells = split_cells(l);
  if (cells.size() < 2) return false;
  auto t = utf8_decode(trim(cells.back().text));
  size_t d = t.size();
  while (d > 0 && is_ascii_digit(t[d - 1])) --d;
  if (d >= 4 && d < t.size() && t[d - 1] == U' ' && is_dash_or_hyphen(t[d - 2]) && t[d - 3] == U' ') d -= 2;
  if (d < 2 || d == t.size() || t[d - 1] != U' ' || !is_alpha(t[d - 2])) return false;
  return std::any_of(t.begin(), t.begin() + static_cast<long>(d), [](char32_t c) { return is_alpha(c); });
}

// A contents entry that gives its section's number at the end of its dot
// leader and its page after it, a column apart ("Input routines . . . . 22
// 6", as a woven program's contents do under "Section Page"): the page, the
// line as a contents entry with its section number taken off.
static std::optional<int32_t> section_and_page_entry(std::string_view text) {
  const auto t = trim(text);
  const size_t gap = t.find_last_of(' ');
  if (gap == std::string_view::npos) return std::nullopt;
  const auto page = t.substr(gap + 1);
  if (page.empty() || page.size() > 4 || !all_ascii_digits(page)) return std::nullopt;
  auto entry = trim_end(t.substr(0, gap));
  size_t d = entry.size();
  while (d > 0 && is_ascii_digit(static_cast<unsigned char>(entry[d - 1]))) --d;
  if (d == entry.size() || entry.size() - d > 4) return std::nullopt;
  // The leader runs up to the section's number.
  const auto before = trim_end(entry.substr(0, d));
  if (!before.ends_with("...") && !before.ends_with(". . .")) return std::nullopt;
  return toc_entry_page(std::string(entry.substr(0, d)) + std::string(page));
}

bool is_toc_page(const std::vector<ProjectedLine>& lines) {
  size_t count = 0;
  // Each entry's page, and whether it is in a right-to-left script's figures.
  std::vector<std::pair<int32_t, bool>> pages;
  for (const auto& l : lines) {
    // A drawing's node ending in a number ("grandfather 2") is no entry.
    if (is_rotated_line(l.items) || l.drawn_box) continue;
    // An index's entry: a list of references, after a comma or a leader,
    // where a contents entry has its one page.
    if (ends_in_reference_list(l.text) || woven_index_entry(l.text)) continue;
    auto n = toc_entry_page(l.text);
    if (!n) n = section_and_page_entry(l.text);
    // Only a line ending in a Persian or Arabic figure can end in the page
    // read right to left; the rest failed the first call for good.
    bool rtl = false;
    if (!n && is_own_figure(last_char(trim_end(l.text)))) {
      n = toc_entry_page(l.text, true);
      rtl = n.has_value();
    }
    if (n && !has_figures_beside(lines, l) && !number_joined_to_words(l)) {
      pages.emplace_back(*n, rtl);
    } else if (is_roman_toc_entry(l.text)) {
      ++count;
    }
  }
  // A listing's lines numbered in Persian figures end so too, read right
  // to left, each number one more than the one before: a contents' pages
  // rise by steps of their own, two entries often on one page.
  std::vector<int32_t> rtl_pages;
  for (const auto& [n, rtl] : pages)
    if (rtl) rtl_pages.push_back(n);
  size_t next = 0;
  for (size_t i = 1; i < rtl_pages.size(); ++i) next += rtl_pages[i] == rtl_pages[i - 1] + 1;
  const bool listing = rtl_pages.size() >= 3 && 4 * next >= 3 * (rtl_pages.size() - 1);
  std::vector<int32_t> numbers;
  for (const auto& [n, rtl] : pages)
    if (!rtl || !listing) numbers.push_back(n), ++count;
  if (count >= 4 && numbers.size() >= 3) {
    size_t rising = 0;
    for (size_t i = 1; i < numbers.size(); ++i)
      if (numbers[i] >= numbers[i - 1]) ++rising;
    if (static_cast<double>(rising) >= 0.7 * static_cast<double>(numbers.size() - 1)) return true;
  }
  bool title = false;
  size_t prose = 0;
  for (const auto& l : lines) {
    if (is_rotated_line(l.items) || is_blank(l.text)) continue;
    size_t n = char_count(trim(l.text));
    if (!title) {
      // A right-to-left contents' title alone tells nothing: its pages,
      // at the entries' left, are read as a column apart from them.
      if (is_toc_title(l.text) && first_letter_right_to_left(l.text) != true)
        title = true;
      else if (n > 40)
        return false;
      continue;
    }
    if (n < 80) continue;
    size_t alpha = 0;
    for (char32_t c : utf8_decode(trim(l.text)))
      if (is_alpha(c)) ++alpha;
    if (static_cast<double>(alpha) >= 0.3 * static_cast<double>(n) && ++prose >= 3) return false;
  }
  return title;
}

bool is_index_entry_line(std::string_view text) {
  return ends_in_page_references(trim(text)) || leader_index_line(text);
}

bool is_index_page(const std::vector<ProjectedLine>& lines) {
  size_t all = 0, referenced = 0, loose = 0, pairs = 0, ordered = 0;
  char last = 0;
  for (const auto& l : lines) {
    if (is_blank(l.text)) continue;
    ++all;
    const auto t = trim(l.text);
    // An index set wholly in typewriter type runs its leaders' dots
    // together, a typewriter cell each ("comment ...... 46").
    const bool packed =
        l.monospace && index_leader_start(t) != std::string_view::npos && ends_in_whole_references(t);
    if (is_index_entry_line(l.text) || woven_index_entry(t) || packed)
      ++referenced;
    else if (entry_with_references(t) && !opens_with_lone_letter(t))
      ++loose;
    const char c = static_cast<char>(std::tolower(static_cast<unsigned char>(t[0])));
    if (c < 'a' || c > 'z') continue;
    if (last) ++pairs, ordered += c >= last;
    last = c;
  }
  if (referenced >= 12 && 2 * referenced >= all) return true;
  // An index may set the pages a space after the term, no comma before
  // them ("aardvark 5", "bog 7"), as a contents page or a table's rows
  // may end in a number too: its terms, read down its columns, run in
  // alphabetical order besides.
  return referenced + loose >= 12 && 2 * (referenced + loose) >= all && pairs >= 12 &&
         5 * ordered >= 4 * pairs;
}

bool is_command_index_region(const std::vector<ProjectedLine>& lines) {
  size_t all = 0, entries = 0, commands = 0;
  for (const auto& l : lines) {
    auto t = trim(l.text);
    if (t.empty()) continue;
    ++all;
    // Its leaders' dots spaced or run together (\dotfill's).
    if (is_index_entry_line(t) || ends_in_whole_references(t)) ++entries;
    if (t.starts_with('\\')) ++commands;
  }
  return all >= 4 && 2 * entries >= all && 3 * commands >= all;
}

}  // namespace strata
