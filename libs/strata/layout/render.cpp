#include "libs/strata/layout/render.h"

#include <algorithm>

#include "libs/strata/layout/paragraphs.h"
#include "libs/strata/layout/word_forms.h"
#include "libs/strata/order/text_util.h"

namespace strata {

// A word in capitals broken at a line end ("AU-" then "THORS"): the part
// before the hyphen is two or more capitals standing as a word, and the
// next text opens with a word of two or more capitals.
bool capitals_continue(std::string_view before, std::string_view next) {
  auto a = utf8_decode(before);
  size_t head = 0;
  for (size_t i = a.size(); i > 0 && is_alpha(a[i - 1]); --i) {
    if (!is_upper(a[i - 1])) return false;
    ++head;
  }
  if (head < 2) return false;
  if (head < a.size() && (a[a.size() - head - 1] == U'-' || is_alnum(a[a.size() - head - 1]))) return false;
  auto b = utf8_decode(trim_start(next));
  size_t tail = 0;
  while (tail < b.size() && is_alpha(b[tail])) {
    if (!is_upper(b[tail])) return false;
    ++tail;
  }
  return tail >= 2 && (tail == b.size() || !is_alnum(b[tail]));
}

// The word before a line's closing hyphen is one letter ("b-", "e-"): no
// hyphenation leaves a single letter before its hyphen.
static bool one_letter_before_hyphen(std::string_view before) {
  auto a = utf8_decode(before.substr(before.size() > 16 ? before.size() - 16 : 0));
  return a.size() == 1 || (a.size() >= 2 && !is_alnum(a[a.size() - 2]));
}

// Or one letter after a figure ("3D-", the LaTeX2e logo's "2ε-"): TeX
// hyphenates the letters after a figure as a word of their own, and leaves
// no single letter before its hyphen there either.
static bool letter_after_figure_before_hyphen(std::string_view before) {
  auto a = utf8_decode(before.substr(before.size() > 16 ? before.size() - 16 : 0));
  return a.size() >= 2 && is_alpha(a.back()) && is_ascii_digit(a[a.size() - 2]);
}

// The next line opens with a conjunction and goes on past it ("one-" over
// "or twosided", "ein-" over "und zweiseitig"): the hyphen is a compound's
// left open for the word after the conjunction. No hyphenation leaves
// these alone as a word's last part; it does leave "and" ("oper-" over
// "and stack"), which counts only after a prefix that makes no word with
// it ("Super-" over "and subscripted", "pre-" over "and postamble").
static bool suspended_before_conjunction(std::string_view before, std::string_view next) {
  next = trim_start(next);
  const size_t space = next.find(' ');
  if (space == std::string_view::npos || space + 1 >= next.size() ||
      !is_alpha(first_char(next.substr(space + 1))))
    return false;
  const std::string_view word = next.substr(0, space);
  static constexpr std::string_view conjunctions[] = {"or", "und", "oder", "bzw.", "sowie",
                                                      "et", "ou",  "y",    "o",    "e"};
  if (std::find(std::begin(conjunctions), std::end(conjunctions), word) != std::end(conjunctions))
    return true;
  if (word != "and") return false;
  const size_t start = before.find_last_of(" \t(/");
  const std::string prefix = ascii_lower(before.substr(start == std::string_view::npos ? 0 : start + 1));
  static constexpr std::string_view prefixes[] = {
      "anti", "counter", "extra", "hyper", "infra", "inter", "intra", "macro", "micro", "mini", "multi",
      "non",  "over",    "post",  "pre",   "semi",  "sub",   "super", "ultra", "under", "uni"};
  return std::find(std::begin(prefixes), std::end(prefixes), prefix) != std::end(prefixes);
}

bool hyphen_continues(std::string_view text, std::string_view next) {
  auto t = trim_end(text);
  if (t.empty() || t.back() != '-') return false;
  auto before = t.substr(0, t.size() - 1);
  if (before.empty() || !is_alpha(last_char(before)) || one_letter_before_hyphen(before) ||
      letter_after_figure_before_hyphen(before))
    return false;
  if (suspended_before_conjunction(before, next)) return false;
  if (const WordForms* forms = word_forms_in_use()) {
    if (forms->keeps_hyphen(before, next)) return false;
    if (forms->joins_inner_capital(before, next)) return true;
  }
  return is_lower(first_char(trim_start(next))) || capitals_continue(before, next);
}

bool hyphen_left_open(std::string_view text, std::string_view next) {
  auto t = trim_end(text);
  if (t.empty() || t.back() != '-') return false;
  auto before = t.substr(0, t.size() - 1);
  return !before.empty() && is_lower(last_char(before)) && !one_letter_before_hyphen(before) &&
         suspended_before_conjunction(before, next);
}

bool written_hyphen_runs_on(std::string_view text, std::string_view next) {
  auto t = trim_end(text);
  if (t.empty() || t.back() != '-') return false;
  auto before = t.substr(0, t.size() - 1);
  if (before.empty() || !is_alpha(last_char(before))) return false;
  char32_t n = first_char(trim_start(next));
  if (one_letter_before_hyphen(before)) return is_alnum(n);
  // The compound goes on in lower case ("3D-model", "LATEX 2ε-environment");
  // before a capital the hyphen is asked about as any.
  if (letter_after_figure_before_hyphen(before) && is_lower(n)) return true;
  // The document's own spelling tells first: "self-contained" written so
  // elsewhere, "LaTeX" written whole.
  if (const WordForms* forms = word_forms_in_use()) {
    if (forms->keeps_hyphen(before, next)) return true;
    if (forms->joins_inner_capital(before, next)) return false;
    if (is_upper(n) && forms->writes_prefix_before_capital(before)) return true;
  }
  // A code-like token's, one that holds a hyphen of its own before and an
  // underscore (a date's pattern, "YYYY-MM-DD_HH-mm-" then "SS"): TeX
  // breaks such a token only at its written hyphens. Figures say less: a
  // word after "2.09-" or "256-" is hyphenated as any.
  {
    size_t start = before.size();
    while (start > 0 && !is_space(uint8_t(before[start - 1])) &&
           std::string_view("([{<").find(before[start - 1]) == std::string_view::npos)
      --start;
    const auto token = before.substr(start);
    const bool code_like = token.find('_') != std::string_view::npos;
    if (code_like && token.find('-') != std::string_view::npos && is_alnum(n)) return true;
  }
  // A capitalised word's: a word in lower case before a capital is more
  // often a line read into another ("sépara-" then a cell's "Général").
  auto a = utf8_decode(before.substr(before.size() > 64 ? before.size() - 64 : 0));
  size_t s = a.size();
  while (s > 0 && is_alpha(a[s - 1])) --s;
  return is_upper(n) && s < a.size() && is_upper(a[s]) && !capitals_continue(before, next);
}

void append_cell_line(std::string& cell, std::string_view next) {
  if (next.empty()) return;
  if (cell.empty()) {
    cell += next;
    return;
  }
  if (hyphen_continues(cell, next)) {
    cell.resize(trim_end(cell).size() - 1);
    cell += trim_start(next);
    return;
  }
  if (dash_runs_on(cell, next)) {
    cell.resize(trim_end(cell).size());
    cell += trim_start(next);
    return;
  }
  cell += ' ';
  cell += next;
}

bool ends_line_of_words(std::string_view text) {
  auto t = utf8_decode(trim_end(text));
  if (t.size() < 2 || t.back() != U'-') return false;
  size_t s = t.size() - 1;
  while (s > 0 && is_alpha(t[s - 1])) --s;
  if (s == t.size() - 1 || s == 0 || t[s - 1] != U' ') return false;
  return std::count(t.begin(), t.begin() + static_cast<std::ptrdiff_t>(s), U' ') >= 2;
}

void join_words_over_rows(std::vector<std::vector<std::string>>& rows) {
  std::vector<bool> emptied(rows.size(), false);
  for (size_t r = 0; r + 1 < rows.size(); ++r) {
    auto& up = rows[r];
    auto& down = rows[r + 1];
    bool moved = false;
    for (size_t c = 0; c < up.size() && c < down.size(); ++c) {
      std::string_view a = trim_end(up[c]), b = trim_start(down[c]);
      if (!ends_line_of_words(a) || b.empty()) continue;
      bool hyphen = hyphen_continues(a, b);
      if (!hyphen && !(written_hyphen_runs_on(a, b) && is_alnum(first_char(b)))) continue;
      size_t end = b.find(' ');
      std::string word(a.substr(0, a.size() - (hyphen ? 1 : 0)));
      word += b.substr(0, end);
      std::string rest(end == std::string_view::npos ? std::string_view() : trim_start(b.substr(end)));
      up[c] = std::move(word);
      down[c] = std::move(rest);
      moved = true;
    }
    if (moved)
      emptied[r + 1] =
          std::all_of(down.begin(), down.end(), [](const std::string& t) { return trim(t).empty(); });
  }
  size_t w = 0;
  for (size_t r = 0; r < rows.size(); ++r) {
    if (emptied[r]) continue;
    if (w != r) rows[w] = std::move(rows[r]);
    ++w;
  }
  rows.resize(w);
}

std::string styled_text(const std::string& text, bool bold, bool italic) {
  if (trim(text).empty() || (!bold && !italic)) return text;
  const char* m = bold && italic ? "***" : bold ? "**" : "*";
  return m + text + m;
}

std::string escape_cell(const std::string& cell) {
  std::string out;
  for (char c : cell) {
    if (c == '\\')
      out += "\\\\";
    else if (c == '|')
      out += "\\|";
    else if (c == '\n')
      out += ' ';
    else
      out += c;
  }
  return out;
}

static std::string join_cells(const std::vector<std::string>& cells) {
  std::string out;
  for (size_t i = 0; i < cells.size(); ++i) {
    if (i) out += " | ";
    out += escape_cell(cells[i]);
  }
  return out;
}

static void render_one(std::string& md, const BlockKind& k) {
  switch (k.type) {
    case BlockType::Heading: {
      int level = std::clamp<int>(k.level, 1, 6);
      md.append(static_cast<size_t>(level), '#');
      md += ' ';
      md += k.text;
      break;
    }
    case BlockType::Paragraph:
      md += styled_text(k.text, k.bold, k.italic);
      break;
    case BlockType::ListItem:
      for (int i = 0; i < std::min<int>(k.level, 6); ++i) md += "  ";
      md += k.ordered ? k.marker + " " : std::string("- ");
      md += styled_text(k.text, k.bold, k.italic);
      break;
    case BlockType::Code: {
      bool tick = false;
      for (auto& l : k.lines)
        if (l.find("```") != std::string::npos) tick = true;
      std::string fence = tick ? "~~~" : "```";
      md += fence;
      if (k.language) md += *k.language;
      md += '\n';
      for (auto& l : k.lines) md += l + "\n";
      md += fence;
      break;
    }
    case BlockType::Table: {
      const std::vector<std::string>* header = nullptr;
      size_t body = 0;
      if (k.header) {
        header = &*k.header;
      } else if (!k.rows.empty()) {
        header = &k.rows[0];
        body = 1;
      }
      if (!header || header->empty()) break;
      md += "| " + join_cells(*header) + " |\n|";
      for (size_t i = 0; i < header->size(); ++i) md += "---|";
      for (size_t r = body; r < k.rows.size(); ++r) md += "\n| " + join_cells(k.rows[r]) + " |";
      break;
    }
    case BlockType::Preformatted:
      md += "```text\n";
      for (auto& l : k.lines) md += l + "\n";
      md += "```";
      break;
    case BlockType::Rule:
      md += "---";
      break;
    case BlockType::Image:
      md += "![](image_" + k.text + ".png)";
      break;
  }
}

RenderedBlocks render_blocks(const std::vector<const LayoutBlock*>& blocks) {
  RenderedBlocks out;
  for (size_t i = 0; i < blocks.size(); ++i) {
    const auto& b = blocks[i]->kind;
    if (i > 0) {
      const auto& p = blocks[i - 1]->kind;
      if (p.type == BlockType::Paragraph && b.type == BlockType::Paragraph && !b.bold && !b.italic) {
        bool hyphen = hyphen_continues(out.markdown, b.text);
        // A hyphen the text has written ("self-" then "contained", "e-"
        // then "mail") joins as well, and stays.
        bool written =
            !hyphen && is_lower(first_char(b.text)) && written_hyphen_runs_on(out.markdown, b.text);
        if (hyphen || written) {
          out.markdown.resize(trim_end(out.markdown).size());
          if (hyphen) out.markdown.pop_back();
          out.markdown += b.text;
          out.joins.push_back(hyphen ? 2 : 3);
          continue;
        }
        // So does one left open before a conjunction, which the line's
        // break took apart where the next line changes size ("fore-" over
        // "or background." and a smaller note): the sentence runs on.
        if (hyphen_left_open(out.markdown, b.text)) {
          out.markdown.resize(trim_end(out.markdown).size());
          out.markdown += ' ';
          out.markdown += trim_start(b.text);
          out.joins.push_back(5);
          continue;
        }
      }
      // A verse line's next line follows after a hard line break.
      if (p.type == BlockType::Paragraph && p.line_break_after && b.type == BlockType::Paragraph) {
        out.markdown += "\\\n";
        out.joins.push_back(4);
        render_one(out.markdown, b);
        continue;
      }
      if (p.type == BlockType::ListItem && b.type == BlockType::ListItem) {
        out.markdown += '\n';
        out.joins.push_back(1);
      } else {
        out.markdown += "\n\n";
        out.joins.push_back(0);
      }
    }
    render_one(out.markdown, b);
  }
  return out;
}

RenderedBlocks render_blocks(const std::vector<LayoutBlock>& blocks) {
  std::vector<const LayoutBlock*> refs;
  for (const auto& b : blocks) refs.push_back(&b);
  return render_blocks(refs);
}

}  // namespace strata
