#include "libs/strata/order/xy_cut.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <limits>
#include <queue>
#include <set>
#include <string>

#include "libs/strata/diagnostics.h"
#include "libs/strata/order/figure_cluster.h"
#include "libs/strata/order/text_predicates.h"
#include "libs/strata/order/text_util.h"

namespace strata {

// A piece reaching over a gutter at g by more than a point on each side: a
// column cut there would split it.
// The first of a row's cell starts from `from` on within `tol` of `x`, or
// past the last: where a line's piece sits in the cells of the row above.
static size_t cell_at(const std::vector<float>& lefts, float x, size_t from, float tol) {
  while (from < lefts.size() && !(std::fabs(x - lefts[from]) <= tol)) ++from;
  return from;
}

static bool crosses_gap(const ProjectedItem& p, float g) {
  return p.item.x < g - 1 && p.item.x + std::max(p.item.width, 0.0f) > g + 1;
}

// Whether a line opens on an item's bullet: a dot, a ring or an en dash
// (with `dash_spaced`, only a dash a space sets apart from its words).
static bool opens_with_bullet(std::string_view t, bool dash_spaced) {
  t = trim_start(t);
  return t.starts_with("\u2022") || t.starts_with("\u25E6") || t.starts_with(dash_spaced ? "\u2013 " : "\u2013");
}

// Whether a piece holds three letters in a row outside a command's name
// ("\lbrack" holds none): a word, not markup.
static bool holds_plain_word(std::string_view text) {
  size_t run = 0;
  bool macro = false;
  for (char ch : text) {
    const bool letter = (ch >= 'a' && ch <= 'z') || (ch >= 'A' && ch <= 'Z');
    if (!letter) {
      macro = ch == '\\';
      run = 0;
    } else if (++run == 3 && !macro) {
      return true;
    }
  }
  return false;
}

// A piece of dot leaders only, as a contents or list line runs them to its
// page number (". . . .", or one dot left before the number).
static bool dot_leader(std::string_view t) {
  t = trim(t);
  return !t.empty() && std::all_of(t.begin(), t.end(), [](char c) { return c == '.' || c == ' '; });
}

// A contents entry's opening number: figures with dots between them
// ("3", "4.6.1") before a space or alone.
static bool opens_with_section_number(std::string_view t) {
  t = trim(t);
  size_t k = 0;
  while (k < t.size() && (is_ascii_digit(t[k]) || (k > 0 && t[k] == '.' && is_ascii_digit(t[k - 1])))) ++k;
  return k > 0 && is_ascii_digit(t[0]) && (k == t.size() || t[k] == ' ');
}

float row_top(const std::vector<ProjectedItem>& items, const std::vector<size_t>& row) {
  float t = std::numeric_limits<float>::infinity();
  for (size_t i : row) t = fmin_nan(t, items[i].item.y);
  return t;
}

float row_foot(const std::vector<ProjectedItem>& items, const std::vector<size_t>& row) {
  float b = -std::numeric_limits<float>::infinity();
  for (size_t i : row) b = fmax_nan(b, items[i].item.y + std::max(items[i].item.height, 0.0f));
  return b;
}

std::string row_text(const std::vector<ProjectedItem>& items, std::vector<size_t> row) {
  std::stable_sort(row.begin(), row.end(),
                   [&](size_t a, size_t b) { return total_less(items[a].item.x, items[b].item.x); });
  std::string text;
  for (size_t k : row) {
    if (!text.empty()) text += ' ';
    text += trim(items[k].item.text);
  }
  return text;
}

std::vector<std::vector<size_t>> rows_by_top(const std::vector<ProjectedItem>& items,
                                             const std::vector<size_t>& indices, float row_tol) {
  auto X = [&](size_t i) -> const TextItem& { return items[i].item; };
  std::vector<size_t> sorted = indices;
  std::stable_sort(sorted.begin(), sorted.end(), [&](size_t a, size_t b) {
    if (total_less(X(a).y, X(b).y)) return true;
    if (total_less(X(b).y, X(a).y)) return false;
    return total_less(X(a).x, X(b).x);
  });
  std::vector<std::vector<size_t>> rows;
  for (size_t k = 0; k < sorted.size();) {
    float y0 = X(sorted[k]).y;
    size_t j = k + 1;
    while (j < sorted.size() && std::fabs(X(sorted[j]).y - y0) <= row_tol) ++j;
    // Each row taken whole once its end is known, not grown an item at a time.
    rows.emplace_back(sorted.begin() + static_cast<std::ptrdiff_t>(k),
                      sorted.begin() + static_cast<std::ptrdiff_t>(j));
    k = j;
  }
  return rows;
}

namespace {

// A row's pieces as spans left to right, and the row's top and bottom.
struct RowSpans {
  std::vector<std::pair<float, float>> spans;
  float top, bottom;
};
RowSpans row_spans(const std::vector<ProjectedItem>& items, const std::vector<size_t>& row) {
  RowSpans out{{}, std::numeric_limits<float>::infinity(), -std::numeric_limits<float>::infinity()};
  for (size_t i : row) {
    const auto& it = items[i].item;
    out.spans.push_back({it.x, it.x + std::max(it.width, 0.0f)});
    out.top = fmin_nan(out.top, it.y);
    out.bottom = fmax_nan(out.bottom, it.y + std::max(it.height, 0.0f));
  }
  std::stable_sort(out.spans.begin(), out.spans.end(),
                   [](const auto& a, const auto& b) { return total_less(a.first, b.first); });
  return out;
}

// Spans closer than an em to the one before are one cell.
std::vector<std::pair<float, float>> row_cells(const std::vector<std::pair<float, float>>& spans, float M) {
  std::vector<std::pair<float, float>> cells{spans[0]};
  for (size_t q = 1; q < spans.size(); ++q) {
    if (spans[q].first - cells.back().second > std::max(M, 1.0f))
      cells.push_back(spans[q]);
    else
      cells.back().second = std::max(cells.back().second, spans[q].second);
  }
  return cells;
}

float widest_cell(const std::vector<std::pair<float, float>>& cells) {
  float widest = 0;
  for (const auto& c : cells) widest = std::max(widest, c.second - c.first);
  return widest;
}

}  // namespace

bool side_by_side_blocks(const std::vector<BlockLine>& in, float M, std::optional<float>* row_cut) {
  if (row_cut) row_cut->reset();
  if (in.size() < 4) return false;
  float tol = std::max(0.5f * M, 2.0f);
  std::vector<BlockLine> lines = in;
  for (const auto& l : lines)
    if (!(l.size > 0) || !(l.x1 > l.x0)) return false;
  std::stable_sort(lines.begin(), lines.end(),
                   [](const BlockLine& a, const BlockLine& b) { return total_less(a.x0, b.x0); });
  // Columns: runs of lines whose extents meet, apart from the next by white.
  std::vector<std::vector<BlockLine>> columns;
  float reach = -std::numeric_limits<float>::infinity();
  for (const auto& l : lines) {
    if (columns.empty() || l.x0 > reach + std::max(M, 1.0f)) columns.emplace_back();
    columns.back().push_back(l);
    reach = std::max(reach, l.x1);
  }
  if (columns.size() < 2) return false;
  struct Block {
    float top, bottom, height;
  };
  std::vector<Block> blocks;
  for (auto& col : columns) {
    std::stable_sort(col.begin(), col.end(),
                     [](const BlockLine& a, const BlockLine& b) { return total_less(a.top, b.top); });
    // Pieces of one line (a change of face) are the line.
    std::vector<BlockLine> rows;
    for (const auto& l : col) {
      if (!rows.empty() && std::fabs(l.top - rows.back().top) <= tol) {
        auto& r = rows.back();
        r.x0 = std::min(r.x0, l.x0);
        r.x1 = std::max(r.x1, l.x1);
        r.bottom = std::max(r.bottom, l.bottom);
        r.size = std::max(r.size, l.size);
      } else {
        rows.push_back(l);
      }
    }
    // A block opens at a line set larger than the line before it: its
    // head (a name, or two at one size), then smaller lines.
    for (size_t a = 0; a < rows.size();) {
      size_t h = a + 1;
      while (h < rows.size() && std::fabs(rows[h].size - rows[a].size) <= 0.02f * rows[a].size) ++h;
      size_t b = h;
      while (b < rows.size() && !(rows[b].size > 1.1f * rows[b - 1].size)) ++b;
      if (b == h) return false;
      float centre = (rows[a].x0 + rows[a].x1) / 2;
      for (size_t k = a + 1; k < b; ++k) {
        if (k >= h && !(rows[a].size > 1.1f * rows[k].size)) return false;
        if (std::fabs((rows[k].x0 + rows[k].x1) / 2 - centre) > std::max(M, 2.0f)) return false;
      }
      blocks.push_back({rows[a].top, rows[b - 1].bottom, rows[b - 1].bottom - rows[b - 1].top});
      a = b;
    }
  }
  // Blocks that open on one row and end on different rows.
  bool staggered = false;
  for (size_t i = 0; i < blocks.size() && !staggered; ++i)
    for (size_t j = i + 1; j < blocks.size() && !staggered; ++j)
      staggered = std::fabs(blocks[i].top - blocks[j].top) <= tol &&
                  std::fabs(blocks[i].bottom - blocks[j].bottom) >=
                      0.5f * std::max(std::min(blocks[i].height, blocks[j].height), 1.0f);
  if (!staggered) return false;
  if (row_cut) {
    // The first row of blocks, and the first block opening below all of it.
    std::stable_sort(blocks.begin(), blocks.end(),
                     [](const Block& a, const Block& b) { return total_less(a.top, b.top); });
    float first_top = blocks[0].top, bottom = -std::numeric_limits<float>::infinity();
    for (const auto& b : blocks) {
      if (b.top <= first_top + tol) {
        bottom = std::max(bottom, b.bottom);
      } else {
        if (b.top > bottom) *row_cut = (bottom + b.top) / 2;
        break;
      }
    }
  }
  return true;
}

namespace {

// The runs of row `k` of `rows`, as the reading of a chart's command pairs
// asks them: the row's items in `rows_by_top`'s order.
auto chart_row_runs(const std::vector<ProjectedItem>& items, const std::vector<std::vector<size_t>>& rows) {
  return [&items, &rows](size_t k, std::vector<const TextItem*>& runs) {
    for (size_t i : rows[k]) runs.push_back(&items[i].item);
  };
}

// A table running across a column layout: a run of at least three rows of
// three or more short cells each, spread over most of the region's width, between
// rows that are not like that (the column text above or below). Read column
// by column the table would be cut in halves, so the run is cut off from the
// text first: the cut above it, or below it when it opens the region.
// Short lines held between two table rows at the table's own spacing are the
// wrapped text of a cell and belong to the run; a cut through a ruled grid
// would split a drawn table, so none is made there.
// A region that is a table and nothing else: at least three rows of three or
// more short cells spread over most of its width, and at most one other row
// (its caption). Cut by its cell columns it would be read column by column.
bool whole_table_region(const std::vector<ProjectedItem>& items, const std::vector<size_t>& indices,
                        Rect bbox, float M, float row_tol) {
  auto rows = rows_by_top(items, indices, row_tol);
  if (rows.size() < 4 || !(bbox.width > 1.0f)) return false;
  auto [lo, hi] = x_extent(items, indices);
  float width = hi - lo;
  if (!(width > 1.0f)) return false;
  // A chart of symbols beside their commands, its columns told by the
  // symbols' starts alone.
  {
    const auto pairs = command_pair_rows(0, rows.size(), chart_row_runs(items, rows));
    if (pairs.size() == rows.size() && command_pair_chart(pairs, 4)) return true;
  }
  size_t grid = 0;
  std::vector<std::vector<std::pair<float, float>>> grid_cells;
  for (const auto& row : rows) {
    auto cells = row_cells(row_spans(items, row).spans, M);
    float widest = widest_cell(cells);
    if (cells.size() >= 4 && cells.back().second - cells.front().first >= 0.6f * width &&
        widest <= 0.3f * width) {
      ++grid;
      grid_cells.push_back(std::move(cells));
    }
  }
  if (grid < 3 || grid + 1 < rows.size()) return false;
  // A table's cells stand in columns: each row has as many, and each column's
  // cells share a left edge, a centre or a right edge (an index or a
  // contents page in columns does not).
  float tol = std::max(M, 2.0f);
  for (size_t k = 0; k < grid_cells[0].size(); ++k) {
    bool lefts = true, centres = true, rights = true;
    for (const auto& r : grid_cells) {
      if (r.size() != grid_cells[0].size()) return false;
      const auto& a = grid_cells[0][k];
      const auto& b = r[k];
      lefts = lefts && std::fabs(a.first - b.first) <= tol;
      rights = rights && std::fabs(a.second - b.second) <= tol;
      centres = centres && std::fabs(a.first + a.second - b.first - b.second) <= 2 * tol;
    }
    if (!lefts && !centres && !rights) return false;
  }
  // Lines of text columns side by side fill their columns up to the gap;
  // a table's cells leave room beside most of them.
  double fill = 0;
  size_t pitches = 0;
  for (const auto& r : grid_cells)
    for (size_t k = 0; k + 1 < r.size(); ++k) {
      float pitch = r[k + 1].first - r[k].first;
      if (!(pitch > 1.0f)) continue;
      fill += (r[k].second - r[k].first) / pitch;
      ++pitches;
    }
  return pitches > 0 && fill / pitches < 0.85;
}

bool listing_numbers_beside_code(const std::vector<ProjectedItem>& items, const std::vector<size_t>& left,
                                 const std::vector<size_t>& right, size_t least = 3);

// A listing whose spaces set its words in columns (a table's source, each
// "&" under the one above): typewriter lines of one size at one pitch (a
// blank line between them at most), most flush at the listing's left edge,
// three at least with wide white between their words, every word a whole
// number of letters in, and no white down the whole region wider than two
// letters and a half. Cut down the white between its columns, or off at a
// line longer than the rest as if it were a banner, it would be read
// column by column. Two listings side by side, or a listing beside its
// margin notes, leave wider white down the whole region. The listing's
// line numbers, often set in a smaller text face, are set apart first, and
// so is a page's head over a page of listing alone: a row of text standing
// wholly above every line of code.
bool aligned_listing_region(const std::vector<ProjectedItem>& items, const std::vector<size_t>& all,
                            float row_tol) {
  if (all.size() < 8) return false;
  auto X = [&](size_t i) -> const TextItem& { return items[i].item; };
  // A line of code, its number glued in front of it in a text face or not:
  // the code then starts at its second piece.
  auto numbered = [](const TextItem& it) {
    return it.spans.size() >= 2 && !trim(it.spans.front().text).empty() &&
           all_ascii_digits(trim(it.spans.front().text));
  };
  auto code = [&](const TextItem& it) {
    const auto from = it.spans.begin() + (numbered(it) ? 1 : 0);
    return (numbered(it) || item_style(it).code) &&
           std::all_of(from, it.spans.end(), [](const TextItem& s) { return item_style(s).code; });
  };
  auto code_piece = [&](const TextItem& it) -> const TextItem& { return numbered(it) ? it.spans[1] : it; };
  float code_top = std::numeric_limits<float>::infinity();
  for (size_t i : all)
    if (code(X(i))) code_top = std::min(code_top, X(i).y);
  std::vector<size_t> indices, numbers, head;
  for (size_t i : all) {
    if (items[i].rotated) return false;
    if (code(X(i))) {
      indices.push_back(i);
      continue;
    }
    if (X(i).y + std::max(X(i).height, 0.0f) <= code_top) {
      head.push_back(i);
      continue;
    }
    auto t = trim(X(i).text);
    if (t.empty() || !all_ascii_digits(t)) return false;
    numbers.push_back(i);
  }
  if (rows_by_top(items, head, row_tol).size() > 1) return false;
  // Numbers glued to their lines of code number the listing: one standing
  // apart (before a line set in under the rest) need only have its code
  // beside it on its row.
  const auto glued = std::count_if(indices.begin(), indices.end(), [&](size_t i) { return numbered(X(i)); });
  const bool beside = std::all_of(numbers.begin(), numbers.end(), [&](size_t n) {
    const float mid = X(n).y + std::max(X(n).height, 0.0f) / 2;
    return std::any_of(indices.begin(), indices.end(), [&](size_t c) {
      return mid >= X(c).y && mid <= X(c).y + std::max(X(c).height, 0.0f) && X(c).x > X(n).x + X(n).width;
    });
  });
  if (indices.size() < 8 ||
      (!numbers.empty() && !(glued >= 3 && beside) && !listing_numbers_beside_code(items, numbers, indices)))
    return false;
  float h0 = X(indices[0]).height;
  if (!(h0 > 0.5f)) return false;
  for (size_t i : indices)
    if (!(std::fabs(X(i).height - h0) <= 0.1f * h0)) return false;
  auto rows = rows_by_top(items, indices, row_tol);
  if (rows.size() < 5) return false;
  std::vector<float> tops;
  for (const auto& r : rows) tops.push_back(X(r.front()).y);
  float pitch = std::numeric_limits<float>::infinity();
  for (size_t k = 1; k < tops.size(); ++k) pitch = fmin_nan(pitch, tops[k] - tops[k - 1]);
  if (!(pitch > 0.5f * h0) || pitch > 1.6f * h0) return false;
  for (size_t k = 1; k < tops.size(); ++k) {
    float steps = (tops[k] - tops[k - 1]) / pitch;
    if (std::fabs(steps - std::round(steps)) > 0.1f || steps > 2.5f) return false;
  }
  // The typewriter's pitch across: the runs' width over their letters, a
  // glued number left out.
  double run_width = 0, run_letters = 0;
  for (size_t i : indices) {
    const TextItem& c = code_piece(X(i));
    const float width = X(i).x + X(i).width - c.x;
    size_t letters = numbered(X(i)) ? 0 : char_count(X(i).text);
    if (numbered(X(i)))
      for (size_t k = 1; k < X(i).spans.size(); ++k) letters += char_count(X(i).spans[k].text);
    if (letters >= 3 && width > 0) run_width += width, run_letters += static_cast<double>(letters);
  }
  float cw = run_letters > 0 ? static_cast<float>(run_width / run_letters) : 0.0f;
  if (!(cw > 0.2f * h0)) return false;
  auto [lo, hi] = x_extent(items, indices);
  // A numbered listing's edge is its numbers': its body may stand indented
  // under its braces, most lines sharing one start.
  float edge = lo;
  std::vector<std::vector<std::pair<float, float>>> spans_of;
  spans_of.reserve(rows.size());
  for (const auto& r : rows) spans_of.push_back(row_spans(items, r).spans);
  if (!numbers.empty()) {
    std::vector<float> starts;
    for (const auto& spans : spans_of) starts.push_back(spans.front().first);
    size_t best = 0;
    for (float a : starts) {
      size_t n =
          std::count_if(starts.begin(), starts.end(), [&](float b) { return std::fabs(a - b) <= 0.5f * cw; });
      if (n > best) best = n, edge = a;
    }
  }
  size_t flush = 0, spread = 0;
  for (const auto& spans : spans_of) {
    if (std::fabs(spans.front().first - edge) <= 0.5f * cw) ++flush;
    for (size_t k = 1; k < spans.size(); ++k)
      if (spans[k].first - spans[k - 1].second >= 2.5f * cw) {
        ++spread;
        break;
      }
  }
  if (2 * flush < rows.size() || spread < 3) return false;
  // A listing's own spaces set each word a whole number of letters from
  // its left edge; a typewriter table's columns stand where their widest
  // cells and the white between columns put them.
  float origin = std::numeric_limits<float>::infinity();
  for (size_t i : indices) origin = std::min(origin, code_piece(X(i)).x);
  size_t off_grid = 0;
  for (size_t i : indices) {
    float letters = (code_piece(X(i)).x - origin) / cw;
    if (std::fabs(letters - std::round(letters)) > 0.2f) ++off_grid;
  }
  if (20 * off_grid > indices.size()) return false;
  // No white wider than a few letters runs down the whole region.
  std::vector<std::pair<float, float>> spans;
  for (size_t i : indices) spans.push_back({X(i).x, X(i).x + std::max(X(i).width, 0.0f)});
  std::stable_sort(spans.begin(), spans.end(),
                   [](const auto& a, const auto& b) { return total_less(a.first, b.first); });
  float reach = spans.front().second;
  for (const auto& s : spans) {
    if (s.first > reach + 2.5f * cw) return false;
    reach = fmax_nan(reach, s.second);
  }
  return hi > lo;
}

// Two columns of contents side by side (found below).
struct ContentsGutter {
  float pos;          // the cut, in the gutter's middle
  float numbers;      // where the left column's page numbers start
  float far_numbers;  // where the right column's start
};
std::optional<ContentsGutter> contents_gutter(const std::vector<ProjectedItem>& items,
                                              const std::vector<size_t>& indices, float row_tol,
                                              bool overrun_ok = false);
bool folio_numeral(std::string_view t);

// The cut off a table's run of rows (above); `over_head` is set when it
// stands over head rows taken into the run. `wrapped_last`: the last row's
// cell may go on over more lines under it (below); `wrapped_taken` is set
// when such lines were taken into a run. `run`, where given, is set to the
// run's top and bottom.
static std::optional<float> table_band_cut(const std::vector<ProjectedItem>& items,
                                           const std::vector<size_t>& indices, Rect bbox, float M,
                                           float row_tol, const std::vector<Rect>& blocking, bool* over_head,
                                           bool wrapped_last, bool* wrapped_taken = nullptr,
                                           std::pair<float, float>* run = nullptr) {
  auto rows = rows_by_top(items, indices, row_tol);
  if (rows.size() < 4 || !(bbox.width > 1.0f)) return std::nullopt;
  struct Row {
    float top, bottom;
    bool grid, short_cells;
    size_t cells;
    float left, right;
    bool turned_lead;           // the row opens with turned text (a label up the table's side)
    std::vector<float> lefts;   // where each cell starts
    std::vector<float> rights;  // where each cell ends
    bool labels = false;        // every piece a word
    bool leaders = false;       // dot leaders (an index's or a contents page's line)
    bool head = false;          // a head row over the run under it
  };
  std::vector<Row> info;
  const auto [text_left, text_right] = x_extent(items, indices);
  for (const auto& row : rows) {
    auto [spans, top, bottom] = row_spans(items, row);
    size_t cells = 1;
    float left = spans[0].first, right = spans[0].second, cell_left = left, widest = 0, first_cell = 0;
    std::vector<float> lefts{left}, rights;
    for (size_t q = 1; q < spans.size(); ++q) {
      if (spans[q].first - right > std::max(M, 1.0f)) {
        if (cells == 1)
          first_cell = right - cell_left;
        else
          widest = std::max(widest, right - cell_left);
        ++cells;
        rights.push_back(right);
        cell_left = spans[q].first;
        lefts.push_back(cell_left);
      }
      right = std::max(right, spans[q].second);
    }
    rights.push_back(right);
    if (cells == 1)
      first_cell = right - cell_left;
    else
      widest = std::max(widest, right - cell_left);
    // A line of column text is a cell as wide as its column: not a table row.
    // A row's first cell, its label, may run wider than its other cells
    // when three cells or more follow it across.
    // The label is one name (a key, a field); dot leaders mark an index's
    // or a contents page's lines, no table's.
    bool leaders = false;
    size_t label_items = 0, label_spaces = 0;
    for (size_t i : row) {
      auto t = trim(items[i].item.text);
      leaders = leaders || std::count(t.begin(), t.end(), '.') >= 3;
      if (items[i].item.x < left + first_cell) {
        ++label_items;
        label_spaces += static_cast<size_t>(std::count(t.begin(), t.end(), ' '));
      }
    }
    bool one_name = label_items == 1 && label_spaces == 0;
    bool short_cells = std::max(widest, first_cell) <= 0.3f * bbox.width ||
                       (cells >= 3 && one_name && !leaders && widest <= 0.3f * bbox.width &&
                        first_cell <= 0.45f * bbox.width);
    bool turned_lead = false;
    for (size_t i : row)
      if (items[i].item.x <= left + 0.5f) turned_lead = turned_lead || items[i].rotated;
    // A head's labels are words: one of two letters or more, no figures.
    bool labels = std::all_of(row.begin(), row.end(), [&](size_t i) {
      size_t run = 0, longest = 0;
      for (char32_t ch : utf8_decode(items[i].item.text)) {
        if (ch >= U'0' && ch <= U'9') return false;
        run = is_alpha(ch) || is_cjk_letter(ch) ? run + 1 : 0;
        longest = std::max(longest, run);
      }
      return longest >= 2;
    });
    // A justified line of a narrow column, its words spread apart by white
    // wider than an em: each cell one word of letters, the white between
    // them of one width within the glyphs' side bearings (one white after a
    // sentence's stop, stretched more, aside), the line flush with the
    // text's right edge and at its left one or a paragraph's indent in. No
    // table's row, however far apart its words stand; a table of words set
    // narrower than the text is. Only a row wide enough and of cells short
    // enough to be a table's needs the look.
    const bool grid_like = cells >= 3 && right - left >= 0.6f * bbox.width && short_cells;
    bool justified = false;
    if (grid_like && cells == row.size()) {
      std::vector<float> gaps;
      for (size_t k = 0; k + 1 < cells; ++k) gaps.push_back(lefts[k + 1] - rights[k]);
      const auto middle = gaps.begin() + static_cast<std::ptrdiff_t>(gaps.size() / 2);
      std::nth_element(gaps.begin(), middle, gaps.end());
      const float g = *middle;
      const size_t even =
          size_t(std::count_if(gaps.begin(), gaps.end(), [&](float d) { return std::fabs(d - g) <= 0.75f; }));
      const bool words = std::all_of(row.begin(), row.end(), [&](size_t i) {
        auto t = utf8_decode(trim(items[i].item.text));
        return !t.empty() && is_alpha(t[0]) && std::all_of(t.begin(), t.end(), [](char32_t c) {
          return is_alpha(c) || c == U'-' || c == U',' || c == U'.' || c == U';' || c == U':';
        });
      });
      justified = words && even + (gaps.size() >= 4 ? 1 : 0) >= gaps.size() &&
                  lefts[0] <= text_left + 2 * M && rights.back() >= text_right - 1.5f;
    }
    info.push_back({top, bottom, grid_like && !justified, short_cells, cells, left, right, turned_lead,
                    std::move(lefts), std::move(rights), labels, leaders});
  }
  // A chart of symbols beside their commands, its rows one under the
  // next: a pair's symbol and command stand closer than a table's cells,
  // so a row's first pair may read as one cell too wide for a table's
  // ("θ Θ \theta, \Theta"), and a row of two narrow pairs spans less than
  // the rest. Opened by four rows that read as a table's, the chart goes on
  // through such rows, where the row after its last could go on with it
  // too: else the run would start or end inside the chart all the same,
  // only at another row.
  std::vector<bool> chart_goes_on(rows.size(), false);
  constexpr size_t kOpening = 4;  // the chart's least rows, each read as a table's
  const auto runs_of = chart_row_runs(items, rows);
  for (size_t a = 0; a < rows.size();) {
    const auto chart = command_pair_rows(a, rows.size(), runs_of);
    const size_t b = a + chart.size();
    auto tabular = [&](size_t k) { return info[k].grid || info[k].short_cells; };
    auto opens_tabular = [&] {
      for (size_t k = a; k < a + kOpening; ++k)
        if (!tabular(k)) return false;
      return true;
    };
    if (b - a >= kOpening && command_pair_chart(chart, kOpening) && (b == rows.size() || tabular(b)) &&
        opens_tabular())
      for (size_t k = a + kOpening; k < b; ++k) chart_goes_on[k] = true;
    a = std::max(b, a + 1);
  }
  float gap_limit = std::max(1.5f * M, 8.0f);
  // A row label too long for its cell goes on alone on the next line,
  // from the label's left edge and short of the next column's cells
  // ("Affidavit" over "(Selbstständigkeitserklärung)"): wider than a short
  // cell, it is still the row's, not a line across the table. It is a word
  // or two in the text's face, ending no sentence or clause: code beside
  // its output (a listing's line left of a rendered formula), a sentence
  // of a column beside the table and a head over the next rows are none.
  auto label_goes_on = [&](const Row& r, const Row& row) {
    if (r.cells != 1 || row.cells < 3 || !r.labels ||
        !(std::fabs(r.left - row.lefts[0]) <= std::max(0.5f * M, 2.0f)) ||
        !(r.right < row.lefts[1] - 0.5f * M))
      return false;
    const auto& line = rows[static_cast<size_t>(&r - info.data())];
    std::string text;
    for (size_t i : line) {
      if (item_style(items[i].item).code) return false;
      text += std::string(trim(items[i].item.text)) + " ";
    }
    const auto t = trim(text);
    return !t.empty() && std::count(t.begin(), t.end(), ' ') <= 1 && !std::strchr(".,;:", t.back());
  };
  for (size_t p = 1; p < info.size();) {
    if (info[p].grid || !info[p - 1].grid) {
      ++p;
      continue;
    }
    size_t q = p;
    bool close = true;
    while (q < info.size() && !info[q].grid) {
      close = close && (info[q].short_cells || chart_goes_on[q] || label_goes_on(info[q], info[p - 1])) &&
              info[q].top - info[q - 1].bottom < gap_limit;
      ++q;
    }
    if (q < info.size() && close && info[q].top - info[q - 1].bottom < gap_limit)
      for (size_t k = p; k < q; ++k) info[k].grid = true;
    p = q;
  }
  // Rows of short cells at the run's own spacing and inside its sides, right
  // above or below a run whose rows open with labels turned up the table's
  // side, are its rows too: a group's label stands in its first row only,
  // and the rows without one are narrower.
  for (size_t a = 0; a < info.size();) {
    if (!info[a].grid) {
      ++a;
      continue;
    }
    size_t b = a;
    float left = info[a].left, right = info[a].right;
    bool turned = false;
    while (b < info.size() && info[b].grid) {
      left = std::min(left, info[b].left);
      right = std::max(right, info[b].right);
      turned = turned || info[b].turned_lead;
      ++b;
    }
    if (b - a < 3 || !turned) {
      a = b;
      continue;
    }
    auto joins = [&](const Row& r) {
      return r.short_cells && r.cells >= 2 && r.left >= left - M && r.right <= right + M;
    };
    for (size_t k = a;
         k > 0 && !info[k - 1].grid && joins(info[k - 1]) && info[k].top - info[k - 1].bottom < gap_limit;
         --k)
      info[k - 1].grid = true;
    while (b < info.size() && !info[b].grid && joins(info[b]) &&
           info[b].top - info[b - 1].bottom < gap_limit) {
      info[b].grid = true;
      ++b;
    }
    a = b;
  }
  // The region's last row, right below a run at the run's own spacing, as
  // many short cells as the run's last row and each starting where a cell of
  // that row starts, is the run's row though it is narrower than the
  // region's width allows: a symbol table's last row at a page's foot that
  // ends on a short name. Cut off, it would be read as a line of text.
  float col_tol = std::max(0.5f * M, 2.0f);
  // Where the run of grid rows that starts at row a ends.
  auto grid_run_end = [&](size_t a) {
    while (a < info.size() && info[a].grid) ++a;
    return a;
  };
  for (size_t a = 0; a < info.size();) {
    if (!info[a].grid) {
      ++a;
      continue;
    }
    size_t b = grid_run_end(a);
    auto under_last = [&](const Row& r, const Row& last) {
      if (!r.short_cells || r.cells < 3 || r.cells != last.cells) return false;
      for (size_t k = 0; k < r.lefts.size(); ++k)
        if (!(std::fabs(r.lefts[k] - last.lefts[k]) <= col_tol)) return false;
      return true;
    };
    if (b - a >= 3 && b + 1 == info.size() && !info[b].grid && under_last(info[b], info[b - 1]) &&
        info[b].top - info[b - 1].bottom < gap_limit) {
      info[b].grid = true;
      ++b;
    }
    // Or a row of fewer cells right under the run at its pitch, each cell
    // a line of words as wide as the cell over it, starting where it
    // starts: columns of text ending one line apart. Cut off under the
    // run, their last lines would read as one line after it.
    if (b - a >= 3 && b < info.size() && !info[b].grid && info[b].short_cells && info[b].cells >= 2 &&
        info[b].cells < info[b - 1].cells) {
      const Row &row = info[b], &up = info[b - 1];
      const float pitch = up.top - info[b - 2].top;
      bool under = std::fabs(row.top - up.top - pitch) <= 0.1f * M;
      for (size_t q = 0; q < row.lefts.size() && under; ++q) {
        auto k = std::find_if(up.lefts.begin(), up.lefts.end(),
                              [&](float x) { return std::fabs(row.lefts[q] - x) <= col_tol; });
        if (k == up.lefts.end()) {
          under = false;
          break;
        }
        const size_t c = static_cast<size_t>(k - up.lefts.begin());
        size_t words = 0;
        for (size_t i : rows[b])
          if (const auto& it = items[i].item; it.x >= row.lefts[q] - 0.5f && it.x < row.rights[q])
            words += static_cast<size_t>(std::count(it.text.begin(), it.text.end(), ' ')) + 1;
        under = words >= 3 && row.rights[q] - row.lefts[q] >= 0.8f * (up.rights[c] - up.lefts[c]);
      }
      if (under) {
        info[b].grid = true;
        ++b;
      }
    }
    a = b;
  }
  // Rows right under a run at its own pitch, each of two cells or more and
  // every cell starting where a column of the run starts, short of the next
  // column, are its rows too, though a cell runs wider than a short cell's
  // measure (a date range beside its format's name, under rows grouped by a
  // label in the first column). Cut off there, the table's later groups
  // would read apart from its first.
  for (size_t a = 0; a < info.size();) {
    if (!info[a].grid) {
      ++a;
      continue;
    }
    size_t b = grid_run_end(a);
    std::vector<float> starts;
    size_t full = 0;
    for (size_t r = a; r < b; ++r) {
      full += info[r].cells >= 3;
      for (float x : info[r].lefts)
        if (std::none_of(starts.begin(), starts.end(), [&](float s) { return std::fabs(s - x) <= col_tol; }))
          starts.push_back(x);
    }
    std::sort(starts.begin(), starts.end(), total_less);
    // A contents page's rows (dot leaders, in one piece or dot by dot)
    // take in no lines under them.
    bool leadered = false;
    for (size_t r = a; r < b && !leadered; ++r)
      leadered = info[r].leaders || std::any_of(rows[r].begin(), rows[r].end(),
                                                [&](size_t i) { return dot_leader(items[i].item.text); });
    if (b - a < 3 || full < 2 || starts.size() < 3 || leadered) {
      a = b;
      continue;
    }
    const float pitch = info[b - 1].top - info[b - 2].top;
    // A priced list's last column holds figures set flush right: its
    // cells start where their widths put them ("3,90", "72,00", the wider
    // "-5,68") and end at one edge. A row's last cell of figures ending at
    // that edge stands in it, though it starts at none of its starts.
    float last_edge = -std::numeric_limits<float>::infinity();
    size_t last_from = starts.size();
    {
      std::vector<float> reach(starts.size(), -std::numeric_limits<float>::infinity());
      for (size_t r = a; r < b; ++r)
        for (size_t q = 0; q < info[r].lefts.size(); ++q)
          for (size_t k = 0; k < starts.size(); ++k)
            if (std::fabs(info[r].lefts[q] - starts[k]) <= col_tol)
              reach[k] = std::max(reach[k], info[r].rights[q]);
      // The starts, from the last on back, of cells ending at one edge.
      while (last_from > 0 && std::fabs(reach[last_from - 1] - reach.back()) <= col_tol) --last_from;
      if (last_from + 2 <= starts.size() && last_from > 0) last_edge = reach.back();
    }
    auto figures_end = [&](const Row& r) {
      if (!(last_edge > -std::numeric_limits<float>::infinity()) ||
          !(std::fabs(r.rights.back() - last_edge) <= col_tol) || !(r.lefts.back() > starts[last_from - 1]))
        return false;
      bool digit = false;
      for (size_t i : rows[static_cast<size_t>(&r - info.data())]) {
        const auto& it = items[i].item;
        if (it.x < r.lefts.back() - 0.5f) continue;
        for (char32_t ch : utf8_decode(trim(it.text))) {
          digit = digit || (ch >= U'0' && ch <= U'9');
          if (!((ch >= U'0' && ch <= U'9') || ch == U' ' || ch == U',' || ch == U'.' || ch == U'-' ||
                ch == U'\u2212'))
            return false;
        }
      }
      return digit;
    };
    auto in_columns = [&](const Row& r) {
      if (r.cells < 2 || r.leaders) return false;
      const bool figures = figures_end(r);
      for (size_t q = 0; q < r.lefts.size(); ++q) {
        if (figures && q + 1 == r.lefts.size()) continue;
        auto k = std::find_if(starts.begin(), starts.end(),
                              [&](float x) { return std::fabs(r.lefts[q] - x) <= col_tol; });
        if (k == starts.end() || (k + 1 != starts.end() && r.rights[q] >= *(k + 1) - col_tol)) return false;
        if (figures && static_cast<size_t>(k - starts.begin()) >= last_from) return false;
      }
      return true;
    };
    size_t e = b;
    while (e < info.size() && !info[e].grid && in_columns(info[e]) &&
           std::fabs(info[e].top - info[e - 1].top - pitch) <= 0.1f * M)
      ++e;
    // Not where the line under the last of them starts at a later column,
    // or holds one piece closer than the rows step (a wide cell's wrapped
    // line, a word processor's cell padding setting rows further apart):
    // cut there, it would part from its row. A total's row set further
    // down under a rule, its figures ending the last column, is a row of
    // its own, no cell's line going on.
    const bool wraps_on = e < info.size() && e > b && info[e].top - info[e - 1].bottom < gap_limit &&
                          !(in_columns(info[e]) && figures_end(info[e])) &&
                          ((info[e].cells == 1 && info[e].top - info[e - 1].top < pitch - 0.1f * M) ||
                           std::any_of(starts.begin() + 1, starts.end(),
                                       [&](float x) { return std::fabs(info[e].lefts[0] - x) <= col_tol; }));
    if (!wraps_on)
      for (; b < e; ++b) info[b].grid = true;
    a = e;
  }
  // A row's wrapped cell goes on in the line right under the run's last
  // row, set as close as its own lines ("Experiment" over "al"): one piece
  // of words starting where a later cell of that row starts. Cut
  // off there, the cell's last line would read as a line of text after the
  // table.
  for (size_t a = 0; a < info.size();) {
    if (!info[a].grid) {
      ++a;
      continue;
    }
    size_t b = grid_run_end(a);
    // The cell above holds a word of four letters or more, as wrapped text
    // does (a glyph chart's codes are shorter), and ends on no stop (a
    // note's sentence over the next note); the line is in the row's size
    // (a table's notes under it are smaller).
    auto word_over = [&](size_t row, float left, float right) {
      bool word = false;
      const TextItem* end = nullptr;
      for (size_t i : rows[row]) {
        const auto& it = items[i].item;
        if (it.x < left - col_tol || it.x > right) continue;
        if (!end || it.x > end->x) end = &it;
        word = word || longest_letter_run(it.text) >= 4;
      }
      if (!end) return false;
      auto t = trim_end(end->text);
      return word && !t.empty() && !std::strchr(".:;", t.back());
    };
    auto height_of = [&](size_t row) {
      float h = 0;
      for (size_t i : rows[row]) h = std::max(h, items[i].item.height);
      return h;
    };
    auto under_later_cell = [&](size_t r, size_t last) {
      if (info[r].cells != 1 || !info[r].labels || !info[r].short_cells) return false;
      if (std::fabs(height_of(r) - height_of(last)) > 0.1f * height_of(last)) return false;
      for (size_t k = 1; k < info[last].lefts.size(); ++k)
        if (std::fabs(info[r].lefts[0] - info[last].lefts[k]) <= col_tol)
          return word_over(last, info[last].lefts[k], info[last].rights[k]);
      return false;
    };
    // The line ends the cell: the next stands a paragraph's skip below.
    auto last_line = [&](size_t r) {
      return r + 1 == info.size() || info[r + 1].top - info[r].bottom >= 0.5f * M;
    };
    // Or the last row's label wraps on over lines of its own beside a later
    // cell, the shorter cells ended ("formula-beside-" beside "included
    // picture,"): lines of two cells or more, as close as the row's own
    // lines, the first under the label, each cell starting where one of
    // the row's starts and ending short of the next one's. Cut off there,
    // each line would read as text after the table.
    // So do a row's later cells of words, the label ended: a line of two
    // cells or more from a later cell's start, or one cell alone under a
    // later cell, each under a cell that ends in words ("(14), contents"
    // beside "a formula-like" under "line numbers" and "placeholders in";
    // "as one word (2)" alone under the last). A cell of figures goes on in
    // units a row of its own may hold too ("ms (1.88)" under "15.5 / 8.2").
    // Only a word processor's lines, their boxes filling the line spacing:
    // a TeX table's row that leaves its first cell empty is a row.
    auto under_cells = [&](size_t r, size_t last) {
      const Row &row = info[r], &up = info[last];
      if (row.cells >= up.cells || row.leaders) return false;
      const bool under_label = std::fabs(row.lefts[0] - up.lefts[0]) <= col_tol;
      if (row.cells < (under_label ? 2u : 1u)) return false;
      if (!under_label && (r == 0 || row.bottom - row.top < 0.9f * (row.top - info[r - 1].top))) return false;
      if (std::fabs(height_of(r) - height_of(last)) > 0.1f * height_of(last)) return false;
      size_t k = 0;
      for (size_t q = 0; q < row.lefts.size(); ++q) {
        while (k < up.lefts.size() && !(std::fabs(row.lefts[q] - up.lefts[k]) <= col_tol)) ++k;
        if (k == up.lefts.size() || (k + 1 < up.lefts.size() && row.rights[q] >= up.lefts[k + 1]) ||
            (!under_label && !word_over(last, up.lefts[k], up.rights[k])))
          return false;
        ++k;
      }
      return true;
    };
    // Only lines set closer than the run's rows step (a word processor's
    // cells padded): where rows step as lines do (TeX's), a row of fewer
    // cells is a row. They end the table: the next line stands a
    // paragraph's skip below, or one cell's line goes on under a later cell
    // first.
    // A run that holds wrapped lines of its own steps by them at its least,
    // its rows set apart further (a word processor's cell padding, a fifth
    // of a line): lines at that step are set as close.
    float row_step = 0, line_step = std::numeric_limits<float>::infinity();
    for (size_t r = a + 1; r < b; ++r) {
      row_step = std::max(row_step, info[r].top - info[r - 1].top);
      line_step = std::min(line_step, info[r].top - info[r - 1].top);
    }
    const float close_step = line_step + 0.15f * M < row_step
                                 ? std::max(row_step - 0.25f * M, line_step + 0.1f * M)
                                 : row_step - 0.25f * M;
    if (b - a >= 3 && b < info.size() && !info[b].grid) {
      size_t e = b;
      while (e < info.size() && !info[e].grid && under_cells(e, b - 1) &&
             info[e].top - info[e - 1].bottom < 0.5f * M && info[e].top - info[e - 1].top <= close_step)
        ++e;
      if (e > b && e < info.size() && !info[e].grid && under_later_cell(e, e - 1) &&
          info[e].top - info[e - 1].bottom < 0.5f * M)
        ++e;
      if (e > b && last_line(e - 1))
        for (; b < e; ++b) info[b].grid = true;
    }
    if (b - a >= 3 && b < info.size() && !info[b].grid && under_later_cell(b, b - 1) &&
        info[b].top - info[b - 1].bottom < 0.5f * M && last_line(b)) {
      info[b].grid = true;
      ++b;
    }
    // Or a cell of the last row goes on over more lines ("on the dice
    // faces", "in \dicetext and" under "Scaling of the text"): each of
    // words, flush under the one above from one of the row's cell starts
    // and short of the next column, at the step the first took under the
    // row, in the row's size, the line above ending on no stop; the last a
    // paragraph's skip over the next line.
    if (wrapped_last && b - a >= 3 && b < info.size() && !info[b].grid &&
        info[b].top - info[b - 1].bottom < 0.5f * M && !last_line(b)) {
      const Row& up = info[b - 1];
      const float left = info[b].lefts[0];
      const bool at_cell = std::any_of(up.lefts.begin(), up.lefts.end(),
                                       [&](float x) { return std::fabs(x - left) <= col_tol; });
      // The next column's start: the row's first cell past the line.
      float next_column = std::numeric_limits<float>::infinity();
      for (float x : up.lefts)
        if (x > info[b].rights.back() + col_tol) next_column = std::min(next_column, x);
      // Steps between the lines' middles, and the lines' size against the
      // row's: a typewriter name's taller box moves a line's top and foot,
      // not its middle.
      auto middle = [&](size_t r) { return (info[r].top + info[r].bottom) / 2; };
      const float step = middle(b) - middle(b - 1), size = height_of(b - 1);
      // Where a line's text in the cell ends, its words apart or not (set
      // justified in a narrow cell, they may stand apart as cells).
      auto cell_right = [&](size_t r) {
        float right = -std::numeric_limits<float>::infinity();
        for (size_t k = 0; k < info[r].lefts.size(); ++k)
          if (info[r].lefts[k] >= left - col_tol && info[r].lefts[k] < next_column - col_tol)
            right = std::max(right, info[r].rights[k]);
        return right;
      };
      // The cell's right edge: the furthest its lines reach in the run.
      float edge = -std::numeric_limits<float>::infinity();
      for (size_t r = a; r < b; ++r) edge = std::max(edge, cell_right(r));
      // A line's words in the text's face (no typewriter names, no
      // glyphs), and the width of its first word.
      auto plain_words = [&](size_t r) {
        size_t words = 0;
        for (size_t i : rows[r])
          if (const auto& it = items[i].item;
              !item_style(it).code && it.x >= left - col_tol && it.x < next_column)
            words += count_letter_runs(it.text, 2);
        return words;
      };
      auto first_word = [&](size_t r) {
        const TextItem* first = nullptr;
        for (size_t i : rows[r])
          if (!first || items[i].item.x < first->x) first = &items[i].item;
        const auto chars = utf8_decode(trim(first->text));
        size_t word = 0;
        while (word < chars.size() && !is_space(chars[word])) ++word;
        return std::max(first->width, 0.0f) * static_cast<float>(word + 1) /
               static_cast<float>(std::max<size_t>(chars.size(), 1));
      };
      // Each line wrapped where the next one's first word would not fit,
      // two words of text on it at least (the last may be a name alone):
      // a glyph table's rows of names, or of short cells, fit. The first
      // line is one piece; a later one in pieces only short of a column
      // after it (a row of the last column's and another's cells is none).
      auto flush_under = [&](size_t e) {
        edge = std::max(edge, cell_right(e));
        return !info[e].grid && info[e].labels && info[e].short_cells &&
               std::fabs(info[e].lefts[0] - left) <= col_tol &&
               info[e].rights.back() < next_column - col_tol &&
               std::fabs(middle(e) - middle(e - 1) - step) <= 0.1f * M && height_of(e) >= 0.85f * size &&
               height_of(e) <= 1.2f * size && word_over(e - 1, left, next_column - col_tol) &&
               cell_right(e - 1) + first_word(e) > edge - 0.5f && (last_line(e) || plain_words(e) >= 2) &&
               (e > b || plain_words(b - 1) >= 2) &&
               (info[e].cells == 1 || (e > b && std::isfinite(next_column)));
      };
      size_t e = b;
      while (at_cell && e < info.size() && flush_under(e) && !last_line(e)) ++e;
      if (at_cell && e > b && e < info.size() && flush_under(e) && last_line(e)) {
        for (; b <= e; ++b) info[b].grid = true;
        if (wrapped_taken) *wrapped_taken = true;
      }
    }
    // Or the last row's label goes on alone under it, as close under it as
    // a label of the run goes on under its own row ("Can have non-standard"
    // over "locations?"), and the cell ends there.
    if (b - a >= 3 && b < info.size() && !info[b].grid && label_goes_on(info[b], info[b - 1]) &&
        last_line(b)) {
      const float gap = info[b].top - info[b - 1].bottom;
      for (size_t r = a + 1; r < b; ++r)
        if (label_goes_on(info[r], info[r - 1]) &&
            std::fabs(info[r].top - info[r - 1].bottom - gap) <= 0.1f * M) {
          info[b].grid = true;
          ++b;
          break;
        }
    }
    a = b;
  }
  // Head rows over a run: rows of short cells at the run's own pitch right
  // above it, each cell centred over one of the run's columns or over a
  // group of them side by side (a label over a group of columns, the labels
  // of the group's parts under it, a label raised between two head rows).
  // Cut off, the head would read as lines of text before the table. A
  // caption over the table is one cell centred over all of it, or pieces
  // over no column.
  for (size_t a = 0; a < info.size();) {
    if (!info[a].grid) {
      ++a;
      continue;
    }
    size_t b = grid_run_end(a);
    // An index's or a contents page's rows (dot leaders) have no head.
    if (b - a < 3 || a == 0 ||
        std::any_of(info.begin() + a, info.begin() + b, [](const Row& r) { return r.leaders; })) {
      a = b;
      continue;
    }
    // The run's columns: its cells merged where they overlap.
    std::vector<std::pair<float, float>> cols;
    for (size_t r = a; r < b; ++r)
      for (size_t k = 0; k < info[r].lefts.size(); ++k) cols.push_back({info[r].lefts[k], info[r].rights[k]});
    std::stable_sort(cols.begin(), cols.end(),
                     [](const auto& x, const auto& y) { return total_less(x.first, y.first); });
    std::vector<std::pair<float, float>> merged;
    for (const auto& c : cols) {
      if (merged.empty() || c.first > merged.back().second)
        merged.push_back(c);
      else
        merged.back().second = std::max(merged.back().second, c.second);
    }
    // Two cells set closer than a line's height read as one ("1,251 C"
    // beside "none"): a column of its own starts where the pieces of three
    // rows start flush, none of the run's pieces running over that edge.
    {
      std::vector<float> starts;
      for (size_t r = a; r < b; ++r)
        for (size_t i : rows[r]) starts.push_back(items[i].item.x);
      std::sort(starts.begin(), starts.end(), total_less);
      // The runs on the band's rows, the only ones that may run over an edge.
      std::vector<const TextItem*> in_band;
      for (size_t i : indices)
        if (const auto& it = items[i].item; it.y >= info[a].top - 0.5f && it.y < info[b - 1].bottom)
          in_band.push_back(&it);
      std::vector<std::pair<float, float>> split;
      for (const auto& m : merged) {
        std::vector<float> edges;
        for (size_t p = 0; p < starts.size();) {
          size_t q = p + 1;
          while (q < starts.size() && starts[q] - starts[p] <= 1.0f) ++q;
          const float e = starts[p];
          if (q - p >= 3 && e > m.first + 1.0f && e < m.second &&
              std::none_of(in_band.begin(), in_band.end(), [&](const TextItem* it) {
                return it->x < e - 1.0f && it->x + std::max(it->width, 0.0f) > e + 1.0f;
              }))
            edges.push_back(e);
          p = q;
        }
        float from = m.first;
        for (float e : edges) {
          float right = from;
          for (size_t r = a; r < b; ++r)
            for (size_t i : rows[r])
              if (const auto& it = items[i].item; it.x >= from - 1.0f && it.x < e - 1.0f)
                right = std::max(right, it.x + std::max(it.width, 0.0f));
          split.push_back({from, right});
          from = e;
        }
        split.push_back({from, m.second});
      }
      merged = std::move(split);
    }
    std::vector<float> pitches;
    for (size_t r = a + 1; r < b; ++r) pitches.push_back(info[r].top - info[r - 1].top);
    std::nth_element(pitches.begin(), pitches.begin() + static_cast<std::ptrdiff_t>(pitches.size() / 2),
                     pitches.end());
    float pitch = pitches[pitches.size() / 2];
    float tol = std::max(0.2f * M, 1.5f);
    auto centre = [&](size_t k) { return (merged[k].first + merged[k].second) / 2; };
    // A word processor's head: bold over a body set in the regular face
    // (asked only of rows tried as the head).
    auto bold = [&](size_t r) {
      return std::all_of(rows[r].begin(), rows[r].end(),
                         [&](size_t i) { return item_style(items[i].item).bold; });
    };
    auto set_apart = [&](size_t r) { return bold(r) && !bold(a); };
    // The groups of columns i..j (i > after) a cell may stand over: the one
    // column its middle falls in, or else any run of columns it is centred
    // over, reaching short of the middles of the columns beside them. Of
    // these the one ending first, so that the row's later cells find
    // theirs (evenly spaced columns centre a label over several runs).
    auto over = [&](float x0, float x1, size_t after,
                    bool flush_left) -> std::optional<std::pair<size_t, size_t>> {
      float c = (x0 + x1) / 2;
      for (size_t k = 0; k < merged.size(); ++k)
        if (merged[k].first <= c && c <= merged[k].second)
          return after == merged.size() || k > after ? std::optional{std::pair{k, k}} : std::nullopt;
      std::optional<std::pair<size_t, size_t>> out;
      for (size_t i = after == merged.size() ? 0 : after + 1; i < merged.size(); ++i)
        for (size_t j = i; j < merged.size(); ++j)
          if (std::fabs((centre(i) + centre(j)) / 2 - c) <= tol && (i == 0 || x0 > centre(i - 1)) &&
              (j + 1 == merged.size() || x1 < centre(j + 1)) && (!out || j < out->second))
            out = std::pair{i, j};
      // A word processor sets its head's labels flush left in their columns:
      // two set close run together into one piece from a column's left edge
      // into a later column, short of the one after ("Architectures
      // Versions").
      if (!out && flush_left)
        for (size_t i = after == merged.size() ? 0 : after + 1; i < merged.size() && !out; ++i)
          if (std::fabs(x0 - merged[i].first) <= tol)
            for (size_t j = i + 1; j < merged.size(); ++j)
              if (merged[j].first < x1 && (j + 1 == merged.size() || x1 < merged[j + 1].first)) {
                out = std::pair{i, j};
                break;
              }
      // Or it sets a label flush right over a column of figures set flush
      // right, the label the wider ("Incubation Temperature" over "40"),
      // clear of the column before.
      if (!out && flush_left)
        for (size_t i = after == merged.size() ? 0 : after + 1; i < merged.size() && !out; ++i)
          if (std::fabs(x1 - merged[i].second) <= tol && (i == 0 || x0 > merged[i - 1].second))
            out = std::pair{i, i};
      return out;
    };
    // Where each of a row's cells stands over the run's columns, or none
    // when one stands over no column or group of them. In a word
    // processor's head a cell over a group may be wider than a short cell,
    // inside the group.
    auto place = [&](size_t hr,
                     bool at_foot = false) -> std::optional<std::vector<std::pair<size_t, size_t>>> {
      const Row& h = info[hr];
      const bool flush_left = at_foot || set_apart(hr);
      if (!h.short_cells && !flush_left) return std::nullopt;
      std::vector<std::pair<size_t, size_t>> groups;
      bool by_right_edge = false;
      for (size_t k = 0; k < h.lefts.size(); ++k) {
        auto g =
            over(h.lefts[k], h.rights[k], groups.empty() ? merged.size() : groups.back().second, flush_left);
        if (!g) return std::nullopt;
        bool within = g->first < g->second && h.lefts[k] >= merged[g->first].first - tol &&
                      (g->second + 1 == merged.size() || h.rights[k] < merged[g->second + 1].first);
        // So may a label flush right over its one column.
        const bool flush_right =
            g->first == g->second && std::fabs(h.rights[k] - merged[g->first].second) <= tol;
        const float middle = (h.lefts[k] + h.rights[k]) / 2;
        by_right_edge =
            by_right_edge ||
            (flush_right && !(merged[g->first].first <= middle && middle <= merged[g->first].second));
        if (!h.short_cells && !within && !flush_right && h.rights[k] - h.lefts[k] > 0.3f * bbox.width)
          return std::nullopt;
        groups.push_back(*g);
      }
      // A row placed by a label's right edge alone heads every column, a
      // label each: a head line of fewer labels (the last line of a head
      // wrapped over several) lines up with the columns' edges by chance.
      if (by_right_edge && groups.size() != merged.size()) return std::nullopt;
      return groups;
    };
    // Or a head of labels set no more than a word space apart (narrow
    // columns under labels wider than they are), read as one piece or two:
    // each word stands over a column of its own, three columns at least,
    // its middle inside that column, a piece's words over two of them. A
    // caption's words fall over the white between columns too, and a
    // sentence's end on a stop.
    auto words_over_columns = [&](size_t hr) {
      // A listing's lines in columns (a typewriter table of figures with its
      // head) are cut as a listing's.
      auto code = [&](size_t r) {
        return std::all_of(rows[r].begin(), rows[r].end(),
                           [&](size_t i) { return item_style(items[i].item).code; });
      };
      bool listing = code(hr);
      for (size_t r = a; r < b && listing; ++r) listing = code(r);
      if (listing) return false;
      std::vector<size_t> at;
      bool joined = false;  // one piece's words over two columns
      for (size_t i : rows[hr]) {
        const size_t first = at.size();
        for (const auto& w : placed_words(items[i].item)) {
          if (std::strchr(".,:;", w.text.back())) return false;
          const float c = (w.x0 + w.x1) / 2;
          auto k = std::find_if(merged.begin(), merged.end(),
                                [&](const auto& m) { return m.first - tol <= c && c <= m.second + tol; });
          if (k == merged.end()) return false;
          at.push_back(static_cast<size_t>(k - merged.begin()));
        }
        joined = joined || (at.size() > first + 1 && at.back() != at[first]);
      }
      std::sort(at.begin(), at.end());
      return joined && at.size() >= 3 && std::adjacent_find(at.begin(), at.end()) == at.end();
    };
    size_t r = a;
    while (r > 0) {
      const Row& h = info[r - 1];
      // A label alone on its row is one raised between two head rows, closer
      // than the pitch to the row under it (a caption stands a row apart).
      float step = info[r].top - h.top;
      // A word processor breaks a head's word wider than its cell at the
      // cell's edge ("firewoo" over "d"): the word's rest, in small letters
      // flush under the row above and touching it, is no label of its own.
      auto broken_rest = [&](size_t x) {
        if (x == 0 || !(info[x].top - info[x - 1].bottom <= 0.25f * M)) return false;
        bool label = false;
        for (size_t i : rows[x]) {
          const auto& it = items[i].item;
          if (has_ascii_digit(it.text)) return false;
          auto t = utf8_decode(trim(it.text));
          if (longest_letter_run(it.text) >= 2) {
            label = true;
            continue;
          }
          if (t.empty() || !is_lower(t[0]) ||
              std::none_of(rows[x - 1].begin(), rows[x - 1].end(),
                           [&](size_t u) { return std::fabs(items[u].item.x - it.x) <= tol; }))
            return false;
        }
        return label;
      };
      // The rule under such a head sets it further off than the run's rows.
      if (r == a && !h.grid && h.labels && !h.short_cells && step <= 1.6f * pitch && !place(r - 1) &&
          words_over_columns(r - 1)) {
        info[r - 1].grid = info[r - 1].head = true;
        if (env_switch("STRATA_DEBUG_XY"))
          diagnostic_printf("[xy head-words] row %zu top %.1f over the run from %zu\n", r - 1, h.top, a);
        --r;
        continue;
      }
      if (h.grid || !(h.labels || broken_rest(r - 1)) || !(step <= 1.25f * pitch)) break;
      // Or it is a word processor's head cell's second line, at the pitch,
      // flush under a cell of the head row right above it ("Operating" over
      // "System").
      auto wrapped_under = [&](size_t u) {
        const Row& up = info[u];
        if (up.grid || up.cells < 2 || !up.labels || !(h.top - up.top <= 1.25f * pitch) ||
            !set_apart(r - 1) || !set_apart(u))
          return false;
        for (size_t k = 0; k < up.lefts.size(); ++k)
          if (std::fabs(up.lefts[k] - h.lefts[0]) <= tol && h.rights[0] <= up.rights[k] + tol) return true;
        return false;
      };
      // Or the first line of a head cell set at its foot, over the head's
      // row below and touching it, flush over a later cell of that row
      // ("firewoo" over "d" over "(litres)"). The run's own first row is
      // that head row when all its cells are words and the label opens
      // the table ("fixture" over "(writer)" beside "fault" and "before"),
      // no row of cells right over it (a row's last line carried over a
      // page break stands under the head repeated there).
      auto opens_table = [&] {
        return r == a && info[a].labels &&
               (r < 2 || info[r - 2].cells < 2 || !(h.top - info[r - 2].bottom <= 0.25f * M));
      };
      auto foot_cell_line = [&] {
        if ((r >= a && !opens_table()) || !(info[r].top - h.bottom <= 0.25f * M)) return false;
        for (size_t k = 1; k < info[r].lefts.size(); ++k)
          if (std::fabs(info[r].lefts[k] - h.lefts[0]) <= tol) return true;
        return false;
      };
      bool wrapped = false;
      const bool at_foot = h.cells < 2 && foot_cell_line();
      if (h.cells < 2 && !(step < 0.75f * pitch) && !at_foot) {
        if (r < 2 || !h.short_cells || !wrapped_under(r - 2)) break;
        wrapped = true;
      }
      auto groups = place(r - 1, at_foot);
      if (!groups) break;
      // A one-column label widens its column for the groups above it.
      for (size_t k = 0; k < groups->size(); ++k)
        if ((*groups)[k].first == (*groups)[k].second) {
          auto& c = merged[(*groups)[k].first];
          c.first = std::min(c.first, h.lefts[k]);
          c.second = std::max(c.second, h.rights[k]);
        }
      // The wrapped line goes with the row it runs on from, or not at all.
      if (wrapped && !place(r - 2)) break;
      info[r - 1].grid = info[r - 1].head = true;
      --r;
    }
    a = b;
  }
  // A TeX table of paragraph cells (p columns), three or more across: each
  // row opens on a line with a cell in every column, its cells' later lines
  // under it at the text's line step, the first column left empty, each
  // line's pieces starting at the opening line's later cells and short of
  // the next. Its cells run wider than short cells, yet two rows so wrapped
  // or more are a table's: columns of running text leave no column empty
  // line after line under a line of all of them. Two columns of paragraphs
  // at least, lines wrapped in both side by side: a table of keys with one
  // column of descriptions reads whole as it stands, and rows of short
  // cells are read as such above.
  {
    const float tol = std::max(0.5f * M, 2.0f);
    auto at = [&](const Row& r, const Row& open) {
      if (r.cells >= open.cells || !(r.lefts[0] > open.lefts[0] + tol) || r.leaders) return false;
      for (size_t q = 0; q < r.lefts.size(); ++q) {
        const size_t k = cell_at(open.lefts, r.lefts[q], 1, tol);
        if (k == open.lefts.size() || (k + 1 < open.lefts.size() && r.rights[q] >= open.lefts[k + 1] - tol))
          return false;
      }
      return true;
    };
    auto opens_like = [&](const Row& r, const Row& open) {
      if (r.cells != open.cells || r.leaders) return false;
      for (size_t k = 0; k < r.lefts.size(); ++k)
        if (!(std::fabs(r.lefts[k] - open.lefts[k]) <= tol) ||
            (k + 1 < r.lefts.size() && r.rights[k] >= open.lefts[k + 1] - tol))
          return false;
      return true;
    };
    for (size_t a = 0; a + 1 < info.size();) {
      if (info[a].grid || info[a].short_cells || info[a].cells < 3 || info[a].leaders) {
        ++a;
        continue;
      }
      const float pitch = info[a + 1].top - info[a].top;
      // Opening under a cell's wrapped line, the run starts inside a table
      // whose first rows read otherwise: left as they are.
      if (a > 0 && std::fabs(info[a].top - info[a - 1].top - pitch) <= 0.15f * M && at(info[a - 1], info[a])) {
        ++a;
        continue;
      }
      size_t e = a + 1, wrapped_rows = 0, lines = 0, across = 0;
      bool wrapped = false;
      while (e < info.size() && !info[e].grid && std::fabs(info[e].top - info[e - 1].top - pitch) <= 0.15f * M &&
             info[e].top - info[e - 1].bottom < 0.5f * M) {
        if (at(info[e], info[a])) {
          lines += 1;
          across += info[e].cells >= 2;
          if (!wrapped) ++wrapped_rows;
          wrapped = true;
        } else if (!info[e].short_cells && opens_like(info[e], info[a])) {
          wrapped = false;
        } else {
          break;
        }
        ++e;
      }
      if (wrapped_rows >= 2 && lines >= 3 && across >= 2) {
        // The head over the rows, a label inside each column, set off by a
        // rule's white, goes with them.
        size_t from = a;
        if (a > 0 && !info[a - 1].grid && info[a - 1].cells == info[a].cells && info[a - 1].labels &&
            info[a].top - info[a - 1].top <= 1.6f * pitch && info[a].top - info[a - 1].bottom < gap_limit) {
          const Row &h = info[a - 1], &o = info[a];
          bool inside = true;
          for (size_t k = 0; k < o.lefts.size() && inside; ++k)
            inside = h.lefts[k] >= o.lefts[k] - tol && (k + 1 == o.lefts.size() || h.rights[k] < o.lefts[k + 1]);
          if (inside) from = a - 1;
        }
        for (size_t k = from; k < e; ++k) info[k].grid = true;
        a = e;
      } else {
        ++a;
      }
    }
  }
  auto through_grid = [&](float cut) {
    for (const auto& r : blocking) {
      float x0 = std::max(r.x, bbox.x), x1 = std::min(r.x + r.width, bbox.x + bbox.width);
      float y0 = std::max(r.y, bbox.y), y1 = std::min(r.y + r.height, bbox.y + bbox.height);
      if (x0 < x1 && y0 < y1 && cut > y0 + 1 && y1 - 1 > cut) return true;
    }
    return false;
  };
  auto line_of = [&](size_t i) {
    const auto& it = items[i].item;
    float size = it.rendered_size.value_or(it.font_size.value_or(0.0f));
    return BlockLine{it.x, it.x + std::max(it.width, 0.0f), it.y, it.y + std::max(it.height, 0.0f), size};
  };
  // Authors side by side over the text read as rows of three short cells;
  // with the lines under them that stay inside their columns (a block's
  // longer tail) they are blocks, each read whole: the row after the last
  // of those lines, or none (0).
  std::optional<float> row_cut;  // between two rows of blocks
  auto blocks_from = [&](size_t a, size_t b) -> size_t {
    size_t end = b;
    std::vector<BlockLine> group;
    for (size_t r = a; r < b; ++r)
      for (size_t i : rows[r]) group.push_back(line_of(i));
    std::vector<std::pair<float, float>> spans;
    for (const auto& l : group) spans.push_back({l.x0, l.x1});
    std::stable_sort(spans.begin(), spans.end(),
                     [](const auto& x, const auto& y) { return total_less(x.first, y.first); });
    std::vector<std::pair<float, float>> cols;
    for (const auto& sp : spans) {
      if (cols.empty() || sp.first > cols.back().second + std::max(M, 1.0f))
        cols.push_back(sp);
      else
        cols.back().second = std::max(cols.back().second, sp.second);
    }
    for (size_t r = b; r < rows.size() && info[r].top - info[r - 1].bottom < gap_limit; ++r) {
      // Each line under one column, its middle inside it, short of the
      // columns beside it.
      bool inside = std::all_of(rows[r].begin(), rows[r].end(), [&](size_t i) {
        auto l = line_of(i);
        float mid = (l.x0 + l.x1) / 2;
        for (size_t c = 0; c < cols.size(); ++c)
          if (cols[c].first <= mid && mid <= cols[c].second)
            return (c == 0 || l.x0 > cols[c - 1].second + M) &&
                   (c + 1 == cols.size() || l.x1 < cols[c + 1].first - M);
        return false;
      });
      if (!inside) break;
      for (size_t i : rows[r]) group.push_back(line_of(i));
      end = r + 1;
    }
    return side_by_side_blocks(group, M, &row_cut) ? end : 0;
  };
  // Two listings side by side going on past the white of a blank line in
  // each: their rows read as a typewriter table's, three pieces or more
  // across (a command and its comment beside the other listing's line),
  // but the white between the two runs down through the rows beside the
  // run too (over it, or under it at the region's top), each side
  // typewriter lines. No table.
  auto listings_go_on = [&](size_t a, size_t b) {
    size_t c0 = 0, c1 = 0;  // the rows beside the run
    if (a >= 3) {
      c0 = a - 3;
      c1 = a;
    } else if (a == 0 && b + 3 <= info.size()) {
      c0 = b;
      c1 = b + 3;
    } else {
      return false;
    }
    auto code = [&](size_t r) {
      return std::all_of(rows[r].begin(), rows[r].end(),
                         [&](size_t i) { return item_style(items[i].item).code; });
    };
    for (size_t r = std::min(a, c0); r < std::max(b, c1); ++r)
      if (!code(r)) return false;
    for (size_t r = a; r < b; ++r)
      for (size_t k = 0; k + 1 < info[r].lefts.size(); ++k) {
        float x = (info[r].rights[k] + info[r].lefts[k + 1]) / 2;
        bool crossed = std::any_of(indices.begin(), indices.end(), [&](size_t i) {
          return items[i].item.x < x && x < items[i].item.x + std::max(items[i].item.width, 0.0f);
        });
        if (crossed) continue;
        size_t both = 0;
        for (size_t c = c0; c < c1; ++c) {
          bool left = false, right = false;
          for (size_t i : rows[c]) (items[i].item.x < x ? left : right) = true;
          both += left && right ? 1 : 0;
        }
        if (both >= 2) return true;
      }
    return false;
  };
  // Two columns of contents, one longer than the other: the rows across
  // both read as a table's, and the longer one's last rows, alone on its
  // side at the rows' own spacing, as lines under it. They are one
  // contents, its gutter cut later. Rows over the run at that spacing, on
  // one side each (a contents' title), are taken into it alike.
  auto contents_run_on = [&](size_t a, size_t b) {
    float spacing = 0.0f;
    for (size_t r = a + 1; r < b; ++r) spacing = std::max(spacing, info[r].top - info[r - 1].bottom);
    size_t lo = a, hi = b;
    while (lo > 0 && !info[lo - 1].grid && info[lo].top - info[lo - 1].bottom <= spacing + 1.0f) --lo;
    while (hi < info.size() && !info[hi].grid && info[hi].top - info[hi - 1].bottom <= spacing + 1.0f) ++hi;
    if (b - a < 3 || (lo == a && hi == b)) return false;
    std::vector<size_t> run;
    for (size_t r = lo; r < hi; ++r) run.insert(run.end(), rows[r].begin(), rows[r].end());
    auto gutter = contents_gutter(items, run, row_tol);
    if (!gutter) return false;
    auto one_side = [&](size_t r) {
      bool left = false, right = false;
      for (size_t i : rows[r]) (items[i].item.x < gutter->pos ? left : right) = true;
      return !(left && right);
    };
    for (size_t r = lo; r < hi; ++r)
      if ((r < a || r >= b) && !one_side(r)) return false;
    return true;
  };
  // Two columns of contents side by side, a few of whose rows line up
  // across the gutter as a table's: the rows above and below at the run's
  // pitch go on with the left column's page numbers and the white after
  // them. The run is the columns' rows, its gutter cut later. Most of the
  // rows may line up (the right column's entries set level with the left
  // one's): then three rows beside the run at least, each ending an entry
  // with its page number in either column's numbers, show the contents.
  std::optional<std::optional<ContentsGutter>> region_gutter;
  auto contents_beside = [&](size_t a, size_t b) {
    if (b - a < 2) return false;
    float pitch = 0.0f;
    for (size_t r = a + 1; r < b; ++r) pitch = std::max(pitch, info[r].top - info[r - 1].top);
    float reach = 1.1f * pitch + 1.0f;
    size_t lo = a, hi = b;
    while (lo > 0 && info[lo].top - info[lo - 1].top <= reach) --lo;
    while (hi < info.size() && info[hi].top - info[hi - 1].top <= reach) ++hi;
    const bool few = hi - lo >= 2 * (b - a);
    if (!few && hi - lo < b - a + 3) return false;
    std::vector<size_t> run;
    for (size_t r = lo; r < hi; ++r) run.insert(run.end(), rows[r].begin(), rows[r].end());
    // Titles running up to their numbers leave no leaders to tell a few
    // rows by: the region's own gutter, clear all down it, stands for them.
    auto gutter = contents_gutter(items, run, row_tol);
    if (!gutter) {
      if (!region_gutter) region_gutter = contents_gutter(items, indices, row_tol);
      gutter = *region_gutter;
    }
    if (!gutter) return false;
    auto numbered = [&](size_t r) {
      return std::any_of(rows[r].begin(), rows[r].end(), [&](size_t i) {
        const auto& it = items[i].item;
        const float end = it.x + std::max(it.width, 0.0f);
        return folio_numeral(it.text) &&
               ((it.x >= gutter->numbers - 1.0f && end <= gutter->pos) || it.x >= gutter->far_numbers - 1.0f);
      });
    };
    if (!few)
      for (size_t r = lo; r < hi; ++r)
        if ((r < a || r >= b) && !numbered(r)) return false;
    for (size_t r = a; r < b; ++r)
      for (size_t i : rows[r])
        if (items[i].item.x < gutter->pos &&
            items[i].item.x + std::max(items[i].item.width, 0.0f) > gutter->pos)
          return false;
    return true;
  };
  for (size_t a = 0; a < info.size();) {
    if (!info[a].grid) {
      ++a;
      continue;
    }
    size_t b = grid_run_end(a);
    // A paragraph set in a shape round a hole: the lines across the hole,
    // their spaces stretched wide, read as rows of short cells, but the
    // paragraph's whole lines go on right over or under them at their
    // pitch, one piece as wide as the rows. A table stands apart from the
    // text round it, its edges flush.
    auto inside_paragraph = [&](size_t a, size_t b) {
      if (a == 0 || b >= info.size() || b - a < 2) return false;
      std::vector<float> steps;
      float left = info[a].left, right = info[a].right;
      for (size_t r = a + 1; r < b; ++r) {
        steps.push_back(info[r].top - info[r - 1].top);
        left = std::min(left, info[r].left);
        right = std::max(right, info[r].right);
      }
      // The shape's edges step in or out from one line to the next, as no
      // table's first and last columns do.
      size_t stepped = 0;
      for (size_t r = a + 1; r < b; ++r)
        stepped += std::fabs(info[r].left - info[r - 1].left) > 1.5f &&
                   std::fabs(info[r].right - info[r - 1].right) > 1.5f;
      if (3 * stepped < 2 * (b - a - 1)) return false;
      const float pitch = median_upper(steps, 0.0f);
      auto whole_line = [&](size_t r, size_t next) {
        const Row& l = info[r];
        return l.cells == 1 && std::fabs(std::fabs(info[next].top - l.top) - pitch) <= 0.15f * pitch &&
               l.right - l.left >= 0.6f * (right - left);
      };
      return pitch > 0 && (whole_line(a - 1, a) || whole_line(b, b - 1));
    };
    if (listings_go_on(a, b) || contents_run_on(a, b) || contents_beside(a, b) || inside_paragraph(a, b)) {
      a = b;
      continue;
    }
    // Blocks are cut off with the lines under them.
    size_t blocks_end = blocks_from(a, b);
    if (blocks_end > b) b = blocks_end;
    // Rows of blocks that make the whole region read one row after another.
    if (blocks_end && a == 0 && b == info.size() && row_cut && bbox.y + 1 < *row_cut &&
        *row_cut < bbox.y + bbox.height - 1)
      return row_cut;
    if (b - a >= 3 && !(a == 0 && b == info.size())) {
      float cut = a > 0 ? (info[a - 1].bottom + info[a].top) / 2 : (info[b - 1].bottom + info[b].top) / 2;
      if (bbox.y + 1 < cut && cut < bbox.y + bbox.height - 1 && !through_grid(cut)) {
        *over_head = a > 0 && info[a].head;
        if (run) *run = {info[a].top, info[b - 1].bottom};
        return cut;
      }
    }
    a = b;
  }
  return std::nullopt;
}

// Where a run of rows is cut off anyway, under its last row, that row's
// cell going on over more lines under it goes with the run: cut there,
// the cell's lines read as text after the table. Where the run stands
// uncut (the table's lines read whole with the text round them), it stays.
std::optional<float> table_band_cut(const std::vector<ProjectedItem>& items,
                                    const std::vector<size_t>& indices, Rect bbox, float M, float row_tol,
                                    const std::vector<Rect>& blocking, bool* over_head,
                                    std::pair<float, float>* run = nullptr) {
  bool wrapped_head = false, taken = false;
  // Unset unless a run of rows is found: a cut of rows of blocks has none.
  constexpr float unset = std::numeric_limits<float>::quiet_NaN();
  std::pair<float, float> wrapped_run{unset, unset}, own_run{unset, unset};
  const auto wrapped =
      table_band_cut(items, indices, bbox, M, row_tol, blocking, &wrapped_head, true, &taken, &wrapped_run);
  // No wrapped lines taken: the same cut as without them, found once.
  if (!taken) {
    if (wrapped && over_head) *over_head = wrapped_head;
    if (wrapped && run) *run = wrapped_run;
    return wrapped;
  }
  bool head = false;
  const auto cut =
      table_band_cut(items, indices, bbox, M, row_tol, blocking, &head, false, nullptr, &own_run);
  if (!cut) return cut;
  // Lower down, or none where the run now reaches the region's foot.
  if (!wrapped || *wrapped > *cut) {
    if (over_head) *over_head = wrapped_head;
    if (wrapped && run) *run = wrapped_run;
    return wrapped;
  }
  if (over_head) *over_head = head;
  if (run) *run = own_run;
  return cut;
}

// Two tables stacked in one column, the lower one under a heading line of
// its own ("Other symbols" under a chart of names): a line alone at the
// text's left edge, set off by more white than the rows above keep, with
// rows of three cells or more above and below it whose cells start at
// other places. The white down between their cells can run through both,
// and a cut down it would read a column of each as one; the cut across
// over the heading comes first. A table's own group label over cells at
// the same places stays in it.
static std::optional<float> stacked_tables_cut(const std::vector<ProjectedItem>& items,
                                               const std::vector<size_t>& indices, float M, float row_tol) {
  constexpr size_t kRun = 3;
  auto rows = rows_by_top(items, indices, row_tol);
  if (rows.size() < 2 * kRun + 1) return std::nullopt;
  const auto [lo, hi] = x_extent(items, indices);
  struct Row {
    float top, bottom;
    std::vector<std::pair<float, float>> cells;
  };
  std::vector<Row> info;
  for (const auto& row : rows) {
    auto [spans, top, bottom] = row_spans(items, row);
    info.push_back({top, bottom, row_cells(spans, M)});
  }
  for (size_t r = kRun; r + kRun < info.size(); ++r) {
    const auto& head = info[r];
    if (head.cells.size() != 1 || head.cells[0].first > lo + M ||
        head.cells[0].second - head.cells[0].first > 0.5f * (hi - lo))
      continue;
    if (std::none_of(rows[r].begin(), rows[r].end(),
                     [&](size_t i) { return longest_letter_run(items[i].item.text) >= 3; }))
      continue;
    bool cells = true;
    for (size_t k = r - kRun; k <= r + kRun && cells; ++k) cells = k == r || info[k].cells.size() >= 3;
    if (!cells) continue;
    // The white over the heading against the rows' own above it.
    std::vector<float> whites;
    for (size_t k = r - kRun + 1; k < r; ++k) whites.push_back(info[k].top - info[k - 1].bottom);
    std::sort(whites.begin(), whites.end());
    const float white = head.top - info[r - 1].bottom;
    if (!(white > std::max(2.0f * whites[whites.size() / 2], 0.5f * M))) continue;
    size_t below = 0, shared = 0;
    for (size_t k = r + 1; k <= r + kRun; ++k)
      for (const auto& c : info[k].cells) {
        ++below;
        bool level = false;
        for (size_t a = r - kRun; a < r && !level; ++a)
          for (const auto& d : info[a].cells) level = level || std::fabs(d.first - c.first) <= 1.0f;
        shared += level ? 1 : 0;
      }
    if (3 * shared > below) continue;
    return (info[r - 1].bottom + head.top) / 2;
  }
  return std::nullopt;
}

// A contents line's page number: up to five digits or lower-case roman,
// or up to four of a script's own figures, all of one kind ("२३").
bool folio_numeral(std::string_view t) {
  t = trim(t);
  if (t.empty() || t.size() > 12) return false;
  if (static_cast<unsigned char>(t[0]) >= 0x80) {
    const auto u = utf8_decode(t);
    if (u.size() > 4) return false;
    const int first = decimal_digit_value(u[0]);
    if (first < 0) return false;
    const char32_t zero = u[0] - static_cast<char32_t>(first);
    return std::all_of(u.begin(), u.end(), [&](char32_t c) {
      const int v = decimal_digit_value(c);
      return v >= 0 && c - static_cast<char32_t>(v) == zero;
    });
  }
  if (t.size() > 5) return false;
  bool digits = all_ascii_digits(t);
  bool roman = std::all_of(t.begin(), t.end(), [](char c) { return std::strchr("ivxlcdm", c) && c; });
  return digits || roman;
}

// A contents list or an index column: the right side of a vertical cut is
// only the page numbers or references (and the leaders before them) of lines
// on the left, each on a line's row. Cut apart, titles and numbers would
// read as two columns.

bool page_numbers_beside_lines(const std::vector<ProjectedItem>& items, const std::vector<size_t>& left,
                               const std::vector<size_t>& right, float row_tol) {
  if (right.size() < 2) return false;
  // Two numbers alone stand out past the rest only where the lines left
  // of them are contents lines too, most ending in their own page number
  // (a long title pushes its number out beyond the others').
  if (right.size() == 2) {
    size_t ending = 0;
    for (const auto& row : rows_by_top(items, left, row_tol)) {
      auto end = std::max_element(row.begin(), row.end(), [&](size_t a, size_t b) {
        return total_less(items[a].item.x, items[b].item.x);
      });
      if (end != row.end() && folio_numeral(items[*end].item.text)) ++ending;
    }
    // Or the two lines are a contents' two entries alone (a region a
    // white above and below cut from the rest), each opening with its
    // section's number. (An index's two terms over their leaders are left
    // be: the page's count of entries tells a change log beside them from
    // an index. A figure alone, a drawing's quadrants labelled "0 1" over
    // "2 3", is no entry, nor is a number before an entry's own number and
    // title: the page number of the column left of them cut off before its
    // gutter, "1" before "1.2 Beispiel".)
    auto entry_line = [&](std::vector<size_t> row) {
      std::sort(row.begin(), row.end(),
                [&](size_t a, size_t b) { return total_less(items[a].item.x, items[b].item.x); });
      const auto& first = items[row.front()].item.text;
      if (!opens_with_section_number(first)) return false;
      if (lettered_words(first) >= 1) return true;
      if (row.size() == 1) return false;
      const auto titled = [&](size_t i) { return lettered_words(items[i].item.text) >= 1; };
      return !opens_with_section_number(items[row[1]].item.text) ||
             std::none_of(row.begin() + 1, row.end(), titled);
    };
    const auto rows = rows_by_top(items, left, row_tol);
    if (ending < 3 && !(rows.size() == 2 && std::all_of(rows.begin(), rows.end(), entry_line))) return false;
  }
  // An index entry's references, set flush right as a contents line's
  // number is ("59, 60", "187–210").
  auto numeral = [](std::string_view t) {
    if (folio_numeral(t)) return true;
    t = trim(t);
    // The leader's last dot set close to a wide number is read with it
    // (". 103"), the rest of the leader dropped: the number is the entry's.
    if (t.starts_with(". ") && folio_numeral(t.substr(2))) return true;
    return t.size() <= 24 && page_references_text(t, "");
  };
  // The page's folio under the column, alone below all its lines, may
  // stand on the right as well. One of the count ("101 / 105") is no
  // entry's reference wherever it stands below them.
  auto of_count = [](std::string_view t) {
    t = trim(t);
    return t.size() <= 12 && t.find('/') != std::string_view::npos &&
           std::all_of(t.begin(), t.end(),
                       [](char c) { return (c >= '0' && c <= '9') || c == '/' || c == ' '; });
  };
  float lowest = -std::numeric_limits<float>::infinity();
  for (size_t l : left) lowest = fmax_nan(lowest, items[l].item.y + std::max(items[l].item.height, 0.0f));
  // The numbers' column may stand under a heading of its own over the
  // first entry ("Section Page" over a woven program's contents).
  float highest = std::numeric_limits<float>::infinity();
  for (size_t l : left) highest = fmin_nan(highest, items[l].item.y);
  auto column_head = [&](const TextItem& n) {
    const auto t = trim(n.text);
    return n.y + std::max(n.height, 0.0f) <= highest + row_tol && lettered_words(t) >= 1 &&
           lettered_words(t) <= 3 && t.size() <= 24 &&
           std::none_of(t.begin(), t.end(), [](char c) { return is_ascii_digit(c); });
  };
  size_t numerals = 0, folios = 0, heads = 0;
  for (size_t r : right) {
    const auto& n = items[r].item;
    if (column_head(n) && ++heads == 1) continue;
    bool number = numeral(n.text);
    if (!number && !dot_leader(n.text) && !of_count(n.text)) return false;
    bool titled = std::any_of(left.begin(), left.end(), [&](size_t l) {
      const auto& it = items[l].item;
      return std::fabs(it.y - n.y) <= row_tol && it.x + std::max(it.width, 0.0f) < n.x;
    });
    if (!titled) {
      bool below = of_count(n.text) ? n.y > lowest : folio_numeral(n.text) && n.y > lowest + 2 * row_tol;
      if (!below || ++folios > 1) return false;
      continue;
    }
    numerals += number;
  }
  return numerals >= std::min<size_t>(right.size(), 3);
}

// A value set flush right at the end of each of a few lines (a list's
// items each with its counter's value pushed to the margin, "Counter name:
// table  2.0"): the right side is a figure alone on each of its rows ("2",
// "2.0", "1.1.0.0"), each row's line of words left of it, the figures
// ending at one x. A column of text holds more than figures and does not
// end at one edge.
static bool values_ending_lines(const std::vector<ProjectedItem>& items, const std::vector<size_t>& left,
                                const std::vector<size_t>& right, float row_tol) {
  if (right.size() < 3) return false;
  auto figure = [](std::string_view t) {
    t = trim(t);
    if (t.empty() || t.size() > 12 || !is_ascii_digit(t.front()) || !is_ascii_digit(t.back())) return false;
    for (size_t c = 0; c < t.size(); ++c)
      if (!is_ascii_digit(t[c]) && !(t[c] == '.' && t[c + 1] != '.')) return false;
    return true;
  };
  float lo = std::numeric_limits<float>::infinity(), hi = -lo;
  for (const auto& row : rows_by_top(items, right, row_tol)) {
    if (row.size() != 1) return false;
    const auto& n = items[row.front()].item;
    if (!figure(n.text)) return false;
    // The piece right before it is the line's words: a table's figure
    // after a figure is a cell of its own column.
    const TextItem* before = nullptr;
    for (size_t l : left) {
      const auto& it = items[l].item;
      const float end = it.x + std::max(it.width, 0.0f);
      if (std::fabs(it.y - n.y) <= row_tol && end < n.x && (!before || end > before->x + before->width))
        before = &it;
    }
    if (!before || lettered_words(before->text) < 2) return false;
    const float end = n.x + std::max(n.width, 0.0f);
    lo = std::min(lo, end), hi = std::max(hi, end);
  }
  return hi - lo <= 1.0f;
}

// Options each with its default set flush right on the option's line
// ("width ... default=0pt", "Default: arabic"), the option's description on
// the rows under it, none of them reaching the defaults: the white down
// between names and defaults reads as a gutter, and all the defaults read
// after the block. The right side is one short text on each of two rows or
// more, each level with a line of the left starting where the others do,
// most ending at one edge; the left holds rows of its own between any two
// of them. A column of text fills the rows between its lines.
static bool defaults_ending_option_lines(const std::vector<ProjectedItem>& items,
                                         const std::vector<size_t>& left, const std::vector<size_t>& right,
                                         float row_tol, float M) {
  if (right.size() < 2 || left.size() < 2 * right.size()) return false;
  const auto rrows = rows_by_top(items, right, row_tol);
  const auto lrows = rows_by_top(items, left, row_tol);
  if (rrows.size() < 2 || lrows.size() < 2 * rrows.size()) return false;
  // Each row's top, read once for the rows level with others.
  auto tops = [&](const auto& rows) {
    std::vector<float> out;
    out.reserve(rows.size());
    for (const auto& row : rows) out.push_back(row_top(items, row));
    return out;
  };
  const std::vector<float> rtops = tops(rrows), ltops = tops(lrows);
  std::vector<float> ends;
  std::optional<float> key_x;
  std::optional<size_t> first_row, last_row;
  for (size_t rr = 0; rr < rrows.size(); ++rr) {
    const auto& row = rrows[rr];
    float mn = std::numeric_limits<float>::infinity(), mx = -mn;
    size_t chars = 0, letters = 0;
    for (size_t k : row) {
      const auto& it = items[k].item;
      mn = fmin_nan(mn, it.x), mx = fmax_nan(mx, it.x + std::max(it.width, 0.0f));
      chars += char_count(trim(it.text)), letters += letter_count(it.text);
    }
    if (!std::isfinite(mn) || chars > 30 || letters < 3) return false;
    const float top = rtops[rr];
    // The option's line: the left row level with it, ending a wide white
    // before it.
    std::optional<size_t> level;
    for (size_t r = 0; r < lrows.size() && !level; ++r)
      if (std::fabs(ltops[r] - top) <= row_tol) level = r;
    if (!level) return false;
    float start = std::numeric_limits<float>::infinity(), end = -start;
    std::vector<std::pair<float, float>> spans;
    for (size_t k : lrows[*level]) {
      const auto& it = items[k].item;
      start = fmin_nan(start, it.x), end = fmax_nan(end, it.x + std::max(it.width, 0.0f));
      spans.push_back({it.x, it.x + std::max(it.width, 0.0f)});
    }
    if (!(end + 2.0f * M < mn)) return false;
    // A table's row: the line's own pieces stand wide apart, in columns.
    std::sort(spans.begin(), spans.end(), total_less_pair);
    float reach = -std::numeric_limits<float>::infinity();
    for (const auto& [a, b] : spans) {
      if (std::isfinite(reach) && a - reach > 2.0f * M) return false;
      reach = fmax_nan(reach, b);
    }
    if (key_x && std::fabs(*key_x - start) > 1.0f) return false;
    key_x = start;
    if (last_row && *level < *last_row + 2) return false;
    if (!first_row) first_row = level;
    last_row = level;
    ends.push_back(mx);
  }
  const float edge = *std::max_element(ends.begin(), ends.end());
  size_t flush = 0;
  for (float e : ends) {
    if (e < edge - 2.0f * M) return false;
    if (e >= edge - 1.0f) ++flush;
  }
  // Two are the foot of such a list cut off entry by entry: both flush.
  if (ends.size() < 3 ? flush != ends.size() : 3 * flush < 2 * ends.size()) return false;
  // The descriptions hang under their options, set in from the names (a
  // note in the margin stands out left of them): an algorithm's lines,
  // numbered at one edge, keep their comments apart. An option between
  // them has its default at the edge, on the right or, reaching over the
  // white, on the left.
  for (size_t r = *first_row + 1; r < *last_row; ++r) {
    float start = std::numeric_limits<float>::infinity();
    const TextItem* last = nullptr;
    for (size_t k : lrows[r]) {
      const auto& it = items[k].item;
      start = fmin_nan(start, it.x);
      if (!last || it.x > last->x) last = &it;
    }
    if (!(start >= *key_x - 1.0f && start < *key_x + M)) continue;
    const float top = ltops[r];
    const bool beside =
        std::any_of(rtops.begin(), rtops.end(), [&](float t) { return std::fabs(t - top) <= row_tol; });
    const bool own = lrows[r].size() >= 2 && last->x > start + 2.0f * M &&
                     std::fabs(last->x + std::max(last->width, 0.0f) - edge) <= 1.0f;
    if (std::fabs(start - *key_x) > 1.0f || !(beside || own)) return false;
  }
  // Two columns of contents: the left one's entries end in page numbers
  // set a white after their titles.
  for (const auto& row : lrows) {
    const TextItem *last = nullptr, *before = nullptr;
    for (size_t k : row) {
      const auto& it = items[k].item;
      if (!last || it.x > last->x) before = last, last = &it;
      else if (!before || it.x > before->x) before = &it;
    }
    if (before && is_line_number_text(trim(last->text)) &&
        last->x - (before->x + std::max(before->width, 0.0f)) >= M)
      return false;
  }
  // A listing with what it prints set beside its lines: the left's lines
  // are all code, the right's pieces are not.
  bool listing = true;
  for (size_t r = *first_row; r <= *last_row && listing; ++r)
    for (size_t k : lrows[r]) listing &= mostly_typewriter(items[k].item);
  bool printed = true;
  for (size_t k : right) printed &= !mostly_typewriter(items[k].item);
  return !(listing && printed);
}

// A contents entry of two or three lines, its title's first line justified
// out to the column's edge and its page number alone at the end of the
// last: a word space stretched wide in the first line and the white before
// the number line up as a gap. The part right of it ends in the number on
// the last row, the rows over it are words ending about where it starts, and no row
// of the part left of it ends in a page number, as a column of entries'
// rows would.
static bool contents_entry_justified_across(const std::vector<ProjectedItem>& items,
                                            const std::vector<size_t>& left, const std::vector<size_t>& right,
                                            float row_tol) {
  auto lrows = rows_by_top(items, left, row_tol), rrows = rows_by_top(items, right, row_tol);
  if (rrows.size() < 2 || rrows.size() > 3 || lrows.size() != rrows.size()) return false;
  for (size_t r = 0; r < rrows.size(); ++r)
    if (std::fabs(items[lrows[r][0]].item.y - items[rrows[r][0]].item.y) > row_tol) return false;
  // A page number ends its row; the section's number opens it.
  for (const auto& row : lrows) {
    auto end = std::max_element(row.begin(), row.end(), [&](size_t a, size_t b) {
      return total_less(items[a].item.x, items[b].item.x);
    });
    if (row.size() > 0 && folio_numeral(items[*end].item.text)) return false;
  }
  const auto& last = rrows.back();
  if (last.size() != 1 || !folio_numeral(items[last[0]].item.text)) return false;
  const auto& number = items[last[0]].item;
  const float end = number.x + std::max(number.width, 0.0f);
  for (size_t r = 0; r + 1 < rrows.size(); ++r) {
    float reach = -std::numeric_limits<float>::infinity();
    for (size_t k : rrows[r]) {
      const auto& it = items[k].item;
      if (folio_numeral(it.text)) return false;
      reach = fmax_nan(reach, it.x + std::max(it.width, 0.0f));
    }
    // Justified: the first lines end about where the number starts (the
    // title's measure stops short of the numbers' box).
    const float h = std::max(number.height, 1.0f);
    if (!(reach >= number.x - 2.0f * h && reach <= end + h)) return false;
  }
  return true;
}

// Displayed formulas, each numbered at the right margin: the right side of
// a vertical cut is only their numbers ("(3)", "(2.1a)"), each on the row
// of a formula's run on the left. Cut apart, the numbers read as a column
// after the formulas. A formula too wide for the number beside it ends at
// the margin, its last term past the cut, and takes its number on a row
// of its own under it, flush right as the term is.
bool equation_numbers_beside_displays(const std::vector<ProjectedItem>& items,
                                      const std::vector<size_t>& left, const std::vector<size_t>& right,
                                      float row_tol) {
  if (right.size() < 2) return false;
  auto beside = [&](const TextItem& n, bool same_base) {
    return std::any_of(left.begin(), left.end(), [&](size_t l) {
      const auto& it = items[l].item;
      const bool row = same_base
                           ? std::fabs(it.y + it.height - (n.y + n.height)) <= row_tol
                           : it.y < n.y + std::max(n.height, 0.0f) && n.y < it.y + std::max(it.height, 0.0f);
      return row && it.x + std::max(it.width, 0.0f) < n.x;
    });
  };
  auto numbered = [&](const TextItem& n) { return is_equation_number(trim(n.text)) && beside(n, true); };
  // The last term of a formula on the left's row and its number alone
  // under it, a line's height at most, their right ends together.
  auto dropped = [&](const TextItem& term, const TextItem& n) {
    const float h = std::max(n.height, 1.0f), gap = n.y - (term.y + std::max(term.height, 0.0f));
    return !is_equation_number(trim(term.text)) && is_equation_number(trim(n.text)) && beside(term, false) &&
           !beside(n, false) && gap >= -0.25f * h && gap <= 1.5f * h &&
           std::fabs((term.x + term.width) - (n.x + n.width)) <= h;
  };
  size_t plain = 0;
  for (size_t r : right) {
    const auto& n = items[r].item;
    if (numbered(n)) {
      ++plain;
      continue;
    }
    if (!std::any_of(right.begin(), right.end(), [&](size_t o) {
          return o != r && (dropped(n, items[o].item) || dropped(items[o].item, n));
        }))
      return false;
  }
  return plain > 0;
}

// A section's number: six characters at most, digits and points, led by a
// digit or, where `lettered`, by a capital too (an appendix's "A.2").
static bool section_number(std::string_view t, bool lettered) {
  auto u = utf8_decode(trim(t));
  if (u.empty() || u.size() > 6) return false;
  if (!(u[0] >= U'0' && u[0] <= U'9') && !(lettered && u[0] >= U'A' && u[0] <= U'Z')) return false;
  return std::all_of(u.begin() + 1, u.end(),
                     [](char32_t c) { return (c >= U'0' && c <= U'9') || c == U'.'; });
}

// A listing's line numbers down its left, one after another, each beside
// its line of typewriter code on the same row: a listing carried over from
// the page before may open indented, the numbers then standing well apart
// from every line of it, and cut apart they read as a column of figures
// before the code. A numbered blank line has no code beside its number.
// A name in the margin, one word on a row of no number, may stand over the
// numbers (a macro's key described beside its code): when it reaches as
// far as they do, the white left of the code is the only cut; so may a
// subsection's number, its title past the cut. `least`: the fewest pieces
// `left` holds.
bool listing_numbers_beside_code(const std::vector<ProjectedItem>& items, const std::vector<size_t>& left,
                                 const std::vector<size_t>& right, size_t least) {
  if (left.size() < least) return false;
  auto margin_name = [](std::string_view t) {
    return !t.empty() && t.size() <= 32 && !(t[0] >= '0' && t[0] <= '9') &&
           t.find_first_of(" \t") == std::string_view::npos;
  };
  std::vector<const TextItem*> names;
  // A number, and whether its line's code is glued to it ("79 }": a line
  // at the margin reaches into the numbers' column).
  struct Number {
    const TextItem* item;
    int value;
    bool glued;
  };
  std::vector<Number> numbers;
  // Up to five figures: a large package's code runs past ten thousand
  // lines. The figures a run opens with, counted to one past that.
  constexpr size_t kMostFigures = 5;
  auto leading_figures = [](std::string_view t) {
    size_t d = 0;
    while (d < t.size() && d <= kMostFigures && t[d] >= '0' && t[d] <= '9') ++d;
    return d;
  };
  // A section's number ("2.29") at the text's left edge, its title on its
  // row past the cut: a head between two stretches of the listing, whose
  // number stands over the line numbers as a margin's name does.
  auto heading_number = [&](const TextItem& n, std::string_view t) {
    if (!section_number(t, false) || t.find('.') == std::string_view::npos) return false;
    return std::any_of(right.begin(), right.end(), [&](size_t r) {
      const auto& c = items[r].item;
      return std::fabs(c.y - n.y) <= 0.25f * std::max(n.height, 1.0f) && c.x > n.x &&
             !mostly_typewriter(c) && lettered_words(c.text) > 0;
    });
  };
  // Such numbers, and a numbered list's labels ("1.") hung out at the
  // text's edge, their items' words past the cut, are counted apart from
  // the names: a running head's and a list's may stand over one listing.
  std::vector<const TextItem*> labels;
  // A line of code at the listing's least indent, short enough to stand
  // short of the cut (a closing "\fi" after a page of deeper lines), is
  // its number's line on this side: on a number's row, past its end.
  auto number_on_row = [&](const TextItem& c) -> const TextItem* {
    if (!mostly_typewriter(c) || leading_figures(trim(c.text)) > 0) return nullptr;
    const float mid = c.y + std::max(c.height, 0.0f) / 2;
    for (size_t l : left) {
      const auto& n = items[l].item;
      const auto t = trim(n.text);
      if (&n != &c && !t.empty() && leading_figures(t) == t.size() && t.size() <= kMostFigures &&
          mid >= n.y && mid <= n.y + std::max(n.height, 0.0f) && c.x > n.x + std::max(n.width, 0.0f))
        return &n;
    }
    return nullptr;
  };
  std::vector<const TextItem*> with_code_here;
  for (size_t l : left) {
    const auto& n = items[l].item;
    auto t = trim(n.text);
    const size_t d = leading_figures(t);
    if (const TextItem* number = d == 0 ? number_on_row(n) : nullptr) {
      with_code_here.push_back(number);
      // More than two settle it (below): stop before the rest is scanned.
      if (with_code_here.size() > 2) return false;
      continue;
    }
    if (d == 0 && margin_name(t)) {
      names.push_back(&n);
      continue;
    }
    if (d > 0 && heading_number(n, t)) {
      labels.push_back(&n);
      continue;
    }
    // Glued on without a space, a brace or a command opens the code ("226}").
    if (d == 0 || d > kMostFigures || (d < t.size() && t[d] != ' ' && !opens_code_touching(t[d]))) return false;
    numbers.push_back({&n, std::stoi(std::string(t.substr(0, d))), d < t.size()});
  }
  if (names.size() > 2 || (names.size() + labels.size()) * 2 > numbers.size()) return false;
  // Only a few such lines: a side whose numbers all have their code beside
  // them is a listing of its own (an example's output numbered beside its
  // source).
  if (with_code_here.size() > 2 || with_code_here.size() * 4 > numbers.size()) return false;
  // A name's row holds no number: a name beside a number is a column of
  // text. Nor does a label's.
  names.insert(names.end(), labels.begin(), labels.end());
  for (const auto* m : names) {
    const float top = m->y, bottom = m->y + std::max(m->height, 0.0f);
    for (const auto& nb : numbers)
      if (nb.item->y < bottom && nb.item->y + std::max(nb.item->height, 0.0f) > top) return false;
  }
  std::sort(numbers.begin(), numbers.end(),
            [](const Number& a, const Number& b) { return total_less(a.item->y, b.item->y); });
  // The numbers glued to lines long enough to stand past the cut ("83
  // \tcbset{%" at the margin) are on its other side, between the rest.
  std::vector<int> glued_beyond;
  for (size_t r : right) {
    auto t = trim(items[r].item.text);
    const size_t d = leading_figures(t);
    const auto& it = items[r].item;
    // The number may be in the text's face, its run's code in typewriter.
    // A guard line ("4965 ⟨/lang1⟩") is set in italics between its angle
    // brackets, no typewriter at all.
    bool code = item_style(it).code || (!it.spans.empty() && item_style(it.spans.back()).code);
    if (!code && d + 1 < t.size()) {
      const auto rest = trim(t.substr(d + 1));
      code = opens_guard(rest) && closes_guard(rest);
    }
    if (d > 0 && d <= kMostFigures && d + 1 < t.size() && t[d] == ' ' && code)
      glued_beyond.push_back(std::stoi(std::string(t.substr(0, d))));
  }
  auto beyond = [&](int v) {
    return std::find(glued_beyond.begin(), glued_beyond.end(), v) != glued_beyond.end();
  };
  size_t beside_code = 0, blank = 0, beside_ideographs = 0;
  for (size_t k = 0; k < numbers.size(); ++k) {
    const auto& n = *numbers[k].item;
    if (k > 0) {
      if (numbers[k].value <= numbers[k - 1].value) return false;
      for (int v = numbers[k - 1].value + 1; v < numbers[k].value; ++v)
        if (!beyond(v)) return false;
    }
    if (numbers[k].glued) continue;
    if (std::find(with_code_here.begin(), with_code_here.end(), &n) != with_code_here.end()) {
      ++beside_code;
      continue;
    }
    const float mid = n.y + std::max(n.height, 0.0f) / 2;
    bool beside = std::any_of(right.begin(), right.end(), [&](size_t r) {
      const auto& c = items[r].item;
      return mid >= c.y && mid <= c.y + std::max(c.height, 0.0f) && c.x > n.x + std::max(n.width, 0.0f) &&
             mostly_typewriter(c);
    });
    if (beside) {
      ++beside_code;
      continue;
    }
    // A typewriter face has no Chinese: a listing's line of Chinese alone
    // (a declaration's text in a class's source) is set in the text's face.
    // Such lines are the listing's between its code lines, fewer than they.
    const bool ideographs = std::any_of(right.begin(), right.end(), [&](size_t r) {
      const auto& c = items[r].item;
      return mid >= c.y && mid <= c.y + std::max(c.height, 0.0f) && c.x > n.x + std::max(n.width, 0.0f) &&
             ideographs_only(c.text);
    });
    if (ideographs) {
      ++beside_ideographs;
      continue;
    }
    // A numbered blank line has nothing at all beside its number. The next
    // line's box, taller than the number's where its face reaches higher,
    // may touch the number's foot by a fraction of a point: that is no
    // text on the number's row.
    const float top = n.y, bottom = n.y + std::max(n.height, 0.0f);
    const float touch = 0.15f * std::max(n.height, 0.0f);
    bool alone = std::none_of(right.begin(), right.end(), [&](size_t r) {
      const auto& c = items[r].item;
      return std::min(bottom, c.y + std::max(c.height, 0.0f)) - std::max(top, c.y) > touch;
    });
    if (!alone) return false;
    ++blank;
  }
  return beside_code >= 2 && blank < beside_code && beside_ideographs < beside_code;
}

// A margin column over a numbered listing's line numbers (a command's name
// and dates over the numbers, the code right of both): the white left of
// the code parts the margin from the code, and the numbers, at the margin's
// right edge and on no row of its own text, go with the code they number.
// Moves them from `left` to `right`; returns whether any went.
bool numbers_go_with_their_code(const std::vector<ProjectedItem>& items, std::vector<size_t>& left,
                                std::vector<size_t>& right) {
  std::vector<size_t> numbers, rest;
  for (size_t l : left) {
    auto t = trim(items[l].item.text);
    (!t.empty() && t.size() <= 4 && all_ascii_digits(t) ? numbers : rest).push_back(l);
  }
  if (numbers.size() < 3 || rest.empty() || !listing_numbers_beside_code(items, numbers, right)) return false;
  auto right_of = [&](size_t i) { return items[i].item.x + std::max(items[i].item.width, 0.0f); };
  float numbers_right = -std::numeric_limits<float>::infinity();
  for (size_t k : numbers) numbers_right = std::max(numbers_right, right_of(k));
  for (size_t r : rest) {
    const auto& it = items[r].item;
    if (right_of(r) > numbers_right + 1.0f) return false;
    for (size_t k : numbers) {
      const auto& n = items[k].item;
      if (n.y < it.y + std::max(it.height, 0.0f) && n.y + std::max(n.height, 0.0f) > it.y) return false;
    }
  }
  left = std::move(rest);
  right.insert(right.end(), numbers.begin(), numbers.end());
  return true;
}

// Whether line numbers, (height, value) pairs, sorted here top down,
// count 1, 2, 3, ... down the page; no numbers count nothing.
bool numbered_from_one(std::vector<std::pair<float, int>>& numbers) {
  std::sort(numbers.begin(), numbers.end());
  if (numbers.empty() || numbers[0].second != 1) return false;
  for (size_t k = 1; k < numbers.size(); ++k)
    if (numbers[k].second != numbers[k - 1].second + 1) return false;
  return true;
}

// A block's pieces parted into its line numbers (where each stands, its
// value) and the rest, and whether the rest is all set in a code face.
struct PartedLineNumbers {
  std::vector<std::pair<float, int>> numbers;
  std::vector<size_t> rest;
  bool all_code = true;
};
PartedLineNumbers part_line_numbers(const std::vector<ProjectedItem>& items,
                                    const std::vector<size_t>& side) {
  PartedLineNumbers out;
  for (size_t i : side) {
    const auto& it = items[i].item;
    auto t = trim(it.text);
    if (is_line_number_text(t)) {
      out.numbers.push_back({it.y, std::stoi(std::string(t))});
      continue;
    }
    out.all_code = out.all_code && item_style(it).code;
    out.rest.push_back(i);
  }
  return out;
}

// Two blocks of typewriter lines side by side, the white of the cut
// between them, one running at least two lines longer than the other: a
// verbatim text beside the source that made it (each may carry its own
// line numbers). Their rows meet where the shorter block stands, so the
// region looks like a sparse table; read across it, each line of the one
// runs into a line of the other. Each block numbers its own lines, or
// one does and every line of the shorter one has a line of the other
// beside it: a listing parted at its indent has its numbers on one side
// only and its shallow lines between the deep ones, never beside them; a
// table set in one listing, its columns aligned by spaces, numbers none.
bool code_blocks_side_by_side(const std::vector<ProjectedItem>& items, const std::vector<size_t>& left,
                              const std::vector<size_t>& right, float row_tol) {
  // A side's code, and whether its line numbers count 1, 2, 3, ... down it.
  auto code_of = [&](const std::vector<size_t>& side, std::vector<size_t>& code, bool& numbered) {
    auto parted = part_line_numbers(items, side);
    if (!parted.all_code) return false;
    code = std::move(parted.rest);
    numbered = parted.numbers.size() >= 2 && numbered_from_one(parted.numbers);
    return true;
  };
  std::vector<size_t> a, b;
  bool a_numbered = false, b_numbered = false;
  if (!code_of(left, a, a_numbered) || !code_of(right, b, b_numbered)) return false;
  size_t na = rows_by_top(items, a, row_tol).size(), nb = rows_by_top(items, b, row_tol).size();
  if (na < 2 || nb < 2 || std::max(na, nb) < std::min(na, nb) + 2) return false;
  if (a_numbered && b_numbered) return true;
  if (!a_numbered && !b_numbered) return false;
  const auto& shorter = na < nb ? a : b;
  const auto& longer = na < nb ? b : a;
  return std::all_of(shorter.begin(), shorter.end(), [&](size_t i) {
    const auto& s = items[i].item;
    float h = std::max(s.height, 0.0f);
    return h > 0 && std::any_of(longer.begin(), longer.end(), [&](size_t j) {
             const auto& l = items[j].item;
             float overlap = std::min(s.y + h, l.y + std::max(l.height, 0.0f)) - std::max(s.y, l.y);
             return overlap > 0.25f * h;
           });
  });
}

// What an entry says beside its number list: words ending on a letter, no
// figures (an index's leaders and pages, a table's values, are not).
bool worded_entry(std::string_view text) {
  auto u = utf8_decode(trim(text));
  if (u.empty() || !is_alpha(u.back())) return false;
  return std::none_of(u.begin(), u.end(), [](char32_t c) { return c >= U'0' && c <= U'9'; });
}

// A trimmed label whose last word is one character and its point
// ("Appendix D.", "Chapter 4.").
static bool pointed_label(std::string_view t) {
  return t.size() >= 4 && t.back() == '.' && t[t.size() - 3] == ' ' && t[t.size() - 2] != ' ';
}

// A contents entry's number as it opens the entry: a section's ("2.1"), a
// lettered one with its point ("C.1"), or one letter or figure after a
// word, its point after it or not ("Appendix B", "付録 C", "Chapter 4.").
static bool contents_entry_number(std::string_view text) {
  const auto t = trim(text);
  if (section_number(t, false)) return true;
  if (section_number(t, true) && t.find('.') != std::string_view::npos) return true;
  const size_t sp = t.rfind(' ');
  if (sp == std::string_view::npos) return false;
  const auto word = trim(t.substr(0, sp));
  auto letter = t.substr(sp + 1);
  if (pointed_label(t)) letter.remove_suffix(1);
  return !word.empty() && word.find(' ') == std::string_view::npos && lettered_words(word) == 1 &&
         letter.size() == 1 && section_number(letter, true);
}

// A contents page's section numbers ("1", "2", "A.3") down its left edge,
// each a little before its entry's title on the same row, with entries of
// their own (subsections set further in) on the rows between, or every row
// ending in its page number: the white after the numbers is no column's.
// Cut apart, the numbers read as a column before the entries. Line numbers
// in a margin stand beside every line, and a listing's lines end in no page
// number. The contents' head may stand over the numbers alone on its row
// (a chapter's own contents under "Contents").
bool section_numbers_beside_titles(const std::vector<ProjectedItem>& items, const std::vector<size_t>& left,
                                   const std::vector<size_t>& right, float row_tol, float M) {
  if (left.size() < 2 || right.size() < left.size()) return false;
  auto beside = [&](const TextItem& a, size_t r) { return std::fabs(items[r].item.y - a.y) <= row_tol; };
  std::vector<size_t> numbers, heads;
  for (size_t l : left) {
    const auto& n = items[l].item;
    if (!contents_entry_number(n.text)) {
      if (std::any_of(right.begin(), right.end(), [&](size_t r) { return beside(n, r); })) return false;
      heads.push_back(l);
      continue;
    }
    // A label with its point after its letter ("Appendix D.") is set in
    // a box of its own width, its title often well after it.
    const bool pointed = pointed_label(trim(n.text));
    bool titled = false;
    for (size_t r : right) {
      const auto& it = items[r].item;
      float gap = it.x - (n.x + std::max(n.width, 0.0f));
      if (beside(n, r) && gap >= 0 && gap <= (pointed ? 8 : 3) * M) titled = true;
    }
    if (!titled) return false;
    numbers.push_back(l);
  }
  if (numbers.size() < 2) return false;
  for (size_t h : heads)
    for (size_t l : numbers)
      if (!(items[h].item.y + std::max(items[h].item.height, 0.0f) <= items[l].item.y + row_tol))
        return false;
  // Rows on the right without a number: the entries between the sections.
  const auto rows = rows_by_top(items, right, row_tol);
  if (heads.empty() && rows.size() > numbers.size()) return true;
  // Without them, numbers of subsections ("1.1.3"), three or more, each
  // level with its title are headings set one under another with no text
  // between (a skeleton's sections): a margin's line numbers have no point.
  auto dotted = [&](size_t l) {
    const std::string_view t = trim(items[l].item.text);
    const size_t dot = t.find('.');
    return dot != std::string_view::npos && dot + 1 < t.size() && t[dot + 1] >= '0' && t[dot + 1] <= '9';
  };
  if (heads.empty() && numbers.size() >= 3 && std::all_of(numbers.begin(), numbers.end(), dotted))
    return true;
  // Or each row a contents entry: its title, then its page number last.
  return std::all_of(rows.begin(), rows.end(), [&](const std::vector<size_t>& row) {
    if (row.size() < 2) return false;
    size_t last = row.front();
    for (size_t r : row)
      if (items[r].item.x > items[last].item.x) last = r;
    return is_line_number_text(trim(items[last].item.text)) &&
           std::any_of(row.begin(), row.end(),
                       [&](size_t r) { return r != last && lettered_words(items[r].item.text) > 0; });
  });
}

// A heading's number alone on the left ("H", "A.2", "3") and its title on
// the right, the two alone on the top row of each side, the cut at `pos`
// running through the title, both in one size larger than most of the
// region's text, a few ems apart, and under them rows of a table's two
// columns, three at least and most of the left side's pieces on a row with
// one on the right: the white between the table's columns ran up under the
// title. Cut apart, the number headed the table's first column and the
// title its second. A chapter's number hung in the margin, a tag or two
// beside the text under it, is left to the cut.
bool heading_number_beside_its_title(const std::vector<ProjectedItem>& items, const std::vector<size_t>& left,
                                     const std::vector<size_t>& right, float pos, float row_tol) {
  std::vector<size_t> numbers;
  for (size_t l : left)
    if (section_number(items[l].item.text, true)) numbers.push_back(l);
  if (numbers.empty()) return false;
  auto size_of = [&](size_t i) {
    const auto& it = items[i].item;
    return it.rendered_size.value_or(it.font_size.value_or(0.0f));
  };
  std::vector<std::pair<float, size_t>> sizes;
  for (const auto* side : {&left, &right})
    for (size_t i : *side) sizes.push_back({size_of(i), char_count(items[i].item.text)});
  const float body = weighted_median(std::move(sizes));
  if (!(body > 0)) return false;
  auto top = [&](const std::vector<size_t>& side) {
    float y = std::numeric_limits<float>::infinity();
    for (size_t i : side)
      if (std::isfinite(items[i].item.y)) y = std::min(y, items[i].item.y);
    return y;
  };
  const float top_left = top(left), top_right = top(right);
  auto on_row = [&](const std::vector<size_t>& side, float y) {
    size_t n = 0;
    for (size_t i : side) n += std::fabs(items[i].item.y - y) <= row_tol;
    return n;
  };
  for (size_t l : numbers) {
    const auto& n = items[l].item;
    const float size = size_of(l);
    if (!(size > 1.2f * body) || n.y > top_left + row_tol || n.y > top_right + row_tol) continue;
    if (on_row(left, n.y) != 1 || on_row(right, n.y) != 1) continue;
    bool titled = false;
    for (size_t r : right) {
      const auto& t = items[r].item;
      float gap = t.x - (n.x + std::max(n.width, 0.0f));
      if (std::fabs(t.y - n.y) <= row_tol && gap >= 0 && gap <= 3 * size && t.x < pos &&
          t.x + t.width > pos && std::fabs(size_of(r) - size) <= 0.05f * size && lettered_words(t.text) > 0)
        titled = true;
    }
    if (!titled) continue;
    size_t rows = 0, others = 0;
    for (size_t k : left) {
      if (k == l) continue;
      ++others;
      if (on_row(right, items[k].item.y) > 0) ++rows;
    }
    return rows >= 3 && 2 * rows >= others;
  }
  return false;
}

// A few rows (a heading over its subheading) where a piece on the left has
// its row's next piece on the right no further off than a word space of
// their type (a quarter of an em between a CJK heading's "第" and its
// number): the white is within one line, no gutter's. A gutter, a margin or
// a table's columns stand wider apart than that; a page of narrow columns
// or of formulas set in pieces is left to the cut.
bool cut_within_a_line(const std::vector<ProjectedItem>& items, const std::vector<size_t>& left,
                       const std::vector<size_t>& right, float row_tol) {
  if (rows_by_top(items, left, row_tol).size() > 3 || rows_by_top(items, right, row_tol).size() > 3)
    return false;
  std::vector<std::pair<float, size_t>> by_y;
  for (size_t r : right)
    if (std::isfinite(items[r].item.y) && items[r].item.height > 0) by_y.push_back({items[r].item.y, r});
  if (by_y.empty()) return false;
  std::sort(by_y.begin(), by_y.end());
  float tallest = 0;
  for (const auto& e : by_y) tallest = std::max(tallest, items[e.second].item.height);
  for (size_t l : left) {
    const auto& a = items[l].item;
    float ha = a.height;
    if (!(ha > 0) || !std::isfinite(a.y)) continue;
    float a_end = a.x + std::max(a.width, 0.0f);
    auto from = std::lower_bound(by_y.begin(), by_y.end(), std::make_pair(a.y - tallest, size_t(0)));
    for (auto at = from; at != by_y.end() && at->first <= a.y + ha; ++at) {
      const auto& b = items[at->second].item;
      float hb = b.height;
      float overlap = std::min(a.y + ha, b.y + hb) - std::max(a.y, b.y);
      if (!(overlap > 0.5f * std::min(ha, hb))) continue;
      float gap = b.x - a_end;
      if (gap >= 0 && gap < 0.3f * std::min(ha, hb)) return true;
    }
  }
  return false;
}

// A listing's comments set in a column of their own ("% 1", "# step"):
// three typewriter pieces or more right of the cut, every one opening with
// a comment sign and standing on a row with a typewriter line left of it.
// Cut apart, the code would read without them, and they without it.
static bool comments_beside_code(const std::vector<ProjectedItem>& items, const std::vector<size_t>& left,
                                 const std::vector<size_t>& right) {
  if (right.size() < 3) return false;
  auto code = [&](size_t i) { return item_style(items[i].item).code; };
  return std::all_of(right.begin(), right.end(), [&](size_t r) {
    const auto& b = items[r].item;
    const std::string_view t = trim(b.text);
    const bool comment = t.starts_with("%") || t.starts_with("#") || t.starts_with("//") ||
                         t.starts_with(";") || t.starts_with("--");
    return comment && code(r) && b.height > 0 && std::any_of(left.begin(), left.end(), [&](size_t l) {
             const auto& a = items[l].item;
             const float overlap = std::min(a.y + a.height, b.y + b.height) - std::max(a.y, b.y);
             return code(l) && overlap > 0.5f * std::min(a.height, b.height);
           });
  });
}

}  // namespace

// A listing's fields with their values aligned after the names ("title
// = {...}", "year = {1981}" in a bibliography database's entry): every row
// right of the cut opens with "=" in typewriter type beside a typewriter
// name on its row, or goes on in typewriter type with nothing left of it
// (a value wrapped under the one above), three rows of names at least. Cut
// apart, the names would read apart from their values.
bool assignments_beside_names(const std::vector<ProjectedItem>& items, const std::vector<size_t>& left,
                              const std::vector<size_t>& right, float row_tol) {
  auto code = [&](size_t i) { return item_style(items[i].item).code; };
  size_t named = 0;
  for (auto row : rows_by_top(items, right, row_tol)) {
    std::stable_sort(row.begin(), row.end(),
                     [&](size_t a, size_t b) { return total_less(items[a].item.x, items[b].item.x); });
    if (!std::all_of(row.begin(), row.end(), code)) return false;
    const auto& first = items[row.front()].item;
    const bool beside = std::any_of(left.begin(), left.end(), [&](size_t l) {
      const auto& a = items[l].item;
      return code(l) && std::fabs(a.y - first.y) <= row_tol && a.x + std::max(a.width, 0.0f) < first.x;
    });
    if (!beside) continue;
    if (!trim(first.text).starts_with("=")) return false;
    ++named;
  }
  return named >= 3;
}

namespace {

// Past the cut only closing braces or brackets and stops ("},"), each on a
// row with a line of code before the cut: the ends of a listing's lines,
// aligned by their spaces one white past the code, no column of their own.
// A parenthesis alone closes an index's entry round a symbol as often.
bool closers_ending_code_lines(const std::vector<ProjectedItem>& items, const std::vector<size_t>& left,
                               const std::vector<size_t>& right) {
  if (right.size() < 2) return false;
  return std::all_of(right.begin(), right.end(), [&](size_t r) {
    const auto& c = items[r].item;
    const auto t = trim(c.text);
    if (t.empty() || t.find_first_not_of("}],;%") != std::string_view::npos) return false;
    const float mid = c.y + std::max(c.height, 0.0f) / 2;
    return std::any_of(left.begin(), left.end(), [&](size_t l) {
      const auto& o = items[l].item;
      return mid >= o.y && mid <= o.y + std::max(o.height, 0.0f) && o.x + std::max(o.width, 0.0f) <= c.x &&
             mostly_typewriter(o);
    });
  });
}

// Two or three rows whose pieces right of the cut are their ends, set
// flush with the region's right edge but each starting elsewhere (a value
// pushed to the right margin, a justified line's last words after a space
// stretched wide between Chinese and Latin words): each piece goes on
// from a piece of its row left of the cut in the same size, and one row
// is a line of words from the left edge on, its pieces no further apart
// than a stretched space. A column's lines, however short, start at its
// edge, and a table's rows are cells set apart; cut apart, the line would
// read in two places.
bool row_ends_past_the_cut(const std::vector<ProjectedItem>& items, const std::vector<size_t>& left,
                           const std::vector<size_t>& right, float row_tol) {
  auto rows = rows_by_top(items, right, row_tol);
  if (rows.size() < 2 || rows.size() > 3) return false;
  float lo = std::numeric_limits<float>::infinity(), hi = -lo, end_lo = lo, end_hi = -lo, h = 0;
  float edge = std::numeric_limits<float>::infinity();
  for (size_t l : left) edge = fmin_nan(edge, items[l].item.x);
  bool a_line = false;
  for (const auto& row : rows) {
    float start = std::numeric_limits<float>::infinity(), end = -start;
    const TextItem* first = nullptr;
    for (size_t k : row) {
      const auto& it = items[k].item;
      if (!first || it.x < first->x) first = &it;
      start = fmin_nan(start, it.x);
      end = fmax_nan(end, it.x + std::max(it.width, 0.0f));
    }
    if (!first || !(first->height > 0)) return false;
    const bool goes_on = std::any_of(left.begin(), left.end(), [&](size_t l) {
      const auto& a = items[l].item;
      const float overlap = std::min(a.y + a.height, first->y + first->height) - std::max(a.y, first->y);
      return overlap > 0.5f * std::min(a.height, first->height) &&
             std::fabs(a.height - first->height) <= 0.2f * std::max(a.height, first->height);
    });
    if (!goes_on) return false;
    // The row's pieces left of the cut, by their starts: a line of words
    // from the edge on, each white a space however stretched.
    std::vector<const TextItem*> own;
    for (size_t l : left) {
      const auto& a = items[l].item;
      const float overlap = std::min(a.y + a.height, first->y + first->height) - std::max(a.y, first->y);
      if (overlap > 0.5f * std::min(a.height, first->height)) own.push_back(&a);
    }
    std::stable_sort(own.begin(), own.end(),
                     [](const TextItem* a, const TextItem* b) { return total_less(a->x, b->x); });
    bool line = !own.empty() && std::fabs(own.front()->x - edge) <= 1.0f;
    for (size_t q = 0; line && q < own.size(); ++q) {
      const float next = q + 1 < own.size() ? own[q + 1]->x : first->x;
      line = next - (own[q]->x + std::max(own[q]->width, 0.0f)) <= 1.5f * first->height;
    }
    a_line = a_line || line;
    lo = std::min(lo, start);
    hi = std::max(hi, start);
    end_lo = std::min(end_lo, end);
    end_hi = std::max(end_hi, end);
    h = std::max(h, first->height);
  }
  return a_line && end_hi - end_lo <= 2.0f && hi - lo > 2.0f * h;
}

// Names in typewriter type set flush right in the left margin, each level
// with a line of the item list beside them (a package's keys, stacked down
// the margin where an item holds two, or one broken over two lines). Cut
// apart, the names read as one block before the whole list; cut across
// above each item whose mark has a stack beside it, each stack reads
// before its own item. Where a name stands over no line, or beside no
// item's mark but a paragraph's lines, the cut down stands: names beside
// prose are glued to their lines when the page is classified, but for
// stacks of them under a head (below).
struct MarginNameBands {
  float down;                // the white between the names and the text
  std::vector<float> across; // above each stack but the first, and above the first where text stands over it
};
std::optional<MarginNameBands> margin_name_bands(const std::vector<ProjectedItem>& items,
                                                 const std::vector<size_t>& left, const std::vector<size_t>& right,
                                                 float M) {
  if (left.size() < 2 || right.size() < left.size()) return std::nullopt;
  float edge_lo = std::numeric_limits<float>::infinity(), edge_hi = -edge_lo;
  for (size_t l : left) {
    const auto& n = items[l].item;
    const auto t = trim(n.text);
    if (!std::isfinite(n.y) || !std::isfinite(n.height)) return std::nullopt;
    if (items[l].rotated || t.empty() || t.size() > 40 || !mostly_typewriter(n) || lettered_words(t) == 0 ||
        lettered_words(t) > 3)
      return std::nullopt;
    edge_lo = std::min(edge_lo, n.x + n.width);
    edge_hi = std::max(edge_hi, n.x + n.width);
  }
  if (!(edge_hi - edge_lo <= 0.5f * M)) return std::nullopt;
  std::vector<std::pair<float, size_t>> by_y;
  size_t prose = 0;
  float text_left = std::numeric_limits<float>::infinity();
  for (size_t r : right) {
    const auto& it = items[r].item;
    if (!std::isfinite(it.y)) return std::nullopt;
    by_y.push_back({it.y, r});
    if (!mostly_typewriter(it) && lettered_words(it.text) >= 3) ++prose;
    text_left = std::min(text_left, it.x);
  }
  // The names end a few ems short of the text's left edge at most.
  if (2 * prose < right.size() || !(text_left - edge_hi > 0 && text_left - edge_hi <= 3 * M)) return std::nullopt;
  std::sort(by_y.begin(), by_y.end());
  std::vector<size_t> names(left);
  std::sort(names.begin(), names.end(), [&](size_t a, size_t b) { return items[a].item.y < items[b].item.y; });
  // The place in by_y of the line each name stands level with: each one's
  // middle within the other's height, the name set smaller than its line.
  std::vector<size_t> level;
  for (size_t l : names) {
    const auto& n = items[l].item;
    const float h = std::max(n.height, 0.0f), mid = n.y + h / 2;
    auto at = std::lower_bound(by_y.begin(), by_y.end(), std::make_pair(n.y - 2 * h - 1.0f, size_t(0)));
    for (; at != by_y.end() && at->first <= n.y + h; ++at) {
      const auto& it = items[at->second].item;
      const float it_h = std::max(it.height, 0.0f);
      if (mid >= it.y && mid <= it.y + it_h && it.y + it_h / 2 >= n.y && it.y + it_h / 2 <= n.y + h) break;
    }
    if (at == by_y.end() || at->first > n.y + h) return std::nullopt;
    const size_t k = static_cast<size_t>(at - by_y.begin());
    if (!level.empty() && k <= level.back()) return std::nullopt;
    level.push_back(k);
  }
  auto centre = [&](size_t k) {
    const auto& it = items[by_y[k].second].item;
    return it.y + std::max(it.height, 0.0f) / 2;
  };
  auto line_of = [&](size_t q) -> const TextItem& { return items[by_y[level[q]].second].item; };
  auto bulleted = [](std::string_view t) { return opens_with_bullet(t, true); };
  MarginNameBands out{(edge_hi + text_left) / 2, {}};
  // Text above the first stack's line.
  if (level.front() > 0 && centre(0) < line_of(0).y) out.across.push_back(line_of(0).y);
  // A stack starts where a line of the text stands between one name's line
  // and the next's.
  auto line_between = [&](size_t q) {
    for (size_t k = level[q - 1] + 1; k < level[q]; ++k)
      if (centre(k) > centre(level[q - 1]) + 0.5f * M && centre(k) < line_of(q).y) return true;
    return false;
  };
  if (!bulleted(line_of(0).text)) {
    // Names beside prose are glued to their paragraphs' lines when the
    // page is classified. But a head right over the first stack's line (a
    // section's, the names beside its first paragraph) is cut off above
    // them: cut apart down, the names read before the head. A later
    // stack beside a paragraph's indented first line then reads before
    // that paragraph; one beside a paragraph's inner lines stays with the
    // stack before it, the paragraph whole.
    //
    // A head opens with its section's number ("5.2.4", "II.3") at the
    // text's edge: its face may be named for its weight in no way the
    // style tells (LinLibertineTB), and a paragraph's bold words ("Warning:")
    // at that edge head nothing.
    auto numbered = [](std::string_view t) {
      t = trim(t);
      if (t.ends_with('.')) t.remove_suffix(1);
      if (t.empty() || t.size() > 12) return false;
      bool figures = false;
      for (size_t from = 0; from <= t.size();) {
        const size_t dot = std::min(t.find('.', from), t.size());
        const auto part = t.substr(from, dot - from);
        if (part.empty() || part.size() > 4) return false;
        const bool digits =
            std::all_of(part.begin(), part.end(), [](char c) { return c >= '0' && c <= '9'; });
        const bool roman = std::all_of(part.begin(), part.end(), [](char c) {
          return c == 'I' || c == 'V' || c == 'X' || c == 'L' || c == 'C';
        });
        if (!digits && !roman && !(part.size() == 1 && part[0] >= 'A' && part[0] <= 'Z')) return false;
        figures = figures || digits;
        from = dot + 1;
      }
      return figures || t.find('.') != std::string_view::npos;
    };
    auto head_number_at_edge = [&](const TextItem& it) {
      return std::fabs(it.x - text_left) <= 1.0f && numbered(it.text);
    };
    // Up from the first stack's line, past the lines of its paragraph over
    // it (a name set beside its second line), to the head; the cut goes
    // right under the head's row, over the paragraph's first line.
    if (out.across.empty()) return std::nullopt;
    std::optional<float> under_head, head_top;
    float row_top = line_of(0).y, row_below = line_of(0).y;
    size_t rows_up = 0;
    for (size_t k = level.front(); k-- > 0;) {
      const auto& it = items[by_y[k].second].item;
      const float mid = it.y + std::max(it.height, 0.0f) / 2;
      if (mid >= line_of(0).y) continue;  // the first stack's own line
      if (mid < row_top) {
        if (under_head || ++rows_up > 3) break;
        row_below = row_top, row_top = it.y;
      } else {
        row_top = std::min(row_top, it.y);
      }
      // The head's row goes on past its number: a taller item of it (the
      // title set larger) tops the row.
      if (under_head) {
        head_top = row_top;
      } else if (head_number_at_edge(it)) {
        under_head = row_below, head_top = row_top;
      }
    }
    // A lone name beside its line is glued to it whole when the page is
    // classified; stacks of two names or more, each beside lines of its
    // own, are what that parts, and only those are read band by band.
    size_t in_stack = 1;
    for (size_t q = 1; q < level.size(); ++q) {
      if (!line_between(q)) {
        ++in_stack;
        continue;
      }
      if (in_stack < 2) return std::nullopt;
      in_stack = 1;
    }
    if (in_stack < 2 || !under_head) return std::nullopt;
    // Cut across over the head too: the text over it (a running head
    // left in the region) reads apart from it.
    out.across.front() = *under_head;
    if (*head_top > by_y.front().first + 0.5f) out.across.insert(out.across.begin(), *head_top);
    for (size_t q = 1; q < level.size(); ++q)
      if (line_between(q) && line_of(q).x >= text_left + 0.5f * M) out.across.push_back(line_of(q).y);
    return out;
  }
  // Or, in a list, where the next's opens left of the one before or with a
  // bullet (an item's mark hung out left of its lines).
  for (size_t q = 1; q < level.size(); ++q) {
    const bool bullet = bulleted(line_of(q).text);
    const bool apart = line_of(q).x < line_of(q - 1).x - 0.5f * M || bullet || line_between(q);
    if (apart && !bullet) return std::nullopt;
    if (apart) out.across.push_back(line_of(q).y);
  }
  return out;
}

// A curriculum vitae's or a list's labels ("[1]", "[12]") set flush right
// in a column of their own, each a little before its entry on the same
// row, the list's heads and the section heads standing on rows of their
// own: the white after the labels is no column's. Cut apart, the labels
// read as a row of their own before the list's head. A left side that
// shares a row with the right by anything but a label is left to the cut.
// A bibliography's alphabetic labels ("[Fai11]", "[Wil00a]", "[GMS+94]")
// stand so too, set flush left in a column as wide as its widest label:
// where every entry takes one line the white after them runs down the whole
// list. Such a label of more than four characters has its year's digits.
bool labels_beside_entries(const std::vector<ProjectedItem>& items, const std::vector<size_t>& left,
                           const std::vector<size_t>& right, float row_tol, float M) {
  auto label = [](std::string_view whole) {
    const auto inside = bracketed(whole, 8);
    if (!inside) return false;
    const std::string_view t = *inside;
    auto digit = [](char c) { return c >= '0' && c <= '9'; };
    auto letter = [](char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); };
    if (!std::all_of(t.begin(), t.end(), [&](char c) { return digit(c) || letter(c) || c == '+'; }))
      return false;
    if (t.size() <= 4) return t.find('+') == std::string_view::npos;
    // An author's letters, a plus for more authors, the year's two digits
    // and a letter telling one year's works apart.
    size_t i = 0;
    while (i < t.size() && letter(t[i])) ++i;
    if (i == 0 || i > 4) return false;
    if (i < t.size() && t[i] == '+') ++i;
    size_t digits = 0;
    while (i < t.size() && digit(t[i])) ++i, ++digits;
    if (digits != 2 && digits != 4) return false;
    if (i < t.size() && letter(t[i])) ++i;
    return i == t.size();
  };
  // Only a left side holding two labels or more can pass; the rest, most
  // cuts, are told by their texts alone.
  if (std::count_if(left.begin(), left.end(), [&](size_t l) { return label(items[l].item.text); }) < 2)
    return false;
  // The right side by height, each piece on the left asked against the
  // pieces near its own row, not the whole right side.
  std::vector<std::pair<float, size_t>> by_y;
  for (size_t r : right)
    if (std::isfinite(items[r].item.y)) by_y.push_back({items[r].item.y, r});
  std::sort(by_y.begin(), by_y.end());
  size_t labels = 0;
  for (size_t l : left) {
    const auto& n = items[l].item;
    bool shared = false, entry = false;
    // The window a point wider than the row test, which decides alone.
    auto from = std::lower_bound(by_y.begin(), by_y.end(), std::make_pair(n.y - row_tol - 1.0f, size_t(0)));
    for (auto at = from; at != by_y.end() && at->first <= n.y + row_tol + 1.0f; ++at) {
      const auto& it = items[at->second].item;
      if (!(std::fabs(it.y - n.y) <= row_tol)) continue;
      shared = true;
      float gap = it.x - (n.x + std::max(n.width, 0.0f));
      // Labels set flush left in a column of their own leave a short one a
      // wide white ("[08]" where the column is as wide as "[CHNY02]" and
      // more): its entry starts where every entry does, a few ems from the
      // column's left edge.
      if (gap >= 0 && (gap <= 3 * M || it.x - n.x <= 8 * M)) entry = true;
    }
    if (!shared) continue;
    if (!label(n.text) || !entry) return false;
    ++labels;
  }
  return labels >= 2;
}

// A dot leader alone (". . . .") or an entry's name with its leader run on
// in one piece ("\end . . . . ."): three dots at least after the name, each
// set apart, so a sentence's "etc.." is none.
static bool ends_in_leader_dots(std::string_view t) {
  if (leader_dots(t) >= 2) return true;
  size_t k = t.size(), dots = 0;
  while (k > 0 && (t[k - 1] == '.' || t[k - 1] == ' ')) {
    dots += t[k - 1] == '.';
    --k;
  }
  return k > 0 && dots >= 3 && t.substr(k).find(". .") != std::string_view::npos && t[k] == ' ';
}

// The references of index or contents entries, each right after the dot
// leader that runs to it on its row ("\AtBeginDocument . . . . 74"): a
// leader leads to what follows it, so the white there, however level down
// the rows, is no column's. Cut apart, two entries alone (a letter group
// of two at a column's top) read as their names, then their numbers.
bool refs_after_their_leaders(const std::vector<ProjectedItem>& items, const std::vector<size_t>& left,
                              const std::vector<size_t>& right, float row_tol, float M) {
  if (right.size() < 2) return false;
  for (size_t r : right) {
    const auto& n = items[r].item;
    const auto t = trim(n.text);
    if (!(folio_numeral(t) || (t.size() <= 24 && page_references_text(t, "")))) return false;
    // The text nearest before it on its row.
    const TextItem* before = nullptr;
    for (size_t l : left) {
      const auto& it = items[l].item;
      if (!(std::fabs(it.y - n.y) <= row_tol)) continue;
      const float end = it.x + std::max(it.width, 0.0f);
      if (end < n.x && (!before || end > before->x + std::max(before->width, 0.0f))) before = &it;
    }
    if (!before || !ends_in_leader_dots(trim(before->text)) ||
        !(n.x - (before->x + std::max(before->width, 0.0f)) <= 2 * M))
      return false;
  }
  return true;
}

// A quick reference's page numbers in brackets ("[45]") set flush right,
// each on the row of the command it points to, a wide white before it: the
// white is no column's. Cut apart, the numbers read as a row of their own
// after the commands. Every piece right of the cut is such a number on the
// row of a piece left of it.
bool page_refs_beside_rows(const std::vector<ProjectedItem>& items, const std::vector<size_t>& left,
                           const std::vector<size_t>& right, float row_tol) {
  if (right.size() < 2) return false;
  auto ref = [](std::string_view t) {
    const auto inside = bracketed(t, 4);
    return inside && std::all_of(inside->begin(), inside->end(), [](char c) { return c >= '0' && c <= '9'; });
  };
  for (size_t r : right) {
    const auto& n = items[r].item;
    if (!ref(n.text)) return false;
    const bool beside = std::any_of(left.begin(), left.end(), [&](size_t l) {
      const auto& it = items[l].item;
      return std::fabs(it.y - n.y) <= row_tol && it.x + std::max(it.width, 0.0f) < n.x;
    });
    if (!beside) return false;
  }
  return true;
}

// A glossary's last column: lists of equation or page numbers
// ("3.1–3.3", "2.1, 6", "1.1,") each on the row of an entry on the left, a
// list too long for its narrow column wrapped onto the rows under its first.
// Cut apart, the numbers would read after the entries as a column of their own.
bool number_lists_beside_rows(const std::vector<ProjectedItem>& items, const std::vector<size_t>& left,
                              const std::vector<size_t>& right, float row_tol) {
  if (right.size() < 2 || left.size() < right.size()) return false;
  auto rows = rows_by_top(items, right, row_tol);
  size_t titled = 0;
  float prev_bottom = -std::numeric_limits<float>::infinity();
  const float column_x = items[right.front()].item.x;
  for (const auto& row : rows) {
    // One list a row, all of them set flush left in one column: an index's
    // columns of pages hold several, or start where their entries do.
    if (row.size() != 1) return false;
    const auto& n = items[row.front()].item;
    if (!number_list_text(n.text) || !(std::fabs(n.x - column_x) <= 3)) return false;
    float top = n.y, bottom = n.y + std::max(n.height, 0.0f);
    // The entry's piece nearest the list: words, not an index's leaders
    // and pages.
    const TextItem* entry = nullptr;
    for (size_t l : left) {
      const auto& it = items[l].item;
      if (std::fabs(it.y - n.y) <= row_tol && it.x + std::max(it.width, 0.0f) < n.x &&
          (!entry || it.x > entry->x))
        entry = &it;
    }
    if (entry) {
      if (!worded_entry(entry->text)) return false;
      ++titled;
    } else if (!(top - prev_bottom <= 0.6f * (bottom - top))) {
      return false;  // neither beside an entry nor wrapped from the list above it
    }
    prev_bottom = bottom;
  }
  return titled >= 2;
}

// A glossary set as a table (a name, what it means, the numbers where it is
// used), its letter groups parted by white: each row starts at the first
// column and ends on a number list at the last, or is a list wrapped under
// the one above; a head over the first two columns may stand above them.
// The white between groups is no place to cut it. The rows' span from the
// top of the first to the bottom of the last, the longest run of four
// entries or more with such white inside it.
std::optional<std::pair<float, float>> number_list_table(const std::vector<ProjectedItem>& items,
                                                         const std::vector<size_t>& indices, float M,
                                                         float row_tol) {
  auto rows = rows_by_top(items, indices, row_tol);
  if (rows.size() < 4) return std::nullopt;
  auto X = [&](size_t i) -> const TextItem& { return items[i].item; };
  float tol = std::max(0.5f * M, 2.0f);
  // The white that parts two letter groups, as wide as a cut between blocks.
  float group_gap = std::max(1.5f * M, 8.0f);
  struct Row {
    float top, bottom, first_x, list_x;
    bool entry, list_only, head;  // head: two pieces or more, white between the first two
  };
  std::vector<Row> info;
  for (auto row : rows) {
    std::stable_sort(row.begin(), row.end(), [&](size_t a, size_t b) { return total_less(X(a).x, X(b).x); });
    Row r{std::numeric_limits<float>::infinity(),
          -std::numeric_limits<float>::infinity(),
          X(row.front()).x,
          X(row.back()).x,
          false,
          false,
          false};
    for (size_t i : row) {
      r.top = std::min(r.top, X(i).y);
      r.bottom = std::max(r.bottom, X(i).y + std::max(X(i).height, 0.0f));
    }
    auto gap_before = [&](size_t k) {
      const auto& b = X(row[k - 1]);
      return X(row[k]).x - (b.x + std::max(b.width, 0.0f));
    };
    bool listed = number_list_text(X(row.back()).text) && std::isfinite(r.list_x);
    r.list_only = listed && row.size() == 1;
    r.entry = listed && row.size() >= 2 && gap_before(row.size() - 1) >= M &&
              worded_entry(X(row[row.size() - 2]).text);
    r.head = row.size() >= 2 && gap_before(1) >= M;
    info.push_back(r);
  }
  size_t best_a = 0, best_b = 0, best_entries = 0;
  for (size_t a = 0; a < info.size();) {
    if (!info[a].entry) {
      ++a;
      continue;
    }
    size_t b = a + 1, entries = 1;
    bool parted = false;
    for (; b < info.size(); ++b) {
      const auto& r = info[b];
      bool in_columns = std::fabs(r.list_x - info[a].list_x) <= tol;
      if (r.entry && in_columns && std::fabs(r.first_x - info[a].first_x) <= tol) {
        ++entries;
        parted = parted || r.top - info[b - 1].bottom >= group_gap;
        continue;
      }
      if (!(r.list_only && in_columns && r.top - info[b - 1].bottom <= 0.6f * (r.bottom - r.top))) break;
    }
    // Rows set close all through are a table the cuts leave whole anyway.
    if (parted && entries > best_entries) {
      best_a = a;
      best_b = b;
      best_entries = entries;
    }
    a = b;
  }
  if (best_entries < 4) return std::nullopt;
  if (best_a > 0) {
    const auto& h = info[best_a - 1];
    if (h.head && std::fabs(h.first_x - info[best_a].first_x) <= tol && h.list_x < info[best_a].list_x + tol)
      --best_a;
  }
  return std::pair{info[best_a].top, info[best_b - 1].bottom};
}

// A listing's numbered blank line: its number alone on its row, between
// the numbers one less over it and one more under it, set flush with them
// at the listing's pitch, each of those beside its line of code. The white
// around it is the blank line's, no gap between two blocks: cut there, the
// number was read as a paragraph of its own between two halves of the
// listing.
static bool cut_at_numbered_blank_line(const std::vector<ProjectedItem>& items,
                                       const std::vector<size_t>& indices, float pos) {
  auto X = [&](size_t i) -> const TextItem& { return items[i].item; };
  auto number_of = [&](size_t i) -> std::optional<int> {
    auto t = trim(X(i).text);
    if (t.empty() || t.size() > 5 || !all_ascii_digits(t) || !(X(i).height > 0)) return std::nullopt;
    return std::stoi(std::string(t));
  };
  // The pieces that are numbers, read once: each is weighed against all.
  std::vector<std::pair<size_t, int>> numbers;
  for (size_t i : indices)
    if (auto n = number_of(i)) numbers.push_back({i, *n});
  if (numbers.size() < 2) return false;
  auto end_of = [&](size_t i) { return X(i).x + std::max(X(i).width, 0.0f); };
  // Two numbered blank lines opening a listing under text, one under the
  // other, the cut between them, and under them the next number glued to
  // its line of typewriter code ("35 \Declare..."), flush with them at the
  // listing's pitch: the listing's, its number and code one run as a
  // package's documented source sets them. No number one less stands over
  // the first at that pitch: inside a listing such a cut may be what parts
  // it from what stands beside its lines above.
  for (const auto& [i, n] : numbers) {
    const float foot = X(i).y + X(i).height;
    if (!(foot < pos)) continue;
    for (const auto& [k, m] : numbers) {
      if (m != n + 1 || !(X(k).y > pos) || std::fabs(end_of(k) - end_of(i)) > 1.5f) continue;
      const float pitch = X(k).y - X(i).y;
      if (!(pitch > 0) || pitch > 2.5f * X(i).height) continue;
      // A piece opening with `value` flush with the pair, a pitch from
      // `from` (up or down).
      auto numbered_at = [&](int value, float from, float step, bool code) {
        const std::string head = std::to_string(value);
        return std::any_of(indices.begin(), indices.end(), [&](size_t c) {
          const auto& it = X(c);
          const auto t = trim(it.text);
          return t.starts_with(head) && (t.size() == head.size() || t[head.size()] == ' ') &&
                 std::fabs(it.x - X(k).x) <= 1.5f && std::fabs(it.y - from - step) <= 0.3f * pitch &&
                 (!code || (t.size() > head.size() && mostly_typewriter(it)));
        });
      };
      if (numbered_at(n + 2, X(k).y, pitch, true) && !numbered_at(n - 1, X(i).y, -pitch, false)) return true;
    }
  }
  if (numbers.size() < 3) return false;
  auto beside_code = [&](size_t n) {
    return std::any_of(indices.begin(), indices.end(), [&](size_t k) {
      const auto& it = X(k);
      return k != n && item_style(it).code && it.x > end_of(n) && it.y < X(n).y + X(n).height &&
             X(n).y < it.y + std::max(it.height, 0.0f);
    });
  };
  for (const auto& [i, n] : numbers) {
    std::optional<size_t> above, below;
    for (const auto& [k, m] : numbers) {
      if (std::fabs(end_of(k) - end_of(i)) > 1.5f) continue;
      if (m == n - 1 && X(k).y < X(i).y) above = k;
      if (m == n + 1 && X(k).y > X(i).y) below = k;
    }
    // The scans for code beside, the dearest tests, come last.
    if (!above || !below || beside_code(i) || !beside_code(*above) || !beside_code(*below)) continue;
    const float up = X(i).y - X(*above).y, down = X(*below).y - X(i).y;
    if (!(up > 0) || std::fabs(up - down) > 0.2f * std::max(up, down)) continue;
    if (pos > X(*above).y + X(*above).height && pos < X(*below).y) return true;
  }
  return false;
}

// A word broken over two lines by a hyphen: a cut between the two lines
// parts the word, the line's rest read in another region than its start.
// The next line opens flush under the broken one.
static bool cut_parts_broken_word(const std::vector<ProjectedItem>& items, const std::vector<size_t>& indices,
                                  float pos) {
  auto X = [&](size_t i) -> const TextItem& { return items[i].item; };
  for (size_t i : indices) {
    const auto& a = X(i);
    const float bottom = a.y + std::max(a.height, 0.0f);
    if (!(bottom <= pos + 0.5f) || !(a.height > 0)) continue;
    // Only a line ending right over the cut can have its rest under it:
    // the others are passed over before the region is walked for a rest.
    if (bottom < pos - 0.5f - 0.6f * a.height - 1.0f || !ends_in_broken_word(a.text)) continue;
    for (size_t j : indices) {
      const auto& b = X(j);
      if (j == i || !(b.y >= pos - 0.5f) || std::fabs(b.x - a.x) > 1.5f) continue;
      if (goes_on_broken_word(a, b)) return true;
    }
  }
  return false;
}

// A word broken by a hyphen at the foot of the left column and going on at
// the top of the right one, above the left column's last line: two
// columns, however short (a list of changes of two lines and a line), read
// down. Read across, the word's end ran into the left column's first line
// ("1.0.1 rected."). A piece on the broken line's own row is the next
// column's own entry, not the word's end.
static bool word_broken_over_the_gutter(const std::vector<ProjectedItem>& items,
                                        const std::vector<size_t>& left, const std::vector<size_t>& right) {
  auto X = [&](size_t i) -> const TextItem& { return items[i].item; };
  const TextItem *last = nullptr, *first = nullptr;
  for (size_t i : left) {
    const auto& it = X(i);
    if (it.text.empty() || !(it.height > 0)) continue;
    // The lowest row's last piece.
    if (!last || it.y > last->y + 0.5f * last->height ||
        (std::fabs(it.y - last->y) <= 0.5f * last->height && it.x > last->x))
      last = &it;
  }
  for (size_t i : right) {
    const auto& it = X(i);
    if (it.text.empty() || !(it.height > 0)) continue;
    // The top row's first piece.
    if (!first || it.y < first->y - 0.5f * first->height ||
        (std::fabs(it.y - first->y) <= 0.5f * first->height && it.x < first->x))
      first = &it;
  }
  if (!last || !first || !ends_in_broken_word(last->text)) return false;
  const auto chars = utf8_decode(trim(first->text));
  return !chars.empty() && chars[0] >= U'a' && chars[0] <= U'z' && first->y < last->y - 0.5f * last->height &&
         std::fabs(first->height - last->height) <= 0.15f * last->height;
}

// A question's answers spread over its line, each after its letter in
// turn ("a 1;  b -1;  c 0;  d +inf."), parted by white down the region
// between two of them, no wider than three lines' height, with the far
// side three rows or fewer in a narrow strip (the row's last answers,
// marks of points beside the lines): the white is the answers' own
// spacing. Parted there, the last answers were read after the lines
// below. The letters run on in order from "a" across the white, three at
// least, each before its answer.
static bool answers_row_through_the_cut(const std::vector<ProjectedItem>& items,
                                        const std::vector<size_t>& left, const std::vector<size_t>& right,
                                        float M, float row_tol) {
  auto X = [&](size_t i) -> const TextItem& { return items[i].item; };
  const auto left_rows = rows_by_top(items, left, row_tol), right_rows = rows_by_top(items, right, row_tol);
  if (std::min(left_rows.size(), right_rows.size()) > 3) return false;
  std::vector<size_t> all = left;
  all.insert(all.end(), right.begin(), right.end());
  // The far side a narrow strip, no column of lines beside the row's.
  const auto& far = left_rows.size() < right_rows.size() ? left : right;
  const auto [f0, f1] = x_extent(items, far);
  const auto [a0, a1] = x_extent(items, all);
  if (!(f1 - f0 <= 0.3f * (a1 - a0))) return false;
  auto letter = [&](size_t k) -> char32_t {
    const auto t = utf8_decode(trim(X(k).text));
    return t.size() == 1 && t[0] < 128 && is_alpha(t[0]) ? t[0] : 0;
  };
  for (auto row : rows_by_top(items, all, row_tol)) {
    row.erase(std::remove_if(row.begin(), row.end(), [&](size_t k) { return !std::isfinite(X(k).x); }),
              row.end());
    std::stable_sort(row.begin(), row.end(), [&](size_t a, size_t b) { return total_less(X(a).x, X(b).x); });
    // The row's letters in turn, some on each side, and the white where
    // the sides meet.
    char32_t prev = 0;
    size_t run = 0, near_letters = 0, far_letters = 0;
    bool ordered = true, crossed = false, seen_right = false;
    float reach = -std::numeric_limits<float>::infinity(), g = 0;
    for (size_t n = 0; n < row.size(); ++n) {
      const size_t k = row[n];
      const bool on_right = std::find(right.begin(), right.end(), k) != right.end();
      if (on_right && !seen_right) g = X(k).x - reach, seen_right = true;
      if (!on_right && seen_right) crossed = true;
      reach = std::max(reach, X(k).x + std::max(X(k).width, 0.0f));
      if (const char32_t c = letter(k)) {
        // Each letter opens its answer: the first is "a", and the piece
        // after each is the answer, no letter (a font table's row of
        // letters, a drawing's labels set side by side, are none).
        if (run > 0 ? c != prev + 1 : (c != U'a' && c != U'A')) ordered = false;
        if (n + 1 == row.size() || letter(row[n + 1])) ordered = false;
        prev = c, ++run;
        ++(on_right ? far_letters : near_letters);
      }
    }
    if (crossed || !seen_right || !ordered || run < 3 || near_letters == 0 || far_letters == 0) continue;
    if (g > 0 && g <= 3 * M) return true;
  }
  return false;
}

// The row's items nearest `pos` on either side of it, wholly left of it and
// starting at or right of it; null where a side has none.
static std::pair<const TextItem*, const TextItem*> nearest_beside(const std::vector<ProjectedItem>& items,
                                                                  const std::vector<size_t>& row, float pos) {
  const TextItem *before = nullptr, *after = nullptr;
  for (size_t k : row) {
    const auto& t = items[k].item;
    if (!std::isfinite(t.x)) continue;
    if (t.x + std::max(t.width, 0.0f) <= pos) {
      if (!before || t.x > before->x) before = &t;
    } else if (t.x >= pos) {
      if (!after || t.x < after->x) after = &t;
    }
  }
  return {before, after};
}

// A paragraph set in a shape (round a hole, a face's eyes) has white
// running down through a few of its lines, and its words break at the
// white to go on beside it in the same line ("indica-", then "tive of
// its"). A column's line that breaks a word goes on in the next line of its
// own column, and the lines beside it start flush with each other. A gap
// that parts words so on a third of the rows across it (two at least),
// with the pieces right of it set in by the shape's edge, not flush, parts
// the pieces of lines.
static bool words_broken_across_gap(const std::vector<ProjectedItem>& items,
                                    const std::vector<std::vector<size_t>>& rows, float pos) {
  auto lower = [](char32_t c) { return c >= U'a' && c <= U'z'; };
  size_t across = 0, broken = 0;
  std::vector<float> starts;
  for (const auto& row : rows) {
    const auto [before, after] = nearest_beside(items, row, pos);
    if (!before || !after) continue;
    ++across;
    starts.push_back(after->x);
    auto a = utf8_decode(trim(before->text)), b = utf8_decode(trim(after->text));
    if (a.size() >= 3 && a.back() == U'-' && lower(a[a.size() - 2]) && lower(a[a.size() - 3]) && !b.empty() &&
        lower(b.front()))
      ++broken;
  }
  if (!(broken >= 2 && 3 * broken >= across)) return false;
  const size_t flush = most_within(starts, 1.5f);
  return 2 * flush < across;
}

// A narrow column set justified (a parallel edition's outside column) has
// word spaces wide enough to line up down a stretch of its lines, so white
// seems to run down through it. Its longer lines run on through that white
// in one piece, though, and the words right of it start wherever their
// line's spaces put them, where a column's lines start flush. A gap that a
// fifth of the rows (three at least) cross with a word on either side,
// fewer than two thirds of the pieces beside it starting flush, parts no
// columns. Leaders (an index's or a list of changes' entries, whose
// columns' white between entries and page numbers lines up too) on two runs
// or more keep the gap: `leaders` counts the runs that hold them.
static bool lines_run_through_ragged_gap(const std::vector<ProjectedItem>& items,
                                         const std::vector<std::vector<size_t>>& node_rows, size_t leaders,
                                         float pos, float M) {
  if (leaders >= 2) return false;
  size_t rows = 0, through = 0;
  std::vector<float> starts;
  // The lines across and the pieces beside the gap in one size: a
  // paragraph whose formulas grow from size to size is no column.
  float lo = std::numeric_limits<float>::infinity(), hi = -lo;
  auto size_of = [&](const TextItem& t) { lo = std::min(lo, t.height), hi = std::max(hi, t.height); };
  for (const auto& row : node_rows) {
    bool any = false, left = false;
    const TextItem *after = nullptr, *across = nullptr;
    for (size_t k : row) {
      const auto& t = items[k].item;
      if (!std::isfinite(t.x)) continue;
      any = true;
      const float end = t.x + std::max(t.width, 0.0f);
      // A listing's line across the white is a listing's, not a column's.
      if (t.x < pos - 1.5f * M && end > pos + 1.5f * M && !mostly_typewriter(t)) across = &t;
      if (t.x < pos) left = true;
      if (t.x >= pos && (!after || t.x < after->x)) after = &t;
    }
    if (!any) continue;
    ++rows;
    if (across) {
      ++through;
      size_of(*across);
    } else if (left && after) {
      starts.push_back(after->x);
      size_of(*after);
    }
  }
  if (!(through >= 3 && 5 * through >= rows) || starts.size() < 3 || !(hi <= 1.15f * lo)) return false;
  const size_t flush = most_within(starts, 1.5f);
  return 3 * flush < 2 * starts.size();
}

// Lines set flush right with ragged starts (verse in a right-to-left
// script inside a listing set flush left) leave white down the left of
// their short lines, beside the listing's lines above and below them, and
// their longest lines start left of it. Those run on through the white in
// one piece to the right edge the lines right of it end at: they are the
// block's own lines, and the white is no gutter. Columns' lines stand
// level with each other on most rows; here the rows with pieces on both
// sides number at most an eighth of the rows wholly right of the white.
static bool flush_right_lines_through_gap(const std::vector<ProjectedItem>& items,
                                          const std::vector<std::vector<size_t>>& rows, float pos, float M) {
  std::vector<float> right_ends, right_starts, through_ends;
  size_t both = 0;
  for (const auto& row : rows) {
    float lo = std::numeric_limits<float>::infinity(), hi = -lo;
    bool left = false, right = false, across = false;
    float across_end = 0;  // where the piece through the white ends
    for (size_t k : row) {
      const auto& t = items[k].item;
      if (!std::isfinite(t.x)) continue;
      const float end = t.x + std::max(t.width, 0.0f);
      lo = std::min(lo, t.x), hi = std::max(hi, end);
      if (end <= pos) left = true;
      if (t.x >= pos) right = true;
      if (t.x < pos - M && end > pos + M) across = true, across_end = std::max(across_end, end);
    }
    if (!std::isfinite(lo)) continue;
    if (lo >= pos)
      right_ends.push_back(hi), right_starts.push_back(lo);
    else if (across)
      through_ends.push_back(across_end);
    if (left && right && !across) ++both;
  }
  if (right_ends.size() < 8 || through_ends.empty()) return false;
  const auto [flush, edge] = most_within_at(right_ends, 1.0f);
  if (4 * flush < 3 * right_ends.size()) return false;
  // Starts of a column's lines stand flush; these wander.
  if (3 * most_within(right_starts, 1.5f) >= right_starts.size()) return false;
  if (8 * both > right_ends.size()) return false;
  return std::any_of(through_ends.begin(), through_ends.end(),
                     [&](float e) { return std::fabs(e - edge) <= 1.0f; });
}

// A justified line's word space can be wide enough to line up with white
// further down (a drawing's gap under the paragraph), but the line next to
// it, a leading away at its size and across its measure, runs on through
// that white in one piece: the two are lines of one paragraph, and a gap
// that parts the one parts no columns. The white in the line is a word
// space, an em or two: a link set flush right after a short line (an
// abstract's under contents in two columns) stands across a gutter.
static bool parts_a_line_of_a_paragraph(const std::vector<ProjectedItem>& items,
                                        const std::vector<std::vector<size_t>>& rows, float pos, float M) {
  struct Row {
    float top = std::numeric_limits<float>::infinity(), left = top, right = -top, height = 0;
    bool prose = false, crossed = false;
    float before = -std::numeric_limits<float>::infinity(), after = std::numeric_limits<float>::infinity();
    const TextItem* across = nullptr;
  };
  std::vector<Row> rs;
  rs.reserve(rows.size());
  for (const auto& row : rows) {
    Row r;
    for (size_t k : row) {
      const auto& t = items[k].item;
      if (!std::isfinite(t.x) || !std::isfinite(t.y) || t.text.empty()) continue;
      const float end = t.x + std::max(t.width, 0.0f);
      r.top = std::min(r.top, t.y), r.left = std::min(r.left, t.x), r.right = std::max(r.right, end);
      r.height = std::max(r.height, t.height);
      if (t.x < pos - 1.5f * M && end > pos + 1.5f * M) r.across = &t;
      if (end <= pos)
        r.before = std::max(r.before, end);
      else if (t.x >= pos)
        r.after = std::min(r.after, t.x);
      else
        r.crossed = true;
      r.prose = r.prose || !mostly_typewriter(t);
    }
    if (std::isfinite(r.top)) rs.push_back(r);
  }
  auto parted_row = [](const Row& r) {
    return !r.crossed && std::isfinite(r.before) && std::isfinite(r.after) &&
           r.after - r.before <= 2 * r.height;
  };
  // Rows parted there that go on flush beyond the gap, three or more, are
  // two columns' lines, a long entry of the one run over into the other's
  // gutter (an index's).
  std::vector<float> starts;
  for (const Row& r : rs)
    if (parted_row(r)) starts.push_back(r.after);
  if (starts.size() >= 3 && 3 * most_within(starts, 1.5f) >= 2 * starts.size()) return false;
  auto same_size = [](float a, float b) {
    return a > 0 && b > 0 && std::max(a, b) <= 1.15f * std::min(a, b);
  };
  for (size_t i = 0; i < rs.size(); ++i) {
    const Row& parted = rs[i];
    // A listing's lines set in columns are no paragraph's.
    if (!parted_row(parted) || !parted.prose) continue;
    for (size_t j : {i - 1, i + 1}) {
      if (j >= rs.size() || !rs[j].across) continue;
      const Row& whole = rs[j];
      if (std::fabs(whole.top - parted.top) <= 1.5f * std::min(whole.height, parted.height) &&
          same_size(whole.across->height, parted.height) && same_size(whole.height, parted.height) &&
          std::fabs(whole.right - parted.right) <= M && std::fabs(whole.left - parted.left) <= 3 * M)
        return true;
    }
  }
  return false;
}

// A narrow paragraph set justified (a list item's long typewriter names
// beside a picture) stretches its word spaces wide enough to line up down
// its few lines, and white seems to run down through it. The lines across
// it are one paragraph's: at one leading, ending at one right edge (but a
// line of one word, which has no space to stretch, and the last, ending
// its sentence), and every space of a line stretched alike, where a
// table's gaps or a gutter's differ from those of the words in the line.
// Four such lines or more, two with more than one space to compare, part
// no columns where their words start apart from line to line.
static bool parts_justified_lines(const std::vector<ProjectedItem>& items,
                                  const std::vector<std::vector<size_t>>& rows, float pos) {
  struct Row {
    float top = 0, right = 0, height = 0, after = 0;
    std::vector<float> gaps, starts;
    bool one_word = false, stops = false;
    std::vector<const TextItem*> pieces;  // by x
  };
  std::vector<Row> across;
  size_t pieces = 0, worded = 0;
  for (const auto& row : rows) {
    std::vector<const TextItem*> ts;
    for (size_t k : row)
      if (const auto& t = items[k].item; std::isfinite(t.x) && std::isfinite(t.y) && !trim(t.text).empty())
        ts.push_back(&t);
    if (ts.empty()) continue;
    std::sort(ts.begin(), ts.end(), [](const TextItem* a, const TextItem* b) { return a->x < b->x; });
    const float right = ts.back()->x + std::max(ts.back()->width, 0.0f);
    if (!(ts.front()->x < pos && right > pos)) continue;
    Row r;
    r.top = ts.front()->y, r.right = right;
    r.after = std::numeric_limits<float>::infinity();
    for (size_t i = 0; i < ts.size(); ++i) {
      r.height = std::max(r.height, ts[i]->height);
      if (i > 0) {
        r.gaps.push_back(ts[i]->x - (ts[i - 1]->x + std::max(ts[i - 1]->width, 0.0f)));
        r.starts.push_back(ts[i]->x);
      }
      if (ts[i]->x >= pos) r.after = std::min(r.after, ts[i]->x);
      ++pieces;
      worded += letter_count(ts[i]->text) >= 2;
    }
    const auto last = trim(ts.back()->text);
    r.one_word = ts.size() == 1 && last.find(' ') == std::string_view::npos;
    r.stops = !last.empty() && std::strchr(".!?", last.back()) != nullptr;
    r.pieces = std::move(ts);
    across.push_back(std::move(r));
  }
  if (across.size() < 4 || 5 * worded < 4 * pieces) return false;
  std::sort(across.begin(), across.end(), [](const Row& a, const Row& b) { return a.top < b.top; });
  // The paragraph's lines follow at its leading, the closest step; lines
  // of other text across the white, further off, are no part of it, but
  // every line the gap parts is.
  float step = std::numeric_limits<float>::infinity();
  for (size_t i = 1; i < across.size(); ++i)
    if (const float d = across[i].top - across[i - 1].top; d > 0) step = std::min(step, d);
  if (!std::isfinite(step)) return false;
  size_t from = 0, to = 0;
  for (size_t i = 0; i < across.size(); ++i) {
    if (i > 0 && std::fabs(across[i].top - across[i - 1].top - step) > 0.1f * step) {
      if (to - from >= 4) break;
      from = i;
    }
    to = i + 1;
  }
  if (to - from < 4) return false;
  for (size_t i = 0; i < across.size(); ++i)
    if ((i < from || i >= to) && !across[i].gaps.empty()) return false;
  float edge = -std::numeric_limits<float>::infinity();
  for (size_t i = from; i < to; ++i) edge = std::max(edge, across[i].right);
  size_t compared = 0;
  for (size_t i = from; i < to; ++i) {
    const Row& r = across[i];
    if (!(r.height > 0)) return false;
    if (edge - r.right > 1.5f && !r.one_word && !(i + 1 == to && r.stops)) return false;
    if (r.gaps.size() < 2) continue;
    ++compared;
    const auto [lo, hi] = std::minmax_element(r.gaps.begin(), r.gaps.end());
    // Stretched spaces, each wider than a plain one, all of one width.
    if (!(*lo > 0.5f * r.height) || *hi > 1.15f * *lo) return false;
  }
  // Each line's words start where their lengths put them; a grid's or a
  // page's columns start their pieces at the columns' starts, shared from
  // row to row.
  size_t starts = 0, shared = 0;
  for (size_t i = from; i < to; ++i)
    for (float x : across[i].starts) {
      ++starts;
      for (size_t j = from; j < to; ++j)
        if (j != i && std::any_of(across[j].starts.begin(), across[j].starts.end(),
                                  [&](float y) { return std::fabs(x - y) <= 1.5f; })) {
          ++shared;
          break;
        }
    }
  if (compared < 2) return false;
  if (3 * shared <= starts) return true;
  // Words of Hangul or of Chinese and Japanese characters, each of one
  // advance, start on a lattice of that advance and the line's stretched
  // space, so lines whose words run to like lengths share starts by chance,
  // the more so the more lines there are. Where the words are those, the
  // words just right of the white tell: a column's lines start there
  // flush, half of them or more; a paragraph's words start wherever their
  // lines put them.
  size_t syllabic = 0;
  for (const Row& r : across)
    for (const TextItem* t : r.pieces) {
      size_t wide = 0, letters = 0;
      for (char32_t c : utf8_decode(t->text)) {
        letters += is_alpha(c);
        wide += is_hangul(c) || is_cjk_letter(c);
      }
      syllabic += letters > 0 && 5 * wide >= 4 * letters;
    }
  if (5 * syllabic < 4 * pieces) return false;
  std::vector<float> after;
  for (size_t i = from; i < to; ++i)
    if (std::isfinite(across[i].after)) after.push_back(across[i].after);
  return after.size() >= 4 && 2 * most_within(after, 1.5f) < after.size();
}

// A small table set inside a paragraph's run of text (a command and what
// it prints, the two columns apart): the white between its columns runs
// down only its own rows, and lines of prose run through that white both
// above and below it. Cut there, the table's right column was read after
// all the prose under it. Page columns hold far more rows than the lines
// that run across them; here the table's rows, each with a piece on either
// side of the gap and none through it, are no more than the prose lines
// through it, one of those just above the table and one just below.
static bool rows_held_between_lines_through(const std::vector<ProjectedItem>& items,
                                            const std::vector<std::vector<size_t>>& rows, float pos,
                                            float M) {
  enum class Kind { Through, Parted, Other };
  std::vector<Kind> kinds;
  std::vector<float> tops, bottoms;
  for (const auto& row : rows) {
    bool left = false, right = false, through = false, crossed = false;
    float top = std::numeric_limits<float>::infinity(), bottom = -top;
    for (size_t k : row) {
      const auto& t = items[k].item;
      if (!std::isfinite(t.x) || !std::isfinite(t.y) || trim(t.text).empty()) continue;
      const float end = t.x + std::max(t.width, 0.0f);
      top = std::min(top, t.y), bottom = std::max(bottom, t.y + std::max(t.height, 0.0f));
      if (t.x < pos - 1.5f * M && end > pos + 1.5f * M && !mostly_typewriter(t))
        through = true;
      else if (end <= pos)
        left = true;
      else if (t.x >= pos)
        right = true;
      else
        crossed = true;
    }
    if (!std::isfinite(top)) continue;
    kinds.push_back(through ? Kind::Through : left && right && !crossed ? Kind::Parted : Kind::Other);
    tops.push_back(top), bottoms.push_back(bottom);
  }
  // Every row with a piece right of the gap is one of the table's.
  std::optional<size_t> first, last;
  for (size_t k = 0; k < kinds.size(); ++k) {
    if (kinds[k] == Kind::Parted) {
      if (!first) first = k;
      last = k;
    }
  }
  if (!first || *last - *first + 1 < 2) return false;
  size_t through = 0;
  for (size_t k = 0; k < kinds.size(); ++k) {
    if (k >= *first && k <= *last && kinds[k] != Kind::Parted) return false;
    if (kinds[k] == Kind::Through) ++through;
  }
  if (*first == 0 || *last + 1 >= kinds.size() || kinds[*first - 1] != Kind::Through ||
      kinds[*last + 1] != Kind::Through)
    return false;
  // Just above and just below: a line's white or so.
  const float h = std::max(bottoms[*first] - tops[*first], 1.0f);
  if (tops[*first] - bottoms[*first - 1] > 2.5f * h || tops[*last + 1] - bottoms[*last] > 2.5f * h)
    return false;
  return *last - *first + 1 <= through;
}

// The runs of `indices` that may be names in a column's gutter (below),
// wherever the gutter is: a word alone, upright, in typewriter type.
static std::vector<size_t> name_runs(const std::vector<ProjectedItem>& items,
                                     const std::vector<size_t>& indices) {
  std::vector<size_t> runs;
  for (size_t i : indices) {
    const auto& p = items[i];
    const TextItem& name = p.item;
    const auto word = trim(name.text);
    if (name.rotation == 0 && p.components.empty() && name.font_size && *name.font_size > 0 &&
        word.find(' ') == std::string_view::npos && char_count(word) >= 2 && item_style(name).code)
      runs.push_back(i);
  }
  return runs;
}

// Macros' names set small in typewriter type flush right against the
// right column's edge, a few points of white before it, each a run alone
// (the doc package's names for the right column's code and notes): the
// gutter is their margin. Long ones run back over the left column's line
// ends, so each starts well left of the cut, yet they read with the right
// column. A name wholly left of the left column's text is a margin's of
// its own.
static std::vector<size_t> gutter_names(const std::vector<ProjectedItem>& items,
                                        const std::vector<size_t>& indices, const std::vector<size_t>& names,
                                        float pos) {
  if (std::none_of(names.begin(), names.end(), [&](size_t i) { return items[i].item.x < pos; })) return {};
  float edge = std::numeric_limits<float>::infinity();
  for (size_t i : indices)
    if (const float x = items[i].item.x; std::isfinite(x) && x >= pos) edge = std::min(edge, x);
  if (!std::isfinite(edge)) return {};
  std::vector<size_t> found;
  for (size_t i : names) {
    const TextItem& name = items[i].item;
    if (!(name.x < pos)) continue;
    const float em = *name.font_size, end = name.x + std::max(name.width, 0.0f);
    if (end <= edge - 0.5f && end >= edge - 0.75f * em) found.push_back(i);
  }
  if (found.empty()) return found;
  std::sort(found.begin(), found.end());
  // The left column's lines of prose, each with its size: a name stands
  // over three of those lines' ends or more, each starting an em left of
  // it, and is set smaller than most of those lines.
  struct Line {
    float x, end, size;
  };
  std::vector<Line> left;
  for (size_t i : indices) {
    const auto& t = items[i].item;
    if (std::isfinite(t.x) && t.x < pos && t.font_size && !mostly_typewriter(t) && holds_prose(t))
      left.push_back({t.x, t.x + std::max(t.width, 0.0f), *t.font_size});
  }
  if (left.size() < 3) return {};
  std::erase_if(found, [&](size_t i) {
    const TextItem& name = items[i].item;
    const float em = *name.font_size;
    size_t under = 0, larger = 0;
    for (const auto& l : left)
      if (l.x < name.x - em && l.end > name.x + 1.0f) ++under, larger += em < 0.95f * l.size;
    return under < 3 || 2 * larger <= under;
  });
  return found;
}

// Columns whose lines share rows are parted piece by piece, each going to
// the side it starts on, and a line across the white goes with the left
// one: right where it heads the columns (a title, an abstract), or where
// it runs on under them (the next section's prose), each read in its turn;
// wrong where it stands between pieces of the right one, read before those
// over it. Tables set among paragraphs (a calculation's cells between
// prose, its rows of long items) have lines of prose through the white a
// third of the rows or more (four at least), two of them or more between
// cells right of it; page columns have a few (a caption, a wide display).
static bool prose_through_between_right_pieces(const std::vector<ProjectedItem>& items,
                                               const std::vector<std::vector<size_t>>& rows, float pos,
                                               float M) {
  // Per row that holds a piece: whether prose runs through, and whether a
  // piece stands right of the white.
  std::vector<std::pair<bool, bool>> kinds;
  for (const auto& row : rows) {
    bool any = false, across = false, right = false;
    for (size_t k : row) {
      const auto& t = items[k].item;
      if (!std::isfinite(t.x) || trim(t.text).empty()) continue;
      any = true;
      const float end = t.x + std::max(t.width, 0.0f);
      if (t.x < pos - 1.5f * M && end > pos + 1.5f * M && !mostly_typewriter(t)) across = true;
      if (t.x >= pos) right = true;
    }
    if (any) kinds.push_back({across, right});
  }
  size_t first_right = kinds.size(), last_right = 0;
  for (size_t k = 0; k < kinds.size(); ++k)
    if (kinds[k].second) first_right = std::min(first_right, k), last_right = k;
  size_t through = 0, between = 0;
  for (size_t k = 0; k < kinds.size(); ++k)
    if (kinds[k].first) {
      ++through;
      between += k > first_right && k < last_right;
    }
  return between >= 2 && through >= 4 && 3 * through >= kinds.size();
}

// A list's dot leaders stand on one grid from line to line, so the white
// between two of their dots runs down the whole list: a cut there parts
// entries from their page numbers. It runs through leaders where, on half
// the rows it crosses (two at least), a leader's dot stands on either side
// of it.
static bool cut_through_leaders(const std::vector<ProjectedItem>& items,
                                const std::vector<std::vector<size_t>>& rows, float pos) {
  size_t crossed = 0, dotted = 0;
  for (const auto& row : rows) {
    const auto [before, after] = nearest_beside(items, row, pos);
    if (!before || !after) continue;
    ++crossed;
    if (dot_leader(before->text) && dot_leader(after->text)) ++dotted;
  }
  return dotted >= 2 && 2 * dotted >= crossed;
}

// A justified paragraph's lines stretched wide (an address too long to
// break pushed onto the next line) set every space of a line to one width,
// and two or three such lines may set a space one over another by chance:
// a cut there parts each line at one of its own word spaces. It does so
// where every row it crosses (two at least) is words a piece, most of
// them two letters or more and of lengths as they come, four spaces or
// more, all of one width within a tenth or so (a label opening an entry
// aside), the white at the cut one of them. A gutter's white is the
// columns' own, no line's space.
static bool cut_through_justified_spaces(const std::vector<ProjectedItem>& items,
                                         const std::vector<std::vector<size_t>>& rows, float pos) {
  size_t crossed = 0;
  for (auto row : rows) {
    std::stable_sort(row.begin(), row.end(),
                     [&](size_t a, size_t b) { return total_less(items[a].item.x, items[b].item.x); });
    std::vector<float> gaps;
    std::optional<float> at_cut;
    size_t worded = 0;
    float narrowest = std::numeric_limits<float>::infinity(), widest = 0.0f;
    for (size_t k = 0; k < row.size(); ++k) {
      const auto& it = items[row[k]].item;
      const auto t = trim(it.text);
      // The row's first piece may be the label glued to the entry's
      // first word ("[17] Faculté").
      std::string_view word = t;
      if (const size_t sp = t.find(' '); k == 0 && sp != std::string_view::npos && bracketed(t.substr(0, sp), 10))
        word = trim(t.substr(sp + 1));
      const bool figure = has_ascii_digit(word);
      if (word.empty() || word.find(' ') != std::string_view::npos || (letter_count(word) < 1 && !figure))
        return false;
      worded += letter_count(word) >= 2;
      narrowest = std::min(narrowest, std::max(it.width, 0.0f));
      widest = std::max(widest, it.width);
      if (k == 0) continue;
      const auto& before = items[row[k - 1]].item;
      const float end = before.x + std::max(before.width, 0.0f);
      if (!(it.x > end)) return false;
      gaps.push_back(it.x - end);
      if (end <= pos && pos <= it.x) at_cut = it.x - end;
    }
    // A row wholly on one side is no row the cut parts.
    if (!at_cut) continue;
    // A label opening an entry (a bibliography's "[17]") stands its own
    // white before the entry's words.
    if (gaps.size() >= 5 && bracketed(trim(items[row.front()].item.text), 10) && gaps.front() != *at_cut)
      gaps.erase(gaps.begin());
    // Words of a text, of lengths as they come: a grid's codes, glyphs or
    // letters set on one pitch leave white of one width between them too.
    if (gaps.size() < 4 || 3 * worded < 2 * row.size() || !(widest >= 2 * narrowest)) return false;
    const auto [lo, hi] = std::minmax_element(gaps.begin(), gaps.end());
    if (*hi - *lo > 0.12f * *lo) return false;
    ++crossed;
  }
  return crossed >= 2;
}

// Two columns of contents set close together: the white between a left
// entry's leader and its page number can be wider than the gutter, and the
// right column's section numbers stand apart from their titles, so the
// widest gap is not the gutter. The gutter is the clear white right after
// the left column's page numbers: three or more numbers ending flush, each
// after its entry's title or leader (leaders on a third of them at least,
// or the wide white of leaders not drawn as text; leaders dropped before
// the cut left their mark on the number),
// with three or more rows of the other column, ending in page numbers of
// their own, beyond it.
std::optional<ContentsGutter> contents_gutter(const std::vector<ProjectedItem>& items,
                                              const std::vector<size_t>& indices, float row_tol, bool overrun_ok) {
  auto right_edge = [&](size_t k) { return items[k].item.x + std::max(items[k].item.width, 0.0f); };
  // Each numeral with the piece nearest on its left in its row.
  struct Folio {
    size_t at;
    bool after_leader;
    float white;  // from the piece before it
  };
  std::vector<Folio> folios;
  for (auto& row : rows_by_top(items, indices, row_tol)) {
    std::stable_sort(row.begin(), row.end(),
                     [&](size_t a, size_t b) { return total_less(items[a].item.x, items[b].item.x); });
    for (size_t k = 1; k < row.size(); ++k) {
      size_t n = row[k], before = row[k - 1];
      // After another number it is the right column's own section number.
      if (folio_numeral(items[n].item.text) && right_edge(before) < items[n].item.x &&
          !folio_numeral(items[before].item.text))
        folios.push_back({n, dot_leader(items[before].item.text) || items[n].after_leader != 0,
                          items[n].item.x - right_edge(before)});
    }
  }
  std::stable_sort(folios.begin(), folios.end(), [&](const Folio& a, const Folio& b) {
    return total_less(right_edge(a.at), right_edge(b.at));
  });
  for (size_t g = 0; g < folios.size();) {
    size_t e = g;
    while (e < folios.size() && right_edge(folios[e].at) <= right_edge(folios[g].at) + 1.0f) ++e;
    size_t count = e - g, leaders = 0;
    float end = -std::numeric_limits<float>::infinity(), height = 0.0f;
    float start = std::numeric_limits<float>::infinity();
    std::vector<float> whites;
    for (size_t k = g; k < e; ++k) {
      start = fmin_nan(start, items[folios[k].at].item.x);
      leaders += folios[k].after_leader;
      whites.push_back(folios[k].white);
      end = fmax_nan(end, right_edge(folios[k].at));
      height = std::max(height, items[folios[k].at].item.height);
    }
    g = e;
    // Leaders a writer drew as no text leave the wide white they filled.
    if (count < 3 || (3 * leaders < count && !(median_mean(whites, 0.0f) >= 4.0f * height))) continue;
    // The white after the numbers runs clear through the region. With
    // `overrun_ok` (the whole region asked of, its gutter yet to find), a
    // long name the column could not break (an overfull line of a change
    // history's typewriter command, "\@glsxtr@activate@initialtagging:")
    // may stand out past them by a point or two: it is the column's own,
    // the gutter then past its end; so may a column's references set in
    // another face. References run on to the next line ("55, 56, 57,") stand
    // out by their comma in an index's one column too: not those.
    float gutter_end = std::numeric_limits<float>::infinity(), overrun = end;
    bool crossed = false;
    for (size_t i : indices) {
      if (right_edge(i) <= end + 0.5f) continue;
      if (overrun_ok && items[i].item.x < start && right_edge(i) <= end + 0.25f * height &&
          !trim(items[i].item.text).ends_with(',')) {
        overrun = std::max(overrun, right_edge(i));
        continue;
      }
      if (items[i].item.x < end + 0.5f * height) crossed = true;
      gutter_end = fmin_nan(gutter_end, items[i].item.x);
    }
    if (crossed || !std::isfinite(gutter_end) || gutter_end < overrun + 0.5f * height) continue;
    std::vector<size_t> beyond;
    for (size_t i : indices)
      if (items[i].item.x >= gutter_end) beyond.push_back(i);
    auto rows = rows_by_top(items, beyond, row_tol);
    size_t numbered = 0;
    float far_numbers = std::numeric_limits<float>::infinity();
    for (const auto& row : rows) {
      auto last = std::max_element(row.begin(), row.end(), [&](size_t a, size_t b) {
        return total_less(right_edge(a), right_edge(b));
      });
      if (row.size() >= 2 && folio_numeral(items[*last].item.text)) {
        ++numbered;
        far_numbers = fmin_nan(far_numbers, items[*last].item.x);
      }
    }
    if (rows.size() >= 3 && numbered >= 3) return ContentsGutter{(overrun + gutter_end) / 2, start, far_numbers};
  }
  return std::nullopt;
}

// A row's last piece among those `keep` takes (the first to end furthest
// right by `end`), and whether it is an entry's page number: a number
// after three letters or more of the row's other pieces taken.
struct RowLast {
  std::optional<size_t> last;
  bool page_number = false;
};
template <class Keep, class End>
static RowLast row_last_piece(const std::vector<ProjectedItem>& items, const std::vector<size_t>& row,
                              Keep keep, End end) {
  RowLast out;
  size_t letters = 0;
  for (size_t i : row) {
    if (!keep(i)) continue;
    letters += letter_count(items[i].item.text);
    if (!out.last || end(i) > end(*out.last)) out.last = i;
  }
  if (out.last) {
    const auto& t = items[*out.last].item.text;
    out.page_number = is_line_number_text(trim(t)) && letters >= letter_count(t) + 3;
  }
  return out;
}

// Two columns of contents over lines run across them (a footnote under a
// title page's contents): the lines cross the gutter, so only the
// contents' own rows show it. Where they do, the rows at the region's
// foot (three at most), the first of them across that gutter, are cut
// off under the contents first; each part then finds its own cut.
static std::optional<float> contents_over_lines_across(const std::vector<ProjectedItem>& items,
                                                       const std::vector<size_t>& indices, float row_tol) {
  const auto rows = rows_by_top(items, indices, row_tol);
  auto across = [&](const std::vector<size_t>& row, float pos) {
    return std::any_of(row.begin(), row.end(), [&](size_t i) {
      const auto& it = items[i].item;
      return it.x < pos && it.x + std::max(it.width, 0.0f) > pos;
    });
  };
  for (size_t k = 1; k <= 3 && k + 3 <= rows.size(); ++k) {
    std::vector<size_t> over, under;
    for (size_t r = 0; r < rows.size(); ++r) {
      auto& part = r + k < rows.size() ? over : under;
      part.insert(part.end(), rows[r].begin(), rows[r].end());
    }
    const auto gutter = contents_gutter(items, over, row_tol);
    if (!gutter) continue;
    // The first runs across; a line under it may stop short of the gutter
    // (a paragraph's last), none stands beyond it alone (a column's own).
    bool under_across = across(rows[rows.size() - k], gutter->pos);
    for (size_t r = rows.size() - k + 1; r < rows.size(); ++r)
      under_across = under_across && (across(rows[r], gutter->pos) ||
                                      std::all_of(rows[r].begin(), rows[r].end(), [&](size_t i) {
                                        const auto& it = items[i].item;
                                        return it.x + std::max(it.width, 0.0f) <= gutter->pos;
                                      }));
    if (!under_across) continue;
    float bottom = -std::numeric_limits<float>::infinity(), top = -bottom;
    for (size_t i : over) bottom = fmax_nan(bottom, items[i].item.y + std::max(items[i].item.height, 0.0f));
    for (size_t i : under) top = fmin_nan(top, items[i].item.y);
    if (top > bottom) return (top + bottom) / 2;
  }
  return std::nullopt;
}

// Contents in two columns whose rows are staggered (an entry run over two
// lines on one side) show a thin white across both columns now and then:
// a cut there, the columns' gutter found under it and, in the rows just
// over it, an entry of the right column ending in its page number beside
// the left column's line and nothing across the gutter, parts the
// columns' own rows.
static bool cut_between_staggered_contents_rows(const std::vector<ProjectedItem>& items,
                                                const std::vector<size_t>& indices, float pos, float M,
                                                float row_tol) {
  std::vector<size_t> over, under;
  float over_bottom = -std::numeric_limits<float>::infinity(), under_top = -over_bottom;
  for (size_t i : indices) {
    const auto& it = items[i].item;
    const float h = std::max(it.height, 0.0f);
    if (it.y + h / 2 < pos) {
      over.push_back(i);
      over_bottom = fmax_nan(over_bottom, it.y + h);
    } else {
      under.push_back(i);
      under_top = fmin_nan(under_top, it.y);
    }
  }
  // A blank line's white or more is white of its own.
  if (!(under_top - over_bottom < 0.5f * M)) return false;
  const auto gutter = contents_gutter(items, under, row_tol);
  if (!gutter) return false;
  const auto rows = rows_by_top(items, over, row_tol);
  for (auto row = rows.rbegin(); row != rows.rend(); ++row) {
    bool left = false;
    std::optional<size_t> last;  // the rightmost piece beyond the gutter
    for (size_t k : *row) {
      const auto& it = items[k].item;
      const float end = it.x + std::max(it.width, 0.0f);
      if (it.x < gutter->pos && end > gutter->pos) return false;
      if (it.x < gutter->pos)
        left = true;
      else if (!last || end > items[*last].item.x + std::max(items[*last].item.width, 0.0f))
        last = k;
    }
    if (left && last && folio_numeral(items[*last].item.text)) return true;
  }
  return false;
}

// Justified text on the right of a narrow column of labels, most of its
// rows reaching its right edge (`rlo`..`rhi`): a page's body with notes in
// its margin.
static bool rows_mostly_justified(const std::vector<ProjectedItem>& items,
                                  const std::vector<std::vector<size_t>>& rows, float rlo, float rhi) {
  size_t full = 0;
  for (const auto& row : rows) {
    float end = -std::numeric_limits<float>::infinity();
    for (size_t k : row) end = fmax_nan(end, items[k].item.x + std::max(items[k].item.width, 0.0f));
    if (end >= rhi - 0.02f * (rhi - rlo)) ++full;
  }
  return 2 * full > rows.size();
}

// A CV's dates: a narrow column of short labels set flush right on the
// left, each on the first row of an entry of two lines or more on the right.
// Cut apart, every date would read away from its entry.
bool dates_beside_entries(const std::vector<ProjectedItem>& items, const std::vector<size_t>& left,
                          const std::vector<size_t>& right, float row_tol) {
  if (left.size() < 2 || right.size() < 2 * left.size()) return false;
  auto [llo, lhi] = x_extent(items, left);
  auto [rlo, rhi] = x_extent(items, right);
  if (!(lhi < rlo) || !(lhi - llo <= 0.3f * (rhi - llo))) return false;
  auto rows = rows_by_top(items, right, row_tol);
  if (rows_mostly_justified(items, rows, rlo, rhi)) return false;
  auto row_of = [&](const TextItem& it) -> std::optional<size_t> {
    float mid = it.y + std::max(it.height, 0.0f) / 2;
    for (size_t r = 0; r < rows.size(); ++r)
      for (size_t k : rows[r]) {
        const auto& o = items[k].item;
        if (std::fabs(o.y + std::max(o.height, 0.0f) / 2 - mid) <= row_tol) return r;
      }
    return std::nullopt;
  };
  std::vector<size_t> starts;
  for (size_t l : left) {
    const auto& it = items[l].item;
    // Names in the typewriter face beside a manual's text are margin notes.
    if (char_count(trim(it.text)) > 25 || std::fabs(it.x + std::max(it.width, 0.0f) - lhi) > 1.0f ||
        item_style(it).code)
      return false;
    auto r = row_of(it);
    if (!r) return false;
    starts.push_back(*r);
  }
  std::sort(starts.begin(), starts.end());
  // Every entry runs on past its first row before the next date.
  for (size_t k = 0; k < starts.size(); ++k) {
    size_t next = k + 1 < starts.size() ? starts[k + 1] : rows.size();
    if (next < starts[k] + 2) return false;
  }
  return true;
}

// A CV's fields under a section's head: a narrow column of three short
// labels or more set flush right on the left ("Date of birth",
// "Nationality"), each a little before its value on the same row, the
// values starting at one edge on the right, none running to that side's
// right edge, and the head over the values on a row above every label. Cut
// apart, all the labels would read before the head, then all the values.
// Labels beside lines of justified text are notes in a margin; a table's
// columns with no head over one of them are read as a table's rows once
// cut apart.
static bool labels_beside_values(const std::vector<ProjectedItem>& items, const std::vector<size_t>& left,
                                 const std::vector<size_t>& right, float row_tol, float M) {
  if (left.size() < 3 || right.size() < left.size()) return false;
  auto [llo, lhi] = x_extent(items, left);
  auto [rlo, rhi] = x_extent(items, right);
  if (!(lhi < rlo) || !(lhi - llo <= 0.3f * (rhi - llo))) return false;
  const auto rows = rows_by_top(items, right, row_tol);
  if (rows_mostly_justified(items, rows, rlo, rhi)) return false;
  const float full_end = rhi - 0.02f * (rhi - rlo);
  std::optional<float> edge;  // where the values start
  std::vector<size_t> taken;
  float label_top = std::numeric_limits<float>::infinity();
  for (size_t l : left) label_top = fmin_nan(label_top, items[l].item.y);
  for (size_t l : left) {
    const auto& it = items[l].item;
    if (char_count(trim(it.text)) > 25 || letter_count(it.text) < 2 ||
        std::fabs(it.x + std::max(it.width, 0.0f) - lhi) > 1.0f || item_style(it).code)
      return false;
    // The label's value: the row level with it, its first piece a little
    // after it.
    std::optional<size_t> value;
    for (size_t r = 0; r < rows.size() && !value; ++r)
      if (std::any_of(rows[r].begin(), rows[r].end(),
                      [&](size_t k) { return std::fabs(items[k].item.y - it.y) <= row_tol; }))
        value = r;
    if (!value || std::find(taken.begin(), taken.end(), *value) != taken.end()) return false;
    taken.push_back(*value);
    const TextItem* first = nullptr;
    for (size_t k : rows[*value])
      if (!first || items[k].item.x < first->x) first = &items[k].item;
    if (!(first->x - lhi <= 3.0f * M) || !(first->x + std::max(first->width, 0.0f) < full_end)) return false;
    if (edge && std::fabs(*edge - first->x) > 1.0f) return false;
    edge = first->x;
  }
  // The head: the right side's first row, one piece above the labels.
  const auto& head = rows.front();
  if (head.size() != 1) return false;
  const auto& h = items[head.front()].item;
  return h.y + std::max(h.height, 0.0f) <= label_top + row_tol && std::fabs(h.x - *edge) <= 1.0f;
}

// The pitch of the region's lines: the median step down from a line to the
// next one set from the same left edge within two line heights (a
// paragraph's lines, each column's alike however the columns' rows fall);
// infinity where fewer than eight such steps show.
static float lines_pitch(const std::vector<ProjectedItem>& items, const std::vector<size_t>& indices,
                         float M) {
  std::vector<std::pair<float, float>> starts;  // (left edge, top)
  for (size_t i : indices) starts.push_back({items[i].item.x, items[i].item.y});
  std::stable_sort(starts.begin(), starts.end(), total_less_pair);
  std::vector<float> steps;
  for (size_t a = 0; a < starts.size();) {
    size_t b = a + 1;
    while (b < starts.size() && starts[b].first - starts[b - 1].first <= 0.5f) ++b;
    std::vector<float> tops;
    for (size_t k = a; k < b; ++k) tops.push_back(starts[k].second);
    std::sort(tops.begin(), tops.end(), total_less);
    for (size_t k = 1; k < tops.size(); ++k) {
      const float d = tops[k] - tops[k - 1];
      if (d > 0.5f * M && d <= 2.0f * M) steps.push_back(d);
    }
    a = b;
  }
  if (steps.size() < 8) return std::numeric_limits<float>::infinity();
  std::nth_element(steps.begin(), steps.begin() + static_cast<std::ptrdiff_t>(steps.size() / 2), steps.end());
  return steps[steps.size() / 2];
}

// A centred block (a title, its authors) over lines set from the left
// margin, the two sharing no row: the white beside the block ran down to
// the lines under it, but each of the block's rows is centred on the
// region, where no column stands. Cut there, the lines under it read
// first. A block set from its own left edge (a framed listing beside a
// drawing's label under it) is left to the cut. A page number or two set
// flush right under the block, each level with a line under it (a
// contents' first entry), are those lines', no piece of the block.
static bool centred_block_over_lines(const std::vector<ProjectedItem>& items, const std::vector<size_t>& left,
                                     const std::vector<size_t>& right, Rect bbox, float M, float row_tol) {
  if (left.empty() || right.empty()) return false;
  float left_top = std::numeric_limits<float>::infinity(), right_bottom = -left_top;
  for (size_t i : left) left_top = fmin_nan(left_top, items[i].item.y);
  std::vector<size_t> block;
  size_t pages = 0;
  for (size_t i : right) {
    const auto& it = items[i].item;
    const auto t = trim(it.text);
    const bool page_beside = folio_numeral(t) && it.x + std::max(it.width, 0.0f) >= bbox.x + bbox.width - M &&
                             std::any_of(left.begin(), left.end(), [&](size_t l) {
                               return std::fabs(items[l].item.y - it.y) <= row_tol;
                             });
    if (!page_beside) block.push_back(i);
    else if (++pages > 2)
      return false;
  }
  if (block.empty()) return false;
  for (size_t i : block)
    right_bottom = fmax_nan(right_bottom, items[i].item.y + std::max(items[i].item.height, 0.0f));
  if (!(left_top >= right_bottom)) return false;
  const float middle = bbox.x + 0.5f * bbox.width;
  const auto rows = rows_by_top(items, block, row_tol);
  return std::all_of(rows.begin(), rows.end(), [&](const std::vector<size_t>& row) {
    const auto [x0, x1] = x_extent(items, row);
    return std::fabs(0.5f * (x0 + x1) - middle) <= M;
  });
}

// A man page's list set as three columns (a name, its head, its text) with
// no line of text reaching back over the white before the texts: the
// names and heads, a few words a row, each on the row of a text's first
// line, the texts wrapped onto rows of their own, each a line of words
// from the texts' edge. Cut apart, the page read all its names, then all its
// texts. Two columns of prose hold more words a line on the left; an
// index's two columns hold few on either; a chart's columns stand apart.
static bool tags_beside_their_text(const std::vector<ProjectedItem>& items, const std::vector<size_t>& left,
                                   const std::vector<size_t>& right, float row_tol) {
  auto rows_l = rows_by_top(items, left, row_tol), rows_r = rows_by_top(items, right, row_tol);
  if (rows_l.size() < 4 || rows_r.size() < rows_l.size()) return false;
  auto words = [&](const std::vector<size_t>& row) {
    size_t n = 0;
    for (size_t k : row) n += whitespace_words(items[k].item.text);
    return n;
  };
  // The texts run as lines of prose in one column: a row one piece, most
  // of them from the column's edge (a chart's further columns are none).
  size_t right_words = 0;
  std::vector<float> starts;
  for (auto row : rows_r) {
    right_words += words(row);
    std::stable_sort(row.begin(), row.end(),
                     [&](size_t a, size_t b) { return total_less(items[a].item.x, items[b].item.x); });
    for (size_t q = 1; q < row.size(); ++q) {
      const auto &a = items[row[q - 1]].item, &b = items[row[q]].item;
      if (b.x - (a.x + std::max(a.width, 0.0f)) > 1.5f * std::max(a.height, 1.0f)) return false;
    }
    starts.push_back(items[row.front()].item.x);
  }
  const size_t flush = most_within(starts, 1.5f);
  if (right_words < 5 * rows_r.size() || 4 * flush < 3 * rows_r.size()) return false;
  const float edge = x_extent(items, left).first;
  for (const auto& row : rows_l) {
    if (words(row) > 3) return false;
    const TextItem* first = nullptr;
    for (size_t k : row)
      if (!first || items[k].item.x < first->x) first = &items[k].item;
    if (!first || std::fabs(first->x - edge) > 1.5f) return false;
    const float mid = first->y + std::max(first->height, 0.0f) / 2;
    const bool beside = std::any_of(right.begin(), right.end(), [&](size_t r) {
      const auto& o = items[r].item;
      return std::fabs(o.y + std::max(o.height, 0.0f) / 2 - mid) <= row_tol;
    });
    if (!beside) return false;
  }
  return true;
}

// A list's items, each a dash, bullet or number and a name or two, with a
// gloss set after a tab on the same row ("- Two  (2 units / CSS 100)",
// "1. TrIOmacros.org  – main file"): every gloss beside an item, none on a
// row of its own, the white before them no column's. Cut apart, the page
// read all its names, then all their glosses. Two columns of a list open
// their rows alike on both sides; a column of prose has rows of its own.
static bool glosses_beside_their_items(const std::vector<ProjectedItem>& items,
                                       const std::vector<size_t>& left, const std::vector<size_t>& right,
                                       float row_tol) {
  auto rows_l = rows_by_top(items, left, row_tol), rows_r = rows_by_top(items, right, row_tol);
  if (rows_r.size() < 4 || rows_l.size() < rows_r.size()) return false;
  // The mark opening a row's text: 'b' a dash or bullet, 'n' a number or
  // letter with its stop or bracket, 0 none.
  auto mark_of = [](std::string_view text) -> char {
    auto t = trim(text);
    auto sp = t.find(' ');
    if (sp == std::string_view::npos) return 0;
    auto m = t.substr(0, sp);
    if (m == "-" || m == "*" || m == "\u2013" || m == "\u00B7" || is_bullet_mark(m)) return 'b';
    if (m.size() >= 2 && m.size() <= 4 && (m.back() == '.' || m.back() == ')')) {
      auto body = m.substr(0, m.size() - 1);
      bool digits = std::all_of(body.begin(), body.end(), [](char c) { return c >= '0' && c <= '9'; });
      bool letter = body.size() == 1 && body[0] >= 'a' && body[0] <= 'z';
      if (digits || letter) return 'n';
    }
    return 0;
  };
  auto mid_of = [&](const std::vector<size_t>& row) {
    return (row_top(items, row) + row_foot(items, row)) / 2;
  };
  const float edge = x_extent(items, left).first;
  struct Item {
    float mid;
    char mark;
    bool taken = false;
  };
  std::vector<Item> marked;
  // Items whose name ran up to the tab, their gloss going on in the same
  // piece across the glosses' edge ("- Mooring line(34 kg ...").
  std::vector<char> across;
  const float glosses_from = x_extent(items, right).first;
  for (const auto& row : rows_l) {
    const auto text = row_text(items, row);
    const char m = mark_of(text);
    // Numbers set flush right ("9.", "10.") start up to a figure in.
    const float em = std::max(items[row.front()].item.height, 1.0f);
    const auto [x0, x1] = x_extent(items, row);
    if (!m || std::fabs(x0 - edge) > em) continue;
    if (x1 > glosses_from)
      across.push_back(m);
    else if (whitespace_words(text) <= 4)
      marked.push_back({mid_of(row), m});
  }
  if (marked.size() < rows_r.size() || 4 * (marked.size() + across.size()) < 3 * rows_l.size()) return false;
  const char kind = marked.front().mark;
  if (!std::all_of(marked.begin(), marked.end(), [&](const Item& i) { return i.mark == kind; }) ||
      std::any_of(across.begin(), across.end(), [&](char m) { return m != kind; }))
    return false;
  for (const auto& row : rows_r) {
    if (mark_of(row_text(items, row)) == kind) return false;
    const float mid = mid_of(row);
    auto beside = std::find_if(marked.begin(), marked.end(),
                               [&](const Item& i) { return !i.taken && std::fabs(i.mid - mid) <= row_tol; });
    if (beside == marked.end()) return false;
    beside->taken = true;
  }
  return true;
}

// A section head's text with its number first: "I. FIRST SECTION",
// "B. Second level", "2.3 Results". Short, and words after the number.
bool numbered_head_text(std::string_view text) {
  auto t = trim(text);
  if (t.empty() || char_count(t) > 80) return false;
  size_t sp = t.find(' ');
  if (sp == std::string_view::npos) return false;
  auto num = t.substr(0, sp);
  if (num.back() == '.') num.remove_suffix(1);
  if (num.empty() || num.size() > 8) return false;
  bool roman = std::all_of(num.begin(), num.end(), [](char c) { return c && std::strchr("IVXLC", c); });
  bool letter = num.size() == 1 && num[0] >= 'A' && num[0] <= 'Z';
  bool digits = num[0] >= '0' && num[0] <= '9' && std::all_of(num.begin(), num.end(), [](char c) {
                  return (c >= '0' && c <= '9') || c == '.';
                });
  if (!roman && !letter && !digits) return false;
  for (char32_t ch : utf8_decode(t.substr(sp + 1)))
    if (is_alpha(ch)) return true;
  return false;
}

const char* axis_name(Axis a) { return a == Axis::Horizontal ? "Horizontal" : "Vertical"; }

std::string cand_text(const std::optional<CutCandidate>& c) {
  if (!c) return "-";
  char buf[128];
  if (std::isinf(c->score))
    std::snprintf(buf, sizeof buf, "%s@%.1f/inf", axis_name(c->axis), c->pos);
  else
    std::snprintf(buf, sizeof buf, "%s@%.1f/%.3f", axis_name(c->axis), c->pos, c->score);
  return buf;
}
std::string pos_text(const std::optional<CutCandidate>& c) {
  if (!c) return "-";
  char buf[64];
  std::snprintf(buf, sizeof buf, "%.1f", c->pos);
  return buf;
}

XyNode make_leaf(std::vector<size_t> indices, Rect bbox) {
  XyNode n;
  n.leaf = true;
  n.indices = std::move(indices);
  n.bbox = bbox;
  return n;
}

// Two leaves side by side in `r`, parted at `x`.
XyNode leaves_apart_at(std::vector<size_t> left, std::vector<size_t> right, Rect r, float x) {
  XyNode n;
  n.leaf = false;
  n.axis = Axis::Vertical;
  n.bbox = r;
  n.children.push_back(make_leaf(std::move(left), Rect{r.x, r.y, std::max(x - r.x, 0.0f), r.height}));
  n.children.push_back(
      make_leaf(std::move(right), Rect{x, r.y, std::max(r.x + r.width - x, 0.0f), r.height}));
  return n;
}

// One node over another in `bbox`.
XyNode over_and_under(XyNode over, XyNode under, Rect bbox) {
  XyNode n;
  n.leaf = false;
  n.axis = Axis::Horizontal;
  n.bbox = bbox;
  n.children.push_back(std::move(over));
  n.children.push_back(std::move(under));
  return n;
}

bool is_column_cut(const CutCandidate& c) {
  return c.axis == Axis::Vertical && std::fabs(c.score - 1.0e9f) < 1.0f;
}

// Two short blocks side by side on the same baselines, one flush left and
// one flush right with wide white between them, each in a size of its own
// (a course sheet's head: its title over its length on the left, the term
// over the date on the right). A table's row, a label beside its value,
// keeps one size across the row; blocks of two sizes are read one after
// the other. Each line is words, a block's pieces. Where to cut between
// them, or none.
std::optional<float> flush_blocks_apart(const std::vector<ProjectedItem>& items,
                                        const std::vector<size_t>& indices, float M, float row_tol) {
  // Two to four short lines a side: a few pieces each.
  if (indices.size() < 4 || indices.size() > 32) return std::nullopt;
  auto rows = rows_by_top(items, indices, row_tol);
  if (rows.size() < 2 || rows.size() > 4) return std::nullopt;
  auto X = [&](size_t i) -> const TextItem& { return items[i].item; };
  auto size_of = [&](size_t i) { return X(i).rendered_size.value_or(X(i).font_size.value_or(0.0f)); };
  float white_lo = -std::numeric_limits<float>::infinity(), white_hi = -white_lo;
  std::vector<float> left_x0, right_x1, left_sizes, right_sizes;
  std::vector<std::u32string> pieces;
  for (auto& row : rows) {
    std::vector<size_t> r = row;
    std::stable_sort(r.begin(), r.end(), [&](size_t a, size_t b) { return total_less(X(a).x, X(b).x); });
    // The widest white between two pieces of the row parts it.
    size_t at = 0;
    float widest = 0, reach = -std::numeric_limits<float>::infinity();
    for (size_t k = 0; k < r.size(); ++k) {
      if (!std::isfinite(X(r[k]).x) || !std::isfinite(X(r[k]).width)) return std::nullopt;
      if (k > 0 && X(r[k]).x - reach > widest) {
        widest = X(r[k]).x - reach;
        at = k;
      }
      reach = std::max(reach, X(r[k]).x + std::max(X(r[k]).width, 0.0f));
    }
    if (at == 0) return std::nullopt;
    float left_end = -std::numeric_limits<float>::infinity();
    std::u32string left_text, right_text;
    for (size_t k = 0; k < at; ++k) {
      left_end = std::max(left_end, X(r[k]).x + std::max(X(r[k]).width, 0.0f));
      left_sizes.push_back(size_of(r[k]));
      left_text += utf8_decode(trim(X(r[k]).text)) + U" ";
    }
    float right_end = -std::numeric_limits<float>::infinity();
    for (size_t k = at; k < r.size(); ++k) {
      right_end = std::max(right_end, X(r[k]).x + std::max(X(r[k]).width, 0.0f));
      right_sizes.push_back(size_of(r[k]));
      right_text += utf8_decode(trim(X(r[k]).text)) + U" ";
    }
    // Each side's words, the space after its last piece left off.
    pieces.push_back(left_text.substr(0, left_text.size() - 1));
    pieces.push_back(right_text.substr(0, right_text.size() - 1));
    white_lo = std::max(white_lo, left_end);
    white_hi = std::min(white_hi, X(r[at]).x);
    left_x0.push_back(X(r[0]).x);
    right_x1.push_back(right_end);
  }
  if (!(white_hi - white_lo >= 6 * M)) return std::nullopt;
  // Lines of words, not a table's single glyphs or codes beside each other.
  for (const auto& t : pieces) {
    bool letters = std::any_of(t.begin(), t.end(), [](char32_t c) { return is_alpha(c); });
    if (!letters || std::none_of(t.begin(), t.end(), [](char32_t c) { return is_space(c); }))
      return std::nullopt;
  }
  auto flush = [](const std::vector<float>& v, float tol) {
    auto [lo, hi] = std::minmax_element(v.begin(), v.end());
    return *hi - *lo <= tol;
  };
  // A line set flush right may end in the space before its break.
  if (!flush(left_x0, 1.0f) || !flush(right_x1, 0.5f * M)) return std::nullopt;
  auto one_size = [](const std::vector<float>& v) {
    auto [lo, hi] = std::minmax_element(v.begin(), v.end());
    return *lo > 0 && *hi <= 1.02f * *lo;
  };
  if (!one_size(left_sizes) || !one_size(right_sizes)) return std::nullopt;
  float a = left_sizes.front(), b = right_sizes.front();
  if (std::max(a, b) < 1.1f * std::min(a, b)) return std::nullopt;
  return (white_lo + white_hi) / 2;
}

// Whether a piece of `row` runs across the gap at `gap`, more than `M` into
// each side; `wordy`, a piece of three letters or more. A piece that the
// other column's text starts inside (an index's term too long for its
// column, overfull into the next one) runs over the gap by mistake: a line
// over the columns is not drawn over their text.
static bool row_runs_across(const std::vector<ProjectedItem>& items, const std::vector<size_t>& row,
                            float gap, float M, bool wordy) {
  return std::any_of(row.begin(), row.end(), [&](size_t i) {
    const auto& it = items[i].item;
    const float end = it.x + std::max(it.width, 0.0f);
    if (!(it.x < gap - M && end > gap + M) || (wordy && letter_count(it.text) < 3)) return false;
    return std::none_of(row.begin(), row.end(), [&](size_t j) {
      const auto& o = items[j].item;
      return j != i && o.x > gap && o.x < end - 1;
    });
  });
}

// Where to cut off the rows at a region's top (or foot) that each hold a
// piece running across the column gap at `gap`, when no row between them
// crosses it and three rows or more stand beside the gap.
std::optional<float> crossing_rows_cut(const std::vector<ProjectedItem>& items,
                                       const std::vector<size_t>& indices, Rect bbox, float gap, float M,
                                       float row_tol) {
  auto rows = rows_by_top(items, indices, row_tol);
  auto crosses = [&](const std::vector<size_t>& row) { return row_runs_across(items, row, gap, M, false); };
  auto edge = [&](const std::vector<size_t>& row, bool bottom) {
    float v = bottom ? -std::numeric_limits<float>::infinity() : std::numeric_limits<float>::infinity();
    for (size_t i : row) {
      const auto& it = items[i].item;
      v = bottom ? fmax_nan(v, it.y + std::max(it.height, 0.0f)) : fmin_nan(v, it.y);
    }
    return v;
  };
  // A paragraph's last line may stop short of the gap: a row of pieces all
  // left of it, flush with the paragraph's left edge, goes with the rows
  // across it next to it.
  auto last_line = [&](const std::vector<size_t>& row, const std::vector<size_t>& across) {
    float left = std::numeric_limits<float>::infinity();
    for (size_t i : across) left = fmin_nan(left, items[i].item.x);
    return std::all_of(row.begin(), row.end(), [&](size_t i) {
      const auto& it = items[i].item;
      return it.x + std::max(it.width, 0.0f) < gap && std::fabs(it.x - left) <= 2.0f;
    });
  };
  // Paragraphs one after another (footnotes under the columns) each end
  // so: a last line between rows across goes with them as well.
  size_t n = rows.size(), lead = 0, trail = 0;
  // A title's centred line of two pieces set apart ("v3.8    2022/04/01",
  // two authors side by side) stands between lines across the gap: no
  // column's line has lines across both over and under it.
  auto middle = [&](const std::vector<size_t>& row) {
    float x0 = std::numeric_limits<float>::infinity(), x1 = -x0;
    for (size_t i : row) {
      x0 = fmin_nan(x0, items[i].item.x);
      x1 = fmax_nan(x1, items[i].item.x + std::max(items[i].item.width, 0.0f));
    }
    return (x0 + x1) / 2;
  };
  auto centred_between = [&](size_t r) {
    if (r == 0 || r + 1 >= n || !crosses(rows[r - 1]) || !crosses(rows[r + 1])) return false;
    const float m = middle(rows[r]);
    return std::fabs(m - middle(rows[r - 1])) <= M && std::fabs(m - middle(rows[r + 1])) <= M;
  };
  while (lead < n && (crosses(rows[lead]) ||
                      (lead > 0 && crosses(rows[lead - 1]) && last_line(rows[lead], rows[lead - 1])) ||
                      centred_between(lead)))
    ++lead;
  // So does a page's foot line of words under notes across the gap, one
  // side of it and set apart by white of its own height at least (a
  // running foot with its folio; a bare page number is left where it is).
  auto foot_apart = [&](const std::vector<size_t>& row, const std::vector<size_t>& above) {
    float h = 0;
    size_t letters = 0;
    for (size_t i : row) {
      h = std::max(h, items[i].item.height);
      letters += letter_count(items[i].item.text);
    }
    if (letters < 2) return false;
    const bool one_side =
        std::all_of(row.begin(), row.end(), [&](size_t i) { return items[i].item.x >= gap; }) ||
        std::all_of(row.begin(), row.end(), [&](size_t i) {
          const auto& it = items[i].item;
          return it.x + std::max(it.width, 0.0f) < gap;
        });
    return one_side && h > 0 && edge(row, false) - edge(above, true) >= h;
  };
  if (n - lead >= 2 && crosses(rows[n - 2]) &&
      (last_line(rows[n - 1], rows[n - 2]) || foot_apart(rows[n - 1], rows[n - 2])))
    trail = 1;
  while (trail < n - lead) {
    const size_t r = n - 1 - trail;
    if (!crosses(rows[r]) && !(r > lead && crosses(rows[r - 1]) && last_line(rows[r], rows[r - 1]))) break;
    ++trail;
  }
  // Text over or under the columns set on at the line pitch, with a head
  // beyond it (a section's) or text across the gap at both ends: the first
  // run of two rows or more of prose, each one line across the columns
  // from the left one's edge to the right one's (a paragraph's last line
  // may stop short), beside three rows or more of prose columns, none
  // across the gap, most of their lines filling their column's measure.
  // Cut between them; each part then finds its own cut. A column's lines
  // that merely run over another block's gap stand in from the left edge;
  // a table's or an index's short cells fill no measure.
  size_t between = n;
  // Words, not figures or typewriter type, over the rows from r0 to r1.
  auto prose = [&](size_t r0, size_t r1) {
    size_t letters = 0, chars = 0, code = 0;
    for (size_t r = r0; r < r1; ++r)
      for (size_t i : rows[r]) {
        const auto& it = items[i].item;
        const size_t c = char_count(it.text);
        letters += letter_count(it.text), chars += c;
        if (mostly_typewriter(it)) code += c;
      }
    return 3 * letters >= 2 * chars && 5 * code < chars;
  };
  struct Block {
    size_t end = 0, parted = 0, full = 0, sides = 0;
    bool prose = true;
    float x0 = std::numeric_limits<float>::infinity(), x1 = -std::numeric_limits<float>::infinity();
  };
  auto columns_from = [&](size_t r0) {
    Block out;
    for (out.end = r0; out.end < n && !crosses(rows[out.end]); ++out.end)
      for (size_t i : rows[out.end]) {
        const auto& it = items[i].item;
        out.x0 = fmin_nan(out.x0, it.x);
        out.x1 = fmax_nan(out.x1, it.x + std::max(it.width, 0.0f));
      }
    out.prose = prose(r0, out.end);
    // Each side's line fills its measure: the left one's from the block's
    // edge to the gap, the right one's from the gap to the block's end.
    for (size_t r = r0; r < out.end; ++r) {
      float l0 = std::numeric_limits<float>::infinity(), l1 = -l0, r1 = -l0, rr0 = l0;
      for (size_t i : rows[r]) {
        const auto& it = items[i].item;
        const float e = it.x + std::max(it.width, 0.0f);
        if (it.x < gap)
          l0 = std::min(l0, it.x), l1 = std::max(l1, e);
        else
          rr0 = std::min(rr0, it.x), r1 = std::max(r1, e);
      }
      const bool left = std::isfinite(l0), right = std::isfinite(rr0);
      out.parted += left && right;
      out.sides += left + right;
      out.full += (left && l1 - l0 >= 0.8f * (gap - out.x0)) + (right && r1 - rr0 >= 0.8f * (out.x1 - gap));
    }
    return out;
  };
  auto across_block = [&](size_t c, size_t b, const Block& cols) {
    if (!cols.prose || cols.parted < 2 || 3 * cols.full < 2 * cols.sides) return false;
    for (size_t r = c; r < b; ++r) {
      if (!crosses(rows[r])) continue;
      const bool last = r + 1 == b || !crosses(rows[r + 1]);
      // One line of prose: its pieces follow one another a word space apart.
      if (!prose(r, r + 1)) return false;
      std::vector<std::pair<float, float>> spans;
      for (size_t i : rows[r]) {
        const auto& it = items[i].item;
        spans.push_back({it.x, it.x + std::max(it.width, 0.0f)});
      }
      std::sort(spans.begin(), spans.end());
      float reach = spans.front().second;
      for (const auto& [x, e] : spans) {
        if (x > reach + M) return false;
        reach = std::max(reach, e);
      }
      if (spans.front().first > cols.x0 + 2 * M || (!last && reach < cols.x1 - 2 * M)) return false;
    }
    return true;
  };
  for (size_t a = 0; a < n && between == n;) {
    const Block before = columns_from(a);
    const size_t c = before.end;
    if (c == n) break;
    size_t b = c + 1;
    while (b < n && (crosses(rows[b]) || (crosses(rows[b - 1]) && last_line(rows[b], rows[b - 1])))) ++b;
    const Block after = columns_from(b);
    if (b - c >= 2 && c - a >= 3 && across_block(c, b, before))
      between = c;
    else if (b - c >= 2 && after.end - b >= 3 && across_block(c, b, after))
      between = b;
    a = b;
  }
  // A head over a paragraph across the gap, not across it itself, goes
  // with it: set larger than the line under it or bold, in one row opening
  // left of the gap, two lines of prose or more under it. Left out, the
  // paragraph would stand between two blocks without lines across and be
  // parted by where its pieces start. (An index's letter over entries
  // whose leaders run across is none.)
  auto head_over = [&](const std::vector<size_t>& row, const std::vector<size_t>& next) {
    float h = 0, under = 0;
    bool bold = true;
    for (size_t i : row) {
      const auto& it = items[i].item;
      if (!(it.x < gap)) return false;
      h = std::max(h, it.height);
      bold = bold && item_style(it).bold;
    }
    for (size_t i : next) under = std::max(under, items[i].item.height);
    return !row.empty() && !crosses(row) && under > 0 && (bold || h >= 1.15f * under);
  };
  bool headed = false;
  size_t para_end = 0;
  if (lead == 0 && n >= 3 && head_over(rows[0], rows[1])) {
    para_end = 1;
    while (para_end < n && (crosses(rows[para_end]) || (para_end > 1 && crosses(rows[para_end - 1]) &&
                                                        last_line(rows[para_end], rows[para_end - 1]))))
      ++para_end;
    headed = para_end >= 3 && prose(1, para_end);
  }
  // Whether a row has pieces on both sides of the gap, none across it.
  auto parted = [&](const std::vector<size_t>& row) {
    bool left = false, right = false;
    for (size_t i : row) {
      const auto& it = items[i].item;
      left = left || it.x + std::max(it.width, 0.0f) < gap;
      right = right || it.x > gap;
    }
    return left && right;
  };
  // The width a row's pieces span.
  auto span_of = [&](const std::vector<size_t>& row) {
    float x0 = std::numeric_limits<float>::infinity(), x1 = -x0;
    for (size_t i : row) {
      x0 = fmin_nan(x0, items[i].item.x);
      x1 = fmax_nan(x1, items[i].item.x + std::max(items[i].item.width, 0.0f));
    }
    return x1 - x0;
  };
  // A head and its paragraph across the gap over three rows or more with
  // pieces on both sides of it: cut off, though short lines run across
  // lower down (a table's group heads), which the rest then parts by
  // itself. Another paragraph across it lower down (text between examples
  // set side by side) leaves the region whole, and so do rows on one side
  // only under it (a contents list's titles, its page numbers across the
  // gap, over a note).
  const bool headed_top =
      headed && para_end + 3 <= n && para_end + trail <= n &&
      std::all_of(rows.begin() + static_cast<std::ptrdiff_t>(para_end),
                  rows.begin() + static_cast<std::ptrdiff_t>(para_end + 3), parted) &&
      std::none_of(rows.begin() + static_cast<std::ptrdiff_t>(para_end),
                   rows.end() - static_cast<std::ptrdiff_t>(trail), [&](const std::vector<size_t>& row) {
                     return crosses(row) && span_of(row) >= 0.5f * bbox.width;
                   });
  if (headed_top) lead = para_end;
  const bool ends = (lead > 0 || trail > 0) && n - lead - trail >= 3 &&
                    std::none_of(rows.begin() + static_cast<std::ptrdiff_t>(lead),
                                 rows.end() - static_cast<std::ptrdiff_t>(trail), crosses);
  // A table's group head across the gap between rows of cells, two or
  // more on each side: a short line of words, its rows under it (a
  // listing's long line is none). Cut above it, so that each group is
  // read as rows, not its two columns one after the other with the heads
  // among the left one's cells.
  size_t group_head = n;
  if (!ends && between == n && !headed_top) {
    for (size_t r = 2; r + 2 < n && group_head == n; ++r) {
      if (!crosses(rows[r]) || !prose(r, r + 1) || !parted(rows[r - 1]) || !parted(rows[r - 2]) ||
          !parted(rows[r + 1]) || !parted(rows[r + 2]))
        continue;
      if (span_of(rows[r]) < 0.5f * bbox.width) group_head = r;
    }
  }
  if (!ends && between == n && !headed_top && group_head == n) return std::nullopt;
  size_t at = headed_top ? lead : group_head < n ? group_head : !ends ? between : lead > 0 ? lead : n - trail;
  // A head over the text across, on one side of the gap, set in bold or
  // larger than the text and closer to the text under it than to the
  // columns over it, is the text's: the columns end over it. A line of the
  // text's own face ("For example:") may end a table over it.
  if (!headed_top && group_head == n && at >= 5 && crosses(rows[at]) && !crosses(rows[at - 1]) &&
      !crosses(rows[at - 2])) {
    const auto& head = rows[at - 1];
    float text_size = 0;
    for (size_t i : rows[at]) text_size = std::max(text_size, items[i].item.font_size.value_or(0.0f));
    const bool set_apart = std::all_of(head.begin(), head.end(), [&](size_t i) {
      const auto& it = items[i].item;
      return item_style(it).bold || it.font_size.value_or(0.0f) > 1.1f * text_size;
    });
    const bool one_side =
        std::all_of(head.begin(), head.end(), [&](size_t i) { return items[i].item.x < gap; }) ||
        std::all_of(head.begin(), head.end(), [&](size_t i) { return items[i].item.x >= gap; });
    const float over = edge(head, false) - edge(rows[at - 2], true),
                under = edge(rows[at], false) - edge(head, true);
    if (set_apart && one_side && under > 0 && over > under) --at;
  }
  float above = edge(rows[at - 1], true), below = edge(rows[at], false);
  if (!(below > above)) return std::nullopt;
  float cut = (above + below) / 2;
  if (!(bbox.y + 1 < cut && cut < bbox.y + bbox.height - 1)) return std::nullopt;
  return cut;
}

// Blocks set one under another with white between them, the lines of one
// running across the gap at `gap` and those of another standing on both
// sides of it (text in two columns over text in two columns with a picture
// between them): the gap is only the second block's gutter. Parted there,
// the first block's lines would read across with their right halves left
// of the cut. Cut at the white after the first block of the one kind that
// is followed by a block of the other; a head between them goes with what
// follows it. Each part then finds its own gutter.
std::optional<float> crossed_block_cut(const std::vector<ProjectedItem>& items,
                                       const std::vector<size_t>& indices, Rect bbox, float gap, float M,
                                       float row_tol) {
  auto rows = rows_by_top(items, indices, row_tol);
  const size_t n = rows.size();
  if (n < 6) return std::nullopt;
  struct Row {
    float top, bottom;
    bool crosses, beside;
  };
  std::vector<Row> info;
  std::vector<float> whites, heights;
  for (const auto& row : rows) {
    Row r{std::numeric_limits<float>::infinity(), -std::numeric_limits<float>::infinity(), false, false};
    bool left = false, right = false;
    for (size_t i : row) {
      const auto& it = items[i].item;
      if (!std::isfinite(it.x)) continue;
      const float end = it.x + std::max(it.width, 0.0f);
      r.top = fmin_nan(r.top, it.y);
      r.bottom = fmax_nan(r.bottom, it.y + std::max(it.height, 0.0f));
      (it.x < gap ? left : right) = true;
      // Words running through the white, not a cell's one code.
      if (it.x < gap - M && end > gap + M) {
        const auto t = utf8_decode(it.text);
        if (!std::any_of(t.begin(), t.end(), [](char32_t c) { return is_alpha(c); }) ||
            !std::any_of(t.begin(), t.end(), [](char32_t c) { return is_space(c); }))
          return std::nullopt;
        // The block's own column beside it: a line of its other column
        // wholly clear of this one.
        r.crosses = std::any_of(row.begin(), row.end(), [&](size_t j) {
          const auto& o = items[j].item;
          return j != i && (o.x + std::max(o.width, 0.0f) < it.x - M || o.x > end + M);
        });
        if (!r.crosses) return std::nullopt;
      }
    }
    if (!std::isfinite(r.top)) return std::nullopt;
    r.beside = left && right && !r.crosses;
    if (!info.empty()) whites.push_back(r.top - info.back().bottom);
    heights.push_back(r.bottom - r.top);
    info.push_back(r);
  }
  const float white = median_upper(whites, 0.0f), height = median_upper(heights, 0.0f);
  const float apart = std::max(2 * white, white + 0.5f * height);
  // Blocks of rows with white between them: 1 crossing, 2 beside, 0 a head
  // or a lone line.
  struct Block {
    size_t first, last;
    int kind;
  };
  std::vector<Block> blocks;
  for (size_t k = 0; k < n;) {
    size_t j = k + 1;
    while (j < n && info[j].top - info[j - 1].bottom <= apart) ++j;
    size_t crossing = 0, beside = 0;
    for (size_t r = k; r < j; ++r) crossing += info[r].crosses ? 1 : 0, beside += info[r].beside ? 1 : 0;
    int kind = 0;
    if (crossing >= 2 && 2 * crossing >= j - k) kind = 1;
    if (crossing == 0 && beside >= 3) kind = 2;
    // A block with a line or two across and the rest beside is neither.
    if (kind == 0 && crossing > 0 && j - k >= 3) return std::nullopt;
    blocks.push_back({k, j - 1, kind});
    k = j;
  }
  const Block* prev = nullptr;
  for (const auto& b : blocks) {
    if (b.kind == 0) continue;
    if (prev && prev->kind != b.kind) {
      const float cut = (info[prev->last].bottom + info[prev->last + 1].top) / 2;
      if (!(bbox.y + 1 < cut && cut < bbox.y + bbox.height - 1)) return std::nullopt;
      return cut;
    }
    prev = &b;
  }
  return std::nullopt;
}

// A piece of words: three letters at least and a space between them, not
// a label or a code alone.
static bool holds_words(const TextItem& it) {
  const auto t = utf8_decode(it.text);
  return letter_count(it.text) >= 3 &&
         std::any_of(t.begin(), t.end(), [](char32_t c) { return is_space(c); });
}

// Two columns with lines running across their gutter at the region's foot
// (a one-column appendix under them) or top (a running head set close),
// nearer than a banner: no profile of the whole region shows the gutter.
// Where it shows once the first and last few rows are left out, the rows
// left out next to the rest run across it, and the rows kept stand on both
// sides of it in columns of like width whose rows are lines of prose, the
// rows across at the top (or else the foot) are cut off at the white
// between.
struct HiddenGutter {
  float cut, gutter;
};
static std::optional<HiddenGutter> columns_under_lines_across(const std::vector<ProjectedItem>& items,
                                                              const std::vector<size_t>& indices, Rect bbox,
                                                              float M, float row_tol,
                                                              const std::vector<Rect>& blocking) {
  constexpr size_t kMostAcross = 6, kLeastBeside = 4;
  auto X = [&](size_t i) -> const TextItem& { return items[i].item; };
  const auto rows = rows_by_top(items, indices, row_tol);
  const size_t n = rows.size();
  if (n < kMostAcross + 2 * kLeastBeside) return std::nullopt;
  auto end_of = [&](size_t i) { return X(i).x + std::max(X(i).width, 0.0f); };
  auto words = [&](size_t i) { return holds_words(X(i)); };
  // The whole region's profile, each try taking out the rows it leaves.
  CutProfile whole(items, bbox, Axis::Vertical);
  size_t pieces = 0;
  for (const auto& row : rows) {
    pieces += row.size();
    for (size_t i : row) whole.add(i);
  }
  for (size_t off = 1; off <= kMostAcross; ++off)
    for (size_t lead = 0; lead <= off; ++lead) {
      const size_t trail = off - lead;
      std::vector<size_t> kept;
      kept.reserve(pieces);
      for (size_t r = lead; r < n - trail; ++r) kept.insert(kept.end(), rows[r].begin(), rows[r].end());
      CutProfile profile = whole;
      for (size_t r = 0; r < lead; ++r)
        for (size_t i : rows[r]) profile.remove(i);
      for (size_t r = n - trail; r < n; ++r)
        for (size_t i : rows[r]) profile.remove(i);
      auto v = projection_cut_search(items, kept, bbox, Axis::Vertical, M, blocking, profile);
      if (!v) continue;
      const float g = v->pos;
      // The rows next to the columns run across their gutter: a head or a
      // line of words each, no term too long for its column that the other
      // column's text starts inside.
      auto across = [&](const std::vector<size_t>& row) { return row_runs_across(items, row, g, M, true); };
      if ((lead > 0 && !across(rows[lead - 1])) || (trail > 0 && !across(rows[n - trail]))) continue;
      // Columns of words on both sides, neither a margin's names or a
      // table's labels beside the other.
      std::vector<size_t> side[2];
      float lo[2] = {std::numeric_limits<float>::infinity(), std::numeric_limits<float>::infinity()};
      float hi[2] = {-lo[0], -lo[1]};
      bool crossed = false;
      for (size_t i : kept) {
        if (X(i).x < g && end_of(i) > g) crossed = true;
        const int s = X(i).x >= g ? 1 : 0;
        lo[s] = std::min(lo[s], X(i).x), hi[s] = std::max(hi[s], end_of(i));
        if (words(i)) side[s].push_back(i);
      }
      if (crossed) continue;
      if (rows_by_top(items, side[0], row_tol).size() < kLeastBeside ||
          rows_by_top(items, side[1], row_tol).size() < kLeastBeside)
        return std::nullopt;
      // A column's rows are lines of prose, not a table's cells set apart
      // nor a listing's code (one beside what it typesets): most rows on
      // each side hold no white of two ems between their pieces (a
      // display's number far right of its formula is one), and most pieces
      // are in no typewriter face.
      for (int s = 0; s < 2; ++s) {
        std::vector<size_t> all;
        for (size_t i : kept)
          if ((X(i).x >= g ? 1 : 0) == s) all.push_back(i);
        const size_t code =
            size_t(std::count_if(all.begin(), all.end(), [&](size_t i) { return mostly_typewriter(X(i)); }));
        if (2 * code > all.size()) return std::nullopt;
        size_t apart = 0, count = 0;
        for (auto row : rows_by_top(items, all, row_tol)) {
          std::stable_sort(row.begin(), row.end(),
                           [&](size_t a, size_t b) { return total_less(X(a).x, X(b).x); });
          float reach = end_of(row.front());
          bool wide = false;
          for (size_t i : row) {
            wide = wide || X(i).x - reach >= 2 * M;
            reach = std::max(reach, end_of(i));
          }
          ++count;
          apart += wide ? 1 : 0;
        }
        if (2 * apart >= count) return std::nullopt;
      }
      const float w0 = hi[0] - lo[0], w1 = hi[1] - lo[1];
      if (!(std::min(w0, w1) >= 0.6f * std::max(w0, w1))) return std::nullopt;
      // The white between the rows kept and those cut off, at the top
      // first: a running head set close over the columns stays a line of
      // its own.
      const bool foot = lead == 0;
      const auto& beyond = rows[foot ? n - trail : lead - 1];
      float near_edge =
          foot ? -std::numeric_limits<float>::infinity() : std::numeric_limits<float>::infinity();
      float far_edge = -near_edge;
      for (size_t i : kept)
        near_edge =
            foot ? std::max(near_edge, X(i).y + std::max(X(i).height, 0.0f)) : std::min(near_edge, X(i).y);
      for (size_t i : beyond)
        far_edge =
            foot ? std::min(far_edge, X(i).y) : std::max(far_edge, X(i).y + std::max(X(i).height, 0.0f));
      if (!(foot ? far_edge > near_edge : near_edge > far_edge)) return std::nullopt;
      const float cut = (near_edge + far_edge) / 2;
      if (!(bbox.y + 1 < cut && cut < bbox.y + bbox.height - 1)) return std::nullopt;
      return HiddenGutter{cut, g};
    }
  return std::nullopt;
}

// Two columns set between lines across, over them and under them (a
// quotation in two columns inside the text, a paragraph over it and a head
// under it): the white over and under the columns can be a skip narrower
// than a banner's, and with the lines across the gutter at both ends no
// profile of the region shows the gutter either. The columns are a run of
// rows set close one under another, four of them holding both, that leave
// one white clear down between their pieces; the row over the run runs
// across that white, and so does the row under it, or a row on one side
// of the white (a paragraph's short last line over it, a head under it)
// stands between the run and a row across. Each side holds five lines of
// prose or more, most starting and ending flush with its edges, the two of
// like width: a margin's notes, a table's cells or a listing's short
// statements beside their comments are no such columns. The run is cut
// off over it first, then under it; the run alone is cut down the white.
static std::optional<HiddenGutter> columns_between_lines_across(const std::vector<ProjectedItem>& items,
                                                                const std::vector<size_t>& indices, float M,
                                                                float row_tol, std::optional<float>* alone) {
  constexpr size_t kLeastLevel = 4, kLeastBeside = 5;
  auto X = [&](size_t i) -> const TextItem& { return items[i].item; };
  const auto rows = rows_by_top(items, indices, row_tol);
  const size_t n = rows.size();
  if (n < kLeastBeside + 1 || !(M > 0)) return std::nullopt;
  auto end_of = [&](size_t i) { return X(i).x + std::max(X(i).width, 0.0f); };
  std::vector<RowSpans> rs;
  for (const auto& row : rows) rs.push_back(row_spans(items, row));
  const float least_gutter = std::max(4.0f, 0.4f * M), skip = 0.75f * M;
  // The white [l, r] left by row `k` of the white given, or none where the
  // row's pieces leave less than a gutter's width of it.
  auto narrowed = [&](size_t k, float l, float r) -> std::optional<std::pair<float, float>> {
    for (const auto& [s, e] : rs[k].spans) {
      if (e <= l || s >= r) continue;
      // A piece inside the white keeps the wider part beside it.
      if (s - l >= r - e)
        r = s;
      else
        l = e;
      if (r - l < least_gutter) return std::nullopt;
    }
    return std::pair{l, r};
  };
  auto both_sides = [&](size_t k, float g) {
    bool left = false, right = false;
    for (const auto& [s, e] : rs[k].spans) left = left || e <= g, right = right || s >= g;
    return left && right;
  };
  auto one_side = [&](size_t k, float g) {
    return std::all_of(rs[k].spans.begin(), rs[k].spans.end(),
                       [&](const auto& sp) { return sp.second <= g; }) ||
           std::all_of(rs[k].spans.begin(), rs[k].spans.end(), [&](const auto& sp) { return sp.first >= g; });
  };
  auto across = [&](size_t k, float g) { return row_runs_across(items, rows[k], g, M, true); };
  // Whether the pieces of rows [a, b] on each side of `g` are a column of
  // prose, the two alike in width.
  auto columns_at = [&](size_t a, size_t b, float g) {
    std::vector<size_t> side[2];
    for (size_t k = a; k <= b; ++k)
      for (size_t i : rows[k]) side[X(i).x >= g ? 1 : 0].push_back(i);
    float width[2];
    for (int s = 0; s < 2; ++s) {
      const auto& all = side[s];
      if (all.empty()) return false;
      const size_t code =
          size_t(std::count_if(all.begin(), all.end(), [&](size_t i) { return mostly_typewriter(X(i)); }));
      if (2 * code > all.size()) return false;
      const auto [lo, hi] = x_extent(items, all);
      width[s] = hi - lo;
      size_t worded = 0, apart = 0, flush = 0, full = 0, chars = 0;
      for (size_t i : all) chars += char_count(X(i).text);
      const auto side_rows = rows_by_top(items, all, row_tol);
      // Lines of a measure, not a listing's short statements.
      if (chars < 25 * side_rows.size()) return false;
      for (auto row : side_rows) {
        std::stable_sort(row.begin(), row.end(),
                         [&](size_t p, size_t q) { return total_less(X(p).x, X(q).x); });
        float reach = end_of(row.front());
        bool wide = false, words = false;
        for (size_t i : row) {
          wide = wide || X(i).x - reach >= 2 * M;
          reach = std::max(reach, end_of(i));
          words = words || holds_words(X(i));
        }
        worded += words ? 1 : 0;
        apart += wide ? 1 : 0;
        flush += X(row.front()).x <= lo + 1.5f ? 1 : 0;
        full += reach >= hi - std::max(3.0f, 0.02f * (hi - lo)) ? 1 : 0;
      }
      // Running text set justified fills its column's measure, its lines
      // ending flush: a table's names and their values, a listing's code
      // beside its comments, end where their words do.
      if (worded < kLeastBeside || 2 * apart >= side_rows.size() || 3 * flush < 2 * side_rows.size() ||
          3 * full < 2 * side_rows.size())
        return false;
    }
    return std::min(width[0], width[1]) >= 0.6f * std::max(width[0], width[1]);
  };
  // Each white inside a row, followed up and down the rows set close to it
  // for as long as they leave it clear.
  for (size_t r0 = 0; r0 < n; ++r0) {
    const auto& sp = rs[r0].spans;
    for (size_t j = 1; j < sp.size(); ++j) {
      float reach = sp[0].second;
      for (size_t q = 1; q < j; ++q) reach = std::max(reach, sp[q].second);
      if (sp[j].first - reach < least_gutter) continue;
      std::pair<float, float> white{reach, sp[j].first};
      size_t a = r0, b = r0;
      while (a > 0 && rs[a].top - rs[a - 1].bottom < skip)
        if (auto w = narrowed(a - 1, white.first, white.second))
          white = *w, --a;
        else
          break;
      while (b + 1 < n && rs[b + 1].top - rs[b].bottom < skip)
        if (auto w = narrowed(b + 1, white.first, white.second))
          white = *w, ++b;
        else
          break;
      const float g = (white.first + white.second) / 2;
      // The run starts and ends on rows of both columns; a row on one side
      // at either end is the line next to it (tried below).
      while (a < b && !both_sides(a, g)) ++a;
      while (b > a && !both_sides(b, g)) --b;
      if (b - a + 1 < kLeastLevel) continue;
      size_t level = 0;
      float leading = 0;  // the widest white between the run's rows
      for (size_t k = a; k <= b; ++k) {
        level += both_sides(k, g) ? 1 : 0;
        if (k > a) leading = std::max(leading, rs[k].top - rs[k - 1].bottom);
      }
      if (level < kLeastLevel) continue;
      // The row next to the run runs across, or it is a row on one side
      // (a paragraph's short last line over the run, a head under it),
      // flush with the row across beyond it and further from the run than
      // the run's rows are from one another: a column's own last line
      // stands at the column's leading.
      auto parted = [&](size_t k, long step) {
        if (across(k, g)) return true;
        const float white = step < 0 ? rs[a].top - rs[k].bottom : rs[k].top - rs[b].bottom;
        if (!one_side(k, g) || white < leading + 0.25f * M) return false;
        // The row across beyond it; a note in the margin may stand on a
        // row of its own between the two.
        for (long j = long(k) + step, left = 2; left > 0 && j >= 0 && size_t(j) < n; j += step, --left)
          for (size_t i : rows[size_t(j)])
            if (X(i).x < g - M && end_of(i) > g + M && letter_count(X(i).text) >= 3)
              return std::fabs(rs[k].spans.front().first - X(i).x) <= 2.0f;
        return false;
      };
      const bool over = a > 0 && rs[a - 1].bottom < rs[a].top && parted(a - 1, -1);
      const bool under = b + 1 < n && rs[b].bottom < rs[b + 1].top && parted(b + 1, 1);
      // The run once cut off is the region: its white parts the columns.
      if (!over && !under && a == 0 && b + 1 == n && alone && columns_at(a, b, g)) *alone = g;
      if (!(over || under) || !columns_at(a, b, g)) continue;
      if (over) return HiddenGutter{(rs[a - 1].bottom + rs[a].top) / 2, g};
      return HiddenGutter{(rs[b].bottom + rs[b + 1].top) / 2, g};
    }
  }
  return std::nullopt;
}

// A table's head and its one row (a glyph table's last row at a page's
// foot): two rows of five cells or more, as many in each, nearly every
// white between one row's cells running on through the other's. No gap between them parts
// columns of text: cut there, each cell read with the one under it.
static bool two_rows_of_cells(const std::vector<ProjectedItem>& items, const std::vector<size_t>& indices,
                              float row_tol) {
  auto rows = rows_by_top(items, indices, row_tol);
  if (rows.size() != 2 || rows[0].size() < 5 || rows[1].size() < 5) return false;
  auto gaps_of = [&](std::vector<size_t> row) {
    std::stable_sort(row.begin(), row.end(),
                     [&](size_t a, size_t b) { return total_less(items[a].item.x, items[b].item.x); });
    std::vector<std::pair<float, float>> gaps;
    float reach = items[row[0]].item.x + std::max(items[row[0]].item.width, 0.0f);
    for (size_t k = 1; k < row.size(); ++k) {
      const auto& it = items[row[k]].item;
      if (it.x > reach) gaps.push_back({reach, it.x});
      reach = fmax_nan(reach, it.x + std::max(it.width, 0.0f));
    }
    return gaps;
  };
  auto a = gaps_of(rows[0]), b = gaps_of(rows[1]);
  size_t shared = 0;
  for (const auto& g : a)
    for (const auto& h : b)
      if (std::min(g.second, h.second) > std::max(g.first, h.first)) {
        ++shared;
        break;
      }
  // As many cells in each: a row's cells wrapping onto a second line
  // leave the short ones out of it.
  return a.size() == b.size() && shared >= 4 && shared + 1 >= a.size();
}

// A row of a region parted at a gutter: its extent, which sides hold
// its text, whether a piece runs across the gutter, and how much of each
// side its pieces cover.
struct SidedRow {
  float top = std::numeric_limits<float>::infinity();
  float bottom = -std::numeric_limits<float>::infinity();
  bool left = false, right = false, across = false;
  float ink[2] = {0.0f, 0.0f};
};

// A head alone at a region's top over rows of two columns set close (a
// block's head over its two columns at a page's foot, too few rows under it
// for the white between to be found as a cut): its line on one side of the
// gutter, white under it, and every row under it with text on both sides.
// Parted at the gutter first, the head ran into the left column's first
// line.
static std::optional<float> head_over_column_rows(const std::vector<ProjectedItem>& items,
                                                  const std::vector<size_t>& indices, Rect bbox, float gap,
                                                  float M, float row_tol) {
  auto rows = rows_by_top(items, indices, row_tol);
  const size_t n = rows.size();
  if (n < 3) return std::nullopt;
  std::vector<SidedRow> info;
  // The columns' extents, from the rows under the head.
  float lo[2] = {std::numeric_limits<float>::infinity(), std::numeric_limits<float>::infinity()};
  float hi[2] = {-lo[0], -lo[0]};
  for (size_t k = 0; k < n; ++k) {
    SidedRow r;
    for (size_t i : rows[k]) {
      const auto& it = items[i].item;
      if (!std::isfinite(it.x) || item_style(it).code) return std::nullopt;
      const float end = it.x + std::max(it.width, 0.0f);
      const int side = it.x < gap ? 0 : 1;
      r.top = fmin_nan(r.top, it.y);
      r.bottom = fmax_nan(r.bottom, it.y + std::max(it.height, 0.0f));
      (side == 0 ? r.left : r.right) = true;
      if (it.x < gap && end > gap) r.across = true;
      r.ink[side] += std::max(it.width, 0.0f);
      if (k > 0) lo[side] = fmin_nan(lo[side], it.x), hi[side] = fmax_nan(hi[side], end);
    }
    info.push_back(r);
  }
  const SidedRow& head = info[0];
  if (head.across || head.left == head.right || !(info[1].top - head.bottom >= 0.8f * M)) return std::nullopt;
  // The head's words, not a number or a mark.
  size_t letters = 0;
  for (size_t i : rows[0])
    for (char32_t c : utf8_decode(items[i].item.text)) letters += is_alpha(c) ? 1 : 0;
  if (letters < 4) return std::nullopt;
  // Two columns of like widths, every row under the head running text
  // that fills both.
  const float w0 = hi[0] - lo[0], w1 = hi[1] - lo[1];
  if (!(std::min(w0, w1) >= 0.6f * std::max(w0, w1))) return std::nullopt;
  for (size_t k = 1; k < n; ++k) {
    if (!info[k].left || !info[k].right || info[k].across) return std::nullopt;
    if (!(info[k].ink[0] >= 0.6f * w0 && info[k].ink[1] >= 0.6f * w1)) return std::nullopt;
    if (k >= 2 && !(info[k].top - info[k - 1].bottom < 0.8f * M)) return std::nullopt;
  }
  const float cut = (head.bottom + info[1].top) / 2;
  if (!(bbox.y + 1 < cut && cut < bbox.y + bbox.height - 1)) return std::nullopt;
  return cut;
}

// Whether the rows of `part` hold lines on both sides of `gap`, none
// crossing it, three rows at least; only the first (the block's head) and
// the last (a paragraph's last line running on under the other's) may
// hold one side alone.
static bool rows_on_both_sides_of(const std::vector<ProjectedItem>& items, const std::vector<size_t>& part,
                                  float gap, float row_tol) {
  auto rows = rows_by_top(items, part, row_tol);
  size_t paired = 0;
  for (size_t k = 0; k < rows.size(); ++k) {
    bool left = false, right = false;
    for (size_t i : rows[k]) {
      const auto& it = items[i].item;
      if (!std::isfinite(it.x)) return false;
      if (it.x < gap && it.x + std::max(it.width, 0.0f) > gap) return false;
      (it.x < gap ? left : right) = true;
    }
    if (left && right)
      ++paired;
    else if (k > 0 && k + 1 < rows.size())
      return false;
  }
  return paired >= 3;
}

// Blocks of two columns one under another, each with a head over its left
// column ("Solid", then its text in two columns, then "Double", ...): the
// columns' white runs down through them all, but the head stands alone in
// its row with white across both columns over it and under it, and both
// columns go on above and below. Cut at the gutter, the blocks' right
// columns would read after all the left ones; the cut over the first such
// head, below the top, parts the blocks. A head under the last block, at
// the region's foot, is cut off alike.
struct HeadCut {
  float cut;                 // over the head
  float block_top;           // the head's foot: the block under it starts there
  float block_end;           // where the next head starts, or infinity
  std::vector<float> inner;  // the gutters inside a side holding several columns
};
static std::optional<HeadCut> head_between_column_blocks(const std::vector<ProjectedItem>& items,
                                                         const std::vector<size_t>& indices, Rect bbox,
                                                         float gap, float M, float row_tol) {
  auto rows = rows_by_top(items, indices, row_tol);
  const size_t n = rows.size();
  if (n < 5) return std::nullopt;
  // Columns of like widths: names in a margin beside the text are no
  // column of their own.
  float lo[2] = {std::numeric_limits<float>::infinity(), std::numeric_limits<float>::infinity()};
  float hi[2] = {-lo[0], -lo[0]};
  for (size_t i : indices) {
    const auto& it = items[i].item;
    const int side = it.x < gap ? 0 : 1;
    lo[side] = fmin_nan(lo[side], it.x);
    hi[side] = fmax_nan(hi[side], it.x + std::max(it.width, 0.0f));
  }
  const float w0 = hi[0] - lo[0], w1 = hi[1] - lo[1];
  // Three or four columns cut at one gutter leave two or three of them on
  // one side: that side is as wide as so many of the other's with gutters
  // as wide between them.
  const float narrow = std::min(w0, w1), wide = std::max(w0, w1), gutter = lo[1] - hi[0];
  std::vector<float> inner;  // the gutters inside the wider side
  if (!(narrow >= 0.6f * wide)) {
    for (int cols = 2; cols <= 3 && inner.empty() && gutter > 0; ++cols)
      if (std::fabs(wide - (float(cols) * narrow + float(cols - 1) * gutter)) <= 0.1f * narrow)
        for (int k = 1; k < cols; ++k)
          inner.push_back((w0 > w1 ? lo[0] : lo[1]) + float(k) * (narrow + gutter) - gutter / 2);
    if (inner.empty()) return std::nullopt;
  }
  std::vector<SidedRow> info;
  for (const auto& row : rows) {
    SidedRow r;
    for (size_t i : row) {
      const auto& it = items[i].item;
      const float end = it.x + std::max(it.width, 0.0f);
      r.top = fmin_nan(r.top, it.y);
      r.bottom = fmax_nan(r.bottom, it.y + std::max(it.height, 0.0f));
      (it.x < gap ? r.left : r.right) = true;
      if (it.x < gap && end > gap) r.across = true;
      r.ink[it.x < gap ? 0 : 1] += std::max(it.width, 0.0f);
    }
    info.push_back(r);
  }
  // The blocks' lines are running text filling both columns, not a list's
  // short entries set out in them.
  auto filled = [&](size_t k) { return info[k].ink[0] >= 0.6f * w0 && info[k].ink[1] >= 0.6f * w1; };
  // Both columns run right up to the head (the longer one's last line
  // may stand alone) and on right after it: names in a margin beside a
  // listing have the listing's lines alone round them.
  auto both = [&](size_t k) { return info[k].left && info[k].right && !info[k].across; };
  // Two columns running on down the page have heads of their own in the
  // right one too (an index's letters, a list's sections), white round
  // them; blocks of balanced columns have none there.
  for (size_t k = 1; k < n; ++k)
    if (info[k].right && !info[k].left && !info[k].across && info[k].top - info[k - 1].bottom >= 0.8f * M)
      return std::nullopt;
  for (size_t k = 2; k < n; ++k) {
    const SidedRow& h = info[k];
    if (h.across || h.left == h.right || !(both(k - 2) || both(k - 1)) ||
        !(h.top - info[k - 1].bottom >= 0.8f * M))
      continue;
    // The region's last row is a head over what comes next when it is set
    // larger than the text (a note or a last entry under a column is not).
    if (k + 1 == n
            ? !(h.bottom - h.top >= 1.15f * M)
            : !both(k + 1) || (k + 2 < n && !both(k + 2)) || !(info[k + 1].top - h.bottom >= 0.8f * M) ||
                  !(filled(k + 1) || (k + 2 < n && filled(k + 2))))
      continue;
    // A paragraph's last lines may stop short over the head.
    if (!filled(k - 1) && !filled(k - 2) && !(k >= 3 && filled(k - 3))) continue;
    const float cut = (info[k - 1].bottom + h.top) / 2;
    if (!(bbox.y + 1 < cut && cut < bbox.y + bbox.height - 1)) continue;
    float end = std::numeric_limits<float>::infinity();
    for (size_t r = k + 1; r < n; ++r)
      if (info[r].left != info[r].right && !info[r].across && info[r].top - info[r - 1].bottom >= 0.8f * M) {
        end = info[r].top;
        break;
      }
    return HeadCut{cut, h.bottom, end, std::move(inner)};
  }
  return std::nullopt;
}

// The rows of a table set far apart (a glyph table: a code, the glyph in
// each of several faces, its macro and its name, two lines of white between
// rows, no rules): each row is a band of its own across the region and
// would be cut off as a banner, the table read as a stack of one-row
// pieces and a cell's second line beside the next row. Four rows or more of
// four cells or more over most of the region's width, each cell short and
// under a cell of another such row (by its left edge or its middle), with
// more white than a banner's between rows, a line's at least left clear
// under a row's wrapped lines; a line between two
// rows whose pieces all stand under that row's cells, close under it, is the
// wrapped text of a cell. Gives the rows' top and bottom. `rows` are the
// rows by top, or the bands they fold into (`read`).
enum class RowsRead {
  ByTop,
  // A glyph's faces and limits set at tops of their own, folded.
  FoldedGlyphs,
  // A row's cells wrapped over unequal numbers of lines, its one-line cells
  // centred between them, folded.
  WrappedBands,
};
std::optional<std::pair<float, float>> sparse_rows_span(const std::vector<ProjectedItem>& items,
                                                        const std::vector<size_t>& indices,
                                                        const std::vector<std::vector<size_t>>& rows, float M,
                                                        RowsRead read) {
  if (rows.size() < 4) return std::nullopt;
  const bool folded = read == RowsRead::FoldedGlyphs, banded = read == RowsRead::WrappedBands;
  // Bands folded round their wrapped cells stand apart by the white the
  // folding left, a line's nearly: no looser than that.
  const float band_white = 0.8f * M;
  auto [lo, hi] = x_extent(items, indices);
  float width = hi - lo;
  if (!(width > 1.0f)) return std::nullopt;
  struct Row {
    float top, bottom;
    std::vector<std::pair<float, float>> cells;
    bool grid;
    // The row's items, left to right: only for a row outside the grid, the
    // only rows `touching_row` looks at.
    std::vector<size_t> pieces;
  };
  std::vector<Row> info;
  for (const auto& row : rows) {
    auto [spans, top, bottom] = row_spans(items, row);
    auto cells = row_cells(spans, M);
    float widest = widest_cell(cells);
    bool grid = cells.size() >= 4 && cells.back().second - cells.front().first >= 0.6f * width &&
                widest <= 0.35f * width;
    // Many short cells and a last one wider: a name set closer than an em
    // after its macro reads as one piece with it.
    if (!grid && cells.size() >= 6 && cells.back().second - cells.front().first >= 0.6f * width) {
      float rest = widest_cell(std::vector<std::pair<float, float>>(cells.begin(), cells.end() - 1));
      grid = rest <= 0.35f * width && cells.back().second - cells.back().first <= 0.5f * width;
    }
    std::vector<size_t> pieces;
    if (!grid) {
      pieces.assign(row.begin(), row.end());
      std::stable_sort(pieces.begin(), pieces.end(),
                       [&](size_t p, size_t q) { return total_less(items[p].item.x, items[q].item.x); });
    }
    info.push_back({top, bottom, std::move(cells), grid, std::move(pieces)});
  }
  // A cell stands in a column when a cell of another grid row shares its
  // left edge or its middle (a head's cells set close may run together).
  std::vector<float> lefts, middles;
  for (const auto& r : info)
    if (r.grid)
      for (const auto& c : r.cells) {
        lefts.push_back(c.first);
        middles.push_back((c.first + c.second) / 2);
      }
  if (lefts.empty()) return std::nullopt;
  std::sort(lefts.begin(), lefts.end(), total_less);
  std::sort(middles.begin(), middles.end(), total_less);
  float tol = std::max(0.5f * M, 2.0f);
  auto near = [&](const std::vector<float>& sorted, float v) {
    return std::upper_bound(sorted.begin(), sorted.end(), v + tol, total_less) -
           std::lower_bound(sorted.begin(), sorted.end(), v - tol, total_less);
  };
  // The cell itself is one of those it is found among.
  auto under_column = [&](const std::pair<float, float>& c) {
    return near(lefts, c.first) >= 2 || near(middles, (c.first + c.second) / 2) >= 2;
  };
  float gap_limit = std::max(1.5f * M, 8.0f);
  // Where the grid rows' last cells start: a row reaching past it runs
  // across the table.
  std::vector<float> last_starts;
  size_t columns = 0;
  for (const auto& r : info)
    if (r.grid) {
      last_starts.push_back(r.cells.back().first);
      columns = std::max(columns, r.cells.size());
    }
  float last_start = median_upper(last_starts, 0);
  // A row of glyphs wide enough to touch (script capitals) reads as fewer,
  // wider cells, one running over several columns, and is no grid row by
  // its cells' widths; yet its pieces before the last column (a code, a
  // glyph in each face, a macro) are no more than the columns and each
  // stands in a column by its left edge or its middle, each of its cells
  // starts at a column's left edge, it reaches into the last column, and
  // it stands as far from the row above as the rows stand apart (or right
  // under the run's first row, its head). It is the table's row. Two
  // pictures side by side are no such row: their text's words are many,
  // and stand anywhere.
  // A piece that runs words of text together: a glyph table's pieces hold
  // glyphs set close and a word at most ("𝓗 𝓗 \mbfscrH").
  auto worded = [](std::string_view text) {
    size_t run = 0, words = 0;
    for (char32_t ch : utf8_decode(text)) {
      run = is_space(ch) ? 0 : run + 1;
      if (run == 3 && ++words > 1) return true;
    }
    return false;
  };
  // Folded rows hold a glyph's limits, set beside its faces on lines of
  // their own, and the faces of a glyph as wide as a quadruple integral
  // touch: one piece runs over several columns, or into the macro after it
  // (its right edge then stands where the macros end), and its cell starts
  // left of its column. Such a row is the table's by its first and last
  // cells and its pieces, the limits aside, and stands as far from the row
  // above as folded rows do.
  std::vector<float> rights;
  if (folded) {
    for (const auto& r : info)
      if (r.grid)
        for (const auto& c : r.cells) rights.push_back(c.second);
    std::sort(rights.begin(), rights.end(), total_less);
  }
  auto touching_row = [&](const Row& r, float white, bool under_head) {
    size_t before_last = 0;
    for (size_t i : r.pieces) {
      const auto& it = items[i].item;
      if (folded && is_limit_text(it.text)) continue;
      float x1 = it.x + std::max(it.width, 0.0f);
      if (it.x >= last_start - tol) continue;
      if (++before_last > columns || worded(it.text)) return false;
      const std::ptrdiff_t need = folded ? 1 : 2;
      if (near(lefts, it.x) < need && near(middles, (it.x + x1) / 2) < need &&
          !(folded && near(rights, x1) >= 1))
        return false;
    }
    auto at_left = [&](const auto& c) { return near(lefts, c.first) >= 2; };
    bool cells_at_columns = folded ? at_left(r.cells.front()) && at_left(r.cells.back())
                                   : std::all_of(r.cells.begin(), r.cells.end(), at_left);
    return r.cells.size() >= 2 && (white >= (folded ? 0.4f * M : banded ? band_white : gap_limit) || under_head) &&
           r.cells.back().second > last_start &&
           r.cells.back().second - r.cells.front().first >= 0.6f * width && cells_at_columns;
  };
  // The longest run of grid rows, with the wrapped lines between them.
  size_t best_a = 0, best_n = 0, best_rows = 0, a = 0;
  bool best_widened = false;
  while (a < info.size()) {
    if (!info[a].grid) {
      ++a;
      continue;
    }
    size_t b = a + 1, grid_rows = 1, last_grid = a;
    // The first line taken only as a row's cells wrapped wider than the
    // row above: a run that proves no table starts over there, as it would
    // have without such lines.
    size_t widened = 0;
    std::vector<float> whites, clear;
    while (b < info.size()) {
      const auto& r = info[b];
      if (r.grid || touching_row(r, r.top - info[last_grid].bottom, b == a + 1)) {
        if (r.grid && !std::all_of(r.cells.begin(), r.cells.end(), under_column)) break;
        // From the row above's own line: its cells' wrapped lines take
        // up the white they stand in; yet the white left under those
        // lines is a line's at least (a chart's columns set off from one
        // another row by row leave none).
        whites.push_back(r.top - info[last_grid].bottom);
        clear.push_back(r.top - info[b - 1].bottom);
        ++grid_rows;
        last_grid = b;
        ++b;
        continue;
      }
      // A cell's wrapped line: each piece under a cell of the row above it,
      // starting where it starts; the words of a justified cell's line
      // stand apart, inside the cell after its first.
      const auto& above = info[last_grid].cells;
      // Two cells of the row set closer than an em are one piece there (a
      // macro and its name): the line may start at a column's edge inside it.
      auto starts_under = [&](const auto& c) {
        return std::any_of(above.begin(), above.end(), [&](const auto& k) {
          bool at_edge = std::fabs(c.first - k.first) <= tol ||
                         (c.first > k.first && c.first < k.second && near(lefts, c.first) >= 1);
          return at_edge && c.second <= k.second + 2 * M;
        });
      };
      auto inside = [&](const auto& c) {
        return std::any_of(above.begin(), above.end(), [&](const auto& k) {
          return c.first >= k.first - tol && c.second <= k.second + 2 * M;
        });
      };
      // The rest of a cell's word broken at a hyphen, set under the cell
      // centred as a label under its swatch and clear of its neighbours,
      // the cell a word alone (a cell's lines of words wrap at their left).
      auto rest_of_broken = [&](size_t p) {
        const auto& it = items[p].item;
        if (!one_word(it.text)) return false;
        return std::any_of(rows[last_grid].begin(), rows[last_grid].end(), [&](size_t q) {
          const auto& cell = items[q].item;
          if (!one_word(cell.text) || !goes_on_broken_label(cell, it) || !centred_under(cell, it))
            return false;
          return std::none_of(above.begin(), above.end(), [&](const auto& k) {
            const bool own = k.first <= cell.x + tol && cell.x + cell.width <= k.second + tol;
            return !own && k.first < it.x + it.width + M && it.x < k.second + M;
          });
        });
      };
      // A row's cells wrapped wider than the row above's (a long name broken
      // at its hyphens, a description over two lines, the glyph and its
      // codes level between them): each of the line's cells starts at a
      // column's left edge and stops short of the next column's. The
      // row's other cells stand centred down it, their line set half a line
      // off the wrapped ones, so that the lines overlap: two columns of
      // entries set level leave white between their lines. A line of one
      // cell alone is so only inside the table, not at its left edge, where
      // a paragraph's short line would start, and only as a name broken at
      // its hyphens (a glyph table's description beside an accent set high
      // is a line of its own).
      // (A column's cells may stand centred in it: its own short cells'
      // edges are no next column's, only two cells of one grid row are.)
      auto in_its_column = [&](const auto& c) {
        if (near(lefts, c.first) < 2) return false;
        return std::none_of(info.begin(), info.end(), [&](const Row& g) {
          return g.grid && std::count_if(g.cells.begin(), g.cells.end(), [&](const auto& k) {
                             return k.first < c.second - tol && c.first + tol < k.second;
                           }) >= 2;
        });
      };
      // Such a row's cells hold words (a name, its description), on the
      // line or on the one it overlaps: a glyph table's lines of glyphs,
      // codes and macros set at heights of their own are no wrapped cells.
      auto worded_line = [&](const Row& line) {
        return !line.pieces.empty() && std::all_of(line.cells.begin(), line.cells.end(), [&](const auto& c) {
          return std::any_of(line.pieces.begin(), line.pieces.end(), [&](size_t i) {
            const auto& it = items[i].item;
            return it.x >= c.first - tol && it.x < c.second && holds_plain_word(it.text);
          });
        });
      };
      // The rest of such a name, under its first part broken at a hyphen
      // (the row's middle line between them).
      auto broken_above = [&](const Row& line) {
        for (size_t k = b - 1; k + 2 >= b && k > a; --k) {
          const Row& up = info[k];
          if (up.cells.size() == 1 && !up.pieces.empty() && line.cells.size() == 1 &&
              std::fabs(up.cells.front().first - line.cells.front().first) <= tol &&
              items[up.pieces.back()].item.text.ends_with('-'))
            return true;
        }
        return false;
      };
      if (!(r.top - info[b - 1].bottom < gap_limit) || r.cells.empty()) break;
      bool wrapped = (starts_under(r.cells.front()) && std::all_of(r.cells.begin(), r.cells.end(), inside)) ||
                     (!r.pieces.empty() && std::all_of(r.pieces.begin(), r.pieces.end(), rest_of_broken));
      const bool over_above = r.top < info[b - 1].bottom,
                 over_below = b + 1 < info.size() && info[b + 1].top < r.bottom;
      if (!wrapped && (over_above || over_below) &&
          (worded_line(r) || (over_above && worded_line(info[b - 1])) ||
           (over_below && worded_line(info[b + 1]))) &&
          (r.cells.size() >= 2 ||
           (r.cells.front().first > lefts.front() + tol &&
            (std::all_of(r.pieces.begin(), r.pieces.end(),
                         [&](size_t i) { return items[i].item.text.find('-') != std::string::npos; }) ||
             broken_above(r)))) &&
          std::all_of(r.cells.begin(), r.cells.end(), in_its_column)) {
        wrapped = true;
        if (widened == 0) widened = b;
      }
      if (!wrapped) break;
      ++b;
    }
    // The run's first row's cells stand under the columns too, half of them
    // at least: a head names columns that a page may leave empty, and two
    // of its words set close run together.
    size_t off = std::count_if(info[a].cells.begin(), info[a].cells.end(),
                               [&](const auto& c) { return !under_column(c); });
    bool aligned = 2 * off <= info[a].cells.size();
    // A page whose rows fill a few of the columns leaves more of the head's
    // labels over nothing; the head still spans the table, its first and
    // last labels over their columns, three at least, and stands close over
    // the first row, nearer than the rows stand to each other.
    const auto& h = info[a].cells;
    if (!aligned && a + 1 < b && h.size() >= off + 3 && under_column(h.front()) && under_column(h.back()) &&
        info[a + 1].top - info[a].bottom < gap_limit)
      aligned = true;
    bool table = false;
    if (aligned && grid_rows >= 4 && !whites.empty()) {
      std::stable_sort(whites.begin(), whites.end(), total_less);
      std::stable_sort(clear.begin(), clear.end(), total_less);
      // Rows folded from the lines a glyph's limits and its faces' tops
      // break them into are told apart by that already: a little white
      // between them is enough.
      const float white_limit = folded ? 0.4f * M : banded ? band_white : gap_limit,
                  clear_limit = folded ? 0.4f * M : banded ? band_white : M;
      table = whites[whites.size() / 2] >= white_limit && clear[clear.size() / 2] >= clear_limit;
      if (table && grid_rows > best_rows) {
        best_a = a;
        best_n = last_grid + 1 - a;
        // Wrapped lines after the last grid row belong to it.
        while (best_a + best_n < b) ++best_n;
        best_rows = grid_rows;
        best_widened = widened != 0;
      }
    }
    a = table || widened == 0 ? b : widened;
  }
  if (best_rows == 0) return std::nullopt;
  // A run taken on over such lines may stop inside a row, at a line the
  // next overlaps: it ends at the white under the last row it holds whole.
  if (best_widened)
    while (best_n > 1 && best_a + best_n < info.size() &&
           info[best_a + best_n].top < info[best_a + best_n - 1].bottom)
      --best_n;
  return std::pair<float, float>{info[best_a].top, info[best_a + best_n - 1].bottom};
}

// The rows by top of a glyph table whose faces each set their glyph at a
// top of its own, a big operator's limits over and under it or beside it on
// lines of their own: one printed row reads as several. Rows whose boxes
// overlap or touch are one band; a row of limits alone goes with the band
// it stands nearer to. Empty when no two rows fold or too few bands hold
// limits.
std::vector<std::vector<size_t>> folded_glyph_rows(const std::vector<ProjectedItem>& items,
                                                   const std::vector<std::vector<size_t>>& rows, float M) {
  struct Band {
    float top, bottom;
    std::vector<size_t> members;
    bool limits = false;
  };
  auto limits_only = [&](const std::vector<size_t>& row) {
    return std::all_of(row.begin(), row.end(), [&](size_t i) { return is_limit_text(items[i].item.text); });
  };
  std::vector<Band> cores;
  std::vector<size_t> limit_rows;
  bool folded = false;
  for (size_t r = 0; r < rows.size(); ++r) {
    auto [spans, top, bottom] = row_spans(items, rows[r]);
    if (limits_only(rows[r])) {
      limit_rows.push_back(r);
      continue;
    }
    if (!cores.empty() && top < cores.back().bottom + 0.25f * M) {
      cores.back().bottom = std::max(cores.back().bottom, bottom);
      cores.back().members.push_back(r);
      folded = true;
      continue;
    }
    cores.push_back({top, bottom, {r}, false});
  }
  if (!folded || cores.size() < 4) return {};
  for (size_t r : limit_rows) {
    auto [spans, top, bottom] = row_spans(items, rows[r]);
    size_t best = cores.size();
    float best_gap = std::numeric_limits<float>::infinity();
    for (size_t c = 0; c < cores.size(); ++c) {
      float gap = std::max(cores[c].top - bottom, top - cores[c].bottom);
      if (gap < best_gap) {
        best_gap = gap;
        best = c;
      }
    }
    cores[best].members.push_back(r);
    cores[best].limits = true;
  }
  // Half the bands at least, and four, hold limits and a big operator they
  // could belong to: rows of text set close (a head over its columns, a
  // contents' entries), diagrams' numbered nodes and small labels by
  // pictures are no such table.
  for (auto& c : cores)
    if (c.limits)
      c.limits = std::any_of(c.members.begin(), c.members.end(), [&](size_t r) {
        return std::any_of(rows[r].begin(), rows[r].end(),
                           [&](size_t i) { return holds_big_operator(items[i].item.text); });
      });
  const size_t with_limits =
      std::count_if(cores.begin(), cores.end(), [](const Band& c) { return c.limits; });
  if (with_limits < 4 || 2 * with_limits < cores.size()) return {};
  std::vector<std::vector<size_t>> out;
  for (auto& c : cores) {
    std::sort(c.members.begin(), c.members.end());
    std::vector<size_t> band;
    for (size_t r : c.members) band.insert(band.end(), rows[r].begin(), rows[r].end());
    out.push_back(std::move(band));
  }
  return out;
}

// The rows by top of a table whose cells wrap over unequal numbers of
// lines, each row's shorter cells centred down it (a name over two lines
// beside a code sequence over five and a version on one): a row's lines
// stand half a line off one another, or a line apart at the cells' own
// leading, and one printed row reads as several. Rows nearer to the band
// above than half their lines' height (a wrapped cell's next line, a
// centred cell overlapping it) go on in that band; the rows stand a line
// apart or more. Empty unless rows of two cells or more fold: lines of a
// paragraph fold too, and bands of them alone are no table's.
struct WrappedBands {
  std::vector<std::vector<size_t>> bands;
  std::vector<bool> folded;  // each band of more rows than one
};
// Whether a piece holds four letters or figures in a row: a word or a code
// ("1F469"), not a chart's glyphs or a figure's labels.
static bool holds_code(std::string_view text) {
  size_t run = 0;
  for (char ch : text)
    if ((run = std::isalnum(static_cast<unsigned char>(ch)) ? run + 1 : 0) >= 4) return true;
  return false;
}

WrappedBands wrapped_cell_bands(const std::vector<ProjectedItem>& items,
                                const std::vector<std::vector<size_t>>& rows, float M) {
  struct Band {
    // The last row's smallest and largest sizes, its pieces' least and
    // greatest heights.
    float top, bottom, low, high, least, tallest;
    bool cells;                           // the last row holds cells apart
    bool worded, table;                   // the band holds a word, a row of cells apart
    std::vector<size_t> members;
    size_t first_size;  // the first row's items
  };
  std::vector<Band> bands;
  bool folded = false;
  for (const auto& row : rows) {
    auto [spans, top, bottom] = row_spans(items, row);
    // The pieces' sizes (their boxes' heights where their faces give none)
    // and their boxes' least height.
    float low = std::numeric_limits<float>::infinity(), high = 0, least = low, tallest = 0;
    bool worded = false;
    for (size_t i : row) {
      const auto& it = items[i].item;
      const float size = it.font_size && *it.font_size > 0 ? *it.font_size : it.height;
      if (size > 0) low = std::min(low, size), high = std::max(high, size);
      if (it.height > 0) least = std::min(least, it.height), tallest = std::max(tallest, it.height);
      worded = worded || holds_plain_word(it.text) || holds_code(it.text);
    }
    if (!std::isfinite(low)) low = high = bottom - top;
    if (!std::isfinite(least)) least = tallest = bottom - top;
    const bool cells = row_cells(spans, M).size() >= 2;
    // A table's cells in one size, words among them: a chart's glyphs set
    // large reach into the rows round them, and so do a drawing's labels.
    if (!bands.empty()) {
      Band& b = bands.back();
      const float smallest = std::min(low, b.low), largest = std::max(high, b.high);
      if (top < b.bottom + 0.5f * std::min(least, b.least) && largest <= 1.15f * smallest &&
          std::max(tallest, b.tallest) <= 1.3f * std::min(least, b.least) && (worded || b.worded)) {
        folded = folded || cells || b.cells;
        b.bottom = std::max(b.bottom, bottom);
        b.low = low, b.high = high, b.least = least, b.tallest = tallest, b.cells = cells;
        b.worded = b.worded || worded;
        b.table = b.table || cells;
        b.members.insert(b.members.end(), row.begin(), row.end());
        // Lines of cells folding on over ten lines' height are columns of
        // text set close (an index's, a list's), no table's row.
        if (b.table && b.bottom - b.top > 10 * b.least) return {};
        continue;
      }
    }
    bands.push_back({top, bottom, low, high, least, tallest, cells, worded, cells, row, row.size()});
  }
  if (!folded || bands.size() < 4) return {};
  WrappedBands out;
  for (auto& b : bands) {
    out.folded.push_back(b.members.size() > b.first_size);
    out.bands.push_back(std::move(b.members));
  }
  return out;
}

std::optional<std::pair<float, float>> sparse_table_span(const std::vector<ProjectedItem>& items,
                                                         const std::vector<size_t>& indices, float M,
                                                         float row_tol) {
  auto rows = rows_by_top(items, indices, row_tol);
  auto span = sparse_rows_span(items, indices, rows, M, RowsRead::ByTop);
  // The rows read as bands round their wrapped cells where that finds more
  // of the table: a row of centred cells beside wrapped ones reads by top
  // as lines of a few pieces each, no row of the table.
  // Its bands stand apart by less white than rows read by top must: a third
  // of them at least, and two, are rows folded round their wrapped cells
  // (a contents' entries a line each are no such table).
  auto wrapped = wrapped_cell_bands(items, rows, M);
  if (!wrapped.bands.empty())
    if (auto banded = sparse_rows_span(items, indices, wrapped.bands, M, RowsRead::WrappedBands);
        banded && (!span || banded->second - banded->first > span->second - span->first)) {
      size_t in = 0, folded = 0;
      for (size_t k = 0; k < wrapped.bands.size(); ++k) {
        const float top = row_top(items, wrapped.bands[k]);
        if (top < banded->first || top > banded->second) continue;
        ++in;
        folded += wrapped.folded[k];
      }
      if (folded >= 2 && 3 * folded >= in) span = banded;
    }
  auto bands = folded_glyph_rows(items, rows, M);
  if (bands.empty()) return span;
  // The rows read folded where that finds more of the table: a row whose
  // faces' glyphs stand level may pass unfolded and end the run there.
  auto folded = sparse_rows_span(items, indices, bands, M, RowsRead::FoldedGlyphs);
  if (folded && (!span || folded->second - folded->first > span->second - span->first)) return folded;
  return span;
}

// A table without rules whose cells all start flush at their column's left
// edge, as a word processor sets one (LibreOffice, pandoc's tables): five
// columns or more, its cells wrapped over lines of their own pitch (a
// typewriter cell's lines closer than the text's), the rows set with no more
// white between them than between lines. The profile cut would part it
// down the white between its columns and each piece would be read alone.
// Rows whose every piece starts at a column's edge or runs on from the piece
// before it, none reaching over the next column's edge (one may, in a row of
// three cells or more: two cells set close read as one piece), four of them
// at least, two filling four columns or more. Cells wrapped longer than the
// first column's leave lines with nothing in that column, a sixth of the
// rows at least: a table of one-line rows is found by the profile's own
// columns. The lines' boxes fill their spacing, as a word processor sets
// them, and the cells hold words (a glyph chart's cells hold a glyph or a
// code). Gives the rows' top and bottom.
std::optional<std::pair<float, float>> flush_columns_table_span(const std::vector<ProjectedItem>& items,
                                                                const std::vector<size_t>& indices, float M,
                                                                float row_tol) {
  auto rows = rows_by_top(items, indices, row_tol);
  if (rows.size() < 4) return std::nullopt;
  constexpr float kFlush = 1.0f;  // a word processor sets a column's cells at one edge exactly
  float run_on_gap = std::max(0.3f * M, 2.0f);
  // Column edges: where pieces of rows of three pieces or more start, on
  // three such rows at least.
  std::vector<float> starts;
  for (const auto& row : rows)
    if (row.size() >= 3)
      for (size_t i : row) starts.push_back(items[i].item.x);
  std::sort(starts.begin(), starts.end(), total_less);
  std::vector<float> edges;
  for (size_t a = 0; a < starts.size();) {
    size_t b = a + 1;
    while (b < starts.size() && starts[b] - starts[b - 1] <= kFlush) ++b;
    if (b - a >= 3) edges.push_back(starts[a]);
    a = b;
  }
  if (edges.size() < 3) return std::nullopt;
  auto edge_of = [&](float x) -> std::optional<size_t> {
    for (size_t k = 0; k < edges.size(); ++k)
      if (x >= edges[k] - kFlush && x <= edges[k] + 2 * kFlush) return k;
    return std::nullopt;
  };
  struct Row {
    bool ok = false;
    size_t at_edges = 0;
    std::vector<size_t> used;
    std::vector<float> edge_tops;  // each edge's piece's top, NaN where none
    std::vector<float> heights;    // one a piece
    size_t worded = 0;             // pieces holding a word of three letters
    bool first_worded = false;     // the first column's piece holds one
    size_t crossings = 0;          // column edges its pieces reach over
    float top = 0, bottom = 0;
  };
  std::vector<Row> info;
  for (const auto& row : rows) {
    auto sorted = row;
    std::stable_sort(sorted.begin(), sorted.end(),
                     [&](size_t a, size_t b) { return total_less(items[a].item.x, items[b].item.x); });
    Row r;
    r.edge_tops.assign(edges.size(), std::numeric_limits<float>::quiet_NaN());
    r.top = std::numeric_limits<float>::infinity();
    r.bottom = -r.top;
    bool fits = true;
    size_t three_close = 0;  // pieces from an edge over the next two
    float reach = -std::numeric_limits<float>::infinity();
    for (size_t i : sorted) {
      const auto& it = items[i].item;
      float end = it.x + std::max(it.width, 0.0f);
      r.top = fmin_nan(r.top, it.y);
      r.bottom = fmax_nan(r.bottom, it.y + std::max(it.height, 0.0f));
      auto k = edge_of(it.x);
      r.heights.push_back(std::max(it.height, 0.0f));
      size_t letters = 0, longest = 0;
      for (char32_t ch : utf8_decode(it.text)) {
        letters = is_alpha(ch) ? letters + 1 : 0;
        longest = std::max(longest, letters);
      }
      if (longest >= 3) ++r.worded;
      if (k && *k == 0 && longest >= 3) r.first_worded = true;
      if (k) {
        ++r.at_edges;
        r.used.push_back(*k);
        r.edge_tops[*k] = it.y;
      } else if (!(it.x <= reach + run_on_gap)) {
        fits = false;
      }
      size_t crossed = 0;
      for (float e : edges)
        if (it.x < e - kFlush && end > e + kFlush) ++crossed;
      r.crossings += crossed;
      if (k && crossed == 2) ++three_close;
      reach = std::max(reach, end);
    }
    // Three cells that fill their columns, one space apart, come out as one
    // piece from one column's edge over the next two; a row that holds it
    // among four pieces at edges is no text across the columns.
    r.ok = fits && (r.crossings == 0 || (r.crossings == 1 && r.at_edges >= 3) ||
                    (r.crossings == 2 && three_close == 1 && r.at_edges >= 4));
    info.push_back(std::move(r));
  }
  std::optional<std::pair<float, float>> best;
  size_t best_rows = 0;
  for (size_t a = 0; a < info.size();) {
    if (!info[a].ok) {
      ++a;
      continue;
    }
    size_t b = a, run_over = 0;
    std::vector<bool> used(edges.size(), false);
    while (b < info.size() && info[b].ok) {
      if (!info[b].used.empty() &&
          std::find(info[b].used.begin(), info[b].used.end(), size_t{0}) == info[b].used.end())
        ++run_over;
      for (size_t k : info[b].used) used[k] = true;
      ++b;
    }
    size_t columns = static_cast<size_t>(std::count(used.begin(), used.end(), true));
    // Rows that fill the columns: four of five or more, or all of three or
    // four. So few columns are as many as a page's own, whose lines fill
    // every column but where one ends early: here the lines that leave a
    // column empty (a cell wrapped shorter or longer than its neighbours)
    // are counted only where a line filling every column follows them.
    const size_t full_at = columns >= 5 ? 4 : columns;
    size_t full = 0;
    for (size_t r = a; r < b; ++r)
      if (info[r].at_edges >= full_at) ++full;
    // Five columns or more: a cell wrapped longer than a later column's
    // leaves that column empty too, where the first holds the longest cells
    // (a description opening each row): two lines or more in a run right
    // under a full row, going on in words in the first column and leaving
    // later ones empty (a lone label between full rows, a group's title, is
    // none, nor a glyph chart's symbol beside its code; rows with the first
    // column empty are counted above).
    if (columns >= 5) {
      size_t short_rows = 0, pending = 0;
      bool under_full = false;
      for (size_t r = a; r < b; ++r) {
        std::vector<size_t> distinct = info[r].used;
        std::sort(distinct.begin(), distinct.end());
        distinct.erase(std::unique(distinct.begin(), distinct.end()), distinct.end());
        const bool is_short =
            !distinct.empty() && distinct.front() == 0 && info[r].first_worded && distinct.size() < columns;
        if (is_short && under_full) {
          ++pending;
          continue;
        }
        if (pending >= 2) short_rows += pending;
        pending = 0;
        under_full = info[r].at_edges >= full_at;
      }
      if (pending >= 2) short_rows += pending;
      run_over = std::max(run_over, short_rows);
    }
    if (columns < 5) {
      run_over = 0;
      size_t pending = 0;
      for (size_t r = a; r < b; ++r) {
        std::vector<size_t> distinct = info[r].used;
        std::sort(distinct.begin(), distinct.end());
        distinct.erase(std::unique(distinct.begin(), distinct.end()), distinct.end());
        if (info[r].at_edges >= full_at) {
          run_over += pending;
          pending = 0;
        } else if (!distinct.empty() && distinct.size() < columns) {
          ++pending;
        }
      }
    }
    // A word processor's line boxes (its fonts' ascent and descent) fill
    // the line spacing; TeX's leave white between the lines of a column.
    std::vector<float> heights, pitches;
    size_t pieces = 0, worded = 0;
    for (size_t r = a; r < b; ++r) {
      pieces += info[r].heights.size();
      worded += info[r].worded;
      heights.insert(heights.end(), info[r].heights.begin(), info[r].heights.end());
      if (r + 1 < b)
        for (size_t k = 0; k < edges.size(); ++k) {
          float d = info[r + 1].edge_tops[k] - info[r].edge_tops[k];
          if (d > 0) pitches.push_back(d);
        }
    }
    bool boxes_fill = !pitches.empty() && median_upper(heights, 0) >= 0.95f * median_upper(pitches, 0);
    // Three or four columns: the boxes fill the spacing and no more (a
    // word processor's single spacing), where a TeX table's taller boxes
    // overlap its lines.
    if (columns < 5 && boxes_fill) boxes_fill = median_upper(heights, 0) <= 1.1f * median_upper(pitches, 0);
    // The run ends where text runs across the columns, at white, or at the
    // region's edge; a row beside it that merely sets its pieces elsewhere
    // (a head over narrow columns, centred) is the table's own. A line of
    // text from the first column's edge over the next, set off by a
    // paragraph's white (a word processor's space after it), ends it too: a
    // head's cells stand within their columns.
    auto apart = [&](size_t outside, size_t above, size_t below) {
      const float white = info[below].top - info[above].bottom;
      const auto& o = info[outside];
      const bool line_of_text =
          o.heights.size() == 1 && o.crossings >= 1 && o.used.size() == 1 && o.used[0] == 0;
      return o.crossings >= 2 || white >= M || (line_of_text && white >= 0.5f * M);
    };
    bool bounded = (a == 0 || apart(a - 1, a - 1, a)) && (b == info.size() || apart(b, b - 1, b));
    if (bounded && b - a >= 4 && full >= 2 && columns >= 3 && run_over >= 2 && 6 * run_over >= b - a &&
        boxes_fill && 5 * worded >= 2 * pieces && b - a > best_rows) {
      best_rows = b - a;
      best = std::pair<float, float>{info[a].top, info[b - 1].bottom};
    }
    a = b;
  }
  return best;
}

// Where to cut a row of framed boxes set side by side (a listing's frame
// beside the frame of what it typesets) off the text above or below it, the
// topmost such cut first. Two boxes make a row when they stand apart across,
// share half the shorter one's height and both hold text, one of them two
// lines or more; the row stands alone when nothing outside its boxes lies
// beside them but a title turned up the margin, which is cut off first. Cut
// only by white, the row's lines would be read across both boxes wherever
// the white above or below it is narrower than a line; the row is cut off
// even from a lone line (the page's number under it). A page of many boxes
// holding text is a grid of cells, no row of examples. `row_span`, if
// given, gets how far up and down the rows of two frames (drawn borders,
// not figures or grids) that stand alone reach.
std::optional<CutCandidate> boxes_row_cut(const std::vector<ProjectedItem>& items,
                                          const std::vector<size_t>& indices, Rect bbox, float M,
                                          const std::vector<Rect>& blocking, const std::vector<Rect>& frames,
                                          std::pair<float, float>* row_span = nullptr) {
  if (blocking.size() + frames.size() < 2) return std::nullopt;
  auto X = [&](size_t i) -> const TextItem& { return items[i].item; };
  auto bottom_of = [&](size_t i) { return X(i).y + std::max(X(i).height, 0.0f); };
  auto inside = [&](size_t i, const Rect& r) {
    float cx = X(i).x + std::max(X(i).width, 0.0f) / 2, cy = X(i).y + std::max(X(i).height, 0.0f) / 2;
    return cx > r.x && cx < r.x + r.width && cy > r.y && cy < r.y + r.height;
  };
  std::vector<Rect> boxes;
  std::vector<size_t> lines_held;
  // The blocking boxes, then the frames, each read in place, not copied: this
  // runs at every node of the cut.
  auto take = [&](const Rect& full) {
    // A box cut by the region's edge (running past the page's last line)
    // counts with its part inside.
    float y0 = std::max(full.y, bbox.y), y1 = std::min(full.y + full.height, bbox.y + bbox.height);
    if (!(y1 > y0)) return;
    Rect r{full.x, y0, full.width, y1 - y0};
    std::vector<size_t> held;
    for (size_t i : indices)
      if (inside(i, r)) held.push_back(i);
    if (held.empty()) return;
    boxes.push_back(r);
    lines_held.push_back(count_lines(items, held, M));
  };
  for (const auto& full : blocking) take(full);
  const size_t first_frame = boxes.size();
  for (const auto& full : frames) take(full);
  if (boxes.size() > 64) return std::nullopt;
  std::optional<float> best, beside;
  // How far up and down the rows of two frames that stand alone reach.
  std::pair<float, float> span{std::numeric_limits<float>::infinity(),
                               -std::numeric_limits<float>::infinity()};
  for (size_t a = 0; a < boxes.size(); ++a)
    for (size_t b = a + 1; b < boxes.size(); ++b) {
      if (std::max(lines_held[a], lines_held[b]) < 2) continue;
      const Rect &A = boxes[a], &B = boxes[b];
      bool apart = A.x + A.width < B.x || B.x + B.width < A.x;
      float shared = std::min(A.y + A.height, B.y + B.height) - std::max(A.y, B.y);
      if (!apart || !(shared >= 0.5f * std::min(A.height, B.height))) continue;
      float top = std::min(A.y, B.y), bottom = std::max(A.y + A.height, B.y + B.height);
      float above = -std::numeric_limits<float>::infinity(), below = std::numeric_limits<float>::infinity();
      bool alone = true;
      float left = std::min(A.x, B.x), right = std::max(A.x + A.width, B.x + B.width);
      // Where a title turned up the margin beside the row ends (left of it)
      // or starts (right of it): it reads apart from the row.
      float aside_left = -std::numeric_limits<float>::infinity(), aside_right = -aside_left;
      for (size_t i : indices) {
        if (inside(i, A) || inside(i, B)) continue;
        float c = X(i).y + std::max(X(i).height, 0.0f) / 2;
        float end = X(i).x + std::max(X(i).width, 0.0f);
        bool turned_aside = items[i].rotated && (end < left || X(i).x > right);
        if (c > top && c < bottom) {
          if (!turned_aside)
            alone = false;
          else if (end < left)
            aside_left = std::max(aside_left, end);
          else
            aside_right = std::min(aside_right, X(i).x);
        }
        if (c <= top) above = fmax_nan(above, bottom_of(i));
        if (c >= bottom) below = fmin_nan(below, X(i).y);
      }
      if (!alone) continue;
      if (a >= first_frame) span = {std::min(span.first, top), std::max(span.second, bottom)};
      auto clean = [&](float pos) {
        return bbox.y + 1 < pos && pos < bbox.y + bbox.height - 1 &&
               std::none_of(indices.begin(), indices.end(),
                            [&](size_t i) { return X(i).y < pos && pos < bottom_of(i); });
      };
      for (float pos :
           {std::isfinite(above) ? (above + top) / 2 : std::numeric_limits<float>::quiet_NaN(),
            std::isfinite(below) ? (bottom + below) / 2 : std::numeric_limits<float>::quiet_NaN()})
        if (std::isfinite(pos) && clean(pos) && (!best || pos < *best)) best = pos;
      // The row alone: the boxes part down the white between them, the
      // left one read first, however few lines either holds.
      if (!std::isfinite(above) && !std::isfinite(below) && !best && !beside) {
        const Rect& L = A.x < B.x ? A : B;
        const Rect& R = A.x < B.x ? B : A;
        // The turned title beside the row is cut off first.
        float x = std::isfinite(aside_left)    ? (aside_left + left) / 2
                  : std::isfinite(aside_right) ? (right + aside_right) / 2
                                               : (L.x + L.width + R.x) / 2;
        bool crossed = std::any_of(indices.begin(), indices.end(), [&](size_t i) {
          return X(i).x < x && x < X(i).x + std::max(X(i).width, 0.0f);
        });
        if (!crossed && bbox.x + 1 < x && x < bbox.x + bbox.width - 1) beside = x;
      }
    }
  if (row_span && (best || beside) && span.first < span.second) *row_span = span;
  if (best) return CutCandidate{*best, std::numeric_limits<float>::infinity(), Axis::Horizontal, true};
  if (beside) return CutCandidate{*beside, std::numeric_limits<float>::infinity(), Axis::Vertical, true};
  return std::nullopt;
}

}  // namespace

std::vector<Rect> drawn_node_boxes(const std::vector<ProjectedItem>& items,
                                   const std::vector<size_t>& indices, const std::vector<Rect>& frames,
                                   const std::vector<GridRules>& grids, bool tight) {
  if (frames.size() < 2 || indices.size() < 2) return {};
  auto X = [&](size_t i) -> const TextItem& { return items[i].item; };
  auto right_of = [&](size_t i) { return X(i).x + std::max(X(i).width, 0.0f); };
  auto bottom_of = [&](size_t i) { return X(i).y + std::max(X(i).height, 0.0f); };
  auto centre_in = [&](size_t i, const Rect& r) {
    float cx = X(i).x + std::max(X(i).width, 0.0f) / 2, cy = X(i).y + std::max(X(i).height, 0.0f) / 2;
    return cx > r.x && cx < r.x + r.width && cy > r.y && cy < r.y + r.height;
  };
  struct Box {
    Rect r;
    std::vector<size_t> held;  // sorted
  };
  std::vector<Box> boxes;
  for (const auto& f : frames) {
    std::vector<size_t> held;
    for (size_t i : indices)
      if (centre_in(i, f)) held.push_back(i);
    if (held.empty()) continue;
    std::sort(held.begin(), held.end());
    auto same = std::find_if(boxes.begin(), boxes.end(), [&](const Box& b) { return b.held == held; });
    if (same == boxes.end()) {
      boxes.push_back({f, std::move(held)});
      continue;
    }
    float x0 = std::max(same->r.x, f.x), y0 = std::max(same->r.y, f.y);
    float x1 = std::min(same->r.x + same->r.width, f.x + f.width);
    float y1 = std::min(same->r.y + same->r.height, f.y + f.height);
    same->r = Rect{x0, y0, std::max(x1 - x0, 0.0f), std::max(y1 - y0, 0.0f)};
  }
  if (boxes.size() < 2 || boxes.size() > 64) return {};
  // Only the innermost boxes: one holding every line of another is ground.
  std::vector<Rect> nodes;
  for (const auto& b : boxes) {
    bool ground = std::any_of(boxes.begin(), boxes.end(), [&](const Box& o) {
      return &o != &b && o.held.size() < b.held.size() &&
             std::includes(b.held.begin(), b.held.end(), o.held.begin(), o.held.end());
    });
    if (ground) continue;
    // Its lines inside it, and none of the region's crossing its edge. A
    // line's box runs from its face's highest to its lowest reach, past its
    // letters: in a box framed `tight` round it, a line standing in the
    // box's middle may reach a fifth of its height over the frame, top and
    // foot.
    const Rect& r = b.r;
    for (size_t i : indices) {
      float ox = std::min(right_of(i), r.x + r.width) - std::max(X(i).x, r.x);
      float oy = std::min(bottom_of(i), r.y + r.height) - std::max(X(i).y, r.y);
      if (!(ox > 0.5f && oy > 0.5f)) continue;
      const float reach =
          tight && centre_in(i, r) ? std::max(1.0f, 0.2f * std::max(X(i).height, 0.0f)) : 1.0f;
      if (X(i).x < r.x - 1 || right_of(i) > r.x + r.width + 1 || X(i).y < r.y - reach ||
          bottom_of(i) > r.y + r.height + reach)
        return {};
    }
    nodes.push_back(r);
  }
  // A drawing's boxes come three or more of a size near one another: a
  // band framed across the text and the small box of a mark beside it, or
  // a framed listing under them, are no drawing.
  std::vector<size_t> group;  // each kept box's group of boxes alike
  {
    std::vector<size_t> parent(nodes.size());
    for (size_t k = 0; k < parent.size(); ++k) parent[k] = k;
    for (size_t a = 0; a < nodes.size(); ++a)
      for (size_t b = a + 1; b < nodes.size(); ++b) {
        const Rect &A = nodes[a], &B = nodes[b];
        const float h = std::min(A.height, B.height), w = std::min(A.width, B.width);
        const float dx = std::max(A.x, B.x) - std::min(A.x + A.width, B.x + B.width);
        const float dy = std::max(A.y, B.y) - std::min(A.y + A.height, B.y + B.height);
        if (std::max(A.height, B.height) <= 2 * h && std::max(A.width, B.width) <= 3 * w &&
            std::max(dx, dy) <= 2 * h)
          parent[uf_find(parent, a)] = uf_find(parent, b);
      }
    std::vector<size_t> members(nodes.size(), 0);
    for (size_t k = 0; k < nodes.size(); ++k) ++members[uf_find(parent, k)];
    std::vector<Rect> kept;
    for (size_t k = 0; k < nodes.size(); ++k)
      if (members[uf_find(parent, k)] >= 3) kept.push_back(nodes[k]), group.push_back(uf_find(parent, k));
    nodes = std::move(kept);
  }
  auto drawing = [&](const std::vector<Rect>& boxes) {
    if (boxes.empty()) return false;
    // Two of them side by side at least: boxes one under another down the
    // text (examples framed each alone) are read by white.
    bool row = false;
    for (size_t a = 0; a < boxes.size() && !row; ++a)
      for (size_t b = a + 1; b < boxes.size() && !row; ++b) {
        const Rect &A = boxes[a], &B = boxes[b];
        const float shared = std::min(A.y + A.height, B.y + B.height) - std::max(A.y, B.y);
        row = (A.x + A.width < B.x || B.x + B.width < A.x) && shared >= 0.5f * std::min(A.height, B.height);
      }
    if (!row) return false;
    // Most of the text where the boxes stand in them: a few boxes among
    // lines set free (a title page's plates over a drawing's numbered
    // marks) are read by white.
    Rect span = boxes.front();
    for (const auto& n : boxes) span = union_rect(span, n);
    size_t around = 0, inside = 0;
    for (size_t i : indices) {
      if (!centre_in(i, span)) continue;
      ++around;
      inside += std::any_of(boxes.begin(), boxes.end(), [&](const Rect& n) { return centre_in(i, n); });
    }
    return 2 * inside >= around;
  };
  // Taken together, two drawings apart on the page span the text between
  // them (an example's listing): each is weighed alone then.
  if (!drawing(nodes)) {
    std::vector<Rect> kept;
    std::vector<bool> weighed(nodes.size(), false);
    for (size_t k = 0; k < nodes.size(); ++k) {
      if (weighed[k]) continue;
      std::vector<Rect> alike;
      for (size_t q = k; q < nodes.size(); ++q)
        if (group[q] == group[k]) alike.push_back(nodes[q]), weighed[q] = true;
      if (drawing(alike)) kept.insert(kept.end(), alike.begin(), alike.end());
    }
    if (kept.empty()) return {};
    nodes = std::move(kept);
  }
  for (const auto& g : grids)
    for (const auto& rule : g.horizontal)
      for (const auto& n : nodes)
        if (rule.x < n.x + n.width && n.x < rule.x + rule.width && rule.y > n.y - 1 &&
            rule.y < n.y + n.height + 1)
          return {};
  return nodes;
}

namespace {

// Where to cut a drawing of framed boxes that each hold a few lines of
// their own (a family tree's persons, a chart's nodes; `drawn`): between
// two rows of boxes, or else between two boxes of a row, along white that
// crosses no box and no line, with a box edge on at least one side of it
// (the text over or under the drawing is cut off it so too). Read by white
// alone, the boxes of a row, set a little apart, are taken for a table's
// columns and each box's lines run across into its neighbours'. None
// unless two of the boxes hold two in three of the region's runs or more.
static std::optional<CutCandidate> node_boxes_cut(const std::vector<ProjectedItem>& items,
                                                  const std::vector<size_t>& indices, Rect bbox,
                                                  const std::vector<Rect>& drawn) {
  if (drawn.size() < 2 || indices.size() < 2) return std::nullopt;
  auto X = [&](size_t i) -> const TextItem& { return items[i].item; };
  auto right_of = [&](size_t i) { return X(i).x + std::max(X(i).width, 0.0f); };
  auto bottom_of = [&](size_t i) { return X(i).y + std::max(X(i).height, 0.0f); };
  // The boxes holding lines of the region, and how many of its lines they
  // hold: a region mostly of text beside the drawing is read as it was.
  std::vector<Rect> nodes;
  size_t inside = 0;
  for (const auto& r : drawn) {
    size_t held = 0;
    for (size_t i : indices) {
      const float cx = X(i).x + std::max(X(i).width, 0.0f) / 2, cy = X(i).y + std::max(X(i).height, 0.0f) / 2;
      held += cx > r.x && cx < r.x + r.width && cy > r.y && cy < r.y + r.height;
    }
    if (held) nodes.push_back(r), inside += held;
  }
  if (nodes.size() < 2 || 3 * inside < 2 * indices.size()) return std::nullopt;
  // The widest white band across `axis` bounded by a box on one side at
  // least: between two rows of boxes, or between the boxes and the text
  // over, under or beside them.
  auto band = [&](Axis axis) -> std::optional<float> {
    struct Span {
      float lo, hi;
      bool box;
    };
    std::vector<Span> spans;
    const bool across = axis == Axis::Horizontal;
    for (size_t i : indices)
      spans.push_back(across ? Span{X(i).y, bottom_of(i), false} : Span{X(i).x, right_of(i), false});
    for (const auto& n : nodes)
      spans.push_back(across ? Span{n.y, n.y + n.height, true} : Span{n.x, n.x + n.width, true});
    std::sort(spans.begin(), spans.end(),
              [](const Span& a, const Span& b) { return total_less(a.lo, b.lo); });
    std::optional<float> best;
    float best_width = 0;
    float reach = spans.front().hi;
    bool reach_box = spans.front().box;
    for (size_t k = 1; k < spans.size(); ++k) {
      const Span& s = spans[k];
      if (s.lo > reach && (reach_box || s.box)) {
        const float pos = (reach + s.lo) / 2;
        const float lo = across ? bbox.y : bbox.x, hi = lo + (across ? bbox.height : bbox.width);
        if (lo + 1 < pos && pos < hi - 1 && s.lo - reach > best_width) best = pos, best_width = s.lo - reach;
      }
      if (s.hi > reach) reach = s.hi, reach_box = s.box;
    }
    return best;
  };
  if (auto y = band(Axis::Horizontal))
    return CutCandidate{*y, std::numeric_limits<float>::infinity(), Axis::Horizontal, true};
  if (auto x = band(Axis::Vertical))
    return CutCandidate{*x, std::numeric_limits<float>::infinity(), Axis::Vertical, true};
  return std::nullopt;
}

// Where the rest of a region stands wholly over or under all the framed
// boxes it holds (`drawn`; a tree drawn under its listing in one framed
// example, whose frame hides the white between them from the profile), the
// height that cuts it off at the boxes' edge, the text over them first.
// Left whole, the first row's lines run across its boxes as a table's rows
// under the listing. None when a line stands beside the boxes.
static std::optional<CutCandidate> text_clear_of_boxes_cut(const std::vector<ProjectedItem>& items,
                                                           const std::vector<size_t>& indices, Rect bbox,
                                                           const std::vector<Rect>& drawn) {
  auto X = [&](size_t i) -> const TextItem& { return items[i].item; };
  auto bottom_of = [&](size_t i) { return X(i).y + std::max(X(i).height, 0.0f); };
  auto holds = [&](const Rect& r, size_t i) {
    const float cx = X(i).x + std::max(X(i).width, 0.0f) / 2, cy = X(i).y + std::max(X(i).height, 0.0f) / 2;
    return cx > r.x && cx < r.x + r.width && cy > r.y && cy < r.y + r.height;
  };
  std::vector<Rect> nodes;
  for (const auto& r : drawn)
    if (std::any_of(indices.begin(), indices.end(), [&](size_t i) { return holds(r, i); }))
      nodes.push_back(r);
  if (nodes.size() < 2) return std::nullopt;
  float top = std::numeric_limits<float>::infinity(), foot = -top;
  for (const auto& n : nodes) top = std::min(top, n.y), foot = std::max(foot, n.y + n.height);
  float over = -std::numeric_limits<float>::infinity(), under = std::numeric_limits<float>::infinity();
  for (size_t i : indices) {
    if (std::any_of(nodes.begin(), nodes.end(), [&](const Rect& r) { return holds(r, i); })) continue;
    if (bottom_of(i) <= top)
      over = std::max(over, bottom_of(i));
    else if (X(i).y >= foot)
      under = std::min(under, X(i).y);
    else
      return std::nullopt;
  }
  if (!std::isfinite(over) && !std::isfinite(under)) return std::nullopt;
  const float pos = std::isfinite(over) ? (over + top) / 2 : (foot + under) / 2;
  if (!(bbox.y + 1 < pos && pos < bbox.y + bbox.height - 1)) return std::nullopt;
  return CutCandidate{pos, std::numeric_limits<float>::infinity(), Axis::Horizontal, true};
}

// The tops of a block's rows, rising, and the steps from each to the next.
static std::vector<float> row_tops(const std::vector<ProjectedItem>& items, const std::vector<size_t>& side,
                                   float row_tol) {
  std::vector<float> tops;
  for (const auto& row : rows_by_top(items, side, row_tol)) tops.push_back(row_top(items, row));
  return tops;
}
static std::vector<float> top_steps(const std::vector<float>& tops) {
  std::vector<float> steps;
  for (size_t k = 1; k < tops.size(); ++k) steps.push_back(tops[k] - tops[k - 1]);
  return steps;
}

// The spacing of a block's lines when they are set at one: the most
// common step from a row's top to the next one's, which two steps in three
// keep to within a tenth. None for fewer than three rows or rows set
// apart as they come (a drawing's labels, a table's rows of cells of
// many lines).
static std::optional<float> even_line_pitch(const std::vector<ProjectedItem>& items,
                                            const std::vector<size_t>& side, float row_tol) {
  const auto tops = row_tops(items, side, row_tol);
  if (tops.size() < 3) return std::nullopt;
  const auto steps = top_steps(tops);
  const float pitch = median_upper(steps, 0.0f);
  if (!(pitch > 0)) return std::nullopt;
  const size_t kept = size_t(std::count_if(steps.begin(), steps.end(),
                                           [&](float d) { return std::fabs(d - pitch) <= 0.1f * pitch; }));
  if (3 * kept < 2 * steps.size()) return std::nullopt;
  return pitch;
}

// Whether two blocks side by side are each set at a spacing of its own: a
// source at its listing's spacing beside the output it makes at the
// text's. A table's cells share their rows' height, so its columns step
// down together.
static bool set_at_own_pitches(const std::vector<ProjectedItem>& items, const std::vector<size_t>& a,
                               const std::vector<size_t>& b, float row_tol) {
  auto pa = even_line_pitch(items, a, row_tol), pb = even_line_pitch(items, b, row_tol);
  return pa && pb && std::max(*pa, *pb) >= 1.15f * std::min(*pa, *pb);
}

// Whether the rows of two blocks side by side seldom pair up: of the
// shorter block's rows (three at least), two in three or more stand level
// with none of the other's, by top or by foot. A table's cells in a row
// stand level whatever their sizes.
static bool rows_seldom_pair(const std::vector<ProjectedItem>& items, const std::vector<size_t>& a,
                             const std::vector<size_t>& b, float M, float row_tol) {
  auto spans = [&](const std::vector<size_t>& side) {
    std::vector<std::pair<float, float>> out;
    for (const auto& row : rows_by_top(items, side, row_tol)) {
      float top = std::numeric_limits<float>::infinity(), foot = -top;
      for (size_t i : row) {
        top = fmin_nan(top, items[i].item.y);
        foot = fmax_nan(foot, items[i].item.y + std::max(items[i].item.height, 0.0f));
      }
      out.push_back({top, foot});
    }
    return out;
  };
  auto ra = spans(a), rb = spans(b);
  if (ra.size() > rb.size()) std::swap(ra, rb);
  if (ra.size() < 3) return false;
  const size_t paired = size_t(std::count_if(ra.begin(), ra.end(), [&](const auto& r) {
    return std::any_of(rb.begin(), rb.end(), [&](const auto& o) {
      return std::fabs(r.first - o.first) <= 0.2f * M || std::fabs(r.second - o.second) <= 0.2f * M;
    });
  }));
  return 3 * paired <= ra.size();
}

// Whether a framed block is a paragraph set beside the source that makes
// it, however level their lines stand (an example's output at the source's
// spacing): every line of the source in a typewriter face, and the frame's
// lines of words in none, each row's pieces a space apart at most (a bold
// word's run beside the others). A table's cells beside a framed column
// stand apart in their rows, or hold words on both sides.
static bool paragraph_beside_source(const std::vector<ProjectedItem>& items,
                                    const std::vector<size_t>& framed, const std::vector<size_t>& source,
                                    float M, float row_tol) {
  auto X = [&](size_t i) -> const TextItem& { return items[i].item; };
  if (source.empty() ||
      !std::all_of(source.begin(), source.end(), [&](size_t i) { return item_style(X(i)).code; }))
    return false;
  // The source's lines one under another at the output's spacing, or a
  // blank line's more: names set apart down the margin, each by its
  // description's first line, are labels.
  auto steps = [&](const std::vector<size_t>& side) { return top_steps(row_tops(items, side, row_tol)); };
  const auto framed_steps = steps(framed), source_steps = steps(source);
  if (framed_steps.empty() || source_steps.empty()) return false;
  const float pitch = median_mean(framed_steps, 0.0f);
  if (!(pitch > 0) ||
      std::any_of(source_steps.begin(), source_steps.end(), [&](float d) { return d > 2.2f * pitch; }))
    return false;
  const auto rows = rows_by_top(items, framed, row_tol);
  // A paragraph's lines start at its edge (its first may be indented): a
  // drawing's rows of labels beside their numbers start where they fall.
  std::optional<float> edge;
  for (size_t r = 0; r < rows.size(); ++r) {
    auto row = rows[r];
    std::sort(row.begin(), row.end(), [&](size_t a, size_t b) { return total_less(X(a).x, X(b).x); });
    if (r > 0 && edge && std::fabs(X(row[0]).x - *edge) > 1.0f) return false;
    if (r > 0) edge = X(row[0]).x;
    std::string text;
    for (size_t k = 0; k < row.size(); ++k) {
      if (item_style(X(row[k])).code) return false;
      if (k > 0 && X(row[k]).x - (X(row[k - 1]).x + std::max(X(row[k - 1]).width, 0.0f)) > 0.6f * M)
        return false;
      text += X(row[k]).text + " ";
    }
    // The paragraph's last line may hold its last word alone.
    if (count_letter_runs(text, 2) < (r + 1 < rows.size() ? 2u : 1u)) return false;
  }
  return true;
}

// A drawing beside the listing that draws it (a diagram's source set to
// its right or left): the drawing's labels stand inside its figure, the
// listing's typewriter lines outside it on one side, and white parts them
// however sparse the drawing's rows make the region look. Read across,
// each label runs into a line of code. Where the region holds more than
// the pair (a caption centred under both, the text over them), the cut
// across that parts it from them comes first; else the cut down the white
// between the drawing and the listing. None when the region is anything
// else: a line beside the figure that is neither, a line across the white.
// `level_output`: a framed paragraph level with its source line for line
// is the source's output too; asked only of a region no other cut parts,
// as the cut across that comes first would cut the region's other lines
// (a page's running head over them) off from their own cuts.
std::optional<CutCandidate> figure_beside_listing(const std::vector<ProjectedItem>& items,
                                                  const std::vector<size_t>& indices, Rect bbox,
                                                  const std::vector<Rect>& blocking, float M, float row_tol,
                                                  bool level_output = false) {
  if (indices.size() < 4) return std::nullopt;
  auto X = [&](size_t i) -> const TextItem& { return items[i].item; };
  auto top_of = [&](size_t i) { return X(i).y; };
  auto bottom_of = [&](size_t i) { return X(i).y + std::max(X(i).height, 0.0f); };
  auto left_of = [&](size_t i) { return X(i).x; };
  auto right_of = [&](size_t i) { return X(i).x + std::max(X(i).width, 0.0f); };
  auto mid_of = [&](size_t i) { return X(i).y + std::max(X(i).height, 0.0f) / 2; };
  auto number = [&](size_t i) { return is_line_number_text(trim(X(i).text)); };
  for (const auto& f : blocking) {
    float f_right = f.x + f.width, f_bottom = f.y + f.height;
    if (!(f.width >= 4 * M && f.height >= 3 * M)) continue;
    // The figure stands across the region's width, and in its height (its
    // strokes may reach past the region's last line).
    if (f.x < bbox.x - M || f_right > bbox.x + bbox.width + M || !(f.y < bbox.y + bbox.height) ||
        !(f_bottom > bbox.y))
      continue;
    // Or a block framed or shaded (its box read as a figure: a source in
    // any face, or the output it makes) beside the other, set outside any
    // box: lines of text flush in a frame are no drawing's labels, but the
    // two blocks' lines stand at spacings of their own, or seldom level
    // with each other, where a table's columns, one of them shaded, share
    // their rows.
    for (int mode = 0; mode < 4; ++mode) {
      const bool listing_right = mode & 1, framed_source = mode >= 2;
      std::vector<size_t> drawing, listing, outside;
      bool other = false;
      for (size_t i : indices) {
        float m = mid_of(i);
        if (m < f.y - M || m > f_bottom + M) {
          outside.push_back(i);
          continue;
        }
        bool in_figure = left_of(i) >= f.x - M && right_of(i) <= f_right + M;
        bool beyond = listing_right ? left_of(i) >= f_right - 1 : right_of(i) <= f.x + 1;
        // Within a line of the figure's top or foot, a line that is neither
        // is the text's, over or under the pair.
        bool near = m < f.y || m > f_bottom;
        // A framed source's line numbers, set by its frame, are its own.
        if (framed_source && in_figure && number(i))
          drawing.push_back(i);
        else if (beyond && (item_style(X(i)).code || number(i) || (framed_source && !near)))
          listing.push_back(i);
        else if (in_figure && (framed_source || !item_style(X(i)).code))
          drawing.push_back(i);
        else if (near)
          outside.push_back(i);
        else
          other = true;
      }
      // A drawing's labels, not a listing framed or shaded.
      if (other || drawing.empty()) continue;
      if (framed_source) {
        // The output may open above the box or end under it: its lines on
        // its side of the box, each within two lines of the next and on a
        // row of its own, go with it.
        auto reaches_over = [&](size_t k) {
          return listing_right ? left_of(k) < f_right - 1 : right_of(k) > f.x + 1;
        };
        // Not on a row with a line across, nor a line's spacing from one (a
        // paragraph's short last line): asked once a line, as the answer
        // does not change while the output grows.
        std::vector<char> blocked(outside.size(), 0);
        if (!listing.empty())
          for (size_t j = 0; j < outside.size(); ++j) {
            const size_t i = outside[j];
            blocked[j] = reaches_over(i) || std::any_of(indices.begin(), indices.end(), [&](size_t k) {
                           const float overlap =
                               std::min(bottom_of(i), bottom_of(k)) - std::max(top_of(i), top_of(k));
                           return reaches_over(k) && overlap > -M;
                         });
          }
        for (bool grown = !listing.empty(); grown;) {
          grown = false;
          float top = std::numeric_limits<float>::infinity(), foot = -top;
          for (size_t i : listing) top = fmin_nan(top, top_of(i)), foot = fmax_nan(foot, bottom_of(i));
          for (size_t j = 0; j < outside.size(); ++j) {
            const size_t i = outside[j];
            if (blocked[j] || top_of(i) > foot + 2 * M || bottom_of(i) < top - 2 * M) continue;
            listing.push_back(i);
            outside.erase(outside.begin() + std::ptrdiff_t(j));
            blocked.erase(blocked.begin() + std::ptrdiff_t(j));
            grown = true;
            break;
          }
        }
      }
      if (framed_source &&
          !(rows_by_top(items, drawing, row_tol).size() >= 3 &&
            (set_at_own_pitches(items, drawing, listing, row_tol) ||
             rows_seldom_pair(items, drawing, listing, M, row_tol) ||
             (level_output && paragraph_beside_source(items, drawing, listing, M, row_tol)))))
        continue;
      // The listing stands in no box of its own: a source shaded or framed
      // beside its framed output is an example, not a drawing's listing.
      if (std::any_of(listing.begin(), listing.end(), [&](size_t i) {
            float cx = left_of(i) + std::max(X(i).width, 0.0f) / 2, cy = mid_of(i);
            float fx = f.x + f.width / 2, fy = f.y + f.height / 2;
            return std::any_of(blocking.begin(), blocking.end(), [&](const Rect& b) {
              auto in = [&](float x, float y) {
                return x >= b.x && x <= b.x + b.width && y >= b.y && y <= b.y + b.height;
              };
              return in(cx, cy) && !in(fx, fy);
            });
          }))
        continue;
      std::vector<size_t> code;
      for (size_t i : listing)
        if (!number(i)) code.push_back(i);
      if (rows_by_top(items, code, row_tol).size() < 3) continue;
      // Labels stand where the drawing puts them; lines of text set in a
      // frame (a verbatim text's output) start flush, one under another.
      // The most starts within a point of one, counted over the sorted
      // starts in one pass: a framed page of prose has thousands.
      {
        std::vector<float> starts;
        for (size_t i : drawing)
          if (!number(i)) starts.push_back(left_of(i));
        std::sort(starts.begin(), starts.end(), total_less);
        size_t flush = 0;
        for (size_t j = 0, lo = 0, hi = 0; j < starts.size(); ++j) {
          while (lo < j && !(std::fabs(starts[j] - starts[lo]) <= 1.0f)) ++lo;
          hi = std::max(hi, j);
          while (hi < starts.size() && std::fabs(starts[hi] - starts[j]) <= 1.0f) ++hi;
          flush = std::max(flush, hi - lo);
        }
        if (!framed_source && flush >= 2 && 3 * flush >= 2 * starts.size()) continue;
      }
      // The white between the two, which no line crosses.
      float inf = std::numeric_limits<float>::infinity();
      float draw_edge = listing_right ? -inf : inf, code_edge = listing_right ? inf : -inf;
      for (size_t i : drawing)
        draw_edge = listing_right ? fmax_nan(draw_edge, right_of(i)) : fmin_nan(draw_edge, left_of(i));
      for (size_t i : listing)
        code_edge = listing_right ? fmin_nan(code_edge, left_of(i)) : fmax_nan(code_edge, right_of(i));
      // A label may stand just outside its figure's box, up to half a line
      // from the listing's longest line.
      if (!(std::fabs(code_edge - draw_edge) >= 0.5f * M) ||
          (listing_right ? code_edge < draw_edge : code_edge > draw_edge))
        continue;
      float band_top = f.y, band_bottom = f_bottom;
      for (size_t i : drawing) {
        band_top = fmin_nan(band_top, top_of(i));
        band_bottom = fmax_nan(band_bottom, bottom_of(i));
      }
      for (size_t i : listing) {
        band_top = fmin_nan(band_top, top_of(i));
        band_bottom = fmax_nan(band_bottom, bottom_of(i));
      }
      // The listing stands whole beside the drawing: a source running on
      // above or below it (set beside the output it makes, taller than its
      // frame) is no drawing's listing. A line whose row runs on over the
      // figure's side is the text's, its code a command named in it.
      auto runs_over = [&](size_t i) {
        return std::any_of(indices.begin(), indices.end(), [&](size_t k) {
          const float overlap = std::min(bottom_of(i), bottom_of(k)) - std::max(top_of(i), top_of(k));
          return overlap > 0.5f * std::min(X(i).height, X(k).height) &&
                 (listing_right ? left_of(k) < f_right - 1 : right_of(k) > f.x + 1);
        });
      };
      if (std::any_of(outside.begin(), outside.end(), [&](size_t i) {
            bool beyond = listing_right ? left_of(i) >= f_right - 1 : right_of(i) <= f.x + 1;
            return beyond && item_style(X(i)).code &&
                   (bottom_of(i) > band_top - 3 * M && top_of(i) < band_bottom + 3 * M) && !runs_over(i);
          }))
        continue;
      // Prose (no code) that runs on past the box at its own lines'
      // spacing, from the edge its lines start at (an abstract beside a
      // table at the top of the next column), is a column's paragraph, no
      // output beside its source: cut under the box, it would part
      // mid-sentence. The white between the two is the columns' gutter.
      if (framed_source && !listing.empty() &&
          std::none_of(listing.begin(), listing.end(), [&](size_t i) { return item_style(X(i)).code; })) {
        std::vector<float> tops, feet, lefts;
        for (const auto& row : rows_by_top(items, listing, row_tol)) {
          float t = inf, b = -inf;
          for (size_t i : row)
            t = fmin_nan(t, top_of(i)), b = fmax_nan(b, bottom_of(i)), lefts.push_back(left_of(i));
          tops.push_back(t), feet.push_back(b);
        }
        std::vector<float> gaps;
        for (size_t r = 1; r < tops.size(); ++r) gaps.push_back(tops[r] - feet[r - 1]);
        if (gaps.size() >= 2) {
          const float spacing = median_mean(gaps, 0.0f) + 0.1f * M;
          const float top = *std::min_element(tops.begin(), tops.end()),
                      foot = *std::max_element(feet.begin(), feet.end());
          const bool runs_on = std::any_of(outside.begin(), outside.end(), [&](size_t i) {
            const bool beyond = listing_right ? left_of(i) >= f_right - 1 : right_of(i) <= f.x + 1;
            const bool flush = std::any_of(lefts.begin(), lefts.end(),
                                           [&](float l) { return std::fabs(l - left_of(i)) <= 1.0f; });
            const float under = top_of(i) - foot, over = top - bottom_of(i);
            return beyond && flush && ((under >= 0 && under <= spacing) || (over >= 0 && over <= spacing));
          });
          if (runs_on) {
            // The columns' own white parts them, where no line crosses it:
            // from the prose's edge to the nearest start (or end) beyond it.
            float beyond = listing_right ? -inf : inf;
            for (size_t i : indices)
              if (listing_right ? right_of(i) <= code_edge : left_of(i) >= code_edge)
                beyond = listing_right ? fmax_nan(beyond, right_of(i)) : fmin_nan(beyond, left_of(i));
            if (!std::isfinite(beyond)) continue;
            const float gutter = (beyond + code_edge) / 2;
            if (std::any_of(indices.begin(), indices.end(),
                            [&](size_t i) { return left_of(i) < gutter && right_of(i) > gutter; }))
              continue;
            return CutCandidate{gutter, 0.0f, Axis::Vertical, true};
          }
        }
      }
      // A box at one column's foot beside a listing in the next column: the
      // text over (or under) the pair, up to a line across the white
      // between them, stands in the same two columns, three rows of it or
      // more level on both sides of the white, and the columns' own cut
      // comes first.
      if (framed_source) {
        const float lo = std::min(draw_edge, code_edge), hi = std::max(draw_edge, code_edge);
        float over_limit = -inf, under_limit = inf;
        for (size_t i : outside)
          if (left_of(i) < lo - 1 && right_of(i) > hi + 1) {
            if (mid_of(i) < band_top)
              over_limit = fmax_nan(over_limit, bottom_of(i));
            else
              under_limit = fmin_nan(under_limit, top_of(i));
          }
        auto near_pair = [&](size_t i) {
          return mid_of(i) < band_top ? top_of(i) >= over_limit : bottom_of(i) <= under_limit;
        };
        std::vector<size_t> level;
        for (size_t i : outside) {
          if (!(right_of(i) <= lo + 1) || !near_pair(i)) continue;
          const bool over = mid_of(i) < band_top;
          if (std::any_of(outside.begin(), outside.end(), [&](size_t k) {
                const float overlap = std::min(bottom_of(i), bottom_of(k)) - std::max(top_of(i), top_of(k));
                return left_of(k) >= hi - 1 && (mid_of(k) < band_top) == over && near_pair(k) &&
                       overlap > 0.5f * std::min(X(i).height, X(k).height);
              }))
            level.push_back(i);
        }
        // Three rows at the least: a box's head (its title, its links) is
        // no column's text.
        if (rows_by_top(items, level, row_tol).size() >= 3) continue;
      }
      if (outside.empty()) return CutCandidate{(draw_edge + code_edge) / 2, 0.0f, Axis::Vertical, true};
      // The lines over the pair are cut off first, then those under it.
      float above = -inf, below = inf;
      for (size_t i : outside) {
        if (mid_of(i) < band_top)
          above = fmax_nan(above, bottom_of(i));
        else
          below = fmin_nan(below, top_of(i));
      }
      if (std::isfinite(above) && above <= band_top)
        return CutCandidate{(above + band_top) / 2, inf, Axis::Horizontal, true};
      if (std::isfinite(below) && below >= band_bottom)
        return CutCandidate{(band_bottom + below) / 2, inf, Axis::Horizontal, true};
      // A box drawn round the output may start a hair above its first
      // line, where the line over it ends with its descenders (or end a
      // hair under its last): the cut goes between the lines.
      float lines_top = inf, lines_bottom = -inf;
      for (const auto* side : {&drawing, &listing})
        for (size_t i : *side) {
          lines_top = fmin_nan(lines_top, top_of(i));
          lines_bottom = fmax_nan(lines_bottom, bottom_of(i));
        }
      if (std::isfinite(above) && above <= band_top + 0.25f * M && above <= lines_top)
        return CutCandidate{(above + lines_top) / 2, inf, Axis::Horizontal, true};
      if (std::isfinite(below) && below >= band_bottom - 0.25f * M && below >= lines_bottom)
        return CutCandidate{(lines_bottom + below) / 2, inf, Axis::Horizontal, true};
    }
  }
  return std::nullopt;
}

// The widest white across pieces' spans (their left and right ends), in
// the order of their left ends: where it starts and ends, and where the
// pieces start and reach in all.
struct WidestWhite {
  float lo, hi, left, right;
};
WidestWhite widest_white(std::vector<std::pair<float, float>> spans) {
  std::stable_sort(spans.begin(), spans.end(), [](auto& a, auto& b) { return total_less(a.first, b.first); });
  float reach = spans[0].second, lo = 0, hi = 0;
  for (size_t s = 1; s < spans.size(); ++s) {
    if (spans[s].first - reach > hi - lo) {
      lo = reach;
      hi = spans[s].first;
    }
    reach = std::max(reach, spans[s].second);
  }
  return {lo, hi, spans.front().first, reach};
}

// A few lines of prose beside their source in typewriter type on the right,
// no frame round them (a manual's short example: the words it sets, then
// the source that sets them), set off from the paragraphs around by white.
// The gutter between the two is white in the band's rows only, so the band
// was read row by row into one sentence with the source's lines. The prose
// is one sentence run on from row to row (each next line opens in lower
// case: a table's cells beside their commands do not), the source starts
// past the prose's furthest end by two ems or more, a paragraph's line
// next to the band runs across the gutter. The band is cut off under, then
// over, then down its gutter.
static std::optional<CutCandidate> prose_beside_source_band(const std::vector<ProjectedItem>& items,
                                                            const std::vector<size_t>& indices, float M,
                                                            float row_tol) {
  if (indices.size() < 4) return std::nullopt;
  if (std::none_of(indices.begin(), indices.end(), [&](size_t i) { return mostly_typewriter(items[i].item); }))
    return std::nullopt;
  constexpr float kInf = std::numeric_limits<float>::infinity();
  struct Row {
    float top = kInf, bottom = -kInf, x0 = kInf, x1 = -kInf;
    float prose_end = -kInf, code_x0 = kInf;
    bool code = false, prose = false;
    std::string prose_text;
  };
  const auto by_top = rows_by_top(items, indices, row_tol);
  if (by_top.size() < 2 || by_top.size() > 400) return std::nullopt;
  std::vector<Row> rs;
  rs.reserve(by_top.size());
  for (const auto& row : by_top) {
    std::vector<size_t> sorted = row;
    std::sort(sorted.begin(), sorted.end(), [&](size_t p, size_t q) { return items[p].item.x < items[q].item.x; });
    Row r;
    for (size_t i : sorted) {
      const TextItem& t = items[i].item;
      if (!std::isfinite(t.x) || !std::isfinite(t.y)) continue;
      const float end = t.x + std::max(t.width, 0.0f);
      r.top = std::min(r.top, t.y), r.bottom = std::max(r.bottom, t.y + std::max(t.height, 0.0f));
      r.x0 = std::min(r.x0, t.x), r.x1 = std::max(r.x1, end);
      if (mostly_typewriter(t)) {
        r.code = true;
        r.code_x0 = std::min(r.code_x0, t.x);
      } else {
        r.prose = true;
        r.prose_end = std::max(r.prose_end, end);
        if (!r.prose_text.empty()) r.prose_text += ' ';
        r.prose_text += t.text;
      }
    }
    rs.push_back(std::move(r));
  }
  auto in_band = [&](const Row& r) { return r.code && (!r.prose || r.prose_end + 2 * M <= r.code_x0); };
  auto lower_start = [](const std::string& s) { return !s.empty() && is_lower(first_char(s)); };
  // The prose's furthest end and the source's start when the rows [a, e]
  // hold a sentence run on beside its source.
  struct Band {
    float reach, gutter, inner;
  };
  auto judge = [&](size_t a, size_t e) -> std::optional<Band> {
    Band b{-kInf, kInf, 0};
    size_t prose_rows = 0, worded = 0;
    const Row* last_prose = nullptr;
    for (size_t k = a; k <= e; ++k) {
      const Row& r = rs[k];
      b.gutter = std::min(b.gutter, r.code_x0);
      if (k > a) b.inner = std::max(b.inner, r.top - rs[k - 1].bottom);
      if (!r.prose) continue;
      if (last_prose && !lower_start(r.prose_text)) return std::nullopt;
      ++prose_rows;
      worded += lettered_words(r.prose_text) >= 2;
      b.reach = std::max(b.reach, r.prose_end);
      last_prose = &r;
    }
    if (prose_rows < 2 || worded < 2 || !(b.reach + 2 * M <= b.gutter)) return std::nullopt;
    return b;
  };
  if (rs.size() <= 6 && std::all_of(rs.begin(), rs.end(), in_band))
    if (auto b = judge(0, rs.size() - 1)) return CutCandidate{(b->reach + b->gutter) / 2, kInf, Axis::Vertical};
  for (size_t s = 0; s < rs.size();) {
    if (!in_band(rs[s])) {
      ++s;
      continue;
    }
    size_t e = s;
    while (e + 1 < rs.size() && in_band(rs[e + 1])) ++e;
    const size_t from = s;
    s = e + 1;
    if (e - from + 1 < 2 || e - from + 1 > 6) continue;
    const auto b = judge(from, e);
    if (!b) continue;
    // White over and under the band, more than between its rows.
    const float over = from > 0 ? rs[from].top - rs[from - 1].bottom : kInf;
    const float under = e + 1 < rs.size() ? rs[e + 1].top - rs[e].bottom : kInf;
    if (!(over > b->inner + 0.5f * M) || !(under > b->inner + 0.5f * M)) continue;
    auto across = [&](size_t k) { return rs[k].prose && rs[k].x0 < b->reach && rs[k].x1 > b->gutter; };
    if (!((from > 0 && across(from - 1)) || (e + 1 < rs.size() && across(e + 1)))) continue;
    if (e + 1 < rs.size()) return CutCandidate{(rs[e].bottom + rs[e + 1].top) / 2, kInf, Axis::Horizontal};
    return CutCandidate{(rs[from - 1].bottom + rs[from].top) / 2, kInf, Axis::Horizontal};
  }
  return std::nullopt;
}

// A listing set beside what it typesets, the source in typewriter type on
// the left and the result in the text's type on the right (two minipages,
// each centred on the other), between paragraphs set at the text's
// leading: no white across parts them from the paragraphs, and the gutter
// beside the listing, a word space or two, is white in none of the lines
// around, so no cut finds it and the two sides are read row by row into
// one another. The white runs down the listing's rows only; the
// paragraph's lines over and under them run across it, from the listing's
// left edge to the result's right one (names set in the margin beside a
// paragraph stand outside its measure). The region is cut where the two
// meet, over the listing first, and then down the gutter. The listing is
// four lines or more set solid; the result is words (a list, a theorem:
// a table's cells of figures are left to the cuts that read tables), set
// at a leading of its own, its lines level with the listing's few times
// (a table's columns, a list's keys beside their entries, share rows);
// nothing beside the paragraph's lines starts past the gutter (two
// columns' lines, a listing in the left one).
static std::optional<CutCandidate> listing_beside_result_band(const std::vector<ProjectedItem>& items,
                                                              const std::vector<size_t>& indices, float M,
                                                              float row_tol) {
  if (indices.size() < 10) return std::nullopt;
  auto X = [&](size_t i) -> const TextItem& { return items[i].item; };
  const auto rows = rows_by_top(items, indices, row_tol);
  if (rows.size() < 8) return std::nullopt;
  std::vector<float> starts;
  for (size_t i : indices)
    if (std::isfinite(X(i).x) && !mostly_typewriter(X(i))) starts.push_back(X(i).x);
  std::sort(starts.begin(), starts.end());
  enum class Kind { across, left, right, both };
  constexpr float kInf = std::numeric_limits<float>::infinity();
  struct Row {
    Kind kind = Kind::left;
    bool left_typed = true, right_typed = false, typed = true;
    size_t right_words = 0;
    float right_height = 0;
    float top = kInf, bottom = -kInf, x0 = kInf, x1 = -kInf;  // x0, x1: the pieces across the gutter
    float left_top = kInf, left_height = 0, left_x = kInf, left_end = -kInf, right_top = kInf,
          right_end = -kInf;
  };
  float tried = -kInf;
  for (float g : starts) {
    if (g <= tried + 1.0f) continue;
    tried = g;
    if (std::count_if(starts.begin(), starts.end(), [&](float s) { return std::fabs(s - g) <= 1.0f; }) < 3)
      continue;
    std::vector<Row> rs;
    for (const auto& row : rows) {
      Row r;
      bool left = false, right = false, across = false;
      for (size_t k : row) {
        const auto& t = X(k);
        if (!std::isfinite(t.x) || !std::isfinite(t.y)) continue;
        const float end = t.x + std::max(t.width, 0.0f), height = std::max(t.height, 0.0f);
        r.top = std::min(r.top, t.y), r.bottom = std::max(r.bottom, t.y + height);
        const bool typed = mostly_typewriter(t);
        r.typed = r.typed && typed;
        if (t.x >= g - 1.0f) {
          right = true;
          r.right_typed = r.right_typed || typed;
          r.right_words += lettered_words(t.text);
          r.right_top = std::min(r.right_top, t.y);
          r.right_end = std::max(r.right_end, end);
          r.right_height = std::max(r.right_height, height);
        } else if (end <= g - 3.0f) {
          left = true;
          r.left_typed = r.left_typed && typed;
          if (t.y < r.left_top) r.left_top = t.y, r.left_height = height;
          r.left_x = std::min(r.left_x, t.x);
          r.left_end = std::max(r.left_end, end);
        } else {
          across = true;
          r.x0 = std::min(r.x0, t.x), r.x1 = std::max(r.x1, end);
        }
      }
      if (!std::isfinite(r.top)) continue;
      r.kind = across ? Kind::across : left && right ? Kind::both : right ? Kind::right : Kind::left;
      rs.push_back(r);
    }
    // A row of the listing's band: the listing's line, the result's or both.
    auto in_band = [&](const Row& r) {
      return r.kind != Kind::across && (r.kind == Kind::right || r.left_typed);
    };
    // What the rows [a, b] hold on each side of the gutter.
    struct Judged {
      size_t solid = 0;  // the listing's most lines set solid
      bool sides = false;  // the result is words at a leading of its own
      float reach = -kInf, left_x = kInf, right_end = -kInf;
      float left_least = kInf, right_most = 0;  // the sides' line heights
      std::vector<float> left_steps;            // from each source line's top to the next
      float left_pitch = 0;                     // the source's leading: its steps' median
    };
    auto judge = [&](size_t a, size_t b) {
      size_t result = 0, result_typed = 0, worded = 0, level = 0, solid = 0, run = 0;
      float reach = -kInf, left_x = kInf, right_end = -kInf, last_top = kInf, last_height = 0;
      float left_least = kInf, right_most = 0;
      std::vector<float> left_tops, right_tops;
      for (size_t k = a; k <= b; ++k) {
        const Row& r = rs[k];
        const bool has_left = r.kind == Kind::left || r.kind == Kind::both;
        const bool has_right = r.kind == Kind::right || r.kind == Kind::both;
        result += has_right;
        result_typed += has_right && r.right_typed;
        worded += has_right && r.right_words >= 2;
        level += has_left && has_right && std::fabs(r.left_top - r.right_top) <= 1.0f;
        if (has_right) {
          right_end = std::max(right_end, r.right_end), right_most = std::max(right_most, r.right_height);
          right_tops.push_back(r.right_top);
        }
        if (!has_left) continue;
        left_least = std::min(left_least, r.left_height);
        left_tops.push_back(r.left_top);
        reach = std::max(reach, r.left_end);
        left_x = std::min(left_x, r.left_x);
        run = std::isfinite(last_top) && r.left_top - last_top <= 1.6f * std::max(last_height, 1.0f) ? run + 1
                                                                                                     : 1;
        solid = std::max(solid, run);
        last_top = r.left_top, last_height = r.left_height;
      }
      // Each side keeps its own leading (the source set smaller than the
      // result): a table's columns share their rows' steps.
      std::vector<float> left_steps = top_steps(left_tops);
      const float left_pitch = median_upper(left_steps, 0.0f),
                  right_pitch = median_upper(top_steps(right_tops), 0.0f);
      const bool own_leading =
          left_tops.size() >= 3 && right_tops.size() >= 3 &&
          std::fabs(left_pitch - right_pitch) >= 0.05f * std::max(left_pitch, right_pitch);
      Judged j;
      j.solid = solid;
      j.sides = result >= 3 && 2 * result_typed < result && 2 * worded > result && 2 * level < result &&
                own_leading;
      j.reach = reach, j.left_x = left_x, j.right_end = right_end;
      j.left_least = left_least, j.right_most = right_most;
      j.left_steps = std::move(left_steps), j.left_pitch = left_pitch;
      return j;
    };
    auto reach_gutter = [&](const Judged& j) { return (j.reach + g) / 2; };
    // The first row holding more than source.
    const size_t untyped =
        size_t(std::find_if(rs.begin(), rs.end(), [](const Row& r) { return !r.typed; }) - rs.begin());
    for (size_t a = 0; a < rs.size();) {
      if (!in_band(rs[a])) {
        ++a;
        continue;
      }
      size_t b = a;
      while (b + 1 < rs.size() && in_band(rs[b + 1])) ++b;
      const Judged j = judge(a, b);
      // The paragraph's lines over or under the band: within three of it
      // one runs across the gutter over the band's whole width, none before
      // it with a piece beyond.
      auto paragraph_side = [&](size_t from, int step) {
        for (int n = 0; n < 3; ++n) {
          const long k = long(from) + long(n) * step;
          if (k < 0 || k >= long(rs.size())) break;
          const Row& r = rs[size_t(k)];
          if (r.kind == Kind::across) return r.x0 <= j.left_x + 2 * M && r.x1 >= j.right_end - 2 * M;
          if (r.kind != Kind::left) return false;
        }
        return false;
      };
      const bool over = a > 0 && paragraph_side(a - 1, -1),
                 under = b + 1 < rs.size() && paragraph_side(b + 1, 1);
      // The band alone is cut down the gutter where no white runs across
      // it: examples one under another, white between them, are cut
      // apart first, each source read with its result.
      bool whole = a == 0 && b + 1 == rs.size();
      for (size_t k = a; whole && k < b; ++k) whole = rs[k + 1].top - rs[k].bottom < 0.5f * M;
      if (j.solid >= 4 && j.sides && (over || under || whole)) {
        // Pieces of the two sides not level share a row too: the cut
        // stands in the white between the rows.
        if (over && rs[a - 1].bottom < rs[a].top)
          return CutCandidate{(rs[a - 1].bottom + rs[a].top) / 2, kInf, Axis::Horizontal};
        if (under && rs[b].bottom < rs[b + 1].top)
          return CutCandidate{(rs[b].bottom + rs[b + 1].top) / 2, kInf, Axis::Horizontal};
        if (whole) return CutCandidate{reach_gutter(j), kInf, Axis::Vertical};
      }
      // A long source beside its samples drawn small (a theme's slides
      // shrunk beside the source that sets them), the region opening with
      // it: the white between the source's groups of lines meets the white
      // between the samples by chance, and a cut there read the two row by
      // row into one another. The band is cut off under, then down its
      // gutter. The samples' lines, a slide's title aside, are set at most
      // 0.7 of the source's.
      auto drawn_small = [&] {
        size_t right = 0, small = 0;
        for (size_t k = a; k <= b; ++k) {
          if (rs[k].kind != Kind::right && rs[k].kind != Kind::both) continue;
          ++right;
          small += rs[k].right_height <= 0.7f * j.left_least;
        }
        return right > 0 && 4 * small >= 3 * right;
      };
      // One source, its blank lines whole steps of its leading: sources
      // stacked one under another, each beside its own sample, stand a
      // box's skip apart, off that step, and are read each with its sample.
      auto one_source = [&] {
        const float pitch = j.left_pitch;
        if (j.left_steps.empty() || !(pitch > 0 && pitch >= 0.8f * j.left_least)) return false;
        return std::all_of(j.left_steps.begin(), j.left_steps.end(), [&](float d) {
          return std::fabs(d - std::round(d / pitch) * pitch) <= 0.1f * pitch;
        });
      };
      if (a == 0 && j.solid >= 4 && j.sides && drawn_small() && one_source()) {
        if (b + 1 < rs.size() && rs[b + 1].top - rs[b].bottom > 2 * M)
          return CutCandidate{(rs[b].bottom + rs[b + 1].top) / 2, kInf, Axis::Horizontal};
        if (b + 1 == rs.size()) return CutCandidate{reach_gutter(j), kInf, Axis::Vertical};
      }
      // A source of three lines beside its sample drawn small, the two set
      // off from what follows by white across or closing the region,
      // nothing over them but lines of source (a slide's panel of examples,
      // a frame round them all hiding every white down or across it): the
      // band is cut off under, then over, then down its gutter. Names set
      // in the margin beside a paragraph are of the paragraph's size.
      for (size_t s = a, e = a; s <= b; s = e = e + 1) {
        while (e < b && rs[e + 1].top - rs[e].bottom <= 2 * M) ++e;
        const bool white_under = e + 1 < rs.size() && rs[e + 1].top - rs[e].bottom > 2 * M;
        if (!white_under && e + 1 < rs.size()) continue;
        if (s > untyped) break;
        const Judged short_band = judge(s, e);
        if (short_band.solid != 3 || !short_band.sides ||
            !(short_band.right_most <= 0.7f * short_band.left_least))
          continue;
        if (white_under) return CutCandidate{(rs[e].bottom + rs[e + 1].top) / 2, kInf, Axis::Horizontal};
        if (s > 0 && rs[s - 1].bottom < rs[s].top)
          return CutCandidate{(rs[s - 1].bottom + rs[s].top) / 2, kInf, Axis::Horizontal};
        if (s == 0) return CutCandidate{reach_gutter(short_band), kInf, Axis::Vertical};
      }
      a = b + 1;
    }
  }
  return std::nullopt;
}

// A listing set beside what it typesets, the result framed by four rules
// (a source in typewriter type in a minipage, its output in an \fbox
// beside it, each centred on the other): the two are too short for the
// band rule above (a line or two of output), and the white over them is a
// paragraph's skip, so no cut parts them and their lines are read row by
// row into one another, a word broken over the box's lines joined across
// a line of source. The frame is one cell of rules holding lines of words,
// the listing two typewriter lines or more level with it on its left (a
// source line may run on over the frame's rule, and the source may reach
// over or under the frame) and nothing else in the rows between the two.
// Each pair found is a band of the region, in the order they stand. A
// drawn box's border frames the result as well (a sample set in a box of
// its own, rounded, beside its source in a listing's box), and so does a
// sample's box ruled thick or under a title (`wide_titled`).
struct FramedResult {
  float top = 0, bottom = 0, gutter = 0;
  std::vector<size_t> listing, result;
};
static std::vector<FramedResult> listings_beside_framed_results(const std::vector<ProjectedItem>& items,
                                                                const std::vector<size_t>& indices,
                                                                const std::vector<GridRules>& grids,
                                                                const std::vector<Rect>& frames,
                                                                const std::vector<Rect>& wide_titled, float M) {
  std::vector<FramedResult> out;
  if (indices.size() < 3) return out;
  auto X = [&](size_t i) -> const TextItem& { return items[i].item; };
  constexpr float kInf = std::numeric_limits<float>::infinity();
  std::vector<Rect> boxes;
  for (const auto& g : grids) {
    if (g.horizontal.size() != 2 || g.vertical.size() != 2) continue;
    const float left = std::min(g.vertical[0].x, g.vertical[1].x),
                right = std::max(g.vertical[0].x, g.vertical[1].x);
    const float top = std::min(g.horizontal[0].y, g.horizontal[1].y),
                bottom = std::max(g.horizontal[0].y, g.horizontal[1].y);
    boxes.push_back(Rect{left, top, right - left, bottom - top});
  }
  const std::ptrdiff_t ruled = std::ptrdiff_t(boxes.size());
  // The page's frames, only those within the region's reach asked about.
  const auto [lo_x, hi_x] = x_extent(items, indices);
  const float lo_y = row_top(items, indices), hi_y = row_foot(items, indices);
  for (const auto* list : {&frames, &wide_titled})
    for (const Rect& f : *list)
      if (f.x < hi_x && f.x + f.width > lo_x && f.y < hi_y && f.y + f.height > lo_y) boxes.push_back(f);
  for (const Rect& box : boxes) {
    const bool drawn = &box - boxes.data() >= ruled;  // not one of the ruled boxes
    const float left = box.x, right = box.x + box.width, top = box.y, bottom = box.y + box.height;
    if (!(right - left > 4 * M) || !(bottom - top > M)) continue;
    FramedResult pair;
    std::vector<size_t> outside;
    for (size_t i : indices) {
      const auto& t = X(i);
      if (!std::isfinite(t.x) || !std::isfinite(t.y)) continue;
      const float cx = t.x + std::max(t.width, 0.0f) / 2, cy = t.y + std::max(t.height, 0.0f) / 2;
      // A title boxed on the frame's top edge (a sample's title bar
      // attached to its box), over the frame by a line at most and within
      // its sides, is the result's; a sample framed by itself over the
      // frame (a source's two samples one over the other) is no title.
      // Under a frame, a second sample stands as well.
      const bool on_edge = t.x >= left && t.x + std::max(t.width, 0.0f) <= right && !mostly_typewriter(t) &&
                           cy <= top && t.y + std::max(t.height, 0.0f) >= top - M &&
                           std::none_of(boxes.begin(), boxes.end(), [&](const Rect& o) {
                             // A box round the frame (the source's and the
                             // sample's own) holds the title as well.
                             const bool around = o.x <= left && o.x + o.width >= right && o.y <= top &&
                                                 o.y + o.height >= bottom;
                             return !around && cx > o.x && cx < o.x + o.width && cy > o.y && cy < o.y + o.height;
                           });
      if ((cx > left && cx < right && cy > top && cy < bottom) || on_edge)
        pair.result.push_back(i);
      else if (cx < left && t.x + std::max(t.width, 0.0f) < left + 0.5f * M && cy > top && cy < bottom)
        pair.listing.push_back(i);
      else
        outside.push_back(i);
    }
    if (pair.result.empty() || pair.listing.empty()) continue;
    // The source may be taller than its output's frame: its lines over and
    // under the frame, each within a line or so of the next, are its own.
    // Typewriter type only: a paragraph's last line over the pair may hold
    // code names among its words.
    auto source_line = [&](size_t i) {
      const auto& t = X(i);
      return mostly_typewriter(t) && !holds_prose(t) && t.x + std::max(t.width, 0.0f) / 2 < left &&
             t.x + std::max(t.width, 0.0f) < left + 0.5f * M;
    };
    // The source takes in the first (as read) of the lines within reach of
    // it, its reach growing with each, till none is left within it. Reach
    // only grows, so one sweep down the lines by their tops and one up by
    // their feet tell when each comes within it (its top near enough the
    // source's foot, its foot near enough the source's top).
    {
      auto foot = [&](size_t j) {
        const auto& t = X(outside[j]);
        const float f = t.y + std::max(t.height, 0.0f);
        return std::isnan(f) ? kInf : f;
      };
      // A line with no top is in reach from above, as the test below reads
      // it: sorted first, so the order stays a strict one.
      auto top = [&](size_t j) {
        const float y = X(outside[j]).y;
        return std::isnan(y) ? -kInf : y;
      };
      std::vector<size_t> by_top, by_foot;
      for (size_t j = 0; j < outside.size(); ++j)
        if (source_line(outside[j])) by_top.push_back(j);
      by_foot = by_top;
      std::sort(by_top.begin(), by_top.end(), [&](size_t a, size_t b) { return top(a) < top(b); });
      std::sort(by_foot.begin(), by_foot.end(), [&](size_t a, size_t b) { return foot(a) > foot(b); });
      float list_top = row_top(items, pair.listing), list_bottom = row_foot(items, pair.listing);
      std::vector<float> tops;
      for (size_t i : pair.listing) tops.push_back(X(i).y);
      // Within a line or so; beside a drawn box, or a blank line of the
      // source's own leading (its least step between the lines level with
      // the box): a source set small in a listing's box has line boxes well
      // short of the body's.
      std::sort(tops.begin(), tops.end(), total_less);
      float pitch = kInf;
      for (float step : top_steps(tops))
        if (step > 0.5f * M) pitch = std::min(pitch, step);
      const float reach =
          drawn && std::isfinite(pitch) ? std::max(1.5f * M, 1.5f * pitch) : 1.5f * M;
      std::vector<uint8_t> near(outside.size(), 0), taken(outside.size(), 0);
      std::priority_queue<size_t, std::vector<size_t>, std::greater<>> ready;
      size_t over = 0, under = 0;
      for (;;) {
        for (; over < by_top.size() && !(top(by_top[over]) > list_bottom + reach); ++over)
          if (++near[by_top[over]] == 2) ready.push(by_top[over]);
        for (; under < by_foot.size() && !(foot(by_foot[under]) < list_top - reach); ++under)
          if (++near[by_foot[under]] == 2) ready.push(by_foot[under]);
        if (ready.empty()) break;
        const size_t j = ready.top();
        ready.pop();
        const auto& t = X(outside[j]);
        pair.listing.push_back(outside[j]);
        taken[j] = 1;
        list_top = std::min(list_top, t.y),
        list_bottom = std::max(list_bottom, t.y + std::max(t.height, 0.0f));
      }
      size_t kept = 0;
      for (size_t j = 0; j < outside.size(); ++j)
        if (!taken[j]) outside[kept++] = outside[j];
      outside.resize(kept);
    }
    if (pair.listing.size() < 2) continue;
    size_t worded = 0;
    for (size_t i : pair.result) worded += !mostly_typewriter(X(i)) && lettered_words(X(i).text) >= 2;
    if (2 * worded < pair.result.size()) continue;
    if (!std::all_of(pair.listing.begin(), pair.listing.end(), [&](size_t i) { return mostly_typewriter(X(i)); }))
      continue;
    const float reach = x_extent(items, pair.listing).second;
    const float list_top = row_top(items, pair.listing), list_bottom = row_foot(items, pair.listing);
    pair.top = std::min(list_top, top), pair.bottom = std::max(list_bottom, bottom);
    for (size_t i : pair.result)
      pair.top = std::min(pair.top, X(i).y), pair.bottom = std::max(pair.bottom, X(i).y + std::max(X(i).height, 0.0f));
    pair.gutter = (std::min(reach, left) + left) / 2;
    // Nothing else stands in the pair's rows, nor reaches into them from
    // over or under.
    if (std::any_of(outside.begin(), outside.end(), [&](size_t i) {
          const auto& t = X(i);
          return t.y + std::max(t.height, 0.0f) > pair.top + 0.25f * M && t.y < pair.bottom - 0.25f * M;
        }))
      continue;
    // A box ruled and drawn, or bordered twice, is one pair: the ruled
    // one, met first. A drawn border in the rows of a pair found before
    // is passed over.
    if (drawn && std::any_of(out.begin(), out.end(), [&](const FramedResult& o) {
          return pair.top < o.bottom && o.top < pair.bottom;
        }))
      continue;
    out.push_back(std::move(pair));
  }
  std::sort(out.begin(), out.end(),
            [](const FramedResult& a, const FramedResult& b) { return a.top < b.top; });
  for (size_t k = 1; k < out.size(); ++k)
    if (out[k].top < out[k - 1].bottom) return {};
  return out;
}

// Two columns of words set on grids of their own (a recipe's ingredients
// in one type beside its steps in another, set in two columns between
// paragraphs across the page): the white over them is a paragraph's skip
// or so, less than a banner's, and their staggered lines overlap from
// side to side so that no white runs across between them either. The
// region stays whole and is read row by row across the gutter, the two
// columns' lines shuffled into one another, a box under them read
// between the two. The gutter's white runs down the columns' rows only;
// the paragraph's lines over them run across it, and so does a box drawn
// under them. The region is cut where the columns meet the lines across,
// over them first (white wider than the paragraph's own between its
// lines), then under them (a box standing clear of their last line);
// their own region is then cut down the gutter. Each column
// holds four lines of words or more, and few of its lines stand level
// with the other's (a table's cells, a list's keys beside their entries,
// a form's labels beside their values share their rows).
static std::optional<CutCandidate> staggered_columns_between_lines(const std::vector<ProjectedItem>& items,
                                                                   const std::vector<size_t>& indices,
                                                                   float M, float row_tol,
                                                                   const std::vector<Rect>& frames) {
  if (indices.size() < 10) return std::nullopt;
  auto X = [&](size_t i) -> const TextItem& { return items[i].item; };
  const auto rows = rows_by_top(items, indices, row_tol);
  if (rows.size() < 6) return std::nullopt;
  const auto [lo, hi] = x_extent(items, indices);
  const float width = hi - lo;
  if (!(width > 0)) return std::nullopt;
  struct Row {
    float top, bottom;
    bool across = false;
    const Rect* frame = nullptr;  // a box drawn across the region round the row
  };
  std::vector<Row> rs;
  for (const auto& row : rows) {
    const auto spans = row_spans(items, row);
    Row r{spans.top, spans.bottom};
    for (const auto& [l, e] : row_cells(spans.spans, M)) r.across = r.across || e - l >= 0.75f * width;
    const float mid = (r.top + r.bottom) / 2;
    for (const auto& f : frames)
      if (f.width >= 0.75f * width && f.y <= mid && mid <= f.y + f.height &&
          f.x <= spans.spans.front().first + 1 && f.x + f.width >= spans.spans.back().second - 1)
        r.frame = &f;
    r.across = r.across || r.frame;
    rs.push_back(r);
  }
  // The widest white between the lines across of the paragraph over the
  // columns, from its last line up.
  auto leading = [&](size_t from) {
    float most = 0;
    for (size_t k = from; k > 0; --k) {
      const Row &r = rs[k], &n = rs[k - 1];
      if (!r.across || !n.across || r.frame || n.frame) break;
      most = std::max(most, r.top - n.bottom);
    }
    return most;
  };
  // Whether a line across (`step` -1 over the columns, +1 under them)
  // parts from the columns' row next to it: a box drawn round the line
  // standing clear of the columns, or over them, white wider by a quarter
  // line than the paragraph's own between its lines. Under the columns
  // white is no sign: a head after them, set short at the left, is no line
  // across and would be read as the last of a column.
  auto parts = [&](size_t line, size_t column, long step) {
    const Row &l = rs[line], &c = rs[column];
    if (l.frame) return step < 0 ? l.frame->y + l.frame->height <= c.top + 1 : l.frame->y >= c.bottom - 1;
    if (step > 0) return false;
    const float white = c.top - l.bottom;
    size_t lines = 1;
    for (long k = long(line) - 1; k >= 0 && rs[size_t(k)].across; --k) ++lines;
    return lines >= 2 && white >= 0.5f * M && white >= leading(line) + 0.25f * M;
  };
  for (size_t a = 0; a < rs.size();) {
    if (rs[a].across) {
      ++a;
      continue;
    }
    size_t b = a;
    while (b + 1 < rs.size() && !rs[b + 1].across) ++b;
    const size_t next = b + 1;
    if (b - a + 1 < 4 || (a == 0 && next == rs.size())) {
      a = next;
      continue;
    }
    std::vector<size_t> band;
    for (size_t k = a; k <= b; ++k) band.insert(band.end(), rows[k].begin(), rows[k].end());
    // The gutter: the widest white down the band's pieces.
    const auto [gutter, g] = widest_white_across(items, band);
    std::vector<size_t> side[2];
    for (size_t i : band) side[X(i).x >= g ? 1 : 0].push_back(i);
    bool columns = gutter >= std::max(0.5f * M, 4.0f);
    std::vector<float> tops[2];
    for (int s = 0; s < 2 && columns; ++s) {
      const auto [l, e] = x_extent(items, side[s]);
      // Words, not a listing's code or a chart's figures: few pieces in
      // typewriter type, and two words or more on most lines.
      size_t letters = 0, chars = 0, code = 0, worded = 0;
      for (size_t i : side[s])
        letters += letter_count(X(i).text), chars += char_count(X(i).text), code += mostly_typewriter(X(i));
      for (const auto& row : rows_by_top(items, side[s], 1.0f)) {
        tops[s].push_back(row_top(items, row));
        size_t words = 0;
        for (size_t i : row) words += lettered_words(X(i).text);
        worded += words >= 2;
      }
      columns = e - l >= 0.25f * width && tops[s].size() >= 4 && 3 * letters >= 2 * chars &&
                5 * code <= side[s].size() && 3 * worded >= 2 * tops[s].size();
    }
    if (columns) {
      size_t level = 0;
      for (float t : tops[0])
        level +=
            std::any_of(tops[1].begin(), tops[1].end(), [&](float u) { return std::fabs(t - u) <= 1.0f; });
      columns = 3 * level <= std::min(tops[0].size(), tops[1].size());
    }
    if (columns) {
      constexpr float kInf = std::numeric_limits<float>::infinity();
      if (a > 0 && parts(a - 1, a, -1))
        return CutCandidate{(rs[a - 1].bottom + rs[a].top) / 2, kInf, Axis::Horizontal};
      if (next < rs.size() && parts(next, b, 1))
        return CutCandidate{(rs[b].bottom + rs[next].top) / 2, kInf, Axis::Horizontal};
    }
    a = next;
  }
  return std::nullopt;
}

// A drawing's label beside a paragraph (a flowchart's symbol, its name
// set inside, left of the text describing it): one run, a word or three,
// alone on its side of white two ems wide or more, level with a line of
// the paragraph after its first, the paragraph's lines flush at one edge
// (its first may be set in). Read by rows, the label runs into the middle
// of the paragraph ("or defined op- PROCESS erations"). Where to cut:
// between the rows over or under the two and them, else down the white,
// the label first. None where the label stands level with the first line
// (a list's mark, an entry's key) or is no word (a line's number).
static std::optional<CutCandidate> label_beside_paragraph_cut(const std::vector<ProjectedItem>& items,
                                                              const std::vector<size_t>& indices, Rect bbox,
                                                              float M, float row_tol) {
  if (indices.size() < 3 || indices.size() > 12) return std::nullopt;
  auto X = [&](size_t i) -> const TextItem& { return items[i].item; };
  auto right_of = [&](size_t i) { return X(i).x + std::max(X(i).width, 0.0f); };
  auto bottom_of = [&](size_t i) { return X(i).y + std::max(X(i).height, 0.0f); };
  const auto rows = rows_by_top(items, indices, row_tol);
  for (size_t r = 0; r < rows.size(); ++r)
    for (size_t label : rows[r]) {
      const size_t words = whitespace_words(X(label).text);
      if (words < 1 || words > 3 || letter_count(X(label).text) < 2) continue;
      // The rows round the label's whose pieces stand clear right of it.
      const float white_from = right_of(label) + 2 * M;
      auto beside = [&](size_t k) {
        return std::all_of(rows[k].begin(), rows[k].end(),
                           [&](size_t i) { return i == label || X(i).x >= white_from; });
      };
      if (!beside(r)) continue;
      // Rows of one paragraph: each under the one before at a line's pitch.
      auto top_of_row = [&](size_t k) {
        float t = std::numeric_limits<float>::infinity();
        for (size_t i : rows[k]) t = std::min(t, X(i).y);
        return t;
      };
      auto close = [&](size_t k) { return top_of_row(k + 1) - top_of_row(k) <= 1.75f * M; };
      size_t first = r, last = r;
      while (first > 0 && beside(first - 1) && close(first - 1)) --first;
      while (last + 1 < rows.size() && beside(last + 1) && close(last)) ++last;
      // Alone on its row, it stands between two lines of the paragraph.
      const bool alone = rows[r].size() == 1;
      if (first == r || (alone && last == r)) continue;
      // Set apart from the rows round it: a line at the pitch over or under
      // them makes them the rest of a table's cell, its next row's key
      // beside it.
      if ((first > 0 && close(first - 1)) || (last + 1 < rows.size() && close(last))) continue;
      // Words, not a listing's lines.
      bool code = mostly_typewriter(X(label));
      for (size_t k = first; k <= last && !code; ++k)
        for (size_t i : rows[k]) code = code || mostly_typewriter(X(i));
      if (code) continue;
      // Its own row holds the label and a line of the paragraph; the
      // paragraph's lines start at one edge, the first may be set in.
      float edge = std::numeric_limits<float>::infinity(), top = X(label).y, foot = bottom_of(label);
      for (size_t k = first; k <= last; ++k)
        for (size_t i : rows[k])
          if (i != label)
            edge = std::min(edge, X(i).x), top = std::min(top, X(i).y), foot = std::max(foot, bottom_of(i));
      bool flush = true;
      for (size_t k = first + 1; k <= last && flush; ++k) {
        float start = std::numeric_limits<float>::infinity();
        for (size_t i : rows[k])
          if (i != label) start = std::min(start, X(i).x);
        // The label's row may hold the label alone, between two lines.
        flush = !std::isfinite(start) || std::fabs(start - edge) <= 1.5f;
      }
      float opening = std::numeric_limits<float>::infinity();
      for (size_t i : rows[first]) opening = std::min(opening, X(i).x);
      if (!flush || opening - edge > 3 * M) continue;
      size_t first_words = 0;
      for (size_t i : rows[first]) first_words += lettered_words(X(i).text);
      if (first_words < 3) continue;
      // The rest of the region over or under them, cut off first.
      float over = -std::numeric_limits<float>::infinity(), under = std::numeric_limits<float>::infinity();
      for (size_t k = 0; k < rows.size(); ++k) {
        if (k >= first && k <= last) continue;
        for (size_t i : rows[k]) {
          if (k < first)
            over = std::max(over, bottom_of(i));
          else
            under = std::min(under, X(i).y);
        }
      }
      if (std::isfinite(over) && over < top)
        return CutCandidate{(over + top) / 2, std::numeric_limits<float>::infinity(), Axis::Horizontal, true};
      if (std::isfinite(over)) return std::nullopt;
      if (std::isfinite(under) && under > foot)
        return CutCandidate{(foot + under) / 2, std::numeric_limits<float>::infinity(), Axis::Horizontal,
                            true};
      if (std::isfinite(under)) return std::nullopt;
      const float pos = (right_of(label) + edge) / 2;
      if (!(bbox.x + 1 < pos && pos < bbox.x + bbox.width - 1)) return std::nullopt;
      return CutCandidate{pos, std::numeric_limits<float>::infinity(), Axis::Vertical, true};
    }
  return std::nullopt;
}

// Two short paragraphs side by side (a parallel text's columns between
// rules, two lines on a side): too few pieces for columns to be
// looked for, so the region read by rows, each line of the one running into
// the other's ("precedes a synchro- This right-column paragraph ... nized").
// White three quarters of the line's height wide at least down the whole
// region (LaTeX's gutter of ten points beside lines eleven points high), a
// row with a piece on either side of it, and on one side a word broken over two lines, its rest
// opening the line under it at the side's left edge (the first line may be
// indented), part them, where the right one's first line ends flush with
// the page's justified lines; so do two paragraphs each opening with the
// same indent, and two captions side by side under their figures, each
// opening with its label. Where to cut, or none.
static std::optional<float> short_paragraphs_apart(const std::vector<ProjectedItem>& items,
                                                   const std::vector<size_t>& indices, float M,
                                                   float row_tol) {
  if (indices.size() != 4) return std::nullopt;
  auto X = [&](size_t i) -> const TextItem& { return items[i].item; };
  std::vector<std::pair<float, float>> spans;
  for (size_t i : indices) {
    if (!std::isfinite(X(i).x) || !(X(i).width > 0) || !(X(i).height > 0)) return std::nullopt;
    spans.emplace_back(X(i).x, X(i).x + X(i).width);
  }
  const WidestWhite w = widest_white(spans);
  if (!(w.hi - w.lo >= std::max(0.75f * M, 4.0f))) return std::nullopt;
  const float cut = (w.lo + w.hi) / 2;
  std::vector<size_t> left, right;
  for (size_t i : indices) (X(i).x < cut ? left : right).push_back(i);
  // Two lines a side, each side's first a line of words: a label or a
  // margin note beside a paragraph ("[Mas04]" before its entry) reads
  // before it as it is.
  if (left.size() != 2 || right.size() != 2) return std::nullopt;
  for (const auto* side : {&left, &right}) {
    const auto& a = X((*side)[0]);
    const auto& b = X((*side)[1]);
    if (lettered_words((a.y <= b.y ? a : b).text) < 3) return std::nullopt;
  }
  const bool level = std::any_of(left.begin(), left.end(), [&](size_t a) {
    return std::any_of(right.begin(), right.end(),
                       [&](size_t b) { return std::fabs(X(a).y - X(b).y) <= row_tol; });
  });
  if (!level) return std::nullopt;
  // Captions of figures set side by side, each side's first line opening
  // with its label: no further sign is needed.
  auto first_of = [&](const std::vector<size_t>& side) -> const TextItem& {
    return X(X(side[0]).y <= X(side[1]).y ? side[0] : side[1]);
  };
  if (is_caption_label(first_of(left).text) && is_caption_label(first_of(right).text)) return cut;
  // So do subfigures' captions, lettered in turn ("a:" beside "b:", "(a)"
  // beside "(b)"), their second lines hung under their text: lettered
  // lines two by two on two rows ("a)" and "b)" over "c)" and "d)") read
  // by rows, as they stand.
  auto letter_of = [](std::string_view t) -> char {
    t = trim_start(t);
    const bool bracket = t.starts_with('(');
    if (bracket) t.remove_prefix(1);
    if (t.size() < 3 || !(t[0] >= 'a' && t[0] <= 'z') || t[2] != ' ') return 0;
    return (bracket ? t[1] == ')' : t[1] == ':' || t[1] == ')') ? t[0] : 0;
  };
  auto second_of = [&](const std::vector<size_t>& side) -> const TextItem& {
    return X(X(side[0]).y <= X(side[1]).y ? side[1] : side[0]);
  };
  const char lettered = letter_of(first_of(left).text);
  if (lettered && letter_of(first_of(right).text) == lettered + 1 && !letter_of(second_of(left).text) &&
      !letter_of(second_of(right).text))
    return cut;
  // So does an example's source beside what it sets (two minipages): the
  // source's two lines in typewriter type, its first leaving a group open
  // for the second, the result one paragraph in the text's face, its first
  // line broken mid-clause and its second going on in lower case, three
  // quarters of its words found in the source. Two rows of a table of
  // commands and what they set hold a whole command a cell.
  auto words_of = [](std::string_view t) {
    std::vector<std::u32string> out(1);
    for (char32_t c : utf8_decode(t)) {
      if (is_alpha(c))
        out.back() += c >= U'A' && c <= U'Z' ? c + (U'a' - U'A') : c;
      else if (!out.back().empty())
        out.emplace_back();
    }
    if (out.back().empty()) out.pop_back();
    return out;
  };
  auto typed = [&](size_t i) { return mostly_typewriter(X(i)); };
  if (std::all_of(left.begin(), left.end(), typed) && std::none_of(right.begin(), right.end(), typed)) {
    const std::u32string opening = utf8_decode(trim(first_of(right).text)),
                         going_on = utf8_decode(trim(second_of(right).text));
    const bool one_paragraph = !opening.empty() && !going_on.empty() && is_lower(going_on.front()) &&
                               (is_alpha(opening.back()) || opening.back() == U'-' || opening.back() == U',');
    long open = 0;
    for (char c : first_of(left).text)
      open += c == '{' || c == '(' || c == '[' ? 1 : c == '}' || c == ')' || c == ']' ? -1 : 0;
    std::vector<std::u32string> source;
    for (size_t i : left)
      for (auto& w : words_of(X(i).text)) source.push_back(std::move(w));
    size_t words = 0, held = 0;
    for (size_t i : right)
      for (const auto& w : words_of(X(i).text)) {
        if (w.size() < 2) continue;
        ++words;
        held += std::find(source.begin(), source.end(), w) != source.end();
      }
    if (one_paragraph && open > 0 && words >= 4 && 4 * held >= 3 * words) return cut;
  }

  // Two paragraphs, each opening with the same indent, its first line set
  // in from its second by as much on either side: a table's row, a label
  // beside its entry, wraps its cells flush or hung.
  auto indent_of = [&](const std::vector<size_t>& side) { return first_of(side).x - second_of(side).x; };
  const float indent = indent_of(left);
  if (indent >= 0.5f * M && indent <= 3.0f * M && std::fabs(indent_of(right) - indent) <= 1.0f &&
      lettered_words(second_of(left).text) >= 1 && lettered_words(second_of(right).text) >= 1)
    return cut;
  auto broken_within = [&](const std::vector<size_t>& side) {
    float edge = std::numeric_limits<float>::infinity();
    for (size_t i : side) edge = std::min(edge, X(i).x);
    for (size_t a : side)
      for (size_t b : side)
        if (a != b && std::fabs(X(b).x - edge) <= 1.5f && X(a).x - edge <= 3.0f * M &&
            goes_on_broken_word(X(a), X(b)))
          return true;
    return false;
  };
  // Two columns of one measure, each first line filling it and its second
  // no wider: a parallel text's sides, justified alike. The Indic scripts
  // have no case to go on in and break no word at the edge to tell it.
  // Arabic has none either, but there one paragraph's two lines, each
  // parted at a wide word space, look the same.
  auto indic = [&](const std::vector<size_t>& side) {
    for (size_t i : side)
      for (char32_t c : utf8_decode(X(i).text))
        if (is_alpha(c) && !is_indic_char(c)) return false;
    return true;
  };
  const auto &left_first = first_of(left), &right_first = first_of(right);
  // The widths first: they are told at once, the letters only by decoding
  // every item's text.
  const bool one_measure = std::fabs(left_first.width - right_first.width) <= 1.0f &&
                           left_first.width >= 12 * M && second_of(left).width <= left_first.width + 1.0f &&
                           second_of(right).width <= right_first.width + 1.0f && indic(left) && indic(right);
  if (one_measure) return cut;
  if (!broken_within(left) && !broken_within(right)) return std::nullopt;
  // The columns are a justified page's: the right one's first line ends
  // where two lines of words elsewhere on the page end too (the text over
  // or under them, or the column's own lines above). A table's row, its
  // cells wrapped ragged, ends its last cell wherever its words do.
  const float edge = first_of(right).x + first_of(right).width;
  size_t flush = 0;
  for (size_t k = 0; k < items.size() && flush < 2; ++k) {
    if (std::find(indices.begin(), indices.end(), k) != indices.end()) continue;
    const auto& it = items[k].item;
    if (std::fabs(it.x + it.width - edge) <= 1.0f && lettered_words(it.text) >= 3) ++flush;
  }
  if (flush < 2) return std::nullopt;
  return cut;
}

// Parallel columns of a few lines set inside a region read by rows (a
// bilingual passage under a listing, two items side by side within a
// list): lines across over and under them leave no cut down the region,
// so each row ran into the other column's ("itali- • Here is … cized").
// Two rows parted by one white wider than a word's space, a word broken at
// the end of a side's line going on in that side's line under it, make a
// band; it runs on up and down over the rows parted there too (and, at its
// foot, over the last lines of one side alone, set at that side's edge).
// Each side of the band's rows is one line of prose, two words or more
// (its last line one at least), its lines filling its side but for the last: a
// table's short cells or code beside its output do not. Where to cut the
// band off the rows over and under it, and where to part its sides.
struct ParallelBand {
  float top, foot;  // cuts off the rows over and under it (infinite when none)
  float gutter;
};
static std::optional<ParallelBand> parallel_band_cut(const std::vector<ProjectedItem>& items,
                                                     const std::vector<size_t>& indices, float M,
                                                     float row_tol) {
  auto X = [&](size_t i) -> const TextItem& { return items[i].item; };
  for (size_t i : indices)
    if (!std::isfinite(X(i).x) || !std::isfinite(X(i).y) || !(X(i).width > 0)) return std::nullopt;
  auto rows = rows_by_top(items, indices, row_tol);
  if (rows.size() < 2) return std::nullopt;
  for (auto& r : rows)
    std::stable_sort(r.begin(), r.end(), [&](size_t a, size_t b) { return total_less(X(a).x, X(b).x); });
  const float gmin = 0.6f * std::max(M, 4.0f);
  using Span = std::pair<float, float>;
  // The white `w` narrowed to where `row` leaves it clear, or none where a
  // piece lies inside it or it grows as narrow as a word's space.
  auto narrow = [&](Span w, const std::vector<size_t>& row) -> std::optional<Span> {
    for (size_t i : row) {
      const float a = X(i).x, b = X(i).x + X(i).width;
      if (b <= w.first || a >= w.second) continue;
      if (a < w.first && b < w.second)
        w.first = b;
      else if (b > w.second && a > w.first)
        w.second = a;
      else
        return std::nullopt;
    }
    if (w.second - w.first < gmin) return std::nullopt;
    return w;
  };
  auto side_of = [&](const std::vector<size_t>& row, Span w, bool left) {
    std::vector<size_t> s;
    for (size_t i : row)
      if (left ? X(i).x + X(i).width <= w.first : X(i).x >= w.second) s.push_back(i);
    return s;
  };
  auto side_text = [&](const std::vector<size_t>& s) {
    std::string t;
    for (size_t i : s) t += X(i).text + " ";
    return t;
  };
  for (size_t k = 0; k + 1 < rows.size(); ++k) {
    const auto& row = rows[k];
    for (size_t j = 0; j + 1 < row.size(); ++j) {
      float lo = -std::numeric_limits<float>::infinity();
      for (size_t q = 0; q <= j; ++q) lo = std::max(lo, X(row[q]).x + X(row[q]).width);
      const float hi = X(row[j + 1]).x;
      auto w = narrow(Span{lo, hi}, rows[k + 1]);
      if (!w) continue;
      auto l0 = side_of(row, *w, true), r0 = side_of(row, *w, false);
      auto l1 = side_of(rows[k + 1], *w, true), r1 = side_of(rows[k + 1], *w, false);
      // The line under may be the last of one side alone.
      if (l0.empty() || r0.empty() || (l1.empty() && r1.empty())) continue;
      // The rest of the broken word opens the side's next line (past its
      // line number); read across, the word would run on
      // into a line that does not go on with it (a paragraph's words
      // broken over a hole in it do).
      auto goes_on = [&](const std::vector<size_t>& a, const std::vector<size_t>& b,
                         const std::vector<size_t>& across) {
        float edge = std::numeric_limits<float>::infinity();
        for (size_t i : b)
          if (!all_ascii_digits(trim(X(i).text))) edge = std::min(edge, X(i).x);
        if (!across.empty()) {
          auto t = utf8_decode(trim(X(across.front()).text));
          if (!t.empty() && t[0] >= U'a' && t[0] <= U'z') return false;
        }
        return std::any_of(b.begin(), b.end(), [&](size_t i) {
          return X(i).x <= edge + 1.5f && goes_on_broken_word(X(a.back()), X(i));
        });
      };
      if (!goes_on(l0, l1, r0) && !goes_on(r0, r1, l1)) continue;
      // The band's rows, both sides set, each side's first piece of prose
      // starting near where the seed rows' do.
      auto start_of = [&](const std::vector<size_t>& s) { return X(s.front()).x; };
      const float left_at = l1.empty() ? start_of(l0) : std::min(start_of(l0), start_of(l1));
      const float right_at = r1.empty() ? start_of(r0) : std::min(start_of(r0), start_of(r1));
      // The first lines may hang a bullet out before it.
      auto hung = [&](const std::vector<size_t>& s) { return opens_with_bullet(X(s.front()).text, false); };
      auto fits = [&](const std::vector<size_t>& l, const std::vector<size_t>& r, bool first) {
        auto near = [&](const std::vector<size_t>& s, float at) {
          const float x = start_of(s);
          return x <= at + 3 * M && (x >= at - 1.5f || (first && hung(s) && x >= at - 2 * M));
        };
        return !l.empty() && !r.empty() && near(l, left_at) && near(r, right_at);
      };
      Span band_w = *w;
      size_t a = k, b = k + 1;
      while (a > 0) {
        auto n = narrow(band_w, rows[a - 1]);
        if (!n) break;
        auto l = side_of(rows[a - 1], *n, true), r = side_of(rows[a - 1], *n, false);
        if (!fits(l, r, true)) break;
        band_w = *n;
        --a;
        if (hung(l) || hung(r)) break;
      }
      while (b + 1 < rows.size()) {
        auto n = narrow(band_w, rows[b + 1]);
        if (!n || !fits(side_of(rows[b + 1], *n, true), side_of(rows[b + 1], *n, false), false)) break;
        band_w = *n;
        ++b;
      }
      // One side may be a listing beside the other's prose (a source beside
      // the text it sets): three in four of its lines, five at least, set
      // in typewriter type, each one piece (a table's cells stand apart), the
      // listing nearly as wide as the prose (names in a margin beside a
      // paragraph, a table's column of keys beside their text, are
      // narrower). Beside a listing, the prose's lines may set commands
      // among their words, and a paragraph's last line may stop short.
      bool listing[2] = {false, false};
      float extent[2][2] = {
          {std::numeric_limits<float>::infinity(), -std::numeric_limits<float>::infinity()},
          {std::numeric_limits<float>::infinity(), -std::numeric_limits<float>::infinity()}};
      // The pieces of a side's line, a number or a bullet apart, a piece set
      // on after a white of `join` or less going on the one before (a
      // command among the words, in a type of its own).
      auto pieces_of = [&](const std::vector<size_t>& s, float join) {
        size_t n = 0;
        float end = -std::numeric_limits<float>::infinity();
        for (size_t i : s) {
          auto t = trim(X(i).text);
          if (!all_ascii_digits(t) && !hung(std::vector<size_t>{i}) && !(X(i).x - end <= join)) ++n;
          end = X(i).x + X(i).width;
        }
        return n;
      };
      size_t typed[2] = {0, 0}, set[2] = {0, 0};
      bool one_piece[2] = {true, true};
      for (int side = 0; side < 2; ++side) {
        for (size_t r = a; r <= b; ++r) {
          auto s = side_of(rows[r], band_w, side == 0);
          if (s.empty()) continue;
          ++set[side];
          typed[side] += std::all_of(s.begin(), s.end(), [&](size_t i) { return mostly_typewriter(X(i)); });
          if (pieces_of(s, 1.5f * M) != 1) one_piece[side] = false;
          for (size_t i : s)
            extent[side][0] = std::min(extent[side][0], X(i).x),
            extent[side][1] = std::max(extent[side][1], X(i).x + X(i).width);
        }
        listing[side] = set[side] >= 5 && 4 * typed[side] >= 3 * set[side] && one_piece[side];
      }
      if (listing[0] && listing[1]) continue;
      // The prose beside a listing is no listing in part: a sample's source
      // beside another, or beside what it prints with code of its own.
      for (int side = 0; side < 2; ++side)
        if (listing[side] && 3 * typed[1 - side] > set[1 - side]) listing[side] = false;
      for (int side = 0; side < 2; ++side)
        if (listing[side] &&
            !(extent[side][1] - extent[side][0] >= 0.7f * (extent[1 - side][1] - extent[1 - side][0])))
          listing[side] = false;
      // Each side's prose fills its side's width on every line but its last.
      bool prose = true;
      for (bool left : {true, false}) {
        if (listing[left ? 0 : 1]) continue;
        std::vector<float> widths, starts;
        for (size_t r = a; r <= b && prose; ++r) {
          auto s = side_of(rows[r], band_w, left);
          if (s.empty()) {
            if (r != b) prose = false;
            continue;
          }
          if (lettered_words(side_text(s)) < (r == b ? 1u : 2u)) prose = false;
          // One line of words a side, its number or bullet apart: a table's
          // row parts into cells.
          if (pieces_of(s, listing[0] || listing[1] ? gmin : -std::numeric_limits<float>::infinity()) > 1)
            prose = false;
          widths.push_back(X(s.back()).x + X(s.back()).width - X(s.front()).x);
          starts.push_back(X(s.front()).x);
        }
        if (!prose) break;
        const float widest = *std::max_element(widths.begin(), widths.end());
        const float edge = *std::min_element(starts.begin(), starts.end());
        // A paragraph's last line may stop short where the next opens
        // indented, beside a listing.
        for (size_t r = 0; r + 1 < widths.size(); ++r)
          if (widths[r] < 0.6f * widest && !((listing[0] || listing[1]) && starts[r + 1] - edge >= 0.5f * M))
            prose = false;
      }
      if (!prose) continue;
      // The last lines of the longer side, alone on their rows.
      const float pitch = (row_top(items, rows[b]) - row_top(items, rows[a])) / float(b - a);
      while (b + 1 < rows.size()) {
        const auto& n = rows[b + 1];
        if (row_top(items, n) - row_top(items, rows[b]) > 1.5f * pitch) break;
        auto l = side_of(n, band_w, true), r = side_of(n, band_w, false);
        if (l.size() + r.size() != n.size() || (!l.empty() && !r.empty())) break;
        const float at = l.empty() ? right_at : left_at;
        const float x = l.empty() ? start_of(r) : start_of(l);
        if (std::fabs(x - at) > 1.5f) break;
        ++b;
      }
      // Two lines a side at least, six words (a label or a margin note
      // beside its entry has fewer), and no markup in them: code beside what it prints is no pair of columns.
      // A listing beside prose asks no words, and the prose's commands are
      // its text's.
      size_t lines[2] = {0, 0}, words[2] = {0, 0};
      bool code = false;
      for (size_t r = a; r <= b; ++r)
        for (int side = 0; side < 2; ++side) {
          auto s = side_of(rows[r], band_w, side == 0);
          if (s.empty()) continue;
          ++lines[side];
          if (!listing[side]) words[side] += lettered_words(side_text(s));
          if (!listing[0] && !listing[1])
            for (size_t i : s)
              if (X(i).text.find_first_of("{}\\") != std::string::npos) code = true;
          // Numbers down the right margin too: the lines of a numbered
          // sample page, its columns set within them.
          if (side == 1 && all_ascii_digits(trim(X(s.back()).text))) code = true;
        }
      if (code || lines[0] < 2 || lines[1] < 2 || (!listing[0] && words[0] < 6) ||
          (!listing[1] && words[1] < 6))
        continue;
      auto centre = [&](size_t i) { return X(i).y + std::max(X(i).height, 0.0f) / 2; };
      auto between = [&](size_t over, size_t under) {
        float o = -std::numeric_limits<float>::infinity(), u = std::numeric_limits<float>::infinity();
        for (size_t i : rows[over]) o = std::max(o, centre(i));
        for (size_t i : rows[under]) u = std::min(u, centre(i));
        return (o + u) / 2;
      };
      const float inf = std::numeric_limits<float>::infinity();
      return ParallelBand{a > 0 ? between(a - 1, a) : -inf, b + 1 < rows.size() ? between(b, b + 1) : inf,
                          (band_w.first + band_w.second) / 2};
    }
  }
  return std::nullopt;
}

// Two blocks side by side at a region's foot, set at display size under a
// white taller than twice the small line over it (a specimen's name beside
// its list of weights, under a glyph chart and its caption): each row of
// the foot parts at one white three ems wide or so, which lines above
// cross, so no cut runs down the region; read as rows, each line of one
// block runs into the other's. Where to cut the foot off (a height) and
// where to part it (across), or none.
std::optional<std::pair<float, float>> foot_blocks_apart(const std::vector<ProjectedItem>& items,
                                                         const std::vector<size_t>& indices, float row_tol) {
  auto rows = rows_by_top(items, indices, row_tol);
  if (rows.size() < 4) return std::nullopt;
  auto X = [&](size_t i) -> const TextItem& { return items[i].item; };
  auto top = [&](const std::vector<size_t>& row) { return row_top(items, row); };
  auto row_bottom = [&](const std::vector<size_t>& row) { return row_foot(items, row); };
  auto row_height = [&](const std::vector<size_t>& row) {
    float h = 0;
    for (size_t i : row) h = std::max(h, X(i).height);
    return h;
  };
  for (size_t k = std::min<size_t>(4, rows.size() - 2); k >= 2; --k) {
    size_t first = rows.size() - k;
    const auto& over = rows[first - 1];
    float white = top(rows[first]) - row_bottom(over);
    float over_h = row_height(over);
    if (!(over_h > 0) || !(white >= 2 * over_h) || !(row_height(rows[first]) >= 2 * over_h)) continue;
    bool closer = true;
    for (size_t r = first + 1; r < rows.size() && closer; ++r)
      closer = top(rows[r]) - row_bottom(rows[r - 1]) < white;
    if (!closer) continue;
    // The widest white across the foot's pieces.
    std::vector<std::pair<float, float>> spans;
    std::vector<float> heights;
    for (size_t r = first; r < rows.size(); ++r)
      for (size_t i : rows[r]) {
        spans.push_back({X(i).x, X(i).x + std::max(X(i).width, 0.0f)});
        heights.push_back(X(i).height);
      }
    const auto widest = widest_white(std::move(spans));
    const float lo = widest.lo, hi = widest.hi;
    if (!(hi - lo >= 2.5f * median_upper(heights, 0.0f))) continue;
    // Each block two lines or more, the first row holding both.
    size_t left_lines = 0, right_lines = 0;
    bool both_first = false;
    for (size_t r = first; r < rows.size(); ++r) {
      bool l = false, rt = false;
      for (size_t i : rows[r]) (X(i).x < lo ? l : rt) = true;
      left_lines += l;
      right_lines += rt;
      if (r == first) both_first = l && rt;
    }
    if (!both_first || left_lines < 2 || right_lines < 2) continue;
    bool crossed = false;
    for (size_t r = 0; r < first && !crossed; ++r)
      for (size_t i : rows[r])
        if (X(i).x < hi && X(i).x + std::max(X(i).width, 0.0f) > lo) crossed = true;
    if (!crossed) continue;
    return std::pair<float, float>{(row_bottom(over) + top(rows[first])) / 2, (lo + hi) / 2};
  }
  return std::nullopt;
}

// Whether a footnote's mark opens `t`: a figure, an asterisk, a dagger, a
// section or paragraph sign, a double bar.
static bool opens_note_mark(std::string_view t) {
  const char32_t c = first_char(t);
  return (c >= U'0' && c <= U'9') || c == U'*' || c == U'\u2020' || c == U'\u2021' || c == U'\u00a7' ||
         c == U'\u00b6' || c == U'\u2016';
}

// Footnotes set in two columns under text of one (the dblfnote package's):
// the region's last rows, but for a folio under them, are set smaller than
// the text over them, and a white runs down all of them that the text's
// lines cross, so no cut runs down the region and, read as rows, each
// note's line runs into the other column's. Each side is lines of prose,
// most of them filling their column, and the first note opens with its
// mark, a figure or a symbol set small. Where the notes start (a height),
// where they part (across) and where the folio under them starts (a
// height, or infinity), or none.
struct FootNotes {
  float top, gutter, folio;
};
static std::optional<FootNotes> notes_in_columns_at_foot(const std::vector<ProjectedItem>& items,
                                                         const std::vector<size_t>& indices, float row_tol) {
  auto rows = rows_by_top(items, indices, row_tol);
  if (rows.size() < 4) return std::nullopt;
  auto X = [&](size_t i) -> const TextItem& { return items[i].item; };
  auto end_of = [&](size_t i) { return X(i).x + std::max(X(i).width, 0.0f); };
  auto row_height = [&](const std::vector<size_t>& row) {
    float h = 0;
    for (size_t i : row) h = std::max(h, X(i).height);
    return h;
  };
  // A folio under the notes: one short row, a number or a word or two.
  size_t end = rows.size();
  float folio = std::numeric_limits<float>::infinity();
  {
    const auto& last = rows.back();
    size_t chars = 0;
    for (size_t i : last) chars += char_count(trim(X(i).text));
    if (last.size() <= 2 && chars <= 12) {
      --end;
      for (size_t i : last) folio = fmin_nan(folio, X(i).y);
    }
  }
  if (end < 3) return std::nullopt;
  // The text's size over the notes, and the notes': their rows from the
  // foot up while each is set clearly smaller than the text.
  std::vector<float> heights;
  for (size_t r = 0; r < end; ++r) heights.push_back(row_height(rows[r]));
  const float text_h = median_upper(heights, 0.0f);
  if (!(text_h > 0)) return std::nullopt;
  size_t first = end;
  while (first > 0 && heights[first - 1] <= 0.85f * text_h) --first;
  if (first == 0 || end - first < 2) return std::nullopt;
  // The text over the notes is of the text's size, not notes again.
  std::vector<float> over_heights(heights.begin(), heights.begin() + static_cast<long>(first));
  if (!(median_upper(over_heights, 0.0f) >= text_h)) return std::nullopt;
  // The widest white across the notes' pieces.
  std::vector<std::pair<float, float>> spans;
  std::vector<float> note_heights;
  for (size_t r = first; r < end; ++r)
    for (size_t i : rows[r]) {
      spans.push_back({X(i).x, end_of(i)});
      note_heights.push_back(X(i).height);
    }
  const auto widest = widest_white(std::move(spans));
  const float lo = widest.lo, hi = widest.hi, left_edge = widest.left, right_edge = widest.right;
  const float note_h = median_upper(note_heights, 0.0f);
  if (!(note_h > 0) || !(hi - lo >= 1.2f * note_h)) return std::nullopt;
  // The text over the notes runs across their white.
  bool crossed = false;
  for (size_t r = 0; r < first && !crossed; ++r)
    for (size_t i : rows[r])
      if (X(i).x < lo && end_of(i) > hi) crossed = true;
  if (!crossed) return std::nullopt;
  // Each side lines of prose, most of them filling their column, both
  // opening on the notes' first row.
  for (int side = 0; side < 2; ++side) {
    const float width = side == 0 ? lo - left_edge : right_edge - hi;
    if (!(width > 0)) return std::nullopt;
    size_t lines = 0, full = 0, letters = 0, chars = 0;
    for (size_t r = first; r < end; ++r) {
      float l = std::numeric_limits<float>::infinity(), e = -l;
      for (size_t i : rows[r])
        if ((X(i).x >= hi) == (side == 1)) {
          l = std::min(l, X(i).x), e = std::max(e, end_of(i));
          letters += letter_count(X(i).text);
          chars += char_count(X(i).text);
        }
      if (!std::isfinite(l)) {
        if (r == first) return std::nullopt;
        continue;
      }
      ++lines;
      full += e - l >= 0.6f * width;
    }
    if (lines < 1 || 2 * full < lines || 3 * letters < 2 * chars) return std::nullopt;
  }
  // The first note's mark: the left side's first piece, a figure or a
  // symbol set smaller than the note's text.
  size_t mark = rows[first].front();
  for (size_t i : rows[first])
    if (X(i).x < X(mark).x) mark = i;
  auto mark_text = trim(X(mark).text);
  if (mark_text.empty() || !(X(mark).height < 0.85f * note_h)) return std::nullopt;
  if (!opens_note_mark(mark_text)) return std::nullopt;
  float top = std::numeric_limits<float>::infinity(), above = -top;
  for (size_t i : rows[first]) top = fmin_nan(top, X(i).y);
  for (size_t i : rows[first - 1]) above = fmax_nan(above, X(i).y + std::max(X(i).height, 0.0f));
  if (!(above < top)) return std::nullopt;
  return FootNotes{(above + top) / 2, (lo + hi) / 2, folio};
}

// Footnotes across the page under a few rows of two columns (parallel
// columns closing over a page's notes): the notes' lines cross the white
// down the columns, too little white over them for a cut, so, read as
// rows, each line of one column ran into the other's. The last rows are
// set clearly smaller than those over them and open with a note's mark;
// over them, two columns of prose two rows deep at least on each side of
// a white the notes run across. Where the notes start (a height) and where
// the columns part (across), or none.
struct NotesUnder {
  float top, gutter;
};
static std::optional<NotesUnder> columns_over_notes_at_foot(const std::vector<ProjectedItem>& items,
                                                            const std::vector<size_t>& indices,
                                                            float row_tol) {
  auto rows = rows_by_top(items, indices, row_tol);
  if (rows.size() < 3) return std::nullopt;
  auto X = [&](size_t i) -> const TextItem& { return items[i].item; };
  auto end_of = [&](size_t i) { return X(i).x + std::max(X(i).width, 0.0f); };
  std::vector<float> heights;
  for (const auto& row : rows) {
    float h = 0;
    for (size_t i : row) h = std::max(h, X(i).height);
    heights.push_back(h);
  }
  const float text_h = median_upper(heights, 0.0f);
  if (!(text_h > 0)) return std::nullopt;
  size_t first = rows.size();
  while (first > 0 && heights[first - 1] <= 0.85f * text_h) --first;
  if (first < 2 || first == rows.size()) return std::nullopt;
  for (size_t r = 0; r < first; ++r)
    if (!(heights[r] > 0.85f * text_h)) return std::nullopt;
  std::vector<std::pair<float, float>> spans;
  for (size_t r = 0; r < first; ++r)
    for (size_t i : rows[r]) spans.push_back({X(i).x, end_of(i)});
  const auto white = widest_white(std::move(spans));
  if (!(white.hi - white.lo >= 1.2f * text_h)) return std::nullopt;
  // Each side of the white two rows of prose at least, lines of words, not
  // a drawing's labels.
  for (int side = 0; side < 2; ++side) {
    size_t lines = 0, letters = 0, chars = 0;
    for (size_t r = 0; r < first; ++r) {
      bool here = false;
      for (size_t i : rows[r])
        if ((X(i).x >= white.hi) == (side == 1)) {
          here = here || holds_words(X(i));
          letters += letter_count(X(i).text);
          chars += char_count(X(i).text);
        }
      lines += here;
    }
    if (lines < 2 || 3 * letters < 2 * chars) return std::nullopt;
  }
  // The notes run across it, the first opening with its mark: a figure or
  // a symbol set smaller than the note's text, which is no listing's.
  bool crossed = false;
  for (size_t r = first; r < rows.size(); ++r)
    for (size_t i : rows[r]) {
      if (mostly_typewriter(X(i))) return std::nullopt;
      crossed = crossed || (X(i).x < white.lo && end_of(i) > white.hi);
    }
  if (!crossed) return std::nullopt;
  size_t mark = rows[first].front();
  for (size_t i : rows[first])
    if (X(i).x < X(mark).x) mark = i;
  auto mark_text = trim(X(mark).text);
  if (mark_text.empty() || !(X(mark).height < 0.85f * heights[first])) return std::nullopt;
  if (!opens_note_mark(mark_text)) return std::nullopt;
  float top = std::numeric_limits<float>::infinity(), above = -top;
  for (size_t i : rows[first]) top = fmin_nan(top, X(i).y);
  for (size_t r = 0; r < first; ++r)
    for (size_t i : rows[r]) above = fmax_nan(above, X(i).y + std::max(X(i).height, 0.0f));
  if (!(above < top)) return std::nullopt;
  return NotesUnder{(above + top) / 2, (white.lo + white.hi) / 2};
}

// A bold head across two short paragraphs side by side, set on at the line
// pitch under it (a head given to parallel columns, over their first
// lines): the head crosses their gutter and no white parts it from them,
// so the region was read by rows, each line of the left paragraph running
// into the right one's. Under the head, two to four rows on each side of a
// white an em wide, each side's first line filling its measure with words
// (a paragraph's, not a table's cells under a bold title). Where the head
// ends (a height) and where the paragraphs part (across), or none.
struct HeadOverPair {
  float foot, gutter;
  std::vector<size_t> head;
};
static std::optional<HeadOverPair> head_over_paragraph_pair(const std::vector<ProjectedItem>& items,
                                                            const std::vector<size_t>& indices, float M,
                                                            float row_tol) {
  auto rows = rows_by_top(items, indices, row_tol);
  const size_t n = rows.size();
  if (n < 3 || n > 5) return std::nullopt;
  auto X = [&](size_t i) -> const TextItem& { return items[i].item; };
  auto end_of = [&](size_t i) { return X(i).x + std::max(X(i).width, 0.0f); };
  size_t head_letters = 0;
  for (size_t i : rows[0]) {
    if (!item_style(X(i)).bold) return std::nullopt;
    head_letters += letter_count(X(i).text);
  }
  if (head_letters < 4) return std::nullopt;
  std::vector<std::pair<float, float>> spans;
  for (size_t r = 1; r < n; ++r)
    for (size_t i : rows[r]) spans.push_back({X(i).x, end_of(i)});
  const auto white = widest_white(std::move(spans));
  if (!(white.hi - white.lo >= std::max(M, 4.0f))) return std::nullopt;
  if (std::none_of(rows[0].begin(), rows[0].end(),
                   [&](size_t i) { return X(i).x < white.lo && end_of(i) > white.hi; }))
    return std::nullopt;
  for (int side = 0; side < 2; ++side) {
    const float w = side == 0 ? white.lo - white.left : white.right - white.hi;
    size_t lines = 0;
    for (size_t r = 1; r < n; ++r) {
      float l = std::numeric_limits<float>::infinity(), e = -l;
      std::string text;
      for (size_t i : rows[r])
        if ((X(i).x >= white.hi) == (side == 1)) {
          l = std::min(l, X(i).x), e = std::max(e, end_of(i));
          text += X(i).text;
          text += ' ';
        }
      if (!std::isfinite(l)) continue;
      if (lines++ == 0 && (!(e - l >= 0.8f * w) || lettered_words(text) < 4)) return std::nullopt;
    }
    if (lines < 2) return std::nullopt;
  }
  float foot = -std::numeric_limits<float>::infinity(), top = -foot;
  for (size_t i : rows[0]) foot = fmax_nan(foot, X(i).y + std::max(X(i).height, 0.0f));
  for (size_t i : rows[1]) top = fmin_nan(top, X(i).y);
  return HeadOverPair{std::max(foot, top), (white.lo + white.hi) / 2, rows[0]};
}

// One numbered line beside a numbered listing of three typewriter lines or
// more, each numbered from 1 (an example's one-line output, in whatever
// face it asks for, beside its source): two blocks, however few the lines
// on the one side.
bool numbered_line_beside_listing(const std::vector<ProjectedItem>& items, const std::vector<size_t>& first,
                                  const std::vector<size_t>& second, float row_tol) {
  auto side = [&](const std::vector<size_t>& v, size_t& lines, bool& typed) {
    auto parted = part_line_numbers(items, v);
    typed = parted.all_code;
    lines = rows_by_top(items, parted.rest, row_tol).size();
    return parted.numbers.size() == lines && numbered_from_one(parted.numbers);
  };
  size_t a = 0, b = 0;
  bool a_typed = false, b_typed = false;
  if (!side(first, a, a_typed) || !side(second, b, b_typed)) return false;
  return (a == 1 && b >= 3 && b_typed) || (b == 1 && a >= 3 && a_typed);
}

// Notes set at the text's size in a narrow column of their own, a little
// clear of the prose's justified right edge (comments boxed in the margin),
// their lines now and then level with the prose's: an upright cut at `pos`
// between the two hands the rows level with prose to the prose's side whole
// and keeps the rest of the column apart, so a note's lines read in pieces
// far apart. Left whole, the region's lines find their notes. The column's
// lines start at one edge, hold words at the text's size and stay within a
// dozen ems of it; nothing runs across the cut.
bool notes_column_beside_prose(const std::vector<ProjectedItem>& items, const std::vector<size_t>& indices,
                               float pos, float row_tol) {
  std::vector<size_t> left, right;
  std::vector<std::pair<float, size_t>> sizes;
  for (size_t i : indices) {
    const auto& it = items[i].item;
    if (!std::isfinite(it.x)) continue;
    const float w = std::max(it.width, 0.0f);
    if (it.x < pos && it.x + w > pos) return false;
    (it.x < pos ? left : right).push_back(i);
    if (it.x < pos && it.font_size && *it.font_size > 1.5f)
      sizes.push_back({*it.font_size, char_count(it.text)});
  }
  if (right.size() < 2 || sizes.empty()) return false;
  const float em = weighted_median(std::move(sizes));
  // The prose's justified edge: where three of its rows or more end.
  std::vector<float> ends;
  float least_x = std::numeric_limits<float>::infinity();
  for (const auto& row : rows_by_top(items, left, row_tol)) {
    float end = -std::numeric_limits<float>::infinity();
    for (size_t i : row) {
      const auto& it = items[i].item;
      end = std::max(end, it.x + std::max(it.width, 0.0f));
      least_x = std::min(least_x, it.x);
    }
    ends.push_back(end);
  }
  auto most_at = [](const std::vector<float>& v, size_t& most) {
    std::optional<float> at;
    most = 0;
    for (float e : v) {
      size_t n = 0;
      for (float f : v) n += std::fabs(f - e) <= 1.0f ? 1 : 0;
      if (n > most || (n == most && at && e < *at)) most = n, at = e;
    }
    return at;
  };
  size_t most = 0;
  const auto edge = most_at(ends, most);
  if (!edge || most < 3 || !(em > 0)) return false;
  std::vector<float> starts;
  size_t letters = 0;
  for (size_t i : right) {
    const auto& it = items[i].item;
    if (items[i].rotated || it.rotation != 0 || item_style(it).code || !it.font_size ||
        std::fabs(*it.font_size - em) > 0.15f * em)
      return false;
    size_t n = 0;
    for (char32_t ch : utf8_decode(it.text)) n += is_alpha(ch) ? 1 : 0;
    if (n == 0) return false;
    letters += n;
    starts.push_back(it.x);
  }
  size_t at_edge = 0;
  const auto x0 = most_at(starts, at_edge);
  if (!x0 || at_edge < 2 || letters < 2 * right.size() || *x0 <= *edge + 0.5f * em || *x0 >= *edge + 4 * em ||
      *edge - least_x < 12 * em)
    return false;
  return std::all_of(right.begin(), right.end(), [&](size_t i) {
    const auto& it = items[i].item;
    return it.x >= *x0 - 1.0f && it.x + std::max(it.width, 0.0f) <= *x0 + 12 * em;
  });
}

}  // namespace

size_t count_lines(const std::vector<ProjectedItem>& items, const std::vector<size_t>& indices, float M) {
  if (indices.empty()) return 0;
  std::vector<float> ys;
  for (size_t i : indices) ys.push_back(items[i].item.y);
  std::stable_sort(ys.begin(), ys.end(), total_less);
  float tol = std::max(0.5f * M, 2.0f);
  size_t n = 1;
  float ref = ys[0];
  for (size_t k = 1; k < ys.size(); ++k)
    if (std::fabs(ys[k] - ref) > tol) {
      ++n;
      ref = ys[k];
    }
  return n;
}

std::pair<float, float> x_extent(const std::vector<ProjectedItem>& items,
                                 const std::vector<size_t>& indices) {
  float lo = std::numeric_limits<float>::infinity(), hi = -lo;
  for (size_t i : indices) {
    lo = fmin_nan(lo, items[i].item.x);
    hi = fmax_nan(hi, items[i].item.x + std::max(items[i].item.width, 0.0f));
  }
  return {lo, hi};
}

std::pair<float, float> widest_white_across(const std::vector<ProjectedItem>& items,
                                            const std::vector<size_t>& indices) {
  if (indices.empty()) return {0, 0};
  std::vector<std::pair<float, float>> spans;
  spans.reserve(indices.size());
  for (size_t i : indices)
    spans.push_back({items[i].item.x, items[i].item.x + std::max(items[i].item.width, 0.0f)});
  std::stable_sort(spans.begin(), spans.end(), total_less_pair);
  float reach = spans.front().second, widest = 0, at = 0;
  for (const auto& [l, e] : spans) {
    if (l - reach > widest) widest = l - reach, at = (l + reach) / 2;
    reach = std::max(reach, e);
  }
  return {widest, at};
}

namespace {

// The values sorted, those within `tol` of the one before dropped.
std::vector<float> distinct_within(std::vector<float> v, float tol) {
  std::sort(v.begin(), v.end(), total_less);
  v.erase(std::unique(v.begin(), v.end(), [&](float a, float b) { return b - a <= tol; }), v.end());
  return v;
}

// Two cells of a ruled table's row, one each side of an upright cut at
// `pos`: the rules over and under the row run on across the cut past both
// cells' text, and an upright rule between the two runs beside their text
// (a table may have no rules at its sides, "l|l|l"). Two such rows make
// the cut one down the table's inner rule or the white beside it, no
// column gap; read apart, the table's last column would follow the table
// as one paragraph. A margin
// note beside a ruled box, or a column beside a table, has no row whose
// rules run across both. A row whose text runs across the cut (a cell over
// both sides) or stands on both sides unclosed between, or a cell of blocks
// set apart by white (a sheet of framed notices side by side, each its
// title, text and tear-off strips), leaves the cut to the other tests.
bool cut_parts_grid_cells(const std::vector<ProjectedItem>& items, const std::vector<size_t>& indices,
                          float pos, float M, const std::vector<GridRules>& grids) {
  constexpr float tol = 2.0f;
  const float inf = std::numeric_limits<float>::infinity();
  for (const auto& g : grids) {
    std::vector<float> ys;
    for (const auto& r : g.horizontal)
      if (r.x < pos - tol && r.x + r.width > pos + tol) ys.push_back(r.y);
    if (ys.size() < 3) continue;
    ys = distinct_within(std::move(ys), tol);
    auto across = [&](float y, float lo, float hi) {
      return std::any_of(g.horizontal.begin(), g.horizontal.end(), [&](const Rect& r) {
        return std::fabs(r.y - y) <= tol && r.x <= lo + tol && r.x + r.width >= hi - tol;
      });
    };
    auto upright = [&](float lo, float hi, float top, float bottom) {
      return std::any_of(g.vertical.begin(), g.vertical.end(), [&](const Rect& r) {
        return r.x >= lo - tol && r.x <= hi + tol && r.y <= top + tol && r.y + r.height >= bottom - tol;
      });
    };
    // Whether a side's lines follow one another with no more than a line's
    // white between them.
    auto one_block = [&](std::vector<std::pair<float, float>> spans) {
      std::stable_sort(spans.begin(), spans.end(), total_less_pair);
      float reach = -inf;
      for (const auto& [y0, y1] : spans) {
        if (std::isfinite(reach) && y0 - reach > M) return false;
        reach = std::max(reach, y1);
      }
      return true;
    };
    // Each piece to the row its middle stands in, once.
    struct Row {
      float l_lo = std::numeric_limits<float>::infinity(), l_hi = -l_lo, r_lo = l_lo, r_hi = -l_lo;
      std::vector<std::pair<float, float>> l_spans, r_spans;
    };
    std::vector<Row> cells(ys.size() - 1);
    for (size_t i : indices) {
      const auto& it = items[i].item;
      const float c = it.y + std::max(it.height, 0.0f) / 2;
      const auto at = std::upper_bound(ys.begin(), ys.end(), c, total_less);
      if (at == ys.begin() || at == ys.end() || !(*(at - 1) < c)) continue;
      auto& row = cells[static_cast<size_t>(at - ys.begin()) - 1];
      const float end = it.x + std::max(it.width, 0.0f);
      const std::pair<float, float> span{it.y, it.y + std::max(it.height, 0.0f)};
      if (it.x < pos) {
        row.l_lo = fmin_nan(row.l_lo, it.x);
        row.l_hi = fmax_nan(row.l_hi, end);
        row.l_spans.push_back(span);
      } else {
        row.r_lo = fmin_nan(row.r_lo, it.x);
        row.r_hi = fmax_nan(row.r_hi, end);
        row.r_spans.push_back(span);
      }
    }
    size_t rows = 0;
    bool other = false;
    for (size_t k = 0; k < cells.size() && !other; ++k) {
      const float top = ys[k], bottom = ys[k + 1];
      auto& [l_lo, l_hi, r_lo, r_hi, l_spans, r_spans] = cells[k];
      if (!std::isfinite(l_lo) || !std::isfinite(r_lo)) {
        if (std::isfinite(l_lo) && !(l_hi < pos)) other = true;  // a piece over the cut
        continue;
      }
      // The rule between may stop short of the rules across (a row's
      // depth under its text): it need only run beside the text.
      float text_top = inf, text_bottom = -inf;
      for (const auto* spans : {&l_spans, &r_spans})
        for (const auto& [y0, y1] : *spans)
          text_top = std::min(text_top, y0), text_bottom = std::max(text_bottom, y1);
      other = !(l_hi < r_lo && across(top, l_lo, r_hi) && across(bottom, l_lo, r_hi) &&
                upright(l_hi, r_lo, text_top, text_bottom) && one_block(std::move(l_spans)) &&
                one_block(std::move(r_spans)));
      rows += other ? 0 : 1;
    }
    if (!other && rows >= 2) return true;
  }
  return false;
}

// A ruled grid whose cells hold paragraphs each set in a size of its own
// (boxes fitted to their text): the lines of cells side by side stand at
// other heights, so read by white they ran across the cells, a word broken
// in one cell joined to a line of the next. Where the region holds such a
// grid, every piece in it within one cell, it is cut first round the grid,
// then along its rules, so that each cell is read alone. Where the lines
// of the cells are level, the rows read across as a table's do, and the
// region is left to the other cuts.
std::optional<CutCandidate> fitted_grid_cells_cut(const std::vector<ProjectedItem>& items,
                                                  const std::vector<size_t>& indices,
                                                  const std::vector<GridRules>& grids, float row_tol) {
  constexpr float tol = 2.0f;
  if (grids.empty()) return std::nullopt;
  // The box of the pieces' middles: a grid it misses holds none of them
  // and is passed over.
  float in_left = std::numeric_limits<float>::infinity(), in_right = -in_left, in_top = in_left,
        in_foot = -in_left;
  for (size_t i : indices) {
    const auto& it = items[i].item;
    const float x1 = it.x + std::max(it.width, 0.0f), y1 = it.y + std::max(it.height, 0.0f);
    const float cx = (it.x + x1) / 2, cy = (it.y + y1) / 2;
    if (std::isnan(cx) || std::isnan(cy)) {
      in_left = in_top = -std::numeric_limits<float>::infinity();
      in_right = in_foot = std::numeric_limits<float>::infinity();
      break;
    }
    in_left = std::min(in_left, cx), in_right = std::max(in_right, cx);
    in_top = std::min(in_top, cy), in_foot = std::max(in_foot, cy);
  }
  for (const auto& g : grids) {
    if (g.horizontal.size() < 2 || g.vertical.size() < 3) continue;
    float left = std::numeric_limits<float>::infinity(), right = -left, top = left, foot = -left;
    for (const auto& r : g.horizontal) left = std::min(left, r.x), right = std::max(right, r.x + r.width);
    for (const auto& r : g.vertical) top = std::min(top, r.y), foot = std::max(foot, r.y + r.height);
    if (in_right < left || in_left > right || in_foot < top || in_top > foot) continue;
    // Rules across the grid's whole width, and the uprights' places (a
    // table's are drawn row by row).
    std::vector<float> ys, xs;
    for (const auto& r : g.horizontal)
      if (r.x <= left + tol && r.x + r.width >= right - tol) ys.push_back(r.y);
    for (const auto& r : g.vertical) xs.push_back(r.x);
    ys = distinct_within(std::move(ys), tol);
    xs = distinct_within(std::move(xs), tol);
    if (ys.size() < 2 || xs.size() < 3 || !(right - left > 0) || !(foot - top > 0)) continue;
    // Each piece to its cell; a piece across a rule leaves the grid alone.
    std::vector<std::vector<size_t>> cell((ys.size() - 1) * (xs.size() - 1));
    bool apart = true, outside = false;
    std::optional<float> above_foot, below_top;
    for (size_t i : indices) {
      const auto& it = items[i].item;
      const float x1 = it.x + std::max(it.width, 0.0f), y1 = it.y + std::max(it.height, 0.0f);
      const float cx = (it.x + x1) / 2, cy = (it.y + y1) / 2;
      if (cx < left || cx > right || cy < top || cy > foot) {
        // Text beside the grid leaves it to the other cuts.
        if (y1 > top + tol && it.y < foot - tol && (cx < left || cx > right)) {
          apart = false;
          break;
        }
        outside = true;
        if (cy < top) above_foot = std::max(above_foot.value_or(y1), y1);
        if (cy > foot) below_top = std::min(below_top.value_or(it.y), it.y);
        continue;
      }
      const size_t c = static_cast<size_t>(std::upper_bound(xs.begin(), xs.end(), cx, total_less) - xs.begin());
      const size_t r = static_cast<size_t>(std::upper_bound(ys.begin(), ys.end(), cy, total_less) - ys.begin());
      if (c == 0 || c == xs.size() || r == 0 || r == ys.size() || it.x < xs[c - 1] - tol || x1 > xs[c] + tol ||
          it.y < ys[r - 1] - tol || y1 > ys[r] + tol) {
        apart = false;
        break;
      }
      cell[(r - 1) * (xs.size() - 1) + (c - 1)].push_back(i);
    }
    if (!apart) continue;
    // Two cells side by side, each a paragraph of three lines of running
    // words or more (four words a line; a drawing's labels of a word or
    // two, set in its boxes, are no such text), most of one's lines level
    // with none of the other's.
    auto tops = [&](const std::vector<size_t>& in) {
      std::vector<std::pair<float, float>> out;
      size_t worded = 0;
      for (const auto& row : rows_by_top(items, in, row_tol)) {
        out.push_back({row_top(items, row), row_foot(items, row)});
        size_t words = 0;
        for (size_t i : row) words += lettered_words(items[i].item.text);
        worded += words >= 4;
      }
      if (worded < 3 || 4 * worded < 3 * out.size()) out.clear();
      return out;
    };
    bool fitted = false;
    for (size_t r = 0; r + 1 < ys.size() && !fitted; ++r) {
      std::vector<std::pair<float, float>> before;
      for (size_t c = 0; c + 1 < xs.size(); ++c) {
        auto here = tops(cell[r * (xs.size() - 1) + c]);
        if (!here.empty() && !before.empty()) {
          // Level: a line's top or foot within a point of the other's.
          size_t level = 0;
          for (const auto& [t, f] : here)
            level += std::any_of(before.begin(), before.end(), [&](const auto& b) {
              return std::fabs(b.first - t) <= 1.0f || std::fabs(b.second - f) <= 1.0f;
            });
          fitted = 2 * level < here.size();
        }
        if (fitted) break;
        before = std::move(here);
      }
    }
    if (!fitted) continue;
    size_t filled = 0;
    for (const auto& c : cell) filled += !c.empty();
    if (filled < 2) continue;
    // Round the grid first: the text over it or under it.
    if (outside) {
      if (above_foot && *above_foot <= top + tol) return CutCandidate{top, 0, Axis::Horizontal, true};
      if (below_top && *below_top >= foot - tol) return CutCandidate{foot, 0, Axis::Horizontal, true};
      continue;
    }
    // Then between its rows, then between its cells.
    // The first rule of `at` (rows' or columns') with pieces on both sides.
    auto split = [&](const std::vector<float>& at, bool rows) -> std::optional<float> {
      const size_t n = rows ? ys.size() - 1 : xs.size() - 1, across = rows ? xs.size() - 1 : ys.size() - 1;
      for (size_t k = 1; k < n; ++k) {
        size_t before = 0, after = 0;
        for (size_t o = 0; o < across; ++o)
          for (size_t q = 0; q < n; ++q) {
            const size_t r = rows ? q : o, c = rows ? o : q;
            (q < k ? before : after) += cell[r * (xs.size() - 1) + c].size();
          }
        if (before > 0 && after > 0) return at[k];
      }
      return std::nullopt;
    };
    if (auto y = split(ys, true)) return CutCandidate{*y, 0, Axis::Horizontal, true};
    if (auto x = split(xs, false)) return CutCandidate{*x, 0, Axis::Vertical, true};
  }
  return std::nullopt;
}

// Whether the white band at `y` across the region is only a blank line in
// each of two listings side by side, parted at `x` by white that nothing
// crosses: on each side of `x` the two rows over the band and the two under
// it all typewriter. Each listing then reads down past its blank line
// before the other, as a column does; cut across first, the columns' tops
// would read before their feet.
bool listings_on_past_band(const std::vector<ProjectedItem>& items, const std::vector<size_t>& indices,
                           float y, float x, float row_tol) {
  auto X = [&](size_t i) -> const TextItem& { return items[i].item; };
  std::vector<size_t> part[2][2];  // [left, right][over, under]
  for (size_t i : indices) {
    const auto& it = X(i);
    float w = std::max(it.width, 0.0f), h = std::max(it.height, 0.0f);
    if (it.x < x && x < it.x + w) return false;
    part[it.x + w / 2 < x ? 0 : 1][it.y + h / 2 < y ? 0 : 1].push_back(i);
  }
  auto code = [&](size_t i) { return item_style(X(i)).code; };
  for (auto& side : part)
    for (int k = 0; k < 2; ++k) {
      auto rows = rows_by_top(items, side[k], row_tol);
      if (rows.size() < 2) return false;
      // The two rows next to the band: the lowest over it, the highest under it.
      size_t first = k == 0 ? rows.size() - 2 : 0;
      for (size_t r = first; r < first + 2; ++r)
        if (!std::all_of(rows[r].begin(), rows[r].end(), code)) return false;
    }
  return true;
}

// Two listings side by side whose gutter is crossed by one long line of
// the left one, its last letter reaching into the right one's edge on a
// row where the right one has a blank line: the profile finds no white
// down the region, and its rows read across both. Where the right
// listing's lines start (four typewriter lines at least within a letter
// of one edge), with every piece left of it typewriter, the crossing lines
// (two at most) alone on their rows and reaching past it by under half a
// letter, and the other left lines ending a letter or more before it:
// that edge, or none.
std::optional<float> listing_gutter_under_a_long_line(const std::vector<ProjectedItem>& items,
                                                      const std::vector<size_t>& indices, float row_tol) {
  auto X = [&](size_t i) -> const TextItem& { return items[i].item; };
  auto code = [&](size_t i) { return item_style(X(i)).code; };
  auto letter = [&](size_t i) {
    size_t n = char_count(X(i).text);
    return n ? std::max(X(i).width, 0.0f) / float(n) : 0.0f;
  };
  std::vector<size_t> typed;
  for (size_t i : indices)
    if (code(i) && std::isfinite(X(i).x)) typed.push_back(i);
  if (typed.size() < 5) return std::nullopt;
  std::stable_sort(typed.begin(), typed.end(),
                   [&](size_t a, size_t b) { return total_less(X(a).x, X(b).x); });
  std::vector<float> xs;
  for (size_t i : typed) xs.push_back(X(i).x);
  auto [lo, hi] = x_extent(items, indices);
  std::optional<float> best;
  size_t best_starts = 0;
  for (size_t k = 0; k < typed.size(); ++k) {
    size_t e = typed[k];
    float edge = X(e).x, em = letter(e);
    if (!(em > 0) || !(edge > lo + 0.25f * (hi - lo))) continue;
    if (k > 0 && xs[k - 1] >= edge - 0.1f) continue;  // the same edge as the one before
    auto starts = size_t(std::upper_bound(xs.begin(), xs.end(), edge + em) - xs.begin()) - k;
    if (starts < 4 || starts <= best_starts) continue;
    // Every piece left of the edge a listing's line, ending well before it
    // or reaching just past it alone on its row.
    std::vector<size_t> left, crossing;
    bool ok = true;
    for (size_t i : indices) {
      const auto& it = X(i);
      if (it.x >= edge - 0.1f) continue;
      float end = it.x + std::max(it.width, 0.0f);
      if (!code(i)) ok = false;
      if (end > edge - em) {
        if (end <= edge || end - edge >= 0.5f * letter(i)) ok = false;
        crossing.push_back(i);
      }
      left.push_back(i);
      if (!ok) break;
    }
    if (!ok || crossing.empty() || crossing.size() > 2 || left.size() < crossing.size() + 4) continue;
    bool alone = std::all_of(crossing.begin(), crossing.end(), [&](size_t c) {
      const auto& cr = X(c);
      return std::none_of(indices.begin(), indices.end(), [&](size_t i) {
        return i != c && X(i).x >= edge - 0.1f && std::fabs(X(i).y - cr.y) <= row_tol;
      });
    });
    if (!alone) continue;
    best = edge - 0.1f;
    best_starts = starts;
  }
  return best;
}

// Two columns of prose set close, their gutter narrower than the profile
// takes for one (under a letter and a half), filled apart so that their
// lines do not line up across it: the lines that meet across the white sit
// at other heights, as a table's cells in a row never do. Two such
// meetings at the least and more than those on one height, each side two
// pieces at the least, its longest line as long as the other's within a
// half: the white's middle, or none.
static std::optional<float> staggered_columns_gutter(const std::vector<ProjectedItem>& items,
                                                     const std::vector<size_t>& indices, float M,
                                                     const std::vector<GridRules>& grids) {
  auto X = [&](size_t i) -> const TextItem& { return items[i].item; };
  std::vector<size_t> text;
  for (size_t i : indices)
    if (!X(i).text.empty() && std::isfinite(X(i).x) && X(i).width > 0 && X(i).height > 0) text.push_back(i);
  if (text.size() < 4) return std::nullopt;
  // Lines of prose at the text's size meet, not a diagram's labels, a
  // listing's rows or the lines of small pages drawn side by side.
  auto prose = [&](size_t i) {
    return X(i).width >= 4.0f * M && X(i).height >= std::max(0.7f * M, 3.5f) && !item_style(X(i)).code;
  };
  std::stable_sort(text.begin(), text.end(), [&](size_t a, size_t b) { return total_less(X(a).x, X(b).x); });
  std::optional<float> best;
  size_t best_staggered = 0;
  float reach = X(text[0]).x + X(text[0]).width;
  for (size_t k = 1; k < text.size(); reach = std::max(reach, X(text[k]).x + X(text[k]).width), ++k) {
    if (!(X(text[k]).x - reach >= 0.5f * M)) continue;
    float pos = 0.5f * (reach + X(text[k]).x);
    std::vector<size_t> left(text.begin(), text.begin() + static_cast<std::ptrdiff_t>(k));
    std::vector<size_t> right(text.begin() + static_cast<std::ptrdiff_t>(k), text.end());
    if (left.size() < 2 || right.size() < 2) continue;
    // Columns of one measure (their longest lines), not notes down a
    // margin beside the text.
    auto measure = [&](const std::vector<size_t>& side) {
      float w = 0;
      for (size_t i : side) w = std::max(w, X(i).width);
      return w;
    };
    float left_w = measure(left), right_w = measure(right);
    if (!(std::min(left_w, right_w) >= 0.6f * std::max(left_w, right_w))) continue;
    // A rule drawn across the white between the lines is a table's, its
    // cells set on their middles.
    float top = std::numeric_limits<float>::infinity(), foot = -top;
    for (size_t i : text) {
      top = std::min(top, X(i).y);
      foot = std::max(foot, X(i).y + X(i).height);
    }
    bool ruled = std::any_of(grids.begin(), grids.end(), [&](const GridRules& g) {
      return std::any_of(g.horizontal.begin(), g.horizontal.end(), [&](const Rect& r) {
        return r.x < pos - 1.0f && r.x + r.width > pos + 1.0f && r.y > top && r.y < foot;
      });
    });
    if (ruled) continue;
    size_t staggered = 0, level = 0;
    for (size_t a : left)
      for (size_t b : right) {
        const auto &A = X(a), &B = X(b);
        if (!prose(a) || !prose(b)) continue;
        float overlap = std::min(A.y + A.height, B.y + B.height) - std::max(A.y, B.y);
        if (!(overlap > 0.25f * std::min(A.height, B.height))) continue;
        bool same =
            std::fabs(A.y - B.y) <= 0.2f * M || std::fabs(A.y + A.height - B.y - B.height) <= 0.2f * M;
        ++(same ? level : staggered);
      }
    if (staggered < 2 || staggered <= level || staggered <= best_staggered) continue;
    best = pos;
    best_staggered = staggered;
  }
  return best;
}

// The width of a side's justified prose, a dozen lines of words or more,
// most of them starting at its left edge (or a paragraph's indent in from
// it) and running to its right one; none where the side is no such prose.
// In `text_face` only rows that open in a text face count: a row opening in
// typewriter type is code, or a table's column of names.
static std::optional<float> justified_prose_width(const std::vector<ProjectedItem>& items,
                                                  const std::vector<size_t>& side, float M,
                                                  bool text_face = false) {
  auto X = [&](size_t i) -> const TextItem& { return items[i].item; };
  const float row_tol = std::max(0.5f * M, 2.0f), em = std::max(M, 1.0f);
  // The rows of words: a formula's pieces, set on rows of their own, aside.
  std::vector<std::pair<float, float>> spans;
  for (auto row : rows_by_top(items, side, row_tol)) {
    std::stable_sort(row.begin(), row.end(), [&](size_t a, size_t b) { return total_less(X(a).x, X(b).x); });
    float l = std::numeric_limits<float>::infinity(), e = -l;
    size_t letters = 0, chars = 0;
    bool opening = true;
    bool typed = false;
    for (size_t i : row) {
      auto t = trim(X(i).text);
      if (opening && row.size() > 1 && t.size() <= 4 && all_ascii_digits(t)) continue;
      if (opening) typed = mostly_typewriter(X(i));
      opening = false;
      l = std::min(l, X(i).x), e = std::max(e, X(i).x + std::max(X(i).width, 0.0f));
      letters += letter_count(X(i).text);
      chars += char_count(X(i).text);
    }
    if (std::isfinite(l) && letters >= 15 && 3 * letters >= 2 * chars && !(text_face && typed))
      spans.push_back({l, e});
  }
  if (spans.size() < 12) return std::nullopt;
  // The edges most rows share.
  auto shared = [&](auto pick) {
    float best = 0;
    size_t most = 0;
    for (const auto& a : spans) {
      size_t n = 0;
      for (const auto& b : spans) n += std::fabs(pick(a) - pick(b)) <= 1.0f;
      if (n > most) most = n, best = pick(a);
    }
    return std::pair{best, most};
  };
  const float left = shared([](const auto& p) { return p.first; }).first;
  auto [right, full] = shared([](const auto& p) { return p.second; });
  size_t flush = 0;
  for (const auto& p : spans) flush += p.first >= left - 1.0f && p.first <= left + 2 * em;
  if (3 * flush < 2 * spans.size() || 2 * full < spans.size() || !(right - left >= 10 * em))
    return std::nullopt;
  return right - left;
}

// The two sides of a white at `pos` that no piece crosses; false where one
// does.
static bool sides_of_white(const std::vector<ProjectedItem>& items, const std::vector<size_t>& indices,
                           float pos, std::vector<size_t> (&side)[2]) {
  for (size_t i : indices) {
    const auto& it = items[i].item;
    const float end = it.x + std::max(it.width, 0.0f);
    if (it.x < pos && end > pos) return false;
    side[it.x >= pos ? 1 : 0].push_back(i);
  }
  return true;
}

static bool prose_parts_widths(const std::vector<ProjectedItem>& items, const std::vector<size_t>& side,
                               float M, int more, std::vector<float>& widths);

// The widths of the columns of justified prose a side holds: one, or where
// a white parts it (a page in three columns: the white first cut leaves
// two on one side), those of its parts, to `more` such whites deep; false
// where some part is no such prose. The parts are asked first: two short
// columns whose lines stand level row by row read as one column of prose
// as wide as both, each row's runs reaching both outer edges.
static bool prose_column_widths(const std::vector<ProjectedItem>& items, const std::vector<size_t>& side,
                                float M, int more, std::vector<float>& widths) {
  if (more > 0 && !side.empty() && prose_parts_widths(items, side, M, more, widths)) return true;
  if (const auto w = justified_prose_width(items, side, M)) {
    widths.push_back(*w);
    return true;
  }
  return false;
}

// The widths of the columns of justified prose a white parts `side` into
// (above); false where no white parts it so.
static bool prose_parts_widths(const std::vector<ProjectedItem>& items, const std::vector<size_t>& side,
                               float M, int more, std::vector<float>& widths) {
  // The whites no piece crosses, widest first.
  std::vector<std::pair<float, float>> spans;
  for (size_t i : side)
    spans.push_back({items[i].item.x, items[i].item.x + std::max(items[i].item.width, 0.0f)});
  std::sort(spans.begin(), spans.end());
  std::vector<std::pair<float, float>> whites;  // (width, middle)
  float reach = spans.front().second;
  for (const auto& [l, r] : spans) {
    if (l > reach) whites.push_back({l - reach, (l + reach) / 2});
    reach = std::max(reach, r);
  }
  std::sort(whites.rbegin(), whites.rend());
  for (const auto& [gap, pos] : whites) {
    if (gap < 0.5f * M) break;
    std::vector<size_t> parts[2];
    sides_of_white(items, side, pos, parts);
    std::vector<float> found;
    if (prose_column_widths(items, parts[0], M, more - 1, found) &&
        prose_column_widths(items, parts[1], M, more - 1, found)) {
      widths.insert(widths.end(), found.begin(), found.end());
      return true;
    }
  }
  return false;
}

// Two columns of justified prose either side of a white at `pos` that no
// piece crosses: a dozen lines of words or more on each side, most of them
// starting at their side's left edge (or a paragraph's indent in from it)
// and running to its right one, the two sides about as wide. Display
// formulas set in the columns and their numbers at the columns' right
// edges (a journal's page) make further columns of starts, sparse, that
// read as a table's; a table's cells are neither so long nor so filled on
// both sides. A line's number in the margin before it (the lineno
// package's) is no start of its line.
static bool prose_columns_side_by_side(const std::vector<ProjectedItem>& items,
                                       const std::vector<size_t>& indices, float pos, float M) {
  std::vector<size_t> side[2];
  if (!sides_of_white(items, indices, pos, side)) return false;
  std::vector<float> widths;
  if (!prose_column_widths(items, side[0], M, 1, widths) ||
      !prose_column_widths(items, side[1], M, 1, widths))
    return false;
  const auto [lo, hi] = std::minmax_element(widths.begin(), widths.end());
  return *lo >= 0.8f * *hi;
}

// Rows of words that run from edge to edge of a stretch (a column's lines
// of prose: thirty letters or more, mostly letters, from no further in
// than `left` to no short of `right`), counted to tell prose from a
// table's short cells.
static size_t rows_of_words_across(const std::vector<ProjectedItem>& items, const std::vector<size_t>& indices,
                                   float row_tol, float left, float right) {
  size_t full = 0;
  for (const auto& row : rows_by_top(items, indices, row_tol)) {
    float l = std::numeric_limits<float>::infinity(), e = -l;
    size_t letters = 0, chars = 0;
    for (size_t i : row) {
      const TextItem& t = items[i].item;
      l = std::min(l, t.x), e = std::max(e, t.x + std::max(t.width, 0.0f));
      letters += letter_count(t.text);
      chars += char_count(t.text);
    }
    full += letters >= 30 && 3 * letters >= 2 * chars && l <= left && e >= right;
  }
  return full;
}

// A sheet of three columns or more set side by side (a landscape
// reference card): white runs down the whole region at each gutter and the
// columns between are of one width, each with rows of words running across
// it from edge to edge. A small table inside one column makes columns of
// starts there, so the region looks like a table, but a table's columns are
// seldom all as wide, nor each filled with prose lines of its own width.
static std::optional<std::vector<std::pair<float, float>>> sheet_columns_side_by_side(
    const std::vector<ProjectedItem>& items, const std::vector<size_t>& indices, float pos, float M) {
  // Text too small to read is pages shown side by side in miniature: no
  // sheet of ours.
  if (M < 4.0f) return std::nullopt;
  auto X = [&](size_t i) -> const TextItem& { return items[i].item; };
  const float em = std::max(M, 1.0f), row_tol = std::max(0.5f * M, 2.0f);
  std::vector<std::pair<float, float>> spans;
  spans.reserve(indices.size());
  for (size_t i : indices) spans.push_back({X(i).x, X(i).x + std::max(X(i).width, 0.0f)});
  if (spans.empty()) return std::nullopt;
  std::sort(spans.begin(), spans.end());
  // Columns: the covered runs parted by white of two ems at least.
  std::vector<std::pair<float, float>> cols{spans.front()};
  for (const auto& s : spans) {
    if (s.first - cols.back().second >= 2.0f * em)
      cols.push_back(s);
    else
      cols.back().second = std::max(cols.back().second, s.second);
  }
  if (cols.size() < 3) return std::nullopt;
  bool at_gutter = false;
  float lo = std::numeric_limits<float>::infinity(), hi = 0.0f;
  for (size_t c = 0; c < cols.size(); ++c) {
    const float w = cols[c].second - cols[c].first;
    lo = std::min(lo, w), hi = std::max(hi, w);
    if (c > 0 && pos >= cols[c - 1].second && pos <= cols[c].first) at_gutter = true;
  }
  if (!at_gutter || lo < 0.85f * hi || hi < 12.0f * em) return std::nullopt;
  for (const auto& col : cols) {
    std::vector<size_t> in;
    for (size_t i : indices)
      if (X(i).x >= col.first - 0.5f && X(i).x < col.second) in.push_back(i);
    if (rows_of_words_across(items, in, row_tol, col.first + 2 * em, col.second - 2 * em) < 2) return std::nullopt;
  }
  return cols;
}

// A column of justified prose beside a column that holds a table and some
// prose of its own (a journal's page setting a table at the top of its
// second column, a paragraph under it): the table's column of codes makes
// a further column of starts, so the region looks like a table, but the
// other side is as wide as the prose and two rows or more of words run
// across it from edge to edge, as a column's lines do. A table's cells
// beside a column of prose seldom fill the prose's width so.
static bool prose_beside_table_in_column(const std::vector<ProjectedItem>& items,
                                         const std::vector<size_t>& indices, float pos, float M) {
  std::vector<size_t> side[2];
  if (!sides_of_white(items, indices, pos, side)) return false;
  const float row_tol = std::max(0.5f * M, 2.0f), em = std::max(M, 1.0f);
  for (int p = 0; p < 2; ++p) {
    const auto prose = justified_prose_width(items, side[p], M);
    if (!prose || side[1 - p].empty()) continue;
    const auto [lo, hi] = x_extent(items, side[1 - p]);
    if (!(hi - lo >= 0.8f * *prose && hi - lo <= 1.25f * *prose)) continue;
    if (rows_of_words_across(items, side[1 - p], row_tol, lo + 2 * em, hi - 1.0f) >= 2) return true;
  }
  return false;
}

// Whether the white across the region at `cut` is only a line's leading
// in the column of justified prose on one side of the white at `pos`: the
// rows of that side next over and under it stand no further apart than
// its lines do. Rows of a table beside the prose (a contents' entries
// beside an abstract) end at such white as at the foot of a table, but the
// prose goes on through it.
static bool white_within_prose_side(const std::vector<ProjectedItem>& items, const std::vector<size_t>& indices,
                                    float pos, float cut, float M) {
  std::vector<size_t> side[2];
  if (!sides_of_white(items, indices, pos, side)) return false;
  const float row_tol = std::max(0.5f * M, 2.0f);
  for (const auto& s : side) {
    if (!justified_prose_width(items, s, M)) continue;
    const auto tops = row_tops(items, s, row_tol);
    const float pitch = median_mean(top_steps(tops), 0.0f);
    const auto under = std::find_if(tops.begin(), tops.end(), [&](float t) { return t > cut; });
    if (!(pitch > 0) || under == tops.begin() || under == tops.end()) continue;
    if (*under - *(under - 1) <= 1.2f * pitch) return true;
  }
  return false;
}

// Whether pieces set on one row read as a line of prose: words of
// letters, four at least, a word space apart at most (a table's cells
// stand further apart).
static bool prose_line(const std::vector<ProjectedItem>& items, std::vector<size_t> row, float M,
                       size_t min_letters) {
  auto X = [&](size_t i) -> const TextItem& { return items[i].item; };
  std::stable_sort(row.begin(), row.end(), [&](size_t a, size_t b) { return total_less(X(a).x, X(b).x); });
  size_t letters = 0, chars = 0;
  std::string text;
  for (size_t k = 0; k < row.size(); ++k) {
    const auto& it = X(row[k]);
    if (k > 0 && it.x - (X(row[k - 1]).x + std::max(X(row[k - 1]).width, 0.0f)) > std::max(M, 1.0f))
      return false;
    letters += letter_count(it.text);
    chars += char_count(it.text);
    text += it.text;
    text += ' ';
  }
  return letters >= min_letters && 3 * letters >= 2 * chars && count_letter_runs(text, 2) >= 4;
}

// The white at `pos` goes on as the gutter of two columns of prose set
// just over or under the region on the page (a page in two columns whose
// lower half sets examples with their results in one column, a short
// history and licence in the other): the examples' column of results makes
// a further column of starts, so the region alone looks like a table. The
// columns next to it, a side each, hold half a dozen lines of prose or
// more running to their side's edge, start where the region's sides start
// and are about as wide; and one of the region's sides runs two lines of
// prose from edge to edge. A table's rows over or under it, its cells apart
// or holding a word or two, are no such lines.
static bool gutter_of_columns_next_to(const std::vector<ProjectedItem>& items,
                                      const std::vector<size_t>& indices, float pos, float M) {
  std::vector<size_t> side[2];
  if (!sides_of_white(items, indices, pos, side) || side[0].empty() || side[1].empty()) return false;
  auto X = [&](size_t i) -> const TextItem& { return items[i].item; };
  const float row_tol = std::max(0.5f * M, 2.0f), em = std::max(M, 1.0f);
  const auto [lo, hi] = x_extent(items, indices);
  const float starts[2] = {x_extent(items, side[0]).first, x_extent(items, side[1]).first};
  // Two lines of prose across one of the region's sides, edge to edge.
  bool prose = false;
  for (const auto& s : side) {
    const auto [l, r] = x_extent(items, s);
    size_t full = 0;
    for (const auto& row : rows_by_top(items, s, row_tol)) {
      const auto [a, e] = x_extent(items, row);
      full += a <= l + 2 * em && e >= r - 2 * em && prose_line(items, row, M, 30);
    }
    prose = prose || full >= 2;
  }
  if (!prose) return false;
  float top = std::numeric_limits<float>::infinity(), foot = -top;
  std::vector<char> inside(items.size(), 0);
  for (size_t i : indices) {
    inside[i] = 1;
    top = fmin_nan(top, X(i).y);
    foot = fmax_nan(foot, X(i).y + std::max(X(i).height, 0.0f));
  }
  std::vector<size_t> over, under;
  for (size_t i = 0; i < items.size(); ++i) {
    const auto& it = X(i);
    const float end = it.x + std::max(it.width, 0.0f);
    if (inside[i] || !std::isfinite(it.x) || end < lo || it.x > hi) continue;
    if (it.y + std::max(it.height, 0.0f) <= top + row_tol)
      over.push_back(i);
    else if (it.y >= foot - row_tol)
      under.push_back(i);
  }
  // The rows next to the region, nearest first, up to one across the
  // white or a white of more than a few lines.
  auto columns_at = [&](const std::vector<size_t>& part, bool upward) {
    auto rows = rows_by_top(items, part, row_tol);
    if (upward) std::reverse(rows.begin(), rows.end());
    const float inf = std::numeric_limits<float>::infinity();
    float first[2] = {inf, inf}, last[2] = {-inf, -inf};
    std::vector<std::pair<float, bool>> lines[2];  // (end, prose)
    float edge = upward ? top : foot;
    for (const auto& row : rows) {
      const float row_top = X(row.front()).y, row_end = row_foot(items, row);
      if ((upward ? edge - row_end : row_top - edge) > 6 * em) break;
      if (std::any_of(row.begin(), row.end(), [&](size_t i) {
            return X(i).x < starts[1] - em && X(i).x + std::max(X(i).width, 0.0f) > starts[1] + em;
          }))
        break;
      edge = upward ? row_top : row_end;
      std::vector<size_t> piece[2];
      for (size_t i : row) piece[X(i).x >= starts[1] - em ? 1 : 0].push_back(i);
      for (int k = 0; k < 2; ++k) {
        if (piece[k].empty()) continue;
        const auto [a, e] = x_extent(items, piece[k]);
        first[k] = std::min(first[k], a);
        last[k] = std::max(last[k], e);
        lines[k].push_back({e, prose_line(items, piece[k], M, 15)});
      }
    }
    for (int k = 0; k < 2; ++k) {
      const size_t full = size_t(std::count_if(lines[k].begin(), lines[k].end(), [&](const auto& l) {
        return l.second && l.first >= last[k] - 2 * em;
      }));
      if (full < 6) return false;
    }
    const float w0 = last[0] - first[0], w1 = last[1] - first[1];
    return std::fabs(first[0] - starts[0]) <= 2 * em && std::fabs(first[1] - starts[1]) <= 2 * em &&
           first[1] - last[0] <= 4 * em && std::min(w0, w1) >= 0.8f * std::max(w0, w1);
  };
  return columns_at(over, true) || columns_at(under, false);
}

// A side's rows holding letters or figures, and how many of them open in
// typewriter type: a listing's rows mostly do, prose's do not.
static std::pair<size_t, size_t> typed_rows(const std::vector<ProjectedItem>& items,
                                            const std::vector<size_t>& s, float row_tol) {
  auto X = [&](size_t i) -> const TextItem& { return items[i].item; };
  size_t typed = 0, worded = 0;
  for (auto row : rows_by_top(items, s, row_tol)) {
    std::stable_sort(row.begin(), row.end(), [&](size_t a, size_t b) { return total_less(X(a).x, X(b).x); });
    const auto first =
        std::find_if(row.begin(), row.end(), [&](size_t i) { return letter_digit_count(X(i).text) > 0; });
    if (first == row.end()) continue;
    ++worded;
    typed += mostly_typewriter(X(*first));
  }
  return {typed, worded};
}

// A column of justified prose beside one that is mostly a listing (a
// journal's page setting a style file's code in a column, its changed
// lines marked by an arrow near the column's edge): the code's short lines
// fill little of their column and the arrows make a further column of
// starts, so the region looks like a sparse table. The listing's side
// opens a dozen rows or more in typewriter type, two in three of its rows
// of letters, and reaches about as far across as the prose beside it; a
// table's column of commands beside their descriptions is narrower than
// they are, and a table's rows of names in typewriter type are no prose.
static bool prose_beside_listing(const std::vector<ProjectedItem>& items, const std::vector<size_t>& indices,
                                 float pos, float M) {
  std::vector<size_t> side[2];
  if (!sides_of_white(items, indices, pos, side)) return false;
  const float row_tol = std::max(0.5f * M, 2.0f);
  auto listing_width = [&](const std::vector<size_t>& s) -> std::optional<float> {
    const auto [typed, worded] = typed_rows(items, s, row_tol);
    if (typed < 12 || 3 * typed < 2 * worded) return std::nullopt;
    const auto [lo, hi] = x_extent(items, s);
    return hi - lo;
  };
  for (int p = 0; p < 2; ++p)
    if (const auto prose = justified_prose_width(items, side[p], M, true))
      if (const auto listing = listing_width(side[1 - p]); listing && *listing >= 0.8f * *prose) return true;
  return false;
}

// A listing beside what it typesets, a rule drawn down the white between
// them (a manual's example in two boxes): the result's lines (a title
// centred over verse whose lines hang their overflow) fill little of their
// side and the words of a narrow justified line stand apart, so the two
// sides look like a table's sparse columns. One side is six rows or more of letters,
// two in three of them opening in typewriter type; the other three rows of
// words or more, none of them in typewriter type; the rule, no grid's, runs
// beside both from their first row to their last; the listing's rows step
// down at one pitch; and the rows of the two sides seldom stand level, as
// a table's cells on either side of its rule (commands beside what they
// do) always do.
static bool listing_beside_result_across_rule(const std::vector<ProjectedItem>& items,
                                              const std::vector<size_t>& indices, float pos, float M,
                                              const std::vector<Rect>& column_rules) {
  std::vector<size_t> side[2];
  if (!sides_of_white(items, indices, pos, side) || side[0].empty() || side[1].empty()) return false;
  auto X = [&](size_t i) -> const TextItem& { return items[i].item; };
  const float row_tol = std::max(0.5f * M, 2.0f);
  const auto [l0, l1] = x_extent(items, side[0]);
  const float r0 = x_extent(items, side[1]).first;
  // A listing's long line may run a little past the rule; a row out of the
  // rule's reach at most (the page's number under it).
  const bool ruled = std::any_of(column_rules.begin(), column_rules.end(), [&](const Rect& r) {
    if (!(r.x >= l1 - 2 * M && r.x > l0 && r.x <= r0 + 0.5f)) return false;
    std::vector<size_t> off;
    for (size_t i : indices)
      if (const float mid = X(i).y + std::max(X(i).height, 0.0f) / 2;
          !(mid >= r.y - M && mid <= r.y + r.height + M))
        off.push_back(i);
    return rows_by_top(items, off, row_tol).size() <= 1;
  });
  if (!ruled) return false;
  const auto [typed0, worded0] = typed_rows(items, side[0], row_tol);
  const auto [typed1, worded1] = typed_rows(items, side[1], row_tol);
  auto listing = [](size_t typed, size_t worded) { return typed >= 6 && 3 * typed >= 2 * worded; };
  auto result = [](size_t typed, size_t worded) { return worded >= 3 && typed == 0; };
  int source = -1;
  if (listing(typed0, worded0) && result(typed1, worded1)) source = 0;
  if (listing(typed1, worded1) && result(typed0, worded0)) source = 1;
  // The listing steps down at one pitch, as a table's first column beside
  // cells of many lines set on their middles does not.
  if (source < 0 || !even_line_pitch(items, side[source], row_tol)) return false;
  return rows_seldom_pair(items, side[0], side[1], M, row_tol);
}

// A listing beside the table it typesets (a manual's example: the ruled
// table on one side, its source on the other). The table's short cells
// fill little of their side, so the two look like one sparse table, and
// read across, each line of the source runs into a row of cells. The
// listing's side is six rows or more, every one of them opening in
// typewriter type, stepping down at one pitch; the other side holds no
// row in typewriter type and is ruled as a table: a grid round two of its
// rows or more, or a rule down between its cells beside two of its rows
// or more (a grid open at its sides is no grid, its upright rules are the
// page's), no rule of it reaching the listing; and the two sides step
// down at pitches of their own, or their rows seldom stand level, as a
// table's cells either side of a column never fail to.
static bool listing_beside_ruled_table(const std::vector<ProjectedItem>& items,
                                       const std::vector<size_t>& indices, float pos, float M,
                                       const std::vector<GridRules>& grids,
                                       const std::vector<Rect>& column_rules) {
  std::vector<size_t> side[2];
  if (!sides_of_white(items, indices, pos, side) || side[0].empty() || side[1].empty()) return false;
  auto X = [&](size_t i) -> const TextItem& { return items[i].item; };
  const float row_tol = std::max(0.5f * M, 2.0f);
  const auto [typed0, worded0] = typed_rows(items, side[0], row_tol);
  const auto [typed1, worded1] = typed_rows(items, side[1], row_tol);
  int source = -1;
  if (typed0 >= 6 && typed0 == worded0 && worded1 >= 3 && typed1 == 0) source = 0;
  if (typed1 >= 6 && typed1 == worded1 && worded0 >= 3 && typed0 == 0) source = 1;
  if (source < 0 || !even_line_pitch(items, side[source], row_tol)) return false;
  const auto& table = side[1 - source];
  const auto [t0, t1] = x_extent(items, table);
  const auto [s0, s1] = x_extent(items, side[source]);
  auto clear_of_listing = [&](const Rect& r) {
    return source == 1 ? r.x + r.width < s0 - 0.5f * M : r.x > s1 + 0.5f * M;
  };
  // How many of the table side's rows stand within `r`'s height.
  auto rows_within = [&](float x0, float x1, float y0, float y1) {
    std::vector<size_t> held;
    for (size_t i : table) {
      const float cx = X(i).x + std::max(X(i).width, 0.0f) / 2, cy = X(i).y + std::max(X(i).height, 0.0f) / 2;
      if (cx >= x0 && cx <= x1 && cy >= y0 && cy <= y1) held.push_back(i);
    }
    return rows_by_top(items, held, row_tol).size();
  };
  const float inf = std::numeric_limits<float>::infinity();
  const bool gridded = std::any_of(grids.begin(), grids.end(), [&](const GridRules& g) {
    if (g.horizontal.size() < 2 || g.vertical.empty()) return false;
    float gx0 = inf, gx1 = -inf, gy0 = inf, gy1 = -inf;
    for (const auto* rules : {&g.horizontal, &g.vertical})
      for (const Rect& r : *rules) {
        if (!clear_of_listing(r)) return false;
        gx0 = std::min(gx0, r.x), gx1 = std::max(gx1, r.x + r.width);
        gy0 = std::min(gy0, r.y), gy1 = std::max(gy1, r.y + r.height);
      }
    return gx0 < t1 && t0 < gx1 && rows_within(gx0, gx1, gy0, gy1) >= 2;
  });
  const bool parted = std::any_of(column_rules.begin(), column_rules.end(), [&](const Rect& r) {
    return r.x > t0 + M && r.x < t1 - M && clear_of_listing(r) &&
           rows_within(-inf, inf, r.y, r.y + r.height) >= 2;
  });
  return (gridded || parted) && (set_at_own_pitches(items, side[0], side[1], row_tol) ||
                                 rows_seldom_pair(items, side[0], side[1], M, row_tol));
}

// Whether a table's rule is drawn across the white at `pos` between `top`
// and `foot`: its cells are set on their middles, whatever heights their
// lines stand at.
// Whether a horizontal rule drawn across the white at `pos`, between `top`
// and `foot`, meets `counts` (any such rule, where none is given).
template <typename Pred>
static bool ruled_across(const std::vector<GridRules>& grids, float pos, float top, float foot, Pred counts) {
  return std::any_of(grids.begin(), grids.end(), [&](const GridRules& g) {
    return std::any_of(g.horizontal.begin(), g.horizontal.end(), [&](const Rect& r) {
      return r.x < pos - 1.0f && r.x + r.width > pos + 1.0f && r.y > top && r.y < foot && counts(r);
    });
  });
}
static bool ruled_across(const std::vector<GridRules>& grids, float pos, float top, float foot) {
  return ruled_across(grids, pos, top, foot, [](const Rect&) { return true; });
}

// Two lists set side by side (a list in two columns, each item a line or
// two), each column filled apart: no table, however sparse the two look.
// Both sides are lists, their bullets down one edge and their items'
// further lines hung after them, and the rows do not pair up across the
// gap at `pos`: the lines that meet across it mostly sit at other heights,
// as a table's cells in a row never do, or an item of one side meets a
// further line of the other's. Lines at the text's size only (a subscript
// hangs beside its own line), and no rule drawn across the white.
static bool lists_side_by_side(const std::vector<ProjectedItem>& items, const std::vector<size_t>& indices,
                               float pos, float M, const std::vector<GridRules>& grids) {
  auto X = [&](size_t i) -> const TextItem& { return items[i].item; };
  std::vector<size_t> left, right;
  float top = std::numeric_limits<float>::infinity(), foot = -top;
  for (size_t i : indices) {
    const auto& it = X(i);
    if (it.text.empty() || !std::isfinite(it.x) || !(it.height >= std::max(0.7f * M, 3.5f))) continue;
    if (it.x + it.width <= pos)
      left.push_back(i);
    else if (it.x >= pos)
      right.push_back(i);
    else
      return false;
    top = std::min(top, it.y);
    foot = std::max(foot, it.y + it.height);
  }
  if (left.size() < 4 || right.size() < 4) return false;
  if (ruled_across(grids, pos, top, foot)) return false;
  auto bullet = [&](size_t i) {
    std::string_view t = X(i).text;
    for (std::string_view b : {"\u2022", "\u25E6", "\u25AA", "\u2023"})
      if (t.starts_with(b)) return true;
    return false;
  };
  auto list = [&](const std::vector<size_t>& side) {
    std::optional<float> at;
    size_t bullets = 0;
    for (size_t i : side)
      if (bullet(i)) {
        if (at && std::fabs(*at - X(i).x) > 1.0f) return false;
        at = X(i).x;
        ++bullets;
      }
    if (bullets < 3) return false;
    // A piece further along a line (a mass after its particle) opens none.
    auto further = [&](size_t i) {
      return std::any_of(side.begin(), side.end(), [&](size_t k) {
        return X(k).x < X(i).x && X(k).y < X(i).y + X(i).height && X(i).y < X(k).y + X(k).height;
      });
    };
    return std::all_of(side.begin(), side.end(), [&](size_t i) {
      return bullet(i) || (X(i).x > *at + 1.0f && X(i).x <= *at + 3.0f * M) || further(i);
    });
  };
  if (!list(left) || !list(right)) return false;
  size_t staggered = 0, level = 0, unmatched = 0;
  for (size_t a : left)
    for (size_t b : right) {
      const auto &A = X(a), &B = X(b);
      float overlap = std::min(A.y + A.height, B.y + B.height) - std::max(A.y, B.y);
      if (!(overlap > 0.25f * std::min(A.height, B.height))) continue;
      bool same = std::fabs(A.y - B.y) <= 0.2f * M || std::fabs(A.y + A.height - B.y - B.height) <= 0.2f * M;
      ++(same ? level : staggered);
      if (bullet(a) != bullet(b)) ++unmatched;
    }
  if (env_switch("STRATA_DEBUG_XY"))
    diagnostic_printf(
        "[xy lists] side by side at %.1f: %zu lines staggered, %zu level, %zu items beside further lines\n",
        pos, staggered, level, unmatched);
  return unmatched >= 2 || staggered > level;
}

// Two columns of entries side by side (a CV's degrees beside its posts,
// each a head over a line or two), each filled on its own: no table,
// however little of their columns their short lines fill. Six lines at the
// text's size on each side at the least, most of them words, no rule drawn
// across the white at `pos`, and no more than one line in four of the
// side with fewer sits level with a line of the other, as a table's cells
// in a row nearly all do (lines at pitches of their own meet that often by
// chance, heads set from one top among them).
static bool entries_side_by_side(const std::vector<ProjectedItem>& items, const std::vector<size_t>& indices,
                                 float pos, float M, const std::vector<GridRules>& grids,
                                 const std::vector<Rect>& blocking, bool dbg) {
  std::vector<size_t> side[2];
  if (!sides_of_white(items, indices, pos, side)) return false;
  auto X = [&](size_t i) -> const TextItem& { return items[i].item; };
  float top = std::numeric_limits<float>::infinity(), foot = -top;
  for (auto& s : side) {
    std::erase_if(s,
                  [&](size_t i) { return X(i).text.empty() || !(X(i).height >= std::max(0.7f * M, 3.5f)); });
    for (size_t i : s) {
      top = std::min(top, X(i).y);
      foot = std::max(foot, X(i).y + X(i).height);
    }
  }
  // Five lines on a side (a letter's address block beside its sender's)
  // pass where they make one block, each line under the one before, none
  // sits level with a line of the other side but each stands beside one,
  // their heights overlapping: a table's label beside a cell of many lines
  // stands level with its first or alone beside the middle ones.
  if (side[0].size() < 5 || side[1].size() < 5) return false;
  // A rule drawn across the white between rows of both sides is a table's;
  // one over a side's every line (a page's head band ruled off over the
  // columns) parts no rows.
  auto parts_rows = [&](const Rect& r) {
    auto above = [&](const std::vector<size_t>& s) {
      return std::any_of(s.begin(), s.end(), [&](size_t i) { return X(i).y + X(i).height <= r.y; });
    };
    auto below = [&](const std::vector<size_t>& s) {
      return std::any_of(s.begin(), s.end(), [&](size_t i) { return X(i).y >= r.y; });
    };
    return above(side[0]) && above(side[1]) && below(side[0]) && below(side[1]);
  };
  if (ruled_across(grids, pos, top, foot, parts_rows)) return false;
  // Lines of words in a text face, two in three on each side: a formula's
  // pieces, a drawing's labels and a listing beside its picture are none.
  for (const auto& s : side) {
    const auto worded = std::count_if(s.begin(), s.end(), [&](size_t i) {
      return letter_count(X(i).text) >= 4 && !mostly_typewriter(X(i));
    });
    if (3 * static_cast<size_t>(worded) < 2 * s.size()) return false;
  }
  const auto& fewer = side[0].size() <= side[1].size() ? side[0] : side[1];
  const auto& more = &fewer == &side[0] ? side[1] : side[0];
  size_t level = 0;
  for (size_t a : fewer)
    level += std::any_of(more.begin(), more.end(), [&](size_t b) {
      const auto &A = X(a), &B = X(b);
      return std::fabs(A.y - B.y) <= 0.2f * M || std::fabs(A.y + A.height - B.y - B.height) <= 0.2f * M;
    });
  // A side set on a panel of its own (a CV's shaded sidebar, its lines
  // centred on it) is a column whatever its lines' heights: the box holds
  // every line of that side and stops short of the white, and no line of
  // the other side stands in it. Its lines, at the other side's pitch, meet
  // that side's level more often by chance, one in three; a table's
  // cells in a row nearly all do.
  auto inside = [&](size_t i, const Rect& r) {
    const auto& it = X(i);
    return it.x >= r.x - 1 && it.x + std::max(it.width, 0.0f) <= r.x + r.width + 1 && it.y >= r.y - 1 &&
           it.y + std::max(it.height, 0.0f) <= r.y + r.height + 1;
  };
  auto meets = [&](size_t i, const Rect& r) {
    const auto& it = X(i);
    return it.x < r.x + r.width && it.x + std::max(it.width, 0.0f) > r.x && it.y < r.y + r.height &&
           it.y + std::max(it.height, 0.0f) > r.y;
  };
  bool panel = false;
  for (int k = 0; k < 2 && !panel; ++k)
    panel = std::any_of(blocking.begin(), blocking.end(), [&](const Rect& r) {
      const bool short_of_white = k == 0 ? r.x + r.width <= pos : r.x >= pos;
      return short_of_white &&
             std::all_of(side[k].begin(), side[k].end(), [&](size_t i) { return inside(i, r); }) &&
             std::none_of(side[1 - k].begin(), side[1 - k].end(), [&](size_t i) { return meets(i, r); });
    });
  if (dbg)
    diagnostic_printf("[xy entries] side by side at %.1f: %zu and %zu lines, %zu level%s\n", pos,
                      side[0].size(), side[1].size(), level, panel ? ", one side on a panel" : "");
  if (fewer.size() < 6) {
    std::vector<size_t> block = fewer;
    std::stable_sort(block.begin(), block.end(),
                     [&](size_t a, size_t b) { return total_less(X(a).y, X(b).y); });
    for (size_t k = 1; k < block.size(); ++k)
      if (!(X(block[k]).y - X(block[k - 1]).y <= 1.5f * std::max(X(block[k]).height, X(block[k - 1]).height)))
        return false;
    return level == 0 && std::all_of(fewer.begin(), fewer.end(), [&](size_t a) {
             return std::any_of(more.begin(), more.end(), [&](size_t b) {
               return std::min(X(a).y + X(a).height, X(b).y + X(b).height) > std::max(X(a).y, X(b).y);
             });
           });
  }
  return (panel ? 2 : 4) * level <= fewer.size();
}

// A numbered list balanced over two columns (a sheet of exercises set in
// multicols), either side of a white at `pos` that no piece crosses: each
// side opens at one top with an item's number ("1. Quale ..."), the
// numbers opening pieces at a side's left edge step by one down it, and the
// right side's first follows the left side's last. On one grid of
// baselines the columns' lines sit level as a table's cells in a row do;
// a table's columns number no run of items across them.
static bool numbered_list_over_two_columns(const std::vector<ProjectedItem>& items,
                                           const std::vector<size_t>& indices, float pos, float M) {
  std::vector<size_t> side[2];
  if (!sides_of_white(items, indices, pos, side)) return false;
  auto X = [&](size_t i) -> const TextItem& { return items[i].item; };
  // The number an item opens with: up to three digits, a stop or a
  // parenthesis, then a space.
  auto item_number = [&](size_t i) -> std::optional<long> {
    const std::string_view t = trim(X(i).text);
    size_t d = 0;
    while (d < t.size() && d < 4 && t[d] >= '0' && t[d] <= '9') ++d;
    if (d == 0 || d > 3 || d + 1 >= t.size() || (t[d] != '.' && t[d] != ')') || t[d + 1] != ' ')
      return std::nullopt;
    return std::stol(std::string(t.substr(0, d)));
  };
  std::vector<long> numbers[2];
  float tops[2] = {0, 0};
  for (int k = 0; k < 2; ++k) {
    std::erase_if(side[k], [&](size_t i) { return trim(X(i).text).empty() || !std::isfinite(X(i).x); });
    if (count_lines(items, side[k], M) < 2) return false;
    std::stable_sort(side[k].begin(), side[k].end(),
                     [&](size_t a, size_t b) { return total_less(X(a).y, X(b).y); });
    float edge = std::numeric_limits<float>::infinity();
    for (size_t i : side[k]) edge = std::min(edge, X(i).x);
    tops[k] = X(side[k].front()).y;
    bool first = true;
    for (size_t i : side[k]) {
      if (std::fabs(X(i).x - edge) > 1.0f) continue;
      auto n = item_number(i);
      // The side's first piece at its edge, at its top, is an item.
      if (first && (!n || std::fabs(X(i).y - tops[k]) > 0.2f * M)) return false;
      first = false;
      if (!n) continue;
      if (!numbers[k].empty() && *n != numbers[k].back() + 1) return false;
      numbers[k].push_back(*n);
    }
  }
  return std::fabs(tops[0] - tops[1]) <= 0.2f * M && numbers[1].front() == numbers[0].back() + 1;
}

// Two texts set side by side, one the other's translation (a manual's
// French beside its English), either side of a white at `pos` that no
// piece crosses: each side a column of its own, a text measure wide (20
// ems or more, the two about as wide), most of its lines flush at its left
// edge (a list's items set in a little), and on one side a word broken
// over a line's end, its first part closing a line with a hyphen and the
// next line of that side opening in small letters with the rest ("réper-"
// over "toire personnel."). A few such lines stand level across the white
// as a table's cells do, but a table's cells are seldom a measure wide on
// both sides; its columns are read down, each its own text.
static bool parallel_texts_side_by_side(const std::vector<ProjectedItem>& items,
                                        const std::vector<size_t>& indices, float pos, float M) {
  std::vector<size_t> side[2];
  if (!sides_of_white(items, indices, pos, side)) return false;
  auto X = [&](size_t i) -> const TextItem& { return items[i].item; };
  const float em = std::max(M, 1.0f), row_tol = std::max(0.5f * M, 2.0f);
  float widths[2] = {0, 0};
  bool broken = false;
  for (int k = 0; k < 2; ++k) {
    std::erase_if(side[k], [&](size_t i) { return trim(X(i).text).empty() || !std::isfinite(X(i).x); });
    if (side[k].empty()) return false;
    const auto [lo, hi] = x_extent(items, side[k]);
    widths[k] = hi - lo;
    const auto rows = rows_by_top(items, side[k], row_tol);
    if (rows.size() < 3) return false;
    size_t flush = 0;
    for (size_t r = 0; r < rows.size(); ++r) {
      size_t first = rows[r].front(), last = rows[r].front();
      for (size_t i : rows[r]) {
        if (X(i).x < X(first).x) first = i;
        if (X(i).x > X(last).x) last = i;
      }
      flush += std::fabs(X(first).x - lo) <= em;
      if (r + 1 == rows.size()) continue;
      const std::string_view end = trim(X(last).text);
      if (end.size() < 3 || end.back() != '-') continue;
      const char32_t before = last_char(end.substr(0, end.size() - 1));
      if (!is_lower(before)) continue;
      size_t next = rows[r + 1].front();
      for (size_t i : rows[r + 1])
        if (X(i).x < X(next).x) next = i;
      // The next line straight under, at the line's pitch, not past a
      // paragraph's white or a head.
      const float pitch = X(next).y - X(first).y;
      broken = broken || (is_lower(first_char(trim(X(next).text))) && std::fabs(X(next).x - lo) <= em &&
                          pitch > 0 && pitch <= 2.0f * std::max(X(first).height, em));
    }
    if (2 * flush < rows.size()) return false;
  }
  const auto [narrow, wide] = std::minmax(widths[0], widths[1]);
  return broken && narrow >= 20.0f * em && narrow >= 0.8f * wide;
}

// Two columns of entries run to their page numbers (a package's change
// history balanced over two short columns, each change hung under its
// version and its dot leaders run to its page), either side of a white at
// `pos` that no piece crosses: the columns' lines meet level across the
// white as often as not, and their leaders, numbers and versions stand as
// pieces of their own, as a table's cells do, but each side's entries end
// flush at that side's own right edge, three at the least on the two
// sides, and two in three of each side's lines are words (a word in a text
// face, or an entry's last line, its leaders run to its number). A table's
// column of page numbers has no column of words beyond it, and no rule is
// drawn across the white.
static bool leadered_entries_side_by_side(const std::vector<ProjectedItem>& items,
                                          const std::vector<size_t>& indices, float pos, float M,
                                          const std::vector<GridRules>& grids) {
  std::vector<size_t> side[2];
  if (!sides_of_white(items, indices, pos, side)) return false;
  auto X = [&](size_t i) -> const TextItem& { return items[i].item; };
  auto end = [&](size_t i) { return X(i).x + std::max(X(i).width, 0.0f); };
  const float row_tol = std::max(0.5f * M, 2.0f);
  float top = std::numeric_limits<float>::infinity(), foot = -top;
  size_t entries = 0;
  for (auto& s : side) {
    std::erase_if(s, [&](size_t i) { return trim(X(i).text).empty() || !std::isfinite(X(i).x); });
    if (s.empty()) return false;
    float edge = -std::numeric_limits<float>::infinity();
    for (size_t i : s) {
      edge = std::max(edge, end(i));
      top = std::min(top, X(i).y);
      foot = std::max(foot, X(i).y + std::max(X(i).height, 0.0f));
    }
    auto rows = rows_by_top(items, s, row_tol);
    if (rows.size() < 4) return false;
    size_t worded = 0, ends = 0;
    for (auto& row : rows) {
      std::stable_sort(row.begin(), row.end(),
                       [&](size_t a, size_t b) { return total_less(X(a).x, X(b).x); });
      const bool entry_end =
          row.size() >= 2 && folio_numeral(X(row.back()).text) && dot_leader(X(row[row.size() - 2]).text);
      if (entry_end) {
        // Its number flush at the side's edge: none stands short of it.
        if (std::fabs(end(row.back()) - edge) > 1.0f) return false;
        ++ends;
      }
      worded += entry_end || std::any_of(row.begin(), row.end(), [&](size_t i) {
                  return letter_count(X(i).text) >= 4 && !mostly_typewriter(X(i));
                });
    }
    if (ends == 0 || 3 * worded < 2 * rows.size()) return false;
    entries += ends;
  }
  return entries >= 3 && !ruled_across(grids, pos, top, foot);
}

// An index's letter groups in two columns either side of a white at `pos`
// that no piece crosses: each side's lines a group's head (a capital
// alone, "A") or an entry, a term and its page references after a space
// ("apatosaurus 2", "Triassic 2, 3"), a head and an entry at the least on
// each side. Their rows meet level across the white as a table's do, but
// read across they run the groups' heads and their entries together.
static bool letter_groups_side_by_side(const std::vector<ProjectedItem>& items,
                                       const std::vector<size_t>& indices, float pos, float M) {
  std::vector<size_t> side[2];
  if (!sides_of_white(items, indices, pos, side)) return false;
  const float row_tol = std::max(0.5f * M, 2.0f);
  for (auto& s : side) {
    size_t heads = 0, entries = 0;
    for (auto& row : rows_by_top(items, s, row_tol)) {
      std::stable_sort(row.begin(), row.end(),
                       [&](size_t a, size_t b) { return total_less(items[a].item.x, items[b].item.x); });
      const std::string t(trim(row_text(items, row)));
      if (lone_capital(t)) {
        ++heads;
      } else if (letter_count(t) >= 2 && is_alpha(first_char(t)) && entry_with_references(t)) {
        ++entries;
      } else {
        return false;
      }
    }
    if (heads == 0 || entries == 0) return false;
  }
  return true;
}

// A block of two sides set between paragraphs that run across the region
// (a source beside what it prints, white over and under the pair): where
// the region's widest white leaves a single line on one side, nothing cuts
// it out, and its two sides read across, row by row. Where to cut, at the
// white over the first such block (under it when it opens the region);
// none when no block of the region parts at an upright white that lines
// over or under it cross, three lines or more of words on each side.
static std::optional<float> white_by_block_of_two_sides(const std::vector<ProjectedItem>& items,
                                                        const std::vector<size_t>& indices, float M,
                                                        float row_tol, const std::vector<Rect>& blocking) {
  auto X = [&](size_t i) -> const TextItem& { return items[i].item; };
  auto rows = rows_by_top(items, indices, row_tol);
  if (rows.size() < 5) return std::nullopt;
  // Rows run into blocks while the white between them is under a line's
  // height.
  struct Block {
    std::vector<size_t> pieces;
    float top, foot;
  };
  std::vector<Block> blocks;
  for (const auto& row : rows) {
    float top = std::numeric_limits<float>::infinity();
    for (size_t i : row) top = fmin_nan(top, X(i).y);
    const float foot = row_foot(items, row);
    if (!std::isfinite(top) || !std::isfinite(foot)) return std::nullopt;
    if (blocks.empty() || top - blocks.back().foot >= std::max(M, 2.0f)) {
      blocks.push_back(Block{row, top, foot});
    } else {
      blocks.back().pieces.insert(blocks.back().pieces.end(), row.begin(), row.end());
      blocks.back().foot = std::max(blocks.back().foot, foot);
    }
  }
  if (blocks.size() < 3) return std::nullopt;
  auto worded_lines = [&](const std::vector<size_t>& side) {
    std::vector<size_t> worded;
    for (size_t i : side)
      if (letter_count(X(i).text) >= 2) worded.push_back(i);
    return count_lines(items, worded, M);
  };
  for (size_t b = 0; b < blocks.size(); ++b) {
    const auto& block = blocks[b];
    const auto [lo, hi] = x_extent(items, block.pieces);
    const Rect r{lo, block.top, std::max(hi - lo, 0.0f), std::max(block.foot - block.top, 0.0f)};
    auto v = projection_cut_search(items, block.pieces, r, Axis::Vertical, M, blocking);
    if (!v || v->axis != Axis::Vertical) continue;
    const float g = v->pos;
    auto crosses = [&](size_t i) { return crosses_gap(items[i], g); };
    if (std::any_of(block.pieces.begin(), block.pieces.end(), crosses)) continue;
    std::vector<size_t> left, right;
    for (size_t i : block.pieces) (X(i).x < g ? left : right).push_back(i);
    if (worded_lines(left) < 3 || worded_lines(right) < 3) continue;
    // A source in typewriter type beside what it prints in the text's
    // face. Two listings side by side, or a listing's column of comments,
    // part as listings do; two sides of words or a formula's cases beside
    // their conditions are the region's own rows.
    auto typed = [&](const std::vector<size_t>& side) {
      return static_cast<size_t>(
          std::count_if(side.begin(), side.end(), [&](size_t i) { return mostly_typewriter(X(i)); }));
    };
    const size_t typed_left = typed(left), typed_right = typed(right);
    const bool source_left = typed_left == left.size() && 4 * typed_right <= right.size();
    if (!source_left && !(typed_right == right.size() && 4 * typed_left <= left.size())) continue;
    // What it prints says again most of the source's words: a table's
    // names in typewriter type beside what each does share few.
    std::set<std::u32string> source_words;
    size_t printed = 0, said_again = 0;
    for (int pass = 0; pass < 2; ++pass)
      for (size_t i : (pass == 0) == source_left ? left : right) {
        std::u32string word;
        auto end_word = [&] {
          if (word.size() >= 3) {
            if (pass == 0)
              source_words.insert(word);
            else
              ++printed, said_again += source_words.count(word);
          }
          word.clear();
        };
        for (char32_t c : utf8_decode(to_lower(X(i).text))) {
          if (is_alpha(c))
            word += c;
          else
            end_word();
        }
        end_word();
      }
    if (printed < 5 || 2 * said_again < printed) continue;
    // Lines across the white elsewhere, the pair set within their measure:
    // notes out in the margin beside the text stand outside it.
    float across_lo = std::numeric_limits<float>::infinity(), across_hi = -across_lo;
    for (size_t k = 0; k < blocks.size(); ++k)
      if (k != b)
        for (size_t i : blocks[k].pieces)
          if (crosses(i)) {
            across_lo = std::min(across_lo, X(i).x);
            across_hi = std::max(across_hi, X(i).x + std::max(X(i).width, 0.0f));
          }
    if (!(across_lo <= lo + M && hi <= across_hi + M)) continue;
    return b > 0 ? 0.5f * (blocks[b - 1].foot + block.top) : 0.5f * (block.foot + blocks[b + 1].top);
  }
  return std::nullopt;
}

// Lines of prose over (or a line under) a listing and what stands beside
// it (an example's output beside its source, introduced by a sentence set
// across both): the white between the two runs down every row but theirs.
// Where to cut the lines off, so that the two can be parted; none when the
// region is anything else. Only a numbered source beside its output: a
// table's head over its columns stays with them.
std::optional<float> prose_edge_over_listing(const std::vector<ProjectedItem>& items,
                                             const std::vector<size_t>& indices, Rect bbox, float M,
                                             float row_tol, const std::vector<Rect>& blocking) {
  auto rows = rows_by_top(items, indices, row_tol);
  if (rows.size() < 4) return std::nullopt;
  auto X = [&](size_t i) -> const TextItem& { return items[i].item; };
  auto code = [&](size_t i) { return item_style(X(i)).code; };
  auto number = [&](size_t i) { return is_line_number_text(trim(X(i).text)); };
  // Lines off the top (a heading and its paragraph over the sentence), the
  // line off the foot, or both (a heading under the pair): the top ones are
  // cut off first.
  for (size_t top = 0; top <= std::min<size_t>(6, rows.size() - 3); ++top)
    for (int foot = 0; foot < 2; ++foot) {
      bool top_off = top > 0, foot_off = foot == 1;
      if (!top_off && !foot_off) continue;
      if (rows.size() < top + foot + 3) continue;
      const auto& edge = top_off ? rows[top - 1] : rows.back();
      std::vector<size_t> edges;
      for (size_t r = 0; r < top; ++r) edges.insert(edges.end(), rows[r].begin(), rows[r].end());
      if (foot_off) edges.insert(edges.end(), rows.back().begin(), rows.back().end());
      // A name in typewriter type inside a sentence leaves it prose; a row
      // all in it is the listing's own.
      const bool edge_code = std::any_of(edges.begin(), edges.end(), code);
      bool edge_listing = false;
      for (size_t r = 0; r < rows.size(); ++r)
        if (r < top || (foot_off && r + 1 == rows.size()))
          edge_listing = edge_listing || std::all_of(rows[r].begin(), rows[r].end(), code);
      if (edge_listing) continue;
      std::vector<size_t> rest;
      for (size_t r = top; r < (foot_off ? rows.size() - 1 : rows.size()); ++r)
        rest.insert(rest.end(), rows[r].begin(), rows[r].end());
      float inf = std::numeric_limits<float>::infinity();
      float edge_top = inf, edge_bottom = -inf, rest_top = inf, rest_bottom = -inf;
      for (size_t i : edge) {
        edge_top = fmin_nan(edge_top, X(i).y);
        edge_bottom = fmax_nan(edge_bottom, X(i).y + std::max(X(i).height, 0.0f));
      }
      for (size_t i : rest) {
        rest_top = fmin_nan(rest_top, X(i).y);
        rest_bottom = fmax_nan(rest_bottom, X(i).y + std::max(X(i).height, 0.0f));
      }
      if (top_off ? !(edge_bottom < rest_top) : !(rest_bottom < edge_top)) continue;
      Rect rrect{bbox.x, rest_top, bbox.width, std::max(rest_bottom - rest_top, 0.0f)};
      auto v = projection_cut_search(items, rest, rrect, Axis::Vertical, M, blocking);
      if (!v) continue;
      float g = v->pos;
      auto crosses = [&](size_t i) { return crosses_gap(items[i], g); };
      if (std::none_of(edges.begin(), edges.end(), crosses) || std::any_of(rest.begin(), rest.end(), crosses))
        continue;
      std::vector<size_t> left, right;
      for (size_t i : rest) (X(i).x < g ? left : right).push_back(i);
      if ((count_lines(items, left, M) < 2 || count_lines(items, right, M) < 2) &&
          !numbered_line_beside_listing(items, left, right, row_tol))
        continue;
      // Each side more than a listing's line numbers.
      if (std::all_of(left.begin(), left.end(), number) || std::all_of(right.begin(), right.end(), number))
        continue;
      // Each side typewriter lines, or lines numbered from 1 (a verbatim text
      // in any face beside its source, each numbered on its own; a listing's
      // numbers further on, beside its margin's names, are one listing), one
      // side three typewriter lines or more numbered 1, 2, 3, ... down it (the
      // source; a glyph table's columns of codes and names number nothing).
      auto listing = [&](const std::vector<size_t>& side, size_t& source_lines) {
        std::vector<size_t> own, typed;
        std::vector<std::pair<float, int>> numbers;
        for (size_t i : side) {
          if (number(i)) {
            numbers.push_back({X(i).y, std::stoi(std::string(trim(X(i).text)))});
            continue;
          }
          own.push_back(i);
          if (code(i)) typed.push_back(i);
        }
        const bool counted = numbered_from_one(numbers);
        if (own.empty() || (!numbers.empty() && numbers[0].second != 1)) return false;
        if (numbers.empty() && typed.size() != own.size()) return false;
        source_lines = counted && typed.size() == own.size() ? rows_by_top(items, typed, row_tol).size() : 0;
        return true;
      };
      // Or a source in typewriter type beside what it sets in the text's
      // face (a message box beside the code that makes it): three rows of
      // code or more, the other side's lines no code, their rows seldom
      // level with the code's, as a table's cells in a row always are.
      auto source_beside_output = [&](const std::vector<size_t>& source, const std::vector<size_t>& output) {
        // The source's braces may come from a symbol face, its runs mostly
        // typewriter still.
        auto typed = [&](size_t i) { return mostly_typewriter(X(i)); };
        if (!std::all_of(source.begin(), source.end(), typed) ||
            std::any_of(output.begin(), output.end(), typed))
          return false;
        return rows_by_top(items, source, row_tol).size() >= 3 &&
               rows_by_top(items, output, row_tol).size() >= 3 &&
               rows_seldom_pair(items, source, output, M, row_tol);
      };
      size_t left_lines = 0, right_lines = 0;
      const bool numbered = !edge_code && listing(left, left_lines) && listing(right, right_lines) &&
                            std::max(left_lines, right_lines) >= 3;
      if (!numbered && !source_beside_output(left, right) && !source_beside_output(right, left)) continue;
      return top_off ? (edge_bottom + rest_top) / 2 : (rest_bottom + edge_top) / 2;
    }
  return std::nullopt;
}

// One line set off by a blank line's white from columns that all end (or,
// above them, all start) level with one another: a column's own last line
// would follow its lines at their spacing, and the columns beside it
// would stop a line short. It is the head of what follows the columns (a
// run of column blocks one under another, each headed by a line no wider
// than its first column), not a line of theirs.
bool line_apart_from_level_columns(const std::vector<ProjectedItem>& items, const std::vector<size_t>& line,
                                   const std::vector<size_t>& columns, float gutter, bool line_above,
                                   float M) {
  float inf = std::numeric_limits<float>::infinity();
  float left_edge = line_above ? inf : -inf, right_edge = left_edge;
  for (size_t i : columns) {
    const auto& it = items[i].item;
    float edge = line_above ? it.y : it.y + it.height;
    float& side = it.x + 0.5f * it.width < gutter ? left_edge : right_edge;
    side = line_above ? fmin_nan(side, edge) : fmax_nan(side, edge);
  }
  if (std::isinf(left_edge) || std::isinf(right_edge)) return false;
  if (std::fabs(left_edge - right_edge) > std::max(0.5f * M, 2.0f)) return false;
  // Both sides running text: as wide as a dozen lines are high, most rows
  // filling the side (a contents page's titles and their numbers, or a
  // table's columns, are no such columns).
  float row_tol = std::max(0.5f * M, 2.0f);
  for (bool left_side : {true, false}) {
    std::vector<size_t> side;
    for (size_t i : columns)
      if ((items[i].item.x + 0.5f * items[i].item.width < gutter) == left_side) side.push_back(i);
    auto [lo, hi] = x_extent(items, side);
    if (!(hi - lo >= 12 * M)) return false;
    auto rows = rows_by_top(items, side, row_tol);
    size_t full = 0;
    for (const auto& row : rows) {
      auto [a, b] = x_extent(items, row);
      if (b - a >= 0.85f * (hi - lo)) ++full;
    }
    if (rows.size() < 3 || 3 * full < 2 * rows.size()) return false;
  }
  float line_top = inf, line_bottom = -inf;
  for (size_t i : line) {
    line_top = fmin_nan(line_top, items[i].item.y);
    line_bottom = fmax_nan(line_bottom, items[i].item.y + items[i].item.height);
  }
  float gap =
      line_above ? std::min(left_edge, right_edge) - line_bottom : line_top - std::max(left_edge, right_edge);
  return gap > M;
}

// A rule drawn between two columns of a like width stands near the
// region's middle; one nearer an edge parts labels from what they name (a
// CV's headings right of a rule beside their entries), a row apiece.
bool between_like_columns(Rect bbox, float x) {
  return x > bbox.x + 0.3f * bbox.width && x < bbox.x + 0.7f * bbox.width;
}

// A rule drawn down the white between two columns parts them where the
// white does not show the gutter: a gutter narrower than the type, a last
// column too short to weigh as one, contents whose right column opens right
// after the left one's page numbers, a running head over both that hides
// the gap from the profile, a float column of a few captions beside the
// text. It is a column rule when it stands near the region's middle, runs
// down half the region and six lines' height at least (a box's side or a
// change bar says nothing of columns), no line beside it crosses it along
// its length, and the lines beside it are two columns: of one width,
// twelve lines' height wide at least, three rows or more in each, a third
// of each column's rows filling it and half of them reading on with no
// white wider than two lines' height, as running text's and contents'
// lines do; or, when nothing else parts the region (`alone`: no white down
// it, no table's columns, no other column gap), two lines a side. A ruled
// table's cells are narrower, or stand apart in their rows. Lines over or
// under the rule (a head, a page's foot) are cut off first, one cut across
// at a time, and the cut down the rule comes once none is left.
std::optional<CutCandidate> column_rule_cut(const std::vector<ProjectedItem>& items,
                                            const std::vector<size_t>& indices, Rect bbox,
                                            const std::vector<Rect>& column_rules, float M, float row_tol,
                                            bool alone, Rect* entries_band = nullptr) {
  auto X = [&](size_t i) -> const TextItem& { return items[i].item; };
  auto bottom_of = [&](size_t i) { return X(i).y + std::max(X(i).height, 0.0f); };
  auto right_of = [&](size_t i) { return X(i).x + std::max(X(i).width, 0.0f); };
  auto fills = [&](const std::vector<size_t>& side, float lo, float hi) {
    auto rows = rows_by_top(items, side, row_tol);
    if (rows.size() < 3) return false;
    size_t full = 0, runs = 0;
    for (auto& row : rows) {
      std::stable_sort(row.begin(), row.end(),
                       [&](size_t a, size_t b) { return total_less(X(a).x, X(b).x); });
      float a = X(row.front()).x, b = -std::numeric_limits<float>::infinity(), white = 0;
      for (size_t k : row) {
        if (std::isfinite(b)) white = std::max(white, X(k).x - b);
        b = fmax_nan(b, right_of(k));
      }
      if (b - a >= 0.7f * (hi - lo)) ++full;
      if (white <= 2 * M) ++runs;
    }
    return 3 * full >= rows.size() && 2 * runs >= rows.size();
  };
  auto columns = [&](const std::vector<size_t>& left, const std::vector<size_t>& right) {
    if (left.size() < 2 || right.size() < 2) return false;
    if (alone) return true;
    auto [l0, l1] = x_extent(items, left);
    auto [r0, r1] = x_extent(items, right);
    float wl = l1 - l0, wr = r1 - r0;
    if (!(std::min(wl, wr) >= 0.75f * std::max(wl, wr) && std::min(wl, wr) >= 0.35f * (r1 - l0) &&
          std::min(wl, wr) >= 12 * M))
      return false;
    if (fills(left, l0, l1) && fills(right, r0, r1)) return true;
    // Columns of short lines (word lists set in multicol) fill little of
    // their width, yet their rows keep pitches of their own: fewer than
    // half of the shorter side's rows sit level with one of the other's,
    // as a table's cells in a row nearly all do. Twelve rows a side.
    auto lrows = rows_by_top(items, left, row_tol), rrows = rows_by_top(items, right, row_tol);
    if (lrows.size() < 12 || rrows.size() < 12) return false;
    // A list's row is a word or two; a chart's row of a code, its glyphs
    // and its name is no word list.
    auto listed = [](const std::vector<std::vector<size_t>>& rows) {
      return 10 * std::count_if(rows.begin(), rows.end(), [](const auto& r) { return r.size() <= 2; }) >=
             9 * static_cast<long>(rows.size());
    };
    if (!listed(lrows) || !listed(rrows)) return false;
    const auto& fewer = lrows.size() <= rrows.size() ? lrows : rrows;
    const auto& more = &fewer == &lrows ? rrows : lrows;
    size_t level = 0;
    for (const auto& a : fewer)
      level += std::any_of(more.begin(), more.end(), [&](const auto& b) {
        return std::fabs(X(a.front()).y - X(b.front()).y) <= 0.2f * M;
      });
    return 2 * level < fewer.size();
  };
  // With `entries_band`, the rule is asked of contents entries beside it
  // instead, however short: two rows or more on each side, each ending in
  // its page number, the numbers of a side flush with one another (a short
  // contents list set in two columns with a rule between them, three rows
  // down a page, its rows further apart than the text over and under them
  // and the white inside its entries wider than its gutter). The rule's
  // place and the rows' span down it go to `entries_band`.
  auto entries = [&](const std::vector<size_t>& side) {
    const auto rows = rows_by_top(items, side, row_tol);
    if (rows.size() < 2) return false;
    float lo = std::numeric_limits<float>::infinity(), hi = -lo;
    auto every = [](size_t) { return true; };
    for (const auto& row : rows) {
      const auto end = row_last_piece(items, row, every, right_of);
      if (!end.page_number) return false;
      lo = std::min(lo, right_of(*end.last)), hi = std::max(hi, right_of(*end.last));
    }
    return hi - lo <= 2.0f;
  };
  // Rules stacked at one place down the gutter, each ended less than a
  // line's height over the next, are asked as one too: two texts set side
  // by side pair by pair draw a rule beside each pair, as tall as its
  // longer side, and leave no more than the pairs' parting white between
  // them. Such a run parts prose only, and only columns that are two by
  // the whole test, not by the two lines a side asked where nothing else
  // parts the region: code beside what it prints, each pair in a box of
  // its own, is read box by box as before. Contents entries are asked of
  // the rules as drawn.
  std::vector<Rect> rules = column_rules;
  const size_t drawn = rules.size();
  auto prose = [&](const std::vector<size_t>& side) {
    size_t letters = 0, typed = 0;
    for (size_t i : side) {
      const size_t n = letter_count(X(i).text);
      letters += n;
      if (mostly_typewriter(X(i))) typed += n;
    }
    return letters > 0 && 3 * typed <= letters;
  };
  if (!entries_band && !alone) {
    // By place to the half point, then down the page.
    std::vector<Rect> down;
    for (const Rect& r : column_rules)
      if (std::isfinite(r.x) && std::isfinite(r.y) && std::isfinite(r.height)) down.push_back(r);
    auto place = [](const Rect& r) { return std::lround(2 * r.x); };
    std::stable_sort(down.begin(), down.end(), [&](const Rect& a, const Rect& b) {
      return place(a) != place(b) ? place(a) < place(b) : a.y < b.y;
    });
    for (size_t a = 0; a < down.size();) {
      size_t b = a + 1;
      float end = down[a].y + down[a].height;
      while (b < down.size() && place(down[b]) == place(down[a]) && down[b].y >= end - 0.5f &&
             down[b].y - end <= M) {
        end = std::max(end, down[b].y + down[b].height);
        ++b;
      }
      if (b - a >= 2) rules.push_back(Rect{down[a].x, down[a].y, 0, end - down[a].y});
      a = b;
    }
  }
  for (size_t k = 0; k < rules.size(); ++k) {
    const Rect& r = rules[k];
    const float x = r.x, y0 = r.y, y1 = r.y + r.height;
    if (!between_like_columns(bbox, x) ||
        !(y1 - y0 >= (entries_band ? 2 * M : std::max(6 * M, 0.5f * bbox.height))))
      continue;
    std::vector<size_t> left, right, above, below;
    bool crossed = false;
    for (size_t i : indices) {
      if (!std::isfinite(X(i).x)) continue;
      float c = X(i).y + std::max(X(i).height, 0.0f) / 2;
      if (c < y0) {
        above.push_back(i);
      } else if (c > y1) {
        below.push_back(i);
      } else if (X(i).x < x - 0.5f && right_of(i) > x + 0.5f) {
        crossed = true;
        break;
      } else {
        (X(i).x < x ? left : right).push_back(i);
      }
    }
    // A rule drawn short of the columns' ends (begun a line or so under
    // their first lines, or shrunk by a few of them) leaves their first
    // rows over it: rows of both columns, each line on its own side, each
    // within a line or two of the rule's end or of the row folded before it,
    // are theirs; a head over them stops the run.
    auto fold_row = [&](std::vector<size_t>& off, bool over) {
      if (off.empty()) return;
      auto rows = rows_by_top(items, off, row_tol);
      if (over) std::reverse(rows.begin(), rows.end());
      float edge = over ? y0 : y1;
      size_t folded = 0;
      for (const auto& row : rows) {
        bool l = false, r = false, ok = true;
        float top = std::numeric_limits<float>::infinity(), bottom = -top;
        for (size_t i : row) {
          top = fmin_nan(top, X(i).y), bottom = fmax_nan(bottom, bottom_of(i));
          if (X(i).x < x - 0.5f && right_of(i) > x + 0.5f) ok = false;
          (X(i).x < x ? l : r) = true;
        }
        const float reach = over ? edge - bottom : top - edge;
        if (!ok || !l || !r || reach > 2 * M) break;
        for (size_t i : row) (X(i).x < x ? left : right).push_back(i);
        edge = over ? top : bottom;
        ++folded;
      }
      if (folded == 0) return;
      std::vector<size_t> rest;
      for (size_t k = folded; k < rows.size(); ++k) rest.insert(rest.end(), rows[k].begin(), rows[k].end());
      off = std::move(rest);
    };
    fold_row(above, true);
    fold_row(below, false);
    if (crossed || !(entries_band ? entries(left) && entries(right) : columns(left, right))) continue;
    if (k >= drawn && !(prose(left) && prose(right))) continue;
    float beside_top = std::numeric_limits<float>::infinity(), beside_bottom = -beside_top;
    for (const auto* side : {&left, &right})
      for (size_t i : *side) {
        beside_top = fmin_nan(beside_top, X(i).y);
        beside_bottom = fmax_nan(beside_bottom, bottom_of(i));
      }
    if (entries_band) *entries_band = Rect{x, beside_top, 0, beside_bottom - beside_top};
    if (!above.empty()) {
      float over = -std::numeric_limits<float>::infinity();
      for (size_t i : above) over = fmax_nan(over, bottom_of(i));
      if (!(over < beside_top)) continue;
      return CutCandidate{(over + beside_top) / 2, std::numeric_limits<float>::infinity(), Axis::Horizontal,
                          true};
    }
    if (!below.empty()) {
      float under = std::numeric_limits<float>::infinity();
      for (size_t i : below) under = fmin_nan(under, X(i).y);
      if (!(beside_bottom < under)) continue;
      return CutCandidate{(beside_bottom + under) / 2, std::numeric_limits<float>::infinity(),
                          Axis::Horizontal, true};
    }
    // A column gap, its rows parted as two columns' lines.
    return CutCandidate{x, 1.0e9f, Axis::Vertical};
  }
  return std::nullopt;
}

// in_float_column: the region is a column cut apart from the float beside it.
// Whether a cut across at `y` runs through a drawing (a figure among the
// blocking boxes) set beside a column: a label of the region's inside it
// above the cut and one below, and two lines of prose or more at the
// text's size beside it, in no drawing, on each side of the cut. A frame across the region, its
// text parted by the white inside it, is none, nor are two drawings side
// by side, a listing beside its drawing or a table's cells beside its rules.
static bool through_figure_beside_a_column(const std::vector<ProjectedItem>& items,
                                           const std::vector<size_t>& indices,
                                           const std::vector<Rect>& blocking, float y, float M) {
  auto holds = [](const Rect& r, float x, float y) {
    return x >= r.x && x <= r.x + r.width && y >= r.y && y <= r.y + r.height;
  };
  for (const Rect& f : blocking) {
    if (!(f.y + 2 < y && y < f.y + f.height - 2)) continue;
    bool in[2] = {false, false};
    size_t beside[2] = {0, 0};
    for (size_t i : indices) {
      const auto& it = items[i].item;
      const float w = std::max(it.width, 0.0f), h = std::max(it.height, 0.0f);
      const float cx = it.x + w / 2, cy = it.y + h / 2;
      const int side = cy < y ? 0 : 1;
      if (holds(f, cx, cy))
        in[side] = true;
      else if ((it.x + w < f.x || it.x > f.x + f.width) && cy >= f.y && cy <= f.y + f.height &&
               holds_words(it) && !mostly_typewriter(it) && h >= 0.8f * M &&
               std::none_of(blocking.begin(), blocking.end(),
                            [&](const Rect& o) { return holds(o, cx, cy); }))
        ++beside[side];
    }
    if (in[0] && in[1] && beside[0] >= 2 && beside[1] >= 2) return true;
  }
  return false;
}

// Where a long table's last rows, carried over to a page's top under its
// head repeated, end over the caption of the table after them: the
// region opens on a head row of four words or more that the next table's
// head repeats under the region, each word at the same place, and its
// widest white under the rows (wider than the white under the head) has
// one line under it alone. Too few to show their columns, the rows were cut
// from their head and apart down their cells' white.
static std::optional<float> carried_rows_foot(const std::vector<ProjectedItem>& items,
                                              const std::vector<size_t>& indices, Rect bbox, float row_tol) {
  if (indices.size() > 40) return std::nullopt;
  auto X = [&](size_t i) -> const TextItem& { return items[i].item; };
  const auto rows = rows_by_top(items, indices, row_tol);
  if (rows.size() < 3 || rows[0].size() < 4) return std::nullopt;
  // Column names: words of two letters or more, each its own (a chart's
  // labels repeated over its plots are none).
  std::vector<std::string_view> names;
  for (size_t i : rows[0]) {
    const auto t = utf8_decode(trim(X(i).text));
    if (t.size() < 2 || !std::all_of(t.begin(), t.end(), [](char32_t c) { return is_alpha(c); }))
      return std::nullopt;
    names.push_back(trim(X(i).text));
  }
  std::sort(names.begin(), names.end());
  if (std::adjacent_find(names.begin(), names.end()) != names.end()) return std::nullopt;
  // The first row's cells start where two of the head's names do at least.
  size_t under_names = 0;
  for (size_t i : rows[1])
    under_names += std::any_of(rows[0].begin(), rows[0].end(),
                               [&](size_t h) { return std::fabs(X(i).x - X(h).x) <= 1.0f; });
  if (under_names < 2) return std::nullopt;
  // The next table's head, its names in one row under the region, tells
  // that the rows over it are the last of a table carried over; rows that
  // merely share a word or two with the head do not.
  const float foot = bbox.y + bbox.height;
  // Only items under the region that are one of the names can make it up:
  // those few are kept for the rows tried below, the page read once.
  std::vector<size_t> named;
  for (size_t k = 0; k < items.size(); ++k)
    if (items[k].item.y > foot && std::binary_search(names.begin(), names.end(), trim(items[k].item.text)))
      named.push_back(k);
  // The first name's word may stand lower too (a cell's word under the
  // repeated head at its place): each place it stands at is tried in turn.
  bool repeated = false;
  for (size_t start : named) {
    if (repeated) break;
    std::optional<float> again;
    repeated = true;
    for (size_t i : rows[0]) {
      bool found = false;
      for (size_t k : named) {
        const auto& it = items[k].item;
        if (!again && k != start) continue;
        found = std::fabs(it.x - X(i).x) <= 1.0f && (!again || std::fabs(it.y - *again) <= row_tol) &&
                trim(it.text) == trim(X(i).text);
        if (found) {
          again = it.y;
          break;
        }
      }
      if (!found) {
        repeated = false;
        break;
      }
    }
  }
  if (!repeated) return std::nullopt;
  std::vector<std::pair<float, float>> spans;  // each row's top and bottom
  for (const auto& row : rows) {
    float top = std::numeric_limits<float>::infinity(), bottom = -top;
    for (size_t i : row)
      top = std::min(top, X(i).y), bottom = std::max(bottom, X(i).y + std::max(X(i).height, 0.0f));
    spans.push_back({top, bottom});
  }
  float reach = spans[0].second, widest = 0, cut = 0, under_head = spans[1].first - spans[0].second;
  size_t at = 0;
  for (size_t k = 1; k < spans.size(); ++k) {
    if (k > 1 && spans[k].first - reach > widest)
      widest = spans[k].first - reach, cut = (reach + spans[k].first) / 2, at = k;
    reach = std::max(reach, spans[k].second);
  }
  if (at + 1 != rows.size() || !(widest > under_head)) return std::nullopt;
  // The head stands apart from the rows in its face: bold, or larger than
  // every line of theirs. A table's first row of words repeated in the
  // next table (examples set side by side) is no head carried over.
  float head_least = std::numeric_limits<float>::infinity(), rows_most = 0;
  bool bold = true;
  for (size_t i : rows[0])
    head_least = std::min(head_least, X(i).height), bold = bold && item_style(X(i)).bold;
  for (size_t k = 1; k < at; ++k)
    for (size_t i : rows[k]) rows_most = std::max(rows_most, X(i).height);
  if (!bold && !(head_least >= 1.1f * rows_most)) return std::nullopt;
  return cut;
}

XyNode xy_cut_node(const std::vector<ProjectedItem>& items, std::vector<size_t> indices, Rect bbox,
                   uint32_t depth, float M, const std::vector<Rect>& blocking,
                   const std::vector<Rect>& column_rules, const std::vector<Rect>& frames,
                   const std::vector<GridRules>& grids, const std::vector<Rect>& drawn,
                   const std::vector<Rect>& titled, const std::vector<Rect>& wide_titled, bool in_float_column,
                   float block_gutter = std::numeric_limits<float>::quiet_NaN()) {
  if (depth >= kXyMaxDepth || indices.size() < 2) return make_leaf(std::move(indices), bbox);
  bool dbg = env_switch("STRATA_DEBUG_XY");
  std::string ind(2 * depth, ' ');
  float row_tol = std::max(0.5f * M, 2.0f);
  // Parts the region at `pos` across `axis`, each piece going to the side
  // its middle stands on, and cuts each part on.
  auto cut_in_two = [&](Axis axis, float pos) {
    std::vector<size_t> first, second;
    for (size_t i : indices) {
      const auto& it = items[i].item;
      float centre =
          axis == Axis::Vertical ? it.x + std::max(it.width, 0.0f) / 2 : it.y + std::max(it.height, 0.0f) / 2;
      (pos > centre ? first : second).push_back(i);
    }
    Rect r1, r2;
    if (axis == Axis::Vertical) {
      r1 = Rect{bbox.x, bbox.y, std::max(pos - bbox.x, 0.0f), bbox.height};
      r2 = Rect{pos, bbox.y, std::max(bbox.x + bbox.width - pos, 0.0f), bbox.height};
    } else {
      r1 = Rect{bbox.x, bbox.y, bbox.width, std::max(pos - bbox.y, 0.0f)};
      r2 = Rect{bbox.x, pos, bbox.width, std::max(bbox.y + bbox.height - pos, 0.0f)};
    }
    XyNode node;
    node.leaf = false;
    node.axis = axis;
    node.bbox = bbox;
    node.children.push_back(xy_cut_node(items, std::move(first), r1, depth + 1, M, blocking, column_rules,
                                        frames, grids, drawn, titled, wide_titled, in_float_column));
    node.children.push_back(xy_cut_node(items, std::move(second), r2, depth + 1, M, blocking, column_rules,
                                        frames, grids, drawn, titled, wide_titled, in_float_column));
    return node;
  };
  if (auto cut = flush_blocks_apart(items, indices, M, row_tol)) {
    if (dbg) diagnostic_printf("[xy d=%u]%s -> blocks apart at %.1f\n", depth, ind.c_str(), *cut);
    std::vector<size_t> first, second;
    for (size_t i : indices) (items[i].item.x < *cut ? first : second).push_back(i);
    return leaves_apart_at(std::move(first), std::move(second), bbox, *cut);
  }
  if (auto c = figure_beside_listing(items, indices, bbox, blocking, M, row_tol)) {
    if (dbg)
      diagnostic_printf("[xy d=%u]%s -> a drawing beside its listing, cut %s at %.1f\n", depth, ind.c_str(),
                        axis_name(c->axis), c->pos);
    return cut_in_two(c->axis, c->pos);
  }
  if (auto c = node_boxes_cut(items, indices, bbox, drawn)) {
    if (dbg)
      diagnostic_printf("[xy d=%u]%s -> between framed boxes, cut %s at %.1f\n", depth, ind.c_str(),
                        axis_name(c->axis), c->pos);
    return cut_in_two(c->axis, c->pos);
  }
  if (auto c = fitted_grid_cells_cut(items, indices, grids, row_tol)) {
    if (dbg)
      diagnostic_printf("[xy d=%u]%s -> a grid of cells fitted to their text, cut %s at %.1f\n", depth,
                        ind.c_str(), axis_name(c->axis), c->pos);
    return cut_in_two(c->axis, c->pos);
  }
  if (auto c = label_beside_paragraph_cut(items, indices, bbox, M, row_tol)) {
    if (dbg)
      diagnostic_printf("[xy d=%u]%s -> a label beside a paragraph, cut %s at %.1f\n", depth, ind.c_str(),
                        axis_name(c->axis), c->pos);
    return cut_in_two(c->axis, c->pos);
  }
  if (auto c = listing_beside_result_band(items, indices, M, row_tol)) {
    if (dbg)
      diagnostic_printf("[xy d=%u]%s -> a listing beside its result, cut %s at %.1f\n", depth, ind.c_str(),
                        axis_name(c->axis), c->pos);
    return cut_in_two(c->axis, c->pos);
  }
  if (auto c = staggered_columns_between_lines(items, indices, M, row_tol, titled)) {
    if (dbg)
      diagnostic_printf("[xy d=%u]%s -> staggered columns between lines across, cut at %.1f\n", depth,
                        ind.c_str(), c->pos);
    return cut_in_two(c->axis, c->pos);
  }
  std::pair<float, float> boxes_span;
  auto boxes_row = boxes_row_cut(items, indices, bbox, M, blocking, frames, &boxes_span);
  // Prose beside its short source (prose_beside_source_band): sought
  // where no other cut is found, the band met again in the part that
  // holds it.
  auto prose_beside_source = [&]() {
    auto c = prose_beside_source_band(items, indices, M, row_tol);
    if (c && dbg)
      diagnostic_printf("[xy d=%u]%s -> prose beside its source, cut %s at %.1f\n", depth, ind.c_str(),
                        axis_name(c->axis), c->pos);
    return c;
  };
  // A region this small is cut only between framed boxes, between two
  // short paragraphs side by side, or between prose and its source.
  bool tiny = indices.size() < 5;
  if (tiny && !boxes_row) {
    if (auto cut = short_paragraphs_apart(items, indices, M, row_tol)) {
      if (dbg) diagnostic_printf("[xy d=%u]%s -> short paragraphs apart at %.1f\n", depth, ind.c_str(), *cut);
      return cut_in_two(Axis::Vertical, *cut);
    }
    if (auto c = prose_beside_source()) return cut_in_two(c->axis, c->pos);
    return make_leaf(std::move(indices), bbox);
  }
  if (!tiny && !boxes_row && aligned_listing_region(items, indices, row_tol)) {
    if (dbg) diagnostic_printf("[xy d=%u]%s -> LEAF (a listing set in columns)\n", depth, ind.c_str());
    return make_leaf(std::move(indices), bbox);
  }
  if (!tiny && in_float_column && whole_table_region(items, indices, bbox, M, row_tol)) {
    if (dbg) diagnostic_printf("[xy d=%u]%s -> LEAF (a table alone)\n", depth, ind.c_str());
    return make_leaf(std::move(indices), bbox);
  }
  float banner_gap = std::max(1.5f * M, 8.0f);
  auto X = [&](size_t i) -> const TextItem& { return items[i].item; };

  // Where a table spanning `span` (top, bottom) is cut off from the text
  // above it, or else below it; none when the region holds nothing else.
  auto cut_beside = [&](const std::pair<float, float>& span) -> std::optional<float> {
    float above = -std::numeric_limits<float>::infinity(), below = std::numeric_limits<float>::infinity();
    for (size_t i : indices) {
      float c = X(i).y + std::max(X(i).height, 0.0f) / 2;
      if (c < span.first) above = fmax_nan(above, X(i).y + std::max(X(i).height, 0.0f));
      if (c > span.second) below = fmin_nan(below, X(i).y);
    }
    if (!std::isfinite(above) && !std::isfinite(below)) return std::nullopt;
    return std::isfinite(above) ? (above + span.first) / 2 : (span.second + below) / 2;
  };

  // A table whose rows stand apart, or a word processor's whose cells stand
  // flush in five columns, is cut off whole from the text above or below
  // it, or left whole when it is all the region holds.
  std::optional<CutCandidate> table_cut;
  if (!tiny)
    if (auto span = [&] {
          auto sparse = sparse_table_span(items, indices, M, row_tol);
          return sparse ? sparse : flush_columns_table_span(items, indices, M, row_tol);
        }()) {
      const auto pos_or_whole = cut_beside(*span);
      if (!pos_or_whole) {
        if (dbg) diagnostic_printf("[xy d=%u]%s -> LEAF (a table of rows set apart)\n", depth, ind.c_str());
        return make_leaf(std::move(indices), bbox);
      }
      const float pos = *pos_or_whole;
      bool crossed = std::any_of(indices.begin(), indices.end(), [&](size_t i) {
        return X(i).y < pos && pos < X(i).y + std::max(X(i).height, 0.0f);
      });
      if (!crossed && bbox.y + 1 < pos && pos < bbox.y + bbox.height - 1) {
        table_cut = CutCandidate{pos, std::numeric_limits<float>::infinity(), Axis::Horizontal, true};
        if (dbg)
          diagnostic_printf("[xy d=%u]%s table of rows set apart %.1f-%.1f, cut at %.1f\n", depth,
                            ind.c_str(), span->first, span->second, pos);
      }
    }

  if (!tiny && !table_cut)
    if (auto span = number_list_table(items, indices, M, row_tol)) {
      const auto pos_or_whole = cut_beside(*span);
      if (!pos_or_whole) {
        if (dbg)
          diagnostic_printf("[xy d=%u]%s -> LEAF (a table of entries and number lists)\n", depth,
                            ind.c_str());
        return make_leaf(std::move(indices), bbox);
      }
      const float pos = *pos_or_whole;
      if (bbox.y + 1 < pos && pos < bbox.y + bbox.height - 1) {
        table_cut = CutCandidate{pos, std::numeric_limits<float>::infinity(), Axis::Horizontal, true};
        if (dbg)
          diagnostic_printf("[xy d=%u]%s table of entries and number lists %.1f-%.1f, cut at %.1f\n", depth,
                            ind.c_str(), span->first, span->second, pos);
      }
    }

  // A column rule down the region parts it before any white does.
  if (!tiny && !table_cut)
    if (auto c = column_rule_cut(items, indices, bbox, column_rules, M, row_tol, false)) {
      if (dbg)
        diagnostic_printf("[xy d=%u]%s -> a column rule, cut %s at %.1f\n", depth, ind.c_str(),
                          axis_name(c->axis), c->pos);
      return cut_in_two(c->axis, c->pos);
    }

  // A table's last rows carried over under its head: one leaf, read as a
  // table, the caption under them cut on.
  if (!tiny && !table_cut)
    if (auto cut = carried_rows_foot(items, indices, bbox, row_tol)) {
      if (dbg)
        diagnostic_printf("[xy d=%u]%s -> a table's rows carried over, cut at %.1f\n", depth, ind.c_str(),
                          *cut);
      std::vector<size_t> over, under;
      for (size_t i : indices) (X(i).y + std::max(X(i).height, 0.0f) / 2 < *cut ? over : under).push_back(i);
      return over_and_under(
          make_leaf(std::move(over), Rect{bbox.x, bbox.y, bbox.width, std::max(*cut - bbox.y, 0.0f)}),
          xy_cut_node(items, std::move(under),
                      Rect{bbox.x, *cut, bbox.width, std::max(bbox.y + bbox.height - *cut, 0.0f)}, depth + 1, M,
                      blocking, column_rules, frames, grids, drawn, titled, wide_titled, in_float_column),
          bbox);
    }

  // Banner search.
  std::optional<CutCandidate> banner, beside, run_on;
  std::optional<float> table_band_at;  // where a banner was cut at the foot of a table's rows
  // Whether a head between blocks of columns stands in the region, and the
  // blocks' gutter: the parts cut across it are handed the gutter, for a
  // block too short to show it.
  bool head_between = false;
  float head_gutter = std::numeric_limits<float>::quiet_NaN();
  std::optional<float> beside_cut;
  // Whether the region is an index's columns, and where: asked by a band
  // that may open them and again when no banner is found, found once.
  std::optional<std::optional<float>> index_cut;
  auto index_columns = [&] {
    if (!index_cut) index_cut = index_columns_cut(items, indices, row_tol);
    return *index_cut;
  };
  // A section under an index's columns (the change history under the doc
  // package's index) goes after them whole: a column's width wide, it was
  // read as the columns' own run on, or parted with them. Asked where the
  // region is read so, found once.
  std::optional<std::optional<float>> index_foot_at;
  auto index_foot = [&]() -> std::optional<CutCandidate> {
    if (!index_foot_at) index_foot_at = index_columns_foot(items, indices, row_tol);
    const auto& f = *index_foot_at;
    if (!f || !(bbox.y + 1 < *f && *f < bbox.y + bbox.height - 1)) return std::nullopt;
    if (dbg)
      diagnostic_printf("[xy d=%u]%s a section under index columns, cut at %.1f\n", depth, ind.c_str(), *f);
    return CutCandidate{*f, std::numeric_limits<float>::infinity(), Axis::Horizontal, true};
  };
  if (table_cut) {
    banner = table_cut;
  } else if (bbox.width > 1.0f && !tiny) {
    auto sorted = indices;
    std::stable_sort(sorted.begin(), sorted.end(),
                     [&](size_t a, size_t b) { return total_less(X(a).y, X(b).y); });
    struct Band {
      float top, bottom, left, right;
    };
    std::vector<Band> bands;
    for (size_t i : sorted) {
      const auto& it = X(i);
      float t = it.y, b = it.y + std::max(it.height, 0.0f), l = it.x, r = it.x + std::max(it.width, 0.0f);
      if (!bands.empty()) {
        auto& lb = bands.back();
        if (t <= lb.bottom + row_tol || std::fabs(t - (lb.top + lb.bottom) / 2) <= row_tol) {
          lb.top = fmin_nan(lb.top, t);
          lb.bottom = fmax_nan(lb.bottom, b);
          lb.left = fmin_nan(lb.left, l);
          lb.right = fmax_nan(lb.right, r);
          continue;
        }
      }
      bands.push_back({t, b, l, r});
    }
    auto wide = [&](const Band& b) { return b.right - b.left >= 0.6f * bbox.width; };
    // The lines of a band across the page (by their middles) and those
    // beyond the cut on the band's far side.
    auto band_and_beyond = [&](float cut, float top, float bottom) {
      std::pair<std::vector<size_t>, std::vector<size_t>> out;
      for (size_t k : indices) {
        float c = X(k).y + std::max(X(k).height, 0.0f) / 2;
        if (c >= top - row_tol && c <= bottom + row_tol)
          out.first.push_back(k);
        else if (top < cut ? c > cut : c < cut)
          out.second.push_back(k);
      }
      return out;
    };
    // A wide band is no banner when the column gap of the text on the cut's
    // other side runs through it untouched and the lines on its two sides do
    // not share their rows: then it is the columns' own lines beside a float.
    // Side-by-side blocks set row by row (authors above the columns) stay a
    // banner.
    auto columns_beside_band = [&](float cut, float top, float bottom,
                                   bool tables = false) -> std::optional<float> {
      auto [band, other] = band_and_beyond(cut, top, bottom);
      if (other.size() < 5 || band.empty()) return std::nullopt;
      auto [lo, hi] = x_extent(items, other);
      Rect orect = top < cut ? Rect{bbox.x, cut, bbox.width, std::max(bbox.y + bbox.height - cut, 0.0f)}
                             : Rect{bbox.x, bbox.y, bbox.width, std::max(cut - bbox.y, 0.0f)};
      bool ignored = false;
      auto col = detect_columns(items, other, orect, M, ignored);
      if (!col || col->axis != Axis::Vertical || !(lo < col->pos && col->pos < hi)) return std::nullopt;
      std::vector<float> left_rows, right_rows;
      float inf = std::numeric_limits<float>::infinity();
      float band_left[2] = {inf, inf}, column_left[2] = {inf, inf};
      for (size_t k : band) {
        const auto& it = X(k);
        if (it.x < col->pos - 1 && it.x + std::max(it.width, 0.0f) > col->pos + 1) return std::nullopt;
        bool right_side = !(it.x < col->pos);
        (right_side ? right_rows : left_rows).push_back(it.y);
        band_left[right_side] = fmin_nan(band_left[right_side], it.x);
      }
      for (size_t k : other) {
        bool right_side = !(X(k).x < col->pos);
        column_left[right_side] = fmin_nan(column_left[right_side], X(k).x);
      }
      if (left_rows.empty() || right_rows.empty()) return std::nullopt;
      // One side is set in from its column's edge, as a float set in the
      // column's middle is, and its lines are a table's rows; margin notes
      // and column lines start at the edge. Asked of a table's run, only the
      // charts' test below counts.
      // The band's pieces on one side of the gutter.
      auto side_of = [&](int side) {
        std::vector<size_t> own;
        for (size_t k : band)
          if (!(X(k).x < col->pos) == (side == 1)) own.push_back(k);
        return own;
      };
      bool set_in = false;
      for (int side = 0; side < 2 && !set_in && !tables; ++side) {
        if (!(band_left[side] > column_left[side] + 3 * M)) continue;
        set_in = whole_table_region(items, side_of(side), bbox, M, row_tol);
      }
      // Asked of a float, the rows shared across the gutter count only for
      // one set in.
      if (!tables && !set_in) return std::nullopt;
      size_t shared = 0;
      for (float y : left_rows)
        if (std::any_of(right_rows.begin(), right_rows.end(),
                        [&](float r) { return std::fabs(r - y) <= 1.0f; }))
          ++shared;
      // Or, asked of a table's run across a page of two columns, a chart in
      // each column side by side (symbols beside names, the columns' text
      // over them): their pieces seldom level across the gutter at the
      // page's middle, as one table's cells are. Each side holds a chart's
      // rows of its own, many and most of two cells or more: two samples
      // set side by side in one column's text are a few rows, a listing's
      // line numbers one cell each.
      if (tables) {
        if (depth != 0 || !(std::fabs(col->pos - (bbox.x + bbox.width / 2)) <= 0.05f * bbox.width) ||
            4 * shared > std::min(left_rows.size(), right_rows.size()))
          return std::nullopt;
        bool charts = true;
        for (int side = 0; side < 2 && charts; ++side) {
          const auto rows = rows_by_top(items, side_of(side), row_tol);
          size_t celled = 0;
          for (const auto& row : rows)
            celled += row_cells(row_spans(items, row).spans, M).size() >= 2 ? 1 : 0;
          charts = rows.size() >= 8 && 4 * celled >= 3 * rows.size();
        }
        return charts ? std::optional<float>(col->pos) : std::nullopt;
      }
      if (2 * shared > left_rows.size()) return std::nullopt;
      return col->pos;
    };
    // The last few rows of a page of three columns or more, set on one grid,
    // stand level across the page under white that is a paragraph's break
    // in each column: each piece lies inside one column of the text above
    // and the band holds pieces in two columns at least. They are the
    // columns' last lines, no table's rows: the columns' extents, left to
    // right. So are more rows, set on at the columns' pitch, whose loose
    // justified lines spread their words an em apart in every column at
    // once (multicol's last lines balanced on a page's end).
    using Spans = std::vector<std::pair<float, float>>;
    auto columns_go_on = [&](float cut, float top, float bottom) -> std::optional<Spans> {
      if (!(top > cut)) return std::nullopt;
      auto [band, other] = band_and_beyond(cut, top, bottom);
      if (band.empty() || other.size() < 15) return std::nullopt;
      const auto band_rows = rows_by_top(items, band, row_tol);
      // The columns above: their items' extents merged where less than a
      // gutter's white parts them. Columns set closer (multicol's gutter of
      // about an em) show only the white down every line between them.
      std::vector<std::pair<float, float>> spans, cols;
      for (size_t k : other) spans.push_back({X(k).x, X(k).x + std::max(X(k).width, 0.0f)});
      std::stable_sort(spans.begin(), spans.end(), total_less_pair);
      auto merged = [&](float white) {
        std::vector<std::pair<float, float>> out;
        for (const auto& s : spans) {
          if (!out.empty() && s.first - out.back().second < white)
            out.back().second = std::max(out.back().second, s.second);
          else
            out.push_back(s);
        }
        return out;
      };
      cols = merged(1.5f * M);
      const bool close_set = cols.size() < 3;
      if (close_set) cols = merged(0.75f * M);
      if (cols.size() < 3) return std::nullopt;
      // Lines told from a table's rows by their flush edges below may stand
      // in columns as narrow as ten ems.
      const bool flush_lines = band_rows.size() > 3 || close_set;
      // Each column of like width, a prose measure wide, and running text:
      // two lines in five fill it at least, heads and displays aside (a
      // table's cells, an index's entries or a chart's glyphs leave the most
      // of theirs short).
      std::vector<std::vector<size_t>> per_col(cols.size());
      for (size_t k : other)
        for (size_t c = 0; c < cols.size(); ++c)
          if (X(k).x >= cols[c].first - 1 && X(k).x <= cols[c].second + 1) {
            per_col[c].push_back(k);
            break;
          }
      float narrow = std::numeric_limits<float>::infinity(), broad = 0;
      for (size_t c = 0; c < cols.size(); ++c) {
        const float width = cols[c].second - cols[c].first;
        narrow = std::min(narrow, width);
        broad = std::max(broad, width);
        const auto rows = rows_by_top(items, per_col[c], row_tol);
        if (rows.size() < 5 || !(width >= (flush_lines ? 10 : 15) * M)) return std::nullopt;
        size_t full = 0;
        for (const auto& row : rows) {
          const auto [lo, hi] = x_extent(items, row);
          if (hi - lo >= 0.8f * width) ++full;
        }
        if (5 * full < 2 * rows.size()) return std::nullopt;
      }
      if (!(narrow >= 0.8f * broad)) return std::nullopt;
      std::vector<bool> used(cols.size(), false);
      for (size_t k : band) {
        const float x0 = X(k).x, x1 = x0 + std::max(X(k).width, 0.0f);
        bool inside = false;
        for (size_t c = 0; c < cols.size() && !inside; ++c)
          if (x0 >= cols[c].first - 1 && x1 <= cols[c].second + 1) inside = true, used[c] = true;
        if (!inside) return std::nullopt;
      }
      if (std::count(used.begin(), used.end(), true) < 2) return std::nullopt;
      // More rows than a few, or columns set close, are the columns' lines
      // still where each is a line of justified prose in its column: from
      // the column's left edge (or a paragraph's indent) flush to its right
      // one, short only where its paragraph ends (the column's next line
      // set in, or none under it). The white a loose line spreads between
      // its words stands anywhere; a table's cells under the columns stop
      // short of their edges.
      if (flush_lines) {
        const float flush = std::max(0.25f * M, 1.5f);
        for (size_t c = 0; c < cols.size(); ++c) {
          std::vector<std::pair<float, float>> lines;
          bool ended = false;
          for (const auto& row : band_rows) {
            float lo = std::numeric_limits<float>::infinity(), hi = -lo;
            for (size_t k : row)
              if (X(k).x >= cols[c].first - 1 && X(k).x <= cols[c].second + 1) {
                lo = std::min(lo, X(k).x);
                hi = std::max(hi, X(k).x + std::max(X(k).width, 0.0f));
              }
            if (!std::isfinite(lo)) {
              ended = !lines.empty();
              continue;
            }
            if (ended) return std::nullopt;
            lines.push_back({lo, hi});
          }
          for (size_t q = 0; q < lines.size(); ++q) {
            if (!(lines[q].first <= cols[c].first + 3 * M)) return std::nullopt;
            const bool ends_paragraph =
                q + 1 == lines.size() || lines[q + 1].first >= cols[c].first + 0.5f * M;
            if (!(lines[q].second >= cols[c].second - flush) && !ends_paragraph) return std::nullopt;
          }
        }
      }
      return cols;
    };
    bool heads_row = false;  // the last row found to open the columns is a head in each
    auto row_opens_columns = [&](float top, float bottom) {
      heads_row = false;
      auto [band, below] = band_and_beyond(bottom + row_tol, top, bottom);
      if (below.size() < 5 || band.size() < 2) return false;
      // Cheap test first: the row must fall apart in two somewhere.
      std::vector<std::pair<float, float>> pieces;
      for (size_t k : band) pieces.push_back({X(k).x, X(k).x + std::max(X(k).width, 0.0f)});
      std::stable_sort(pieces.begin(), pieces.end(),
                       [](auto& a, auto& b) { return total_less(a.first, b.first); });
      bool apart = false;
      float reach = pieces[0].second;
      for (size_t k = 1; k < pieces.size() && !apart; ++k) {
        apart = pieces[k].first - reach >= M;
        reach = std::max(reach, pieces[k].second);
      }
      if (!apart) return false;
      Rect brect{bbox.x, bottom, bbox.width, std::max(bbox.y + bbox.height - bottom, 0.0f)};
      bool ignored = false;
      auto col = detect_columns(items, below, brect, M, ignored);
      if (!col || col->axis != Axis::Vertical) return false;
      float inf = std::numeric_limits<float>::infinity();
      float band_left[2] = {inf, inf}, column_left[2] = {inf, inf}, band_right = -inf, column_right = -inf;
      size_t right_chars = 0, right_letters = 0;
      for (size_t k : band) {
        const auto& it = X(k);
        float end = it.x + std::max(it.width, 0.0f);
        if (it.x < col->pos - 1 && end > col->pos + 1) return false;
        bool right_side = !(it.x < col->pos);
        band_left[right_side] = fmin_nan(band_left[right_side], it.x);
        if (right_side) {
          band_right = fmax_nan(band_right, end);
          for (char32_t ch : utf8_decode(it.text)) {
            ++right_chars;
            if (is_alpha(ch)) ++right_letters;
          }
        }
      }
      for (size_t k : below) {
        bool right_side = !(X(k).x < col->pos);
        column_left[right_side] = fmin_nan(column_left[right_side], X(k).x);
        if (right_side) column_right = fmax_nan(column_right, X(k).x + std::max(X(k).width, 0.0f));
      }
      if (!std::isfinite(band_left[0]) || !std::isfinite(band_left[1]) || !std::isfinite(column_left[1]))
        return false;
      // Two numbered heads side by side, one in each column ("I. FIRST
      // SECTION" beside "B. Second level"): each opens its column.
      if (band_left[0] >= column_left[0] - 2.0f && band_left[1] >= column_left[1] - 2.0f &&
          band_right <= column_right + 2.0f) {
        std::string texts[2];
        std::vector<size_t> sorted_band = band;
        std::stable_sort(sorted_band.begin(), sorted_band.end(),
                         [&](size_t a, size_t b) { return total_less(X(a).x, X(b).x); });
        for (size_t k : sorted_band) {
          auto& t = texts[X(k).x < col->pos ? 0 : 1];
          if (!t.empty()) t += ' ';
          t += X(k).text;
        }
        if (numbered_head_text(texts[0]) && numbered_head_text(texts[1])) {
          heads_row = true;
          return true;
        }
      }
      // The right part is a line of the right column's running text, not a
      // page number or a short label beside a list.
      if (!(band_right - band_left[1] >= 0.6f * (column_right - column_left[1])) ||
          2 * right_letters < right_chars)
        return false;
      return std::fabs(band_left[1] - column_left[1]) <= 2.0f && band_left[0] >= column_left[0] - 2.0f;
    };
    // The part over the cut in two columns of like widths, one ending in a
    // numbered head right over the cut, the other's lines running text that
    // fills it: the head opens the text under it in its column, and the
    // white across the page at that height is the space under the head
    // beside a break in the other column's text (a title and heads atop the
    // left column, the text run over atop the right one). No banner: the
    // columns are cut apart, both going on past it.
    auto head_over_cut = [&](float cut, float top, float bottom) -> std::optional<float> {
      auto [band, beyond] = band_and_beyond(cut, top, bottom);
      // The part over the cut and the part under it, whichever the band is.
      const auto& over = top < cut ? band : beyond;
      const auto& under = top < cut ? beyond : band;
      if (over.size() < 4 || under.size() < 4) return std::nullopt;
      // The widest white down the part over the cut between its items.
      std::vector<std::pair<float, float>> spans;
      for (size_t k : over) spans.push_back({X(k).x, X(k).x + std::max(X(k).width, 0.0f)});
      std::stable_sort(spans.begin(), spans.end(), total_less_pair);
      float reach = spans[0].second, g = 0, widest = 0;
      for (size_t k = 1; k < spans.size(); ++k) {
        if (spans[k].first - reach > widest)
          widest = spans[k].first - reach, g = (reach + spans[k].first) / 2;
        reach = std::max(reach, spans[k].second);
      }
      if (!(widest >= 1.5f * M)) return std::nullopt;
      auto crosses = [&](size_t k) { return crosses_gap(items[k], g); };
      if (std::any_of(under.begin(), under.end(), crosses)) return std::nullopt;
      auto left_of = [&](size_t k) { return X(k).x < g; };
      if (std::all_of(under.begin(), under.end(), left_of) ||
          std::none_of(under.begin(), under.end(), left_of))
        return std::nullopt;
      // Each side's last row over the cut, and whether it is a numbered head;
      // the other side's rows are running text filling their column.
      std::array<std::string, 2> last;
      std::array<std::vector<float>, 2> widths;
      std::array<float, 2> lo{std::numeric_limits<float>::infinity(), std::numeric_limits<float>::infinity()};
      std::array<float, 2> hi{-lo[0], -lo[0]};
      for (const auto& row : rows_by_top(items, over, row_tol)) {
        std::array<std::vector<size_t>, 2> side;
        for (size_t k : row) side[left_of(k) ? 0 : 1].push_back(k);
        for (int r = 0; r < 2; ++r) {
          if (side[r].empty()) continue;
          std::stable_sort(side[r].begin(), side[r].end(),
                           [&](size_t a, size_t b) { return total_less(X(a).x, X(b).x); });
          last[r].clear();
          float a = std::numeric_limits<float>::infinity(), b = -a;
          for (size_t k : side[r]) {
            last[r] += (last[r].empty() ? "" : " ") + X(k).text;
            a = fmin_nan(a, X(k).x), b = fmax_nan(b, X(k).x + std::max(X(k).width, 0.0f));
          }
          widths[r].push_back(b - a);
          lo[r] = std::min(lo[r], a), hi[r] = std::max(hi[r], b);
        }
      }
      const bool head0 = numbered_head_text(last[0]), head1 = numbered_head_text(last[1]);
      if (head0 == head1 || widths[0].size() < 2 || widths[1].size() < 2) return std::nullopt;
      const int text = head0 ? 1 : 0;
      const float w = hi[text] - lo[text];
      size_t full = 0;
      for (float x : widths[text]) full += x >= 0.8f * w;
      if (widths[text].size() < 4 || 10 * full < 7 * widths[text].size()) return std::nullopt;
      if (!(std::min(hi[0] - lo[0], hi[1] - lo[1]) >= 0.8f * std::max(hi[0] - lo[0], hi[1] - lo[1])))
        return std::nullopt;
      return g;
    };
    // A wide band that is two columns of running text, with the same
    // columns on the cut's other side, is no banner: the white across both
    // columns at one height is the space above a head in one beside a
    // paragraph's end (or the early end of a short last column) in the
    // other. Both sides of the gap must be running text of like widths, its
    // lines filling their column, so that a CV's dates beside their entries
    // or a form's labels beside their values stay rows.
    auto columns_run_on = [&](float cut, float top, float bottom) -> std::optional<float> {
      auto [band, other] = band_and_beyond(cut, top, bottom);
      if (band.size() < 4 || other.empty()) return std::nullopt;
      Rect brect{bbox.x, top, bbox.width, std::max(bottom - top, 0.0f)};
      bool ignored = false;
      auto col = detect_columns(items, band, brect, M, ignored);
      if (!col || col->axis != Axis::Vertical) return std::nullopt;
      float g = col->pos;
      auto crosses = [&](size_t k) { return crosses_gap(items[k], g); };
      if (std::any_of(band.begin(), band.end(), crosses) || std::any_of(other.begin(), other.end(), crosses))
        return std::nullopt;
      struct Side {
        float lo = std::numeric_limits<float>::infinity(), hi = -std::numeric_limits<float>::infinity();
        float top = std::numeric_limits<float>::infinity(), bottom = -std::numeric_limits<float>::infinity();
        std::vector<float> widths;
      };
      auto sides_of = [&](const std::vector<size_t>& part) {
        std::array<Side, 2> sd;
        for (const auto& row : rows_by_top(items, part, row_tol)) {
          std::array<float, 2> lo{std::numeric_limits<float>::infinity(),
                                  std::numeric_limits<float>::infinity()};
          std::array<float, 2> hi{-lo[0], -lo[0]};
          for (size_t k : row) {
            int r = X(k).x < g ? 0 : 1;
            lo[r] = fmin_nan(lo[r], X(k).x);
            hi[r] = fmax_nan(hi[r], X(k).x + std::max(X(k).width, 0.0f));
            sd[r].top = fmin_nan(sd[r].top, X(k).y);
            sd[r].bottom = fmax_nan(sd[r].bottom, X(k).y + std::max(X(k).height, 0.0f));
          }
          for (int r = 0; r < 2; ++r)
            if (std::isfinite(lo[r])) {
              sd[r].lo = std::min(sd[r].lo, lo[r]);
              sd[r].hi = std::max(sd[r].hi, hi[r]);
              sd[r].widths.push_back(hi[r] - lo[r]);
            }
        }
        return sd;
      };
      auto a = sides_of(band);
      auto b = sides_of(other);
      // The gap runs the band's whole height: both sides hold lines over
      // most of it (their baselines need not meet), three lines at least.
      float shared = std::min(a[0].bottom, a[1].bottom) - std::max(a[0].top, a[1].top);
      if (a[0].widths.size() < 3 || a[1].widths.size() < 3 || !(shared >= 0.6f * (bottom - top)))
        return std::nullopt;
      auto filled = [](const Side& sd, float width) {
        size_t full = 0;
        for (float w : sd.widths)
          if (w >= 0.8f * width) ++full;
        return 10 * full >= 7 * sd.widths.size();
      };
      float w0 = a[0].hi - a[0].lo, w1 = a[1].hi - a[1].lo;
      if (!(std::min(w0, w1) >= 0.8f * std::max(w0, w1)) || !filled(a[0], w0) || !filled(a[1], w1))
        return std::nullopt;
      size_t other_rows = 0;
      for (int r = 0; r < 2; ++r) {
        if (b[r].widths.empty()) continue;
        other_rows += b[r].widths.size();
        float tol = 2 * M;
        if (b[r].lo < a[r].lo - tol || b[r].hi > a[r].hi + tol) return std::nullopt;
        if (b[r].widths.size() >= 2 && !(b[r].hi - b[r].lo >= 0.7f * (a[r].hi - a[r].lo)))
          return std::nullopt;
      }
      if (other_rows < 2) return std::nullopt;
      // A short line on one side alone right beyond the white, with both
      // columns starting after it, is a head across the page (an index's
      // next part), not a head inside one column.
      auto orows = rows_by_top(items, other, row_tol);
      if (top < cut) std::reverse(orows.begin(), orows.end());
      if (orows.size() >= 2) {
        auto side_span = [&](const std::vector<size_t>& row, int r) {
          float lo = std::numeric_limits<float>::infinity(), hi = -lo;
          for (size_t k : row)
            if ((X(k).x < g ? 0 : 1) == r) {
              lo = fmin_nan(lo, X(k).x);
              hi = fmax_nan(hi, X(k).x + std::max(X(k).width, 0.0f));
            }
          return std::pair<float, float>{lo, hi};
        };
        auto l0 = side_span(orows[0], 0), r0 = side_span(orows[0], 1);
        auto l1 = side_span(orows[1], 0), r1 = side_span(orows[1], 1);
        bool lone_left = std::isfinite(l0.first) && !std::isfinite(r0.first);
        bool lone_right = !std::isfinite(l0.first) && std::isfinite(r0.first);
        bool both_next = std::isfinite(l1.first) && std::isfinite(r1.first);
        if (both_next && (lone_left || lone_right)) {
          auto span = lone_left ? l0 : r0;
          float side_width = lone_left ? w0 : w1;
          if (span.second - span.first < 0.8f * side_width) return std::nullopt;
        }
      }
      return g;
    };
    // Contents in two columns whose right one ends early leave white across
    // the page with the left one's entries going on beyond it: no banner
    // either, when the contents' gutter runs down the band and on past the
    // cut untouched and the lines beyond it all stand on one side of it
    // (beyond a banner, more columns stand on both).
    std::optional<std::optional<ContentsGutter>> contents_at;
    auto contents_run_on = [&](float cut, float top, float bottom) -> std::optional<float> {
      if (!contents_at) contents_at = contents_gutter(items, indices, row_tol);
      if (!*contents_at) return std::nullopt;
      const float g = (*contents_at)->pos;
      auto [band, other] = band_and_beyond(cut, top, bottom);
      if (band.empty() || other.empty()) return std::nullopt;
      auto crosses = [&](size_t k) { return crosses_gap(items[k], g); };
      if (std::any_of(band.begin(), band.end(), crosses) || std::any_of(other.begin(), other.end(), crosses))
        return std::nullopt;
      auto left_of_gutter = [&](size_t k) { return X(k).x < g; };
      const bool band_left = std::any_of(band.begin(), band.end(), left_of_gutter);
      const bool band_right = !std::all_of(band.begin(), band.end(), left_of_gutter);
      const bool other_left = std::any_of(other.begin(), other.end(), left_of_gutter);
      const bool other_right = !std::all_of(other.begin(), other.end(), left_of_gutter);
      if (!band_left || !band_right || other_left == other_right) return std::nullopt;
      return g;
    };
    // A column rule drawn down the white between a band's two sides and on
    // past the cut beside the lines beyond it: the band is the columns' own
    // rows (heads side by side, a list run over), not a banner.
    auto rule_through_band = [&](float cut, float top, float bottom) -> std::optional<float> {
      for (const auto& r : column_rules) {
        float x = r.x, y0 = r.y, y1 = r.y + r.height;
        if (!(bbox.x + M < x && x < bbox.x + bbox.width - M)) continue;
        if (!(y0 <= top + row_tol && y1 >= bottom - row_tol)) continue;
        if (!(top < cut ? y1 >= cut + 2 * M : y0 <= cut - 2 * M)) continue;
        bool left = false, right = false, crossed = false;
        for (size_t k : indices) {
          const auto& it = X(k);
          float c = it.y + std::max(it.height, 0.0f) / 2;
          if (!(c >= y0 && c <= y1)) continue;
          if (it.x < x && it.x + std::max(it.width, 0.0f) > x) crossed = true;
          (it.x < x ? left : right) = true;
        }
        if (left && right && !crossed) return x;
      }
      return std::nullopt;
    };
    // The column rule at `x` parts the page's columns, no drawing's axis or
    // a box's side: it stands near the region's middle, runs down half the
    // region and fifteen lines' height at least, no other beside it, and
    // the band's lines on both sides of it are words.
    auto page_column_rule = [&](float x, float top, float bottom) {
      float length = 0, y0 = 0;
      for (const auto& r : column_rules)
        if (std::fabs(r.x - x) <= 1.0f && r.height > length) length = r.height, y0 = r.y;
      if (!between_like_columns(bbox, x) || !(length >= std::max(15 * M, 0.5f * bbox.height))) return false;
      // Alone in the region: a table's borders stand side by side, along
      // one another.
      for (const auto& r : column_rules)
        if (std::fabs(r.x - x) > 1.0f && r.x > bbox.x && r.x < bbox.x + bbox.width &&
            std::min(r.y + r.height, y0 + length) - std::max(r.y, y0) >= 0.5f * length)
          return false;
      size_t letters[2] = {0, 0};
      for (size_t k : indices) {
        const auto& it = X(k);
        const float c = it.y + std::max(it.height, 0.0f) / 2;
        if (c >= top && c <= bottom) letters[it.x < x ? 0 : 1] += letter_count(it.text);
      }
      return letters[0] >= 8 && letters[1] >= 8;
    };
    // Where the column rule at `x` ends above text across its place, the
    // white between the rule's last rows and that text: two lines of prose
    // or more under it each run across half the region and through the
    // rule's place, and a line's height of white or more parts them from
    // the rows beside the rule. A listing's lines, or a table's rows, run
    // on under a rule that stops short with no such white.
    auto ruled_columns_foot = [&](float x) -> std::optional<float> {
      float foot = -std::numeric_limits<float>::infinity();
      for (const auto& r : column_rules)
        if (std::fabs(r.x - x) <= 1.0f) foot = std::max(foot, r.y + r.height);
      float over = -std::numeric_limits<float>::infinity(), under = std::numeric_limits<float>::infinity();
      size_t across = 0;
      for (size_t k : indices) {
        const auto& it = X(k);
        const float h = std::max(it.height, 0.0f), w = std::max(it.width, 0.0f);
        if (it.y + h / 2 <= foot) {
          over = std::max(over, it.y + h);
        } else {
          under = std::min(under, it.y);
          if (it.x < x && it.x + w > x && w >= 0.5f * bbox.width && !item_style(it).code) ++across;
        }
      }
      if (across < 2 || !(under - over >= M) || !(over > bbox.y)) return std::nullopt;
      return 0.5f * (over + under);
    };
    // A face whose boxes reach far past its letters sets them taller than
    // the lines' pitch (by a tenth or more): they overlap the lines around
    // them and eat the white between blocks. White under a line across the region in one
    // piece (a float's caption over both columns) is judged on the pitch
    // there; bands wide only by pieces side by side (a column's float
    // beside the other column's lines) keep the boxes' measure.
    const float pitch = lines_pitch(items, indices, M);
    const float tall_box_gap = pitch <= 0.9f * M ? std::max(1.5f * pitch, 8.0f) : banner_gap;
    // Whether band b's last row (or its first) is a line across the region
    // in one piece: bands of overlapping boxes merge a block's lines, and
    // only the line at the white counts.
    auto line_across_at = [&](size_t b, bool last) {
      std::vector<size_t> in_band;
      for (size_t k : indices) {
        const float c = X(k).y + std::max(X(k).height, 0.0f) / 2;
        if (c >= bands[b].top - row_tol && c <= bands[b].bottom + row_tol) in_band.push_back(k);
      }
      const auto rows = rows_by_top(items, in_band, row_tol);
      if (rows.empty()) return false;
      const auto& row = last ? rows.back() : rows.front();
      // Each piece's extent and letters, left to right; a line of prose
      // holds forty letters or more (a narrow cell's line across its own
      // region is none).
      struct Piece {
        float x0, x1;
        size_t chars;
      };
      std::vector<Piece> pieces;
      for (size_t o : row)
        pieces.push_back({X(o).x, X(o).x + std::max(X(o).width, 0.0f), char_count(X(o).text)});
      std::stable_sort(pieces.begin(), pieces.end(),
                       [](const Piece& a, const Piece& c) { return total_less(a.x0, c.x0); });
      float start = pieces[0].x0, reach = pieces[0].x1;
      size_t chars = pieces[0].chars;
      for (size_t q = 1; q <= pieces.size(); ++q) {
        if (q == pieces.size() || pieces[q].x0 - reach >= M) {
          if (reach - start >= 0.6f * bbox.width && chars >= 40) return true;
          if (q == pieces.size()) break;
          start = pieces[q].x0;
          chars = 0;
        }
        reach = std::max(reach, pieces[q].x1);
        chars += pieces[q].chars;
      }
      return false;
    };
    std::vector<signed char> across_memo(2 * bands.size(), -1);
    auto row_across = [&](size_t b, bool last) {
      if (!(tall_box_gap < banner_gap)) return false;
      auto& memo = across_memo[2 * b + (last ? 1 : 0)];
      if (memo < 0) memo = line_across_at(b, last) ? 1 : 0;
      return memo == 1;
    };
    // The white a banner needs between band b and the next.
    auto gap_after = [&](size_t b) {
      return row_across(b, true) || (b + 1 < bands.size() && row_across(b + 1, false)) ? tall_box_gap
                                                                                       : banner_gap;
    };
    // The last band of the run of wide bands from band i, each less than a
    // banner's gap under the one before.
    auto wide_run_end = [&](size_t i) {
      size_t j = i;
      while (j + 1 < bands.size() && wide(bands[j + 1]) && bands[j + 1].top - bands[j].bottom < gap_after(j))
        ++j;
      return j;
    };
    // Where lines run across over two columns of contents of four rows or
    // more, in one run of wide bands: the white under the lines, the
    // columns' gutter free down every row under it.
    auto lines_over_columns = [&]() -> std::optional<float> {
      auto between = [&](float top, float bottom) {
        std::vector<size_t> out;
        for (size_t k : indices) {
          float c = X(k).y + std::max(X(k).height, 0.0f) / 2;
          if (c >= top - row_tol && c <= bottom + row_tol) out.push_back(k);
        }
        return out;
      };
      for (size_t i = 0; i < bands.size();) {
        if (!wide(bands[i])) {
          ++i;
          continue;
        }
        const size_t j = wide_run_end(i);
        // Where the white may part them: between the run's bands, a line's
        // half or more; and between rows inside a band, a quarter line more
        // than between the rows over them in the band (boxes of a face set
        // taller than its lines merge an abstract's band with the
        // contents' under it), where the lines over it are prose, few with
        // a white wider than a word's space in them (an index's rows in two
        // columns have their gutter's, and the white over a letter's
        // entries).
        struct White {
          float above, below;
          bool in_band;
        };
        std::vector<White> whites;
        for (size_t k = i + 1; k <= j; ++k)
          if (bands[k].top - bands[k - 1].bottom >= 0.5f * M)
            whites.push_back({bands[k - 1].bottom, bands[k].top, false});
        for (size_t k = i; k <= j; ++k) {
          float foot = -std::numeric_limits<float>::infinity(), leading = 0;
          for (const auto& row : rows_by_top(items, between(bands[k].top, bands[k].bottom), row_tol)) {
            float top = std::numeric_limits<float>::infinity(), bottom = foot;
            for (size_t o : row) top = std::min(top, X(o).y), bottom = std::max(bottom, X(o).y + X(o).height);
            if (std::isfinite(foot)) {
              if (top - foot >= leading + 0.25f * M) whites.push_back({foot, top, true});
              leading = std::max(leading, top - foot);
            }
            foot = std::max(foot, bottom);
          }
        }
        std::stable_sort(whites.begin(), whites.end(),
                         [](const White& a, const White& b) { return total_less(a.above, b.above); });
        for (const auto& [above, below, in_band] : whites) {
          const float white = below - above;
          const auto over = between(bands[i].top, above);
          const auto under = between(below, bands[j].bottom);
          const auto over_rows = rows_by_top(items, over, row_tol),
                     under_rows = rows_by_top(items, under, row_tol);
          if (over_rows.size() < 2 || under_rows.size() < 4) continue;
          // Less white than most of a line's height parts them still where
          // the lines over it are set closer (an abstract set solid over a
          // contents' head): wider by a quarter line than any white between
          // those lines.
          if (white < 0.8f * M) {
            float leading = 0, foot = -std::numeric_limits<float>::infinity();
            for (const auto& row : over_rows) {
              float top = std::numeric_limits<float>::infinity(), bottom = foot;
              for (size_t o : row)
                top = std::min(top, X(o).y), bottom = std::max(bottom, X(o).y + X(o).height);
              if (std::isfinite(foot)) leading = std::max(leading, top - foot);
              foot = std::max(foot, bottom);
            }
            if (white < leading + 0.25f * M) continue;
          }
          // The extent of the rows under the cut: its leftmost start to its
          // rightmost end.
          const auto [start, end] = x_extent(items, under);
          const float width = end - start;
          // Each line over the cut, in one piece (no white of a gutter in it)
          // and as wide as the columns together nearly: its extent. The
          // last may be a paragraph's short last line, starting no further
          // in than the lines over it (an abstract of two lines).
          std::vector<std::pair<float, float>> lines;
          size_t spaced = 0;
          for (const auto& row : over_rows) {
            bool wide_space = false;
            const bool last_row = &row == &over_rows.back();
            std::vector<std::pair<float, float>> pieces;
            for (size_t o : row) pieces.push_back({X(o).x, X(o).x + std::max(X(o).width, 0.0f)});
            std::stable_sort(pieces.begin(), pieces.end(), total_less_pair);
            float reach = pieces[0].second;
            bool whole = true;
            for (size_t p = 1; p < pieces.size() && whole; ++p) {
              whole = pieces[p].first - reach < M;
              wide_space = wide_space || pieces[p].first - reach >= 0.5f * M;
              reach = std::max(reach, pieces[p].second);
            }
            if (whole && (reach - pieces[0].first >= 0.75f * width ||
                          (last_row && !lines.empty() && pieces[0].first <= lines.back().first + M)))
              lines.push_back({pieces[0].first, reach});
            spaced += wide_space;
          }
          if (3 * lines.size() < 2 * over_rows.size() || (in_band && 3 * spaced >= over_rows.size())) continue;
          // Two columns of contents under the lines, their gutter found as
          // such columns' is: a table's or a listing's rows under a
          // paragraph stay whole for their own cuts.
          const auto gutter = contents_gutter(items, under, row_tol);
          if (!gutter) continue;
          const float g = gutter->pos;
          const size_t across = size_t(std::count_if(lines.begin(), lines.end(), [&](const auto& line) {
            return line.first < g - M && line.second > g + M;
          }));
          if (3 * across >= 2 * over_rows.size()) return (above + below) / 2;
        }
        i = j + 1;
      }
      return std::nullopt;
    };
    size_t i = 0, opened = std::numeric_limits<size_t>::max();
    while (i < bands.size()) {
      if (!wide(bands[i])) {
        ++i;
        continue;
      }
      size_t j = wide_run_end(i);
      size_t e = j + 1;
      std::optional<float> cut;
      bool has_e = e < bands.size();
      float above = i > 0 ? bands[i].top - bands[i - 1].bottom : 0;
      float below = has_e ? bands[e].top - bands[j].bottom : 0;
      const float gap_above = i > 0 ? gap_after(i - 1) : banner_gap, gap_below = gap_after(j);
      if (i == 0 && !has_e) {
      } else if (i > 0 && !has_e) {
        if (above >= gap_above) cut = (bands[i - 1].bottom + bands[i].top) / 2;
      } else if (i == 0 && has_e) {
        if (below >= gap_below) cut = (bands[j].bottom + bands[e].top) / 2;
      } else if (above >= gap_above && below >= gap_below) {
        cut = (bands[j].bottom + bands[e].top) / 2;
      }
      // The far side of a band found to be column lines is no banner either.
      if (cut && beside_cut && std::fabs(*cut - *beside_cut) <= 1.0f) cut.reset();
      // Nor is white that runs through a drawing with labels of its own on
      // both sides of it: the white is the drawing's inside, and the rows
      // it parts are a column's lines beside the drawing's labels.
      if (cut && through_figure_beside_a_column(items, indices, blocking, *cut, M)) {
        if (dbg)
          diagnostic_printf("[xy d=%u]%s band cut at %.1f runs through a drawing\n", depth, ind.c_str(),
                            *cut);
        cut.reset();
      }
      if (cut && bbox.y + 1 < *cut && *cut < bbox.y + bbox.height - 1) {
        if (auto gap = columns_beside_band(*cut, bands[i].top, bands[j].bottom)) {
          // Column text beside a float (a table at a column's top): the band
          // is two columns' lines, not a banner, and the columns are cut apart.
          if (dbg)
            diagnostic_printf("[xy d=%u]%s band %.1f-%.1f stays within the columns at %.1f\n", depth,
                              ind.c_str(), bands[i].top, bands[j].bottom, *gap);
          if (!beside) beside = CutCandidate{*gap, 1.0e9f, Axis::Vertical};
          beside_cut = *cut;
        } else if (i == j && *cut > bands[j].bottom && row_opens_columns(bands[i].top, bands[i].bottom)) {
          // A lone row cut in two at the gap of the columns below it, its
          // right part flush with the right column's edge, is the columns'
          // first row (a heading in the left one, text run over in the
          // right one): the banner ends above it, unless the row above
          // already opened them with a head in each column, or a column
          // rule drawn down through the row goes on up past the white over
          // it (floats side by side in ruled columns, captions level).
          bool opened_above = i > 0 && opened == i - 1;
          if (heads_row) opened = i;
          const float over = i > 0 ? (bands[i - 1].bottom + bands[i].top) / 2 : 0;
          const auto ruled = rule_through_band(over, bands[i].top, bands[i].bottom);
          if (i > 0 && above >= banner_gap && !opened_above &&
              !(ruled && page_column_rule(*ruled, bands[i].top, bands[i].bottom))) {
            banner = CutCandidate{(bands[i - 1].bottom + bands[i].top) / 2,
                                  std::numeric_limits<float>::infinity(), Axis::Horizontal};
            break;
          }
        } else if (auto gap = columns_run_on(*cut, bands[i].top, bands[j].bottom)) {
          if (dbg)
            diagnostic_printf("[xy d=%u]%s band %.1f-%.1f is two columns that run on at %.1f\n", depth,
                              ind.c_str(), bands[i].top, bands[j].bottom, *gap);
          // No line crosses the gutter of such columns: a row whose pieces
          // stand level on both sides (a head atop each column) is two
          // columns' lines, each piece read with its own column.
          if (!run_on) run_on = CutCandidate{*gap, 1.0e9f, Axis::Vertical, false, true};
        } else if (auto gap = contents_run_on(*cut, bands[i].top, bands[j].bottom)) {
          if (auto foot = index_foot()) {
            banner = foot;
            break;
          }
          if (dbg)
            diagnostic_printf("[xy d=%u]%s band %.1f-%.1f is two columns of contents that run on at %.1f\n",
                              depth, ind.c_str(), bands[i].top, bands[j].bottom, *gap);
          // Where no piece crosses the gutter, an entry standing level with
          // one of the other column's is that column's own: read as one row
          // with it, the right column's entries level with the left one's
          // went before the rest of their column.
          if (!run_on) {
            const float g = *gap;
            const bool apart = std::none_of(indices.begin(), indices.end(), [&](size_t k) {
              return crosses_gap(items[k], g);
            });
            run_on = CutCandidate{g, 1.0e9f, Axis::Vertical, false, apart};
          }
        } else if (auto gap = head_over_cut(*cut, bands[i].top, bands[j].bottom)) {
          if (dbg)
            diagnostic_printf("[xy d=%u]%s band %.1f-%.1f ends in a head in one column at %.1f\n", depth,
                              ind.c_str(), bands[i].top, bands[j].bottom, *gap);
          if (!run_on) run_on = CutCandidate{*gap, 1.0e9f, Axis::Vertical, false, true};
        } else if (auto rule = rule_through_band(*cut, bands[i].top, bands[j].bottom)) {
          if (dbg)
            diagnostic_printf("[xy d=%u]%s band %.1f-%.1f has a column rule at %.1f\n", depth, ind.c_str(),
                              bands[i].top, bands[j].bottom, *rule);
          // The rule begins in the white over the band, under lines across
          // the region (a running head over floats in ruled columns): those
          // lines go first, whole; parted by the rule, they were read as
          // one column's first line.
          if (i > 0 && above >= gap_above && page_column_rule(*rule, bands[i].top, bands[j].bottom)) {
            float rule_top = std::numeric_limits<float>::infinity();
            for (const auto& r : column_rules)
              if (std::fabs(r.x - *rule) <= 1.0f) rule_top = std::min(rule_top, r.y);
            if (rule_top > bands[i - 1].bottom && rule_top < bands[i].top + row_tol) {
              if (dbg)
                diagnostic_printf("[xy d=%u]%s column rule at %.1f begins under the lines over it\n", depth,
                                  ind.c_str(), *rule);
              banner = CutCandidate{(bands[i - 1].bottom + bands[i].top) / 2,
                                    std::numeric_limits<float>::infinity(), Axis::Horizontal};
              break;
            }
          }
          // The rule ends above text that runs across its place (a CV
          // class's table over its manual's text): its columns end there.
          // Cut down the rule, the text under it went with the left
          // column, and the right column's lines came after it all.
          if (auto foot = ruled_columns_foot(*rule)) {
            if (dbg)
              diagnostic_printf("[xy d=%u]%s column rule at %.1f ends over lines across it, cut at %.1f\n",
                                depth, ind.c_str(), *rule, *foot);
            banner = CutCandidate{*foot, std::numeric_limits<float>::infinity(), Axis::Horizontal};
            break;
          }
          if (!run_on) run_on = CutCandidate{*rule, 1.0e9f, Axis::Vertical};
        } else {
          // The white under an index's first group in each column runs
          // across the page when both groups end at one height: the band
          // over it is the columns' first rows (a head and an entry in
          // each), no banner. The columns are cut as an index's instead,
          // whole or below the text over them.
          if (index_columns()) {
            banner = index_foot();
            if (dbg && !banner)
              diagnostic_printf("[xy d=%u]%s band %.1f-%.1f opens an index's columns\n", depth, ind.c_str(),
                                bands[i].top, bands[j].bottom);
            break;
          }
          // So is the white under an index's first rows alone, over the
          // page's folio.
          if (!index_opening_cuts(items, indices, row_tol).empty()) break;
          if (auto top = index_columns_top(items, indices, row_tol); top && *top < *cut) {
            if (dbg)
              diagnostic_printf("[xy d=%u]%s band %.1f-%.1f lies in an index's columns below %.1f\n", depth,
                                ind.c_str(), bands[i].top, bands[j].bottom, *top);
            banner = CutCandidate{*top, std::numeric_limits<float>::infinity(), Axis::Horizontal, true};
            break;
          }
          banner = CutCandidate{*cut, std::numeric_limits<float>::infinity(), Axis::Horizontal};
          break;
        }
      }
      i = e;
    }
    if (!banner && !beside && !run_on) {
      // An index's columns parted at `cuts`, each read down (as a leaf
      // where `leaves`): after the first, the rest goes whole where it
      // reads as an index's columns by itself, to be cut again. Leaves are
      // cut at every edge: a leaf is read across.
      auto index_columns_node = [&](const std::vector<float>& cuts, bool leaves) {
        std::vector<std::vector<size_t>> parts;
        std::vector<Rect> rects;
        std::vector<size_t> rest = indices;
        float left = bbox.x;
        bool rest_whole = false;
        for (size_t k = 0; k < cuts.size(); ++k) {
          if (k > 0 && !leaves && index_columns_cut(items, rest, row_tol)) {
            rest_whole = true;
            break;
          }
          std::vector<size_t> part, after;
          for (size_t i : rest) (X(i).x < cuts[k] ? part : after).push_back(i);
          parts.push_back(std::move(part));
          rects.push_back(Rect{left, bbox.y, std::max(cuts[k] - left, 0.0f), bbox.height});
          rest = std::move(after);
          left = cuts[k];
        }
        parts.push_back(std::move(rest));
        rects.push_back(Rect{left, bbox.y, std::max(bbox.x + bbox.width - left, 0.0f), bbox.height});
        // A column cut down inside (its names parted from the references
        // set in under them) is read whole where its lines are an index
        // column's; the rest gone whole is columns still.
        auto cut_down = [](const XyNode& n, auto& self) -> bool {
          if (n.leaf) return false;
          if (n.axis == Axis::Vertical) return true;
          return std::any_of(n.children.begin(), n.children.end(),
                             [&](const XyNode& c) { return self(c, self); });
        };
        std::vector<XyNode> read;
        for (size_t k = 0; k < parts.size(); ++k) {
          if (leaves) {
            read.push_back(make_leaf(std::move(parts[k]), rects[k]));
            continue;
          }
          XyNode part = xy_cut_node(items, parts[k], rects[k], depth + 1, M, blocking, column_rules, frames,
                                    grids, drawn, titled, wide_titled, in_float_column);
          if (!(rest_whole && k + 1 == parts.size()) && cut_down(part, cut_down) &&
              index_column_lines(items, parts[k], row_tol))
            part = make_leaf(std::move(parts[k]), rects[k]);
          read.push_back(std::move(part));
        }
        // Two by two, as a column parted from the rest is read.
        XyNode node = std::move(read.back());
        for (size_t k = read.size() - 1; k-- > 0;) {
          XyNode pair;
          pair.leaf = false;
          pair.axis = Axis::Vertical;
          pair.bbox = Rect{rects[k].x, bbox.y, std::max(bbox.x + bbox.width - rects[k].x, 0.0f), bbox.height};
          pair.children.push_back(std::move(read[k]));
          pair.children.push_back(std::move(node));
          node = std::move(pair);
        }
        node.bbox = bbox;
        return node;
      };
      // An index's columns, their rows lined up across them, before a
      // table's rows: the pieces go to the column they start in. A running
      // head over them goes above them whole: parted by the columns, its
      // halves were read as their first lines, no page's head.
      std::optional<float> head;
      if (auto cut = index_columns()) head = index_columns_head(items, indices, *cut, row_tol);
      std::optional<CutCandidate> foot;
      std::pair<float, float> table_run{std::numeric_limits<float>::quiet_NaN(),
                                        std::numeric_limits<float>::quiet_NaN()};
      if (head) {
        if (dbg)
          diagnostic_printf("[xy d=%u]%s -> a running head over index columns, cut at %.1f\n", depth,
                            ind.c_str(), *head);
        banner = CutCandidate{*head, std::numeric_limits<float>::infinity(), Axis::Horizontal, true};
      } else if (index_columns() && (foot = index_foot())) {
        banner = foot;
      } else if (auto cut = index_columns()) {
        if (dbg)
          diagnostic_printf("[xy d=%u]%s -> index columns, first ends at %.1f\n", depth, ind.c_str(), *cut);
        // The first column goes apart; the rest is read as an index's
        // columns again, unless it reads as none by itself: a last page's
        // short last column of two entries has too few starts to show its
        // edge but beside the columns before it. The rest is then parted
        // at the edges found over the whole.
        return index_columns_node(index_columns_cuts(items, indices, row_tol), false);
      } else if (auto top = index_columns_top(items, indices, row_tol)) {
        if (dbg) diagnostic_printf("[xy d=%u]%s -> index columns below %.1f\n", depth, ind.c_str(), *top);
        banner = CutCandidate{*top, std::numeric_limits<float>::infinity(), Axis::Horizontal, true};
      } else if (auto opening = index_opening_cuts(items, indices, row_tol); !opening.empty()) {
        // An index's first rows alone at a page's foot: too few to show
        // its columns as the whole index does, read across they ran its
        // columns' entries together. A column of a row or two is read as
        // it stands (its references' white set wide is no table's).
        if (dbg) diagnostic_printf("[xy d=%u]%s -> an index's first rows in columns\n", depth, ind.c_str());
        return index_columns_node(opening, true);
      } else if (bool over_head = false; auto cut = table_band_cut(items, indices, bbox, M, row_tol, blocking,
                                                                   &over_head, &table_run)) {
        // Over a table's head the cut stands with a caption's one line above;
        // a column rule drawn on down past it beside the lines on both sides
        // makes the "table" columns of text stretched wide.
        if (auto rule = rule_through_band(*cut, *cut - M, *cut + M)) {
          if (dbg)
            diagnostic_printf("[xy d=%u]%s table band cut at %.1f has a column rule at %.1f\n", depth,
                              ind.c_str(), *cut, *rule);
        } else if (!over_head && index_rows_across_columns(items, indices, *cut, M, row_tol)) {
          if (dbg)
            diagnostic_printf("[xy d=%u]%s table band cut at %.1f is an index's columns lined up\n", depth,
                              ind.c_str(), *cut);
        } else if (!over_head && cut_between_staggered_contents_rows(items, indices, *cut, M, row_tol)) {
          if (dbg)
            diagnostic_printf("[xy d=%u]%s table band cut at %.1f is between staggered contents rows\n",
                              depth, ind.c_str(), *cut);
        } else if (auto gap = !over_head && std::isfinite(table_run.first)
                                  ? columns_beside_band(*cut, table_run.first, table_run.second, true)
                                  : std::nullopt) {
          // A chart in each of the page's columns: the columns part first,
          // each chart then read by itself.
          if (dbg)
            diagnostic_printf("[xy d=%u]%s table band %.1f-%.1f stays within the columns at %.1f\n", depth,
                              ind.c_str(), table_run.first, table_run.second, *gap);
          if (!beside) beside = CutCandidate{*gap, 1.0e9f, Axis::Vertical};
        } else if (auto cols = !over_head ? columns_go_on(*cut, *cut + row_tol, bbox.y + bbox.height)
                                          : std::nullopt) {
          if (dbg)
            diagnostic_printf("[xy d=%u]%s -> table band under %.1f is %zu columns' last lines\n", depth,
                              ind.c_str(), *cut, cols->size());
          // Each column read down, its lines under the white apart from
          // those over it: the white is a paragraph's break in each.
          std::vector<XyNode> read;
          std::vector<Rect> rects;
          const float foot = bbox.y + bbox.height;
          for (size_t c = 0; c < cols->size(); ++c) {
            const float left = c == 0 ? bbox.x : ((*cols)[c - 1].second + (*cols)[c].first) / 2;
            const float right =
                c + 1 == cols->size() ? bbox.x + bbox.width : ((*cols)[c].second + (*cols)[c + 1].first) / 2;
            std::vector<size_t> over, under;
            for (size_t k : indices) {
              const float x = X(k).x;
              if (!((c == 0 || x >= left) && (x < right || c + 1 == cols->size()))) continue;
              (X(k).y + std::max(X(k).height, 0.0f) / 2 < *cut ? over : under).push_back(k);
            }
            const Rect whole{left, bbox.y, std::max(right - left, 0.0f), bbox.height};
            const Rect top_part{left, bbox.y, whole.width, std::max(*cut - bbox.y, 0.0f)};
            const Rect foot_part{left, *cut, whole.width, std::max(foot - *cut, 0.0f)};
            XyNode upper = xy_cut_node(items, std::move(over), top_part, depth + 1, M, blocking, column_rules,
                                       frames, grids, drawn, titled, wide_titled, in_float_column);
            if (under.empty()) {
              read.push_back(std::move(upper));
            } else {
              XyNode pair;
              pair.leaf = false;
              pair.axis = Axis::Horizontal;
              pair.bbox = whole;
              pair.children.push_back(std::move(upper));
              pair.children.push_back(make_leaf(std::move(under), foot_part));
              read.push_back(std::move(pair));
            }
            rects.push_back(whole);
          }
          // Two by two, as a column parted from the rest is read.
          XyNode node = std::move(read.back());
          for (size_t k = read.size() - 1; k-- > 0;) {
            XyNode pair;
            pair.leaf = false;
            pair.axis = Axis::Vertical;
            pair.bbox =
                Rect{rects[k].x, bbox.y, std::max(bbox.x + bbox.width - rects[k].x, 0.0f), bbox.height};
            pair.children.push_back(std::move(read[k]));
            pair.children.push_back(std::move(node));
            node = std::move(pair);
          }
          node.bbox = bbox;
          return node;
        } else {
          banner = CutCandidate{*cut, std::numeric_limits<float>::infinity(), Axis::Horizontal, over_head};
          table_band_at = *cut;
        }
      }
      // Lines run across the page over contents in two columns, a line's
      // white between them but less than a banner's (an abstract over the
      // contents): the columns' gutter runs down every row under the white,
      // and the lines over it run across the gutter. They part at the white.
      if (!banner)
        if (auto cut = lines_over_columns()) {
          if (dbg)
            diagnostic_printf("[xy d=%u]%s -> lines across over two columns, cut at %.1f\n", depth,
                              ind.c_str(), *cut);
          banner = CutCandidate{*cut, std::numeric_limits<float>::infinity(), Axis::Horizontal};
        }
    }
  }
  // White across a row of framed boxes that stands alone is the boxes' own
  // (two small pages drawn side by side): the row is cut off whole first.
  if (boxes_row && banner && !banner->forced && boxes_span.first + 1 < banner->pos &&
      banner->pos < boxes_span.second - 1)
    banner.reset();

  if (banner || beside || run_on) boxes_row.reset();
  if (dbg && boxes_row)
    diagnostic_printf("[xy d=%u]%s boxes side by side, cut %s at %.1f\n", depth, ind.c_str(),
                      axis_name(boxes_row->axis), boxes_row->pos);
  // Profile and column candidates.
  std::optional<CutCandidate> h, v, probe;
  bool tabular = false;
  bool upright_white = false;  // the profile shows white down the region
  if (!tiny) {
    h = projection_cut_search(items, indices, bbox, Axis::Horizontal, M, blocking);
    v = projection_cut_search(items, indices, bbox, Axis::Vertical, M, blocking);
    upright_white = v.has_value();
    if (v) {
      const auto rows = rows_by_top(items, indices, row_tol);
      if (cut_through_leaders(items, rows, v->pos)) {
        if (dbg)
          diagnostic_printf("[xy d=%u]%s -> density V through leaders at %.1f\n", depth, ind.c_str(), v->pos);
        v.reset();
      } else if (cut_through_justified_spaces(items, rows, v->pos)) {
        if (dbg)
          diagnostic_printf("[xy d=%u]%s -> density V through justified spaces at %.1f\n", depth, ind.c_str(),
                            v->pos);
        v.reset();
      }
    }
    probe = detect_columns(items, indices, bbox, M, tabular);
  }
  // A listing's one long line reaching into the gutter beside another
  // listing hides the white between them from the profile.
  if (!tiny && !v)
    if (auto edge = listing_gutter_under_a_long_line(items, indices, row_tol)) {
      if (dbg)
        diagnostic_printf("[xy d=%u]%s listing gutter under a long line at %.1f\n", depth, ind.c_str(),
                          *edge);
      v = CutCandidate{*edge, std::numeric_limits<float>::infinity(), Axis::Vertical};
      tabular = false;
    }
  if (!tiny && !h && !v)
    if (auto gutter = staggered_columns_gutter(items, indices, M, grids)) {
      if (dbg)
        diagnostic_printf("[xy d=%u]%s narrow gutter between staggered columns at %.1f\n", depth, ind.c_str(),
                          *gutter);
      v = CutCandidate{*gutter, std::numeric_limits<float>::infinity(), Axis::Vertical};
      tabular = false;
    }
  // A contents column beside the text: the white before its page numbers
  // is wider than the gutter after them, and their column, sparse, makes
  // the region look like a table, but the numbers are the entries'. Page
  // numbers at the text's size flush right a gap before everything right
  // of them, the entries left of them not reaching past them, most after
  // an entry of their row (a
  // listing's numbers stand before their code), their rows not the text's
  // rows beyond them (the two columns' lines fall apart down the page, as
  // a table's cells in a row never do): the cut is the gutter after the
  // numbers, and the region no table.
  if (!tiny && v && v->axis == Axis::Vertical) {
    // The numbers: page numbers at the text's size, flush right at the
    // edge most of them share, wherever the profile's white fell.
    auto number = [&](size_t i) {
      return is_line_number_text(trim(X(i).text)) && X(i).height >= std::max(0.7f * M, 3.5f);
    };
    std::optional<float> edge;
    size_t most = 0;
    for (size_t i : indices)
      if (number(i)) {
        const float e = X(i).x + std::max(X(i).width, 0.0f);
        const size_t n = size_t(std::count_if(indices.begin(), indices.end(), [&](size_t k) {
          return number(k) && std::fabs(X(k).x + std::max(X(k).width, 0.0f) - e) <= 0.75f;
        }));
        if (n > most) most = n, edge = e;
      }
    std::vector<size_t> numbers, beyond;
    float number_end = -std::numeric_limits<float>::infinity(), first_end = -number_end;
    float next = std::numeric_limits<float>::infinity(), reach = -next;
    float number_start = std::numeric_limits<float>::infinity();
    if (edge)
      for (size_t i : indices)
        if (number(i) && std::fabs(X(i).x + std::max(X(i).width, 0.0f) - *edge) <= 0.75f) {
          numbers.push_back(i);
          number_start = std::min(number_start, X(i).x);
        }
    for (size_t i : indices) {
      const auto& it = X(i);
      const float end = it.x + std::max(it.width, 0.0f);
      if (std::find(numbers.begin(), numbers.end(), i) != numbers.end()) {
        number_end = std::max(number_end, end);
        first_end = std::min(first_end, end);
      } else if (it.x < number_start) {
        reach = std::max(reach, end);
      } else {
        beyond.push_back(i);
        next = std::min(next, it.x);
      }
    }
    // Page numbers of their own on either side are a second contents
    // column's, or a table's: two contents columns have a gutter of their
    // own. A section's number set apart before its title on its row ("1
    // Introduction", an entry's or a head's) numbers no page.
    auto before_title = [&](size_t i) {
      const float end = X(i).x + std::max(X(i).width, 0.0f);
      return std::any_of(indices.begin(), indices.end(), [&](size_t k) {
        return X(k).x >= end && X(k).x - end <= 2.0f * M && std::fabs(X(k).y - X(i).y) <= 0.2f * M &&
               letter_count(X(k).text) >= 2;
      });
    };
    const size_t other_numbers = size_t(std::count_if(indices.begin(), indices.end(), [&](size_t i) {
      return number(i) && std::find(numbers.begin(), numbers.end(), i) == numbers.end() && !before_title(i);
    }));
    // An index's references run on after commas ("793, 794, 795,"): its
    // numbers alone on a line are no contents'.
    const size_t run_on = size_t(std::count_if(indices.begin(), indices.end(), [&](size_t i) {
      const std::string_view t = trim(X(i).text);
      return t.size() >= 2 && t.back() == ',' && t[t.size() - 2] >= '0' && t[t.size() - 2] <= '9';
    }));
    bool contents = numbers.size() >= 5 && other_numbers < 2 && run_on < 2 && !beyond.empty() &&
                    number_end - first_end <= 1.5f && next - number_end >= 0.5f * M &&
                    reach <= number_end + 0.5f;
    if (contents)
      for (size_t n : numbers)
        if (X(n).x >= next) contents = false;
    if (contents) {
      auto beside = [&](size_t n, bool left) {
        return std::any_of(indices.begin(), indices.end(), [&](size_t k) {
          return (left ? X(k).x < number_start : X(k).x >= next) && std::fabs(X(k).y - X(n).y) <= 0.2f * M;
        });
      };
      size_t entries = 0, level = 0;
      for (size_t n : numbers) {
        entries += beside(n, true);
        level += beside(n, false);
      }
      contents = 3 * entries >= 2 * numbers.size() && 2 * level < numbers.size();
    }
    if (contents) {
      const float gutter = 0.5f * (number_end + next);
      if (dbg)
        diagnostic_printf("[xy d=%u]%s %zu contents' page numbers end at %.1f: the gutter is at %.1f\n",
                          depth, ind.c_str(), numbers.size(), number_end, gutter);
      v->pos = gutter;
      tabular = false;
      // White across the page between two of the numbers' rows is the
      // two columns' own, no banner's.
      float top = std::numeric_limits<float>::infinity(), foot = -top;
      for (size_t n : numbers) top = std::min(top, X(n).y), foot = std::max(foot, X(n).y + X(n).height);
      if (banner && !banner->forced && banner->axis == Axis::Horizontal && banner->pos > top &&
          banner->pos < foot)
        banner.reset();
    }
  }
  std::optional<CutCandidate> col;
  if (!h && !v) col = probe;
  // A column rule where nothing else parts the region: the white between
  // the columns shows nowhere in the profile, or one column holds too few
  // lines to count as one.
  std::optional<CutCandidate> ruled;
  if (!tiny && !tabular && !v && !run_on && !beside && !(col && is_column_cut(*col))) {
    ruled = column_rule_cut(items, indices, bbox, column_rules, M, row_tol, true);
    if (dbg && ruled)
      diagnostic_printf("[xy d=%u]%s column rule, cut %s at %.1f\n", depth, ind.c_str(),
                        axis_name(ruled->axis), ruled->pos);
  }
  bool prefer_h = !h || !v || (h->score * 1.1f >= v->score);
  if (prefer_h && h && v && !banner && listings_on_past_band(items, indices, h->pos, v->pos, row_tol)) {
    if (dbg)
      diagnostic_printf("[xy d=%u]%s listings go on past a blank line at %.1f, gutter first\n", depth,
                        ind.c_str(), h->pos);
    prefer_h = false;
  }
  // Two columns of contents side by side are no table for all their
  // columns of page numbers, and their gutter, not the white before the
  // left column's numbers, among them (numbers of two digits start left
  // of those of one) or inside the right column, comes first. Elsewhere
  // the profile's cut stands.
  if (!tiny) {
    const auto gutter = contents_gutter(items, indices, row_tol, true);
    if (gutter && (!v || tabular || (v->pos > gutter->numbers - 4.0f * M && v->pos < gutter->far_numbers))) {
      if (dbg)
        diagnostic_printf("[xy d=%u]%s contents columns, gutter at %.1f\n", depth, ind.c_str(), gutter->pos);
      v = CutCandidate{gutter->pos, v ? v->score : 0.0f, Axis::Vertical};
      tabular = false;
      prefer_h = false;
      // Nothing crosses the gutter: white across the region between
      // entries, over and under it in each column an entry's row ending in
      // its page number (one column's entries spaced apart level with the
      // other's), is the two columns' own, no banner's. A head under it
      // (an index's letter) keeps it.
      if (banner && !banner->forced && banner->axis == Axis::Horizontal) {
        auto entry_beside = [&](bool left, bool under) {
          float y = under ? std::numeric_limits<float>::infinity() : -std::numeric_limits<float>::infinity();
          for (size_t i : indices) {
            if ((X(i).x < gutter->pos) != left || (X(i).y >= banner->pos) != under) continue;
            y = under ? std::min(y, X(i).y) : std::max(y, X(i).y);
          }
          if (!std::isfinite(y)) return false;
          std::optional<size_t> last;
          bool worded = false;
          for (size_t i : indices) {
            if ((X(i).x < gutter->pos) != left || std::fabs(X(i).y - y) > row_tol) continue;
            worded = worded || letter_count(X(i).text) >= 3;
            if (!last || X(i).x > X(*last).x) last = i;
          }
          return worded && folio_numeral(X(*last).text);
        };
        // An index's letter with no words on its row in its column (the
        // letters of columns side by side at most) heads a group: such
        // columns are cut as an index's.
        const bool letter_heads = std::any_of(indices.begin(), indices.end(), [&](size_t i) {
          if (!lone_capital(X(i).text)) return false;
          return std::none_of(indices.begin(), indices.end(), [&](size_t k) {
            return (X(k).x < gutter->pos) == (X(i).x < gutter->pos) &&
                   std::fabs(X(k).y - X(i).y) <= row_tol && letter_count(X(k).text) >= 2;
          });
        });
        // Over the white one column may open with its head, the other's
        // first entry level with it.
        if (!letter_heads && entry_beside(true, true) && entry_beside(false, true) &&
            (entry_beside(true, false) || entry_beside(false, false))) {
          if (dbg)
            diagnostic_printf("[xy d=%u]%s white at %.1f lies between both columns' entries\n", depth,
                              ind.c_str(), banner->pos);
          banner.reset();
        }
      }
    } else if (!gutter && !banner && !v && !probe) {
      if (auto cut = contents_over_lines_across(items, indices, row_tol)) {
        if (dbg)
          diagnostic_printf("[xy d=%u]%s contents columns over lines across them, cut at %.1f\n", depth,
                            ind.c_str(), *cut);
        banner = CutCandidate{*cut, std::numeric_limits<float>::infinity(), Axis::Horizontal};
      }
    }
  }
  // Two listings side by side are no table: their gap stands.
  if (tabular && v && !tiny) {
    std::vector<size_t> first, second;
    for (size_t i : indices) (X(i).x < v->pos ? first : second).push_back(i);
    if (code_blocks_side_by_side(items, first, second, row_tol)) {
      if (dbg) diagnostic_printf("[xy d=%u]%s listings side by side at %.1f\n", depth, ind.c_str(), v->pos);
      tabular = false;
    }
  }
  bool prose_gutter = false;  // the gutter is found beside a column of prose
  // Two columns of prose, the formulas set in them aside: no table.
  if (tabular && v && !tiny && prose_columns_side_by_side(items, indices, v->pos, M)) {
    if (dbg)
      diagnostic_printf("[xy d=%u]%s prose columns side by side at %.1f\n", depth, ind.c_str(), v->pos);
    tabular = false;
    prose_gutter = true;
  }
  // Three columns or more of a sheet, a small table in one: no table.
  // Nothing crosses its gutters, so white across the region is each
  // column's own (heads level by chance): each column is cut as a page.
  if (tabular && v && !tiny)
    if (auto cols = sheet_columns_side_by_side(items, indices, v->pos, M)) {
      if (dbg)
        diagnostic_printf("[xy d=%u]%s sheet of %zu columns side by side, %.1f wide, M=%.1f\n", depth, ind.c_str(),
                          cols->size(), cols->front().second - cols->front().first, M);
      XyNode node;
      node.leaf = false;
      node.axis = Axis::Vertical;
      node.bbox = bbox;
      for (const auto& [lo, hi] : *cols) {
        std::vector<size_t> in;
        for (size_t i : indices)
          if (X(i).x >= lo - 0.5f && X(i).x < hi) in.push_back(i);
        const Rect r{lo, bbox.y, std::max(hi - lo, 0.0f), bbox.height};
        node.children.push_back(xy_cut_node(items, std::move(in), r, 0, M, blocking, column_rules, frames, grids,
                                            drawn, titled, wide_titled, in_float_column));
      }
      return node;
    }
  // Prose beside a column holding a table and prose of its own: no table.
  if (tabular && v && !tiny && prose_beside_table_in_column(items, indices, v->pos, M)) {
    if (dbg)
      diagnostic_printf("[xy d=%u]%s prose beside a column holding a table at %.1f\n", depth, ind.c_str(),
                        v->pos);
    tabular = false;
    prose_gutter = true;
  }
  // The gutter of columns over or under the region goes on through it.
  if (tabular && v && !tiny && gutter_of_columns_next_to(items, indices, v->pos, M)) {
    if (dbg)
      diagnostic_printf("[xy d=%u]%s the gutter of columns next to it at %.1f\n", depth, ind.c_str(), v->pos);
    tabular = false;
  }
  // Prose beside a listing, each a column of its own: no table.
  if (tabular && v && !tiny && prose_beside_listing(items, indices, v->pos, M)) {
    if (dbg) diagnostic_printf("[xy d=%u]%s prose beside a listing at %.1f\n", depth, ind.c_str(), v->pos);
    tabular = false;
  }
  // A listing beside what it prints, a rule between: no table.
  if (tabular && v && !tiny && listing_beside_result_across_rule(items, indices, v->pos, M, column_rules)) {
    if (dbg)
      diagnostic_printf("[xy d=%u]%s listing beside its result across a rule at %.1f\n", depth, ind.c_str(),
                        v->pos);
    tabular = false;
  }
  // A listing beside the ruled table it typesets: no table. Each side is
  // cut on as a page of its own, within its own width: the table's head
  // and caption over its rows then stand apart from them, as they would
  // with nothing beside it. Neither side holds both a listing and other
  // rows, so this stops there.
  if (tabular && v && !tiny && listing_beside_ruled_table(items, indices, v->pos, M, grids, column_rules)) {
    if (dbg)
      diagnostic_printf("[xy d=%u]%s listing beside a ruled table at %.1f\n", depth, ind.c_str(), v->pos);
    tabular = false;
    if (!banner) {
      std::vector<size_t> side[2];
      sides_of_white(items, indices, v->pos, side);  // no piece crosses it: the test found so
      XyNode node;
      node.leaf = false;
      node.axis = Axis::Vertical;
      node.bbox = bbox;
      for (auto& s : side) {
        const auto [lo, hi] = x_extent(items, s);
        const Rect r{lo, bbox.y, std::max(hi - lo, 0.0f), bbox.height};
        node.children.push_back(xy_cut_node(items, std::move(s), r, 0, M, blocking, column_rules, frames,
                                            grids, drawn, titled, wide_titled, in_float_column));
      }
      return node;
    }
  }
  // Two lists side by side, their lines staggered across the gap: no table.
  if (tabular && v && !tiny && lists_side_by_side(items, indices, v->pos, M, grids)) {
    if (dbg)
      diagnostic_printf("[xy d=%u]%s staggered lists side by side at %.1f\n", depth, ind.c_str(), v->pos);
    tabular = false;
  }
  // Two columns of entries, their lines at heights of their own: no table.
  if (tabular && v && !tiny && entries_side_by_side(items, indices, v->pos, M, grids, blocking, dbg)) {
    if (dbg)
      diagnostic_printf("[xy d=%u]%s columns of entries side by side at %.1f\n", depth, ind.c_str(), v->pos);
    tabular = false;
  }
  // A numbered list run on from one column to the next: no table.
  if (tabular && v && !tiny && numbered_list_over_two_columns(items, indices, v->pos, M)) {
    if (dbg)
      diagnostic_printf("[xy d=%u]%s a numbered list over two columns at %.1f\n", depth, ind.c_str(), v->pos);
    tabular = false;
  }
  // A text beside its translation, a word broken over a line in one: no
  // table. Where white runs across the region, it is cut there first.
  if (tabular && v && !h && !banner && !tiny && parallel_texts_side_by_side(items, indices, v->pos, M)) {
    if (dbg)
      diagnostic_printf("[xy d=%u]%s parallel texts side by side at %.1f\n", depth, ind.c_str(), v->pos);
    tabular = false;
  }
  // Two columns of entries run to their page numbers: no table.
  if (tabular && v && !tiny && leadered_entries_side_by_side(items, indices, v->pos, M, grids)) {
    if (dbg)
      diagnostic_printf("[xy d=%u]%s columns of entries run to their pages at %.1f\n", depth, ind.c_str(),
                        v->pos);
    tabular = false;
  }
  // An index's letter groups in two columns: no table.
  if (tabular && v && !tiny && letter_groups_side_by_side(items, indices, v->pos, M)) {
    if (dbg)
      diagnostic_printf("[xy d=%u]%s an index's letter groups side by side at %.1f\n", depth, ind.c_str(),
                        v->pos);
    tabular = false;
  }
  if (tabular && v) {
    if (dbg)
      diagnostic_printf("[xy d=%u]%s -> SUPPRESS density V at %.1f (region tabular)\n", depth, ind.c_str(),
                        v->pos);
    v.reset();
  }
  // The foot of a table's rows found as a banner, where the gutter stands
  // beside a column of prose that goes on through the banner's white at its
  // own leading, is the columns' own: the rows were the two columns' lines
  // side by side. Cut there, each band read them across, line by line.
  if (v && prose_gutter && banner && table_band_at && banner->pos == *table_band_at &&
      white_within_prose_side(items, indices, v->pos, banner->pos, M)) {
    if (dbg)
      diagnostic_printf("[xy d=%u]%s white at %.1f lies within the prose beside the gutter\n", depth,
                        ind.c_str(), banner->pos);
    banner.reset();
  }
  if ((v || col || probe) && !tiny && two_rows_of_cells(items, indices, row_tol)) {
    if (dbg) diagnostic_printf("[xy d=%u]%s -> a table's two rows, no columns\n", depth, ind.c_str());
    v.reset();
    col.reset();
    probe.reset();
  }
  if (dbg && depth == 0 && env_switch("STRATA_DEBUG_ITEMS"))
    for (size_t i : indices)
      diagnostic_printf("[xy item] x=%.1f w=%.1f y=%.1f h=%.1f text=%s\n", X(i).x, X(i).width, X(i).y,
                        X(i).height, take_chars(X(i).text, 80).c_str());
  if (dbg) {
    auto [lo, hi] = x_extent(items, indices);
    diagnostic_printf(
        "[xy d=%u]%s bbox=(%g,%g %gx%g) items=%zu lines=%zu x_ext=[%.1f,%.1f] banner=%s h=%s v=%s col=%s "
        "col_probe=%s\n",
        depth, ind.c_str(), bbox.x, bbox.y, bbox.width, bbox.height, indices.size(),
        count_lines(items, indices, M), lo, hi, cand_text(banner).c_str(), cand_text(h).c_str(),
        cand_text(v).c_str(), pos_text(col).c_str(), pos_text(probe).c_str());
  }
  // A contents column beside a column of text: the white between its
  // titles and their page numbers can be wider than the gutter after the
  // numbers. Cut there, the numbers would read with the next column's
  // lines; the gutter the columns found past them goes first. Only where
  // the text's lines keep rows of their own: a table's figures ("Arg." 0,
  // 1) each have the next column's cell on their row, a listing's numbers
  // their code line.
  bool numbers_before_gutter = false;
  if (v && probe && !tiny && v->axis == Axis::Vertical && probe->axis == Axis::Vertical &&
      probe->pos > v->pos) {
    std::vector<size_t> left, numbers, beyond;
    for (size_t i : indices) {
      const float x1 = X(i).x + std::max(X(i).width, 0.0f);
      if (x1 < v->pos)
        left.push_back(i);
      else if (X(i).x > v->pos && x1 < probe->pos)
        numbers.push_back(i);
      else if (X(i).x > probe->pos)
        beyond.push_back(i);
    }
    // Rows told by the pieces' middles: a listing's line numbers, set
    // smaller, stand lower than their lines' tops.
    auto middle = [&](size_t i) { return X(i).y + std::max(X(i).height, 0.0f) / 2; };
    const size_t level = static_cast<size_t>(std::count_if(numbers.begin(), numbers.end(), [&](size_t n) {
      return std::any_of(beyond.begin(), beyond.end(),
                         [&](size_t b) { return std::fabs(middle(b) - middle(n)) <= row_tol; });
    }));
    numbers_before_gutter = numbers.size() >= 3 && 2 * level < numbers.size() &&
                            page_numbers_beside_lines(items, left, numbers, row_tol);
    if (dbg && numbers_before_gutter)
      diagnostic_printf("[xy d=%u]%s page numbers between %.1f and the gutter at %.1f\n", depth, ind.c_str(),
                        v->pos, probe->pos);
  }
  std::vector<CutCandidate> cands;
  if (numbers_before_gutter) cands.push_back(*probe);
  if (banner) cands.push_back(*banner);
  if (run_on) cands.push_back(*run_on);
  if (ruled) cands.push_back(*ruled);
  if (boxes_row) cands.push_back(*boxes_row);
  if ((beside || col) && !tiny)
    if (auto cut = stacked_tables_cut(items, indices, M, row_tol)) {
      if (dbg)
        diagnostic_printf("[xy d=%u]%s a table stacked under a heading of its own, cut at %.1f\n", depth,
                          ind.c_str(), *cut);
      cands.push_back(CutCandidate{*cut, std::numeric_limits<float>::infinity(), Axis::Horizontal});
    }
  size_t beside_at = cands.size();
  if (beside) cands.push_back(*beside);
  if (col) cands.push_back(*col);
  if (prefer_h) {
    if (h) cands.push_back(*h);
    if (v) cands.push_back(*v);
  } else {
    if (v) cands.push_back(*v);
    if (h) cands.push_back(*h);
  }
  // The widest white between rows may set off only the region's last line,
  // a page's foot left in ("1 von 5"): that cut fails for the one line
  // under it, and the white among the rows above (under columns of text,
  // over the lines set across the page) was never tried. It is, next.
  if (h && h->axis == Axis::Horizontal && !tiny) {
    std::vector<size_t> above, below;
    for (size_t i : indices) (X(i).y + std::max(X(i).height, 0.0f) / 2 < h->pos ? above : below).push_back(i);
    // A page's foot is one short line with a figure ("1 von 5"); its words
    // are joined only once it is one line, the cheap test first.
    const auto short_foot = [&] {
      if (below.empty() || count_lines(items, below, M) != 1) return false;
      std::string foot;
      for (size_t i : below) foot += X(i).text + " ";
      return whitespace_words(foot) <= 4 && has_ascii_digit(foot);
    };
    if (short_foot() && count_lines(items, above, M) >= 4) {
      const Rect ar{bbox.x, bbox.y, bbox.width, std::max(h->pos - bbox.y, 0.0f)};
      auto next = projection_cut_search(items, above, ar, Axis::Horizontal, M, blocking);
      // Only where the rows over that white stand in three columns or more
      // (a worksheet's narrow columns), two gutters down them, and the rows
      // under it cross them.
      if (next && next->axis == Axis::Horizontal) {
        std::vector<size_t> upper, lower;
        for (size_t i : above)
          (X(i).y + std::max(X(i).height, 0.0f) / 2 < next->pos ? upper : lower).push_back(i);
        const Rect ur{bbox.x, bbox.y, bbox.width, std::max(next->pos - bbox.y, 0.0f)};
        const Rect lr{bbox.x, next->pos, bbox.width, std::max(h->pos - next->pos, 0.0f)};
        const auto gutter = projection_cut_search(items, upper, ur, Axis::Vertical, M, blocking);
        // Columns of text, not a listing lined up on its marks ("|<4:> |* 3"),
        // whose white runs down between its fields.
        const size_t code = size_t(std::count_if(upper.begin(), upper.end(), [&](size_t i) { return mostly_typewriter(X(i)); }));
        bool columns = gutter && gutter->axis == Axis::Vertical && count_lines(items, upper, M) >= 4 &&
                       code * 2 < upper.size();
        if (columns) {
          std::vector<size_t> left, right;
          for (size_t i : upper)
            (X(i).x + std::max(X(i).width, 0.0f) / 2 < gutter->pos ? left : right).push_back(i);
          const Rect lr2{bbox.x, bbox.y, std::max(gutter->pos - bbox.x, 0.0f), ur.height};
          const Rect rr2{gutter->pos, bbox.y, std::max(bbox.x + bbox.width - gutter->pos, 0.0f), ur.height};
          auto more = [&](const std::vector<size_t>& side, const Rect& r) {
            if (count_lines(items, side, M) < 4) return false;
            const auto g = projection_cut_search(items, side, r, Axis::Vertical, M, blocking);
            return g && g->axis == Axis::Vertical;
          };
          columns = more(left, lr2) || more(right, rr2);
        }
        const auto under = projection_cut_search(items, lower, lr, Axis::Vertical, M, blocking);
        if (columns && count_lines(items, lower, M) >= 2 && !(under && under->axis == Axis::Vertical))
          cands.push_back(*next);
      }
    }
  }
  if (probe && std::none_of(cands.begin(), cands.end(), is_column_cut)) cands.push_back(*probe);
  // A column of notes in the left margin (a key's name over its dates)
  // beside lines with wide white of their own ("name = {value}" and its
  // initial value far right): the profile's widest gap is the lines' own,
  // too few lines on one side of it, and the narrower white down the
  // margin's edge is never tried. It is, last, when it runs clear down
  // the region and leaves a narrow margin on its left, of words (a
  // contents' section numbers stand before their titles).
  if (v && !tiny) {
    std::vector<size_t> left;
    for (size_t i : indices)
      if (X(i).x + std::max(X(i).width, 0.0f) < v->pos) left.push_back(i);
    auto worded = [&](size_t i) { return longest_letter_run(X(i).text) >= 2; };
    if (left.size() >= 3 && left.size() < indices.size()) {
      Rect lr{bbox.x, bbox.y, std::max(v->pos - bbox.x, 0.0f), bbox.height};
      auto m = projection_cut_search(items, left, lr, Axis::Vertical, M, blocking);
      // Notes set smaller than the text beside them: most of the margin's
      // lines well under the text's height (a table's columns share one).
      const auto notes = [&] {
        std::vector<float> text;
        size_t own = 0, small = 0;
        for (size_t i : indices)
          if (!(X(i).x < m->pos)) text.push_back(X(i).height);
        const float h = median_upper(text, 0.0f);
        for (size_t i : left) {
          if (!(X(i).x < m->pos)) continue;
          if (!worded(i)) return false;
          ++own;
          small += X(i).height > 0 && X(i).height <= 0.8f * h ? 1 : 0;
        }
        return small >= 2 && 2 * small >= own;
      };
      if (m && m->axis == Axis::Vertical && m->pos - bbox.x <= 0.3f * bbox.width && notes() &&
          std::none_of(indices.begin(), indices.end(), [&](size_t i) {
            return X(i).x < m->pos && X(i).x + std::max(X(i).width, 0.0f) > m->pos;
          })) {
        if (dbg)
          diagnostic_printf("[xy d=%u]%s margin's edge left of the gap at %.1f\n", depth, ind.c_str(),
                            m->pos);
        cands.push_back(*m);
      }
    }
  }
  // Notes in the left margin, a line or two each beside a few lines of
  // text, weigh too little in the profile to show the white down the
  // margin's edge: a note's line would read into the text's line of its
  // row. Where the region holds no upright white of the profile's, the
  // text's lines share one left edge, three of them lines of prose, and
  // the rest stand wholly left of it past a wide white, each in words, set
  // smaller than the text, that white is the cut (a table's first column
  // stands beside cells, or beside two samples of a face, not prose).
  if (!v && !tiny) {
    auto size_of = [&](size_t i) { return X(i).rendered_size.value_or(X(i).font_size.value_or(0.0f)); };
    std::vector<float> lefts;
    for (size_t i : indices) lefts.push_back(X(i).x);
    std::sort(lefts.begin(), lefts.end());
    // The edge most lines start at.
    float edge = 0;
    size_t most = 0;
    for (size_t a = 0, b = 0; a < lefts.size(); ++a) {
      while (lefts[b] < lefts[a] - 1.0f) ++b;
      if (a - b + 1 > most) most = a - b + 1, edge = lefts[b];
    }
    std::vector<size_t> notes;
    std::vector<float> text_sizes;
    float reach = -std::numeric_limits<float>::infinity();
    bool clear = most >= 3;
    // Words of two letters or more (a face's sample sets its glyphs one
    // after another, or apart one by one).
    auto words_of_letters = [](std::string_view text) {
      size_t words = 0, run = 0;
      for (char32_t ch : utf8_decode(text)) {
        if (is_alpha(ch)) {
          if (++run == 2) ++words;
        } else {
          run = 0;
        }
      }
      return words;
    };
    const TextItem* top = nullptr;  // the text's first line, at the edge
    size_t prose = 0;               // lines of prose at the edge, twenty ems or wider, in words
    for (size_t i : indices) {
      if (!clear) break;
      if (X(i).x >= edge - 0.5f) {
        text_sizes.push_back(size_of(i));
        if (X(i).x <= edge + 0.5f && (!top || X(i).y < top->y)) top = &X(i);
        if (X(i).x <= edge + 0.5f && X(i).width >= 20 * M && words_of_letters(X(i).text) >= 4) ++prose;
        continue;
      }
      const float r = X(i).x + std::max(X(i).width, 0.0f);
      size_t letters = 0;
      for (char32_t ch : utf8_decode(X(i).text)) letters += is_alpha(ch) ? 1 : 0;
      if (r > edge - 3 * M || letters == 0 || mostly_typewriter(X(i))) clear = false;
      reach = std::max(reach, r);
      notes.push_back(i);
    }
    const float text_size = median_upper(text_sizes, 0.0f);
    // Read before the text, the notes must not part a sentence the region
    // opens by going on from above (a word broken over the page).
    const auto opening = top ? utf8_decode(trim(top->text)) : std::u32string();
    if (clear && !opening.empty() && !is_lower(opening[0]) && prose >= 3 && notes.size() >= 2 &&
        notes.size() < text_sizes.size() && text_size > 0 && reach - bbox.x <= 0.3f * bbox.width &&
        std::all_of(notes.begin(), notes.end(),
                    [&](size_t i) { return size_of(i) > 0 && size_of(i) <= 0.92f * text_size; })) {
      if (dbg) diagnostic_printf("[xy d=%u]%s notes in the margin left of %.1f\n", depth, ind.c_str(), edge);
      v = CutCandidate{(reach + edge) / 2, std::numeric_limits<float>::infinity(), Axis::Vertical};
      cands.push_back(*v);
    }
  }
  // Where the profile shows no white down the region, lines across a
  // gutter at its top or foot may hide it. Asked for once: when nothing
  // else parts the region upright (tried after the white across it), and
  // for a column cut that finds no such lines of its own. A gap the
  // profile did find, set aside for a table's, stays so.
  std::optional<std::optional<HiddenGutter>> hidden;
  std::optional<float> columns_alone;  // two columns and nothing across them
  auto hidden_gutter = [&]() -> std::optional<HiddenGutter> {
    if (!hidden)
      hidden = tiny || upright_white ? std::nullopt
                                     : columns_under_lines_across(items, indices, bbox, M, row_tol, blocking);
    return *hidden;
  };
  // Where nothing else parts the region upright, columns between lines
  // across (over them and under them) may hide it too.
  auto hidden_or_between = [&]() -> std::optional<HiddenGutter> {
    if (auto found = hidden_gutter()) return found;
    if (tiny || upright_white) return std::nullopt;
    auto found = columns_between_lines_across(items, indices, M, row_tol, &columns_alone);
    if (dbg && found)
      diagnostic_printf("[xy d=%u]%s columns between lines across, gutter at %.1f\n", depth, ind.c_str(),
                        found->gutter);
    return found;
  };
  if (std::none_of(cands.begin(), cands.end(),
                   [](const CutCandidate& c) { return c.axis == Axis::Vertical; }))
    if (auto found = hidden_or_between()) {
      if (dbg)
        diagnostic_printf("[xy d=%u]%s lines across a hidden column gap cut off at %.1f\n", depth,
                          ind.c_str(), found->cut);
      cands.push_back(CutCandidate{found->cut, std::numeric_limits<float>::infinity(), Axis::Horizontal});
    } else if (columns_alone && !tabular) {
      if (dbg)
        diagnostic_printf("[xy d=%u]%s two columns alone, narrow gutter at %.1f\n", depth, ind.c_str(),
                          *columns_alone);
      cands.push_back(CutCandidate{*columns_alone, std::numeric_limits<float>::infinity(), Axis::Vertical});
    }
  // Lines that run across a column gap at the region's top or foot, with
  // none crossing it below or above them, are a paragraph over (or under)
  // the columns, set closer than a banner: cut them off first. Parted by
  // where they start, they would join the left column and a table's left
  // cells would read after them and apart from their rows.
  for (size_t k = 0; k < cands.size(); ++k) {
    if (!is_column_cut(cands[k])) continue;
    // A gap down a paragraph's justified lines has no columns to cut a
    // line across it from.
    if (parts_justified_lines(items, rows_by_top(items, indices, row_tol), cands[k].pos)) break;
    std::optional<float> cut = crossing_rows_cut(items, indices, bbox, cands[k].pos, M, row_tol);
    if (cut) {
      if (dbg)
        diagnostic_printf("[xy d=%u]%s lines across the gap at %.1f end at %.1f\n", depth, ind.c_str(),
                          cands[k].pos, *cut);
    } else if ((cut = crossed_block_cut(items, indices, bbox, cands[k].pos, M, row_tol))) {
      if (dbg)
        diagnostic_printf("[xy d=%u]%s a block across the gap at %.1f, another beside it, cut at %.1f\n",
                          depth, ind.c_str(), cands[k].pos, *cut);
    } else if (auto found = hidden_gutter(); found && std::fabs(found->gutter - cands[k].pos) <= 2 * M) {
      cut = found->cut;
      if (dbg)
        diagnostic_printf("[xy d=%u]%s lines across the gap at %.1f hide it, cut off at %.1f\n", depth,
                          ind.c_str(), cands[k].pos, *cut);
    }
    if (cut) {
      cands.insert(cands.begin() + static_cast<std::ptrdiff_t>(k),
                   CutCandidate{*cut, std::numeric_limits<float>::infinity(), Axis::Horizontal});
      if (k < beside_at || (k == beside_at && beside)) ++beside_at;
    }
    break;
  }

  for (size_t k = 0; k < cands.size(); ++k) {
    if (cands[k].axis != Axis::Vertical) continue;
    auto head = head_between_column_blocks(items, indices, bbox, cands[k].pos, M, row_tol);
    // The blocks over the head and under it must each part at the same
    // gutter once cut apart, or their columns' lines would read across as
    // rows (a picture in one block's gutter moves it).
    auto parts_at_the_gutter = [&](float top, float bottom) {
      std::vector<size_t> part;
      for (size_t i : indices) {
        const float mid = X(i).y + std::max(X(i).height, 0.0f) / 2;
        if (mid > top && mid < bottom) part.push_back(i);
      }
      if (part.empty()) return true;
      const float y0 = std::max(top, bbox.y), y1 = std::min(bottom, bbox.y + bbox.height);
      Rect r{bbox.x, y0, bbox.width, std::max(y1 - y0, 0.0f)};
      auto p = projection_cut_search(items, part, r, Axis::Vertical, M, blocking);
      if (!p) {
        bool ignored = false;
        p = detect_columns(items, part, r, M, ignored);
      }
      // A few lines a side filling their columns to the gutter leave too
      // little white, and too few line starts, for either search: the
      // block parts at the gutter where its rows hold lines on both sides,
      // none crossing it, but for one side's last line.
      if (!p) return rows_on_both_sides_of(items, part, cands[k].pos, row_tol);
      // A block of three columns or more may part first at any of its gutters.
      return p && p->axis == Axis::Vertical &&
             (std::fabs(p->pos - cands[k].pos) <= 2 * M ||
              std::any_of(head->inner.begin(), head->inner.end(),
                          [&](float g) { return std::fabs(p->pos - g) <= 2 * M; }));
    };
    std::optional<float> cut;
    if (head && parts_at_the_gutter(-std::numeric_limits<float>::infinity(), head->cut) &&
        parts_at_the_gutter(head->block_top, head->block_end))
      cut = head->cut;
    bool forced = false;
    if (!cut && (cut = head_over_column_rows(items, indices, bbox, cands[k].pos, M, row_tol))) {
      forced = true;
      if (dbg)
        diagnostic_printf("[xy d=%u]%s a head over rows of columns at %.1f, cut under it at %.1f\n", depth,
                          ind.c_str(), cands[k].pos, *cut);
    } else if (cut) {
      head_between = true;
      head_gutter = cands[k].pos;
      if (dbg)
        diagnostic_printf("[xy d=%u]%s a head between blocks of columns at %.1f, cut over it at %.1f\n",
                          depth, ind.c_str(), cands[k].pos, *cut);
    }
    if (cut) {
      cands.insert(cands.begin() + static_cast<std::ptrdiff_t>(k),
                   CutCandidate{*cut, std::numeric_limits<float>::infinity(), Axis::Horizontal, forced});
      if (k < beside_at || (k == beside_at && beside)) ++beside_at;
    }
    break;
  }

  // The white by a listing's numbered blank line is no cut: the white
  // above or below it, found in the part on that side, is tried instead.
  // Where neither part has one and the region holds more than listings
  // (text, names in the margin), it stands, as before.
  for (size_t k = 0; k < cands.size(); ++k) {
    if (cands[k].axis != Axis::Horizontal || !cut_at_numbered_blank_line(items, indices, cands[k].pos))
      continue;
    const float at = cands[k].pos;
    std::vector<CutCandidate> found;
    for (int side = 0; side < 2; ++side) {
      std::vector<size_t> part;
      for (size_t i : indices)
        if ((X(i).y + std::max(X(i).height, 0.0f) / 2 < at) == (side == 0)) part.push_back(i);
      if (part.size() < 2) continue;
      const float y0 = side == 0 ? bbox.y : at, y1 = side == 0 ? at : bbox.y + bbox.height;
      Rect r{bbox.x, y0, bbox.width, std::max(y1 - y0, 0.0f)};
      if (auto p = projection_cut_search(items, part, r, Axis::Horizontal, M, blocking);
          p && p->axis == Axis::Horizontal && !cut_at_numbered_blank_line(items, indices, p->pos))
        found.push_back(*p);
    }
    const bool listings_only = std::all_of(indices.begin(), indices.end(), [&](size_t i) {
      const auto t = trim(X(i).text);
      return item_style(X(i)).code || (!t.empty() && all_ascii_digits(t));
    });
    if (found.empty() && !listings_only) continue;
    if (dbg)
      diagnostic_printf("[xy d=%u]%s    %.1f is a listing's numbered blank line\n", depth, ind.c_str(), at);
    cands.erase(cands.begin() + static_cast<std::ptrdiff_t>(k));
    cands.insert(cands.begin() + static_cast<std::ptrdiff_t>(k), found.begin(), found.end());
    if (k < beside_at) beside_at = beside_at + found.size() - 1;
    k = k + found.size() - 1;
  }

  // The node's rows and its runs holding leaders, taken once for all the
  // gaps tried below.
  std::optional<std::vector<std::vector<size_t>>> node_rows;
  auto rows_here = [&]() -> const std::vector<std::vector<size_t>>& {
    if (!node_rows) node_rows = rows_by_top(items, indices, row_tol);
    return *node_rows;
  };
  std::optional<size_t> node_leaders;
  auto leaders_here = [&] {
    if (!node_leaders)
      node_leaders = static_cast<size_t>(std::count_if(indices.begin(), indices.end(), [&](size_t i) {
        const std::string_view t = X(i).text;
        return t.find(". . .") != std::string_view::npos || t.find("....") != std::string_view::npos;
      }));
    return *node_leaders;
  };
  // Contents ruled in two columns: a cut across between their rows, or
  // down another white than the rule, would part their entries. The rule's
  // own cut is taken there instead, and where no cut is found.
  Rect entries_band{};
  const std::optional<CutCandidate> entries_rule =
      tiny ? std::nullopt
           : column_rule_cut(items, indices, bbox, column_rules, M, row_tol, false, &entries_band);
  // The listings beside their framed results, found once the first column
  // cut or the last rule asks, and the items that stand as those results.
  std::optional<std::vector<FramedResult>> framed_pairs;
  auto framed = [&]() -> std::vector<FramedResult>& {
    if (!framed_pairs) framed_pairs = listings_beside_framed_results(items, indices, grids, frames, wide_titled, M);
    return *framed_pairs;
  };
  std::optional<std::vector<char>> framed_results;
  auto result_marks = [&]() -> const std::vector<char>& {
    if (!framed_results) {
      framed_results.emplace(items.size(), 0);
      for (const auto& p : framed())
        for (size_t i : p.result) (*framed_results)[i] = 1;
    }
    return *framed_results;
  };
  auto results_only = [&](const std::vector<size_t>& side) {
    const auto& marks = result_marks();
    return std::all_of(side.begin(), side.end(), [&](size_t i) { return marks[i] != 0; });
  };
  // So do results with a few tails of lines run across the cut beside them
  // (an entry's key line ending in its default, "(style, default empty)",
  // over each pair): the results twice those tails or more, each tail on a
  // row of the cut's other side.
  auto results_and_tails = [&](const std::vector<size_t>& first, const std::vector<size_t>& second) {
    const auto& marks = result_marks();
    std::vector<size_t> rest;
    size_t results = 0;
    for (size_t i : second) {
      if (marks[i])
        ++results;
      else
        rest.push_back(i);
    }
    if (results == 0 || 2 * rest.size() > results) return false;
    return std::all_of(rest.begin(), rest.end(), [&](size_t i) {
      const auto& t = items[i].item;
      const float h = std::max(t.height, 0.0f);
      return std::any_of(first.begin(), first.end(), [&](size_t j) {
        const auto& o = items[j].item;
        const float over = std::min(t.y + h, o.y + std::max(o.height, 0.0f)) - std::max(t.y, o.y);
        return over >= 0.5f * h;
      });
    });
  };
  // The runs that may be names in a gutter, found at the first vertical cut.
  std::optional<std::vector<size_t>> gutter_name_runs;
  // Whether a test refuses a cut, the reason told when debugging.
  auto refused = [&](bool refuse, const char* why) {
    if (refuse && dbg) diagnostic_printf("[xy d=%u]%s    -> %s, try next\n", depth, ind.c_str(), why);
    return refuse;
  };
  for (const auto& c : cands) {
    if (dbg)
      diagnostic_printf("[xy d=%u]%s -> TRY %s@%.1f/%.3f\n", depth, ind.c_str(), axis_name(c.axis), c.pos,
                        c.score);
    if (entries_rule &&
        (c.axis == Axis::Horizontal ? c.pos > entries_band.y && c.pos < entries_band.y + entries_band.height
                                    : std::fabs(c.pos - entries_band.x) > M)) {
      if (dbg)
        diagnostic_printf("[xy d=%u]%s    -> parts contents ruled in columns, cut %s at %.1f instead\n",
                          depth, ind.c_str(), axis_name(entries_rule->axis), entries_rule->pos);
      return cut_in_two(entries_rule->axis, entries_rule->pos);
    }
    // The white down an index's columns parts a running head over them
    // too: the head goes above them whole first.
    if (c.axis == Axis::Vertical)
      if (auto head = index_columns_head(items, indices, c.pos, row_tol)) {
        if (dbg)
          diagnostic_printf("[xy d=%u]%s    -> a running head over index columns, cut at %.1f\n", depth,
                            ind.c_str(), *head);
        return cut_in_two(Axis::Horizontal, *head);
      }
    if (refused(c.axis == Axis::Vertical && cut_parts_grid_cells(items, indices, c.pos, M, grids),
                "cells of a ruled row"))
      continue;
    if (refused(c.axis == Axis::Vertical && words_broken_across_gap(items, rows_here(), c.pos),
                "parts words broken across it"))
      continue;
    if (refused(c.axis == Axis::Vertical && !c.forced &&
                    lines_run_through_ragged_gap(items, rows_here(), leaders_here(), c.pos, M),
                "lines run through it, ragged beside it"))
      continue;
    if (refused(c.axis == Axis::Vertical && !c.forced &&
                    flush_right_lines_through_gap(items, rows_here(), c.pos, M),
                "lines set flush right run through it"))
      continue;
    if (refused(c.axis == Axis::Vertical && !c.forced &&
                    parts_a_line_of_a_paragraph(items, rows_here(), c.pos, M),
                "parts a line of a paragraph"))
      continue;
    if (refused(c.axis == Axis::Vertical && !c.forced && parts_justified_lines(items, rows_here(), c.pos),
                "parts justified lines"))
      continue;
    if (refused(c.axis == Axis::Vertical && !c.forced &&
                    rows_held_between_lines_through(items, rows_here(), c.pos, M),
                "a table's rows between lines through it"))
      continue;
    if (refused(c.axis == Axis::Horizontal && cut_parts_broken_word(items, indices, c.pos),
                "parts a word broken over lines"))
      continue;
    if (refused(is_column_cut(c) && notes_column_beside_prose(items, indices, c.pos, row_tol),
                "notes beside the prose"))
      continue;
    std::vector<size_t> first, second;
    // Where lines across the gap stand under the columns, the white over
    // them that the region is cut at first.
    std::optional<float> across_under;
    // Names in the gutter go to the right column whole, and the rows are
    // read without them.
    if (c.axis == Axis::Vertical && !gutter_name_runs) gutter_name_runs = name_runs(items, indices);
    const std::vector<size_t> named = c.axis == Axis::Vertical
                                          ? gutter_names(items, indices, *gutter_name_runs, c.pos)
                                          : std::vector<size_t>{};
    auto a_gutter_name = [&](size_t i) { return std::binary_search(named.begin(), named.end(), i); };
    if (is_column_cut(c)) {
      std::vector<std::vector<size_t>> unnamed_rows;
      if (!named.empty())
        for (const auto& row : rows_here()) {
          std::vector<size_t> rest;
          for (size_t i : row)
            if (!a_gutter_name(i)) rest.push_back(i);
          if (!rest.empty()) unnamed_rows.push_back(std::move(rest));
        }
      const auto& rows = named.empty() ? rows_here() : unnamed_rows;
      size_t counted = 0, straddle = 0;
      for (auto& row : rows) {
        bool any = false, below = false, above = false;
        for (size_t i : row) {
          float x = X(i).x;
          if (!std::isfinite(x)) continue;
          any = true;
          if (x < c.pos)
            below = true;
          else
            above = true;
        }
        if (any) ++counted;
        if (below && above) ++straddle;
      }
      bool by_item = c.by_item || (counted > 0 && static_cast<double>(straddle) / counted >= 0.25);
      // A column rule drawn down the gap, beside the rows that have pieces
      // on both sides of it and through none of them, parts those rows too:
      // a float column's caption level with a line of the text column (the
      // two columns' baselines meet now and then) is two columns' lines,
      // each read with its own column, not one row. A short upright rule (a
      // box's side, a change bar) says nothing of the columns.
      if (!by_item && straddle > 0) {
        auto ruled_apart = [&](const std::vector<size_t>& row) {
          float top = std::numeric_limits<float>::infinity(), bottom = -top;
          bool below = false, above = false;
          for (size_t i : row) {
            const auto& it = X(i);
            if (!std::isfinite(it.x)) continue;
            const float w = std::max(it.width, 0.0f);
            if (it.x < c.pos && it.x + w > c.pos) return false;
            (it.x < c.pos ? below : above) = true;
            top = std::min(top, it.y), bottom = std::max(bottom, it.y + std::max(it.height, 0.0f));
          }
          if (!(below && above)) return true;
          return std::any_of(column_rules.begin(), column_rules.end(), [&](const Rect& r) {
            return std::fabs(r.x - c.pos) <= M && between_like_columns(bbox, r.x) &&
                   r.height >= 0.25f * bbox.height && r.y <= top + row_tol &&
                   r.y + r.height >= bottom - row_tol;
          });
        };
        by_item = std::all_of(rows.begin(), rows.end(), ruled_apart);
      }
      // A listing whose values line up in columns ("{1,5} = .9167 ,"): the
      // lines the gap parts are all in typewriter type, and lines of it run
      // on through the gap in one piece. Side-by-side listings have no line
      // across the white between them.
      if (by_item) {
        bool parted_code = true;
        size_t across = 0;
        for (auto& row : rows) {
          bool code = true, below = false, above = false, row_across = false;
          // Names in the margin beside a numbered listing stand apart: the
          // part right of the gap opens with the line's number.
          const TextItem* first_right = nullptr;
          for (size_t i : row) {
            const auto& it = X(i);
            if (!std::isfinite(it.x)) continue;
            // A line's number in the margin's face, alone or glued to the
            // line's first piece ("3 %"), counts with the code.
            std::string_view t = trim(it.text);
            const bool numbered =
                !t.empty() && all_ascii_digits(t.substr(0, std::min(t.find(' '), t.size())));
            const bool mono = item_style(it).code || numbered;
            if (!mono) code = false;
            (it.x < c.pos ? below : above) = true;
            if (it.x >= c.pos && (!first_right || it.x < first_right->x)) first_right = &it;
            if (mono && it.x < c.pos - 0.5f * M && it.x + std::max(it.width, 0.0f) > c.pos + 0.5f * M)
              row_across = true;
          }
          if (below && above && first_right) {
            std::string_view r = trim(first_right->text);
            if (!r.empty() && all_ascii_digits(r.substr(0, std::min(r.find(' '), r.size())))) code = false;
          }
          if (below && above && !code) parted_code = false;
          if (row_across) ++across;
        }
        if (refused(parted_code && across >= 1, "lines of a listing run through it")) continue;
        if (refused(!c.forced && prose_through_between_right_pieces(items, rows, c.pos, M),
                    "prose runs through it between the right side's pieces"))
          continue;
      }
      if (dbg)
        diagnostic_printf("[xy d=%u]%s    hist-v straddle=%zu/%zu \xE2\x86\x92 partition_by_%s\n", depth,
                          ind.c_str(), straddle, counted, by_item ? "item" : "row");
      if (by_item) {
        for (size_t i : indices) (X(i).x < c.pos && !a_gutter_name(i) ? first : second).push_back(i);
      } else {
        second.insert(second.end(), named.begin(), named.end());
        // Rows that start left of a column gap end before it; when a third
        // of them run on through it as far as the lines right of it reach,
        // the "gap" is only the white beside centred lines (a title block
        // over an abstract set in from both margins).
        std::vector<std::pair<float, float>> spans;
        float right_end = -std::numeric_limits<float>::infinity();
        // Where the lines wholly right of the gap open, and where those
        // wholly left of it that stand among them, down the right ones'
        // band, do.
        std::vector<float> right_starts, left_starts;
        float band_top = std::numeric_limits<float>::infinity(), band_foot = -band_top;
        for (auto& row : rows) {
          float mn = std::numeric_limits<float>::infinity();
          for (size_t i : row)
            if (std::isfinite(X(i).x)) mn = std::min(mn, X(i).x);
          if (!std::isfinite(mn) || mn < c.pos) continue;
          right_starts.push_back(mn);
          band_top = std::min(band_top, X(row[0]).y), band_foot = std::max(band_foot, X(row[0]).y);
        }
        for (auto& row : rows) {
          float mn = std::numeric_limits<float>::infinity(), mx = -mn;
          for (size_t i : row)
            if (std::isfinite(X(i).x))
              mn = std::min(mn, X(i).x), mx = std::max(mx, X(i).x + std::max(X(i).width, 0.0f));
          const float y = X(row[0]).y;
          if (std::isfinite(mn) && mx < c.pos && y > band_top && y < band_foot) left_starts.push_back(mn);
        }
        // A row of pieces on both sides of the gap, none through it, whose
        // right piece opens where lines of the right column open, a line's
        // height of white before it, where the left column has three lines
        // or more of its own down the right one's band: two columns' lines
        // that stand level (an ingredient list beside a recipe's first
        // lines), each read with its own column. A label beside its
        // description, the description's lines going on under it alone, is
        // one row.
        auto two_columns_level = [&](const std::vector<size_t>& row) {
          if (right_starts.size() < 3 || left_starts.size() < 3) return false;
          float left_end = -std::numeric_limits<float>::infinity(), left_start = -left_end;
          float right_start = std::numeric_limits<float>::infinity(), h = 0;
          size_t left_letters = 0, right_letters = 0;
          bool left_code = false, right_code = false;
          for (size_t i : row) {
            const auto& it = X(i);
            if (!std::isfinite(it.x)) continue;
            const float end = it.x + std::max(it.width, 0.0f);
            if (it.x < c.pos && end > c.pos) return false;
            if (it.x < c.pos)
              left_end = std::max(left_end, end), left_start = std::min(left_start, it.x),
              left_letters += letter_count(it.text), left_code |= mostly_typewriter(it);
            else
              right_start = std::min(right_start, it.x), right_letters += letter_count(it.text),
              right_code |= mostly_typewriter(it);
            h = std::max(h, it.height);
          }
          // Lines of words on both sides: a drawing's figures and labels
          // stand level by chance. A listing's line in typewriter type on
          // both sides is one line, its parts lined up by spaces with the
          // lines under it.
          if (!std::isfinite(left_end) || !std::isfinite(right_start) || right_start - left_end < h ||
              left_letters < 3 || right_letters < 3 || (left_code && right_code))
            return false;
          return left_start >= *std::min_element(left_starts.begin(), left_starts.end()) - 1.5f &&
                 std::any_of(right_starts.begin(), right_starts.end(),
                             [&](float x) { return std::fabs(x - right_start) <= 1.5f; });
        };
        for (auto& row : rows) {
          // mx: how far the row's pieces that start left of the gap reach.
          float mn = std::numeric_limits<float>::infinity(), mx = -mn, all = -mn;
          for (size_t i : row)
            if (std::isfinite(X(i).x)) {
              float end = X(i).x + std::max(X(i).width, 0.0f);
              mn = std::min(mn, X(i).x);
              all = std::max(all, end);
              if (X(i).x < c.pos) mx = std::max(mx, end);
            }
          if (mn < c.pos && two_columns_level(row)) {
            if (dbg)
              diagnostic_printf("[xy d=%u]%s    level lines of two columns parted at %.1f: %s\n", depth,
                                ind.c_str(), c.pos, take_chars(X(row[0]).text, 40).c_str());
            for (size_t i : row) (X(i).x < c.pos ? first : second).push_back(i);
          } else {
            auto& dst = mn < c.pos ? first : second;
            dst.insert(dst.end(), row.begin(), row.end());
          }
          spans.push_back({mn, mx});
          if (!(mn < c.pos)) right_end = std::max(right_end, all);
        }
        size_t left_rows = 0, through = 0;
        for (auto [mn, mx] : spans)
          if (mn < c.pos) {
            ++left_rows;
            if (mx > c.pos + M && mx >= right_end - 2 * M) ++through;
          }
        // Lines running through the gap, all of them under every row with a
        // piece right of it (a section's prose under a contents set in two
        // columns, the white between them narrower than a banner's): parted
        // by rows, they would read with the left column and the right
        // column's rows after them. They are cut off first, at the widest
        // white between the columns' last row and the first such line,
        // where that white is wider than the lines' own leading by half a
        // line: a paragraph run on at its pitch under a picture beside its
        // first lines stays whole.
        if (through >= 2) {
          size_t last_right = rows.size(), first_through = rows.size();
          for (size_t k = 0; k < rows.size(); ++k) {
            const auto [mn, mx] = spans[k];
            if (std::any_of(rows[k].begin(), rows[k].end(),
                            [&](size_t i) { return std::isfinite(X(i).x) && X(i).x >= c.pos; }))
              last_right = k;
            if (first_through == rows.size() && mn < c.pos && mx > c.pos + M && mx >= right_end - 2 * M)
              first_through = k;
          }
          if (last_right < first_through && first_through < rows.size()) {
            auto top_of = [&](size_t k) { return row_top(items, rows[k]); };
            auto bottom_of = [&](size_t k) { return row_foot(items, rows[k]); };
            float over = -std::numeric_limits<float>::infinity(), widest = 0;
            std::optional<float> at;
            for (size_t k = 0; k <= first_through; ++k) {
              const float top = top_of(k);
              if (k > last_right && top - over > widest) widest = top - over, at = (top + over) / 2;
              over = fmax_nan(over, bottom_of(k));
            }
            const float leading = first_through + 1 < rows.size()
                                      ? top_of(first_through + 1) - bottom_of(first_through)
                                      : 0.5f * M;
            // The columns over the cut are contents: on each side of the
            // gap, two rows in three or more that hold a piece there end in
            // a page number after an entry's words, the numbers of a side
            // flush with one another (three on the left, two on the right
            // at least). A table's cells or a drawing's labels over a
            // paragraph are parted as they were.
            auto numbered = [&](bool right) {
              size_t sides = 0;
              std::vector<float> ends;
              for (size_t k = 0; at && k < rows.size() && top_of(k) < *at; ++k) {
                const auto end = row_last_piece(
                    items, rows[k],
                    [&](size_t i) { return std::isfinite(X(i).x) && (X(i).x >= c.pos) == right; },
                    [&](size_t i) { return X(i).x + X(i).width; });
                if (!end.last) continue;
                ++sides;
                if (end.page_number) ends.push_back(X(*end.last).x + std::max(X(*end.last).width, 0.0f));
              }
              if (ends.size() < (right ? 2u : 3u) || 3 * ends.size() < 2 * sides) return false;
              const auto [lo, hi] = std::minmax_element(ends.begin(), ends.end());
              return *hi - *lo <= 2.0f;
            };
            if (at && widest >= std::max(0.5f * M, leading + 0.5f * M) && numbered(false) && numbered(true))
              across_under = at;
          }
        }
        if (through >= 2 && 3 * through >= left_rows) {
          if (dbg)
            diagnostic_printf("[xy d=%u]%s    -> %zu of %zu left rows run through the gap, try next\n", depth,
                              ind.c_str(), through, left_rows);
          continue;
        }
      }
    } else {
      for (size_t i : indices) {
        const auto& it = X(i);
        float centre = c.axis == Axis::Vertical ? it.x + std::max(it.width, 0.0f) / 2
                                                : it.y + std::max(it.height, 0.0f) / 2;
        (c.pos > centre && !a_gutter_name(i) ? first : second).push_back(i);
      }
    }
    if (dbg)
      diagnostic_printf("[xy d=%u]%s    partition: left=%zu right=%zu\n", depth, ind.c_str(), first.size(),
                        second.size());
    if (refused(c.axis == Axis::Vertical && dates_beside_entries(items, first, second, row_tol),
                "dates beside their entries"))
      continue;
    if (refused(c.axis == Axis::Vertical && labels_beside_values(items, first, second, row_tol, M),
                "labels beside their values"))
      continue;
    if (refused(c.axis == Axis::Vertical && centred_block_over_lines(items, first, second, bbox, M, row_tol),
                "a centred block over lines from the left"))
      continue;
    if (refused(c.axis == Axis::Vertical && tags_beside_their_text(items, first, second, row_tol),
                "tags beside their text"))
      continue;
    if (refused(c.axis == Axis::Vertical && glosses_beside_their_items(items, first, second, row_tol),
                "glosses beside their items"))
      continue;
    if (refused(c.axis == Axis::Vertical && page_numbers_beside_lines(items, first, second, row_tol),
                "contents page numbers"))
      continue;
    if (refused(c.axis == Axis::Vertical && values_ending_lines(items, first, second, row_tol),
                "values ending the lines"))
      continue;
    if (refused(c.axis == Axis::Vertical && defaults_ending_option_lines(items, first, second, row_tol, M),
                "defaults ending the options' lines"))
      continue;
    if (refused(c.axis == Axis::Vertical && contents_entry_justified_across(items, first, second, row_tol),
                "one contents entry set across"))
      continue;
    if (refused(c.axis == Axis::Vertical && equation_numbers_beside_displays(items, first, second, row_tol),
                "equation numbers"))
      continue;
    if (refused(c.axis == Axis::Vertical && section_numbers_beside_titles(items, first, second, row_tol, M),
                "section numbers beside their titles"))
      continue;
    if (refused(
            c.axis == Axis::Vertical && heading_number_beside_its_title(items, first, second, c.pos, row_tol),
            "a heading's number beside its title"))
      continue;
    if (refused(c.axis == Axis::Vertical && cut_within_a_line(items, first, second, row_tol),
                "cut within a line"))
      continue;
    if (refused(c.axis == Axis::Vertical && comments_beside_code(items, first, second),
                "a listing's comments beside it"))
      continue;
    if (refused(c.axis == Axis::Vertical && assignments_beside_names(items, first, second, row_tol),
                "a listing's values beside their names"))
      continue;
    if (refused(c.axis == Axis::Vertical && row_ends_past_the_cut(items, first, second, row_tol),
                "rows' ends past the cut"))
      continue;
    if (refused(c.axis == Axis::Vertical && closers_ending_code_lines(items, first, second),
                "closing brackets ending the code lines"))
      continue;
    if (refused(c.axis == Axis::Vertical && labels_beside_entries(items, first, second, row_tol, M),
                "labels beside their entries"))
      continue;
    if (refused(c.axis == Axis::Vertical && page_refs_beside_rows(items, first, second, row_tol),
                "page numbers beside their rows"))
      continue;
    if (refused(c.axis == Axis::Vertical && refs_after_their_leaders(items, first, second, row_tol, M),
                "references after their leaders"))
      continue;
    // A listing of two lines keeps its numbers as a longer one does.
    if (refused(c.axis == Axis::Vertical && listing_numbers_beside_code(items, first, second, 2),
                "listing numbers beside their code"))
      continue;
    if (refused(c.axis == Axis::Vertical && number_lists_beside_rows(items, first, second, row_tol),
                "number lists beside entries"))
      continue;
    if (refused(c.axis == Axis::Vertical && !c.forced &&
                    answers_row_through_the_cut(items, first, second, M, row_tol),
                "a row of answers runs through the cut"))
      continue;
    if (refused(first.empty() || second.empty(), "degenerate")) continue;
    // A column cut that takes out only results framed beside their sources
    // would read them after all the text beside them: the pairs are parted
    // last, each source before its result.
    if (refused(c.axis == Axis::Vertical && !c.forced && (results_only(second) || results_and_tails(first, second)),
                "only framed results beside their sources"))
      continue;
    Rect r1, r2;
    if (c.axis == Axis::Vertical) {
      r1 = Rect{bbox.x, bbox.y, std::max(c.pos - bbox.x, 0.0f), bbox.height};
      r2 = Rect{c.pos, bbox.y, std::max(bbox.width - r1.width, 0.0f), bbox.height};
    } else {
      r1 = Rect{bbox.x, bbox.y, bbox.width, std::max(c.pos - bbox.y, 0.0f)};
      r2 = Rect{bbox.x, c.pos, bbox.width, std::max(bbox.height - r1.height, 0.0f)};
    }
    bool accepted = false;
    if (c.axis == Axis::Horizontal) {
      if ((depth == 0 && std::isinf(c.score)) || c.forced) {
        accepted = true;
      } else {
        size_t lc = count_lines(items, first, M), rc = count_lines(items, second, M);
        if ((lc < 2) != (rc < 2)) {
          bool short_first = lc < 2;
          const auto& other = short_first ? second : first;
          Rect orect = short_first ? r2 : r1;
          auto p = projection_cut_search(items, other, orect, Axis::Vertical, M, blocking);
          if (!p) {
            bool ignored = false;
            p = detect_columns(items, other, orect, M, ignored);
          }
          if (p) {
            const auto& line = short_first ? first : second;
            auto [a, b] = x_extent(items, line);
            accepted = a < p->pos - 1 && p->pos + 1 < b;
            if (!accepted)
              accepted = line_apart_from_level_columns(items, line, other, p->pos, short_first, M);
          }
        } else {
          accepted = lc >= 2 && rc >= 2;
        }
        if (!accepted && dbg)
          diagnostic_printf("[xy d=%u]%s    -> min-lines fail (lc=%zu rc=%zu), try next\n", depth,
                            ind.c_str(), lc, rc);
      }
    } else {
      if (env_switch("STRATA_DISABLE_VCUT_MINLINES") || c.forced) {
        accepted = true;
      } else {
        size_t lc = count_lines(items, first, M), rc = count_lines(items, second, M);
        accepted = lc >= 2 && rc >= 2;
        // A line of text beside a listing of three lines or more, on a page
        // with text at a slant (an example's output set beside its source,
        // its slanted words read apart) is no line of the listing: read as
        // one, their rows would run into each other.
        if (!accepted && lc >= 1 && rc >= 1 &&
            std::any_of(items.begin(), items.end(), [](const ProjectedItem& p) { return p.apart != 0; })) {
          auto code = [&](size_t i) { return item_style(items[i].item).code; };
          auto all_code = [&](const std::vector<size_t>& v) { return std::all_of(v.begin(), v.end(), code); };
          auto no_code = [&](const std::vector<size_t>& v) { return std::none_of(v.begin(), v.end(), code); };
          accepted = (lc < 2 && rc >= 3 && no_code(first) && all_code(second)) ||
                     (rc < 2 && lc >= 3 && no_code(second) && all_code(first));
        }
        if (!accepted && (lc < 2 || rc < 2))
          accepted = numbered_line_beside_listing(items, first, second, row_tol) ||
                     word_broken_over_the_gutter(items, first, second);
        if (!accepted && dbg)
          diagnostic_printf("[xy d=%u]%s    -> v-cut min-lines fail (lc=%zu rc=%zu), try next\n", depth,
                            ind.c_str(), lc, rc);
      }
    }
    if (!accepted) continue;
    if (c.axis == Axis::Vertical && numbers_go_with_their_code(items, first, second)) {
      float x0 = c.pos;
      for (size_t i : second) x0 = std::min(x0, X(i).x);
      r1.width = std::max(x0 - r1.x, 0.0f);
      r2.width += r2.x - x0;
      r2.x = x0;
      if (dbg)
        diagnostic_printf("[xy d=%u]%s    -> listing numbers go with their code\n", depth, ind.c_str());
    }
    if (across_under && bbox.y + 1 < *across_under && *across_under < bbox.y + bbox.height - 1) {
      if (dbg)
        diagnostic_printf("[xy d=%u]%s -> lines across under the columns, cut across at %.1f first\n", depth,
                          ind.c_str(), *across_under);
      return cut_in_two(Axis::Horizontal, *across_under);
    }
    // A column of names in the margin, each stack of them read before the
    // text beside it, band by band.
    if (c.axis == Axis::Vertical)
      if (auto bands = margin_name_bands(items, first, second, M); bands && !bands->across.empty()) {
        if (dbg)
          diagnostic_printf("[xy d=%u]%s -> margin names beside their text, %zu bands\n", depth, ind.c_str(),
                            bands->across.size() + 1);
        XyNode node;
        node.leaf = false;
        node.axis = Axis::Horizontal;
        node.bbox = bbox;
        std::vector<float> tops{bbox.y};
        tops.insert(tops.end(), bands->across.begin(), bands->across.end());
        // Each item to the one band its middle falls in (an item at no
        // place to the last), in one pass.
        std::vector<std::vector<size_t>> band_names(tops.size()), band_text(tops.size());
        for (size_t i : indices) {
          const auto& it = items[i].item;
          const float mid = it.y + std::max(it.height, 0.0f) / 2;
          const auto above = std::upper_bound(tops.begin(), tops.end(), mid) - tops.begin();
          const size_t b = above == 0 ? 0 : size_t(above - 1);
          (it.x + std::max(it.width, 0.0f) / 2 < bands->down ? band_names : band_text)[b].push_back(i);
        }
        for (size_t b = 0; b < tops.size(); ++b) {
          const float bottom = b + 1 < tops.size() ? tops[b + 1] : bbox.y + bbox.height;
          std::vector<size_t> names = std::move(band_names[b]), text = std::move(band_text[b]);
          const Rect band{bbox.x, tops[b], bbox.width, std::max(bottom - tops[b], 0.0f)};
          const Rect r1{band.x, band.y, std::max(bands->down - band.x, 0.0f), band.height};
          const Rect r2{bands->down, band.y, std::max(band.x + band.width - bands->down, 0.0f), band.height};
          if (names.empty()) {
            if (!text.empty())
              node.children.push_back(xy_cut_node(items, std::move(text), band, depth + 1, M, blocking,
                                                  column_rules, frames, grids, drawn, titled, wide_titled, in_float_column));
            continue;
          }
          XyNode down;
          down.leaf = false;
          down.axis = Axis::Vertical;
          down.bbox = band;
          down.children.push_back(xy_cut_node(items, std::move(names), r1, depth + 2, M, blocking, column_rules,
                                              frames, grids, drawn, titled, wide_titled, in_float_column));
          if (!text.empty())
            down.children.push_back(xy_cut_node(items, std::move(text), r2, depth + 2, M, blocking, column_rules,
                                                frames, grids, drawn, titled, wide_titled, in_float_column));
          node.children.push_back(std::move(down));
        }
        return node;
      }
    if (dbg)
      diagnostic_printf("[xy d=%u]%s -> COMMIT %s@%.1f\n", depth, ind.c_str(), axis_name(c.axis), c.pos);
    XyNode node;
    node.leaf = false;
    node.axis = c.axis;
    node.bbox = bbox;
    bool float_column = in_float_column || (beside && &c == &cands[beside_at]);
    const float gutter =
        c.axis == Axis::Horizontal && head_between ? head_gutter : std::numeric_limits<float>::quiet_NaN();
    node.children.push_back(xy_cut_node(items, std::move(first), r1, depth + 1, M, blocking, column_rules,
                                        frames, grids, drawn, titled, wide_titled, float_column, gutter));
    node.children.push_back(xy_cut_node(items, std::move(second), r2, depth + 1, M, blocking, column_rules,
                                        frames, grids, drawn, titled, wide_titled, float_column, gutter));
    return node;
  }
  // Nor does a region whose only white parts none of them stay whole.
  if (entries_rule) {
    if (dbg)
      diagnostic_printf("[xy d=%u]%s -> contents ruled in columns, cut %s at %.1f\n", depth, ind.c_str(),
                        axis_name(entries_rule->axis), entries_rule->pos);
    return cut_in_two(entries_rule->axis, entries_rule->pos);
  }
  // Where nothing else parts the region, a line of prose across a listing
  // and what stands beside it is cut off first.
  if (auto y = prose_edge_over_listing(items, indices, bbox, M, row_tol, blocking)) {
    if (dbg)
      diagnostic_printf("[xy d=%u]%s -> a line across a listing's white, cut at %.1f\n", depth, ind.c_str(),
                        *y);
    return cut_in_two(Axis::Horizontal, *y);
  }
  // Where nothing else parts the region, a bold head over two short
  // paragraphs side by side reads first, then each paragraph.
  if (auto pair = head_over_paragraph_pair(items, indices, M, row_tol)) {
    if (dbg)
      diagnostic_printf("[xy d=%u]%s -> a head over two paragraphs, %.1f, %.1f\n", depth, ind.c_str(),
                        pair->foot, pair->gutter);
    std::vector<size_t> left, right;
    for (size_t i : indices)
      if (std::find(pair->head.begin(), pair->head.end(), i) == pair->head.end())
        (items[i].item.x < pair->gutter ? left : right).push_back(i);
    Rect r1{bbox.x, bbox.y, bbox.width, std::max(pair->foot - bbox.y, 0.0f)};
    Rect r2{bbox.x, pair->foot, bbox.width, std::max(bbox.y + bbox.height - pair->foot, 0.0f)};
    return over_and_under(make_leaf(std::move(pair->head), r1),
                          leaves_apart_at(std::move(left), std::move(right), r2, pair->gutter), bbox);
  }
  // Where nothing else parts the region, footnotes across two columns
  // over them are cut off, the columns then parted.
  if (auto notes = columns_over_notes_at_foot(items, indices, row_tol)) {
    if (dbg)
      diagnostic_printf("[xy d=%u]%s -> notes under columns, %.1f, %.1f\n", depth, ind.c_str(), notes->top,
                        notes->gutter);
    std::vector<size_t> left, right, under;
    for (size_t i : indices) {
      const auto& it = items[i].item;
      if (it.y + std::max(it.height, 0.0f) / 2 >= notes->top)
        under.push_back(i);
      else
        (it.x < notes->gutter ? left : right).push_back(i);
    }
    Rect r1{bbox.x, bbox.y, bbox.width, std::max(notes->top - bbox.y, 0.0f)};
    Rect r2{bbox.x, notes->top, bbox.width, std::max(bbox.y + bbox.height - notes->top, 0.0f)};
    return over_and_under(leaves_apart_at(std::move(left), std::move(right), r1, notes->gutter),
                          xy_cut_node(items, std::move(under), r2, depth + 1, M, blocking, column_rules,
                                      frames, grids, drawn, titled, wide_titled, in_float_column),
                          bbox);
  }
  // Where nothing else parts the region, footnotes in two columns under
  // the text: the text, then each column of notes, then the folio.
  if (auto notes = notes_in_columns_at_foot(items, indices, row_tol)) {
    if (dbg)
      diagnostic_printf("[xy d=%u]%s -> notes in two columns at the foot, %.1f, %.1f\n", depth, ind.c_str(),
                        notes->top, notes->gutter);
    std::vector<size_t> over, left, right, folio;
    for (size_t i : indices) {
      const auto& it = items[i].item;
      const float mid = it.y + std::max(it.height, 0.0f) / 2;
      if (mid < notes->top)
        over.push_back(i);
      else if (it.y >= notes->folio)
        folio.push_back(i);
      else
        (it.x < notes->gutter ? left : right).push_back(i);
    }
    const float foot = std::min(notes->folio, bbox.y + bbox.height);
    Rect r1{bbox.x, bbox.y, bbox.width, std::max(notes->top - bbox.y, 0.0f)};
    Rect r2{bbox.x, notes->top, bbox.width, std::max(foot - notes->top, 0.0f)};
    XyNode under = leaves_apart_at(std::move(left), std::move(right), r2, notes->gutter);
    if (!folio.empty()) {
      Rect r3{bbox.x, foot, bbox.width, std::max(bbox.y + bbox.height - foot, 0.0f)};
      under = over_and_under(
          std::move(under), make_leaf(std::move(folio), r3),
          Rect{bbox.x, notes->top, bbox.width, std::max(bbox.y + bbox.height - notes->top, 0.0f)});
    }
    return over_and_under(xy_cut_node(items, std::move(over), r1, depth + 1, M, blocking, column_rules,
                                      frames, grids, drawn, titled, wide_titled, in_float_column),
                          std::move(under), bbox);
  }
  // Where nothing else parts the region, blocks side by side at its foot.
  if (auto foot = foot_blocks_apart(items, indices, row_tol)) {
    auto [y, x] = *foot;
    if (dbg)
      diagnostic_printf("[xy d=%u]%s -> blocks apart at the foot, %.1f, %.1f\n", depth, ind.c_str(), y, x);
    std::vector<size_t> over, left, right;
    for (size_t i : indices) {
      const auto& it = items[i].item;
      if (it.y + std::max(it.height, 0.0f) / 2 < y)
        over.push_back(i);
      else
        (it.x < x ? left : right).push_back(i);
    }
    Rect r1{bbox.x, bbox.y, bbox.width, std::max(y - bbox.y, 0.0f)};
    Rect r2{bbox.x, y, bbox.width, std::max(bbox.y + bbox.height - y, 0.0f)};
    return over_and_under(xy_cut_node(items, std::move(over), r1, depth + 1, M, blocking, column_rules,
                                      frames, grids, drawn, titled, wide_titled, in_float_column),
                          leaves_apart_at(std::move(left), std::move(right), r2, x), bbox);
  }
  if (auto c = text_clear_of_boxes_cut(items, indices, bbox, drawn)) {
    if (dbg)
      diagnostic_printf("[xy d=%u]%s -> text clear of framed boxes, cut at %.1f\n", depth, ind.c_str(),
                        c->pos);
    return cut_in_two(c->axis, c->pos);
  }
  if (!tiny)
    if (auto y = white_by_block_of_two_sides(items, indices, M, row_tol, blocking)) {
      if (dbg)
        diagnostic_printf("[xy d=%u]%s -> a block of two sides between lines across, cut at %.1f\n", depth,
                          ind.c_str(), *y);
      return cut_in_two(Axis::Horizontal, *y);
    }
  if (auto band = parallel_band_cut(items, indices, M, row_tol)) {
    if (dbg)
      diagnostic_printf("[xy d=%u]%s -> parallel columns read by rows, %.1f-%.1f, parted at %.1f\n", depth,
                        ind.c_str(), band->top, band->foot, band->gutter);
    std::vector<size_t> over, left, right, under;
    for (size_t i : indices) {
      const auto& it = items[i].item;
      const float c = it.y + std::max(it.height, 0.0f) / 2;
      if (c < band->top)
        over.push_back(i);
      else if (c > band->foot)
        under.push_back(i);
      else
        (it.x + std::max(it.width, 0.0f) / 2 < band->gutter ? left : right).push_back(i);
    }
    const float y0 = std::max(band->top, bbox.y), y1 = std::min(band->foot, bbox.y + bbox.height);
    XyNode node = leaves_apart_at(std::move(left), std::move(right),
                                  Rect{bbox.x, y0, bbox.width, std::max(y1 - y0, 0.0f)}, band->gutter);
    if (!under.empty())
      node = over_and_under(
          std::move(node),
          xy_cut_node(items, std::move(under),
                      Rect{bbox.x, y1, bbox.width, std::max(bbox.y + bbox.height - y1, 0.0f)}, depth + 1, M,
                      blocking, column_rules, frames, grids, drawn, titled, wide_titled, in_float_column),
          Rect{bbox.x, y0, bbox.width, std::max(bbox.y + bbox.height - y0, 0.0f)});
    if (!over.empty())
      node = over_and_under(
          xy_cut_node(items, std::move(over), Rect{bbox.x, bbox.y, bbox.width, std::max(y0 - bbox.y, 0.0f)},
                      depth + 1, M, blocking, column_rules, frames, grids, drawn, titled, wide_titled, in_float_column),
          std::move(node), bbox);
    return node;
  }
  // A block of a few lines a side under its head, cut off from blocks of
  // columns above or below it, parts at their gutter: its lines fill the
  // columns too close to it for the white to be found.
  if (std::isfinite(block_gutter) && rows_on_both_sides_of(items, indices, block_gutter, row_tol)) {
    if (dbg)
      diagnostic_printf("[xy d=%u]%s -> a block of columns under its head, cut at their gutter %.1f\n", depth,
                        ind.c_str(), block_gutter);
    return cut_in_two(Axis::Vertical, block_gutter);
  }
  if (auto c = figure_beside_listing(items, indices, bbox, blocking, M, row_tol, true)) {
    if (dbg)
      diagnostic_printf("[xy d=%u]%s -> a paragraph framed beside its source, cut %s at %.1f\n", depth,
                        ind.c_str(), axis_name(c->axis), c->pos);
    return cut_in_two(c->axis, c->pos);
  }
  // Asked last, as cutting the region across over a pair would cut its
  // other lines off from their own cuts: the region is read as it would be
  // whole, a leaf over each pair and under the last, and each pair's
  // listing before its result.
  if (auto pairs = std::move(framed()); !pairs.empty()) {
    if (dbg)
      diagnostic_printf("[xy d=%u]%s -> %zu listings beside their framed results\n", depth, ind.c_str(),
                        pairs.size());
    std::vector<char> taken(items.size(), 0);
    for (const auto& p : pairs) {
      for (size_t i : p.listing) taken[i] = 1;
      for (size_t i : p.result) taken[i] = 1;
    }
    std::vector<XyNode> parts;
    float y = bbox.y;
    const float foot = bbox.y + bbox.height;
    auto stretch = [&](float to) {
      std::vector<size_t> part;
      for (size_t i : indices) {
        const float mid = items[i].item.y + std::max(items[i].item.height, 0.0f) / 2;
        if (!taken[i] && mid < to) part.push_back(i), taken[i] = 1;
      }
      if (!part.empty())
        parts.push_back(
            make_leaf(std::move(part), Rect{bbox.x, y, bbox.width, std::max(std::min(to, foot) - y, 0.0f)}));
    };
    for (auto& p : pairs) {
      stretch(p.top);
      const float y0 = std::max(y, std::min(p.top, foot)), y1 = std::max(y0, std::min(p.bottom, foot));
      parts.push_back(leaves_apart_at(std::move(p.listing), std::move(p.result),
                                      Rect{bbox.x, y0, bbox.width, y1 - y0}, p.gutter));
      y = y1;
    }
    stretch(std::numeric_limits<float>::infinity());
    XyNode node = std::move(parts.back());
    for (size_t k = parts.size() - 1; k-- > 0;) {
      const Rect r = parts[k].bbox;
      node = over_and_under(std::move(parts[k]), std::move(node),
                            Rect{bbox.x, r.y, bbox.width, std::max(foot - r.y, 0.0f)});
    }
    return node;
  }
  if (auto c = prose_beside_source()) return cut_in_two(c->axis, c->pos);
  if (dbg) diagnostic_printf("[xy d=%u]%s -> LEAF (no valid cut)\n", depth, ind.c_str());
  return make_leaf(std::move(indices), bbox);
}

}  // namespace

XyNode xy_cut_segment(const std::vector<ProjectedItem>& items, std::vector<size_t> indices, Rect bbox,
                      uint32_t depth, float M, const std::vector<Rect>& blocking,
                      const std::vector<Rect>& column_rules, const std::vector<Rect>& frames,
                      const std::vector<GridRules>& grids, const std::vector<Rect>& drawn,
                      const std::vector<Rect>& titled, const std::vector<Rect>& wide_titled) {
  return xy_cut_node(items, std::move(indices), bbox, depth, M, blocking, column_rules, frames, grids, drawn,
                     titled, wide_titled, false);
}

void collect_leaves(const XyNode& node, std::vector<uint16_t>& path, std::vector<XyLeaf>& out) {
  if (node.leaf) {
    if (!node.indices.empty()) out.push_back(XyLeaf{path, node.indices});
    return;
  }
  for (size_t k = 0; k < node.children.size(); ++k) {
    path.push_back(static_cast<uint16_t>(k));
    collect_leaves(node.children[k], path, out);
    path.pop_back();
  }
}

}  // namespace strata
