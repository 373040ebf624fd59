// Unruled table detection: windowed column inference, fragment runs,
// label/value pairs, and the merging of table pieces.
#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <iterator>
#include <limits>
#include <map>
#include <unordered_set>
#include <variant>

#include "libs/strata/diagnostics.h"
#include "libs/strata/layout/headings.h"
#include "libs/strata/layout/inline_runs.h"
#include "libs/strata/layout/lists.h"
#include "libs/strata/layout/render.h"
#include "libs/strata/layout/tables.h"
#include "libs/strata/order/text_predicates.h"
#include "libs/strata/order/text_util.h"

namespace strata {
namespace {

float line_size(const ProjectedLine& l) { return l.size > 0 ? l.size : std::max(l.height, 1.0f); }

// A line's first piece from `x` on: a column's, where the line holds a
// row's other cells too, set lower or higher; its first words, not a
// taller sign further on.
const TextItem* first_from(const ProjectedLine& l, float x) {
  const TextItem* first = nullptr;
  for (const auto& it : l.items)
    if (!is_blank(it.text) && it.x >= x - 1.5f && (!first || it.x < first->x)) first = &it;
  return first;
}

// The top of that piece, the line's own where none.
float top_from(const ProjectedLine& l, float x) {
  const TextItem* first = first_from(l, x);
  return first ? first->y : l.y;
}

// The white between two lines' first pieces from `x` on: the rows' white
// stands between a row's last line and the next row's first, clear of
// both, wider than the white between a cell's lines.
float white_from(const ProjectedLine& a, const ProjectedLine& b, float x) {
  const TextItem *up = first_from(a, x), *down = first_from(b, x);
  const float bottom = up ? up->y + up->height : a.y + a.height;
  return (down ? down->y : b.y) - bottom;
}

// The rows' white over line `u` of a cell (after line `above`), the cell's
// own under it: the white over it clear, and wider by a little.
bool white_parts_rows(const std::vector<ProjectedLine>& lines, size_t above, size_t u, float x) {
  const float h = std::max(lines[u].height, 1.0f);
  const float over = white_from(lines[above], lines[u], x), under = white_from(lines[u], lines[u + 1], x);
  return over >= 0.15f * h && over - under >= 0.15f * h;
}

// Whether line u, one piece at `x` in a table's last column, opens a cell
// centred on its row over more lines than the row's other cells: its first
// lines stand over the row's line, under the row above (line `above`)
// across the white that parts the rows, a third again of the cell's own
// leading or more (two and a half at most), and it is a line of words: a
// description's, no figures or signs stacked in a column.
bool opens_centred_cell(const std::vector<ProjectedLine>& lines, size_t above, size_t u, float x) {
  const float top = top_from(lines[u], x), pitch = top_from(lines[u + 1], x) - top,
              over = top - top_from(lines[above], x);
  return pitch >= 0.8f * lines[u].height && over >= 1.3f * pitch && over <= 2.5f * pitch &&
         count_letter_runs(lines[u].text, 2) >= 2 && white_parts_rows(lines, above, u, x);
}

// Whether a line reads as words of prose: three of two letters or more
// (no glyph chart's letters alone, no symbols).
bool worded_line(const ProjectedLine& l) { return count_letter_runs(l.text, 2) >= 3; }

// The number a listing's line opens with, five figures at most, a space
// after them (or nothing, where the number may stand `alone`); none where
// the text opens otherwise.
std::optional<long> line_number_of(std::string_view t, bool alone) {
  size_t d = 0;
  while (d < t.size() && d < 6 && t[d] >= '0' && t[d] <= '9') ++d;
  if (d == 0 || d > 5 || (d < t.size() ? t[d] != ' ' : !alone)) return std::nullopt;
  return std::stol(std::string(t.substr(0, d)));
}

// Whether a line opens with a listing's line number: one to five figures
// alone before its code ("32 \\newcommand"), no date or figure of a value.
bool opens_with_line_number(const ProjectedLine& l) {
  return line_number_of(trim(l.text), false).has_value();
}

// Whether lines [s, end), two or more, are a numbered listing's: each
// opens with its number, counting on by one down them, its rest mostly
// typewriter, half of them or more a docstrip guard after the number
// (settings under their guards, "6397 ⟨ugm⟩  k = { ,70},"). The fixed
// widths line the code's pieces up down the lines as a table's columns
// would be; the lines are the listing's, no table. A chart's code points
// counting on beside their commands ("161 A1 ¡ \textexclamdown") hold
// no guard.
static bool counting_code_lines(const std::vector<ProjectedLine>& lines, size_t s, size_t end) {
  if (end > lines.size() || end < s + 2) return false;
  const auto first = line_number_of(trim(lines[s].text), false);
  if (!first) return false;
  size_t guarded = 0;
  for (size_t q = s; q < end; ++q) {
    const std::string_view t = trim(lines[q].text);
    const auto n = line_number_of(t, false);
    if (!n || *n != *first + long(q - s)) return false;
    const std::string_view after = trim(t.substr(t.find(' ')));
    guarded += opens_guard(after);
    // The number, in the text's face, is no part of the code: the rest's
    // share is taken ("6523 }" is code).
    double code = 0, total = 0;
    auto count = [&](const TextItem& t) {
      const double c = double(char_count(trim(t.text)));
      total += c;
      if (item_style(t).code) code += c;
    };
    for (const auto& it : lines[q].items) {
      if (it.spans.empty())
        count(it);
      else
        for (const auto& span : it.spans) count(span);
    }
    const double rest = total - double(std::to_string(*n).size());
    if (!(rest > 0 && code > 0.5 * rest)) return false;
  }
  return 2 * guarded >= end - s;
}

// Whether a line opens with a note's mark: a letter or a dagger alone
// ("a Letters are designated ...", "† Since 2004"), then words, as a
// table's notes under it do. Their letters are most of what the line
// holds: a face's glyphs read without their letters ("l ffi (-+Th ,fiTh")
// are signs.
bool opens_table_note(const ProjectedLine& l) {
  const auto t = utf8_decode(trim(l.text));
  if (t.size() < 4 || t[1] != U' ') return false;
  const char32_t mark = t[0];
  const bool marked = (mark >= U'a' && mark <= U'z') || mark == U'*' || mark == U'\u2020' || mark == U'\u2021' ||
                      mark == U'\u00A7' || mark == U'\u00B6';
  size_t letters = 0, signs = 0;
  for (size_t i = 2; i < t.size(); ++i)
    if (!is_space(t[i])) ++(is_alpha(t[i]) ? letters : signs);
  return marked && is_alpha(t[2]) && is_alpha(t[3]) && letters >= 6 * signs;
}

size_t non_blank_items(const ProjectedLine& l) {
  size_t n = 0;
  for (auto& it : l.items)
    if (!is_blank(it.text)) ++n;
  return n;
}

std::string item_texts40(const ProjectedLine& l) {
  std::string s;
  for (size_t i = 0; i < l.items.size(); ++i) {
    if (i) s += "|";
    s += trim(l.items[i].text);
  }
  return take_chars(s, 40);
}

// Trace forms of position lists: "12,40.5" and "12-30,40.5-60".
std::string position_list(const std::vector<float>& xs) {
  std::string s;
  char buf[32];
  for (size_t i = 0; i < xs.size(); ++i) {
    std::snprintf(buf, sizeof buf, i ? ",%g" : "%g", xs[i]);
    s += buf;
  }
  return s;
}

std::string span_list(const std::vector<Span>& spans) {
  std::string s;
  char buf[64];
  for (size_t i = 0; i < spans.size(); ++i) {
    std::snprintf(buf, sizeof buf, i ? ",%g-%g" : "%g-%g", spans[i].first, spans[i].second);
    s += buf;
  }
  return s;
}

std::vector<std::pair<float, size_t>> cluster_positions(std::vector<float> xs, float tol) {
  std::stable_sort(xs.begin(), xs.end(), total_less);
  std::vector<std::pair<float, size_t>> out;
  double sum = 0;
  size_t count = 0;
  double mean = 0;
  for (float x : xs) {
    if (count == 0 || std::fabs(x - mean) <= tol) {
      sum += x;
      ++count;
      mean = sum / count;
    } else {
      out.push_back({static_cast<float>(mean), count});
      sum = x;
      count = 1;
      mean = x;
    }
  }
  if (count) out.push_back({static_cast<float>(mean), count});
  return out;
}

// A number alone in a column is a row of its own, never the next line of
// the cell above: a step whose other cells are still empty, a count in a
// column of counts whose other cells are left empty where they repeat.
bool is_number(std::string_view text) {
  auto t = trim(text);
  return !t.empty() && t[0] >= '0' && t[0] <= '9' && std::all_of(t.begin(), t.end(), [](char c) {
    return (c >= '0' && c <= '9') || c == '.' || c == ',';
  });
}

// A line of one piece inside one column, at the line spacing under a row:
// the next line of a cell that wraps longer than its neighbours (a long
// description beside short names, set by a word processor with no rules),
// or a row of one number. The piece must start at its column and end
// before the next one: a line that reaches over the next column's start is
// text under the table. A word processor's cells part their text by their
// margins alone, under six points (a full line ends 5.7 points short of
// the next column's start in LibreOffice's).
struct LonePiece {
  size_t column;
  std::string text;
  bool own_row;
};
// The line's one piece and the column it stands in, starting at the
// column and ending short of the next.
struct PieceInColumn {
  const TextItem* item;
  size_t column;
};
std::optional<PieceInColumn> lone_piece_column(const ProjectedLine& l, const std::vector<float>& tracks) {
  const TextItem* only = nullptr;
  for (auto& it : l.items) {
    if (is_blank(it.text)) continue;
    if (only) return std::nullopt;
    only = &it;
  }
  if (!only) return std::nullopt;
  float x0 = only->x, x1 = only->x + std::max(only->width, 0.0f);
  std::optional<size_t> col;
  for (size_t k = 0; k < tracks.size(); ++k)
    if (std::fabs(x0 - tracks[k]) <= 6) col = k;
  if (!col || (*col + 1 < tracks.size() && x1 > tracks[*col + 1] - 3)) return std::nullopt;
  return PieceInColumn{only, *col};
}
std::optional<LonePiece> lone_piece_in_column(const ProjectedLine& l, const std::vector<float>& tracks) {
  const auto lone = lone_piece_column(l, tracks);
  if (!lone) return std::nullopt;
  const size_t col = lone->column;
  std::string text = heading_text_normalise(std::string(trim(lone->item->text)));
  if (is_number(text)) return LonePiece{col, text, true};
  // A numbered line under the first column ("77 %% ...") is a listing's
  // next line, or a numbered paragraph after the table: it ends the table.
  if (text.empty() || (col == 0 && text[0] >= '0' && text[0] <= '9')) return std::nullopt;
  // A wrapped line holds words, or under a later column figures with their
  // signs (">= 2.28", a note's mark ")8"); a mark or an accent alone under
  // a column (a glyph chart's stray piece) is no cell's next line.
  auto chars = utf8_decode(text);
  auto kept = [&](char32_t c) { return is_alpha(c) || (col > 0 && c >= U'0' && c <= U'9'); };
  if (std::none_of(chars.begin(), chars.end(), kept)) return std::nullopt;
  return LonePiece{col, text, false};
}

// Two lines of one cell, the one under the other at the line spacing
// (their middles `top` and `foot`, `h` the height), and the row's middle
// `mid` halfway between theirs.
bool cell_lines_round_row(float top, float foot, float mid, float h) {
  return !(foot - top < 0.8f * h || foot - top > 1.45f * h || std::fabs(mid - (top + foot) / 2) > 0.25f * h);
}
// Two lines of one cell centred alike, their middles `a` and `b`.
bool centred_alike(float a, float b, float h) { return !(std::fabs(a - b) > 0.5f * h); }
// Words or codes, not a drawing's letters stacked beside the row (a tree's
// boxes, "G" over "H").
bool both_worded(std::string_view a, std::string_view b) {
  return !(char_count(trim(a)) < 2) && !(char_count(trim(b)) < 2);
}

// A line's width a character, across the span from `x0` to `x1`: the room
// a letter of its text takes.
float mean_glyph_width(float x0, float x1, std::string_view text) {
  return (x1 - x0) / static_cast<float>(std::max<size_t>(char_count(text), 1));
}

// Whether the text is a sequence of code points written in hexadecimal,
// four to six figures each ("1F468 200D 1F393").
bool code_points(std::string_view text) {
  size_t figures = 0, points = 0;
  for (char c : trim(text)) {
    if (c == ' ') {
      if (figures < 4 || figures > 6) return false;
      figures = 0;
      continue;
    }
    if (!((c >= '0' && c <= '9') || (c >= 'A' && c <= 'F'))) return false;
    if (figures++ == 0) ++points;
  }
  return points > 0 && figures >= 4 && figures <= 6;
}

// A line's cells by the tracks: a run alone stands in the column it
// starts at and ends short of the next. So do the runs of a line no
// track runs through each of, a column's cells centred under a head
// that starts well before them ("E1.0" under "Version"), no two runs
// alike (a drawing's labels, "ρ0 p1" beside "ρ0 p1", or a chart's marks
// repeated across its columns, "IED" under each).
std::optional<std::vector<TableCell>> cells_by_starts(const ProjectedLine& l, const std::vector<float>& tracks) {
  std::vector<TableCell> cells;
  for (float p : tracks) cells.push_back(TableCell{"", p, p, false});
  std::vector<std::string_view> seen;
  for (const auto& it : l.items) {
    if (is_blank(it.text)) continue;
    const float x1 = it.x + std::max(it.width, 0.0f);
    const auto text = trim(it.text);
    std::optional<size_t> col;
    for (size_t k = 0; k < tracks.size(); ++k)
      if (tracks[k] <= it.x + 6) col = k;
    if (!col || (*col + 1 < tracks.size() && x1 > tracks[*col + 1] - 1) ||
        std::find(seen.begin(), seen.end(), text) != seen.end())
      return std::nullopt;
    seen.push_back(text);
    auto& c = cells[*col];
    if (c.text.empty()) {
      c = TableCell{std::string(text), it.x, x1, item_style(it).bold};
    } else {
      c.text += " " + std::string(text);
      c.x1 = std::max(c.x1, x1);
    }
  }
  return cells;
}

// Lines u and u + 2 each a piece alone, centred alike in one column (past
// the first, which a row's label fills), one a line under the other, and
// line u + 1 a row of the table's columns with that one empty, its middle
// halfway between theirs: the row, its cell in that column the two pieces.
std::optional<TableRow> row_round_two_line_cell(const std::vector<ProjectedLine>& lines, size_t u,
                                                const std::vector<float>& tracks) {
  const ProjectedLine &top = lines[u], &mid = lines[u + 1], &foot = lines[u + 2];
  if (non_blank_items(top) != 1 || non_blank_items(foot) != 1 || !lines_adjacent(top, mid) ||
      !lines_adjacent(mid, foot))
    return std::nullopt;
  auto piece = [](const ProjectedLine& l) -> const TextItem& {
    return *std::find_if(l.items.begin(), l.items.end(),
                         [](const TextItem& it) { return !is_blank(it.text); });
  };
  const TextItem &a = piece(top), &b = piece(foot);
  const float ca = a.x + a.width / 2, cb = b.x + b.width / 2,
              h = std::max({a.height, b.height, mid.height, 1.0f});
  if (!centred_alike(ca, cb, h) ||
      !cell_lines_round_row(a.y + a.height / 2, b.y + b.height / 2, mid.y + mid.height / 2, h) ||
      !both_worded(a.text, b.text))
    return std::nullopt;
  // The column whose stretch holds both pieces whole.
  std::optional<size_t> col;
  for (size_t k = 1; k < tracks.size(); ++k) {
    const float next = k + 1 < tracks.size() ? tracks[k + 1] : std::numeric_limits<float>::infinity();
    if (tracks[k] <= ca && ca < next) col = k;
  }
  if (!col) return std::nullopt;
  const float from = tracks[*col - 1],
              to = *col + 1 < tracks.size() ? tracks[*col + 1] : std::numeric_limits<float>::infinity();
  for (const TextItem* p : {&a, &b})
    if (p->x <= from || p->x + p->width >= to) return std::nullopt;
  // The row's cells centred under heads that start well before them
  // ("E13.1" under "Version") are read by where each starts.
  auto cells = assign_row_cells(mid.items, tracks);
  if (!cells) cells = cells_by_starts(mid, tracks);
  if (!cells || !(*cells)[*col].text.empty()) return std::nullopt;
  // The row's filled cell before that column ends short of the pieces:
  // they are no lines of that cell run on.
  for (size_t k = *col; k-- > 0;)
    if (!(*cells)[k].text.empty()) {
      if ((*cells)[k].x1 > std::min(a.x, b.x)) return std::nullopt;
      break;
    }
  (*cells)[*col].text = std::string(trim(a.text));
  append_cell_line((*cells)[*col].text, std::string(trim(b.text)));
  (*cells)[*col].x0 = std::min(a.x, b.x);
  (*cells)[*col].x1 = std::max(a.x + a.width, b.x + b.width);
  return TableRow{u + 1, std::move(*cells)};
}

// Lines u and u + 2 each hold the cells of one row that wrap onto two
// lines, the first over the second in each of those columns, and line
// u + 1 the row's other cells, set about its middle: its middle halfway
// between theirs, its box overlapping both, so near that no row could
// stand between ("closed-mailbox-with-lowered-" and "Closed mailbox with
// lowered" over "flag" and "flag", "mailbox-closed", "1F4EA" and "E0.6"
// between them). The middle line leaves empty the columns the others
// fill, and they fill the same columns, all three at one size, each first
// line running on into its second; the lines
// over and under the three stand clear of them (a caption set small beside
// the rows, its lines each overlapping a row's, is no row's cells). Read a
// line a row, the cells came out in three rows. They are one row, each
// wrapped cell's two lines in it.
std::optional<TableRow> row_round_wrapped_cells(const std::vector<ProjectedLine>& lines, size_t u,
                                                const std::vector<float>& tracks) {
  const ProjectedLine &top = lines[u], &mid = lines[u + 1], &foot = lines[u + 2];
  if (tracks.size() < 3 || !lines_adjacent(top, mid) || !lines_adjacent(mid, foot)) return std::nullopt;
  const float h = std::max({top.height, mid.height, foot.height, 1.0f});
  if (!cell_lines_round_row(top.y + top.height / 2, foot.y + foot.height / 2, mid.y + mid.height / 2, h) ||
      mid.y >= top.y + top.height || foot.y >= mid.y + mid.height)
    return std::nullopt;
  // The middle line may read smaller where one of its cells is set small
  // ("{\small ...}" as a default value) so long as a word of it stands at
  // the wrapped lines' size: a caption set small beside the rows has none,
  // nor a listing's lines beside its output set small, their numbers alone
  // at the output's size.
  const float size = line_size(mid), wrapped_size = line_size(top);
  auto word_at = [](const ProjectedLine& l, float s) {
    return std::any_of(l.items.begin(), l.items.end(), [&](const TextItem& it) {
      return it.font_size && !(std::fabs(*it.font_size - s) > 0.5f) && count_letter_runs(it.text, 2) > 0;
    });
  };
  if (std::fabs(line_size(foot) - wrapped_size) > 0.5f ||
      (std::fabs(wrapped_size - size) > 0.5f && !(size < wrapped_size && word_at(mid, wrapped_size))))
    return std::nullopt;
  if ((u > 0 && lines[u - 1].y + lines[u - 1].height > top.y + 0.25f * h) ||
      (u + 3 < lines.size() && lines[u + 3].y < foot.y + foot.height - 0.25f * h))
    return std::nullopt;
  auto cells_of = [&](const ProjectedLine& l) -> std::optional<std::vector<TableCell>> {
    if (non_blank_items(l) >= 2) {
      if (auto cells = assign_row_cells(l.items, tracks)) return cells;
      return cells_by_starts(l, tracks);
    }
    const auto lone = lone_piece_column(l, tracks);
    if (!lone) return std::nullopt;
    const TextItem& it = *lone->item;
    std::vector<TableCell> cells;
    for (float p : tracks) cells.push_back(TableCell{"", p, p, false});
    cells[lone->column] =
        TableCell{std::string(trim(it.text)), it.x, it.x + std::max(it.width, 0.0f), item_style(it).bold};
    return cells;
  };
  auto a = cells_of(top), m = cells_of(mid), b = cells_of(foot);
  if (!a || !m || !b) return std::nullopt;
  // How far right each column's runs reach on the table's lines round
  // the row (those one after another at most a few lines apart), taken
  // only once a column needs it: the checks before reject most rows.
  std::vector<float> widest;
  auto measure_widest = [&] {
    widest.assign(tracks.size(), -std::numeric_limits<float>::infinity());
    size_t lo = u, hi = u + 3;
    while (lo > 0 && u - lo < 40 && lines_adjacent(lines[lo - 1], lines[lo])) --lo;
    while (hi < lines.size() && hi - u < 40 && lines_adjacent(lines[hi - 1], lines[hi])) ++hi;
    for (size_t q = lo; q < hi; ++q)
      for (const auto& it : lines[q].items) {
        if (is_blank(it.text)) continue;
        const float x1 = it.x + std::max(it.width, 0.0f);
        std::optional<size_t> col;
        for (size_t k = 0; k < tracks.size(); ++k)
          if (tracks[k] <= it.x + 6) col = k;
        if (col && (*col + 1 >= tracks.size() || x1 < tracks[*col + 1]))
          widest[*col] = std::max(widest[*col], x1);
      }
  };
  size_t wrapped = 0, beside = 0;
  for (size_t k = 0; k < tracks.size(); ++k) {
    const bool up = !(*a)[k].text.empty(), middle = !(*m)[k].text.empty(), down = !(*b)[k].text.empty();
    if (up != down || (up && middle)) return std::nullopt;
    if (!up) {
      beside += middle;
      continue;
    }
    // One cell's two lines: flush at one edge or centred alike, each of
    // words or codes (no drawing's letters stacked beside the row).
    const auto &p = (*a)[k], &q = (*b)[k];
    if ((std::fabs(p.x0 - q.x0) > 1.5f && !centred_alike((p.x0 + p.x1) / 2, (q.x0 + q.x1) / 2, h)) ||
        !both_worded(p.text, q.text))
      return std::nullopt;
    // The first line runs on into the second: broken after a hyphen, a
    // sequence of code points broken between two of them, or
    // the second going on in lower case with a word too long for the room
    // the first leaves in its column (two rows' names, one a line, each
    // stop short of it: "lemma" over "notation").
    const auto first = trim(p.text);
    if (first.back() != '-' && !(code_points(first) && code_points(q.text))) {
      const auto second = utf8_decode(trim(q.text));
      if (second.empty() || !is_lower(second[0])) return std::nullopt;
      const float per_char = mean_glyph_width(p.x0, p.x1, first);
      size_t word = 0;
      while (word < second.size() && !is_space(second[word])) ++word;
      if (widest.empty()) measure_widest();
      if (!(p.x1 + per_char * static_cast<float>(word + 1) > widest[k] + 1.5f)) return std::nullopt;
    }
    ++wrapped;
  }
  // A row's cells beside the wrapped ones, two at least: a run alone
  // between two lines is the end of a sentence set beside them ("du
  // menu." beside a listing's lines), no row's. One will do beside two
  // wrapped cells or more where it ends no sentence (a version, "E4.0",
  // beside a name, a description and a code sequence, each over two lines).
  auto lone_beside = [&] {
    for (const auto& c : *m)
      if (!c.text.empty()) {
        const char32_t last = last_char(trim(c.text));
        return !(last == U'.' || last == U':' || last == U';' || last == U'!' || last == U'?');
      }
    return false;
  };
  if (wrapped == 0 || (beside < 2 && !(beside == 1 && wrapped >= 2 && lone_beside()))) return std::nullopt;
  auto cells = std::move(*m);
  for (size_t k = 0; k < tracks.size(); ++k) {
    const auto &p = (*a)[k], &q = (*b)[k];
    if (p.text.empty()) continue;
    // A compound broken after its hyphen goes on without a space, the
    // hyphen kept ("disappointed-" over "relieved"); a word broken at the
    // end of a line of words, no compound of its own, joins as lines do
    // ("num-" over "bers").
    std::string text = p.text;
    const auto space = text.find_last_of(' ');
    const auto word = space == std::string::npos ? text : text.substr(space + 1);
    if (text.back() == '-' && (space == std::string::npos || word.find('-') + 1 < word.size()))
      text += q.text;
    else
      append_cell_line(text, q.text);
    cells[k] = TableCell{std::move(text), std::min(p.x0, q.x0), std::max(p.x1, q.x1), p.bold && q.bold};
  }
  return TableRow{u + 1, std::move(cells)};
}

// Lines u on hold one row whose cells are each set about the row's middle
// (a tabular's centred columns), one of them over three lines or more: a
// name, a description or a code sequence wrapped, the row's one-line cells
// on its middle line ("1F9D1 200D" over "1F91D 200D" over "1F9D1", the
// name and the version beside the second). Read a line a row, the cell's
// lines came out as rows of their own, or as lines of the rows next to
// it. Each column's lines follow each other at one pitch, and the middles
// of all the columns' lines agree; the row stands apart from the lines
// over and under it by more than that pitch, and each of its lines
// follows the one over it by less, or a rule parts it from them (`rules`,
// the page's thin rules). The row, and the line after its last.
std::optional<std::pair<TableRow, size_t>> row_of_centred_cells(const std::vector<ProjectedLine>& lines,
                                                                size_t u, const std::vector<float>& tracks,
                                                                const std::vector<ThinRule>& rules) {
  const size_t n = lines.size(), t = tracks.size();
  if (t < 3 || u + 2 >= n) return std::nullopt;
  const float h = std::max(lines[u].height, 1.0f), size = line_size(lines[u]);
  // The row's first three lines step as one row's do, at one size: most
  // places asked fail here, before their items are sorted into columns.
  for (size_t v = u + 1; v <= u + 2; ++v)
    if (!lines_adjacent(lines[v - 1], lines[v]) || std::fabs(line_size(lines[v]) - size) > 0.5f)
      return std::nullopt;
  const auto mid = [&](size_t q) { return lines[q].y + lines[q].height / 2; };
  struct Part {
    size_t line;
    float mid, x0, x1;
    std::string text;
  };
  std::vector<std::vector<Part>> cols(t);
  for (size_t v = u; v < n && v < u + 8; ++v) {
    const auto& l = lines[v];
    if (v > u && (!lines_adjacent(lines[v - 1], l) || !(mid(v) > mid(v - 1)))) return std::nullopt;
    if (std::fabs(line_size(l) - size) > 0.5f) return std::nullopt;
    // The line's pieces by column: each starts at or past a column's start
    // and ends short of the next.
    std::vector<std::string> texts(t);
    std::vector<Span> reach(
        t, Span{std::numeric_limits<float>::infinity(), -std::numeric_limits<float>::infinity()});
    bool any = false;
    for (const auto& it : l.items) {
      if (is_blank(it.text)) continue;
      const float x1 = it.x + std::max(it.width, 0.0f);
      std::optional<size_t> col;
      for (size_t k = 0; k < t; ++k)
        if (tracks[k] <= it.x + 6) col = k;
      // A centred column's widest line starts a little short of where its
      // narrower lines do: it stands in the column its middle does.
      if (col && *col + 1 < t && x1 > tracks[*col + 1] - 1 && it.x > tracks[*col + 1] - 12 &&
          (it.x + x1) / 2 > tracks[*col + 1] && (*col + 2 >= t || x1 < tracks[*col + 2] - 1))
        ++*col;
      if (!col || (*col + 1 < t && x1 > tracks[*col + 1] - 1)) return std::nullopt;
      if (!texts[*col].empty()) texts[*col] += ' ';
      texts[*col] += trim(it.text);
      reach[*col].first = std::min(reach[*col].first, it.x);
      reach[*col].second = std::max(reach[*col].second, x1);
      any = true;
    }
    if (!any) return std::nullopt;
    for (size_t k = 0; k < t; ++k)
      if (!texts[k].empty())
        cols[k].push_back(Part{v, mid(v), reach[k].first, reach[k].second, std::move(texts[k])});
    if (v < u + 2) continue;
    // Lines u to v as one row: each column's lines one under the other at
    // the line spacing, their middles alike.
    float pitch = std::numeric_limits<float>::infinity(), lo = pitch, hi = -pitch;
    size_t filled = 0, single = 0, tallest = 0, wrapped = 0;
    bool steady = true, worded_single = false;
    // The lines the first column of two lines or more holds, and whether
    // every such column holds the same: rows of entries one a line beside
    // a cell spanning them (a group's label centred over its rows), no
    // cell wrapped.
    const std::vector<Part>* lined = nullptr;
    bool same_lines = true;
    for (const auto& c : cols) {
      if (c.empty()) continue;
      ++filled;
      tallest = std::max(tallest, c.size());
      if (c.size() == 1) {
        ++single;
        // A word or a code beside the row's wrapped cells, not a drawing's
        // letter or a mark set beside a listing's lines.
        const auto text = utf8_decode(trim(c[0].text));
        worded_single = worded_single || (text.size() >= 2 && std::any_of(text.begin(), text.end(), is_alpha));
      } else {
        ++wrapped;
        if (!lined)
          lined = &c;
        else
          same_lines = same_lines && c.size() == lined->size() &&
                       std::equal(c.begin(), c.end(), lined->begin(),
                                  [](const Part& a, const Part& b) { return a.line == b.line; });
      }
      // One cell's lines: flush at one edge or centred alike (the pieces
      // of two columns the tracks do not part stand neither way).
      bool left = true, right = true, centred = true;
      for (size_t i = 1; i < c.size(); ++i) {
        const float step = c[i].mid - c[i - 1].mid;
        steady = steady && step >= 0.8f * h && step <= 1.45f * h;
        pitch = std::min(pitch, step);
        left = left && std::fabs(c[i].x0 - c[0].x0) <= 1.5f;
        right = right && std::fabs(c[i].x1 - c[0].x1) <= 1.5f;
        centred = centred && centred_alike((c[i].x0 + c[i].x1) / 2, (c[0].x0 + c[0].x1) / 2, h);
      }
      steady = steady && (left || right || centred);
      const float m = (c.front().mid + c.back().mid) / 2;
      lo = std::min(lo, m);
      hi = std::max(hi, m);
    }
    if (!steady || filled < 2 || single == 0 || !worded_single || tallest < 3 || (wrapped >= 2 && same_lines) ||
        hi - lo > 0.25f * h)
      continue;
    // Apart from the lines round it, each of its own close to the one over
    // it.
    bool close = true;
    for (size_t q = u + 1; q <= v && close; ++q) close = mid(q) - mid(q - 1) < 1.2f * pitch;
    // Apart by white, or by a rule drawn across the columns between (rows
    // ruled off at the text's own spacing).
    const auto apart = [&](size_t a, size_t b) {
      return mid(b) - mid(a) >= 1.2f * pitch ||
             std::any_of(rules.begin(), rules.end(), [&](const ThinRule& r) {
               return r.rise < 0.5f && r.y > mid(a) && r.y < mid(b) && r.x0 <= tracks.front() + 1.5f &&
                      r.x1 >= tracks.back();
             });
    };
    if (!close || (u > 0 && !apart(u - 1, u)) || (v + 1 < n && !apart(v, v + 1))) continue;
    std::vector<TableCell> cells;
    for (size_t k = 0; k < t; ++k) {
      std::string text;
      for (const auto& p : cols[k]) {
        // A name of hyphened parts broken after a hyphen goes on without
        // a space, the hyphen kept ("people-holding-hands-light-" over
        // "skin-tone"); a word broken in prose joins as lines do.
        const auto word = text.substr(text.find_last_of(' ') + 1);
        if (word.size() > 1 && word.back() == '-' && word.find('-') + 1 < word.size())
          text += p.text;
        else
          append_cell_line(text, p.text);
      }
      cells.push_back(TableCell{std::move(text), tracks[k], tracks[k], false});
    }
    if (debug_table_enabled())
      for (size_t q = u; q <= v; ++q)
        diagnostic_printf("[tbl-centred] @%zu y=%.1f h=%.1f \"%s\"\n", q, lines[q].y, lines[q].height,
                          item_texts40(lines[q]).c_str());
    return std::pair{TableRow{u + (v - u) / 2, std::move(cells)}, v + 1};
  }
  return std::nullopt;
}

// Takes a row of centred cells found at line u: the row into `rows`, each
// of its lines into `spacing`, and the lines past u shown to `each`, as
// the caller's loop, which goes on after the row, reads none of them. The
// row's last line.
template <class Each>
size_t take_centred_row(std::pair<TableRow, size_t>&& row, size_t u, std::vector<TableRow>& rows,
                        std::vector<TableRow>& spacing, Each&& each) {
  for (size_t q = u; q < row.second; ++q) {
    spacing.push_back(TableRow{q, {}});
    if (q > u) each(q);
  }
  rows.push_back(std::move(row.first));
  return row.second - 1;
}

// Whether line `u` is the second line of the bold head `head`: all bold,
// fewer pieces than the head has columns, a line's height under it at most,
// and the line under it holding text in another face.
bool head_goes_on(const std::vector<ProjectedLine>& lines, const TableRow& head, size_t u) {
  auto bold = [](const ProjectedLine& l) {
    return std::all_of(l.items.begin(), l.items.end(),
                       [](const TextItem& it) { return is_blank(it.text) || item_style(it).bold; });
  };
  if (head.cells.empty() || u + 1 >= lines.size() ||
      !std::all_of(head.cells.begin(), head.cells.end(),
                   [](const TableCell& c) { return c.bold && !c.text.empty(); }))
    return false;
  const auto &top = lines[head.line], &line = lines[u];
  const size_t pieces = non_blank_items(line);
  const float step = line.y - top.y;
  return pieces > 0 && pieces < head.cells.size() && bold(line) && step > 0 &&
         step <= 1.25f * std::max(line.height, 1.0f) && non_blank_items(lines[u + 1]) > 0 &&
         !bold(lines[u + 1]);
}

// Two rows, one of them run by dot leaders to a page number: an entry's
// last line (a change note's "(HH) . . . 1") by the first line of the next,
// spread wide, in a narrow column, or the other way round. A table of two
// rows has no leaders to run its cells together.
static bool entry_lines_by_leaders(const std::vector<TableRow>& rows) {
  return rows.size() == 2 && std::any_of(rows.begin(), rows.end(), [](const TableRow& row) {
           return std::any_of(row.cells.begin(), row.cells.end(),
                              [](const TableCell& c) { return c.text.find(". . .") != std::string::npos; });
         });
}

// A dot leader in a cell: spaced, or five dots or more run together (a
// face whose leader box is one dot wide).
static bool holds_leader(std::string_view t) {
  return t.find(". . .") != std::string_view::npos || t.find(".....") != std::string_view::npos;
}

// A row run by dot leaders to a page number at its end: the last cell's
// last word a number of four figures at most or a range of two, a leader
// in a cell at or before it.
static bool row_runs_to_page(const TableRow& row) {
  // Or a range of pages ("155–162").
  auto page = [&](std::string_view t) {
    t = trim(t);
    const size_t dash = t.find("\u2013");
    return is_line_number_text(t) ||
           (dash != std::string_view::npos && is_line_number_text(t.substr(0, dash)) &&
            is_line_number_text(t.substr(dash + std::string_view("\u2013").size())));
  };
  auto last = std::find_if(row.cells.rbegin(), row.cells.rend(),
                           [](const TableCell& c) { return !trim(c.text).empty(); });
  // Its page is the last cell's last word (a spread line's word folded
  // into the cell may stand before it).
  auto page_word = [&](std::string_view t) {
    t = trim(t);
    const size_t sp = t.find_last_of(' ');
    return page(sp == std::string_view::npos ? t : t.substr(sp + 1));
  };
  bool runs_to_page = last != row.cells.rend() && page_word(last->text) &&
                      std::any_of(last, row.cells.rend(), [](const TableCell& c) {
                        return holds_leader(c.text);
                      });
  // Or an earlier cell runs by its leaders to the page, the cells after
  // it words of the entry's first line spread over the columns ("was |
  // commented" over "uncommented it . . . 11" | "out,"): the spread line's
  // words stand right of the leaders' column, none of them a page.
  if (!runs_to_page && last != row.cells.rend()) {
    const auto to_page = std::find_if(last, row.cells.rend(), [&](const TableCell& c) {
      return page_word(c.text) && holds_leader(c.text);
    });
    runs_to_page = to_page != row.cells.rend() && std::all_of(last, to_page, [](const TableCell& c) {
                     const auto t = trim(c.text);
                     return t.empty() || (count_letter_runs(t, 2) >= 1 && !is_ascii_digit(last_char(t)) &&
                                          t.find(". .") == std::string_view::npos);
                   });
  }
  return runs_to_page;
}

// Whether each row runs by leaders to its page (row_runs_to_page), worked
// out once a row for the rules that ask it.
class RowsToPages {
 public:
  explicit RowsToPages(const std::vector<TableRow>& rows) : rows_(rows), known_(rows.size(), -1) {}
  bool operator()(size_t k) {
    if (known_[k] < 0) known_[k] = row_runs_to_page(rows_[k]);
    return known_[k] != 0;
  }

 private:
  const std::vector<TableRow>& rows_;
  std::vector<signed char> known_;
};

// How far the text lines s..end reach left and right, and the largest
// line's size.
struct ColumnExtent {
  float left = std::numeric_limits<float>::infinity(), right = -std::numeric_limits<float>::infinity(),
        size = 0;
};
static ColumnExtent column_extent(const std::vector<ProjectedLine>& lines, size_t s, size_t end) {
  ColumnExtent e;
  for (size_t q = s; q < end && q < lines.size(); ++q) {
    if (is_blank(lines[q].text)) continue;
    e.left = std::min(e.left, lines[q].x);
    e.right = std::max(e.right, lines[q].x + lines[q].width);
    e.size = std::max(e.size, line_size(lines[q]));
  }
  return e;
}

// Rows each run by dot leaders to a page number at their end, words of the
// entries wrapped onto lines between them: a change history's or an
// index's entries set in a narrow column, their words spread wide where a
// name would not break (a change's "(WM) . . . . . 58" under "newcounters
// only if not yet de-"), no table's rows. A table's cells wrap in their
// columns, not back at the entries' first words before their leaders.
static bool entries_run_to_pages(const std::vector<TableRow>& rows, const std::vector<ProjectedLine>& lines,
                                 size_t s, size_t end, const ColumnExtent& extent,
                                 RowsToPages& rows_to_pages) {
  if (rows.size() < 2) return false;
  // One column's entries: two columns read across as one line each are no
  // entries of one, their cells the columns' own text.
  if (!(extent.right - extent.left <= 24 * std::max(extent.size, 1.0f))) return false;
  size_t to_pages = 0;
  for (size_t k = 0; k < rows.size(); ++k) {
    const auto& row = rows[k];
    auto last = std::find_if(row.cells.rbegin(), row.cells.rend(),
                             [](const TableCell& c) { return !trim(c.text).empty(); });
    const bool runs_to_page = rows_to_pages(k);
    // A row of words spread over the line (a change's names, which TeX
    // would not break) is an entry's line before its leader; one that
    // ends in a figure with no leader is a table's.
    if (!runs_to_page && last != row.cells.rend() && is_ascii_digit(last_char(trim_end(last->text))))
      return false;
    to_pages += runs_to_page;
  }
  if (to_pages < 2 || 2 * to_pages < rows.size()) return false;
  size_t wrapped = 0;
  for (size_t q = s; q < end && q < lines.size(); ++q)
    if (!is_blank(lines[q].text) &&
        std::none_of(rows.begin(), rows.end(), [&](const TableRow& r) { return r.line == q; }))
      ++wrapped;
  return wrapped >= 1;
}

// Rows each one entry run by its leader to its pages, and nothing else: a
// name, the leader, the references, in three cells at most (an index's
// column whose names run into their leaders on some lines and stand apart
// on others lines up its pieces as cells). A table's leader runs a label
// to its value within a cell, its other columns beside; rows holding two
// entries or more are columns read across, which this leaves as it finds.
static bool rows_all_entries_to_pages(const std::vector<TableRow>& rows, RowsToPages& rows_to_pages) {
  if (rows.size() < 2) return false;
  for (size_t k = 0; k < rows.size(); ++k) {
    std::string joined;
    size_t filled = 0;
    for (const auto& c : rows[k].cells)
      if (const auto t = trim(c.text); !t.empty()) {
        ++filled;
        if (!joined.empty()) joined += ' ';
        joined += t;
      }
    if (filled > 3 || !rows_to_pages(k) || !led_to_references(joined)) return false;
  }
  return true;
}

// A line's words as set, each apart, blanks left out.
static std::vector<LineFragment> words_as_set(const ProjectedLine& line) {
  std::vector<LineFragment> words;
  for (const auto& it : line.items)
    if (!is_blank(it.text)) words.push_back(LineFragment{it.text, it.x, it.x + it.width, false});
  return words;
}

// A change history's narrow justified column read across as rows: each
// row's line a change's words, each set apart, spread to the column's
// measure with the white between them alike ("Default    master    file
// now" over "merlin.mbs . . . 15"), or a change's last line run by leaders
// to its page. A table's cells stand at its columns' starts, the white after
// each as wide as its word is short; words spread by justification stand
// the same white apart and end at one right edge.
static bool rows_spread_to_a_measure(const std::vector<TableRow>& rows,
                                     const std::vector<ProjectedLine>& lines, size_t s, size_t end,
                                     const ColumnExtent& extent, RowsToPages& rows_to_pages) {
  if (rows.size() < 2) return false;
  bool paged = false;
  // Some entry ends in its page, among the rows' lines or on the line
  // next to them (a head taken over them).
  for (size_t q = s > 0 ? s - 1 : s; q <= end && q < lines.size(); ++q) {
    const auto t = trim(lines[q].text);
    const size_t sp = t.find_last_of(' ');
    paged |= is_line_number_text(sp == std::string_view::npos ? t : t.substr(sp + 1));
  }
  const float size = std::max(extent.size, 1.0f);
  if (!paged || !(extent.right - extent.left <= 24 * size)) return false;
  const auto dots = [](std::string_view t) { return leader_dots(trim(t)) != 0; };
  // The lines between the rows, a change's words going on: one run of
  // text, or its page after it, or leaders between; words set apart in the
  // middle of such a line are a wrapped cell's, in its column.
  for (size_t q = s; q < end && q < lines.size(); ++q) {
    if (std::any_of(rows.begin(), rows.end(), [&](const TableRow& r) { return r.line == q; })) continue;
    std::vector<std::string_view> words;
    for (const auto& it : lines[q].items)
      if (!is_blank(it.text)) words.push_back(trim(it.text));
    for (size_t i = 1; i + 1 < words.size(); ++i)
      if (!dots(words[i])) return false;
  }
  const float tolerance = std::max(1.0f, 0.12f * size);
  size_t wide = 0;
  std::optional<float> measure;
  float pages_from = std::numeric_limits<float>::infinity();
  for (size_t k = 0; k < rows.size(); ++k) {
    const auto& row = rows[k];
    if (rows_to_pages(k)) continue;
    // Its words as set, each apart (the cells may have run two set closer
    // than the rest into one).
    const std::vector<LineFragment> words = words_as_set(lines[row.line]);
    if (words.size() < 2) return false;
    // A change's last line whose page stands alone past the measure, its
    // leader too short to read as one (a dot or two).
    if (words.size() >= 3 && is_line_number_text(trim(words.back().text)) &&
        dots(words[words.size() - 2].text)) {
      pages_from = std::min(pages_from, words.back().x0);
      continue;
    }
    for (const auto& f : words) {
      const auto t = trim(f.text);
      if (t.empty() || t.find(' ') != std::string_view::npos || count_letter_runs(t, 2) < 1) return false;
    }
    // The white after a word alike along the line; after a stop or a colon
    // TeX may stretch it more, never less.
    std::optional<float> least, most;
    float after_stop = std::numeric_limits<float>::infinity();
    size_t alike = 0;
    for (size_t i = 1; i < words.size(); ++i) {
      const float gap = words[i].x0 - words[i - 1].x1;
      if (gap < 0.5f * size) return false;
      const char32_t c = last_char(trim(words[i - 1].text));
      if (c == U':' || c == U'.' || c == U',' || c == U';' || c == U')') {
        after_stop = std::min(after_stop, gap);
        continue;
      }
      least = std::min(least.value_or(gap), gap);
      most = std::max(most.value_or(gap), gap);
      ++alike;
    }
    if (least && (*most - *least > tolerance || after_stop < *least - tolerance)) return false;
    if (alike >= 2) ++wide;
    const float edge = words.back().x1;
    if (measure && std::fabs(*measure - edge) > 1.5f) return false;
    measure = edge;
  }
  return wide >= 1 && pages_from > *measure + 1;
}

// A justified paragraph's lines read as rows, its words the cells: in a
// narrow column (a table's prose cell) a line of a few words is stretched
// to the measure, the white between its words wide enough to part cells,
// and two such lines alike ("Gives the maximum of numbers" over "Gives
// the minimum of numbers") line their words up. Each row's line is single
// words the same white apart, ending at the measure short of a sentence's
// end, the line under it going on from its start and no wider. A table's
// cells stand at its columns' starts, the white after each as wide as its
// word is short.
static bool rows_stretched_prose(const std::vector<TableRow>& rows, const std::vector<ProjectedLine>& lines,
                                 size_t end) {
  if (rows.size() < 2) return false;
  // The rows' lines in order, gathered the first time one is asked after.
  std::vector<size_t> row_lines;
  auto is_row_line = [&](size_t q) {
    if (row_lines.empty()) {
      for (const auto& r : rows) row_lines.push_back(r.line);
      std::sort(row_lines.begin(), row_lines.end());
    }
    return std::binary_search(row_lines.begin(), row_lines.end(), q);
  };
  std::optional<float> measure;
  for (const auto& row : rows) {
    const auto& line = lines[row.line];
    const float size = std::max(line_size(line), 1.0f);
    const std::vector<LineFragment> words = words_as_set(line);
    if (words.size() < 4) return false;
    // Names listed one after another ("nolbreaks, normalcolor, pdfcol,")
    // may as well be a table's cells read across: not prose enough.
    size_t listed = 0;
    for (const auto& f : words) {
      const auto t = trim(f.text);
      if (t.empty() || t.find(' ') != std::string_view::npos || count_letter_runs(t, 2) < 1) return false;
      listed += last_char(t) == U',' || last_char(t) == U';';
    }
    if (listed >= 2) return false;
    float least = std::numeric_limits<float>::infinity(), most = 0;
    for (size_t i = 1; i < words.size(); ++i) {
      const float gap = words[i].x0 - words[i - 1].x1;
      least = std::min(least, gap);
      most = std::max(most, gap);
    }
    if (least < 0.5f * size || most - least > std::max(1.0f, 0.12f * size)) return false;
    if (ends_sentence(trim(words.back().text))) return false;
    const float edge = words.back().x1;
    if (measure && std::fabs(*measure - edge) > 1.5f) return false;
    measure = edge;
    // The paragraph goes on under it, from its start.
    const size_t q = row.line + 1;
    if (q >= end || q >= lines.size() || is_row_line(q)) return false;
    const auto& next = lines[q];
    if (std::fabs(next.x - words.front().x0) > 1.5f || next.x + next.width > edge + 1.5f) return false;
  }
  return true;
}

// `full_first`: the window may open on a line that fills every column (a
// table's head, the table cut off alone).
std::optional<TableRegion> windowed_inference(const std::vector<ProjectedLine>& lines, size_t s,
                                              size_t lower_bound, bool full_first = false,
                                              const std::vector<ThinRule>& rules = {}) {
  size_t n = lines.size();
  bool dbg = debug_table_enabled();
  std::vector<float> xs;
  auto collect = [&](const ProjectedLine& l) {
    if (non_blank_items(l) < 2) return;
    for (auto& it : l.items)
      if (!is_blank(it.text)) xs.push_back(it.x);
  };
  collect(lines[s]);
  for (size_t u = s + 1; u < n && u <= s + 11; ++u) {
    if (!lines_adjacent(lines[u - 1], lines[u])) break;
    collect(lines[u]);
  }
  auto clusters = cluster_positions(xs, 6);
  size_t largest = 0;
  for (auto& c : clusters) largest = std::max(largest, c.second);
  std::vector<float> tracks;
  // Tracks only one piece in the window starts (a window of two lines
  // keeps them all).
  std::vector<bool> seen_once;
  for (auto& c : clusters)
    if (largest <= 2 || c.second >= 2) {
      tracks.push_back(c.first);
      seen_once.push_back(c.second == 1);
    }
  size_t t = tracks.size();
  // A line whose piece runs on across the start of a column only one piece
  // showed: its words go on there, set a space apart ("... the commands
  // take two" under a line whose last word "and" stands out at the end of
  // a justified line, beside names in the margin). That column is a word
  // of a line of text, and this line no row of a table.
  auto runs_across_lone_track = [&](const ProjectedLine& l) {
    for (const auto& it : l.items) {
      if (is_blank(it.text)) continue;
      const float r = it.x + std::max(it.width, 0.0f);
      bool first = true;
      for (size_t k = 0; k < t; ++k) {
        if (it.x - 6 > tracks[k] || tracks[k] > r + 6) continue;
        if (!first && seen_once[k]) return true;
        first = false;
      }
    }
    return false;
  };
  size_t baseline = split_cells(lines[s]).size();
  if (dbg)
    diagnostic_printf("[tbl-inferred try @%zu \"%s\"] tracks=%zu baseline=%zu xs=[%s]\n", s,
                      item_texts40(lines[s]).c_str(), t, baseline, position_list(tracks).c_str());
  auto bail = [&](const std::string& why) -> std::optional<TableRegion> {
    if (dbg)
      diagnostic_printf("[tbl-inferred bail @%zu \"%s\"] %s\n", s, item_texts40(lines[s]).c_str(),
                        why.c_str());
    return std::nullopt;
  };
  if (t < 3) return bail("tracks " + std::to_string(t) + " < MIN_COLUMNS");
  if (baseline >= t && !full_first)
    return bail("tracks " + std::to_string(t) + " <= baseline " + std::to_string(baseline));
  float min_gap = std::numeric_limits<float>::infinity();
  for (size_t i = 1; i < t; ++i) min_gap = std::min(min_gap, tracks[i] - tracks[i - 1]);
  float need = std::max(1.5f * line_size(lines[s]), 12.0f);
  if (min_gap < need) {
    char buf[96];
    std::snprintf(buf, sizeof buf, "min_gap %.1f < %.1f", min_gap, need);
    return bail(buf);
  }
  std::optional<size_t> body;
  for (size_t b = s, examined = 0; b < n && examined < 12; ++b, ++examined) {
    if (examined > 0 && !lines_adjacent(lines[b - 1], lines[b])) break;
    const auto& l = lines[b];
    if (non_blank_items(l) < t) continue;
    bool strong = true;
    for (auto& it : l.items) {
      if (is_blank(it.text)) continue;
      size_t cov = 0;
      for (float p : tracks)
        if (it.x - 6 <= p && p <= it.x + std::max(it.width, 0.0f) + 6) ++cov;
      if (cov != 1) strong = false;
    }
    if (strong) {
      body = b;
      break;
    }
  }
  // Rows whose cells wrap over unequal numbers of lines, the shorter ones
  // centred down the row, fill no line with every column ("1F9D4 1F3FB"
  // over a name, a description and a version, "200D 2640 FE0F" under):
  // the first row read round its wrapped cells with every column filled
  // opens the body, its lines all taken. A listing's numbered lines beside
  // a column of text are no such row.
  std::optional<std::pair<TableRow, size_t>> round_body;  // and the line after its last
  if (!body)
    for (size_t b = s, examined = 0; b + 2 < n && examined < 12; ++b, ++examined) {
      if (examined > 0 && !lines_adjacent(lines[b - 1], lines[b])) break;
      auto row = row_of_centred_cells(lines, b, tracks, rules);
      if (!row)
        if (auto r = row_round_two_line_cell(lines, b, tracks)) row.emplace(std::move(*r), b + 3);
      if (!row)
        if (auto r = row_round_wrapped_cells(lines, b, tracks)) row.emplace(std::move(*r), b + 3);
      bool numbered = false;
      for (size_t q = b; row && q < row->second && !numbered; ++q) numbered = opens_with_line_number(lines[q]);
      if (row && !numbered &&
          std::all_of(row->first.cells.begin(), row->first.cells.end(),
                      [](const TableCell& c) { return !c.text.empty(); })) {
        body = b;
        round_body = std::move(row);
        break;
      }
    }
  if (!body) return bail("no strong body row in window");
  auto cells = round_body ? std::optional(round_body->first.cells) : assign_row_cells(lines[*body].items, tracks);
  if (!cells) return bail("body row cells unassignable");
  size_t populated = 0;
  for (auto& c : *cells)
    if (!c.text.empty()) ++populated;
  if (populated < 3) return bail("body populated cells < MIN_COLUMNS");
  std::vector<TableRow> rows{TableRow{round_body ? round_body->first.line : *body, *cells}};
  // Every line a row began or a wrapped cell went on: their spacing is the
  // table's line spacing, however tall a row.
  std::vector<TableRow> spacing{TableRow{*body, {}}};
  const size_t after_body = round_body ? round_body->second : *body + 1;
  for (size_t q = *body + 1; q < after_body; ++q) spacing.push_back(TableRow{q, {}});
  // The lines of rows read round their wrapped cells but their middle
  // ones: set half a line apart, they step as no rows do, and the rows'
  // spacing is taken without them.
  std::vector<size_t> half_steps;
  for (size_t q = *body; q < after_body; ++q)
    if (round_body && q != round_body->first.line) half_steps.push_back(q);
  // Lines all in a typewriter face so far are a listing whose comments line
  // up in columns: a line of one piece there is the listing's next line.
  auto all_code = [](const ProjectedLine& l) {
    return std::all_of(l.items.begin(), l.items.end(),
                       [](const TextItem& it) { return is_blank(it.text) || item_style(it).code; });
  };
  bool listing = all_code(lines[*body]);
  // So are they with their numbers in the text's face beside them.
  auto code_line = [](const ProjectedLine& l) { return code_share(l) >= 0.9; };
  bool numbered_listing = code_line(lines[*body]) && opens_with_line_number(lines[*body]);
  size_t end = n;
  for (size_t u = after_body; u < n; ++u) {
    // A line beyond the last column stays with the row it stands by.
    if (lines[u].x > tracks.back() + 8) {
      auto& cells = rows.back().cells;
      if (!cells.empty()) append_cell_line(cells.back().text, std::string(trim(lines[u].text)));
      continue;
    }
    if (!lines_adjacent(lines[spacing.back().line], lines[u])) {
      end = u;
      break;
    }
    if (runs_across_lone_track(lines[u])) {
      end = u;
      break;
    }
    auto rc = assign_row_cells(lines[u].items, tracks);
    // A line of prose under a listing's rows, in the text's larger face
    // (the sentence between two listings), is no piece of a row: the rows
    // end above it.
    if (!rc && numbered_listing && code_share(lines[u]) <= 0.5 && worded_line(lines[u]) &&
        line_size(lines[u]) > 1.05f * line_size(lines[u - 1])) {
      end = u;
      break;
    }
    listing = listing && all_code(lines[u]);
    numbered_listing = numbered_listing && code_line(lines[u]);
    // A row of cells set about its middle, one over three lines or more:
    // its lines tell a listing as lines read one by one do.
    if (auto row = row_of_centred_cells(lines, u, tracks, rules)) {
      // Under a body read so, the same: its lines step as its first row's.
      if (round_body)
        for (size_t q = u; q < row->second; ++q)
          if (q != row->first.line) half_steps.push_back(q);
      u = take_centred_row(std::move(*row), u, rows, spacing, [&](size_t q) {
        listing = listing && all_code(lines[q]);
        numbered_listing = numbered_listing && code_line(lines[q]);
      });
      continue;
    }
    // A cell of two lines in a row set about its middle: a piece alone,
    // the row's other cells one line under it with that column empty, and
    // a piece alone again, both centred alike in that column ("1F636 200D"
    // over "1F32B FE0F" beside a name), are that row with the cell's lines.
    if (!rc && u + 2 < n) {
      if (auto row = row_round_two_line_cell(lines, u, tracks)) {
        rows.push_back(std::move(*row));
        spacing.push_back(TableRow{u + 1, {}});
        u += 2;
        continue;
      }
    }
    // Else cells of a row wrapped onto two lines, the row's others
    // between: the three lines step as lines read one by one do.
    if (u + 2 < n) {
      if (auto row = row_round_wrapped_cells(lines, u, tracks)) {
        rows.push_back(std::move(*row));
        for (size_t q = u; q < u + 3; ++q) spacing.push_back(TableRow{q, {}});
        half_steps.insert(half_steps.end(), {u, u + 2});
        u += 2;
        continue;
      }
    }
    // One piece alone under a later column whose cell above breaks off
    // after a comma or a dash ("1.1," over "1.2,", "under-" over "bar"), or
    // runs on in lower case from lower case ("tick in" over "top corner"),
    // is that cell's text going on: it stays in the row above.
    if (!rc && non_blank_items(lines[u]) == 1) {
      auto k = std::find_if(tracks.begin() + 1, tracks.end(),
                            [&](float p) { return std::fabs(lines[u].x - p) <= 6; });
      auto& cells = rows.back().cells;
      size_t at = static_cast<size_t>(k - tracks.begin());
      if (k != tracks.end() && at < cells.size()) {
        auto above = trim_end(cells[at].text);
        auto next = trim(lines[u].text);
        bool broken_off = !above.empty() && (above.back() == ',' || above.back() == '-' ||
                                             above.ends_with("\u2013") || above.ends_with("\u2014"));
        bool runs_on = !above.empty() && !next.empty() && above.back() >= 'a' && above.back() <= 'z' &&
                       next.front() >= 'a' && next.front() <= 'z';
        if (broken_off || runs_on) {
          append_cell_line(cells[at].text, std::string(next));
          spacing.push_back(TableRow{u, {}});
          continue;
        }
      }
    }
    // A last cell centred on its row over more lines than the row's other
    // cells: its first lines stand over the row's line, under the row above
    // across the white that parts the rows, wider than the cell's own
    // leading. They open the row under them.
    if (!rc && !listing && non_blank_items(lines[u]) == 1 && std::fabs(lines[u].x - tracks.back()) <= 6 &&
        u + 1 < n) {
      const float x0 = lines[u].x;
      auto step = [&](size_t q) { return top_from(lines[q], x0) - top_from(lines[q - 1], x0); };
      const float pitch = step(u + 1);
      size_t w = u + 1;
      while (w < n && w < u + 4 && non_blank_items(lines[w]) == 1 &&
             std::fabs(lines[w].x - lines[u].x) <= 1.5f && std::fabs(step(w) - pitch) <= 1.5f)
        ++w;
      // Each a line of words: a description's, no figures or signs stacked
      // in a column.
      bool worded = true;
      for (size_t q = u + 1; q < w && q < n; ++q) worded = worded && count_letter_runs(lines[q].text, 2) >= 2;
      if (worded && opens_centred_cell(lines, spacing.back().line, u, x0) && w < n && w < u + 4 &&
          step(w) > 0 && step(w) <= pitch + 1.5f && lines_adjacent(lines[w - 1], lines[w]))
        if (auto row = assign_row_cells(lines[w].items, tracks);
            row &&
            std::all_of(row->begin(), row->end(), [](const TableCell& c) { return !c.text.empty(); }) &&
            std::fabs(row->back().x0 - lines[u].x) <= 1.5f) {
          std::string text;
          for (size_t q = u; q < w; ++q) append_cell_line(text, std::string(trim(lines[q].text)));
          append_cell_line(text, row->back().text);
          row->back().text = std::move(text);
          rows.push_back(TableRow{w, std::move(*row)});
          for (size_t q = u; q <= w; ++q) spacing.push_back(TableRow{q, {}});
          u = w;
          continue;
        }
    }
    if (!rc) {
      auto lone = listing ? std::nullopt : lone_piece_in_column(lines[u], tracks);
      // A cell's next line follows at the table's leading: a piece alone
      // under the first column, further below the line over it than half
      // as much again as the widest step between the rows (a heading after
      // the table, "References" under the last key), is no line of the
      // row above; the rows end over it.
      if (lone && !lone->own_row && lone->column == 0 && spacing.size() >= 3) {
        float widest = 0;
        for (size_t i = 1; i < spacing.size(); ++i)
          widest = std::max(widest, lines[spacing[i].line].y - lines[spacing[i - 1].line].y);
        if (widest > 0 && lines[u].y - lines[spacing.back().line].y > 1.5f * widest) lone.reset();
      }
      if (lone) {
        if (lone->own_row) {
          std::vector<TableCell> cells;
          for (float p : tracks) cells.push_back(TableCell{"", p, p, false});
          cells[lone->column].text = lone->text;
          rows.push_back(TableRow{u, std::move(cells)});
        } else {
          append_cell_line(rows.back().cells[lone->column].text, lone->text);
        }
        spacing.push_back(TableRow{u, {}});
        continue;
      }
      if (dbg)
        diagnostic_printf("[tbl-inferred trunc @%zu \"%s\"] row unassignable\n", u,
                          item_texts40(lines[u]).c_str());
      end = u;
      break;
    }
    bool all_empty = std::all_of(rc->begin(), rc->end(), [](const TableCell& c) { return c.text.empty(); });
    if (all_empty) {
      end = u;
      break;
    }
    // A bold head's cells wrapped over two lines ("new" over "inputs"): a
    // bold line right under a bold first row, some columns left empty, the
    // line under it in the body's face, is the head's second line, however
    // close the body's rows follow each other.
    if (rows.size() == 1 && head_goes_on(lines, rows[0], u)) {
      for (size_t q = 0; q < rc->size() && q < rows[0].cells.size(); ++q)
        if (!(*rc)[q].text.empty()) append_cell_line(rows[0].cells[q].text, (*rc)[q].text);
      continue;
    }
    rows.push_back(TableRow{u, std::move(*rc)});
    spacing.push_back(TableRow{u, {}});
  }
  if (rows.size() < 2) return bail("rows " + std::to_string(rows.size()) + " < MIN_ROWS");
  if (rows.size() == 2 && *body > s) return bail("advanced body_start but only 2 rows");
  if (entry_lines_by_leaders(rows)) return bail("two rows, one an entry's line run to its page by leaders");
  // Rows each run by leaders to its page, an entry's first line between
  // them (a change history's column), are entries here as in a run of rows.
  RowsToPages rows_to_pages(rows);
  if (entries_run_to_pages(rows, lines, *body, end, column_extent(lines, *body, end), rows_to_pages))
    return bail("rows run by leaders to pages, entries between");
  if (rows_all_entries_to_pages(rows, rows_to_pages)) return bail("rows each an entry run by leaders to its pages");
  auto paced = spacing;
  std::erase_if(paced, [&](const TableRow& r) {
    return std::find(half_steps.begin(), half_steps.end(), r.line) != half_steps.end();
  });
  float cv = row_spacing_cv(paced, lines);
  if (cv > 0.5f) {
    char buf[64];
    std::snprintf(buf, sizeof buf, "row spacing cv %.2f > 0.5", cv);
    return bail(buf);
  }
  std::vector<Span> spans;
  for (float p : tracks) spans.push_back({p, p});
  bool all_bold_first = std::all_of(rows[0].cells.begin(), rows[0].cells.end(),
                                    [](const TableCell& c) { return c.bold && !c.text.empty(); });
  auto table = build_inferred_table(lines, *body, lower_bound, std::move(rows), spans, t, end, all_bold_first);
  if (table && counting_code_lines(lines, table->first_line, table->end_line))
    return bail("rows a numbered listing's lines counting on");
  return table;
}

TableCell to_cell(const LineFragment& f) { return TableCell{f.text, f.x0, f.x1, f.bold}; }

// A bracket opened in one piece of a line and closed in a later piece ties
// the pieces into one phrase: the gaps between them are the wide spaces of
// a line set by hand ("\cdotB  ·  (cf. \cdot  ·)"), not a table's columns,
// whose cells each hold their own brackets. The bracket opens before text
// in its piece and closes after text in the other: a table of delimiters
// ("(" in one cell, ")" in the next) has brackets with nothing inside. Rows
// that run a bracket across their gaps, two or more and a quarter of the
// region's lines, make the region lines of text.
bool brackets_run_across_cells(const std::vector<ProjectedLine>& lines, const TableRegion& r) {
  if (r.block.type != BlockType::Table) return false;
  auto opener = [](char c) { return c == '(' || c == '['; };
  auto closer = [](char c) { return c == ')' || c == ']'; };
  // Whether the piece leaves a bracket open with text after it.
  auto leaves_open = [&](std::string_view s) {
    int depth = 0;
    bool text_after = false;
    for (char c : s) {
      if (opener(c)) {
        if (depth == 0) text_after = false;
        ++depth;
      } else if (closer(c)) {
        if (depth > 0) --depth;
      } else if (depth > 0 && c != ' ') {
        text_after = true;
      }
    }
    return depth > 0 && text_after;
  };
  // Whether the piece closes a bracket it did not open, after text.
  auto closes_after_text = [&](std::string_view s) {
    int depth = 0;
    bool text_before = false;
    for (char c : s) {
      if (opener(c)) {
        ++depth;
      } else if (closer(c)) {
        if (depth == 0) return text_before;
        --depth;
      } else if (c != ' ') {
        text_before = true;
      }
    }
    return false;
  };
  size_t across = 0, counted = 0;
  for (size_t k = r.first_line; k < r.end_line && k < lines.size(); ++k) {
    auto frags = split_cells(lines[k]);
    if (frags.empty()) continue;
    ++counted;
    for (size_t i = 0; i + 1 < frags.size(); ++i) {
      if (!leaves_open(frags[i].text)) continue;
      bool closed = false;
      for (size_t j = i + 1; j < frags.size() && !closed; ++j) closed = closes_after_text(frags[j].text);
      if (closed) {
        ++across;
        break;
      }
    }
  }
  return across >= 2 && 4 * across >= counted;
}

// Justified prose stretched wide sets white between its words, but the
// white of one line falls on the words of the next: a table's column gaps
// line up from row to row. Rows of two pieces or more, two of them at least,
// none of whose gaps meets a gap of another row, are lines of text when
// their gaps stand between words (a glyph chart's samples are no words).
bool gaps_run_into_words(const std::vector<ProjectedLine>& lines, const TableRegion& r) {
  if (r.block.type != BlockType::Table) return false;
  auto word_end = [](std::string_view t) {
    if (t.empty()) return false;
    unsigned char c = static_cast<unsigned char>(t.back());
    return std::isalnum(c) || std::strchr(",;:.)}]\"'", c) || t.ends_with("\u201D") || t.ends_with("\u2019");
  };
  auto word_start = [](std::string_view t) {
    if (t.empty()) return false;
    unsigned char c = static_cast<unsigned char>(t.front());
    return std::isalnum(c) || std::strchr("(\\\"'`", c) || t.starts_with("\u201C") || t.starts_with("\u201D");
  };
  std::vector<std::vector<Span>> rows;
  size_t gaps_seen = 0, between_words = 0;
  std::vector<float> lefts, rights;
  for (size_t k = r.first_line; k < r.end_line && k < lines.size(); ++k) {
    auto frags = split_cells(lines[k]);
    if (frags.size() < 2) continue;
    std::vector<Span> gaps;
    for (size_t i = 0; i + 1 < frags.size(); ++i) {
      gaps.push_back({frags[i].x1, frags[i + 1].x0});
      ++gaps_seen;
      between_words += word_end(trim(frags[i].text)) && word_start(trim(frags[i + 1].text));
    }
    rows.push_back(std::move(gaps));
    lefts.push_back(frags.front().x0), rights.push_back(frags.back().x1);
  }
  if (rows.size() < 2 || 3 * between_words < 2 * gaps_seen) return false;
  auto meet = [&](size_t a, size_t b) {
    for (const Span& g : rows[a])
      for (const Span& h : rows[b])
        if (g.first < h.second && h.first < g.second) return true;
    return false;
  };
  // Whether each row's gaps meet another row's, each pair tried once.
  std::vector<bool> met(rows.size(), false);
  for (size_t a = 0; a < rows.size(); ++a)
    for (size_t b = a + 1; b < rows.size(); ++b)
      if ((!met[a] || !met[b]) && meet(a, b)) met[a] = met[b] = true;
  const bool any_meet = std::find(met.begin(), met.end(), true) != met.end();
  const bool one_alone = std::find(met.begin(), met.end(), false) != met.end();
  if (!any_meet) return true;
  const float left = *std::min_element(lefts.begin(), lefts.end()),
              right = *std::max_element(rights.begin(), rights.end());
  bool flush_both = true;
  for (size_t i = 0; i < lefts.size(); ++i)
    flush_both = flush_both && lefts[i] - left < 1.5f && right - rights[i] < 1.5f;
  // Lines justified to one measure, three at least, may have two gaps meet
  // by chance; a table's column gaps are shared by every row, so a row whose
  // gaps meet those of no other row shows the lines are text.
  return rows.size() >= 3 && one_alone && flush_both && between_words == gaps_seen;
}

// A justified paragraph whose word spaces are stretched wide (long
// typewriter names that cannot break) may line up its gaps from line to
// line by chance, so that no row stands alone. One of its lines breaks a
// word at its end, the hyphen flush with the lines' right edge, and the
// next line opens flush left with the word's lower-case rest ("no out-"
// over "put."): a paragraph's lines. A table's cell wraps inside its own
// column. The word may be a compound broken at its own hyphen after a
// name in capitals ("LATEX-" over "documenten"), and a narrow column's
// paragraph may give two such lines only ("You declare a pat-" over
// "tern for a line style").
bool word_broken_over_rows(const std::vector<ProjectedLine>& lines, const TableRegion& r) {
  if (r.block.type != BlockType::Table) return false;
  const size_t end = std::min(r.end_line, lines.size());
  if (end < r.first_line + 2) return false;
  std::vector<std::vector<LineFragment>> frags;
  float left = std::numeric_limits<float>::infinity(), right = -std::numeric_limits<float>::infinity();
  for (size_t k = r.first_line; k < end; ++k) {
    frags.push_back(split_cells(lines[k]));
    if (frags.back().empty()) continue;
    if (k > r.first_line) left = std::min(left, frags.back().front().x0);
    right = std::max(right, frags.back().back().x1);
  }
  // The first line may hang a name in the margin before the paragraph (a
  // documented macro's name set out to the left); its text then opens with
  // a word flush with the lines under it.
  if (const auto& top = frags.front(); !top.empty() && !(top.front().x0 >= left - 1.5f)) {
    const auto& l = lines[r.first_line];
    auto at_left = [&](const TextItem& it) { return !is_blank(it.text) && std::fabs(it.x - left) < 1.5f; };
    bool hung = std::any_of(l.items.begin(), l.items.end(), at_left);
    // The name and the paragraph's first word may have been glued into one
    // piece: the runs it was glued from tell.
    for (const auto& runs : l.components) hung = hung || std::any_of(runs.begin(), runs.end(), at_left);
    if (!hung) left = top.front().x0;
  } else if (!top.empty()) {
    left = std::min(left, top.front().x0);
  }
  // Justified: every line but the last flush with both edges, the right
  // one within three points (a line's last glyph, a comma or an "f", ends
  // short of the measure by its side bearing). A head over its columns, or
  // tables side by side with a wrapped cell, are not. A line of one word
  // has no space to stretch and stops short ("„Weidegold“-" on a narrow
  // measure).
  auto one_word_line = [&](size_t k) {
    return frags[k].size() == 1 && trim(frags[k].front().text).find(' ') == std::string_view::npos;
  };
  // The rows may hold two paragraphs' lines: a paragraph's last line stops
  // short where the next line, its paragraph's first, is set in by an
  // indent of two ems at most, as the rows' first line may be.
  auto short_of = [&](size_t k) {
    return !frags[k].empty() && right - frags[k].back().x1 >= 3.0f && !one_word_line(k);
  };
  auto indent_of = [&](size_t k) { return frags[k].empty() ? 0.0f : frags[k].front().x0 - left; };
  // The first line may be set in further, after a mark drawn before the
  // paragraph (a box's coloured square), when it reaches the measure.
  auto opens_paragraph = [&](size_t k) {
    if (k == 0 && !short_of(0) && indent_of(0) <= 0.25f * (right - left)) return true;
    return (k == 0 || short_of(k - 1)) && indent_of(k) <= 2 * line_size(lines[r.first_line + k]);
  };
  for (size_t k = 0; k + 1 < frags.size(); ++k)
    if (!frags[k].empty() && ((indent_of(k) >= 1.5f && !opens_paragraph(k)) ||
                              (short_of(k) && !(indent_of(k + 1) >= 1.5f && opens_paragraph(k + 1)))))
      return false;
  // Two lines tell only when both reach the measure and are parted at
  // every space, one word a piece: a note in the margin beside two lines
  // of a paragraph is a piece of words of its own.
  if (frags.size() == 2) {
    if (frags[1].empty() || right - frags[1].back().x1 >= 3.0f || indent_of(1) >= 1.5f) return false;
    for (const auto& line : frags)
      for (const auto& f : line)
        if (trim(f.text).find(' ') != std::string_view::npos) return false;
  }
  for (size_t k = 0; k + 1 < frags.size(); ++k) {
    const auto &a = frags[k], &b = frags[k + 1];
    // A line of a few words may have been read as one piece, its spaces
    // no wider than the rows' gaps elsewhere ("Nam lacus li-").
    if (a.empty() || b.empty() || (a.size() < 2 && trim(a.front().text).find(' ') == std::string_view::npos))
      continue;
    std::string_view t = trim(a.back().text), n = trim(b.front().text);
    if (t.size() < 3 || t.back() != '-' || !is_alpha(last_char(t.substr(0, t.size() - 1))) || n.empty() ||
        !is_lower(first_char(n)))
      continue;
    if (b.front().x0 - left < 1.5f) return true;
  }
  return false;
}

// A bibliography's entries, each opening with its label run into its first
// words ("[2] Boris Veytsman and"), its further lines hung under those
// words: an address too long to break pushed onto the entry's next line
// stretches the words of the line over it wide, and two such entries, or
// one of two or three lines, may set their white one over another. A
// table's label column holds the label alone. So does a bibliography whose
// labels stand in a box of their own ("[Jen95]", then the white to the
// box's edge): there the label is a citation's (a figure in it, no
// commas or spaces), and the words after every such label open where the
// entries' further lines are hung. A label set further along a line is a
// second column's.
bool bibliography_entry_rows(const std::vector<ProjectedLine>& lines, const TableRegion& r) {
  if (r.block.type != BlockType::Table) return false;
  const size_t end = std::min(r.end_line, lines.size());
  if (end < r.first_line + 2) return false;
  // The label and the words after it in one piece: its length in bytes.
  auto label = [](std::string_view t) -> size_t {
    t = trim(t);
    if (t.size() < 3 || t[0] != '[') return 0;
    const size_t close = t.find(']');
    if (close == std::string_view::npos || close < 2 || close > 12) return 0;
    for (size_t i = 1; i < close; ++i)
      if (t[i] == ' ' || t[i] == '[') return 0;
    if (close + 2 >= t.size() || t[close + 1] != ' ' || t[close + 2] == ' ') return 0;
    return close + 1;
  };
  // A citation's label alone in its piece: letters, figures and a plus
  // ("[Knu+92]"), a figure at least.
  auto lone_label = [](std::string_view t) {
    const auto inside = bracketed(t, 10);
    if (!inside) return false;
    bool figure = false;
    for (char c : *inside) {
      const bool letter = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
      if (!letter && !is_ascii_digit(c) && c != '+') return false;
      figure = figure || is_ascii_digit(c);
    }
    return figure;
  };
  std::optional<float> entry_left, hung_left, words_left;
  size_t entries = 0, rows = 0;
  // The rows may open on an entry's hung line, the entry's first lines
  // read as text above them: the label opening it, right over its hung
  // lines at the entry's line spacing, tells the entries' left edge.
  if (const auto top = split_cells(lines[r.first_line]);
      !top.empty() && !(top.size() >= 2 && lone_label(top.front().text)) && label(top.front().text) == 0) {
    for (size_t j = r.first_line; j-- > 0 && j + 6 > r.first_line;) {
      const auto& below = lines[j + 1];
      if (below.y - lines[j].y > 1.6f * std::max(below.height, 1.0f)) return false;
      const auto frags = split_cells(lines[j]);
      if (frags.empty()) return false;
      if (label(frags.front().text) > 0 && frags.front().x0 + 0.8f * line_size(lines[j]) <= top.front().x0) {
        entry_left = frags.front().x0;
        break;
      }
      if (std::fabs(frags.front().x0 - top.front().x0) > 1.5f) return false;
    }
    if (!entry_left) return false;
  }
  for (size_t k = r.first_line; k < end; ++k) {
    auto frags = split_cells(lines[k]);
    if (frags.empty()) continue;
    const float em = line_size(lines[k]);
    const bool alone = frags.size() >= 2 && lone_label(frags.front().text);
    const bool opens = alone || label(frags.front().text) > 0;
    // A label further along the line opens an entry of the next column (a
    // bibliography set in two): its lines are read across, no entries.
    for (size_t f = 1; f < frags.size(); ++f)
      if (label(frags[f].text) > 0 || lone_label(frags[f].text)) return false;
    rows += frags.size() >= 2 ? 1 : 0;
    if (opens) {
      if (entry_left && std::fabs(frags.front().x0 - *entry_left) > 1.5f) return false;
      entry_left = frags.front().x0;
      if (alone) {
        if (words_left && std::fabs(frags[1].x0 - *words_left) > 1.5f) return false;
        words_left = frags[1].x0;
      }
      ++entries;
      continue;
    }
    // Hung under the entry's words: set in by an em at least, every such
    // line at one indent.
    if (!(frags.front().x0 >= *entry_left + 0.8f * em)) return false;
    if (hung_left && std::fabs(frags.front().x0 - *hung_left) > 1.5f) return false;
    hung_left = frags.front().x0;
  }
  if (words_left && hung_left && std::fabs(*words_left - *hung_left) > 1.5f) return false;
  return entries >= 1 && rows >= 1 && hung_left.has_value();
}

// An index entry's references run on over lines set out wide (a narrow
// column's justified lines, "370,   393,   420,", or keyed to the files
// indexed, "c2070,   c2072,   c2073,"): every cell a reference that ends in
// the comma before the next, the last one's aside. A table's figures do not
// each end in a comma.
bool references_run_on_in_rows(const TableRegion& r) {
  if (r.block.type != BlockType::Table || r.block.rows.size() < 2) return false;
  std::vector<const std::string*> cells;
  if (r.block.header)
    for (const auto& c : *r.block.header) cells.push_back(&c);
  for (const auto& row : r.block.rows)
    for (const auto& c : row) cells.push_back(&c);
  for (size_t k = 0; k < cells.size(); ++k) {
    const auto t = trim(*cells[k]);
    if (!(page_references_text(t, "") || keyed_references_text(t)) || (k + 1 < cells.size() && !t.ends_with(',')))
      return false;
  }
  return !cells.empty();
}

// A paragraph set in a shape (round a hole, a face's eyes) breaks its
// lines into pieces with wide white between them, and a word may break at
// a piece's end to go on in the next piece of the same line ("indica-",
// then "tive of its"). A table's cell wraps within its own column, never
// into the cell beside it, or a wrapped cell's broken word ends a line
// beside a cell that opens in lower case now and then: twice at least, on
// half the rows. The shape's lines in pieces just over and under the rows
// count with them: the rows taken may be only some of the shape's lines.
bool word_broken_across_a_gap(const std::vector<ProjectedLine>& lines, const TableRegion& r) {
  if (r.block.type != BlockType::Table) return false;
  auto lower = [](char c) { return c >= 'a' && c <= 'z'; };
  const size_t end = std::min(r.end_line, lines.size());
  if (r.first_line >= end) return false;
  size_t from = r.first_line, to = end;
  for (int n = 0; n < 3 && from > 0 && split_cells(lines[from - 1]).size() >= 2; ++n) --from;
  for (int n = 0; n < 3 && to < lines.size() && split_cells(lines[to]).size() >= 2; ++n) ++to;
  size_t rows = 0, broken_rows = 0, broken = 0;
  for (size_t k = from; k < to; ++k) {
    auto frags = split_cells(lines[k]);
    if (frags.size() < 2) continue;
    ++rows;
    size_t here = 0;
    for (size_t i = 0; i + 1 < frags.size(); ++i) {
      std::string_view t = trim(frags[i].text), n = trim(frags[i + 1].text);
      if (t.size() >= 3 && t.back() == '-' && lower(t[t.size() - 2]) && lower(t[t.size() - 3]) &&
          !n.empty() && lower(n.front()))
        ++here;
    }
    broken += here;
    broken_rows += here > 0 ? 1 : 0;
  }
  return broken >= 2 && 2 * broken_rows >= rows;
}

// A narrow column of justified text stretches its word spaces wide, and
// two or three of its lines may set their white one over another by chance
// ("leo.    Cras    viverra" over "metus    rhoncus    sem."). Those rows
// are lines of the paragraph around them: each fills the measure of the
// lines right over and under it (the wider of them), flush with both
// edges (the first at most set in by a paragraph's indent), and those lines
// follow at the rows' own spacing and size, and their cells hold words. A
// table set in the text stands apart from it, or its cells leave its rows
// ragged.
bool rows_fill_paragraph_measure(const std::vector<ProjectedLine>& lines, const TableRegion& r) {
  if (r.block.type != BlockType::Table) return false;
  const size_t a = r.first_line, b = std::min(r.end_line, lines.size());
  if (b < a + 2) return false;
  const auto& first = lines[a];
  const float step = lines[a + 1].y - first.y, size = line_size(first);
  if (!(step > 0)) return false;
  // A line at the rows' spacing and size right over or under them, and
  // the measure it sets.
  auto neighbour = [&](size_t k, size_t next) {
    const auto &l = lines[k], &n = lines[next];
    return std::fabs(std::fabs(n.y - l.y) - step) <= 0.1f * step && std::fabs(line_size(l) - size) <= 0.5f;
  };
  // A line short of the rows' right edge that ends its sentence is a
  // paragraph's last line: it sets only the left edge, the rows their right.
  float rows_right = -std::numeric_limits<float>::infinity();
  for (size_t k = a; k < b; ++k) rows_right = std::max(rows_right, lines[k].x + lines[k].width);
  auto extent = [&](const ProjectedLine& l) {
    const float right = l.x + l.width;
    const char32_t end = last_char(trim(l.text));
    const bool last = right < rows_right - 1.5f && (end == U'.' || end == U'!' || end == U'?' || end == U':');
    return std::pair{l.x, last ? rows_right : right};
  };
  std::optional<std::pair<float, float>> measure;
  if (a > 0 && neighbour(a - 1, a)) measure = extent(lines[a - 1]);
  if (b < lines.size() && neighbour(b, b - 1)) {
    const std::pair<float, float> under = extent(lines[b]);
    // A paragraph's short last line over the rows sets only their left edge.
    measure = measure
                  ? std::pair{std::min(measure->first, under.first), std::max(measure->second, under.second)}
                  : under;
  }
  if (!measure) return false;
  // The white between the pieces of a line around the rows falls on the
  // rows' words, as a paragraph's stretched spaces do; a line of the same
  // table left out of it has as many pieces as the rows have cells, its
  // white where theirs is.
  auto gaps_of = [&](size_t k) {
    std::vector<Span> gaps;
    const auto frags = split_cells(lines[k]);
    for (size_t i = 0; i + 1 < frags.size(); ++i) gaps.push_back({frags[i].x1, frags[i + 1].x0});
    return gaps;
  };
  std::vector<Span> row_gaps;
  for (size_t k = a; k < b; ++k)
    for (const Span& g : gaps_of(k)) row_gaps.push_back(g);
  for (size_t k : {a > 0 ? a - 1 : b, b}) {
    if (k >= lines.size()) continue;
    const auto gaps = gaps_of(k);
    if (gaps.empty() || gaps.size() + 1 != r.block.column_count()) continue;
    if (std::all_of(gaps.begin(), gaps.end(), [&](const Span& g) {
          return std::any_of(row_gaps.begin(), row_gaps.end(),
                             [&](const Span& h) { return g.first < h.second && h.first < g.second; });
        }))
      return false;
  }
  // Words in the cells, as a paragraph's lines hold: a table of figures
  // set to the measure under its head is none.
  size_t cells = 0, worded = 0;
  for (const auto& row : r.block.rows)
    for (const auto& c : row) {
      if (trim(c).empty()) continue;
      ++cells;
      size_t run = 0, best = 0;
      for (char32_t ch : utf8_decode(c)) best = std::max(best, run = is_alpha(ch) ? run + 1 : 0);
      worded += best >= 2;
    }
  if (cells == 0 || 5 * worded < 4 * cells) return false;
  // The rows' last line may be the paragraph's own last one, short of the
  // right edge and ending its sentence, where the next paragraph starts
  // set in under it.
  auto ends_paragraph = [&](const ProjectedLine& l) {
    const char32_t end = last_char(trim(l.text));
    if (!(end == U'.' || end == U'!' || end == U'?' || end == U':')) return false;
    if (b >= lines.size()) return true;
    const float in = lines[b].x - measure->first;
    return neighbour(b, b - 1) && in > 1.5f && in <= 2 * size;
  };
  for (size_t k = a; k < b; ++k) {
    const auto& l = lines[k];
    if (k + 1 < b && std::fabs(lines[k + 1].y - l.y - step) > 0.1f * step) return false;
    if (std::fabs(line_size(l) - size) > 0.5f) return false;
    const float in = l.x - measure->first;
    if (in < -1.5f || in > (k == a ? 2 * size : 1.5f)) return false;
    const float short_by = measure->second - (l.x + l.width);
    if (std::fabs(short_by) > 1.5f && !(k + 1 == b && k > a && short_by > 0 && ends_paragraph(l)))
      return false;
  }
  return true;
}

// The lines of a paragraph set in a shape round a hole, read as rows: the
// white of the hole parts each line in two, but the lines' outer edges
// step in or out from one line to the next, as no table's first and last
// columns do, and a whole line of the paragraph runs on over or under them
// at their spacing, across the white.
bool shaped_paragraph_rows(const std::vector<ProjectedLine>& lines, const TableRegion& r) {
  if (r.block.type != BlockType::Table) return false;
  const size_t a = r.first_line, b = std::min(r.end_line, lines.size());
  if (b < a + 4) return false;
  // The lines are prose, five words or more on most of them.
  size_t worded = 0;
  for (size_t k = a; k < b; ++k) {
    worded += whitespace_words(lines[k].text) >= 5;
  }
  if (3 * worded < 2 * (b - a)) return false;
  size_t stepped = 0;
  for (size_t k = a + 1; k < b; ++k) {
    const auto &u = lines[k - 1], &l = lines[k];
    stepped += std::fabs(l.x - u.x) > 1.5f && std::fabs(l.x + l.width - (u.x + u.width)) > 1.5f;
  }
  if (3 * stepped < 2 * (b - a - 1)) return false;
  // A shape's edge runs smooth: each step under two ems, turning back once
  // at most (in, then out again round the hole).
  auto smooth = [&](auto edge) {
    int turns = 0, last = 0;
    for (size_t k = a + 1; k < b; ++k) {
      const float d = edge(lines[k]) - edge(lines[k - 1]);
      if (std::fabs(d) > 2 * std::max(line_size(lines[k]), 1.0f)) return false;
      const int sign = d > 1.5f ? 1 : d < -1.5f ? -1 : 0;
      if (sign != 0 && last != 0 && sign != last) ++turns;
      if (sign != 0) last = sign;
    }
    return turns <= 1;
  };
  if (!smooth([](const ProjectedLine& l) { return l.x; }) ||
      !smooth([](const ProjectedLine& l) { return l.x + l.width; }))
    return false;
  // The white between the rows' pieces, where every row has some.
  float gap_lo = -std::numeric_limits<float>::infinity(), gap_hi = std::numeric_limits<float>::infinity();
  for (size_t k = a; k < b; ++k) {
    const auto cells = split_cells(lines[k]);
    if (cells.size() < 2) continue;
    // The widest white of the line.
    float lo = 0, hi = 0;
    for (size_t q = 1; q < cells.size(); ++q)
      if (cells[q].x0 - cells[q - 1].x1 > hi - lo) lo = cells[q - 1].x1, hi = cells[q].x0;
    gap_lo = std::max(gap_lo, lo);
    gap_hi = std::min(gap_hi, hi);
  }
  if (!(gap_lo < gap_hi)) return false;
  const float step = lines[a + 1].y - lines[a].y;
  float left = std::numeric_limits<float>::infinity(), right = -left;
  for (size_t k = a; k < b; ++k)
    left = std::min(left, lines[k].x), right = std::max(right, lines[k].x + lines[k].width);
  // The paragraph's line: one piece as wide as the rows, nearly.
  auto across = [&](size_t k, size_t next) {
    const auto& l = lines[k];
    const auto cells = split_cells(l);
    return cells.size() == 1 && std::fabs(std::fabs(lines[next].y - l.y) - step) <= 0.15f * step &&
           cells[0].x0 < gap_lo && cells[0].x1 > gap_hi && l.width >= 0.6f * (right - left);
  };
  // A line of text found under the rows, read across their columns, is
  // the text after the table.
  return step > 0 && ((a > 0 && across(a - 1, a)) || (b < lines.size() && !r.text_under && across(b, b - 1)));
}

// A tagged list's line justified to its measure, a long name pushed onto
// the next line, stretches its word spaces wide and each as wide as the
// next ("Run  when  a  window  is  resized."): read as cells, it made a
// table of a dozen columns of the list round it, whose lines fill a tag's
// cell and a text's at most. So do a narrow paragraph's lines justified
// wide, a few of them on starts near enough to read as one table's
// columns. A table's columns are shared by its rows, its cells' white as
// wide as the cells leave it; lines parted into five words or more, half
// their gaps or more of one width on each, are justified lines of text
// (five: a narrow description's list of names that cannot break, four
// stretched spaces to a line).
bool justified_lines_make_columns(const std::vector<ProjectedLine>& lines, const TableRegion& r) {
  if (r.block.type != BlockType::Table || r.block.column_count() < 4) return false;
  const size_t end = std::min(r.end_line, lines.size());
  // Its pieces are words, one each, as the stretched spaces part them: a
  // grid's figures, a glyph chart's samples or a row of cells of phrases
  // are none.
  auto justified = [](const std::vector<LineFragment>& wide) {
    if (wide.size() < 5) return false;
    // A word of Hangul set letter-spaced ("이 제 야") is one word too: each
    // of its parts a syllable.
    size_t words = 0;
    for (const auto& f : wide) {
      const auto t = trim(f.text);
      words += letter_count(t) >= 2 && (t.find(' ') == std::string_view::npos ||
                                        spaced_syllables(t, {.ideographs = true, .marks = true}));
    }
    if (4 * words < 3 * wide.size()) return false;
    std::vector<float> gaps;
    for (size_t i = 1; i < wide.size(); ++i) gaps.push_back(wide[i].x0 - wide[i - 1].x1);
    // A piece's end is known to its glyphs' advances only: gaps of one
    // width measure within a tenth or so of each other.
    size_t same = 0;
    for (float g : gaps)
      same = std::max(same, static_cast<size_t>(std::count_if(gaps.begin(), gaps.end(), [&](float h) {
                        return std::fabs(h - g) <= 0.12f * g;
                      })));
    return same >= 3 && 2 * same >= gaps.size();
  };
  size_t counted = 0;
  std::vector<std::vector<LineFragment>> wide;
  for (size_t k = r.first_line; k < end; ++k) {
    auto frags = split_cells(lines[k]);
    if (frags.empty()) continue;
    ++counted;
    if (frags.size() <= 2) continue;
    if (!justified(frags)) return false;
    wide.push_back(std::move(frags));
  }
  if (counted < 2 || wide.empty()) return false;
  // Justified lines end at their measure's edge, each at the one edge,
  // and start their words where their lengths put them; a table's rows
  // of one-word cells (names set in columns, a row of labels evenly
  // spaced, glyphs centred under their heads) end where their last cells
  // do, and start their cells at the columns' starts, shared.
  for (const auto& w : wide)
    if (std::fabs(w.back().x1 - wide.front().back().x1) > 1.5f) return false;
  for (size_t a = 0; a < wide.size(); ++a) {
    size_t shared = 0;
    for (size_t i = 1; i < wide[a].size(); ++i)
      for (size_t b = 0; b < wide.size(); ++b)
        if (b != a && std::any_of(wide[b].begin() + 1, wide[b].end(), [&](const LineFragment& f) {
              return std::fabs(f.x0 - wide[a][i].x0) <= 1.5f;
            })) {
          ++shared;
          break;
        }
    if (3 * shared > wide[a].size() - 1) return false;
  }
  return true;
}

// A list item set justified on a narrow measure (beside a picture, long
// typewriter names that cannot break) stretches its word spaces wide, and
// its lines' white may line up enough to read as a table's columns. The
// item's first line opens with its label hung out left of the lines under
// it and ends at their right edge; those lines start at one hang and end
// at that edge, at the item's own spacing and size, their pieces words. A
// table under an item's line starts its cells apart from the item's text
// or leaves its rows ragged.
bool list_item_lines_justified(const std::vector<ProjectedLine>& lines, const TableRegion& r) {
  if (r.block.type != BlockType::Table) return false;
  const size_t a = r.first_line, b = std::min(r.end_line, lines.size());
  if (b < a + 2) return false;
  auto opens_item = [](const ProjectedLine& l) {
    const auto m = parse_list_marker(trim(l.text));
    return m && is_alpha(first_char(m->rest));
  };
  // The item's first line is the rows' first, or the line right over them.
  size_t item = a;
  if (!opens_item(lines[a])) {
    if (a == 0 || !opens_item(lines[a - 1])) return false;
    item = a - 1;
  }
  const auto& first = lines[item];
  const float step = lines[item + 1].y - first.y, size = line_size(first);
  const float hang = lines[item + 1].x, right = first.x + first.width;
  if (!(step > 0) || !(first.x < hang - 1.5f)) return false;
  size_t pieces = 0, worded = 0;
  for (size_t k = item + 1; k < b; ++k) {
    const auto& l = lines[k];
    if (std::fabs(l.y - lines[k - 1].y - step) > 0.1f * step) return false;
    if (std::fabs(line_size(l) - size) > 0.5f || std::fabs(l.x - hang) > 1.5f) return false;
    // The item's last line may stop short where its sentence ends, and a
    // line of one word has no space to stretch.
    const char32_t end = last_char(trim(l.text));
    const bool last = k + 1 == b && (end == U'.' || end == U'!' || end == U'?');
    const bool one_word = trim(l.text).find(' ') == std::string_view::npos;
    if (std::fabs(l.x + l.width - right) > 1.5f && !((last || one_word) && l.x + l.width < right))
      return false;
    for (const auto& f : split_cells(l)) {
      ++pieces;
      worded += letter_count(trim(f.text)) >= 2;
    }
  }
  return pieces > 0 && 5 * worded >= 4 * pieces;
}

// Whether `t` is one limit of a displayed formula's big operator: one to
// three letters, figures or signs, the math alphabets' letters among them
// ("𝒟", "𝐴", "D").
bool display_limit_text(std::string_view t) {
  if (is_limit_text(t)) return true;
  const auto chars = utf8_decode(trim(t));
  return !chars.empty() && chars.size() <= 3 && std::all_of(chars.begin(), chars.end(), [](char32_t c) {
    return (c < 0x80 && std::isalnum(static_cast<int>(c))) || (c >= U'\U0001D400' && c <= U'\U0001D7FF');
  });
}

// A displayed formula of integrals, their limits set smaller on the line
// under them ("∫ |∂u| ≥ c α ∫ |u| ... ∫ |u|" over "D D A"): read by its
// white, the formula and its limits came out as a table of two rows, the
// second the limits alone. Where every cell of that row is a limit, set
// smaller than the formula, with a big operator on the formula's lines or
// just over them for each, the rows are the formula.
bool display_limits_read_as_row(const std::vector<ProjectedLine>& lines, const TableRegion& r) {
  const auto& b = r.block;
  if (b.type != BlockType::Table || b.rows.size() + (b.header ? 1 : 0) != 2) return false;
  size_t limits = 0;
  for (const auto& c : b.rows.back()) {
    if (trim(c).empty()) continue;
    if (!display_limit_text(c)) return false;
    ++limits;
  }
  const size_t end = std::min(r.end_line, lines.size());
  if (limits < 2 || end <= r.first_line + 1) return false;
  // The limits' line: the region's last, each of its pieces a limit.
  const auto& foot = lines[end - 1];
  if (non_blank_items(foot) != limits ||
      !std::all_of(foot.items.begin(), foot.items.end(),
                   [](const TextItem& it) { return is_blank(it.text) || display_limit_text(it.text); }))
    return false;
  size_t operators = 0;
  float size = 0;
  for (size_t k = r.first_line > 0 ? r.first_line - 1 : 0; k + 1 < end; ++k) {
    for (char32_t c : utf8_decode(lines[k].text)) operators += is_big_operator(c);
    if (k < r.first_line) continue;
    size = std::max(size, line_size(lines[k]));
    // A formula's source set beside what it makes is a listing's line.
    if (std::any_of(lines[k].items.begin(), lines[k].items.end(),
                    [](const TextItem& it) { return !is_blank(it.text) && item_style(it).code; }))
      return false;
  }
  return operators >= limits && line_size(foot) < 0.85f * size;
}

// A head's labels set closer than the white that parts its cells (a glyph
// column's one-letter label a little under an em before the macros'
// label) read as one piece, and the column under the first label then
// falls in the joined cell with the next: a row with a glyph there stops
// the table. The rows under such a head start their pieces at the later
// label's own left edge; where two of the next few rows do, the label
// starts a cell. Only labels at least half the cells' white apart count,
// so that a head's words never part.
std::vector<float> starts_kept_below(const std::vector<ProjectedLine>& lines, size_t s) {
  const auto& head = lines[s];
  const float threshold = cell_white(head);
  const std::vector<const TextItem*> items = cell_items(head);
  std::vector<float> candidates;
  for (size_t i = 1; i < items.size(); ++i) {
    float gap = items[i]->x - (items[i - 1]->x + std::max(items[i - 1]->width, 0.0f));
    if (gap >= 0.5f * threshold && gap <= threshold) candidates.push_back(items[i]->x);
  }
  if (candidates.empty()) return {};
  std::vector<size_t> seen(candidates.size(), 0);
  for (size_t u = s + 1; u < lines.size() && u <= s + 6; ++u) {
    if (lines[u].y <= head.y) continue;
    for (const auto& f : split_cells(lines[u]))
      for (size_t c = 0; c < candidates.size(); ++c)
        if (std::fabs(f.x0 - candidates[c]) <= 1.0f) ++seen[c];
  }
  std::vector<float> kept;
  for (size_t c = 0; c < candidates.size(); ++c)
    if (seen[c] >= 2) kept.push_back(candidates[c]);
  return kept;
}

// Cells of two columns set closer than the white that parts cells (a long
// centred cell beside the next column's, a little under an em apart) read
// as one piece of their row's line, cut below at the column starts inside
// it. The cells start where the row's runs do after such a white, not at
// the start taken from a row above: a centred cell starts short of it, and
// the word space nearest that start by letters fell inside the next cell
// ("Medium Bold Roboto" | "Regular"). Where each start but the first has
// a white of half a cell's or more between the line's runs, the run after
// it opening nearer that start than the starts either side of it, the cut
// is at the one nearest it, so long as every white cut at is wider than
// every other white between the piece's runs (a glyph chart's samples
// stand evenly apart); the bounds are given as `split_text_at` reads them,
// counted by letters. Else, the starts themselves.
std::vector<float> bounds_at_runs_white(const ProjectedLine& line, const LineFragment& f,
                                        const std::vector<float>& contained) {
  std::vector<float> bounds(contained.begin() + 1, contained.end());
  std::vector<const TextItem*> runs;
  for (const TextItem* it : cell_items(line))
    if (it->x >= f.x0 - 0.5f && it->x < f.x1) runs.push_back(it);
  const size_t letters = char_count(f.text);
  const float width = f.x1 - f.x0, least = 0.5f * cell_white(line);
  if (runs.size() < 2 || letters == 0 || !(width > 0)) return bounds;
  // The piece as its runs make it, not one cut from a longer piece before.
  std::string joined;
  for (const TextItem* r : runs) {
    if (!joined.empty()) joined += ' ';
    joined += trim(r->text);
  }
  if (heading_text_normalise(joined) != f.text) return bounds;
  // The white before each run, from the reach of the runs before it.
  std::vector<float> white(runs.size(), -std::numeric_limits<float>::infinity());
  float reach = -std::numeric_limits<float>::infinity();
  for (size_t k = 0; k < runs.size(); ++k) {
    if (k > 0) white[k] = runs[k]->x - reach;
    reach = std::max(reach, runs[k]->x + std::max(runs[k]->width, 0.0f));
  }
  std::vector<size_t> chosen;
  size_t from = 1;  // the first run a cut may open: cuts go left to right
  for (size_t j = 1; j < contained.size(); ++j) {
    const float lo = contained[j - 1], hi = j + 1 < contained.size() ? contained[j + 1] : f.x1;
    std::optional<size_t> best;
    for (size_t k = from; k < runs.size(); ++k)
      if (white[k] >= least && runs[k]->x > (lo + contained[j]) / 2 && runs[k]->x < (contained[j] + hi) / 2 &&
          (!best || std::fabs(runs[k]->x - contained[j]) < std::fabs(runs[*best]->x - contained[j])))
        best = k;
    if (!best) return bounds;
    chosen.push_back(*best);
    from = *best + 1;
  }
  // A glyph chart's samples of one glyph in its faces side by side ("0 0 0
  // 0", "‱ ‱ ‱ ‱ permyriad") by a code: the chart's columns are not its
  // runs', and its rows are read as the columns its head gives. Nor is a
  // run of marks alone (an accent's sample, no letter nor figure) a cell.
  auto samples = [](const TextItem* run) {
    const auto t = utf8_decode(trim(run->text));
    return (t.size() >= 3 && !is_space(t[0]) && is_space(t[1]) && t[2] == t[0]) ||
           std::none_of(t.begin(), t.end(), [](char32_t c) { return is_alnum(c); });
  };
  for (size_t k : chosen)
    if (samples(runs[k - 1]) || samples(runs[k])) return bounds;
  float narrowest = std::numeric_limits<float>::infinity(), widest_other = 0;
  for (size_t k = 1; k < runs.size(); ++k)
    if (std::find(chosen.begin(), chosen.end(), k) != chosen.end())
      narrowest = std::min(narrowest, white[k]);
    else
      widest_other = std::max(widest_other, white[k]);
  if (!(narrowest > widest_other)) return bounds;
  std::vector<float> cuts;
  for (size_t k : chosen) {
    // The letters before the cut as the piece's text counts them: its runs
    // one space apart, spaces run together.
    std::string before;
    for (size_t q = 0; q < k; ++q) {
      if (!before.empty()) before += ' ';
      before += trim(runs[q]->text);
    }
    const size_t at = char_count(heading_text_normalise(before));
    if (at == 0 || at >= letters) return bounds;
    cuts.push_back(f.x0 + static_cast<float>(at) / static_cast<float>(letters) * width);
  }
  return cuts;
}

// Whether lines [from, to) are set as a word processor sets single-spaced
// lines: their boxes (the fonts' ascent and descent) fill the spacing from
// one line to the next and no more.
bool boxes_fill_spacing(const std::vector<ProjectedLine>& lines, size_t from, size_t to) {
  std::vector<float> heights, steps;
  for (size_t k = from; k < to; ++k) {
    heights.push_back(lines[k].height);
    if (k > from && lines[k].y > lines[k - 1].y) steps.push_back(lines[k].y - lines[k - 1].y);
  }
  if (steps.size() < 3) return false;
  const float step = median_upper(steps, 0);
  const float h = median_upper(heights, 0);
  return step > 0 && h >= 0.95f * step && h <= 1.1f * step;
}

// Whether a line with a piece in every column is, in a word processor's
// table, the row's next lines and no row of its own: cells set in a
// typewriter face step down at that face's smaller spacing, so their second
// lines stand a little above the text face's, and the two were read as one
// line. A row's cells start at one top; here the typewriter pieces stand
// together, the others together, and the two tops well apart.
bool faces_on_two_pitches(const ProjectedLine& line) {
  float code_lo = std::numeric_limits<float>::infinity(), code_hi = -code_lo;
  float text_lo = code_lo, text_hi = -code_lo, least = code_lo;
  for (const auto& it : line.items) {
    if (is_blank(it.text) || !(it.height > 0)) continue;
    least = std::min(least, it.height);
    if (item_style(it).code) {
      code_lo = std::min(code_lo, it.y), code_hi = std::max(code_hi, it.y);
    } else {
      text_lo = std::min(text_lo, it.y), text_hi = std::max(text_hi, it.y);
    }
  }
  if (code_lo > code_hi || text_lo > text_hi) return false;
  const float tight = 0.15f * least;
  return code_hi - code_lo <= tight && text_hi - text_lo <= tight &&
         std::fabs(code_lo - text_lo) > 0.25f * least;
}

// A table found with a line of text under its rows marked so.
std::optional<TableRegion> with_text_under(std::optional<TableRegion> r, bool text_under) {
  if (r) r->text_under = text_under;
  return r;
}

}  // namespace

std::optional<TableRegion> fragment_run_table(const std::vector<ProjectedLine>& lines, size_t s,
                                              size_t lower_bound, const std::vector<ThinRule>& rules) {
  size_t n = lines.size();
  auto first = split_cells(lines[s]);
  if (first.size() < 3) return std::nullopt;
  if (auto kept = starts_kept_below(lines, s); !kept.empty()) first = split_cells(lines[s], kept);
  size_t v = first.size();
  std::vector<float> starts;
  std::vector<Span> spans;
  float rightmost = -std::numeric_limits<float>::infinity();
  for (auto& f : first) {
    starts.push_back(f.x0);
    spans.push_back({f.x0, f.x1});
    rightmost = std::max({rightmost, f.x0, f.x1});
  }
  std::vector<TableRow> rows;
  {
    TableRow r{s, {}};
    for (auto& f : first) r.cells.push_back(to_cell(f));
    rows.push_back(std::move(r));
  }
  // Whether the head is set bold, taken before a stub column's empty cell
  // joins it.
  const bool bold_head =
      std::all_of(rows[0].cells.begin(), rows[0].cells.end(), [](const TableCell& c) { return c.bold; });
  // A flat rule between heights `lo` and `hi` from the head's left edge to
  // its right one; and whether the head stands between two such rules, one
  // within a line over it and one between it and the first row, looked at
  // once asked.
  const float head_left = starts.front(), head_right = rightmost;
  const auto mid_of = [](const ProjectedLine& l) { return l.y + l.height / 2; };
  const auto rule_across = [&](float lo, float hi) {
    return std::any_of(rules.begin(), rules.end(), [&](const ThinRule& r) {
      return r.rise < 0.5f && r.y > lo && r.y < hi && r.x0 <= head_left + 1.5f && r.x1 >= head_right - 1.5f;
    });
  };
  std::optional<bool> ruled_head;
  const auto head_ruled = [&] {
    if (!ruled_head)
      ruled_head = !bold_head && s + 1 < n &&
                   rule_across(lines[s].y - std::max(lines[s].height, 1.0f), mid_of(lines[s])) &&
                   rule_across(mid_of(lines[s]), lines[s + 1].y);
    return *ruled_head;
  };
  size_t end = n;
  // A row ends at its lowest line: a wrapped cell line folded into the row
  // makes a tall row, and the next row follows that line, not the row's first.
  // The folded line, or none (n); a plain index keeps GCC from taking an
  // optional here for uninitialised.
  size_t folded = n;
  // Every line a row began or a wrapped cell went on, and whether a cell
  // went on past its second line: then the rows' spacing is the lines'.
  std::vector<TableRow> spacing{TableRow{s, {}}};
  bool deep = false;
  // A word processor's table under a head of words (a glyph chart's codes
  // are none).
  const bool filled_spacing = boxes_fill_spacing(lines, s, std::min(n, s + 12));
  const bool word_processor =
      filled_spacing &&
      std::all_of(first.begin(), first.end(), [](const LineFragment& f) { return label_words(f.text); });
  bool stub = false;  // a column of row labels found before the head's first
  // A line of every column was read as a row's next lines, its typewriter
  // cells on their own spacing: the rows' cells wrap at once, and a row
  // goes on from its lowest line.
  bool pitched = false;
  // Whether every line so far is in a typewriter face (a listing whose
  // words line up in columns).
  bool listing = code_share(lines[s]) >= 0.9;
  // How far right each column's cells reach on the lines of the run, pieces
  // that run into the next column aside: found when first asked, again
  // once a column of row labels joins.
  std::vector<float> reach;
  auto column_reach = [&](size_t c) {
    if (reach.size() != v) {
      reach.assign(v, -std::numeric_limits<float>::infinity());
      for (size_t q = s; q < n && q < s + 80; ++q) {
        if (q > s && !lines_adjacent(lines[q - 1], lines[q])) break;
        for (const auto& f : split_cells(lines[q]))
          for (size_t i = 0; i < v; ++i)
            if (std::fabs(f.x0 - starts[i]) <= 3 && (i + 1 == v || f.x1 < starts[i + 1]))
              reach[i] = std::max(reach[i], f.x1);
      }
    }
    return reach[c];
  };
  // A last column the head leaves unlabelled (a description beside the
  // names, types and defaults it labels): right under a head of words, a
  // line with a piece in each of its columns and one more past them all,
  // clear of the last, that starts where a piece of the next line does (or
  // of a line of that cell set above it), opens that column.
  auto opens_unlabelled = [&](size_t at, const std::vector<LineFragment>& fr) {
    if (fr.size() != v + 1 || at + 1 >= n || !lines_adjacent(lines[at], lines[at + 1]) ||
        !std::all_of(first.begin(), first.end(), [](const LineFragment& f) { return label_words(f.text); }))
      return false;
    const auto& extra = fr.back();
    const float clear = 0.5f * std::max(lines[at].height, 1.0f);
    if (!(extra.x0 > rightmost + clear && extra.x0 > fr[v - 1].x1 + clear) ||
        best_span_for(extra.x0, extra.x1, spans))
      return false;
    for (size_t i = 0; i < v; ++i)
      if (best_span_for(fr[i].x0, fr[i].x1, spans) != i) return false;
    if (at > s + 1 && lines[at - 1].x > rightmost + 8 && std::fabs(lines[at - 1].x - extra.x0) <= 1.5f)
      return true;
    const auto below = split_cells(lines[at + 1]);
    return std::any_of(below.begin(), below.end(),
                       [&](const LineFragment& f) { return std::fabs(f.x0 - extra.x0) <= 1.5f; });
  };
  // The lines of a row's last cell set above the row's line (the cell
  // centred beside the row's one-line cells): the row's, not the head's
  // or the row's above. The first of them, or none (n).
  std::string carried;
  size_t carried_from = n;
  // Where a line of text under the rows runs across their columns, and
  // the rows as they stood above it.
  struct RunCut {
    size_t line;
    std::vector<TableRow> rows, spacing;
    bool deep;
  };
  std::optional<RunCut> across_under;
  for (size_t u = s + 1; u < n; ++u) {
    // A line beyond the table's last column (a note set beside its rows)
    // stays with the row it stands by: the table's lines are not read again.
    if (lines[u].x > rightmost + 8) {
      // Unless it opens the unlabelled column's cell of the row under it.
      if (rows.size() == 1 && !listing) {
        size_t w = u + 1;
        const auto at_start = [&](size_t q) {
          const auto p = split_cells(lines[q]);
          return p.size() == 1 && std::fabs(p[0].x0 - lines[u].x) <= 1.5f;
        };
        if (at_start(u))
          while (w < n && w < u + 4 && lines[w].x > rightmost + 8 && at_start(w) &&
                 lines_adjacent(lines[w - 1], lines[w]))
            ++w;
        if (w < n && at_start(u) && lines_adjacent(lines[w - 1], lines[w])) {
          const auto row = split_cells(lines[w]);
          if (row.size() == v + 1 && std::fabs(row.back().x0 - lines[u].x) <= 1.5f &&
              opens_unlabelled(w, row)) {
            for (size_t q = u; q < w; ++q) append_cell_line(carried, std::string(trim(lines[q].text)));
            carried_from = u;
            folded = w - 1;
            u = w - 1;
            continue;
          }
        }
      }
      auto& cells = rows.back().cells;
      if (!cells.empty()) append_cell_line(cells.back().text, std::string(trim(lines[u].text)));
      continue;
    }
    const auto& last_line = lines[rows.back().line];
    // A sentence in the text's larger face under a listing's lines (the
    // paragraph between two listings) is none of its rows: they end above it.
    if (listing && code_share(lines[u]) <= 0.5 && worded_line(lines[u]) &&
        line_size(lines[u]) > 1.05f * line_size(lines[u - 1])) {
      end = u;
      break;
    }
    listing = listing && code_share(lines[u]) >= 0.9;
    if (!lines_adjacent(folded < n ? lines[folded] : last_line, lines[u])) {
      end = u;
      break;
    }
    // A row of cells set about its middle, one over three lines or more,
    // as in the windowed rows.
    if (auto row = row_of_centred_cells(lines, u, starts, rules)) {
      u = folded = take_centred_row(std::move(*row), u, rows, spacing,
                                    [&](size_t q) { listing = listing && code_share(lines[q]) >= 0.9; });
      continue;
    }
    auto frags = split_cells(lines[u]);
    size_t k = frags.size();
    if ((k > 2 || pitched) && k < v) {
      auto work = frags;
      // Under rows whose cells wrap at once, which pieces end where this
      // cut them: the column start there is the next piece's, not theirs
      // to be cut at again.
      std::vector<bool> cut_end(work.size(), false);
      auto holds = [&](size_t i, float p) {
        return work[i].x0 - 6 <= p && (cut_end[i] ? p < work[i].x1 + 0.5f : p <= work[i].x1 + 6);
      };
      while (work.size() < v) {
        std::optional<size_t> best;
        size_t best_count = 0;
        for (size_t i = 0; i < work.size(); ++i) {
          size_t cnt = 0;
          for (float p : starts)
            if (holds(i, p)) ++cnt;
          if (cnt > best_count) {
            best = i;
            best_count = cnt;
          }
        }
        if (!best || best_count < 2) break;
        std::vector<float> contained;
        for (float p : starts)
          if (holds(*best, p)) contained.push_back(p);
        const std::vector<float> bounds = bounds_at_runs_white(lines[u], work[*best], contained);
        auto pieces =
            split_text_at(work[*best].text, work[*best].x0, work[*best].x1 - work[*best].x0, bounds);
        if (!pieces || std::any_of(pieces->begin(), pieces->end(), [](auto& p) { return p.empty(); })) break;
        std::vector<LineFragment> repl;
        for (size_t j = 0; j < pieces->size(); ++j) {
          LineFragment f;
          f.text = (*pieces)[j];
          f.x0 = j == 0 ? work[*best].x0 : contained[j];
          f.x1 = j + 1 < pieces->size() ? std::max(contained[j + 1] - 1, f.x0) : work[*best].x1;
          f.bold = work[*best].bold;
          repl.push_back(f);
        }
        std::vector<bool> ends(repl.size(), pitched);
        ends.back() = cut_end[*best];
        work.erase(work.begin() + static_cast<long>(*best));
        work.insert(work.begin() + static_cast<long>(*best), repl.begin(), repl.end());
        cut_end.erase(cut_end.begin() + static_cast<long>(*best));
        cut_end.insert(cut_end.begin() + static_cast<long>(*best), ends.begin(), ends.end());
      }
      // Under rows whose cells wrap at once, a line of some columns with
      // two cells set close is cut at the column start between them too.
      if (work.size() == v || (pitched && work.size() > k)) {
        frags = work;
        k = work.size();
      }
    }
    // A cell of two lines round its row's middle, as in the windowed rows.
    if (k == 1 && u + 2 < n)
      if (auto row = row_round_two_line_cell(lines, u, starts)) {
        rows.push_back(std::move(*row));
        spacing.push_back(TableRow{u + 1, {}});
        folded = n;
        u += 2;
        continue;
      }
    // Else cells of two lines round their row's middle, as in the windowed
    // rows.
    if (k < v && u + 2 < n)
      if (auto row = row_round_wrapped_cells(lines, u, starts)) {
        rows.push_back(std::move(*row));
        for (size_t q = u; q < u + 3; ++q) spacing.push_back(TableRow{q, {}});
        folded = n;
        u += 2;
        continue;
      }
    if (k > 0 && k < v) {
      std::vector<size_t> cols;
      bool all = true;
      for (auto& f : frags) {
        auto c = best_span_for(f.x0, f.x1, spans);
        if (!c) {
          all = false;
          break;
        }
        cols.push_back(*c);
      }
      if (!all) {
        end = u;
        break;
      }
      // A line of prose in the text's larger face under rows of code (the
      // sentence between two listings whose comments stand in a column) is
      // no wrapped cell's next line: the rows end above it.
      if (code_share(last_line) >= 0.9 && opens_with_line_number(lines[s]) && code_share(lines[u]) <= 0.5 &&
          worded_line(lines[u]) && line_size(lines[u]) > 1.05f * line_size(last_line)) {
        end = u;
        break;
      }
      const auto& bottom_line = pitched && folded < n ? lines[folded] : last_line;
      float m = std::max({last_line.height, lines[u].height, 1.0f});
      float gap = lines[u].y - (bottom_line.y + bottom_line.height);
      std::vector<size_t> sorted = cols;
      std::sort(sorted.begin(), sorted.end());
      bool distinct = std::adjacent_find(sorted.begin(), sorted.end()) == sorted.end();
      // A cell that holds a mark alone (a check mark, a cross, a bullet, a
      // dash for none) is a row's cell, never a wrapped cell's next line:
      // the rows of a table of marks follow each other at the text's own
      // line spacing.
      // So is a symbol alone in its cell under a symbol alone in the row
      // above (a table of symbols and their names, "♦ \lozenge" over
      // "∠ \angle"): a wrapped cell's line holds words, and a formula's
      // pieces stacked in a column are no such pair.
      const auto& above = rows.back().cells;
      bool symbol_under_symbol = false;
      size_t symbols = 0;
      for (size_t i = 0; i < frags.size(); ++i) {
        if (!is_lone_symbol(frags[i].text)) {
          // A letter of the mathematical alphabets alone is a glyph too.
          auto t = utf8_decode(trim(frags[i].text));
          if (t.size() == 1 && is_math_letter(t[0])) ++symbols;
          // So is a letter past ASCII alone under another (a glyph table's
          // Greek letters beside their names, "ϟ" under "ϝ"): a wrapped
          // cell's line holds a word. Latin letters alone stand for sounds
          // or keys in tables whose labels run on under them.
          else if (t.size() == 1 && t[0] >= 0x80 && is_alpha(t[0]) && cols[i] < above.size()) {
            const auto up = utf8_decode(trim(above[cols[i]].text));
            if (up.size() == 1 && up[0] >= 0x80 && is_alpha(up[0])) ++symbols;
          }
          continue;
        }
        ++symbols;
        if (cols[i] < above.size() && is_lone_symbol(above[cols[i]].text)) symbol_under_symbol = true;
      }
      // Symbols alone in two cells or more are a glyph table's row (one
      // glyph in several faces), even right under its head's labels.
      if (symbols >= 2) symbol_under_symbol = true;
      const bool lone_mark =
          symbol_under_symbol ||
          std::any_of(frags.begin(), frags.end(), [](const LineFragment& f) { return is_lone_mark(f.text); });
      // Nor is a line right under a row's single line, one of whose pieces
      // would have fitted, first word and all, at the end of its cell's line
      // above, the column's cells reaching further on other lines: a cell
      // breaks where its next word does not fit. Nor where that cell's text
      // stood whole in the column on a row above. Rows under a column of row
      // labels ("today" by the first of the rows it groups) follow each
      // other at the lines' own spacing. A listing's lines break where
      // its writer broke them.
      // The piece flush at its column's start (two cells set close read
      // as one piece elsewhere), and both it and the cell of two letters
      // or figures running at least: a glyph chart's letters alone read as
      // pieces too.
      auto alnum_run = [](std::u32string_view t) {
        size_t run = 0;
        for (char32_t ch : t)
          if ((run = is_alpha(ch) || (ch >= U'0' && ch <= U'9') ? run + 1 : 0) >= 2) return true;
        return false;
      };
      auto fits_above = [&] {
        if (folded < n || listing) return false;
        // A line mostly of code breaks where its writer broke it, unless
        // its code stands in its last cell alone, beside a name in the
        // text's face (a table of icons' names and the commands that set
        // them, the icons drawn apart), or each of its cells and of those
        // the row above filled is one command with no space in it, which
        // no cell wraps inside: then it may be a group's next member as a
        // line of words is.
        const bool mostly_code = code_share(lines[u]) >= 0.5;
        if (mostly_code && frags.size() < 2) return false;
        bool code_before = false;
        if (mostly_code) code_share(lines[u], frags.back().x0, &code_before);
        if (code_before) {
          const auto one_word = [](std::string_view t) {
            t = trim(t);
            return !t.empty() && t.find(' ') == std::string_view::npos;
          };
          if (!std::all_of(frags.begin(), frags.end(), [&](const LineFragment& f) { return one_word(f.text); }) ||
              !std::all_of(rows.back().cells.begin(), rows.back().cells.end(),
                           [&](const TableCell& c) { return trim(c.text).empty() || one_word(c.text); }))
            return false;
        }
        // Under a row of its own that left the label column empty (a
        // group's later member, "Sophie Germain" under "Victor Hugo"), a
        // line filling just the cells it filled, each flush at its column's
        // start as they are, is the group's next member: both cells would
        // have had to wrap at once, under no label. A word processor's rows
        // stand apart by their cells' margins, its wrapped lines closer.
        const auto& above = rows.back().cells;
        auto flush = [&](float x, size_t c) { return std::fabs(x - starts[c]) <= 3; };
        size_t filled = 0;
        for (size_t c = 0; c < above.size(); ++c) filled += !trim(above[c].text).empty();
        if (!filled_spacing && rows.size() > 1 && trim(above[0].text).empty() && filled == frags.size() &&
            std::all_of(cols.begin(), cols.end(),
                        [&](size_t c) {
                          return c < above.size() && !trim(above[c].text).empty() && flush(above[c].x0, c);
                        }) &&
            std::all_of(frags.begin(), frags.end(), [&](const LineFragment& f) {
              return flush(f.x0, cols[static_cast<size_t>(&f - frags.data())]);
            }))
          return true;
        if (mostly_code) return false;
        for (size_t i = 0; i < frags.size(); ++i) {
          const auto& up = rows.back().cells[cols[i]];
          const auto chars = utf8_decode(trim(frags[i].text));
          size_t word = 0;
          while (word < chars.size() && !is_space(chars[word])) ++word;
          const float per_char =
              (frags[i].x1 - frags[i].x0) / static_cast<float>(std::max<size_t>(chars.size(), 1));
          // A cell set well in from its column's start (a display in the
          // middle of its column, beside a note in the margin) ends where
          // its text does, not where its room ran out; a line of code
          // indented a few letters still breaks where its room does.
          if (!(up.x1 > up.x0) || std::fabs(frags[i].x0 - starts[cols[i]]) > 3 ||
              up.x0 - starts[cols[i]] > 4 * per_char || !alnum_run(utf8_decode(trim(up.text))) ||
              !alnum_run(std::u32string_view(chars).substr(0, word)))
            continue;
          if (std::any_of(rows.begin(), rows.end() - 1, [&](const TableRow& r) {
                return cols[i] < r.cells.size() && trim(r.cells[cols[i]].text) == trim(up.text);
              }))
            return true;
          // A space before the word, and a letter's slack for the guess.
          if (up.x1 + per_char * static_cast<float>(word + 2) <= column_reach(cols[i])) return true;
        }
        return false;
      };
      // Under a head ruled over and under (or set bold), a line of pieces
      // each flush at the start of a cell the row has filled and under a
      // piece of the row's line folded last, none in the first column, right
      // under that line: the row's paragraph cells wrapped over three lines
      // or more go on together.
      if (distinct && folded < n && cols[0] > 0 && code_share(lines[u]) < 0.5 && (bold_head || head_ruled()) &&
          !holds_leader(lines[u].text) && !holds_leader(lines[folded].text) &&
          lines_adjacent(lines[folded], lines[u]) &&
          lines[u].y - (lines[folded].y + lines[folded].height) < 0.5f * m &&
          std::all_of(frags.begin(), frags.end(), [&, above = split_cells(lines[folded])](const LineFragment& f) {
            const size_t c = cols[static_cast<size_t>(&f - frags.data())];
            if (c >= rows.back().cells.size()) return false;
            const auto& up = rows.back().cells[c];
            return !trim(up.text).empty() && std::fabs(f.x0 - up.x0) <= 1.5f &&
                   std::any_of(above.begin(), above.end(),
                               [&](const LineFragment& a) { return std::fabs(a.x0 - f.x0) <= 1.5f; });
          })) {
        for (size_t i = 0; i < frags.size(); ++i) append_cell_line(rows.back().cells[cols[i]].text, frags[i].text);
        spacing.push_back(TableRow{u, {}});
        deep = true;
        folded = u;
        continue;
      }
      if (k > 1 && distinct && (gap >= 0.5f * m || lone_mark || fits_above())) {
        TableRow r{u, {}};
        for (float p : starts) r.cells.push_back(TableCell{"", p, p, false});
        for (size_t i = 0; i < frags.size(); ++i) r.cells[cols[i]] = to_cell(frags[i]);
        rows.push_back(std::move(r));
        spacing.push_back(TableRow{u, {}});
        folded = n;
        continue;
      }
      // The last column's cell wrapped over many lines, alone on them (a
      // description beside short names, in a word processor's table of three
      // or four columns, in the text's face), goes on from the row's lowest
      // line.
      const bool runs_long = k == 1 && cols[0] + 1 == v && v < 5 && folded < n && word_processor &&
                             std::none_of(lines[u].items.begin(), lines[u].items.end(),
                                          [](const TextItem& it) { return item_style(it).code; });
      const auto& lowest = runs_long ? lines[folded] : bottom_line;
      // The last column's cell centred on its row over more lines than
      // the row's other cells: its first lines stand over the row's line,
      // under the row above across the white that parts the rows, wider
      // than the cell's own leading. They open the row under them.
      if (k == 1 && cols[0] + 1 == v && !listing && carried.empty() && u + 1 < n) {
        const float x0 = frags[0].x0;
        const float pitch = top_from(lines[u + 1], x0) - top_from(lines[u], x0);
        std::optional<size_t> row_at;
        // Each of the cell's lines a line of words too.
        if (opens_centred_cell(lines, folded < n ? folded : rows.back().line, u, x0))
          for (size_t w = u + 1; w < n && w < u + 4; ++w) {
            const auto pieces = split_cells(lines[w]);
            const float step = top_from(lines[w], x0) - top_from(lines[w - 1], x0);
            if (pieces.size() == 1 && std::fabs(pieces[0].x0 - x0) <= 1.5f &&
                std::fabs(step - pitch) <= 1.5f && count_letter_runs(lines[w].text, 2) >= 2)
              continue;
            if (pieces.size() == v && std::fabs(pieces.back().x0 - x0) <= 1.5f && step > 0 &&
                step <= pitch + 1.5f && lines_adjacent(lines[w - 1], lines[w])) {
              size_t off = 0;
              bool placed = true;
              for (size_t i = 0; i < v; ++i) {
                placed = placed && best_span_for(pieces[i].x0, pieces[i].x1, spans) == i;
                if (!spans_align(pieces[i].x0, pieces[i].x1, spans[i])) ++off;
              }
              if (placed && off < 2) row_at = w;
            }
            break;
          }
        if (row_at) {
          for (size_t q = u; q < *row_at; ++q) append_cell_line(carried, split_cells(lines[q])[0].text);
          carried_from = u;
          folded = *row_at - 1;
          u = *row_at - 1;
          continue;
        }
      }
      // One piece of prose from left of the first column's start on
      // across the starts of two later columns (the sentence set under a
      // small table of commands, "The .dtx file is embedded ..."; a row of
      // names in typewriter type set close is none): a wrapped cell keeps
      // to the table's left edge and to its column, or to the white of the
      // one next to it; the rows end above it. The run goes on as it
      // would, so that the checks of the lines under its rows still see
      // them, and is cut there once it stands.
      // So does a note under the table, set in from its left edge, its mark
      // opening it ("a Letters are designated by an L ..." under the last
      // row): a wrapped cell's line starts at its column's start.
      const bool note_under =
          frags[0].x0 > starts[0] + 3 && opens_table_note(lines[u]) &&
          std::none_of(starts.begin(), starts.end(), [&](float p) { return std::fabs(frags[0].x0 - p) <= 3; });
      if (k == 1 && (frags[0].x0 < starts[0] - 3 || note_under) && !across_under) {
        const float reach = 2 * std::max(lines[u].height, 1.0f);
        size_t crossed = 0;
        for (size_t i = 1; i < v; ++i)
          if (frags[0].x0 < starts[i] - reach && frags[0].x1 > starts[i] + reach) ++crossed;
        if (crossed >= 2 && count_letter_runs(lines[u].text, 2) >= 6 && code_share(lines[u]) < 0.3)
          across_under = RunCut{u, rows, spacing, deep};
      }
      if (lines[u].y - lowest.y <= 1.5f * m && lines[u].y >= lowest.y) {
        for (size_t i = 0; i < frags.size(); ++i) {
          auto& cell = rows.back().cells[cols[i]].text;
          append_cell_line(cell, frags[i].text);
        }
        deep |= runs_long;
        folded = u;
        spacing.push_back(TableRow{u, {}});
        continue;
      }
      // A middle column's cell of plain text wrapped over three lines or
      // more ("Controls where", "the dice sits", "in relation to",
      // "surrounding text."): each line flush at the cell's start, short of
      // the next column's start (a justified line's stretched spaces may
      // part it), at the cell's own spacing, then a row of every column at
      // that spacing or, under the last row, white, the table under a bold
      // head. Its rows stand no further apart than their lines; the lines
      // are the cell's, no text between two tables. So under a head in the
      // text's face set between rules across the columns, one over it and
      // one under it, a rule under the cell's lines too: a typeset table's
      // rules hold its rows, its head in any face.
      if (folded < n && (bold_head || head_ruled()) && cols[0] > 0 && cols[0] + 1 < v &&
          std::all_of(cols.begin(), cols.end(), [&](size_t c) { return c == cols[0]; }) &&
          !trim(rows.back().cells[cols[0]].text).empty()) {
        const float x0 = rows.back().cells[cols[0]].x0;
        const float pitch = lines[folded].y - last_line.y;
        // Each line's cells, split once however often they are asked.
        std::map<size_t, std::vector<LineFragment>> cells;
        const auto cells_of = [&](size_t at) -> const std::vector<LineFragment>& {
          auto it = cells.find(at);
          if (it == cells.end()) it = cells.emplace(at, split_cells(lines[at])).first;
          return it->second;
        };
        const auto in_cell = [&](size_t at) {
          const auto& p = cells_of(at);
          return !p.empty() && std::fabs(p.front().x0 - x0) <= 1.5f && p.back().x1 < starts[cols[0] + 1] - 1.5f &&
                         std::all_of(p.begin(), p.end(),
                                     [&](const LineFragment& f) { return best_span_for(f.x0, f.x1, spans) == cols[0]; })
                     ? std::optional<float>(p.back().x1)
                     : std::nullopt;
        };
        // The cell set justified: its lines but the last end at one edge,
        // the folded line's.
        const auto measure = in_cell(folded);
        const auto cell_line = [&](size_t at) {
          const float step = lines[at].y - lines[at - 1].y;
          return in_cell(at) && step >= 0.8f * lines[at].height && step <= 1.15f * pitch;
        };
        // Such a line holds words, two at least: names one to a line are
        // no justified cell's.
        const auto at_measure = [&](size_t at) {
          const auto right = in_cell(at);
          return right && std::fabs(*right - *measure) <= 1.5f && whitespace_words(lines[at].text) >= 2 &&
                 count_letter_runs(lines[at].text, 2) >= 2;
        };
        // A row may leave its last cells empty (no comment on it): it
        // opens in the first column and fills the wrapped cell's too.
        const auto full_row = [&](size_t at) {
          if (at >= n || !lines_adjacent(lines[at - 1], lines[at])) return false;
          const auto& next = cells_of(at);
          const float step = lines[at].y - lines[at - 1].y;
          if (next.size() <= cols[0] || next.size() > v || step > 1.15f * pitch) return false;
          for (size_t i = 0; i < next.size(); ++i)
            if (best_span_for(next[i].x0, next[i].x1, spans) != i) return false;
          return true;
        };
        size_t last = u;
        if (measure && at_measure(folded) && cell_line(u)) {
          while (last + 1 < n && at_measure(last) && cell_line(last + 1)) ++last;
          // Or, under the last row, the white of a line or more, or nothing.
          const bool ends = last + 1 >= n || lines[last + 1].y - (lines[last].y + lines[last].height) >=
                                                 std::max(lines[last].height, 1.0f);
          if ((ends || full_row(last + 1)) &&
              (bold_head || rule_across(mid_of(lines[last]), std::numeric_limits<float>::infinity()))) {
            for (size_t q = u; q <= last; ++q) {
              for (const auto& f : cells_of(q)) append_cell_line(rows.back().cells[cols[0]].text, f.text);
              spacing.push_back(TableRow{q, {}});
            }
            deep = true;
            folded = last;
            u = last;
            continue;
          }
        }
      }
      // A later cell wrapped over three lines or more (a glyph's name in a
      // table whose rows stand apart): pieces alone on their lines, each
      // flush under the cell's line folded last, of words (no listing's
      // code), no further under it than that line stood under the row's
      // (whose top a tall glyph may raise), the next line a line's white
      // under the last of them, go on in that cell.
      // So, in a word processor's table, does its first cell, wrapped longer
      // than the rest (a description opening each row), where the next row
      // follows right under it.
      if (folded < n && k == 1 && (cols[0] > 0 || word_processor) &&
          !rows.back().cells[cols[0]].text.empty()) {
        const float pitch = lines[folded].y - last_line.y;
        // A word processor's last column (names broken over lines in a
        // narrow cell) or first goes on under a line folded last that goes
        // on in other cells too ("tines" beside "KeptOffice"): its piece in
        // that column is the one the cell's line stands under. So does a
        // middle one whose line goes on alone under a head in the text's face
        // (the rest of a row carried over a page break, under the head Word's
        // table style repeats there; under a bold head such lines are read
        // with the head).
        const bool under_head = rows.size() == 1 && folded == s + 1 && !bold_head;
        const bool edge_column = word_processor && (cols[0] + 1 == v || cols[0] == 0 || under_head);
        auto goes_on = [&](size_t above, size_t at) {
          auto up = split_cells(lines[above]), here = split_cells(lines[at]);
          const float step = lines[at].y - lines[above].y;
          if (up.size() > 1 && edge_column && above == folded)
            std::erase_if(up,
                          [&](const LineFragment& f) { return best_span_for(f.x0, f.x1, spans) != cols[0]; });
          return up.size() == 1 && here.size() == 1 && best_span_for(up[0].x0, up[0].x1, spans) == cols[0] &&
                 std::fabs(up[0].x0 - here[0].x0) <= 1.5f && step >= 0.8f * lines[at].height &&
                 step <= 1.15f * pitch &&
                 std::none_of(lines[at].items.begin(), lines[at].items.end(),
                              [](const TextItem& it) { return !is_blank(it.text) && item_style(it).code; });
        };
        size_t last = folded;
        while (last + 1 < n && goes_on(last, last + 1)) ++last;
        // Or, in that column, the next line is a row of every column:
        // a word processor's cell margins set rows less than a line apart.
        const auto full_row = [&](size_t at) {
          if (at >= n) return false;
          auto next = split_cells(lines[at]);
          if (next.size() != v || !lines_adjacent(lines[last], lines[at])) return false;
          for (size_t i = 0; i < v; ++i)
            if (best_span_for(next[i].x0, next[i].x1, spans) != i) return false;
          return true;
        };
        const bool white_under =
            cols[0] > 0 &&
            (last + 1 >= n || lines[last + 1].y - (lines[last].y + lines[last].height) >= lines[last].height);
        const bool row_under = !white_under && edge_column && full_row(last + 1);
        if (last >= u && (white_under || row_under)) {
          for (size_t q = u; q <= last; ++q) {
            append_cell_line(rows.back().cells[cols[0]].text, split_cells(lines[q])[0].text);
            // Such rows are as far apart as their lines: measured line by line.
            if (row_under) spacing.push_back(TableRow{q, {}});
          }
          deep |= row_under;
          folded = last;
          u = last;
          continue;
        }
      }
      end = u;
      break;
    }
    // The column the head leaves unlabelled opens on the first row's line.
    if (rows.size() == 1 && k == v + 1 && opens_unlabelled(u, frags)) {
      auto& extra = frags.back();
      if (!carried.empty()) {
        append_cell_line(carried, extra.text);
        extra.text = std::move(carried);
        carried.clear();
        carried_from = n;
      }
      starts.push_back(extra.x0);
      spans.push_back({extra.x0, extra.x1});
      rightmost = std::max(rightmost, extra.x1);
      rows[0].cells.push_back(TableCell{"", extra.x0, extra.x0, false});
      reach.clear();
      ++v;
    }
    if (!carried.empty() && k != v) {
      append_cell_line(rows[0].cells.back().text, carried);
      carried.clear();
      carried_from = n;
    }
    if (k > v) {
      // A piece under no column joins the cell before it (the first piece
      // the one after): its words stay in the row, never left out.
      std::vector<LineFragment> kept;
      std::string pending;
      std::optional<LineFragment> label;  // the pieces before the first column
      for (auto& f : frags) {
        if (best_span_for(f.x0, f.x1, spans)) {
          kept.push_back(f);
          if (!pending.empty()) {
            label = LineFragment{pending, frags.front().x0, (&f - 1)->x1, frags.front().bold};
            kept.back().text = pending + " " + kept.back().text;
            pending.clear();
          }
        } else if (!kept.empty()) {
          kept.back().text += " " + f.text;
        } else {
          pending += pending.empty() ? f.text : " " + f.text;
        }
      }
      // Worded pieces before the first column, every column filled after
      // them: the rows' labels, in a column whose head stands on a line above
      // the head row (a label column centred under its head, its cells
      // starting anywhere). They are a column of their own; run into the
      // first cell, each label read as part of its row's first number.
      // A label holds a word: a glyph chart's codes down its side ("32x")
      // are no such column.
      auto worded = [](std::string_view t) {
        size_t run = 0;
        for (char32_t ch : utf8_decode(t)) {
          run = is_alpha(ch) || is_cjk_letter(ch) ? run + 1 : 0;
          if (run >= 2) return true;
        }
        return false;
      };
      if (label && kept.size() == v && !stub && label->x1 + 6 < spans.front().first && worded(label->text)) {
        kept.front().text = std::string(trim(std::string_view(kept.front().text).substr(label->text.size())));
        stub = true;
        ++v;
        starts.insert(starts.begin(), label->x0);
        spans.insert(spans.begin(), Span{label->x0, label->x1});
        for (auto& r : rows) r.cells.insert(r.cells.begin(), TableCell{"", label->x0, label->x0, false});
        kept.insert(kept.begin(), *label);
      } else if (!pending.empty() || kept.size() != v) {
        end = u;
        break;
      }
      frags = kept;
      k = v;
    }
    if (k == v) {
      size_t off = 0;
      for (size_t i = 0; i < v; ++i)
        if (!spans_align(frags[i].x0, frags[i].x1, spans[i])) ++off;
      // Its typewriter cells on another top than the rest (no row's
      // first line, whose cells start at one top) right under a row under a
      // bold head: the row's cells going on. (Without a head the rows may be
      // a table's piece carried over a page, too few to stay a table once
      // joined.)
      if (off < 2 && carried.empty() && rows.size() > 1 && faces_on_two_pitches(lines[u]) && bold_head &&
          lines[u].y - (folded < n ? lines[folded] : last_line).y <=
              1.5f * std::max({last_line.height, lines[u].height, 1.0f})) {
        for (size_t i = 0; i < v; ++i) append_cell_line(rows.back().cells[i].text, frags[i].text);
        spacing.push_back(TableRow{u, {}});
        pitched = deep = true;
        folded = u;
        continue;
      }
      if (off < 2) {
        if (!carried.empty()) {
          append_cell_line(carried, frags.back().text);
          frags.back().text = std::move(carried);
          carried.clear();
          carried_from = n;
        }
        TableRow r{u, {}};
        for (auto& f : frags) r.cells.push_back(to_cell(f));
        rows.push_back(std::move(r));
        spacing.push_back(TableRow{u, {}});
        folded = n;
        continue;
      }
    }
    end = u;
    break;
  }
  // Lines carried to a row that never opened are read as they stand, out
  // of the rows.
  if (!carried.empty() && carried_from < end) end = carried_from;
  // The last row's line and every line folded under it as a wrapped cell's
  // share both edges and a size, the lines under it one piece of words each
  // from before the second column's start to the last column's end: a
  // paragraph's first lines justified to its measure (a woven program's
  // section opening the page under its running head, whose pieces stood
  // for the columns, the white after the section's number and its title
  // parting the first line). A cell's wrapped line stays in its column;
  // the row is the paragraph's, no table's.
  if (rows.size() >= 2 && v >= 3) {
    const size_t row_line = rows.back().line;
    const auto& first_line = lines[row_line];
    const float right = first_line.x + first_line.width;
    bool paragraph = row_line + 1 < end;
    for (size_t q = row_line + 1; paragraph && q < end; ++q) {
      const auto& l = lines[q];
      const auto pieces = split_cells(l);
      const float reach = 2 * std::max(l.height, 1.0f);
      paragraph = pieces.size() == 1 && whitespace_words(l.text) >= 8 &&
                  std::fabs(line_size(l) - line_size(first_line)) <= 0.5f &&
                  pieces[0].x0 < starts[1] - reach && pieces[0].x1 >= spans[v - 1].second - 1.5f &&
                  std::fabs(l.x + l.width - right) <= 1.5f && first_line.x >= l.x - 1.5f &&
                  first_line.x <= l.x + 2 * line_size(l);
    }
    if (paragraph) {
      rows.pop_back();
      end = row_line;
      std::erase_if(spacing, [&](const TableRow& r) { return r.line >= row_line; });
    }
  }
  // A key set in the margin beside the first line of the paragraph it
  // describes (a package manual's options: "expansion" beside "These are
  // the main options to control ..."): the last row's last cell, no
  // sentence ended, runs on past the rows, the next line going on from the
  // cell's start in lower case. The paragraph is no cell, nor the two
  // lines a table. (Under more rows the line is as likely a wrapped
  // cell's, going on in its column.)
  const auto& last_cells = rows.back().cells;
  const auto filled = std::find_if(last_cells.rbegin(), last_cells.rend(),
                                   [](const TableCell& c) { return !trim(c.text).empty(); });
  if (rows.size() == 2 && end < n && filled != last_cells.rend()) {
    const auto& cell = *filled;
    const auto& next = lines[end];
    const auto text = trim(cell.text);
    if (whitespace_words(text) >= 8 && !ends_sentence(text) && std::fabs(next.x - cell.x0) <= 2.0f &&
        is_lower(first_char(trim_start(next.text))) && whitespace_words(next.text) >= 8)
      return std::nullopt;
  }
  // A paragraph's lines beside keys in the margin, the white after its
  // sentences' ends (stretched on justified lines) lining up down every
  // other line, the keys one column and each row's two pieces two more:
  // each row's line ends a sentence before its last piece and opens the
  // next there, and every line under a row goes on with that
  // sentence, in lower case, its words running across the last piece's
  // start ("These are all op-" over "tional arguments and will be ..."). A
  // wrapped cell's line stays in its column; two cells set close read as
  // one piece only where the rows' lines are cells too.
  if (rows.size() >= 2 && v >= 3) {
    size_t under = 0, across = 0, in_paragraph = 0, across_in_paragraph = 0;
    bool closed = false;
    // Set justified, most of the lines reach one right edge, the measure:
    // there a line ending its sentence at that edge may go on into the
    // next in upper case, and one ending it short is the paragraph's last.
    // Set ragged, neither tells.
    float measure = 0;
    for (size_t q = s; q < end; ++q) measure = std::max(measure, lines[q].x + lines[q].width);
    size_t at_measure = 0;
    for (size_t q = s; q < end; ++q) at_measure += lines[q].x + lines[q].width >= measure - 1.5f;
    const bool justified = 4 * at_measure >= 3 * (end - s);
    for (size_t q = s + 1; q < end; ++q) {
      // The paragraph's last line, ending its sentence short of the
      // measure, closes it: a paragraph under it is none of its lines.
      const auto& above = lines[q - 1];
      const bool ended = ends_sentence(trim(above.text));
      if (justified && ended && above.x + above.width < measure - 2 * std::max(line_size(above), 1.0f))
        closed = true;
      if (std::any_of(rows.begin(), rows.end(), [&](const TableRow& r) { return r.line == q; })) continue;
      ++under;
      in_paragraph += !closed;
      const float reach = 2 * lines[q].height;
      const auto pieces = split_cells(lines[q]);
      const char32_t opening = first_char(trim_start(lines[q].text));
      const bool goes_on = is_lower(opening) || (justified && ended && is_upper(opening));
      if (goes_on && std::any_of(pieces.begin(), pieces.end(), [&](const LineFragment& f) {
            return f.x0 < starts[v - 1] - reach && f.x1 > starts[v - 1] + reach;
          })) {
        ++across;
        across_in_paragraph += !closed;
      }
    }
    const bool sentences_apart = std::all_of(rows.begin(), rows.end(), [&](const TableRow& r) {
      const auto pieces = split_cells(lines[r.line]);
      return pieces.size() >= 2 && ends_sentence(trim(pieces[pieces.size() - 2].text)) &&
             is_upper(first_char(trim_start(pieces.back().text)));
    });
    if (debug_table_enabled() && across)
      diagnostic_printf("[tbl-run @%zu..%zu] %zu of %zu lines under rows across a column's start%s\n", s, end,
                        across, under,
                        sentences_apart ? ", sentences ended before the rows' last pieces" : "");
    if (across_in_paragraph > 0 && across_in_paragraph == in_paragraph && sentences_apart)
      return std::nullopt;
    // So with one row's piece alone in the last column (the white after a
    // sentence's end stretched on that row's justified line, "It is used
    // for"), every line under the rows one piece of words from left of
    // that column's start, most of them on across it whatever their case:
    // paragraphs beside keys in the margin, no table.
    size_t filled_last = 0, one_piece = 0, on_across = 0;
    for (const auto& r : rows)
      if (r.cells.size() == v && !trim(r.cells[v - 1].text).empty()) ++filled_last;
    for (size_t q = s + 1; q < end; ++q) {
      if (std::any_of(rows.begin(), rows.end(), [&](const TableRow& r) { return r.line == q; })) continue;
      const float reach = 2 * lines[q].height;
      const auto pieces = split_cells(lines[q]);
      if (pieces.size() != 1 || !(pieces[0].x0 < starts[v - 1] - reach) ||
          whitespace_words(lines[q].text) < 2)
        continue;
      ++one_piece;
      if (pieces[0].x1 > starts[v - 1] + reach) ++on_across;
    }
    if (rows.size() >= 3 && filled_last == 1 && under >= 3 && one_piece == under && 2 * on_across > under)
      return std::nullopt;
    // Entries with their name in the margin, their values and a default
    // of a few words on the first line and their description under it,
    // opening where the values do: a description's line of words (not
    // typewriter) running on across the default's column is no wrapped
    // cell (a cell's lines stay in their column), and lines so set under
    // two rows or more are paragraphs beside keys, no table.
    const bool defaults = std::all_of(rows.begin(), rows.end(), [&](const TableRow& r) {
      return r.cells.size() != v || whitespace_words(r.cells[v - 1].text) <= 3;
    });
    size_t described = 0;
    for (size_t q = s + 1; q < end && defaults; ++q) {
      if (std::any_of(rows.begin(), rows.end(), [&](const TableRow& r) { return r.line == q; })) continue;
      const float reach = 2 * lines[q].height;
      const auto pieces = split_cells(lines[q]);
      const char32_t opening = first_char(trim_start(lines[q].text));
      if (pieces.size() != 1 || lines[q].monospace || !(is_lower(opening) || is_upper(opening)) ||
          std::fabs(pieces[0].x0 - starts[v - 2]) > reach || pieces[0].x1 <= starts[v - 1] + reach ||
          !worded_line(lines[q]) || whitespace_words(lines[q].text) < 4)
        continue;
      ++described;
    }
    if (described >= 2) return std::nullopt;
  }
  const bool text_under = across_under && across_under->line < end;
  if (text_under) {
    end = across_under->line;
    rows = std::move(across_under->rows);
    spacing = std::move(across_under->spacing);
    deep = across_under->deep;
  }
  if (rows.size() <= 1 || entry_lines_by_leaders(rows)) return std::nullopt;
  const ColumnExtent extent = column_extent(lines, s, end);
  RowsToPages rows_to_pages(rows);
  if (entries_run_to_pages(rows, lines, s, end, extent, rows_to_pages)) {
    if (debug_table_enabled())
      diagnostic_printf("[tbl-run @%zu..%zu] rows run by leaders to pages, entries between: no table\n", s,
                        end);
    return std::nullopt;
  }
  if (rows_all_entries_to_pages(rows, rows_to_pages)) {
    if (debug_table_enabled())
      diagnostic_printf("[tbl-run @%zu..%zu] rows each an entry run by leaders to its pages: no table\n", s, end);
    return std::nullopt;
  }
  if (rows_stretched_prose(rows, lines, end)) {
    if (debug_table_enabled())
      diagnostic_printf("[tbl-run @%zu..%zu] rows a justified paragraph's stretched lines: no table\n", s, end);
    return std::nullopt;
  }
  if (rows_spread_to_a_measure(rows, lines, s, end, extent, rows_to_pages)) {
    if (debug_table_enabled())
      diagnostic_printf(
          "[tbl-run @%zu..%zu] rows a justified column's words spread to its measure: no table\n", s, end);
    return std::nullopt;
  }
  // Rows each a sentence parted by white (references boxed with their keys
  // set small over them: "4 pages in the second sector (IV  -VII  ), and"):
  // the row's first cell runs five words or more up to a parenthesis it
  // leaves open, a later cell of the row closes it, on every row. A
  // table's cell that opens one ("exp (", "(Kim et al., 2017") holds a
  // name or a figure before it, no sentence.
  auto bracket_across = [](const TableRow& r) {
    if (r.cells.size() < 2) return false;
    const std::string& first = r.cells[0].text;
    int depth = 0;
    size_t open_at = std::string::npos;
    for (size_t i = 0; i < first.size(); ++i) {
      if (first[i] == '(' && depth++ == 0) open_at = i;
      if (first[i] == ')' && depth > 0) --depth;
    }
    if (depth == 0 || lettered_words(std::string_view(first).substr(0, open_at)) < 5) return false;
    for (size_t c = 1; c < r.cells.size(); ++c)
      for (char ch : r.cells[c].text) {
        if (ch == '(') ++depth;
        if (ch == ')' && --depth == 0) return true;
      }
    return false;
  };
  if (rows.size() >= 2 && std::all_of(rows.begin(), rows.end(), bracket_across)) {
    if (debug_table_enabled())
      diagnostic_printf("[tbl-run @%zu..%zu] rows sentences parted by white: no table\n", s, end);
    return std::nullopt;
  }
  if (counting_code_lines(lines, s, end)) {
    if (debug_table_enabled())
      diagnostic_printf("[tbl-run @%zu..%zu] rows a numbered listing's lines counting on: no table\n", s, end);
    return std::nullopt;
  }
  const float cv = row_spacing_cv(deep ? spacing : rows, lines);
  if (debug_table_enabled()) {
    diagnostic_printf("[tbl-run @%zu..%zu] cols=%zu deep=%d rows:", s, end, v, int(deep));
    for (const auto& r : rows) diagnostic_printf(" %zu", r.line);
    diagnostic_printf(" cv=%.2f\n", double(cv));
  }
  if (cv > 0.5f) {
    // Every line of the region, those folded into a row's cell too: as
    // lines they are no row's, and their words stay.
    std::vector<std::string> texts;
    for (size_t q = s; q < end; ++q) texts.push_back(lines[q].text);
    return TableRegion{BlockKind::preformatted(std::move(texts)), s, end, s};
  }
  bool bold_first =
      std::all_of(rows[0].cells.begin(), rows[0].cells.end(), [](const TableCell& c) { return c.bold; });
  // Over a column of row labels found below it, a first line of words
  // alone, none over the labels, is the head's last line: the lines above
  // it are read with it as the head, a label over a group of columns over
  // the columns under it.
  if (stub && rows.size() > 2 && rows[0].cells[0].text.empty() &&
      std::all_of(rows[0].cells.begin() + 1, rows[0].cells.end(),
                  [](const TableCell& c) { return c.text.empty() || label_words(c.text); })) {
    size_t body = rows[1].line;
    rows.erase(rows.begin());
    return with_text_under(
        build_inferred_table(lines, body, lower_bound, std::move(rows), spans, v, end, false), text_under);
  }
  return with_text_under(
      build_inferred_table(lines, s, lower_bound, std::move(rows), spans, v, end, bold_first), text_under);
}

bool is_label_text(std::string_view text) {
  auto t = utf8_decode(trim(text));
  if (t.empty() || t.size() > 40) return false;
  static const std::u32string bullets =
      U"*-\u2013\u2014\u2022\u2023\u2043\u25A0\u25A1\u25AA\u25B6\u25BA\u25CB\u25CF\u25E6\u2B9A";
  if (std::all_of(t.begin(), t.end(), [](char32_t c) { return bullets.find(c) != std::u32string::npos; }))
    return false;
  if (t.size() <= 5 && t.size() >= 3 && t.front() == U'(' && t.back() == U')' &&
      std::all_of(t.begin() + 1, t.end() - 1, [](char32_t c) { return is_ascii_digit(c); }))
    return false;
  if (t.back() == U')' || t.back() == U'.') {
    auto before = t.substr(0, t.size() - 1);
    bool digits = !before.empty() &&
                  std::all_of(before.begin(), before.end(), [](char32_t c) { return is_ascii_digit(c); });
    bool roman = !before.empty() && std::all_of(before.begin(), before.end(), [](char32_t c) {
      return c == U'I' || c == U'V' || c == U'X' || c == U'i' || c == U'v' || c == U'x';
    });
    if (digits || roman) return false;
  }
  const size_t words = whitespace_words(t);
  if (words < 1 || words > 4) return false;
  // A stop, a space and a capital end one sentence and open the next; but a
  // stop after a number opening a label that ends in a colon is an
  // ordinal's ("2. Gutachter:", the second referee).
  const bool colon = t.back() == U':';
  for (size_t i = 0; i + 2 < t.size(); ++i)
    if (t[i] == U'.' && t[i + 1] == U' ' && t[i + 2] >= U'A' && t[i + 2] <= U'Z' &&
        !(colon && i > 0 &&
          std::all_of(t.begin(), t.begin() + i, [](char32_t c) { return is_ascii_digit(c); })))
      return false;
  return true;
}

// Every piece of the line in typewriter type or bold, the first in one of
// them, or a mark in the text's face between them ("-L [bind_address:]port").
static bool tag_faces(const ProjectedLine& l) {
  bool first = true;
  auto piece = [&](const TextItem& it) {
    if (is_blank(it.text)) return true;
    const auto st = item_style(it);
    if (first && !st.code && !st.bold) return false;
    first = false;
    if (st.code || st.bold || st.italic) return true;
    for (char32_t c : utf8_decode(it.text))
      if (is_alnum(c)) return false;
    return true;
  };
  // A run glued from several faces is weighed piece by piece.
  for (const auto& it : l.items)
    if (it.spans.empty() ? !piece(it) : !std::all_of(it.spans.begin(), it.spans.end(), piece)) return false;
  return !first;
}

std::optional<TableRegion> label_value_table(const std::vector<ProjectedLine>& lines, size_t s,
                                             std::optional<float>* text_left_found) {
  size_t n = lines.size();
  // A key set in a typewriter face opening the piece: an option's letters
  // as typed, where a lone star or dash is a key, not a bullet.
  auto code_key = [](const ProjectedLine& l, const LineFragment& frag) {
    for (const auto& it : l.items)
      if (!is_blank(it.text) && it.x >= frag.x0 - 1 && it.x <= frag.x1) return item_style(it).code;
    return false;
  };
  auto label_at = [&](const ProjectedLine& l, const LineFragment& frag) {
    if (is_label_text(frag.text)) return true;
    auto t = trim(frag.text);
    return (t == "*" || t == "-") && code_key(l, frag);
  };
  // Columns set an en space either side of their cells (the gap a quad,
  // barely over a stretched word space: a reader parts it or not by a
  // hair) are a table's only where the next two lines repeat the first
  // one's shape to the point: a value opening where its value does after
  // a gap of most of a quad, the labels ending (or opening) where its
  // label does, each cell a few words outside a listing. The values' start
  // then parts every row, however close.
  // A label opening with a bullet is a list's item, its note set a quad
  // after it ("\u2022 caption" beside "(required)").
  const auto short_cell = [&](const LineFragment& v, const ProjectedLine& l) {
    static const std::u32string bullets = U"*-\u2013\u2014\u2022\u2023\u2043\u25A0\u25A1\u25AA\u25CB\u25CF\u25E6";
    const auto t = utf8_decode(trim(v.text));
    const bool marked = t.size() >= 2 && bullets.find(t[0]) != std::u32string::npos && is_space(t[1]);
    return v.x1 - v.x0 <= 12 * std::max(line_size(l), 1.0f) && !code_key(l, v) && !marked;
  };
  const auto tight_value_start = [&]() -> std::optional<float> {
    if (s + 2 >= n || !lines_adjacent(lines[s], lines[s + 1]) || !lines_adjacent(lines[s + 1], lines[s + 2]))
      return std::nullopt;
    const size_t pieces = non_blank_items(lines[s]);
    if (pieces < 2 || pieces > 12) return std::nullopt;
    const auto items = cell_items(lines[s]);
    if (items.size() < 2) return std::nullopt;
    const float white = cell_white(lines[s]);
    for (size_t k = 1; k < items.size(); ++k) {
      const float x = items[k]->x;
      const float gap = x - (items[k - 1]->x + std::max(items[k - 1]->width, 0.0f));
      if (gap < 0.8f * white || gap >= 12) continue;
      const auto f0 = split_cells(lines[s], {x});
      if (f0.size() != 2 || std::fabs(f0[1].x0 - x) > 1.0f || !label_at(lines[s], f0[0]) ||
          !short_cell(f0[0], lines[s]) || !short_cell(f0[1], lines[s]))
        continue;
      // Labels of one width are no sign of a column: lines of names as
      // long as each other, a quad before their text, line up so by
      // chance. The shape must hold down to a label of another width.
      const float width = f0[0].x1 - f0[0].x0;
      bool same_shape = true, widths_differ = false;
      size_t u = s + 1;
      for (; u < s + 6 && same_shape && !(widths_differ && u >= s + 3); ++u) {
        if (u >= n || (u > s + 2 && !lines_adjacent(lines[u - 1], lines[u]))) {
          same_shape = false;
          break;
        }
        const auto fr = split_cells(lines[u], {x});
        same_shape = fr.size() == 2 && std::fabs(fr[1].x0 - x) <= 1.0f && label_at(lines[u], fr[0]) &&
                     (std::fabs(fr[0].x1 - f0[0].x1) <= 1.5f || std::fabs(fr[0].x0 - f0[0].x0) <= 1.5f) &&
                     short_cell(fr[0], lines[u]) && short_cell(fr[1], lines[u]);
        widths_differ = widths_differ || (same_shape && std::fabs(fr[0].x1 - fr[0].x0 - width) > 1.5f);
      }
      if (same_shape && widths_differ) return x;
    }
    return std::nullopt;
  };
  auto f = split_cells(lines[s]);
  const std::optional<float> tight =
      f.size() == 1 || (f.size() == 2 && f[1].x0 - f[0].x1 < 12) ? tight_value_start() : std::nullopt;
  if (tight) f = split_cells(lines[s], {*tight});
  if (f.size() != 2 || (!tight && f[1].x0 - f[0].x1 < 12) || !label_at(lines[s], f[0])) return std::nullopt;
  const std::vector<float> value_start = tight ? std::vector<float>{*tight} : std::vector<float>{};
  float label_col = f[0].x0, value_col = f[1].x0;
  // Labels set flush right (a column of ranges or figures, "0–1" over
  // "12–20") end where the first does while their starts step left: a
  // label so is the column's as long as every label so far ends there and
  // every value is a cell's few words. Names set flush right in the margin
  // beside the text's lines (a macro's name by its description) have the
  // text's full lines for values: they are no table.
  const float label_right = f[0].x1;
  // A value in a typewriter face is a listing's line, its names lined up
  // by the listing's own spaces or set in the margin by it.
  const auto short_value = [&](const LineFragment& v, const ProjectedLine& l) {
    return v.x1 - v.x0 <= 20 * std::max(line_size(l), 1.0f) && !code_key(l, v);
  };
  // The text's own lines open where the values do just above the rows:
  // the labels stand in the margin, names set by their text.
  const bool text_at_values = [&] {
    for (size_t k = s; k > 0 && k + 4 > s;) {
      --k;
      if (std::fabs(lines[k].x - value_col) <= 1.5f) return true;
    }
    return false;
  }();
  // Where the lines of one piece open furthest left (the text's edge),
  // found once a label asks (once for all the start lines of a page where
  // the caller keeps it): names standing out left of it are the margin's,
  // a table's labels stand within the text.
  std::optional<float> own_text_left;
  std::optional<float>& text_left = text_left_found ? *text_left_found : own_text_left;
  const auto in_text = [&](const LineFragment& label) {
    if (!text_left) {
      text_left = std::numeric_limits<float>::infinity();
      for (const auto& l : lines)
        if (!is_blank(l.text) && split_cells(l).size() == 1) text_left = std::min(*text_left, l.x);
    }
    return !(label.x0 < *text_left - 1.5f);
  };
  bool labels_flush_right = !text_at_values && short_value(f[1], lines[s]);
  const LineFragment first_label = f[0];
  auto in_label_column = [&](const LineFragment& label, const LineFragment& value, const ProjectedLine& l) {
    if (std::fabs(label.x0 - label_col) <= 8) return true;
    return labels_flush_right && std::fabs(label.x1 - label_right) <= 1.5f && label.x1 < value_col - 6 &&
           short_value(value, l) && in_text(first_label) && in_text(label);
  };
  struct Row {
    std::string label;
    size_t line;
    std::string value;
    bool cut = false;  // one piece of text cut where the values start
  };
  std::vector<Row> rows{{f[0].text, s, f[1].text}};
  // Labels that all end in a colon ("To:", "When:") or all open with the
  // same mark ("- Twine", "- Cord"): a line cut where the values start is a
  // label run into its value only in that form too. A line of text under
  // the rows ("I would like to invite you all ...") has a space near the
  // values' edge by chance; cut there it would split its sentence.
  auto keeps_label_form = [&](const std::string& label) {
    if (rows.size() < 2) return true;
    auto form_of = [](std::string_view text) {
      auto t = utf8_decode(trim(text));
      std::pair<bool, char32_t> form{!t.empty() && t.back() == U':', 0};
      if (t.size() >= 3 && !is_alnum(t[0]) && t[1] == U' ') form.second = t[0];
      return form;
    };
    const auto first = form_of(rows[0].label);
    bool colons = first.first, mark = first.second != 0;
    for (const auto& r : rows) {
      const auto form = form_of(r.label);
      colons = colons && form.first;
      mark = mark && form.second == first.second;
    }
    const auto here = form_of(label);
    return !(colons && !here.first) && !(mark && here.second != first.second);
  };
  // Under a bold head row, a value column set centred (formulas under
  // their column's title) lines up by the middles of its values, not by
  // their starts: every value's middle where the title's is.
  float value_mid = (f[1].x0 + f[1].x1) / 2;
  bool centred = f[0].bold && f[1].bold;
  // Values set flush right ("\\setcounter{topnumber}{1}", a fill, "a
  // single float at the top of a page"), their starts wandering with
  // their length, end where the first does while every value so far has:
  // a value so is the column's where it is a cell, well short of the
  // measure, apart from its label, the labels commands in a typewriter
  // face and the values in the text's. Justified lines end flush right
  // too, two columns set close read as one line with their white between
  // words: their pieces are all in one face. A quarter em of slack: a row
  // a little too full sticks out past the fill.
  const float value_right = f[1].x1, value_flush = 0.25f * std::max(line_size(lines[s]), 1.0f);
  const auto code_beside_text = [&](const LineFragment& label, const LineFragment& v, const ProjectedLine& l) {
    return code_key(l, label) && !code_key(l, v);
  };
  bool values_flush_right = code_beside_text(f[0], f[1], lines[s]);
  // The values so far opening where the first does, and those taken by
  // their fill alone: the fill goes on a table its starts showed.
  size_t values_at_start = 1, values_by_fill = 0;
  auto by_fill = [&](const LineFragment& v, const LineFragment& label, const ProjectedLine& l) {
    return values_flush_right && std::fabs(v.x1 - value_right) <= value_flush && v.x0 - label.x1 >= 12 &&
           v.x1 - v.x0 <= 0.6f * (value_right - label_col) &&
           std::fabs(line_size(l) - line_size(lines[s])) <= 0.5f && code_beside_text(label, v, l);
  };
  auto in_value_column = [&](const LineFragment& v, const LineFragment& label, const ProjectedLine& l) {
    if (std::fabs(v.x0 - value_col) <= 8 || by_fill(v, label, l)) return true;
    return centred && !label.bold && !v.bold && std::fabs((v.x0 + v.x1) / 2 - value_mid) <= 8 &&
           v.x0 - label.x1 >= 12 && std::fabs(line_size(l) - line_size(lines[s])) <= 0.5f;
  };
  // Section numbers ("2", "15.15", "15.15.5 Long"): numbered headings, not
  // labels, when set larger than the text that follows them. An
  // appendix's open with its letter ("B.1", "A.5.1"), the letter alone
  // heading the first row ("B" over "B.1").
  auto section_number = [](std::string_view text, bool first) {
    auto t = trim(text);
    size_t dots = 0;
    bool digit_before = false;
    if (!t.empty() && t[0] >= 'A' && t[0] <= 'Z') {
      if (t.size() == 1) return first;
      if (t[1] != '.') return false;
      t.remove_prefix(2);
      dots = 1;
      if (t.empty()) return false;
    }
    for (char c : t) {
      if (c >= '0' && c <= '9') {
        digit_before = true;
      } else if (c == '.' && digit_before) {
        ++dots;
        digit_before = false;
      } else {
        return false;
      }
    }
    return !t.empty() && t.size() <= 12 && t.back() != '.' && (dots >= 1 || t.size() <= 3);
  };
  bool numbered = section_number(f[0].text, true);
  // A head's title set in italics or bold after its number in the text's
  // face and size ("5.1  Figure captions"), every run of it so: the face
  // tells the heads from the upright text under them, as a larger size
  // does.
  auto title_styled = [&](const ProjectedLine& l, const LineFragment& title) {
    bool any = false;
    for (const auto& it : l.items) {
      if (is_blank(it.text) || it.x < title.x0 - 1 || it.x > title.x1) continue;
      for (const auto& piece : it.spans.empty() ? std::span(&it, 1) : std::span(it.spans)) {
        if (is_blank(piece.text)) continue;
        const auto st = item_style(piece);
        if (!st.italic && !st.bold) return false;
        any = true;
      }
    }
    return any;
  };
  auto upright = [](const ProjectedLine& l) {
    return std::none_of(l.items.begin(), l.items.end(), [](const TextItem& it) {
      return !is_blank(it.text) && (item_style(it).italic || item_style(it).bold);
    });
  };
  bool styled_titles = numbered && title_styled(lines[s], f[1]);
  // Rows whose number and title are both bold are numbered heads set one
  // under the other ("3.5  Ein neuer Abschnitt", "3.5.1  Gefolgt von ..."),
  // not a table: the line after them across both columns (a run-in head,
  // the text) is no row either.
  bool bold_rows = f[0].bold && f[1].bold;
  size_t two = 1;
  float max_pitch = 0;
  // The right edge where a value broke onto a line of its own under the
  // values: the measure of a list of descriptions, 0 while none did.
  float wrap_right = 0;
  // The widest and the closest step between two lines of the rows so far,
  // and the rows' right edge, kept as the rows grow: asked line by line,
  // walked anew they grow with the square of the list.
  float step = 0, closest = std::numeric_limits<float>::infinity();
  float rows_right = 0;
  size_t rows_measured = 0;
  const auto measure_rows = [&] {
    for (; rows_measured < rows.size(); ++rows_measured) {
      const auto& l = lines[rows[rows_measured].line];
      rows_right = std::max(rows_right, l.x + l.width);
    }
  };
  // A line of the text's face reaching well past the rows, whose next one
  // goes on from its own edge as far past them: a paragraph set flush at
  // the labels' edge right after the table, however its words fall on the
  // values' start. A row's value wraps under the value, never back at the
  // label; a listing's lines run on so in a typewriter face.
  const auto paragraph_follows = [&](size_t u, float left) {
    if (u + 1 >= n) return false;
    measure_rows();
    const auto &here = lines[u], &next = lines[u + 1];
    const auto past_rows = [&](const ProjectedLine& l) { return l.x + l.width > rows_right + 2 * line_size(l); };
    return lines_adjacent(here, next) && std::fabs(next.x - left) <= 1.5f && split_cells(next).size() == 1 &&
           past_rows(here) && past_rows(next) && std::fabs(line_size(next) - line_size(here)) <= 0.5f &&
           code_share(here) < 0.5 && code_share(next) < 0.5;
  };
  // Whether the rows ended at such a paragraph, and whether the line at
  // hand opens one.
  bool paragraph_after = false, paragraph_at_line = false;
  const auto paragraph_here = [&](size_t u, float left) { return paragraph_at_line = paragraph_follows(u, left); };
  size_t end = n;
  for (size_t u = s + 1; u < n; ++u) {
    paragraph_at_line = false;
    if (u >= s + 2) {
      const float d = lines[u - 1].y - lines[u - 2].y;
      step = std::max(step, d);
      closest = std::min(closest, d);
    }
    // A value wrapped over more lines goes on at the spacing of its own
    // first two, and the next row follows its last line by a cell's padding
    // more (under a third of a line): such a line is measured from the line
    // above, not from the row's first line, so that a fourth line is still
    // the row's. A line set further under, or after one so, is measured
    // from the row (a paragraph set in under a tagged list's description,
    // a man page's skip of 0.4 line above it).
    const size_t row_line = rows.back().line;
    bool wrapped_on = u >= row_line + 2;
    if (wrapped_on) {
      const float own = lines[row_line + 1].y - lines[row_line].y;
      const auto even = [&](size_t k) {
        return std::fabs(lines[k].y - lines[k - 1].y - own) <= 0.1f * std::max(lines[k].height, 1.0f);
      };
      for (size_t k = row_line + 2; k < u && wrapped_on; ++k) wrapped_on = even(k);
      // The value's next line under it, or the next row's two cells.
      const auto cells = split_cells(lines[u], value_start);
      wrapped_on = wrapped_on && ((cells.size() == 1 && std::fabs(cells[0].x0 - value_col) <= 8 && even(u)) ||
                                  (cells.size() == 2 && lines[u].y - lines[u - 1].y <= 1.3f * own));
    }
    const auto& last = lines[wrapped_on ? u - 1 : row_line];
    if (!lines_adjacent(last, lines[u])) {
      end = u;
      break;
    }
    std::string low = ascii_lower(trim_start(lines[u].text));
    bool caption = false;
    for (const char* p : {"figure ", "fig. ", "fig ", "table ", "tab. ", "tab "}) {
      std::string_view ps(p);
      if (low.rfind(ps, 0) == 0 && low.size() > ps.size() && low[ps.size()] >= '0' && low[ps.size()] <= '9')
        caption = true;
    }
    if (caption) {
      end = u;
      break;
    }
    if (rows.size() >= 2 && lines[u].y - last.y > 1.6f * max_pitch &&
        lines[u].y - last.y > std::max(last.height, lines[u].height)) {
      end = u;
      break;
    }
    auto fr = split_cells(lines[u], value_start);
    bool took = false;
    // A value's next line justified to the measure, its spaces stretched
    // wide round long names ("~/.tmux.conf,     $XDG_CONFIG_HOME/tmux/..."),
    // under a line that fills the measure too: the value goes on, however
    // many pieces the stretched spaces part it into.
    if (fr.size() >= 2 && std::fabs(fr[0].x0 - value_col) <= 8) {
      const auto &above = lines[u - 1], &here = lines[u];
      const float em = std::max(line_size(here), 1.0f);
      if (std::fabs((above.x + above.width) - (here.x + here.width)) <= 0.5f * em && above.width >= 20 * em &&
          here.width >= 20 * em) {
        LineFragment whole = fr[0];
        for (size_t k = 1; k < fr.size(); ++k) whole.text += " " + fr[k].text;
        whole.x1 = fr.back().x1;
        fr = {whole};
      }
    }
    if (fr.size() == 1) {
      if (std::fabs(fr[0].x0 - value_col) <= 8) {
        auto& v = rows.back().value;
        append_cell_line(v, fr[0].text);
        wrap_right = std::max(wrap_right, lines[u - 1].x + lines[u - 1].width);
        took = true;
      } else if (std::fabs(fr[0].x0 - label_col) <= 8 && fr[0].x1 > value_col + 8) {
        auto chars = utf8_decode(fr[0].text);
        float r = std::clamp((value_col - fr[0].x0) / std::max(fr[0].x1 - fr[0].x0, 1.0f), 0.0f, 1.0f);
        size_t target = static_cast<size_t>(std::floor(chars.size() * r));
        std::optional<size_t> cut;
        size_t bd = 0;
        for (size_t i = 0; i < chars.size(); ++i) {
          if (!is_space(chars[i])) continue;
          size_t d = i > target ? i - target : target - i;
          if (!cut || d < bd) {
            cut = i;
            bd = d;
          }
        }
        // A run or style span opening on the values' start more than a
        // word space after the piece before it (the widest label's gap, a
        // hair under an em) is where the value starts: the letters' share
        // misses it where the label's letters are wider than the value's
        // ("WHOLE GRAIN in a | fill lit silo").
        {
          std::vector<const TextItem*> pieces;
          for (const auto* it : cell_items(lines[u])) {
            if (it->spans.empty()) pieces.push_back(it);
            for (const auto& sp : it->spans) pieces.push_back(&sp);
          }
          const float em = std::max(line_size(lines[u]), 1.0f);
          std::string before;
          for (size_t k = 0; k < pieces.size(); ++k) {
            const TextItem& p = *pieces[k];
            if (k > 0 && std::fabs(p.x - value_col) <= 1.0f && !is_blank(before)) {
              const TextItem& q = *pieces[k - 1];
              // A sign standing there (a star marking a name beside it) is
              // the label's; the value opens with a word.
              const auto opens = utf8_decode(trim(p.text));
              if (p.x - (q.x + std::max(q.width, 0.0f)) < 0.5f * em || opens.empty() ||
                  !(is_alpha(opens[0]) || (opens[0] >= U'0' && opens[0] <= U'9')))
                break;
              // The letters before it, whatever spaces part the runs.
              std::u32string want;
              for (char32_t c : utf8_decode(before))
                if (!is_space(c)) want += c;
              std::u32string seen;
              for (size_t i = 0; i < chars.size() && seen.size() <= want.size(); ++i) {
                if (!is_space(chars[i])) {
                  seen += chars[i];
                } else if (seen == want) {
                  cut = i;
                  break;
                }
              }
              break;
            }
            before += p.text;
          }
        }
        // A line of text across both columns, smaller than the numbered rows
        // above it, is the text under a heading: cutting it would split its
        // sentence.
        if (numbered && (bold_rows || line_size(lines[rows.back().line]) > line_size(lines[u]) + 0.5f ||
                         (styled_titles && upright(lines[u]))))
          cut.reset();
        // So is a line reaching well past the rows' right edge whose next
        // one goes on from further left, at the text's own size and
        // spacing: a paragraph's first line after the table.
        if (u + 1 < n) {
          const auto& next = lines[u + 1];
          measure_rows();
          if (lines_adjacent(lines[u], next) && next.x < fr[0].x0 - 4 && split_cells(next).size() == 1 &&
              lines[u].x + lines[u].width > rows_right + 2 * line_size(lines[u]) &&
              std::fabs(line_size(next) - line_size(lines[u])) <= 0.5f)
            cut.reset();
          if (paragraph_here(u, fr[0].x0)) cut.reset();
          // And a line filling the measure the values wrap at, whose next
          // one opens at the labels' edge again and fills it too: a
          // paragraph set at the labels' indent under a tagged list (a man
          // page's text after its options). A row's value wraps under the
          // value, never back at the label.
          auto nf = split_cells(next);
          const float size = line_size(lines[u]);
          if (wrap_right > 0 && lines_adjacent(lines[u], next) && nf.size() == 1 &&
              std::fabs(nf[0].x0 - fr[0].x0) <= 1.5f && nf[0].x1 > value_col + 8 &&
              fr[0].x1 >= wrap_right - size && nf[0].x1 >= wrap_right - size &&
              std::fabs(line_size(next) - size) <= 0.5f)
            cut.reset();
        }
        // A line set further under the one above than any line of the rows
        // so far is a new paragraph after the list (a man page's text under
        // its options), not a row run together: where the next line goes on
        // from the same edge, over both columns, at the rows' spacing or
        // closer, or under descriptions wrapped at a measure whose lines
        // follow each other at the lines' own spacing. So is a line whose
        // next one goes on so at a closer spacing than any two lines of the
        // rows (a list whose items are set apart).
        {
          const float size = line_size(lines[u]);
          std::optional<float> goes_on;  // the step to the next line, where it goes on so
          if (u + 1 < n) {
            auto nf = split_cells(lines[u + 1]);
            if (nf.size() == 1 && std::fabs(nf[0].x0 - fr[0].x0) <= 1.5f && nf[0].x1 > value_col + 8 &&
                lines[u + 1].y > lines[u].y && std::fabs(line_size(lines[u + 1]) - size) <= 0.5f)
              goes_on = lines[u + 1].y - lines[u].y;
          }
          const bool apart = lines[u].y - lines[u - 1].y > step + 0.25f * size;
          if (u >= s + 2 && ((apart && goes_on && *goes_on <= step + 0.25f * size) ||
                             (apart && wrap_right > 0 && step <= 1.5f * size) ||
                             (goes_on && *goes_on < closest - 0.25f * size)))
            cut.reset();
          // So is a bold line set apart under the rows: a heading after the
          // table ("Official binary platforms and toolchains").
          if (u >= s + 2 && apart && fr[0].bold) cut.reset();
        }
        // A line in a tag's faces throughout (typewriter type or bold, marks
        // between in the text's face) whose words after the cut start well
        // left of the values is a tag alone on its line, one of several
        // forms of an option stacked over its text ("-L
        // [bind_address:]port:host:hostport"), not a label run into its
        // value.
        if (cut && tag_faces(lines[u])) {
          const float after = fr[0].x0 + (fr[0].x1 - fr[0].x0) * float(*cut + 1) / float(chars.size());
          if (after < value_col - std::max(line_size(lines[u]), 1.0f)) cut.reset();
        }
        if (cut) {
          std::string label(trim(utf8_encode(chars.substr(0, *cut))));
          std::string value(trim(utf8_encode(chars.substr(*cut))));
          if (!label.empty() && !value.empty() && is_label_text(label) && keeps_label_form(label)) {
            rows.push_back({label, u, value, true});
            took = true;
          }
        }
      }
    } else if (fr.size() == 2 && in_label_column(fr[0], fr[1], lines[u]) && label_at(lines[u], fr[0]) &&
               in_value_column(fr[1], fr[0], lines[u]) &&
               // Parted only at the close values' start, a word of the
               // paragraph's standing there by chance after a stretched
               // space.
               !(!value_start.empty() && split_cells(lines[u]).size() == 1 && paragraph_here(u, fr[0].x0))) {
      labels_flush_right =
          labels_flush_right && std::fabs(fr[0].x1 - label_right) <= 1.5f && short_value(fr[1], lines[u]);
      if (std::fabs(fr[1].x0 - value_col) <= 8)
        ++values_at_start;
      else if (by_fill(fr[1], fr[0], lines[u]))
        ++values_by_fill;
      values_flush_right = values_flush_right && std::fabs(fr[1].x1 - value_right) <= value_flush &&
                           code_beside_text(fr[0], fr[1], lines[u]);
      numbered = numbered && section_number(fr[0].text, false);
      bold_rows = bold_rows && fr[0].bold && fr[1].bold;
      styled_titles = styled_titles && numbered && title_styled(lines[u], fr[1]);
      rows.push_back({fr[0].text, u, fr[1].text});
      ++two;
      took = true;
    }
    if (!took) {
      paragraph_after = paragraph_at_line;
      end = u;
      break;
    }
    if (rows.size() >= 2) {
      const auto& a = lines[rows[rows.size() - 2].line];
      const auto& b = lines[rows.back().line];
      max_pitch = std::max(max_pitch, b.y - a.y);
    }
  }
  if (two < 2 || rows.size() < 2 || (values_by_fill > 0 && values_at_start < 2)) return std::nullopt;
  // An appendix's letter alone heads its own numbered sections ("B" over
  // "B.1"): a letter opening the rows beside no such number is a table's
  // key ("H", "F", "E" for header, footer, even), or its cell ("H", "He").
  if (const auto t = trim(rows.front().label); numbered && t.size() == 1 && t[0] >= 'A' && t[0] <= 'Z' &&
                                               std::none_of(rows.begin() + 1, rows.end(), [&](const Row& o) {
                                                 const auto u = trim(o.label);
                                                 return u.size() > 2 && u[0] == t[0] && u[1] == '.';
                                               }))
    numbered = false;
  if (numbered && end < n && (bold_rows || std::all_of(rows.begin(), rows.end(), [&](const Row& r) {
                                return line_size(lines[r.line]) > line_size(lines[end]) + 0.5f;
                              })))
    return std::nullopt;
  auto has_alpha = [](const std::string& s) {
    for (char32_t c : utf8_decode(s))
      if (is_alpha(c)) return true;
    return false;
  };
  bool some = false;
  for (auto& r : rows)
    if (has_alpha(r.label) && has_alpha(r.value)) some = true;
  if (!some) return std::nullopt;
  // Bracketed keys ("[Koh18]", "[12]") before every row are a reference
  // list's entries under their citation labels, not a table's rows.
  auto cite_key = [](std::string_view l) {
    const auto inside = bracketed(l);
    return inside && inside->find_first_of("[] ") == std::string_view::npos;
  };
  if (std::all_of(rows.begin(), rows.end(), [&](const Row& r) { return cite_key(r.label); }))
    return std::nullopt;
  // Names in typewriter type stacked down the margin beside a paragraph
  // (hooks or commands described together): each a name alone, no
  // listing's code ("line-style=dashed,", "\setcounter{topnumber}{1}"), and
  // each value but the last a line of running text out to the measure with
  // its sentence open, the next going on in lower case. A table's values
  // are short, or end short, or stop.
  {
    auto name = [&](const Row& r) {
      const auto cells = split_cells(lines[r.line]);
      auto t = trim(r.label);
      return !r.cut && cells.size() == 2 && code_key(lines[r.line], cells[0]) && !t.empty() &&
             t.find_first_of(" {}[]()%=,;") == std::string_view::npos;
    };
    // The measure: the region's text, not the rows alone (two short
    // entries end alike).
    float right = 0;
    for (const auto& l : lines) right = std::max(right, l.x + l.width);
    bool runs_on = std::all_of(rows.begin(), rows.end(), name);
    for (size_t k = 0; k + 1 < rows.size() && runs_on; ++k) {
      const auto& l = lines[rows[k].line];
      auto v = trim(rows[k].value);
      runs_on = whitespace_words(v) >= 8 && l.x + l.width >= right - std::max(line_size(l), 1.0f) &&
                !ends_sentence(v) && is_lower(first_char(trim(rows[k + 1].value)));
    }
    if (runs_on) return std::nullopt;
  }
  // Values that are a listing's lines, each opening with its number and
  // the numbers counting up, with code among them, are the listing beside
  // names or a note set in the margin ("Pass on the" and "unknown options"
  // beside "133 <*class>" and "134 \DeclareOption"), not a table's cells.
  {
    long last = -1;
    bool counting = true, code = false;
    for (const auto& r : rows) {
      const auto n = line_number_of(trim(r.value), false);
      if (!n) {
        counting = false;
        break;
      }
      if (last >= 0 && *n != last + 1) counting = false;
      last = *n;
      code = code || code_share(lines[r.line]) > 0;
    }
    if (counting && code) return std::nullopt;
  }
  // A value that opens a listing, its numbered line of code followed at its
  // start by the next numbered line ("1 \ProvidesPackage..." over "2
  // \newcommand..."), or the listing's first line closing the rows alone, is
  // that line beside a note set in the margin ("for HTML output:"),
  // whatever the lines over it: the note and the listing, no table's row.
  // The value is code, the note beside it not: a table of commands and
  // what they print ("\\Hypergeometric{0}{1}{}{b}{x}" beside "0 F1(; b;
  // x)", "\\ibibleverse{Ex}" beside "1 Chronicles 1–4") sets its code in
  // the names and its figures in the values.
  for (size_t k = 0; k < rows.size(); ++k) {
    const auto& r = rows[k];
    const size_t next = r.line + 1;
    const auto a = line_number_of(trim(r.value), false);
    if (!a) continue;
    const auto cells = split_cells(lines[r.line]);
    if (cells.size() != 2) continue;
    bool label_code = false;
    if (!(code_share(lines[r.line], cells[1].x0, &label_code) > 0.5) || label_code) continue;
    if (k + 1 == rows.size() && *a == 1 && next >= end) return std::nullopt;
    if (next >= n || !(code_share(lines[next]) > 0.5)) continue;
    const auto b = line_number_of(trim(lines[next].text), false);
    if (b && *b == *a + 1 && std::fabs(lines[next].x - cells[1].x0) <= 12) return std::nullopt;
  }
  // Labels that are a listing's line numbers counting up, beside code, on
  // every row set apart in two pieces: a listing's last lines at its own
  // edge (lines set in under them part them from the lines above), the
  // text cut into the rows under them a paragraph right after it. A line
  // read whole and cut (a guard run into its code) counts on with its
  // number.
  {
    long last = -1;
    bool counting = true, code = true;
    for (const auto& r : rows) {
      const auto n = line_number_of(trim(r.label), true);
      if (!n) {
        if (r.cut) continue;
        counting = false;
        break;
      }
      if (last >= 0 && *n != last + 1) counting = false;
      last = *n;
      if (!r.cut) code = code && code_share(lines[r.line]) > 0;
    }
    if (counting && code) return std::nullopt;
  }
  // A listing's numbered line opening the rows (its number, then code),
  // lines of the text after it cut where its code starts ("The" beside
  // "package identification is done ..."), and no row of two pieces under
  // it but a section's head: the listing's last line over a paragraph, no
  // table.
  if (all_ascii_digits(std::string(trim(rows.front().label))) && code_share(lines[s]) > 0 &&
      std::any_of(rows.begin() + 1, rows.end(), [](const Row& r) { return r.cut; }) &&
      std::all_of(rows.begin() + 1, rows.end(),
                  [&](const Row& r) { return r.cut || section_number(r.label, false); }))
    return std::nullopt;
  // Values each a woven program's comment in its marks ("\u25B7 read all
  // the text again and translate it to TeX form \u25C1", "/\u2217 end of
  // section text \u2217/") a quad after the code it speaks of: lines of a
  // program, no table; its lines between them are set the same way. A
  // line cut where the values start is one of them too.
  if (std::all_of(rows.begin(), rows.end(), [](const Row& r) {
        const std::u32string v = utf8_decode(trim(r.value));
        const auto marked = [&](std::u32string_view open, std::u32string_view close) {
          return v.size() > open.size() + close.size() && v.starts_with(open) && v.ends_with(close);
        };
        return r.cut || marked(U"\u25B7", U"\u25C1") || marked(U"/\u2217", U"\u2217/") || marked(U"/*", U"*/");
      }))
    return std::nullopt;
  bool all_pages = std::all_of(rows.begin(), rows.end(), [](const Row& r) {
    auto v = std::string(trim(r.value));
    if (v.empty()) return false;
    if (all_ascii_digits(v)) return true;
    std::string l = ascii_lower(v);
    return l.size() <= 6 && std::all_of(l.begin(), l.end(), [](char c) {
             return std::string_view("cdilmvx").find(c) != std::string_view::npos;
           });
  });
  if (all_pages) return std::nullopt;
  bool long_value = false;
  for (auto& r : rows)
    if (char_count(r.value) >= std::max<size_t>(2 * char_count(r.label), 20)) long_value = true;
  // Two rows of short words are as likely two lines of text, unless every
  // label is a key in a typewriter face and no value is: options and what
  // each does. A key ending in a page number is an index entry read across
  // its columns, and a value opening with a figure a numbered line of an
  // output beside its source.
  auto keys = [&] {
    return std::all_of(rows.begin(), rows.end(), [&](const Row& r) {
      auto cells = split_cells(lines[r.line]);
      return cells.size() == 2 && code_key(lines[r.line], cells[0]) && !code_key(lines[r.line], cells[1]) &&
             !is_ascii_digit(last_char(trim(cells[0].text))) &&
             !is_ascii_digit(first_char(trim(cells[1].text)));
    });
  };
  // Two keys over a paragraph run on under them from their edge are the
  // forms of a command the paragraph tells of, no table, unless a key's
  // line stands right over them (a table's last group of rows).
  const auto key_above = [&] {
    if (s == 0 || !lines_adjacent(lines[s - 1], lines[s])) return false;
    const auto above = split_cells(lines[s - 1]);
    return !above.empty() && std::fabs(above[0].x0 - label_col) <= 1.5f && code_key(lines[s - 1], above[0]);
  };
  if (!long_value && two < 3 && (!keys() || (paragraph_after && !key_above()))) return std::nullopt;
  // Options in bold or typewriter type, each beside a sentence or more in
  // the text's face saying what it does ("-4  Forces ssh to use IPv4
  // addresses only."), are a man page's tagged list, whose items with a
  // tag too long for the room stand over their text as paragraphs: read as
  // rows, the short ones alone became a table amid them.
  {
    auto tag_piece = [&](const Row& r) {
      for (const auto& it : lines[r.line].items)
        if (!is_blank(it.text)) {
          const auto st = item_style(it);
          return st.code || st.bold;
        }
      return false;
    };
    // The last value may go on over a page's end, its sentence open.
    auto opens_sentence = [](const std::string& v) {
      auto t = utf8_decode(trim(v));
      return t.size() >= 8 && is_upper(t.front());
    };
    auto ends_sentence = [](const std::string& v) { return trim(v).ends_with('.'); };
    auto option = [](const std::string& l) {
      auto t = trim(l);
      return t.size() >= 2 && (t[0] == '-' || t[0] == '+') &&
             (std::isalnum(static_cast<unsigned char>(t[1])) || t[1] == '-');
    };
    auto count = [&](auto pred) { return size_t(std::count_if(rows.begin(), rows.end(), pred)); };
    const size_t options = count([&](const Row& r) { return option(r.label); });
    const size_t ended = count([&](const Row& r) { return ends_sentence(r.value); });
    // Or marks described one by one ("+", "{n,m}"), no two letters running.
    auto mark = [](const std::string& l) {
      auto t = utf8_decode(trim(l));
      if (t.empty() || t.size() > 8) return false;
      for (size_t k = 1; k < t.size(); ++k)
        if (is_alpha(t[k - 1]) && is_alpha(t[k])) return false;
      return std::any_of(t.begin(), t.end(), [](char32_t c) { return !is_alnum(c) && !is_space(c); });
    };
    const bool marks = std::all_of(rows.begin(), rows.end(), [&](const Row& r) { return mark(r.label); });
    if ((2 * options > rows.size() || marks) && 2 * ended >= rows.size() &&
        std::all_of(rows.begin(), rows.end(),
                    [&](const Row& r) { return tag_piece(r) && opens_sentence(r.value); }))
      return std::nullopt;
    // So are names of one word in the text's face ("DICT", "rates",
    // "FTP(S)") flush at one edge, each beside a sentence, the items set
    // apart by a paragraph's skip: a tagged list of plain tags (a table's
    // rows follow each other at the lines' own spacing; names set flush
    // right against their texts are a table's column).
    auto plain_word = [&](const Row& r) {
      const auto t = utf8_decode(trim(r.label));
      return !t.empty() && t.size() <= 24 && !tag_piece(r) &&
             std::none_of(t.begin(), t.end(), [](char32_t c) { return is_space(c); }) &&
             std::any_of(t.begin(), t.end(), [](char32_t c) { return is_alpha(c); });
    };
    auto set_apart = [&](const Row& r) {
      if (r.line == 0) return false;
      const auto &l = lines[r.line], &above = lines[r.line - 1];
      return l.y - (above.y + above.height) >= 0.5f * std::max({line_size(l), l.height, 1.0f}) &&
             std::fabs(l.x - lines[rows.front().line].x) <= 1.5f;
    };
    if (2 * ended >= rows.size() &&
        std::all_of(rows.begin(), rows.end(),
                    [&](const Row& r) { return plain_word(r) && opens_sentence(r.value); }) &&
        std::all_of(rows.begin() + 1, rows.end(), set_apart))
      return std::nullopt;
  }
  // Key names stacked in the margin beside one description (a manual's
  // options, the first name level with the description's first line):
  // the names keep their own pitch, so they drift off the description's
  // lines (their baselines apart by half a line or more), and the names
  // go on over or under the rows, a name opening the line next to them.
  // A table's cells share their row's baseline.
  if (rows.size() >= 2) {
    // Where a piece's letters stand: its box's top plus the font's ascent
    // where the box is the font's, else its box's foot.
    const auto baseline_of = [](const TextItem& it) { return font_baseline(it).value_or(it.y + it.height); };
    const auto first_piece = [](const ProjectedLine& l) -> const TextItem* {
      for (const auto& it : l.items)
        if (!is_blank(it.text)) return &it;
      return nullptr;
    };
    const auto code_name = [&](const ProjectedLine& l) {
      const TextItem* it = first_piece(l);
      return it && item_style(*it).code;
    };
    // A line opening on a name of one word in the names' column, alone or
    // beside the description's text.
    const auto name_opens = [&](size_t k) {
      if (k >= n) return false;
      const auto cells = split_cells(lines[k]);
      return !cells.empty() && std::fabs(cells[0].x0 - label_col) <= 1.5f && code_name(lines[k]) &&
             utf8_decode(trim(cells[0].text)).find(U' ') == std::u32string::npos;
    };
    // A description's words beside a name off their baseline: a formula
    // or a sample set beside its code stands off it by its own marks, a
    // float's caption beside a listing by its own place.
    const auto off_baseline = [&](const Row& r) {
      if (count_letter_runs(r.value, 3) < 4 || opens_numbered_caption(r.value)) return false;
      const auto& l = lines[r.line];
      const TextItem* label = first_piece(l);
      const TextItem* value = first_from(l, value_col - 1.5f);
      if (!label || !value || label == value) return false;
      const float off = std::fabs(baseline_of(*label) - baseline_of(*value));
      return off >= 0.5f * line_size(l);
    };
    const bool names_left_over =
        (end < n && lines_adjacent(lines[rows.back().line], lines[end]) && name_opens(end)) ||
        (s > 0 && lines_adjacent(lines[s - 1], lines[s]) && name_opens(s - 1));
    if (names_left_over &&
        std::all_of(rows.begin(), rows.end(), [&](const Row& r) { return code_name(lines[r.line]); }) &&
        std::any_of(rows.begin(), rows.end(), off_baseline))
      return std::nullopt;
  }
  std::vector<std::vector<std::string>> out;
  for (auto& r : rows) out.push_back({r.label, r.value});
  return TableRegion{BlockKind::table(std::move(out), std::nullopt), s, end, s};
}

std::optional<TableRegion> framed_head_row_table(const std::vector<ProjectedLine>& lines, size_t s,
                                                 const std::vector<GraphicElement>& graphics) {
  if (s + 1 >= lines.size() || !lines_adjacent(lines[s], lines[s + 1])) return std::nullopt;
  auto head = split_cells(lines[s]);
  auto row = split_cells(lines[s + 1]);
  if (head.size() != 2 || row.size() != 2 || !head[0].bold || !head[1].bold || row[0].bold || row[1].bold)
    return std::nullopt;
  if (head[1].x0 - head[0].x1 < 12 || row[1].x0 - row[0].x1 < 12) return std::nullopt;
  if (std::fabs(head[0].x0 - row[0].x0) > 8 || !is_label_text(row[0].text)) return std::nullopt;
  // The value under its title: by its start, or by its middle when the
  // column is set centred.
  bool by_start = std::fabs(head[1].x0 - row[1].x0) <= 8;
  bool by_middle = std::fabs((head[1].x0 + head[1].x1) / 2 - (row[1].x0 + row[1].x1) / 2) <= 8;
  if (!by_start && !by_middle) return std::nullopt;
  // The row runs on into no line after it: a table of more rows is found
  // by the detectors above, a third line at the row's spacing is text.
  if (s + 2 < lines.size() && lines_adjacent(lines[s + 1], lines[s + 2])) return std::nullopt;
  float left = std::min(head[0].x0, row[0].x0), right = std::max(head[1].x1, row[1].x1);
  const auto& h = lines[s];
  const auto& r = lines[s + 1];
  float m = std::max({h.height, r.height, 1.0f});
  // A rule or a shaded band across both columns at the head (above it or
  // behind it), and a rule across them under the row.
  auto across = [&](float a, float b) { return std::min(a, b) <= left + 4 && std::max(a, b) >= right - 4; };
  bool top = false, bottom = false;
  for (const auto& g : graphics) {
    float y0, y1, x0, x1;
    if (const auto* f = std::get_if<FilledShape>(&g)) {
      y0 = f->y, y1 = f->y + f->height, x0 = f->x, x1 = f->x + f->width;
    } else if (const auto* l = std::get_if<LineSegment>(&g)) {
      if (std::fabs(l->y1 - l->y0) > 1.5f) continue;
      y0 = std::min(l->y0, l->y1), y1 = std::max(l->y0, l->y1), x0 = l->x0, x1 = l->x1;
    } else {
      continue;
    }
    if (!across(x0, x1)) continue;
    float mid = (h.y + h.y + h.height) / 2;
    if ((y1 - y0 <= 1.5f && y1 <= h.y + 1 && y1 >= h.y - m) || (y0 <= mid && y1 >= mid && y1 < r.y + 1))
      top = true;
    if (y1 - y0 <= 1.5f && y0 >= r.y + r.height - 1 && y0 <= r.y + r.height + m) bottom = true;
  }
  if (!top || !bottom) return std::nullopt;
  std::vector<std::vector<std::string>> out{{head[0].text, head[1].text}, {row[0].text, row[1].text}};
  return TableRegion{BlockKind::table(std::move(out), std::nullopt), s, s + 2, s};
}

std::vector<ThinRule> thin_rules(const std::vector<GraphicElement>& graphics) {
  std::vector<ThinRule> rules;
  for (const auto& g : graphics) {
    if (const auto* f = std::get_if<FilledShape>(&g)) {
      if (f->height <= 1.5f) rules.push_back({f->y + f->height / 2, f->x, f->x + f->width, 0});
    } else if (const auto* l = std::get_if<LineSegment>(&g)) {
      if (const float rise = std::fabs(l->y1 - l->y0); rise <= 0.5f)
        rules.push_back({(l->y0 + l->y1) / 2, std::min(l->x0, l->x1), std::max(l->x0, l->x1), rise});
    }
  }
  return rules;
}

std::optional<TableRegion> rule_fenced_pair_table(const std::vector<ProjectedLine>& lines, size_t s,
                                                  const std::vector<ThinRule>& page_rules,
                                                  const std::vector<ProjectedLine>& page_lines) {
  if (s + 2 >= lines.size()) return std::nullopt;
  const bool dbg = debug_table_enabled();
  auto bail = [&](const char* why) -> std::optional<TableRegion> {
    if (dbg) diagnostic_printf("[tbl-fenced bail @%zu \"%s\"] %s\n", s, item_texts40(lines[s]).c_str(), why);
    return std::nullopt;
  };
  // A line of two cells, a cell's white apart (a column's widest cell
  // stands only the two column seps short of the next column).
  auto pair_of = [](const ProjectedLine& l) -> std::optional<std::vector<LineFragment>> {
    auto f = split_cells(l);
    if (f.size() != 2) return std::nullopt;
    return f;
  };
  const auto head = pair_of(lines[s]);
  if (!head || !pair_of(lines[s + 1])) return std::nullopt;
  // Only rules across the head can fence the table.
  std::vector<ThinRule> rules;
  std::copy_if(page_rules.begin(), page_rules.end(), std::back_inserter(rules),
               [&](const ThinRule& r) { return !(r.x0 > (*head)[0].x0 + 4 || r.x1 < (*head)[1].x1 - 4); });
  std::sort(rules.begin(), rules.end(), [](const ThinRule& a, const ThinRule& b) { return a.y < b.y; });
  auto mid = [](const ProjectedLine& l) { return l.y + l.height / 2; };
  const auto& h = lines[s];
  const float m = std::max(h.height, 1.0f);
  // A rule over the head, within a line of it.
  auto top_rule = std::find_if(rules.begin(), rules.end(),
                               [&](const ThinRule& r) { return r.y < mid(h) && r.y >= h.y - m; });
  if (top_rule == rules.end()) return bail("no rule over the head");
  // The head's rule, between the head and the first row; a head in bold
  // over rows that are not may do without one.
  const bool head_rule = std::any_of(
      rules.begin(), rules.end(), [&](const ThinRule& r) { return r.y > mid(h) && r.y < mid(lines[s + 1]); });
  auto bold_row = [](const std::vector<LineFragment>& f) { return f[0].bold && f[1].bold; };
  if (!head_rule && !bold_row(*head)) return bail("no rule under the head");
  // The bottom rule: the first one under the first row.
  auto bottom =
      std::find_if(rules.begin(), rules.end(), [&](const ThinRule& r) { return r.y > mid(lines[s + 1]); });
  if (bottom == rules.end()) return bail("no rule under the rows");
  std::vector<std::vector<LineFragment>> body;
  size_t e = s + 1;
  for (; e < lines.size() && mid(lines[e]) < bottom->y; ++e) {
    auto f = pair_of(lines[e]);
    if (!f || !lines_adjacent(lines[e - 1], lines[e]) || (!head_rule && f->at(0).bold))
      return bail("a line of the rows not two cells");
    body.push_back(std::move(*f));
  }
  if (body.size() < 2 || lines[e - 1].y + lines[e - 1].height + m < bottom->y)
    return bail("rows few or far over the rule");
  // The cells of each column line up by their starts, their middles or
  // their ends.
  auto lined_up = [](const std::vector<std::vector<LineFragment>>& rows, size_t c) {
    auto along = [&](auto&& at) {
      float lo = std::numeric_limits<float>::infinity(), hi = -lo;
      for (const auto& f : rows) lo = std::min(lo, at(f[c])), hi = std::max(hi, at(f[c]));
      return hi - lo <= 2.5f;
    };
    return along([](const LineFragment& f) { return f.x0; }) ||
           along([](const LineFragment& f) { return (f.x0 + f.x1) / 2; }) ||
           along([](const LineFragment& f) { return f.x1; });
  };
  // A row of two cells lined up with the rows (a caption or a heading
  // beside the table does not line up with its columns).
  auto row_of_the_table = [&](size_t k) {
    auto f = pair_of(lines[k]);
    if (!f) return false;
    auto rows = body;
    rows.push_back(std::move(*f));
    return lined_up(rows, 0) && lined_up(rows, 1);
  };
  // A rule between groups of rows: the rows right under it, down to the
  // next rule, are the table's too. Rows under the last rule with no rule
  // under them leave the table as it was.
  auto row_under = [&](size_t k, float y) {
    return k < lines.size() && lines[k].y >= y - 1 && lines[k].y <= y + m && row_of_the_table(k);
  };
  while (row_under(e, bottom->y)) {
    auto next = std::find_if(bottom + 1, rules.end(), [&](const ThinRule& r) { return r.y > mid(lines[e]); });
    if (next == rules.end()) return bail("rows under the last rule");
    for (const size_t first = e; e < lines.size() && mid(lines[e]) < next->y; ++e) {
      auto f = pair_of(lines[e]);
      if (!f || (e > first && !lines_adjacent(lines[e - 1], lines[e])) || (!head_rule && f->at(0).bold))
        return bail("a line of a group not two cells");
      body.push_back(std::move(*f));
    }
    if (lines[e - 1].y + lines[e - 1].height + m < next->y) return bail("a group far over its rule");
    bottom = next;
  }
  if (!lined_up(body, 0) || !lined_up(body, 1)) return bail("columns not lined up");
  // A row of the table right over the top rule: these rows are a group
  // under a rule within a table whose head stands higher up.
  if (s > 0 && lines[s - 1].y + lines[s - 1].height >= top_rule->y - m && row_of_the_table(s - 1))
    return bail("a row over the top rule");
  // The columns keep apart.
  float left = (*head)[0].x0, right = (*head)[1].x1, first_end = (*head)[0].x1, second_start = (*head)[1].x0;
  for (const auto& f : body) {
    left = std::min(left, f[0].x0), right = std::max(right, f[1].x1);
    first_end = std::max(first_end, f[0].x1), second_start = std::min(second_start, f[1].x0);
  }
  if (second_start - first_end < 6) return bail("columns overlap");
  if (bottom->x0 > left + 4 || bottom->x1 < right - 4) return bail("bottom rule not across the columns");
  // Words on the page between the rules and within their ends, yet beside
  // these two columns (row labels read apart, in a region of their own):
  // the rules fence a table of more columns than these.
  for (const auto& l : page_lines)
    for (const auto& it : l.items) {
      if (is_blank(it.text)) continue;
      const float my = it.y + it.height / 2, mx = it.x + std::max(it.width, 0.0f) / 2;
      if (my > top_rule->y && my < bottom->y && mx > bottom->x0 && mx < bottom->x1 &&
          (it.x + std::max(it.width, 0.0f) < left - 2 || it.x > right + 2))
        return bail("words beside the columns between the rules");
    }
  std::vector<std::vector<std::string>> rows;
  for (const auto& f : body) rows.push_back({f[0].text, f[1].text});
  return TableRegion{
      BlockKind::table(std::move(rows), std::vector<std::string>{(*head)[0].text, (*head)[1].text}), s, e,
      s + 1};
}

static float region_gap(const std::vector<ProjectedLine>& lines, const TableRegion& a, const TableRegion& b,
                        float& m) {
  const auto& la = lines[a.end_line - 1];
  const auto& lb = lines[b.first_line];
  m = std::max({la.height, lb.height, 1.0f});
  return lb.y - (la.y + la.height);
}

static bool complete(const TableRegion& r) {
  return r.block.type == BlockType::Table && r.block.header && r.block.rows.size() > 2;
}

std::vector<TableRegion> merge_neighbour_regions(const std::vector<ProjectedLine>& lines,
                                                 std::vector<TableRegion> regions) {
  std::vector<TableRegion> out;
  for (auto& R : regions) {
    if (out.empty()) {
      out.push_back(std::move(R));
      continue;
    }
    auto& P = out.back();
    size_t between = R.first_line > P.end_line ? R.first_line - P.end_line : 0;
    bool merged = false;
    if (between <= 1) {
      bool ok = true;
      if (between == 1) {
        const auto& bl = lines[P.end_line];
        auto t = std::string(trim(bl.text));
        bool ends = !t.empty() && (t.back() == '!' || t.back() == '.' || t.back() == '?');
        if (split_cells(bl).size() > 1 || t.size() > 60 || (ends && t.size() > 6)) ok = false;
      }
      auto pe = table_column_extents(P, lines), re = table_column_extents(R, lines);
      if (ok && P.block.type == BlockType::Table && R.block.type == BlockType::Table && pe && re &&
          P.end_line >= 1 && R.first_line < lines.size()) {
        float m;
        float g = region_gap(lines, P, R, m);
        size_t p = P.block.column_count(), r = R.block.column_count();
        std::vector<std::string> between_texts;
        for (size_t i = P.end_line; i < R.first_line; ++i) between_texts.emplace_back(trim(lines[i].text));
        if (g >= -m && g <= 2 * m) {
          bool same = p == r && pe->size() == re->size();
          if (same)
            for (size_t i = 0; i < pe->size(); ++i) {
              float cp = ((*pe)[i].first + (*pe)[i].second) / 2, cr = ((*re)[i].first + (*re)[i].second) / 2;
              if (std::fabs(cp - cr) > 6) same = false;
            }
          if (same) {
            if (!(complete(P) && complete(R) && g > m)) {
              BlockKind k = BlockKind::table({}, P.block.header ? P.block.header : R.block.header);
              k.rows = P.block.rows;
              for (size_t i = P.end_line; i < R.first_line; ++i) {
                const auto& t = between_texts[i - P.end_line];
                // A piece set flush under a later column is that column's:
                // a cell's third line under the row above (a word processor
                // wraps a narrow column's cell over three lines) goes on in
                // that cell; else it is a row with that column alone.
                size_t col = 0;
                auto frags = split_cells(lines[i]);
                if (frags.size() == 1)
                  for (size_t q = 1; q < pe->size(); ++q) {
                    float start = std::min((*pe)[q].first, (*re)[q].first);
                    float next = q + 1 < pe->size() ? std::min((*pe)[q + 1].first, (*re)[q + 1].first)
                                                    : std::numeric_limits<float>::infinity();
                    if (std::fabs(frags[0].x0 - start) <= 1.5f && frags[0].x1 < next) col = q;
                  }
                if (col > 0 && !k.rows.empty() && col < k.rows.back().size() && !k.rows.back()[col].empty()) {
                  append_cell_line(k.rows.back()[col], t);
                  continue;
                }
                std::vector<std::string> row(p);
                if (col < row.size()) row[col] = t;
                k.rows.push_back(row);
              }
              if (P.block.header && R.block.header) k.rows.push_back(*R.block.header);
              k.rows.insert(k.rows.end(), R.block.rows.begin(), R.block.rows.end());
              P = TableRegion{std::move(k), P.first_line, R.end_line, P.body_line};
              merged = true;
            }
          } else if (r == p + 1 && P.block.rows.size() <= 3 && re->size() == pe->size() + 1) {
            std::optional<std::vector<size_t>> best_map;
            float best_cost = 0;
            for (size_t h = 0; h < re->size(); ++h) {
              std::vector<size_t> map;
              float cost = 0;
              bool valid = true;
              for (size_t i = 0; i < pe->size(); ++i) {
                size_t j = i < h ? i : i + 1;
                auto [okm, err] = column_spans_match((*pe)[i], (*re)[j]);
                if (!okm) {
                  valid = false;
                  break;
                }
                cost += err;
                map.push_back(j);
              }
              if (valid && (!best_map || cost < best_cost)) {
                best_map = map;
                best_cost = cost;
              }
            }
            if (best_map) {
              std::vector<std::vector<std::string>> stack;
              if (P.block.header) stack.push_back(place_row_by_map(*P.block.header, *best_map, r));
              for (auto& row : P.block.rows) stack.push_back(place_row_by_map(row, *best_map, r));
              if (R.block.header) stack.push_back(*R.block.header);
              if (!stack.empty()) {
                std::vector<std::string> header(r);
                for (size_t c = 0; c < r; ++c) {
                  std::string last;
                  for (auto& row : stack) {
                    if (c >= row.size() || row[c].empty() || row[c] == last) continue;
                    append_cell_line(header[c], row[c]);
                    last = row[c];
                  }
                }
                BlockKind k = BlockKind::table({}, header);
                for (auto& t : between_texts) {
                  std::vector<std::string> row(r);
                  row[0] = t;
                  k.rows.push_back(row);
                }
                k.rows.insert(k.rows.end(), R.block.rows.begin(), R.block.rows.end());
                P = TableRegion{std::move(k), P.first_line, R.end_line, R.body_line};
                merged = true;
              }
            }
          }
        }
      }
    }
    if (!merged) out.push_back(std::move(R));
  }
  return out;
}

std::vector<TableRegion> cluster_union(const std::vector<ProjectedLine>& lines,
                                       std::vector<TableRegion> regions) {
  bool dbg = debug_table_enabled();
  for (int pass = 0; pass < 4 && regions.size() >= 2; ++pass) {
    size_t before = regions.size();
    std::vector<TableRegion> out;
    size_t i = 0;
    while (i < regions.size()) {
      size_t j = i;
      while (j + 1 < regions.size()) {
        const auto &A = regions[j], &B = regions[j + 1];
        if (A.block.type != BlockType::Table || B.block.type != BlockType::Table) break;
        size_t between = B.first_line > A.end_line ? B.first_line - A.end_line : 0;
        if (between > 2 || A.end_line == 0 || B.first_line >= lines.size()) break;
        float m;
        float g = region_gap(lines, A, B, m);
        if (g < -m || g > 2 * m) break;
        if (complete(A) && complete(B) && g > m) break;
        auto ea = table_column_extents(A, lines), eb = table_column_extents(B, lines);
        if (ea && eb) {
          bool a_narrow = ea->size() <= eb->size();
          const auto& narrow = a_narrow ? *ea : *eb;
          const auto& wide = a_narrow ? *eb : *ea;
          const auto &wide_region = a_narrow ? B : A, &narrow_region = a_narrow ? A : B;
          // A column of items' letters left of the wide run's first, each
          // cell a letter or two, whose cells the wide run's own rows hold
          // too (set closer to the descriptions than the run's columns stand
          // apart, each letter was read into its item's cell there), is that
          // run's column as well.
          auto letters_at = [&](const TableRegion& r, float x, bool& seen) {
            for (size_t k = r.first_line; k < r.end_line && k < lines.size(); ++k) {
              const auto f = split_cells(lines[k]);
              if (f.empty() || !(std::fabs(f.front().x0 - x) <= 12)) continue;
              if (utf8_decode(trim(f.front().text)).size() > 2) return false;
              seen = seen || (&r == &narrow_region || f.size() > wide.size());
            }
            return true;
          };
          auto held_left = [&](const Span& ns) {
            if (!(ns.second < wide.front().first)) return false;
            bool in_narrow = false, in_wide = false;
            return letters_at(narrow_region, ns.first, in_narrow) &&
                   letters_at(wide_region, ns.first, in_wide) && in_narrow && in_wide;
          };
          size_t matched = 0;
          for (auto& ns : narrow) {
            bool found = held_left(ns);
            for (auto& ws : wide)
              if (!found && column_spans_match(ns, ws).first) found = true;
            matched += found;
          }
          if (static_cast<double>(matched) < 0.75 * narrow.size()) {
            if (dbg)
              diagnostic_printf(
                  "[tbl-cluster] adjacency reject @%zu..%zu: tracks %zu/%zu matched (narrow=[%s] "
                  "wide=[%s])\n",
                  A.first_line, B.end_line, matched, narrow.size(), span_list(narrow).c_str(),
                  span_list(wide).c_str());
            break;
          }
        }
        ++j;
      }
      if (j == i) {
        out.push_back(regions[i]);
        ++i;
        continue;
      }
      // Rebuild the group from the column positions common to its lines.
      auto fail = [&]() {
        if (dbg)
          diagnostic_printf("[tbl-cluster] union build failed for %zu runs @%zu..%zu\n", j - i + 1,
                            regions[i].first_line, regions[j].end_line);
        out.push_back(regions[i]);
        ++i;
      };
      size_t k0 = regions[i].body_line, k1 = std::min(regions[j].end_line, lines.size());
      if (k0 >= k1) {
        fail();
        continue;
      }
      size_t L = k1 - k0;
      std::vector<float> starts;
      for (size_t k = k0; k < k1; ++k) {
        auto f = split_cells(lines[k]);
        if (f.size() > 1)
          for (auto& fr : f) starts.push_back(fr.x0);
      }
      auto clusters = cluster_positions(starts, 12);
      size_t t10 = L / 10;
      size_t min_support = t10 < 3 ? 2 : t10;
      std::vector<std::pair<float, size_t>> kept;
      for (auto& c : clusters)
        if (c.second >= min_support) kept.push_back(c);
      std::vector<float> sizes;
      for (size_t k = k0; k < k1; ++k) sizes.push_back(line_size(lines[k]));
      float M = median_upper(sizes, 0);
      std::vector<std::pair<float, size_t>> merged;
      for (auto& c : kept) {
        if (!merged.empty() && std::fabs(c.first - merged.back().first) < std::max(1.5f * M, 12.0f)) {
          auto& b = merged.back();
          float pos = (b.first * b.second + c.first * c.second) / static_cast<float>(b.second + c.second);
          b = {pos, b.second + c.second};
        } else {
          merged.push_back(c);
        }
      }
      std::vector<float> tracks;
      for (auto& c : merged) tracks.push_back(c.first);
      // A word processor's list of names and glosses set at the next tab
      // stop: a long name pushes its gloss on to a later stop, so the runs
      // of rows start their glosses at two stops, one run at each. No line
      // starts a piece at both, and a gloss from the nearer runs on over the
      // farther's start: the two are one column. Read as two, the gloss
      // over the farther was cut inside its words ("(34" | "units / CSS").
      size_t widest = 0;
      for (size_t q = i; q <= j; ++q) widest = std::max(widest, regions[q].block.column_count());
      std::vector<std::vector<float>> starts_of(tracks.size());
      for (size_t q = 0; q < tracks.size(); ++q) starts_of[q] = {tracks[q]};
      bool folded = false;
      // Only runs of a name and its gloss: in wider tables a column's
      // cells may start at either of two places for other reasons.
      for (size_t q = 0; widest <= 2 && q + 1 < tracks.size();) {
        bool both = false, runs_over = false;
        for (size_t k = k0; k < k1 && !both; ++k) {
          bool at_a = false, at_b = false;
          for (const auto& f : split_cells(lines[k])) {
            const bool a = std::any_of(starts_of[q].begin(), starts_of[q].end(),
                                       [&](float x) { return std::fabs(f.x0 - x) <= 12; });
            at_a = at_a || a;
            at_b = at_b || std::fabs(f.x0 - tracks[q + 1]) <= 12;
            runs_over = runs_over || (a && f.x1 > tracks[q + 1] + 12);
          }
          both = at_a && at_b;
        }
        if (both || !runs_over) {
          ++q;
          continue;
        }
        starts_of[q].push_back(tracks[q + 1]);
        tracks.erase(tracks.begin() + static_cast<std::ptrdiff_t>(q + 1));
        starts_of.erase(starts_of.begin() + static_cast<std::ptrdiff_t>(q + 1));
        folded = true;
      }
      size_t T = tracks.size();
      if ((T <= 2 && !(folded && T == 2 && widest <= 2)) || T < widest) {
        if (T > 2 && dbg)
          diagnostic_printf("[tbl-cluster] reject: %zu tracks < widest fragment %zu ([%s])\n", T, widest,
                            position_list(tracks).c_str());
        fail();
        continue;
      }
      // A line's pieces, each in the column one of whose starts it opens
      // at; none where a piece opens at no start, or two in one column.
      auto pieces_at_starts = [&](size_t k) -> std::optional<std::vector<std::string>> {
        std::vector<std::string> row(T);
        std::vector<bool> used(T, false);
        for (auto& f : split_cells(lines[k])) {
          size_t best = 0;
          float bd = std::numeric_limits<float>::infinity();
          for (size_t q = 0; q < T; ++q)
            for (float x : starts_of[q])
              if (std::fabs(x - f.x0) < bd) {
                bd = std::fabs(x - f.x0);
                best = q;
              }
          if (bd > 12 || used[best]) return std::nullopt;
          used[best] = true;
          row[best] = f.text;
        }
        return row;
      };
      auto fits_columns = [&](size_t k) {
        return assign_row_cells(lines[k].items, tracks).has_value() || pieces_at_starts(k).has_value();
      };
      // A head of labels centred over columns whose cells start flush (a
      // column of names set left under "Option") opens at none of their
      // starts: taken for the first row, its line found no cell and was
      // kept whole in the first. A first line that fits no column while
      // every line under it does, a label over each column (its middle
      // within the column's cells below, one label to a column, all of
      // them), is left to be read as the head over the rows.
      // A priced list's head names no column of its items' letters, and
      // over figures set flush right its labels are set flush right too:
      // a label ending where its column's cells end stands over them, and
      // the letters' column, first, may go without one.
      auto labels_over_columns = [&](size_t k) {
        const auto labels = split_cells(lines[k]);
        const size_t skip = labels.size() + 1 == T && T >= 4 ? 1 : 0;
        if (labels.size() + skip != T) return false;
        for (size_t q = 0; q < T; ++q) {
          float lo = std::numeric_limits<float>::infinity(), hi = -lo;
          for (size_t b = k + 1; b < k1; ++b)
            for (const auto& f : split_cells(lines[b]))
              if (std::any_of(starts_of[q].begin(), starts_of[q].end(),
                              [&](float x) { return std::fabs(f.x0 - x) <= 12; })) {
                lo = std::min(lo, f.x0);
                hi = std::max(hi, f.x1);
              }
          if (!(lo <= hi)) return false;
          if (q < skip) {
            if (!(labels[0].x0 > hi)) return false;
            for (size_t b = k + 1; b < k1; ++b)
              for (const auto& f : split_cells(lines[b]))
                if (std::any_of(starts_of[0].begin(), starts_of[0].end(),
                                [&](float x) { return std::fabs(f.x0 - x) <= 12; }) &&
                    utf8_decode(trim(f.text)).size() > 2)
                  return false;
            continue;
          }
          const auto& label = labels[q - skip];
          const float mid = (label.x0 + label.x1) / 2;
          const bool flush_right = skip && std::fabs(label.x1 - hi) <= 2 && label.x0 < hi;
          if (!flush_right && (mid < lo || mid > hi)) return false;
        }
        return true;
      };
      auto rows_fit = [&](size_t from) {
        for (size_t b = from; b < k1; ++b)
          if (!fits_columns(b)) return false;
        return true;
      };
      if (k0 + 2 < k1 && !fits_columns(k0) && rows_fit(k0 + 1) && labels_over_columns(k0)) {
        ++k0;
        --L;
      }
      std::vector<std::vector<std::string>> rows;
      size_t unbinnable = 0;
      // Rows set far apart, a cell's name wrapped onto a line right under
      // its first (or set a little below the row's other cells): that line,
      // one cell alone, much closer to the line above than the rows are to
      // each other, is the row's, not a row of its own.
      std::vector<float> pitches;
      for (size_t k = k0 + 1; k < k1; ++k) pitches.push_back(lines[k].y - lines[k - 1].y);
      float pitch = median_upper(pitches, 0);
      auto wrapped_cell = [&](size_t k, const std::vector<std::string>& row) -> std::optional<size_t> {
        if (rows.empty() || k == k0 || !(lines[k].y - lines[k - 1].y < 0.5f * pitch)) return std::nullopt;
        std::optional<size_t> only;
        for (size_t q = 0; q < row.size(); ++q)
          if (!row[q].empty()) {
            if (only) return std::nullopt;
            only = q;
          }
        if (!only || *only >= rows.back().size()) return std::nullopt;
        return only;
      };
      // Rows far apart with lines between them (a glyph's limits set over
      // and under it): a cell's words wrapped onto the next line, flush
      // under its last line at its own line spacing, go on in that cell,
      // whatever the figures or marks beside them on that line. The rows'
      // pitch is their first column's.
      std::vector<float> key_steps;
      for (size_t k = k0, key = k1; k < k1; ++k)
        if (std::any_of(lines[k].items.begin(), lines[k].items.end(), [&](const TextItem& it) {
              return !is_blank(it.text) && std::fabs(it.x - tracks[0]) <= 12;
            })) {
          if (key < k1) key_steps.push_back(lines[k].y - lines[key].y);
          key = k;
        }
      const float key_pitch = median_upper(key_steps, 0);
      std::vector<std::pair<size_t, size_t>> owner(T, {k1, 0});  // each column's last line and its row
      auto first_item_at = [&](const ProjectedLine& l, size_t q) -> const TextItem* {
        for (const auto& it : l.items)
          if (!is_blank(it.text) && std::fabs(it.x - tracks[q]) <= 12) return &it;
        return nullptr;
      };
      auto worded = [](std::string_view t) {
        size_t run = 0;
        for (char32_t ch : utf8_decode(t)) {
          run = is_alpha(ch) ? run + 1 : 0;
          if (run >= 2) return true;
        }
        return false;
      };
      // Where a column's cell on a line ends, and the right edge its
      // cells reach down the table (a paragraph column's measure).
      auto cell_right = [&](const ProjectedLine& l, size_t q) {
        float right = -std::numeric_limits<float>::infinity();
        for (const auto& it : l.items)
          if (!is_blank(it.text) && it.x >= tracks[q] - 12 && (q + 1 == T || it.x < tracks[q + 1] - 12))
            right = std::max(right, it.x + std::max(it.width, 0.0f));
        return right;
      };
      std::vector<float> measure_right(T, -std::numeric_limits<float>::infinity());
      for (size_t k = k0; k < k1; ++k)
        for (size_t q = 0; q < T; ++q) measure_right[q] = std::max(measure_right[q], cell_right(lines[k], q));
      // The cell's line above was broken by the typesetter: it reaches its
      // column's measure so far that the first word of this line would not
      // have fitted after it. A line going on so need not open in lower
      // case ("... as a fraction of the" over "(scaled) resistor length",
      // "... with the port." over "This length is ...").
      auto broken_above = [&](const ProjectedLine& above, const std::vector<std::string>& row_above,
                              const TextItem& here, size_t q) {
        const auto text = utf8_decode(trim(here.text));
        if (text.empty() || here.width <= 0) return false;
        size_t word = 0;
        while (word < text.size() && !is_space(text[word])) ++word;
        const float h = std::max(here.height, 1.0f);
        const float word_w = here.width * static_cast<float>(word) / static_cast<float>(text.size());
        // The line above ends in this column, its row's last: a cell right
        // of it there (a column's track cut through a line of words, "…
        // into" and "account. If") leaves its break no reading.
        for (size_t r = q + 1; r < T; ++r)
          if (cell_right(above, r) > -std::numeric_limits<float>::infinity() ||
              (r < row_above.size() && !trim(row_above[r]).empty()))
            return false;
        return cell_right(above, q) + 0.25f * h + word_w > measure_right[q] + 1;
      };
      auto fold_wrapped_words = [&](size_t k, std::vector<std::string>& row) {
        if (k == k0 || key_steps.size() < 2) return;
        const size_t filled = static_cast<size_t>(
            std::count_if(row.begin(), row.end(), [](const std::string& c) { return !c.empty(); }));
        std::vector<size_t> goes_on;
        for (size_t q = 0; q < T; ++q) {
          if (row[q].empty()) continue;
          auto [above, at] = owner[q];
          if (above + 1 != k || rows.empty()) {
            if (worded(row[q])) return;
            continue;
          }
          const TextItem *up = first_item_at(lines[above], q), *here = first_item_at(lines[k], q);
          auto t = utf8_decode(trim(row[q]));
          const bool flush = up && here && std::fabs(up->x - here->x) <= 1.5f;
          const float h = here ? std::max(here->height, 1.0f) : 1, step = flush ? here->y - up->y : 0;
          const bool same_size = flush && std::fabs(up->height - here->height) <= 0.15f * h;
          if (flush && same_size && step >= 0.8f * h && step <= 1.6f * h && step <= 0.5f * key_pitch &&
              !t.empty() &&
              (is_lower(t[0]) || (filled == 1 && q > 0 && broken_above(lines[above], rows[at], *here, q))))
            goes_on.push_back(q);
          else if (worded(row[q]))
            return;
        }
        for (size_t q : goes_on) {
          append_cell_line(rows[owner[q].second][q], row[q]);
          row[q].clear();
          owner[q].first = k;
        }
      };
      // A new row, its cells owned by line k.
      auto push_row = [&](size_t k, std::vector<std::string> row) {
        rows.push_back(std::move(row));
        for (size_t q = 0; q < T; ++q)
          if (!rows.back()[q].empty()) owner[q] = {k, rows.size() - 1};
      };
      auto place_row = [&](size_t k, std::vector<std::string> row) {
        fold_wrapped_words(k, row);
        if (std::none_of(row.begin(), row.end(), [](auto& c) { return !c.empty(); })) return;
        if (auto q = wrapped_cell(k, row)) {
          append_cell_line(rows.back()[*q], row[*q]);
          owner[*q] = {k, rows.size() - 1};
          return;
        }
        push_row(k, std::move(row));
      };
      for (size_t k = k0; k < k1; ++k) {
        // A row's one-line cells set about its middle beside a cell of two
        // lines (a tabular's centred columns beside a paragraph column), the
        // rows at the text's own spacing: read a line a row, the centred
        // cells went with the wrapped cell's second line.
        if (k + 2 < k1)
          if (auto row = row_round_wrapped_cells(lines, k, tracks)) {
            std::vector<std::string> texts;
            for (auto& c : row->cells) texts.push_back(std::move(c.text));
            push_row(k + 2, std::move(texts));
            k += 2;
            continue;
          }
        auto cells = assign_row_cells(lines[k].items, tracks);
        if (cells) {
          if (std::any_of(cells->begin(), cells->end(), [](auto& c) { return !c.text.empty(); })) {
            std::vector<std::string> row;
            for (auto& c : *cells) row.push_back(c.text);
            place_row(k, std::move(row));
          }
          continue;
        }
        auto binned = pieces_at_starts(k);
        if (binned) {
          place_row(k, std::move(*binned));
        } else {
          ++unbinnable;
          if (!is_blank(lines[k].text)) {
            std::vector<std::string> r2(T);
            r2[0] = heading_text_normalise(lines[k].text);
            rows.push_back(std::move(r2));
          }
        }
      }
      if (static_cast<double>(unbinnable) > 0.3 * L) {
        if (dbg) diagnostic_printf("[tbl-cluster] reject: %zu/%zu lines unbinnable\n", unbinnable, L);
        fail();
        continue;
      }
      if (rows.size() <= 1) {
        fail();
        continue;
      }
      size_t floor_line = out.empty() ? 0 : out.back().end_line;
      std::vector<std::vector<std::string>> header_lines;
      // Each track as wide as the body's pieces that start at it: a label
      // centred over a group of columns stands over each of them.
      std::vector<Span> extents(
          T, Span{std::numeric_limits<float>::infinity(), -std::numeric_limits<float>::infinity()});
      // The column a piece starting at `x` opens, by any of its starts.
      auto column_starting_at = [&](float x) -> std::optional<size_t> {
        for (size_t q = 0; q < T; ++q)
          for (float s : starts_of[q])
            if (std::fabs(s - x) <= 12) return q;
        return std::nullopt;
      };
      for (size_t k = k0; k < k1; ++k)
        for (auto& f : split_cells(lines[k]))
          for (size_t q = 0; q < T; ++q)
            if (column_starting_at(f.x0) == q) {
              extents[q].first = std::min(extents[q].first, f.x0);
              extents[q].second = std::max(extents[q].second, f.x1);
              break;
            }
      for (size_t q = 0; q < T; ++q)
        if (!(extents[q].first <= extents[q].second)) extents[q] = {tracks[q], tracks[q]};
      std::vector<float> edges;  // the columns' left edges
      for (const auto& e : extents) edges.push_back(e.first);
      std::vector<std::pair<size_t, size_t>> lower;  // the columns of the head's cells below
      std::vector<bool> lone;                        // a head line's one label over one column
      size_t top = k0;
      for (size_t k = k0; k-- > floor_line && header_lines.size() < 4;) {
        if (!lines_adjacent(lines[k], lines[k + 1])) break;
        // A label alone on its line is a head's where it is raised between
        // two head lines (a cell over two rows).
        bool raised = non_blank_items(lines[k]) == 1 && lines[k + 1].y - lines[k].y < lines[k].height &&
                      label_words(trim(lines[k].text));
        if (non_blank_items(lines[k]) < 2 && !raised) break;
        std::vector<std::string> row(T);
        std::vector<std::pair<size_t, size_t>> placed;
        bool ok = true;
        // Each piece, or the cells a piece set close holds; those stand
        // each in the column whose edge it opens at.
        std::vector<LineFragment> cells;
        std::vector<bool> broken;
        for (auto& it : lines[k].items)
          if (!is_blank(it.text)) {
            auto parts = split_flush_cells(
                LineFragment{std::string(trim(it.text)), it.x, it.x + std::max(it.width, 0.0f), false},
                edges);
            for (auto& f : parts) {
              cells.push_back(std::move(f));
              broken.push_back(parts.size() > 1);
            }
          }
        for (size_t p = 0; p < cells.size(); ++p) {
          const auto& cell = cells[p];
          const std::string& txt = cell.text;
          if (broken[p]) {
            size_t q = 0;
            for (size_t r = 1; r < T; ++r)
              if (std::fabs(edges[r] - cell.x0) < std::fabs(edges[q] - cell.x0)) q = r;
            append_cell_line(row[q], txt);
            placed.push_back({q, q});
            continue;
          }
          if (auto q = folded ? column_starting_at(cell.x0) : std::nullopt) {
            append_cell_line(row[*q], txt);
            placed.push_back({*q, *q});
            continue;
          }
          struct {
            float x, width;
          } it{cell.x0, cell.x1 - cell.x0};  // the piece's place, as the head's items give it
          float x1 = cell.x1;
          if (auto g = spanned_columns(cell, extents, lower, lines[k].height)) {
            for (size_t q = g->first; q <= g->second; ++q) append_cell_line(row[q], txt);
            placed.push_back(*g);
            continue;
          }
          // Text reaching over the starts of later columns (a long name in
          // the first) is set once, in the first column it covers: the
          // columns it runs over are left empty, never given its words again.
          std::optional<std::pair<size_t, size_t>> covered;
          for (size_t q = 0; q < T; ++q)
            if (it.x - 6 <= tracks[q] && tracks[q] <= x1 + 6) {
              if (!covered) append_cell_line(row[q], txt);
              covered = std::pair{covered ? covered->first : q, q};
            }
          if (covered) {
            placed.push_back(*covered);
            continue;
          }
          // A label set flush right over a column of figures set so ends
          // where they end, clear of the column before.
          auto figures_under = [&](size_t q) {
            bool any = false;
            for (size_t b = k0; b < k1; ++b)
              for (const auto& f : split_cells(lines[b])) {
                if (column_starting_at(f.x0) != q) continue;
                for (char32_t ch : utf8_decode(trim(f.text)))
                  if (!((ch >= U'0' && ch <= U'9') || ch == U' ' || ch == U',' || ch == U'.' || ch == U'-' ||
                        ch == U'\u2212'))
                    return false;
                any = true;
              }
            return any;
          };
          std::optional<size_t> flush;
          for (size_t q = 0; q < T && !flush; ++q)
            if (std::fabs(x1 - extents[q].second) <= 2 && (q == 0 || it.x > extents[q - 1].second) &&
                figures_under(q))
              flush = q;
          if (flush) {
            append_cell_line(row[*flush], txt);
            placed.push_back({*flush, *flush});
            continue;
          }
          float c = it.x + std::max(it.width, 0.0f) / 2;
          size_t best = 0;
          float bd = std::numeric_limits<float>::infinity();
          for (size_t q = 0; q < T; ++q)
            if (std::fabs(tracks[q] - c) < bd) {
              bd = std::fabs(tracks[q] - c);
              best = q;
            }
          float half = T == 1 ? std::numeric_limits<float>::infinity()
                              : (best + 1 < T ? (tracks[best + 1] - tracks[best]) / 2
                                              : (tracks[best] - tracks[best - 1]) / 2);
          if (bd <= std::max(half, 12.0f)) {
            append_cell_line(row[best], txt);
            placed.push_back({best, best});
          } else {
            ok = false;
            break;
          }
        }
        if (!ok) break;
        size_t nonempty = std::count_if(row.begin(), row.end(), [](auto& s) { return !s.empty(); });
        if (nonempty <= 1 && !(raised && !placed.empty())) break;
        header_lines.insert(header_lines.begin(), row);
        lone.insert(lone.begin(), raised && placed[0].first == placed[0].second);
        lower.insert(lower.end(), placed.begin(), placed.end());
        top = k;
      }
      // A label alone on the head's top line heads a group of columns, or
      // it is no head's.
      while (!lone.empty() && lone.front()) {
        header_lines.erase(header_lines.begin());
        lone.erase(lone.begin());
        ++top;
      }
      std::optional<std::vector<std::string>> header;
      if (!header_lines.empty()) {
        std::vector<std::string> h(T);
        for (size_t q = 0; q < T; ++q) {
          std::string last;
          for (auto& row : header_lines) {
            if (row[q].empty() || row[q] == last) continue;
            append_cell_line(h[q], row[q]);
            last = row[q];
          }
        }
        if (std::any_of(h.begin(), h.end(), [](auto& s) { return !s.empty(); })) header = h;
      }
      // The first run's own head, one line of short labels naming every column, parted
      // from its rows by a rule the walk up from them does not step over
      // (a ruled table's head over its first group of rows), stays the
      // merged table's where its columns are the merged ones: left out, it
      // came out as a bold line.
      const auto& first_run = regions[i];
      if (!header && first_run.block.header && first_run.first_line + 1 == k0 &&
          first_run.first_line >= floor_line && first_run.block.header->size() == T &&
          first_run.block.column_count() == T &&
          std::none_of(first_run.block.header->begin(), first_run.block.header->end(),
                       [](const std::string& c) { return trim(c).empty() || count_letter_runs(c, 1) > 3; })) {
        header = first_run.block.header;
        top = first_run.first_line;
      }
      if (dbg)
        diagnostic_printf("[tbl-cluster] merged %zu runs (lines %zu..%zu) into one table\n", j - i + 1, top,
                          k1);
      out.push_back(TableRegion{BlockKind::table(std::move(rows), std::move(header)), top, k1, k0});
      i = j + 1;
    }
    regions = std::move(out);
    if (regions.size() == before) break;
  }
  return regions;
}

// A listing's lines lined up on their alignment marks or their comments
// ("0--1 & unmeasured \cr" over "1--6 & observable \cr", "\typosize[8/]
// % font 8pt"): every line in a typewriter face throughout, and on most
// rows a cell after the first opening with the mark, a word of its own.
// A table of code keeps such marks inside its cells, or sets its
// descriptions in the text's face. Rows that are all the lines there are
// (a listing's piece set apart in a box of its own) are left as read: on
// their own their columns would fall apart.
static bool listing_lined_up_on_marks(const std::vector<ProjectedLine>& lines, const TableRegion& r) {
  const auto& b = r.block;
  const size_t end = std::min(r.end_line, lines.size());
  if (b.type != BlockType::Table || (r.first_line == 0 && end == lines.size())) return false;
  for (size_t k = r.first_line; k < end; ++k)
    if (code_share(lines[k]) < 1) return false;
  const auto opens_with_mark = [](const std::string& cell) {
    const auto t = trim(cell);
    return t.size() >= 1 && (t[0] == '&' || t[0] == '%') && (t.size() == 1 || t[1] == ' ');
  };
  size_t rows = 0, marked = 0;
  const auto count = [&](const std::vector<std::string>& row) {
    ++rows;
    if (std::any_of(row.begin() + std::min<size_t>(1, row.size()), row.end(), opens_with_mark)) ++marked;
  };
  if (b.header) count(*b.header);
  for (const auto& row : b.rows) count(row);
  return marked >= 2 && 2 * marked >= rows;
}

static std::vector<TableRegion> tables_found(const std::vector<ProjectedLine>& lines,
                                             const std::vector<ThinRule>& rules = {});

// Prose set with two spaces after its sentences (a typewriter face's
// sample, "... massa ac quam.  Sed diam ..."): the white after each
// sentence's stop, twice a word's, lines up here and there down the
// lines and stands for columns, the sentences read as cells and their
// words out of order. Every line set apart in pieces parts only where a
// sentence ends, the next opening with a capital, each line many words,
// and every white between pieces as wide as the others, two spaces (an
// em and a half at most): a table's cells part at its columns whatever
// they end with, the white after each as wide as its column leaves (two
// cells of sentences part by whites of many widths, or by a gutter wider
// than two spaces where a box of one width holds the first).
static bool sentences_two_spaces_apart(const std::vector<ProjectedLine>& lines, const TableRegion& r) {
  if (r.block.type != BlockType::Table) return false;
  size_t parted = 0;
  float narrowest = std::numeric_limits<float>::infinity(), widest = 0;
  for (size_t k = r.first_line; k < r.end_line && k < lines.size(); ++k) {
    const auto pieces = split_cells(lines[k]);
    if (pieces.size() < 2) continue;
    if (whitespace_words(lines[k].text) < 6) return false;
    for (size_t p = 0; p + 1 < pieces.size(); ++p) {
      if (!ends_sentence(trim(pieces[p].text)) || !is_upper(first_char(trim_start(pieces[p + 1].text))))
        return false;
      const float white = pieces[p + 1].x0 - pieces[p].x1;
      if (white > 1.5f * std::max(line_size(lines[k]), 1.0f)) return false;
      narrowest = std::min(narrowest, white), widest = std::max(widest, white);
    }
    ++parted;
  }
  const bool prose = parted >= 3 && widest - narrowest <= 1.0f;
  if (prose && debug_table_enabled())
    diagnostic_printf("[tbl-drop @%zu..%zu] sentences two spaces apart, whites %.1f..%.1f\n", r.first_line,
                      r.end_line, double(narrowest), double(widest));
  return prose;
}

// A type named in brackets, a word or three: "(integer)", "(read-only
// integer)".
static bool bracketed_type(std::string_view text) {
  const auto t = utf8_decode(trim(text));
  if (t.size() < 3 || t.front() != U'(' || t.back() != U')') return false;
  size_t words = 1;
  for (size_t i = 1; i + 1 < t.size(); ++i) {
    if (t[i] == U' ') ++words;
    else if (!is_alpha(t[i]) && t[i] != U'-' && t[i] != U'\u2013') return false;
  }
  return words <= 3;
}

// A list of names each followed by its type a fixed space after it (a
// parameter's name, a quad, "(integer)"), no rules: the types start
// wherever their names end, the white before each as wide as the others',
// and names long enough to reach over a shorter type's start make the
// types look set in columns of their own. A table's column starts at one
// place, the white before it as wide as each cell leaves. The region's
// lines and the list's lines next to them, each a name alone or a name and
// a type in brackets, all opening at one edge: four with a type at least
// and half of them, the whites before the types within a point of each
// other and the types' starts spread over an em or more, are lines of
// text. A few rows of the list whose types line up by chance are read with
// the rest.
static bool glosses_one_space_after_names(const std::vector<ProjectedLine>& lines, const TableRegion& r) {
  if (r.block.type != BlockType::Table || r.first_line >= r.end_line || r.end_line > lines.size())
    return false;
  std::optional<float> edge;
  size_t parted = 0, worded = 0;
  float narrowest = std::numeric_limits<float>::infinity(), widest = -narrowest;
  float left = narrowest, right = -narrowest, size = 0;
  bool typed = true;  // every second piece a type in brackets
  // Whether line k is the list's, a name alone or a name and its type,
  // tallied where it is: each line's cells are split once.
  auto listed = [&](size_t k) {
    const auto runs = split_cells(lines[k]);
    if (runs.empty() || runs.size() > 2 || (edge && std::fabs(runs[0].x0 - *edge) > 1.5f)) return false;
    if (!edge) edge = runs[0].x0;
    ++worded;
    if (runs.size() < 2) return true;
    if (!bracketed_type(runs[1].text)) {
      typed = false;
      return true;
    }
    const float white = runs[1].x0 - runs[0].x1;
    narrowest = std::min(narrowest, white), widest = std::max(widest, white);
    left = std::min(left, runs[1].x0), right = std::max(right, runs[1].x0);
    size = std::max(size, line_size(lines[k]));
    ++parted;
    return true;
  };
  size_t from = r.first_line, to = r.end_line;
  // A blank line splits into no cells: it is neither the list's nor against it.
  for (size_t k = from; k < to; ++k)
    if (!is_blank(lines[k].text) && (!listed(k) || !typed)) return false;
  if (!edge) return false;
  while (typed && from > 0 && lines_adjacent(lines[from - 1], lines[from]) && listed(from - 1)) --from;
  while (typed && to < lines.size() && lines_adjacent(lines[to - 1], lines[to]) && listed(to)) ++to;
  if (!typed) return false;
  const bool list = parted >= 4 && 2 * parted >= worded && widest - narrowest <= 1.0f && right - left >= size;
  if (debug_table_enabled())
    diagnostic_printf("[tbl-glosses @%zu..%zu in %zu..%zu] parted %zu/%zu, whites %.1f..%.1f, starts %.1f..%.1f%s\n",
                      r.first_line, r.end_line, from, to, parted, worded, double(narrowest), double(widest),
                      double(left), double(right), list ? ": lines of text" : "");
  return list;
}

// A listing with its lines numbered and comments set between them (a
// documented package's code): a column of numbers counting up beside lines
// of code, the code in one column or in more (values set apart by spaces so
// that their "=" signs line up), is no table. Its lines read as the code and
// the text they are.
static bool numbered_listing(const std::vector<ProjectedLine>& lines, const TableRegion& r) {
  if (r.block.type != BlockType::Table || r.block.column_count() < 2) return false;
  std::vector<long> numbers;
  size_t all = 0;
  for (size_t k = r.first_line; k < r.end_line && k < lines.size(); ++k) {
    const auto& items = lines[k].items;
    if (items.empty()) continue;
    ++all;
    auto number = [](std::string_view t) { return !t.empty() && t.size() <= 5 && all_ascii_digits(t); };
    auto t = trim(items[0].text);
    // A number set close to its code is read with it, as the first of
    // the first piece's spans; the code may go on in further pieces (its
    // values set apart in a column).
    const auto& spans = items[0].spans;
    const bool glued = spans.size() >= 2 && !item_style(spans[0]).code && number(trim(spans[0].text));
    if (glued) t = trim(spans[0].text);
    if ((!glued && items.size() < 2) || !number(t)) continue;
    bool code = true;
    if (glued)
      for (size_t i = 1; i < spans.size(); ++i)
        if (!is_blank(spans[i].text) && !item_style(spans[i]).code) code = false;
    // Chinese or Japanese among the code is set in the text's face (a
    // listing's values, "{ school_id } { 学校代码 },"): the code's own where
    // the number is set smaller than the code beside it, as a listing's
    // numbers are and a table's numbered rows' are not.
    auto size_of = [](const TextItem& it) { return it.font_size.value_or(it.height); };
    // A run glued from the two ("}的独创性声明") is read by its pieces.
    auto code_or_ideographs = [&](const TextItem& it) {
      if (it.spans.empty()) return ideographs_only(it.text);
      bool cjk = false;
      for (const auto& sp : it.spans) {
        if (is_blank(sp.text) || item_style(sp).code) continue;
        if (!ideographs_only(sp.text)) return false;
        cjk = true;
      }
      return cjk;
    };
    bool typewriter = false;
    for (size_t i = 1; i < items.size(); ++i) typewriter = typewriter || item_style(items[i]).code;
    for (size_t i = 1; i < items.size(); ++i)
      if (!item_style(items[i]).code && !(!glued && typewriter && code_or_ideographs(items[i]) &&
                                          size_of(items[0]) < 0.85f * size_of(items[i])))
        code = false;
    // A listing set in the text's face (listing_line_in_text_face): its
    // number smaller than most of the code after it, where a table's
    // numbered rows set theirs in the rows' size.
    if (!code && !glued)
      code = number_smaller_than_most(lines[k], items[0]) && listing_line_in_text_face(lines[k], t);
    if (code) numbers.push_back(std::stol(std::string(t)));
  }
  if (numbers.size() < 2 || 3 * numbers.size() < all) return false;
  size_t counting = 0;
  for (size_t i = 1; i < numbers.size(); ++i)
    if (numbers[i] == numbers[i - 1] + 1) ++counting;
  return 5 * counting >= 4 * (numbers.size() - 1);
}

// A glyph table whose faces each set their glyph at a top of its own, a big
// operator's limits over and under it or beside it on lines of their own:
// each printed row reads as several lines, some holding a few of the row's
// glyphs, some its code and name, some only limits. Read line by line, the
// row breaks into rows of a few cells each and the limits into rows of
// their own that the columns no longer fit. Lines whose boxes overlap or
// touch are one row's; a line of limits alone goes with the row it stands
// nearer to. Four rows or more, half of them at least broken so (two lines
// or more, or limits on two lines or more over or under its line, a big
// operator among them), their pieces in four columns or more: each row's
// cells read the row's own lines top down, then the limits under them, then
// those over them.
static std::vector<TableRegion> staggered_glyph_tables(const std::vector<ProjectedLine>& lines) {
  const size_t n = lines.size();
  if (n < 8) return {};
  std::vector<float> heights;
  for (const auto& l : lines) heights.push_back(l.height);
  const float slack = 0.25f * std::max(median_upper(heights, 0), 1.0f);
  auto limits_only = [&](const ProjectedLine& l) {
    bool any = false;
    for (const auto& it : l.items) {
      if (is_blank(it.text)) continue;
      if (!is_limit_text(it.text)) return false;
      any = true;
    }
    return any;
  };
  struct Band {
    size_t first, end;  // the lines [first, end)
    float top, bottom;  // of its own lines, not its limits
    std::vector<size_t> own, limits;
  };
  // Each line's band: its own lines first, then the limits between them.
  std::vector<Band> bands;
  std::vector<size_t> pending;  // limit lines since the last band's own line
  std::vector<std::vector<size_t>> between;
  for (size_t k = 0; k < n; ++k) {
    const auto& l = lines[k];
    if (is_blank(l.text)) continue;
    if (limits_only(l)) {
      pending.push_back(k);
      continue;
    }
    // Limits set between a band's own lines (a glyph's limit beside a line
    // of the row) are that band's.
    if (!bands.empty() && l.y < bands.back().bottom + slack && l.y + l.height > bands.back().top - slack) {
      auto& b = bands.back();
      b.top = std::min(b.top, l.y);
      b.bottom = std::max(b.bottom, l.y + l.height);
      b.own.push_back(k);
      b.limits.insert(b.limits.end(), pending.begin(), pending.end());
      pending.clear();
      continue;
    }
    between.push_back(std::move(pending));
    pending.clear();
    bands.push_back({k, k + 1, l.y, l.y + l.height, {k}, {}});
  }
  between.push_back(std::move(pending));
  if (bands.size() < 4) return {};
  // between[b] stands before bands[b]; the last after the last band.
  auto gap_to = [&](const ProjectedLine& l, const Band& b) {
    return std::max(b.top - (l.y + l.height), l.y - b.bottom);
  };
  auto holds_glyph = [&](const Band& b) {
    return std::any_of(b.own.begin(), b.own.end(), [&](size_t k) {
      return std::any_of(lines[k].items.begin(), lines[k].items.end(),
                         [](const TextItem& it) { return holds_big_operator(it.text); });
    });
  };
  std::vector<std::vector<size_t>> lone(bands.size() + 1);  // limits near no band
  for (size_t g = 0; g < between.size(); ++g)
    for (size_t k : between[g]) {
      const ProjectedLine& l = lines[k];
      float above = g > 0 ? gap_to(l, bands[g - 1]) : std::numeric_limits<float>::infinity();
      float below = g < bands.size() ? gap_to(l, bands[g]) : std::numeric_limits<float>::infinity();
      // Limits are a big operator's: between a band with one and a band
      // with none (the head over the first row), the one with it takes
      // them, however much nearer the other.
      const bool glyph_above = g > 0 && holds_glyph(bands[g - 1]);
      const bool glyph_below = g < bands.size() && holds_glyph(bands[g]);
      if (glyph_above != glyph_below) (glyph_above ? below : above) = std::numeric_limits<float>::infinity();
      const float reach = 4 * slack;
      if (above <= below && above <= reach)
        bands[g - 1].limits.push_back(k);
      else if (below < above && below <= reach)
        bands[g].limits.push_back(k);
      else
        lone[g].push_back(k);
    }
  for (auto& b : bands) {
    for (size_t k : b.own) b.first = std::min(b.first, k), b.end = std::max(b.end, k + 1);
    for (size_t k : b.limits) b.first = std::min(b.first, k), b.end = std::max(b.end, k + 1);
  }
  auto glyph = [](const TextItem& it) { return holds_big_operator(it.text); };
  // Broken: its own lines two or more, or its limits on two lines or more
  // over or under them, or on lines both over and under them, a big
  // operator among its lines.
  auto broken = [&](const Band& b) {
    if (b.limits.empty()) return false;
    size_t over = 0, under = 0;
    for (size_t k : b.limits) ++(lines[k].y >= b.top ? under : over);
    if (b.own.size() < 2 && over < 2 && under < 2 && (over == 0 || under == 0)) return false;
    return std::any_of(b.own.begin(), b.own.end(), [&](size_t k) {
      return std::any_of(lines[k].items.begin(), lines[k].items.end(), glyph);
    });
  };
  // A line's pieces: its items, or the runs an item was glued from (a code
  // and the glyph set close after it).
  auto pieces_of = [&](size_t k) {
    std::vector<LineFragment> out;
    const auto& l = lines[k];
    for (size_t i = 0; i < l.items.size(); ++i) {
      const bool glued = i < l.components.size() && l.components[i].size() > 1;
      for (const auto& it : glued ? l.components[i] : std::vector<TextItem>{l.items[i]})
        if (!is_blank(it.text))
          out.push_back({std::string(trim(it.text)), it.x, it.x + std::max(it.width, 0.0f), false});
    }
    return out;
  };
  auto own_pieces = [&](const Band& b) {
    size_t count = 0;
    for (size_t k : b.own) count += pieces_of(k).size();
    return count;
  };
  std::vector<TableRegion> out;
  for (size_t a = 0; a < bands.size();) {
    // A run of rows, each broken or holding four pieces at least, no limits
    // left alone between them.
    size_t b = a;
    while (b < bands.size() && (broken(bands[b]) || own_pieces(bands[b]) >= 4) && (b == a || lone[b].empty()))
      ++b;
    size_t broken_rows = 0;
    for (size_t r = a; r < b; ++r) broken_rows += broken(bands[r]);
    if (b - a < 4 || broken_rows < 4 || 2 * broken_rows < b - a) {
      a = std::max(b, a + 1);
      continue;
    }
    auto band_lines = [&](const Band& band) {
      std::vector<size_t> ks(band.own);
      ks.insert(ks.end(), band.limits.begin(), band.limits.end());
      return ks;
    };
    // The columns: where the pieces of a third of the rows at least stand
    // (a piece set wide in a few rows, a limit beside its glyph, bridges
    // no two columns).
    std::vector<std::pair<float, int>> events;
    for (size_t r = a; r < b; ++r) {
      std::vector<Span> spans;
      for (size_t k : band_lines(bands[r]))
        for (const auto& f : pieces_of(k)) spans.push_back({f.x0, f.x1});
      std::sort(spans.begin(), spans.end());
      std::vector<Span> joined;
      for (const auto& sp : spans)
        if (!joined.empty() && sp.first <= joined.back().second)
          joined.back().second = std::max(joined.back().second, sp.second);
        else
          joined.push_back(sp);
      for (const auto& sp : joined) events.push_back({sp.first, 1}), events.push_back({sp.second, -1});
    }
    std::sort(events.begin(), events.end(), [](const auto& p, const auto& q) {
      return p.first < q.first || (p.first == q.first && p.second < q.second);
    });
    const int enough = std::max<int>(2, static_cast<int>(std::ceil(0.3 * static_cast<double>(b - a))));
    std::vector<Span> columns;
    int depth = 0;
    for (const auto& [x, d] : events) {
      const int before = depth;
      depth += d;
      if (before < enough && depth >= enough) columns.push_back({x, x});
      if (before >= enough && depth < enough) columns.back().second = x;
    }
    // A head's label over no column found is a column the page leaves
    // mostly empty (a face that has few of the glyphs): its cells go there,
    // not to the column beside it.
    const bool headed = !broken(bands[a]) && bands[a].own.size() == 1 && bands[a].limits.empty();
    if (headed && !columns.empty()) {
      const float left = columns.front().first, right = columns.back().second;
      for (const auto& f : pieces_of(bands[a].own.front()))
        if (f.x0 > left && f.x1 < right && std::none_of(columns.begin(), columns.end(), [&](const Span& c) {
              return c.first < f.x1 && f.x0 < c.second;
            }))
          columns.push_back({f.x0, f.x1});
      std::sort(columns.begin(), columns.end());
    }
    // Four columns at least, none as wide as text run across the table.
    const float width = columns.empty() ? 0 : columns.back().second - columns.front().first;
    if (columns.size() < 4 || std::any_of(columns.begin(), columns.end(), [&](const Span& c) {
          return !(c.second - c.first <= 0.4f * width);
        })) {
      a = b;
      continue;
    }
    // A piece of glyphs set close over two columns or more (wide glyphs
    // whose runs were glued) is broken where the later columns start; the
    // first column it reaches may start inside it too (a glyph wider than
    // its column's others), and is no break.
    auto split_over_columns = [&](std::vector<LineFragment> pieces) {
      std::vector<LineFragment> out;
      for (auto& f : pieces) {
        std::vector<float> starts;
        bool reached = false;
        for (const auto& c : columns) {
          if (!(c.second > f.x0 && c.first < f.x1)) continue;
          if (reached && c.first > f.x0) starts.push_back(c.first);
          reached = true;
        }
        auto parts = starts.empty() ? std::nullopt : split_text_at(f.text, f.x0, f.x1 - f.x0, starts);
        if (!parts) {
          out.push_back(std::move(f));
          continue;
        }
        std::vector<float> edges{f.x0};
        edges.insert(edges.end(), starts.begin(), starts.end());
        edges.push_back(f.x1);
        for (size_t q = 0; q < parts->size(); ++q)
          if (!(*parts)[q].empty()) out.push_back({(*parts)[q], edges[q], edges[q + 1], false});
      }
      return out;
    };
    // The column a piece overlaps most, else the nearest.
    auto column_of = [&](const LineFragment& f) {
      size_t best = 0;
      float best_score = -std::numeric_limits<float>::infinity();
      for (size_t c = 0; c < columns.size(); ++c) {
        float overlap = std::min(f.x1, columns[c].second) - std::max(f.x0, columns[c].first);
        if (overlap > best_score) best_score = overlap, best = c;
      }
      return best;
    };
    auto by_top = [&](std::vector<size_t> ks) {
      std::stable_sort(ks.begin(), ks.end(), [&](size_t p, size_t q) { return lines[p].y < lines[q].y; });
      return ks;
    };
    auto read_band = [&](const Band& band) {
      std::vector<std::string> row(columns.size());
      std::vector<size_t> under, over;
      for (size_t k : band.limits) (lines[k].y >= band.top ? under : over).push_back(k);
      for (const auto& group : {by_top(band.own), by_top(under), by_top(over)})
        for (size_t k : group) {
          // A piece set flush after the one before it in its cell (a
          // macro's raised mark, "\\prod(p)") runs on with no space.
          std::vector<float> last(columns.size(), -std::numeric_limits<float>::infinity());
          for (const auto& f : split_over_columns(pieces_of(k))) {
            const size_t c = column_of(f);
            if (!row[c].empty() && f.text.starts_with('(') && f.x0 - last[c] < 0.5f && f.x0 >= last[c] - 0.5f)
              row[c] += f.text;
            else
              append_cell_line(row[c], f.text);
            last[c] = f.x1;
          }
        }
      return row;
    };
    // A head of one line, no limits, over the broken rows.
    std::optional<std::vector<std::string>> header;
    size_t body = a;
    if (headed) {
      header = read_band(bands[a]);
      body = a + 1;
    }
    std::vector<std::vector<std::string>> rows;
    for (size_t r = body; r < b; ++r) rows.push_back(read_band(bands[r]));
    size_t first = bands[a].first, end = bands[b - 1].end;
    for (size_t r = a; r < b; ++r) first = std::min(first, bands[r].first), end = std::max(end, bands[r].end);
    if (debug_table_enabled())
      diagnostic_printf("[tbl-staggered] %zu rows of %zu columns, lines %zu..%zu\n", rows.size(),
                        columns.size(), first, end);
    out.push_back(TableRegion{BlockKind::table(std::move(rows), std::move(header)), first, end,
                              body < b ? bands[body].first : first});
    a = b;
  }
  return out;
}

// A glyph table's row of big operators, its limits over or under the
// glyphs set on lines of their own: read line by line, the limits are a row
// of their own, each under its glyph's column. A row of limits alone, each
// over a column whose cell in the next row holds a big operator, is that
// row's (the row before's, so, when only it has them there): its limits
// end those cells, the ones under the glyphs first, as they do in the
// tables read whole.
static void fold_limit_rows(BlockKind& table) {
  auto& rows = table.rows;
  // A head of limits alone is the first row's limits over its glyphs.
  const bool head = table.header && !rows.empty();
  if (head) rows.insert(rows.begin(), *table.header);
  auto limits_only = [](const std::vector<std::string>& row) {
    size_t count = 0;
    for (const auto& c : row) {
      if (trim(c).empty()) continue;
      if (!is_limit_text(c)) return false;
      ++count;
    }
    return count > 0;
  };
  auto operators_under = [](const std::vector<std::string>& limits, const std::vector<std::string>& row) {
    if (row.size() != limits.size()) return false;
    for (size_t c = 0; c < row.size(); ++c)
      if (!trim(limits[c]).empty() && !holds_big_operator(row[c])) return false;
    return true;
  };
  const size_t none = rows.size();
  std::vector<size_t> to(rows.size(), none);
  std::vector<bool> limits(rows.size());
  for (size_t r = 0; r < rows.size(); ++r) limits[r] = limits_only(rows[r]);
  for (size_t r = 0; r < rows.size(); ++r) {
    if (!limits[r]) continue;
    if (r + 1 < rows.size() && !limits[r + 1] && operators_under(rows[r], rows[r + 1]))
      to[r] = r + 1;
    else if (r > 0 && !limits[r - 1] && operators_under(rows[r], rows[r - 1]))
      to[r] = r - 1;
  }
  if (head && to[0] != 1) to[0] = none;
  for (auto& t : to)
    if (head && t == 0) t = none;
  if (std::all_of(to.begin(), to.end(), [&](size_t t) { return t == none; })) {
    if (head) rows.erase(rows.begin());
    return;
  }
  for (bool over : {false, true})
    for (size_t r = 0; r < rows.size(); ++r)
      if (to[r] != none && (to[r] > r) == over)
        for (size_t c = 0; c < rows[r].size(); ++c) append_cell_line(rows[to[r]][c], rows[r][c]);
  if (head && to[0] == 1) table.header.reset();
  std::vector<std::vector<std::string>> kept;
  for (size_t r = head ? 1 : 0; r < rows.size(); ++r)
    if (to[r] == none) kept.push_back(std::move(rows[r]));
  rows = std::move(kept);
}

// The head and rows of a table of three columns or more, each as wide as
// the table, that a caption set beside it may have been read into; none
// where the region is no such table or already has its caption.
static std::vector<std::vector<std::string>*> rows_beside_caption(TableRegion& R, size_t line_count) {
  std::vector<std::vector<std::string>*> rows;
  const size_t columns = R.block.column_count();
  if (R.block.type != BlockType::Table || columns < 3 || R.block.rows.empty() || R.block.caption ||
      R.first_line >= R.end_line || R.end_line > line_count)
    return rows;
  if (R.block.header) rows.push_back(&*R.block.header);
  for (auto& row : R.block.rows) rows.push_back(&row);
  if (std::any_of(rows.begin(), rows.end(), [&](auto* row) { return row->size() != columns; })) rows.clear();
  return rows;
}

// A piece's size as drawn, for a caption set beside its table.
static float caption_piece_size(const TextItem& it) {
  return it.rendered_size.value_or(it.font_size.value_or(std::max(it.height, 1.0f)));
}

// A text's letters and figures alone, to find a caption's words among the
// table's cells whatever their spacing.
static std::u32string caption_letters(std::string_view t) {
  std::u32string out;
  for (char32_t c : utf8_decode(t))
    if (is_alnum(c)) out += c;
  return out;
}

// A caption read into one column of a region's table: `filled` of the
// column's cells from the top, the rest empty, and `over` the line right
// over the table where that is the caption's label line.
struct CaptionColumn {
  size_t filled;
  const ProjectedLine* over;
};

// The caption a table's column `col` holds, its cells filled from the top
// and the rest empty, its label once: on the line right over the table
// (no region before reaching down to it), or else in the first cell, and
// in no cell after it. None where the column holds no such caption.
static std::optional<CaptionColumn> caption_column(const std::vector<ProjectedLine>& lines,
                                                   const std::vector<TableRegion>& regions, size_t r,
                                                   const std::vector<std::vector<std::string>*>& rows,
                                                   size_t col, bool (*labelled)(std::string_view)) {
  const auto& R = regions[r];
  size_t filled = 0;
  while (filled < rows.size() && !trim((*rows[filled])[col]).empty()) ++filled;
  if (filled == 0 || std::any_of(rows.begin() + static_cast<std::ptrdiff_t>(filled), rows.end(),
                                 [&](auto* row) { return !trim((*row)[col]).empty(); }))
    return std::nullopt;
  const ProjectedLine* over = nullptr;
  if (R.first_line > 0 && (r == 0 || regions[r - 1].end_line < R.first_line) &&
      labelled(lines[R.first_line - 1].text) && !lines[R.first_line - 1].items.empty())
    over = &lines[R.first_line - 1];
  if (!over && !labelled((*rows[0])[col])) return std::nullopt;
  for (size_t q = over ? 0 : 1; q < filled; ++q)
    if (labelled((*rows[q])[col])) return std::nullopt;
  return CaptionColumn{filled, over};
}

// The caption whole, where the pieces read beside the table are the
// column's filled cells, no more and no fewer: its label line, then the
// cells' lines.
static std::optional<std::string> caption_of_cells(const std::vector<std::vector<std::string>*>& rows,
                                                   size_t col, const CaptionColumn& at,
                                                   std::string_view pieces) {
  std::string cells;
  for (size_t q = 0; q < at.filled; ++q) cells += (*rows[q])[col];
  if (caption_letters(pieces) != caption_letters(cells) || caption_letters(cells).empty())
    return std::nullopt;
  std::string caption = at.over ? std::string(trim(at.over->text)) : std::string();
  for (size_t q = 0; q < at.filled; ++q) append_cell_line(caption, trim((*rows[q])[col]));
  return caption;
}

// A caption set beside its table, its first line over the table's top or
// on its first row and the rest level with the rows: each of its lines
// was read as one more cell of a first column ("| the elements of the title
// | Element name | Default |"), the caption cut into pieces. The caption's
// lines start flush with its label, a white of an em or more apart from
// the table's columns all down, in one size smaller than the table's;
// its pieces fill the first column's cells from the top, in order, and
// nothing else does. The caption reads whole before the table, which
// keeps its own columns.
static void take_captions_beside(const std::vector<ProjectedLine>& lines, std::vector<TableRegion>& regions) {
  // The German and French manuals' labels too ("Tabelle 3.3.:"), here
  // where the caption's lines beside the table say the rest.
  const auto labelled = [](std::string_view t) {
    t = trim_start(t);
    for (std::string_view word : {"Tabelle ", "Abbildung ", "Tableau "})
      if (t.starts_with(word) && t.size() > word.size() && is_ascii_digit(char32_t(t[word.size()])))
        return true;
    return is_caption_label(t);
  };
  for (size_t r = 0; r < regions.size(); ++r) {
    auto& R = regions[r];
    auto rows = rows_beside_caption(R, lines.size());
    if (rows.empty()) continue;
    // The first column's cells: a run of them from the top (the head's
    // cell may stand empty over it), the rest empty.
    if (rows.size() > 1 && trim((*rows[0])[0]).empty()) rows.erase(rows.begin());
    const auto column = caption_column(lines, regions, r, rows, 0, labelled);
    if (!column || (!column->over && column->filled < 2)) continue;
    const ProjectedLine* over = column->over;
    // The caption's pieces: on each line, the items from the caption's
    // left edge on, set a word's space apart at most.
    float left = std::numeric_limits<float>::infinity();
    for (size_t k = R.first_line; k < R.end_line; ++k)
      for (const auto& it : lines[k].items)
        if (!is_blank(it.text)) left = std::min(left, it.x);
    if (over && std::fabs(over->x - left) > 2.0f) continue;
    const float size = over ? caption_piece_size(over->items.front()) : -1.0f;
    float caption_right = -std::numeric_limits<float>::infinity(), table_left = -caption_right;
    float caption_size = size;
    std::string pieces;
    std::vector<float> table_sizes;
    bool fits = true;
    for (size_t k = R.first_line; k < R.end_line && fits; ++k) {
      std::vector<const TextItem*> items;
      for (const auto& it : lines[k].items)
        if (!is_blank(it.text)) items.push_back(&it);
      std::stable_sort(items.begin(), items.end(), [](auto* a, auto* b) { return total_less(a->x, b->x); });
      size_t q = 0;
      if (!items.empty() && items[0]->x <= left + 2.0f) {
        float end = items[0]->x + std::max(items[0]->width, 0.0f);
        pieces += items[0]->text;
        for (q = 1; q < items.size() && items[q]->x - end <= 0.5f * caption_piece_size(*items[q - 1]); ++q) {
          pieces += items[q]->text;
          end = std::max(end, items[q]->x + std::max(items[q]->width, 0.0f));
        }
        for (size_t c = 0; c < q; ++c) {
          if (caption_size < 0) caption_size = caption_piece_size(*items[c]);
          fits = fits && std::fabs(caption_piece_size(*items[c]) - caption_size) <= 0.3f;
        }
        caption_right = std::max(caption_right, end);
      }
      for (; q < items.size(); ++q) {
        table_left = std::min(table_left, items[q]->x);
        table_sizes.push_back(caption_piece_size(*items[q]));
      }
    }
    if (!fits || table_sizes.empty() || !(table_left - caption_right >= caption_size) ||
        !(caption_size <= median_mean(table_sizes, caption_size) - 0.3f))
      continue;
    auto caption = caption_of_cells(rows, 0, *column, pieces);
    if (!caption) continue;
    if (R.block.header) R.block.header->erase(R.block.header->begin());
    for (auto& row : R.block.rows) row.erase(row.begin());
    std::erase_if(R.block.rows, [](const std::vector<std::string>& row) {
      return std::all_of(row.begin(), row.end(), [](const std::string& c) { return trim(c).empty(); });
    });
    if (R.block.header && std::all_of(R.block.header->begin(), R.block.header->end(),
                                      [](const std::string& c) { return trim(c).empty(); }))
      R.block.header.reset();
    R.block.caption = std::move(*caption);
    if (over) R.first_line -= 1;
  }
}

// A caption set in the outer margin beside its table's head (a book's
// margin captions): its first line level with the head or just over it,
// the rest level with the first rows, flush at one edge past the table's
// last column, a white of an em or more apart. Read as one more column, it
// took the head's last cell and joined the rows beside its lines into
// one. The caption's pieces are taken off those lines, the table read
// again without them, and the caption reads whole before it.
static void take_captions_in_margin(const std::vector<ProjectedLine>& lines,
                                    std::vector<TableRegion>& regions) {
  // An appendix's tables too ("Table B.2:").
  const auto labelled = [](std::string_view t) {
    t = trim_start(t);
    if (is_caption_label(t)) return true;
    for (std::string_view word : {"Table ", "Figure "})
      if (t.starts_with(word) && t.size() > word.size() + 2 && t[word.size()] >= 'A' &&
          t[word.size()] <= 'Z' && t[word.size() + 1] == '.' && is_ascii_digit(char32_t(t[word.size() + 2])))
        return true;
    return false;
  };
  for (size_t r = 0; r < regions.size(); ++r) {
    auto& R = regions[r];
    const size_t columns = R.block.column_count();
    auto rows = rows_beside_caption(R, lines.size());
    if (rows.empty()) continue;
    const size_t last = columns - 1;
    // The last column's caption, and rows under the caption's end.
    const auto column = caption_column(lines, regions, r, rows, last, labelled);
    if (!column || column->filled >= rows.size()) continue;
    const ProjectedLine* over = column->over;
    // Where the caption's lines start: the label's own edge.
    float edge = std::numeric_limits<float>::quiet_NaN();
    if (over) {
      edge = over->x;
    } else {
      for (size_t k = R.first_line; k < R.end_line && std::isnan(edge); ++k)
        for (const auto& it : lines[k].items)
          if (!is_blank(it.text) && labelled(it.text)) {
            edge = it.x;
            break;
          }
    }
    if (std::isnan(edge)) continue;
    float caption_size = over ? caption_piece_size(over->items.front()) : -1.0f;
    float table_right = -std::numeric_limits<float>::infinity();
    std::string pieces;
    std::vector<float> table_sizes;
    bool fits = true;
    for (size_t k = R.first_line; k < R.end_line && fits; ++k) {
      bool first_piece = true;
      for (const auto& it : lines[k].items) {
        if (is_blank(it.text)) continue;
        if (it.x < edge - 2.0f) {
          // The table's own pieces end before the caption's edge.
          table_right = std::max(table_right, it.x + std::max(it.width, 0.0f));
          table_sizes.push_back(caption_piece_size(it));
          continue;
        }
        if (first_piece && std::fabs(it.x - edge) > 2.0f) fits = false;
        first_piece = false;
        if (caption_size < 0) caption_size = caption_piece_size(it);
        fits = fits && std::fabs(caption_piece_size(it) - caption_size) <= 0.3f;
        pieces += it.text;
      }
    }
    if (!fits || table_sizes.empty() || !(edge - table_right >= caption_size) ||
        !(caption_size <= median_mean(table_sizes, caption_size) + 0.3f))
      continue;
    auto caption = caption_of_cells(rows, last, *column, pieces);
    if (!caption) continue;
    // The table's lines without the caption's pieces, read again: the rows
    // the caption's lines held together come apart.
    std::vector<ProjectedLine> bare;
    std::vector<size_t> from;
    for (size_t k = R.first_line; k < R.end_line; ++k) {
      ProjectedLine l = lines[k];
      std::vector<TextItem> items;
      std::vector<std::vector<TextItem>> components;
      const bool parts = l.components.size() == l.items.size();
      for (size_t q = 0; q < l.items.size(); ++q)
        if (l.items[q].x < edge - 2.0f) {
          items.push_back(l.items[q]);
          if (parts) components.push_back(l.components[q]);
        }
      if (std::none_of(items.begin(), items.end(), [](const TextItem& it) { return !is_blank(it.text); }))
        continue;
      if (items.size() != l.items.size()) {
        l.items = std::move(items);
        l.components = std::move(components);
        l.text.clear();
        for (const auto& it : l.items)
          if (!is_blank(it.text)) {
            if (!l.text.empty()) l.text += ' ';
            l.text += trim(it.text);
          }
        l.width = std::max(0.0f, l.items.back().x + l.items.back().width - l.x);
      }
      bare.push_back(std::move(l));
      from.push_back(k);
    }
    auto again = tables_found(bare);
    const size_t had = rows.size();
    if (again.size() == 1 && again[0].block.type == BlockType::Table && again[0].first_line == 0 &&
        again[0].end_line == bare.size() && again[0].block.column_count() == last &&
        again[0].block.rows.size() + (again[0].block.header ? 1 : 0) >= had) {
      const size_t body = again[0].body_line < from.size() ? from[again[0].body_line] : R.body_line;
      R.block = std::move(again[0].block);
      R.body_line = body;
      R.text_under = again[0].text_under;
    } else {
      if (R.block.header) R.block.header->pop_back();
      for (auto& row : R.block.rows) row.pop_back();
    }
    R.block.caption = std::move(*caption);
    if (over) R.first_line -= 1;
  }
}

// A narrow column of justified text in a table (a description set in a
// paragraph column beside names and values) stretches its word spaces
// wider than the white that parts cells, so its lines would break into
// cells of a word or two, each read as a column of its own. Its lines are
// told by their ends: several share both the column's left edge and its
// right one, those stretched most set their words equal spaces apart, and
// the words inside the measure start nowhere the words of the other lines
// start (a table's columns line up). Those lines' words inside the measure
// read as one piece for the table's readers. The lines so read, or none.
static std::optional<std::vector<ProjectedLine>> with_justified_cells_joined(
    const std::vector<ProjectedLine>& lines, std::vector<size_t>& joined_lines) {
  // Lines start at the measure's edge to a hair; their last pieces end
  // as far from it as their last letters' sides (a point or so).
  constexpr float EDGE = 0.3f, END = 1.2f;
  struct Run {
    size_t line, first, last;  // indices into the line's sorted pieces
    float a, b;
  };
  std::vector<std::vector<size_t>> order(lines.size());
  std::vector<Run> runs;
  for (size_t u = 0; u < lines.size(); ++u) {
    const auto& l = lines[u];
    auto& ord = order[u];
    for (size_t k = 0; k < l.items.size(); ++k)
      if (!is_blank(l.items[k].text) && l.items[k].rotation == 0) ord.push_back(k);
    // Text too small to read (a drawing scaled down, its boxes' words a
    // point high) holds no table's paragraphs.
    if (ord.size() < 2 || cell_white(l) < 4.0f) continue;
    std::stable_sort(ord.begin(), ord.end(),
                     [&](size_t p, size_t q) { return total_less(l.items[p].x, l.items[q].x); });
    const float white = cell_white(l);
    for (size_t i = 0; i + 1 < ord.size(); ++i) {
      bool wide = false;
      for (size_t j = i + 1; j < ord.size(); ++j) {
        const auto& p = l.items[ord[j - 1]];
        const auto& q = l.items[ord[j]];
        const float gap = q.x - (p.x + std::max(p.width, 0.0f));
        // A link keeps its own piece, and its target.
        if (gap < 0.2f * white || gap > 3.5f * white || p.link_uri || q.link_uri) break;
        wide = wide || gap > white;
        if (wide) runs.push_back(Run{u, i, j, l.items[ord[i]].x, q.x + std::max(q.width, 0.0f)});
      }
    }
  }
  if (runs.empty()) return std::nullopt;
  // Every piece's start on these lines, left to right: a column's left edge
  // is where pieces of many lines start.
  std::vector<std::pair<float, size_t>> all_starts;
  for (size_t u = 0; u < lines.size(); ++u)
    for (size_t k : order[u]) all_starts.emplace_back(lines[u].items[k].x, u);
  std::sort(all_starts.begin(), all_starts.end());
  auto column_edge = [&](float x, size_t u) {
    auto it = std::lower_bound(all_starts.begin(), all_starts.end(), std::make_pair(x - 0.15f, size_t{0}));
    size_t others = 0;
    for (; it != all_starts.end() && it->first <= x + 0.15f; ++it)
      if (it->second != u) ++others;
    return others >= 2;
  };
  // A word of prose: letters mostly, two together at least, not all
  // capitals (no letters set apart as a glyph table's labels, no names of
  // codes as "NUL"), no command's name, nothing in typewriter type (a
  // listing's columns set with equal white).
  auto prose_word = [](const TextItem& it) {
    const std::string_view t = it.text;
    if (t.empty() || t[0] == '\\' || item_style(it).code || letter_ratio(t) < 0.5f ||
        count_letter_runs(t, 2) == 0)
      return false;
    for (char32_t c : utf8_decode(t))
      if (is_alpha(c) && !is_upper(c)) return true;
    return false;
  };
  // A line set in equal spaces: three pieces or more, most of them words,
  // the spaces not after a stop or a comma all alike (within what the
  // pieces' measured ends leave, a tenth of the size).
  auto even = [&](const Run& r) {
    if (r.last - r.first < 2) return false;
    const auto& l = lines[r.line];
    float lo = std::numeric_limits<float>::infinity(), hi = 0;
    size_t words = 0;
    for (size_t k = r.first; k <= r.last; ++k) {
      const auto& it = l.items[order[r.line][k]];
      if (prose_word(it)) ++words;
      if (k == r.last) break;
      const char32_t end = last_char(trim_end(it.text));
      if (end == U'.' || end == U',' || end == U';' || end == U':' || end == U'!' || end == U'?') continue;
      const auto& nx = l.items[order[r.line][k + 1]];
      const float gap = nx.x - (it.x + std::max(it.width, 0.0f));
      lo = std::min(lo, gap);
      hi = std::max(hi, gap);
    }
    return 2 * words > r.last - r.first + 1 && hi >= lo && hi - lo <= 0.1f * cell_white(l) + 0.3f;
  };
  // Every piece's end on these lines, with its start, left to right.
  struct End {
    float x1, x0;
    size_t line;
    std::string_view text;
  };
  // Every piece's end, sorted, built only when a lone stretched line asks.
  std::optional<std::vector<End>> ends_built;
  auto ends_sorted = [&]() -> const std::vector<End>& {
    if (!ends_built) {
      std::vector<End> all;
      for (size_t u = 0; u < lines.size(); ++u)
        for (size_t k : order[u]) {
          const auto& it = lines[u].items[k];
          all.push_back(End{it.x + std::max(it.width, 0.0f), it.x, u, trim(it.text)});
        }
      std::sort(all.begin(), all.end(), [](const End& p, const End& q) { return p.x1 < q.x1; });
      ends_built = std::move(all);
    }
    return *ends_built;
  };
  // A word of one small letter ("a"), inside a line of prose words.
  auto one_letter_word = [](const TextItem& it) {
    const auto ch = utf8_decode(trim(it.text));
    return ch.size() == 1 && is_alpha(ch[0]) && !is_upper(ch[0]) && !item_style(it).code;
  };
  // A stretched line that goes on a table's row wrapped over lines: a line
  // or three over it, each with a piece at the measure's edge, the row's
  // first opening with a cell further left than the stretched line does.
  auto wraps_a_row = [&](const Run& r) {
    auto first_x = [&](size_t u) { return lines[u].items[order[u].front()].x; };
    auto at_edge = [&](size_t u) {
      return std::any_of(order[u].begin(), order[u].end(),
                         [&](size_t k) { return std::fabs(lines[u].items[k].x - r.a) <= EDGE; });
    };
    const float start = first_x(r.line) - cell_white(lines[r.line]);
    for (size_t u = r.line; u > 0 && u + 3 > r.line;) {
      --u;
      if (order[u].empty() || !at_edge(u)) return false;
      if (first_x(u) < start) return true;
    }
    return false;
  };
  // The one line of a cell's paragraph stretched wider than a column's
  // white ("Single-note    tremolo    (slashes" over "across stem)."), the
  // cell's other lines set at their spaces: its words equal spaces apart,
  // its edges the column's, where other lines' pieces start and, from
  // inside the column, end; its words inside start at no column's edge.
  auto lone_justified_line = [&](const Run& r) {
    const auto& l = lines[r.line];
    if (!even(r) || !column_edge(r.a, r.line)) return false;
    for (size_t k = r.first; k <= r.last; ++k) {
      const auto& it = l.items[order[r.line][k]];
      if (!(prose_word(it) || (k > r.first && one_letter_word(it))) || (k > r.first && column_edge(it.x, r.line)))
        return false;
    }
    const bool wrapped = wraps_a_row(r);
    const auto& all_ends = ends_sorted();
    auto it = std::lower_bound(all_ends.begin(), all_ends.end(), r.b - END,
                               [](const End& e, float x) { return e.x1 < x; });
    size_t flush = 0;
    for (; it != all_ends.end() && it->x1 <= r.b + END; ++it) {
      // A line over or under it filling the measure too makes it one of a
      // paragraph's justified lines, set beside a table, not in its cell;
      // unless it goes on a row wrapped over lines, whose cell's paragraph
      // fills the measure above it and below.
      if ((it->line + 1 == r.line || it->line == r.line + 1) && !wrapped) return false;
      // Only the column's lines near it count, each filling the measure
      // with words at its spaces (three at least): a box's edge elsewhere
      // on the page, or two words spread in it, line up by chance.
      if (it->line == r.line || it->x0 < r.a - EDGE || it->x0 >= r.a + 0.25f * (r.b - r.a) ||
          it->line + 8 < r.line || it->line > r.line + 8 || std::count(it->text.begin(), it->text.end(), ' ') < 2)
        continue;
      // The column's edge stands clear of the next column by a column's
      // white: a piece ending where an entry's leaders stop short of its
      // page number ends at no cell's edge.
      const auto& o = lines[it->line];
      if (std::none_of(o.items.begin(), o.items.end(), [&](const TextItem& p) {
            return !is_blank(p.text) && p.x > r.b && p.x < r.b + cell_white(o);
          }))
        ++flush;
    }
    return flush >= 2;
  };
  std::vector<bool> join(runs.size(), false);
  std::vector<bool> tried(runs.size(), false);
  bool any = false;
  // The measures found, each with the height its lines span.
  struct Measure {
    float a, b, top, foot;
    bool in_row = false;  // a lone line wrapping a table's row
  };
  std::vector<Measure> measures;
  // The runs by their left edge: those sharing a measure's left edge are
  // a window of them, found by search, not by a scan of all the page's.
  std::vector<size_t> by_left(runs.size());
  for (size_t q = 0; q < runs.size(); ++q) by_left[q] = q;
  std::sort(by_left.begin(), by_left.end(), [&](size_t p, size_t q) { return runs[p].a < runs[q].a; });
  for (size_t r = 0; r < runs.size(); ++r) {
    if (tried[r]) continue;
    std::vector<size_t> same;
    // A hair wider than the test itself, which alone decides.
    auto q = std::lower_bound(by_left.begin(), by_left.end(), runs[r].a - EDGE - 0.01f,
                              [&](size_t p, float x) { return runs[p].a < x; });
    for (; q != by_left.end() && runs[*q].a <= runs[r].a + EDGE + 0.01f; ++q)
      if (std::fabs(runs[*q].a - runs[r].a) <= EDGE && std::fabs(runs[*q].b - runs[r].b) <= END) same.push_back(*q);
    std::sort(same.begin(), same.end());
    for (size_t q : same) tried[q] = true;
    // One run a line: the measure's lines, each once.
    std::vector<size_t> per_line;
    for (size_t q : same)
      if (per_line.empty() || runs[per_line.back()].line != runs[q].line) per_line.push_back(q);
    if (debug_table_enabled()) {
      std::fprintf(stderr, "[tbl-justified] a=%.2f b=%.2f lines=%zu:", runs[r].a, runs[r].b, per_line.size());
      for (size_t q : per_line) std::fprintf(stderr, " %zu%s", runs[q].line, even(runs[q]) ? "e" : "");
      std::fprintf(stderr, "\n");
    }
    // Words, each line's pieces: a third of them at most something else
    // (a figure, a code's name), so that a table's column of names beside
    // its column of numbers is no measure of prose.
    const bool worded = std::all_of(per_line.begin(), per_line.end(), [&](size_t q) {
      size_t other = 0;
      for (size_t k = runs[q].first; k <= runs[q].last; ++k)
        if (!prose_word(lines[runs[q].line].items[order[runs[q].line][k]])) ++other;
      return 3 * other <= runs[q].last - runs[q].first + 1;
    });
    if (!worded) continue;
    // Each of the measure's lines that is a cell's one stretched line.
    auto take_lone_lines = [&](bool only_in_rows) {
      for (size_t q : per_line) {
        const Run& lone = runs[q];
        if ((only_in_rows && !wraps_a_row(lone)) || !lone_justified_line(lone)) continue;
        const auto& l = lines[lone.line];
        join[q] = true;
        measures.push_back(Measure{lone.a, lone.b, l.y, l.y + l.height, wraps_a_row(lone)});
        any = true;
      }
    };
    // A measure of one line is a cell's stretched line wherever it stands;
    // of two, only a line wrapping a table's row is taken.
    if (per_line.size() < 3) {
      take_lone_lines(per_line.size() != 1);
      continue;
    }
    const size_t evens = std::count_if(per_line.begin(), per_line.end(), [&](size_t q) { return even(runs[q]); });
    // A paragraph's lines come one under another: two of them at least,
    // one stretched, a few lines apart at most (a cell's lines, or the
    // first lines of entries whose other lines are indented), where a
    // table's rows that happen to fill a measure lie far apart.
    bool stacked = false;
    for (size_t i = 0; i < per_line.size() && !stacked; ++i)
      for (size_t j = i + 1; j < per_line.size() && !stacked; ++j) {
        const auto& p = lines[runs[per_line[i]].line];
        const auto& q = lines[runs[per_line[j]].line];
        const float pitch = std::fabs(q.y - p.y), size = std::max(cell_white(p), cell_white(q));
        stacked = pitch > 0.5f * size && pitch < 4.5f * size && (even(runs[per_line[i]]) || even(runs[per_line[j]]));
      }
    // Too few stretched lines, or too far apart, for a paragraph: a
    // column's cells, each wrapping a table's row, may stretch one line.
    if (evens < 2 || !stacked) {
      take_lone_lines(true);
      continue;
    }
    // Where the words inside the measure start, end and centre, line by
    // line: a table's columns start (or end, or centre) at one place on
    // every row, to a hair, where a justified line's words fall where its
    // stretch puts them. A line's first word ends, and its last starts,
    // where the same word does on every line it opens or ends, so only
    // different words at one place count.
    struct Place {
      float x;
      size_t line;
      std::string_view text;
    };
    std::vector<Place> starts, ends, mids;
    for (size_t q : per_line)
      for (size_t k = runs[q].first; k <= runs[q].last; ++k) {
        const auto& it = lines[runs[q].line].items[order[runs[q].line][k]];
        const float w = std::max(it.width, 0.0f);
        if (k > runs[q].first) starts.push_back({it.x, runs[q].line, it.text});
        if (k < runs[q].last) ends.push_back({it.x + w, runs[q].line, it.text});
        if (k > runs[q].first && k < runs[q].last) mids.push_back({it.x + 0.5f * w, runs[q].line, it.text});
      }
    auto lined = [](const std::vector<Place>& xs) {
      size_t n = 0;
      for (const auto& p : xs)
        if (std::any_of(xs.begin(), xs.end(), [&](const Place& o) {
              return o.line != p.line && o.text != p.text && std::fabs(o.x - p.x) <= 0.15f;
            }))
          ++n;
      return n;
    };
    const size_t lined_up = std::max({lined(starts), lined(ends), lined(mids)});
    if (debug_table_enabled())
      std::fprintf(stderr, "[tbl-justified] lined %zu of %zu\n", lined_up, starts.size());
    if (starts.size() < 3 || 2 * lined_up > starts.size()) continue;
    // No piece inside the measure starts at another column's edge (a run
    // over the gutter between two columns of justified text).
    const bool over_gutter = std::any_of(per_line.begin(), per_line.end(), [&](size_t q) {
      for (size_t k = runs[q].first + 1; k <= runs[q].last; ++k)
        if (column_edge(lines[runs[q].line].items[order[runs[q].line][k]].x, runs[q].line)) return true;
      return false;
    });
    if (over_gutter) continue;
    Measure m{runs[r].a, runs[r].b, std::numeric_limits<float>::infinity(), -std::numeric_limits<float>::infinity()};
    for (size_t q : per_line) {
      join[q] = true;
      m.top = std::min(m.top, lines[runs[q].line].y);
      m.foot = std::max(m.foot, lines[runs[q].line].y + lines[runs[q].line].height);
    }
    measures.push_back(m);
    any = true;
  }
  if (!any) return std::nullopt;
  // Two measures side by side, beside each other over some height: columns
  // of prose (a box's text set in columns, a page's columns beside numbered
  // margins), whose lines their own readers take apart, no table's column.
  // Two cells of one wrapped row, each stretching a line, stand so too.
  for (size_t i = 0; i < measures.size(); ++i)
    for (size_t j = i + 1; j < measures.size(); ++j) {
      const auto& p = measures[i];
      const auto& q = measures[j];
      if ((p.b < q.a || q.b < p.a) && p.top < q.foot && q.top < p.foot && !(p.in_row && q.in_row))
        return std::nullopt;
    }
  // A line's runs to join, none overlapping another (the widest kept).
  std::vector<std::vector<const Run*>> chosen(lines.size());
  for (size_t r = 0; r < runs.size(); ++r) {
    if (!join[r]) continue;
    auto& c = chosen[runs[r].line];
    const Run& run = runs[r];
    bool keep = true;
    for (auto& o : c)
      if (run.first <= o->last && o->first <= run.last) {
        if (run.last - run.first > o->last - o->first) o = &run;
        keep = false;
        break;
      }
    if (keep) c.push_back(&run);
  }
  std::vector<ProjectedLine> out = lines;
  for (size_t u = 0; u < lines.size(); ++u) {
    if (chosen[u].empty()) continue;
    joined_lines.push_back(u);
    const auto& src = lines[u];
    const auto& ord = order[u];
    const bool parts = src.components.size() == src.items.size();
    // Each piece's run, by the piece's index.
    std::vector<const Run*> in_run(src.items.size(), nullptr);
    for (const Run* run : chosen[u])
      for (size_t k = run->first; k <= run->last; ++k) in_run[ord[k]] = run;
    std::vector<TextItem> items;
    std::vector<std::vector<TextItem>> components;
    for (size_t k = 0; k < src.items.size(); ++k) {
      const Run* run = in_run[k];
      if (!run) {
        items.push_back(src.items[k]);
        if (parts) components.push_back(src.components[k]);
        continue;
      }
      if (k != ord[run->first]) continue;
      TextItem merged = src.items[k];
      merged.spans.clear();
      merged.advance.reset();
      std::vector<TextItem> glued;
      for (size_t j = run->first; j <= run->last; ++j) {
        const auto& it = src.items[ord[j]];
        if (j > run->first) {
          merged.text += ' ';
          merged.text += it.text;
          merged.words.insert(merged.words.end(), it.words.begin(), it.words.end());
        }
        if (parts && !src.components[ord[j]].empty())
          glued.insert(glued.end(), src.components[ord[j]].begin(), src.components[ord[j]].end());
        else
          glued.push_back(it);
      }
      merged.width = run->b - run->a;
      items.push_back(std::move(merged));
      if (parts) components.push_back(std::move(glued));
    }
    out[u].items = std::move(items);
    if (parts) out[u].components = std::move(components);
  }
  return out;
}

// A table whose first row's cells are set about its middle, one over
// three lines or more: the rows were read from the row's middle line, the
// lines over it (a code sequence's first, a description's) left before the
// table. Where those lines and the row make one row of centred cells whose
// every cell ends as the row read ends, the row takes them.
static void take_centred_first_rows(const std::vector<ProjectedLine>& lines,
                                    std::vector<TableRegion>& regions, const std::vector<ThinRule>& rules) {
  for (size_t r = 0; r < regions.size(); ++r) {
    auto& R = regions[r];
    const size_t floor = r > 0 ? regions[r - 1].end_line : 0;
    if (R.block.type != BlockType::Table || R.block.rows.empty() || R.first_line <= floor) continue;
    const size_t c = R.block.column_count();
    if (c < 3) continue;
    // The columns' starts: their cells' left ends on the lines that read
    // one piece a column, else the starts most pieces share (a justified
    // cell's words start where they fall, a column's cells where it does).
    std::vector<float> tracks;
    if (const auto spans = table_column_extents(R, lines))
      for (const auto& sp : *spans) tracks.push_back(sp.first);
    else {
      std::vector<float> xs;
      for (size_t q = R.first_line; q < R.end_line && q < lines.size(); ++q)
        for (const auto& it : lines[q].items)
          if (!is_blank(it.text)) xs.push_back(it.x);
      auto starts = cluster_positions(xs, 1.5f);
      std::stable_sort(starts.begin(), starts.end(),
                       [](const auto& a, const auto& b) { return a.second > b.second; });
      for (size_t k = 0; k < starts.size() && k < c; ++k)
        if (starts[k].second >= 2) tracks.push_back(starts[k].first);
      std::sort(tracks.begin(), tracks.end(), total_less);
    }
    if (tracks.size() != c) continue;
    for (size_t q = R.first_line; q-- > floor && q + 4 > R.first_line;) {
      const auto row = row_of_centred_cells(lines, q, tracks, rules);
      if (!row || row->second <= R.first_line || row->second > R.end_line) continue;
      // The row read first: the head, where the rows' first line gave it,
      // else the first row.
      auto& first = R.block.header && R.body_line == R.first_line ? *R.block.header : R.block.rows.front();
      if (first.size() != c) break;
      bool ends_alike = true, gains = false;
      for (size_t k = 0; k < c && ends_alike; ++k) {
        const auto had = trim(first[k]);
        const auto now = trim(row->first.cells[k].text);
        ends_alike = now.ends_with(had);
        gains = gains || now.size() > had.size();
      }
      if (!ends_alike || !gains) break;
      if (debug_table_enabled())
        diagnostic_printf("[tbl-centred-first] @%zu..%zu opens the table @%zu\n", q, row->second,
                          R.first_line);
      for (size_t k = 0; k < c; ++k) first[k] = row->first.cells[k].text;
      if (R.body_line == R.first_line) R.body_line = q;
      R.first_line = q;
      break;
    }
  }
}

// A chart of symbols beside the commands that set them, four rows of
// pairs or more ("α \alpha   ξ, Ξ \xi, \Xi"), one under the next: the
// line readers find columns where runs start, and a command starts
// wherever its symbol ends, so they read a symbol with its neighbour's
// command as one cell. The pairs are the chart's columns, a symbol's and
// its command's.
static std::vector<TableRegion> command_pair_charts(const std::vector<ProjectedLine>& lines) {
  std::vector<TableRegion> out;
  for (size_t s = 0; s < lines.size();) {
    auto read = command_pair_rows(
        s, lines.size(),
        [&](size_t k, std::vector<const TextItem*>& runs) {
          for (const auto& it : lines[k].items) runs.push_back(&it);
        },
        [&](size_t k) {
          return lines[k].y > lines[k - 1].y &&
                 lines[k].y - (lines[k - 1].y + lines[k - 1].height) <= lines[k - 1].height;
        });
    std::vector<std::vector<CommandPair>> rows;
    size_t full = 0;  // the first of the fullest rows, which the others fit under
    size_t e = s;
    for (; e < s + read.size(); ++e) {
      auto& pairs = read[e - s];
      // Only a row fuller than all before it moves the pairs the others
      // must fit under; else the new row alone is checked.
      if (!rows.empty() && pairs.size() > rows[full].size()) {
        if (!std::all_of(rows.begin(), rows.end(), [&](const std::vector<CommandPair>& row) {
              return command_pairs_under(row, pairs);
            }))
          break;
        full = rows.size();
      } else if (!rows.empty() && !command_pairs_under(pairs, rows[full])) {
        break;
      }
      rows.push_back(std::move(pairs));
    }
    if (rows.size() < 4) {
      s = std::max(e, s + 1);
      continue;
    }
    const size_t pairs = rows[full].size();
    std::vector<std::vector<std::string>> cells;
    for (auto& row : rows) {
      auto& r = cells.emplace_back();
      for (auto& p : row) {
        r.push_back(std::move(p.symbol));
        r.push_back(std::move(p.command));
      }
      r.resize(2 * pairs);
    }
    out.push_back(TableRegion{BlockKind::table(std::move(cells), std::nullopt), s, e, s});
    s = e;
  }
  return out;
}

std::vector<TableRegion> layout_tables(const std::vector<ProjectedLine>& lines_in,
                                       const std::vector<ThinRule>& rules) {
  std::vector<size_t> joined_lines;
  auto joined = with_justified_cells_joined(lines_in, joined_lines);
  std::vector<TableRegion> found;
  if (joined) {
    found = tables_found(*joined, rules);
    // Most of the lines read whole stand in tables so read; where they do
    // not (a paragraph, captions set side by side), the lines are read as
    // they were.
    const size_t in_tables = std::count_if(joined_lines.begin(), joined_lines.end(), [&](size_t u) {
      return std::any_of(found.begin(), found.end(), [&](const TableRegion& r) {
        return r.block.type == BlockType::Table && r.first_line <= u && u < r.end_line;
      });
    });
    if (2 * in_tables <= joined_lines.size()) joined.reset();
  }
  const std::vector<ProjectedLine>& lines = joined ? *joined : lines_in;
  if (!joined) found = tables_found(lines, rules);
  for (auto& r : found)
    if (r.block.type == BlockType::Table) fold_limit_rows(r.block);
  // A glyph table whose rows break into several lines is read as one, over
  // what the line-by-line readers found there.
  for (auto& g : staggered_glyph_tables(lines)) {
    std::erase_if(found, [&](const TableRegion& r) { return regions_overlap(r, g); });
    found.push_back(std::move(g));
  }
  // So is a chart of symbols beside their commands, over the tables the
  // readers found inside it; one they found reaching past it stands.
  for (auto& g : command_pair_charts(lines)) {
    auto overlaps = [&](const TableRegion& r) { return regions_overlap(r, g); };
    if (std::any_of(found.begin(), found.end(), [&](const TableRegion& r) {
          return overlaps(r) && (r.first_line < g.first_line || r.end_line > g.end_line);
        }))
      continue;
    std::erase_if(found, overlaps);
    found.push_back(std::move(g));
  }
  std::stable_sort(found.begin(), found.end(),
                   [](const TableRegion& p, const TableRegion& q) { return p.first_line < q.first_line; });
  std::erase_if(found, [&](const TableRegion& r) {
    return numbered_listing(lines, r) || sentences_two_spaces_apart(lines, r) ||
           glosses_one_space_after_names(lines, r);
  });
  take_centred_first_rows(lines, found, rules);
  take_captions_beside(lines, found);
  take_captions_in_margin(lines, found);
  return found;
}

// Rows a table sets two lines of white apart that come after its last
// detected piece, each holding fewer cells than the pieces' rows (a glyph
// table's rows with most of their columns empty, a name wrapped onto a
// second line): too few alike to be a table of their own, yet each starts
// in the first column, puts every cell in one of the table's columns and
// follows the row above at the table's own pitch or white. They are the
// table's, and so are the wrapped lines of its last row's cells.
// Where region r's table may take the lines after it: up to `limit`, the
// next region's first line, over its `c` columns' extents, three columns
// or more. None where no line stands before the next region or the
// columns' extents are not the table's.
struct TrailingContext {
  size_t limit;
  std::vector<Span> spans;
  size_t c;
};
static std::optional<TrailingContext> trailing_context(const std::vector<ProjectedLine>& lines,
                                                       const std::vector<TableRegion>& regions, size_t r) {
  const auto& R = regions[r];
  if (R.block.type != BlockType::Table || R.block.rows.empty() || R.end_line == 0) return std::nullopt;
  const size_t limit =
      std::min(r + 1 < regions.size() ? regions[r + 1].first_line : lines.size(), lines.size());
  if (R.end_line >= limit) return std::nullopt;
  auto spans = table_column_extents(R, lines);
  const size_t c = R.block.column_count();
  if (!spans || spans->size() != c || c < 3) return std::nullopt;
  return TrailingContext{limit, std::move(*spans), c};
}

static void take_trailing_rows(const std::vector<ProjectedLine>& lines, std::vector<TableRegion>& regions) {
  for (size_t r = 0; r < regions.size(); ++r) {
    const auto ctx = trailing_context(lines, regions, r);
    if (!ctx) continue;
    auto& R = regions[r];
    const size_t limit = ctx->limit, c = ctx->c;
    const auto& spans = ctx->spans;
    // The pitch of the rows: lines of two cells or more, in order.
    std::vector<size_t> row_lines;
    for (size_t k = R.body_line; k < R.end_line && k < lines.size(); ++k)
      if (split_cells(lines[k]).size() >= 2) row_lines.push_back(k);
    // A head close over one row, the next rows set too far apart to be read
    // with it: the rows' pitch is measured on the full rows after them too.
    std::vector<size_t> measured = row_lines;
    if (row_lines.size() == 2)
      for (size_t k = R.end_line; k < limit && measured.size() < 5; ++k) {
        if (split_cells(lines[k]).size() != c) break;
        measured.push_back(k);
      }
    if (measured.size() < 3) continue;
    // The white over each row, from the line right above it (a wrapped
    // cell's last line, if any), and the rows' pitch.
    std::vector<float> steps, whites, sizes;
    for (size_t q = 1; q < measured.size(); ++q) {
      const auto& up = lines[measured[q] - 1];
      steps.push_back(lines[measured[q]].y - lines[measured[q - 1]].y);
      whites.push_back(lines[measured[q]].y - (up.y + up.height));
    }
    for (size_t k : measured) sizes.push_back(line_size(lines[k]));
    const float pitch = median_upper(steps, 0), white = median_upper(whites, 0),
                size = median_upper(sizes, 0);
    // A row's size is that of most of its letters: a sparse row's is its
    // name's, smaller than a full row's glyphs. A row taken is at a size
    // the table's rows have.
    const float size_lo = *std::min_element(sizes.begin(), sizes.end()),
                size_hi = *std::max_element(sizes.begin(), sizes.end());
    // Only rows set apart: close-set rows that stop being a table are text.
    if (!(size > 0) || !(pitch > 2.5f * size) || !(white > size)) continue;
    std::vector<std::vector<std::string>> taken;
    size_t k = R.end_line, wrapped = 0;
    float row_y = lines[row_lines.back()].y;
    // A piece's column: the last one starting by its left edge, the piece
    // ending before the next one starts (the last column runs on to the
    // right: its wrapped names are as long as the region lets them be).
    auto column_of = [&](const LineFragment& fr) -> std::optional<size_t> {
      std::optional<size_t> col;
      for (size_t q = 0; q < c; ++q)
        if (spans[q].first - 6 <= fr.x0) col = q;
      if (!col || (*col + 1 < c && fr.x1 > spans[*col + 1].first + 6)) return std::nullopt;
      return col;
    };
    for (; k < limit; ++k) {
      const auto& line = lines[k];
      auto f = split_cells(line);
      const auto& up = lines[k - 1];
      float step = line.y - (up.y + up.height);
      // Pieces all under one later column, close under the line above: that
      // row's cell going on (a justified line's words stand apart); one
      // beside the row's line, set lower (a taller glyph raised the line's
      // top), is its cell.
      std::optional<size_t> one_col;
      for (auto& fr : f) {
        auto col = column_of(fr);
        if (!col || (one_col && *col != *one_col)) {
          one_col.reset();
          break;
        }
        one_col = col;
      }
      if (one_col && *one_col > 0 && line.y - up.y < 0.5f * pitch) {
        auto& above = taken.empty() ? R.block.rows.back() : taken.back();
        const bool beside = line.y < up.y + up.height;
        if (*one_col >= above.size() || (above[*one_col].empty() && !beside)) break;
        std::string text;
        for (auto& fr : f) text += (text.empty() ? "" : " ") + fr.text;
        append_cell_line(above[*one_col], text);
        ++wrapped;
        continue;
      }
      // A row's first line follows the row above's first line at the
      // table's pitch, or the row above's last line at its white.
      const bool at_pitch = line.y - row_y >= 0.75f * pitch && line.y - row_y <= 1.6f * pitch;
      const bool at_white = step >= 0.6f * white && step <= 1.6f * white;
      if (f.size() < 2 || (!at_pitch && !at_white) || line_size(line) < 0.85f * size_lo ||
          line_size(line) > 1.15f * size_hi)
        break;
      if (std::fabs(f[0].x0 - spans[0].first) > 6) break;
      std::vector<std::string> row(c);
      std::optional<size_t> prev;
      bool fits = true;
      for (auto& fr : f) {
        auto col = column_of(fr);
        if (!col || (prev && *col <= *prev)) {
          fits = false;
          break;
        }
        row[*col] = fr.text;
        prev = col;
      }
      if (!fits) break;
      taken.push_back(std::move(row));
      row_y = line.y;
    }
    if (taken.empty() && wrapped == 0) continue;
    if (debug_table_enabled())
      diagnostic_printf("[tbl-trailing] %zu rows after @%zu..%zu\n", taken.size(), R.first_line, R.end_line);
    for (auto& row : taken) R.block.rows.push_back(std::move(row));
    R.end_line = k;
  }
}

// Whether a cell holds an amount: figures, with no letter, in groups
// parted by spaces, points or commas, maybe signed, a percentage or in a
// currency ("3 557,03", "−17%", "$86.50").
static bool amount_text(std::string_view text) {
  bool figure = false;
  for (char32_t ch : utf8_decode(trim(text))) {
    if (ch >= U'0' && ch <= U'9') {
      figure = true;
      continue;
    }
    if (std::u32string_view(U" \u00A0\u202F\u2009.,'%+-\u2212\u2013$\u20AC\u00A3\u00A5()").find(ch) ==
        std::u32string_view::npos)
      return false;
  }
  return figure;
}

bool rule_in_white_over(const ProjectedLine& up, const ProjectedLine& line,
                        const std::vector<ThinRule>& rules, std::optional<Span> span) {
  const float white = line.y - (up.y + up.height);
  if (!(white >= 0 && white <= std::max(line.height, 1.0f))) return false;
  return std::any_of(rules.begin(), rules.end(), [&](const ThinRule& t) {
    return t.rise < 0.5f && t.y > up.y + 0.5f * up.height && t.y < line.y + 0.5f * line.height &&
           (!span || std::min(t.x1, span->second) - std::max(t.x0, span->first) >=
                         0.8f * (span->second - span->first));
  });
}

bool boxed_total_under_rule(const ProjectedLine& up, const ProjectedLine& line,
                            const std::vector<ThinRule>& rules, std::optional<Span> span) {
  const float h = std::max(line.height, 1.0f);
  const float white = line.y - (up.y + up.height);
  if (!(white >= 0 && white <= 2.5f * h) || line.items.empty()) return false;
  const auto& last = line.items.back();
  const float last_x0 = last.x, last_x1 = last.x + std::max(last.width, 0.0f);
  auto flat_over_last = [&](const ThinRule& t) {
    return t.rise < 0.5f && t.x0 <= last_x0 + 0.5f && t.x1 >= last_x1 - 0.5f;
  };
  for (const ThinRule& top : rules) {
    if (!flat_over_last(top) || !(top.y > up.y + up.height && top.y < line.y + 0.5f * h)) continue;
    const bool foot = std::any_of(rules.begin(), rules.end(), [&](const ThinRule& t) {
      return flat_over_last(t) && t.y > line.y + 0.5f * h && t.y < line.y + 1.5f * h &&
             std::fabs(t.x0 - top.x0) <= 1.5f && std::fabs(t.x1 - top.x1) <= 1.5f;
    });
    if (!foot) continue;
    // The table's own rule over the box, not the box's top drawn again.
    const bool table_rule = std::any_of(rules.begin(), rules.end(), [&](const ThinRule& t) {
      return t.rise < 0.5f && t.y > up.y + 0.5f * up.height && t.y < top.y - 1.0f &&
             (!span || std::min(t.x1, span->second) - std::max(t.x0, span->first) >=
                           0.8f * (span->second - span->first));
    });
    if (table_rule) return true;
  }
  return false;
}

bool total_row_under_rule(const ProjectedLine& up, const ProjectedLine& line, const ProjectedLine* next,
                          const std::vector<std::string>& row, float left, float right,
                          const std::vector<ThinRule>& rules) {
  const size_t c = row.size();
  std::vector<size_t> filled;
  for (size_t q = 0; q < c; ++q)
    if (!trim(row[q]).empty()) filled.push_back(q);
  if (c < 3 || filled.size() < 2 || filled.size() >= c || 2 * filled.front() >= c || filled.back() + 1 != c ||
      count_letter_runs(row[filled.front()], 2) == 0 || !amount_text(row.back()))
    return false;
  const float size = line_size(up);
  if (std::fabs(line_size(line) - size) > 0.15f * size) return false;
  // The first of a stack of sums, each amount flush over the next (a net,
  // its tax, the total): the stack is read as it stands.
  if (next && next->y - (line.y + line.height) < std::max(line.height, 1.0f) &&
      std::fabs((next->x + next->width) - (line.x + line.width)) <= 2.0f)
    return false;
  return rule_in_white_over(up, line, rules, Span{left, right}) ||
         boxed_total_under_rule(up, line, rules, Span{left, right});
}

// A total set under a rule beneath a table's last row (an invoice's sum, a
// bill's grand total): a label and an amount, too few cells to make a run
// of rows of their own, so read as a line after the table. Each piece
// stands in one of the table's columns, in order. It is the table's last
// row.
static void take_foot_row(const std::vector<ProjectedLine>& lines, std::vector<TableRegion>& regions,
                          const std::vector<ThinRule>& rules) {
  if (rules.empty()) return;
  for (size_t r = 0; r < regions.size(); ++r) {
    const auto ctx = trailing_context(lines, regions, r);
    if (!ctx) continue;
    auto& R = regions[r];
    const size_t k = R.end_line, c = ctx->c;
    const auto& spans = ctx->spans;
    const auto& line = lines[k];
    const auto pieces = split_cells(line);
    const float left = spans.front().first, right = spans.back().second;
    if (pieces.size() < 2 || pieces.front().x0 < left - 6 || pieces.back().x1 > right + 6) continue;
    // A piece's column: the one span it reaches into, none where it
    // reaches into two.
    auto column_of = [&](const LineFragment& f) -> std::optional<size_t> {
      std::optional<size_t> col;
      for (size_t q = 0; q < c; ++q)
        if (f.x0 < spans[q].second && f.x1 > spans[q].first) {
          if (col) return std::nullopt;
          col = q;
        }
      return col;
    };
    std::vector<std::string> row(c);
    std::optional<size_t> prev;
    bool fits = true;
    for (const auto& f : pieces) {
      const auto col = column_of(f);
      if (!col || (prev && *col <= *prev)) {
        fits = false;
        break;
      }
      row[*col] = f.text;
      prev = col;
    }
    const ProjectedLine* next = k + 1 < lines.size() ? &lines[k + 1] : nullptr;
    if (!fits || !total_row_under_rule(lines[k - 1], line, next, row, left, right, rules)) continue;
    if (debug_table_enabled())
      diagnostic_printf("[tbl-foot] a total under the rule after @%zu..%zu\n", R.first_line, R.end_line);
    R.block.rows.push_back(std::move(row));
    R.end_line = k + 1;
  }
}

// Whether a token reads as a name made of parts, never a word of prose:
// parts joined by a dot or an underscore ("Fixtures.Text", "new_items"),
// a capital right after a small letter ("TextBetween"), or quoted names
// run together ("kind","title").
static bool compound_token(const std::u32string& t) {
  for (size_t i = 0; i + 1 < t.size(); ++i) {
    const char32_t c = t[i], d = t[i + 1];
    if (c == U'_' || (c == U'.' && is_alnum(d)) || (is_lower(c) && is_upper(d))) return true;
    if (c == U'"' && (d == U',' || d == U':')) return true;
  }
  return false;
}

// Whether the next line's first token `first` goes on with the name
// `name` broken where its cell ends, closer to the edge than a space: a
// word of prose after a whole name opens small and runs on into more
// words ("record_file.h" over "reads any JSON", "\"Requirements" over
// "Powered by\""), while a name's rest is the line's only token
// ("AreTheirCh" over "aracters", "eadAsTheir" over "Letters") or one
// closed by a sign ("DescribeMacr" over "o, four names", "templateGR" over
// "AY's"), going on in small letters or opening a part of its own.
static bool name_goes_on(const std::u32string& name, std::u32string first, bool alone,
                         const std::unordered_set<std::string_view>& own_words) {
  bool closed = false;
  if (first.size() > 2 && first.ends_with(U"'s")) first.resize(first.size() - 2), closed = true;
  while (!first.empty() && std::u32string_view(U",.;:)\"'").find(first.back()) != std::u32string_view::npos)
    first.pop_back(), closed = true;
  if (first.empty() || !std::all_of(first.begin(), first.end(), is_alpha)) return false;
  if (!closed && !(alone && !own_words.contains(utf8_encode(first)))) return false;
  const char32_t last = name.back();
  if (is_upper(first[0])) {
    const bool capitals = std::all_of(first.begin(), first.end(), is_upper);
    return capitals ? is_upper(last) : (is_alnum(last) && first.size() > 1 && is_lower(first[1]));
  }
  // A file's name goes on after its dot ("core/README." over "md,"); a
  // sentence's end does not.
  const bool path = name.find_first_of(U"/_") != std::u32string::npos;
  return is_lower(first[0]) && (is_alnum(last) || last == U'/' || last == U'_' || (last == U'.' && path));
}

// A word processor breaks a word that is wider than its cell where the
// cell ends, with no hyphen ("1,441,9" over "66", "firewoo" over "d"): the
// line above is that one word, as wide as the column's widest line, and
// the next line goes on with the same kind of character: a grouped
// number's last figures, or a word's short tail of small letters after a
// word of letters alone. A line of its own ("(second" over "run)", a word
// over "and") is a word of its own.
//
// Where the writer draws the space a line wraps at (`spaces_drawn`, as
// LibreOffice does), a line that is one name of parts filling its cell and
// ends on no space glyph (`up_spaced` false) was broken inside that name
// ("TexFixtures" over ".TextBetwe" over "enFramedB"), when a space would
// surely still have fitted after it. Closer to the cell's edge than a space, a
// whole name leaves its space out too ("Doors.HingeSet" over "and", over
// "s and" where the name was broken): the next line goes on with the name
// when it opens with no word of its own (a name of parts, a sign, a short
// tail of small letters, or a rest of the name, `name_goes_on`).
static bool word_broken_at_cell_edge(std::string_view up, float up_x1, float per_char, float widest,
                                     std::string_view next, bool up_spaced = false,
                                     bool spaces_drawn = false) {
  auto a = utf8_decode(trim(up)), b = utf8_decode(trim(next));
  if (a.empty() || b.empty() || up_spaced || std::any_of(a.begin(), a.end(), is_space)) return false;
  // What did not fit is the next line's first glyph: a wide letter, or
  // "ff", "fi" or "fl" set as one ligature, is about two letters wide
  // ("AfterItalic" over "WordsStand", "res.LibreO" over "fficeCells"), so
  // the line may end that much short of the cell's widest line.
  const bool wide_next =
      std::u32string_view(U"MWmw").find(b[0]) != std::u32string_view::npos ||
      (b.size() > 1 && b[0] == U'f' && std::u32string_view(U"fil").find(b[1]) != std::u32string_view::npos);
  if (!(up_x1 + (wide_next ? 2 : 1) * per_char > widest - 1.5f)) return false;
  static const std::unordered_set<std::string_view> own_words{
      "a",  "an", "and", "the", "of", "or",  "to",  "in",  "on",  "at",  "by",  "for", "is",
      "it", "as", "be",  "if",  "no", "not", "but", "are", "its", "per", "via", "all", "any"};
  // A short tail of small letters, no word of its own ("d", "ext").
  const auto tail = [&](const std::u32string& t) {
    return t.size() <= 3 && std::all_of(t.begin(), t.end(), is_lower) && !own_words.contains(utf8_encode(t));
  };
  if (spaces_drawn && (compound_token(a) || compound_token(a + b.substr(0, 2)))) {
    // A name closed by a comma ends where a line may break, the space after
    // it left undrawn; a word opening the next line is the next in the list
    // ("Scales.Weights," over "Scales.Pan"), not the name's rest.
    if (a.back() == U',' && is_alpha(b.front())) return false;
    // A space is about half a letter; the pieces' ends are known to half a
    // point or so.
    if (widest - up_x1 >= 0.75f * per_char) return true;
    const size_t first_end = std::min(b.find(U' '), b.size());
    const std::u32string first = b.substr(0, first_end);
    return compound_token(first) || tail(first) ||
           (!is_alpha(first[0]) && !std::strchr("([{", char(first[0]))) ||
           name_goes_on(a, first, first_end == b.size(), own_words);
  }
  const auto digit = [](char32_t ch) { return ch >= U'0' && ch <= U'9'; };
  // Figures: a number grouped by commas whose last group is cut short,
  // its rest the next line's first figures ("1,441,9" and "66"); page
  // numbers one over the other ("58" over "58") are no such number.
  if (digit(a.back()) && digit(b.front())) {
    size_t tail = 0, lead = 0;
    while (tail < a.size() && digit(a[a.size() - 1 - tail])) ++tail;
    while (lead < b.size() && digit(b[lead])) ++lead;
    return tail < a.size() && a[a.size() - 1 - tail] == U',' && tail + lead == 3;
  }
  return a.size() >= 4 && std::all_of(a.begin(), a.end(), is_alpha) && tail(b);
}

// A word processor's table without rules whose cells wrap over lines: each
// line was read as a row of its own. A word processor sets every cell of a
// row from the row's top, flush at its column's left edge, and breaks a
// cell's line only where the next word does not fit; its line boxes (the
// fonts' ascent and descent) fill the line spacing, where TeX's leave
// white. A line is a row's cells going on when it fills only some of the
// columns the row's first line fills, each piece right under that cell's
// line above, whose end and the piece's first word together reach past
// the widest line of the column (to two letters: their widths are guessed
// from the pieces' lengths), one piece at least opening without a capital
// or under a line that breaks off. A line that fills a column the row's
// first line left empty, or whose first word would have fitted above, is a
// row of its own.
static void fold_wrapped_cell_lines(const std::vector<ProjectedLine>& lines,
                                    std::vector<TableRegion>& regions) {
  constexpr float kFlush = 1.5f;
  struct Piece {
    size_t col = 0;
    std::string text;
    float x1 = 0, top = 0, bottom = 0, first_word = 0, space = 0;
    bool spaced = true;  // ends on a drawn space, or where a column starts
  };
  for (auto& R : regions) {
    if (R.block.type != BlockType::Table || R.block.rows.size() < 2) continue;
    const size_t c = R.block.column_count();
    if (c < 3) continue;
    // The head, when the detector took it from the first row, is not read
    // again, nor the lines it took in under its own (a label's line carried
    // over a page break under the repeated head): each piece of them ends a
    // head cell.
    size_t from = R.block.header && R.first_line == R.body_line ? R.body_line + 1 : R.body_line;
    if (R.block.header && R.first_line == R.body_line)
      while (from < std::min(R.end_line, lines.size()) &&
             std::all_of(lines[from].items.begin(), lines[from].items.end(), [&](const auto& it) {
               const auto t = trim(it.text);
               return t.empty() || std::any_of(R.block.header->begin(), R.block.header->end(),
                                               [&](const std::string& h) { return trim(h).ends_with(t); });
             }))
        ++from;
    const size_t to = std::min(R.end_line, lines.size());
    if (from >= to) continue;
    // The column starts: where the items of two lines or more start flush.
    std::vector<float> starts;
    {
      std::vector<float> xs;
      for (size_t k = from; k < to; ++k)
        for (const auto& it : lines[k].items)
          if (!is_blank(it.text)) xs.push_back(it.x);
      std::sort(xs.begin(), xs.end(), total_less);
      for (size_t a = 0; a < xs.size();) {
        size_t b = a + 1;
        while (b < xs.size() && xs[b] - xs[a] <= kFlush) ++b;
        if (b - a >= 2) starts.push_back(xs[a]);
        a = b;
      }
    }
    if (starts.size() != c) continue;
    std::vector<std::vector<Piece>> per_line;
    bool clean = true;
    bool spaces_drawn = false;  // some line ends on a drawn space
    for (size_t k = from; k < to && clean; ++k) {
      std::vector<Piece> pieces;
      // The line's items, one cut at each column start it runs over (two
      // cells set close, read as one item).
      struct Part {
        LineFragment f;
        float top = 0, bottom = 0;  // the item's
        bool spaced = true;
      };
      std::vector<Part> parts;
      for (const auto& it : lines[k].items) {
        if (is_blank(it.text)) continue;
        const float x1 = it.x + std::max(it.width, 0.0f);
        std::vector<float> inside;
        for (float st : starts)
          if (st > it.x + kFlush && st < x1 - kFlush) inside.push_back(st);
        std::vector<std::string> texts{std::string(trim(it.text))};
        if (!inside.empty()) {
          auto cut = split_text_at(it.text, it.x, x1 - it.x, inside);
          if (!cut || std::any_of(cut->begin(), cut->end(), [](auto& t) { return t.empty(); })) {
            clean = false;
            break;
          }
          texts = std::move(*cut);
        }
        for (size_t j = 0; j < texts.size(); ++j) {
          LineFragment f;
          f.text = std::move(texts[j]);
          f.x0 = j == 0 ? it.x : inside[j - 1];
          f.x1 = j < inside.size() ? inside[j] - kFlush : x1;
          parts.push_back({std::move(f), it.y, it.y + std::max(it.height, 0.0f),
                           j < inside.size() || it.spaced_end != 0});
          spaces_drawn = spaces_drawn || it.spaced_end != 0;
        }
      }
      for (size_t j = 0; j < parts.size() && clean; ++j) {
        const auto& f = parts[j].f;
        const float top = parts[j].top, bottom = parts[j].bottom;
        std::optional<size_t> col;
        for (size_t q = 0; q < c; ++q)
          if (starts[q] <= f.x0 + kFlush) col = q;
        if (!col || (*col + 1 < c && f.x1 > starts[*col + 1] + kFlush)) {
          clean = false;
          break;
        }
        const bool flush = std::fabs(f.x0 - starts[*col]) <= kFlush;
        const bool runs_on =
            !pieces.empty() && pieces.back().col == *col && f.x0 >= pieces.back().x1 - kFlush;
        if (flush == runs_on || (flush && !pieces.empty() && pieces.back().col >= *col) || !(top < bottom)) {
          clean = false;
          break;
        }
        if (runs_on) {
          // A note's mark or the next word of the cell, set apart.
          auto& p = pieces.back();
          p.text += (f.x0 - p.x1 > p.space ? " " : "") + f.text;
          p.x1 = std::max(p.x1, f.x1);
          p.spaced = parts[j].spaced;
          p.bottom = std::max(p.bottom, bottom);
          continue;
        }
        Piece p;
        p.col = *col;
        p.text = f.text;
        p.x1 = f.x1;
        p.top = top;
        p.bottom = bottom;
        p.spaced = parts[j].spaced;
        const auto chars = utf8_decode(p.text);
        size_t word = 0;
        while (word < chars.size() && !is_space(chars[word])) ++word;
        const float per_char =
            chars.empty() ? 0 : std::max(f.x1 - f.x0, 0.0f) / static_cast<float>(chars.size());
        p.first_word = per_char * static_cast<float>(word);
        p.space = per_char;
        pieces.push_back(std::move(p));
      }
      if (pieces.empty()) clean = false;
      per_line.push_back(std::move(pieces));
    }
    if (!clean) continue;
    // The step from each line's top to the next's, for both measures below.
    std::vector<float> steps;
    for (size_t k = 1; k < per_line.size(); ++k) {
      auto top = [](const std::vector<Piece>& ps) {
        float t = std::numeric_limits<float>::infinity();
        for (const auto& p : ps) t = std::min(t, p.top);
        return t;
      };
      steps.push_back(top(per_line[k]) - top(per_line[k - 1]));
    }
    // The line boxes fill the spacing of a column's lines. A word
    // processor sets every line of a table one spacing apart, rows and
    // wrapped lines alike: where the table's lines all stand so, that
    // spacing is the one measured (one column alone wrapping leaves the
    // others' lines a row or more apart).
    std::vector<float> heights, pitches, widest(c, -std::numeric_limits<float>::infinity());
    {
      std::vector<std::optional<float>> last_top(c);
      for (const auto& pieces : per_line)
        for (const auto& p : pieces) {
          heights.push_back(p.bottom - p.top);
          if (last_top[p.col] && p.top > *last_top[p.col]) pitches.push_back(p.top - *last_top[p.col]);
          last_top[p.col] = p.top;
          widest[p.col] = std::max(widest[p.col], p.x1);
        }
      if (steps.size() >= 2) {
        const float step = median_upper(steps, 0);
        if (step > 0 &&
            std::all_of(steps.begin(), steps.end(), [&](float d) { return std::fabs(d - step) <= 1.0f; }))
          pitches.assign(1, step);
      }
    }
    if (debug_table_enabled())
      diagnostic_printf("[tbl-wrapped] try @%zu..%zu heights %.1f pitch %.1f\n", R.first_line, R.end_line,
                        median_upper(heights, 0), pitches.empty() ? 0.0f : median_upper(pitches, 0));
    // Rows set apart by more than a line's spacing (a word processor's cell
    // margins, as Word's tables keep them): every step from a line to the
    // next is the lines' spacing inside a cell or one row's white more, and
    // a line at the spacing is its row's cells going on.
    std::vector<bool> at_spacing;
    if (steps.size() >= 3) {
      // The steps up to `limit` are the spacing, the others one row's white
      // more, each the same. The step under the first line alone is no
      // row's white: a head set off by its rule over rows at the spacing
      // (an options table's "xmin", "xmax", … one a line) would take every
      // row for the first row's lines.
      auto two_steps = [&](float limit) {
        std::vector<float> close, apart;
        for (float d : steps) (d <= limit ? close : apart).push_back(d);
        const float spacing = median_upper(close, 0);
        const float row_step = apart.empty() ? 0 : median_upper(apart, 0);
        const bool below_first =
            std::any_of(steps.begin() + 1, steps.end(), [&](float d) { return d > limit; });
        if (close.empty() || apart.empty() || !below_first || !(spacing > 0) || row_step < 1.12f * spacing ||
            !std::all_of(apart.begin(), apart.end(),
                         [&](float d) { return std::fabs(d - row_step) <= 1.0f; }))
          return false;
        at_spacing.push_back(false);
        for (float d : steps) at_spacing.push_back(d <= limit);
        pitches.assign(1, spacing);
        return true;
      };
      const float least = *std::min_element(steps.begin(), steps.end());
      if (!two_steps(least + 1.0f)) {
        // A line opening in another face (a minus sign or a typewriter name
        // in a fallback font, its box a point taller) moves its top by a
        // point or so, and the steps on either side of it by as much, over
        // and under: the spacing is the middle of the closest steps, and a
        // step within a point of it is a cell's lines going on. Only where
        // that spacing is the lines' own, their boxes as tall as it (a word
        // processor's), not a smaller face's lines inside a cell.
        std::vector<float> lowest;
        for (float d : steps)
          if (d <= least + 1.0f) lowest.push_back(d);
        const float spacing = median_upper(lowest, 0);
        if (spacing >= 0.9f * median_upper(heights, 0)) two_steps(spacing + 1.0f);
      }
    }
    if (pitches.empty() || !(median_upper(heights, 0) >= 0.95f * median_upper(pitches, 0))) continue;
    struct Row {
      std::vector<bool> first;  // the columns its first line fills
      std::vector<std::optional<Piece>> last;
      std::vector<std::string> cells;
    };
    std::vector<Row> rows;
    bool folded = false;
    for (size_t k = 0; k < per_line.size(); ++k) {
      auto& pieces = per_line[k];
      bool goes_on = !rows.empty();
      if (goes_on && !at_spacing.empty()) {
        // Rows set apart: a line at the spacing goes on in the cells its
        // row's first line opened.
        goes_on = at_spacing[k] && std::all_of(pieces.begin(), pieces.end(),
                                               [&](const Piece& p) { return rows.back().first[p.col]; });
      } else if (goes_on) {
        const auto& row = rows.back();
        size_t filled = 0;
        for (bool f : row.first) filled += f;
        // Every cell of a row may wrap at once, the next line filling them
        // all again ("the blade" over "wanders off", "a cut a finger" over
        // "wide at the end"): it goes on only where each cell but the last
        // column's was broken at its column's edge, the column's lines
        // reaching over most of its width (a column of short figures wraps
        // nowhere, its next word would fit beside it) and the next word too
        // long for the room left before the next column. A cell's line
        // closed by a stop, a colon or a semicolon ends its cell there
        // ("new URL(name);" over "pathToFileURL(name);"): the next row.
        // Each piece goes on in lower case or in brackets: rows of figures
        // or of names, each cell as wide as the next, open otherwise
        // ("7202", "\textquotedblleft", "...." beside "etoolbox").
        // A line whose typewriter cells stand on another top than its
        // others is no row's first (a row's cells start at one top): there
        // a cell may go on with a capital ("1.0000, "100" over "Short form").
        // Only under a head: the rows of a table's piece without one may be
        // all there is of it, and one row alone is read as lines.
        const bool two_pitches = R.block.header && faces_on_two_pitches(lines[from + k]);
        const bool all_wrapped =
            pieces.size() == filled && filled >= 3 &&
            std::all_of(pieces.begin(), pieces.end(), [&](const Piece& p) {
              const auto& above = row.last[p.col];
              if (!above) return false;
              const char32_t first = first_char(trim_start(p.text));
              const auto up = trim_end(above->text);
              if (up.empty() || std::strchr(".;:!?", up.back()) != nullptr) return false;
              // A cell's line broken after a comma goes on whatever opens
              // the next ("(tree)," over "75–78 acorn").
              if (!two_pitches && !is_lower(first) && first != U'(' && first != U'"' && first != U'\u201C' &&
                  up.back() != ',')
                return false;
              if (p.col + 1 >= c) return true;
              const float room = starts[p.col + 1] - starts[p.col];
              return widest[p.col] - starts[p.col] >= 0.8f * room &&
                     above->x1 + p.space + p.first_word > starts[p.col + 1] - 0.1f * room;
            });
        goes_on = pieces.size() < filled || all_wrapped;
        // A cell's text going on runs on from a phrase: one piece at least
        // opens without a capital ("board split", "(WoW64)", "20.04") or
        // goes on from a line that breaks off ("(running) /" over
        // "Experimental"); rows of names down a column, each capitalised,
        // are rows.
        goes_on = goes_on && std::any_of(pieces.begin(), pieces.end(), [&](const Piece& p) {
                    auto chars = utf8_decode(p.text);
                    if (chars.empty()) return false;
                    if (!is_upper(chars[0])) return true;
                    const auto& above = row.last[p.col];
                    if (!above) return false;
                    auto up = trim_end(above->text);
                    return !up.empty() && std::strchr(",/-(&", up.back()) != nullptr;
                  });
        for (const auto& p : pieces) {
          if (!goes_on) break;
          const auto& above = row.last[p.col];
          const float h = std::max(p.bottom - p.top, 1.0f);
          goes_on = row.first[p.col] && above && p.top > above->top + 0.3f * h &&
                    p.top - above->bottom <= 0.5f * h &&
                    above->x1 + p.space + p.first_word > widest[p.col] - kFlush - 2 * p.space;
        }
      }
      if (!goes_on) {
        Row r{std::vector<bool>(c, false), std::vector<std::optional<Piece>>(c), std::vector<std::string>(c)};
        for (auto& p : pieces) {
          r.first[p.col] = true;
          r.cells[p.col] = p.text;
          r.last[p.col] = std::move(p);
        }
        rows.push_back(std::move(r));
        continue;
      }
      auto& row = rows.back();
      for (auto& p : pieces) {
        // A word processor breaks a line after a hyphen the text has
        // ("sphinx-" over "copyright-list"); it hyphenates no word of
        // itself unless told to, so the hyphen stays.
        auto& cell = row.cells[p.col];
        const auto& above = row.last[p.col];
        if (!cell.empty() && cell.back() == '-')
          cell += p.text;
        else if (above && word_broken_at_cell_edge(above->text, above->x1, above->space, widest[p.col],
                                                   p.text, above->spaced, spaces_drawn))
          cell += trim(p.text);
        else
          append_cell_line(cell, p.text);
        row.last[p.col] = std::move(p);
      }
      folded = true;
    }
    if (!folded) continue;
    // The lines read again hold the text of the rows read before, no more
    // and no less (nothing was added from beside the table or after it).
    auto letters = [](const std::vector<std::vector<std::string>>& rs) {
      std::string all;
      for (const auto& r : rs)
        for (const auto& cell : r)
          for (char ch : cell)
            if (ch != ' ' && ch != '-') all += ch;
      std::sort(all.begin(), all.end());
      return all;
    };
    std::vector<std::vector<std::string>> out;
    for (auto& r : rows) out.push_back(std::move(r.cells));
    if (letters(out) != letters(R.block.rows)) continue;
    if (debug_table_enabled())
      diagnostic_printf("[tbl-wrapped] %zu lines into %zu rows @%zu..%zu\n", per_line.size(), out.size(),
                        R.first_line, R.end_line);
    R.block.rows = std::move(out);
  }
}

// A head read with more of the lines under it than the window opening on
// the head's own line reads into it: the line under the head, in no bold
// face, is the body's first row (its cells set close, two read as one
// piece over two columns), not the head's labels wrapped.
static bool took_body_lines_into_head(const std::vector<ProjectedLine>& lines, const TableRegion& r,
                                      const TableRegion& whole) {
  if (!r.block.header || !whole.block.header || r.first_line != whole.first_line ||
      whole.block.rows.size() <= r.block.rows.size() || r.first_line + 1 >= lines.size())
    return false;
  const auto& under = lines[r.first_line + 1];
  std::string first;
  for (const auto& it : under.items) {
    if (is_blank(it.text)) continue;
    if (item_style(it).bold) return false;
    if (first.empty()) first = std::string(trim(it.text));
  }
  auto joined = [](const std::vector<std::string>& cells) {
    std::string all;
    for (const auto& cell : cells) all += cell + "\n";
    return all;
  };
  const std::string taken = joined(*r.block.header), own = joined(*whole.block.header);
  return !first.empty() && taken.size() > own.size() && taken.find(first) != std::string::npos &&
         own.find(first) == std::string::npos;
}

static std::vector<TableRegion> tables_found(const std::vector<ProjectedLine>& lines,
                                             const std::vector<ThinRule>& rules) {
  std::vector<TableRegion> found;
  size_t lower = 0;
  std::optional<float> text_left;
  for (size_t s = 0; s < lines.size();) {
    std::optional<TableRegion> r = windowed_inference(lines, s, lower, false, rules);
    if (!r) r = fragment_run_table(lines, s, lower, rules);
    // A table cut off alone opens on its head, every cell on one line: its
    // rows, their cells wrapped, are read line by line as a window opening
    // on a partial line reads them, where that reads further down.
    // Only a word processor's table of three or four columns, cut off alone
    // as one (its line boxes filling their spacing and no more).
    if (r && s == 0 && r->first_line == 0 && r->block.type == BlockType::Table &&
        r->block.column_count() < 5 && boxes_fill_spacing(lines, 0, std::min(lines.size(), r->end_line + 8)))
      if (auto whole = windowed_inference(lines, 0, lower, true, rules);
          whole && whole->block.column_count() == r->block.column_count() &&
          (whole->end_line > r->end_line ||
           (whole->end_line == r->end_line && took_body_lines_into_head(lines, *r, *whole))))
        r = std::move(whole);
    if (!r) r = label_value_table(lines, s, &text_left);
    if (r) {
      size_t end = std::max(r->end_line, s + 1);
      found.push_back(std::move(*r));
      lower = s = end;
    } else {
      ++s;
    }
  }
  if (found.size() > 1) found = merge_neighbour_regions(lines, std::move(found));
  // The heads the detector read from a table's own first rows (a bold row,
  // its cells wrapped over lines), by the line the table's body opens on.
  std::vector<std::pair<size_t, std::vector<std::string>>> own_heads;
  for (const auto& r : found)
    if (r.block.type == BlockType::Table && r.block.header && r.first_line == r.body_line)
      own_heads.emplace_back(r.body_line, *r.block.header);
  auto regions = cluster_union(lines, std::move(found));
  take_trailing_rows(lines, regions);
  take_foot_row(lines, regions, rules);
  fold_wrapped_cell_lines(lines, regions);
  // Word sets a head's cells at their foot: a head cell wrapped over two
  // lines or more has its first lines on the lines over the head row, each
  // flush over its cell, at the line spacing ("sample" over "(maker)",
  // "new" and "firewoo" over "glazes" and "d" over "(litres)"). They are
  // those cells' first lines, not a paragraph before the table.
  // The detector may have taken those lines for the head already, the
  // head's row under them read as the body's first row: they are read
  // again with it.
  for (size_t r = 0; r < regions.size(); ++r) {
    auto& R = regions[r];
    if (R.block.type != BlockType::Table || R.block.rows.empty() || R.body_line >= lines.size() ||
        (R.block.header ? R.first_line >= R.body_line : R.first_line != R.body_line || R.first_line == 0))
      continue;
    const size_t head_line = R.body_line;
    const auto& head = lines[head_line];
    // The column starts: where pieces of two lines or more start flush.
    std::vector<float> starts;
    {
      std::vector<float> xs;
      for (size_t k = head_line; k < std::min(lines.size(), R.end_line); ++k)
        for (const auto& it : lines[k].items)
          if (!is_blank(it.text)) xs.push_back(it.x);
      std::sort(xs.begin(), xs.end(), total_less);
      for (size_t p = 0; p < xs.size();) {
        size_t q = p + 1;
        while (q < xs.size() && xs[q] - xs[p] <= 1.5f) ++q;
        if (q - p >= 2) starts.push_back(xs[p]);
        p = q;
      }
    }
    // A line's cells by those starts: two set close, read as one item,
    // are cut apart where a column starts.
    auto cells_of = [&](const ProjectedLine& l) {
      std::vector<LineFragment> out;
      for (const auto& it : l.items) {
        if (is_blank(it.text)) continue;
        const float x1 = it.x + std::max(it.width, 0.0f);
        std::vector<float> inside;
        for (float st : starts)
          if (st > it.x + 1.5f && st < x1 - 1.5f) inside.push_back(st);
        std::vector<std::string> texts{std::string(trim(it.text))};
        if (!inside.empty()) {
          auto cut = split_text_at(it.text, it.x, x1 - it.x, inside);
          if (cut && cut->size() == inside.size() + 1 &&
              std::none_of(cut->begin(), cut->end(), [](auto& t) { return t.empty(); }))
            texts = std::move(*cut);
          else
            inside.clear();
        }
        for (size_t j = 0; j < texts.size(); ++j) {
          const float x0 = j == 0 ? it.x : inside[j - 1];
          const float end = j < inside.size() ? inside[j] - 1.5f : x1;
          size_t col = 0;
          for (size_t q = 0; q < starts.size(); ++q)
            if (starts[q] <= x0 + 1.5f) col = q;
          if (!out.empty() && !starts.empty() && out.back().x0 >= starts[col] - 1.5f) {
            append_cell_line(out.back().text, texts[j]);
            out.back().x1 = std::max(out.back().x1, end);
          } else {
            out.push_back(LineFragment{texts[j], x0, end, false});
          }
        }
      }
      return out;
    };
    const auto cells = cells_of(head);
    auto& first = R.block.rows.front();
    // The head row's cells are words, or a word's tail broken off above
    // them ("y" under "memor").
    const auto words_or_tails = [&] {
      size_t words = 0;
      for (const auto& t : first) {
        if (label_words(t)) {
          ++words;
          continue;
        }
        auto ch = utf8_decode(trim(t));
        if (!R.block.header || ch.empty() || ch.size() > 3 || !std::all_of(ch.begin(), ch.end(), is_lower))
          return false;
      }
      return 2 * words >= first.size();
    };
    if (cells.size() != first.size() || !words_or_tails() ||
        (!R.block.header && !boxes_fill_spacing(lines, R.first_line, std::min(lines.size(), R.end_line))))
      continue;
    const size_t floor_line = R.block.header ? R.first_line : r > 0 ? regions[r - 1].end_line : 0;
    // The head's lines over the row, top first, each piece with its column.
    std::vector<std::vector<std::pair<size_t, LineFragment>>> over;
    size_t top = head_line;
    while (top > floor_line && over.size() < 3) {
      const auto &up = lines[top - 1], &below = lines[top];
      if (!(below.y - up.y <= 1.1f * up.height && below.y > up.y)) break;
      // Two cells set close read as one piece ("coverag peak") are cut at
      // the columns' starts.
      const auto above = cells_of(up);
      if (above.empty()) break;
      std::vector<std::pair<size_t, LineFragment>> placed;
      for (const auto& a : above) {
        auto q = std::find_if(cells.begin(), cells.end(),
                              [&](const LineFragment& c) { return std::fabs(c.x0 - a.x0) <= 1.5f; });
        const size_t col = static_cast<size_t>(q - cells.begin());
        // Within its cell: short of the next, or the last no wider than the
        // head row's cell when it is alone on its line.
        if (q == cells.end() || (!placed.empty() && placed.back().first >= col) ||
            has_ascii_digit(a.text) ||
            (col + 1 < cells.size() ? a.x1 >= cells[col + 1].x0 : above.size() == 1 && a.x1 > q->x1 + 1.5f)) {
          placed.clear();
          break;
        }
        placed.emplace_back(col, a);
      }
      // A label alone on its line stands over a later column (a line ending
      // a paragraph starts at the first); every line holds a word, and
      // leaves cells empty (the head's cells stand at their foot).
      if (placed.empty() || (placed.size() == 1 && placed[0].first == 0) || placed.size() >= cells.size() ||
          std::none_of(placed.begin(), placed.end(),
                       [](const auto& p) { return label_words(p.second.text); }))
        break;
      over.insert(over.begin(), std::move(placed));
      --top;
    }
    if (over.empty() || (R.block.header && top != R.first_line)) continue;
    // Rows set apart (Word's cell margins): the body's first line stands
    // further under the head's row than the head's lines stand apart, or
    // the lines over the row are the head and the row the body's first.
    if (R.block.header) {
      const float step = head.y - lines[head_line - 1].y;
      if (head_line + 1 >= lines.size() || !(lines[head_line + 1].y - head.y >= 1.15f * step)) continue;
    }
    // Each column's widest line, the head's and the body's.
    std::vector<float> widest(cells.size(), -std::numeric_limits<float>::infinity());
    for (size_t k = top; k < std::min(lines.size(), R.end_line); ++k)
      for (const auto& f : cells_of(lines[k]))
        for (size_t q = 0; q < cells.size(); ++q)
          if (std::fabs(cells[q].x0 - f.x0) <= 1.5f) widest[q] = std::max(widest[q], f.x1);
    std::vector<std::string> joined(cells.size());
    std::vector<std::optional<LineFragment>> last(cells.size());
    auto add = [&](size_t q, const LineFragment& f, const std::string& text) {
      const auto& up = last[q];
      const float per_char = up ? mean_glyph_width(up->x0, up->x1, up->text) : 0;
      if (up && word_broken_at_cell_edge(up->text, up->x1, per_char, widest[q], text))
        joined[q] += trim(text);
      else
        append_cell_line(joined[q], text);
      last[q] = f;
    };
    for (const auto& line : over)
      for (const auto& [q, f] : line) add(q, f, f.text);
    for (size_t q = 0; q < cells.size(); ++q) add(q, cells[q], first[q]);
    if (R.block.header) {
      R.block.header = std::move(joined);
      R.block.rows.erase(R.block.rows.begin());
      R.body_line = head_line + 1;
    } else {
      first = std::move(joined);
      R.first_line = R.body_line = top;
    }
  }
  // Runs joined into one table are read again from their lines, the head's
  // too, and a head cell's line that opens with a capital stays a row of its
  // own. Where the table's first rows, joined cell by cell, give back the
  // head the detector read there, they are that head.
  for (auto& R : regions) {
    if (R.block.type != BlockType::Table || R.block.header || R.first_line != R.body_line) continue;
    auto own =
        std::find_if(own_heads.begin(), own_heads.end(), [&](auto& h) { return h.first == R.body_line; });
    if (own == own_heads.end() || own->second.size() != R.block.column_count()) continue;
    auto& rows = R.block.rows;
    std::vector<std::string> joined(own->second.size());
    for (size_t m = 0; m + 2 < rows.size() && m < 4; ++m) {
      if (rows[m].size() != joined.size()) break;
      for (size_t q = 0; q < joined.size(); ++q)
        if (!rows[m][q].empty()) append_cell_line(joined[q], rows[m][q]);
      if (m > 0 && joined == own->second) {
        R.block.header = std::move(joined);
        rows.erase(rows.begin(), rows.begin() + static_cast<std::ptrdiff_t>(m + 1));
        break;
      }
    }
  }
  std::erase_if(regions, [&](const TableRegion& r) {
    return brackets_run_across_cells(lines, r) || gaps_run_into_words(lines, r) ||
           word_broken_over_rows(lines, r) || rows_fill_paragraph_measure(lines, r) ||
           word_broken_across_a_gap(lines, r) || shaped_paragraph_rows(lines, r) ||
           justified_lines_make_columns(lines, r) || bibliography_entry_rows(lines, r) ||
           references_run_on_in_rows(r) || list_item_lines_justified(lines, r) ||
           display_limits_read_as_row(lines, r) || listing_lined_up_on_marks(lines, r);
  });
  return regions;
}

}  // namespace strata
