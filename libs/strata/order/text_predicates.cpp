#include "libs/strata/order/text_predicates.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <regex>
#include <string>
#include <unordered_map>

#include <unicode/uchar.h>

#include "libs/strata/order/text_util.h"
#include "libs/textkit/utf8.h"

namespace strata {

size_t count_letter_runs(std::string_view text, size_t letters) {
  size_t n = 0, run = 0;
  for (char32_t ch : utf8_decode(text)) {
    run = is_alpha(ch) ? run + 1 : 0;
    n += run == letters;
  }
  return n;
}

size_t longest_letter_run(std::string_view text) {
  size_t run = 0, longest = 0;
  for (char32_t ch : utf8_decode(text)) longest = std::max(longest, run = is_alpha(ch) ? run + 1 : 0);
  return longest;
}

bool is_cjk_letter(char32_t c) {
  if (!is_cjk_wide(c)) return false;
  if (c >= 0x3000 && c <= 0x303F) return false;
  if (c == 0x309B || c == 0x309C || c == 0x30A0 || c == 0x30FB) return false;
  if (c >= 0xFE30 && c <= 0xFE4F) return false;
  if (c >= 0xFF01 && c <= 0xFF60) return false;
  if (c == 0x2014 || c == 0x2015) return false;
  return true;
}

bool is_cjk_closing_mark(char32_t c) {
  static constexpr std::u32string_view marks =
      U"\u3001\u3002\uFF0C\uFF0E\uFF01\uFF1F\uFF1A\uFF1B"                          // stops, commas
      U"\u3009\u300B\u300D\u300F\u3011\u3015\u3017\u3019\u301B\u301E\u301F"  // closing brackets
      U"\uFF09\uFF3D\uFF5D\uFF60";
  return marks.find(c) != std::u32string_view::npos;
}

bool ideographs_only(std::string_view text) {
  bool letters = false;
  for (char32_t c : utf8_decode(text)) {
    if (c == U' ') continue;
    if (!is_cjk_wide(c)) return false;
    letters = letters || is_cjk_letter(c);
  }
  return letters;
}

bool is_hangul(char32_t c) {
  return (c >= 0x1100 && c <= 0x11FF) || (c >= 0x3131 && c <= 0x318E) || (c >= 0xA960 && c <= 0xA97F) ||
         (c >= 0xAC00 && c <= 0xD7A3) || (c >= 0xD7B0 && c <= 0xD7FF);
}

bool is_trailing_jamo(char32_t c) { return (c >= 0x1160 && c <= 0x11FF) || (c >= 0xD7B0 && c <= 0xD7FF); }

bool spaced_syllables(std::string_view t, const SyllableSpacing& limits) {
  // Read in place: asked of runs as they are extracted, most of them
  // answered at their first character.
  size_t parts = 0, letters = 0, syllables = 0, chars = 0;
  auto part_ends = [&] {
    const bool one = letters == 1 && syllables == 1 && (limits.marks || chars == 1);
    letters = syllables = chars = 0;
    return one && ++parts <= limits.most;
  };
  for (size_t i = 0; i < t.size();) {
    const textkit::Utf8Char u = textkit::utf8_char_at(t, i);
    const char32_t c = u.len ? u.cp : 0xFFFD;
    i += u.len ? u.len : 1;
    if (c == U' ') {
      if (!part_ends()) return false;
      continue;
    }
    const bool syllable =
        (c >= 0xAC00 && c <= 0xD7A3) || (limits.ideographs && (is_hangul(c) || is_cjk_letter(c)));
    if (!limits.marks && !syllable) return false;
    ++chars;
    letters += is_alpha(c);
    syllables += syllable;
  }
  return part_ends() && parts >= limits.least;
}

// The n-ary operators, which take limits (Unicode's large operators): those
// of the basic block, the outer joins and large tacks, the big solidi, and
// of the supplemental block its sums, integrals (U+2A0D-2A1C), joins and
// schema operators up to U+2A21 and its two n-ary bars.
bool is_big_operator(char32_t c) {
  return c == U'\u2140' || (c >= U'\u220F' && c <= U'\u2211') || (c >= U'\u222B' && c <= U'\u2233') ||
         (c >= U'\u22C0' && c <= U'\u22C3') || (c >= U'\u27D5' && c <= U'\u27D9') || c == U'\u29F8' ||
         c == U'\u29F9' || (c >= U'\u2A00' && c <= U'\u2A21') || c == U'\u2AFC' || c == U'\u2AFF';
}

bool holds_big_operator(std::string_view t) {
  auto chars = utf8_decode(t);
  return std::any_of(chars.begin(), chars.end(), is_big_operator);
}

bool is_limit_text(std::string_view t) {
  // Three characters take twelve bytes at most: a longer text is told undecoded.
  const std::string_view trimmed = trim(t);
  if (trimmed.empty() || trimmed.size() > 12) return false;
  auto chars = utf8_decode(trimmed);
  if (chars.empty() || chars.size() > 3) return false;
  return std::all_of(chars.begin(), chars.end(), [](char32_t c) {
    return (c < 0x80 && (std::isalnum(static_cast<int>(c)) || c == '=' || c == '+' || c == '-')) ||
           (c >= U'\u03B1' && c <= U'\u03C9') || c == U'\u221E' || c == U'\u2212' || c == U'\u2032';
  });
}

// A short list of equation or page numbers: "3.1–3.3", "2.1, 6", "1.1,".
// Each number is a page's or an equation's ("12", "4.6"): a table's
// measured values ("1.420", "12537.64") are no such list.
bool number_list_text(std::string_view text) {
  // Opening on no figure, the usual line is told undecoded.
  const std::string_view trimmed = trim(text);
  if (trimmed.empty() || !(trimmed[0] >= '0' && trimmed[0] <= '9')) return false;
  auto t = utf8_decode(trimmed);
  if (t.empty() || t.size() > 16 || !(t[0] >= U'0' && t[0] <= U'9')) return false;
  size_t i = 0;
  while (i < t.size()) {
    size_t whole = 0, part = 0;
    while (i < t.size() && t[i] >= U'0' && t[i] <= U'9') ++i, ++whole;
    if (i < t.size() && t[i] == U'.') {
      ++i;
      while (i < t.size() && t[i] >= U'0' && t[i] <= U'9') ++i, ++part;
      if (part == 0) return false;
    }
    if (whole == 0 || whole > 3 || part > 2) return false;
    // Then a separator, or the end.
    size_t seps = 0;
    while (i < t.size() && (t[i] == U',' || t[i] == U' ' || t[i] == U'-' || t[i] == U'\u2013')) ++i, ++seps;
    if (i < t.size() && (seps == 0 || !(t[i] >= U'0' && t[i] <= U'9'))) return false;
  }
  return true;
}

bool is_math_letter(char32_t c) { return c >= 0x1D400 && c <= 0x1D7FF; }

std::optional<std::string_view> bracketed(std::string_view t, size_t most) {
  t = trim(t);
  if (t.size() < 3 || t.size() - 2 > most || t.front() != '[' || t.back() != ']') return std::nullopt;
  return t.substr(1, t.size() - 2);
}

bool is_reference_tag(std::string_view t) {
  const std::u32string u = utf8_decode(trim(t));
  if (u.empty() || u.size() > 24 || whitespace_words(u) > 6) return false;
  bool figure = false, mark = false;
  for (char32_t c : u) {
    if (is_lower(c)) return false;
    figure = figure || (c >= U'0' && c <= U'9');
    mark = mark || !(is_numeric_char(c) || is_space(c) ||
                     std::u32string_view(U".,()[]-\u2013").find(c) != std::u32string_view::npos);
  }
  // A class's letter alone, where the entry names no section. Figures
  // alone are a page's number or an equation's ("12", "(3)", "2.1").
  return (figure && mark) || (u.size() == 1 && is_upper(u[0]));
}

bool is_bullet_char(char32_t c) {
  return std::u32string_view(U"\u2022\u2023\u25E6\u25AA\u25CF\u25CB\u25A0\u25A1\u2219").find(c) !=
         std::u32string_view::npos;
}

bool opens_guard(std::string_view t) { return t.starts_with("\u27E8") || t.starts_with("\u2329"); }

bool closes_guard(std::string_view t) { return t.ends_with("\u27E9") || t.ends_with("\u232A"); }

bool is_bullet_mark(std::string_view t) {
  const auto c = utf8_decode(trim(t));
  return c.size() == 1 && is_bullet_char(c[0]);
}

std::string heading_text_normalise(std::string_view text) {
  const std::string_view trimmed = trim(text);
  // ASCII, the usual case, needs no decoding: its runs of spaces become one.
  bool ascii = true;
  for (char c : trimmed) ascii = ascii && static_cast<unsigned char>(c) < 0x80;
  if (ascii) {
    // Written in place: the text is trimmed, so it never grows.
    std::string out(trimmed.size(), '\0');
    size_t n = 0;
    bool space = false;
    for (char c : trimmed) {
      if (is_space(char32_t(static_cast<unsigned char>(c)))) {
        space = true;
        continue;
      }
      if (space) out[n++] = ' ';
      space = false;
      out[n++] = c;
    }
    out.resize(n);
    return out;
  }
  auto chars = utf8_decode(trimmed);
  std::string out;
  size_t i = 0;
  while (i < chars.size()) {
    if (!is_space(chars[i])) {
      utf8_append(out, chars[i]);
      ++i;
      continue;
    }
    bool ideo = false;
    size_t j = i;
    while (j < chars.size() && is_space(chars[j])) {
      if (chars[j] == 0x3000) ideo = true;
      ++j;
    }
    char32_t before = i > 0 ? chars[i - 1] : 0;
    char32_t after = j < chars.size() ? chars[j] : 0;
    if (ideo && is_cjk_letter(before) && is_cjk_letter(after))
      utf8_append(out, 0x3000);
    else
      out.push_back(' ');
    i = j;
  }
  return out;
}

// The same, asked for every item of every line of the few fonts a document
// uses: the answers are kept, a thread's own.
static NameStyle name_style_kept(const std::optional<std::string>& name) {
  if (!name) return {};
  // The items of a line mostly share one font: the last answer is asked
  // first, with no hashing of the name.
  thread_local std::string last_name;
  thread_local NameStyle last_style;
  thread_local bool has_last = false;
  if (has_last && *name == last_name) return last_style;
  thread_local std::unordered_map<std::string, NameStyle> kept;
  auto it = kept.find(*name);
  if (it == kept.end()) {
    if (kept.size() >= 4096) kept.clear();
    it = kept.emplace(*name, name_style(*name)).first;
  }
  last_name = *name;
  last_style = it->second;
  has_last = true;
  return last_style;
}

bool opens_code_touching(char c) { return std::string_view("{}[]\\").find(c) != std::string_view::npos; }

ItemStyle item_style(const TextItem& item) {
  const NameStyle by_name = name_style_kept(item.font_name);
  ItemStyle s;
  s.bold = (item.weight && *item.weight > 599) || (item.font_flags && (*item.font_flags & (1u << 18))) ||
           by_name.bold;
  s.italic = (item.font_flags && (*item.font_flags & 64u)) || by_name.italic;
  s.code = (item.font_flags && (*item.font_flags & 1u)) || by_name.mono;
  return s;
}

std::optional<std::vector<CommandPair>> command_pair_row(const std::vector<const TextItem*>& row) {
  std::vector<const TextItem*> runs;
  for (const TextItem* it : row)
    if (!trim(it->text).empty()) runs.push_back(it);
  if (runs.size() < 4) return std::nullopt;
  std::stable_sort(runs.begin(), runs.end(),
                   [](const TextItem* a, const TextItem* b) { return total_less(a->x, b->x); });
  // Runs of one kind a space apart ("γ," "Γ") are one group; a quad apart
  // they are two (a symbol with no character to read between them), and
  // the row no pairs.
  struct Group {
    bool code;
    float x0, x1;
    std::string text;
  };
  std::vector<Group> groups;
  for (const TextItem* it : runs) {
    const bool code = item_style(*it).code;
    const float x1 = it->x + std::max(it->width, 0.0f);
    const auto text = trim(it->text);
    if (!groups.empty() && groups.back().code == code &&
        it->x - groups.back().x1 <= 0.6f * std::max(it->height, 1.0f)) {
      auto& g = groups.back();
      if (it->x - g.x1 > 0.1f * std::max(it->height, 1.0f)) g.text += ' ';
      g.text += text;
      g.x1 = std::max(g.x1, x1);
    } else {
      groups.push_back({code, it->x, x1, std::string(text)});
    }
  }
  if (groups.size() < 4 || groups.size() % 2 != 0) return std::nullopt;
  for (size_t g = 1; g < groups.size(); ++g)
    if (groups[g].code == groups[g - 1].code) return std::nullopt;
  std::vector<CommandPair> pairs;
  for (size_t g = 0; g < groups.size(); g += 2) {
    const Group &symbol = groups[g], &command = groups[g + 1];
    // A symbol or two ("γ, Γ", "lim sup", or a glyph read by its name for
    // want of a character, "\xi , \Xi"), and a command or two ("\gamma,
    // \Gamma"): no words of a sentence in either.
    if (symbol.code || !command.code || char_count(symbol.text) > 16 ||
        std::count(symbol.text.begin(), symbol.text.end(), ' ') > 2 || char_count(command.text) > 24 ||
        !(command.x0 > symbol.x1))
      return std::nullopt;
    pairs.push_back({symbol.x0, symbol.text, command.text});
  }
  // Most commands open with a backslash ("<" and "n!" are a chart's few
  // others): a numbered listing's code, a chess board's rows in a face
  // taken for typewriter, open with none.
  const size_t named = static_cast<size_t>(
      std::count_if(pairs.begin(), pairs.end(), [](const CommandPair& p) { return p.command[0] == '\\'; }));
  if (2 * named < pairs.size()) return std::nullopt;
  return pairs;
}

bool command_pairs_under(const std::vector<CommandPair>& row, const std::vector<CommandPair>& full) {
  if (row.size() > full.size()) return false;
  for (size_t k = 0; k < row.size(); ++k)
    if (!(std::fabs(row[k].symbol_x - full[k].symbol_x) <= 2.0f)) return false;
  return true;
}

std::vector<std::vector<CommandPair>> command_pair_rows(
    size_t from, size_t end, const std::function<void(size_t, std::vector<const TextItem*>&)>& runs_of,
    const std::function<bool(size_t)>& joins) {
  std::vector<std::vector<CommandPair>> rows;
  std::vector<const TextItem*> runs;
  for (size_t k = from; k < end; ++k) {
    if (k > from && joins && !joins(k)) break;
    runs.clear();
    runs_of(k, runs);
    auto pairs = command_pair_row(runs);
    if (!pairs) break;
    rows.push_back(std::move(*pairs));
  }
  return rows;
}

bool command_pair_chart(const std::vector<std::vector<CommandPair>>& rows, size_t least_rows) {
  if (rows.size() < least_rows || rows.empty()) return false;
  // Any row may hold fewer pairs than the fullest (the chart's last
  // ending short, or one a pair short where a column's runs out), each
  // under a pair of the fullest row.
  const auto& full = *std::max_element(rows.begin(), rows.end(),
                                       [](const auto& a, const auto& b) { return a.size() < b.size(); });
  return std::all_of(rows.begin(), rows.end(),
                     [&](const std::vector<CommandPair>& row) { return command_pairs_under(row, full); });
}

bool math_italic(const TextItem& item) { return name_style_kept(item.font_name).math_italic; }

TypewriterShare typewriter_share(const std::vector<TextItem>& parts, size_t (*measure)(std::string_view)) {
  TypewriterShare share;
  for (const auto& p : parts) {
    const size_t n = measure(p.text);
    share.all += n;
    if (item_style(p).code) share.code += n;
  }
  return share;
}

bool mostly_typewriter(const TextItem& item) {
  const bool typewriter = item_style(item).code;
  if (typewriter || item.spans.empty()) return typewriter;
  const auto [code, all] =
      typewriter_share(item.spans, [](std::string_view t) { return char_count(trim(t)); });
  return code > 0 && 2 * code >= all;
}

bool holds_prose(const TextItem& item) {
  if (!item_style(item).code) return true;
  for (const auto& s : item.spans)
    if (!item_style(s).code)
      for (char32_t c : utf8_decode(s.text))
        if (is_alpha(c)) return true;
  return false;
}

std::vector<PlacedWord> placed_words(const TextItem& item) {
  std::vector<PlacedWord> out;
  bool open = false;  // the last word may go on in the next span
  auto add = [&](const TextItem& piece) {
    const std::u32string chars = utf8_decode(piece.text);
    if (chars.empty() || !(piece.width > 0)) return;
    const float per = piece.width / static_cast<float>(chars.size());
    for (size_t i = 0; i < chars.size();) {
      if (is_space(chars[i])) {
        open = false;
        ++i;
        continue;
      }
      size_t j = i;
      while (j < chars.size() && !is_space(chars[j])) ++j;
      const std::string word = utf8_encode(chars.substr(i, j - i));
      const float x0 = piece.x + per * static_cast<float>(i), x1 = piece.x + per * static_cast<float>(j);
      if (open && i == 0 && !out.empty() && x0 - out.back().x1 <= 0.5f * per) {
        out.back().text += word;
        out.back().x1 = x1;
      } else {
        out.push_back({word, x0, x1});
      }
      open = j == chars.size();
      i = j;
    }
  };
  if (item.spans.empty()) {
    add(item);
  } else {
    for (const auto& s : item.spans) add(s);
  }
  return out;
}

char32_t gap_separator(const TextItem& a, const TextItem& b) {
  float ha = a.height, hb = b.height;
  float h = std::isnan(ha) ? hb : (std::isnan(hb) ? ha : std::min(ha, hb));
  if (!(h > 0)) return U' ';
  std::string_view at = trim(a.text);
  std::string_view bt = trim_start(b.text);
  if (!is_cjk_letter(last_char(at)) || !is_cjk_letter(first_char(bt))) return U' ';
  if (!(b.x - (a.x + a.width) >= 0.75f * h)) return U' ';
  if (char_count(at) < 2) return U' ';
  return 0x3000;
}

bool opens_with_superscript_number(std::string_view text) {
  const auto t = utf8_decode(trim(text));
  auto figure = [](char32_t c) {
    return c == 0x00B9 || c == 0x00B2 || c == 0x00B3 || c == 0x2070 || (c >= 0x2074 && c <= 0x2079);
  };
  size_t k = 0;
  while (k < t.size() && figure(t[k])) ++k;
  if (k == 0 || k > 3 || k + 1 >= t.size() || t[k] != U' ') return false;
  return !is_space(t[k + 1]) && !figure(t[k + 1]) && !is_ascii_digit(t[k + 1]);
}

bool is_equation_number(std::string_view t) {
  static const std::regex number(R"(\(\d+(\.\d+)*[a-z]?\))");
  return std::regex_match(t.begin(), t.end(), number);
}

bool is_note_mark(const TextItem& mark, const TextItem& next) {
  if (!is_note_number(mark.text)) return false;
  return mark.superior || raised_before(mark, next);
}

bool rtl_note_mark(const TextItem& mark, const TextItem& word) {
  return !all_ascii_digits(mark.text) && is_note_mark(mark, word) && letter_directions(word.text).first > 0;
}

bool raised_before(const TextItem& mark, const TextItem& next) {
  const float ms = mark.font_size.value_or(0), ns = next.font_size.value_or(0);
  if (!(ms > 0 && ns > 0) || ms > 0.9f * ns) return false;
  // Boxes run downwards: the mark's bottom stands higher than the text's.
  return mark.y + mark.height < next.y + next.height - 0.15f * ns;
}

static bool key_like(std::string_view t);
static bool file_keys_read(std::string_view t, std::string* out);

static bool holds_marks_before_figures(std::string_view t) {
  for (size_t at = t.find(kLineMark); at != std::string_view::npos; at = t.find(kLineMark, at + 1))
    if (at + kLineMark.size() < t.size() && t[at + kLineMark.size()] >= '0' &&
        t[at + kLineMark.size()] <= '9')
      return true;
  return false;
}

bool holds_line_marks(std::string_view t) {
  // A key taken out shortens the line: it is left out only where the line
  // reads as references.
  return holds_marks_before_figures(t) || (key_like(t) && file_keys_read(t, nullptr));
}

std::string without_line_marks(std::string_view t) {
  if (!holds_marks_before_figures(t)) return without_file_keys(t);
  std::string out;
  out.reserve(t.size());
  for (size_t c = 0; c < t.size(); ++c) {
    if (t.substr(c).starts_with(kLineMark) && c + kLineMark.size() < t.size() &&
        t[c + kLineMark.size()] >= '0' && t[c + kLineMark.size()] <= '9') {
      c += kLineMark.size() - 1;
      continue;
    }
    out += t[c];
  }
  return out;
}

// Whether a letter stands before a figure somewhere in the line, as in a key.
static bool key_like(std::string_view t) {
  auto letter_figure = [&](size_t d) {
    const char c = t[d - 1];
    return t[d] >= '0' && t[d] <= '9' && ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'));
  };
  // Eight bytes at a time, past those that hold no byte of 0x30 to 0x3F
  // (where the figures are): most lines have few figures, if any.
  size_t d = 1;
  for (; d + 8 <= t.size(); d += 8) {
    uint64_t w;
    std::memcpy(&w, t.data() + d, 8);
    const uint64_t y = (w & 0xF0F0F0F0F0F0F0F0ull) ^ 0x3030303030303030ull;
    if (((y - 0x0101010101010101ull) & ~y & 0x8080808080808080ull) == 0) continue;
    for (size_t k = d; k < d + 8; ++k)
      if (letter_figure(k)) return true;
  }
  for (; d < t.size(); ++d)
    if (letter_figure(d)) return true;
  return false;
}

// Whether the key-like line reads as keyed references, their keys left out
// into `out` where one is given (the rest of the line copied as it stands).
// Asked only whether, as for every line of a page, nothing is copied.
static bool file_keys_read(std::string_view t, std::string* out) {
  auto letter = [](char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); };
  auto digit = [](char c) { return c >= '0' && c <= '9'; };
  // Keys are read only where the line reads as references: a keyed one
  // after a leader's dot, three in a row parted by commas, two of more
  // than one figure each, or one of more than one figure that breaks the
  // list after its comma ("v2" or "A4," in a sentence or a listing, a
  // payoff's "u1, u2" beside a game's tree, are no references).
  bool after_leader = false, after_keyed_comma = false, referenced = false;
  size_t run = 0, short_ones = 0;  // keyed ones in a row, those of one figure
  for (size_t c = 0; c < t.size();) {
    if (c == 0 || t[c - 1] == ' ') {
      size_t letters = 0;
      while (c + letters < t.size() && letter(t[c + letters])) ++letters;
      size_t figures = 0;
      while (c + letters + figures < t.size() && digit(t[c + letters + figures])) ++figures;
      const size_t end = c + letters + figures;
      const bool one_case = letters < 2 || (t[c] >= 'a') == (t[c + 1] >= 'a');
      if (letters >= 1 && letters <= 2 && one_case && figures >= 1 && figures <= 5 &&
          (end == t.size() || t[end] == ',' || t[end] == ' ')) {
        if (!after_keyed_comma) run = short_ones = 0;
        ++run;
        short_ones += figures == 1;
        // A list broken after its comma at the line's end ("c2462,"): a
        // piece of its own where the column's justified white parts it.
        const bool broken_after =
            figures >= 2 && end < t.size() && t[end] == ',' && trim(t.substr(end + 1)).empty();
        referenced |= after_leader || run >= 3 || (run == 2 && short_ones == 0) || broken_after;
        after_keyed_comma = end < t.size() && t[end] == ',';
        after_leader = false;
        if (out) out->append(t.substr(c + letters, figures));
        c = end + after_keyed_comma;
        if (after_keyed_comma && out) *out += ',';
        continue;
      }
      const bool dot = t[c] == '.' && (c + 1 == t.size() || t[c + 1] == ' ');
      after_leader = dot;
      if (!dot) after_keyed_comma = false;
    }
    if (out) *out += t[c];
    ++c;
  }
  return referenced;
}

// The keys left out; `alone` takes a keyed reference standing alone
// ("c2070,") for one too.
static std::string file_keys_left_out(std::string_view t, bool alone) {
  if (!key_like(t)) return std::string(t);
  std::string out;
  out.reserve(t.size());
  const bool referenced = file_keys_read(t, &out);
  return referenced || alone ? out : std::string(t);
}

std::string without_file_keys(std::string_view t) { return file_keys_left_out(t, false); }

bool keyed_references_text(std::string_view t) {
  const std::string bare = file_keys_left_out(t, true);
  return bare.size() < t.size() && page_references_text(bare, "");
}

bool ends_in_page_references(std::string_view t) {
  if (holds_line_marks(t)) return ends_in_page_references(without_line_marks(t));
  while (!t.empty() && t.back() == ' ') t.remove_suffix(1);
  bool any = false;
  for (;;) {
    // A page and the one or ones after it ("19f", "19ff").
    for (std::string_view after : {"ff", "f"})
      if (t.size() > after.size() && t.ends_with(after) && t[t.size() - after.size() - 1] >= '0' &&
          t[t.size() - after.size() - 1] <= '9') {
        t.remove_suffix(after.size());
        break;
      }
    size_t d = t.size();
    while (d > 0 && t[d - 1] >= '0' && t[d - 1] <= '9') --d;
    if (d == t.size() || t.size() - d > 4) return false;
    t = t.substr(0, d);
    if (t.ends_with("\xE2\x80\x93") || (t.ends_with("-") && !t.ends_with(" -"))) {
      t.remove_suffix(t.ends_with("-") ? 1 : 3);
      continue;
    }
    if (!t.ends_with(", ")) return false;
    t.remove_suffix(2);
    any = true;
    size_t e = t.size();
    while (e > 0 && t[e - 1] >= '0' && t[e - 1] <= '9') --e;
    // Another reference before this one, or the entry's term.
    if (e < t.size() &&
        (e == 0 || t[e - 1] == ' ' || t[e - 1] == '-' || (e >= 3 && t.substr(e - 3, 3) == "\xE2\x80\x93")))
      continue;
    return any && !t.empty();
  }
}

bool index_entry_open(std::string_view t) {
  t = trim(t);
  if (t.empty()) return false;
  auto digit_before = [&](size_t cut) {
    auto r = trim_end(t.substr(0, cut));
    return !r.empty() && r.back() >= '0' && r.back() <= '9';
  };
  // A command's name alone, its code span's marks aside: too long to leave
  // its references room, or to leave any but the comma before them.
  auto command = [](std::string_view n) {
    if (n.size() >= 2 && n.front() == '`' && n.back() == '`') n = n.substr(1, n.size() - 2);
    return n.size() >= 2 && n.front() == '\\' && n.find_first_of(" `") == std::string_view::npos;
  };
  if (t.back() == ',') return digit_before(t.size() - 1) || command(t.substr(0, t.size() - 1));
  if (t.ends_with("\xE2\x80\x93")) return digit_before(t.size() - 3);
  // A leader's dots after the name, a space before the first.
  size_t p = t.find_last_not_of(". ");
  if (p == std::string_view::npos) return false;
  if (p + 1 < t.size()) return t[p + 1] == ' ' && t.back() == '.';
  return command(t);
}

bool index_references_rest(std::string_view t) {
  if (holds_line_marks(t)) return index_references_rest(without_line_marks(t));
  t = trim(t);
  while (!t.empty() && (t.front() == '.' || t.front() == ' ')) t.remove_prefix(1);
  if (t.empty()) return false;
  // Comma-parted references, each a number or a range ("50–52"); the list
  // may break after a comma or inside a range again.
  size_t numbers = 0;
  while (!t.empty()) {
    size_t c = t.find(',');
    auto ref = trim(t.substr(0, c));
    t = c == std::string_view::npos ? std::string_view{} : t.substr(c + 1);
    if (ref.empty()) {
      if (!trim(t).empty()) return false;
      break;
    }
    bool digit = false, dash = false;
    for (size_t k = 0; k < ref.size(); ++k) {
      if (ref[k] >= '0' && ref[k] <= '9') {
        digit = true;
      } else if (!dash && digit && ref.substr(k).starts_with("\xE2\x80\x93")) {
        dash = true;
        k += 2;
      } else if (!dash && digit && ref[k] == '-') {
        dash = true;
      } else {
        return false;
      }
    }
    if (!digit) return false;
    ++numbers;
  }
  return numbers >= 1;
}

// The last run of three dots or more set closer than a space apart, a space
// after it, in `t` ("boxed ...... 137": \dotfill's leader, its dots read as
// one word): where the dots start and where the text after them does, or
// npos twice.
static std::pair<size_t, size_t> packed_leader(std::string_view t, bool last) {
  const size_t none = std::string_view::npos;
  size_t found = none, after = none;
  for (size_t c = 0; c < t.size();) {
    if (t[c] != '.') {
      ++c;
      continue;
    }
    size_t e = c;
    while (e < t.size() && t[e] == '.') ++e;
    if (e - c >= 3 && e < t.size() && t[e] == ' ') {
      found = c, after = e + 1;
      if (!last) break;
    }
    c = e;
  }
  return {found, after};
}

size_t index_leader_start(std::string_view t) {
  const size_t spaced = t.find(" . ");
  const size_t packed = packed_leader(t, false).first;
  return spaced == std::string_view::npos ? packed : std::min(spaced + 1, packed);
}

bool closes_led_entry(std::string_view t, std::string_view before) {
  if (const size_t lead = index_leader_start(t); lead != std::string_view::npos) {
    std::string_view rest = t.substr(lead);
    while (!rest.empty() && (rest.front() == '.' || rest.front() == ' ')) rest.remove_prefix(1);
    return page_references_text(rest, "");
  }
  before = trim_end(before);
  // A name and references filling the line leave their leader one dot,
  // alone or after the name.
  const bool led = before.size() >= 1 && before.back() == '.' &&
                   (before.size() == 1 || before[before.size() - 2] == '.' || before[before.size() - 2] == ' ');
  return led && page_references_text(t, "");
}

bool led_to_references(std::string_view t) {
  if (holds_line_marks(t)) return led_to_references(without_line_marks(t));
  t = trim(t);
  // A comma last leaves the references to go on on the next line.
  if (t.empty() || t.back() == ',') return false;
  // The leader's first dot, after the name.
  size_t run = std::string_view::npos;
  for (size_t c = 1; c + 2 < t.size(); ++c)
    if (t[c] == '.' && (t.substr(c, 3) == "..." || t.substr(c, 5) == ". . .")) {
      run = c;
      break;
    }
  if (run == std::string_view::npos) return false;
  const auto name = utf8_decode(t.substr(0, run));
  if (std::none_of(name.begin(), name.end(), [](char32_t c) { return is_alnum(c); })) return false;
  size_t end = run;
  while (end < t.size() && (t[end] == '.' || t[end] == ' ')) ++end;
  std::string_view refs = t.substr(end);
  if (refs.empty()) return false;
  while (!refs.empty()) {
    const size_t comma = refs.find(',');
    const auto ref = trim(refs.substr(0, comma));
    refs = comma == std::string_view::npos ? std::string_view{} : trim(refs.substr(comma + 1));
    if (ref.empty() || (!lower_roman_folio(ref) && !page_references_text(ref, "-"))) return false;
  }
  return true;
}

bool ends_in_whole_references(std::string_view t) {
  if (holds_line_marks(t)) return ends_in_whole_references(without_line_marks(t));
  t = trim(t);
  if (t.empty() || t.back() < '0' || t.back() > '9') return false;
  // After the leader's last dot, or after a command's name that left the
  // leader no room ("\false@sw 350, 481, 487"), marked as code or not.
  size_t refs = t.rfind(" . ");
  const size_t packed = packed_leader(t, true).second;
  if (packed != std::string_view::npos && (refs == std::string_view::npos || packed > refs + 3)) {
    refs = packed;
  } else if (refs != std::string_view::npos) {
    if (!leader_index_line(t)) return false;
    refs += 3;
  } else if (t.starts_with('\\')) {
    refs = t.find(' ');
  } else if (t.starts_with("`\\")) {
    refs = t.find('`', 1);
    if (refs != std::string_view::npos) ++refs;
  } else {
    return false;
  }
  return refs != std::string_view::npos && refs < t.size() && index_references_rest(t.substr(refs));
}

bool index_entry_runs_on(std::optional<std::string_view> entry, std::string_view rest, bool index) {
  if (!index_references_rest(rest)) return false;
  if (!entry) return rest.find(',') != std::string_view::npos;
  auto t = trim(*entry);
  if (!index_entry_open(t)) return false;
  if (index) return true;
  // Else the line must be an entry's, not a sentence's that ends after a
  // figure: a leader's, one ending in references, or a command's name,
  // alone or with its leader's first dots ("\@GALOISgammadepth .").
  if (t.starts_with('\\') &&
      t.find_first_not_of(". ", std::min(t.find(' '), t.size())) == std::string_view::npos)
    return true;
  return leader_index_line(t) || ends_in_page_references(without_broken_end(t));
}

bool woven_index_entry(std::string_view text) {
  const auto t = trim(text);
  const size_t colon = t.rfind(": ");
  if (colon == std::string_view::npos || colon == 0) return false;
  std::string refs;
  for (char c : t.substr(colon + 2))
    if (c != ' ' && c != '*') refs += c;
  if (refs.size() < 2 || (refs.back() != '.' && refs.back() != ',')) return false;
  refs.pop_back();
  size_t digits = 0;
  for (char c : refs) {
    if (c >= '0' && c <= '9') {
      if (++digits > 4) return false;
    } else if (c == ',' && digits > 0) {
      digits = 0;
    } else {
      return false;
    }
  }
  return digits > 0;
}

bool lone_capital(std::string_view t) {
  t = trim(t);
  return char_count(t) == 1 && is_upper(first_char(t));
}

bool letter_group_head(std::string_view head, std::string_view next) {
  next = trim_start(next);
  if (!lone_capital(head) || next.empty()) return false;
  const auto first = utf8_decode(next.substr(0, std::min<size_t>(next.size(), 4)));
  if (first.empty() || !is_alpha(first[0])) return false;
  std::string a, b;
  utf8_append(a, first_char(trim(head)));
  utf8_append(b, first[0]);
  return to_lower(a) == to_lower(b);
}

std::string_view without_broken_end(std::string_view t) {
  t = trim_end(t);
  if (t.ends_with("\xE2\x80\x93"))
    t.remove_suffix(3);
  else if (t.ends_with("-") || t.ends_with(","))
    t.remove_suffix(1);
  return trim_end(t);
}

bool entry_with_references(std::string_view t) {
  if (holds_line_marks(t)) return entry_with_references(without_line_marks(t));
  t = without_broken_end(t);
  if (ends_in_page_references(t) || page_references_text(t, ".-")) return true;
  size_t d = t.size();
  while (d > 0 && t[d - 1] >= '0' && t[d - 1] <= '9') --d;
  if (d == t.size() || t.size() - d > 4) return false;
  t = t.substr(0, d);
  // A range's first number ("50–52").
  if (t.ends_with("\xE2\x80\x93")) {
    t.remove_suffix(3);
    size_t e = t.size();
    while (e > 0 && t[e - 1] >= '0' && t[e - 1] <= '9') --e;
    if (e == t.size()) return false;
    t = t.substr(0, e);
  }
  return t.ends_with(' ') && !trim(t).empty();
}

bool opens_with_lone_letter(std::string_view t) {
  t = trim(t);
  if (t.empty()) return false;
  const auto lead = static_cast<unsigned char>(t[0]);
  const size_t at = std::min(t.size(), size_t(lead < 0x80 ? 1 : lead < 0xE0 ? 2 : lead < 0xF0 ? 3 : 4));
  const std::u32string first = utf8_decode(t.substr(0, at));
  if (first.size() != 1 || !u_isalpha(UChar32(first[0]))) return false;
  if (at == t.size()) return true;
  if (t[at] != ' ') return false;
  // The next is a glyph too ("A A 65"), not a word ("a package that ...").
  const std::string_view rest = trim(t.substr(at));
  const size_t next = rest.find(' ');
  return utf8_decode(rest.substr(0, next)).size() <= 1;
}

bool page_references_text(std::string_view t, std::string_view also, bool* comma) {
  if (holds_line_marks(t)) return page_references_text(without_line_marks(t), also, comma);
  bool digit = false, any_comma = false;
  for (size_t c = 0; c < t.size(); ++c) {
    if (t[c] >= '0' && t[c] <= '9')
      digit = true;
    else if (t[c] == ',')
      any_comma = true;
    else if (t.substr(c).starts_with("\xE2\x80\x93"))
      c += 2;
    else if (t[c] != ' ' && also.find(t[c]) == std::string_view::npos)
      return false;
  }
  if (comma) *comma = any_comma;
  return digit;
}

bool leader_index_line(std::string_view t) {
  if (holds_line_marks(t)) return leader_index_line(without_line_marks(t));
  t = without_broken_end(trim(t));
  if (t.empty()) return false;
  size_t dots = 0, last_dot = std::string_view::npos;
  for (size_t c = 0; c < t.size(); ++c)
    if (t[c] == '.' && (c + 1 == t.size() || t[c + 1] == ' ') && (c == 0 || t[c - 1] == ' ')) {
      ++dots;
      last_dot = c;
    }
  std::string_view refs = dots >= 1 ? trim(t.substr(last_dot + 1)) : t;
  bool leader = dots >= 2 || (dots == 1 && last_dot == 0);
  // A command's name that leaves its leader no room, then the references
  // ("\EP@icourt 78–81, 85, 194").
  if (dots == 0 && t.starts_with('\\') && t.find(' ') != std::string_view::npos) {
    refs = trim(t.substr(t.find(' ')));
    leader = true;
  }
  if (refs.empty()) return leader;
  bool comma = false;
  if (!page_references_text(refs, "-", &comma)) return false;
  // After a leader one reference will do; a line of references alone
  // holds a list of them.
  return leader || dots == 1 || comma;
}

bool is_caption_label(std::string_view text) {
  // Asked of every line: read as far as the label word, never the whole line.
  // The words are ASCII, so a word that goes on in another letter is none.
  const std::string_view t = trim_start(text);
  size_t i = 0;
  while (i < t.size() && (is_ascii_alpha(char32_t(t[i])) || t[i] == '.')) ++i;
  if (i < t.size() && static_cast<unsigned char>(t[i]) >= 0x80 && is_alpha(first_char(t.substr(i))))
    return false;
  std::string word = ascii_lower(t.substr(0, i));
  static const char* words[] = {"figure", "figures", "fig.",  "table", "tables", "tab.",      "equation",
                                "eq.",    "scheme",  "chart", "plate", "photo",  "algorithm", "listing"};
  bool ok = false;
  for (const char* w : words)
    if (word == w) ok = true;
  if (!ok) return false;
  const std::string_view rest = trim_start(t.substr(i));
  if (rest.empty()) return false;
  const char c = rest[0];
  if (is_ascii_digit(char32_t(c)) || c == 'C' || c == 'I' || c == 'L' || c == 'V' || c == 'X') return true;
  return c == '(' && rest.size() > 1 && is_ascii_digit(char32_t(rest[1]));
}

bool opens_numbered_caption(std::string_view text) {
  const std::string_view t = trim_start(text);
  if (!is_caption_label(t)) return false;
  size_t i = 0;
  while (i < t.size() && (is_ascii_alpha(char32_t(t[i])) || t[i] == '.')) ++i;
  while (i < t.size() && t[i] == ' ') ++i;
  if (i < t.size() && t[i] == '(') ++i;
  const size_t number = i;
  auto numeral = [](char c) {
    return is_ascii_digit(char32_t(c)) || std::string_view("IVXLC.-").find(c) != std::string_view::npos;
  };
  while (i < t.size() && numeral(t[i])) ++i;
  if (i == number) return false;
  if (i < t.size() && t[i] == ')') ++i;
  // "Table 2. Sizes": the number's stop is the caption's.
  if (t[i - 1] == '.' && i < t.size() && t[i] == ' ') return true;
  while (i < t.size() && t[i] == ' ') ++i;
  return i < t.size() && (t[i] == ':' || t[i] == '.');
}

bool ends_sentence(std::string_view text) {
  // An ASCII byte is a character of its own wherever it stands, so the
  // usual ASCII end is read without decoding the line; past the first byte
  // that is not, what is left is decoded.
  size_t k = text.size();
  for (; k > 0; --k) {
    const char b = text[k - 1];
    if (static_cast<unsigned char>(b) >= 0x80) break;
    if (b != '"' && b != '\'' && b != ')' && b != ']') return b == '.' || b == '!' || b == '?';
  }
  auto t = utf8_decode(text.substr(0, k));
  while (!t.empty()) {
    char32_t c = t.back();
    if (c == U'"' || c == U'\'' || c == U')' || c == U']' || c == 0xBB || c == 0x201D || c == 0x2019)
      t.pop_back();
    else
      break;
  }
  if (t.empty()) return false;
  char32_t c = t.back();
  return c == U'.' || c == U'!' || c == U'?';
}

bool one_word(std::string_view text) {
  const auto chars = utf8_decode(trim(text));
  return !chars.empty() && std::none_of(chars.begin(), chars.end(), is_space);
}

bool ends_in_broken_word(std::string_view text, bool any_letter) {
  std::string_view t = trim(text);
  if (!any_letter) return t.size() >= 3 && t.back() == '-' && t[t.size() - 2] >= 'a' && t[t.size() - 2] <= 'z';
  const auto c = utf8_decode(t);
  return c.size() >= 3 && c.back() == U'-' && is_alpha(c[c.size() - 2]);
}

// `b` right under `a`, at the lines' spacing, in its size.
static bool next_line_in_size(const TextItem& a, const TextItem& b) {
  const float bottom = a.y + a.height;
  return b.y >= bottom - 1.0f && b.y - bottom <= 0.6f * a.height &&
         std::fabs(b.height - a.height) <= 0.15f * a.height;
}

bool goes_on_broken_word(const TextItem& a, const TextItem& b) {
  if (!ends_in_broken_word(a.text) || !(a.height > 0)) return false;
  auto chars = utf8_decode(trim(b.text));
  if (chars.empty() || chars[0] < U'a' || chars[0] > U'z') return false;
  return next_line_in_size(a, b);
}

bool goes_on_broken_label(const TextItem& a, const TextItem& b) {
  if (!ends_in_broken_word(a.text, true) || !(a.height > 0)) return false;
  return is_alpha(first_char(trim(b.text))) && next_line_in_size(a, b);
}

bool centred_under(const TextItem& a, const TextItem& b) {
  const float em = std::max(a.height, 0.0f);
  return std::fabs((a.x + 0.5f * a.width) - (b.x + 0.5f * b.width)) <= 0.25f * em;
}

// A front matter's folio: a number in lower-case Roman numerals up to
// "xxxix" ("i", "xiv"), read the usual way (no more than three of a kind in
// a row, a smaller one before a larger only as in "iv" and "ix"). A lone
// "l" or "c" is more often a label than a folio.
bool lower_roman_folio(std::string_view t) {
  if (t.empty() || t.size() > 7) return false;
  auto value = [](char c) { return c == 'i' ? 1 : c == 'v' ? 5 : c == 'x' ? 10 : 0; };
  for (size_t k = 0, run = 0; k < t.size(); ++k) {
    int v = value(t[k]);
    if (v == 0) return false;
    run = k > 0 && t[k] == t[k - 1] ? run + 1 : 1;
    if (run > 3 || (run > 1 && v == 5)) return false;
    int next = k + 1 < t.size() ? value(t[k + 1]) : 0;
    // Only "iv" and "ix" set a smaller one first, at the end, after tens.
    if (next > v && (v != 1 || run > 1 || k + 2 != t.size() || (k > 0 && t[k - 1] != 'x'))) return false;
    // Tens come first: "xi", never "ix" then more.
    if (k > 0 && v > value(t[k - 1]) && !(value(t[k - 1]) == 1 && k + 1 == t.size())) return false;
  }
  return true;
}

}  // namespace strata
