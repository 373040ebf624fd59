#include "libs/strata/layout/classify.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <functional>
#include <limits>
#include <regex>
#include <set>
#include <span>
#include <stdexcept>

#include "libs/strata/diagnostics.h"
#include "libs/strata/layout/headings.h"
#include "libs/strata/layout/inline_runs.h"
#include "libs/strata/layout/lists.h"
#include "libs/strata/layout/paragraphs.h"
#include "libs/strata/layout/render.h"
#include "libs/strata/layout/ruled_tables.h"
#include "libs/strata/order/bidi.h"
#include "libs/strata/order/line_formation.h"
#include "libs/strata/order/text_predicates.h"
#include "libs/strata/order/text_util.h"

namespace strata {

LayoutBlock floating_to_block(FloatingBlock f) {
  if (std::holds_alternative<LayoutBlock>(f.content)) return std::get<LayoutBlock>(std::move(f.content));
  LayoutBlock b;
  b.origin = kOriginNone;
  if (auto* img = std::get_if<ImageBox>(&f.content)) {
    b.kind = BlockKind::image(img->name);
    b.bbox = Rect{img->x, img->y, img->width, img->height};
  } else {
    // The layout driver reads the rule's place to tell table borders apart,
    // then clears it: rules carry no box.
    const auto& r = std::get<FloatingRule>(f.content);
    b.kind = BlockKind::rule();
    b.bbox = Rect{r.x0, f.y, r.x1 - r.x0, 0};
  }
  return b;
}

bool is_decorative_line(std::string_view text, size_t& count) {
  count = 0;
  static const std::u32string deco = U"*-_\u00B7\u2013\u2014\u2015\u2022\u25A0\u25AA\u25CF\u25E6\u2605\u2606";
  for (char32_t c : utf8_decode(trim(text))) {
    if (is_space(c)) continue;
    if (deco.find(c) != std::u32string::npos) {
      ++count;
      continue;
    }
    return false;
  }
  return true;
}

std::optional<std::string> code_language(const std::vector<std::string>& lines) {
  std::string text;
  for (size_t i = 0; i < lines.size(); ++i) {
    if (i) text += '\n';
    text += lines[i];
  }
  std::string t(trim_start(text));
  auto has = [&](std::string_view s) { return t.find(s) != std::string::npos; };
  if ((t.rfind('{', 0) == 0 || t.rfind('[', 0) == 0) && has("\":")) return "json";
  int cpp = 0;
  for (const char* m : {"#include", "std::", "int main", "nullptr", "->", "::", "template<"})
    if (has(m)) ++cpp;
  if (cpp >= 2) return "cpp";
  int py = 0;
  for (const char* m : {"self.", "import ", "from ", "def ", "class ", "print(", "lambda ", "elif ", "f'",
                        "f\"", "__", " for ", "len(", "sorted(", "range("})
    if (has(m)) ++py;
  if (py >= 2) return "python";
  if (py == 1)
    for (const auto& l : lines) {
      auto s = trim_start(l);
      if (s.empty() || trim_end(l).empty() || trim_end(l).back() != ':') continue;
      for (const char* k :
           {"if ", "for ", "while ", "def ", "class ", "elif ", "else", "try", "except", "with "})
        if (s.rfind(k, 0) == 0) return "python";
    }
  return std::nullopt;
}

namespace {

bool item_rotated(const TextItem& it) {
  double a = std::fmod(std::fabs(static_cast<double>(it.rotation)), 360.0);
  if (std::isnan(a)) return false;
  return a >= 5 && !(a >= 175 && a <= 185) && !(a >= 355 && a <= 360);
}

std::optional<float> percentile(std::vector<float> v, double q) {
  std::erase_if(v, [](float f) { return !std::isfinite(f); });
  if (v.empty()) return std::nullopt;
  std::sort(v.begin(), v.end());
  return v[static_cast<size_t>(std::round(q * (v.size() - 1)))];
}

size_t non_blank_cells(const TableRegion& r) {
  if (r.block.type != BlockType::Table) return 0;
  size_t n = 0;
  if (r.block.header)
    for (auto& c : *r.block.header)
      if (!trim(c).empty()) ++n;
  for (auto& row : r.block.rows)
    for (auto& c : row)
      if (!trim(c).empty()) ++n;
  return n;
}

bool first_row_wide(const TableRegion& r) {
  return r.block.type == BlockType::Table && !r.block.rows.empty() && r.block.rows[0].size() > 1;
}

// A web or mail address alone, a stop after it allowed: a `\url` set on a
// line of its own, or the last line of a paragraph that ends in one.
bool is_lone_address(std::string_view text) {
  std::string_view t = trim(text);
  for (std::string_view stop : {"\u3002", "\uff0c", "\uff1b", "\uff1a"})
    if (t.ends_with(stop)) t.remove_suffix(stop.size());
  while (!t.empty() && (t.back() == '.' || t.back() == ',' || t.back() == ';' || t.back() == ':'))
    t.remove_suffix(1);
  if (t.size() < 6 || std::any_of(t.begin(), t.end(), [](char c) { return c == ' ' || c == '\t'; }))
    return false;
  static const std::regex web(R"(([A-Za-z][A-Za-z0-9+.-]*://|www\.)[^\s/]+(/\S*)?)");
  static const std::regex mail(R"([A-Za-z0-9._%+-]+@[A-Za-z0-9-]+(\.[A-Za-z0-9-]+)*\.[A-Za-z]{2,})");
  std::string s(t);
  return std::regex_match(s, web) || std::regex_match(s, mail);
}

// A note that is an address alone may set it in angle brackets
// ("<https://...>") or drop its scheme ("ctan.org/pkg/name"): a host of
// two names or more, its last of letters, then a path. A file's name
// ("doc.tex") has no path after it, a path ("latex/base/doc.tex") no host
// before its first slash.
bool is_note_address(std::string_view text) {
  std::string_view t = trim(text);
  while (!t.empty() && (t.back() == '.' || t.back() == ',' || t.back() == ';')) t.remove_suffix(1);
  if (t.size() > 2 && t.front() == '<' && t.back() == '>') t = t.substr(1, t.size() - 2);
  if (is_lone_address(t)) return true;
  if (t.size() < 6 || std::any_of(t.begin(), t.end(), [](char c) { return c == ' ' || c == '\t'; }))
    return false;
  static const std::regex host_path(R"([A-Za-z0-9-]+(\.[A-Za-z0-9-]+)*\.[A-Za-z]{2,}/[^\s<>]*)");
  return std::regex_match(std::string(t), host_path);
}

// A page's folio: figures or roman numerals alone.
bool is_folio_text(std::string_view text) {
  std::string_view t = trim(text);
  if (t.empty() || t.size() > 6) return false;
  bool digits = all_ascii_digits(t);
  bool roman = std::all_of(t.begin(), t.end(), [](char c) { return c && std::strchr("ivxlcdm", c); });
  return digits || roman;
}

// The line's last item is an equation number, "(3)" or "(2.1a)", set well
// apart from the formula before it (by `ems` of the line's size).
bool ends_with_equation_number(const ProjectedLine& line, float ems = 3) {
  if (line.items.size() < 2) return false;
  const auto& last = line.items.back();
  if (!is_equation_number(last.text)) return false;
  const auto& prev = line.items[line.items.size() - 2];
  return last.x - (prev.x + prev.width) >= ems * std::max(line.size, 1.0f);
}

// A line opening with a short enumerator ("a)", "(ii)", "3.") that the list
// markers do not take: the start of an entry, whatever its case.
bool opens_with_enumerator(std::string_view text) {
  auto t = utf8_decode(trim_start(text));
  size_t k = 0;
  if (k < t.size() && t[k] == U'(') ++k;
  size_t start = k;
  while (k < t.size() && k - start < 5 && is_alnum(t[k])) ++k;
  if (k == start || k - start > 4 || k >= t.size() || (t[k] != U')' && t[k] != U'.')) return false;
  if (t[0] == U'(' && t[k] != U')') return false;
  return k + 1 == t.size() || is_space(t[k + 1]);
}

// A line ending in the name of a numbered part of a text ("the terms of
// section", "a shape like Figure", "on page"), its sentence open: the
// number TeX broke onto the next line is the reference's.
static bool ends_in_reference_noun(std::string_view text) {
  static const std::set<std::string, std::less<>> nouns = {
      "section", "sections", "subsection", "chapter", "chapters", "page", "pages", "figure", "figures",
      "fig.", "table", "tables", "equation", "equations", "eq.", "line", "lines", "appendix", "part",
      "step", "theorem", "lemma", "footnote", "abschnitt", "kapitel", "seite", "tabelle", "abbildung"};
  const auto t = trim_end(text);
  const size_t space = t.find_last_of(' ');
  const auto word = space == std::string_view::npos ? t : t.substr(space + 1);
  return nouns.contains(ascii_lower(word));
}

// A line's pieces in order, each in its own font: an item's glued
// components or its styled spans where it has them, else the item.
std::vector<const TextItem*> line_pieces(const ProjectedLine& line) {
  std::vector<const TextItem*> pieces;
  for (size_t k = 0; k < line.items.size(); ++k) {
    const auto& it = line.items[k];
    if (k < line.components.size() && !line.components[k].empty())
      for (const auto& c : line.components[k]) pieces.push_back(&c);
    else if (it.spans.empty())
      pieces.push_back(&it);
    else
      for (const auto& sp : it.spans) pieces.push_back(&sp);
  }
  return pieces;
}

// A piece in the text's face holding a word: two letters in a row (a
// comma or a lone letter between names in typewriter type is none).
static bool word_in_text_face(const TextItem* p) {
  if (item_style(*p).code) return false;
  size_t run = 0;
  for (char32_t c : utf8_decode(p->text)) {
    run = is_alpha(c) ? run + 1 : 0;
    if (run >= 2) return true;
  }
  return false;
}

// A star or a dash in typewriter type or bold before words in another face
// is a name being described (a command's "*" option, "-" for standard
// input, a man page's tag for the "*" parameter), no bullet: a bullet is
// set in the text's own face or a symbol font's. A line all in the mark's
// face keeps its marker.
bool tag_marker(const ProjectedLine& line) {
  auto pieces = line_pieces(line);
  auto first =
      std::find_if(pieces.begin(), pieces.end(), [](const TextItem* p) { return !is_blank(p->text); });
  if (first == pieces.end()) return false;
  const auto st = item_style(**first);
  if (!st.code && !st.bold) return false;
  auto mark = trim((*first)->text);
  if (mark != "*" && mark != "-") return false;
  auto other_face = [&](const TextItem* p) {
    const auto s = item_style(*p);
    return st.code ? !s.code : !s.bold;
  };
  auto next =
      std::find_if(std::next(first), pieces.end(), [](const TextItem* p) { return !is_blank(p->text); });
  if (next == pieces.end()) return false;
  // A bold dash a space before its text opens an item of a dashed list (a
  // BSD man page's); a tag's text stands at the tags' indent, ems on.
  if (!st.code && (*next)->x - ((*first)->x + (*first)->width) < 2 * std::max(line.size, 1.0f)) return false;
  return std::any_of(next, pieces.end(),
                     [&](const TextItem* p) { return !is_blank(p->text) && other_face(p); });
}

// An option's forms and its argument written out in the text's face, as
// a man page made from another markup sets its tags ("--cacert <file>",
// "-E, --cert <certificate[:password]>"): each word an option ("-E,",
// "--cert", "--http1.1"), a placeholder in angle or square brackets
// (spaces inside them), or a bar between forms; the first an option.
bool plain_option_forms(std::string_view text) {
  auto t = utf8_decode(trim(text));
  if (t.empty() || t.size() > 80) return false;
  std::vector<std::u32string> words;
  int depth = 0;
  for (char32_t c : t) {
    if (is_space(c) && depth == 0) {
      if (!words.empty() && !words.back().empty()) words.emplace_back();
      continue;
    }
    if (words.empty()) words.emplace_back();
    if (c == U'<' || c == U'[') ++depth;
    if ((c == U'>' || c == U']') && depth > 0) --depth;
    words.back() += c;
  }
  if (depth != 0 || words.empty() || words.size() > 6) return false;
  auto option = [](std::u32string_view w) {
    if (!w.empty() && w.back() == U',') w.remove_suffix(1);
    size_t dashes = 0;
    while (dashes < w.size() && dashes < 2 && w[dashes] == U'-') ++dashes;
    if (dashes == 0 || dashes == w.size() || !is_alnum(w[dashes]) || w.back() == U'.') return false;
    return std::all_of(w.begin() + dashes, w.end(), [](char32_t c) {
      return is_alnum(c) || c == U'-' || c == U'_' || c == U'=' || c == U'<' || c == U'>' || c == U'[' ||
             c == U']' || c == U':' || c == U'.';
    });
  };
  auto placeholder = [](std::u32string_view w) {
    if (!w.empty() && w.back() == U',') w.remove_suffix(1);
    return w.size() >= 3 &&
           ((w.front() == U'<' && w.back() == U'>') || (w.front() == U'[' && w.back() == U']'));
  };
  if (!option(words[0])) return false;
  return std::all_of(words.begin() + 1, words.end(),
                     [&](const std::u32string& w) { return option(w) || placeholder(w) || w == U"|"; });
}

// Which of a line's pieces are words set in another face inside a
// listing's brackets ("\begin{box}{代码标题}", "[⟨options⟩]"): Chinese,
// Japanese or Korean text or a placeholder's angle brackets, after code
// that opens more brackets than it closes and before more code. Typewriter
// fonts hold no such letters, so the code's own words are set in a text
// face; they are the listing's, no prose. With `open_end`, such words
// that end the line inside brackets left open are taken too (an argument
// broken over the line end).
std::vector<bool> bracketed_in_code(const std::vector<const TextItem*>& pieces, bool open_end = false) {
  std::vector<bool> out(pieces.size(), false);
  auto code = [&](size_t i) { return item_style(*pieces[i]).code; };
  auto foreign = [](std::string_view t) {
    bool any = false;
    for (char32_t ch : utf8_decode(t)) {
      if (is_space(ch)) continue;
      if (!is_cjk_wide(ch) && ch != U'\u27E8' && ch != U'\u27E9') return false;
      any = true;
    }
    return any;
  };
  int depth = 0;  // brackets the code so far leaves open
  for (size_t i = 0; i < pieces.size();) {
    if (is_blank(pieces[i]->text) || code(i)) {
      if (code(i))
        for (char ch : pieces[i]->text)
          depth += (ch == '{' || ch == '[' || ch == '(') - (ch == '}' || ch == ']' || ch == ')');
      ++i;
      continue;
    }
    size_t j = i;
    while (j < pieces.size() && (is_blank(pieces[j]->text) || (!code(j) && foreign(trim(pieces[j]->text)))))
      ++j;
    if (j > i && depth > 0 && ((j < pieces.size() && code(j)) || (open_end && j == pieces.size())))
      for (size_t k = i; k < j; ++k) out[k] = true;
    i = std::max(j, i + 1);
  }
  return out;
}

// How many of a line's characters are such words between a listing's
// brackets.
size_t bracketed_code_chars(const ProjectedLine& line) {
  auto pieces = line_pieces(line);
  auto in = bracketed_in_code(pieces);
  size_t n = 0;
  for (size_t k = 0; k < pieces.size(); ++k)
    if (in[k]) n += char_count(trim(pieces[k]->text));
  return n;
}

// How many of a line's characters are backslashes and braces drawn from a
// symbol face, each touching the typewriter code it belongs to (a listing
// that sets them in the math fonts, "\def\name{...}" in three faces).
static size_t symbol_code_chars(const ProjectedLine& line) {
  auto pieces = line_pieces(line);
  auto code = [&](size_t k) { return item_style(*pieces[k]).code; };
  auto symbols = [&](size_t k) {
    auto t = trim(pieces[k]->text);
    return !code(k) && !t.empty() && t.find_first_not_of("\\{}") == std::string_view::npos;
  };
  const float touch = 0.15f * std::max(line.size, 1.0f);
  auto touching = [&](size_t a, size_t b) {
    return pieces[b]->x - (pieces[a]->x + std::max(pieces[a]->width, 0.0f)) <= touch;
  };
  std::vector<bool> in(pieces.size(), false);
  for (size_t k = 0; k < pieces.size(); ++k) in[k] = code(k);
  // Outwards from the code, each symbol touching a piece already taken.
  for (bool more = true; more;) {
    more = false;
    for (size_t k = 0; k < pieces.size(); ++k)
      if (!in[k] && symbols(k) &&
          ((k > 0 && in[k - 1] && touching(k - 1, k)) ||
           (k + 1 < pieces.size() && in[k + 1] && touching(k, k + 1))))
        in[k] = more = true;
  }
  size_t n = 0;
  for (size_t k = 0; k < pieces.size(); ++k)
    if (in[k] && !code(k)) n += char_count(trim(pieces[k]->text));
  return n;
}

// How many characters a docstrip guard opening a listing's line holds
// ("⟨latexrelease⟩" before the code, its name in italics between angle
// brackets, which some symbol fonts map to the older angle brackets
// "〈" and "〉"): the listing's own mark, no prose.
static size_t guard_chars(const ProjectedLine& line) {
  size_t n = 0, guard = 0;
  bool open = false;
  for (const TextItem* p : line_pieces(line)) {
    auto t = utf8_decode(trim(p->text));
    if (t.empty()) continue;
    // A guard alone on its line is left as it reads: only code after it
    // makes the line the listing's.
    if (guard > 0) return guard;
    if (!open) {
      // The line's number may be glued to the guard ("12 ⟨latexrelease⟩").
      size_t d = 0;
      while (d < t.size() && t[d] >= U'0' && t[d] <= U'9') ++d;
      while (d < t.size() && is_space(t[d])) ++d;
      t.erase(0, d);
      if (t.empty()) continue;
      if (t.front() != U'\u27E8' && t.front() != U'\u2329') return 0;
      open = true;
    }
    const size_t close = t.find_first_of(U"\u27E9\u232A");
    const size_t end = close == std::u32string::npos ? t.size() : close + 1;
    // A guard naming several targets ("⟨cmr | ebg | pmn⟩", "⟨a & b⟩") is
    // set with the bar or the ampersand as a math symbol, spaced: only the
    // spaces beside them are the guard's.
    for (size_t k = 0; k < end; ++k) {
      if (!is_space(t[k])) continue;
      size_t a = k, b = k;
      while (a > 0 && is_space(t[a - 1])) --a;
      while (b + 1 < end && is_space(t[b + 1])) ++b;
      const bool by_bar = (a > 0 && (t[a - 1] == U'|' || t[a - 1] == U'&')) ||
                          (b + 1 < end && (t[b + 1] == U'|' || t[b + 1] == U'&'));
      if (!by_bar) return 0;
      k = b;
    }
    if (close != std::u32string::npos) {
      if (end < t.size()) return n + end;
      guard = n + end;
      continue;
    }
    n += t.size();
    if (n > 40) return 0;
  }
  return 0;
}

// Whether a line holds braces alone but for its figures ("12 {}", "13 }"),
// in whichever face: inside a listing, a line of its code.
static bool braces_alone(const ProjectedLine& line) {
  bool any = false;
  for (const TextItem* p : line_pieces(line)) {
    auto t = trim(p->text);
    if (t.empty() || all_ascii_digits(t)) continue;
    if (t.find_first_not_of("{} ") != std::string_view::npos) return false;
    any = true;
  }
  return any;
}

// The share of a line's characters that are Chinese, Japanese or Korean
// text in a face of its own, though glued to a typewriter word before it
// into one run (a command broken over the line end, then the sentence).
// Such text after a comment's mark or a quote in the code is the listing's
// own comment or string.
double glued_cjk_text_share(const ProjectedLine& line) {
  double cjk = 0, total = 0;
  bool commented = false;
  auto pieces = line_pieces(line);
  auto bracketed = bracketed_in_code(pieces);
  for (size_t k = 0; k < pieces.size(); ++k) {
    const TextItem* p = pieces[k];
    auto t = utf8_decode(trim(p->text));
    total += double(t.size());
    bool code = item_style(*p).code;
    if (!code && !commented && !bracketed[k] && std::any_of(t.begin(), t.end(), is_cjk_letter))
      cjk += double(t.size());
    if (code && p->text.find_first_of("%#;\"'") != std::string::npos) commented = true;
    if (code && p->text.find("//") != std::string::npos) commented = true;
  }
  return total > 0 ? cjk / total : 0;
}

// Whether a line is code up to a comment's mark in typewriter type and
// holds Chinese, Japanese or Korean text after it ("colorscheme = black, %"
// then "载入双色主题"): a listing that sets each character in its column
// sets such a comment in the text's face, glyph by glyph, and the comment
// can outweigh the code.
static bool code_before_cjk_comment(const ProjectedLine& line) {
  bool commented = false, cjk = false, first = true;
  for (const TextItem* p : line_pieces(line)) {
    const auto t = trim(p->text);
    if (t.empty()) continue;
    const bool code = item_style(*p).code;
    // The line opens with code.
    if (first && !code) return false;
    first = false;
    const auto cs = utf8_decode(t);
    const bool ideographs = std::any_of(cs.begin(), cs.end(), is_cjk_letter);
    if (commented) {
      cjk = cjk || ideographs;
      continue;
    }
    // Chinese inside the code, a value or an argument in the text's face
    // ("cdepartment =" then "材料科学与工程学院, %学院名称"), is the code's
    // own, its comment's mark in it too.
    if (!code && !ideographs) return false;
    // A hash opens a comment where a space follows it or its run ends there;
    // before a figure it is TeX's parameter ("#1: 宽度").
    const size_t mark = std::min(t.find('%'), t.find("//"));
    const size_t hash = code ? t.find('#') : std::string_view::npos;
    if (hash != std::string_view::npos && (hash + 1 == t.size() || t[hash + 1] == ' '))
      commented = true;
    if (mark != std::string_view::npos) {
      commented = true;
      if (!code) {
        const auto rest = utf8_decode(t.substr(mark));
        cjk = std::any_of(rest.begin(), rest.end(), is_cjk_letter);
      }
    }
  }
  return commented && cjk;
}

// The brackets and quotes that close a Chinese or Japanese sentence after
// its stop ("\u3002\u300D").
static const std::u32string kCjkClosers = U"\u201D\u2019\u300D\u300F\uFF09\u300B\u3009\u3011)\"'";

// `u` without the closers at its end, and the spaces among them where
// `spaces`: what is left ends with the sentence's stop, if it has one.
static void drop_trailing_closers(std::u32string& u, bool spaces) {
  while (!u.empty() && ((spaces && is_space(u.back())) || kCjkClosers.find(u.back()) != std::u32string::npos))
    u.pop_back();
}

// Whether a line of Chinese or Japanese text ends a sentence at its end,
// or ends one at an ideographic full stop and goes on with more letters.
static bool cjk_sentence_line(std::string_view text) {
  auto t = utf8_decode(trim(text));
  if (std::none_of(t.begin(), t.end(), is_cjk_letter)) return false;
  for (size_t k = 0; k < t.size(); ++k) {
    if (t[k] != 0x3002) continue;
    size_t n = k + 1;
    while (n < t.size() && kCjkClosers.find(t[n]) != std::u32string::npos) ++n;
    if (n == t.size() || is_cjk_letter(t[n])) return true;
  }
  return false;
}

// Items [from, to) of a line as a line of their own: its text, its place
// and its indent from them.
static ProjectedLine line_of_items(const ProjectedLine& line, size_t from, size_t to) {
  ProjectedLine out = line;
  out.items.assign(line.items.begin() + from, line.items.begin() + to);
  if (line.components.size() == line.items.size())
    out.components.assign(line.components.begin() + from, line.components.begin() + to);
  else
    out.components.clear();
  out.text.clear();
  for (const auto& it : out.items)
    if (!is_blank(it.text)) {
      if (!out.text.empty()) out.text += ' ';
      out.text += trim(it.text);
    }
  out.x = out.items.front().x;
  out.indent = line.indent + (out.x - line.x);
  out.width = std::max(0.0f, out.items.back().x + out.items.back().width - out.x);
  return out;
}

// A code line's text from `from_x` on with the white between its pieces
// kept, in letters of width `cw`: a query's output or a table typed in a
// listing lines its columns up by runs of spaces, which the line's text
// reads as one. Nothing when the pieces do not spell `text` (a piece
// reaching back over `from_x`, glyphs overprinted) or where the white is
// a justified line's.
static std::optional<std::string> code_text_with_white(const ProjectedLine& line, float from_x, float cw,
                                                       std::string_view text) {
  if (!(cw > 0) || line.items.size() < 2) return std::nullopt;
  std::vector<const TextItem*> pieces;
  for (const auto& it : line.items) {
    if (is_blank(it.text)) continue;
    if (it.x + std::max(it.width, 0.0f) <= from_x + 0.5f) continue;  // the line's number
    if (it.x < from_x - 0.5f) return std::nullopt;
    pieces.push_back(&it);
  }
  if (pieces.size() < 2) return std::nullopt;
  std::stable_sort(pieces.begin(), pieces.end(),
                   [](const TextItem* a, const TextItem* b) { return a->x < b->x; });
  std::string out, plain;
  float end = 0;
  bool wide = false;
  size_t on_grid = 0, off_grid = 0;
  float off_grid_lo = std::numeric_limits<float>::infinity(), off_grid_hi = 0;
  for (const auto* it : pieces) {
    auto t = trim(it->text);
    if (!out.empty()) {
      float gap = it->x - end;
      if (gap < -0.5f * cw) return std::nullopt;
      long n = std::lround(gap / cw);
      if (n >= 2) {
        wide = true;
        if (std::fabs(gap / cw - float(n)) > 0.3f) {
          off_grid_lo = std::min(off_grid_lo, gap);
          off_grid_hi = std::max(off_grid_hi, gap);
          ++off_grid;
        } else {
          ++on_grid;
        }
      }
      out.append(static_cast<size_t>(std::clamp(n, 1L, 80L)), ' ');
      plain += ' ';
    }
    out += t;
    plain += t;
    end = it->x + std::max(it->width, 0.0f);
  }
  if (!wide || plain != text) return std::nullopt;
  // Typed white is a whole number of letters: a line whose wide gaps are
  // all alike and all fall between (a justified line's stretched spaces)
  // keeps single ones.
  if (on_grid == 0 && off_grid >= 2 && off_grid_hi <= 1.3f * off_grid_lo) return std::nullopt;
  return out;
}

// A listing that sets each character in its own column boxes an ideograph
// in two, its ink in the middle: the white between two ideographs, well
// under half an em, reads as a space ("第 一 项" for "第一项"). A run of
// ideographs in the text's face each one space apart, at such a white, is
// read without the spaces in `text`, the code line's, where typewriter
// code of about its size stands on the line; one set a typewriter space
// apart ("図 目 次", half an em) keeps them.
static void join_boxed_ideographs(const ProjectedLine& line, std::string& text) {
  size_t from = 0;
  for (const auto& it : line.items) {
    if (item_style(it).code || !(it.width > 0)) continue;
    const auto t = trim(it.text);
    const auto cs = utf8_decode(t);
    // Pieces of one or two full-width characters (a stop or a bracket
    // glued to its ideograph), a single space apart, one ideograph at least.
    size_t chars = 0, spaces = 0, piece = 0;
    bool spaced = cs.size() >= 3, letters = false;
    for (size_t k = 0; k < cs.size() && spaced; ++k) {
      if (cs[k] == U' ') {
        spaced = piece > 0 && k + 1 < cs.size() && cs[k + 1] != U' ';
        ++spaces, piece = 0;
        continue;
      }
      spaced = is_cjk_wide(cs[k]) && ++piece <= 2;
      letters = letters || is_cjk_letter(cs[k]);
      ++chars;
    }
    if (!spaced || !letters || spaces == 0) continue;
    // Each character an em wide: the white left over is the spaces'.
    const float em = it.font_size.value_or(it.height);
    const float gap = (it.width - float(chars) * em) / float(spaces);
    if (!(em > 0) || gap >= 0.45f * em) continue;
    // At the listing's size: large ideographs beside it are a sample's,
    // each boxed apart.
    if (std::none_of(line.items.begin(), line.items.end(), [&](const TextItem& o) {
          const float size = o.font_size.value_or(o.height);
          return item_style(o).code && size >= 0.8f * em && size <= 1.25f * em;
        }))
      continue;
    const size_t at = text.find(t, from);
    if (at == std::string::npos) continue;
    std::string joined;
    for (char32_t c : cs)
      if (c != U' ') append_utf8(joined, uint32_t(c));
    text.replace(at, t.size(), joined);
    from = at + joined.size();
  }
}

// A short label ending in a colon ("Updated:") over the figures it names
// ("2021-12-25"), the two at one size, on one edge, the next line: the
// value was carried over from the label's line where a narrow column (a
// margin's dates) left it no room.
static bool value_carried_under_label(const ProjectedLine& a, const ProjectedLine& b) {
  auto label = trim(a.text), value = trim(b.text);
  if (label.size() < 2 || label.back() != ':' || char_count(label) > 16 || char_count(value) > 16)
    return false;
  if (std::count(label.begin(), label.end(), ' ') > 1) return false;
  auto v = utf8_decode(value);
  if (v.empty() || !is_ascii_digit(v.front()) ||
      std::any_of(v.begin(), v.end(), [](char32_t c) { return is_alpha(c) || is_space(c); }))
    return false;
  if (!(std::fabs(a.size - b.size) <= 0.25f) || !(a.size > 0)) return false;
  bool flush = std::fabs((a.x + a.width) - (b.x + b.width)) <= 1.0f || std::fabs(a.x - b.x) <= 1.0f;
  // A line apart at most: type set small keeps the leading of the text
  // around it.
  float step = b.y - a.y;
  return flush && step > 0 && b.y >= a.y + a.height && step <= 2.5f * a.size;
}

// A woven program's list of its section names: each entry a name in
// angle brackets with its sections' numbers, then where it is cited and
// used, set small ("⟨Set initial values 10, 16⟩ Used in sections 3 and
// 5.", a changed section's number starred). The entry is whole once it
// ends at those numbers.
static bool section_name_entry_whole(std::string_view text) {
  const auto t = trim(text);
  const size_t at = t.rfind(" in section");
  if (!t.starts_with("\u27e8") || at == std::string_view::npos || t.find("\u27e9") > at) return false;
  const auto before = t.substr(0, at);
  if (!before.ends_with(" Used") && !before.ends_with(" Cited")) return false;
  auto rest = t.substr(at + std::string_view(" in section").size());
  if (rest.starts_with('s')) rest.remove_prefix(1);
  if (!rest.starts_with(' ')) return false;
  // Numbers apart by commas and an "and", the last one closed by a stop.
  size_t numbers = 0;
  while (!rest.empty()) {
    rest = trim_start(rest);
    const size_t sp = std::min(rest.find(' '), rest.size());
    auto word = rest.substr(0, sp);
    rest.remove_prefix(sp);
    if (word == "and" && numbers > 0) continue;
    const bool last = rest.empty();
    if (!word.ends_with(last ? '.' : ',') && !(last || rest.starts_with(" and "))) return false;
    if (word.ends_with('.') || word.ends_with(',')) word.remove_suffix(1);
    if (word.ends_with('*')) word.remove_suffix(1);
    if (word.empty() || word.find_first_not_of("0123456789") != std::string_view::npos) return false;
    if (last && !t.ends_with('.')) return false;
    ++numbers;
  }
  return numbers > 0;
}

// The line an entry of such a list wraps onto, hung under the entry's
// first and ending it: its last words, though set smaller than the name
// where they are only a note ("Used in section 1.", under a line that
// ended at the name or at where it is cited).
static bool ends_section_name_entry(const PendingParagraph& p, const ProjectedLine& line) {
  const auto t = trim(line.text);
  const bool note = t.starts_with("Used in section") || t.starts_with("Cited in section");
  if (!p.box || (section_name_entry_whole(p.text) && !note)) return false;
  const auto& last = p.last_line;
  const float em = std::max(last.size, 1.0f);
  const float gap = line.y - (last.y + last.height);
  // The name itself may wrap first, its bracket still open (its section
  // numbers carried over, set small).
  const auto text = trim(p.text);
  const bool name_open = text.starts_with("\u27e8") && text.find("\u27e9") == std::string_view::npos;
  return line.x >= p.box->x + 0.5f * em && line.x <= p.box->x + 5 * em && line.y > last.y &&
         gap <= std::max(last.height, line.height) &&
         (name_open || section_name_entry_whole(p.text + " " + line.text));
}

// A name set small in typewriter type in the margin that opens a line
// (the doc package's names, pushed down the margin beside a list): the
// name, and the line's rest from its next run on.
struct MarginNameSplit {
  ProjectedLine name, rest;
};

std::optional<MarginNameSplit> margin_name_split(const ProjectedLine& line) {
  if (line.items.size() < 2) return std::nullopt;
  const auto& a = line.items[0];
  const auto& b = line.items[1];
  if (!a.font_size || !b.font_size || *a.font_size >= 0.95f * *b.font_size) return std::nullopt;
  auto word = trim(a.text);
  if (word.empty() || word.find(' ') != std::string_view::npos || !item_style(a).code || item_style(b).code ||
      b.x <= a.x + a.width)
    return std::nullopt;
  auto part = [&](size_t from, size_t to) {
    ProjectedLine out = line_of_items(line, from, to);
    out.size = *out.items.front().font_size;
    return out;
  };
  return MarginNameSplit{part(0, 1), part(1, line.items.size())};
}

// An index or contents entry broken inside its dot leader: the first line
// ends in the leader's first dots after a space ("\EP@option@lsound ."),
// the next opens with the leader's rest and runs to the references
// (". . . . 135, 208", or on to a break after a comma). A sentence's stop
// follows its word with no space.
bool ends_in_leader(std::string_view t) {
  t = trim_end(t);
  size_t p = t.find_last_not_of(". ");
  if (p == std::string_view::npos || p + 1 >= t.size()) return false;
  return t[p + 1] == ' ' && t.back() == '.';
}
// A line of a table of short lines: a glyph and its variant, a symbol or
// two (each word three letters at most, its combining marks and modifier
// letters aside; three words at most; no figures; two glyphs at least, a
// letter among them). Prose has longer words.
bool is_tiny_line(std::string_view text) {
  size_t words = 0, letters = 0, chars = 0;
  bool alpha = false;
  for (char32_t c : utf8_decode(trim(text))) {
    if (is_space(c)) {
      letters = 0;
      continue;
    }
    bool mark = (c >= 0x0300 && c <= 0x036F) || (c >= 0x02B0 && c <= 0x02FF) ||
                (c >= 0x1AB0 && c <= 0x1AFF) || (c >= 0x1DC0 && c <= 0x1DFF) || (c >= 0x20D0 && c <= 0x20FF);
    if (mark) continue;
    // Figures are a column of numbers read down (a listing's line numbers).
    if (c >= U'0' && c <= U'9') return false;
    if (letters == 0) ++words;
    if (++letters > 3 || words > 3) return false;
    ++chars;
    alpha = alpha || is_alpha(c);
  }
  // Two glyphs at least, one a letter: a lone mark or the pieces of a tall
  // delimiter are a drawing's.
  return chars >= 2 && alpha;
}

// An index's entry: its references after a comma, or after a leader, or
// a woven program's after a colon.
bool index_entry_line(std::string_view t) {
  return ends_in_page_references(t) || leader_index_line(t) || woven_index_entry(t);
}

// One letter under a combining accent and nothing else ("M\u0303"): a math
// accent shown on its letter as a sample, no word of a heading's.
static bool accented_letter_alone(std::string_view text) {
  size_t letters = 0, marks = 0;
  for (char32_t c : utf8_decode(trim(text))) {
    if ((c >= 0x0300 && c <= 0x036F) || (c >= 0x1DC0 && c <= 0x1DFF) || (c >= 0x20D0 && c <= 0x20FF))
      ++marks;
    else if (is_alpha(c) && marks == 0)
      ++letters;
    else
      return false;
  }
  return letters == 1 && marks > 0;
}

// A line of running text: eight words of letters or more, and no index
// entry's references at its end.
bool prose_line(std::string_view t) {
  t = trim(t);
  return !index_entry_line(t) && lettered_words(t) >= 8;
}

// "D. Index", "7 Index": an index's title after its number or letter.
static bool numbered_index_title(std::string_view text) {
  const std::string t = ascii_lower(std::string(trim(text)));
  const size_t space = t.find(' ');
  if (space == std::string::npos || space == 0 || space > 3 || t.substr(space + 1) != "index") return false;
  std::string_view label(t.data(), space);
  if (label.back() == '.') label.remove_suffix(1);
  return !label.empty() && std::all_of(label.begin(), label.end(), [](char c) {
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z');
  });
}

// A line of page references alone, a list of two or more
// ("45, 54, 72, 102, 120").
bool references_only_line(std::string_view t) {
  if (holds_line_marks(t)) return references_only_line(without_line_marks(t));
  t = trim(t);
  bool digit = false, comma = false;
  for (char32_t c : utf8_decode(t)) {
    if (c >= U'0' && c <= U'9')
      digit = true;
    else if (c == U',')
      comma = true;
    else if (c != U' ' && !is_dash_or_hyphen(c))
      return false;
  }
  return digit && comma;
}

bool is_one_word(std::string_view t) {
  t = trim(t);
  return !t.empty() && t.find(' ') == std::string_view::npos;
}
bool opens_with_leader(std::string_view t) {
  if (holds_line_marks(t)) return opens_with_leader(without_line_marks(t));
  t = trim(t);
  if (t.size() < 3 || t[0] != '.' || t[1] != ' ') return false;
  while (!t.empty() && (t.front() == '.' || t.front() == ' ')) t.remove_prefix(1);
  // Then references only ("104, 108, 118", "1, 5, 6, 15–"): a sentence
  // after a stop is no leader's.
  bool digit = false;
  for (char32_t c : utf8_decode(t)) {
    if (c >= U'0' && c <= U'9')
      digit = true;
    else if (c != U',' && c != U' ' && !is_dash_or_hyphen(c))
      return false;
  }
  return digit;
}

// An index's term of a few words, too long to leave its leader room on
// its line: a key's path ("milestone progress label node"), a name and
// its kind or symbol in brackets ("medicationchart (environment)",
// "\ArrowBoldRightCircled (⟲)"). No figures, and one command at most:
// two commands side by side are the entries of two columns, a line with
// references an entry of its own.
static bool few_word_term(std::string_view t) {
  t = trim(t);
  size_t words = lettered_words(t);
  if (words < 1 || words > 5 || is_one_word(t)) return false;
  size_t commands = 0;
  bool opens = true;
  for (char c : t) {
    if (c >= '0' && c <= '9') return false;
    commands += opens && c == '\\';
    opens = c == ' ';
  }
  return commands <= 1;
}

// Dots run together or spaced as a leader (". . ." or "..."), anywhere in
// the line.
static bool holds_dots(std::string_view t) {
  return t.find("..") != std::string_view::npos || t.find(". .") != std::string_view::npos;
}

// A leader of three dots or more run to the references (". . . . 135");
// a single stop before figures is a table's empty cell (". 225 250").
static bool opens_with_leader_run(std::string_view t) {
  if (!opens_with_leader(t)) return false;
  t = trim(t);
  size_t dots = 0;
  for (char c : t) {
    if (c == '.')
      ++dots;
    else if (c != ' ')
      break;
  }
  return dots >= 3;
}

// A row of a symbol table: each typeset symbol (a glyph or two, not in
// typewriter type, no figures nor Latin letters) stands before its
// typewriter name or code, one pair or several a row. Mostly typewriter,
// it is still no listing: the symbols are what the row shows.
bool symbol_pairs_row(const ProjectedLine& line) {
  // A list's bullet before a name is a list item's mark, no symbol.
  if (parse_list_marker(line.text) || parse_weak_list_marker(line.text)) return false;
  // The runs glued into one item (a symbol and the name a space after it)
  // count each in its own font.
  std::vector<const TextItem*> pieces = line_pieces(line);
  SymbolRowScan scan(true);
  for (const TextItem* p : pieces)
    if (!scan.step(utf8_decode(trim(p->text)), item_style(*p).code, false)) return false;
  return scan.whole();
}

// How wide a line's opening is, up to its `words`-th word space, measured
// in its first piece of text: what it would take on the line above.
static float item_opening_width(const TextItem& first, size_t words) {
  std::string opening;
  for (char32_t c : utf8_decode(first.text)) {
    if (is_space(c) && --words == 0) break;
    utf8_append(opening, c);
  }
  float est = text_width(opening) + 0.5f;
  return est * first.width / std::max(text_width(first.text), 1e-6f);
}

std::optional<float> opening_width(const ProjectedLine& line, size_t words) {
  for (auto& it : line.items)
    if (!is_blank(it.text)) return item_opening_width(it, words);
  return std::nullopt;
}

// The same for a line read from the right: its reading opens in the piece
// reaching furthest right.
static std::optional<float> right_to_left_opening_width(const ProjectedLine& line, size_t words) {
  const TextItem* first = nullptr;
  for (auto& it : line.items)
    if (!is_blank(it.text) && (!first || it.x + it.width > first->x + first->width)) first = &it;
  if (!first) return std::nullopt;
  return item_opening_width(*first, words);
}

// A note's number past the star the Japanese classes set before it ("*2
// https://..."); the text as it is where no figure follows a star.
static std::string_view past_note_star(std::string_view text) {
  for (std::string_view star : {"*", "\xE2\x88\x97"})
    if (text.size() > star.size() && text.starts_with(star) && is_ascii_digit(uint8_t(text[star.size()])))
      return text.substr(star.size());
  return text;
}

// The number a note's line opens with, set on the line and apart from its
// text ("3 Older kernel versions ..."): up to three digits and a space.
std::optional<unsigned> leading_note_number(std::string_view text) {
  text = past_note_star(trim_start(text));
  size_t n = 0;
  while (n < text.size() && n <= 3 && is_ascii_digit(static_cast<unsigned char>(text[n]))) ++n;
  if (n == 0 || n > 3 || n + 1 >= text.size() || text[n] != ' ' || text[n + 1] == ' ' ||
      is_ascii_digit(static_cast<unsigned char>(text[n + 1])))
    return std::nullopt;
  return static_cast<unsigned>(std::stoul(std::string(text.substr(0, n))));
}

// The width of the typewriter run that opens the line, if one does: the
// whole run, since a command or a path in typewriter type may not break.
std::optional<float> opening_code_width(const ProjectedLine& line) {
  for (const auto& it : line.items) {
    if (is_blank(it.text)) continue;
    const TextItem& first = it.spans.empty() ? it : it.spans.front();
    if (!item_style(first).code) return std::nullopt;
    return std::max(first.width, 0.0f);
  }
  return std::nullopt;
}

// A full stop, exclamation or question mark set full width: a Chinese or
// Japanese sentence's end.
static bool wide_sentence_end(char32_t c) { return c == 0x3002 || c == 0xFF01 || c == 0xFF1F; }

// The first word of a line where some of it is set in bold and the line
// goes on out of bold (a program's keyword: "#define", "extern"), with its
// width; none for a line all in bold, a heading's.
static std::optional<std::pair<std::string, float>> opening_keyword(const ProjectedLine& line) {
  for (const auto& it : line.items) {
    if (is_blank(it.text)) continue;
    if (it.spans.size() < 2) return std::nullopt;
    std::string word;
    float width = 0;
    bool bold = false;
    size_t k = 0;
    for (; k < it.spans.size(); ++k) {
      const auto& span = it.spans[k];
      const size_t space = span.text.find(' ');
      if (space == 0 && !word.empty()) break;
      word += span.text.substr(0, space);
      width += std::max(span.width, 0.0f);
      bold = bold || item_style(span).bold;
      if (space != std::string::npos) break;
    }
    if (!bold || letter_count(word) < 2) return std::nullopt;
    for (size_t j = k + 1; j < it.spans.size(); ++j)
      if (!is_blank(it.spans[j].text) && !item_style(it.spans[j]).bold) return std::pair{word, width};
    return std::nullopt;
  }
  return std::nullopt;
}

// The first letter of a line, past its figures (a line number in the
// margin), stops and quotes; 0 when it has none.
static char32_t first_letter(std::string_view text) {
  for (char32_t c : utf8_decode(text))
    if (is_alpha(c)) return c;
  return 0;
}

// Whether a line's first letter, past an opening quote, is its first
// character and a capital: a verse line's opening, where a list item opens
// with its mark.
static bool opens_with_a_capital(std::string_view text) {
  for (char32_t c : utf8_decode(trim(text))) {
    if (c == U'"' || c == U'\'' || c == U'\u201c' || c == U'\u2018' || c == U'\u00ab') continue;
    return is_upper(c);
  }
  return false;
}

// The words of a line after its first that open with a capital (past a
// quote or bracket), the pronoun "I" aside.
static size_t inner_capitalised_words(std::string_view text) {
  size_t n = 0, words = 0;
  bool start = true, pronoun = false;
  for (char32_t c : utf8_decode(text)) {
    if (c == U' ' || c == U'\t') {
      if (pronoun) --n;
      start = true, pronoun = false;
      continue;
    }
    if (start && !is_alpha(c)) continue;
    if (start) {
      start = false;
      if (words++ > 0 && is_upper(c)) ++n, pronoun = c == U'I';
    } else if (is_alpha(c)) {
      pronoun = false;
    }
  }
  if (pronoun) --n;
  return n;
}

// The lines of a poem's title set larger over it, none of its lines: the
// leading lines larger than the last by a tenth, where the lines are not
// all of the first one's size.
static size_t verse_title_lines(const std::vector<const ProjectedLine*>& ls) {
  if (std::all_of(ls.begin(), ls.end(), [&](const ProjectedLine* l) {
        return std::fabs(l->size - ls[0]->size) <= 0.1f * std::max(ls[0]->size, 1.0f);
      }))
    return 0;
  size_t k = 0;
  while (k < ls.size() && ls[k]->size > 1.1f * ls.back()->size) ++k;
  return k;
}

static std::vector<const ProjectedLine*> verse_lines(const std::vector<ProjectedLine>& lines, bool& titled) {
  std::vector<const ProjectedLine*> ls;
  for (const auto& l : lines)
    if (!is_blank(l.text)) ls.push_back(&l);
  const size_t title = verse_title_lines(ls);
  titled = title > 0;
  ls.erase(ls.begin(), ls.begin() + title);
  return ls;
}

// A region's lines read as verse: each set on a line of its own, broken by
// hand. Two lines or more in one face size (a title set larger over them
// aside; fewer than four asked more of by the measure), flush left at the
// region's edge (or an indentation), ragged right as no justified text is
// (fewer than half of them, the last apart, end at the longest one's end),
// no line ending on a hyphen, and all but a few lines after the first opening with a capital
// as verse lines do, where prose carried over a line break opens
// mid-sentence in lower case. Lines
// centred on one axis instead of flush left are verse only alone on their
// page (`centred` says so): centred text in prose is a title's or an
// author's block.
static bool reads_as_verse(const std::vector<ProjectedLine>& lines, bool& centred) {
  centred = false;
  bool titled = false;
  const auto ls = verse_lines(lines, titled);
  if (ls.size() < 2) return false;
  float left = std::numeric_limits<float>::infinity(), right = -left, size = ls[0]->size;
  for (const auto* l : ls) {
    if (l->monospace || std::fabs(l->size - size) > 0.1f * std::max(size, 1.0f)) return false;
    auto t = trim_end(l->text);
    if (t.size() >= 2 && t.back() == '-' && is_alpha(last_char(t.substr(0, t.size() - 1)))) return false;
    left = std::min(left, l->x);
    right = std::max(right, l->x + l->width);
  }
  std::vector<float> centres;
  for (const auto* l : ls) centres.push_back(l->x + 0.5f * l->width);
  const float axis = percentile(centres, 0.5).value_or(0);
  size_t flush = 0, on_axis = 0, at_end = 0, capitals = 0;
  for (size_t k = 0; k < ls.size(); ++k) {
    const auto* l = ls[k];
    if (l->x <= left + 1) ++flush;
    if (std::fabs(centres[k] - axis) <= 1.5f) ++on_axis;
    if (k + 1 < ls.size() && l->x + l->width >= right - 1) ++at_end;
    if (k > 0 && is_upper(first_letter(l->text))) ++capitals;
  }
  // Of three lines or fewer, the longest is one: no sign of justified text.
  if ((at_end > 1 && 2 * at_end >= ls.size() - 1) || 4 * capitals < 3 * (ls.size() - 1)) return false;
  if (2 * flush >= ls.size()) return true;
  centred = 4 * on_axis >= 3 * ls.size();
  return centred;
}

// A name set in the margin beside a listing's line and taken off it: a
// macro's name in typewriter type, or a label of words.
struct SideName {
  std::string text;
  bool code = true;
};

class Classifier {
 public:
  explicit Classifier(ClassifyInput in)
      : in_(std::move(in)),
        L_(with_right_to_left_lines_read_on(
            with_early_right_notes_moved(
                in_,
                with_right_margin_notes_apart(
                    in_,
                    with_margin_notes_apart(
                        in_,
                        with_margin_names_off_listings(
                            in_,
                            with_lone_margin_names_glued(
                                in_,
                                with_listings_apart_from_pictures(in_, without_figure_labels(in_, own_lines_),
                                                                  own_lines_),
                                own_lines_),
                            own_lines_, names_beside_),
                        own_lines_, notes_apart_, hint_lines_),
                    own_lines_, notes_apart_),
                own_lines_, notes_moved_),
            own_lines_)) {}

  std::vector<LayoutBlock> run() {
    prepare();
    for (size_t i = 0; i < L_.size();) {
      took_table_ = false;
      const size_t next = step(i);
      // A note beside the lines just read follows the block they went
      // into: the list, or the paragraph. A table stands for all its
      // lines' words, the notes' as well.
      for (size_t k = i; k < next && k < notes_moved_.size(); ++k)
        for (const auto& n : notes_moved_[k])
          (list_open_ ? notes_beside_list_ : notes_after_paragraph_).push_back(n);
      for (size_t k = i; k < next && k < notes_apart_.size() && !took_table_; ++k)
        if (const auto& n = notes_apart_[k]) {
          if (in_.debug)
            diagnostic_printf("[MD margin-note] y=%.1f h=%.1f size=%.2f '%s'\n", n->y, n->height, n->size,
                              take_chars(n->text, 40).c_str());
          auto& notes = list_open_ ? notes_beside_list_ : notes_after_paragraph_;
          notes.push_back(*n);
          // The note's further lines, beside the next paragraph's first
          // ones, go with it: one note, read whole after the paragraph it
          // opens beside. Names in typewriter type stacked in the margin
          // are each a name of its own.
          auto words = [](const ProjectedLine& l) {
            return std::none_of(l.items.begin(), l.items.end(),
                                [](const TextItem& it) { return item_style(it).code; });
          };
          // A hint set justified in the margin goes on past a line of the
          // prose that has none of it (a display beside it), names in
          // typewriter type and all.
          auto hint = [&](size_t j) { return j < hint_lines_.size() && hint_lines_[j]; };
          if (k + 1 == next && (words(*n) || hint(k)))
            for (size_t j = next; j < notes_apart_.size(); ++j) {
              if (!notes_apart_[j] && hint(k) && !is_blank(L_[j].text)) continue;
              if (!notes_apart_[j] || !(words(*notes_apart_[j]) || (hint(k) && hint(j))) ||
                  !note_line_under(notes.back(), *notes_apart_[j]))
                break;
              notes.push_back(*notes_apart_[j]);
              notes_apart_[j].reset();
            }
        }
      i = next;
    }
    // A paragraph that runs on past the page's end goes on where the next
    // page starts: the notes beside it are read before it, not between its
    // two parts.
    const size_t last = out_.size();
    auto ends = [](std::string_view t) {
      return ends_sentence(t) || t.ends_with("\u3002") || t.ends_with("\uFF01") || t.ends_with("\uFF1F");
    };
    const bool runs_on = para_ && !trim(para_->text).empty() && !ends(trim_end(para_->text));
    flush_paragraph();
    if (runs_on && out_.size() > last + 1)
      std::rotate(out_.begin() + static_cast<std::ptrdiff_t>(last),
                  out_.begin() + static_cast<std::ptrdiff_t>(last) + 1, out_.end());
    release_turned_after(std::numeric_limits<float>::infinity());
    flush_code();
    release_notes_beside_list();
    release_notes(notes_after_paragraph_);
    // Names kept for a listing that did not follow still stand.
    flush_margin_names();
    if (verse_) join_verse_lines();
    for (; next_float_ < floats_.size(); ++next_float_)
      out_.push_back(floating_to_block(std::move(floats_[next_float_])));
    return std::move(out_);
  }

 private:
  void prepare() {
    if (in_.thin_rules)
      page_rules_ = in_.thin_rules;
    else if (in_.page)
      own_rules_ = thin_rules(in_.page->graphics);
    // A log's entries may hang their references past the measure, flush
    // right ("… build page.   §995 D"): four lines or more so, three in
    // four of them ending an em or more past where the page's other lines
    // of words end, on a page that lists no contents, end where their words
    // do. Else the lines filled out by the white would set the measure, and
    // every entry's full line would read as its last. A table's figures
    // stand within the text's measure.
    const auto hung_references = [](const std::vector<ProjectedLine>& lines) {
      std::vector<float> text_ends;
      std::vector<std::pair<float, float>> tag_ends;  // each tagged line's end, and its em
      for (const auto& l : lines) {
        if (words_end_before_reference(l))
          tag_ends.emplace_back(l.x + l.width, std::max(l.size, 1.0f));
        else if (letter_count(l.text) >= 12)
          text_ends.push_back(l.x + l.width);
      }
      if (tag_ends.size() < 4 || text_ends.size() < 4) return false;
      const float edge = percentile(text_ends, 0.9).value_or(0);
      const auto past = std::count_if(tag_ends.begin(), tag_ends.end(),
                                      [&](const auto& t) { return t.first >= edge + t.second; });
      return 4 * size_t(past) >= 3 * tag_ends.size();
    };
    const bool hung = !in_.toc_page && !in_.index_page && hung_references(L_);
    const bool page_hung = !in_.toc_page && !in_.index_page && hung_references(in_.page->lines);
    auto text_end = [](const ProjectedLine& l, bool hung_refs) {
      if (hung_refs)
        if (auto end = words_end_before_reference(l)) return *end;
      return l.x + l.width;
    };
    // A Japanese or Chinese comma ending a line is set half wide there,
    // its glue dropped at the break, but its box keeps the face's full em:
    // such a line's box runs half an em past the measure, and a short
    // region's other full lines read as short of it. Only where another
    // line ends that half an em in is the comma's line, twenty ems long or
    // more, taken in to it (a region of short lines has no measure such a
    // line could overrun).
    std::vector<float> lefts, rights;
    for (auto& l : L_) {
      lefts.push_back(l.x);
      rights.push_back(text_end(l, hung));
    }
    if (std::ranges::any_of(L_, [](const ProjectedLine& l) {
          const char32_t last = last_char(trim_end(l.text));
          return last == U'\u3001' || last == U'\uFF0C';
        })) {
      std::vector<float> ends = rights;
      std::sort(ends.begin(), ends.end());
      for (size_t k = 0; k < L_.size(); ++k) {
        const auto& l = L_[k];
        if (l.items.empty() || !l.items.back().font_size) continue;
        const char32_t last = last_char(trim_end(l.text));
        if (last != U'\u3001' && last != U'\uFF0C') continue;
        const float half = 0.5f * l.items.back().cjk_size.value_or(*l.items.back().font_size);
        if (l.width < 40 * half) continue;
        const auto in = std::lower_bound(ends.begin(), ends.end(), rights[k] - 1.5f * half);
        if (in != ends.end() && *in <= rights[k] - 0.5f * half) rights[k] -= half;
      }
    }
    auto pl = percentile(lefts, 0.1), pr = percentile(rights, 0.9);
    if (pl && pr && *pr > *pl) {
      margins_ = true;
      left_ = *pl;
      right_ = *pr;
      full_width_ = right_ - 0.12f * (right_ - left_);
      // Japanese and Chinese lines broken after a letter end at the measure;
      // those ending in a full-width stop or comma run half a character
      // past it (the glyph's box is wider than the white the stop keeps at
      // a line's end), and so may set the edge the page's lines give. The
      // outermost three lines ending in a letter that share an edge, a
      // character or two inside it, give the measure those lines reach.
      // Where too few such lines share one, the outermost line ending in a
      // stop, a comma or a closing bracket of that width, at the edge, tells
      // it: half its character inside it.
      std::vector<float> cjk_ends;
      std::vector<std::pair<float, float>> stop_ends;  // end, character's size
      float cjk_em = 0;
      for (const auto& l : L_) {
        const char32_t last = last_char(trim_end(l.text));
        if (is_cjk_letter(last)) {
          cjk_ends.push_back(text_end(l, hung));
          cjk_em = std::max(cjk_em, l.size);
        } else if (is_cjk_closing_mark(last) && !l.items.empty()) {
          const auto& it = l.items.back();
          stop_ends.push_back({text_end(l, hung), it.cjk_size.value_or(it.font_size.value_or(l.size))});
        }
      }
      std::sort(cjk_ends.begin(), cjk_ends.end(), std::greater<>());
      bool shared = false;
      for (size_t k = 0; k + 2 < cjk_ends.size(); ++k)
        if (cjk_ends[k] - cjk_ends[k + 2] <= 1.0f) {
          shared = true;
          if (cjk_ends[k] < right_ && cjk_ends[k] >= right_ - 2.5f * cjk_em) cjk_right_ = cjk_ends[k];
          break;
        }
      std::sort(stop_ends.begin(), stop_ends.end(), std::greater<>());
      if (!shared && !stop_ends.empty() && stop_ends[0].first >= right_ - 0.5f && stop_ends[0].second > 1.0f)
        cjk_right_ = stop_ends[0].first - 0.5f * stop_ends[0].second;
    }
    {
      std::vector<float> steps;
      const ProjectedLine* prev = nullptr;
      for (const auto& l : L_) {
        if (is_blank(l.text)) continue;
        if (prev && l.y > prev->y && l.y - prev->y < 2 * std::max(l.height, 1.0f))
          steps.push_back(l.y - prev->y);
        prev = &l;
      }
      // Of two steps, the shorter: a skip between paragraphs only adds to
      // the leading, and a piece of three lines (a paragraph's end over a
      // head and its line) has one such skip in two.
      leading_ = steps.size() == 2 ? std::min(steps[0], steps[1]) : percentile(steps, 0.5).value_or(0);
    }
    {
      // The page's prose's edges: the outermost three of its long lines
      // share on each side (a line with a note glued on runs past them
      // alone), lines most of the page wide.
      std::vector<float> ends;
      for (const auto& l : in_.page->lines)
        if (page_prose_line(l)) ends.push_back(text_end(l, page_hung));
      std::sort(ends.begin(), ends.end(), std::greater<>());
      for (size_t k = 0; k + 2 < ends.size() && !prose_right_; ++k)
        if (ends[k] - ends[k + 2] <= 1.5f) prose_right_ = ends[k];
      // The page's prose set in a bold face (arabi's body font is
      // AlMohanad Bold): bold marks out nothing there.
      size_t prose = 0, bold = 0;
      for (const auto& l : in_.page->lines)
        if (page_prose_line(l)) ++prose, bold += all_bold(l);
      bold_prose_ = prose >= 5 && 3 * bold >= 2 * prose;
      // On the left, lines that open with a name in typewriter type (set
      // in the margin, glued on) give none.
      std::vector<float> starts;
      for (const auto& l : in_.page->lines)
        if (page_prose_line(l) && !item_style(l.items[0]).code) starts.push_back(l.x);
      std::sort(starts.begin(), starts.end());
      for (size_t k = 0; k + 2 < starts.size() && !prose_left_; ++k)
        if (starts[k + 2] - starts[k] <= 1.5f) prose_left_ = starts[k];
      // A margin holds narrow lines only: a column of an index or a table
      // right of the prose is no margin.
      if (prose_right_)
        for (const auto& l : in_.page->lines)
          if (l.x > *prose_right_ && l.width > 0.25f * in_.page->width) prose_right_.reset();
    }
    bool centred = false;
    verse_ = margins_ && !in_.toc_page && !in_.index_page && reads_as_verse(L_, centred) &&
             short_of_measure(centred);
    if (verse_) {
      // The leading of a stanza's lines, and the white between them: a
      // wider white is a stanza's end.
      std::vector<float> steps, gaps;
      const ProjectedLine* prev = nullptr;
      for (const auto& l : L_) {
        if (is_blank(l.text)) continue;
        if (prev) steps.push_back(l.y - prev->y), gaps.push_back(l.y - (prev->y + prev->height));
        prev = &l;
      }
      verse_step_ = percentile(steps, 0.5).value_or(0);
      verse_gap_ = percentile(gaps, 0.5).value_or(0);
    }
    std::vector<TableRegion> ruled;
    auto found = in_.rule_grids
                     ? detect_ruled_tables(L_, *in_.rule_grids, in_.page->width, in_.page->height, false)
                     : detect_ruled_tables(L_, in_.page->graphics, in_.page->width, in_.page->height, false);
    for (auto& t : found) {
      // The table stands for every line of its range: one it did not take
      // (text beside the grid, reaching past its sides) would be lost.
      std::set<size_t> took(t.consumed_lines.begin(), t.consumed_lines.end());
      bool loses = false;
      for (size_t k = t.region.first_line; k < t.region.end_line && k < L_.size() && !loses; ++k)
        loses = !took.count(k) && !is_blank(L_[k].text);
      if (!loses) ruled.push_back(std::move(t.region));
    }
    std::vector<TableRegion> unruled = in_.tables ? tables_on_own_lines(*in_.tables) : layout_tables(L_, *page_rules_);
    if (in_.tables)
      for (const auto& t : unruled) read_table_starts_.push_back(t.first_line);
    // Typewriter lines whose words line up in columns are code, not a
    // table, where the listing's own spaces set the columns (a verbatim
    // listing's commands, then their comments) or the lines stand inside a
    // listing, between its other lines. A table set in typewriter type (a
    // list of glyph names in columns) stays a table.
    auto code_line = [&](size_t k) { return L_[k].monospace && code_share(L_[k]) >= 0.9; };
    // A rule across the lines, or within a line above or below them: a
    // table's rules under its head and its groups' labels.
    auto rules_near = [&](const TableRegion& u) {
      float top = std::numeric_limits<float>::infinity(), bottom = -top, x0 = top, x1 = -top, h = 0;
      for (size_t k = u.first_line; k < u.end_line && k < L_.size(); ++k) {
        if (is_blank(L_[k].text)) continue;
        top = std::min(top, L_[k].y), bottom = std::max(bottom, L_[k].y + L_[k].height);
        x0 = std::min(x0, L_[k].x), x1 = std::max(x1, L_[k].x + L_[k].width);
        h = std::max(h, L_[k].height);
      }
      auto across = [&](float y, float a, float b) {
        return y >= top - 1.5f * h && y <= bottom + 1.5f * h && std::min(a, b) < x1 && std::max(a, b) > x0 &&
               std::fabs(b - a) >= 20;
      };
      return std::any_of(page_rules_->begin(), page_rules_->end(),
                         [&](const ThinRule& r) { return r.rise < 0.5f && across(r.y, r.x0, r.x1); });
    };
    // Lines of text with no typewriter type in them that line up with such
    // a listing's columns (the sentence after it) were taken in by them: a
    // region that opens with two code lines and holds more code than such
    // lines is the listing.
    std::erase_if(unruled, [&](const TableRegion& u) {
      if (u.block.type != BlockType::Table) return false;
      size_t code = 0, other = 0, leading = 0;
      bool spaced = true;
      for (size_t k = u.first_line; k < u.end_line && k < L_.size(); ++k) {
        if (is_blank(L_[k].text)) continue;
        if (!code_line(k)) {
          if (L_[k].monospace || code_share(L_[k]) > 0) return false;
          ++other;
          continue;
        }
        if (other == 0) ++leading;
        spaced = spaced && trim(L_[k].text).find("  ") != std::string_view::npos;
        ++code;
      }
      if (other > 0) return leading >= 2 && code > other;
      if (code < 2) return false;
      // A database shell's query result: a bar between the columns of every
      // row, under a rule of dashes crossed where the bars stand.
      size_t barred = 0;
      for (size_t k = u.first_line; k < u.end_line && k < L_.size(); ++k) {
        std::string_view t = L_[k].text;
        barred += t.find('|') != std::string_view::npos || t.find("\u2502") != std::string_view::npos;
      }
      if (5 * barred >= 4 * code) return true;
      // A listing's fields, a name and its value after "=" a row (a
      // bibliography database's entry that the page's end cuts from its
      // closing brace): the names and values line up, yet it is code. The
      // "=" may stand with its name, the values lined up after it.
      auto assignment = [](const std::vector<std::string>& row) {
        if (row.size() != 2 || is_blank(row[0]) || is_blank(row[1])) return false;
        const std::string_view name = trim(row[0]);
        return trim(row[1]).starts_with("=") || (name.size() >= 2 && name.ends_with('='));
      };
      if (code >= 3 && (!u.block.header || assignment(*u.block.header)) &&
          std::all_of(u.block.rows.begin(), u.block.rows.end(), assignment))
        return true;
      // The listing's next `n` lines with text from line `k` on by `step`:
      // whether each is a code line that `near` takes beside the one
      // before it (line `from` for the first), the upper of the two first.
      auto listing_walk = [&](size_t k, int step, size_t from, size_t n, auto&& near) {
        size_t taken = 0;
        for (; k < L_.size() && taken < n; k += step) {
          if (is_blank(L_[k].text)) continue;
          if (!code_line(k) || !near(L_[std::min(k, from)], L_[std::max(k, from)])) return false;
          from = k;
          ++taken;
        }
        return taken == n;
      };
      auto listing_beside = [&](size_t k, int step) {
        return listing_walk(k, step, k, 1, [](const auto&, const auto&) { return true; });
      };
      bool inside = u.first_line > 0 && listing_beside(u.first_line - 1, -1) && listing_beside(u.end_line, 1);
      // Code lines that go on from a listing of two lines or more right
      // above them, at its leading and no further left than it, are its
      // own, down to its end: the table its source makes (ruled) may
      // follow at once.
      auto runs_on = [&]() {
        return listing_walk(u.first_line - 1, -1, u.first_line, 2, [&](const auto& a, const auto& b) {
          float gap = b.y - (a.y + a.height);
          return !(gap < -0.5f * a.height || gap > std::max(a.height, b.height) || L_[u.first_line].x < a.x - 1);
        });
      };
      // Or the listing goes on under them at its leading, two lines or
      // more in from its left edge or at it, and its braces open on one
      // line and close on another: a listing whose first lines line up
      // their values is no table over the rest of it.
      auto runs_on_below = [&]() {
        bool open = false;
        for (size_t k = u.first_line; k < u.end_line && k < L_.size(); ++k) {
          const auto& t = L_[k].text;
          open = open || std::count(t.begin(), t.end(), '{') != std::count(t.begin(), t.end(), '}');
        }
        if (!open) return false;
        float left = std::numeric_limits<float>::infinity();
        size_t above = u.first_line;
        for (size_t k = u.first_line; k < u.end_line && k < L_.size(); ++k)
          if (!is_blank(L_[k].text)) left = std::min(left, L_[k].x), above = k;
        return listing_walk(u.end_line, 1, above, 2, [&](const auto& a, const auto& b) {
          float gap = b.y - (a.y + a.height);
          return !(gap < -0.5f * a.height || gap > std::max(a.height, b.height) || b.x < left - 1);
        });
      };
      // A verbatim listing's spaces are no glyphs, each as wide as a
      // letter: its words start on the face's grid of letters, a whole
      // number of advances from its left edge, where a table's columns
      // start past its cells' widest text and the white set between
      // columns. Such lines at the top or foot of a listing that goes on
      // right over or under them are its own, lined up by its spaces.
      auto on_grid = [&]() {
        // Each item with text, and the one before it on its line.
        std::vector<std::pair<const TextItem*, const TextItem*>> pieces;
        float left = std::numeric_limits<float>::infinity();
        for (size_t k = u.first_line; k < u.end_line && k < L_.size(); ++k) {
          const TextItem* prev = nullptr;
          for (const auto& it : L_[k].items)
            if (!is_blank(it.text)) pieces.emplace_back(&it, prev), left = std::min(left, it.x), prev = &it;
        }
        float adv = 0;
        size_t inner = 0;
        for (const auto& [it, prev] : pieces) {
          // The letter's advance, the same in every piece of the face.
          const size_t n = char_count(it->text);
          const float a = it->advance.value_or(it->width) / float(std::max<size_t>(n, 1));
          if (!(a > 0)) return false;
          if (adv == 0) adv = a;
          if (std::fabs(a - adv) > 0.02f * adv) return false;
          const float cols = (it->x - left) / adv;
          if (std::fabs(cols - std::round(cols)) > 0.05f) return false;
          // Two spaces or more part the pieces of a line.
          if (prev) {
            if ((it->x - (prev->x + prev->width)) / adv < 1.5f) return false;
            ++inner;
          }
        }
        return adv > 0 && inner >= 2;
      };
      // The listing's next line right over or under the rows, at their
      // leading.
      auto listing_edge = [&]() {
        auto next_code = [&](size_t from, size_t near, int step) {
          return listing_walk(from, step, near, 1, [](const auto& a, const auto& b) {
            return b.y - (a.y + a.height) <= std::max(a.height, b.height) && b.y > a.y + 0.5f * a.height;
          });
        };
        size_t last = u.first_line;
        for (size_t k = u.first_line; k < u.end_line && k < L_.size(); ++k)
          if (!is_blank(L_[k].text)) last = k;
        return (u.first_line > 0 && next_code(u.first_line - 1, u.first_line, -1)) ||
               next_code(u.end_line, last, 1);
      };
      return spaced || (inside && !rules_near(u)) || runs_on() || (!rules_near(u) && runs_on_below()) ||
             (listing_edge() && on_grid());
    });
    // Contents lines (title, leaders, page number) line up like a table's
    // columns; on a contents page they stay lines.
    if (in_.toc_page) unruled.clear();
    // So do an index's entries: their leaders and references line up down
    // its column. A table of them is lines on an index page.
    // A table region's lines with text, and how many of them are entries.
    auto entry_lines = [&](const TableRegion& u, auto&& entry) {
      size_t lines = 0, entries = 0;
      for (size_t k = u.first_line; k < u.end_line && k < L_.size(); ++k) {
        if (is_blank(L_[k].text)) continue;
        ++lines;
        if (entry(trim(L_[k].text))) ++entries;
      }
      return std::pair{lines, entries};
    };
    if (in_.index_page)
      std::erase_if(unruled, [&](const TableRegion& u) {
        if (u.block.type != BlockType::Table) return false;
        const auto [lines, entries] = entry_lines(u, [](std::string_view t) { return index_entry_line(t); });
        return lines >= 2 && 5 * entries >= 4 * lines;
      });
    // Off a contents page, a list of illustrations lines up alike: lines
    // that each run a dot leader to their page number stay lines. So do a
    // contents' last entries carried over alone, their dots run together
    // (a woven program's, "Changes to 53. Extensions ...... 1340 140").
    std::erase_if(unruled, [&](const TableRegion& u) {
      if (u.block.type != BlockType::Table) return false;
      const auto [lines, entries] = entry_lines(u, [](std::string_view t) {
        return t.find(". . .") != std::string_view::npos ? ends_with_page_number(t)
                                                         : leader_to_page_numbers(t);
      });
      return lines >= 2 && entries == lines;
    });
    // Two columns fenced by rules: a table, in place of any table found
    // within its lines (labels and their values over some of its rows); a
    // table read over more lines than the rules fence is left as it was.
    if (!in_.toc_page)
      for (size_t s = 0; s + 2 < L_.size(); ++s) {
        auto t = rule_fenced_pair_table(L_, s, *page_rules_, in_.page->lines);
        if (!t) continue;
        auto within = [&](const TableRegion& u) {
          return u.first_line >= t->first_line && u.end_line <= t->end_line;
        };
        auto clashes = [&](const TableRegion& u) { return regions_overlap(u, *t) && !within(u); };
        if (std::any_of(unruled.begin(), unruled.end(), clashes) ||
            std::any_of(ruled.begin(), ruled.end(),
                        [&](const TableRegion& u) { return regions_overlap(u, *t); }))
          continue;
        std::erase_if(unruled, [&](const TableRegion& u) { return regions_overlap(u, *t); });
        s = t->end_line - 1;
        unruled.push_back(std::move(*t));
      }
    // A table's last row carried onto a page under its repeated head.
    if (!in_.toc_page)
      for (size_t s = 0; s + 1 < L_.size(); ++s) {
        auto taken = [&](const TableRegion& t) { return s + 2 > t.first_line && s < t.end_line; };
        if (std::any_of(unruled.begin(), unruled.end(), taken) ||
            std::any_of(ruled.begin(), ruled.end(), taken))
          continue;
        if (auto t = framed_head_row_table(L_, s, in_.page->graphics)) unruled.push_back(std::move(*t));
      }
    // Names in typewriter type set flush right in the margin, left of the
    // page's prose, each beside a description opening at the text's edge
    // (the doc package's): their lines line up in two columns, the names
    // and the prose, yet make no table.
    if (const auto edge = text_edge(L_); edge && prose_left_)
      std::erase_if(unruled, [&](const TableRegion& u) {
        if (u.block.type != BlockType::Table || u.block.column_count() != 2) return false;
        float lo = std::numeric_limits<float>::infinity(), hi = -lo;
        size_t named = 0;
        for (size_t k = u.first_line; k < u.end_line && k < L_.size(); ++k) {
          const auto& l = L_[k];
          if (is_blank(l.text)) continue;
          const float em = std::max(l.size, 1.0f);
          // A description's next lines, at the edge.
          if (l.items.empty() || l.x >= *edge - 0.3f * em) {
            if (std::fabs(l.x - *edge) > 2.5f * em) return false;
            continue;
          }
          if (l.items.size() < 2 || !item_style(l.items[0]).code) return false;
          const auto& name = l.items[0];
          const float end = name.x + name.width;
          if (end > *edge - 0.3f * em || name.x > *prose_left_ - 0.3f * em ||
              std::fabs(l.items[1].x - *edge) > 2.5f * em)
            return false;
          lo = std::min(lo, end), hi = std::max(hi, end);
          ++named;
        }
        return named >= 2 && hi - lo <= 1.5f;
      });
    // Names taken off a listing's lines in the margin made its first column.
    std::erase_if(unruled, [&](const TableRegion& u) {
      if (u.block.type != BlockType::Table) return false;
      size_t lines = 0, named = 0, read_past = 0, numbered = 0, at_number = 0, described = 0, headed = 0;
      for (size_t k = u.first_line; k < u.end_line && k < L_.size(); ++k) {
        const bool taken = k < names_beside_.size() && !names_beside_[k].empty();
        if (is_blank(L_[k].text) && !taken) continue;
        ++lines;
        const auto run_in = taken ? std::nullopt : margin_name_at_number(L_[k]);
        if (run_in && command_name(run_in->name)) ++at_number;
        if (taken || run_in) {
          ++named;
        } else if (const auto& l = L_[k]; l.items.size() >= 2 && all_ascii_digits(trim(l.items[0].text)) &&
                                          !trim(l.items[0].text).empty() && item_style(l.items[1]).code) {
          ++numbered;
        } else if (const auto& l = L_[k]; l.items.size() >= 2 && item_style(l.items[0]).code &&
                                          command_name(trim(l.items[0].text)) &&
                                          !item_style(l.items[1]).code) {
          ++described;
        } else if (in_.body_size > 0 && L_[k].size > 1.15f * in_.body_size) {
          ++headed;
        }
        if (number_read_past_name(L_[k])) ++read_past;
      }
      // Where a line's number was read past its name, one name is enough,
      // the listing's other lines its number and code: the name's column
      // and the numbers' are no table's, nor are the names stacked over
      // them beside the prose that describes them, under the section's
      // heading. Nor are three lines or more of a command's name, a small
      // number and code beside a long stack of names, the stack's lines
      // out of step with the listing's below them and its first names
      // beside the prose over it (a line of code beside a board's ranks is
      // no command's name alone).
      return (named >= 2 && 2 * named >= lines) ||
             (read_past >= 1 && named + numbered + described + headed >= lines) ||
             (read_past >= 1 && at_number >= 3);
    });
    // A grid of three rows or more whose cells hold paragraphs, three
    // lines a row or more: a table read from the lines' words alone makes
    // a row of each line, more cells than the grid has, yet they are the
    // grid's cells' lines cut at their wide justified spaces, words broken
    // at the lines' ends left at its cells' ends ("Better-", "monstra-").
    // A grid whose rows hold lines of a table of their own breaks no words.
    auto paragraph_cells = [&](const TableRegion& r) {
      const size_t rows = r.block.rows.size() + (r.block.header ? 1 : 0);
      if (r.block.type != BlockType::Table || rows < 3 || r.block.column_count() < 2) return false;
      size_t lines = 0;
      for (size_t k = r.first_line; k < r.end_line && k < L_.size(); ++k) lines += !is_blank(L_[k].text);
      if (lines < 3 * rows) return false;
      size_t broken = 0;
      for (const auto& u : unruled) {
        if (u.block.type != BlockType::Table || !regions_overlap(r, u)) continue;
        for (const auto& row : u.block.rows)
          for (const auto& cell : row) {
            const std::string_view c = trim(cell);
            broken += c.size() >= 3 && c.back() == '-' && c[c.size() - 2] >= 'a' && c[c.size() - 2] <= 'z';
          }
      }
      return broken >= 2;
    };
    std::vector<TableRegion> kept;
    for (auto& r : ruled) {
      bool drop = false;
      bool weak = r.block.type == BlockType::Table && (r.block.rows.empty() || r.block.rows[0].size() <= 1);
      const bool paragraphs = paragraph_cells(r);
      for (auto& u : unruled) {
        if (!regions_overlap(r, u)) continue;
        if (weak && first_row_wide(u)) drop = true;
        if (!drop && !paragraphs && non_blank_cells(u) >= 2 * non_blank_cells(r) + 4) drop = true;
      }
      if (!drop) kept.push_back(r);
    }
    for (auto& u : unruled) {
      bool clash = false;
      for (auto& k : kept)
        if (regions_overlap(k, u)) clash = true;
      if (!clash) kept.push_back(u);
    }
    std::stable_sort(kept.begin(), kept.end(),
                     [](const TableRegion& a, const TableRegion& b) { return a.first_line < b.first_line; });
    tables_ = std::move(kept);
    std::vector<std::pair<float, float>> bands;
    for (auto& t : tables_) {
      if (t.first_line >= L_.size()) continue;
      size_t s = t.first_line, l = std::min(std::max(t.end_line ? t.end_line - 1 : 0, s), L_.size() - 1);
      bands.push_back({L_[s].y - 4 * std::max(L_[s].height, 8.0f), L_[l].y + L_[l].height});
    }
    for (auto& f : in_.floating) {
      // A rule or picture within a table's band is the table's own; a
      // block placed from the page (a ruled table beside this one) holds
      // lines taken from the regions, which nothing else reads.
      if (std::holds_alternative<LayoutBlock>(f.content)) {
        floats_.push_back(std::move(f));
        continue;
      }
      bool inside = false;
      for (auto& [top, bottom] : bands)
        if (top - 2 <= f.y && f.y <= bottom + 2) inside = true;
      if (!inside) floats_.push_back(std::move(f));
    }
    std::stable_sort(floats_.begin(), floats_.end(),
                     [](const FloatingBlock& a, const FloatingBlock& b) { return total_less(a.y, b.y); });
    find_hanging_entries();
    find_flush_right_labels();
    size_t deepest = in_.size_table ? std::min<size_t>(in_.size_table->size(), 255) : 0;
    bold_level_ = deepest == 255 ? 1 : static_cast<uint8_t>(std::min<size_t>(deepest + 1, 6));
  }

  // In verse, a paragraph under the one above at the stanza's leading is
  // its next line, after a line break; a wider white ends the stanza.
  void join_verse_lines() {
    for (size_t k = 0; k + 1 < out_.size(); ++k) {
      auto& a = out_[k];
      const auto& b = out_[k + 1];
      if (a.kind.type != BlockType::Paragraph || b.kind.type != BlockType::Paragraph || !a.bbox || !b.bbox)
        continue;
      a.kind.line_break_after = b.bbox->y - (a.bbox->y + a.bbox->height) <= verse_gap_ + 0.3f * verse_step_;
    }
  }

  // Verse stops short of the measure, its longest line too: the page's
  // lines across the region reach two ems further right than any of its
  // own. Where the region is the page's widest text, prose broken as it
  // fills the measure looks alike; verse alone on its page is measured
  // against the page's margins instead.
  bool short_of_measure(bool centred) {
    bool titled = false;
    float x0 = std::numeric_limits<float>::infinity(), x1 = -x0, em = 1, y0 = x0, y1 = -x0;
    std::vector<float> steps;
    std::set<std::string_view> texts;
    size_t lower = 0, upper = 0, capitals = 0, carried = 0, inner_capitals = 0;
    std::string_view before;
    for (const ProjectedLine* p : verse_lines(L_, titled)) {
      const auto& l = *p;
      // A sentence carried on to a line that opens with a capital: verse's
      // own break, where prose goes on in lower case and a line a sentence
      // ends each with its stop.
      if (!before.empty() && !ends_sentence(before) && opens_with_a_capital(l.text)) ++carried;
      before = trim_end(l.text);
      inner_capitals += inner_capitalised_words(l.text);
      if (y1 > y0) steps.push_back(l.y + l.height - y1);
      texts.insert(trim(l.text));
      capitals += opens_with_a_capital(l.text);
      for (char32_t c : utf8_decode(l.text)) lower += is_lower(c), upper += is_upper(c);
      x0 = std::min(x0, l.x), x1 = std::max(x1, l.x + l.width);
      y0 = std::min(y0, l.y), y1 = std::max(y1, l.y + l.height);
      em = std::max(em, l.size);
    }
    if (!in_.page || !(x1 > x0)) return false;
    // Without wider text beside it, or under a title, verse shows itself in
    // its lines alone: eight or more flush left, most of them at one
    // leading (a stanza's white apart), each opening with a capital and
    // saying its own words in lower case but for a capital or two. Four or
    // more, flush left or centred (centred ones of any number ask this
    // too), where half the breaks or more carry a sentence on and few words
    // inside the lines open with a capital (names and titles set a line
    // each, a committee's on a thesis's page, do). A few sentences set a
    // line each about a figure, copies of one label drawn round a wheel, a
    // glyph chart's rows, a title page's lines, prose with a list of short
    // items are no verse. Two or three lines, under a title or not, are a
    // poem where every break carries a sentence on, none of their words
    // inside opens with a capital and the last ends its sentence.
    auto poem = [&] {
      auto step = percentile(steps, 0.5);
      const bool carried_on =
          steps.size() >= 3 && 2 * carried >= steps.size() && 2 * inner_capitals <= steps.size() + 1;
      const bool short_poem = !steps.empty() && steps.size() < 3 && carried == steps.size() &&
                              inner_capitals == 0 && ends_sentence(before);
      const bool enough = (steps.size() >= 7 && !centred) || carried_on || short_poem;
      if (!enough || !step || capitals <= steps.size() || 2 * texts.size() <= steps.size() + 1 ||
          lower < 3 * upper)
        return false;
      auto even = std::count_if(steps.begin(), steps.end(),
                                [&](float d) { return std::fabs(d - *step) <= 0.1f * *step; });
      return 2 * size_t(even) > steps.size();
    };
    std::vector<float> rights;
    for (const auto& l : in_.page->lines)
      if (!is_blank(l.text) && l.x < x1 && l.x + l.width > x0) rights.push_back(l.x + l.width);
    auto measure = percentile(rights, 0.9);
    if (!measure) return false;
    if (x1 > *measure - 2 * em) {
      // Verse alone on its page (a poetry book's) has no wider text to be
      // measured against: the page's margins give the measure, the white
      // left of the page's text mirrored at its right. The verse's longest
      // line stops a fifth of that measure short, and no text stands
      // beside it. Centred verse, its title centred too, leaves no line at
      // the margin to mirror: its longest line spans half the page at most,
      // where prose centred alone fills the measure.
      if (!poem()) return false;
      float left = x0;
      for (const auto& l : in_.page->lines)
        if (!is_blank(l.text)) left = std::min(left, l.x);
      float right = in_.page->width - left;
      if (!(right > x0) || x1 > right - std::max(2 * em, 0.2f * (right - left))) {
        if (!centred || x1 - x0 > 0.5f * in_.page->width) return false;
        right = in_.page->width;
      }
      for (const auto& l : in_.page->lines)
        if (!is_blank(l.text) && l.y < y1 && l.y + l.height > y0 &&
            (l.x + l.width > x1 + em || l.x < x0 - em))
          return false;
      measure = right;
    } else if (centred || (titled && !poem()) || (!titled && steps.size() < 3)) {
      // Two or three lines with no title beside wider text: a figure's
      // labels, a slanted line, a pair of short lines of prose.
      return false;
    }
    verse_measure_ = *measure;
    verse_right_ = x1;
    return true;
  }

  void reset_state() {
    list_open_ = false;
    release_notes_beside_list();
    list_last_line_.reset();
    base_indent_.reset();
    hang_.reset();
    hang_slack_ = 0;
  }

  void flush_paragraph() {
    const bool pushed = para_.has_value();
    if (para_) {
      auto p = std::move(*para_);
      para_.reset();
      if (auto b = paragraph_block(std::move(p))) out_.push_back(std::move(*b));
    }
    for (const auto& l : labels_apart_)
      if (auto b = paragraph_block(paragraph_from_line(l))) out_.push_back(std::move(*b));
    labels_apart_.clear();
    // A note beside a heading or a listing waits for the paragraph after.
    if (pushed && !list_open_) release_notes(notes_after_paragraph_);
  }

  void flush_code() {
    if (code_.empty()) return;
    flush_margin_names();
    flush_listing();
  }

  // The names set in the margin against the listing's lines come before
  // it, as a line of their own.
  void flush_margin_names() {
    if (!margin_names_.empty()) {
      PendingParagraph p;
      for (size_t k = 0; k < margin_names_.size(); ++k) {
        const auto& n = margin_names_[k];
        // A label's lines are one label.
        const bool label_goes_on = k > 0 && !n.code && !margin_names_[k - 1].code;
        if (!p.runs.empty())
          push_run(p.runs, InlineRun::text_run(" ", Style{label_goes_on, false, false, false}, false));
        push_run(p.runs, InlineRun::text_run(n.text, Style{!n.code, false, n.code, false}, false));
        p.text += (p.text.empty() ? "" : " ") + n.text;
      }
      p.markdown = runs_markdown(p.runs);
      p.bold = 2;
      p.box = code_box_;
      margin_names_.clear();
      if (auto b = paragraph_block(std::move(p))) out_.push_back(std::move(*b));
    }
  }

  void flush_listing() {
    // Indentation is where a line starts against the block's leftmost line,
    // in the block's character widths (Python's blocks are its indentation).
    float left = std::numeric_limits<float>::infinity();
    std::vector<float> widths;
    size_t number_width = 0;
    for (const auto& c : code_) {
      if (!c.text.empty()) left = std::min(left, c.x);
      if (c.char_width > 0) widths.push_back(c.char_width);
      number_width = std::max(number_width, c.number.size());
    }
    float cw = median_mean(widths, 0);
    // Numbers in the lines' own typewriter face that do not run with the
    // lines, going back or leaping far ahead of them (a table's source
    // whose rows open with their keys: "784", "785", "962", "552"), are the
    // lines' text, not their numbers: each goes back where it stands.
    if (number_width && cw > 0) {
      bool own = true, running = true;
      std::optional<std::pair<size_t, long>> last;
      for (size_t k = 0; k < code_.size(); ++k) {
        const auto& c = code_[k];
        if (c.number.empty()) continue;
        own = own && c.number_code && !c.text.empty();
        long n = std::strtol(c.number.c_str(), nullptr, 10);
        if (last && (n <= last->second || n - last->second > 2 * static_cast<long>(k - last->first) + 8))
          running = false;
        last = std::pair{k, n};
      }
      if (own && !running) {
        for (auto& c : code_) {
          if (c.number.empty()) continue;
          long gap = std::lround((c.x - c.number_x) / cw) - static_cast<long>(char_count(c.number));
          c.text = c.number + std::string(static_cast<size_t>(std::clamp(gap, 1L, 80L)), ' ') + c.text;
          c.x = c.number_x;
          c.number.clear();
        }
        number_width = 0;
        left = std::numeric_limits<float>::infinity();
        for (const auto& c : code_)
          if (!c.text.empty()) left = std::min(left, c.x);
      }
    }
    std::vector<std::string> lines;
    for (auto& c : code_) {
      std::string line;
      // Line numbers set in the margin stand in front of their lines,
      // right-aligned as the listing sets them.
      if (number_width) line = std::string(number_width - c.number.size(), ' ') + c.number + ' ';
      if (!c.text.empty() && cw > 0 && std::isfinite(left)) {
        long n = std::lround((c.x - left) / cw);
        line.append(static_cast<size_t>(std::clamp(n, 0L, 80L)), ' ');
      }
      line += c.text;
      lines.push_back(std::string(trim_end(line)));
    }
    LayoutBlock b;
    b.kind.type = BlockType::Code;
    b.kind.language = code_language(lines);
    b.kind.lines = std::move(lines);
    b.bbox = code_box_;
    code_.clear();
    forget_listing_reads();
    code_box_.reset();
    out_.push_back(std::move(b));
  }

  // A line that starts with its line number, set apart from the rest (the
  // listing's numbers glued to their lines); `code` when the rest is in the
  // typewriter face.
  struct LeadingNumber {
    std::string digits;
    float rest_x = 0;
    bool code = false;
    float number_x = 0;        // where the number starts
    bool number_code = false;  // the number in the typewriter face too
    bool braces = false;       // braces alone after it: code inside a listing
    bool small = false;        // set apart, smaller than the line after it
  };
  // Whether a run opens with a listing's line number and the angle
  // bracket of a docstrip guard after it ("7 ⟨!article⟩"), read as one
  // piece: a guard after a number is a listing's mark, never prose, so the
  // number is its line's outside a listing too.
  static bool number_before_guard(std::string_view text) {
    size_t d = 0;
    while (d < text.size() && d < 5 && text[d] >= '0' && text[d] <= '9') ++d;
    if (d == 0 || d > 4) return false;
    size_t sp = d;
    while (sp < text.size() && text[sp] == ' ') ++sp;
    if (sp == d) return false;
    const std::string_view rest = text.substr(sp);
    return opens_guard(rest);
  }
  static std::optional<LeadingNumber> leading_line_number(const ProjectedLine& line, bool glued) {
    if (line.items.empty()) return std::nullopt;
    const auto& first = line.items[0];
    const TextItem* num = &first;
    const TextItem* rest = line.items.size() > 1 ? &line.items[1] : nullptr;
    if (!line.components.empty() && line.components[0].size() > 1) {
      num = &line.components[0][0];
      rest = &line.components[0][1];
    }
    std::string digits(trim(num->text));
    float rest_x = 0;
    bool small = false;
    if (rest && is_line_number(line, digits)) {
      if (std::string_view(trim(line.text)).substr(0, digits.size()) != digits) return std::nullopt;
      float gap = rest->x - (num->x + std::max(num->width, 0.0f));
      // Apart by a quarter of an em, or, a number in the text's face before
      // the code's typewriter, by 0.15 of its own size: the change of face
      // parts them (a listing's small numbers a point and a half before
      // their code), where a note's number touches its text, an address in
      // typewriter too, at a tenth.
      float apart = 0.25f * std::max(line.size, 1.0f);
      if (num->font_size && *num->font_size > 0 && !item_style(*num).code && item_style(*rest).code)
        apart = 0.15f * *num->font_size;
      // Inside a numbered listing a brace or a command may touch its
      // number ("226}": a closing brace at the margin).
      auto rt = trim(rest->text);
      if (!(gap >= apart) && !(glued && !rt.empty() && opens_code_touching(rt[0]) && item_style(*rest).code &&
                               !item_style(*num).code))
        return std::nullopt;
      rest_x = rest->x;
      // Smaller than most of the line after it: a chart's code point is as
      // big as the command beside its glyph.
      small = number_smaller_than_most(line, *num);
    } else if (glued || number_before_guard(first.text)) {
      // The number and its line glued into one run: "12 while (...)".
      std::string_view text = first.text;
      size_t d = 0;
      while (d < text.size() && d < 5 && text[d] >= '0' && text[d] <= '9') ++d;
      size_t sp = d;
      while (sp < text.size() && text[sp] == ' ') ++sp;
      size_t n = char_count(text);
      // Touching, the number stands in a face of its own: figures in the
      // code's typewriter are the code's ("000%").
      const bool touching = sp == d && d < text.size() && opens_code_touching(text[d]) &&
                            !item_style(first.spans.empty() ? first : first.spans.front()).code;
      if (d == 0 || d > 4 || (sp == d && !touching) || sp >= text.size() || n == 0 || !(first.width > 0))
        return std::nullopt;
      digits = std::string(text.substr(0, d));
      rest_x = first.x + first.width * float(sp) / float(n);
      // A number in a narrower face than its code: the code starts where
      // its own span does, not a share of the run's width.
      size_t at = 0;
      for (const auto& span : first.spans) {
        std::string_view st = trim(span.text);
        if (st.empty()) continue;
        at = text.find(st, at);
        if (at == std::string_view::npos || at > sp) break;
        if (at == sp) {
          size_t lead = span.text.find(st);
          rest_x = span.x + std::max(span.width, 0.0f) * float(lead) / float(char_count(span.text));
          break;
        }
        at += st.size();
      }
    } else {
      return std::nullopt;
    }
    LeadingNumber out{digits, rest_x, false, num->x, item_style(*num).code};
    double mono = 0, total = 0;
    bool skipped = false;
    auto count = [&](const TextItem& t) {
      double n = double(char_count(trim(t.text)));
      // The number itself, in whichever face, is not the line's text.
      if (!skipped && std::string(trim(t.text)) == digits) {
        skipped = true;
        return;
      }
      if (!skipped && std::string_view(trim(t.text)).substr(0, digits.size()) == digits) {
        skipped = true;
        n -= double(digits.size());
      }
      total += n;
      if (item_style(t).code) mono += n;
    };
    for (size_t k = 0; k < line.items.size(); ++k) {
      if (k == 0 && num != &first) {
        for (const auto& c : line.components[0]) count(c);
        continue;
      }
      const auto& it = line.items[k];
      if (it.spans.empty())
        count(it);
      else
        for (const auto& span : it.spans) count(span);
    }
    mono += double(bracketed_code_chars(line) + symbol_code_chars(line) + guard_chars(line));
    out.code = skipped && total > 0 && mono / total >= 0.9;
    out.braces = skipped && !out.code && braces_alone(line);
    out.small = small;
    return out;
  }

  // Whether a line's pieces after its number `digits` are typewriter text
  // and text in another face that holds Chinese, Japanese or Korean and no
  // Latin letter or figure, one piece of each kind at least (figures of the
  // code's own may stand in the typewriter only): a terminal's or a
  // program's output in a numbered listing ("6 正克隆到 'xxxxxx'..."), whose
  // Chinese the listing sets in the text's face and which may outweigh the
  // typewriter.
  // Inside a numbered listing already open, the typewriter may hold no
  // letter or figure (`typed_too` false): a comment's mark or braces round
  // the Chinese ("% 如果不是…", "}的独创性声明 },").
  static bool typewriter_and_cjk_after_number(const ProjectedLine& line, const std::string& digits,
                                              bool typed_too = true) {
    auto pieces = line_pieces(line);
    if (pieces.empty() || trim(pieces.front()->text) != digits) return false;
    if (!typed_too && std::none_of(pieces.begin() + 1, pieces.end(), [](const TextItem* p) {
          return item_style(*p).code && !is_blank(p->text);
        }))
      return false;
    return typewriter_and_cjk_rest(pieces, 1, typed_too);
  }

  // Whether a numbered line holds Chinese or Japanese alone after its
  // number, in the text's face (a typewriter face has no ideographs): inside
  // a numbered listing, a sentence its code sets out line by line.
  static bool ideographs_alone_after_number(const ProjectedLine& line, const std::string& digits) {
    auto pieces = line_pieces(line);
    if (pieces.size() < 2 || trim(pieces.front()->text) != digits) return false;
    for (size_t p = 1; p < pieces.size(); ++p)
      if (item_style(*pieces[p]).code || !ideographs_only(pieces[p]->text)) return false;
    return true;
  }

  // Whether pieces[from...] are typewriter text and text in another face
  // holding Chinese, Japanese or Korean and no Latin letter or figure, with
  // some of the latter, and with typewriter letters or figures too where
  // `typed_too` asks it.
  static bool typewriter_and_cjk_rest(const std::vector<const TextItem*>& pieces, size_t from, bool typed_too) {
    bool typed = !typed_too, cjk = false;
    for (size_t p = from; p < pieces.size(); ++p) {
      const auto cs = utf8_decode(trim(pieces[p]->text));
      if (cs.empty()) continue;
      if (item_style(*pieces[p]).code) {
        typed = typed || std::any_of(cs.begin(), cs.end(), [](char32_t c) { return is_alnum(c); });
        continue;
      }
      if (std::any_of(cs.begin(), cs.end(), [](char32_t c) { return c < 0x80 && is_alnum(c); })) return false;
      cjk = cjk || std::any_of(cs.begin(), cs.end(), is_cjk_letter);
    }
    return typed && cjk;
  }

  // A listing's line set in the text's face, not in typewriter: its number
  // set apart and smaller than the code after it, as a listing's numbers
  // are and a numbered list's or a table's are not, the rest reading as
  // code (listing_line_in_text_face). Counting on from the line before it
  // or on to the next (numbers_the_listing) makes it the listing's.
  static bool proportional_listing_line(const ProjectedLine& line, const LeadingNumber& n) {
    return !n.code && n.small && listing_line_in_text_face(line, n.digits);
  }

  // Whether the line over line k holds the number before its `digits` and
  // was read as prose: numbered lines of a paragraph (the line numbers of
  // a whole text), whatever marks of code some of them hold.
  bool numbered_prose_above(size_t k, const std::string& digits) const {
    size_t j = k;
    while (j > 0 && is_blank(L_[j - 1].text)) --j;
    if (j == 0) return false;
    const auto& above = L_[j - 1];
    const auto n = leading_line_number(above, true);
    if (!n || n->code || std::stol(n->digits) + 1 != std::stol(digits)) return false;
    if (!(above.y < L_[k].y) || L_[k].y - above.y > 2.0f * std::max(L_[k].size, 1.0f)) return false;
    return code_.empty() || code_.back().y != above.y;
  }

  // Whether line k's number `digits` goes on from the open listing's last
  // numbered line or on to the next line's, a line of code, at the margin
  // their numbers stand at: a numbered line of typewriter text and Chinese
  // (typewriter_and_cjk_after_number) is the listing's only among its
  // numbered lines. With `marked`, the next line may be a listing's in the
  // text's face instead (proportional_listing_line).
  bool numbers_the_listing(size_t k, const std::string& digits, bool marked = false) const {
    const long n = std::stol(digits);
    const auto& l = L_[k];
    const float em = std::max(l.size, 1.0f);
    // Numbers set flush right end where the line's number does.
    const auto pieces = line_pieces(l);
    if (pieces.empty()) return false;
    const float width = std::max(pieces.front()->width, 0.0f), per = width / float(digits.size());
    const float end = pieces.front()->x + width;
    // Whether `below` on the line whose top is at below_y is the next
    // number after `above` on the line at above_y, within two lines of it,
    // the other line's number (`figures` long, from x) at the numbers'
    // margin.
    auto counts_on = [&](long above, long below, float x, size_t figures, float above_y, float below_y) {
      return below == above + 1 && std::fabs(x + per * float(figures) - end) <= 0.5f * em &&
             below_y > above_y && below_y - above_y <= 2.0f * em;
    };
    if (!code_.empty() && !code_.back().number.empty()) {
      const auto& last = code_.back();
      if (counts_on(std::stol(last.number), n, last.number_x, last.number.size(), last.y, l.y)) return true;
    }
    // In the text's face, over the rest of a numbered line broken off it:
    // the number counts on from that line's, a line or two further up.
    if (marked && code_.size() >= 2 && code_.back().carried && code_.back().text_face) {
      size_t q = code_.size() - 1;
      while (q > 0 && code_[q].carried && code_.size() - q <= 3) --q;
      const auto& last = code_[q];
      if (!last.carried && !last.number.empty() && std::stol(last.number) + 1 == n &&
          std::fabs(last.number_x + per * float(last.number.size()) - end) <= 0.5f * em && l.y > last.y &&
          l.y - code_.back().y <= 2.0f * em)
        return true;
    }
    // In the text's face the line may go on over a line or two of its own,
    // indented under its code, before the next number.
    float from_y = l.y;
    int wraps = 0;
    for (size_t j = k + 1; j < L_.size(); ++j) {
      if (is_blank(L_[j].text)) continue;
      const auto next = leading_line_number(L_[j], true);
      if (marked && !next && wraps < 3 && L_[j].x > pieces.front()->x + width + em && L_[j].y > from_y &&
          L_[j].y - from_y <= 2.0f * em && code_in_text_face(trim(L_[j].text), false)) {
        from_y = L_[j].y;
        ++wraps;
        continue;
      }
      return next && (next->code || (marked && proportional_listing_line(L_[j], *next))) &&
             counts_on(n, std::stol(next->digits), next->number_x, next->digits.size(), from_y, L_[j].y);
    }
    return false;
  }

  // A name in typewriter type set in the margin (a macro's name beside its
  // definition) that runs into the listing's line at its number, glued to
  // it or a space apart: "\firstsublinenum734 \newcommand...". The number
  // is smaller than the name and in another face, the code after it (if
  // any: a numbered blank line) in typewriter.
  struct MarginName {
    std::string name, digits, rest;
    const TextItem* number = nullptr;
    const TextItem* code = nullptr;
  };
  static std::optional<MarginName> margin_name_at_number(const ProjectedLine& line) {
    // The pieces in order, however the runs were glued: the name, the
    // number, then the code.
    std::vector<const TextItem*> pieces = line_pieces(line);
    if (pieces.size() < 2) return std::nullopt;
    const TextItem *name = pieces[0], *num = pieces[1], *rest = pieces.size() >= 3 ? pieces[2] : nullptr;
    std::string digits(trim(num->text)), n(trim(name->text));
    if (digits.empty() || digits.size() > 5 || !all_ascii_digits(digits)) return std::nullopt;
    if (n.size() < 2 || (n.front() != '\\' && !environment_name(n)) || n.find(' ') != std::string::npos)
      return std::nullopt;
    if (!item_style(*name).code || item_style(*num).code || (rest && !item_style(*rest).code))
      return std::nullopt;
    if (!name->font_size || !num->font_size || !(*num->font_size < 0.8f * *name->font_size))
      return std::nullopt;
    if (name->x + name->width > num->x + num->width) return std::nullopt;
    // An environment's name stands as close as a macro's does in the
    // margin: a word of an example's output (a drawing's label) further
    // left of a listing's number is none.
    if (n.front() != '\\' && num->x - (name->x + name->width) > 4 * *name->font_size) return std::nullopt;
    std::string_view t = trim(line.text);
    if (!t.starts_with(n)) return std::nullopt;
    t = trim(t.substr(n.size()));
    if (!t.starts_with(digits)) return std::nullopt;
    MarginName m{n, digits, std::string(trim(t.substr(digits.size()))), num, rest};
    if (m.rest.empty() != (rest == nullptr)) return std::nullopt;
    return m;
  }

  // An environment's name, set there with no backslash: letters and the
  // "@" of internal names, a starred form's star at its end.
  static bool environment_name(std::string_view t) {
    if (t.ends_with('*')) t.remove_suffix(1);
    return t.size() >= 2 && std::all_of(t.begin(), t.end(), [](char c) {
             return ((c | 0x20) >= 'a' && (c | 0x20) <= 'z') || c == '@';
           });
  }

  // A command's name alone: letters after the backslash, and the "@",
  // "_" and ":" of internal and LaTeX3 names.
  static bool command_name(std::string_view t) {
    return t.size() >= 2 && t.front() == '\\' && std::all_of(t.begin() + 1, t.end(), [](char c) {
             return ((c | 0x20) >= 'a' && (c | 0x20) <= 'z') || c == '@' || c == '_' || c == ':';
           });
  }

  // A function's name of a language whose names go without a backslash,
  // their words parted by stops (a bibliography style's "format.names",
  // "bbl.edby"), as the doc package sets it in the margin over its code.
  static bool dotted_function_name(std::string_view t) {
    const auto letter = [](char c) { return (c | 0x20) >= 'a' && (c | 0x20) <= 'z'; };
    if (t.size() < 3 || !letter(t.front()) || t.back() == '.' || t.find('.') == std::string_view::npos)
      return false;
    return std::all_of(t.begin(), t.end(), [&](char c) {
      return letter(c) || (c >= '0' && c <= '9') || c == '.' || c == '$';
    });
  }

  // Such a name set high, its line's number a piece of its own seated low
  // in the code's band past it: the number read into the line past the
  // name, where it would have stood apart.
  static bool number_read_past_name(const ProjectedLine& line) {
    auto m = margin_name_at_number(line);
    if (!m || !m->code || line.items.size() < 3 || trim(line.items[0].text) != m->name ||
        trim(line.items[1].text) != m->digits)
      return false;
    const float name_y = line.items[0].y;
    return name_y <= m->code->y && m->number->y - name_y >= 0.5f * m->number->height;
  }

  // A typewriter line with no other typewriter line beside it, set larger
  // than the page's text (a title in a typewriter face) or smaller, with
  // only smaller lines below it (a note at the foot holding a URL or a
  // name): a heading or a note, no listing.
  // A note's number, then its text ("3 https://...").
  static bool opens_note(std::string_view t) {
    t = past_note_star(trim(t));
    size_t d = 0;
    while (d < t.size() && d < 3 && t[d] >= '0' && t[d] <= '9') ++d;
    return d > 0 && d + 1 < t.size() && t[d] == ' ' && !(t[d + 1] >= '0' && t[d + 1] <= '9');
  }

  // The same, the number closed by a parenthesis or a stop ("2) ...",
  // "4. ..."), as Japanese classes and others number their notes.
  static bool opens_closed_note(std::string_view t) {
    t = trim(t);
    size_t d = 0;
    while (d < t.size() && d < 3 && t[d] >= '0' && t[d] <= '9') ++d;
    return d > 0 && d + 2 < t.size() && (t[d] == ')' || t[d] == '.') && t[d + 1] == ' ' &&
           !(t[d + 2] >= '0' && t[d + 2] <= '9');
  }
  static bool opens_any_note(std::string_view t) { return opens_note(t) || opens_closed_note(t); }

  // A note that is an address alone ("3 https://..."), or the rest of such
  // an address carried to the next line, among the notes at the page's foot:
  // from the notes' rule down, every line smaller than the text, the first
  // opening with its number, and nothing at the text's size under them but
  // the folio. Such notes, one a line and numbered one after another, are
  // no numbered listing.
  bool address_note_at_foot(size_t k) const {
    const float body = in_.body_size;
    const auto& l = L_[k];
    if (!in_.page || body <= 0 || l.size > body - 0.6f) return false;
    // The number closed by a parenthesis or a stop too ("2. <http://...>."),
    // the address in angle brackets or bare.
    auto address_note = [](std::string_view t) {
      t = trim(t);
      return opens_any_note(t) && is_note_address(t.substr(t.find(' ') + 1));
    };
    if (!address_note(l.text)) {
      size_t j = k;
      while (j > 0 && is_blank(L_[j - 1].text)) --j;
      if (j == 0 || !address_note(L_[j - 1].text) || trim(l.text).find(' ') != std::string_view::npos ||
          code_share(l) < 0.9)
        return false;
      // The rest is its note's where that note is one: the first note's
      // rest stands close enough under the rule to seem to open the notes.
      return address_note_at_foot(j - 1);
    }
    if (lowest_text_line() > l.y) return false;
    for (size_t j = k + 1; j-- > 0;) {
      if (is_blank(L_[j].text)) continue;
      if (L_[j].size > body - 0.6f || L_[j].y > l.y) return false;
      if (note_rule_above(j)) return opens_any_note(L_[j].text);
    }
    return false;
  }

  // A title, its words ending in a letter, and a page number a space
  // after it, on `above` and on `l`, the white between the lines as wide
  // as a line of the text or more.
  static bool spaced_contents_entries(const ProjectedLine& above, const ProjectedLine& l) {
    auto entry = [](std::string_view t) {
      t = trim(t);
      const size_t space = t.rfind(' ');
      if (space == std::string_view::npos || space == 0 || t.size() - space - 1 > 4 ||
          !is_alpha(last_char(t.substr(0, space))))
        return false;
      const auto page = t.substr(space + 1);
      return std::all_of(page.begin(), page.end(), [](char c) { return c >= '0' && c <= '9'; }) &&
             page != "0";
    };
    const float em = std::max({above.size, l.size, 1.0f});
    return entry(above.text) && entry(l.text) && l.y - (above.y + above.height) >= 0.8f * em &&
           std::fabs(l.x - above.x) <= 0.5f * em;
  }

  // An index set wholly in typewriter type, its leaders and references
  // too: a leader of dots, spaced or run together, to the references
  // ("l ...... 23", "emph . . . . 19, 31") is no listing's.
  bool typewriter_index_entry(size_t k) const {
    const auto t = trim(L_[k].text);
    return index_leader_start(t) != std::string_view::npos && ends_in_whole_references(t);
  }

  // Such an index's group head or letter ("comments", "D") over or under
  // its entries: a word or two, the nearest line on either side an entry.
  bool typewriter_index_head(size_t k) const {
    const auto t = trim(L_[k].text);
    if (t.empty() || std::count(t.begin(), t.end(), ' ') > 1 || t.find("..") != std::string_view::npos)
      return false;
    auto entry_beside = [&](size_t j, int step) {
      for (j += step; j < L_.size(); j += step)
        if (!is_blank(L_[j].text)) return typewriter_index_entry(j);
      return false;
    };
    return entry_beside(k, 1) || entry_beside(k, -1);
  }

  bool lone_line_apart_from_listings(size_t k) const {
    auto typewriter = [&](size_t j) {
      if ((L_[j].monospace && code_share(L_[j]) >= 0.9) || bracketed_listing_line(L_[j])) return true;
      auto n = leading_line_number(L_[j], true);
      return n && n->code;
    };
    for (size_t j = k; j-- > 0;)
      if (!is_blank(L_[j].text)) {
        if (typewriter(j)) return false;
        break;
      }
    for (size_t j = k + 1; j < L_.size(); ++j)
      if (!is_blank(L_[j].text)) {
        if (typewriter(j)) return false;
        break;
      }
    const auto& l = L_[k];
    if (table_level(l)) return true;
    // A line in typewriter type alone on the first page, set a third
    // larger than the text or more: a package's name as the title page's
    // title, no listing. A sample set large later on (a size's name in its
    // size, a demo's line of code) keeps its face.
    if (in_.page && in_.page->page_number == 1 && in_.body_size > 0 && l.size >= 1.33f * in_.body_size)
      return true;
    // An address set on its own line is a link in the text, not code.
    if (is_lone_address(l.text)) return true;
    float body = in_.body_size;
    if (!in_.page || body <= 0 || l.size > body - 0.6f) return false;
    // At the foot of the page: no line at the text's size below it but
    // the folio.
    if (lowest_text_line() > l.y) return false;
    // A note's first line opens with its number; its second follows one.
    if (opens_note(l.text)) return true;
    for (size_t j = k; j-- > 0;)
      if (!is_blank(L_[j].text)) return std::fabs(L_[j].size - l.size) < 0.6f && opens_note(L_[j].text);
    return false;
  }

  // A note's first line right under the notes' rule at the page's foot,
  // its number raised and set smaller than its text ("3" then "See
  // http://..."): a listing's line numbers, however small, stand on their
  // code's baseline, their middle under the code's, so the note ends the
  // listing above it, however typewriter its address makes it.
  bool raised_note_under_rule(size_t k) const {
    const auto& l = L_[k];
    const float body = in_.body_size;
    if (!in_.page || body <= 0 || l.size > body - 0.6f || l.items.size() < 2 ||
        !opens_any_note(l.text) || !note_rule_above(k))
      return false;
    const TextItem* num = &l.items[0];
    const TextItem* rest = &l.items[1];
    if (!l.components.empty() && l.components[0].size() > 1) {
      num = &l.components[0][0];
      rest = &l.components[0][1];
    }
    auto digits = trim(num->text);
    if (!opens_note(l.text) && !digits.empty() && (digits.back() == ')' || digits.back() == '.'))
      digits.remove_suffix(1);
    if (digits.empty() || !all_ascii_digits(digits) || !num->font_size || !rest->font_size ||
        !(*num->font_size < 0.8f * *rest->font_size) ||
        !(num->y + num->height / 2 < rest->y + rest->height / 2 - 0.1f * *rest->font_size))
      return false;
    if (lowest_text_line() > l.y) return false;
    // The notes' skip stands between the text and the first note, white
    // of half the note's size at least, the next notes under it: a
    // picture's raised label beside a listing (a grid's figure by a code
    // line) sits in the listing's own pitch.
    for (size_t j = k; j-- > 0;)
      if (!is_blank(L_[j].text))
        return l.y - (L_[j].y + L_[j].height) >= 0.5f * l.size || raised_note_under_rule(j);
    return true;
  }

  // The top of the page's lowest line at the text's size but the folio
  // (minus infinity where there is none): a line under it stands at the
  // page's foot.
  float lowest_text_line() const {
    if (!lowest_text_line_) {
      float y = -std::numeric_limits<float>::infinity();
      for (const auto& o : in_.page->lines)
        if (!is_blank(o.text) && o.size > in_.body_size - 0.6f && !is_folio_text(o.text)) y = std::max(y, o.y);
      lowest_text_line_ = y;
    }
    return *lowest_text_line_;
  }

  // Whether a line is underlined from its first letter to its last, a
  // little under its foot, by a row of short strokes drawn end to end (a
  // class's rule under its titles, drawn piece by piece). A rule of one
  // piece there is as often an underlined command or a cell's rule.
  bool underlined_end_to_end(const ProjectedLine& l) const {
    if (!in_.page || l.width <= 0) return false;
    if (!flat_rules_) {
      std::vector<ThinRule> flat;
      std::copy_if(page_rules_->begin(), page_rules_->end(), std::back_inserter(flat),
                   [](const ThinRule& r) {
                     // A stroke at no place underlines nothing, and would spoil the sort.
                     return r.rise < 0.5f && std::isfinite(r.y) && std::isfinite(r.x0) && std::isfinite(r.x1);
                   });
      std::sort(flat.begin(), flat.end(), [](const ThinRule& a, const ThinRule& b) { return a.y < b.y; });
      flat_rules_ = std::move(flat);
    }
    const float h = std::max(l.height, 1.0f), left = l.x, right = l.x + l.width;
    auto from = std::lower_bound(flat_rules_->begin(), flat_rules_->end(), l.y + 0.6f * h,
                                 [](const ThinRule& r, float y) { return r.y < y; });
    std::vector<std::pair<float, float>> pieces;
    for (auto r = from; r != flat_rules_->end() && r->y <= l.y + 1.4f * h; ++r) {
      // A rule reaching well past the line is a border or a separator.
      if (r->x1 < left || r->x0 > right) continue;
      if (r->x0 < left - h || r->x1 > right + h) return false;
      pieces.emplace_back(r->x0, r->x1);
    }
    std::sort(pieces.begin(), pieces.end());
    float reach = left + 2;
    for (const auto& [x0, x1] : pieces) {
      if (x0 > reach + 1) break;
      reach = std::max(reach, x1);
    }
    return pieces.size() >= 3 && pieces.front().first <= left + 2 && reach >= right - 2;
  }

  // The short rule that sets the notes apart from the text, a little above
  // the line and starting near its left end.
  bool note_rule_above(size_t k) const {
    if (!in_.page) return false;
    const auto& l = L_[k];
    float em = std::max(l.size, 1.0f);
    const float top = words_top(k);
    auto near = [&](float x0, float x1, float y) {
      float w = std::fabs(x1 - x0);
      return w >= 3 * em && std::min(x0, x1) <= l.x + 2 * em && std::min(x0, x1) >= l.x - 4 * em &&
             w <= 0.5f * in_.page->width && y <= top && y >= l.y - 3 * em;
    };
    return std::any_of(page_rules_->begin(), page_rules_->end(),
                       [&](const ThinRule& r) { return r.rise < 0.5f && near(r.x0, r.x1, r.y); });
  }

  // How many short lines (`is_tiny_line`) stand one under another at line
  // k's left edge, it among them.
  size_t tiny_run(size_t k) const {
    const auto& l = L_[k];
    float em = std::max(l.size, 1.0f);
    auto same = [&](size_t j) {
      return !is_blank(L_[j].text) && is_tiny_line(L_[j].text) && std::fabs(L_[j].x - l.x) <= em;
    };
    size_t a = k, b = k;
    while (a > 0 && same(a - 1)) --a;
    while (b + 1 < L_.size() && same(b + 1)) ++b;
    return b - a + 1;
  }

  // An index's typewriter term over the rest of its leader: the term and
  // the leader's first dots, in the text's face, or the term alone, too
  // long to leave the leader room; then a line opening with the leader
  // that runs to the references, or (the term alone) the references with
  // no leader left. The entry's first line, no listing's. A term and the
  // comma before its references that fill the line leave even one
  // reference to the next ("\setmarginfloatcaptionadjustment," over
  // "175").
  bool term_before_wrapped_leader(size_t k) const {
    const auto& l = L_[k];
    std::vector<const TextItem*> pieces = line_pieces(l);
    bool dots = pieces.size() >= 2 && !item_style(*pieces.back()).code && ends_in_leader(l.text);
    // A term of a few words fills the line as well; only a leader run to
    // the references under it makes it an entry's.
    bool words = !dots && few_word_term(l.text) && !pieces.empty() && item_style(*pieces.front()).code;
    if (!dots && !words && !is_one_word(l.text)) return false;
    bool comma = !dots && !words && trim(l.text).ends_with(',');
    for (size_t j = k + 1; j < L_.size(); ++j)
      if (!is_blank(L_[j].text))
        return ((words ? opens_with_leader_run(L_[j].text) : opens_with_leader(L_[j].text)) ||
                (!dots && !words && references_only_line(L_[j].text)) ||
                (comma && index_references_rest(L_[j].text))) &&
               L_[j].x > l.x;
    if (words) return false;
    // The last line of an index's column, under an entry: the rest of its
    // own entry stands atop the next column.
    if (!in_.index_page || k == 0) return false;
    auto before = trim(L_[k - 1].text);
    return index_entry_line(before);
  }

  // A line in typewriter type but for words in another face between its
  // brackets.
  static bool bracketed_listing_line(const ProjectedLine& l) {
    size_t in = bracketed_code_chars(l);
    if (in == 0) return false;
    double total = 0, code = 0;
    for (const TextItem* p : line_pieces(l)) {
      double n = double(char_count(trim(p->text)));
      total += n;
      if (item_style(*p).code) code += n;
    }
    return total > 0 && (code + double(in)) / total >= 0.9 && 3 * code >= total;
  }

  // A line in typewriter type but for its braces, drawn from a symbol
  // face, and its brackets and backslashes ("\\begin{env}[width]" set in
  // TeX's older typewriter encoding, which has no braces: they come from
  // the math symbols, its backslash too where the text asks for one).
  // Brackets alone in another face are a synopsis's, around its options.
  static bool symbol_bracketed_listing_line(const ProjectedLine& l) {
    if (!l.monospace) return false;
    size_t code = 0, braces = 0;
    for (const TextItem* p : line_pieces(l)) {
      const auto t = trim(p->text);
      if (t.empty()) continue;
      if (item_style(*p).code) {
        ++code;
        continue;
      }
      // Nothing else in another face: a word before the code ("or:") makes
      // the line the text's.
      if (!std::all_of(t.begin(), t.end(),
                       [](char c) { return std::string_view("{}[]\\").find(c) != std::string_view::npos; }))
        return false;
      braces += t.find_first_of("{}") != std::string_view::npos;
    }
    return braces > 0 && code > 0;
  }

  // A line of names in typewriter type justified to the measure of the
  // prose line right above it, its spaces stretched wide round the names
  // ("~/.tmux.conf,       $XDG_CONFIG_HOME/tmux/tmux.conf       or"): a
  // filled paragraph's line, no listing's, which keeps its spaces narrow.
  // The line under it at its edge ends the same paragraph.
  bool justified_among_prose(size_t k) const {
    if (k == 0) return false;
    const auto &above = L_[k - 1], &l = L_[k];
    const float em = std::max(l.size, 1.0f);
    if (l.items.size() < 2 || code_share(above) >= 0.5 || above.width < 20 * em || l.y <= above.y ||
        l.y - above.y > 2 * std::max(above.height, 1.0f) || std::fabs(above.size - l.size) > 0.5f ||
        std::fabs(above.x + above.width - (l.x + l.width)) > 0.5f * em ||
        std::fabs(above.x - l.x) > 0.5f * em)
      return false;
    // The prose above is set with spaces far narrower: a row of columns
    // over the line, or code beside its output, is no measure filled.
    auto widest_gap = [](const ProjectedLine& line) {
      float gap = 0;
      for (size_t n = 1; n < line.items.size(); ++n)
        gap = std::max(gap, line.items[n].x - (line.items[n - 1].x + line.items[n - 1].width));
      return gap;
    };
    if (widest_gap(l) < 2 * em || widest_gap(above) >= std::min(2 * em, 0.6f * widest_gap(l))) return false;
    // And the paragraph goes on under it at its edge: a display's last line
    // ends level with the prose above by chance.
    if (k + 1 >= L_.size()) return false;
    const auto& below = L_[k + 1];
    return below.y > l.y && below.y - l.y <= 2 * std::max(l.height, 1.0f) &&
           std::fabs(below.x - l.x) <= 0.5f * em && std::fabs(below.size - l.size) <= 0.5f;
  }

  // A line of names in typewriter type parted by commas in the text's face,
  // one word there before the last ("sphinx-copyright-list, umbruch2a,
  // ... and"), right under
  // the open paragraph's prose line at the text's leading, flush with its
  // left edge, the sentence there left open: the paragraph's words going
  // on, no listing (whose commas are in its own face, and which stands a
  // skip apart or indented).
  bool names_in_running_text(size_t k) const {
    if (in_.index_page) return false;
    const auto& l = L_[k];
    // Three names at least (two, or one, on lines set as told below), a
    // comma in the text's face after each but the last two, between which
    // a comma or one word ("and") may stand; nothing else in that face (a
    // display of commands with their arguments' words, "\received{date
    // received}", is no such list).
    size_t names = 0, commas = 0, joins = 0;
    for (const TextItem* p : line_pieces(l)) {
      const auto t = trim(p->text);
      if (t.empty()) continue;
      if (item_style(*p).code) {
        ++names;
        continue;
      }
      if (names == 0) return false;
      if (t == ",") {
        ++commas;
        continue;
      }
      const auto chars = utf8_decode(t);
      if (++joins > 1 || !std::all_of(chars.begin(), chars.end(), is_lower)) return false;
    }
    if (names < 1 || commas + 2 < names) return false;
    const auto box = open_text_end().second;
    const ProjectedLine* above_line = open_text_line_before(k);
    if (!above_line || !box) return false;
    const auto& prev = *above_line;
    // The text's size: the line above may be names in typewriter too.
    const float em = std::max({prev.size, l.size, in_.body_size, 1.0f});
    // Two names, a comma after the first, make such a line only where it
    // is justified to the measure of the line above (a narrow paragraph's
    // spaces stretched round long names): a listing's line of two stops
    // where its text does.
    if (names == 2 && (commas == 0 || std::fabs(l.x + l.width - (prev.x + prev.width)) > 0.25f * em))
      return false;
    // One name and its comma, too long to share its line with the next
    // word, leaves the line short of the measure: it goes on where the
    // line under it, at the same edge and leading, carries the text on
    // with words of its own. Names one to a line are a list of them.
    if (names == 1) {
      if (commas != 1 || k + 1 >= L_.size()) return false;
      const auto& next = L_[k + 1];
      const float step = l.y - prev.y;
      if (std::fabs(next.x - l.x) > 0.25f * em || std::fabs(next.y - l.y - step) > 0.1f * step ||
          std::fabs(next.size - l.size) > 0.5f || !(prev.x + prev.width > l.x + l.width + em) ||
          whitespace_words(next.text) < 2)
        return false;
    }
    const float pitch = (l.y + l.height) - (prev.y + prev.height);
    // A list item's lines after its first start at its hang, right of
    // its label: flush with the item's line above.
    // Under a paragraph's first line alone, set in by its indent (a
    // description's list of parameters opening "Parameters:"), the line
    // starts left of it, at the paragraph's own edge: flush with its end
    // where both are justified to the measure, or short of it as the
    // paragraph's last line of three names or more.
    const float end_gap = prev.x + prev.width - (l.x + l.width);
    const bool under_indent = para_ && std::fabs(box->y - prev.y) <= 0.5f && l.x < prev.x - 0.25f * em &&
                              prev.x - l.x <= 3 * em &&
                              (std::fabs(end_gap) <= 0.25f * em || (names >= 3 && end_gap > 0));
    const bool at_edge = std::fabs(l.x - box->x) <= 0.25f * em ||
                         (!para_ && std::fabs(l.x - prev.x) <= 0.25f * em) || under_indent;
    if (pitch <= 0 || pitch > 1.4f * em || !at_edge) return false;
    auto above = trim_end(prev.text);
    if (above.empty() || std::strchr(".:;!?", above.back()) != nullptr) return false;
    // The open text holds words in the text's face (the line above may be
    // names only, itself going on).
    const auto before = line_pieces(prev);
    bool prose = std::any_of(before.begin(), before.end(), word_in_text_face);
    const std::string* open_md = para_ ? &para_->markdown : open_list_item_text();
    if (!prose && open_md) {
      // Outside the code spans of its Markdown.
      bool in_code = false;
      size_t run = 0;
      for (char32_t c : utf8_decode(*open_md)) {
        if (c == U'`') in_code = !in_code;
        run = !in_code && is_alpha(c) ? run + 1 : 0;
        if (run >= 3) {
          prose = true;
          break;
        }
      }
    }
    return prose;
  }

  // A line of a listing: typewriter type nearly throughout, and no row of
  // a symbol table unless it stands inside a listing (a line-break mark
  // before a listing's continued line).
  // A section's head set in typewriter type, its number first ("3.1
  // Installation test"), that the document's outline names where it
  // stands, and with white above and below it wider than a listing's
  // leading: a head, no listing's line (a listing's lines open with their
  // numbers too, one under another at its leading).
  bool outlined_typewriter_head(size_t k) const {
    const auto& l = L_[k];
    if (!in_.outline || in_.outline->empty() || in_.toc_page || !l.monospace) return false;
    const auto t = trim(l.text);
    size_t d = 0;
    while (d < t.size() && (is_ascii_digit(static_cast<unsigned char>(t[d])) || (d > 0 && t[d] == '.'))) ++d;
    if (d == 0 || d >= t.size() || t[d] != ' ' || !is_alpha(first_char(t.substr(d + 1)))) return false;
    const float em = std::max(l.size, 1.0f);
    auto apart = [&](const ProjectedLine* o) {
      if (!o) return true;
      const float gap = o->y > l.y ? o->y - (l.y + l.height) : l.y - (o->y + o->height);
      return gap >= 0.8f * em;
    };
    const ProjectedLine *above = nullptr, *below = nullptr;
    for (size_t j = k; j-- > 0;)
      if (!is_blank(L_[j].text)) {
        above = &L_[j];
        break;
      }
    for (size_t j = k + 1; j < L_.size(); ++j)
      if (!is_blank(L_[j].text)) {
        below = &L_[j];
        break;
      }
    return apart(above) && apart(below) && outline_match(l, *in_.outline, outline_keys(), *in_.page).has_value();
  }

  // code_before_cjk_comment of line k, kept.
  bool cjk_commented_code(size_t k) const {
    return memo(cjk_code_memo_, k, [&] { return code_before_cjk_comment(L_[k]); });
  }

  // A listing's line whose comment is Chinese, Japanese or Korean text
  // (code_before_cjk_comment): such lines run on from it, line after line
  // at one step, each under the one before, to a line of code alone that
  // none of them starts left of, and the listing goes on past that line
  // at that step or a wider one, if it goes on. Prose after a listing
  // stands farther from it than its lines stand from each other; a name in the margin
  // beside the lines, or a label before them, stands apart to their left.
  // A comment too long for the measure goes on in a line of its own
  // between two of the listing's lines, at the listing's step.
  bool cjk_commented_listing_line(size_t k, bool carried = true) const {
    auto next = [&](size_t j, bool down) -> std::optional<size_t> {
      while (down ? j + 1 < L_.size() : j > 0) {
        j = down ? j + 1 : j - 1;
        if (!is_blank(L_[j].text)) return j;
      }
      return std::nullopt;
    };
    const float em = std::max(L_[k].size, 1.0f);
    // Steps measured at the lines' feet: the text face's ideographs stand
    // in taller boxes than the code beside them, reaching higher.
    auto step = [&](size_t a, size_t b) {
      return std::fabs((L_[b].y + L_[b].height) - (L_[a].y + L_[a].height));
    };
    auto level = [&](float a, float b) { return std::fabs(a - b) <= 0.25f * em; };
    auto code_alone = [&](size_t j) { return L_[j].monospace && code_share(L_[j]) >= 0.9; };
    auto listing = [&](size_t j) { return code_alone(j) || cjk_commented_code(j); };
    if (!cjk_commented_code(k)) {
      if (!carried) return false;
      const auto cs = utf8_decode(L_[k].text);
      if (std::none_of(cs.begin(), cs.end(), is_cjk_letter)) return false;
      const auto up = next(k, false), down = next(k, true);
      if (!up || !down || !listing(*down) || !cjk_commented_listing_line(*up, false)) return false;
      // The comment's rest, in the text's face alone, may stand lower or
      // higher: the lines around it stand two of the listing's steps apart.
      const auto above = next(*up, false), below = next(*down, true);
      std::optional<float> pitch;
      if (above && listing(*above))
        pitch = step(*above, *up);
      else if (below && listing(*below))
        pitch = step(*down, *below);
      return pitch && *pitch <= 2.0f * em && level(step(*up, *down), 2.0f * *pitch) &&
             L_[k].x >= std::min(L_[*up].x, L_[*down].x) - 0.5f * em;
    }
    auto under = [&](size_t a, size_t b) {
      return std::min(L_[a].x + L_[a].width, L_[b].x + L_[b].width) > std::max(L_[a].x, L_[b].x);
    };
    for (bool down : {false, true}) {
      std::optional<float> pitch;
      float left = L_[k].x;
      for (size_t j = k;;) {
        const auto n = next(j, down);
        if (!n) break;
        const float s = step(j, *n);
        if (s > 2.0f * em || (pitch && !level(s, *pitch))) break;
        pitch = s;
        if (std::fabs(L_[*n].size - L_[k].size) > 0.1f * em || !under(j, *n)) break;
        if (code_alone(*n)) {
          const auto m = next(*n, down);
          const bool goes_on = m && listing(*m);
          return left >= L_[*n].x - 0.5f * em && (!goes_on || step(*n, *m) >= s - 0.25f * em);
        }
        if (!cjk_commented_code(*n)) break;
        left = std::min(left, L_[*n].x);
        j = *n;
      }
    }
    return false;
  }

  bool is_code_line(size_t k) const {
    const auto& l = L_[k];
    const bool code = l.monospace && code_share(l) >= 0.9;
    // Whether its comment is Chinese, Japanese or Korean text after code:
    // asked only where the cheaper tests leave it open.
    std::optional<bool> cjk_known;
    auto cjk_comment = [&] {
      if (!cjk_known) cjk_known = !code && cjk_commented_listing_line(k);
      return *cjk_known;
    };
    if (!code && !bracketed_listing_line(l) && !symbol_bracketed_listing_line(l) && !cjk_comment())
      return false;
    if (term_before_wrapped_leader(k) || tag_over_hung_text(k) || tag_tail(k)) return false;
    if (justified_among_prose(k) || (k > 0 && justified_among_prose(k - 1) &&
                                     std::fabs(L_[k].x - L_[k - 1].x) <= 0.5f * std::max(l.size, 1.0f)))
      return false;
    // A list item whose text is a command in typewriter type, its bullet in
    // the text's face ("• \command*."): a long name leaves the bullet and
    // the stop too small a share to count against the line's typewriter.
    // The rest in typewriter but for stops and brackets: a symbol chart's
    // row opens with a glyph before its columns of codes and names, a
    // wide white apart. The command's placeholders in the text's face
    // ("{⟨名前⟩}") are its own.
    if (auto m = parse_list_marker(l.text); m && !m->ordered) {
      auto pieces = line_pieces(l);
      auto close = [&] {
        for (size_t p = 2; p < pieces.size(); ++p)
          if (pieces[p]->x - (pieces[p - 1]->x + pieces[p - 1]->width) > std::max(l.size, 1.0f)) return false;
        return true;
      };
      // Weighed last: the brackets' reading takes a pass over the pieces.
      auto rest_plain = [&] {
        const auto bracketed = bracketed_in_code(pieces, true);
        for (size_t k = 1; k < pieces.size(); ++k) {
          const TextItem* p = pieces[k];
          if (item_style(*p).code || bracketed[k]) continue;
          for (char32_t c : utf8_decode(p->text))
            if (is_alpha(c) || (c >= U'0' && c <= U'9')) return false;
        }
        return true;
      };
      if (pieces.size() >= 2 && !item_style(*pieces[0]).code && trim(pieces[0]->text) == m->marker &&
          item_style(*pieces[1]).code && close() && rest_plain())
        return false;
    }
    // An index's entry: a name in typewriter type, then its references in
    // the text's face ("\ReDeclareRobActChar 44").
    if (in_.index_page && leader_index_line(l.text)) {
      auto pieces = line_pieces(l);
      if (!pieces.empty() && !item_style(*pieces.back()).code) return false;
    }
    if (in_.index_page && (typewriter_index_entry(k) || typewriter_index_head(k))) return false;
    // Type at under half the text's size and under 4.5 pt is a drawing's
    // labels (a picture of a page, scaled down), not a listing: no listing
    // is set so small.
    if (in_.body_size > 0 && l.size < 0.45f * in_.body_size && l.size < 4.5f) return false;
    if (glued_cjk_text_share(l) > 0.1 && !cjk_comment()) return false;
    if (lone_line_apart_from_listings(k) || address_note_at_foot(k)) return false;
    if (!symbol_pairs_row(l)) return true;
    auto listing = [&](size_t j) {
      return L_[j].monospace && code_share(L_[j]) >= 0.9 && !symbol_pairs_row(L_[j]);
    };
    for (size_t j = k; j-- > 0;)
      if (!is_blank(L_[j].text)) {
        if (listing(j)) return true;
        break;
      }
    for (size_t j = k + 1; j < L_.size(); ++j)
      if (!is_blank(L_[j].text)) return listing(j);
    return false;
  }

  // The last line of the open paragraph, or else of the open list item,
  // and that block's box.
  std::pair<const ProjectedLine*, std::optional<Rect>> open_text_end() const {
    if (para_) return {&para_->last_line, para_->box};
    if (list_open_ && list_last_line_ && list_item_index_ < out_.size() &&
        out_[list_item_index_].kind.type == BlockType::ListItem)
      return {&L_.at(*list_last_line_), out_[list_item_index_].bbox};
    return {nullptr, std::nullopt};
  }

  // The Markdown of the open list item, where one is open and no
  // paragraph is.
  const std::string* open_list_item_text() const {
    if (para_ || !list_open_ || !list_last_line_ || list_item_index_ >= out_.size() ||
        out_[list_item_index_].kind.type != BlockType::ListItem)
      return nullptr;
    return &out_[list_item_index_].kind.text;
  }

  // The line before line k, blank lines aside, where it is the open
  // paragraph's or list item's last line; else none.
  const ProjectedLine* open_text_line_before(size_t k) const {
    const ProjectedLine* last = open_text_end().first;
    if (!last) return nullptr;
    size_t j = k;
    while (j > 0 && is_blank(L_[j - 1].text)) --j;
    if (j == 0) return nullptr;
    const auto& prev = L_[j - 1];
    if (prev.y != last->y || prev.x != last->x) return nullptr;
    return &prev;
  }

  // A line of a paragraph that a break left with commands or a name in
  // typewriter type only, the stop after them in the text's face ("... look
  // for\n\OnlyDescription."): the line before is prose at the same size,
  // runs to the right margin with its sentence open, this line starts at
  // the left edge and no typewriter line follows. A listing's
  // stop would be in the listing's face.
  // A list item's last line likewise (its text hanging under the item's
  // first line).
  // An address broken over two lines: the line that opens with the rest
  // of the link the text before ends with goes on that text (its list
  // item's or its paragraph's), however much of either is typewriter type.
  bool continues_link(size_t k) const {
    const ProjectedLine* above_line = open_text_line_before(k);
    if (!above_line) return false;
    const auto& prev = *above_line;
    const auto& l = L_[k];
    if (l.y - (prev.y + prev.height) > 1.5f * std::max({prev.height, l.height, 1.0f})) return false;
    auto before = line_pieces(prev), here = line_pieces(l);
    if (before.empty() || here.empty()) return false;
    auto link_of = [](const TextItem& it, bool first) -> const std::optional<std::string>& {
      if (it.spans.empty()) return it.link_uri;
      return first ? it.spans.front().link_uri : it.spans.back().link_uri;
    };
    const auto &ends = link_of(*before.back(), false), &opens = link_of(*here.front(), true);
    return ends && opens && !ends->empty() && *ends == *opens;
  }

  // An address or a name in typewriter type broken at the line's end with
  // no link to tell (a `\url` broken between any two letters): the line
  // above ends in typewriter type, this one opens in it at the text's left
  // edge, set at the text's own leading. A listing after a sentence stands
  // a skip apart, or indented, and opens no line a break left unfinished.
  bool continues_typewriter_run(size_t k) const {
    // An index's entries each open a line, in typewriter type or not.
    if (in_.index_page) return false;
    const auto box = open_text_end().second;
    const ProjectedLine* above_line = open_text_line_before(k);
    if (!above_line || !box) return false;
    const auto& prev = *above_line;
    const auto& l = L_[k];
    if (std::fabs(prev.size - l.size) >= std::max(0.6f, 0.12f * prev.size)) return false;
    // A drawing's labels, scaled down with it, are no text's lines.
    if (in_.body_size > 0 && l.size < 0.45f * in_.body_size && l.size < 4.5f) return false;
    auto before = line_pieces(prev), here = line_pieces(l);
    if (before.empty() || here.empty() || !item_style(*before.back()).code || !item_style(*here.front()).code)
      return false;
    // A command or a comment's mark opens a listing's line, no address's
    // rest, and a mark an item's.
    auto t = trim(l.text);
    if (t.empty() || t.front() == '\\' || t.front() == '%' || parse_list_marker(t) ||
        parse_weak_list_marker(t))
      return false;
    // The line above is text, words in the text's face among its
    // typewriter, or the rest of an address itself: lines all in
    // typewriter one under another are a listing's.
    if (!(link_rest_ && *link_rest_ == static_cast<size_t>(&prev - L_.data())) &&
        std::none_of(before.begin(), before.end(), word_in_text_face))
      return false;
    // Nor is a line that opens with a comment's mark ("// Prints ..."),
    // whatever its words.
    if (auto above = trim(prev.text);
        above.starts_with("//") || above.starts_with('#') || above.starts_with('%'))
      return false;
    const float em = std::max(prev.size, 1.0f);
    // Bottom to bottom: a line's pitch, where the two faces' boxes differ
    // in height; a listing's skip adds half a line or more.
    const float pitch = (l.y + l.height) - (prev.y + prev.height);
    if (pitch <= 0 || pitch > 1.4f * em) return false;
    // Flush with the text: a listing's nested lines step in by a letter.
    // A bibliography's entry hangs its next lines under the words after its
    // label ("[2] Ada Marlow. ... http://mirrors.example.org/").
    auto under_label = [&] {
      std::string_view t = trim(prev.text);
      const size_t close = t.find(']');
      return t.starts_with('[') && close != std::string_view::npos && close >= 2 && close <= 12 &&
             close + 1 < t.size() && t[close + 1] == ' ' &&
             t.substr(1, close - 1).find(' ') == std::string_view::npos && l.x >= prev.x + 0.8f * em &&
             l.x <= prev.x + 4 * em;
    };
    // A paragraph's indented first line, alone so far, goes on at the
    // text's left edge ("... the error message Paragraph ended before \xxx"
    // over "was complete."): the line above runs to the region's right
    // edge, too close for this one's first word, and this one, typewriter
    // but for a stop, opens with a letter and ends on a stop (an option's
    // name under a short line, a listing's closing brace, a line of
    // ideographs stand on their own), within the measure (a line run out
    // past it would widen the paragraph's box, and the full lines under it
    // would seem to end short). A line going on in prose has rules of its
    // own.
    auto under_indent = [&] {
      const float indent = prev.x - left_;
      if (!(margins_ && box->y >= prev.y - 0.5f && std::fabs(l.x - left_) <= 0.25f * em &&
            indent >= 0.5f * em && indent <= 3 * em && l.x + l.width <= right_ + 0.5f * em))
        return false;
      const char32_t c = first_char(t);
      static const std::u32string stops = U".,;:!?";
      if (!is_alpha(c) || is_cjk_letter(c) || stops.find(last_char(t)) == std::u32string::npos ||
          code_share(l) < 0.9)
        return false;
      const auto opening = opening_width(l, 1);
      return opening && *opening + 0.5f * em > right_ - (prev.x + prev.width);
    };
    if (std::fabs(l.x - box->x) > 0.25f * em && std::fabs(l.x - prev.x) > 0.25f * em && !under_label() &&
        !under_indent())
      return false;
    // The line above left room for this one's first word: no break in a
    // run, a line of its own (a name opening the next paragraph).
    auto opening = opening_width(l, 1);
    return !opening || *opening + 0.5f * em > box->x + box->width - (prev.x + prev.width);
  }

  // A sentence that opens with words in the text's face before a long
  // address in typewriter type ("some text iszv://..."), outside a
  // listing: the typewriter's share makes no listing of it.
  bool prose_before_typewriter(size_t k) const {
    if (!code_.empty()) return false;
    auto pieces = line_pieces(L_[k]);
    size_t words = 0, p = 0;
    for (; p < pieces.size() && !item_style(*pieces[p]).code; ++p) {
      size_t run = 0;
      for (char32_t c : utf8_decode(pieces[p]->text + ' ')) {
        if (is_alpha(c)) {
          ++run;
        } else if (c == U' ') {
          if (run == 1) return false;
          if (run > 0) ++words;
          run = 0;
        } else {
          return false;
        }
      }
    }
    return words >= 2 && p < pieces.size();
  }

  // A line of ellipses alone in the text's face inside a listing: an
  // environment's forms set side by side, each an opening line, "..." for
  // its body, then a closing line. Each ellipsis starts where a piece of
  // the code line above starts, and the listing goes on right under it at
  // the same size. Its text, each ellipsis at the column its place gives.
  std::optional<std::string> elided_listing_text(size_t k) const {
    if (code_.empty() || !code_.back().number.empty() || code_.back().carried || k == 0 ||
        k + 1 >= L_.size())
      return std::nullopt;
    const auto &prev = L_[k - 1], &l = L_[k], &next = L_[k + 1];
    const auto whole = trim(l.text);
    if (!whole.starts_with("...") && !whole.starts_with("\u2026")) return std::nullopt;
    const auto& above = code_.back();
    const float cw = above.char_width;
    if (prev.y != above.y || !(cw > 0) || std::fabs(prev.size - l.size) >= 0.6f ||
        std::fabs(next.size - l.size) >= 0.6f)
      return std::nullopt;
    const float h = std::max(l.height, 1.0f);
    if (!(l.y - (prev.y + prev.height) <= 0.5f * h) || !(next.y - (l.y + l.height) <= 0.5f * h))
      return std::nullopt;
    const auto pieces = line_pieces(l);
    if (pieces.empty()) return std::nullopt;
    std::vector<float> starts;
    for (const TextItem* p : line_pieces(prev))
      if (!is_blank(p->text)) starts.push_back(p->x);
    std::string out;
    size_t col = 0;  // the characters of out
    for (const TextItem* p : pieces) {
      const auto t = trim(p->text);
      if (t.empty()) continue;
      if (t != "..." && t != "\u2026") return std::nullopt;
      if (std::none_of(starts.begin(), starts.end(), [&](float x) { return std::fabs(x - p->x) <= 0.5f * cw; }))
        return std::nullopt;
      const long column = std::lround((p->x - above.x) / cw);
      if (column < 0) return std::nullopt;
      const size_t at = static_cast<size_t>(column);
      if (col > 0 && at <= col) return std::nullopt;
      out.append(at - col, ' ');
      out += t;
      col = at + char_count(t);
    }
    if (out.empty() || !is_code_line(k + 1)) return std::nullopt;
    return out;
  }

  // The rest of a numbered listing's line too long for the measure,
  // carried to an indented line of its own with no number (the listings
  // package's broken lines): right under the line it finishes, at the
  // listing's size and leading, in the listing's typewriter but for braces
  // from a symbol face touching it ("}}%", "getchar}}%"), which leave such a
  // short line too little typewriter to read as code by itself.
  bool carried_listing_line(size_t k) const {
    if (code_.empty() || (code_.back().number.empty() && !code_.back().carried)) return false;
    size_t j = k;
    while (j > 0 && is_blank(L_[j - 1].text)) --j;
    if (j == 0) return false;
    const auto &prev = L_[j - 1], &l = L_[k];
    const auto& above = code_.back();
    if (prev.y != above.y || !(above.char_width > 0)) return false;
    if (std::fabs(prev.size - l.size) >= 0.6f) return false;
    const float gap = l.y - (prev.y + prev.height);
    if (gap < -0.5f * l.height) return false;
    // Right under it, or one step of the listing's own down (its leading
    // looser than its lines are tall) where Chinese goes on below.
    const bool tight = gap <= 0.5f * std::max(l.height, prev.height);
    const float step = code_.size() >= 2 ? above.y - code_[code_.size() - 2].y : 0;
    if (!tight && !(step > 0 && l.y - prev.y <= 1.1f * step)) return false;
    // Indented past the start of the numbered line it goes on.
    // The lines before the last stay as they were read (the last may still
    // take a number or a mark): what they say is kept as the listing grows,
    // so that a long listing's carried lines walk it once, not once each.
    for (; listing_read_ + 1 < code_.size(); ++listing_read_) {
      const auto& c = code_[listing_read_];
      if (c.carried) continue;
      listing_numbered_ = listing_read_;
      if (!c.text.empty()) listing_edge_ = std::min(listing_edge_, c.x);
    }
    const CodeLine* numbered = !above.carried     ? &above
                               : listing_numbered_ ? &code_[*listing_numbered_]
                                                   : nullptr;
    if (!numbered) return false;
    // Or, with no indent for broken lines, at the listing's left edge under
    // a line that holds Chinese in the text's face: its rest holds that
    // face too ("日}", "别标注…"), which no line of code opens with.
    float edge = listing_edge_;
    if (!above.carried && !above.text.empty()) edge = std::min(edge, above.x);
    const auto numbered_text = utf8_decode(numbered->text);
    const bool at_edge = std::any_of(numbered_text.begin(), numbered_text.end(), is_cjk_letter) &&
                         std::fabs(l.x - edge) <= 0.5f * above.char_width;
    if (!(l.x >= numbered->x + above.char_width) && !at_edge) return false;
    if (!tight && !numbered->cjk && !at_edge) return false;
    double total = 0, mono = 0;
    const auto pieces = line_pieces(l);
    for (const TextItem* p : pieces) {
      double n = double(char_count(trim(p->text)));
      total += n;
      if (item_style(*p).code) mono += n;
    }
    // The rest of a line of typewriter text and Chinese goes on in either
    // face, its Chinese in the text's ("…同" over "意学"): no Latin letter
    // or figure there.
    if ((numbered->cjk || at_edge) && total > 0 && typewriter_and_cjk_rest(pieces, 0, false)) return true;
    // A listing in the text's face goes on in it, indented under its line
    // and close: no sentence's words there (a list of keys broken over
    // lines may hold no mark of code).
    if (numbered->text_face && tight && !at_edge && !leading_line_number(l, true))
      return code_in_text_face(trim(l.text), false);
    if (at_edge || !(mono > 0) || !(total > 0)) return false;
    return (mono + double(symbol_code_chars(l))) / total >= 0.9;
  }

  // A line of Chinese or Japanese text alone inside a listing: a verbatim
  // block sets its ideographs in the face that has them, no typewriter's
  // ("@x", "変更前の部分", "@y"). It stands under a line of the listing and
  // over the next, which is the listing's too, at the listing's size and
  // one step from each, measured at the feet (the ideographs' boxes may
  // reach higher) or at the tops (brackets boxed short), no further left
  // than they start. Prose between two listings stands a wider white
  // apart from them.
  bool cjk_text_inside_listing(size_t k) const {
    if (code_.empty()) return false;
    const auto& l = L_[k];
    if (!ideographs_only(l.text)) return false;
    for (const TextItem* p : line_pieces(l))
      if (item_style(*p).code) return false;
    size_t up = k;
    while (up > 0 && is_blank(L_[up - 1].text)) --up;
    if (up == 0 || L_[up - 1].y != code_.back().y) return false;
    size_t down = k + 1;
    while (down < L_.size() && is_blank(L_[down].text)) ++down;
    if (down == L_.size()) return false;
    const auto &above = L_[up - 1], &below = L_[down];
    const float em = std::max(l.size, 1.0f);
    for (const ProjectedLine* o : {&above, &below})
      if (std::fabs(o->size - l.size) > 0.12f * std::max(o->size, l.size) || l.x < o->x - 0.5f * em) return false;
    auto one_step = [&](float a, float b, float c) {
      return b - a > 0.5f * em && b - a <= 1.6f * em && std::fabs((b - a) - (c - b)) <= 0.15f * em;
    };
    auto foot = [](const ProjectedLine& o) { return o.y + o.height; };
    if (!one_step(foot(above), foot(l), foot(below)) && !one_step(above.y, l.y, below.y)) return false;
    // Set smaller than the text, or closer than a text's leading (a listing
    // of the text's size set solid): a line of the text's own size at its
    // leading is a description between commands named alone on their lines.
    const bool smaller = in_.body_size > 0 && l.size < 0.95f * in_.body_size;
    const bool solid = std::min(l.y - above.y, foot(l) - foot(above)) < 1.4f * em;
    if (!smaller && !solid) return false;
    return is_code_line(down);
  }

  bool ends_paragraph_in_typewriter(size_t k) const {
    // An index's entry ends at its page references.
    if (!margins_ || in_.index_page) return false;
    const auto box = open_text_end().second;
    const ProjectedLine* above_line = open_text_line_before(k);
    if (!above_line || !box) return false;
    // In a list, a line opening with a list's mark is the next item.
    if (!para_) {
      auto t = trim(L_[k].text);
      if (parse_list_marker(t) || parse_weak_list_marker(t)) return false;
    }
    const auto& l = L_[k];
    if (!(l.monospace && code_share(l) >= 0.9)) return false;
    const auto& prev = *above_line;
    // The typewriter face at the text's size, or scaled to its letters'
    // height (a tenth larger or smaller). The line above may name options
    // in typewriter for as much as half its length or more when it ends in
    // the text's face (the sentence going on: "..., name and").
    const double prev_share = code_share(prev);
    auto prev_pieces = line_pieces(prev);
    const bool prose_end = !prev_pieces.empty() && !item_style(*prev_pieces.back()).code;
    // Or a note's last line out in the margin, flush with the line above
    // on the side that faces the text ("future of" over "classicthesis."
    // set flush right left of it): the note has a measure and sizes of its
    // own.
    float em = std::max(l.size, 1.0f);
    const float prev_end = prev.x + prev.width, end = l.x + l.width;
    const bool note_end = (prose_left_ && prev_end < *prose_left_ - em && end < *prose_left_ - em &&
                           std::fabs(prev_end - end) <= 0.5f * em) ||
                          (prose_right_ && prev.x > *prose_right_ + em && l.x > *prose_right_ + em &&
                           std::fabs(prev.x - l.x) <= 0.5f * em);
    if ((prev_share >= 0.5 && !(prose_end && prev_share < 0.75)) ||
        (!note_end && std::fabs(prev.size - l.size) >= std::max(0.6f, 0.12f * prev.size)))
      return false;
    for (size_t n = k + 1; n < L_.size(); ++n)
      if (!is_blank(L_[n].text)) {
        if (L_[n].monospace && code_share(L_[n]) >= 0.9) return false;
        break;
      }
    // At the paragraph's left edge, the text's under an indented first
    // line, or hanging under the text after a label (a reference list's
    // key, however wide).
    const bool hangs = l.x > box->x && l.x - box->x <= 6 * em;
    // Or under the line above at its edge, the paragraph opening further
    // left with a name in the margin.
    const bool under = std::fabs(l.x - prev.x) <= 0.5f * em;
    if (!note_end &&
        (prev.x + prev.width < right_ - 2 * em ||
         (std::fabs(l.x - box->x) > 0.5f * em && std::fabs(l.x - left_) > 0.5f * em && !hangs && !under)))
      return false;
    if (l.y - (prev.y + prev.height) > 1.5f * std::max({prev.height, l.height, 1.0f})) return false;
    static const std::u32string open_end = U".:;!?)]\u3002\uff1a\uff1b\uff01\uff1f";
    char32_t pc = last_char(trim_end(prev.text));
    // A line ending in a figure is an index's or a contents' entry at its
    // page.
    if (pc == 0 || open_end.find(pc) != std::u32string::npos || (pc >= U'0' && pc <= U'9')) return false;
    std::vector<const TextItem*> pieces = line_pieces(l);
    if (pieces.empty() || item_style(*pieces.back()).code) return false;
    auto stop = utf8_decode(trim(pieces.back()->text));
    static const std::u32string stops = U".,;:!?)\u3002\uff0c\uff1b\uff1a\uff01\uff1f";
    return !stop.empty() && stop.size() <= 2 && std::all_of(stop.begin(), stop.end(), [](char32_t c) {
      return stops.find(c) != std::u32string::npos;
    });
  }

  // A line of a manual's examples: a formula's typewriter source, opening
  // and closing math mode, then its result set on the same baseline (at a
  // tab stop, or a space after a long source). The result is a short
  // formula: no word longer than a function's name, not figures and commas
  // only (an index's page numbers beside a name). Returns the source and the
  // result.
  static std::optional<std::pair<std::string, std::string>> result_after_source(const ProjectedLine& line) {
    std::string_view t = trim(line.text);
    size_t close = t.rfind('$');
    if (t.empty() || t.front() != '$' || close == std::string_view::npos || close < 3) return std::nullopt;
    std::string_view code = trim(t.substr(0, close + 1)), result = trim(t.substr(close + 1));
    auto r = utf8_decode(result);
    if (r.empty() || r.size() > 24) return std::nullopt;
    size_t word = 0, marks = 0;
    bool other = false;
    for (char32_t c : r) {
      word = is_alpha(c) ? word + 1 : 0;
      if (word > 3 || c == U'\\') return std::nullopt;
      if (!is_space(c)) ++marks;
      if (!(c >= U'0' && c <= U'9') && c != U',' && !is_space(c)) other = true;
    }
    if (!other) return std::nullopt;
    // The source in typewriter type, the result after it in none: the
    // line's pieces, in order, are so, and the result's are its characters.
    std::vector<const TextItem*> pieces = line_pieces(line);
    size_t tail = 0;
    bool in_tail = false;
    for (const TextItem* p : pieces) {
      bool code_piece = item_style(*p).code;
      if (code_piece && in_tail) return std::nullopt;
      if (code_piece) continue;
      in_tail = true;
      for (char32_t c : utf8_decode(p->text))
        if (!is_space(c)) ++tail;
    }
    if (!in_tail || tail != marks) return std::nullopt;
    return std::make_pair(std::string(code), std::string(result));
  }

  // A number glued to its line is taken only inside a numbered listing: the
  // line before was numbered (or carried the rest of a numbered line), or
  // the next line carries the next number.
  bool glued_numbers_allowed(size_t i) const {
    if (!code_.empty() && (!code_.back().number.empty() || code_.back().carried)) return true;
    std::string_view t = trim(L_[i].text);
    size_t d = 0;
    while (d < t.size() && d < 5 && t[d] >= '0' && t[d] <= '9') ++d;
    if (d == 0 || d > 4 || i + 1 >= L_.size()) return false;
    std::string next = std::to_string(std::stoi(std::string(t.substr(0, d))) + 1);
    std::string_view nt = trim(L_[i + 1].text);
    return nt == next ||
           (nt.substr(0, next.size()) == next && nt.size() > next.size() && nt[next.size()] == ' ');
  }

  // A margin line number: a short run of digits alone on its line, left of
  // the code beside it.
  static bool is_line_number(const ProjectedLine& line, std::string_view t) {
    if (t.empty() || t.size() > 5 || !all_ascii_digits(t)) return false;
    return !line.items.empty();
  }

  // Takes a margin number beside the listing's lines: in front of the last
  // code line when it sits on that line's height, else (a numbered blank
  // line between two code lines) as a line of its own.
  bool take_line_number(size_t i, std::string_view t) {
    if (!is_line_number(L_[i], t)) return false;
    const auto& line = L_[i];
    if (code_.empty()) return opens_with_numbered_blank(i, t);
    auto& last = code_.back();
    float mid = line.y + line.height / 2;
    if (line.x + line.width > last.x + 1) return false;
    if (last.number.empty() && mid >= last.y && mid <= last.y + last.height) {
      last.number = std::string(t);
      last.number_x = line.x;
      return true;
    }
    bool code_follows = false;
    if (i + 1 < L_.size() && mid >= last.y + last.height) {
      const auto& next = L_[i + 1];
      if (auto n = leading_line_number(next, true); n && n->code)
        code_follows = line.x + line.width <= n->rest_x + 1;
      else if (next.monospace && code_share(next) >= 0.9)
        code_follows = line.x + line.width <= next.x + 1;
    }
    // A numbered blank line that ends the listing (its last, or the last
    // before a white that parts the page's text): its number is the next
    // after the line above's and stands where the listing's numbers do, and
    // no code follows it (code set left of it is another listing's, or the
    // output of this one beside it).
    const bool code_next = i + 1 < L_.size() && [&] {
      const auto& next = L_[i + 1];
      auto n = leading_line_number(next, true);
      return (n && n->code) || (next.monospace && code_share(next) >= 0.9);
    }();
    if (!code_follows && !code_next && !last.number.empty() && mid >= last.y + last.height &&
        line.y - (last.y + last.height) <= 2 * std::max(last.height, 1.0f)) {
      const long n = std::strtol(last.number.c_str(), nullptr, 10);
      float number_x = std::numeric_limits<float>::infinity();
      for (const auto& c : code_)
        if (!c.number.empty() && c.number_x > 0) number_x = std::min(number_x, c.number_x);
      code_follows = std::to_string(n + 1) == t && std::isfinite(number_x) &&
                     std::fabs(line.x - number_x) <= std::max(line.size, 1.0f);
    }
    if (!code_follows) return false;
    CodeLine blank;
    blank.number = std::string(t);
    blank.number_x = line.x;
    blank.x = last.x;
    blank.y = line.y;
    blank.height = line.height;
    code_.push_back(std::move(blank));
    return true;
  }

  // A numbered blank line that opens the lines read here (a white under it
  // cut the listing above from the rest, or a page's top): the line under
  // it is code, its number the next and standing where this one does, or
  // more numbered blank lines stand between them. The code line's box,
  // taller than the number's where its face reaches higher, may touch the
  // number's foot by a fraction of a point.
  bool opens_with_numbered_blank(size_t i, std::string_view t) {
    const auto& line = L_[i];
    if (i + 1 >= L_.size()) return false;
    const long number = std::strtol(std::string(t).c_str(), nullptr, 10);
    auto just_under = [](const ProjectedLine& a, const ProjectedLine& b) {
      const float foot = a.y + a.height;
      return b.y >= foot - 0.15f * std::max(a.height, 0.0f) && b.y - foot <= 2 * std::max(b.height, 1.0f);
    };
    // Up to six blank lines in a row (a makefile's rules set apart by
    // three, a package's parts by four or five), each just under the one
    // before.
    size_t at = i + 1;
    while (at + 1 < L_.size() && at < i + 6 && trim(L_[at].text) == std::to_string(number + long(at - i)) &&
           is_line_number(L_[at], trim(L_[at].text)) &&
           std::fabs(L_[at].x - line.x) <= std::max(line.size, 1.0f) && just_under(L_[at - 1], L_[at]))
      ++at;
    const auto& next = L_[at];
    auto n = leading_line_number(next, true);
    if (!n || !n->code || n->digits != std::to_string(number + long(at - i)) ||
        std::fabs(line.x - n->number_x) > std::max(line.size, 1.0f) || line.x + line.width > n->rest_x + 1 ||
        !just_under(L_[at - 1], next))
      return false;
    // Under two numbers alone, the two before, at its place: a column of
    // numbers read apart from its code, no blank line (a listing's blank
    // lines come one or two at a time).
    if (in_.page) {
      const ProjectedLine* under = &line;
      for (long before = number - 1; under && before >= number - 2; --before) {
        const ProjectedLine* found = nullptr;
        for (const auto& o : in_.page->lines)
          if (trim(o.text) == std::to_string(before) &&
              std::fabs(o.x - line.x) <= std::max(line.size, 1.0f) && o.y < under->y &&
              under->y - o.y <= 3 * std::max(under->height, 1.0f))
            found = &o;
        under = found;
      }
      if (under) return false;
    }
    flush_paragraph();
    reset_state();
    CodeLine blank;
    blank.number = std::string(t);
    blank.number_x = line.x;
    blank.x = n->rest_x;
    blank.y = line.y;
    blank.height = line.height;
    code_.push_back(std::move(blank));
    code_box_ = line_box(line);
    return true;
  }

  // Takes the mark a listing sets where it breaks a long line and carries
  // it on ("↪", set small before the carried part): beside a code line
  // whose face boxes it far taller, its box's top stands too far below the
  // line's for one row, and alone it would part the listing where it
  // stands. A lone mark, shorter than the last code line, its middle on
  // that line's height and ending left of its code, opens that line.
  bool take_break_mark(const ProjectedLine& line, std::string_view t) {
    if (code_.empty() || line.items.empty()) return false;
    static constexpr std::string_view kMarks[] = {"↪", "↳", "⤷", "↵", "→"};
    if (std::find(std::begin(kMarks), std::end(kMarks), t) == std::end(kMarks)) return false;
    auto& last = code_.back();
    float mid = line.y + line.height / 2;
    if (last.text.empty() || !(line.height < last.height) || mid < last.y || mid > last.y + last.height ||
        line.x + line.width > last.x + 1)
      return false;
    std::string_view head = trim_start(last.text);
    for (std::string_view m : kMarks)
      if (head.substr(0, m.size()) == m) return false;
    last.text = std::string(t) + " " + last.text;
    last.x = line.x;
    return true;
  }

  // Rules up to rule_y go too where they reach over x0 to x1: a rule a
  // little under the top of the next line's box, as long as the line or
  // longer, stands over its letters all the same.
  // Where `inside_word`, the open paragraph's last line ends on a word
  // broken at its hyphen and the next line goes on with it: a rule between
  // the halves (a box's edge or a table's rule beside a caption) parts no
  // text and is left out.
  // A note's short rule, starting near x0, goes too where its stroke's top
  // edge stands over `note_top`, the note's letters: a note set tight under
  // its rule in a face boxed taller than its letters has its box reach up
  // over the rule.
  void emit_floats_upto(float y, float rule_y = -std::numeric_limits<float>::infinity(), float x0 = 0,
                        float x1 = 0, bool inside_word = false,
                        float note_top = -std::numeric_limits<float>::infinity()) {
    bool any = false;
    auto due = [&](const FloatingBlock& f) {
      if (!(f.y > y)) return true;
      auto* rule = std::get_if<FloatingRule>(&f.content);
      if (rule && in_.page && !(f.y - rule->thickness / 2 > note_top) && std::fabs(rule->x0 - x0) <= 24 &&
          rule->x1 - rule->x0 >= 24 && rule->x1 - rule->x0 <= 0.5f * in_.page->width)
        return true;
      return rule && !(f.y > rule_y) && rule->x0 <= x0 + 2 && x1 - 2 <= rule->x1;
    };
    while (next_float_ < floats_.size() && due(floats_[next_float_])) {
      if (inside_word && !any && std::holds_alternative<FloatingRule>(floats_[next_float_].content)) {
        ++next_float_;
        continue;
      }
      if (!any) {
        flush_paragraph();
        flush_code();
        reset_state();
        any = true;
      }
      out_.push_back(floating_to_block(std::move(floats_[next_float_++])));
    }
  }

  // Line `i` broken by hand under the open item's last line: at the item's
  // hang, in its size, a line's step under it. Only the item's last line:
  // a run of such lines (symbols a line, under an item's lead) reads line
  // by line.
  // Tables read over the region's lines as they came (rows fused across
  // regions) name those lines; a note or caption taken apart from them
  // since (a caption set beside a table's rows) shifts every later line,
  // and a table's range would then end short of its last rows, read once
  // more after it. Each line is traced to the line it came from by its
  // first piece, and a range taken again where the lines traced to it
  // stand together, no other line among them.
  std::vector<TableRegion> tables_on_own_lines(std::vector<TableRegion> tables) const {
    const auto& given = *in_.lines;
    if (given.size() == L_.size()) return tables;
    auto came_from = [&](const ProjectedLine& l) -> std::optional<size_t> {
      const TextItem* first = nullptr;
      for (const auto& it : l.items)
        if (!is_blank(it.text)) {
          first = &it;
          break;
        }
      if (!first) return std::nullopt;
      for (size_t k = 0; k < given.size(); ++k)
        for (const auto& it : given[k].items)
          if (it.text == first->text && std::fabs(it.x - first->x) < 0.01f &&
              std::fabs(it.y - first->y) < 0.01f)
            return k;
      return std::nullopt;
    };
    std::vector<std::optional<size_t>> origin;
    for (const auto& l : L_) origin.push_back(came_from(l));
    for (auto& t : tables) {
      auto inside = [&](size_t k) {
        return origin[k] && *origin[k] >= t.first_line && *origin[k] < t.end_line;
      };
      size_t first = 0;
      while (first < L_.size() && !inside(first)) ++first;
      size_t end = first;
      while (end < L_.size() && inside(end)) ++end;
      size_t after = end;
      while (after < L_.size() && !inside(after)) ++after;
      if (first == end || after != L_.size()) continue;  // apart or none: left as it was
      t.body_line = std::min(first + (t.body_line - std::min(t.body_line, t.first_line)), end - 1);
      t.first_line = first;
      t.end_line = end;
    }
    return tables;
  }

  bool item_hand_break(size_t i) const {
    if (!hang_ || !list_last_line_ || *list_last_line_ + 1 != i) return false;
    // A line in Japanese or Chinese under one that Latin words open or
    // fill stands at the Japanese face's size, which a class scales to the
    // Latin one's x-height (jsclasses to 0.924 of it): it is weighed at the
    // Latin size, the item's, in ems of that size.
    // So is one under a Japanese line whose Latin words (a file's name in
    // typewriter type) set its size ("トを japanese.pdf から…「ちゃん" over
    // "と日本語する方法」を…").
    auto cjk_under_latin = [&](const ProjectedLine& last, const ProjectedLine& line) {
      if (!(line.size < last.size && line.size >= 0.88f * last.size) ||
          !is_cjk_letter(first_char(trim_start(line.text))))
        return false;
      if (!is_cjk_wide(first_char(trim_start(last.text)))) return true;
      return std::any_of(last.text.begin(), last.text.end(),
                         [](unsigned char c) { return is_ascii_alpha(c); });
    };
    auto under = [&](const ProjectedLine& last, const ProjectedLine& line, float most = 1.55f) {
      const bool scaled = cjk_under_latin(last, line);
      const float em = std::max(scaled ? last.size : line.size, 1.0f);
      if (std::fabs(line.indent - *hang_) > 0.5f * em ||
          (std::fabs(line.size - last.size) >= 0.5f && !scaled) || line.in_region != last.in_region)
        return false;
      // Tops and feet move with the letters' reach; the nearer of the two
      // steps is the baselines' own. Text set half as far apart again (a
      // manual set one and a half spaced) still steps less than a paragraph
      // of the item does at single spacing, a skip added.
      const float step = std::min(line.y - last.y, (line.y + line.height) - (last.y + last.height));
      return step >= 0.8f * em && step <= most * em;
    };
    auto opens_item = [&](const ProjectedLine& l) {
      const auto t = trim(l.text);
      return parse_list_marker(t) || weak_item_marker(t, l);
    };
    const auto &last = L_[i - 1], &line = L_[i];
    // The last words of an item's lead that TeX carried over from a line
    // filled to the measure ("explicitly neutral standard/heavy" over
    // "Higgs"), a line broken by hand under them (the command the lead
    // names): the words are the lead's, whatever follows them. They stand
    // at the lead's own baseline step, which one and a half spacing and a
    // formula on the line under them may stretch past a hand break's.
    auto carried_words = [&] {
      auto t = utf8_decode(trim(line.text));
      // The item's closing stop and brackets end the carried words as they
      // end the item ("(CM Typewriter" over "Light).").
      static constexpr std::u32string_view closing =
          U".,;:!?)]\u00BB\u201D\u2019\u3002\uFF0C\uFF1B\uFF1A\uFF01\uFF1F\uFF09\u2026";
      while (!t.empty() && closing.find(t.back()) != closing.npos) t.pop_back();
      if (t.empty() || line.monospace || whitespace_words(line.text) > 3 || !at_measure(last, line))
        return false;
      if (line.bold != last.bold || line.italic != last.italic || !is_alpha(last_char(trim_end(last.text))) ||
          std::any_of(line.items.begin(), line.items.end(), [](const TextItem& it) { return item_style(it).code; }))
        return false;
      // Words, no chord's letters over a song's line ("D C D"); a name's
      // figures after its letters are of its word ("W2").
      size_t letters = 0;
      for (char32_t c : t) {
        if (is_space(c)) {
          if (letters == 1) return false;
          letters = 0;
        } else if (is_alpha(c) || (letters > 0 && is_ascii_digit(c))) {
          ++letters;
        } else if (c != U'-' && c != U'/') {
          return false;
        }
      }
      return letters != 1;
    };
    // After a sentence's end the line may open the paragraph after the
    // list, its indent where the item's text hangs; after a colon it is
    // a display the item leads to; a contents entry ends at its number.
    const auto ended = trim_end(last.text);
    // The carried words' test reads the line's text: asked only for a line
    // under the last within their longer step.
    if (in_.toc_page || !under(last, line, 1.65f)) return false;
    // Chinese and Japanese break between any two characters: an item's
    // sentence broken at the measure after a letter, its last line under
    // it a sentence in the same script ended by its stop, is the item's,
    // whatever typewriter names it holds ("此时将" over "不再特殊处理以 % 开头
    // 的代码行。").
    auto cjk_sentence_carried = [&] {
      const auto t = trim(line.text);
      // The stop inside the item's closing bracket ends it too ("…に適用される。）").
      auto u = utf8_decode(t);
      drop_trailing_closers(u, false);
      const char32_t end = u.empty() ? 0 : u.back();
      return at_measure(last, line) && is_cjk_letter(last_char(ended)) && is_cjk_letter(first_char(t)) &&
             (end == U'\u3002' || end == U'\uFF0E') && line.x + line.width < last.x + last.width &&
             code_share(line) < 0.5;
    };
    const bool carried = carried_words() || cjk_sentence_carried();
    if ((!carried && !under(last, line)) || opens_item(line) || last_char(ended) == U':' ||
        ends_with_page_number(last.text))
      return false;
    // A ragged item's last sentence set on a line of its own, the next
    // item right under it, is still the item's.
    const bool item_next = i + 1 < L_.size() && opens_item(L_[i + 1]) && L_[i + 1].indent < *hang_ &&
                           L_[i + 1].y > line.y && L_[i + 1].y - line.y <= 3 * std::max(line.size, 1.0f);
    if (ends_sentence(ended) && !item_next) return false;
    if (i + 1 < L_.size() && !is_blank(L_[i + 1].text) && !opens_item(L_[i + 1]) && !carried) {
      const auto& next = L_[i + 1];
      if (under(line, next)) return false;
      // So does a line whose paragraph goes on at the margin under it.
      const float em = std::max(line.size, 1.0f);
      if (next.indent < *hang_ - 0.5f * em && next.y > line.y && next.y - line.y <= 2 * em) return false;
    }
    return true;
  }

  // Line `i` read on into the open list item after its last line.
  void list_item_append(size_t i) {
    const auto& line = L_[i];
    const auto& last = L_.at(*list_last_line_);
    auto& item = out_[list_item_index_];
    item.bbox = item.bbox ? union_rect(*item.bbox, line_box(line)) : line_box(line);
    // A name in the margin beside the rest of a word broken at the item's
    // line above is read as beside a paragraph's: the item's Markdown
    // stands for its text, both ending in the broken word.
    PendingParagraph p;
    p.text = item.kind.text;
    p.markdown = item.kind.text;
    p.runs = item.runs;
    p.last_line = last;
    std::optional<float> edge;
    if (hang_) edge = *hang_ - last.indent + last.x;
    if (append_beside_margin_name(p, line, edge)) {
      item.kind.text = std::move(p.markdown);
      item.runs = std::move(p.runs);
      list_last_line_ = i;
      return;
    }
    RunList runs = line_runs(line);
    std::string md = runs_markdown(runs);
    auto j = join_line_text(item.kind.text, std::optional<std::string>(last.text), line.text, md);
    if (j.ordinary)
      append_runs_by_outcome(item.runs, j.outcome, std::move(runs));
    else
      join_link_runs(item.runs, j.outcome, std::move(runs), item.kind.text);
    list_last_line_ = i;
  }

  const ProjectedLine* reference_line() const {
    if (para_) return &para_->last_line;
    if (list_open_ && list_last_line_) return &L_.at(*list_last_line_);
    return nullptr;
  }

  bool heading_wrap_allowed(size_t i, uint8_t level) const {
    if (last_heading_ && last_heading_->caps && !is_caps_heading_text(L_[i].text)) return false;
    // Nor is a command after a shell's prompt more of the heading above, nor
    // a tag over its hung text (a man page's subsection head over its first
    // tag, "Package states" over "not-installed").
    if (trim(L_[i].text).starts_with("$ ") || tag_over_hung_text(i)) return false;
    if (last_heading_ && last_heading_->whole) return false;
    // Nor is a line under a paragraph begun after the heading at its size,
    // in its column (a line of the same prose between them that no heading
    // takes, its sentence's end inside it): taken into the heading it would
    // be read before that line, out of its order. A note set smaller, or
    // lines beside the heading's (a box's links beside its head's words),
    // leave the wrap to the other tests.
    if (para_ && last_heading_) {
      const auto &between = para_->last_line, &head = L_.at(last_heading_->line), &l = L_[i];
      if (std::fabs(between.size - l.size) < 0.5f && between.y > head.y && between.y < l.y &&
          between.x < l.x + l.width && l.x < between.x + between.width)
        return false;
    }
    if (!out_.empty() && out_.back().kind.type == BlockType::Heading && in_.outline &&
        outline_title_complete(out_.back().kind.text, *in_.outline))
      return false;
    return last_heading_ && last_heading_->level == level && !out_.empty() &&
           out_.back().kind.type == BlockType::Heading && out_.back().kind.level == level &&
           heading_continues(L_.at(last_heading_->line), L_[i]) &&
           !word_fits_after(L_.at(last_heading_->line), L_[i]);
  }

  // The right edge of the column a line stands in: the page's lines that
  // start near it (a region may hold the heads alone).
  float column_right(const ProjectedLine& a, float em) const {
    float right = 0;
    const auto& lines = in_.page && !in_.page->lines.empty() ? in_.page->lines : L_;
    for (const auto& l : lines)
      if (std::fabs(l.x - a.x) <= 3 * em) right = std::max(right, l.x + l.width);
    return right;
  }

  // The first word of `b` would have fitted at the end of `a` inside the
  // text's right edge: `b` is no wrap of `a` but a line of its own (two heads
  // one under the other, "Options & Arguments" over "General Options") when
  // it also stands further down than a line's leading. Centred lines are
  // left alone: a centred title breaks where its writer chose.
  bool word_fits_after(const ProjectedLine& a, const ProjectedLine& b) const {
    if (a.anchor == 2 || b.anchor == 2 || b.items.empty()) return false;
    float em = std::max({a.size, b.size, 1.0f});
    // A head broken by hand ("... HEADING:" over "THE LINE BREAK ...", a
    // title over two lines) follows at the head's own leading.
    if (b.y - a.y <= 1.6f * em) return false;
    // A sentence read as a head is a paragraph's line, which the wrap's
    // length check turns back into text; the rule is for heads.
    if (ends_sentence(a.text)) return false;
    const auto& first = b.items.front();
    std::string_view ft = trim(first.text);
    size_t space = ft.find(' ');
    std::string_view word = ft.substr(0, space);
    size_t all = char_count(ft), n = char_count(word);
    if (all == 0 || n == 0) return false;
    float word_width = first.width * float(n) / float(all);
    float right = column_right(a, em);
    // A head set out in the margin (a field's name hung left of its
    // description) has no lines of its own column to tell: the line under
    // it reaches the measure it would wrap to.
    right = std::max(right, b.x + b.width);
    return a.x + a.width + 0.25f * em + word_width < right - em;
  }

  void append_to_heading(size_t i) {
    auto& h = out_.back();
    join_line_text(h.kind.text, std::nullopt, L_[i].text, heading_text_normalise(L_[i].text));
    h.bbox = h.bbox ? union_rect(*h.bbox, line_box(L_[i])) : line_box(L_[i]);
    last_heading_->line = i;
  }

  // Turned text (a sideways table, a label set up a table's side, a line
  // at a slant, a seal's lettering round its curve) is kept as a paragraph
  // of its own. Not kept: a lone turned letter (a binding line's marks),
  // and inside a drawing found as a figure the labels at a slant and turned
  // words that are neither a paragraph nor a row of figures. A paragraph set
  // at a slant inside a figure is text, not a label: a line of four words
  // or more, or of three beside another such line at its angle (the next
  // line of the turned paragraph, its centre within three ems), is kept.
  static bool slanted_line(const ProjectedLine& line) {
    return std::any_of(line.items.begin(), line.items.end(), [](const TextItem& it) {
      const int a = normalize_rotation(it.rotation);
      return a != 0 && a != 90 && a != 180 && a != 270;
    });
  }

  static bool holds(const Rect& f, float cx, float cy, float margin = 0) {
    return cx >= f.x - margin && cx <= f.x + f.width + margin && cy >= f.y - margin &&
           cy <= f.y + f.height + margin;
  }

  static const Rect* figure_at(const ProjectedPage& page, float cx, float cy, float margin = 0) {
    for (const auto& f : page.figures)
      if (holds(f, cx, cy, margin)) return &f;
    return nullptr;
  }

  // A drawing's scale figured at a slant (a protractor's degrees, each
  // number turned along its radius) is read as its figures: a reader takes
  // "170 10" for text. Figures alone with their signs, no letter; a math
  // face's minus ("−2") is a sign as the hyphen is.
  static bool slanted_figures(const ProjectedLine& line) {
    if (line.items.empty()) return false;
    return std::all_of(line.items.begin(), line.items.end(), [](const TextItem& it) {
      const int a = normalize_rotation(it.rotation);
      if (a == 0 || a == 90 || a == 180 || a == 270 || it.text.empty() || !has_ascii_digit(it.text)) return false;
      static constexpr std::string_view minus = "\u2212";
      for (size_t i = 0; i < it.text.size(); ++i) {
        const char c = it.text[i];
        if ((c >= '0' && c <= '9') || c == ' ' || c == '.' || c == ',' || c == '-' || c == '+') continue;
        if (std::string_view(it.text).substr(i, minus.size()) != minus) return false;
        i += minus.size() - 1;
      }
      return true;
    });
  }

  // A drawing's figures at a slant kept: read below the page, or where
  // they stand when no text beside the drawing shares their row (a listing
  // set beside it took them for a column of its rows).
  // `rows_outside`: the rows, top and foot, of the upright lines standing
  // outside the drawing.
  using RowsOutside = std::function<const std::vector<std::pair<float, float>>&(const Rect&)>;
  static bool slanted_scale(const ProjectedLine& line, const Rect& figure, const RowsOutside& rows_outside) {
    if (!slanted_figures(line)) return false;
    const float cx = line.x + 0.5f * line.width, cy = line.y + 0.5f * line.height;
    return !holds(figure, cx, cy) || !shares_a_row(line, rows_outside(figure));
  }

  static bool shares_a_row(const ProjectedLine& line, const std::vector<std::pair<float, float>>& rows) {
    return std::any_of(rows.begin(), rows.end(), [&](const auto& r) {
      return !(r.first >= line.y + line.height || line.y >= r.second);
    });
  }

  // Gathered once a drawing: each of its figures at a slant asks them.
  static std::vector<std::pair<float, float>> upright_rows_outside(const Rect& figure,
                                                                   const std::vector<ProjectedLine>& lines) {
    std::vector<std::pair<float, float>> rows;
    for (const auto& o : lines)
      if (!slanted_line(o) && !is_blank(o.text) && !holds(figure, o.x + 0.5f * o.width, o.y + 0.5f * o.height))
        rows.emplace_back(o.y, o.y + o.height);
    return rows;
  }

  static bool slanted_sentence(const ProjectedLine& line, const Rect& figure,
                               const std::vector<ProjectedLine>& lines, const ProjectedPage& page) {
    const size_t words = whitespace_words(line.text);
    if (words >= 4) return true;
    if (words < 3 || line.items.empty()) return false;
    const float angle = line.items[0].rotation;
    const float reach = 3 * std::max(line.size, 1.0f);
    for (const auto& o : lines) {
      if (&o == &line || !slanted_line(o) || o.items.empty() || whitespace_words(o.text) < 3) continue;
      if (std::fabs(std::remainder(o.items[0].rotation - angle, 360.f)) > 1.f) continue;
      // The distance first: asking for the figure scans the page's.
      if (std::hypot(o.source_cx - line.source_cx, o.source_cy - line.source_cy) > reach) continue;
      if (figure_at(page, o.source_cx, o.source_cy) == &figure) return true;
    }
    return false;
  }

  // A column of CJK or Hangul set down the page may hold one character, a
  // paragraph's last ("文。」"): no label turned beside the text. Turned a
  // quarter the other way, such a character alone is a word too (a board's
  // "漢" and "界" each turned to face the far side, a binding line's
  // characters spaced up a page's edge), where a lone Latin letter or
  // figure turned is a tick or an axis's name.
  static bool one_character_column(const ProjectedLine& line) {
    if (line.items.empty() || std::any_of(line.items.begin(), line.items.end(), [](const TextItem& it) {
          const int a = normalize_rotation(it.rotation);
          return a != 270 && a != 90;
        }))
      return false;
    size_t east = 0, other = 0;
    for (char32_t c : utf8_decode(line.text)) {
      if (is_cjk_letter(c) || is_hangul(c))
        ++east;
      else if (is_alpha(c) || is_ascii_digit(c))
        ++other;
    }
    return east == 1 && other == 0;
  }

  // A lone letter or figure turned is a mark, but for a figure at a slant
  // by a drawing: a ruler's or an axis's figures each turned alone. An
  // axis's end figure may stand past the box of the drawing's strokes,
  // within an em of it. Kept there, it waits for the drawing's foot: read
  // in place, such figures parted the listing beside the drawing.
  static const Rect* drawing_by(const ProjectedPage& page, const ProjectedLine& line, float cx, float cy) {
    if (const Rect* f = figure_at(page, cx, cy)) return f;
    return figure_at(page, cx, cy, std::max(line.size, 1.0f));
  }

  static bool lone_slanted_figure_kept(const ProjectedLine& line, const ProjectedPage* page,
                                       const RowsOutside* rows_outside) {
    if (!page || !rows_outside || !slanted_figures(line)) return false;
    const Rect* f = drawing_by(*page, line, line.source_cx, line.source_cy);
    if (!f || drawing_by(*page, line, line.x + 0.5f * line.width, line.y + 0.5f * line.height) != f)
      return false;
    // As a row of them inside the drawing: none where text beside the
    // drawing shares its row.
    return !shares_a_row(line, (*rows_outside)(*f));
  }

  // `rows_outside`, where given, lets a drawing's scale of figures be kept.
  static bool turned_text_kept(const ProjectedLine& line, const std::vector<ProjectedLine>& lines,
                               const ProjectedPage* page, const RowsOutside* rows_outside) {
    if (letter_digit_count(line.text) < 2 && !one_character_column(line))
      return lone_slanted_figure_kept(line, page, rows_outside);
    if (page) {
      // Text at a slant is read below the page: the figure it stood in
      // is asked of where it was drawn.
      const bool slant = slanted_line(line);
      const float cx = slant ? line.source_cx : line.x + 0.5f * line.width;
      const float cy = slant ? line.source_cy : line.y + 0.5f * line.height;
      if (const Rect* f = figure_at(*page, cx, cy))
        return slant ? slanted_sentence(line, *f, lines, *page) ||
                           (rows_outside && slanted_scale(line, *f, *rows_outside))
                     : (rows_outside ? turned_figure_part(line) : turned_prose_part(line)).has_value();
    }
    return true;
  }

  // A paragraph turned a quarter inside a drawing (a framed parbox set up
  // its side) is text, not a label. Its lines stand side by side across
  // the turn, a line's thickness apart: some line holds four words or
  // more and the paragraph six or more, mostly letters. Ticks turned along
  // an axis stand further apart, a word or two each: the drawing's labels,
  // read as the line they make. The paragraphs' runs, if any.
  static std::optional<std::vector<bool>> turned_prose(const ProjectedLine& line) {
    const size_t n = line.items.size();
    std::vector<size_t> across(n);
    for (size_t k = 0; k < n; ++k) {
      const int a = normalize_rotation(line.items[k].rotation);
      if (a != 90 && a != 270) return std::nullopt;
      across[k] = k;
    }
    // Set flat, a turned run keeps its place across the turn as its x.
    std::stable_sort(across.begin(), across.end(),
                     [&](size_t p, size_t q) { return total_less(line.items[p].x, line.items[q].x); });
    std::vector<bool> keep(n, false);
    bool any = false;
    const bool figures = std::any_of(line.items.begin(), line.items.end(), [](const TextItem& it) {
      return has_ascii_digit(it.text);
    });
    std::vector<bool> noted(n, false);
    // A word naming a thing: three letters in a row, two of them lower case.
    auto named = [](std::string_view t) {
      size_t run = 0, lower = 0;
      for (char32_t c : utf8_decode(t)) {
        if (!is_alpha(c)) {
          run = lower = 0;
          continue;
        }
        ++run;
        lower += is_lower(c);
        if (run >= 3 && lower >= 2) return true;
      }
      return false;
    };
    // The labels set apart along the row, each its pieces' text.
    std::vector<std::string> texts;
    for (size_t g = 0; g < n;) {
      size_t e = g + 1;
      float reach = line.items[across[g]].x + line.items[across[g]].width;
      for (; e < n; ++e) {
        const auto& it = line.items[across[e]];
        if (it.x > reach + std::max(it.width, 1.0f)) break;
        reach = std::max(reach, it.x + it.width);
      }
      texts.emplace_back();
      for (size_t k = g; k < e; ++k) texts.back() += line.items[across[k]].text + " ";
      size_t longest = 0, words = 0, letters = 0, marks = 0;
      for (size_t k = g; k < e; ++k) {
        const std::string& t = line.items[across[k]].text;
        longest = std::max(longest, whitespace_words(t));
        words += whitespace_words(t);
        for (char32_t c : utf8_decode(t)) {
          if (is_alpha(c))
            ++letters;
          else if (!is_space(c))
            ++marks;
        }
      }
      // A note turned up beside a chart's point, set a word at a time
      // ("TSC Finale Meet", "Ralph Hicken" by a swimmer's times), names
      // its event in words: text, as the chart's upright notes are, on a
      // row with no figures. A tick is a word alone; an axis's name beside
      // the figures of its scale is read with them. Two names, or three
      // words one of them a name: a word broken at a glyph ("imag e") is
      // no note. Counted over the group's text, its runs' words parted by
      // spaces, and only where the row holds no figures.
      auto names = [&] {
        const std::string_view t = texts.back();
        size_t n = 0;
        for (size_t a = 0, b; a < t.size(); a = b + 1) {
          b = std::min(t.find(' ', a), t.size());
          n += named(t.substr(a, b - a));
        }
        return n;
      };
      if (longest >= 4 && words >= 6 && letters >= 4 * marks) {
        for (size_t k = g; k < e; ++k) keep[across[k]] = true;
        any = true;
      } else if (!figures && letters >= 4 * marks) {
        if (const size_t n = names(); n >= 2 || (words >= 3 && n >= 1))
          for (size_t k = g; k < e; ++k) noted[across[k]] = true;
      }
      g = e;
    }
    // A row of four labels or more turned alike, each naming a thing in a
    // word of its own ("hectometer 1" to "hectometer 4" beside a drawing's
    // posts), is the drawing's text as upright names are: ticks are figures.
    if (!any && texts.size() >= 4 && std::all_of(texts.begin(), texts.end(), named) &&
        std::all_of(line.items.begin(), line.items.end(),
                    [&](const TextItem& it) { return it.rotation == line.items[0].rotation; })) {
      std::fill(keep.begin(), keep.end(), true);
      any = true;
    }
    // Notes stand alone only where no rule above keeps the row: a row's
    // text wins over its notes.
    if (!any && std::find(noted.begin(), noted.end(), true) != noted.end()) {
      keep = std::move(noted);
      any = true;
    }
    if (!any) return std::nullopt;
    return keep;
  }

  // The line's turned paragraphs alone, as a line of their own.
  static std::optional<ProjectedLine> turned_prose_part(const ProjectedLine& line) {
    const auto keep = turned_prose(line);
    if (!keep) return std::nullopt;
    return line_part(line, [&](size_t k) { return (*keep)[k]; });
  }

  // What of a line turned a quarter inside a drawing is read: its
  // paragraphs, else the whole line when it is a row of the drawing's
  // figures (a track plan's kilometre posts, a chart's years under its
  // bars beside the axis's name), two runs with a digit or more and two
  // runs in three. A lone turned tag or word beside the text stays with
  // its drawing: read where the drawing ends, it parted the paragraph it
  // stood beside.
  static std::optional<ProjectedLine> turned_figure_part(const ProjectedLine& line) {
    if (auto prose = turned_prose_part(line)) return prose;
    size_t figures = 0;
    for (const auto& it : line.items) {
      const int a = normalize_rotation(it.rotation);
      if (a != 90 && a != 270) return std::nullopt;
      // A figure is digits and their signs: a counter's code ("I19", "K4")
      // names a thing, read as the drawing's other names are.
      figures += has_ascii_digit(it.text) &&
                 std::none_of(it.text.begin(), it.text.end(), [](char c) {
                   return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
                 });
    }
    if (figures < 2 || 3 * figures < 2 * line.items.size()) return std::nullopt;
    return line;
  }

  bool turned_text_kept(const ProjectedLine& line) const {
    const RowsOutside rows = [this](const Rect& f) -> const std::vector<std::pair<float, float>>& {
      for (const auto& [figure, spans] : rows_outside_)
        if (figure == &f) return spans;
      return rows_outside_.emplace_back(&f, upright_rows_outside(f, L_)).second;
    };
    return turned_text_kept(line, L_, in_.page, &rows);
  }

  // The drawing a line turned a quarter stands in.
  const Rect* turned_in_figure(const ProjectedLine& line) const {
    if (!in_.page || slanted_line(line)) return nullptr;
    return figure_at(*in_.page, line.x + 0.5f * line.width, line.y + 0.5f * line.height);
  }

  // Held for the drawing's foot, it stands there: blocks are placed by
  // their boxes after.
  // `figures`: whether it is a row of figures, where the caller has asked.
  void hold_after(const Rect& figure, ProjectedLine line, std::optional<bool> figures = std::nullopt) {
    const float foot = figure.y + figure.height;
    line.y = foot;
    // Asked once: the held lines are looked over on every line read after.
    if (!figures) figures = slanted_figures(line);
    turned_after_.push_back({foot, std::move(line), *figures});
  }

  // The turned paragraphs held for the drawing's end, each a paragraph of
  // its own once the lines read have passed the drawing's foot.
  void release_turned_after(float y) {
    // A drawing's row of turned figures beside a listing is left with the
    // drawing: read where the drawing ends, it broke the listing in two.
    if (!code_.empty())
      std::erase_if(turned_after_, [&](const TurnedAfter& t) {
        return t.foot < y && !t.figures && !turned_prose(t.line);
      });
    // Figures at a slant, words a reader reads, wait out the listing
    // instead, read after it, and the paragraph open after it: released
    // there, they broke it in two ("appear-" and "ance" apart).
    const bool wait = (!code_.empty() || para_.has_value()) && !std::isinf(y);
    auto due = [&](const TurnedAfter& t) { return t.foot < y && !(wait && t.figures); };
    if (std::none_of(turned_after_.begin(), turned_after_.end(), due)) return;
    flush_paragraph();
    flush_code();
    reset_state();
    // A drawing's figures at a slant held for one foot read as one row.
    std::optional<std::pair<float, PendingParagraph>> row;
    auto flush_row = [&] {
      if (row)
        if (auto b = paragraph_block(std::move(row->second))) out_.push_back(std::move(*b));
      row.reset();
    };
    std::erase_if(turned_after_, [&](const TurnedAfter& t) {
      if (!due(t)) return false;
      if (t.figures && row && row->first == t.foot) {
        paragraph_append(row->second, t.line);
        return true;
      }
      flush_row();
      if (t.figures)
        row.emplace(t.foot, paragraph_from_line(t.line));
      else if (auto b = paragraph_block(paragraph_from_line(t.line)))
        out_.push_back(std::move(*b));
      return true;
    });
    flush_row();
  }

  // The upright pieces of a line, or its turned ones, as a line of their
  // own, their text joined as the line's was.
  static ProjectedLine line_part(const ProjectedLine& l, bool turned) {
    return line_part(
        l, [&](size_t k) { return item_rotated(l.items[k]) == turned; }, !turned);
  }

  // The pieces of a line that `take` picks, as a line of their own.
  static ProjectedLine line_part(const ProjectedLine& l, const std::function<bool(size_t)>& take,
                                 bool upright = false) {
    ProjectedLine part = l;
    part.items.clear();
    part.components.clear();
    part.text.clear();
    float inf = std::numeric_limits<float>::infinity();
    float x0 = inf, y0 = inf, x1 = -inf, y1 = -inf;
    for (size_t k = 0; k < l.items.size(); ++k) {
      const TextItem& it = l.items[k];
      if (!take(k)) continue;
      if (!part.items.empty()) {
        char32_t sep = gap_separator(part.items.back(), it);
        if (last_char(part.text) != sep) utf8_append(part.text, sep);
      }
      part.text += it.text;
      x0 = fmin_nan(x0, it.x), y0 = fmin_nan(y0, it.y);
      x1 = fmax_nan(x1, it.x + it.width), y1 = fmax_nan(y1, it.y + it.height);
      part.items.push_back(it);
      if (k < l.components.size()) part.components.push_back(l.components[k]);
    }
    if (std::isfinite(x0) && std::isfinite(x1) && std::isfinite(y0) && std::isfinite(y1)) {
      part.indent += x0 - l.x;
      part.x = x0, part.width = x1 - x0;
      part.y = y0, part.height = y1 - y0;
      // Turned pieces keep where the line was drawn: a slant is asked of it.
      if (upright) part.source_cx = 0.5f * (x0 + x1), part.source_cy = 0.5f * (y0 + y1);
    }
    return part;
  }

  // The text's edge: where the lines that open with no typewriter name start.
  static std::optional<float> text_edge(const std::vector<ProjectedLine>& lines) {
    std::vector<float> lefts;
    for (const auto& l : lines)
      if (!is_blank(l.text) && !l.items.empty() && !item_style(l.items[0]).code) lefts.push_back(l.x);
    return percentile(lefts, 0.1);
  }

  // A line wholly in a right-to-left script was read from the right, its
  // brackets and stops placed as in a paragraph of that script. Set flush
  // left a line's step under a line of Latin text left open, it goes on
  // that line's paragraph, whose direction is that of its first letter: a
  // Hebrew stretch wrapped to a line's start ("(he/him/" over
  // "\u05D4\u05D5\u05D0/\u05D0\u05EA\u05D4)") read its closing bracket
  // first. It is read again as seen, from the left. A line of the script's
  // own paragraph is set flush right, or fills the measure.
  static const std::vector<ProjectedLine>& with_right_to_left_lines_read_on(
      const std::vector<ProjectedLine>& lines, std::vector<ProjectedLine>& own) {
    auto goes_on = [](const ProjectedLine& a, const ProjectedLine& b) {
      const auto [rtl, ltr] = letter_directions(b.text);
      if (rtl == 0 || ltr > 0 || b.items.size() != 1 || !b.items[0].spans.empty()) return false;
      if (first_letter_right_to_left(a.text) != false || ends_sentence(trim_end(a.text))) return false;
      if (b.components.size() == 1)
        for (const auto& c : b.components[0])
          if (item_style(c) != item_style(b.items[0])) return false;
      const float em = std::max({a.size, b.size, 1.0f});
      const float gap = b.y - (a.y + a.height);
      return gap >= -0.5f * em && gap <= 0.5f * em && b.x >= a.x - 0.5f * em && b.x <= a.x + 3 * em &&
             b.x + b.width < a.x + a.width - em;
    };
    auto read_again = [](const ProjectedLine& b) -> std::optional<std::string> {
      const std::string& text = b.items[0].text;
      if (trim(b.text) != trim(text)) return std::nullopt;
      auto r = visual_to_logical(logical_to_visual(text, true), {}, false);
      if (!r || r->text == text) return std::nullopt;
      return std::move(r->text);
    };
    bool any = false;
    for (size_t k = 1; k < lines.size() && !any; ++k)
      any = goes_on(lines[k - 1], lines[k]) && read_again(lines[k]);
    if (!any) return lines;
    if (&own != &lines) own = lines;
    for (size_t k = 1; k < own.size(); ++k) {
      if (!goes_on(own[k - 1], own[k])) continue;
      auto text = read_again(own[k]);
      if (!text) continue;
      ProjectedLine& b = own[k];
      b.text = *text;
      b.items[0].text = std::move(*text);
      if (!b.components.empty()) b.components[0].clear();
    }
    return own;
  }

  // A name set in typewriter type in the margin on a line of its own (the
  // doc package's, where the description under it opens a paragraph of
  // its own): the name is its paragraph's, as a name set beside a first
  // line is, and is glued in front of the line under it. The line under
  // it is prose at the text's edge (or opens with a name beside it), a
  // line's white or so below; a listing's line or a numbered one is no
  // description.
  static const std::vector<ProjectedLine>& with_lone_margin_names_glued(
      const ClassifyInput& in, const std::vector<ProjectedLine>& lines, std::vector<ProjectedLine>& own) {
    if (in.toc_page || in.index_page) return lines;
    const auto left = text_edge(lines);
    if (!left) return lines;
    auto lone_name = [&](const ProjectedLine& l) {
      if (is_blank(l.text) || l.items.size() != 1 || !item_style(l.items[0]).code ||
          line_pieces(l).size() != 1)
        return false;
      // A command's name or a word ("\\name*", "\\module_name:", "option"):
      // a formula's source or an environment's opening is an example's.
      auto t = trim(l.text);
      if (t.starts_with('\\')) t.remove_prefix(1);
      if (t.ends_with('*')) t.remove_suffix(1);
      return t.size() >= 2 &&
             std::all_of(
                 t.begin(), t.end(),
                 [](char c) { return std::isalpha(uint8_t(c)) || c == '@' || c == '_' || c == ':'; }) &&
             l.x + l.width <= *left - 2;
    };
    auto next_text = [&](const std::vector<ProjectedLine>& ls, size_t k) {
      size_t j = k + 1;
      while (j < ls.size() && is_blank(ls[j].text)) ++j;
      return j;
    };
    auto description = [&](const ProjectedLine& name, const ProjectedLine& l) {
      if (l.monospace || code_share(l) >= 0.5 || l.items.empty()) return false;
      const float h = std::max({name.height, l.height, 1.0f});
      const float gap = l.y - (name.y + name.height);
      if (gap < 0 || gap > 2 * h) return false;
      // Its text at the text's edge, or after a name of its own beside it,
      // in words of prose: an index's letter, a head in bold or a table's
      // row is no description.
      size_t first = 0;
      if (l.items.size() >= 2 && item_style(l.items[0]).code && l.items[0].x + l.items[0].width <= *left - 2)
        first = 1;
      if (l.items[first].x < *left - 1) return false;
      if (l.bold || std::count(l.text.begin(), l.text.end(), ' ') < 3) return false;
      size_t letters = 0, other = 0;
      for (char32_t c : utf8_decode(l.text))
        if (!is_space(c)) (is_alpha(c) ? letters : other)++;
      if (letters < 3 * other) return false;
      char32_t c = first_char(trim(l.items[first].text));
      return is_alpha(c) || c == U'\u201c' || c == U'"';
    };
    bool any = false;
    for (size_t k = 0; k < lines.size() && !any; ++k) {
      const size_t j = next_text(lines, k);
      any = lone_name(lines[k]) && j < lines.size() && description(lines[k], lines[j]);
    }
    if (!any) return lines;
    if (&own != &lines) own = lines;
    for (size_t k = 0; k < own.size(); ++k) {
      const size_t j = next_text(own, k);
      if (!lone_name(own[k]) || j >= own.size() || !description(own[k], own[j])) continue;
      ProjectedLine& name = own[k];
      ProjectedLine& l = own[j];
      if (l.components.size() == l.items.size())
        l.components.insert(l.components.begin(),
                            name.components.size() == 1 ? name.components[0] : std::vector<TextItem>{});
      l.items.insert(l.items.begin(), name.items[0]);
      l.text = std::string(trim(name.text)) + " " + l.text;
      l.width = l.x + l.width - name.x;
      l.indent += name.x - l.x;
      l.x = name.x;
      name.text.clear();
      name.items.clear();
      name.components.clear();
    }
    return own;
  }

  // Names set in typewriter type in the margin, one over another, beside
  // a listing's numbered lines (a documented package's variables, stacked
  // down the margin beside their declarations): the margins' names and the
  // listing's lines are set on steps of their own, so a name falls on a
  // code line's baseline or near it. It is no part of that line: it is
  // taken off, and stands before the listing with the names beside it.
  // A listing set beside the picture it draws (a table drawn by its
  // source, the source to the right): the picture's labels and the
  // listing's lines share lines of the page, the listing's at one left edge
  // in typewriter type, the labels left of it a white apart and in another
  // face. Read across, each line held a label or two and a piece of code,
  // and the lines a table. The picture's words come first, then the
  // listing whole.
  static const std::vector<ProjectedLine>& with_listings_apart_from_pictures(
      const ClassifyInput& in, const std::vector<ProjectedLine>& lines, std::vector<ProjectedLine>& own) {
    if (in.toc_page || in.index_page) return lines;
    // Where a line's code begins: the first of the typewriter pieces that
    // run to its end, none before them (a line's own inline code has words
    // after it or before it a word space away).
    auto code_from = [](const ProjectedLine& l) -> std::optional<size_t> {
      size_t m = l.items.size();
      while (m > 0 && (item_style(l.items[m - 1]).code || is_blank(l.items[m - 1].text))) --m;
      if (m == l.items.size()) return std::nullopt;
      for (size_t k = 0; k < m; ++k)
        if (item_style(l.items[k]).code) return std::nullopt;
      while (m < l.items.size() && is_blank(l.items[m].text)) ++m;
      return m;
    };
    // Labels hold a letter and no typewriter piece (a glyph table's row,
    // its glyphs and then their codes, is no picture beside a listing).
    auto label_words = [](const ProjectedLine& l, size_t to) {
      bool word = false;
      for (size_t k = 0; k < to; ++k) {
        if (!is_blank(l.items[k].text) && item_style(l.items[k]).code) return false;
        for (char32_t c : utf8_decode(l.items[k].text))
          if (is_alpha(c)) word = true;
        if (k < l.components.size())
          for (const auto& c : l.components[k])
            if (!is_blank(c.text) && item_style(c).code) return false;
      }
      return word;
    };
    auto right_end = [](const ProjectedLine& l, size_t to) {
      float r = -std::numeric_limits<float>::infinity();
      for (size_t k = 0; k < to; ++k)
        if (!is_blank(l.items[k].text)) r = std::max(r, l.items[k].x + l.items[k].width);
      return r;
    };
    std::vector<size_t> text;
    for (size_t k = 0; k < lines.size(); ++k)
      if (!is_blank(lines[k].text) && !lines[k].items.empty()) text.push_back(k);
    struct Run {
      size_t from, to;  // indices into text
      float x;
    };
    std::vector<Run> runs;
    for (size_t a = 0; a < text.size();) {
      // A run opens on a line of code or a line with code after labels and
      // goes on while lines step down at the listing's leading.
      auto m = code_from(lines[text[a]]);
      if (!m) {
        ++a;
        continue;
      }
      float x = lines[text[a]].items[*m].x;
      size_t b = a + 1, mixed = *m > 0 ? 1 : 0, code_lines = 1, last_code = a, beside = mixed;
      while (b < text.size()) {
        const auto &up = lines[text[b - 1]], &l = lines[text[b]];
        const float h = std::max({up.height, l.height, 1.0f}), em = std::max(l.size, 1.0f);
        if (l.y - up.y > 2 * h || l.y < up.y - 0.5f * h) break;
        auto n = code_from(l);
        if (n) {
          const float cx = l.items[*n].x;
          if (*n > 0 && right_end(l, *n) > std::min(x, cx) - em) break;
          x = std::min(x, cx);
          if (*n > 0) ++mixed, ++beside;
          ++code_lines;
          last_code = b;
        } else if (!(right_end(l, l.items.size()) < x - em) || !label_words(l, l.items.size())) {
          break;
        } else {
          ++mixed;
        }
        ++b;
      }
      b = last_code + 1;
      // Most of the listing's lines stand alone: where each line holds
      // labels before its code, the code is a table's column of names.
      const size_t alone = code_lines - beside;
      if (code_lines >= 3 && mixed >= 2 && alone >= 2 && alone >= beside) runs.push_back(Run{a, b, x});
      a = b;
    }
    // Each run's labels: left of the listing by a white, with a word in them.
    std::erase_if(runs, [&](const Run& r) {
      size_t labelled = 0;
      for (size_t q = r.from; q < r.to; ++q) {
        const auto& l = lines[text[q]];
        const float em = std::max(l.size, 1.0f);
        auto n = code_from(l);
        const size_t to = n ? *n : l.items.size();
        if (to == 0) {
          if (l.items[0].x < r.x - 1.5f) return true;
          continue;
        }
        if (right_end(l, to) > r.x - em || !label_words(l, to)) return true;
        ++labelled;
      }
      // Source, not a column of names: braces in two of its lines or more.
      size_t braced = 0;
      for (size_t q = r.from; q < r.to; ++q) {
        const auto& l = lines[text[q]];
        auto n = code_from(l);
        if (!n) continue;
        for (size_t k = *n; k < l.items.size(); ++k)
          if (l.items[k].text.find_first_of("{}") != std::string::npos) {
            ++braced;
            break;
          }
      }
      return labelled < 2 || braced < 2;
    });
    if (runs.empty()) return lines;
    auto part = [](const ProjectedLine& l, size_t from, size_t to) {
      ProjectedLine out = l;
      out.items.assign(l.items.begin() + long(from), l.items.begin() + long(to));
      if (l.components.size() == l.items.size())
        out.components.assign(l.components.begin() + long(from), l.components.begin() + long(to));
      else
        out.components.clear();
      // The listing's part keeps the line's own spaces.
      std::string_view t = trim(l.text);
      if (from > 0 && to == l.items.size()) {
        auto first = trim(l.items[from].text);
        size_t at = t.rfind(first);
        out.text = at == std::string_view::npos ? std::string() : std::string(trim(t.substr(at)));
      } else {
        out.text.clear();
      }
      if (out.text.empty())
        for (const auto& it : out.items)
          if (!is_blank(it.text)) {
            if (!out.text.empty()) out.text += ' ';
            out.text += trim(it.text);
          }
      float x0 = std::numeric_limits<float>::infinity(), x1 = -x0;
      for (const auto& it : out.items) {
        x0 = std::min(x0, it.x);
        x1 = std::max(x1, it.x + it.width);
      }
      out.indent += x0 - l.x;
      out.x = x0;
      out.width = std::max(0.0f, x1 - x0);
      bool mono = !out.items.empty();
      for (const auto& it : out.items)
        if (!is_blank(it.text) && !item_style(it).code) mono = false;
      out.monospace = mono;
      return out;
    };
    std::vector<ProjectedLine> next;
    size_t k = 0;
    for (const auto& r : runs) {
      for (; k < text[r.from]; ++k) next.push_back(lines[k]);
      std::vector<ProjectedLine> labels, code;
      for (; k < text[r.to - 1] + 1; ++k) {
        const auto& l = lines[k];
        if (is_blank(l.text) || l.items.empty()) continue;
        auto n = code_from(l);
        const size_t to = n ? *n : l.items.size();
        if (to > 0) labels.push_back(part(l, 0, to));
        if (n) code.push_back(part(l, *n, l.items.size()));
      }
      for (auto& l : labels) next.push_back(std::move(l));
      for (auto& l : code) next.push_back(std::move(l));
    }
    for (; k < lines.size(); ++k) next.push_back(lines[k]);
    own = std::move(next);
    return own;
  }

  // A listing's line number, alone or run into its code in one piece
  // ("120 \\bool_new:N"): the pieces after the number in typewriter type.
  static bool number_then_code(const ProjectedLine& l, size_t k) {
    auto w = trim(l.items[k].text);
    size_t digits = 0;
    while (digits < w.size() && w[digits] >= '0' && w[digits] <= '9') ++digits;
    if (digits == 0 || digits > 5) return false;
    if (digits == w.size()) return true;
    if (w[digits] != ' ') return false;
    if (k < l.components.size() && l.components[k].size() > 1) {
      const auto& parts = l.components[k];
      return trim(parts[0].text) == w.substr(0, digits) &&
             std::all_of(parts.begin() + 1, parts.end(),
                         [](const TextItem& p) { return is_blank(p.text) || item_style(p).code; });
    }
    return false;
  }

  // A listing's guard line after its number ("133 ⟨*class⟩"):
  // the docstrip guard in the text's face.
  static bool numbered_guard(std::string_view t) {
    t = trim(t);
    size_t digits = 0;
    while (digits < t.size() && t[digits] >= '0' && t[digits] <= '9') ++digits;
    if (digits == 0 || digits > 5 || digits >= t.size() || t[digits] != ' ') return false;
    t = trim(t.substr(digits));
    return opens_guard(t) && closes_guard(t);
  }

  static const std::vector<ProjectedLine>& with_margin_names_off_listings(
      const ClassifyInput& in, const std::vector<ProjectedLine>& lines, std::vector<ProjectedLine>& own,
      std::vector<std::vector<SideName>>& names) {
    if (in.toc_page || in.index_page) return lines;
    const auto left = text_edge(lines);
    if (!left) return lines;
    // Where the listing's numbers stand before their code, on a line of
    // their own or after a bold label.
    std::vector<float> number_lefts;
    for (const auto& l : lines)
      for (size_t k = 0; k < 2 && k < l.items.size(); ++k) {
        if (k == 1 && (item_style(l.items[0]).code || !item_style(l.items[0]).bold)) break;
        if (!number_then_code(l, k)) continue;
        const auto w = trim(l.items[k].text);
        const bool alone = std::all_of(w.begin(), w.end(), [](char c) { return c >= '0' && c <= '9'; });
        if (!alone || (k + 1 < l.items.size() && item_style(l.items[k + 1]).code))
          number_lefts.push_back(l.items[k].x);
        break;
      }
    // A label of words in bold in the margin (a block's label over two
    // lines, "Pass on the" over "unknown options"), beside a listing's
    // numbered lines: its number stands where another of the listing's
    // numbers does, an em or more right of the label.
    auto label_of = [&](const ProjectedLine& l) -> std::optional<SideName> {
      if (l.items.size() < 2) return std::nullopt;
      const auto &a = l.items[0], &b = l.items[1];
      const float em = std::max(l.size, 1.0f);
      const auto t = trim(a.text);
      if (item_style(a).code || !item_style(a).bold || a.x + a.width > b.x - em ||
          std::none_of(t.begin(), t.end(), [](char c) { return (c | 0x20) >= 'a' && (c | 0x20) <= 'z'; }))
        return std::nullopt;
      if (number_then_code(l, 1)) {
        for (size_t k = 2; k < l.items.size(); ++k)
          if (!is_blank(l.items[k].text) && !item_style(l.items[k]).code) return std::nullopt;
      } else {
        std::string rest;
        for (size_t k = 1; k < l.items.size(); ++k) {
          if (item_style(l.items[k]).code) return std::nullopt;
          rest += l.items[k].text;
        }
        if (!numbered_guard(rest)) return std::nullopt;
      }
      if (std::count_if(number_lefts.begin(), number_lefts.end(),
                        [&](float x) { return std::fabs(x - b.x) <= 1.5f; }) < 2)
        return std::nullopt;
      return SideName{std::string(t), false};
    };
    auto name_of = [&](const ProjectedLine& l) -> std::optional<SideName> {
      if (auto label = label_of(l)) return label;
      // A name run into its line's number is read with the number.
      if (l.items.size() < 2 || margin_name_at_number(l)) return std::nullopt;
      const auto& a = l.items[0];
      auto t = trim(a.text);
      if (!item_style(a).code || t.size() < 2 || t.front() != '\\' || t.find(' ') != std::string_view::npos ||
          a.x + a.width > *left - 2)
        return std::nullopt;
      // The rest at the text's edge or in from it: a listing's number and
      // code, or a numbered blank line's number alone. A line of code that
      // opens with the name itself is the name's syntax, set beside it.
      const bool numbered = number_then_code(l, 1);
      if (!numbered && trim(l.items[1].text).starts_with(t)) return std::nullopt;
      for (size_t k = 1; k < l.items.size(); ++k) {
        const auto& it = l.items[k];
        if (is_blank(it.text)) continue;
        if (it.x < *left - 1.5f || (!item_style(it).code && !(k == 1 && numbered))) return std::nullopt;
      }
      return SideName{std::string(t)};
    };
    // A label's line of its own: the label's lines keep a leading of their
    // own, so one may stand over the listing's first line or beside none of
    // its numbers. Its words in bold, at the label's size and edge, stand
    // within two lines of a line of the label beside a number.
    auto lone_label = [&](size_t k) -> std::optional<SideName> {
      const auto& l = lines[k];
      if (l.items.size() != 1) return std::nullopt;
      const auto& a = l.items[0];
      const auto t = trim(a.text);
      if (item_style(a).code || !item_style(a).bold || !a.font_size ||
          std::none_of(t.begin(), t.end(), [](char c) { return (c | 0x20) >= 'a' && (c | 0x20) <= 'z'; }))
        return std::nullopt;
      const float em = *a.font_size;
      for (const auto& o : lines) {
        if (&o == &l || std::fabs(o.y - l.y) > 2.2f * em || !label_of(o)) continue;
        const auto& b = o.items[0];
        if (b.font_size && std::fabs(*b.font_size - em) <= 0.05f * em && std::fabs(b.x - a.x) <= 1.5f &&
            a.x + a.width <= o.items[1].x - em)
          return SideName{std::string(t), false};
      }
      return std::nullopt;
    };
    std::vector<std::optional<SideName>> found(lines.size());
    for (size_t k = 0; k < lines.size(); ++k) {
      found[k] = name_of(lines[k]);
      if (!found[k]) found[k] = lone_label(k);
    }
    // A command's name in the margin on a line of its own (letters, "@",
    // and the "_" and ":" of LaTeX3 names, alone after its backslash), a
    // step or two over a numbered listing's line (the doc package sets the
    // name of the macro a listing defines so, beside its code, amid the
    // listing's lines): wholly left of the text's edge, it is no line of
    // the listing. One is enough: no other line's piece goes with it.
    auto numbered_line = [&](size_t k) {
      const auto& l = lines[k];
      return !l.items.empty() && number_then_code(l, 0) &&
             (l.items.size() == 1 || item_style(l.items[1]).code ||
              (!l.components.empty() && l.components[0].size() > 1));
    };
    std::vector<std::optional<SideName>> lone(lines.size());
    bool any_lone = false;
    // Left of every line not in typewriter type: out in the margin, not an
    // example's code at the text's edge with its picture beside it.
    float prose_left = std::numeric_limits<float>::infinity();
    for (const auto& l : lines)
      if (!is_blank(l.text) && !l.items.empty() && !item_style(l.items[0]).code) prose_left = std::min(prose_left, l.x);
    for (size_t k = 0; k + 1 < lines.size(); ++k) {
      const auto& l = lines[k];
      if (l.items.size() != 1 || found[k]) continue;
      const auto& a = l.items[0];
      const auto t = trim(a.text);
      if (!item_style(a).code || !(command_name(t) || dotted_function_name(t)) || a.x + a.width > *left - 2 ||
          a.x + a.width > prose_left - 2 ||
          std::none_of(t.begin() + 1, t.end(), [](char c) { return (c | 0x20) >= 'a' && (c | 0x20) <= 'z'; }))
        continue;
      size_t down = k + 1;
      while (down < lines.size() && is_blank(lines[down].text)) ++down;
      if (down >= lines.size() || !numbered_line(down)) continue;
      const auto& below = lines[down];
      const float h = std::max({l.height, below.height, 1.0f});
      if (below.y - l.y > 2.5f * h || l.y >= below.y || below.x < *left - 1.5f) continue;
      // The line's code a word space or so after its number, no picture's
      // rows counted down beside their squares.
      const auto& number = below.components.empty() || below.components[0].size() < 2 ? below.items[0]
                                                                                       : below.components[0][0];
      std::optional<float> code_x;
      if (below.components.size() == below.items.size() && !below.components.empty() &&
          below.components[0].size() > 1) {
        for (size_t q = 1; q < below.components[0].size() && !code_x; ++q)
          if (!is_blank(below.components[0][q].text)) code_x = below.components[0][q].x;
      } else if (below.items.size() > 1) {
        code_x = below.items[1].x;
      }
      if (code_x && *code_x - (number.x + number.width) > 2 * std::max(below.size, 1.0f)) continue;
      // The listing counts up by one a line about it: a board's ranks
      // count down beside the squares.
      auto number_of = [&](size_t q) -> std::optional<long> {
        if (!numbered_line(q)) return std::nullopt;
        const auto w = trim(lines[q].items[0].text);
        size_t d = 0;
        while (d < w.size() && w[d] >= '0' && w[d] <= '9') ++d;
        return std::stol(std::string(w.substr(0, d)));
      };
      const auto n = number_of(down);
      std::optional<long> before, after;
      for (size_t q = k; q-- > 0 && !before;) before = number_of(q);
      for (size_t q = down + 1; q < lines.size() && !after; ++q) after = number_of(q);
      if (!n || ((before || after) && !(before && *before + 1 == *n) && !(after && *after == *n + 1))) continue;
      // A LaTeX3 name stands over a line of code, or over a numbered blank
      // line of a listing counting on about it: a name of another kind
      // with a colon in it (lollipop's "\DefineTextBlock:Month") ends a
      // listing over the page's number, a number alone.
      if (t.find_first_of("_:") != std::string_view::npos && !code_x && !before && !after) continue;
      lone[k] = SideName{std::string(t)};
      any_lone = true;
    }
    // Two such lines at least, so that a lone name glued to a listing's line
    // by its own step is left as it was read, beside a numbered listing.
    size_t count = 0, counting = 0;
    std::optional<long> last;
    for (size_t i = 0; i < lines.size(); ++i) {
      const auto& l = lines[i];
      // A name whose line's number is read past it is one of them too,
      // though read with its line.
      if (found[i] || number_read_past_name(l)) ++count;
      // The listing's numbers, before its code, alone or in one piece with it.
      for (size_t k = 0; k < l.items.size() && k < 2; ++k) {
        auto w = trim(l.items[k].text);
        size_t d = 0;
        while (d < w.size() && d < 6 && w[d] >= '0' && w[d] <= '9') ++d;
        const bool alone =
            d > 0 && d == w.size() && k + 1 < l.items.size() && item_style(l.items[k + 1]).code;
        if (d == 0 || d > 5 || !(alone || (d < w.size() && number_then_code(l, k)))) continue;
        const long n = std::stol(std::string(w.substr(0, d)));
        if (last && n == *last + 1) ++counting;
        last = n;
        break;
      }
    }
    if (count < 2 || counting < 2) {
      // No numbered listing: a name beside a listing's first line, under
      // a line of prose (the last of names stacked down the margin beside
      // a description, the code it shows set under it), is taken off the
      // code alike. The rest of the line is code in full.
      std::vector<std::optional<SideName>> beside(lines.size());
      bool any = false;
      for (size_t k = 1; k < lines.size(); ++k) {
        if (!found[k] || !found[k]->code || lines[k].items.size() < 2) continue;
        // The code at the text's edge: a name left of a table's later
        // column ("\LARGE" beside a sample over "\huge") is the table's.
        if (lines[k].items[1].x > *left + 2 * std::max(lines[k].size, 1.0f)) continue;
        size_t j = k;
        while (j > 0 && is_blank(lines[j - 1].text)) --j;
        if (j == 0 || lines[j - 1].monospace || code_share(lines[j - 1]) >= 0.5) continue;
        double code = 0, all = 0;
        for (size_t q = 1; q < lines[k].items.size(); ++q) {
          const auto& it = lines[k].items[q];
          // Chinese set in a face of fixed widths reads as typewriter:
          // such a line is a description, no code.
          auto count_piece = [&](const TextItem& t) {
            const auto u = utf8_decode(trim(t.text));
            all += double(u.size());
            if (item_style(t).code && std::none_of(u.begin(), u.end(), is_cjk_letter))
              code += double(u.size());
          };
          if (it.spans.empty())
            count_piece(it);
          else
            for (const auto& span : it.spans) count_piece(span);
        }
        // Code that names a command: a value alone ("10mm" beside a
        // parameter's name) is a table's cell.
        bool command = false;
        for (size_t q = 1; q < lines[k].items.size() && !command; ++q)
          command = lines[k].items[q].text.find('\\') != std::string::npos;
        if (all > 0 && code / all >= 0.9 && command) beside[k] = std::move(found[k]), any = true;
      }
      if (!any && !any_lone) return lines;
      found = std::move(beside);
    }
    for (size_t k = 0; k < lines.size(); ++k)
      if (lone[k] && !found[k]) found[k] = std::move(lone[k]);
    if (&own != &lines) own = lines;
    names.assign(own.size(), {});
    for (size_t k = 0; k < own.size(); ++k) {
      auto& n = found[k];
      if (!n) continue;
      ProjectedLine& l = own[k];
      if (l.items.size() == 1) {
        // A label's line of its own reads as white.
        names[k].push_back(std::move(*n));
        l.text.clear();
        l.items.clear();
        l.components.clear();
        continue;
      }
      // The line's own text keeps the listing's spaces.
      std::string_view rest = trim(l.text);
      const bool cut = rest.starts_with(n->text);
      names[k].push_back(std::move(*n));
      if (cut) l.text = std::string(trim(rest.substr(names[k].back().text.size())));
      l.items.erase(l.items.begin());
      if (l.components.size() == l.items.size() + 1) l.components.erase(l.components.begin());
      if (!cut) {
        l.text.clear();
        for (const auto& it : l.items)
          if (!is_blank(it.text)) {
            if (!l.text.empty()) l.text += ' ';
            l.text += trim(it.text);
          }
      }
      const float x = l.items.front().x;
      l.indent += x - l.x;
      l.width = std::max(0.0f, l.x + l.width - x);
      l.x = x;
    }
    return own;
  }

  // Whether the first k items of a line are a command's name in typewriter
  // type, one word, alone or followed by its kind in italics within
  // parentheses: the doc package's names set in the margin ("theindex
  // (env.)", "IndexColumns (counter)").
  static bool margin_code_name(const ProjectedLine& l, size_t k) {
    if (k == 0 || k > l.items.size()) return false;
    auto one_word_code = [](const TextItem& it) {
      return item_style(it).code && trim(it.text).find(' ') == std::string_view::npos;
    };
    if (k == 1 && one_word_code(l.items[0])) return true;
    // The name and its kind as pieces, however the runs were glued.
    std::vector<const TextItem*> pieces;
    for (size_t j = 0; j < k; ++j)
      if (l.items[j].spans.empty())
        pieces.push_back(&l.items[j]);
      else
        for (const auto& s : l.items[j].spans) pieces.push_back(&s);
    if (pieces.size() < 2 || !one_word_code(*pieces[0])) return false;
    std::string tag;
    bool italic = false;
    for (size_t j = 1; j < pieces.size(); ++j) {
      if (item_style(*pieces[j]).code) return false;
      italic = italic || item_style(*pieces[j]).italic;
      tag += pieces[j]->text;
    }
    const std::string_view t = trim(tag);
    if (!italic || t.size() < 3 || t.front() != '(' || t.back() != ')' || char_count(t) > 16) return false;
    for (char32_t c : utf8_decode(t.substr(1, t.size() - 2)))
      if (!(is_alpha(c) || c == U'.' || c == U' ' || c == U'-')) return false;
    return true;
  }

  // Notes set small in the left margin beside the prose (a version mark, a
  // command's syntax beside its description): runs well under the size of
  // the text after them, wholly left of the edge the page's long lines
  // start at, the line's text going on at that edge; or a line of such runs
  // alone. Read in the line, a note stood between the words of a sentence
  // or parted a word broken over two lines ("angekom-", ". . . men"). Each
  // is taken off its line; the line left without words reads as white.
  static const std::vector<ProjectedLine>& with_margin_notes_apart(
      const ClassifyInput& in, const std::vector<ProjectedLine>& lines, std::vector<ProjectedLine>& own,
      std::vector<std::optional<ProjectedLine>>& notes, std::vector<bool>& hinted) {
    if (in.toc_page || in.index_page || !in.page) return lines;
    // The prose's left edge, three of the page's long lines at it, and its
    // size there.
    std::vector<std::pair<float, float>> starts;
    std::vector<float> line_ends;
    std::vector<const ProjectedLine*> long_lines;
    for (const auto& l : in.page->lines)
      if (!l.items.empty() && char_count(l.text) >= 40 && l.width >= 0.45f * in.page->width &&
          !item_style(l.items[0]).code)
        starts.push_back({l.x, l.size}), line_ends.push_back(l.x + l.width), long_lines.push_back(&l);
    std::sort(starts.begin(), starts.end());
    std::optional<float> left, body;
    for (size_t k = 0; k + 2 < starts.size() && !left; ++k)
      if (starts[k + 2].first - starts[k].first <= 1.5f) left = starts[k].first, body = starts[k].second;
    if (!left || !(*body > 0)) return lines;
    // Where the long lines are all a listing's numbered ones (a package's code set a
    // size down under the descriptions of its keys): the numbers stand a
    // little in from the prose. Its edge, size and right edge are then the
    // descriptions': where their prose goes on past a name in typewriter
    // type in the margin, two lines of it at one x within an em left of the
    // numbers.
    std::optional<float> described_right;
    if (std::all_of(long_lines.begin(), long_lines.end(),
                    [](const ProjectedLine* l) { return number_then_code(*l, 0); })) {
      struct Described {
        float x, size, end;
      };
      std::vector<Described> xs;
      for (const auto& l : lines) {
        if (l.items.size() < 2 || !item_style(l.items[0]).code || item_style(l.items[1]).code) continue;
        const auto &a = l.items[0], &b = l.items[1];
        if (a.x + std::max(a.width, 0.0f) <= b.x - 0.25f * *body && b.x < *left - 1.5f && b.x >= *left - *body &&
            b.font_size && *b.font_size >= 0.9f * *body)
          xs.push_back({b.x, *b.font_size, b.x + std::max(b.width, 0.0f)});
      }
      std::sort(xs.begin(), xs.end(), [](const Described& p, const Described& q) { return p.x < q.x; });
      for (size_t k = 0; k + 1 < xs.size() && !described_right; ++k)
        if (xs[k + 1].x - xs[k].x <= 1.5f) {
          left = xs[k].x, body = xs[k].size, described_right = xs[k].end;
          for (const auto& d : xs)
            if (d.x - xs[k].x <= 1.5f) described_right = std::max(*described_right, d.end);
        }
    }
    // A hint set justified in the margin, its faces mixed (a label in
    // bold, names in typewriter type), beside the prose: three lines of it
    // or more, one under another, each of two words or more in the text's
    // face, start within an em of one x and end at one x, a quarter of an
    // em or more short of the prose's edge; its last line starts there
    // too, ending short of that x. A line of the prose alone (a display
    // beside the hint) may stand between two of its lines. Too short for
    // the white down the margin's edge to part it as a column of its own,
    // it was read across with the prose beside it. Names stacked in the
    // margin, one a line with its kind or a word after it, are no such
    // hint, nor is a block in the prose's face alone.
    const float none = std::numeric_limits<float>::quiet_NaN();
    // A line's lead left of the prose's edge: its items standing left of
    // edge - 1.5, each handed to visit until it answers false (that item
    // still counted in), and where they reach.
    struct Lead {
      size_t end = 0;  // the first item past the lead
      float x0 = std::numeric_limits<float>::quiet_NaN(), x1 = std::numeric_limits<float>::quiet_NaN();
    };
    auto lead_of = [](const ProjectedLine& l, float edge, auto&& visit) {
      Lead d;
      while (d.end < l.items.size() && l.items[d.end].x < edge - 1.5f) {
        const auto& it = l.items[d.end++];
        const float right = it.x + std::max(it.width, 0.0f);
        d.x0 = std::isnan(d.x0) ? it.x : std::min(d.x0, it.x);
        d.x1 = std::isnan(d.x1) ? right : std::max(d.x1, right);
        if (!visit(it)) break;
      }
      return d;
    };
    auto pieces_of = [](const TextItem& it) { return it.spans.empty() ? std::span(&it, 1) : std::span(it.spans); };
    // Line b stands under line a, within two of a's heights.
    auto under = [&](size_t a, size_t b) {
      return lines[b].y > lines[a].y && lines[b].y - lines[a].y <= 2 * std::max(lines[a].height, 1.0f);
    };
    auto find_hint = [&](float edge, float size) {
      const float em = std::max(size, 1.0f);
      std::vector<float> starts_at(lines.size(), none), ends_at(lines.size(), none);
      std::vector<bool> plain(lines.size(), false), marked(lines.size(), false), worded(lines.size(), false);
      for (size_t i = 0; i < lines.size(); ++i) {
        bool rotated = false;
        // The words in the text's own face, out of parentheses: a name's
        // kind after it ("(opt.)", "(setup key)") is none of them.
        std::string words;
        const Lead d = lead_of(lines[i], edge, [&](const TextItem& it) {
          rotated = rotated || item_rotated(it);
          for (const auto& piece : pieces_of(it)) {
            const auto st = item_style(piece);
            const bool other = st.code || st.italic || st.bold;
            (other ? marked[i] : plain[i]) = true;
            words += " ";
            if (!other) words += piece.text;
          }
          return true;
        });
        const float x0 = d.x0, x1 = d.x1;
        std::string outside;
        int depth = 0;
        for (char c : words) {
          depth += c == '(' ? 1 : c == ')' && depth > 0 ? -1 : 0;
          if (depth == 0 && c != ')') outside += c;
        }
        if (!rotated && !std::isnan(x0) && x1 <= edge - 0.25f * em)
          starts_at[i] = x0, ends_at[i] = x1, worded[i] = lettered_words(outside) >= 2;
      }
      auto aligned = [&](size_t a, size_t b) { return std::fabs(starts_at[a] - starts_at[b]) <= em; };
      auto level = [&](size_t a, size_t b) {
        return std::fabs(ends_at[a] - ends_at[b]) <= 1.5f && aligned(a, b) && under(a, b) && worded[a] &&
               worded[b];
      };
      std::vector<size_t> led;
      for (size_t i = 0; i < lines.size(); ++i)
        if (!std::isnan(starts_at[i])) led.push_back(i);
      std::vector<bool> hint(lines.size(), false);
      for (size_t n = 0; n + 2 < led.size(); ++n) {
        const size_t a = led[n], b = led[n + 1], c = led[n + 2];
        if (!level(a, b) || !level(b, c) || !(marked[a] || marked[b] || marked[c]) ||
            !(plain[a] && plain[b] && plain[c]))
          continue;
        hint[a] = hint[b] = hint[c] = true;
        if (const size_t d = n + 3 < led.size() ? led[n + 3] : a;
            d != a && aligned(c, d) && under(c, d) && ends_at[d] < ends_at[c] - 1.5f)
          hint[d] = true;
      }
      return hint;
    };
    // A face's family, its subset tag, style and design size dropped
    // ("SFSS0900" and "Utopia-Regular" two, "CMR9" and "CMR10" one).
    auto family = [](const TextItem& it) {
      std::string_view f = it.font_name ? std::string_view(*it.font_name) : std::string_view();
      if (auto plus = f.find('+'); plus != std::string_view::npos) f.remove_prefix(plus + 1);
      f = f.substr(0, std::min(f.find('-'), f.find(',')));
      while (!f.empty() && f.back() >= '0' && f.back() <= '9') f.remove_suffix(1);
      return std::string(f);
    };
    // A note set a size down (9pt beside 10pt) or in another family at
    // the text's size (sans beside a serif), ragged right, three lines of
    // it or more stacked at one x, wholly left of the prose's edge, the
    // prose going on at that edge beside it ("Tobias Weh", "(referring to
    // a suggestion", "2011/05/29" beside a paragraph): too near the text's
    // size to pass as a note by its size alone, its lines made a table's
    // first column with the paragraph's lines for the second. Its stack
    // sets it apart; a name in typewriter type or in bold is a label of
    // the entry beside it, read where it stands.
    // The lines of a word broken in the margin (below), which no table
    // sets so many of that their number tells against them.
    std::vector<bool> broken(lines.size(), false);
    auto find_stacked = [&](float edge, float size) {
      std::fill(broken.begin(), broken.end(), false);
      const float em = std::max(size, 1.0f);
      // The prose's face: the first long line's that starts at the edge.
      std::string prose_face;
      for (const ProjectedLine* l : long_lines)
        if (std::fabs(l->x - edge) <= 1.5f) {
          prose_face = family(l->items[0]);
          break;
        }
      std::vector<float> lead_x(lines.size(), none), lead_x1(lines.size(), none);
      std::vector<bool> beside(lines.size(), false), stack(lines.size(), false),
          lead_words(lines.size(), false);
      std::vector<std::string> leads(lines.size());
      for (size_t i = 0; i < lines.size(); ++i) {
        const auto& l = lines[i];
        bool small = true;
        const Lead d = lead_of(l, edge, [&](const TextItem& it) {
          // A size down, or another family at the text's size at most.
          small = it.font_size && !item_rotated(it) &&
                  (*it.font_size <= 0.92f * size ||
                   (*it.font_size <= 1.02f * size && !prose_face.empty() && family(it) != prose_face));
          for (const auto& piece : pieces_of(it)) {
            const auto st = item_style(piece);
            small = small && !st.code && !st.bold;
          }
          return small;
        });
        const size_t k = d.end;
        if (k == 0 || !small || d.x1 > edge - 0.25f * em) continue;
        if (k < l.items.size()) {
          const float in = l.items[k].x - edge;
          if (in < -1.5f || in > 2.5f * em) continue;
          beside[i] = true;
        }
        lead_x[i] = l.items[0].x, lead_x1[i] = d.x1;
        std::string lead;
        for (size_t q = 0; q < k; ++q) lead += std::string(trim(l.items[q].text)) + " ";
        lead_words[i] = lettered_words(lead) >= 1 && whitespace_words(lead) >= 2;
        leads[i] = std::string(trim(lead));
      }
      // Two lines of one word, the first broken at its hyphen and the
      // second its rest in lower case ("presen-", "tation"): a word set in
      // the margin, which no table's cell or list's label so breaks beside
      // a line of prose.
      auto broken_word = [&](size_t a, size_t b) {
        if (whitespace_words(leads[a]) != 1 || whitespace_words(leads[b]) != 1) return false;
        const auto head = utf8_decode(leads[a]), rest = utf8_decode(leads[b]);
        return head.size() >= 4 && head.back() == U'-' && is_lower(head[head.size() - 2]) &&
               is_lower(head[head.size() - 3]) && rest.size() >= 2 && is_lower(rest[0]) && is_lower(rest[1]);
      };
      for (size_t i = 0; i < lines.size();) {
        if (std::isnan(lead_x[i])) {
          ++i;
          continue;
        }
        size_t j = i + 1, with_prose = beside[i], worded = lead_words[i];
        while (j < lines.size() && !std::isnan(lead_x[j]) && std::fabs(lead_x[j] - lead_x[i]) <= 1.5f &&
               under(j - 1, j)) {
          worded += lead_words[j];
          with_prose += beside[j++];
        }
        // Phrases on most of its lines: a listing's line numbers stacked
        // beside its code, or entries' labels of a word each down the
        // margin ("8.12a", "H336", "biber"), are no note.
        if (j - i >= 3 && with_prose >= 2 && 2 * worded > j - i)
          for (size_t q = i; q < j; ++q) stack[q] = true;
        i = j;
      }
      // Such a word's two lines may be set centred or flush right: the
      // rest need only stand under the head.
      for (size_t i = 0; i + 1 < lines.size(); ++i)
        if (!std::isnan(lead_x[i]) && !std::isnan(lead_x[i + 1]) && beside[i] && under(i, i + 1) &&
            lead_x[i + 1] < lead_x1[i] && lead_x[i] < lead_x1[i + 1] && broken_word(i, i + 1))
          stack[i] = stack[i + 1] = broken[i] = broken[i + 1] = true;
      return stack;
    };
    std::vector<bool> hint = find_hint(*left, *body), stacked;
    // Where such a hint's lines each stand on a line of the prose, read
    // into it, the long lines at the leftmost edge may be those: the
    // prose's edge is then where more long lines start, each of those
    // lines going on there after a white, if a hint stands left of it.
    if (std::none_of(hint.begin(), hint.end(), [](bool h) { return h; })) {
      // How many long lines start within a point and a half right of x.
      auto count_at = [&](float x) {
        return static_cast<size_t>(std::count_if(starts.begin(), starts.end(), [&](const auto& s) {
          return s.first >= x - 0.01f && s.first - x <= 1.5f;
        }));
      };
      const size_t leftmost = count_at(*left);
      size_t most = 0;
      std::pair<float, float> edge{};
      for (const auto& s : starts)
        if (s.first > *left + 2 * *body && count_at(s.first) > most) most = count_at(s.first), edge = s;
      auto goes_on_at_edge = [&](const ProjectedLine& l) {
        for (size_t k = 1; k < l.items.size(); ++k)
          if (l.items[k].x >= edge.first - 1.5f)
            return l.items[k - 1].x + std::max(l.items[k - 1].width, 0.0f) <= edge.first - 0.25f * *body;
        return false;
      };
      const bool all_go_on = std::all_of(long_lines.begin(), long_lines.end(), [&](const ProjectedLine* l) {
        return l->x - *left > 1.5f || goes_on_at_edge(*l);
      });
      if (most > 2 * leftmost && all_go_on)
        if (auto wider = find_hint(edge.first, edge.second);
            std::any_of(wider.begin(), wider.end(), [](bool h) { return h; }))
          left = edge.first, body = edge.second, hint = std::move(wider);
      // A stack of notes beside the prose sets the edge there too, where
      // every long line at the leftmost goes on at it past a note, however
      // few long lines start at it (a page of displays and listings).
      if (most >= 2 && all_go_on && *left != edge.first) {
        if (auto notes_at = find_stacked(edge.first, edge.second);
            std::any_of(notes_at.begin(), notes_at.end(), [](bool h) { return h; }))
          left = edge.first, body = edge.second, stacked = std::move(notes_at);
      } else if (most >= 2 && *left != edge.first) {
        // A word broken in the margin sets it so where a line at the
        // leftmost is read whole past the edge (another note run into its
        // line): such a word is found there and nothing else.
        find_stacked(edge.first, edge.second);
        if (std::any_of(broken.begin(), broken.end(), [](bool b) { return b; }))
          left = edge.first, body = edge.second, stacked = broken;
      }
    }
    if (stacked.empty()) stacked = find_stacked(*left, *body);
    // The edge the prose's long lines end at: three of them end there.
    std::sort(line_ends.begin(), line_ends.end(), std::greater<>());
    std::optional<float> right;
    for (size_t k = 0; k + 2 < line_ends.size() && !right; ++k)
      if (line_ends[k] - line_ends[k + 2] <= 1.5f) right = line_ends[k + 2];
    if (!right) right = described_right;
    auto slice = [](const ProjectedLine& line, size_t from, size_t to) {
      ProjectedLine out = line_of_items(line, from, to);
      float top = std::numeric_limits<float>::infinity(), foot = -top;
      for (const auto& it : out.items)
        if (it.height > 0) top = std::min(top, it.y), foot = std::max(foot, it.y + it.height);
      if (top < foot) out.y = top, out.height = foot - top;
      if (out.items.front().font_size) out.size = *out.items.front().font_size;
      return out;
    };
    // Where italic runs that open a line left of the prose's edge end, or
    // NaN.
    auto italic_lead_end = [&](const ProjectedLine& l) {
      float end = none;
      for (size_t k = 0; k < l.items.size() && l.items[k].x < *left - 1.5f; ++k) {
        const auto& it = l.items[k];
        if (!item_style(it).italic || item_rotated(it)) return none;
        end = std::isnan(end) ? it.x + std::max(it.width, 0.0f)
                              : std::max(end, it.x + std::max(it.width, 0.0f));
      }
      return end;
    };
    // A note in italics stands apart by its face at the text's size too
    // where its lines are set flush right, three quarters of an em or more
    // short of the prose's edge (a journal's notes in the left margin): two of them or
    // more, one under another, end at one x.
    std::vector<float> lead_ends(lines.size(), none);
    for (size_t i = 0; i < lines.size(); ++i) lead_ends[i] = italic_lead_end(lines[i]);
    // So does one in an upright face, roman or sans, neither bold nor in
    // typewriter type, each of its lines two words or more (a class's
    // options beside the sentence that sets them: "option draft", "option
    // a4paper"), where three lines of it or more, one under another, end
    // at one x within two ems of the text and start an em apart or more.
    // A block set flush right further off is a column of its own (a
    // paper's authors beside its abstract). A name of one word so set,
    // or one in bold, is a label of the entry beside it ("author Cf. supra
    // p. 5."); lines that end at one x and start at about one are a
    // paragraph set justified in the margin, read as such.
    auto plain_lead_end = [&](const ProjectedLine& l) {
      float end = none;
      std::string lead;
      for (size_t k = 0; k < l.items.size() && l.items[k].x < *left - 1.5f; ++k) {
        const auto& it = l.items[k];
        if (item_rotated(it)) return none;
        for (const auto& piece : it.spans.empty() ? std::span(&it, 1) : std::span(it.spans)) {
          const auto st = item_style(piece);
          if (st.code || st.italic || st.bold) return none;
        }
        lead += std::string(trim(it.text)) + " ";
        end = std::isnan(end) ? it.x + std::max(it.width, 0.0f)
                              : std::max(end, it.x + std::max(it.width, 0.0f));
      }
      return lettered_words(lead) >= 2 && end >= *left - 2 * std::max(*body, 1.0f) ? end : none;
    };
    std::vector<float> plain_ends(lines.size(), none);
    for (size_t i = 0; i < lines.size(); ++i) plain_ends[i] = plain_lead_end(lines[i]);
    auto ragged = [&](size_t i) {
      float lo = lines[i].x, hi = lines[i].x;
      for (size_t j = i; j < i + 3; ++j) lo = std::min(lo, lines[j].x), hi = std::max(hi, lines[j].x);
      return hi - lo > std::max(*body, 1.0f);
    };
    auto level = [&](const std::vector<float>& at, size_t i, size_t j) {
      return !std::isnan(at[i]) && !std::isnan(at[j]) && std::fabs(at[i] - at[j]) <= 1.5f &&
             std::fabs(lines[i].y - lines[j].y) <= 2 * std::max({lines[i].height, lines[j].height, 1.0f});
    };
    std::vector<bool> flush(lines.size(), false);
    for (size_t i = 0; i < lines.size(); ++i)
      for (size_t j : {i > 0 ? i - 1 : i, i + 1})
        if (j != i && j < lines.size() && level(lead_ends, i, j)) flush[i] = true;
    for (size_t i = 0; i + 2 < lines.size(); ++i)
      if (level(plain_ends, i, i + 1) && level(plain_ends, i + 1, i + 2) && ragged(i))
        flush[i] = flush[i + 1] = flush[i + 2] = true;
    for (size_t i = 0; i < lines.size(); ++i) flush[i] = flush[i] || hint[i];
    // Whether the items of a line left of the prose's edge stand in a frame
    // of rules close around them, stroked or filled: four sides within half
    // an em of their ink.
    std::vector<bool> framed(lines.size(), false), boxed_at(lines.size(), false), led(lines.size(), false);
    // Where the page's long lines start, those opening with a note set
    // smaller aside (read into the line beside it): the margin ends there.
    float margin_edge = std::numeric_limits<float>::infinity();
    for (const ProjectedLine* l : long_lines)
      if (const auto& fs = l->items[0].font_size; !fs || *fs > 0.92f * *body) margin_edge = std::min(margin_edge, l->x);
    for (size_t i = 0; i < lines.size(); ++i) {
      const auto& l = lines[i];
      float x0 = std::numeric_limits<float>::infinity(), x1 = -x0, y0 = x0, y1 = -x0;
      for (size_t k = 0; k < l.items.size() && l.items[k].x < *left - 1.5f; ++k) {
        const auto& it = l.items[k];
        x0 = std::min(x0, it.x), x1 = std::max(x1, it.x + std::max(it.width, 0.0f));
        y0 = std::min(y0, it.y), y1 = std::max(y1, it.y + std::max(it.height, 0.0f));
      }
      if (!(x0 < x1) || !(y0 < y1)) continue;
      led[i] = true;
      const float reach = 0.5f * std::max(l.size, 1.0f), slack = 1.5f;
      bool above = false, below = false, before = false, after = false;
      auto side = [&](float a0, float b0, float a1, float b1) {
        // A rule from (a0, b0) to (a1, b1), one of a0 == a1 or b0 == b1.
        if (std::fabs(b1 - b0) <= 0.5f) {
          const float y = (b0 + b1) / 2;
          if (std::min(a0, a1) > x0 + slack || std::max(a0, a1) < x1 - slack) return;
          above = above || (y >= y0 - reach && y <= y0 + slack);
          below = below || (y <= y1 + reach && y >= y1 - slack);
        } else if (std::fabs(a1 - a0) <= 0.5f) {
          const float x = (a0 + a1) / 2;
          if (std::min(b0, b1) > y0 + slack || std::max(b0, b1) < y1 - slack) return;
          before = before || (x >= x0 - reach && x <= x0 + slack);
          after = after || (x <= x1 + reach && x >= x1 - slack);
        }
      };
      // Or a box of its own filled round it in the margin (a note's frame,
      // a line or a few of it): any filled shape wider and taller than a
      // rule, its bounds alone tested, as corners drawn round or square
      // fill the same bounds. The box holds the lead, set no larger than
      // the text, and stands wholly left of every long line of the page, a
      // few lines deep and no wider than a margin. A table's cells filled
      // under its first column stand beside its rows, which a caption's
      // long lines may start right of.
      bool boxed = false;
      const float em = std::max(*body, 1.0f);
      bool at_most_text = true;
      for (size_t k = 0; k < l.items.size() && l.items[k].x < *left - 1.5f; ++k)
        at_most_text = at_most_text && l.items[k].font_size && *l.items[k].font_size <= 1.02f * *body;

      for (const auto& g : in.page->graphics) {
        if (const auto* f = std::get_if<FilledShape>(&g)) {
          if (f->height <= 1.5f)
            side(f->x, f->y + f->height / 2, f->x + f->width, f->y + f->height / 2);
          else if (f->width <= 1.5f)
            side(f->x + f->width / 2, f->y, f->x + f->width / 2, f->y + f->height);
          else if (at_most_text && f->x <= x0 + slack && f->x + f->width >= x1 - slack && f->y <= y0 + slack &&
                   f->y + f->height >= y1 - slack && f->x + f->width <= margin_edge - 0.25f * em &&
                   f->width <= 12 * em && f->height <= 6 * em)
            boxed = true;
        } else if (const auto* r = std::get_if<LineSegment>(&g)) {
          side(r->x0, r->y0, r->x1, r->y1);
        }
      }
      framed[i] = above && below && before && after;
      boxed_at[i] = boxed;
    }
    // A boxed note stands apart only where no lead outside a frame stands
    // a few lines from it: notes set loose beside it (a table's rows, a
    // note in the box and another without one) are read as they stand.
    for (size_t i = 0; i < lines.size(); ++i)
      if (boxed_at[i]) {
        bool loose_near = false;
        for (size_t j = i >= 4 ? i - 4 : 0; j < std::min(lines.size(), i + 5) && !loose_near; ++j)
          loose_near = led[j] && !boxed_at[j] && !framed[j];
        framed[i] = framed[i] || !loose_near;
      }
    // Names that pass as notes only by their face (a size down, or one
    // letter): such a name is taken where it stands inside a paragraph, or
    // alone beside a note so taken, and nowhere else.
    std::vector<bool> loose(lines.size(), false);
    // Where the note ends on a line, or 0.
    auto note_end = [&](size_t i) -> size_t {
      const ProjectedLine& l = lines[i];
      size_t k = 0;
      while (k < l.items.size() && l.items[k].x < *left - 1.5f) ++k;
      if (k == 0) return 0;
      // A framed label is weighed against the text's size: the line may go
      // on with a name in a smaller face.
      const float size = k < l.items.size() && !framed[i] ? l.items[k].font_size.value_or(0) : *body;
      if (!(size > 0)) return 0;
      const float em = std::max(size, 1.0f);
      // A label framed by rules at the text's size stands apart by its
      // frame ("Achtung!" boxed beside a warning).
      const bool apart = flush[i] || framed[i];
      // A name alone in typewriter type stands apart by its face: set a
      // size down from the text (9pt beside 10pt), it is a note all the
      // same, and so is one of a single letter.
      const bool code_name = margin_code_name(l, k);
      const float most = apart || stacked[i] ? 1.02f
                         : code_name         ? 0.95f
                                             : 0.85f,
                  white = apart ? 0.75f : 0.25f;
      size_t letters = 0, chars = 0;
      bool large = false;
      for (size_t j = 0; j < k; ++j) {
        const auto& it = l.items[j];
        if (!it.font_size || *it.font_size > most * size || item_rotated(it) ||
            it.x + std::max(it.width, 0.0f) > *left - white * em)
          return 0;
        large = large || (!apart && !stacked[i] && *it.font_size > 0.85f * size);
        letters += letter_count(it.text);
        chars += char_count(trim(it.text));
      }
      loose[i] = large || letters == 1;
      // Words, or the dots standing for an environment's body.
      bool dots = chars >= 3;
      for (size_t j = 0; j < k && dots; ++j)
        for (char32_t c : utf8_decode(trim(l.items[j].text)))
          dots = dots && (c == U'.' || c == U' ' || c == U'\u2026');
      // A stacked note's line may be a date alone ("2011/05/29").
      return (letters >= 2 || dots || (code_name && letters == 1) || (stacked[i] && chars >= 4)) &&
                     chars <= 60
                 ? k
                 : 0;
    };
    // A note is taken off a line of prose at the text's size that goes
    // on with a sentence (the line before it or the line itself ends in
    // none) or opens a list's item: a note that only opens a paragraph, or
    // a table's first column, is left where it stands. A line of a note
    // alone goes with a note so taken just above or below it, or where it
    // stands between two lines of a sentence.
    std::vector<size_t> ends(lines.size(), 0);
    std::vector<bool> take(lines.size(), false), named(lines.size(), false);
    std::optional<size_t> prev, prose_before;
    size_t taken = 0;
    for (size_t i = 0; i < lines.size(); ++i) {
      const auto& l = lines[i];
      if (is_blank(l.text)) continue;
      ends[i] = note_end(i);
      const size_t k = ends[i];
      if (k > 0 && k < l.items.size()) {
        const auto& first = l.items[k];
        std::string rest;
        for (size_t j = k; j < l.items.size(); ++j) rest += std::string(trim(l.items[j].text)) + " ";
        auto at_body = [&](const TextItem& it) {
          return it.font_size && std::fabs(*it.font_size - *body) <= 0.1f * *body;
        };
        // Beside a framed label the line may open with a name in a smaller
        // typewriter face: its prose is at the text's size further on.
        auto prose_at_body = [&](const TextItem& it) {
          return at_body(it) || std::any_of(it.spans.begin(), it.spans.end(), at_body);
        };
        const bool sized =
            at_body(first) || (framed[i] && std::any_of(l.items.begin() + k, l.items.end(), prose_at_body));
        const bool open_before = prev && !ends_sentence(trim_end(lines[*prev].text));
        // A command's name alone in typewriter type is the doc package's,
        // read where it stands by the rules for such names, unless it is a
        // line of a note taken.
        const bool name = margin_code_name(l, k);
        const bool item = parse_list_marker(trim(rest)).has_value();
        // Such a name beside a line inside a paragraph (the line above
        // runs to the prose's right edge with its sentence open, this one
        // goes on at the left edge) is no label of the line: read in it,
        // it stood inside a sentence ("the table Datum to be laid out").
        // Both lines are prose: a listing's lines (a number, then code)
        // keep the names beside them.
        auto prose = [](const ProjectedLine& p, size_t from) {
          size_t code = 0, all = 0;
          for (size_t j = from; j < p.items.size(); ++j) {
            const size_t c = char_count(trim(p.items[j].text));
            all += c;
            if (item_style(p.items[j]).code) code += c;
          }
          return all > 0 && 3 * code < all;
        };
        // The line above is the last of prose: a name alone on a line of
        // its own between the two is no line of the paragraph.
        const auto& above = prose_before ? lines[*prose_before] : l;
        const bool inside_paragraph =
            name && prose_before && !ends_sentence(trim_end(above.text)) && right &&
            std::fabs(first.x - *left) <= 1.5f && above.x + above.width >= *right - 1.5f && l.y > above.y &&
            l.y - above.y <= 2.0f * *body && prose(l, k) && prose(above, ends[*prose_before]);
        take[i] = sized && (!name || inside_paragraph) && (framed[i] || !item_style(first).code) &&
                  (open_before || item || !ends_sentence(trim_end(rest)));
        named[i] = sized && name && !item_style(first).code && !loose[i];
        taken += take[i] && !broken[i];
      }
      prev = i;
      if (k < l.items.size()) prose_before = i;
    }
    if (taken > std::max<size_t>(4, lines.size() / 3)) return lines;
    auto near_taken = [&](size_t i) {
      const auto& l = lines[i];
      for (size_t j = i >= 3 ? i - 3 : 0; j < std::min(lines.size(), i + 4); ++j) {
        if (j == i || !take[j]) continue;
        const auto& n = lines[j].items[ends[j] - 1];
        const float h = std::max(n.height, 1.0f);
        if (std::fabs(l.y - n.y) <= 2.5f * h && l.x < n.x + n.width && n.x < l.x + l.width) return true;
      }
      return false;
    };
    // Or it stands between two lines of a sentence.
    auto lone = [&](size_t i) { return ends[i] > 0 && ends[i] == lines[i].items.size(); };
    auto mid_sentence = [&](size_t i) {
      size_t a = i, b = i + 1;
      while (a > 0 && (is_blank(lines[a - 1].text) || lone(a - 1))) --a;
      while (b < lines.size() && (is_blank(lines[b].text) || lone(b))) ++b;
      if (a == 0 || b >= lines.size() || ends_sentence(trim_end(lines[a - 1].text))) return false;
      // At the line above's edge, or out of its paragraph's indent.
      const float in = lines[a - 1].x - lines[b].x;
      return in >= -1.5f && in <= 2.5f * *body;
    };
    // A note of its own line between two lines of a sentence stands apart
    // even where no note shares a line with the prose: its baseline fell
    // between theirs ("the cur-", "New [v0.7]", "rent option").
    for (size_t i = 0; i < lines.size(); ++i)
      if (lone(i) && (near_taken(i) || (!loose[i] && mid_sentence(i)))) take[i] = true;
    if (std::none_of(take.begin(), take.end(), [](bool t) { return t; })) return lines;
    // Such a name goes with a note of more lines it is one of, and so does
    // a line of a note set flush beside a line that ends a sentence.
    for (size_t i = 0; i < lines.size(); ++i)
      if ((named[i] || ((flush[i] || stacked[i]) && ends[i] > 0)) && near_taken(i)) take[i] = true;
    if (&own != &lines) own = lines;
    notes.assign(own.size(), std::nullopt);
    hinted.assign(own.size(), false);
    for (size_t i = 0; i < own.size(); ++i) {
      ProjectedLine& l = own[i];
      if (!take[i]) continue;
      const size_t k = ends[i];
      notes[i] = slice(l, 0, k);
      hinted[i] = hint[i];
      if (k < l.items.size()) {
        l = slice(l, k, l.items.size());
      } else {
        l.items.clear();
        l.components.clear();
        l.text.clear();
      }
    }
    return own;
  }

  // A note in a column right of the prose, pushed down by the one above
  // it, is read with that column before the lines of the next paragraph
  // it stands beside ("[5] No." before "Now that we know", which stands
  // above it). A note so read, its first line opening a sentence, standing
  // alone past the edge the page's long lines end at, and a line of prose
  // after it in the reading standing wholly above it, is moved after the
  // last of the prose lines after it that stand no lower than its first
  // line: read after the paragraph it stands beside.
  static const std::vector<ProjectedLine>& with_early_right_notes_moved(
      const ClassifyInput& in, const std::vector<ProjectedLine>& lines, std::vector<ProjectedLine>& own,
      std::vector<std::vector<ProjectedLine>>& moved) {
    if (in.toc_page || in.index_page || !in.page || lines.size() < 3) return lines;
    std::vector<float> ends;
    for (const auto& l : in.page->lines)
      if (!l.items.empty() && char_count(l.text) >= 40 && l.width >= 0.45f * in.page->width)
        ends.push_back(l.x + l.width);
    std::sort(ends.begin(), ends.end(), std::greater<>());
    std::optional<float> right;
    for (size_t k = 0; k + 2 < ends.size() && !right; ++k)
      if (ends[k] - ends[k + 2] <= 1.5f) right = ends[k];
    if (!right) return lines;
    auto em = [](const ProjectedLine& l) { return std::max(l.size, 1.0f); };
    auto beside = [&](const ProjectedLine& l) {
      return !l.items.empty() && l.x >= *right + 0.5f * em(l) && char_count(trim(l.text)) <= 40;
    };
    auto prose = [&](const ProjectedLine& l) {
      return !l.items.empty() && l.x + l.width <= *right + 1.5f && l.width >= 0.3f * in.page->width;
    };
    std::vector<std::pair<size_t, size_t>> groups;  // [first, end) of a note
    std::vector<size_t> targets;
    std::optional<size_t> prev;
    for (size_t i = 0; i < lines.size();) {
      const auto& n = lines[i];
      if (is_blank(n.text)) {
        ++i;
        continue;
      }
      const bool opens = beside(n) && (!prev || ends_sentence(trim_end(lines[*prev].text)));
      prev = i;
      if (!opens) {
        ++i;
        continue;
      }
      size_t end = i + 1;
      while (end < lines.size() && beside(lines[end]) && std::fabs(lines[end].x - n.x) <= 1.5f &&
             lines[end].y > lines[end - 1].y &&
             lines[end].y - (lines[end - 1].y + lines[end - 1].height) <= 0.8f * em(n) &&
             !ends_sentence(trim_end(lines[end - 1].text)))
        ++end;
      // The prose read next; the note stands beside it where its first
      // line stands wholly above the note.
      size_t q = end;
      while (q < lines.size() && prose(lines[q]) && lines[q].y <= n.y + 0.5f * em(n)) ++q;
      if (q > end && lines[end].y + lines[end].height <= n.y) {
        groups.push_back({i, end});
        targets.push_back(q - 1);
      }
      prev = end - 1;
      i = end;
    }
    if (groups.empty()) return lines;
    if (&own != &lines) own = lines;
    moved.assign(own.size(), {});
    for (size_t g = 0; g < groups.size(); ++g)
      for (size_t k = groups[g].first; k < groups[g].second; ++k) {
        moved[targets[g]].push_back(own[k]);
        own[k].items.clear();
        own[k].components.clear();
        own[k].text.clear();
      }
    return own;
  }

  // Notes in a narrow column right of the prose, at the text's size (a
  // reviewer's comments): a note's first line stands on the baseline of a
  // line of prose, past the edge the page's long lines end at and a white
  // wider than a word space after the line's text, and its next line stands
  // alone under it at its left edge. Read in the line, the note's words
  // ran on from the prose ("That's also clear . [3] Yes,"). The note is
  // taken off the line, and its lines under it go with it.
  static const std::vector<ProjectedLine>& with_right_margin_notes_apart(
      const ClassifyInput& in, const std::vector<ProjectedLine>& lines, std::vector<ProjectedLine>& own,
      std::vector<std::optional<ProjectedLine>>& notes) {
    if (in.toc_page || in.index_page || !in.page || lines.size() < 2) return lines;
    // The page's long lines of prose, and where each ends. A short tail
    // past a white of an em or more is a note glued on, no part of the
    // prose: three marks alike ("New feature" over its date) end at one
    // place as well.
    // The letters of line l's items [from, to) joined by a space each, as
    // a string built of them would count, without building it: no space
    // before the first word nor after the last.
    auto joined_chars = [](const ProjectedLine& l, size_t from, size_t to) {
      size_t n = 0, spaces = 0;
      bool any = false;
      for (size_t k = from; k < to; ++k) {
        const size_t c = char_count(trim(l.items[k].text));
        if (c > 0) n += (any ? spaces : 0) + c, spaces = 0, any = true;
        ++spaces;
      }
      return n;
    };
    std::vector<float> ends, sizes;
    for (const auto& l : in.page->lines) {
      if (l.items.empty()) continue;
      const float white = std::max(l.size, 1.0f);
      float end = l.items[0].x + std::max(l.items[0].width, 0.0f);
      size_t cut = 1;
      while (cut < l.items.size() && l.items[cut].x - end < white)
        end = std::max(end, l.items[cut].x + std::max(l.items[cut].width, 0.0f)), ++cut;
      size_t chars = joined_chars(l, 0, cut);
      if (cut == l.items.size() || joined_chars(l, cut, l.items.size()) > 40)
        end = l.x + l.width, chars = char_count(l.text);
      if (chars >= 40 && end - l.x >= 0.45f * in.page->width) ends.push_back(end), sizes.push_back(l.size);
    }
    // The text's size is most long lines' (a long heading set larger would
    // make an em wider than the white before a note).
    const float body = median_upper(std::move(sizes), 0);
    const float em = std::max(body, 1.0f);
    std::sort(ends.begin(), ends.end(), std::greater<>());
    std::optional<float> right;
    // The prose's edge: three long lines end at it.
    for (size_t k = 0; k + 2 < ends.size() && !right; ++k)
      if (ends[k] - ends[k + 2] <= 1.5f) right = ends[k + 2];
    if (!right || !(body > 0)) return lines;
    // Where a note glued on line l starts, past the edge and a white of an
    // em or more after the line's text: its first item, or 0.
    auto glued_note = [&](const ProjectedLine& l, size_t& letters) -> size_t {
      letters = 0;
      if (l.items.size() < 2) return 0;
      size_t j = 1;
      while (j < l.items.size() && l.items[j].x <= *right + 0.5f * em) ++j;
      if (j >= l.items.size()) return 0;
      const auto& a = l.items[j - 1];
      if (l.items[j].x - (a.x + std::max(a.width, 0.0f)) < em ||
          a.x + std::max(a.width, 0.0f) > *right + 0.5f * em)
        return 0;
      // A note's line is one phrase: pieces an em apart past the edge are
      // columns of a table beside the text ("40 g" "Zucker").
      std::string note;
      for (size_t k = j; k < l.items.size(); ++k) {
        if (item_style(l.items[k]).code) return 0;
        if (k > j && l.items[k].x - (l.items[k - 1].x + std::max(l.items[k - 1].width, 0.0f)) >= em) return 0;
        note += std::string(trim(l.items[k].text)) + " ";
      }
      letters = letter_count(note);
      return char_count(note) > 40 ? 0 : j;
    };
    // The prose beside a note that runs on down the margin beside the next
    // lines too (a version mark beside a justified paragraph, "New
    // feature" over its date): its first line reaches the edge or ends a
    // sentence. A wide table's row, its last column past the edge, does
    // neither.
    auto prose_beside = [&](const ProjectedLine& l, size_t j) {
      const auto& a = l.items[j - 1];
      std::string text;
      for (size_t k = 0; k < j; ++k) text += std::string(trim(l.items[k].text)) + " ";
      return a.x + std::max(a.width, 0.0f) >= *right - 1.5f || ends_sentence(trim_end(text));
    };
    // Whether line b goes on with a note at x: alone at its edge (0), or
    // glued on beside the prose there (the note's first item); none when it
    // does not. Under the note's first line it stands close.
    auto note_under = [&](const ProjectedLine& prev, const ProjectedLine& b, float x,
                          bool close) -> std::optional<size_t> {
      if (b.items.empty() || (close && (b.y <= prev.y || b.y - (prev.y + prev.height) > 0.8f * em)))
        return std::nullopt;
      if (std::fabs(b.x - x) <= 1.5f && char_count(trim(b.text)) <= 40) return 0;
      size_t letters = 0;
      const size_t j = glued_note(b, letters);
      if (j > 0 && std::fabs(b.items[j].x - x) <= 1.5f) return j;
      return std::nullopt;
    };
    // Items [from, end) of line n all set under that share of the text's
    // size: 0.8 well under it; 0.85 a size or two down, a note in
    // \footnotesize beside 10 pt text being 0.8 of it.
    auto small = [&](const ProjectedLine& n, size_t from, float share) {
      return from < n.items.size() &&
             std::all_of(n.items.begin() + long(from), n.items.end(), [&](const TextItem& it) {
               const float s = it.font_size.value_or(0);
               return s > 0 && s < share * body;
             });
    };
    // A note set small may stand beside prose set ragged right, where
    // the lines are read in an order that puts its next line elsewhere
    // (after the paragraph's next lines): its next line is then the one
    // standing close under it, alone or glued on a line of the prose,
    // at its left edge or, the note set flush right, at its right one.
    // Read in the lines, its first line ran on from the prose ("how many
    // different current Twelve classes of conveyors our").
    struct Under {
      size_t line, from;  // the line, the note's first item on it
    };
    auto piece_box = [](const ProjectedLine& n, size_t from, float& x0, float& x1, float& top, float& foot) {
      x0 = top = std::numeric_limits<float>::infinity(), x1 = foot = -x0;
      for (size_t k = from; k < n.items.size(); ++k) {
        const auto& it = n.items[k];
        x0 = std::min(x0, it.x), x1 = std::max(x1, it.x + std::max(it.width, 0.0f));
        top = std::min(top, it.y), foot = std::max(foot, it.y + std::max(it.height, 0.0f));
      }
    };
    // glued_note's answers by line, with the note's letters: a chain asks
    // them of every line at each of its steps.
    std::vector<std::optional<std::pair<size_t, size_t>>> glued(lines.size());
    auto glued_note_at = [&](size_t k, size_t& letters) {
      if (!glued[k]) {
        size_t n = 0;
        const size_t j = glued_note(lines[k], n);
        glued[k] = {j, n};
      }
      letters = glued[k]->second;
      return glued[k]->first;
    };
    auto small_under = [&](size_t at, size_t from, const std::vector<bool>& used) -> std::optional<Under> {
      float x0, x1, top, foot;
      piece_box(lines[at], from, x0, x1, top, foot);
      std::optional<Under> best;
      float best_y = std::numeric_limits<float>::infinity();
      for (size_t k = 0; k < lines.size(); ++k) {
        const auto& b = lines[k];
        if (k == at || used[k] || b.items.empty() || (k < notes.size() && notes[k])) continue;
        size_t letters = 0, jb = 0;
        if (b.x > *right + 0.5f * em) {
          if (char_count(trim(b.text)) > 40) continue;
        } else if ((jb = glued_note_at(k, letters)) == 0) {
          continue;
        }
        if (!small(b, jb, 0.85f)) continue;
        float bx0, bx1, btop, bfoot;
        piece_box(b, jb, bx0, bx1, btop, bfoot);
        if (btop <= top || btop - foot > 0.8f * em) continue;
        if (std::fabs(bx0 - x0) > 1.5f && std::fabs(bx1 - x1) > 1.5f) continue;
        if (btop < best_y) best_y = btop, best = Under{k, jb};
      }
      return best;
    };
    auto prose_run = [&](const ProjectedLine& n, size_t to) {
      for (size_t k = 1; k < to; ++k)
        if (n.items[k].x - (n.items[k - 1].x + std::max(n.items[k - 1].width, 0.0f)) >= em) return false;
      const auto& a = n.items[to - 1];
      if (joined_chars(n, 0, to) < 40 || !(a.x + std::max(a.width, 0.0f) - n.x >= 0.45f * in.page->width))
        return false;
      std::string text;
      for (size_t k = 0; k < to; ++k) text += std::string(trim(n.items[k].text)) + " ";
      return lettered_words(text) >= 6;
    };
    std::vector<std::pair<size_t, size_t>> found;  // line, first item of the note
    std::vector<std::vector<Under>> chains;         // its further lines found by where they stand
    std::vector<bool> used(lines.size(), false);
    for (size_t i = 0; i + 1 < lines.size(); ++i) {
      const auto& l = lines[i];
      if (l.items.size() < 2 || (i < notes.size() && notes[i]) || used[i]) continue;
      size_t letters = 0;
      const size_t j = glued_note_at(i, letters);
      if (j == 0) continue;
      // Its next line under it, at its edge.
      const auto next = note_under(l, lines[i + 1], l.items[j].x, true);
      if (!next || (*next > 0 && !prose_beside(l, j))) {
        // Or, set small beside a long line of prose, the line standing
        // close under it wherever it is read. The prose is one run of
        // words: cells an em apart are a table's row (an index of
        // commands, its references in the last cell), short marks spaced
        // out a board's squares.
        if (letters < 2 || !small(l, j, 0.85f) || !prose_run(l, j)) continue;
        std::vector<Under> chain;
        std::vector<bool> taken = used;
        taken[i] = true;
        for (Under at{i, j}; auto u = small_under(at.line, at.from, taken);) {
          chain.push_back(*u);
          taken[u->line] = true;
          at = *u;
        }
        if (chain.empty()) continue;
        used = std::move(taken);
        found.push_back({i, j});
        chains.resize(found.size());
        chains.back() = std::move(chain);
        continue;
      }
      // A mark of figures ("v0.4 2016-" over "01-26") is a note too where
      // it is set small and goes on alone under itself; numbers beside
      // each line of the prose (a margin's line numbers) do not.
      if (letters < 2 && !(*next == 0 && small(l, j, 0.8f) && small(lines[i + 1], 0, 0.8f))) continue;
      found.push_back({i, j});
      used[i] = true;
    }
    if (found.empty()) return lines;
    chains.resize(found.size());
    if (&own != &lines) own = lines;
    notes.resize(own.size());
    for (size_t f = 0; f < found.size(); ++f) {
      const auto [i, j] = found[f];
      if (notes[i]) continue;
      const float x = own[i].items[j].x;
      // Taken off a line of the text, a note set small keeps its own
      // size, at which its next lines join it.
      const bool chained = !chains[f].empty();
      auto take_note = [&](size_t k, size_t from) {
        notes[k] = line_of_items(own[k], from, own[k].items.size());
        if (small(*notes[k], 0, chained ? 0.85f : 0.8f)) {
          float size = 0;
          for (const auto& it : notes[k]->items) size = std::max(size, it.font_size.value_or(0));
          notes[k]->size = size;
        }
        if (from > 0) {
          own[k] = line_of_items(own[k], 0, from);
        } else {
          own[k].items.clear();
          own[k].components.clear();
          own[k].text.clear();
        }
      };
      take_note(i, j);
      if (chained) {
        for (const auto& u : chains[f]) take_note(u.line, u.from);
        continue;
      }
      // The note's further lines under it, at its edge: notes of their
      // own, which join it as the lines of one paragraph.
      for (size_t k = i + 1; k < own.size() && !notes[k]; ++k) {
        const auto at = note_under(own[k - 1], own[k], x, false);
        if (!at) break;
        if (*at > 0) {
          notes[k] = line_of_items(own[k], *at, own[k].items.size());
          own[k] = line_of_items(own[k], 0, *at);
          continue;
        }
        notes[k] = own[k];
        own[k].items.clear();
        own[k].components.clear();
        own[k].text.clear();
      }
    }
    return own;
  }

  static bool mixed_line(const ProjectedLine& line) {
    const size_t turned = size_t(std::count_if(line.items.begin(), line.items.end(), item_rotated));
    return turned != 0 && turned != line.items.size();
  }

  // A turned label can share its line with upright words (a label turned
  // up across a paragraph's edge in a drawn page, or beside a sentence
  // over a diagram). Left out of a figure, only the label goes: the words
  // stay on their line. The label is judged alone: a lone turned letter
  // beside the words is left out as it is anywhere, and a drawing's row of
  // figures sharing a line with upright text (a tree's numbers beside a
  // listing's line) stays with the drawing. The region's lines are
  // copied where some line holds both; a label kept is parted from its
  // line as the line is read.
  static const std::vector<ProjectedLine>& without_figure_labels(const ClassifyInput& in,
                                                                 std::vector<ProjectedLine>& own) {
    const auto& lines = *in.lines;
    if (std::none_of(lines.begin(), lines.end(), mixed_line)) return lines;
    own = lines;
    for (auto& l : own)
      if (mixed_line(l) && !turned_text_kept(line_part(l, true), lines, in.page, nullptr)) l = line_part(l, false);
    return own;
  }

  // Where line i's words start: a note's number raised in small figures
  // before them, in a face boxed taller than its glyphs, reaches over the
  // notes' rule the words stand under.
  float words_top(size_t i) const {
    const TextItem* w = words_item(i);
    return w ? w->y : L_[i].y;
  }

  // The item a note's words start with, past its raised number; null when
  // no number is raised before them.
  const TextItem* words_item(size_t i) const {
    const auto& l = L_[i];
    size_t k = 0;
    while (k < l.items.size() && is_blank(l.items[k].text)) ++k;
    if (k >= l.items.size()) return nullptr;
    const auto& m = l.items[k];
    const auto t = trim(m.text);
    if (t.empty() || t.size() > 3 || !all_ascii_digits(t)) return nullptr;
    const TextItem* words = nullptr;
    for (size_t j = k + 1; j < l.items.size() && !words; ++j)
      if (!is_blank(l.items[j].text)) words = &l.items[j];
    if (!words || words->y < m.y) return nullptr;
    return words->font_size.value_or(0) > m.font_size.value_or(0) + 0.25f ? words : nullptr;
  }

  // Where a note's letters start: an em over the words' baseline, where the
  // face's box (its ascent taken from accents and the like) is taller.
  // Minus infinity for a line that opens no note.
  float note_letters_top(size_t i) const {
    const auto& l = L_[i];
    // Notes are set smaller than the text.
    if (!(l.size < in_.body_size - 0.6f) || !opens_any_note(trim(l.text)))
      return -std::numeric_limits<float>::infinity();
    const TextItem* w = words_item(i);
    if (!w)
      for (const auto& it : l.items)
        if (!is_blank(it.text)) {
          w = &it;
          break;
        }
    if (!w || !w->ascent || !w->font_size) return -std::numeric_limits<float>::infinity();
    return w->y + std::max(0.0f, *w->ascent - *w->font_size);
  }

  // A table's head of a few words a cell, wrapped onto lines of its own
  // ("An" over "Gesprächen" over "teilnehmen" beside "Zusammen-" over
  // "hängendes" over "Sprechen"): two to four lines at the leading, each
  // of cells a word long in one face and size, two ems apart or more, over
  // no row of cells at the leading, each centred on a column
  // the lines share, one cell broken at a hyphen over lower case. Read row
  // by row, one cell's words run into the next's; each column is read
  // down, a paragraph of its own. The lines taken, 0 where none.
  size_t stacked_header_cells(size_t i) {
    struct Column {
      float centre;
      size_t last;
      std::vector<const TextItem*> cells;
    };
    if (L_[i].items.size() < 2) return 0;
    std::vector<Column> cols, kept;
    size_t n = 0;
    for (size_t k = i; k < L_.size() && k < i + 4; ++k) {
      const auto& l = L_[k];
      const float em = std::max(l.size, 1.0f);
      if (l.items.size() < 2 || (k > i && (l.y <= L_[k - 1].y || l.y - L_[k - 1].y > 1.6f * em))) break;
      // A line that fails keeps the columns of the lines before it; under
      // two lines there is no head to keep, so the first two work in place.
      if (k >= i + 2) kept = cols;
      auto& next = k >= i + 2 ? kept : cols;
      bool ok = true;
      for (size_t j = 0; j < l.items.size() && ok; ++j) {
        const auto& it = l.items[j];
        const auto t = trim(it.text);
        ok = letter_count(t) > 0 && char_count(t) <= 20 && t.find(' ') == std::string_view::npos &&
             (j == 0 || it.x - (l.items[j - 1].x + l.items[j - 1].width) >= 2 * em) &&
             it.font_name == L_[i].items[0].font_name && it.font_size == L_[i].items[0].font_size &&
             item_style(it).bold == item_style(L_[i].items[0]).bold &&
             item_style(it).italic == item_style(L_[i].items[0]).italic;
        const float centre = it.x + 0.5f * it.width;
        auto col = std::find_if(next.begin(), next.end(),
                                [&](const Column& c) { return std::fabs(c.centre - centre) <= 0.5f * em; });
        if (col == next.end())
          next.push_back({centre, k, {&it}});
        else if (col->last + 1 == k)
          col->last = k, col->cells.push_back(&it);
        else
          ok = false;
      }
      if (!ok) break;
      if (k >= i + 2) cols = std::move(kept);
      ++n;
    }
    // A head over rows of the table's own at its leading is the table's.
    if (n < 2 || cols.size() < 2 ||
        (i + n < L_.size() && L_[i + n].items.size() >= 2 &&
         L_[i + n].y - L_[i + n - 1].y <= 1.6f * std::max(L_[i + n - 1].size, 1.0f)))
      return 0;
    // The columns stand clear of each other, an em of white between any
    // two (the words of justified lines set wide apart share no columns).
    std::ranges::sort(cols, {}, &Column::centre);
    const float em = std::max(L_[i].size, 1.0f);
    for (size_t k = 0; k + 1 < cols.size(); ++k) {
      float right = -std::numeric_limits<float>::infinity(), left = std::numeric_limits<float>::infinity();
      for (const TextItem* cell : cols[k].cells) right = std::max(right, cell->x + cell->width);
      for (const TextItem* cell : cols[k + 1].cells) left = std::min(left, cell->x);
      if (left - right < em) return 0;
    }
    const bool wrapped = std::ranges::any_of(cols, [](const Column& c) {
      for (size_t k = 0; k + 1 < c.cells.size(); ++k)
        if (trim(c.cells[k]->text).ends_with('-') && is_lower(first_char(trim(c.cells[k + 1]->text)))) return true;
      return false;
    });
    if (!wrapped) return 0;
    flush_paragraph();
    reset_state();
    for (const auto& c : cols) {
      for (size_t k = 0; k < c.cells.size(); ++k) {
        ProjectedLine cell = L_[c.last + 1 - c.cells.size() + k];
        cell.items = {*c.cells[k]};
        cell.text = c.cells[k]->text;
        cell.x = c.cells[k]->x;
        cell.width = c.cells[k]->width;
        cell.indent = 0;
        if (k == 0)
          para_ = paragraph_from_line(cell);
        else
          paragraph_append(*para_, cell);
      }
      flush_paragraph();
    }
    return n;
  }

  size_t step(size_t i) {
    const auto& line = L_[i];
    release_turned_after(line.y);
    if (i < names_beside_.size()) {
      // A function's name without a backslash on a row of its own amid a
      // listing's numbered lines heads the function's code under it: the
      // code above goes first. (Commands' names stack before their
      // listing, a row of them often beside a line or two each.)
      if (!names_beside_[i].empty() && line.items.empty() &&
          std::all_of(names_beside_[i].begin(), names_beside_[i].end(),
                      [](const SideName& n) { return n.code && dotted_function_name(n.text); }))
        flush_code();
      for (auto& n : names_beside_[i]) margin_names_.push_back(std::move(n));
    }
    // 1. Table regions.
    if (next_table_ < tables_.size() && tables_[next_table_].first_line < i) {
      while (next_table_ < tables_.size() && tables_[next_table_].first_line < i) ++next_table_;
    }
    if (next_table_ < tables_.size() && tables_[next_table_].first_line == i) {
      auto& t = tables_[next_table_++];
      emit_floats_upto(line.y);
      flush_paragraph();
      flush_code();
      reset_state();
      // Tables found over the region's lines as read (across regions
      // cut apart) hold the notes' and names' words; those found here do not.
      const bool as_read =
          std::find(read_table_starts_.begin(), read_table_starts_.end(), i) != read_table_starts_.end();
      // A name taken off one of the table's later lines, as if set in the
      // margin beside a listing (a head line's command out at the left),
      // is the table's: it reads before the table, no listing to wait for.
      bool named = false;
      for (size_t k = i + 1; !as_read && k < t.end_line && k < names_beside_.size(); ++k)
        for (auto& n : names_beside_[k]) margin_names_.push_back(std::move(n)), named = true;
      if (named) flush_margin_names();
      if (t.block.caption) {
        PendingParagraph p;
        push_run(p.runs, InlineRun::text_run(*t.block.caption, Style{false, false, false, false}, false));
        p.text = *t.block.caption;
        p.markdown = runs_markdown(p.runs);
        p.box = line_box(line);
        if (auto c = paragraph_block(std::move(p))) out_.push_back(std::move(*c));
      }
      LayoutBlock b;
      b.kind = t.block;
      b.kind.caption.reset();
      b.origin = kOriginNone;
      if (t.end_line >= i && t.end_line <= L_.size() && t.end_line > t.first_line) {
        Rect r = line_box(L_[t.first_line]);
        for (size_t k = t.first_line + 1; k < t.end_line; ++k) r = union_rect(r, line_box(L_[k]));
        b.bbox = r;
      }
      out_.push_back(std::move(b));
      took_table_ = as_read;
      return std::max(t.end_line, i + 1);
    }
    if (const size_t n = stacked_header_cells(i)) return i + n;
    // 2. A frame's top drawn close over its first line (a note boxed
    // tightly, in a face whose ascent makes its lines' boxes taller than
    // their letters) crosses the line's box above the letters. Where the
    // next line follows at a paragraph's pitch, no rule stands between
    // them: it goes before the line. Only where both lines run on as
    // prose, no gap of an em and a half in them: the rows of a table set
    // close under its head's rule stay as the rule parts them.
    auto runs_on = [](const ProjectedLine& l) {
      std::vector<std::pair<float, float>> spans;
      for (const auto& it : l.items)
        if (!is_blank(it.text)) spans.emplace_back(it.x, it.x + it.width);
      std::sort(spans.begin(), spans.end());
      for (size_t k = 1; k < spans.size(); ++k)
        if (spans[k].first - spans[k - 1].second > 1.5f * l.size) return false;
      return true;
    };
    float rule_y = -std::numeric_limits<float>::infinity();
    if (i + 1 < L_.size() && line.size > 0 && L_[i + 1].y > line.y &&
        L_[i + 1].y - line.y <= 1.3f * line.size && L_[i + 1].x < line.x + line.width &&
        line.x < L_[i + 1].x + L_[i + 1].width && runs_on(line) && runs_on(L_[i + 1]))
      rule_y = line.y + 0.15f * line.height;
    const bool inside_word = para_ && ends_in_broken_word(para_->last_line.text) &&
                             is_lower(first_char(trim(line.text))) &&
                             std::fabs(para_->last_line.size - line.size) < 0.5f;
    emit_floats_upto(words_top(i), rule_y, line.x, line.x + line.width, inside_word, note_letters_top(i));
    // 3.
    std::string t(trim(line.text));
    if (t.empty()) return i + 1;
    // A line underlined from end to end, a paragraph's only line, and set
    // apart from the line under it is a title at the text's size, ruled
    // under: the text under it opens a paragraph of its own. An underlined
    // passage runs on at its paragraph's leading, underlined on.
    if (para_ && para_->box && para_->box->y >= para_->last_line.y - 1 && line.y > para_->last_line.y &&
        line.y - (para_->last_line.y + para_->last_line.height) >= 0.4f * para_->last_line.height &&
        underlined_end_to_end(para_->last_line) && !underlined_end_to_end(line))
      flush_paragraph();
    // A label kept beside upright words on their line follows the block
    // the words go into, which reads on through the line without it.
    if (!own_lines_.empty() && mixed_line(line)) {
      auto part = line_part(line, true);
      if (const Rect* f = turned_in_figure(part)) {
        if (auto prose = turned_prose_part(part)) hold_after(*f, std::move(*prose));
      } else
        labels_apart_.push_back(std::move(part));
      own_lines_[i] = line_part(line, false);
      line_ends_.reset();
      rows_outside_.clear();
      forget_tags();
      t = trim(line.text);
    }
    if (std::any_of(line.items.begin(), line.items.end(), item_rotated)) {
      // A paragraph turned inside a drawing reads after the drawing: where
      // it was set, the drawing's own words stood round it.
      if (const Rect* f = turned_in_figure(line)) {
        if (auto kept = turned_figure_part(line); kept && turned_text_kept(line)) hold_after(*f, std::move(*kept));
      } else if (turned_text_kept(line)) {
        const bool figures = slanted_figures(line);
        // Read where they stand inside the drawing, its figures at a slant
        // parted the listing or paragraph set in it: they wait for its foot.
        const float cx = line.x + 0.5f * line.width, cy = line.y + 0.5f * line.height;
        if (const Rect* f = !figures || !in_.page               ? nullptr
                            : letter_digit_count(line.text) < 2 ? drawing_by(*in_.page, line, cx, cy)
                                                                : figure_at(*in_.page, cx, cy)) {
          hold_after(*f, line, figures);
          return i + 1;
        }
        flush_paragraph();
        flush_code();
        reset_state();
        // A drawing's figures at a slant, set apart one run a line, read
        // on as one row: a paragraph each, a protractor's scale was sixteen.
        if (figures && slanted_row_ && slanted_row_->second + 1 == out_.size()) {
          paragraph_append(slanted_row_->first, line);
          if (auto b = paragraph_block(slanted_row_->first)) {
            out_.back() = std::move(*b);
            return i + 1;
          }
        }
        slanted_row_.reset();
        para_ = paragraph_from_line(line);
        if (figures) slanted_row_.emplace(*para_, out_.size());
        flush_paragraph();
        if (slanted_row_ && slanted_row_->second + 1 != out_.size()) slanted_row_.reset();
      }
      return i + 1;
    }
    // An upright line read ends the row: the block it stood as may since
    // have been taken off and another put in its place.
    slanted_row_.reset();
    // 4.
    if (in_.debug)
      diagnostic_printf("[md] y=%.1f h=%.1f size=%.2f anchor=%u indent=%.1f text=%s\n", line.y, line.height,
                        line.size, line.anchor, line.indent, t.c_str());
    // A note set small in the margin beside a list (a version mark by an
    // item) waits for the list's end: read where it stands it would part
    // the list in two.
    if (note_beside_list(i, t)) {
      if (in_.debug) diagnostic_printf("[MD list-note] held '%s'\n", take_chars(t, 40).c_str());
      notes_beside_list_.push_back(line);
      return i + 1;
    }
    // 5. Code.
    if (take_line_number(i, t) || take_break_mark(line, t)) {
      code_box_ = union_rect(*code_box_, line_box(line));
      return i + 1;
    }
    // A name the doc package set in the margin (or a date's mark set small
    // there), read between the halves of a word broken at the paragraph's
    // last line, goes before the word as a name beside the word's rest
    // does: no listing parts the word.
    if (auto cut = para_ ? lone_name_in_broken_word(*para_, L_, i) : std::nullopt) {
      append_lone_margin_name(*para_, line, *cut);
      return i + 1;
    }
    // So does one between the halves of a word broken at an open list
    // item's last line (a key's name beside an item that describes it):
    // the item's Markdown stands for its text, as beside the word's rest.
    if (!para_ && list_open_ && list_last_line_ && list_item_index_ + 1 == out_.size() &&
        out_.back().kind.type == BlockType::ListItem) {
      auto& item = out_[list_item_index_];
      PendingParagraph p;
      p.text = item.kind.text;
      p.markdown = item.kind.text;
      p.runs = item.runs;
      p.last_line = L_.at(*list_last_line_);
      std::optional<float> edge;
      if (hang_) edge = *hang_ - p.last_line.indent + p.last_line.x;
      if (auto cut = lone_name_in_broken_word(p, L_, i, edge)) {
        append_lone_margin_name(p, line, *cut);
        item.kind.text = std::move(p.markdown);
        item.runs = std::move(p.runs);
        return i + 1;
      }
      // A whole word there, the name goes on after it.
      if (edge && lone_name_between_lines(p, L_, i, *edge)) {
        paragraph_append(p, line);
        item.kind.text = std::move(p.markdown);
        item.runs = std::move(p.runs);
        return i + 1;
      }
    }
    // A name alone in the margin above such a line, its right end short
    // of the number's, is one more of them; an environment's too.
    if (is_code_line(i) && (t.front() == '\\' || environment_name(t)) && t.find(' ') == std::string::npos) {
      size_t j = i + 1;
      while (j < L_.size() && is_blank(L_[j].text)) ++j;
      if (j < L_.size())
        if (auto m = margin_name_at_number(L_[j]);
            m && line.x + line.width <= m->number->x + m->number->width) {
          flush_paragraph();
          reset_state();
          margin_names_.push_back({t});
          return i + 1;
        }
    }
    if (auto m = margin_name_at_number(line)) {
      flush_paragraph();
      reset_state();
      const TextItem& num = *m->number;
      float mid = num.y + num.height / 2;
      CodeLine c;
      c.text = m->rest;
      // The code's own place and height: the name and the number beside it
      // reach further.
      const TextItem& body = m->code ? *m->code : num;
      c.x = m->code ? body.x : num.x + num.width;
      c.y = body.y;
      c.height = body.height;
      if (size_t n = char_count(c.text); n > 0 && m->code && body.width > 0)
        c.char_width = body.width / float(n);
      // The number glued to a tall name may stand on the code line above:
      // it is that line's, or a numbered blank line's.
      if (!m->code || (mid >= body.y && mid <= body.y + body.height)) {
        c.number = m->digits;
      } else if (!code_.empty() && code_.back().number.empty() && mid >= code_.back().y &&
                 mid <= code_.back().y + code_.back().height) {
        code_.back().number = m->digits;
      } else {
        CodeLine blank;
        blank.number = m->digits;
        blank.x = c.x;
        blank.y = num.y;
        blank.height = num.height;
        code_.push_back(std::move(blank));
      }
      code_.push_back(std::move(c));
      code_box_ = code_box_ ? union_rect(*code_box_, line_box(line)) : line_box(line);
      margin_names_.push_back({std::move(m->name)});
      return i + 1;
    }
    auto numbered = leading_line_number(line, glued_numbers_allowed(i));
    const bool linked = !numbered && (ends_paragraph_in_typewriter(i) || continues_link(i));
    if (linked || (!numbered && (continues_typewriter_run(i) || names_in_running_text(i)))) {
      link_rest_ = i;
      unlinked_rest_ = !linked;
      if (para_)
        paragraph_append(*para_, line);
      else
        list_item_append(i);
      return i + 1;
    }
    // A name and what it gives, broken by hand under an item's name
    // ("kaon" over "\PK ⇒ K"), are that item's, no listing of one line.
    if (!numbered && !para_ && list_open_ && list_item_index_ + 1 == out_.size() &&
        out_.back().kind.type == BlockType::ListItem && item_hand_break(i) && code_share(line) < 0.9) {
      list_item_append(i);
      return i + 1;
    }
    const auto elided = numbered ? std::nullopt : elided_listing_text(i);
    const bool carried = !numbered && !elided && carried_listing_line(i);
    const bool cjk_inside = !numbered && !carried && cjk_text_inside_listing(i);
    const bool in_numbered_listing = !code_.empty() && !code_.back().number.empty();
    // Inside a listing in the text's face a numbered line that counts on
    // needs no mark of its own (a list of keys broken over lines).
    const bool text_face =
        numbered && (proportional_listing_line(line, *numbered) ||
                     (!code_.empty() && code_.back().text_face && !numbered->code && numbered->small &&
                      numbered->digits[0] != '0')) &&
        !numbered_prose_above(i, numbered->digits) && numbers_the_listing(i, numbered->digits, true);
    const bool numbered_cjk =
        numbered && !numbered->code &&
        (typewriter_and_cjk_after_number(line, numbered->digits, !in_numbered_listing) ||
         (in_numbered_listing && ideographs_alone_after_number(line, numbered->digits)));
    // A note at the foot under the notes' rule whose number stands apart
    // from its typewriter text is no numbered listing of one line.
    if (!outlined_typewriter_head(i) &&
        ((is_code_line(i) && !numbered && !prose_before_typewriter(i) && !raised_note_under_rule(i)) || carried ||
         elided ||
         cjk_inside ||
         (numbered && (numbered->code || (numbered->braces && !code_.empty()) ||
                       (numbered_cjk && numbers_the_listing(i, numbered->digits)) ||
                       text_face) &&
          !(note_rule_above(i) && lone_line_apart_from_listings(i)) && !address_note_at_foot(i) &&
          !raised_note_under_rule(i)))) {
      flush_paragraph();
      reset_state();
      auto example = numbered || elided ? std::nullopt : result_after_source(line);
      CodeLine c;
      c.text = example ? example->first : std::string(trim(line.text));
      c.x = line.x;
      // Ideographs boxed a little left of the code's letters start where
      // the code does: no indent of their own.
      if (cjk_inside && std::fabs(c.x - code_.back().x) <= 0.5f * std::max(line.size, 1.0f)) c.x = code_.back().x;
      if (numbered) {
        c.number = numbered->digits;
        c.text = std::string(trim(std::string_view(c.text).substr(numbered->digits.size())));
        c.x = numbered->rest_x;
        c.number_x = numbered->number_x;
        c.number_code = numbered->number_code;
      }
      c.y = line.y;
      c.height = line.height;
      c.carried = carried;
      c.cjk = numbered_cjk;
      c.text_face = text_face || (carried && code_.back().text_face);
      // The code's own width: its number and the gap after it are no
      // characters of it.
      const float code_width = line.x + line.width - c.x;
      if (size_t n = char_count(c.text); n > 0 && code_width > 0) c.char_width = code_width / float(n);
      // Runs of spaces between its pieces read as one: the pieces' own
      // widths give the letter's width where there are such runs.
      double run_width = 0, run_letters = 0;
      for (const auto& it : line.items)
        if (it.x >= c.x - 0.5f && it.width > 0) {
          run_width += it.width;
          run_letters += double(char_count(trim(it.text)));
        }
      if (line.items.size() > 1 && run_letters > 0) c.char_width = float(run_width / run_letters);
      // The ellipses' own pieces carry the text face's widths, which would
      // set the line off the listing's columns: it takes the listing's.
      if (elided) {
        c.text = *elided;
        c.x = code_.back().x;
        c.char_width = code_.back().char_width;
      } else if (!example) {
        if (auto spaced = code_text_with_white(line, c.x, c.char_width, c.text)) c.text = std::move(*spaced);
      }
      join_boxed_ideographs(line, c.text);
      code_.push_back(std::move(c));
      code_box_ = code_box_ ? union_rect(*code_box_, line_box(line)) : line_box(line);
      // An example's result follows its source's code block, as text.
      if (example) {
        flush_code();
        PendingParagraph p;
        p.text = example->second;
        p.box = line_box(line);
        p.last_line = line;
        para_ = std::move(p);
        flush_paragraph();
      }
      return i + 1;
    }
    flush_code();
    // A symbol table's row outside a listing: a line of its own, each
    // symbol before its name, not run into the rows after it.
    if (symbol_pairs_row(line)) {
      flush_paragraph();
      reset_state();
      para_ = paragraph_from_line(line);
      flush_paragraph();
      return i + 1;
    }
    // 6. Decorative lines.
    size_t deco = 0;
    if (is_decorative_line(t, deco)) {
      flush_paragraph();
      reset_state();
      last_heading_.reset();
      if (in_.debug)
        diagnostic_printf("[md decorative] %s '%s'\n", deco <= 2 ? "drop" : "rule",
                          take_chars(t, 40).c_str());
      if (deco >= 3) {
        LayoutBlock b;
        b.kind = BlockKind::rule();
        b.bbox = line_box(line);
        out_.push_back(std::move(b));
      }
      return i + 1;
    }
    // A drawn box's lines read as one label, and no other's run into it.
    if (para_ && (line.drawn_box || para_->last_line.drawn_box)) {
      if (line.drawn_box == para_->last_line.drawn_box) {
        paragraph_append(*para_, line);
        return i + 1;
      }
      flush_paragraph();
    }
    // So does a table's one ruled row: its rules part it from the text
    // around it. A caption right under the row still goes on with it:
    // read apart, it takes the page's notes under it out of their order.
    if (para_ && line.ruled_row != para_->last_line.ruled_row && !is_caption_label(t)) flush_paragraph();
    // A dropped initial opens its paragraph, after one that ended its
    // sentence (a line read before the initial's own, its word's rest, is
    // left to the join).
    if (para_ && line.opens_with_initial && ends_sentence(trim_end(para_->text))) flush_paragraph();
    // 7. Heading signals.
    std::optional<uint8_t> structure = structure_heading(line.marked_content_id, in_.page->structure);
    bool toc_title = is_toc_title(t) && !toc_seen_ && !names_contents_in_text(i);
    bool was_toc = is_toc_title(t);
    // On a contents page a line above the contents' title set larger than
    // it (the document's own title) keeps its heading.
    // Below the contents' last line the body begins: its headings stay.
    bool suppressed = in_.toc_page && !toc_title && !above_toc_title(line) && !after_toc_end(line) &&
                      !outside_toc_entries(line) && !beside_toc_entries(line);
    std::optional<uint8_t> outline;
    if (!structure && !toc_title && in_.outline && !in_.outline->empty())
      if (auto o = outline_match(line, *in_.outline, outline_keys(), *in_.page, in_.toc_page)) outline = std::min<uint8_t>(*o, 6);
    int size_rank = is_caption_label(t) || suppressed || line.in_region ? 0 : table_level(line).value_or(0);
    if (size_rank && size_vetoed(i, t)) size_rank = 0;
    // A line at the size of the paragraph before it that ends the word the
    // paragraph broke at its last line's end ("eine Fuß-" over "note") is
    // more of that paragraph, however large the page's other text is small.
    if (size_rank && para_ && std::fabs(para_->last_line.size - line.size) < 0.5f &&
        hyphen_continues(para_->text, t))
      size_rank = 0;
    if (size_rank && paragraph_at_heading_size(i, t)) {
      size_rank = 0;
      // It opens a paragraph of its own after a finished one.
      if (para_ && ends_sentence(trim_end(para_->text))) flush_paragraph();
    }
    if (size_rank && head_row_piece(i, t)) {
      size_rank = 0;
      // A row at another size than the text before it is no more of it.
      if (para_ && std::fabs(para_->last_line.size - line.size) >= 1) flush_paragraph();
    }
    std::optional<uint8_t> size_level;
    if (size_rank) size_level = uint8_t(size_rank);
    // A chapter label above the chapter's title: one heading, at the title's
    // level.
    // Sphinx's chapter opening sets the label's word and its number on two
    // lines ("CHAPTER", "ONE") above a rule and the title: the three lines
    // are one heading, and the rule between them no break.
    if (!structure && !suppressed && i + 2 < L_.size() && !L_[i + 1].in_region && !L_[i + 2].in_region) {
      std::string nt(trim(L_[i + 1].text)), title(trim(L_[i + 2].text));
      const auto& last = L_[i + 2];
      auto title_level = table_level(last);
      float span = last.y - (line.y + line.height);
      if (is_chapter_label(t + " " + nt) && title_level && !title.empty() && !is_chapter_label(title) &&
          span >= 0 && span <= 12 * std::max(line.height, last.height)) {
        flush_paragraph();
        reset_state();
        while (next_float_ < floats_.size() && floats_[next_float_].y < last.y &&
               std::holds_alternative<FloatingRule>(floats_[next_float_].content))
          ++next_float_;
        LayoutBlock b;
        b.kind = BlockKind::heading(heading_text_normalise(t + " " + nt + " " + title), *title_level);
        b.origin = kOriginSize;
        b.bbox = union_rect(line_box(line), line_box(last));
        out_.push_back(std::move(b));
        last_heading_ = LastHeading{*title_level, i + 2};
        return i + 3;
      }
    }
    if (!structure && !suppressed && i + 1 < L_.size() && is_chapter_label(t) && !L_[i + 1].in_region) {
      const auto& next = L_[i + 1];
      auto next_level = table_level(next);
      std::string nt(trim(next.text));
      float gap = next.y - (line.y + line.height);
      if (next_level && !nt.empty() && !is_chapter_label(nt) && gap >= 0 &&
          gap <= 4 * std::max(line.height, next.height)) {
        flush_paragraph();
        reset_state();
        LayoutBlock b;
        b.kind = BlockKind::heading(heading_text_normalise(t + " " + nt), *next_level);
        b.origin = kOriginSize;
        b.bbox = union_rect(line_box(line), line_box(next));
        out_.push_back(std::move(b));
        last_heading_ = LastHeading{*next_level, i + 1};
        return i + 2;
      }
    }
    if (was_toc) toc_seen_ = true;
    bool is_heading = structure || outline || size_level || toc_title;
    uint8_t level = structure ? *structure : outline ? *outline : size_level ? *size_level : 1;
    level = std::clamp<uint8_t>(level, 1, 6);
    uint8_t origin = structure    ? kOriginStructure
                     : outline    ? kOriginOutline
                     : size_level ? kOriginSize
                                  : kOriginOther;
    // A line the sizes rank as a head of its own that, with the bookmarked
    // head above it, opens that bookmark's title further ("2. THE SECOND
    // CHAPTER ... FOR THIS" over a centred "CHAPTER", double-spaced) is the
    // head's wrap: ranked by size alone it would part the title in two. The
    // bookmark vouches for the title, so no length bounds it.
    if (origin == kOriginSize && last_heading_ && in_.outline && !out_.empty() &&
        out_.back().kind.type == BlockType::Heading && out_.back().origin == kOriginOutline &&
        outline_title_opened(out_.back().kind.text + " " + t, *in_.outline) &&
        heading_wrap_allowed(i, last_heading_->level)) {
      append_to_heading(i);
      return i + 1;
    }
    // 8. Heading wrap of a plain line.
    if (!is_heading && !parse_list_marker(t) && !parse_weak_list_marker(t) &&
        t.find(". ") == std::string::npos && t.find("\xE3\x80\x82") == std::string::npos &&
        t.find("\xEF\xBC\x9B") == std::string::npos && t.find("\xEF\xBC\x81") == std::string::npos &&
        t.find("\xEF\xBC\x9F") == std::string::npos && last_heading_ &&
        heading_wrap_allowed(i, last_heading_->level)) {
      size_t combined = char_count(out_.back().kind.text) + char_count(t) + 1;
      if (combined <= 140) {
        if (in_.debug)
          diagnostic_printf(
              "[MD heading-wrap-uncond] merge h%u '%s' <- '%s' (prev_idx=%zu cur_idx=%zu combined=%zu)\n",
              last_heading_->level, take_chars(out_.back().kind.text, 40).c_str(), take_chars(t, 60).c_str(),
              last_heading_->line, i, combined);
        append_to_heading(i);
        return i + 1;
      }
    }
    // 9. Heading.
    if (is_heading) {
      if (last_heading_ && heading_wrap_allowed(i, level)) {
        size_t combined = char_count(out_.back().kind.text) + char_count(t) + 1;
        if (combined <= 140) {
          append_to_heading(i);
          return i + 1;
        }
        LayoutBlock h = std::move(out_.back());
        out_.pop_back();
        auto taken = paragraph_from_heading(h.kind.text, h.bbox, L_.at(last_heading_->line));
        if (para_) {
          // A paragraph begun after the heading stays pending; the heading's
          // text keeps its place ahead of it.
          if (auto b = paragraph_block(std::move(taken))) out_.push_back(std::move(*b));
        } else {
          para_ = std::move(taken);
        }
        last_heading_.reset();
        is_heading = false;
      } else {
        // A heading set over two lines at one size ("Manuscript Title:",
        // "with Forced Linebreak"; "3 Why do \matrix ... stop", "working
        // when ..."): the second, right under the first and going on from it,
        // is more of the same heading, at the first one's level.
        if (last_heading_ && last_heading_->line + 1 == i && !last_heading_->whole && !para_ &&
            !out_.empty() && out_.back().kind.type == BlockType::Heading &&
            std::fabs(L_[i - 1].size - line.size) < 0.5f &&
            line.y - (L_[i - 1].y + L_[i - 1].height) <= 0.8f * std::max(line.height, 1.0f) &&
            (L_[i - 1].anchor == line.anchor || std::fabs(L_[i - 1].indent - line.indent) <= 6 ||
             hangs_under_title(L_[i - 1], line))) {
          auto before = trim_end(out_.back().kind.text);
          size_t open = std::count(before.begin(), before.end(), '('),
                 shut = std::count(before.begin(), before.end(), ')');
          char last = before.empty() ? 0 : before.back();
          char32_t first = first_char(t);
          bool goes_on = !is_upper(first) && !is_ascii_digit(first) && is_alpha(first);
          goes_on = goes_on || (first == U'.' && t.rfind("...", 0) == 0);
          // The two lines together open a bookmark's title the first line
          // alone opened ("2. Using and understanding the" over "Valgrind
          // core"): the second goes on in capitals where the outline says so.
          // The bookmark may leave the section's number out.
          if (!goes_on && in_.outline && !outline_normalise(before).empty())
            goes_on = outline_title_opened(std::string(before) + " " + std::string(t), *in_.outline);
          if (goes_on || open > shut || last == ',' || last == ':') {
            append_to_heading(i);
            return i + 1;
          }
        }
        emit_heading(i, t, level, origin, false, "size/outline");
        return i + 1;
      }
    }
    // A reference list's entries ("[2] Author: Title. 2006."): each label
    // starts an entry of its own, and a line hanging under the entry's text
    // continues it, whatever it starts with ("1994.").
    if (para_ && para_->box && !structure && !outline) {
      // A key joined by a hyphen opens the next entry where it stands at
      // the margin of the labelled entry before it.
      bool label = reference_label(t) || (reference_label(t, true) && reference_label(para_->text, true) &&
                                          std::fabs(line.x - para_->box->x) <= 2);
      if (label) {
        flush_paragraph();
        reset_state();
        para_ = paragraph_from_line(line);
        return i + 1;
      }
      const auto& last = para_->last_line;
      float gap = line.y - (last.y + last.height);
      // A face whose box is taller than the leading overlaps the boxes of
      // lines one under the other (openbib's blocks, each on a line of its
      // own): the line under stands half its size or more below the top of
      // the one above. Only under a numbered or dated label ("[4] ",
      // "[Lam94] "): a bracketed option opening a paragraph ("[include]
      // option)") has the paragraphs after it indented under it.
      auto numbered = [](std::string_view t) {
        t = trim(t);
        const size_t close = t.find(']');
        return close != std::string_view::npos &&
               has_ascii_digit(t.substr(0, close));
      };
      // And only where the entry so far is its label's line or lines hung
      // under it: a paragraph that a citation opens at a line's start
      // ("[OPHS11] or section 3.21).") has its lines at the margin, and the
      // next paragraph's indent is no hung line.
      const bool hung_so_far = last.x > para_->box->x + 2 || std::fabs(last.y - para_->box->y) < 1;
      const bool under =
          gap >= -1 || (numbered(para_->text) && hung_so_far &&
                        line.y - last.y >= 0.5f * std::max(std::min(line.size, last.size), 1.0f));
      if (reference_label(para_->text, true) && line.x > para_->box->x + 2 && under &&
          gap <= 0.8f * std::max(last.height, line.height) && std::fabs(line.size - last.size) < 0.6f) {
        paragraph_append(*para_, line);
        return i + 1;
      }
    }
    // An entry of a list with a hanging indent: its margin line opens it and
    // the lines hanging under it continue it.
    if (!structure && !outline && hang_role_[i] != HangRole::None) {
      if (hang_role_[i] == HangRole::Entry) {
        flush_paragraph();
        reset_state();
        para_ = paragraph_from_line(line);
        para_->opens_entry = flush_right_label_[i];
        return i + 1;
      }
      if (para_ && i > 0 && hang_role_[i - 1] != HangRole::None) {
        paragraph_append(*para_, line);
        return i + 1;
      }
    }
    // An index entry wrapped onto a second line hangs that line deeper than
    // its first, right under it; the break comes after a reference's comma
    // or inside a range of pages, or inside the leader before them (on a
    // page of prose as well: a short index under the text).
    // The leader may run to the line's end and the references alone
    // follow ("\BR@beacon . . . . . ." over "45, 54, 72").
    // So may a term of a few words in typewriter type that fills its line
    // ("milestone progress label node" over ". . . . 35, 1108").
    bool leader = para_ && (ends_in_leader(para_->last_line.text) || is_one_word(para_->text)) &&
                  (opens_with_leader(line.text) || references_only_line(line.text));
    leader =
        leader || (para_ && para_->last_line.monospace && trim(para_->text) == trim(para_->last_line.text) &&
                   few_word_term(para_->text) && opens_with_leader_run(line.text));
    if ((in_.index_page || leader) && para_ && para_->box && !structure && !outline) {
      const auto& last = para_->last_line;
      float gap = line.y - (last.y + last.height);
      float em = std::max(line.size, 1.0f);
      bool hangs = line.x > para_->box->x + 0.5f * em && line.x >= last.x - 0.5f * em;
      // A line of references under one broken after a comma is the same
      // entry's whatever its indent: the references a leader wraps onto
      // stand where the leader's room ended, deeper than the hanging indent
      // the lines after them keep, and atop a column the entry's first line
      // is in the column before.
      if (!hangs && std::fabs(line.x - last.x) <= 1.5f * em && index_references_rest(last.text) &&
          index_references_rest(line.text))
        hangs = true;
      char32_t end = last_char(trim_end(last.text));
      bool broken = end == U',' || is_dash_or_hyphen(end);
      // Lines boxed taller than their leading overlap a little (a leader
      // or a list of references run on, whatever the boxes of its face).
      bool references = index_references_rest(line.text);
      float overlap = leader || references ? 0.4f * std::max(last.height, line.height) : 1.0f;
      // A term set in a face a little larger than the references it
      // wraps onto ("hyperref (package), xxv, xxix, 107, 151,").
      float sizes = references ? std::max(0.6f, 0.1f * std::max(line.size, last.size)) : 0.6f;
      if (hangs && (broken || leader) && !ends_in_page_references(trim(last.text)) && gap >= -overlap &&
          gap <= 0.8f * std::max(last.height, line.height) && std::fabs(line.size - last.size) < sizes) {
        paragraph_append(*para_, line);
        return i + 1;
      }
    }
    // 10. List marker. A figure that closes a bracket the paragraph's line
    // above left open ("(AO," over "572) and the abstract shares") is the
    // bracket's number, read on in its sentence, no item's.
    auto mark = parse_list_marker(t);
    if (mark && mark->ordered && mark->marker.back() == ')' && para_) {
      const std::string_view above = para_->last_line.text;
      if (std::count(above.begin(), above.end(), '(') > std::count(above.begin(), above.end(), ')'))
        mark.reset();
    }
    // Nor is a number after a full line that ends in a section's, a
    // figure's or a page's name ("the terms of section" over "4. Replacing
    // ..."), the number's line full too, under the line's left edge or its
    // indent: TeX broke the reference at its number. A title set flush
    // right over a list ("Angles in parallel lines") is no such line, nor
    // is a contents' head over its first entry ("Section ... Page" over
    // "1. Introduction . . . 3").
    if (mark && mark->ordered && mark->marker.back() == '.' && para_ &&
        ends_in_reference_noun(para_->last_line.text) && past_full_line(para_->last_line, line) &&
        at_measure(line, line) && line.x <= para_->last_line.x + 0.5f * std::max(line.size, 1.0f) &&
        line.x >= para_->last_line.x - 3 * std::max(line.size, 1.0f) &&
        line.text.find("..") == std::string::npos && line.text.find(". .") == std::string::npos)
      mark.reset();
    if (mark) {
      if (range_end_in_item(i, *mark)) {
        list_item_append(i);
        return i + 1;
      }
      return list_path(i, *mark, suppressed);
    }
    // A name in the margin opening an item's line: the name a paragraph of
    // its own before the item, the item read from its mark on.
    if (auto split = margin_name_split(line); split && in_margin(i, split->name)) {
      auto rest = trim(split->rest.text);
      auto marker = parse_list_marker(rest);
      if (!marker) marker = weak_item_marker(rest, split->rest);
      if (marker) {
        flush_paragraph();
        para_ = paragraph_from_line(split->name);
        flush_paragraph();
        return list_path(i, *marker, suppressed, &split->rest);
      }
    }
    if (auto marker = weak_item_marker(t, line)) return list_path(i, *marker, suppressed);
    if (auto marker = stop_item_marker(t, line)) return list_path(i, *marker, suppressed);
    if (auto marker = glued_dash_item_marker(t, line)) return list_path(i, *marker, suppressed);
    // 11. List continuation.
    if (list_open_ && list_last_line_) {
      const auto& last = L_.at(*list_last_line_);
      bool fits = false, roomy = false;
      // A line ending at the edge the page's prose shares is full, where
      // the block's measure runs past the page's own edge (sample entries
      // cut to a panel's width, their hidden rest running on unseen): those
      // lines' ends are no measure for the item's.
      const float end = last.x + last.width;
      const float right = prose_right_ && in_.page && right_ > in_.page->width && end >= *prose_right_ - 1.0f &&
                                  end <= *prose_right_ + 1.0f
                              ? *prose_right_
                              : right_;
      if (margins_ && end < full_width_) {
        if (auto opening = opening_width(line, 1)) {
          float w = *opening;
          float room = right - end;
          if (w <= room) fits = true;
          // Room for the word and three more ems: more than TeX's ragged
          // lines leave short.
          roomy = w + 3 * std::max(last.size, 1.0f) <= room;
        }
        // TeX breaks a ragged line short where the next word would still
        // have fitted (its breaks balance the paragraph's lines), so a line
        // a little short alone does not end the item: the item also ends a
        // sentence there, or the next line opens like one.
        if (fits && !roomy) {
          static const std::u32string stops = U":;\u3002\uFF01\uFF1A\uFF1B\uFF1F";
          auto ended = trim_end(last.text);
          fits = ends_sentence(ended) || stops.find(last_char(ended)) != std::u32string::npos ||
                 !is_lower(first_char(trim(line.text))) || ends_with_equation_number(line) ||
                 opens_with_enumerator(line.text);
        }
        // Chinese and Japanese break between any two characters, so the next
        // line's first word is its whole run and never fits: an item's
        // sentence ended two characters or more short of the measure ends
        // its lines there, as a paragraph's does.
        if (!fits && end <= right - 2 * std::max(last.size, 1.0f)) {
          auto pt = utf8_decode(trim_end(last.text));
          drop_trailing_closers(pt, true);
          const auto lt = utf8_decode(trim_start(line.text));
          // A note under the item opens with the reference mark ("※"), set
          // full width in a Japanese line.
          fits = !pt.empty() && wide_sentence_end(pt.back()) && !lt.empty() &&
                 (is_cjk_wide(lt.front()) || lt.front() == U'\u203B');
        }
      }
      // An item's run of command names broken by hand after a comma, a group
      // of them a line, goes on at the item's hang however much room the
      // line above left ("\MLnatform (N-form), \MLnatintrozero (N-intro1),"
      // over "\MLnatintrosucc (N-intro2), ...").
      if (fits && hang_ && last_char(trim_end(last.text)) == U',' && !line.items.empty() &&
          item_style(line.items[0]).code &&
          std::fabs(line.indent - *hang_) <= 0.5f * std::max(line.size, 1.0f))
        fits = false;
      // A contents entry ends at its page number, as a paragraph's does: an
      // unnumbered entry after the numbered ones, set out of the item's hang
      // ("Appendix A. ... 33", "References 49"), is no more of the last one.
      // An item read from the right ends its sentence before a numbered
      // example's or theorem's head run in at the margin.
      const bool ended =
          (in_.toc_page && !in_.index_page && ends_with_page_number(last.text) && hang_ &&
           line.indent < *hang_ - 0.5f * std::max(line.size, 1.0f)) ||
          (ends_sentence(trim_end(last.text)) && first_letter_right_to_left(last.text) == true &&
           first_letter_right_to_left(line.text) == true && opens_on_right_to_left_label(line));
      // An item's line broken by hand under its first ("kaon" over "\PK ⇒
      // K"): at the item's hang, in its size, a line's step under it (a
      // paragraph after the list stands at the margin, one inside the item
      // a skip further down), it is still the item's.
      // Where the item's text edge is only bounded, a line within the
      // bound is weighed as standing at it.
      const bool in_bound =
          hang_ && hang_slack_ > 0 && line.indent >= *hang_ && line.indent <= *hang_ + hang_slack_;
      const float hang = in_bound ? line.indent : hang_.value_or(0);
      // Whether the item's line reaches the measure tells as a paragraph's
      // does: a full line ending its sentence goes on into the next opening
      // in its words' face, though most of that line stands in another copy
      // of the face (a math alphabet drawn from the text's).
      if (!ended && list_item_index_ < out_.size() &&
          out_[list_item_index_].kind.type == BlockType::ListItem &&
          (item_hand_break(i) || (!fits && line_continues(last, line, true, hang_.has_value() && margins_, hang,
                                                          past_full_line(last, line), false, false, 0,
                                                          at_measure(last, line))))) {
        // The item's line under its first stands at the text's edge.
        if (in_bound) hang_ = line.indent, hang_slack_ = 0;
        list_item_append(i);
        return i + 1;
      }
    }
    // 12. Bold heading, or one in capitals, or a numbered italic one a level
    // below.
    if (!suppressed && italic_numbered_heading(i, t)) {
      flush_paragraph();
      reset_state();
      uint8_t level = std::min<uint8_t>(bold_level_ + 1, 6);
      LayoutBlock b;
      b.kind = BlockKind::heading(heading_text_normalise(t), level);
      b.origin = kOriginBoldLine;
      b.bbox = line_box(line);
      out_.push_back(std::move(b));
      last_heading_ = LastHeading{level, i, false, true};
      return i + 1;
    }
    // A drawing's label, set in bold (a person's name in a family tree's
    // box), heads nothing of the page's.
    // Nor does an accented letter alone on its line (a math accent's
    // sample in a display, in bold or a capital), but on an index's page,
    // where a letter heads its group. Nor a formula's capitals.
    const bool named = !suppressed && !line.drawn_box && !one_word_over_and_over(t) &&
                       !formula_in_math_faces(line) && (in_.index_page || !accented_letter_alone(t));
    bool caps = named && caps_heading(i, t) && !tag_over_hung_text(i);
    if (named && (caps || bold_heading(i, t))) {
      emit_heading(i, t, bold_level_, kOriginBoldLine, caps, "bold");
      return i + 1;
    }
    // A contents entry's title wrapped onto a second line hung deeper under
    // it ("1.1.1 With preloaded pdflatex" over "format (pdf output) 2",
    // "3 How does it work? (and why it is dif-" over "ferent from ..."):
    // the entry runs on to its page number, bold or not.
    if (in_.toc_page && !in_.index_page && para_ && wraps_toc_title(para_->last_line, line)) {
      paragraph_append(*para_, line);
      return i + 1;
    }
    // Such a tag opens a paragraph of its own, whatever the line above it
    // ends with (a listing's name over its text after a paragraph).
    if (tag_over_hung_text(i)) {
      // The next of several tags stacked over one text goes on in the
      // paragraph the first one opened.
      if (para_ && para_->box && tag_open_y_ && std::fabs(para_->box->y - *tag_open_y_) <= 0.5f && i > 0 &&
          std::fabs(para_->last_line.y - L_[i - 1].y) <= 0.5f && tag_over_hung_text(i - 1)) {
        paragraph_append(*para_, line);
        return i + 1;
      }
      flush_paragraph();
      reset_state();
      para_ = paragraph_from_line(line);
      tag_open_y_ = line.y;
      return i + 1;
    }
    if (hung_under_tag(i) || text_under_tag_display(i)) {
      tag_para_y_ = para_->box->y;
      paragraph_append(*para_, line);
      return i + 1;
    }
    // 13. Paragraph continuation. A display formula ending in its number
    // ends its paragraph: the text after it is a sentence of its own. Nor
    // does a line of prose run on into one set in from it, or out of it:
    // centred, it snaps to the centre of the displays beside it, and its
    // indent is no longer weighed. Nor does a line standing above the
    // paragraph's last line, clear of the paragraph sideways: a column of
    // notes read before the prose beside it ends at its last note.
    if (para_ && !ends_with_equation_number(para_->last_line) &&
        !display_beside_prose(para_->last_line, line) && !back_at_tag_edge(line) &&
        !white_under_caption(line) && !indent_beside_margin_mark(line) &&
        !opens_filled_box(para_->last_line, line) && !short_end_over_skip(para_->last_line, line) &&
        !short_end_flush(para_->last_line, i) &&
        !(para_->box && line.y + line.height <= para_->last_line.y &&
          (line.x >= para_->box->x + para_->box->width || line.x + line.width <= para_->box->x)) &&
        (line_continues(
             para_->last_line, line, true,
             hung_under_full_line(i) || hung_under_note_number(line) || full_indented_line_above(line),
             line.indent, past_full_line(para_->last_line, line), full_under_own_line(i),
             full_in_ragged_column(i), drawn_into_white(para_->last_line, line),
             at_measure(para_->last_line, line), at_measure(line, line),
             full_in_fill(para_->last_line, line, para_->text.starts_with("! "))) ||
         italic_opens_wrapped_line(para_->last_line, line) ||
         value_carried_under_label(para_->last_line, line) ||
         under_margin_marked_opening(para_->last_line, line) ||
         under_margin_named_opening(para_->last_line, line) || rest_beside_margin_name(line) ||
         name_ends_open_sentence(i) || code_carries_open_sentence(i) || change_goes_on_under_name(i) ||
         ends_section_name_entry(*para_, line) || double_spaced_line_goes_on(i))) {
      // A contents line ends at its page number, and so does a line that
      // runs a dot leader to one elsewhere (a list of illustrations).
      // A line of words set beside the contents goes on past a figure at
      // its end.
      const bool text_beside =
          letter_count(para_->last_line.text) >= 20 && beside_toc_entries(para_->last_line);
      bool ended = ((in_.toc_page && !text_beside) ||
                    (!in_.index_page && para_->last_line.text.find(". . .") != std::string::npos)) &&
                   ends_with_page_number(para_->last_line.text, in_.toc_page) &&
                   !prose_run_on_past_number(para_->last_line, line);
      if (!ended && !in_.index_page) ended = leader_to_page_numbers(para_->last_line.text, true);
      // So does a contents entry of a title and its page a space after it
      // ("References 5"), over another set a paragraph's white below it
      // ("Index 5"): on a page of text the contents' column is no paragraph.
      if (!ended && !in_.index_page) ended = spaced_contents_entries(para_->last_line, line);
      // A front matter's line led to its page ("Preface ...... xi") opens
      // a line of its own under the last entry of a list hung before it
      // ("...Second edition, Boston."), and so under an entry of one line
      // that ends in its page, led or not ("How to read this book xvi").
      if (!ended && !in_.index_page && is_upper(first_char(trim(line.text))) && leader_to_page_numbers(line.text)) {
        const auto& ll = para_->last_line;
        const auto lt = trim_end(ll.text);
        const bool after_list = i > 0 && hang_role_[i - 1] != HangRole::None && hang_role_[i] == HangRole::None &&
                                ends_sentence(lt);
        const bool one_entry = para_->box && para_->box->y >= ll.y - 0.5f && ends_in_folio(lt);
        ended = after_list || one_entry;
      }
      // A name set small in the margin opening the line under one that
      // ends a sentence or a colon well short of the measure opens the
      // paragraph that tells of it; beside a full line, or one broken in
      // mid-sentence, it is one of the names stacked down the margin beside
      // the paragraph going on.
      if (!ended && para_->box)
        if (auto split = margin_name_split(line); split && in_margin(i, split->name)) {
          const auto& ll = para_->last_line;
          float edge = para_->box->x + para_->box->width;
          if (margins_) edge = std::max(edge, right_);
          const auto text = trim_end(para_->text);
          ended = (ends_sentence(text) || last_char(text) == U':') &&
                  edge - (ll.x + ll.width) >= 4 * std::max(ll.size, 1.0f);
        }
      bool cjk = false;
      for (char32_t c : utf8_decode(line.text))
        if (is_cjk_letter(c)) cjk = true;
      if (cjk && para_->box) {
        auto pt = utf8_decode(trim_end(para_->text));
        drop_trailing_closers(pt, true);
        if (!pt.empty()) {
          char32_t c = pt.back();
          bool stop = wide_sentence_end(c) || ((c == 0xFF1A || c == 0xFF1B) &&
                                               !(pt.size() >= 2 && is_ascii_alpha(pt[pt.size() - 2])));
          const auto& ll = para_->last_line;
          if (stop && para_->box->x + para_->box->width - (ll.x + ll.width) >= 2 * std::max(ll.size, 1.0f))
            ended = true;
        }
        // A line of a few characters in another colour than the line next
        // to it, each line all of one colour, is no line of its paragraph
        // where it stands alone over the text (a block's title in its band)
        // or follows a sentence's end (the next block's title). Chinese
        // lines join with no space between them, title and text as one. (A
        // link in a line leaves it of two colours; a paragraph's short last
        // line follows no sentence's end.)
        auto colour = [](const ProjectedLine& l) {
          std::optional<std::string> c;
          if (l.items.empty()) return c;
          c = l.items.front().fill_color;
          for (const auto& it : l.items) {
            if (it.fill_color != c) return std::optional<std::string>{};
            for (const auto& span : it.spans)
              if (span.fill_color != c) return std::optional<std::string>{};
          }
          return c;
        };
        const auto& ll = para_->last_line;
        auto a = colour(ll), b = colour(line);
        auto few = [](const ProjectedLine& l) { return char_count(trim(l.text)) <= 6; };
        char32_t end = last_char(trim_end(ll.text));
        bool alone = para_->box->width <= ll.width + 0.5f;
        bool sentence = wide_sentence_end(end) || end == U'.';
        if (!ended && a && b && *a != *b && ((few(ll) && alone) || (few(line) && sentence))) ended = true;
      }
      // A line that opens with a dash stands on its own after a line that
      // ends a clause or ends short (a list set with dashes, an item a
      // line); a spaced dash that a break carried over follows a full line.
      // A dash-led line set far in from the next one (an epigraph's
      // attribution, set off to the right) ends its paragraph.
      const auto& ll = para_->last_line;
      float em = std::max(line.size, 1.0f);
      if (!ended && para_->box && opens_with_dash(line.text)) {
        char32_t c = last_char(trim_end(ll.text));
        bool clause = c == U'.' || c == U';' || c == U':' || c == U'!' || c == U'?';
        float edge = para_->box->x + para_->box->width;
        if (margins_) edge = std::max(edge, right_);
        // Short by more than the dash and its word: a ragged line's break
        // before a spaced dash leaves no more room than they take.
        float room = edge - (ll.x + ll.width);
        auto opening = opening_width(line, 2);
        ended = clause || (room > 3 * em && (!opening || *opening <= room));
      }
      if (!ended && opens_with_dash(ll.text) && ll.indent > line.indent + 4 * em && ll.width < 20 * em)
        ended = true;
      if (!ended && opens_next_note(line)) ended = true;
      // The rest of an address carried over, short of the measure, ends
      // its paragraph where the next line stands further left: an entry of
      // a description list (its next label), not the text's next line.
      if (!ended && link_rest_ && L_[*link_rest_].y == ll.y && margins_ &&
          ll.x + ll.width < right_ - 2 * em && line.x < ll.x - 0.5f * em)
        ended = true;
      // So does one that left room for the next line's first word: the
      // text filled its lines, and the next box or paragraph opens there.
      if (!ended && link_rest_ && unlinked_rest_ && L_[*link_rest_].y == ll.y && para_->box)
        if (auto opening = opening_width(line, 1))
          ended = *opening + 0.5f * em <= para_->box->x + para_->box->width - (ll.x + ll.width);
      // An index's entry ends at its page references, short as its lines
      // are; a line that does not hang deeper than the entry's first opens
      // the next (a subentry, or the term after a "see" entry). Only a line
      // the entry wraps onto hangs under it.
      // A line of prose over the index (what its numbers mean) runs on
      // into the next at the left edge as any paragraph does.
      // An entry whose references after its leader are whole ends too:
      // subentries set at one indent under their term each end so
      // ("article . . . 20, 39, 56" over "docstrip . . . 17").
      if (!ended && in_.index_page && para_->box)
        ended = ends_in_page_references(trim(ll.text)) || ends_in_whole_references(para_->text) ||
                ((line.x <= para_->box->x + 0.5f * em || line.x < ll.x - 0.5f * em) && !prose_line(ll.text));
      // A term with no references of its own over a subentry set deeper,
      // whole on its line after its leader ("document class" over "article
      // . . . 20, 39"): the term heads its subentries. The term's line stops
      // short of the leader's right end with room for all the subentry's
      // words and two ems more, which a line the entry wraps from would
      // have taken (a change's words carried over before their leader stop
      // it: "General: Remove invalid UTF-8" over "byte sequences . . . 8").
      if (!ended && in_.index_page && para_->box && trim(para_->text) == trim(ll.text) &&
          line.x > ll.x + 0.5f * em && !index_entry_line(ll.text) && !index_entry_open(ll.text) &&
          !is_dash_or_hyphen(last_char(trim_end(ll.text))) && last_char(trim_end(ll.text)) != U',' &&
          ends_in_whole_references(line.text) && index_leader_start(line.text) != std::string::npos) {
        const std::string_view lt = trim(line.text);
        const std::string_view words = trim(lt.substr(0, index_leader_start(lt)));
        if (auto width = opening_width(line, 1 + size_t(std::count(words.begin(), words.end(), ' '))))
          ended = ll.x + ll.width + *width + 2 * em <= line.x + line.width;
      }
      // A table of short lines, three or more of them one under another at
      // one left edge: each line stays a line.
      if (!ended && is_tiny_line(ll.text) && is_tiny_line(line.text) && tiny_run(i) >= 3) ended = true;
      // Lines that each open with a command in typewriter type, the first
      // ending short with room for the next one's command and three ems
      // more, were broken by hand, a command a line: TeX would have set
      // the command on the short line.
      if (!ended && margins_ && opening_code_width(ll))
        if (auto opening = opening_code_width(line)) ended = *opening + 3 * em <= right_ - (ll.x + ll.width);
      // A woven program's section name being defined ("⟨Include files 3⟩
      // ≡", "+≡" where it goes on) stands over its code, a line of its own;
      // a line of code ending in a comment ("▷ … ◁", "/∗ … ∗/") ends there
      // before one opening with a keyword or a section name, and so does a
      // section name alone on its line before the next one (the names a
      // program's code is made of, one under another).
      decltype(opening_keyword(line)) line_keyword, above_keyword;
      if (!ended) line_keyword = opening_keyword(line);
      if (line_keyword) above_keyword = opening_keyword(ll);
      if (!ended) {
        const std::string_view end = trim_end(ll.text), text = trim(ll.text);
        const bool name_next = trim_start(line.text).starts_with("\u27e8");
        ended = end.ends_with("\u27e9 \u2261") || end.ends_with("\u27e9 +\u2261");
        if (!ended && (end.ends_with("\u25c1") || end.ends_with("\u2217/")))
          ended = name_next || above_keyword.has_value();
        if (!ended && name_next && text.starts_with("\u27e8") && text.ends_with("\u27e9"))
          ended = text.find("\u27e8", 1) == std::string_view::npos;
        // An entry of the list of section names ends at where it is used;
        // the next entry opens with its own name.
        if (!ended && name_next) ended = section_name_entry_whole(para_->text);
      }
      // So were lines that each open with one keyword in bold at one edge,
      // the first ending short with room for the next one's keyword and an
      // em more, or three such lines one under another: a program's
      // statements, a definition a line (prose hardly opens two lines with
      // one bold word).
      if (!ended && margins_ && above_keyword && above_keyword->first == line_keyword->first &&
          std::fabs(ll.x - line.x) <= 0.5f * em) {
        auto same_keyword = [&](const ProjectedLine& a, const ProjectedLine& b) {
          auto ka = opening_keyword(a), kb = opening_keyword(b);
          return ka && kb && ka->first == kb->first && std::fabs(a.x - b.x) <= 0.5f * em;
        };
        ended = line_keyword->second + em <= right_ - (ll.x + ll.width) ||
                (i + 1 < L_.size() && same_keyword(line, L_[i + 1])) ||
                (i >= 2 && std::fabs(L_[i - 1].y - ll.y) <= 0.5f && same_keyword(L_[i - 2], ll));
      }
      // A lone star or dash in typewriter type naming an option opens a
      // row of its own where a bullet would open an item: under another
      // row opening with a name in typewriter type, or after a sentence or
      // a colon.
      if (!ended && tag_marker(line) && (opening_code_width(ll) || paragraph_closed())) ended = true;
      // A reference list set ragged right with no hanging indent: an entry
      // ends its sentence where the next opens with a surname and an
      // initial, in a paragraph that itself opened so and names a year.
      if (!ended && ends_sentence(trim_end(ll.text)) && opens_like_author_entry(line.text) &&
          opens_like_author_entry(para_->text) && names_a_year(para_->text))
        ended = true;
      // A verse line opens with a capital after a line broken by hand: one
      // that left room on the measure for its first word, or stops an em
      // short of the verse's longest line. A line in lower case goes on
      // from the line above, and so does one after the longest line that
      // its first word would not have fitted on (a long line carried over).
      if (!ended && verse_ && !is_lower(first_letter(line.text)))
        if (auto opening = opening_width(line, 1)) {
          float end = ll.x + ll.width;
          ended = *opening + 0.3f * em <= verse_measure_ - end || end < verse_right_ - em;
        }
      // A first line indented beside a name set in the margin (the next
      // option's description) opens a paragraph after a sentence's end,
      // short as the line above may be.
      if (!ended && ends_sentence(trim_end(ll.text)) && indented_beside_margin_name(line)) ended = true;
      // A sentence ends on an ideographic stop too (a Chinese paragraph's
      // last line before the next option's name set out in the margin).
      const char32_t ll_end = last_char(trim_end(ll.text));
      if (!ended && margins_ &&
          (ends_sentence(trim_end(ll.text)) || wide_sentence_end(ll_end)) &&
          (ll.x + ll.width < right_ - 2 * em || line.x < ll.x - em) && opens_on_bold_label(line))
        ended = true;
      // A description's item, its bold name set apart from its text, opens
      // a paragraph of its own under a line closed by a colon that leads to
      // the list, and under the item before it at the same left edge, its
      // sentence ended.
      if (!ended && bold_label_set_apart(line)) {
        const auto lt = trim_end(ll.text);
        const float lem = std::max(line.size, 1.0f);
        // The item before may hang its later lines past its name.
        const bool hung = para_->box && std::fabs(para_->box->x - line.x) <= 0.3f * lem && ll.x > line.x + lem;
        ended = last_char(lt) == U':' ||
                (ends_sentence(lt) && ((std::fabs(ll.x - line.x) <= 0.3f * lem && bold_label_set_apart(ll)) || hung));
      }
      if (!ended && (next_enumerated_entry(i) || first_enumerated_entry(i, ll))) ended = true;
      if (!ended && next_contents_entry(ll, line)) ended = true;
      if (!ended && short_last_line(i, ll, line)) ended = true;
      if (!ended && short_right_to_left_last_line(ll, line)) ended = true;
      if (!ended && right_to_left_label_after_sentence(ll, line)) ended = true;
      if (!ended && next_sign_note(ll, line)) ended = true;
      if (!ended && version_over_changes(i)) ended = true;
      // Beside a name in the margin, the rest of a word broken at the line
      // above ends no paragraph, whatever tells of an entry opening there
      // (names stacked down the margin, each beside its line).
      if (ended && rest_beside_margin_name(line)) ended = false;
      bool by_hand = !ended && (broken_by_hand(i, ll, line) || bold_run_line_ended(i, ll) ||
                                address_line(i) || short_block_broken_by_hand(i, ll));
      // A one-line paragraph over a line at the indent ends there; lines
      // broken by hand stay one block's lines.
      if (!ended && !by_hand && !rest_beside_margin_name(line) && one_line_paragraph_at_indent(ll, line))
        ended = true;
      if (!ended && !by_hand) {
        paragraph_append(*para_, line);
        return i + 1;
      }
      if (by_hand) {
        hand_line_ = i;
        flush_paragraph();
        if (!out_.empty() && out_.back().kind.type == BlockType::Paragraph)
          out_.back().kind.line_break_after = true;
      }
    }
    // 14. New paragraph.
    flush_paragraph();
    reset_state();
    para_ = paragraph_from_line(line);
    return i + 1;
  }

  // A display ending in its number, set two ems or more in from a line of
  // prose at the margin or a paragraph's indent, before or after it. Set
  // in so, a number a quad and a half from the formula is its own (a long
  // formula leaves less room before it).
  static bool display_beside_prose(const ProjectedLine& a, const ProjectedLine& b) {
    auto set_in = [](const ProjectedLine& prose, const ProjectedLine& display) {
      const float em = std::max(display.size, 1.0f);
      return ends_with_equation_number(display, 1.5f) && prose.indent <= 2 * em &&
             display.indent >= prose.indent + 2 * em;
    };
    return set_in(a, b) || set_in(b, a);
  }

  // Notes set with their numbers hanging in the margin (LibreOffice's): the
  // note's first line opens with its number, its text and further lines
  // start an em or two in, and the lines are ragged. A line hung there under
  // the first goes on with the note where its first word would not have
  // fitted on the line above, whether or not that line ended a sentence.
  // Numbered lines of code are no notes.
  bool hung_under_note_number(const ProjectedLine& line) const {
    if (!para_ || !para_->box || !margins_) return false;
    const auto& ll = para_->last_line;
    float em = std::max(line.size, 1.0f), d = line.x - ll.x;
    if (!(d >= 0.6f * em && d <= 3 * em) || std::fabs(ll.x - para_->box->x) > 1.5f ||
        ll.y > para_->box->y + 1.0f || !reads_as_note(ll) || leading_note_number(line.text) || has_code(line))
      return false;
    float room = right_ - (ll.x + ll.width);
    auto opening = opening_width(line, 1);
    return room <= 3 * em && opening && *opening + 0.25f * em > room;
  }

  // A line of prose opening with a note's number. A number after a star is
  // no listing's line number, whatever share of the note is code.
  static bool reads_as_note(const ProjectedLine& l) {
    if (!leading_note_number(l.text)) return false;
    const auto t = trim_start(l.text);
    return !has_code(l) || past_note_star(t).size() < t.size();
  }

  // Code leads the line or makes much of it (a word in typewriter type in
  // a note's prose does not).
  static bool has_code(const ProjectedLine& l) {
    if (l.monospace || (!l.items.empty() && item_style(l.items[0]).code)) return true;
    return code_share(l) >= 0.4;
  }

  // The next of such notes, after the note before ends its sentence: its
  // number in the margin, a little out from the lines hung under the note
  // before (set flush right there, "9" a figure in from "10"), counting up
  // from that note's number; or, under the end of a note carried over from
  // the page before; or after a note of one line.
  bool opens_next_note(const ProjectedLine& line) const {
    if (!para_ || !para_->box) return false;
    const auto& ll = para_->last_line;
    // A note of one line that is an address alone ends in no stop: the next
    // number, one up and set where its number stands, opens the next note.
    if (auto before = leading_note_number(para_->text), here = leading_note_number(line.text);
        before && here && *here == *before + 1 && ll.y <= para_->box->y + 1.0f &&
        std::fabs(line.x - ll.x) <= 0.5f * std::max(line.size, 1.0f)) {
      std::string_view t = trim(ll.text);
      if (is_note_address(t.substr(t.find(' ') + 1))) return true;
    }
    if (!reads_as_note(line)) return false;
    // A Japanese note ends at its full stop ("。", "．").
    const char32_t end = last_char(trim_end(ll.text));
    if (!ends_sentence(trim_end(ll.text)) && !wide_sentence_end(end) && end != 0xFF0E) return false;
    float em = std::max(line.size, 1.0f), d = ll.x - line.x;
    auto here = leading_note_number(line.text), before = leading_note_number(para_->text);
    if (d >= 0.6f * em && d <= 3 * em) {
      if (before) return *here > *before && std::fabs(line.x - para_->box->x) <= em;
      return para_->box->x >= ll.x - 1.5f;
    }
    return before && ll.y <= para_->box->y + 1.0f && *here > *before && reads_as_note(ll) &&
           std::fabs(line.x - para_->box->x) <= em;
  }

  // The page's lines top to bottom, for the lines near one.
  const std::vector<const ProjectedLine*>& page_lines_down() const {
    if (!page_down_) {
      page_down_.emplace();
      for (const auto& l : in_.page->lines)
        if (!std::isnan(l.y)) page_down_->push_back(&l);
      std::stable_sort(page_down_->begin(), page_down_->end(),
                       [](const ProjectedLine* a, const ProjectedLine* b) { return a->y < b->y; });
    }
    return *page_down_;
  }

  // Where the region's lines of text end, in order.
  const std::vector<float>& line_ends() const {
    if (!line_ends_) {
      line_ends_.emplace();
      for (const auto& l : L_)
        if (!is_blank(l.text) && !std::isnan(l.x + l.width)) line_ends_->push_back(l.x + l.width);
      std::sort(line_ends_->begin(), line_ends_->end());
    }
    return *line_ends_;
  }

  // The paragraph's last line stands under a line of its own paragraph
  // that ends where it does and starts there or indented, no further left
  // than any of its lines, and line `i` follows at the same step: a line
  // of a block whose lines fill one measure. A step wider by a point or
  // more is a paragraph's skip (texinfo's).
  bool full_under_own_line(size_t i) const {
    if (!para_ || !para_->box || i < 2) return false;
    const auto &a = para_->last_line, &up = L_[i - 2], &b = L_[i];
    // The paragraph's last line is the line read just before this one.
    if (std::fabs(L_[i - 1].y - a.y) > 0.01f || std::fabs(L_[i - 1].x - a.x) > 0.01f) return false;
    const bool even = b.y - a.y <= a.y - up.y + 1.0f ||
                      (b.y + b.height) - (a.y + a.height) <= (a.y + a.height) - (up.y + up.height) + 1.0f;
    return even && a.y > para_->box->y + 0.5f && up.y >= para_->box->y - 0.5f && up.y < a.y &&
           a.x <= para_->box->x + 1.0f && up.x >= a.x - 1.0f &&
           std::fabs((up.x + up.width) - (a.x + a.width)) <= 1.0f;
  }

  // Text set ragged: a line of the paragraph under way short of the
  // measure, a line above it reaching as far or further, is full where it
  // left no room at the paragraph's right edge for the next line's first
  // word. (A line at the measure is left to the rules of justified text.)
  // It ends in a word of prose, its sentence open ("the kernel now offers
  // the command"), and the next line follows at the paragraph's edge and
  // leading: a list of commands, one to a line, ends its lines in the
  // commands' names or arguments, and a syntax displayed after "The syntax
  // is" stands set in, a skip below, or alone on its line; they stay
  // apart.
  bool full_in_ragged_column(size_t i) const {
    if (!para_ || !para_->box || i < 2) return false;
    const auto &a = para_->last_line, &up = L_[i - 2], &b = L_[i];
    if (std::fabs(L_[i - 1].y - a.y) > 0.01f || std::fabs(L_[i - 1].x - a.x) > 0.01f ||
        para_->box->y >= a.y - 0.5f || up.y < para_->box->y - 0.5f || up.y >= a.y)
      return false;
    const float em = std::max(b.size, 1.0f), edge = para_->box->x + para_->box->width;
    // Leading measured at the tops or at the feet, whichever is steadier: a
    // logo's raised letter or a descender moves one of them.
    auto bottom = [](const ProjectedLine& l) { return l.y + l.height; };
    const float step = line_step(a, b),
                step_above = std::max(a.y - up.y, bottom(a) - bottom(up));
    if (std::fabs(b.x - a.x) > 0.5f * em || std::fabs(a.x - para_->box->x) > 0.5f * em ||
        step > step_above + 0.3f * em)
      return false;
    if (at_measure(a, b) || a.x + a.width > edge + 0.5f || ends_sentence(trim_end(a.text))) return false;
    // Lines of a few words, all far short of the text's right edge, are a
    // display's (pseudo-code set in, "make @ a letter" over "\input
    // \jobname.AUX"); a narrow column's reach its edge.
    if (margins_ && edge - para_->box->x < 15 * em && edge < right_ - 6 * em) return false;
    const auto pieces = line_pieces(a);
    auto last =
        std::find_if(pieces.rbegin(), pieces.rend(), [](const TextItem* p) { return !is_blank(p->text); });
    const char32_t end = last_char(trim_end(a.text));
    // Prose's word: no math letter (a formula's "JK" before a comment), no
    // kanji or kana after code opening the line (code with Chinese labels).
    const bool code_opens = !a.items.empty() && item_style(a.items[0]).code;
    if (last == pieces.rend() ||
        !(end == U',' || (is_alpha(end) && !(is_cjk_letter(end) && code_opens) &&
                          !(end >= 0x1D400 && end <= 0x1D7FF) && word_in_text_face(*last))) ||
        item_style(**last).italic || item_style(**last).bold)
      return false;
    // Nor does a list of commands, one opening each line at the edge: a
    // change log's "\ifdimequal added", "\ifdimgreater added" over
    // "\ifdimless added", each line one command and its words; commands
    // displayed one by one, each alone on its line, a word space in none,
    // with the words on it under it ("\glsfmtshort{label}" over "which
    // shows …,").
    auto opens_with_command = [&](const ProjectedLine& l) {
      return !l.items.empty() && item_style(l.items[0]).code &&
             trim_start(l.items[0].text).starts_with('\\') && std::fabs(l.x - b.x) <= 0.5f * em;
    };
    if (opens_with_command(up) && trim(up.text).find(' ') == std::string_view::npos) return false;
    if (opens_with_command(up) && opens_with_command(a)) {
      const auto in_a = line_pieces(a);
      if (std::count_if(in_a.begin(), in_a.end(), [](const TextItem* p) { return item_style(*p).code; }) == 1)
        return false;
    }
    // Lines of a list of commands, each with its words, stay apart: the
    // line after the command's opens with a command at its edge too (a
    // change log's "\ifnumodd added", a table of options).
    if (i + 1 < L_.size()) {
      const auto& c = L_[i + 1];
      if (!c.items.empty() && item_style(c.items[0]).code && std::fabs(c.x - b.x) <= 0.5f * em) return false;
    }
    // The line goes on in words of prose after the command; a syntax's
    // line holds only its commands and their placeholders in italics.
    const auto words = line_pieces(b);
    if (std::none_of(words.begin(), words.end(),
                     [](const TextItem* p) { return word_in_text_face(p) && !item_style(*p).italic; }))
      return false;
    const auto opening = first_word_width(b);
    return opening && edge - (a.x + a.width) < *opening + 0.25f * em;
  }

  // How wide a line's first word is, across the runs it is set in (a
  // command in typewriter type, its argument in italics, a comma), up to
  // its first word space.
  static std::optional<float> first_word_width(const ProjectedLine& l) {
    std::vector<const TextItem*> items;
    for (const auto& it : l.items)
      if (!is_blank(it.text)) items.push_back(&it);
    std::stable_sort(items.begin(), items.end(),
                     [](const TextItem* x, const TextItem* y) { return x->x < y->x; });
    if (items.empty()) return std::nullopt;
    const float em = std::max(l.size, 1.0f), start = items.front()->x;
    float end = start;
    for (const TextItem* it : items) {
      if (it->x - end > 0.2f * em) break;
      const std::string_view t = trim_start(it->text);
      const size_t space = t.find(' ');
      if (space == std::string_view::npos) {
        end = std::max(end, it->x + it->width);
        continue;
      }
      end = std::max(
          end, it->x + text_width(t.substr(0, space)) * it->width / std::max(text_width(it->text), 1e-6f));
      break;
    }
    return end - start;
  }

  // Line a reaches the text's right edge, its sentence open, and b starts
  // at a's left edge, at the text's under an indented a, or at the item's
  // hang: the break TeX made in a sentence, whatever faces the two lines
  // take.
  bool past_full_line(const ProjectedLine& a, const ProjectedLine& b) const {
    if (!at_measure(a, b) || ends_sentence(trim_end(a.text))) return false;
    const float em = std::max(b.size, 1.0f);
    return std::fabs(b.x - a.x) <= 0.5f * em || (b.x < a.x && std::fabs(b.x - left_) <= 0.5f * em) ||
           (hang_ && b.indent >= *hang_ - 0.5f * em && b.indent <= *hang_ + hang_slack_ + 0.5f * em);
  }

  // The page's filled boxes wide and tall enough to hold lines of text (a
  // note's ground, a shaded listing's), read once for the region.
  const std::vector<Rect>& text_fills() const {
    if (!text_fills_) {
      text_fills_.emplace();
      if (in_.page)
        for (const auto& g : in_.page->graphics)
          if (const auto* f = std::get_if<FilledShape>(&g); f && f->fill_color && f->width >= 100 && f->height >= 6)
            text_fills_->push_back({f->x, f->y, f->width, f->height});
    }
    return *text_fills_;
  }

  // Lines a and b stand in one filled box, a opened by a note's large
  // sign, or a later line of the note the sign opens (`in_note`), and
  // running to within an em and a half of the box's right edge, b at the
  // edge of a's words: a full line of the note, whatever its last word
  // and whatever face a raised page reference lends b. Lines of other
  // boxes (a table's, a list's entries) keep their breaks.
  bool full_in_fill(const ProjectedLine& a, const ProjectedLine& b, bool in_note = false) const {
    const float em = std::max(a.size, 1.0f);
    if (!in_.page || a.items.empty() || a.width < 20 * em) return false;
    auto edge = words_after_sign(a);
    if (!edge && in_note) edge = a.x;
    if (!edge || std::fabs(b.x - *edge) > 0.5f * em) return false;
    const float a_mid = a.y + 0.5f * a.height, b_mid = b.y + 0.5f * b.height, a_right = a.x + a.width;
    for (const Rect& f : text_fills())
      if (f.x <= std::min(a.x, b.x) && f.x + f.width >= std::max(a_right, b.x + b.width) && f.y <= a_mid &&
          f.y + f.height >= b_mid && f.x + f.width - a_right <= 1.5f * em && a.width >= 0.6f * f.width)
        return true;
    return false;
  }

  // Where the words start after a note's large sign opening the line: a
  // lone mark, no letter, twice their height, a run of its own or the
  // first of the runs glued into the line's first item (sized then as
  // the words are: its height tells).
  static std::optional<float> words_after_sign(const ProjectedLine& l) {
    if (l.items.empty()) return std::nullopt;
    const auto [mark, words] = opening_pieces(
        l.components.empty() ? std::span<const TextItem>() : std::span<const TextItem>(l.components[0]),
        l.items[0], l.items.size() >= 2 ? &l.items[1] : nullptr);
    if (!mark) return std::nullopt;
    const auto t = trim(mark->text);
    if (char_count(t) != 1 || is_alpha(first_char(t)) || mark->height < 2 * std::max(words->height, 1.0f))
      return std::nullopt;
    return words->x;
  }

  // Line b, opened by a note's sign, stands in a filled box across it
  // whose top lies under line a: the note's box, drawn apart from the
  // text, opens a paragraph, however little white the sign, standing
  // over the box's first line, leaves above it. Lines in filled bands of
  // their own (a listing's, a table's rows) are no notes.
  bool opens_filled_box(const ProjectedLine& a, const ProjectedLine& b) const {
    if (!in_.page || b.y + b.height <= a.y + a.height || !words_after_sign(b)) return false;
    const float em = std::max(b.size, 1.0f), a_bottom = a.y + a.height, b_mid = b.y + 0.5f * b.height;
    for (const Rect& f : text_fills())
      if (f.y >= a_bottom && f.y <= b_mid && f.y + f.height >= b_mid && f.x <= b.x + 0.5f &&
          f.x + f.width >= b.x + b.width - 0.5f && f.width >= 20 * em)
        return true;
    return false;
  }

  // Line a reaches the text's right edge, however it ends.
  bool at_measure(const ProjectedLine& a, const ProjectedLine& b) const {
    if (!margins_) return false;
    const float reach = 0.5f * std::max(b.size, 1.0f), end = a.x + a.width;
    if (end >= right_ - reach) return true;
    // A line broken after a Japanese or Chinese letter reaches the measure
    // such lines share, short of the one stops and commas run past. A row
    // of terms and their glosses set apart (a sheet's table) is no prose.
    if (!cjk_right_ || end < *cjk_right_ - reach || !is_cjk_letter(last_char(trim_end(a.text)))) return false;
    const float em = std::max(a.size, 1.0f);
    for (size_t k = 1; k < a.items.size(); ++k)
      if (a.items[k].x - (a.items[k - 1].x + a.items[k - 1].width) > em) return false;
    return true;
  }

  // How far drawings on lines a and b (a frame round a word in the text)
  // reach into the white between them, where a, a full line of prose
  // broken in mid-sentence at the measure, goes on into b in lower case
  // at its left edge, further apart than the page's leading (a callout's
  // framed label under a short line of a drawing's code is none): TeX keeps its line skip from such a box's
  // edge, not from the words. Only what lies within a line's width and stands no taller than two lines counts
  // (a rule under a paragraph runs wider, a figure's frame is taller); asked only where the white would part
  // the lines, for a page of drawings holds many shapes.
  float drawn_into_white(const ProjectedLine& a, const ProjectedLine& b) const {
    if (!in_.page || !a.paragraph_gap) return 0;
    const float bottom = a.y + a.height, top = b.y, gap = top - bottom;
    const float h = std::max({a.height, b.height, 1.0f}), v = std::max(*a.paragraph_gap, 0.0f);
    const float em = std::max(a.size, 1.0f);
    if (gap <= 0 || gap - v < 0.35f * h || gap < 1.8f * v || a.width < 20 * em ||
        std::fabs(a.x - b.x) > 0.5f * em || !past_full_line(a, b) ||
        !is_lower(first_char(trim_start(b.text))))
      return 0;
    float below = bottom, above = top;
    for (const auto& g : in_.page->graphics) {
      float x0, x1, y0, y1;
      if (const auto* s = std::get_if<LineSegment>(&g)) {
        x0 = std::min(s->x0, s->x1), x1 = std::max(s->x0, s->x1);
        y0 = std::min(s->y0, s->y1), y1 = std::max(s->y0, s->y1);
      } else {
        const auto& f = std::get<FilledShape>(g);
        x0 = f.x, x1 = f.x + f.width, y0 = f.y, y1 = f.y + f.height;
      }
      if (y1 - y0 > 2 * h) continue;
      if (x0 >= a.x - 1 && x1 <= a.x + a.width + 1 && y0 < bottom && y1 > bottom && y1 <= top)
        below = std::max(below, y1);
      if (x0 >= b.x - 1 && x1 <= b.x + b.width + 1 && y1 > top && y0 < top && y0 >= bottom)
        above = std::min(above, y0);
    }
    return std::min(gap, (below - bottom) + (top - above));
  }

  // Text is set to a measure, each line filled with as many words as it
  // takes: a line that stops well short with room for the next line's
  // first word and two ems more, the next line under it at the same edge,
  // was broken by hand. Three such lines in a row (the third may end
  // anywhere) are lines set without filling, an example's commands a line
  // each, and each stays a line; a break by hand in running prose is
  // read through. The measure is the right edge that two or more nearby
  // lines of that size starting at that edge reach: justified text; or,
  // set ragged, the furthest edge such a line reaches where another ends
  // within a word of it; lines that run over a gutter give none. A line
  // hung deeper that stops so before one out at the edge (a synopsis's
  // wrapped usage before the next) counts too, and a line longer than
  // three quarters of the measure where it and the next open with one mark.
  bool short_before(const ProjectedLine& a, const ProjectedLine& b, bool* ragged = nullptr) const {
    if (a.anchor == 2 || b.anchor == 2 || b.x > a.x + 1.5f || is_blank(a.text)) return false;
    char32_t end = last_char(trim_end(a.text));
    if (is_dash_or_hyphen(end) || end == U'\u2212') return false;
    float em = std::max(b.size, 1.0f), near = 12 * std::max(a.height, em);
    std::vector<float> rights;
    const auto& down = page_lines_down();
    auto from = std::lower_bound(down.begin(), down.end(), a.y - near - 1,
                                 [](const ProjectedLine* l, float y) { return l->y < y; });
    // A column beside the line's own, on its row: a line of text across
    // both (a paragraph over two columns, its left edge theirs) runs into
    // that column's place and is no measure of this one's.
    float beside = std::numeric_limits<float>::infinity();
    for (auto it = from; it != down.end() && (*it)->y <= a.y + near + 1; ++it) {
      const auto& m = **it;
      if (!is_blank(m.text) && std::fabs(m.y - a.y) <= 0.5f * std::max(a.height, 1.0f) &&
          m.x >= a.x + a.width + 0.5f * em)
        beside = std::min(beside, m.x);
    }
    for (auto it = from; it != down.end() && (*it)->y <= a.y + near + 1; ++it) {
      const auto& l = **it;
      if (!is_blank(l.text) && std::fabs(l.x - b.x) <= 1.5f && std::fabs(l.y - a.y) <= near &&
          std::fabs(l.size - a.size) <= 0.05f * em && !spans_a_gutter(l, em) && l.x + l.width <= beside)
        rights.push_back(l.x + l.width);
    }
    std::sort(rights.rbegin(), rights.rend());
    if (rights.size() < 2) return false;
    if (rights[1] < rights[0] - 4 * em) return false;
    if (ragged) *ragged = rights[1] < rights[0] - 0.5f;
    auto opening = opening_width(b, 1);
    return opening && *opening + 2 * em <= rights[0] - (a.x + a.width) &&
           (a.width <= 0.75f * (rights[0] - b.x) || same_mark_opens(a, b));
  }

  // Both lines open with one mark and a space ("+ Added ...", "* Fixed
  // ..."): items set a line each, the next one's mark no wrapped word.
  static bool same_mark_opens(const ProjectedLine& a, const ProjectedLine& b) {
    auto mark = [](std::string_view t) -> char32_t {
      auto u = utf8_decode(trim_start(t).substr(0, 8));
      return u.size() >= 3 && !is_alpha(u[0]) && !is_ascii_digit(u[0]) && !is_space(u[0]) && is_space(u[1])
                 ? u[0]
                 : 0;
    };
    const char32_t m = mark(a.text);
    return m != 0 && m == mark(b.text);
  }

  // A line that runs on past white wider than two ems (a column beside
  // read into the same line) gives no measure.
  static bool spans_a_gutter(const ProjectedLine& l, float em) {
    for (size_t k = 1; k < l.items.size(); ++k)
      if (l.items[k].x - (l.items[k - 1].x + l.items[k - 1].width) > 2 * em) return true;
    return false;
  }

  // A line opening with the enumerator that counts on from one opening a
  // line above, its text at the same hang, no line set further out between
  // them (the count's own level): the next entry of a count the list
  // markers do not take, whatever the line above ends with ("A. First
  // item" over "B. Second item"; "(b)" under "(a)" and the entries nested
  // in it).
  bool next_enumerated_entry(size_t i) const {
    const ProjectedLine& b = L_[i];
    const auto eb = parse_enumerator(b.text);
    if (!eb) return false;
    const auto hb = list_hang(b, ListMarker{eb->label, true, eb->rest});
    if (!hb) return false;
    const float em = std::max(b.size, 1.0f);
    for (size_t j = i; j-- > 0;) {
      const ProjectedLine& a = L_[j];
      if (a.x < b.x - 0.5f * em) return false;
      const auto ea = parse_enumerator(a.text);
      if (!ea) continue;
      const auto ha = list_hang(a, ListMarker{ea->label, true, ea->rest});
      if (ha && std::fabs(*ha - *hb) <= 0.5f * em) return enumerator_follows(*ea, *eb);
    }
    return false;
  }

  // A line set in from the paragraph's last line, opening with a count's
  // first enumerator, the next line opening with the one after it at the
  // same hang ("can" over "a) pick their noses," over "b) crack nuts,"):
  // the count's first entry, however the sentence above runs on into it.
  bool first_enumerated_entry(size_t i, const ProjectedLine& above) const {
    if (i + 1 >= L_.size()) return false;
    const ProjectedLine &b = L_[i], &next = L_[i + 1];
    const float em = std::max(b.size, 1.0f);
    if (b.x < above.x + em) return false;
    const auto eb = parse_enumerator(b.text), en = parse_enumerator(next.text);
    if (!eb || !en || (eb->letter != 1 && eb->roman != 1 && eb->number != 1) || !enumerator_follows(*eb, *en))
      return false;
    const auto hb = list_hang(b, ListMarker{eb->label, true, eb->rest});
    const auto hn = list_hang(next, ListMarker{en->label, true, en->rest});
    return hb && hn && std::fabs(*hb - *hn) <= 0.5f * em;
  }

  // A contents entry with no page number under the one before it in the
  // count, an entry a line ("A.1 Une sous-section" over "A.2 Une autre
  // sous-section", over "B Titre d'une autre section"). Numbers of one part
  // open lines of prose too ("A is compact and" over "B is closed"): there
  // the two numbers stand apart from their texts, which start at one edge
  // (a list's or a table's column: "1   Draw scheme by hand" over "2
  // Identify parameters"), or the line above stops short of the measure by
  // more than the next one's first word, which TeX would have set there.
  bool next_contents_entry(const ProjectedLine& ll, const ProjectedLine& line) const {
    if (!para_ || !para_->box) return false;
    const auto a = entry_number(ll.text), b = entry_number(line.text);
    if (!a || !b || !entry_number_follows(*a, *b)) return false;
    if (a->parts.size() >= 2 || b->parts.size() >= 2) return true;
    // Numbers before each line of prose (a manuscript's line numbers kept
    // in its text), the sentence going on in lower case, open no entry;
    // nor do the row labels of a chart of glyphs ("8 Ă Ą Ć Č"), no word
    // after them.
    const std::string_view rest = trim_start(trim_start(line.text).substr(trim_start(line.text).find(' ')));
    if (is_lower(first_char(rest)) && !ends_sentence(trim_end(ll.text))) return false;
    if (longest_letter_run(rest) < 2) return false;
    const float em = std::max(line.size, 1.0f);
    auto apart = [&](const ProjectedLine& l) -> std::optional<float> {
      if (l.items.size() < 2 || trim(l.items[0].text).find(' ') != std::string_view::npos ||
          l.items[1].x - (l.items[0].x + l.items[0].width) < 0.5f * em)
        return std::nullopt;
      return l.items[1].x;
    };
    const auto ta = apart(ll), tb = apart(line);
    if (ta && tb && std::fabs(*ta - *tb) <= 1.0f) return true;
    const auto opening = opening_width(line, 1);
    float edge = para_->box->x + para_->box->width;
    if (margins_) edge = std::max(edge, right_);
    return opening && ll.x + ll.width + *opening + std::max(line.size, 1.0f) <= edge;
  }

  // The words after a note's opening exclamation mark ("! Note: ..."), or
  // none where the text opens otherwise.
  static std::optional<std::string_view> after_sign(std::string_view t) {
    t = trim_start(t);
    if (t.size() <= 2 || t[0] != '!' || t[1] != ' ') return std::nullopt;
    return trim_start(t.substr(2));
  }

  // Paragraphs set with no indent and no white between them (an abstract's)
  // part only where one's last line stops short: a justified paragraph's
  // full line, then a line ending its sentence with room left for the next
  // line's first word, then a capital at the same edge at the text's own
  // leading. A break by hand in running prose falls mid-sentence.
  bool short_last_line(size_t i, const ProjectedLine& ll, const ProjectedLine& line) const {
    if (!margins_ || verse_ || in_.toc_page || in_.index_page || !in_.page || !para_ || !para_->box || i < 2)
      return false;
    const ProjectedLine& above = L_[i - 2];
    const float em = std::max(line.size, 1.0f), step = line.y - ll.y;
    // A note opened by a large exclamation mark ("! Note: ...") opens with
    // its sign, the capital after it; the sign's height may push its line
    // further down than the text's leading.
    const std::optional<std::string_view> rest = after_sign(line.text);
    const bool sign = rest.has_value();
    const std::string_view opening = sign ? *rest : trim_start(line.text);
    const float leading = ll.y - above.y;
    const bool step_off = sign ? step < 0.9f * leading || step > 2 * leading
                               : std::fabs(leading - step) > 0.1f * step;
    // The line above may be its paragraph's indented first one where the
    // sign tells the next paragraph's opening.
    const bool above_at_edge =
        std::fabs(above.x - ll.x) <= 0.5f * em || (sign && above.x > ll.x && above.x < ll.x + 3 * em);
    if (L_[i - 1].y != ll.y || L_[i - 1].x != ll.x || std::fabs(ll.x - line.x) > 0.5f * em ||
        !above_at_edge || above.y < para_->box->y - 0.5f ||
        above.x + above.width < right_ - 0.5f * em || std::fabs(above.size - ll.size) > 0.05f * em ||
        std::fabs(ll.size - line.size) > 0.05f * em || step <= 0 || step_off)
      return false;
    if (!ends_sentence(trim_end(ll.text)) || !is_upper(first_char(opening))) return false;
    // No wrapped line opens with an exclamation mark: the line above need
    // only stop short of the full one before it.
    if (sign) return ll.x + ll.width + 2 * em <= above.x + above.width;
    bool ragged = false;
    return short_before(ll, line, &ragged) && !ragged;
  }

  // A paragraph of one line, set in from the text's edge by a paragraph's
  // indent and stopping short with room for the next line's first word,
  // over a line in capitals at the same indent: the next paragraph's first
  // line. A paragraph's own lines wrap back to the edge that the page's full
  // lines start at.
  bool one_line_paragraph_at_indent(const ProjectedLine& ll, const ProjectedLine& line) const {
    if (!margins_ || verse_ || in_.toc_page || in_.index_page || !in_.page || !para_ || !para_->box) return false;
    const float em = std::max(ll.size, 1.0f);
    const Rect& box = *para_->box;
    if (box.y < ll.y - 0.5f || box.y + box.height > ll.y + ll.height + 0.5f) return false;
    if (std::fabs(line.x - ll.x) > 0.25f * em || std::fabs(ll.size - line.size) > 0.05f * em || line.y <= ll.y ||
        line.y - ll.y > 2 * em)
      return false;
    const std::string_view end = trim_end(ll.text);
    if (end.empty() || is_dash_or_hyphen(last_char(end)) || !is_upper(first_char(trim_start(line.text))))
      return false;
    if (ll.items.empty() || line.items.empty() || item_style(ll.items.front()).code ||
        item_style(line.items.front()).code)
      return false;
    // A bracket left open goes on into the next line (a note set in under
    // its entry, ragged).
    if (std::count(ll.text.begin(), ll.text.end(), '[') > std::count(ll.text.begin(), ll.text.end(), ']') ||
        std::count(ll.text.begin(), ll.text.end(), '(') > std::count(ll.text.begin(), ll.text.end(), ')'))
      return false;
    // An entry wrapped before its leader to its page (a list of changes set
    // ragged) goes on in its leader's line.
    if (line.text.find(". . .") != std::string::npos || leader_to_page_numbers(line.text)) return false;
    const auto opening = opening_width(line, 1);
    if (!opening) return false;
    const float ll_end = ll.x + ll.width;
    // A line near it at its edge ending where it does: both are full lines
    // of a block set in on its own measure (a note set in under its entry).
    const float near = 20 * em;
    const auto& down = page_lines_down();
    auto from = std::lower_bound(down.begin(), down.end(), ll.y - near,
                                 [](const ProjectedLine* l, float y) { return l->y < y; });
    for (auto it = from; it != down.end() && (*it)->y <= ll.y + 4 * em; ++it) {
      const ProjectedLine& l = **it;
      if (l.y >= ll.y - 4 * em && std::fabs(l.y - ll.y) > 0.5f && std::fabs(l.x - ll.x) <= 0.25f * em &&
          std::fabs(l.x + l.width - ll_end) <= 1.0f)
        return false;
    }
    // The page's prose stands a paragraph's indent left of it, nearby: a
    // full line of the size starts there (in a block of its own where the
    // page's text is cut into several), its end the measure.
    for (auto it = from; it != down.end() && (*it)->y <= ll.y + near; ++it) {
      const ProjectedLine& l = **it;
      if (!paragraph_indent(ll.x - l.x, em) || l.x + l.width < right_ - 0.5f * em ||
          ll.x + ll.width + *opening + em > l.x + l.width || std::fabs(l.size - ll.size) > 0.05f * em ||
          is_blank(l.text))
        continue;
      // A quotation is set in as far on the right: its full line ends
      // there.
      return std::fabs((l.x + l.width) - (ll.x + ll.width) - (ll.x - l.x)) > 1.0f;
    }
    return false;
  }

  // A right-to-left paragraph's line that ends its sentence short of the
  // measure at its left, leaving room there for the next line's first word
  // and an em more, ends its paragraph: the script has no capitals to tell
  // the next sentence's opening, and a paragraph's lines set flush, with
  // no indent, part only so. A wrapped line leaves no room for the word.
  bool short_right_to_left_last_line(const ProjectedLine& ll, const ProjectedLine& line) const {
    if (!right_to_left_sentence_at_measure(ll, line)) return false;
    const float em = std::max(line.size, 1.0f);
    const float left = margins_ ? std::min(para_->box->x, left_) : para_->box->x;
    const auto opening = right_to_left_opening_width(line, 1);
    return opening && ll.x - left >= *opening + em;
  }

  // A right-to-left line ending its sentence at the measure ends its
  // paragraph before a line opening with a numbered label in a face of its
  // own ("مثال 6." in a heavier face than the words after it): a theorem's
  // or an example's head, run in. A reference to one inside a sentence
  // keeps the words' face.
  bool right_to_left_label_after_sentence(const ProjectedLine& ll, const ProjectedLine& line) const {
    return right_to_left_sentence_at_measure(ll, line) && opens_on_right_to_left_label(line);
  }

  // Both lines of a paragraph read from the right (its prose, not verse nor
  // a contents or index page's entries) end at its measure on the right,
  // the one above ending its sentence.
  bool right_to_left_sentence_at_measure(const ProjectedLine& ll, const ProjectedLine& line) const {
    if (!para_ || !para_->box || verse_ || in_.toc_page || in_.index_page) return false;
    const float em = std::max(line.size, 1.0f);
    const float right = para_->box->x + para_->box->width;
    return std::fabs(ll.x + ll.width - right) <= 0.5f * em && std::fabs(line.x + line.width - right) <= 0.5f * em &&
           ends_sentence(trim_end(ll.text)) && first_letter_right_to_left(ll.text) == true &&
           first_letter_right_to_left(line.text) == true;
  }

  // The line read from the right opens on a piece of a word or two and a
  // number in another face, or in bold, than the words that follow it.
  static bool opens_on_right_to_left_label(const ProjectedLine& line) {
    const auto pieces = style_pieces(line);
    // The reading opens in the item that reaches furthest right; its
    // pieces come in the order read.
    const TextItem* first_item = nullptr;
    for (const auto& p : pieces)
      if (!first_item || p.owner->x + p.owner->width > first_item->x + first_item->width)
        first_item = p.owner;
    const StylePiece* label = nullptr;
    for (const auto& p : pieces) {
      if (p.owner != first_item) continue;
      if (!label) {
        label = &p;
        const auto text = trim(p.text);
        const auto cps = utf8_decode(text);
        if (first_letter_right_to_left(text) != true || cps.size() > 16 ||
            std::none_of(cps.begin(), cps.end(), [](char32_t c) {
              return (c >= U'0' && c <= U'9') || is_own_figure(c);
            }))
          return false;
        continue;
      }
      const auto text = trim(p.text);
      if (std::none_of(text.begin(), text.end(), [](char c) { return uint8_t(c) >= 0x80; })) continue;
      if (char_count(text) < 3) return false;
      const bool bold = item_style(*label->piece).bold;
      return !item_style(*p.piece).bold && (bold || (label->piece->font_name && p.piece->font_name &&
                                                     *label->piece->font_name != *p.piece->font_name));
    }
    return false;
  }

  // Notes one under another, each opened by an exclamation mark set larger
  // than its words: no wrapped line opens with such a sign, so a note's
  // line ending its sentence over one that opens so ends that note, a note
  // of one line too, with no full line above to measure it against.
  bool next_sign_note(const ProjectedLine& ll, const ProjectedLine& line) const {
    if (!para_ || verse_ || in_.index_page) return false;
    const float em = std::max(line.size, 1.0f);
    const auto large_sign = [](const ProjectedLine& l) {
      const std::optional<std::string_view> rest = after_sign(l.text);
      if (!rest || !is_upper(first_char(*rest))) return false;
      if (l.items.empty() || trim(l.items[0].text).substr(0, 1) != "!" || !l.items[0].font_size) return false;
      return *l.items[0].font_size >= 1.4f * std::max(l.size, 1.0f);
    };
    return after_sign(para_->text) && large_sign(line) &&
           ends_sentence(trim_end(ll.text)) && std::fabs(ll.x - line.x) <= 0.5f * em &&
           std::fabs(ll.size - line.size) <= 0.05f * em;
  }

  // A block of short lines at one edge and one step, none reaching half
  // the page's widest line of their size (an address, a contact's details
  // set aside), broken by hand: each line leaves room before the block's
  // widest line ends for the next one's first word, which opens in no lower
  // case. Set ragged, a line breaks where the next word would not fit; the
  // widest line and the ones beside it tell nothing, and the others must.
  // The line after the block's last, at another edge, is none of its lines.
  bool short_block_broken_by_hand(size_t i, const ProjectedLine& ll) const {
    if (verse_ || in_.toc_page || in_.index_page || !in_.page || i == 0 || i >= L_.size()) return false;
    const ProjectedLine& line = L_[i];
    if (L_[i - 1].y != ll.y || L_[i - 1].x != ll.x) return false;
    if (auto run = hand_broken_block(i - 1)) {
      if (run->first <= i && i <= run->second) return true;
      return run->second == i - 1 && std::fabs(line.x - ll.x) > std::max(line.size, 1.0f);
    }
    return false;
  }

  // The lines [first, last] of such a block round line k, if it is one.
  std::optional<std::pair<size_t, size_t>> hand_broken_block(size_t k) const {
    // The block's step: from line k to the next, or from the one above.
    auto step_of = [&](size_t a, size_t b) { return L_[b].y - L_[a].y; };
    auto in_run = [&](size_t a, size_t b, float step) {
      const auto &x = L_[a], &y = L_[b];
      const float em = std::max(y.size, 1.0f), h = std::max({x.height, y.height, 1.0f});
      return !is_blank(x.text) && !is_blank(y.text) && std::fabs(x.x - y.x) <= 1.5f &&
             std::fabs(x.size - y.size) <= 0.15f * em && step > 0 && step <= 1.6f * h &&
             std::fabs((y.y - x.y) - step) <= 0.15f * h;
    };
    float step = 0;
    if (k + 1 < L_.size() && in_run(k, k + 1, step_of(k, k + 1)))
      step = step_of(k, k + 1);
    else if (k > 0 && in_run(k - 1, k, step_of(k - 1, k)))
      step = step_of(k - 1, k);
    else
      return std::nullopt;
    size_t first = k, last = k;
    while (first > 0 && in_run(first - 1, first, step)) --first;
    while (last + 1 < L_.size() && in_run(last, last + 1, step)) ++last;
    if (last - first + 1 < 3) return std::nullopt;
    const ProjectedLine& line = L_[k];
    const float em = std::max(line.size, 1.0f);
    float page_widest = 0;
    for (const ProjectedLine* l : page_lines_down())
      if (!is_blank(l->text) && std::fabs(l->size - line.size) <= 0.5f)
        page_widest = std::max(page_widest, l->width);
    size_t widest = first;
    for (size_t q = first; q <= last; ++q) {
      const auto& l = L_[q];
      const auto text = utf8_decode(l.text);
      if (l.width > 0.5f * page_widest || std::any_of(text.begin(), text.end(), is_cjk_letter))
        return std::nullopt;
      if (l.x + l.width > L_[widest].x + L_[widest].width) widest = q;
    }
    const float edge = L_[widest].x + L_[widest].width;
    // A line opening in lower case with words after the first goes on the
    // sentence above, wherever it stands; an address alone ("ann.other@…")
    // is one word.
    for (size_t q = first + 1; q <= last; ++q) {
      const auto t = trim(L_[q].text);
      if (is_lower(first_char(t)) && t.find(' ') != std::string_view::npos) return std::nullopt;
    }
    size_t told = 0;
    for (size_t q = first; q < last; ++q) {
      if (q == widest || q + 1 == widest) continue;
      const auto &a = L_[q], &b = L_[q + 1];
      const char32_t end = last_char(trim_end(a.text));
      const auto opening = opening_width(b, 1);
      if (is_dash_or_hyphen(end) || is_lower(first_char(trim_start(b.text))) || !opening ||
          *opening + em > edge - (a.x + a.width))
        return std::nullopt;
      ++told;
    }
    if (told < 2) return std::nullopt;
    return std::pair{first, last};
  }

  bool broken_by_hand(size_t i, const ProjectedLine& ll, const ProjectedLine& line) const {
    bool ragged = false;
    if (verse_ || in_.toc_page || in_.index_page || !in_.page || !short_before(ll, line, &ragged))
      return false;
    const bool first = para_ && para_->box && para_->box->height <= 1.5f * ll.height;
    if (first && hand_line_ && *hand_line_ + 1 == i) return true;
    // Two lines set off by white from the text above and below them, that
    // text in the lines' face (a synopsis's usage wrapped by hand hangs the
    // first deeper, under a usage at the edge): the block is that short.
    const float step = line.y - ll.y, h = std::max(line.height, 1.0f);
    auto apart = [&](const ProjectedLine& a, const ProjectedLine& b) {
      const float d = b.y - a.y;
      return d > step + 0.3f * h && d < 4 * step;
    };
    if (first && step > 0 && step < 2 * h && i >= 2 && i + 1 < L_.size() && L_[i - 1].y == ll.y &&
        L_[i - 1].x == ll.x) {
      const auto &above = L_[i - 2], &below = L_[i + 1];
      const bool hung = ll.x > line.x + 1.5f && std::fabs(above.x - line.x) <= 1.5f &&
                        std::fabs((ll.y - above.y) - step) <= 0.2f * h;
      if (!above.monospace && !below.monospace && !is_blank(above.text) && !is_blank(below.text) &&
          (hung || (std::fabs(above.x - ll.x) <= 1.5f && apart(above, ll))) && apart(line, below))
        return true;
    }
    if (i + 1 >= L_.size()) return false;
    const auto& next = L_[i + 1];
    bool next_ragged = false;
    if (std::fabs((next.y - line.y) - step) > 0.2f * h || !short_before(line, next, &next_ragged))
      return false;
    if ((!ragged && !next_ragged) || same_mark_opens(line, next)) return true;
    // Set ragged, a narrow block's lines (a caption beside the text) each
    // end within a word of the block's widest: lines broken by hand leave
    // room inside the run's own widest line for the next one's first word
    // (items that open with one mark aside).
    const float widest = std::max({ll.x + ll.width, line.x + line.width, next.x + next.width});
    const auto first_word = opening_width(line, 1), next_word = opening_width(next, 1);
    const float em = std::max(line.size, 1.0f);
    return first_word && next_word && *first_word + em <= widest - (ll.x + ll.width) &&
           *next_word + em <= widest - (line.x + line.width);
  }

  // Justified lines set in from the margin (a tagged paragraph's
  // description, a block under a list) where one fills the measure and
  // ends a sentence: the break fell at the sentence's end, and the line
  // under it, at the same indent, goes on in the same paragraph.
  bool full_indented_line_above(const ProjectedLine& line) const {
    if (!para_ || !margins_) return false;
    const auto& ll = para_->last_line;
    float em = std::max(line.size, 1.0f);
    if (ll.indent <= 6 || line.indent <= 6 || ll.x + ll.width < right_ - 0.5f * em) return false;
    // Justified: another line ends where it ends.
    const float end = ll.x + ll.width;
    const auto& ends = line_ends();
    size_t flush = 0;
    for (auto it = std::lower_bound(ends.begin(), ends.end(), end - 1); it != ends.end() && *it <= end + 1;
         ++it)
      if (std::fabs(*it - end) <= 0.5f) ++flush;
    if (flush < 2) return false;
    // Under its own line where the paragraph's lines above stand at that
    // indent too (a first line set in is a paragraph's own indent, and a
    // paragraph of one line set in may fill the measure), or where they hang
    // under a tag alone on its line above them, or under the description
    // that follows a tag.
    bool under =
        std::fabs(line.x - ll.x) <= 1.5f && para_->box &&
        (std::fabs(para_->box->x - ll.x) <= 1.5f || (tag_para_y_ && para_->box->y == *tag_para_y_)) &&
        para_->box->height > 1.5f * std::max(ll.height, 1.0f);
    for (size_t k = 1; k < ll.items.size() && !under; ++k)
      under = std::fabs(ll.items[k].x - line.x) <= 1.5f &&
              ll.items[k].x - (ll.items[k - 1].x + ll.items[k - 1].width) > em;
    // At the text's own leading: a paragraph set apart by the least white
    // (a list's paragraphs inside an item) is a paragraph of its own. Set
    // closer (the page's commonest step the skip between a list's items of
    // a line each), the line is no paragraph apart either.
    if (!(leading_ > 0) || (line.y - ll.y) - leading_ > 0.08f * leading_) return false;
    return under && ends_sentence(trim_end(ll.text)) && !ends_in_leader(ll.text);
  }

  // A full line from the margin that ends no sentence goes on in the line
  // hung a few ems under it: a description's label and text on the first
  // line (or a macro's name in the margin and its text), the text's
  // further lines at the list's indent (two lines too few to be found as a
  // list set with a hanging indent). A new paragraph's indent follows a
  // sentence's end or a short line.
  bool hung_under_full_line(size_t i) const {
    if (!para_ || !margins_) return false;
    const auto& line = L_[i];
    const auto& ll = para_->last_line;
    float em = std::max(line.size, 1.0f), d = line.x - ll.x;
    // A name in typewriter type in the margin before the line above, its
    // text starting where this line starts: hung however long the name.
    // The line above may be a paragraph's first, its text indented.
    // Names stacked there stand one after another before the text.
    // The text after them may itself open in typewriter type (the name
    // described, set again as its sentence's subject).
    auto text_after_names = [&](bool code_text) {
      size_t f = 0;
      while (f < ll.items.size() && item_style(ll.items[f]).code &&
             (!code_text || ll.items[f].x < line.x - 1.5f))
        ++f;
      bool named = f >= 1 && f < ll.items.size() && ll.items[f].x - line.x >= -1.5f &&
                   ll.items[f].x - line.x <= 2 * em &&
                   ll.items[f].x - (ll.items[f - 1].x + ll.items[f - 1].width) -
                           std::max(0.0f, ll.items[f].x - line.x) <=
                       1.5f * em;
      return named ? std::optional<size_t>(f) : std::nullopt;
    };
    auto named = text_after_names(false);
    if (!named) named = text_after_names(true);
    const bool margin_name = named.has_value();
    const size_t f = named.value_or(0);
    // A tag in bold in the margin, its text starting where this line does:
    // hung under that text however wide the tag's room or deep the margin.
    const bool tagged = !margin_name && tag_before_text_at(ll, line.x, true);
    // A word broken over the line's end goes on in the line hung under it,
    // wherever the broken line starts: a reference set in from the margin,
    // or after its label in the margin, its further lines indented deeper.
    // A line whose text starts after a tag of its own, where the line under
    // it starts, is a tagged entry's, read by the rules for those.
    const bool breaks_word = [&] {
      const auto t = utf8_decode(trim_end(ll.text));
      const auto n = utf8_decode(trim_start(line.text).substr(0, 8));
      if (t.size() < 3 || t.back() != U'-' || !is_alpha(t[t.size() - 2]) || !is_alpha(t[t.size() - 3]) ||
          n.empty() || !is_lower(n[0]))
        return false;
      for (size_t k = 1; k < ll.items.size(); ++k)
        if (std::fabs(ll.items[k].x - line.x) <= 1.5f) return false;
      return true;
    }();
    // Text set ragged (a man page's .ad l) is full where the next line's
    // first word and a space would not have fitted on it.
    auto full = [&] {
      const float room = right_ - (ll.x + ll.width);
      if (room < em) return true;
      if (!tagged && !breaks_word) return false;
      const auto opening = opening_width(line, 1);
      return opening && *opening + 0.5f * em > room;
    };
    // A list's entry set in a little from the margin, its label opening
    // the first line (a bullet or dash, "II.", a tag in bold or typewriter
    // type) and its second line hung deeper: an entry of two lines, too few
    // to be found as a list set with a hanging indent.
    auto labelled = [&] {
      if (in_.toc_page || in_.index_page || ll.x - left_ > 4 * em || !para_->box ||
          para_->box->height > 1.5f * std::max(ll.height, 1.0f) || ll.monospace || line.monospace)
        return false;
      const auto t = trim_start(ll.text), u = trim_start(line.text);
      if (parse_list_marker(u) || parse_weak_list_marker(u) || parse_enumerator(u)) return false;
      if (parse_list_marker(t) || parse_weak_list_marker(t) || parse_enumerator(t)) return true;
      const auto c = utf8_decode(t.substr(0, 8));
      if (c.size() >= 3 && std::u32string_view(U"-\u2013\u2014").find(c[0]) != std::u32string_view::npos &&
          is_space(c[1]))
        return true;
      const auto pieces = style_pieces(ll);
      if (pieces.size() < 2) return false;
      const auto first = item_style(*pieces[0].piece);
      if (first.code) return true;
      // A bold tag names or heads its entry ("option:", "NOTE"); a word of
      // a woven program's in bold ("if", "begin") opens a line of code,
      // and a name broken at its hyphen stands in the margin.
      const auto tag = trim(pieces[0].text);
      return first.bold && !tag.empty() && tag.back() != '-' &&
             (tag.back() == ':' ||
              std::any_of(tag.begin(), tag.end(), [](char ch) { return ch >= 'A' && ch <= 'Z'; }));
    };
    // The entry goes on in lines hung alike, or ends in white: lines set
    // close under it at another edge (an index's entries, a line each, and
    // their pages carried under them) are read otherwise.
    auto ends_entry = [&] {
      if (i + 1 >= L_.size()) return true;
      const auto& next = L_[i + 1];
      return std::fabs(next.x - line.x) <= 1.5f || std::fabs(next.x - ll.x) <= 1.5f ||
             next.y - line.y > (line.y - ll.y) + 0.3f * std::max(line.height, 1.0f);
    };
    if (!(d > 6 && (d <= 5 * em || margin_name || tagged)) ||
        (ll.x > left_ + 1.5f && !margin_name && !tagged && !breaks_word && !(labelled() && ends_entry())) ||
        !full())
      return false;
    // Lines centred one under the other are broken by hand.
    if (std::fabs((line.x + 0.5f * line.width) - (ll.x + 0.5f * ll.width)) <= 1.5f) return false;
    // A line whose pieces stand far apart (a key's name, and its default
    // set flush right) is a head over the text under it, not running text;
    // a tag's room before its text is no such white.
    std::vector<std::pair<float, float>> spans;
    for (const auto& it : ll.items)
      if (!is_blank(it.text) && !(tagged && it.x < line.x - 1.5f))
        spans.emplace_back(it.x, it.x + std::max(it.width, 0.0f));
    std::sort(spans.begin(), spans.end());
    float reach = spans.empty() ? 0 : spans[0].second;
    for (size_t k = 1; k < spans.size(); ++k) {
      if (spans[k].first - reach > 3 * std::max(ll.size, 1.0f)) return false;
      reach = std::max(reach, spans[k].second);
    }
    // Nor is an entry's line led to its page number (a glossary of
    // commands, each described under its line).
    auto t = trim_end(ll.text);
    if (ends_with_page_number(t) && holds_dots(t)) return false;
    // Under a first line indented after its name, a line at the text's
    // edge goes on in it, however that line ended.
    if (margin_name && ll.items[f].x - line.x > 1.5f) return true;
    // Under a full line beside its name, a line at that line's text edge
    // goes on past a clause's stop (";", ":"): only a sentence's end may
    // close the paragraph there.
    static const std::u32string stops = U".!?:;\u3002\uFF01\uFF1A\uFF1B\uFF1F",
                                sentence_stops = U".!?\u3002\uFF01\uFF1F";
    return (margin_name ? sentence_stops : stops).find(last_char(t)) == std::u32string::npos;
  }

  // Where a line's text starts past a label set out in the margin ahead of
  // it ("9.47:1" far left of "Azikiwe, H."): a short word with a figure in
  // it, its own piece, two ems or more apart from the text after it. The
  // entry's text, not its label, stands at the list's margin, and its
  // further lines hang from there.
  static std::optional<size_t> margin_label_end(const ProjectedLine& l) {
    if (l.items.size() < 2) return std::nullopt;
    const auto label = trim(l.items[0].text);
    const float em = std::max(l.size, 1.0f);
    if (label.empty() || char_count(label) > 10 || label.find(' ') != std::string_view::npos ||
        !has_ascii_digit(label) || l.items[1].x - (l.items[0].x + l.items[0].width) < 2 * em ||
        trim(l.items[1].text).empty())
      return std::nullopt;
    return 1;
  }

  // A list set with a hanging indent and no labels (author-year reference
  // lists, or their labels set out in the margin): each entry's first line
  // at the margin, its further lines indented by one amount. A margin line
  // that runs on into an indented line opens an entry; a paragraph indented
  // on its first line reads the other way round (its margin line before an
  // indented one ends short), and a margin line running full onto another
  // margin line is a paragraph going on, so either ends the run.
  void find_hanging_entries() {
    hang_role_.assign(L_.size(), HangRole::None);
    // Where each line's text starts, past a margin label: read many times
    // over in the loops below.
    // A label stands in the margin, an em or more left of where the
    // region's unlabelled lines start: a line opening with a number set
    // apart at the text's own edge ("3.1   Results") holds no label.
    float edge = std::numeric_limits<float>::infinity();
    for (const auto& l : L_)
      if (!l.items.empty() && !margin_label_end(l)) edge = std::min(edge, l.x);
    auto label_end = [&](const ProjectedLine& l) -> std::optional<size_t> {
      const auto end = margin_label_end(l);
      if (end && l.items[0].x + std::max(l.size, 1.0f) <= edge) return end;
      return std::nullopt;
    };
    auto start_of = [&](const ProjectedLine& l) { return label_end(l) ? l.items[1].x : l.x; };
    std::vector<float> starts(L_.size());
    for (size_t k = 0; k < L_.size(); ++k) starts[k] = start_of(L_[k]);
    auto x0 = [&](size_t k) { return starts[k]; };
    auto plain = [&](size_t k) {
      const auto& l = L_[k];
      if (l.monospace || l.items.empty()) return false;
      // A heading set short and wholly in bold over the list's first entry,
      // at the margin it starts at ("References"), opens no entry.
      if (all_bold(l) && k + 1 < L_.size() && !all_bold(L_[k + 1]) && std::fabs(L_[k + 1].x - l.x) <= 1.5f &&
          is_upper(first_char(trim(l.text))) && !ends_sentence(trim_end(l.text)) &&
          l.width < 0.5f * L_[k + 1].width)
        return false;
      // Words standing apart in columns are a table's row; a narrow
      // justified line's words, each piece a word and every space stretched
      // alike, are one line (verse hung in a narrow box).
      float widest = 0, narrowest = std::numeric_limits<float>::infinity();
      const size_t first = label_end(l).value_or(0);
      bool words = l.items.size() >= first + 3;
      for (size_t j = first + 1; j < l.items.size(); ++j) {
        const float gap = l.items[j].x - (l.items[j - 1].x + l.items[j - 1].width);
        widest = std::max(widest, gap), narrowest = std::min(narrowest, gap);
        words = words && one_word(l.items[j - 1].text) && one_word(l.items[j].text);
      }
      if (widest > std::max(l.size, 1.0f) && !(words && widest - narrowest <= 1.5f)) return false;
      auto t = trim(l.text);
      // Contents lines hang their titles' second lines too, but end at a
      // page number; an address's figures after its last point are none
      // ("https://doi.org/10.1002/job.764").
      const bool address_end = t.substr(t.find_last_of(' ') + 1).find('/') != std::string_view::npos;
      return !t.empty() && !parse_list_marker(t) && !parse_weak_list_marker(t) && !reference_label(t) &&
             (address_end || !ends_in_folio(t)) && !toc_entry_page(t);
    };
    if (in_.toc_page) return;
    // Whether the list goes on under the last line read here, in lines of
    // the page read apart (a rule drawn for a repeated author, or the white
    // over an entry, cut the list into regions): the page's next line in
    // the column, a line's room under the last one at most, opens an entry
    // at the margin, and soon after a line hangs by the step under one at
    // the margin. The region's last entry then ends there, hung last line
    // and all.
    auto goes_on_below = [&](float margin, float step, size_t runs_on) {
      // The line before the hung last one runs on into it, and that one
      // ends short at a full stop, an entry's last line (a program's lines,
      // set full or ending at a semicolon, are no entries).
      const auto& on = L_[runs_on];
      const auto& last = L_.back();
      if (!margins_ || on.x + on.width < right_ - std::max(on.size, 1.0f) ||
          last.x + last.width >= right_ - 3 * std::max(last.size, 1.0f) ||
          !trim_end(last.text).ends_with('.'))
        return false;
      // The margin is where the text starts past a label: the lines below
      // are measured there too.
      struct Below {
        const ProjectedLine* line;
        float x;
      };
      std::vector<Below> below;
      for (const auto& l : in_.page->lines) {
        if (!(l.y > last.y + 0.5f * last.height) || std::fabs(l.size - last.size) >= 0.6f || l.monospace) continue;
        const float x = start_of(l);
        if (x >= margin - 1.5f && x <= margin + step + 1.5f) below.push_back({&l, x});
      }
      std::sort(below.begin(), below.end(), [](const Below& a, const Below& b) { return a.line->y < b.line->y; });
      if (below.empty() || std::fabs(below[0].x - margin) > 1.5f ||
          below[0].line->y - (last.y + last.height) > 1.5f * std::max(last.height, 1.0f))
        return false;
      for (size_t k = 1; k < below.size() && k < 6; ++k) {
        const auto &a = *below[k - 1].line, &b = *below[k].line;
        if (std::fabs(below[k - 1].x - margin) <= 1.5f && std::fabs(below[k].x - margin - step) <= 1.5f &&
            b.y - (a.y + a.height) <= 0.8f * std::max(b.height, 1.0f))
          return true;
      }
      return false;
    };
    size_t i = 0;
    while (i < L_.size()) {
      if (!plain(i)) {
        ++i;
        continue;
      }
      float margin = x0(i), em = std::max(L_[i].size, 1.0f);
      std::optional<float> step;
      size_t end = i + 1;
      // The run ends at a line hung deeper than the one above it, itself
      // hung and running full into it: that line may open a list of its
      // own (items set in under a paragraph, each with its further lines
      // hung deeper still), and the next run starts at it, not past it.
      // A short line above stays (verse's lines set in by hand), and so
      // does a first hung line (a description's label set in from the
      // margin, its text hung deeper): an item has another at its indent
      // above it.
      size_t next = 0, hung = 0;
      for (; end < L_.size() && plain(end); ++end) {
        const auto &a = L_[end - 1], &b = L_[end];
        if (std::fabs(a.size - b.size) >= 0.6f) break;
        float gap = b.y - (a.y + a.height);
        bool at_margin = std::fabs(x0(end) - margin) <= 1.5f;
        // Entries may stand a little apart; lines of one entry do not. A
        // font whose box is taller than the leading overlaps the boxes of
        // lines one under the other, so a line out of the run is one that
        // stands less than half its size below the line above.
        float room = (at_margin ? 1.5f : 0.8f) * std::max(a.height, b.height);
        if (b.y - a.y < 0.5f * std::max(std::min(a.size, b.size), 1.0f) || gap > room) break;
        if (at_margin) continue;
        float d = x0(end) - margin;
        if (!step) {
          if (d < 0.8f * em || d > 5 * em) break;
          step = d;
        } else if (std::fabs(d - *step) > 1.5f) {
          if (x0(end) - x0(end - 1) >= 0.8f * em && std::fabs(x0(end - 1) - margin) > 1.5f && hung >= 2 &&
              margins_ && a.x + a.width >= right_ - em)
            next = end - 1;
          break;
        }
        ++hung;
      }
      if (!step || end - i < 2 || (end - i < 3 && !(end == L_.size() && goes_on_below(margin, *step, i)))) {
        i = next ? next : end;
        continue;
      }
      // The column's right edge: where two lines starting where the run's do
      // end alike (a justified column; a URL may run past it), else the
      // run's furthest end.
      float right = 0, shared = 0;
      for (size_t k = i; k < end; ++k) right = std::max(right, L_[k].x + L_[k].width);
      std::vector<float> ends;
      // A label moves a line to its text's edge only within the run's span
      // (a running head's folio set apart from its title is no label).
      const float top = L_[i].y - 0.5f, bottom = L_[end - 1].y + 0.5f;
      for (const auto& l : in_.page->lines) {
        const float x = l.y >= top && l.y <= bottom ? start_of(l) : l.x;
        if (std::fabs(x - margin) <= 1.5f || std::fabs(x - margin - *step) <= 1.5f) ends.push_back(l.x + l.width);
      }
      std::sort(ends.begin(), ends.end());
      for (size_t k = 1; k < ends.size(); ++k)
        if (ends[k] - ends[k - 1] <= 1) shared = ends[k];
      if (shared > 0) right = shared;
      auto full = [&](size_t k) { return L_[k].x + L_[k].width >= right - em; };
      // Split where the lines read as paragraphs rather than entries.
      size_t start = i;
      auto settle = [&](size_t from, size_t to) {
        // A first line that a full line just above runs on into goes on
        // that line's paragraph.
        while (from < to && from > 0 && full(from - 1) && x0(from - 1) >= margin - 1.5f &&
               L_[from].y - (L_[from - 1].y + L_[from - 1].height) <= 0.8f * std::max(L_[from].height, 1.0f))
          ++from;
        // An entry hung under its first line and another entry after it.
        bool next_entry = false;
        for (size_t k = from; k + 1 < to; ++k)
          if (std::fabs(x0(k) - margin) > 1.5f && std::fabs(x0(k + 1) - margin) <= 1.5f) next_entry = true;
        if (in_.debug)
          diagnostic_printf("[MD hanging] lines %zu-%zu next_entry=%d\n", from, to, int(next_entry));
        // The region's last entry, its list going on below.
        const bool goes_on = to == L_.size() && to >= from + 2 && std::fabs(x0(to - 1) - margin) > 1.5f &&
                             goes_on_below(margin, *step, to - 2);
        if (!goes_on && (to < from + 3 || !next_entry)) return;
        for (size_t k = from; k < to; ++k)
          hang_role_[k] = std::fabs(x0(k) - margin) <= 1.5f ? HangRole::Entry : HangRole::Hanging;
        // A hung line under one that ended its sentence short opens a
        // paragraph of the entry's own, where the entry's lines fill the
        // text's measure (verse's lines hung under each other are all short).
        bool filled = false;
        for (size_t k = from; k < to; ++k) {
          bool at_margin = std::fabs(x0(k) - margin) <= 1.5f;
          if (at_margin) filled = false;
          if (k > from && !at_margin && std::fabs(x0(k - 1) - margin) > 1.5f && filled && !full(k - 1) &&
              ends_sentence(trim_end(L_[k - 1].text)))
            hang_role_[k] = HangRole::Entry;
          filled = filled || (margins_ && L_[k].x + L_[k].width >= right_ - std::max(L_[k].size, 1.0f));
        }
      };
      for (size_t k = i; k + 1 < end; ++k) {
        bool here = std::fabs(x0(k) - margin) <= 1.5f;
        bool next_here = std::fabs(x0(k + 1) - margin) <= 1.5f;
        if (next_here && full(k)) {
          // A line running full onto the margin is a paragraph going on (an
          // entry's last line ends short): neither line opens an entry. Under
          // an entry's hung last line with little white between them it is
          // the paragraph after the list, opening there (a wide white parts
          // them anyway, and the entry's own paragraphs are left as they read).
          bool after_entry =
              k > start && here && std::fabs(x0(k - 1) - margin) > 1.5f &&
              L_[k].y - (L_[k - 1].y + L_[k - 1].height) <= 0.8f * std::max(L_[k].height, L_[k - 1].height);
          if (start < k) settle(start, after_entry ? k + 1 : k);
          start = std::max(start, k + 2);
        } else if (k >= start && here && !next_here && !full(k)) {
          // A paragraph's last line before the next one's indented first.
          settle(start, k + 1);
          start = k + 1;
        } else if (k == start && !here) {
          ++start;
        }
      }
      if (start < end) settle(start, end);
      i = next ? next : end;
    }
  }

  // A list whose labels are set flush right against its text (a glossary's
  // terms, "\hfill term :" in a box of one width): each entry's first line
  // starts where its label does, further left the longer the label, and the
  // entry's further lines hang at the one edge the text starts at past every
  // label. Those starts differ from line to line, so no margin tells the
  // entries apart; the shared edge under them does. A line whose start
  // differs from both its neighbours' (one at the edge aside) opens an entry:
  // five entries at least, in the text's face and in words, at one pitch,
  // an entry after a line hung at the edge and two lines or more at that
  // edge near them. Lines centred one under another, or set flush right,
  // start as variously: their centres or right ends line up, and they are
  // left alone; so are a program's lines set in by their levels, a list's
  // items hung under their marks and a drawing's labels.
  void find_flush_right_labels() {
    const size_t n = L_.size();
    flush_right_label_.assign(n, false);
    if (n < 4) return;
    // The edge from the page's lines: a white over an entry may leave the
    // list's last entries a region of their own.
    std::vector<float> starts;
    for (const auto& l : in_.page->lines) starts.push_back(l.x);
    std::sort(starts.begin(), starts.end());
    std::vector<float> edges;
    for (size_t k = 1; k < starts.size(); ++k)
      if (starts[k] - starts[k - 1] <= 1.0f && (edges.empty() || starts[k] - edges.back() > 1.5f))
        edges.push_back(starts[k]);
    for (float edge : edges) {
      auto at_edge = [&](size_t k) { return std::fabs(L_[k].x - edge) <= 1.0f; };
      bool here = false;
      for (size_t k = 0; k < n && !here; ++k) here = at_edge(k);
      if (!here) continue;
      auto opens_entry = [&](size_t k) {
        const auto& l = L_[k];
        const float em = std::max(l.size, 1.0f);
        if (l.items.empty() || l.monospace || l.x > edge - 0.5f * em || l.x < edge - 12 * em ||
            l.x + l.width < edge + 2 * em)
          return false;
        // A paragraph's lines at one margin, before or after the list.
        for (size_t j : {k - 1, k + 1})  // k - 1 wraps past n at the first line
          if (j < n && !at_edge(j) && std::fabs(L_[j].x - l.x) <= 1.5f) return false;
        return true;
      };
      size_t i = 0;
      while (i < n) {
        if (!opens_entry(i)) {
          ++i;
          continue;
        }
        size_t end = i + 1;
        for (; end < n; ++end) {
          const auto &a = L_[end - 1], &b = L_[end];
          if (std::fabs(a.size - b.size) >= 0.6f || b.y <= a.y ||
              b.y - (a.y + a.height) > 0.8f * std::max(a.height, b.height))
            break;
          if (!at_edge(end) && !opens_entry(end)) break;
        }
        // Words of three letters or more, a third of the line's words at
        // least, two or more of them: a drawing's dots read as letters
        // ("b bc b") make no words.
        auto worded = [](std::string_view t) {
          size_t words = 0, long_words = 0, letters = 0;
          auto close = [&] {
            words += letters > 0;
            long_words += letters >= 3;
            letters = 0;
          };
          for (char32_t c : utf8_decode(t)) {
            if (is_space(c))
              close();
            else if (is_alpha(c))
              ++letters;
          }
          close();
          return long_words >= 2 && 3 * long_words >= words;
        };
        // The lines stand one pitch apart, as a list's do; a drawing's
        // labels stand anywhere.
        std::vector<float> pitches;
        for (size_t k = i + 1; k < end; ++k) pitches.push_back(L_[k].y - L_[k - 1].y);
        std::sort(pitches.begin(), pitches.end());
        const bool even = !pitches.empty() && pitches.front() >= 0.85f * pitches[pitches.size() / 2] &&
                          pitches.back() <= 1.6f * pitches[pitches.size() / 2];
        // Entries, those with lines hung under them, and the entries that
        // follow hung lines: a list's item hung under its mark, or
        // paragraphs' indents, leave none in between.
        size_t entries = 0, hung_entries = 0, after_hung = 0;
        bool marked = false;
        std::vector<float> ends, centres;
        for (size_t k = i; k < end; ++k) {
          centres.push_back(L_[k].x + 0.5f * L_[k].width);
          if (at_edge(k)) {
            if (k > i && !at_edge(k - 1)) ++hung_entries;
            continue;
          }
          ++entries;
          if (k > i && at_edge(k - 1)) ++after_hung;
          const auto t = trim(L_[k].text);
          marked = marked || parse_list_marker(t) || parse_weak_list_marker(t);
          // A term in the text's face, upright, and words after it: a
          // program's lines open with keywords in bold or names in italics,
          // a chart's rows with signs.
          const auto pieces = style_pieces(L_[k]);
          const auto lead = pieces.empty() ? ItemStyle{} : item_style(*pieces[0].piece);
          const auto chars = utf8_decode(t);
          marked = marked || pieces.empty() || lead.bold || lead.italic || lead.code || !worded(t) ||
                   std::any_of(chars.begin(), chars.end(), is_cjk_letter);
          ends.push_back(L_[k].x + L_[k].width);
        }
        auto lined_up = [](std::vector<float> v) {
          std::sort(v.begin(), v.end());
          return !v.empty() && v.back() - v.front() <= 2.0f;
        };
        // The labels' widths differ, and so do the entries' starts: two
        // labels may come out alike, never three, while lines at one margin
        // under a paragraph's indent, or code set in by its levels, start
        // at a few edges again and again.
        std::vector<float> lefts;
        for (size_t k = i; k < end; ++k)
          if (!at_edge(k)) lefts.push_back(L_[k].x);
        std::sort(lefts.begin(), lefts.end());
        size_t distinct = lefts.empty() ? 0 : 1, same = 1, most = lefts.empty() ? 0 : 1;
        for (size_t k = 1; k < lefts.size(); ++k) {
          const bool apart = lefts[k] - lefts[k - 1] > 1.5f;
          distinct += apart;
          same = apart ? 1 : same + 1;
          most = std::max(most, same);
        }
        if (entries < 5 || 4 * distinct < 3 * entries || most > 2 || !even || hung_entries == 0 ||
            after_hung == 0 || marked || lined_up(ends) || lined_up(centres)) {
          i = end;
          continue;
        }
        // The lines hung at the edge near the run, in this region or the
        // page's next to it.
        const float em = std::max(L_[i].size, 1.0f), top = L_[i].y - 4 * em,
                    bottom = L_[end - 1].y + L_[end - 1].height + 4 * em;
        size_t near = 0;
        for (const auto& l : in_.page->lines)
          if (std::fabs(l.x - edge) <= 1.0f && l.y >= top && l.y <= bottom &&
              std::fabs(l.size - L_[i].size) < 0.6f)
            ++near;
        float least_gap = std::numeric_limits<float>::infinity();
        for (size_t k = i + 1; k < end; ++k)
          least_gap = std::min(least_gap, L_[k].y - (L_[k - 1].y + L_[k - 1].height));
        if (near >= 2) {
          for (size_t k = i; k < end; ++k)
            if (hang_role_[k] == HangRole::None) {
              hang_role_[k] = at_edge(k) ? HangRole::Hanging : HangRole::Entry;
              flush_right_label_[k] = !at_edge(k);
              // A hung line under one that ended its sentence short, or a
              // white wider than the lines' own above it, opens a paragraph
              // of the entry's own.
              if (at_edge(k) && k > i) {
                const auto& above = L_[k - 1];
                const bool short_end = margins_ && ends_sentence(trim_end(above.text)) &&
                                       above.x + above.width < right_ - std::max(above.size, 1.0f);
                const float gap = L_[k].y - (above.y + above.height);
                if (short_end || gap > least_gap + 0.3f * std::max(above.height, 1.0f))
                  hang_role_[k] = HangRole::Entry;
              }
            }
          if (in_.debug) {
            diagnostic_printf("[MD flush-right labels] lines %zu-%zu edge=%.1f entries=%zu distinct=%zu\n", i,
                              end, edge, entries, distinct);
            for (size_t k = i; k < end; ++k)
              diagnostic_printf("  %s x=%.1f '%s'\n", at_edge(k) ? "hung " : "entry", L_[k].x,
                                L_[k].text.c_str());
          }
        }
        i = end;
      }
    }
  }

  // "7.2 Listings with ... escaped" over "formulas": the second line
  // starts under the title's first word, past the number.
  static bool hangs_under_title(const ProjectedLine& first, const ProjectedLine& next) {
    if (first.items.size() < 2) return false;
    std::string_view number = trim(first.items[0].text);
    if (number.empty() || !std::all_of(number.begin(), number.end(), [](char c) {
          return (c >= '0' && c <= '9') || c == '.' || (c >= 'A' && c <= 'Z');
        }))
      return false;
    return std::fabs(next.x - first.items[1].x) <= 3;
  }

  // The body starts below the lowest line ending in a page number; a page
  // that is only contents has no line below it.
  bool after_toc_end(const ProjectedLine& line) {
    if (!toc_end_y_) {
      toc_end_y_ = std::numeric_limits<float>::infinity();
      for (const auto& l : in_.page->lines)
        if (toc_entry_like(l.text)) {
          float bottom = l.y + l.height;
          toc_end_y_ = std::isinf(*toc_end_y_) ? bottom : std::max(*toc_end_y_, bottom);
        }
    }
    return line.y > *toc_end_y_ + 0.5f;
  }

  // Contents in one column beside the text (a paper's first page, its
  // contents on the left, its abstract and first section on the right):
  // where five entries or more, most of them, end flush at one edge, and
  // three lines or more, none an entry, stand beside them, those lines and
  // the ones over the entries reaching past that edge (the paper's title)
  // are the text's and keep their headings.
  bool beside_toc_entries(const ProjectedLine& line) {
    if (!toc_side_) {
      std::vector<const ProjectedLine*> entries;
      for (const auto& l : in_.page->lines)
        if (toc_entry_like(l.text)) entries.push_back(&l);
      auto end = [](const ProjectedLine* l) { return l->x + std::max(l->width, 0.0f); };
      float edge = std::numeric_limits<float>::infinity();
      size_t most = 0;
      for (const auto* e : entries) {
        const auto n =
            static_cast<size_t>(std::count_if(entries.begin(), entries.end(), [&](const ProjectedLine* o) {
              return std::fabs(end(o) - end(e)) <= 1.0f;
            }));
        if (n > most) most = n, edge = end(e);
      }
      float top = std::numeric_limits<float>::infinity(), bottom = -top;
      for (const auto* e : entries)
        if (std::fabs(end(e) - edge) <= 1.0f)
          top = std::min(top, e->y), bottom = std::max(bottom, e->y + e->height);
      // An entry beside them is a second contents column's; so may be one
      // over them there (the contents going on atop the next column).
      size_t beside = 0, entries_beside = 0, entries_over = 0;
      for (const auto& l : in_.page->lines)
        if (l.x > edge && l.y < bottom && !is_blank(l.text)) {
          const bool entry = toc_entry_like(l.text);
          if (l.y > top)
            ++beside, entries_beside += entry;
          else
            entries_over += entry;
        }
      const bool column = !in_.index_page && most >= 5 && 3 * most >= 2 * entries.size();
      // A line of the text that happens to end in a figure ("how to use
      // REVTeX 4.1", the sentence going on below) is one alone among a
      // dozen lines or more beside them, no entry over them; the contents
      // going on atop the next column are a few entries at least.
      const bool text_beside =
          entries_beside == 0 || (entries_beside == 1 && entries_over == 0 && beside >= 12);
      toc_side_ = column && beside >= 3 && text_beside ? edge : std::numeric_limits<float>::infinity();
      toc_side_top_ = top;
    }
    if (!std::isfinite(*toc_side_)) return false;
    return line.x > *toc_side_ ||
           (line.y + line.height < toc_side_top_ - 0.5f && line.x + std::max(line.width, 0.0f) > *toc_side_);
  }

  // A line that reads as a contents page's title ("Contents", "Index",
  // "TOC") but is a word of the text: an index's term over the line of
  // references it hangs ("index", then "element, 220"), or the last word of
  // a sentence broken before it ("with the following", "contents:").
  bool names_contents_in_text(size_t i) const {
    const auto& line = L_[i];
    auto t = trim(line.text);
    if (i + 1 < L_.size()) {
      const auto& next = L_[i + 1];
      float em = std::max(line.size, 1.0f);
      float gap = next.y - (line.y + line.height);
      if (next.x > line.x + 0.5f * em && gap < 1.5f * std::max(line.height, 1.0f) &&
          ends_in_page_references(trim(next.text)))
        return true;
    }
    return t.ends_with(':') && is_lower(first_char(t)) && para_ && !ends_sentence(trim_end(para_->text));
  }

  // The top of the page's contents title, minus infinity where it has none.
  float toc_title_y() {
    if (!toc_title_y_) {
      toc_title_y_ = -std::numeric_limits<float>::infinity();
      for (const auto& l : in_.page->lines)
        if (is_toc_title(l.text)) {
          toc_title_y_ = l.y;
          toc_title_size_ = l.size;
          break;
        }
    }
    return *toc_title_y_;
  }

  // A title under the page's entries, none under it, heads none of them
  // (the word set small at the page's foot, or faint across it, under
  // entries carried over from the page before): the lines over it are
  // entries all the same. Entries with no page numbers tell nothing here.
  bool above_toc_title(const ProjectedLine& line) {
    if (!(line.y < toc_title_y() - 0.5f && line.size > toc_title_size_ + 0.5f)) return false;
    if (!toc_title_under_entries_) {
      bool over = false, under = false;
      for (const auto& l : in_.page->lines)
        if (toc_entry_like(l.text)) (l.y > *toc_title_y_ + 0.5f ? under : over) = true;
      toc_title_under_entries_ = over && !under;
    }
    return !*toc_title_under_entries_;
  }

  // Where a page's entries begin, and where an index after them begins
  // (a change log read as contents, then the index under its title).
  struct TocSpan {
    float start = std::numeric_limits<float>::infinity();  // the first entry's top
    float start_size = 0;
    bool start_leader = false;                             // the first entry runs a leader to its page
    float index = std::numeric_limits<float>::infinity();  // an index's title below it
  };
  const TocSpan& toc_span() {
    if (!toc_span_) {
      toc_span_ = TocSpan{};
      auto entry = [](const ProjectedLine& l) { return toc_entry_like(l.text); };
      auto leader = [](const ProjectedLine& l) { return holds_dots(l.text); };
      // A running head of a few words and the page's number, the page's
      // top line ("Appendix D 15", a program printed as a book's
      // appendix), over a title set larger and entries run to their pages
      // by leaders: no entry. An index's pages keep their own rules.
      const ProjectedLine* top = nullptr;
      for (const auto& l : in_.page->lines)
        if (!is_blank(l.text) && (!top || l.y < top->y)) top = &l;
      auto on_top = [&](const ProjectedLine& l) {
        return top && std::fabs(l.y - top->y) <= 0.5f * std::max(top->height, 1.0f) && !leader(l) &&
               whitespace_words(trim(l.text)) <= 4;
      };
      const bool head_over_leaders =
          top && !in_.index_page &&
          std::any_of(in_.page->lines.begin(), in_.page->lines.end(),
                      [&](const auto& l) { return !on_top(l) && entry(l) && leader(l); }) &&
          std::any_of(in_.page->lines.begin(), in_.page->lines.end(),
                      [&](const auto& l) { return !entry(l) && l.size >= 1.3f * top->size; });
      for (const auto& l : in_.page->lines)
        if (entry(l) && !(head_over_leaders && on_top(l)) && l.y < toc_span_->start) {
          toc_span_->start = l.y;
          toc_span_->start_size = l.size;
          toc_span_->start_leader = leader(l);
        }
      for (const auto& l : in_.page->lines)
        if (l.y > toc_span_->start && ascii_lower(std::string(trim(l.text))) == "index") {
          toc_span_->index = std::min(toc_span_->index, l.y);
        }
    }
    return *toc_span_;
  }

  // A page of entries that an index's title follows is a change history
  // over the index (the page a package's documentation ends with), not
  // contents: the history's title, set larger than its first entry above
  // it, and the lines under the index's title (its group letters) keep
  // their headings.
  // So is a page of such entries, the first run to its page by a leader,
  // under paragraphs of prose and a head of their own, set larger than the
  // first entry, with no contents title anywhere on it (a change history
  // after a package's references, the index on the next page): the lines
  // over the entries keep their headings.
  bool outside_toc_entries(const ProjectedLine& line) {
    const auto& span = toc_span();
    const bool over = line.y + line.height < span.start - 0.5f && line.size > span.start_size + 0.5f;
    // An index's title numbered as an appendix's heading ("D. Index"),
    // set larger over its entries, is the index's heading.
    if (over && numbered_index_title(line.text)) return true;
    if (!std::isfinite(span.index)) {
      if (!over || !span.start_leader || std::isfinite(toc_title_y())) return false;
      // The page's first line, set a third larger than the entries and
      // more, over contents with no title of their own: the document's
      // title over its contents (a woven program's first page).
      // The page's number over it aside, and a running head of a few words
      // set smaller ("Appendix D 15").
      auto page_head = [&](const ProjectedLine& l) {
        const auto t = trim(l.text);
        return all_ascii_digits(t) || (whitespace_words(t) <= 4 && l.size < 0.8f * line.size);
      };
      const bool first =
          std::none_of(in_.page->lines.begin(), in_.page->lines.end(), [&](const ProjectedLine& l) {
            return !is_blank(l.text) && !page_head(l) && l.y + l.height < line.y;
          });
      return prose_over_entries() || (first && line.size >= 1.3f * span.start_size);
    }
    return over || line.y > span.index + 0.5f;
  }
  // Three lines of prose or more over the page's first entry: long lines,
  // most of them letters.
  bool prose_over_entries() {
    if (!prose_over_entries_) {
      size_t prose = 0;
      for (const auto& l : in_.page->lines) {
        if (!(l.y < toc_span().start)) continue;
        const auto t = trim(l.text);
        const size_t n = char_count(t);
        if (n >= 60 && 2 * letter_count(t) >= n) ++prose;
      }
      prose_over_entries_ = prose >= 3;
    }
    return *prose_over_entries_;
  }

  // A line run full to the right margin, its sentence open, wraps into the
  // next line at its left edge, though that line opens in an italic face,
  // on a formula's letter or a title's words, and so is set mostly in
  // another face than the line before ("X̂ by" and "Hc is given by the
  // relation" before a display, "Passion for Books* is illustrated").
  // A bold italic opening is a label's ("Attribute role = text").
  bool italic_opens_wrapped_line(const ProjectedLine& a, const ProjectedLine& b) const {
    if (!margins_ || a.font_name == b.font_name || a.items.empty() || b.items.empty() ||
        (b.items.size() < 2 && b.items[0].spans.size() < 2) || ends_sentence(trim_end(a.text)) ||
        trim_end(a.text).ends_with(':'))
      return false;
    float em = std::max(b.size, 1.0f), h = std::max({a.height, b.height, 1.0f});
    float gap = b.y - (a.y + a.height);
    if (std::fabs(a.size - b.size) >= 0.5f || std::fabs(a.x - b.x) >= 0.5f * em ||
        a.x + a.width < right_ - 0.5f * em || gap < -1 || gap > 0.8f * h)
      return false;
    const auto& first = b.items[0].spans.empty() ? b.items[0] : b.items[0].spans[0];
    auto st = item_style(first);
    // Or a name in bold broken over the line's end, the line above ending
    // in bold ("(see LENDING" over "BOOK).", a section's name).
    const auto& last = a.items.back().spans.empty() ? a.items.back() : a.items.back().spans.back();
    const auto before = item_style(last);
    const bool bold_goes_on =
        st.bold && !st.italic && !st.code && before.bold && !before.italic && !before.code;
    return ((st.italic && !st.bold && !st.code) || bold_goes_on) && is_alpha(first_char(trim(first.text)));
  }

  // The line goes on from a contents line of three words or more that ends
  // in no page number (an index's term over its subentries is shorter): it
  // hangs under that line's start, right below it at its size and weight,
  // and opens in lower case, with a command's name in typewriter type (a
  // change history's entry wrapped before "\author to prevent parsing"),
  // or after a word broken at a hyphen, as no entry of its own does.
  static bool wraps_toc_title(const ProjectedLine& a, const ProjectedLine& b) {
    auto at = trim(a.text), bt = trim(b.text);
    if (at.empty() || bt.empty() || toc_entry_like(at) || is_ascii_digit(last_char(at)) ||
        ends_in_page_references(at) || std::count(at.begin(), at.end(), ' ') < 2)
      return false;
    float em = std::max(b.size, 1.0f), h = std::max({a.height, b.height, 1.0f});
    float gap = b.y - (a.y + a.height);
    if (std::fabs(a.size - b.size) >= 0.5f || all_bold(a) != all_bold(b) || b.x <= a.x + 0.5f * em ||
        gap < -1 || gap > 0.8f * h)
      return false;
    // A finished sentence ends its entry, and a lone letter opening the
    // line is a formula's, not a title's next word.
    if (ends_sentence(at)) return false;
    auto first = utf8_decode(bt.substr(0, std::min(bt.find(' '), bt.size())));
    if (first.size() >= 2 && first[0] == U'\\' && !b.items.empty() && item_style(b.items[0]).code &&
        (is_alpha(first[1]) || first[1] == U'@')) {
      // The name goes on in words, or its leader runs to the entry's page:
      // a syntax line ("\begin{env}[<options>]"), an index's name over its
      // pages ("\makeatletter 14, 22") or a table's row opens no entry's
      // next line.
      const auto rest = trim(bt.substr(std::min(bt.find(' '), bt.size())));
      const auto word = utf8_decode(rest.substr(0, std::min(rest.find(' '), rest.size())));
      const bool in_words = word.size() >= 2 &&
                            std::all_of(word.begin(), word.end(),
                                        [](char32_t c) { return is_lower(c) || c == U',' || c == U'.'; }) &&
                            is_lower(word[0]) && is_lower(word[1]);
      return in_words || (rest.starts_with(". .") && ends_with_page_number(bt));
    }
    if (first.size() < 2 || !is_alpha(first[1])) return false;
    return is_lower(first_char(bt)) ||
           (is_dash_or_hyphen(last_char(at)) && is_alpha(last_char(at.substr(0, at.size() - 1))));
  }

  // A contents entry: a title then its page number, in figures or roman,
  // after a leader or a space.
  static bool toc_entry_like(std::string_view text) {
    return ends_with_page_number(text) || toc_entry_page(text) || is_roman_toc_entry(text);
  }

  // "Methods 12", "Methods . . . . 12", "Preface xi".
  // Ends in a page number; a last word in small letters counts only as a
  // front matter's folio after a space or a leader's dot: a prose line's last
  // word may be spelt in roman letters alone ("di", "mild", "ci").
  static bool ends_in_folio(std::string_view t) {
    const char32_t end = last_char(t);
    return ends_with_page_number(t) &&
           (!(end >= U'a' && end <= U'z') || lower_roman_folio(t.substr(t.find_last_of(" .") + 1)));
  }

  static bool ends_with_page_number(std::string_view text, bool rtl_figures = false) {
    auto t = trim_end(text);
    // Or in a script's own figures ("अडचण दाखवणे ६"), all of one kind; a
    // right-to-left script's on a contents page.
    if (!t.empty() && static_cast<unsigned char>(t.back()) >= 0x80) {
      char32_t zero = 0;
      if (page_figure_value(last_char(t), rtl_figures, zero) < 0) return false;
      const auto u = utf8_decode(t);
      const size_t k = page_figures_start(u, rtl_figures, zero);
      return u.size() - k <= 4 && k > 0 && (u[k - 1] == U' ' || u[k - 1] == U'.');
    }
    size_t d = t.size();
    while (d > 0 && t[d - 1] >= '0' && t[d - 1] <= '9') --d;
    if (d == t.size()) {
      while (d > 0 && std::strchr("ivxlcdm", t[d - 1]) && t[d - 1]) --d;
      if (t.size() - d > 6) return false;
    } else if (t.size() - d > 4) {
      return false;
    }
    if (d == t.size() || d == 0) return false;
    return t[d - 1] == ' ' || t[d - 1] == '.';
  }

  // A line of prose that ends in a version's or a clause's number, figures
  // on both sides of a point ("either version 1.3"), over a line going on
  // in lower case ("thereof or any later version"): no contents entry, of
  // eight words or more with no leader, runs on so into the next.
  static bool prose_run_on_past_number(const ProjectedLine& last, const ProjectedLine& line) {
    const auto t = trim_end(last.text);
    size_t d = t.size();
    while (d > 0 && is_ascii_digit(t[d - 1])) --d;
    if (d == t.size() || d < 2 || t[d - 1] != '.' || !is_ascii_digit(t[d - 2])) return false;
    if (lettered_words(t) < 8 || t.find("..") != std::string_view::npos || t.find(". .") != std::string_view::npos)
      return false;
    for (char32_t c : utf8_decode(line.text))
      if (is_alnum(c)) return is_lower(c);
    return false;
  }

  // A line that runs a dot leader to its page numbers and no further: the
  // dots spaced (". . .") or run together, four or more (an ellipsis is
  // three), then only figures ("... 1340 140") or a front matter's folio
  // ("Preface ...... xi"). With `lists`, an index's entry led so to its
  // references, figures, ranges and folios parted by commas ("singular
  // ......i, ii, 1"), which ends its paragraph as well; a table's row may
  // run two such entries across it.
  static bool leader_to_page_numbers(std::string_view text, bool lists = false) {
    const auto t = trim_end(text);
    size_t end = t.size();
    if (lists && led_to_references(t)) {
      // References hold no stop: the leader ends at the last one.
      end = t.rfind('.') + 1;
    } else {
      while (end > 0 && (is_ascii_digit(t[end - 1]) || t[end - 1] == ' ')) --end;
      if (end == t.size()) {
        while (end > 0 && std::strchr("ivx", t[end - 1])) --end;
        if (!lower_roman_folio(t.substr(end))) return false;
        while (end > 0 && t[end - 1] == ' ') --end;
      }
      if (end == t.size() || !ends_with_page_number(t)) return false;
    }
    size_t dots = 0;
    for (size_t k = end; k > 0 && (t[k - 1] == '.' || t[k - 1] == ' '); --k) dots += t[k - 1] == '.';
    return dots >= 4 || (dots >= 3 && t.substr(0, end).find(". . .") != std::string_view::npos);
  }

  // A reference label at a line's start: "[12] ", "[Lam94] ". With
  // `keys`, a key that joins words by a hyphen too ("[voss-pst] ",
  // "[A-BW96] "), which opens an entry only in a list of labelled entries:
  // a bracketed abbreviation or option may open a line of text as well
  // ("[UCSF-IHA] (1996)", "[no-sscript] package option.").
  static bool reference_label(std::string_view text, bool keys = false) {
    auto t = trim(text);
    if (t.size() < 4 || t[0] != '[') return false;
    size_t close = t.find(']');
    if (close == std::string_view::npos || close < 2 || close > 12 || close + 2 > t.size() ||
        t[close + 1] != ' ')
      return false;
    auto letter = [](unsigned char c) { return is_ascii_alpha(c); };
    for (size_t k = 1; k < close; ++k) {
      char c = t[k];
      if (keys && c == '-' && k > 1 && k + 1 < close && letter(t[k - 1]) && letter(t[k + 1])) continue;
      if (!((c >= '0' && c <= '9') || letter(c) || c == '+')) return false;
    }
    return true;
  }

  std::optional<uint8_t> table_level(const ProjectedLine& line) const {
    if (!in_.size_table) return std::nullopt;
    float s = line.size_hint ? *line.size_hint : line.size;
    for (auto& e : *in_.size_table)
      if (std::fabs(e.size - s) < 0.6f) {
        if (e.bold_only && !all_bold(line) && !mostly_bold(line)) return std::nullopt;
        return e.level;
      }
    return std::nullopt;
  }

  // A logo or a sample word set over and over along a line ("GUIT GUIT
  // GUIT GUIT") names nothing: no heading, however it is set.
  static bool one_word_over_and_over(std::string_view t) {
    std::string_view first;
    size_t words = 0;
    for (std::string_view rest = trim(t); !rest.empty();) {
      size_t sp = rest.find(' ');
      std::string_view w = rest.substr(0, sp);
      rest = sp == std::string_view::npos ? std::string_view() : rest.substr(sp + 1);
      if (w.empty()) continue;
      if (words++ == 0)
        first = w;
      else if (w != first)
        return false;
    }
    return words >= 3;
  }

  // A line in capitals or small capitals at about the body size, standing
  // apart from the paragraph before it (IEEE "I. INTRODUCTION").
  bool caps_heading(size_t i, const std::string& t) const {
    const auto& line = L_[i];
    if (!is_caps_heading_text(t) || is_caption_label(t) || line.monospace) return false;
    // A drawing's labels in capitals, each one word set smaller than the
    // text (a field's name in a chart's box, two boxes side by side on one
    // line), head nothing of the page's. A run of words so set (a title page
    // drawn small) is left to the other tests.
    if (line.in_region && in_.body_size > 0 && line.size < 0.9f * in_.body_size &&
        std::none_of(line.items.begin(), line.items.end(),
                     [](const TextItem& it) { return trim(it.text).find(' ') != std::string_view::npos; }))
      return false;
    // A line in capitals across the column is a paragraph set in capitals (a
    // licence's warranty clause), not a heading.
    if (margins_ && line.width > 0.7f * (right_ - left_)) return false;
    if (para_ && !ends_sentence(trim_end(para_->text)) &&
        line_continues(para_->last_line, line, true, false, 0))
      return false;
    // Nor is the rest of a word in capitals broken at the hyphen ending the
    // line right over it ("FRACTIONNUMERATOR-" over "DISPLAYSTYLESHIFTUP",
    // a table's cell of names): no head opens inside a word.
    if (para_) {
      const auto& above = para_->last_line;
      const std::string_view a = trim_end(above.text);
      const float h = std::max({above.height, line.height, 1.0f});
      if (a.size() >= 3 && hyphen_continues(a, t) &&
          line.y > above.y && line.y - above.y <= 1.6f * h && line.x >= above.x - 0.5f * h &&
          line.x <= above.x + above.width)
        return false;
    }
    // Nor does a byline: a centred line in capitals set well under the
    // text's size right under the heading above it, unnumbered (an
    // article's author under its title, as the AMS classes set it).
    if (in_.body_size > 0 && line.size < 0.9f * in_.body_size && line.anchor == 2 && !para_ &&
        last_heading_ && last_heading_->line + 1 == i && !out_.empty() &&
        out_.back().kind.type == BlockType::Heading && strip_section_number(t) == t)
      return false;
    if (opens_address(i)) return false;
    return true;
  }

  // A name in capitals over an address (a letter's recipient, "HENRIK
  // TALLBERG" over "14 Harbour Street"): two short lines or more under it
  // at its edge and size, one line's step apart with no white under the
  // name, none ending a sentence (a firm's "Ltd." or a street's "Rd." ends
  // none). A head stands apart from the text under it, or runs on over
  // lines of prose.
  static bool ends_in_short_name(std::string_view text) {
    const auto t = trim_end(text);
    const size_t space = t.find_last_of(' ');
    const auto word = utf8_decode(space == std::string_view::npos ? t : t.substr(space + 1));
    return word.size() >= 3 && word.size() <= 5 && word.back() == U'.' && is_upper(word.front()) &&
           std::all_of(word.begin() + 1, word.end() - 1, [](char32_t c) { return is_lower(c); });
  }
  bool opens_address(size_t i) const { return address_end(i).has_value(); }

  // The address's last line, where line i opens one.
  std::optional<size_t> address_end(size_t i) const {
    const auto& line = L_[i];
    if (!margins_ || line.width > 0.5f * (right_ - left_)) return std::nullopt;
    const float em = std::max(line.size, 1.0f), h = std::max(line.height, 1.0f);
    size_t lines = 0, last = i;
    float step = 0;
    for (size_t j = i + 1; j < L_.size(); ++j) {
      const auto& n = L_[j];
      if (is_blank(n.text)) continue;
      const float d = n.y - L_[last].y;
      const bool under = std::fabs(n.x - line.x) <= 0.5f * em && std::fabs(n.size - line.size) <= 0.5f &&
                         d > 0.5f * h && (lines == 0 ? d <= 1.3f * h : std::fabs(d - step) <= 0.15f * h);
      if (!under) break;
      if (n.width > 0.5f * (right_ - left_) ||
          (ends_sentence(trim_end(n.text)) && !ends_in_short_name(n.text)))
        return std::nullopt;
      if (lines == 0) step = d;
      ++lines;
      last = j;
    }
    if (lines < 2) return std::nullopt;
    return last;
  }

  // Line i is one of the lines of an address opened by a name in capitals
  // above it (a short one too, "M.K. OLSEN", which no test of heads
  // takes): its own line, as the writer broke it. The name opens its
  // block, white or another edge above it, and is a name's words: six at
  // most, of letters in the main, one of three letters or more.
  bool address_line(size_t i) const {
    auto a_name = [](std::string_view t) {
      size_t letters = 0, others = 0, words = 0, long_words = 0, run = 0;
      for (char32_t c : utf8_decode(trim(t))) {
        if (is_space(c)) {
          if (run > 0) ++words, long_words += run >= 3;
          run = 0;
          continue;
        }
        if (is_ascii_digit(c)) return false;
        if (is_alpha(c)) {
          if (!is_upper(c)) return false;
          ++letters, ++run;
        } else {
          ++others;
        }
      }
      if (run > 0) ++words, long_words += run >= 3;
      return letters >= 4 && others * 3 <= letters && words <= 6 && long_words >= 1;
    };
    for (size_t k = i; k-- > 0 && k + 8 >= i;) {
      if (!a_name(L_[k].text)) continue;
      if (k > 0) {
        const auto &up = L_[k - 1], &name = L_[k];
        const float em = std::max(name.size, 1.0f);
        if (std::fabs(up.x - name.x) <= 0.5f * em && name.y - up.y <= 1.3f * std::max(name.height, 1.0f))
          continue;
      }
      if (auto end = address_end(k); end && i <= *end) return true;
    }
    return false;
  }

  // A short numbered line all in italic ("A. Scope", "2.1 Setup"), as
  // IEEE and similar classes set their subsections, after a finished
  // paragraph; or upright with a section's number, hung left of its text.
  bool italic_numbered_heading(size_t i, const std::string& t) const {
    const auto& line = L_[i];
    auto style = line_style(line);
    if (!style || style->bold || style->code) return false;
    // Upright, the line stands out left of the text under it by an em or
    // more (a subsection's number hung in the margin, its title in small
    // capitals at the text's size).
    if (!style->italic && !hung_before_next_line(i)) return false;
    if (char_count(t) > 60 || is_caption_label(t) || has_excluded_prefix(t)) return false;
    char32_t last = last_char(t);
    if (last == U'.' || last == U',' || last == U';' || last == U':' || is_dash_or_hyphen(last)) return false;
    std::string bare = strip_section_number(t);
    if (bare == t && !style->italic) return false;  // upright, a number's only
    if (bare == t) {
      // A capital letter and a full stop.
      if (t.size() < 4 || t[0] < 'A' || t[0] > 'Z' || t[1] != '.' || t[2] != ' ') return false;
      bare = std::string(trim(std::string_view(t).substr(3)));
    } else if (t.find('.') == std::string::npos || t.find('.') > t.find(' ')) {
      return false;  // "2 Setup" is no subsection number, "2.1 Setup" is
    }
    if (bare.empty() || !is_upper(first_char(bare)) || whitespace_words(bare) > 8) return false;
    if (para_ && !ends_sentence(trim_end(para_->text))) return false;
    return true;
  }

  bool hung_before_next_line(size_t i) const {
    const auto& line = L_[i];
    size_t j = i + 1;
    while (j < L_.size() && is_blank(L_[j].text)) ++j;
    if (j >= L_.size() || L_[j].in_region) return false;
    const auto& next = L_[j];
    float em = std::max(line.size, 1.0f);
    // The text under it or a listing set in with it.
    if ((!next.monospace && std::fabs(next.size - line.size) > 0.5f) || next.y <= line.y + line.height)
      return false;
    // The next line a paragraph's, not another numbered line.
    if (strip_section_number(trim(next.text)) != std::string(trim(next.text))) return false;
    return next.x >= line.x + em && next.x <= line.x + 4 * em;
  }

  // A paragraph's line at a size that reads as a heading's, where a
  // table's smaller type set the text's size: a long first line, its
  // sentence open, the next line at its size and edge going on in lower
  // case to the stop (a heading wrapped onto two lines ends with no stop);
  // or a whole sentence under a finished paragraph at its size. Under a
  // heading at this size the joining of headings into paragraphs decides.
  bool paragraph_at_heading_size(size_t i, const std::string& t) const {
    const auto& line = L_[i];
    if (last_heading_ && std::fabs(L_.at(last_heading_->line).size - line.size) < 0.3f) return false;
    // Right under a heading set larger, a whole sentence of a dozen words
    // or more, in capitals to its stop, opens the section's text: a
    // heading of the next rank is named, not said.
    if (last_heading_ && last_heading_->line + 1 == i && !para_ &&
        L_.at(last_heading_->line).size > line.size + 1 && is_upper(first_char(t)) && ends_sentence(t) &&
        whitespace_words(t) >= 12)
      return true;
    float em = std::max(line.size, 1.0f);
    if (para_ && !list_open_ && std::fabs(para_->last_line.size - line.size) < 0.3f &&
        std::fabs(para_->last_line.x - line.x) < 0.5f * em && char_count(t) >= 40 && ends_sentence(t) &&
        ends_sentence(trim_end(para_->text)))
      return true;
    if (char_count(t) < 60 || ends_sentence(t)) return false;
    // The sentence may take a few lines more to its stop, each at the
    // line's size right under the one before, at the edge the first line
    // stands at or indents from.
    const ProjectedLine* prev = &line;
    for (size_t j = i + 1; j < L_.size() && j <= i + 4; ++j) {
      if (is_blank(L_[j].text)) continue;
      const auto& n = L_[j];
      bool edge = prev == &line ? n.x < line.x + 0.5f * em && n.x > line.x - 2.5f * em
                                : std::fabs(n.x - prev->x) < 0.5f * em;
      bool goes_on = std::fabs(n.size - line.size) < 0.3f && edge &&
                     (prev != &line || is_lower(first_char(n.text))) &&
                     n.y - (prev->y + prev->height) <= 0.8f * std::max(prev->height, 1.0f);
      if (!goes_on) return false;
      if (ends_sentence(trim_end(n.text))) return true;
      if (char_count(n.text) < 40) return false;
      prev = &n;
    }
    return false;
  }

  // A line at a heading's size that is one of three or more pieces on its
  // baseline (its own, set more than an em apart, and the lines of other
  // regions at its size beside it) is a table's head row: a long table's
  // rows set smaller than the text make the text's size read as a
  // heading's. A leading section number is no piece of its own, so that
  // two columns' numbered headings side by side stay headings. A line of
  // symbols or math letters alone is a cell's glyph at the text's size.
  // Digits name a heading only as its section number before more of it
  // ("2.8 \\"): an operator with its limit ("⨉ 0") or a row of
  // figures ("2 3 6 7 8 9") is a sample at the text's size. A row of math
  // letters alone, each a word of its own, is a glyph table's row whose
  // glyphs set its size.
  bool head_row_piece(size_t i, const std::string& t) const {
    const auto& line = L_[i];
    bool named = false;
    for (char32_t c : utf8_decode(t))
      if (is_alpha(c) && !is_math_letter(c)) {
        named = true;
        break;
      }
    if (!named) {
      std::string rest = strip_section_number(t);
      named = rest != t && !rest.empty() &&
              std::any_of(rest.begin(), rest.end(), [](char c) { return c != ' ' && (c < '0' || c > '9'); });
    }
    if (!named) return true;
    if (is_glyph_row_text(t)) return true;
    auto cells = split_cells(line);
    size_t pieces = cells.size();
    if (pieces >= 2 && strip_section_number(cells[0].text + " x") == "x") --pieces;
    // One sign set at either end, the same (a smiley at each margin round
    // a part's title), is an ornament of the title, no cell.
    if (cells.size() >= 3 && cells.front().text == cells.back().text) {
      auto sign = utf8_decode(trim(cells.front().text));
      if (!sign.empty() && sign.size() <= 2 &&
          std::none_of(sign.begin(), sign.end(), [](char32_t c) { return is_alnum(c) || is_space(c); }))
        pieces -= 2;
    }
    const float em = std::max(line.size, 1.0f);
    if (in_.page)
      for (const auto& o : in_.page->lines) {
        if (is_blank(o.text) || std::fabs(o.size - line.size) >= 0.6f || std::fabs(o.y - line.y) > 0.3f * em)
          continue;
        if (o.x < line.x + line.width && line.x < o.x + o.width) continue;  // the line itself
        ++pieces;
      }
    return pieces >= 3;
  }

  bool size_vetoed(size_t i, const std::string& t) const {
    const auto& line = L_[i];
    std::optional<std::string> ref_text;
    const ProjectedLine* ref_line = nullptr;
    if (para_) {
      ref_text = para_->text;
      ref_line = &para_->last_line;
    } else if (list_open_ && list_last_line_) {
      ref_text = L_.at(*list_last_line_).text;
      ref_line = &L_.at(*list_last_line_);
    }
    if (is_lower(first_char(t))) {
      if ((ends_sentence(t) && ref_text && !ends_sentence(trim_end(*ref_text))) ||
          (ref_line && line_continues(*ref_line, line, true, false, 0)))
        return true;
    } else if (ref_text && ref_line) {
      auto r = trim_end(*ref_text);
      if (!r.empty() && r.back() == '-' && r.size() >= 2 && is_alpha(last_char(r.substr(0, r.size() - 1))) &&
          line_continues(*ref_line, line, true, false, 0))
        return true;
      // A bracket the text above leaves open, its line ending on a stop
      // inside it ("(... new Didot resp." over "Cicero, ...)"): the
      // bracket's words going on.
      if (std::count(r.begin(), r.end(), '(') > std::count(r.begin(), r.end(), ')') &&
          line_continues(*ref_line, line, true, false, 0))
        return true;
      // "(2005)." right under an unfinished line at its size (a reference
      // entry's hanging indent aside): the same sentence going on.
      if (first_char(t) == U'(' && !ends_sentence(r) && std::fabs(ref_line->size - line.size) < 0.5f &&
          line.y - (ref_line->y + ref_line->height) <= 0.8f * std::max(line.height, 1.0f))
        return true;
    }
    if (char_count(t) > 140 || has_excluded_prefix(t) || one_word_over_and_over(t)) return true;
    // A whole sentence of eight words or more, closed by a stop or a colon,
    // at a size little above the text's: a one-line paragraph (one
    // introducing a listing), not a heading, where the text's size was
    // taken from smaller lines (a manual's listings outweighing its prose).
    // A heading's line wrapped right under it is the heading's to take.
    if (in_.body_size > 0 && line.size < 1.25f * in_.body_size && sentence_line(t) &&
        !(last_heading_ && last_heading_->line + 1 == i && is_lower(first_char(t))))
      return true;
    if (!t.empty() && t.back() == '-' &&
        (t.find(". ") != std::string::npos || t.find(": ") != std::string::npos))
      return true;
    if (formula_in_math_faces(line)) return true;
    return false;
  }

  // Every letter in a math italic and a sign among them (a proof tree's
  // sequents, "P^Q → P^{Q^R}", their arrows set large): a formula, whose
  // size is its arrows', no heading. A run opened by a sign of TeX's
  // symbol face carries the letters glued after it in that face's name:
  // capitals there may be a formula's (the face's own letters are
  // capitals), small letters are words glued on (a bullet, then an item).
  static bool formula_in_math_faces(const ProjectedLine& line) {
    auto symbol_face = [](const TextItem& piece) {
      if (!piece.font_name) return false;
      std::string_view name = *piece.font_name;
      if (auto plus = name.find('+'); plus != std::string_view::npos) name.remove_prefix(plus + 1);
      return name.starts_with("CMSY") || name.starts_with("CMBSY") || name.starts_with("LMMathSymbols");
    };
    size_t letters = 0, signs = 0;
    for (const auto& item : line.items)
      for (const auto& piece : item.spans.empty() ? std::span(&item, 1) : std::span(item.spans)) {
        const bool italic = math_italic(piece), symbols = !italic && symbol_face(piece);
        for (char32_t c : utf8_decode(piece.text)) {
          if (is_alpha(c)) {
            if (!italic && !(symbols && c >= U'A' && c <= U'Z')) return false;
            ++letters;
          } else if (c > 0x7F && !is_space(c)) {
            ++signs;
          }
        }
      }
    return letters >= 2 && signs >= 1;
  }

  // Eight words or more, mostly in lower case, that end a sentence at the
  // line's end (a stop or a colon) or end one inside it ("typeface. We").
  static bool sentence_line(std::string_view text) {
    auto t = trim(text);
    if (t.empty() || t.ends_with("...")) return false;
    bool closed = t.back() == '.' || t.back() == ':';
    for (size_t p = t.find(". "); !closed && p != std::string_view::npos; p = t.find(". ", p + 1))
      closed = p >= 3 && is_lower(static_cast<unsigned char>(t[p - 1])) && p + 2 < t.size() &&
               is_upper(static_cast<unsigned char>(t[p + 2]));
    if (!closed) return false;
    size_t words = 0, lower = 0;
    bool in = false, first = true;
    for (char32_t c : utf8_decode(t)) {
      if (is_space(c)) {
        in = false;
      } else if (!in) {
        in = true;
        ++words;
        if (!first && is_lower(c)) ++lower;
        first = false;
      }
    }
    return words >= 8 && 2 * lower >= words;
  }

  static bool section_number(std::string_view s) {
    if (s.empty()) return false;
    bool digit = false;
    size_t i = 0;
    while (i < s.size()) {
      size_t start = i;
      if (s[i] >= 'A' && s[i] <= 'Z') ++i;
      while (i < s.size() && s[i] >= '0' && s[i] <= '9') {
        ++i;
        digit = true;
      }
      if (i == start) return false;
      if (i < s.size()) {
        if (s[i] != '.') return false;
        ++i;
        if (i < s.size() && s[i] == '.') return false;
      }
    }
    return digit;
  }

  bool page_prose_line(const ProjectedLine& l) const {
    return !l.items.empty() && char_count(l.text) >= 40 && l.width >= 0.45f * in_.page->width;
  }

  // A tag in bold (or typewriter type) alone on its line, its text hung a
  // few ems in right under it (a man page's tagged paragraph whose tag
  // fills its room, "--debugger" over "Arrange for ..."; an argument's name
  // after it in italic): the tag opens that paragraph and heads nothing, nor
  // is it a listing's line. A subsection's head stands out of the text's
  // edge, where no line of text starts; a tag stands at an edge that other
  // lines of text, or tags with their text beside them, start at too.
  bool tag_over_hung_text(size_t i, bool tail = false) const {
    if (i + 1 >= L_.size()) return false;
    return memo(over_hung_memo_[tail ? 1 : 0], i, [&] { return find_tag_over_hung_text(i, tail); });
  }

  // A line's answer kept for the region: the checks over tags recurse along
  // a stack of lines, which a long listing would otherwise walk again from
  // each of its lines.
  template <class F>
  bool memo(std::vector<int8_t>& known, size_t i, F&& find) const {
    if (known.size() != L_.size()) known.assign(L_.size(), -1);
    if (known[i] < 0) known[i] = find() ? 1 : 0;
    return known[i] == 1;
  }

  bool find_tag_over_hung_text(size_t i, bool tail) const {
    const auto &tag = L_[i], &next = L_[i + 1];
    const float em = std::max(tag.size, 1.0f), d = next.x - tag.x;
    // Several tags stacked over one text (groff's .TQ, "--update-avail"
    // over "--merge-avail" over their text), or a tag too long for one line
    // wrapped onto the text's indent where its next word had no room left
    // ("refresh-client [-cDLRSU] ... [-f" over "flags] [-l [target-pane]]"
    // over its text): each line opens that text with the tag's lines under
    // it. The wrapped lines (a `tail`) may open with the syntax's bracket
    // ("[shell-command]"), and the text may start right under the last of
    // them, at the indent they were wrapped onto.
    // A line of cells set apart (a table's head repeated over the page,
    // its last cell where the measure seems to end) is no tag.
    bool wrapped = false;
    const auto set_apart = [&] {
      for (size_t k = 1; k < tag.items.size(); ++k)
        if (tag.items[k].x - (tag.items[k - 1].x + tag.items[k - 1].width) > 3 * em) return true;
      return false;
    };
    if (margins_ && d >= 2 * em && d <= 10 * em)
      if (auto opening = opening_width(next, 1))
        wrapped = *opening > right_ - (tag.x + tag.width) && !set_apart();
    if ((std::fabs(d) <= 1.5f || wrapped) && std::fabs(tag.size - next.size) < 0.6f &&
        next.y - (tag.y + tag.height) <= 0.5f * std::max(tag.height, next.height) &&
        reads_as_tag(tag, tail) && reads_as_tag(next, tail || wrapped) &&
        tag_over_hung_text(i + 1, tail || wrapped))
      return true;
    if ((d < 2 * em && !(tail && std::fabs(d) <= 1.5f)) || d > 10 * em ||
        std::fabs(tag.size - next.size) >= 0.6f || next.items.empty() || all_bold(next) || next.monospace ||
        next.y - (tag.y + tag.height) > 0.5f * std::max(tag.height, next.height))
      return false;
    // The text opens with a word, or reads as words: not a list's item
    // under a label, nor a listing's line under a keyword in bold
    // ("j:=square (root ( i ));" under "begin", "{ do nothing }").
    const auto text = trim(next.text);
    if (parse_list_marker(text) || parse_weak_list_marker(text)) return false;
    auto word = utf8_decode(text.substr(0, std::min(text.find(' '), text.size())));
    static const std::u32string opening = U"\"'(\u2018\u201C", closing = U".,;:!?)\"'\u2019\u201D";
    while (!word.empty() && opening.find(word.front()) != std::u32string::npos) word.erase(word.begin());
    while (!word.empty() && closing.find(word.back()) != std::u32string::npos) word.pop_back();
    const bool opens_with_word = !word.empty() && std::all_of(word.begin(), word.end(), [](char32_t c) {
      return is_alpha(c) || c == U'-' || c == U'\'' || c == U'\u2019';
    });
    if (!opens_with_word &&
        !(is_alpha(first_char(text)) || opening.find(first_char(text)) != std::u32string::npos))
      return false;
    if (!opens_with_word && letter_ratio(text) < 0.75f) return false;
    // Mostly names in typewriter type or bold reads as a listing's line,
    // unless a word in the text's face opens it ("(alias: shownotes)", a
    // command's other name set under it).
    const auto led = style_pieces(next);
    const auto lead = led.empty() ? ItemStyle{} : item_style(*led[0].piece);
    if (code_share(next) >= 0.5 && !(opens_with_word && !lead.code && !lead.bold)) return false;
    if (!reads_as_tag(tag, tail) && !plain_name_tag(tag, next)) return false;
    // A name in the margin before a line of the text's own column (a line
    // of code set where the text under it starts, a name stacked beside
    // it) is no tag over that text: the line's rest stands at the text's
    // edge, a word space or more after the name. An index's leader after
    // its term may start there by chance.
    if (tag.items.size() >= 2 && std::fabs(tag.items[1].x - next.x) <= 1.5f &&
        tag.items[1].x - (tag.items[0].x + tag.items[0].width) >= 0.25f * em &&
        first_char(trim(tag.items[1].text)) != U'.')
      return false;
    // A tag is a name, no sentence's end (a paragraph's last line in a
    // face of its own over the next one's indent). An ellipsis closing it
    // is a syntax's repeat ("[name...]"), no stop; nor is the mark ending a
    // single word a stop ("%S?", a placeholder).
    const auto tag_text = trim(tag.text);
    auto repeat_mark = [](std::string_view t) {
      while (!t.empty() && (t.back() == ']' || t.back() == ')')) t.remove_suffix(1);
      return t.ends_with("...") || t.ends_with("\u2026");
    };
    if (ends_sentence(tag_text) && !repeat_mark(tag_text) && tag_text.find(' ') != std::string_view::npos)
      return false;
    for (char32_t c : utf8_decode(tag_text))
      if (is_cjk_letter(c)) return false;
    const auto pieces = style_pieces(tag);
    // Lines of text there: a tag with its text beside it, or a line read
    // whole (not a running head's pieces set apart, which may start at a
    // section head's edge).
    for (size_t k = 0; k < L_.size(); ++k) {
      const auto& l = L_[k];
      if (k == i || std::fabs(l.x - tag.x) > 1.5f || l.items.empty() || all_bold(l) ||
          std::fabs(l.size - tag.size) >= 0.6f)
        continue;
      const auto led = style_pieces(l);
      const auto st = led.empty() ? ItemStyle{} : item_style(*led[0].piece);
      if (split_cells(l).size() <= 1 || ((st.bold || st.code) && led.size() >= 2)) return true;
    }
    // On a page of tags alone on their lines no line of text may start at
    // their edge: a tag that reads as an option's or a variable's name
    // ("--login", "BASH_SOURCE"), one word, heads nothing either.
    const auto name = trim(pieces[0].text);
    return pieces.size() == 1 && !name.empty() && name.find(' ') == std::string_view::npos &&
           (name.front() == '-' || name.find('_') != std::string_view::npos);
  }

  // A line that a tag too long for its line was wrapped onto, at the
  // indent of the text under it ("value" under "%subscription-changed name
  // ... :"): the tag's, no listing's.
  bool tag_tail(size_t k) const {
    if (k == 0) return false;
    return memo(tag_tail_memo_, k, [&] { return find_tag_tail(k); });
  }

  bool find_tag_tail(size_t k) const {
    if (!tag_over_hung_text(k, true)) return false;
    if (std::fabs(L_[k].x - L_[k - 1].x) <= 1.5f) return tag_tail(k - 1);
    return L_[k].x > L_[k - 1].x && tag_over_hung_text(k - 1);
  }

  // A short name in lower case in the text's face alone on its line, the
  // text under it hung three ems in or more and going on in lower case (a
  // man page's list of a flag's values: "active-pane" over "the client has
  // an independent active pane").
  bool plain_name_tag(const ProjectedLine& tag, const ProjectedLine& next) const {
    const auto pieces = style_pieces(tag);
    if (pieces.size() != 1) return false;
    const auto st = item_style(*pieces[0].piece);
    if (st.bold || st.code || st.italic) return false;
    const auto t = utf8_decode(trim(tag.text));
    // A short word between two lines of an example ("or", "else") is the
    // example's. Two words name a value too ("binary characters" over
    // "should not be displayed ..."), each a word of letters.
    if (t.size() < 5 || t.size() > 24 || !is_lower(t.front())) return false;
    size_t spaces = 0;
    for (size_t k = 0; k < t.size(); ++k) {
      const char32_t c = t[k];
      if (c == U' ' && !spaces && k + 1 < t.size() && is_lower(t[k - 1]) && is_lower(t[k + 1])) {
        ++spaces;
        continue;
      }
      if (!is_lower(c) && !is_ascii_digit(c) && c != U'-' && c != U'=' && c != U'_') return false;
    }
    const float em = std::max(tag.size, 1.0f);
    return next.x - tag.x >= 3 * em && is_lower(first_letter(next.text)) &&
           is_lower(first_char(trim(next.text)));
  }

  // A line that may be a tag: a name, no sentence's end (a paragraph's
  // last line in a face of its own over the next one's indent), in bold or
  // typewriter type from its start, or one placeholder in italic ("%G?"),
  // the rest of it in those faces or marks between them ("-l, --lend
  // [name...]", "[on | off]", "start-end"). A stop after one word, or an ellipsis, ends
  // no sentence ("-?", "%G?", "[jobspec ...]").
  bool reads_as_tag(const ProjectedLine& tag, bool tail = false) const {
    const auto tag_text = trim(tag.text);
    // An index's entry, its leader run to its page, is no tag.
    if (tag_text.empty() || tag_text.find(". .") != std::string_view::npos) return false;
    const bool one_word = tag_text.find(' ') == std::string_view::npos;
    auto bare = tag_text;
    while (!bare.empty() && (bare.back() == ']' || bare.back() == ')')) bare.remove_suffix(1);
    const bool ellipsis = bare.size() >= 3 && bare.substr(bare.size() - 3) == "...";
    if (ends_sentence(tag_text) && !one_word && !ellipsis) return false;
    for (char32_t c : utf8_decode(tag_text))
      if (is_cjk_letter(c)) return false;
    const auto pieces = style_pieces(tag);
    if (pieces.empty()) return false;
    const auto first = item_style(*pieces[0].piece);
    const auto plain = [](const StylePiece& p) {
      const auto st = item_style(*p.piece);
      return !st.bold && !st.code && !st.italic;
    };
    if (std::all_of(pieces.begin(), pieces.end(), plain) && plain_option_forms(tag_text)) return true;
    // A tag's line wrapped onto the text's indent may open with a bracket
    // or an argument's name in italic ("[shell-command]", "format] [-n").
    if (tail ? std::all_of(pieces.begin(), pieces.end(), plain)
             : !first.bold && !first.code && !(first.italic && one_word && pieces.size() == 1))
      return false;
    for (const auto& p : pieces) {
      const auto st = item_style(*p.piece);
      if (st.bold || st.italic || st.code) continue;
      for (char32_t c : utf8_decode(p.text))
        if (is_alnum(c)) return false;
    }
    return true;
  }

  // The text hung under a tag alone on its line (tag_over_hung_text): the
  // open paragraph is that tag, or the tags stacked over it, and this line
  // its text's first.
  bool hung_under_tag(size_t i) const {
    if (!para_ || !para_->box || i == 0) return false;
    const auto& tag = L_[i - 1];
    const bool opened = std::fabs(para_->box->y - tag.y) <= 0.5f ||
                        (tag_open_y_ && std::fabs(para_->box->y - *tag_open_y_) <= 0.5f);
    return opened && std::fabs(para_->last_line.y - tag.y) <= 0.5f &&
           (tag_over_hung_text(i - 1) || tag_tail(i - 1));
  }

  // The text under a short line hung deeper still under a tag alone on its
  // line (a BSD man page's command over its other name, set as a display:
  // "drop-key [-anq] key" over "(alias: drop)" over "Drop the tool ..."):
  // it goes on in the tag's paragraph, however the display snaps to a
  // centre.
  bool text_under_tag_display(size_t i) const {
    if (!para_ || !para_->box || i < 2 || !tag_open_y_ || std::fabs(para_->box->y - *tag_open_y_) > 0.5f)
      return false;
    const auto &line = L_[i], &display = L_[i - 1];
    const float em = std::max(line.size, 1.0f);
    if (std::fabs(para_->last_line.y - display.y) > 0.5f || !(tag_over_hung_text(i - 2) || tag_tail(i - 2)) ||
        line.items.empty() || std::fabs(line.size - display.size) >= 0.6f || display.x < line.x + 2 * em ||
        line.x < para_->box->x + 2 * em || ends_sentence(trim_end(display.text)) ||
        line.y - (display.y + display.height) > 0.5f * std::max(line.height, display.height))
      return false;
    const auto text = trim(line.text);
    return is_alpha(first_char(text)) && !parse_list_marker(text) && !parse_weak_list_marker(text);
  }

  // A line back at the edge of a tag alone on its line, under the text hung
  // below that tag, its sentence ended: the next paragraph ("Example:"
  // under an option's description), no line of the description.
  // A line opened by a mark out in the margin, its text set in from the
  // edge of the paragraph's last line by an indent, after a sentence's end:
  // the next paragraph's first line beside a version's mark ("… aus." over
  // "v2.02 Sollen …"), whose start the mark's place hid.
  bool indent_beside_margin_mark(const ProjectedLine& line) const {
    if (!para_ || line.items.size() < 2 || !ends_sentence(trim_end(para_->last_line.text))) return false;
    const float em = std::max(line.size, 1.0f), edge = para_->last_line.x;
    size_t k = 0;
    while (k < line.items.size() && line.items[k].x + std::max(line.items[k].width, 0.0f) <= edge - 0.5f * em)
      ++k;
    if (!margin_mark_before_words(line, k)) return false;
    const float in = line.items[k].x - edge;
    return in >= 0.5f * em && in <= 3 * em;
  }

  // Whether the line's items before k are a mark of a word or a version
  // ("Achtung!", "v2.02") and words follow: no pieces of a formula.
  static bool margin_mark_before_words(const ProjectedLine& line, size_t k) {
    if (k == 0 || k >= line.items.size()) return false;
    size_t letters = 0;
    for (size_t j = 0; j < k; ++j) letters += letter_count(line.items[j].text);
    return letters >= 1 && is_alpha(first_char(trim_start(line.items[k].text)));
  }

  // The line under a paragraph's first line, a full one, opened by such a
  // mark, at the edge that line's text is set in from, close under it and
  // no wider:
  // that paragraph's next line, though the mark starts its first far left.
  // Its sentence goes on: after one ended the line under may be the next
  // entry of a list ("… nicht empfohlen." over "graphicx").
  static bool under_margin_marked_opening(const ProjectedLine& a, const ProjectedLine& b) {
    if (a.items.size() < 2 || b.items.empty() || std::fabs(a.size - b.size) > 0.5f ||
        ends_sentence(trim_end(a.text)))
      return false;
    const float em = std::max(b.size, 1.0f);
    size_t k = 0;
    while (k < a.items.size() && a.items[k].x + std::max(a.items[k].width, 0.0f) <= b.x - 0.5f * em) ++k;
    if (!margin_mark_before_words(a, k) || a.width < 20 * em || item_style(a.items[k]).code) return false;
    // A line of prose after the mark: a formula's or a drawing's pieces
    // spread as wide hold few letters.
    size_t letters = 0;
    for (size_t j = k; j < a.items.size(); ++j) letters += letter_count(a.items[j].text);
    if (letters < 30) return false;
    const float in = a.items[k].x - b.x;
    return in >= 0.5f * em && in <= 3 * em && b.y > a.y &&
           b.y - (a.y + a.height) <= 0.8f * std::max(a.height, b.height) &&
           a.x + a.width >= b.x + b.width - 1.0f;
  }

  // The line under one that opens with a name in typewriter type set in
  // the margin, the words after it starting where this line does (the doc
  // package's macro described), close under it and no wider, the sentence
  // open, the line full: that paragraph's next line, though the name
  // starts its first far left.
  // A version's number alone on its line ("v2.0a", "v1.0.2", its date
  // after it: "v1.5q – 1989/11/01", "v1.2 (2013/07/16)").
  static bool version_label(std::string_view text) {
    auto t = trim(text);
    if (t.size() < 2 || t[0] != 'v' || !is_ascii_digit(t[1])) return false;
    auto [k, dots] = version_figures(t, 1);
    if (dots == 0) return false;
    for (size_t letters = 0; k < t.size() && t[k] >= 'a' && t[k] <= 'z' && letters < 2; ++k, ++letters) {
    }
    if (k < t.size() && t[k] == '.') ++k;
    if (k == t.size()) return true;
    if (t[k] != ' ') return false;
    // The date after it: figures, slashes and hyphens, bracketed or after
    // a dash.
    auto rest = trim(t.substr(k));
    if (rest.starts_with("\u2013") || rest.starts_with("\u2014"))
      rest = trim(rest.substr(3));
    else if (rest.starts_with("- "))
      rest = trim(rest.substr(1));
    if (rest.size() >= 2 && rest.front() == '(' && rest.back() == ')') rest = rest.substr(1, rest.size() - 2);
    return rest.size() >= 8 && std::all_of(rest.begin(), rest.end(),
                                           [](char c) { return is_ascii_digit(c) || c == '/' || c == '-'; });
  }

  // A change history's version stands on a line of its own, out left of
  // the changes hung under it: the change above ends before it, and the
  // first change under it opens a paragraph of its own.
  bool version_over_changes(size_t i) const {
    if (!para_ || i >= L_.size()) return false;
    const auto& ll = para_->last_line;
    const auto& line = L_[i];
    const float em = std::max(line.size, 1.0f);
    if (version_label(ll.text) && trim(para_->text) == trim(ll.text)) return line.x > ll.x + 0.5f * em;
    if (!version_label(line.text) || line.x > ll.x - 0.5f * em || i + 1 >= L_.size()) return false;
    const auto& next = L_[i + 1];
    return next.x > line.x + 0.5f * em && next.y > line.y &&
           next.y - line.y <= 2 * std::max(line.height, 1.0f);
  }

  // A change in a package's change history, its first line opening with
  // the command's name and a colon ("\ifstrchareq: added to package
  // to"), an environment's or counter's in typewriter type, or a word in
  // capitals' ("General:"), goes on in the lines hung under it, each
  // opening in lower case, a figure or a command's name in typewriter
  // type, the last running its leader to the change's page. The doc
  // package sets a change's lines short of its page numbers' edge, or
  // ragged, so they never read as full lines.
  bool change_goes_on_under_name(size_t i) const {
    if (!para_ || !para_->box || i >= L_.size()) return false;
    const auto& ll = para_->last_line;
    const auto& line = L_[i];
    const auto pt = trim(para_->text), at = trim(ll.text);
    const auto name = pt.substr(0, std::min(pt.find(' '), pt.size()));
    if (name.size() < 3 || name.back() != ':' || name.size() == pt.size() || ends_with_page_number(at) ||
        ends_sentence(at))
      return false;
    const float em = std::max(line.size, 1.0f), h = std::max({ll.height, line.height, 1.0f});
    if (pt == at) {
      const auto word = utf8_decode(name.substr(0, name.size() - 1));
      const bool code = !ll.items.empty() && item_style(ll.items[0]).code;
      const bool capital = is_upper(word[0]) && std::all_of(word.begin(), word.end(), is_alpha);
      const float d = line.x - ll.x;
      if (!(code || capital) || d < 0.5f * em || d > 3 * em) return false;
    } else if (ll.x < para_->box->x + 0.5f * em || std::fabs(line.x - ll.x) > 1.5f) {
      // A line hung under the first goes on at that line's edge.
      return false;
    }
    const float gap = line.y - (ll.y + ll.height);
    const auto lt = trim(line.text);
    const char32_t opens = first_char(lt);
    const bool command = opens == U'\\' && !line.items.empty() && item_style(line.items[0]).code;
    if (std::fabs(line.size - ll.size) >= 0.5f || gap < -1 || gap > 0.8f * h ||
        !(is_lower(opens) || is_ascii_digit(opens) || command))
      return false;
    // The hung lines, one under another at one edge, end at the leader.
    for (size_t j = i; j < L_.size() && j < i + 4; ++j) {
      const auto& l = L_[j];
      if (j > i && (std::fabs(l.x - line.x) > 1.5f || l.y <= L_[j - 1].y ||
                    l.y - (L_[j - 1].y + L_[j - 1].height) > 0.8f * h))
        return false;
      if (leader_to_page_numbers(l.text)) return true;
      if (ends_with_page_number(l.text) || ends_sentence(trim_end(l.text))) return false;
    }
    return false;
  }

  // A line whose words open with the rest of a word broken at the
  // paragraph's last line, a name set in the margin beside it (a value
  // stacked under its key, a line's number): the paragraph goes on past
  // the name, whatever the sizes of the two lines (a line of package names
  // set in a smaller face over the word's rest).
  // A word's start of one letter ("A-", a sign's name in a table of them)
  // is no word TeX broke.
  bool rest_beside_margin_name(const ProjectedLine& line) const {
    if (!para_) return false;
    // Asked of every line: the paragraph's text is decoded only when it
    // ends in a hyphen.
    const auto tail = trim_end(para_->text);
    if (tail.empty() || tail.back() != '-') return false;
    const auto text = utf8_decode(tail);
    if (text.size() < 3 || text.back() != U'-' || !is_alpha(text[text.size() - 2]) ||
        !is_alpha(text[text.size() - 3]))
      return false;
    return joins_beside_margin_name(*para_, line);
  }

  bool under_margin_named_opening(const ProjectedLine& a, const ProjectedLine& b) const {
    if (a.items.empty() || b.items.empty() || !margins_) return false;
    const auto text = utf8_decode(trim_end(a.text));
    if (text.empty() || ends_sentence(trim_end(a.text)) || wide_sentence_end(text.back()) ||
        text.back() == U':')
      return false;
    // The line runs on to the measure: a short one (a listing's line, a
    // label over a display) ends where its words do.
    const float em = std::max(b.size, 1.0f);
    if (a.x + a.width < right_ - 2 * em) return false;
    // The line under goes on in words (no row of signs, a symbol table's,
    // nor a listing's numbered line), and ends the sentence: the paragraph's
    // last line. After a word in capitals, the line above stops on a word in
    // lower case, a comma or a semicolon (no signature of a command over the
    // text that tells of it).
    const std::string_view under = trim(b.text);
    const char32_t opens = first_char(under);
    if (!(is_alnum(opens) || is_cjk_letter(opens) || is_opening_punct(opens) || opens == U'\\' ||
          opens == U'\u27E8'))
      return false;
    const std::string_view lead = under.substr(0, under.find(' '));
    if (std::all_of(lead.begin(), lead.end(), [](char c) { return c >= '0' && c <= '9'; })) return false;
    const auto ends = utf8_decode(under);
    if (!ends_sentence(under) && !wide_sentence_end(ends.back())) return false;
    const char32_t stops = text.back();
    if (is_upper(opens) && !(is_lower(stops) || stops == U',' || stops == U';' || is_cjk_letter(stops)))
      return false;
    // Where the name ends and the words start: the name may be read as one
    // piece with the words, which the runs it was glued from tell.
    const auto& first = a.items[0];
    const std::vector<TextItem>* pieces =
        first.spans.size() >= 2                                                ? &first.spans
        : a.components.size() == a.items.size() && a.components[0].size() >= 2 ? &a.components[0]
                                                                               : nullptr;
    const TextItem& piece = pieces ? (*pieces)[0] : first;
    const TextItem* after = pieces ? &(*pieces)[1] : a.items.size() >= 2 ? &a.items[1] : nullptr;
    const std::string_view named = trim(piece.text);
    if (!item_style(piece).code || named.empty() || !trim(a.text).starts_with(named)) return false;
    if (named.find(' ') != std::string_view::npos || !after) return false;
    // Words after it, a dozen letters or more: no sample of a command's
    // output beside it.
    size_t letters = 0;
    for (char32_t c : utf8_decode(trim(a.text).substr(named.size())))
      if (is_alpha(c) || is_cjk_letter(c)) ++letters;
    if (letters < 12) return false;
    const float name_end = piece.x + std::max(piece.width, 0.0f), words_x = after->x;
    const std::optional<float> words_size = after->font_size;
    // The words' size, where known, is the line's under it: the line's own
    // reads smaller with its names in typewriter type.
    const float size = words_size.value_or(a.size);
    if (!(std::fabs(size - b.size) <= 0.1f * std::max(size, b.size)) &&
        !(std::fabs(a.size - b.size) <= 0.1f * std::max(a.size, b.size)))
      return false;
    // A full-width stop or comma ending the line under runs half a
    // character past the measure the line above reaches.
    const float overrun = is_cjk_closing_mark(ends.back()) ? 0.5f * em : 0.0f;
    return name_end <= b.x - 0.25f * em && std::fabs(words_x - b.x) <= 0.3f * em && b.y > a.y &&
           b.y - (a.y + a.height) <= 0.8f * std::max(a.height, b.height) &&
           a.x + a.width >= b.x + b.width - 1.0f - overrun;
  }

  // A paragraph's last line opening with a name in typewriter type under
  // a full line whose sentence is open ("… depend on the value of" over
  // "\outputpenalty in such areas."): TeX carried the name over, and the
  // sentence ends on this line. A list of commands opens each of its
  // entries so, but an entry's line above ends its own sentence, its text
  // opens with a capital, or the next entry's name stands under it.
  // Text set double-spaced, its every line a paragraph's white under the
  // one above (a press release's body under its single-spaced details):
  // a line filling the measure, broken in mid-sentence, goes on in lower
  // case at its edge a line's height under it or less, where the lines
  // keep that one step on down the run, above or below these two. Apart
  // by a wider step than the lines around them keep, they are two
  // paragraphs.
  // A float's caption set whole, the text under the float a white wider
  // than a line's below it: the text goes on from the page's prose, not
  // from the caption, in lower case and in another face as it may be
  // ("Figure 37: A short caption" over "match the language.").
  bool white_under_caption(const ProjectedLine& line) const {
    if (!para_ || !opens_numbered_caption(para_->text) || line.in_region) return false;
    const auto& a = para_->last_line;
    return line.y - (a.y + a.height) > 1.5f * std::max({a.height, line.height, 1.0f});
  }

  // A paragraph's last line, short and ending its sentence, over a line
  // at its edge (or a key set out left of it) a skip wider than the text's
  // leading: text set flush with white between its paragraphs parts them
  // by that white alone, where the box round a line (a bracket's, a
  // symbol's) rises too tall for the gap between boxes to tell it. A
  // display set in further (centred) is no such line: the text under it
  // flush goes on with the paragraph.
  bool short_end_over_skip(const ProjectedLine& a, const ProjectedLine& b) const {
    if (!(leading_ > 0) || !margins_ || at_measure(a, b) || b.items.empty()) return false;
    const float em = std::max(b.size, 1.0f);
    if (std::fabs(a.size - b.size) > 0.5f || b.x > a.x + 0.5f * em || b.x < a.x - 3 * em ||
        a.x + a.width >= b.x + b.width - 2 * em)
      return false;
    if (!ends_sentence(trim_end(a.text)) ||
        is_lower(first_char(trim_start(b.text))))
      return false;
    const float step = line_step(a, b);
    return step >= leading_ + 0.35f * em;
  }

  // A paragraph's last line, well short and ending its sentence, over a
  // full line at its edge a line's step under it that opens the next
  // sentence: text set flush with no white between its paragraphs parts
  // them only there. The next line's first word would have fitted in the
  // room left, so the line was not broken for want of it; the paragraph
  // read so far reaches the measure, its box out to the right edge (no
  // verse, no address), and neither line is a row of cells or typewriter
  // type, nor stands beside a cell or a name set left of it (a table's
  // column of glosses read as lines).
  bool short_end_flush(const ProjectedLine& a, size_t i) const {
    const ProjectedLine& b = L_[i];
    if (!(leading_ > 0) || !margins_ || !para_ || !para_->box || at_measure(a, b) || !at_measure(b, b) ||
        b.items.empty() || a.items.empty() || a.monospace || b.monospace || para_->text.size() <= a.text.size())
      return false;
    const float em = std::max(b.size, 1.0f);
    if (std::fabs(a.size - b.size) > 0.5f || std::fabs(a.x - b.x) > 0.5f * em ||
        para_->box->x + para_->box->width < right_ - 0.5f * em || b.y <= a.y)
      return false;
    const auto ended = trim_end(a.text);
    const char32_t first = first_char(trim_start(b.text));
    if (!ends_sentence(ended) || lettered_words(a.text) < 3 || is_lower(first) ||
        (!is_alpha(first) && first != U'\\'))
      return false;
    const auto w = opening_width(b, 1);
    if (!w || *w + em > right_ - (a.x + a.width)) return false;
    if (!(std::fabs(line_step(a, b) - leading_) <= 0.35f * em)) return false;
    if (split_cells(a).size() > 1 || split_cells(b).size() > 1) return false;
    if (!in_.page) return false;
    const auto& down = page_lines_down();
    const float top = a.y - std::max({a.height, b.height, 1.0f}) - 1.0f;
    auto it = std::lower_bound(down.begin(), down.end(), top,
                               [](const ProjectedLine* l, float y) { return l->y < y; });
    for (; it != down.end() && (*it)->y < b.y + b.height; ++it) {
      const ProjectedLine& o = **it;
      if (o.x + o.width > a.x - 0.5f * em) continue;
      for (const ProjectedLine* l : {&a, &b})
        if (o.y < l->y + l->height && o.y + o.height > l->y) return false;
    }
    return true;
  }

  bool double_spaced_line_goes_on(size_t i) const {
    if (!para_ || !para_->box || i == 0) return false;
    const auto& a = para_->last_line;
    const auto& b = L_[i];
    const float em = std::max(b.size, 1.0f), h = std::max({a.height, b.height, 1.0f});
    const float step = b.y - a.y, gap = b.y - (a.y + a.height);
    if (!past_full_line(a, b) || ends_sentence(trim_end(a.text)) ||
        !is_lower(first_char(trim_start(b.text))) || std::fabs(a.x - b.x) > 0.5f * em ||
        std::fabs(a.size - b.size) > 0.5f || gap <= 0 || gap > 1.5f * h)
      return false;
    // The line above ends on a word or a comma of Latin text (Chinese and
    // Japanese end their lines anywhere, a list's entries on their stops).
    const char32_t end = last_char(trim_end(a.text));
    if (!((is_alpha(end) && !is_cjk_wide(end) && !is_cjk_letter(end)) || end == U',')) return false;
    // Prose on both lines, in words: no entry run to its page or figures
    // (an index's, a contents'), no name in typewriter type or keyword in
    // bold opening the next (a list of commands, a program's statements),
    // no labels of a drawing or a table's cells.
    if (holds_dots(a.text) || holds_dots(b.text)) return false;
    if (b.items.empty() || item_style(b.items[0]).code || item_style(b.items[0]).bold ||
        split_cells(a).size() > 1 || split_cells(b).size() > 1)
      return false;
    if (lettered_words(a.text) < 6 || lettered_words(b.text) < 3) return false;
    auto same_step = [&](const ProjectedLine& up, const ProjectedLine& down) {
      return std::fabs(up.x - down.x) <= 0.5f * em && std::fabs(up.size - down.size) <= 0.5f &&
             std::fabs((down.y - up.y) - step) <= 1.0f;
    };
    const bool below = i + 1 < L_.size() && same_step(b, L_[i + 1]);
    const bool above = L_[i - 1].y == a.y && i >= 2 && para_->box->y < a.y - 0.5f && same_step(L_[i - 2], a);
    return below || above;
  }

  bool name_ends_open_sentence(size_t i) const {
    if (!para_ || !para_->box || !margins_) return false;
    const auto &a = para_->last_line, &b = L_[i];
    const float em = std::max(b.size, 1.0f);
    if (b.items.empty() || !opening_code_width(b) || std::fabs(a.size - b.size) > 0.5f || !(b.y > a.y) ||
        b.y - (a.y + a.height) > 0.5f * std::max(a.height, b.height))
      return false;
    // Flush under the line above, within a glyph's side bearing (names set
    // in the margin flush right stand a letter or more apart). Names set
    // apart before the text of both lines, the text of each starting at one
    // edge, are a column of names in the margin: each opens an entry of its
    // own.
    if (std::fabs(b.x - a.x) > 0.3f * em) return false;
    auto text_after_name = [&](const ProjectedLine& l) -> std::optional<float> {
      const auto pieces = line_pieces(l);
      if (pieces.size() < 2 || pieces[1]->x - (pieces[0]->x + std::max(pieces[0]->width, 0.0f)) < em)
        return std::nullopt;
      return pieces[1]->x;
    };
    if (const auto ta = text_after_name(a), tb = text_after_name(b); ta && tb && std::fabs(*ta - *tb) <= 1.5f)
      return false;
    // The line above fills the measure and stops on a word or a comma.
    const auto end = trim_end(a.text);
    const char32_t last = last_char(end);
    if (a.width < 20 * em || a.x + a.width < right_ - em || !(is_lower(last) || last == U',')) return false;
    if (!ends_sentence(trim_end(b.text))) return false;
    // After the name, the sentence's words in lower case, a comma or the
    // name's arguments: no description opening with a capital.
    for (const TextItem* p : line_pieces(b)) {
      if (item_style(*p).code || is_blank(p->text)) continue;
      const char32_t c = first_char(trim_start(p->text));
      if (!(is_lower(c) || c == U',' || c == U'.' || c == U'\u27E8')) return false;
      break;
    }
    for (size_t j = i + 1; j < L_.size(); ++j)
      if (!is_blank(L_[j].text)) return !(opening_code_width(L_[j]) && std::fabs(L_[j].x - b.x) <= 0.5f * em);
    return true;
  }

  // A paragraph of prose whose line ends short inside a sentence, under it
  // a line opening with a name in typewriter type that the sentence goes
  // on after in lower case ("Mit der Klassenoption" over "framelist front
  // und framelist back können ..."): the name, set apart in a box TeX does
  // not break, stood too wide for the short line's room. Flush under the
  // paragraph's edge within the name's white (a box set in a little), at
  // the text's leading. A list of names, each described after it, opens
  // its entries with the names: its paragraphs open in typewriter type.
  bool code_carries_open_sentence(size_t i) const {
    if (!para_ || !para_->box || in_.toc_page || in_.index_page) return false;
    const auto &a = para_->last_line, &b = L_[i];
    const float size = prose_size(a), em = std::max(size, 1.0f);
    if (!(size > 0) || !opening_code_width(b) || !(b.y > a.y) ||
        b.y - (a.y + a.height) > 0.5f * std::max(a.height, b.height) ||
        std::fabs(b.x - para_->box->x) > 0.5f * em || !is_lower(last_char(trim_end(a.text))))
      return false;
    const bool opened_in_prose = [&] {
      for (const auto& run : para_->runs)
        for (const auto& part : run.parts)
          if (!is_blank(part.text)) return !part.style.code;
      return false;
    }();
    if (!opened_in_prose) return false;
    // The words after the name upright prose (a syntax's arguments after
    // a command, in italics, are none).
    for (const TextItem* p : line_pieces(b)) {
      const auto style = item_style(*p);
      if (style.code || is_blank(p->text)) continue;
      return !style.italic && !style.bold && is_lower(first_char(trim_start(p->text))) && p->font_size &&
             std::fabs(*p->font_size - size) <= 0.5f;
    }
    return false;
  }

  bool back_at_tag_edge(const ProjectedLine& line) const {
    if (!para_ || !para_->box || !tag_para_y_ || para_->box->y != *tag_para_y_) return false;
    const auto& ll = para_->last_line;
    const float em = std::max(line.size, 1.0f);
    return std::fabs(line.x - para_->box->x) <= 1.5f && ll.x >= para_->box->x + 2 * em &&
           ends_sentence(trim_end(ll.text));
  }

  bool bold_heading(size_t i, const std::string& t) {
    const auto& line = L_[i];
    if (char_count(t) > 80 || is_caption_label(t) || has_excluded_prefix(t) ||
        !(all_bold(line) || bold_but_code(line)) || t.back() == '.')
      return false;
    // Where the prose is bold, a bold line at the text's size is prose.
    if (bold_prose_ && in_.body_size > 0 && line.size < 1.1f * in_.body_size) return false;
    if (in_bold_line_run(i)) return false;
    // A command after a shell's prompt ("$ find /tmp -name core") is an
    // example set in bold, which heads nothing.
    if (t.rfind("$ ", 0) == 0) return false;
    // Nor does a line of Chinese or Japanese that ends a sentence, or ends
    // one and goes on ("...而知也无涯。以有涯随无涯..."): a paragraph set in
    // bold, as the stop at a Latin line's end tells.
    if (cjk_sentence_line(t)) return false;
    // Nor does bold type at under half the text's size and under 4.5 pt:
    // the lettering of a picture of a page, scaled down with it (a
    // calendar's month names over its photographs).
    if (in_.body_size > 0 && line.size < 0.45f * in_.body_size && line.size < 4.5f) return false;
    // A note's label in the right margin, beside the prose ("[Green 1]"
    // over the comment) or below it (notes stacked on past the text's
    // foot), heads nothing; nor does one set well under the text's size
    // beside a heading of the text.
    if (prose_right_ && line.x > *prose_right_ + 0.5f * std::max(line.size, 1.0f)) {
      if (in_.body_size > 0 && line.size < 0.7f * in_.body_size) return false;
      bool beside = false, below = true;
      for (const auto& l : in_.page->lines) {
        if (!page_prose_line(l)) continue;
        below = below && l.y < line.y;
        beside = beside || (std::fabs(l.x + l.width - *prose_right_) <= 1.5f &&
                            std::fabs(l.y - line.y) <= 2 * std::max(line.height, 1.0f));
      }
      if (beside || below) return false;
    }
    size_t p = t.find(". ");
    if (p == std::string::npos) p = t.find(": ");
    if (p != std::string::npos) {
      std::string lead(trim(t.substr(0, p)));
      std::string body(trim(t.substr(p + 2)));
      std::string_view rest = lead;
      if (rest.rfind("\xC2\xA7", 0) == 0) {
        rest.remove_prefix(2);
      } else {
        for (const char* pre : {"Sec.", "Sec", "Ch.", "Ch", "Chapter", "Chap.", "Chap", "Part"})
          if (rest.rfind(pre, 0) == 0) {
            rest.remove_prefix(std::string_view(pre).size());
            break;
          }
      }
      rest = trim_start(rest);
      bool numbered = rest.empty() || section_number(rest);
      if (!numbered && !body.empty() && body[0] >= 'A' && body[0] <= 'Z') {
        const size_t words = whitespace_words(body);
        bool ends_hyphen = t.back() == '-';
        if ((words >= 2 && ends_hyphen) || (words > 2 && char_count(t) > 50)) {
          if (in_.debug)
            diagnostic_printf(
                "[MD bold-heading REJECT run-in] '%s' (pos=%zu word_count=%zu ends_hyphen=%s len=%zu)\n",
                take_chars(t, 80).c_str(), p, words, ends_hyphen ? "true" : "false", char_count(t));
          return false;
        }
      }
    }
    // An index's group of symbols may be headed by its one symbol in bold,
    // as its letter groups are by their letter ("\u00A3" after "R").
    auto symbol_group = [&] {
      auto cs = utf8_decode(t);
      return in_.index_page && cs.size() == 1 && !is_dash_or_hyphen(cs[0]) &&
             std::u32string_view(U".,;:!?*\u00B7\u2022()[]{}").find(cs[0]) == std::u32string_view::npos;
    };
    if (is_lower(first_char(t)) || (letter_ratio(t) < 0.5f && !symbol_group()) ||
        split_cells(line).size() > 2)
      return false;
    size_t pieces = 0;
    for (size_t a = 0; a < t.size();) {
      size_t b = t.find("  ", a);
      if (b == std::string::npos) b = t.size();
      if (!trim(t.substr(a, b - a)).empty()) ++pieces;
      a = b + 2;
    }
    if (pieces > 2) return false;
    // A table head's cell wrapped onto a second line ("fixture" over
    // "(writer)"): right under a bold line of three cells or more, flush
    // under one of its later cells and inside that cell's column.
    if (i > 0 && all_bold(L_[i - 1]) && line.y - L_[i - 1].y < 1.25f * std::max(L_[i - 1].height, 1.0f) &&
        line.y > L_[i - 1].y) {
      auto above = split_cells(L_[i - 1]);
      for (size_t k = 1; above.size() >= 3 && k < above.size(); ++k)
        if (std::fabs(above[k].x0 - line.x) <= 1.5f &&
            (k + 1 == above.size() || line.x + line.width < above[k + 1].x0))
          return false;
    }
    if (const ProjectedLine* ref = reference_line(); ref && line_continues(*ref, line, false, false, 0))
      return false;
    if (i + 1 < L_.size() && line_continues(line, L_[i + 1], false, false, 0) && !all_bold(L_[i + 1]))
      return false;
    // The first line of a paragraph set wholly in bold (a specimen of the
    // face, a warning) heads nothing: the next line goes on from it in bold
    // and both fill the measure to one right edge, as a justified
    // paragraph's lines do, where a heading's wrapped line ends short.
    if (i + 1 < L_.size()) {
      const auto& next = L_[i + 1];
      const float em = std::max(line.size, 1.0f);
      if ((all_bold(next) || bold_but_code(next)) && line.width >= 20 * em && next.width >= 20 * em &&
          std::fabs((line.x + line.width) - (next.x + next.width)) <= 0.5f * em &&
          line_continues(line, next, false, false, 0))
        return false;
    }
    // Nor does a bold line set well under the text's size inside a drawn
    // box (a name in a family chart's person): it labels the drawing. Asked
    // last, as it reads the page's strokes.
    if (in_.body_size > 0 && line.size < 0.8f * in_.body_size && in_stroked_box(line)) return false;
    return !tag_over_hung_text(i);
  }

  // A line that strokes close in on all four sides, the box they make
  // under half the page either way: a box drawn in a diagram (a family
  // chart's person, its round corners no segments), or a ruled cell.
  bool in_stroked_box(const ProjectedLine& line) const {
    if (!in_.page) return false;
    const float inf = std::numeric_limits<float>::infinity();
    const float x0 = line.x, x1 = line.x + line.width, y0 = line.y, y1 = line.y + line.height;
    const float cy = line.y + line.height / 2;
    float left = -inf, right = inf, top = -inf, bottom = inf;
    for (const auto& g : in_.page->graphics) {
      const auto* s = std::get_if<LineSegment>(&g);
      if (!s) continue;
      if (std::fabs(s->y0 - s->y1) < 0.5f && std::min(s->x0, s->x1) <= x0 + 1 &&
          std::max(s->x0, s->x1) >= x1 - 1) {
        if (s->y0 <= cy)
          top = std::max(top, s->y0);
        else
          bottom = std::min(bottom, s->y0);
      } else if (std::fabs(s->x0 - s->x1) < 0.5f && std::min(s->y0, s->y1) < y1 &&
                 std::max(s->y0, s->y1) > y0) {
        if (s->x0 <= x0 + 0.5f)
          left = std::max(left, s->x0);
        else if (s->x0 >= x1 - 0.5f)
          right = std::min(right, s->x0);
      }
    }
    return std::isfinite(left) && std::isfinite(right) && std::isfinite(top) && std::isfinite(bottom) &&
           right - left < 0.5f * in_.page->width && bottom - top < 0.5f * in_.page->height;
  }

  // Lines in bold at the text's size, four or more one under the other at
  // a line's leading and flush at one edge but for a hang, are a list or a
  // paragraph set in bold (a recipe's ingredients), no heads: a head broken
  // over lines takes two or three, and heads one under the other stand
  // apart by white.
  bool in_bold_line_run(size_t i) const {
    const auto& line = L_[i];
    if (line.anchor == 2 || !(in_.body_size > 0) || line.size >= 1.1f * in_.body_size) return false;
    auto together = [&](const ProjectedLine& a, const ProjectedLine& b) {
      const float em = std::max({a.size, b.size, 1.0f});
      return (all_bold(b) || bold_but_code(b)) && b.anchor != 2 && std::fabs(a.size - b.size) < 0.5f &&
             b.y > a.y && b.y - a.y <= 1.6f * em && std::fabs(a.x - b.x) <= 1.5f * em;
    };
    size_t first = i, last = i;
    while (first > 0 && first + 3 > i && together(L_[first - 1], L_[first])) --first;
    while (last + 1 < L_.size() && last < first + 3 && together(L_[last], L_[last + 1])) ++last;
    return last - first + 1 >= 4;
  }

  // In such a run each line is an entry of its own where the next line's
  // first word would have fitted after it inside the measure: with an em to
  // spare after a sentence's end or before a figure (an ingredient's
  // amount), with three before a capital (TeX breaks ragged lines short
  // now and then where a word would still have fitted). A line opening in
  // a small letter goes on from the one above: a wrap, or a bold paragraph
  // set ragged in a box narrower than the measure.
  bool bold_run_line_ended(size_t i, const ProjectedLine& above) const {
    if (i == 0 || !in_bold_line_run(i) || !in_bold_line_run(i - 1)) return false;
    const auto& line = L_[i];
    const char32_t opens = first_char(trim(line.text));
    const auto word = opening_width(line, 1);
    if (!word || is_lower(opens)) return false;
    const float em = std::max(line.size, 1.0f);
    // A paragraph set in bold and justified, in a column narrower than the
    // page's heads over it: its full lines end flush with more of the
    // run's, and a line opening with a capital after one of them goes on
    // the paragraph (a German noun, a name).
    size_t flush = 0;
    const float end = above.x + above.width;
    for (size_t k = i >= 4 ? i - 4 : 0; k < std::min(L_.size(), i + 4); ++k)
      if (std::fabs(L_[k].y - above.y) > 0.5f && std::fabs(L_[k].x + L_[k].width - end) <= 0.5f &&
          in_bold_line_run(k))
        ++flush;
    // Nor does a line ending in a hyphen end an entry: its word or its
    // compound goes on ("„Weidegold“-" over "Erzeugnissen").
    if (flush >= 2 || trim_end(above.text).ends_with('-')) return false;
    float measure = std::max(column_right(above, em), margins_ ? right_ : 0.0f);
    const bool plain = ends_sentence(trim_end(above.text)) || is_ascii_digit(opens);
    return *word + (plain ? 1 : 3) * em <= measure - (above.x + above.width);
  }

  // Line `i`, its text `t`, written as a heading at `level` after the
  // paragraph before it, and kept as the last heading (`caps`: set in
  // capitals).
  void emit_heading(size_t i, const std::string& t, uint8_t level, uint8_t origin, bool caps,
                    const char* how) {
    flush_paragraph();
    reset_state();
    auto [head, box] = head_apart_from_margin_name(i, t);
    LayoutBlock b;
    b.kind = BlockKind::heading(heading_text_normalise(head), level);
    b.origin = origin;
    b.bbox = box;
    out_.push_back(std::move(b));
    last_heading_ = LastHeading{level, i, caps};
    if (in_.debug)
      diagnostic_printf("[MD heading-emit %s] h%u idx=%zu '%s' size=%.2f\n", how, level, i,
                        take_chars(t, 80).c_str(), L_[i].size);
  }

  // A name set small in the margin on a head's row (the doc package's,
  // stacked down beside the section it describes) is no part of the head:
  // it is written as a paragraph of its own before it. The head's text
  // and box, without the name where there is one.
  std::pair<std::string, Rect> head_apart_from_margin_name(size_t i, const std::string& t) {
    const auto& line = L_[i];
    if (auto split = margin_name_split(line); split && in_margin(i, split->name)) {
      if (auto rest = trim(split->rest.text); !rest.empty()) {
        para_ = paragraph_from_line(split->name);
        flush_paragraph();
        return {std::string(rest), line_box(split->rest)};
      }
    }
    return {t, line_box(line)};
  }

  // A name ending left of where the lines near it start, those opening
  // in another face than typewriter: a name inside the column before a glyph is a
  // chart's row (`\bulletS` •), no margin's.
  bool in_margin(size_t i, const ProjectedLine& name) const {
    const auto& line = L_[i];
    float reach = 6 * std::max(line.height, 1.0f);
    bool any = false;
    for (size_t k = i >= 4 ? i - 4 : 0; k < std::min(L_.size(), i + 5); ++k) {
      if (k == i || std::fabs(L_[k].y - line.y) > reach || L_[k].items.empty() ||
          item_style(L_[k].items[0]).code)
        continue;
      if (L_[k].x <= name.x + name.width) return false;
      any = true;
    }
    return any;
  }

  // A line opening on a term in bold, its text going on in another face
  // (a description's item, its term in bold italics: "Undefined knowledges
  // in this section are listed ..."): under a sentence ended short of the
  // measure, or out left of one (the item above hung in), it opens the
  // next item, though the list's items share the text's face.
  static bool opens_on_bold_label(const ProjectedLine& line) {
    const auto pieces = bold_name_pieces(line);
    if (pieces.empty() || item_style(*pieces.front().piece).code) return false;
    return std::any_of(pieces.begin() + 1, pieces.end(), plain_words);
  }

  // A line's style pieces where it opens on a bold name with a letter in it
  // and goes on in another style; none otherwise.
  static std::vector<StylePiece> bold_name_pieces(const ProjectedLine& line) {
    auto pieces = style_pieces(line);
    if (pieces.size() < 2 || all_bold(pieces) || !item_style(*pieces.front().piece).bold ||
        !std::any_of(pieces.front().text.begin(), pieces.front().text.end(),
                     [](char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }))
      return {};
    return pieces;
  }

  // Words of the text's own face, three letters at least: neither bold nor code.
  static bool plain_words(const StylePiece& p) {
    const auto st = item_style(*p.piece);
    return !st.bold && !st.code && char_count(trim(p.text)) >= 3;
  }

  // A bold name opening the line, a label's white (half an em or more,
  // more than a word space) between it and its text.
  // The name may be in bold typewriter type (a file's name).
  static bool bold_label_set_apart(const ProjectedLine& line) {
    const auto pieces = bold_name_pieces(line);
    if (pieces.empty() || !plain_words(pieces[1])) return false;
    const auto& name = *pieces[0].piece;
    const auto& text = *pieces[1].piece;
    const float em = std::max(line.size, 1.0f);
    return text.x - (name.x + name.width) >= 0.4f * em;
  }

  // A line opening with one word in typewriter type wholly left of the
  // prose's edge, its text after it a paragraph's indent in from that edge.
  bool indented_beside_margin_name(const ProjectedLine& line) const {
    if (!prose_left_ || line.items.size() < 2) return false;
    const auto &name = line.items[0], &text = line.items[1];
    float em = std::max(line.size, 1.0f), in = text.x - *prose_left_;
    auto word = trim(name.text);
    return item_style(name).code && !item_style(text).code && !word.empty() &&
           word.find(' ') == std::string_view::npos && name.x + name.width <= *prose_left_ - 0.25f * em &&
           in >= 0.8f * em && in <= 4 * em;
  }

  // No paragraph open, or the open one ends its sentence or on a colon:
  // where a weak mark ("a)", "-") may open an item rather than go on in it.
  bool paragraph_closed() const {
    return !para_ || ends_sentence(trim_end(para_->text)) || trim_end(para_->text).ends_with(':');
  }

  // A weak mark opening `t`, the text of `line` (or its part), that opens
  // an item: after a closed paragraph, and no typewriter star or dash, nor
  // a star set small and raised before the words (a note's mark at the
  // page's foot; a list's star stands at the text's size).
  std::optional<ListMarker> weak_item_marker(std::string_view t, const ProjectedLine& line) const {
    if (!paragraph_closed() || tag_marker(line)) return std::nullopt;
    auto m = parse_weak_list_marker(t);
    if (m) {
      auto pieces = line_pieces(line);
      std::erase_if(pieces, [](const TextItem* p) { return is_blank(p->text); });
      if (pieces.size() >= 2 && trim(pieces[0]->text) == m->marker && raised_before(*pieces[0], *pieces[1]))
        return std::nullopt;
    }
    return m;
  }

  // A stop set as an item's mark ("\item[.]"): a line may open with a
  // stop left over from text broken oddly, so a stop opens no list, only
  // the next item of an unordered one open, flush with that item's mark,
  // whose text ended its clause.
  std::optional<ListMarker> stop_item_marker(std::string_view t, const ProjectedLine& line) const {
    if (!list_open_ || list_item_index_ >= out_.size()) return std::nullopt;
    const auto& item = out_[list_item_index_];
    if (item.kind.type != BlockType::ListItem || item.kind.ordered) return std::nullopt;
    const std::string_view said = trim_end(item.kind.text);
    if (!ends_sentence(said) && !said.ends_with(':') && !said.ends_with(';')) return std::nullopt;
    t = trim_start(t);
    if (t.size() < 3 || t[0] != '.' || t[1] != ' ') return std::nullopt;
    const std::string_view rest = trim_start(t.substr(1));
    if (rest.empty() || !is_alpha(first_char(rest))) return std::nullopt;
    if (!item.bbox || !(std::fabs(line.x - item.bbox->x) <= 0.5f * std::max(line.size, 1.0f)))
      return std::nullopt;
    return ListMarker{".", false, std::string(rest)};
  }

  // A dash glued to the opening quote or bracket after it ("–“:”を含まない
  // 文字列"): a Japanese face sets such a mark full width, its white inside
  // the glyph, so no space follows the dash. Only the next item of a list
  // open whose item flush with the line (the last, or one of the items a
  // deeper list nests in) that dash marks, the line's words Japanese or
  // Chinese: a dash glued to a quote elsewhere opens a quotation's line or
  // an attribution.
  std::optional<ListMarker> glued_dash_item_marker(std::string_view t, const ProjectedLine& line) const {
    if (!list_open_ || list_item_index_ >= out_.size()) return std::nullopt;
    const auto u = utf8_decode(trim(t));
    static constexpr std::u32string_view dashes = U"-\u2013",
                                         opening = U"\u201C\u2018\u300C\u300E\uFF08\u3010\u3008\u300A";
    if (u.size() < 3 || dashes.find(u[0]) == dashes.npos || opening.find(u[1]) == opening.npos ||
        std::none_of(u.begin() + 2, u.end(), is_cjk_letter))
      return std::nullopt;
    const float em = std::max(line.size, 1.0f);
    for (size_t k = list_item_index_ + 1; k-- > 0;) {
      const auto& item = out_[k];
      if (item.kind.type != BlockType::ListItem || item.kind.ordered || !item.bbox) break;
      // A deeper item stands right of the line; the first at its edge
      // tells, and one left of it ends the search.
      if (item.bbox->x < line.x - 0.5f * em) break;
      if (item.bbox->x > line.x + 0.5f * em) continue;
      if (item.kind.marker != utf8_encode(u.substr(0, 1))) break;
      return ListMarker{item.kind.marker, false, utf8_encode(u.substr(1))};
    }
    return std::nullopt;
  }

  // A numbered item's line at its hang opening with figures and a stop
  // right under a line that ends in figures and a dash ("pp. 164–" over
  // "175. ACM Press"): a range of pages broken across the lines, the item's
  // text, not an item of a list inside it.
  bool range_end_in_item(size_t i, const ListMarker& m) const {
    if (!m.ordered || !list_open_ || !list_last_line_ || !hang_ || list_item_index_ >= out_.size() ||
        out_[list_item_index_].kind.type != BlockType::ListItem || !out_[list_item_index_].kind.ordered)
      return false;
    const auto &line = L_[i], &last = L_.at(*list_last_line_);
    const float em = std::max(line.size, 1.0f);
    if (std::fabs(line.indent - *hang_) > 0.5f * em || std::fabs(line.size - last.size) > 0.15f * em)
      return false;
    const float gap = line.y - (last.y + last.height);
    if (gap > 0.8f * std::max({last.height, line.height, 1.0f})) return false;
    auto end = utf8_decode(trim_end(last.text));
    if (end.size() < 2 || !is_dash_or_hyphen(end.back())) return false;
    size_t k = end.size() - 1;
    int from = 0, scale = 1;
    while (k > 0 && is_ascii_digit(end[k - 1]) && scale < 100000) {
      from += scale * static_cast<int>(end[k - 1] - U'0');
      scale *= 10;
      --k;
    }
    if (scale == 1) return false;
    int to = 0;
    for (char c : m.marker)
      if (c >= '0' && c <= '9') to = to * 10 + (c - '0');
    return to > from;
  }

  // `own`: the line's part the item is read from, where it is not all the
  // line.
  size_t list_path(size_t i, const ListMarker& m, bool suppressed, const ProjectedLine* own = nullptr) {
    const auto& line = own ? *own : L_[i];
    // A numbered line set alone in the middle of its column, or with white
    // above and below (REVTeX's third level, "1. Wide text (A level-3
    // head)"): a heading a level below the last one, not a list of one item.
    if (m.ordered && !suppressed && margins_ && !list_open_) {
      std::string r(trim(m.rest));
      float span = right_ - left_;
      float before = line.x - left_, after = right_ - (line.x + line.width);
      bool centred = span > 0 && before > 0.1f * span && std::fabs(before - after) < 0.08f * span;
      // Or set apart (one-column preprints): white above and below it, each
      // at least a line high.
      // A line alone in its part of the page has white on that side.
      if (!centred) {
        float h = std::max(line.height, 1.0f);
        bool above = i == 0 || line.y - (L_[i - 1].y + L_[i - 1].height) >= 1.5f * h;
        bool below = i + 1 >= L_.size() || L_[i + 1].y - (line.y + line.height) >= 1.5f * h;
        centred = above && below && (i > 0 || i + 1 < L_.size()) && line.width < 0.6f * span;
      }
      bool alone = i + 1 >= L_.size() || !parse_list_marker(trim(L_[i + 1].text));
      // The last line of the page's lower half, set in a note's size (a
      // sixth or so smaller than the text; a head a level down is set
      // nearer the text's), is a note numbered with a stop ("6. Either
      // texdoc natbib or http://..."), not a head; one in capitals is a
      // head all the same (a licence's "8. TRANSLATION" in its small type
      // at the page's foot).
      size_t lower = 0, upper = 0;
      for (char32_t c : utf8_decode(r)) lower += is_lower(c), upper += is_upper(c);
      const bool foot_note = in_.page && in_.body_size > 0 && line.size <= 0.86f * in_.body_size &&
                             i + 1 >= L_.size() && line.y > 0.5f * in_.page->height &&
                             !(lower == 0 && upper >= 2);
      // An ordered list a few blocks up: the line goes on with it.
      bool prev_list = false;
      for (size_t k = out_.size(), seen = 0; k-- > 0 && seen < 6 && !prev_list; ++seen)
        prev_list = out_[k].kind.type == BlockType::ListItem && out_[k].kind.ordered;
      // A date set in the middle of a title page ("8. Oktober 2018") ends in
      // its year; a head ends in a word.
      bool ends_in_number = !r.empty() && r.back() >= '0' && r.back() <= '9';
      if (centred && alone && !prev_list && !foot_note && !r.empty() && !ends_in_number &&
          std::count(r.begin(), r.end(), ' ') < 12 && !ends_sentence(r)) {
        flush_paragraph();
        reset_state();
        // Below the bold heads, or the last heading of this part of the page.
        uint8_t level = uint8_t(std::min(bold_level_ + 1, 6));
        if (last_heading_ && !(centred_line_ && last_heading_->line == *centred_line_))
          level = uint8_t(std::min(last_heading_->level + 1, 6));
        else if (last_heading_)
          level = last_heading_->level;
        LayoutBlock b;
        b.kind = BlockKind::heading(heading_text_normalise(trim(line.text)), level);
        b.origin = kOriginNumbered;
        b.bbox = line_box(line);
        out_.push_back(std::move(b));
        last_heading_ = LastHeading{level, i, false, true};
        centred_line_ = i;
        return i + 1;
      }
    }
    // A run-in head (IEEEtran's third level, "1) Heading Here:" in italics,
    // then the text on the same line): a heading below the last one, and the
    // text after it a paragraph.
    if (m.ordered && !suppressed && line.items.size() == 1 && line.items[0].spans.size() >= 2) {
      const auto& spans = line.items[0].spans;
      std::string head(trim(spans[0].text));
      if (item_style(spans[0]).italic && !item_style(spans[1]).italic && head.size() > m.marker.size() + 2 &&
          head.back() == ':' && head.rfind(m.marker, 0) == 0) {
        flush_paragraph();
        reset_state();
        head.pop_back();
        // The next run-in head of the same kind stands at the same level.
        uint8_t level = last_heading_ ? uint8_t(std::min(last_heading_->level + 1, 6)) : bold_level_;
        if (last_heading_ && run_in_line_ && last_heading_->line == *run_in_line_)
          level = last_heading_->level;
        LayoutBlock b;
        b.kind = BlockKind::heading(heading_text_normalise(head), level);
        b.origin = kOriginNumbered;
        b.bbox = line_box(line);
        out_.push_back(std::move(b));
        last_heading_ = LastHeading{level, i, false, true};
        run_in_line_ = i;
        ProjectedLine rest = line;
        rest.items.assign(spans.begin() + 1, spans.end());
        rest.components.clear();
        rest.text.clear();
        for (const auto& it : rest.items) {
          if (!rest.text.empty()) rest.text += ' ';
          rest.text += trim(it.text);
        }
        float right = line.x + line.width;
        rest.x = rest.items.front().x;
        rest.width = std::max(0.0f, right - rest.x);
        para_ = paragraph_from_line(rest);
        return i + 1;
      }
    }
    if (m.ordered && !suppressed) {
      std::string r(trim(m.rest));
      bool ok = !r.empty() && char_count(r) <= 80 && !is_caption_label(line.text);
      if (ok && r.back() == '.') {
        size_t marks =
            std::count_if(r.begin(), r.end(), [](char c) { return c == '.' || c == '!' || c == '?'; });
        if (marks > 1) ok = false;
      }
      // Whether every run of a line holds bold text (its enumerator's
      // figures and signs aside), none of it roman or italic.
      auto all_bold = [](const ProjectedLine& l) {
        bool any = false;
        for (size_t k = 0; k < l.items.size(); ++k) {
          const auto& it = l.items[k];
          if (is_blank(it.text)) continue;
          std::string rest;
          bool skipping = true;
          for (char c : std::string(trim(it.text))) {
            if (skipping && ((c >= '0' && c <= '9') || c == '(' || c == ')' || c == '.')) continue;
            skipping = false;
            rest += c;
          }
          if (trim(rest).empty()) continue;
          auto st = item_style(it);
          bool plain = st.italic || !st.bold;
          // A run whose face changes inside is bold only where all its
          // spans are: a man page's item may open with a name in bold
          // ("2. HISTCMD and HISTSIZE are updated") and go on in roman.
          // Runs glued into one piece keep their faces as its components.
          auto roman = [&](const std::vector<TextItem>& parts) {
            return std::any_of(parts.begin(), parts.end(), [](const TextItem& sp) {
              if (is_blank(sp.text)) return false;
              auto ss = item_style(sp);
              return ss.italic || !ss.bold;
            });
          };
          plain = plain || roman(it.spans) || (k < l.components.size() && roman(l.components[k]));
          if (plain) return false;
          any = true;
        }
        return any;
      };
      if (ok) {
        ok = all_bold(line) && letter_ratio(r) >= 0.5f;
        // A numbered paragraph set all in bold (a licence's warranty
        // clauses) opens as a bold numbered head does, but its lines go on
        // under the first at the leading, in the same face and size, for
        // more lines than a head wraps onto, or on to the page's foot,
        // where no head stands with none of its text after it: an item of
        // its list.
        size_t under = 0, k = i + 1;
        for (; ok && !own && k < L_.size() && under < 3; ++k) {
          const auto& prev = L_[k - 1];
          const auto& next = L_[k];
          const float h = std::max({prev.height, next.height, 1.0f});
          if (next.in_region || std::fabs(next.size - line.size) >= 0.5f ||
              next.y - (prev.y + prev.height) > 0.8f * h || next.x < line.x - 0.5f * h || !all_bold(next))
            break;
          ++under;
        }
        if (under >= 3 || (under >= 2 && k == L_.size())) ok = false;
        if (ok)
          if (const ProjectedLine* ref = reference_line(); ref && line_continues(*ref, line, false, false, 0))
            ok = false;
      }
      if (ok) {
        flush_paragraph();
        reset_state();
        LayoutBlock b;
        b.kind = BlockKind::heading(heading_text_normalise(trim(line.text)), bold_level_);
        b.origin = kOriginNumbered;
        b.bbox = line_box(line);
        out_.push_back(std::move(b));
        last_heading_ = LastHeading{bold_level_, i};
        return i + 1;
      }
    }
    flush_paragraph();
    // An item set left of the list's first (an outer item after inner
    // ones read on from above) is the list's level from there on.
    if (!base_indent_ || line.indent < *base_indent_ - 6) base_indent_ = line.indent;
    uint8_t level = list_level(line.indent, *base_indent_);
    if (!list_open_) list_first_line_ = i;
    list_open_ = true;
    list_item_index_ = out_.size();
    list_last_line_ = i;
    hang_ = list_hang(line, m, &hang_slack_);
    if (in_.debug) {
      std::string spans = "[";
      char buf[64];
      for (size_t k = 0; k < line.items.size(); ++k) {
        const auto& it = line.items[k];
        std::snprintf(buf, sizeof buf, "%s(%g, %g, ", k ? ", " : "", it.x, it.width);
        spans += buf;
        spans += strata::quoted(it.text) + ")";
      }
      spans += "]";
      diagnostic_printf("[MD list-item] idx=%zu indent=%.1f hang=%s spans=%s\n", i, line.indent,
                        hang_ ? "true" : "false", spans.c_str());
    }
    LayoutBlock b;
    b.kind.type = BlockType::ListItem;
    b.kind.marker = m.marker;
    b.kind.ordered = m.ordered;
    b.kind.level = level;
    b.runs = list_item_runs(line, m);
    b.kind.text = runs_markdown(b.runs);
    b.bbox = line_box(line);
    out_.push_back(std::move(b));
    return i + 1;
  }

  // A short line set smaller than the open list's lines, wholly left or
  // right of them, level with the list's last lines: a note in the margin.
  bool note_beside_list(size_t i, std::string_view t) const {
    if (!list_open_ || !list_last_line_) return false;
    const auto &line = L_[i], &last = L_[*list_last_line_];
    if (!(line.size > 0) || line.size > 0.85f * last.size || line.monospace || char_count(t) > 24 ||
        std::count(t.begin(), t.end(), ' ') > 2 || parse_list_marker(t))
      return false;
    const float em = std::max(last.size, 1.0f);
    const float left = std::min(last.x, L_[list_first_line_].x);
    const float right = std::max({last.x + last.width, margins_ ? right_ : 0.0f});
    if (!(line.x + line.width <= left - 0.5f * em || line.x >= right + 0.5f * em)) return false;
    const float mid = line.y + line.height / 2;
    return mid >= L_[list_first_line_].y - em && mid <= last.y + last.height + 3 * em;
  }

  // A note of two lines or more ("Introduced in", "version 0.6") reads as
  // one paragraph: its lines stand one right under the other.
  void release_notes_beside_list() { release_notes(notes_beside_list_); }

  // A note's line right under the one before, at its size and across it.
  static bool note_line_under(const ProjectedLine& prev, const ProjectedLine& n) {
    return std::fabs(n.size - prev.size) <= 0.15f * std::max(prev.size, 1.0f) && n.y >= prev.y &&
           n.y - (prev.y + prev.height) <= 0.8f * std::max(prev.height, 1.0f) && n.x < prev.x + prev.width &&
           prev.x < n.x + n.width;
  }

  void release_notes(std::vector<ProjectedLine>& notes) {
    std::optional<PendingParagraph> note;
    const ProjectedLine* prev = nullptr;
    // Names in typewriter type stacked in the margin (each with its kind
    // or without) are each a name of its own; one broken at a hyphen goes
    // on in the next.
    auto lone_name = [](const ProjectedLine& l) { return margin_code_name(l, l.items.size()); };
    for (const auto& n : notes) {
      const bool under = prev && note_line_under(*prev, n) &&
                         !(lone_name(*prev) && lone_name(n) && !trim(prev->text).ends_with('-'));
      if (note && under) {
        paragraph_append(*note, n);
      } else {
        if (note)
          if (auto b = paragraph_block(std::move(*note))) out_.push_back(std::move(*b));
        note = paragraph_from_line(n);
      }
      prev = &n;
    }
    if (note)
      if (auto b = paragraph_block(std::move(*note))) out_.push_back(std::move(*b));
    notes.clear();
  }

  std::optional<size_t> run_in_line_;   // the line of the last run-in head
  std::optional<size_t> centred_line_;  // the line of the last centred numbered head
  struct LastHeading {
    uint8_t level;
    size_t line;
    // Set in capitals: only another line in capitals continues it.
    bool caps = false;
    // Complete as set (a numbered italic subsection): no line joins it.
    bool whole = false;
  };

  ClassifyInput in_;
  // The page's thin rules, gathered once: its tables' and its notes' rules.
  // The page's thin rules: the caller's, gathered once for all its
  // regions, or gathered here.
  std::vector<ThinRule> own_rules_;
  // The outline's titles and the page's lines keyed for matching, made at
  // the first line tried.
  mutable std::optional<OutlineKeys> outline_keys_;
  OutlineKeys& outline_keys() const {
    if (!outline_keys_) outline_keys_.emplace(*in_.outline);
    return *outline_keys_;
  }
  const std::vector<ThinRule>* page_rules_ = &own_rules_;
  std::vector<ProjectedLine> own_lines_;
  std::vector<ProjectedLine> labels_apart_;
  struct TurnedAfter {
    float foot;
    ProjectedLine line;
    bool figures;  // a row of figures at a slant
  };
  std::vector<TurnedAfter> turned_after_;
  // The row of a drawing's slanted figures last read, and where its block stands.
  std::optional<std::pair<PendingParagraph, size_t>> slanted_row_;
  // Names set in the margin beside a listing's line, taken off it: by line.
  std::vector<std::vector<SideName>> names_beside_;
  // Notes set small in the margin, taken off their lines: by line.
  std::vector<std::optional<ProjectedLine>> notes_apart_;
  // The lines whose notes are of a hint set justified in the margin.
  std::vector<bool> hint_lines_;
  // Notes right of the prose read before the lines they stand beside,
  // moved after them: by the last such line.
  std::vector<std::vector<ProjectedLine>> notes_moved_;
  const std::vector<ProjectedLine>& L_;
  std::vector<LayoutBlock> out_;
  std::vector<TableRegion> tables_;
  // Where the tables read over the lines as they came start, on own lines.
  std::vector<size_t> read_table_starts_;
  size_t next_table_ = 0;
  std::vector<FloatingBlock> floats_;
  size_t next_float_ = 0;
  bool margins_ = false;
  float left_ = 0, right_ = 0, full_width_ = 0;
  std::optional<float> cjk_right_;
  std::optional<float> prose_left_, prose_right_;  // the page's prose's edges
  bool bold_prose_ = false;                        // most of the page's prose is set bold
  bool verse_ = false;                             // the region's lines are verse: each stays a line
  std::optional<size_t> hand_line_;                // the line a break by hand last opened
  std::optional<size_t> link_rest_;                // the line an address carried over last went on
  bool unlinked_rest_ = false;                     // that address had no link to follow
  float leading_ = 0;                              // the region's usual step from line to line
  mutable std::optional<std::vector<const ProjectedLine*>> page_down_;
  mutable std::optional<std::vector<Rect>> text_fills_;
  mutable std::optional<std::vector<float>> line_ends_;
  // The rows of the upright lines outside each drawing asked of: a
  // drawing's figures at a slant each look them up.
  mutable std::vector<std::pair<const Rect*, std::vector<std::pair<float, float>>>> rows_outside_;
  mutable std::optional<float> lowest_text_line_;  // lowest_text_line's answer
  mutable std::optional<std::vector<ThinRule>> flat_rules_;  // the flat thin rules, by height
  // tag_over_hung_text's answers by line (plain, a tail) and tag_tail's:
  // -1 not known yet.
  mutable std::vector<int8_t> over_hung_memo_[2], tag_tail_memo_;
  // code_before_cjk_comment's answers by line, asked again and again down
  // a run of commented lines.
  mutable std::vector<int8_t> cjk_code_memo_;
  void forget_tags() {
    cjk_code_memo_.clear();
    over_hung_memo_[0].clear();
    over_hung_memo_[1].clear();
    tag_tail_memo_.clear();
  }
  float verse_step_ = 0, verse_gap_ = 0, verse_measure_ = 0, verse_right_ = 0;
  uint8_t bold_level_ = 1;
  std::optional<PendingParagraph> para_;
  bool list_open_ = false;
  size_t list_item_index_ = 0;
  size_t list_first_line_ = 0;                        // the open list's first line
  std::vector<ProjectedLine> notes_beside_list_;      // its margin notes, for after it
  std::vector<ProjectedLine> notes_after_paragraph_;  // the open paragraph's
  bool took_table_ = false;  // the line read last opened a table that holds its notes' words
  std::optional<size_t> list_last_line_;
  std::optional<float> base_indent_;
  std::optional<float> hang_;
  // How far right of hang_ the item's text may stand, where its edge was
  // bounded rather than measured; an item's next line at it tells it.
  float hang_slack_ = 0;
  // The top of the paragraph that a tag alone on its line opened, its text
  // hung under it.
  std::optional<float> tag_para_y_;
  // The top of the paragraph that the last tag alone on its line opened.
  std::optional<float> tag_open_y_;
  enum class HangRole : uint8_t { None, Entry, Hanging };
  std::vector<HangRole> hang_role_;
  // The lines that open an entry at a label set flush right.
  std::vector<bool> flush_right_label_;
  struct CodeLine {
    std::string text, number;
    float x = 0, y = 0, height = 0, char_width = 0;
    float number_x = 0;
    bool number_code = false;
    bool carried = false;  // the rest of the numbered line above, broken off it
    bool cjk = false;      // typewriter and Chinese after its number (typewriter_and_cjk_after_number)
    bool text_face = false;  // a listing's in the text's face (proportional_listing_line)
  };
  std::vector<CodeLine> code_;
  // Read by carried_listing_line off the open listing's lines before its
  // last: how many, the last of them no carried line, their left edge.
  mutable size_t listing_read_ = 0;
  mutable std::optional<size_t> listing_numbered_;
  mutable float listing_edge_ = std::numeric_limits<float>::infinity();
  void forget_listing_reads() {
    listing_read_ = 0;
    listing_numbered_.reset();
    listing_edge_ = std::numeric_limits<float>::infinity();
  }
  std::vector<SideName> margin_names_;
  std::optional<Rect> code_box_;
  std::optional<LastHeading> last_heading_;
  bool toc_seen_ = false;
  std::optional<float> toc_title_y_;
  std::optional<bool> toc_title_under_entries_;
  std::optional<bool> prose_over_entries_;
  std::optional<float> toc_end_y_;
  std::optional<float> toc_side_;  // the edge a contents column beside the text ends at
  float toc_side_top_ = 0;         // and its first entry's top
  float toc_title_size_ = 0;
  std::optional<TocSpan> toc_span_;
};

}  // namespace

bool SymbolRowScan::step(std::u32string_view t, bool code, bool styled) {
  if (t.empty()) return true;
  if (code) {
    if (!want_name_ && (pairs_ == 0 || !loose_code_)) return false;
    if (want_name_) ++pairs_;
    want_name_ = false;
    return true;
  }
  // A note after a name, "(U)", or the comma before a second name
  // belongs to the pair.
  if (pairs_ > 0 && !want_name_ &&
      ((t.size() >= 3 && t.size() <= 5 && t.front() == U'(' && t.back() == U')') || t == U","))
    return true;
  if (want_name_ || t.size() > 2 || styled) return false;
  // Figures and Latin letters are words of the text ("of `name`").
  for (char32_t c : t)
    if (c < 0x80) return false;
  want_name_ = true;
  return true;
}

std::vector<LayoutBlock> classify_region(ClassifyInput in) { return Classifier(std::move(in)).run(); }

}  // namespace strata
