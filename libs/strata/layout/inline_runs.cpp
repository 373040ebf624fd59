#include "libs/strata/layout/inline_runs.h"

#include <algorithm>
#include <cctype>
#include <cstring>
#include <span>

#include "libs/strata/order/projection.h"
#include "libs/strata/order/text_predicates.h"
#include "libs/strata/order/text_util.h"
#include "libs/textkit/utf8.h"

namespace strata {

static Style style_of(const TextItem& t) {
  auto s = item_style(t);
  return Style{s.bold, s.italic && !math_italic(t), s.code, false};
}

// The first of a run's glued pieces a lone "!" twice the height of the
// words after it: a note's sign in the bar beside the note. A large
// figure or bracket opening a run (a verse's number, a score's bar
// number) is none.
static bool note_sign(const std::vector<TextItem>& pieces, const TextItem& piece) {
  if (pieces.size() < 2 || &pieces[0] != &piece) return false;
  return trim(piece.text) == "!" && piece.height >= 2 * std::max(pieces[1].height, 1.0f);
}

std::vector<StylePiece> style_pieces(const ProjectedLine& line) {
  static const std::vector<TextItem> kNone;
  std::vector<size_t> items;
  for (size_t k = 0; k < line.items.size(); ++k)
    if (!trim(line.items[k].text).empty()) items.push_back(k);
  std::stable_sort(items.begin(), items.end(),
                   [&](size_t a, size_t b) { return total_less(line.items[a].x, line.items[b].x); });
  std::vector<StylePiece> out;
  for (size_t k : items) {
    const TextItem* it = &line.items[k];
    const auto& comps = k < line.components.size() ? line.components[k] : kNone;
    bool use_components = false;
    if (!comps.empty()) {
      std::string cat;
      for (const auto& c : comps) cat += c.text;
      use_components = trim(cat) == trim(it->text);
    }
    bool first = true;
    auto add = [&](const TextItem& piece, bool is_component) {
      if (trim(piece.text).empty()) return;
      StylePiece sp;
      sp.link = piece.link_uri;
      sp.text = is_component ? piece.text : std::string(trim(it->text));
      sp.piece = &piece;
      sp.owner = it;
      sp.style = style_of(piece);
      sp.style.strikethrough = it->struck != 0;
      if (is_component) {
        bool letter = false;
        for (char32_t c : utf8_decode(piece.text))
          if (is_alpha(c)) letter = true;
        // A note's large sign glued to its words keeps its bold, as one
        // read apart from them does.
        if (!letter && !note_sign(comps, piece)) sp.style.bold = sp.style.italic = false;
      }
      sp.starts_item = first;
      first = false;
      out.push_back(std::move(sp));
    };
    if (use_components)
      for (const auto& c : comps) add(c, true);
    else
      add(*it, false);
  }
  // A ligature inside a word takes the word's style: a face without its
  // own "ff" or "ffi" borrows the glyph from another (Times italic's "e"
  // "ff" "ectively" under `txfonts`, the "ff" from its math italic),
  // which would part the word's emphasis ("e*ff*ectively").
  auto ligature = [](std::string_view t) {
    static constexpr std::string_view kLigatures[] = {"ff", "fi", "fl", "ffi", "ffl", "\uFB00",
                                                      "\uFB01", "\uFB02", "\uFB03", "\uFB04"};
    return std::find(std::begin(kLigatures), std::end(kLigatures), t) != std::end(kLigatures);
  };
  for (size_t k = 1; k + 1 < out.size(); ++k) {
    auto &before = out[k - 1], &lig = out[k], &after = out[k + 1];
    if (lig.owner != before.owner || lig.owner != after.owner || !ligature(trim(lig.text)) ||
        before.text.empty() || after.text.empty())
      continue;
    // Right after a Latin letter, in the word or at its end ("o" "ff" ",
    // the"), where the text goes on in the style it had before. A "fi"
    // after a space, or beside another script, is no ligature of a word.
    const char32_t letter = last_char(before.text);
    if (!is_alpha(letter) || letter >= 0x0250 || is_space(first_char(lig.text))) continue;
    if (before.style != after.style || before.link != after.link || lig.style.code != before.style.code)
      continue;
    lig.style.bold = before.style.bold;
    lig.style.italic = before.style.italic;
  }
  // A hyphen or a comma in a typewriter face inside a word of another
  // face is the word's own: a package's name sets its hyphen so to keep
  // it from a ligature or a break ("glossaries" "-" "extra"), a
  // placeholder's list its commas ("⟨pt1" "," "pt2"), and read as code
  // each would part the name ("glossaries`-`extra"). Letters or figures
  // of the one style touch it on both sides.
  for (size_t k = 1; k + 1 < out.size(); ++k) {
    auto &before = out[k - 1], &mark = out[k], &after = out[k + 1];
    if (!mark.style.code || (mark.text != "-" && mark.text != ",") || mark.owner != before.owner ||
        mark.owner != after.owner || before.style.code || before.style != after.style ||
        before.link != after.link || mark.link != before.link || before.text.empty() || after.text.empty())
      continue;
    if (!is_alnum(last_char(before.text)) || !is_alnum(first_char(after.text))) continue;
    mark.style = before.style;
  }
  return out;
}

// A face of icons or signs, none of letters: its glyphs read as their
// names where its map gives them ("Lightbulb", "BOMB").
static bool icon_face(const TextItem& t) {
  if (!t.font_name) return false;
  std::string_view name = *t.font_name;
  if (auto plus = name.find('+'); plus != std::string_view::npos) name.remove_prefix(plus + 1);
  return name.starts_with("FontAwesome") || name.starts_with("wasy") || name.find("Dingbats") != std::string_view::npos;
}

bool all_bold(const ProjectedLine& line) { return all_bold(style_pieces(line)); }

bool all_bold(const std::vector<StylePiece>& pieces) {
  // An icon opening the line stands before its bold words as a mark
  // does, in the icon face's own weight ("Lightbulb **Ideas**").
  size_t icons = 0;
  while (icons < pieces.size() && icon_face(*pieces[icons].piece)) ++icons;
  if (icons == pieces.size()) return false;
  for (const auto& p : std::span(pieces).subspan(icons)) {
    auto s = item_style(*p.piece);
    if (!s.bold || s.code) return false;
  }
  return true;
}

bool bold_with_bold_small_capitals(const ProjectedLine& line) {
  auto small_capitals = [](const TextItem& t) {
    return t.font_name &&
           (t.font_name->find("SFXC") != std::string::npos || t.font_name->find("ECXC") != std::string::npos);
  };
  bool bold = false, capitals = false;
  for (const auto& p : style_pieces(line)) {
    auto s = item_style(*p.piece);
    if (s.code) return false;
    if (small_capitals(*p.piece)) {
      capitals = true;
    } else if (s.bold) {
      bold = true;
    } else if (!trim(p.text).empty()) {
      return false;
    }
  }
  return bold && capitals;
}

bool bold_but_code(const ProjectedLine& line) {
  size_t bold = 0, code = 0, bold_letters = 0;
  bool numbered = false, first = true;
  for (const auto& p : style_pieces(line)) {
    auto s = item_style(*p.piece);
    auto text = trim(p.text);
    size_t n = char_count(text);
    if (first && n > 0) {
      // "1.1 The": a section number opening the line in bold.
      size_t k = 0;
      while (k < text.size() && ((text[k] >= '0' && text[k] <= '9') || text[k] == '.')) ++k;
      numbered = s.bold && !s.code && k > 0 && (k == text.size() || text[k] == ' ') && text[0] != '.';
      first = false;
    }
    if (s.code) {
      code += n;
    } else if (s.bold) {
      bold += n;
      for (char c : text)
        if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z')) ++bold_letters;
    } else if (n > 0) {
      return false;
    }
  }
  if (bold == 0 || code == 0) return false;
  // A numbered head naming a long command ("1.1 The \arcpartition macro"):
  // its code may outweigh the bold words around it.
  return code < bold || (numbered && bold_letters >= 4);
}

bool code_in_text_face(std::string_view rest, bool marked) {
  if (rest.empty() || (marked && rest.find_first_of("\\{}%=") == std::string_view::npos)) return false;
  int run = 0;
  size_t at = 0;
  while (at < rest.size()) {
    size_t end = rest.find(' ', at);
    if (end == std::string_view::npos) end = rest.size();
    std::string_view word = rest.substr(at, end - at);
    at = end + 1;
    if (word.empty()) continue;
    // A comment may say what it likes.
    if (size_t pc = word.find('%'); pc != std::string_view::npos && (pc == 0 || word[pc - 1] != '\\')) break;
    // A word with a stop after it is still a word; a comma ends the run
    // (a list of keys, "axis font color, label font").
    std::string_view letters = word;
    while (!letters.empty() && std::strchr(",.;:", letters.back())) letters.remove_suffix(1);
    const bool plain = letters.size() >= 2 && std::all_of(letters.begin(), letters.end(), [](char c) {
      return std::isalpha(static_cast<unsigned char>(c)) || c == '-' || c == '\'';
    });
    run = plain ? run + 1 : 0;
    if (run >= 4) return false;
    if (word.back() == ',') run = 0;
  }
  return true;
}

bool listing_line_in_text_face(const ProjectedLine& line, std::string_view digits) {
  if (!no_leading_zero(digits)) return false;
  std::string_view rest = trim(line.text);
  return code_in_text_face(trim(rest.substr(std::min(rest.size(), digits.size()))));
}

bool number_smaller_than_most(const ProjectedLine& line, const TextItem& num) {
  const float size = num.font_size.value_or(num.height);
  if (!(size > 0)) return false;
  double big = 0, total = 0;
  auto take = [&](const TextItem& t) {
    if (&t == &num) return;
    const double n = double(char_count(trim(t.text)));
    total += n;
    if (0.85f * t.font_size.value_or(t.height) > size) big += n;
  };
  for (size_t k = 0; k < line.items.size(); ++k)
    if (k == 0 && !line.components.empty() && line.components[0].size() > 1)
      for (const auto& c : line.components[0]) take(c);
    else
      take(line.items[k]);
  return total > 0 && big >= 0.6 * total;
}

double code_share(const ProjectedLine& line, std::optional<float> from_x, bool* code_before) {
  double code = 0, total = 0;
  auto count = [&](const TextItem& t) {
    double n = double(char_count(trim(t.text)));
    if (from_x && t.x < *from_x - 1) {
      if (code_before && n > 0 && item_style(t).code) *code_before = true;
      return;
    }
    total += n;
    if (item_style(t).code) code += n;
  };
  for (const auto& it : line.items) {
    if (it.spans.empty())
      count(it);
    else
      for (const auto& span : it.spans) count(span);
  }
  return total > 0 ? code / total : 0;
}

bool mostly_bold(const ProjectedLine& line) {
  size_t bold = 0, plain = 0;
  for (const auto& p : style_pieces(line)) {
    auto s = item_style(*p.piece);
    size_t n = char_count(trim(p.text));
    if (s.code) continue;
    (s.bold ? bold : plain) += n;
  }
  return bold > 0 && 3 * plain <= bold;
}

std::optional<Style> line_style(const ProjectedLine& line) {
  auto pieces = style_pieces(line);
  if (pieces.empty()) return std::nullopt;
  for (const auto& p : pieces)
    if (p.link || !(p.style == pieces[0].style)) return std::nullopt;
  return pieces[0].style;
}

uint8_t line_bold_state(const ProjectedLine& line) {
  auto s = line_style(line);
  // Typewriter text alone keeps its runs, so that it reads as code where a
  // line of prose joins it.
  if (!s || s->strikethrough || (s->code && !s->bold)) return 2;
  return s->bold ? 1 : 0;
}

bool line_italic(const ProjectedLine& line) {
  auto s = line_style(line);
  return s && s->italic;
}

RunList single_run(std::string text, Style style, bool escape) {
  RunList out;
  if (text.empty() && !style.any()) return out;
  out.push_back(InlineRun::text_run(std::move(text), style, escape));
  return out;
}

// A text run of one part, outside a link: plain or in one style.
static bool single_text(const InlineRun& r) { return !r.is_link() && r.parts.size() == 1; }

// Text in the same style as the run before it continues that run: an
// emphasis over a line break is one span ("*proposition text.*"), not one
// a line.
void push_run(RunList& list, InlineRun run) {
  // Typewriter type is written as code whatever its weight or slant: a
  // bold word inside a typewriter name goes on in the one span, not in
  // spans set touching ("`$\``cdot``$`" reads as one span of backticks).
  auto alike = [](const Style& a, const Style& b) {
    return a == b || (a.code && b.code && a.strikethrough == b.strikethrough);
  };
  if (single_text(run) && !list.empty() && single_text(list.back()) &&
      alike(list.back().parts[0].style, run.parts[0].style) &&
      list.back().parts[0].escape == run.parts[0].escape) {
    list.back().parts[0].text += run.parts[0].text;
    return;
  }
  list.push_back(std::move(run));
}

void append_runs(RunList& list, RunList later) {
  for (auto& r : later) push_run(list, std::move(r));
}

void append_space(RunList& list) {
  if (!list.empty() && list.back().plain())
    list.back().parts[0].text += ' ';
  else
    list.push_back(InlineRun::text_run(" ", Style{}, true));
}

void drop_last_char(RunList& list) {
  if (list.empty() || !single_text(list.back())) return;
  auto& t = list.back().parts[0].text;
  if (!t.empty()) {
    size_t i = t.size() - 1;
    i = textkit::utf8_char_start(t, i);
    t.resize(i);
  }
  if (t.empty()) list.pop_back();
}

size_t runs_kept_by_trim_end(const RunList& list, size_t n) {
  while (n > 0 && list[n - 1].plain() && trim_end(list[n - 1].parts[0].text).empty()) --n;
  return n;
}

void trim_runs_end(RunList& list) {
  const size_t kept = runs_kept_by_trim_end(list, list.size());
  list.erase(list.begin() + static_cast<std::ptrdiff_t>(kept), list.end());
  if (!list.empty() && list.back().plain()) {
    auto& t = list.back().parts[0].text;
    t.resize(trim_end(t).size());
  }
}

void trim_runs_start(RunList& list) {
  while (!list.empty() && list.front().plain()) {
    auto& t = list.front().parts[0].text;
    t = std::string(trim_start(t));
    if (!t.empty()) return;
    list.erase(list.begin());
  }
}

std::string escape_markdown(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (char c : text) {
    if (c == '*' || c == '\\' || c == '_') out += '\\';
    out += c;
  }
  return out;
}

std::string text_markdown(const StyledText& s) {
  std::string t = s.escape ? escape_markdown(s.text) : s.text;
  std::string r;
  if (s.style.code) {
    if (t.find('`') != std::string::npos)
      r = "`` " + t + " ``";
    else
      r = "`" + t + "`";
  } else if (s.style.bold && s.style.italic) {
    r = "***" + t + "***";
  } else if (s.style.bold) {
    r = "**" + t + "**";
  } else if (s.style.italic) {
    r = "*" + t + "*";
  } else {
    r = t;
  }
  if (s.style.strikethrough) r = "~~" + r + "~~";
  return r;
}

std::string run_markdown(const InlineRun& run) {
  if (!run.link) return run.parts.empty() ? "" : text_markdown(run.parts[0]);
  std::string text;
  for (const auto& p : run.parts) text += text_markdown(p);
  const std::string& target = *run.link;
  bool angle = target.find_first_of(" \t()") != std::string::npos;
  return "[" + text + "](" + (angle ? "<" + target + ">" : target) + ")";
}

std::string runs_markdown(const RunList& list) {
  std::string out;
  for (const auto& r : list) out += run_markdown(r);
  return out;
}

std::optional<size_t> rendered_offset(const StyledText& s, size_t n) {
  size_t total = 0;
  size_t i = 0;
  const std::string& t = s.text;
  while (i < t.size()) {
    if (total == n) return i;
    const size_t len = textkit::utf8_step(t, i);
    size_t md = (s.escape && (t[i] == '*' || t[i] == '\\' || t[i] == '_')) ? 2 : len;
    total += md;
    i += len;
  }
  if (total == n) return t.size();
  return std::nullopt;
}

std::optional<RunList> cut_runs_front(RunList list, size_t n) {
  RunList out;
  size_t k = 0;
  std::optional<InlineRun> rest;
  for (; k < list.size(); ++k) {
    if (n == 0) break;
    size_t m = run_markdown(list[k]).size();
    if (n >= m) {
      n -= m;
      if (n == 0) {
        ++k;
        break;
      }
      continue;
    }
    if (!list[k].plain()) return std::nullopt;
    auto off = rendered_offset(list[k].parts[0], n);
    if (!off) return std::nullopt;
    InlineRun r = list[k];
    r.parts[0].text = r.parts[0].text.substr(*off);
    rest = std::move(r);
    n = 0;
    ++k;
    break;
  }
  if (n > 0) return std::nullopt;
  if (rest) push_run(out, std::move(*rest));
  for (; k < list.size(); ++k) push_run(out, std::move(list[k]));
  return out;
}

void flatten_link_run(InlineRun& run) {
  if (!run.link) return;
  std::string md = run_markdown(run);
  run = InlineRun::text_run(std::move(md), Style{}, false);
}

// A word broken at a hyphen over the line's end, its first half plain and
// the line under it opening with a link (a link's line boxes laid off their
// words, the box opening the line where the word goes on): the word's rest
// leaves the link to be whole again.
static void word_head_out_of_link(RunList& list, RunList& later) {
  if (list.empty() || !list.back().plain() || later.empty() || !later.front().is_link()) return;
  auto& parts = later.front().parts;
  if (parts.empty() || parts[0].style.any() || !parts[0].escape) return;
  std::string& before = list.back().parts[0].text;
  std::u32string head = utf8_decode(parts[0].text);
  const bool letter_before =
      !before.empty() && is_alpha(last_char(before)) && !is_cjk_letter(last_char(before));
  size_t n = 0;
  while (n < head.size() && is_alpha(head[n]) && !is_cjk_letter(head[n])) ++n;
  // The whole link in the word's rest is left as it is: the link is the word's.
  if (!letter_before || n == 0 || n == head.size()) return;
  // The space after the word goes before the link, out of it.
  size_t m = n;
  while (m < head.size() && is_space(head[m])) ++m;
  if (m == head.size()) return;
  before += utf8_encode(head.substr(0, m));
  parts[0].text = utf8_encode(head.substr(m));
}

void append_runs_by_outcome(RunList& list, uint8_t outcome, RunList later) {
  switch (outcome) {
    case 0:
      return;
    case 1:
      append_runs(list, std::move(later));
      return;
    case 2:
      trim_runs_end(list);
      trim_runs_start(later);
      append_runs(list, std::move(later));
      return;
    case 3:
      trim_runs_end(list);
      drop_last_char(list);
      trim_runs_start(later);
      word_head_out_of_link(list, later);
      append_runs(list, std::move(later));
      return;
    default:
      // The space between two lines in one style is in that style too.
      if (!list.empty() && !later.empty() && single_text(list.back()) && single_text(later.front()) &&
          list.back().parts[0].style.any() && list.back().parts[0].style == later.front().parts[0].style)
        list.back().parts[0].text += ' ';
      else
        append_space(list);
      append_runs(list, std::move(later));
  }
}

void join_link_runs(RunList& list, uint8_t o, RunList later, const std::string& joined) {
  if (!list.empty() && list.back().is_link() && !later.empty() && later.front().is_link()) {
    InlineRun first = std::move(later.front());
    later.erase(later.begin());
    auto& parts = list.back().parts;
    if (o == 2) {
      if (!parts.empty() && !parts.back().style.any())
        parts.back().text += ' ';
      else
        parts.push_back(StyledText{" ", Style{}, true});
    } else if (o == 1) {
      // The hyphen goes from an emphasised part too: the word goes on in
      // the same emphasis on the next line.
      if (!parts.empty() && (!parts.back().style.any() || parts.back().text.ends_with('-'))) {
        auto& t = parts.back().text;
        if (!t.empty()) {
          size_t i = t.size() - 1;
          i = textkit::utf8_char_start(t, i);
          t.resize(i);
        }
        if (t.empty()) parts.pop_back();
      }
    }
    // A link's text broken over the line end in one style (a typewriter
    // address) is one span again, not two set side by side.
    for (auto& p : first.parts) {
      if (!parts.empty() && parts.back().style == p.style && parts.back().escape == p.escape)
        parts.back().text += p.text;
      else
        parts.push_back(std::move(p));
    }
    append_runs(list, std::move(later));
  } else {
    std::string t = runs_markdown(list);
    size_t p = t.rfind("](");
    if (!list.empty()) flatten_link_run(list.back());
    if (!later.empty()) flatten_link_run(later.front());
    bool ok = p != std::string::npos;
    if (ok) {
      size_t count = t.size() - p;
      while (count > 0 && !list.empty()) {
        size_t m = run_markdown(list.back()).size();
        if (m <= count) {
          count -= m;
          list.pop_back();
          continue;
        }
        if (!list.back().plain()) {
          ok = false;
          break;
        }
        auto off = rendered_offset(list.back().parts[0], m - count);
        if (!off) {
          ok = false;
          break;
        }
        list.back().parts[0].text.resize(*off);
        count = 0;
      }
      if (ok && count > 0) ok = false;
    }
    if (ok) {
      auto cut = cut_runs_front(std::move(later), 1);
      if (cut) {
        if (o == 1)
          drop_last_char(list);
        else if (o == 2)
          append_space(list);
        append_runs(list, std::move(*cut));
      }
    }
  }
  if (runs_markdown(list) != joined) list = single_run(joined, Style{}, false);
}

float char_width(char32_t c) {
  if ((c >= 0x1100 && c <= 0x115F) || (c >= 0x2E80 && c <= 0xA4CF) || (c >= 0xAC00 && c <= 0xD7A3) ||
      (c >= 0xF900 && c <= 0xFAFF) || (c >= 0xFE30 && c <= 0xFE4F) || (c >= 0xFF00 && c <= 0xFF60) ||
      (c >= 0xFFE0 && c <= 0xFFE6) || (c >= 0x20000 && c <= 0x3FFFD))
    return 2.0f;
  return 1.0f;
}

float text_width(std::string_view s) {
  float w = 0;
  for (char32_t c : utf8_decode(s)) w += char_width(c);
  return w;
}

// Two names in typewriter type that only meet on a line: a name set in
// the margin in a smaller face before the text's own code, or names set
// one over another in the margin and glued in front of the line (the one
// below starting left of the end of the one above). Each is a code span
// of its own, not one name with a space in it.
static bool names_apart(const StylePiece& a, const StylePiece& b) {
  if (!a.style.code || !b.style.code || !trim(a.text).starts_with('\\')) return false;
  // A name glued on before the line's own code in one run keeps a piece of
  // its own, at its own size: the run's first piece, one word.
  if (a.owner == b.owner && a.starts_item && a.piece != a.owner && b.piece != b.owner && a.piece->font_size &&
      b.piece->font_size && trim(a.text).find(' ') == std::string_view::npos &&
      *a.piece->font_size < 0.93f * *b.piece->font_size)
    return true;
  if (!b.starts_item || a.owner == b.owner) return false;
  const TextItem &x = *a.owner, &y = *b.owner;
  if (y.x < x.x + x.width - 0.5f && trim(b.text).starts_with('\\')) return true;
  auto next = trim(b.text);
  if (!x.font_size || !y.font_size || next.empty() || !(next.front() == '\\' || is_ascii_alpha(next.front())))
    return false;
  const float lo = std::min(*x.font_size, *y.font_size), hi = std::max(*x.font_size, *y.font_size);
  return lo < 0.93f * hi;
}

// A link's box laid over other words (a banner drawn over the links of the
// page under it), or set a little off its own words, ends inside a word of
// a run ("s[ite gebruik]t", "Jo[in the Conversation]"): the word was read in
// pieces. The word's letters go whole to the side of the link's edge that
// holds more of them, the side outside the link when they hold as much;
// where white parts the two pieces, the edge stands between two words.
static void keep_words_whole_at_link_edges(std::vector<StylePiece>& pieces) {
  // Letters: a mark after a link ("matrix.", "transpose—that") is where its
  // word ends, and so is a note's number ("xparse" then "2"). Chinese and
  // Japanese set no spaces between words, so no edge is inside one.
  auto word_char = [](char32_t c) { return is_alpha(c) && !is_cjk_letter(c); };
  // The link whose box opened inside a word. A link that opens between
  // words and ends touching the next one is as often the run's word space
  // lost at its end ("Madrigal" then "reports") as a word cut ("readin"):
  // only a box that cuts a word at its opening cuts one at its end, or one
  // whose edge falls inside the last glyph it holds (a box laid over other
  // words, not set for them).
  const TextItem* opened_inside = nullptr;
  for (size_t k = 0; k + 1 < pieces.size();) {
    auto &a = pieces[k], &b = pieces[k + 1];
    // Two links meeting are each their own words ("ISBN" beside its number).
    if (b.starts_item || a.owner != b.owner || a.link.has_value() == b.link.has_value()) {
      ++k;
      continue;
    }
    // Most edges fall between words: only a letter on both sides needs
    // the pieces read whole.
    if (!word_char(last_char(a.text)) || !word_char(first_char(b.text))) {
      ++k;
      continue;
    }
    std::u32string x = utf8_decode(a.text), y = utf8_decode(b.text);
    size_t tail = 0, head = 0;
    while (tail < x.size() && word_char(x[x.size() - 1 - tail])) ++tail;
    while (head < y.size() && word_char(y[head])) ++head;
    if (tail == 0 || head == 0) {
      ++k;
      continue;
    }
    // White between the two pieces is a word space the run lost at the
    // link's edge ("willing" then "to"): the words stand apart.
    const TextItem &p = *a.piece, &q = *b.piece;
    const float size = p.font_size && *p.font_size > 0 ? *p.font_size : std::max(p.height, 1.0f);
    if (p.width > 0 && q.x - (p.x + p.width) >= 0.15f * size) {
      a.text += ' ';
      ++k;
      continue;
    }
    if (a.link && a.piece != opened_inside && !a.piece->link_cut_end) {
      ++k;
      continue;
    }
    if (b.link) opened_inside = b.piece;
    if (tail < head || (tail == head && !b.link)) {
      y.insert(0, x.substr(x.size() - tail));
      x.resize(x.size() - tail);
    } else {
      x += y.substr(0, head);
      y.erase(0, head);
    }
    a.text = utf8_encode(x), b.text = utf8_encode(y);
    // A piece left with white only ("a j" given to the words on either
    // side) is that white between its neighbours.
    auto emptied = [&](size_t at) {
      auto& p = pieces[at];
      if (!trim(p.text).empty()) return false;
      const bool white = !p.text.empty();
      if (white && at > 0 && pieces[at - 1].owner == p.owner) {
        if (!ends_with_space(pieces[at - 1].text)) pieces[at - 1].text += ' ';
      } else if (white && at + 1 < pieces.size() && pieces[at + 1].owner == p.owner)
        pieces[at + 1].text.insert(0, " ");
      const bool opens = p.starts_item;
      const TextItem* owner = p.owner;
      pieces.erase(pieces.begin() + static_cast<std::ptrdiff_t>(at));
      if (opens && at < pieces.size() && pieces[at].owner == owner) pieces[at].starts_item = true;
      return true;
    };
    if (emptied(k + 1)) continue;
    if (emptied(k)) {
      if (k > 0) --k;
      continue;
    }
    ++k;
  }
}

// A command's backslash drawn from the math symbols' face ("$\backslash$"
// before "\texttt{supp}") is the name's first character: set against the
// typewriter name with no white between, it goes into the name's code span.
static void backslash_into_following_code(std::vector<StylePiece>& pieces) {
  for (size_t k = 0; k + 1 < pieces.size(); ++k) {
    auto &a = pieces[k], &b = pieces[k + 1];
    if (a.style.code || !b.style.code || a.link != b.link) continue;
    auto before = trim_end(a.text);
    if (before.empty() || before.back() != '\\') continue;
    before.remove_suffix(1);
    // The backslash opens a word, or a bracket's text: a backslash inside
    // a word is no command's.
    if (!before.empty() && !is_space(last_char(before)) && last_char(before) != U'(' &&
        last_char(before) != U'[')
      continue;
    auto name = trim(b.text);
    if (name.empty() || !(is_ascii_alpha(name.front()) || name.front() == '@')) continue;
    const TextItem &p = *a.piece, &q = *b.piece;
    const float size = q.font_size && *q.font_size > 0 ? *q.font_size : std::max(q.height, 1.0f);
    if (!(p.width > 0) || q.x < p.x || q.x - (p.x + p.width) >= 0.15f * size) continue;
    if (trim(before).empty()) {
      // After a name the backslash joins both into one span ("\def\foo");
      // after one in another style, or set apart from it, two spans would
      // meet and read as one opened by a double backtick.
      if (k > 0 && pieces[k - 1].style.code) {
        const auto& prev = pieces[k - 1];
        StylePiece taken = a;
        taken.style = b.style;
        if (!(prev.style == b.style) || prev.link != b.link || names_apart(prev, taken)) continue;
      }
      a.style = b.style;
      continue;
    }
    a.text = std::string(before);
    b.text.insert(0, "\\");
  }
}

RunList line_runs(const ProjectedLine& line) {
  auto pieces = style_pieces(line);
  keep_words_whole_at_link_edges(pieces);
  backslash_into_following_code(pieces);
  if (pieces.empty()) return single_run(heading_text_normalise(line.text), Style{}, false);
  bool uniform = true;
  for (const auto& p : pieces)
    if (p.link || !(p.style == pieces[0].style)) uniform = false;
  if (uniform) return single_run(heading_text_normalise(line.text), pieces[0].style, true);
  RunList out;
  size_t i = 0;
  while (i < pieces.size()) {
    size_t j = i + 1;
    while (j < pieces.size() && pieces[j].style == pieces[i].style && pieces[j].link == pieces[i].link &&
           !names_apart(pieces[j - 1], pieces[j]))
      ++j;
    std::string text;
    for (size_t k = i; k < j; ++k) {
      if (pieces[k].starts_item && !text.empty() && k > 0) {
        char32_t sep = gap_separator(*pieces[k - 1].owner, *pieces[k].owner);
        if (last_char(text) != sep) utf8_append(text, sep);
      }
      text += pieces[k].text;
    }
    bool leading = pieces[i].starts_item || is_space(first_char(text));
    std::string norm = heading_text_normalise(text);
    if (!norm.empty()) {
      InlineRun run = pieces[i].link ? InlineRun{} : InlineRun::text_run(norm, pieces[i].style, true);
      if (pieces[i].link) {
        run.link = pieces[i].link;
        run.parts.push_back(StyledText{norm, pieces[i].style, true});
      }
      if (!out.empty()) {
        bool cjk_gap =
            pieces[i].starts_item && i > 0 && gap_separator(*pieces[i - 1].owner, *pieces[i].owner) == 0x3000;
        if (cjk_gap) {
          if (out.back().plain()) {
            auto& t = out.back().parts[0].text;
            if (!t.empty() && t.back() == ' ') t.pop_back();
            if (last_char(t) != 0x3000) utf8_append(t, 0x3000);
          } else {
            out.push_back(InlineRun::text_run("\u3000", Style{}, true));
          }
        } else if (leading) {
          if (!(out.back().plain() && ends_with_space(out.back().parts[0].text))) append_space(out);
        }
      }
      push_run(out, std::move(run));
      if (ends_with_space(text)) append_space(out);
    }
    i = j;
  }
  trim_runs_end(out);
  return out;
}

void join_runs(RunList& earlier, bool tight, RunList later, bool keep_last) {
  if (tight) {
    while (!earlier.empty() && earlier.back().plain()) {
      auto& t = earlier.back().parts[0].text;
      t.resize(trim_end(t).size());
      if (!t.empty()) break;
      earlier.pop_back();
    }
    if (!keep_last) drop_last_char(earlier);
  } else {
    append_space(earlier);
  }
  trim_runs_start(later);
  append_runs(earlier, std::move(later));
}

}  // namespace strata
