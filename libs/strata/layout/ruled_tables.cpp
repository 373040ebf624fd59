#include "libs/strata/layout/ruled_tables.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <limits>
#include <map>
#include <mutex>
#include <string>
#include <utility>

#include "libs/strata/diagnostics.h"
#include "libs/strata/layout/render.h"
#include "libs/strata/order/projection.h"
#include "libs/strata/order/text_predicates.h"
#include "libs/strata/order/text_util.h"

namespace strata {
namespace {

bool debug_ruled_enabled() {
  static std::once_flag once;
  static bool on = false;
  std::call_once(once, [] { on = env_switch("STRATA_DEBUG_RULED"); });
  return on;
}

std::optional<size_t> span_index(const std::vector<float>& b, float v) {
  if (b.size() < 2 || std::isnan(v) || v < b.front() || v > b.back()) return std::nullopt;
  for (size_t i = 0; i + 1 < b.size(); ++i)
    if (b[i] <= v && v <= b[i + 1]) return i;
  return std::nullopt;
}

float clampb(const std::vector<float>& b, float v) {
  if (std::isnan(v)) return v;
  return std::clamp(v, b.front(), b.back());
}

std::string floats_text(const std::vector<float>& v) {
  std::string s = "[";
  for (size_t i = 0; i < v.size(); ++i) {
    if (i) s += ", ";
    char buf[32];
    std::snprintf(buf, sizeof buf, "%g", v[i]);
    s += buf;
  }
  return s + "]";
}

void cell_append(std::string& cell, std::string_view text, std::string_view sep, bool* filled = nullptr) {
  auto t = trim(text);
  if (t.empty()) return;
  if (sep == " ")
    append_cell_line(cell, t);
  else {
    if (!cell.empty()) cell += sep;
    cell += t;
  }
  if (filled) *filled = true;
}

bool is_data_cell(std::string_view text) {
  auto t = utf8_decode(trim(text));
  size_t i = 0;
  while (i < t.size() && (t[i] == U'-' || t[i] == 0x2013 || t[i] == 0x2014 || t[i] == 0x2015)) ++i;
  if (i == t.size()) return true;
  for (char32_t c : t)
    if (c == U'$' || c == U'%' || c == 0xB1) return true;
  for (size_t k = 0; k + 2 < t.size(); ++k)
    if (is_ascii_digit(t[k]) && (t[k + 1] == U'.' || t[k + 1] == U',') && is_ascii_digit(t[k + 2]))
      return true;
  return false;
}

// Rows with no rule between them ("alpha & 12 \\ beta & 34" under one
// rule): within a ruled row, a baseline that fills every column the row's
// first baseline fills starts a row of its own. A baseline with fewer cells,
// or whose cells all go on in lower case, is the row's wrapped text.
void split_unruled_rows(const std::vector<ProjectedLine>& lines, const std::vector<float>& xs,
                        std::vector<float>& ys) {
  if (ys.size() < 2 || xs.size() < 3) return;
  struct Band {
    float mid, top, bottom;  // mid: the first line's, so that a band never grows into the next
    std::vector<std::string> cells;
    std::vector<float> right;  // each cell's right edge
  };
  size_t C = xs.size() - 1;
  std::vector<std::vector<Band>> rows(ys.size() - 1);
  for (const auto& line : lines) {
    if (is_blank(line.text)) continue;
    float cy = line.y + line.height * 0.5f;
    if (cy < ys.front() || cy > ys.back()) continue;
    if (line.x < xs.front() - 6 || line.x + line.width > xs.back() + 6) continue;
    auto row = span_index(ys, cy);
    if (!row) continue;
    auto& bands = rows[*row];
    Band* band = nullptr;
    for (auto& b : bands)
      if (std::fabs(b.mid - cy) <= 0.5f * std::max(line.height, 1.0f)) band = &b;
    if (!band) {
      bands.push_back(Band{cy, line.y, line.y + line.height, std::vector<std::string>(C),
                           std::vector<float>(C, -std::numeric_limits<float>::infinity())});
      band = &bands.back();
    }
    band->top = std::min(band->top, line.y);
    band->bottom = std::max(band->bottom, line.y + line.height);
    for (const auto& it : line.items) {
      if (is_blank(it.text)) continue;
      auto col = span_index(xs, clampb(xs, it.x + it.width * 0.5f));
      if (!col) continue;
      cell_append(band->cells[*col], it.text, " ");
      band->right[*col] = std::max(band->right[*col], it.x + it.width);
    }
  }
  std::vector<float> cuts;
  for (auto& bands : rows) {
    if (bands.size() < 2) continue;
    std::sort(bands.begin(), bands.end(),
              [](const Band& a, const Band& b) { return total_less(a.top, b.top); });
    size_t shape = 0;
    for (const auto& cell : bands[0].cells)
      if (!cell.empty()) ++shape;
    if (shape < 2) continue;
    for (size_t k = 1; k < bands.size(); ++k) {
      if (bands[k].top < bands[k - 1].bottom - 0.5f) continue;
      bool covers = true, goes_on = true;
      for (size_t c = 0; c < C; ++c) {
        if (!bands[0].cells[c].empty() && bands[k].cells[c].empty()) covers = false;
        if (bands[k].cells[c].empty()) continue;
        char32_t first = first_char(bands[k].cells[c]);
        if (!(is_lower(first) || first == U'(')) goes_on = false;
      }
      // Running text wrapped in a cell: the line above fills its column and
      // its sentence goes on.
      for (size_t c = 0; c < C && !goes_on; ++c) {
        const auto& above = bands[k - 1].cells[c];
        auto words = std::count(above.begin(), above.end(), ' ') + 1;
        float w = xs[c + 1] - xs[c];
        char last = above.empty() ? '.' : above.back();
        if (words >= 4 && bands[k - 1].right[c] >= xs[c + 1] - 0.15f * w && !std::strchr(".:;!?", last))
          goes_on = true;
      }
      if (covers && !goes_on) cuts.push_back((bands[k - 1].bottom + bands[k].top) * 0.5f);
    }
  }
  if (cuts.empty()) return;
  ys.insert(ys.end(), cuts.begin(), cuts.end());
  std::sort(ys.begin(), ys.end(), total_less);
}

// A form's label set down a narrow edge column, a character or a few a row
// ("教", "师", "填", "写" beside the teacher's fields): its characters read
// down the column, one label for each stretch of rows between the rules
// that cross the column; each label is paired with the first row of its
// stretch.
std::optional<std::vector<std::pair<size_t, std::string>>> stacked_labels(
    const std::vector<std::vector<std::string>>& cells, size_t col, const std::vector<float>& xs,
    const std::vector<float>& ys, const std::vector<RuleSegment>& rules) {
  const size_t R = cells.size(), C = xs.size() - 1;
  if (C < 3 || R < 3 || col >= C) return std::nullopt;
  if (xs[col + 1] - xs[col] > 0.12f * (xs.back() - xs.front())) return std::nullopt;
  std::vector<std::pair<size_t, std::string>> labels;
  std::string label;
  size_t start = 0, rows = 0;
  for (size_t r = 0; r < R; ++r) {
    const bool crossed =
        r > 0 && std::any_of(rules.begin(), rules.end(), [&](const RuleSegment& g) {
          return std::fabs(g.pos - ys[r]) <= 1.5f && g.lo <= xs[col] + 2 && g.hi >= xs[col + 1] - 2;
        });
    if (crossed && !label.empty()) labels.emplace_back(start, std::exchange(label, {}));
    if (label.empty()) start = r;
    size_t n = 0;
    for (char32_t c : utf8_decode(cells[r][col])) {
      if (is_space(c) || c == 0x3000) continue;
      if (!is_cjk_letter(c)) return std::nullopt;
      utf8_append(label, c);
      ++n;
    }
    if (n > 4) return std::nullopt;
    if (n > 0) ++rows;
    bool rest = false;
    for (size_t c = 0; c < C; ++c)
      if (c != col && !trim(cells[r][c]).empty()) rest = true;
    if (n > 0 && !rest) return std::nullopt;
  }
  if (!label.empty()) labels.emplace_back(start, label);
  if (rows < 3 || labels.empty()) return std::nullopt;
  for (const auto& l : labels)
    if (char_count(l.second) < 2) return std::nullopt;
  return labels;
}

// A box too small to hold a line of text (a node's marker, a square
// bullet) drawn inside a frame, against its side, is no cell: its rules
// would part the frame into rows and columns around nothing. Its top and
// its foot are two short rules of one span a few points apart; its sides,
// short too, stand at their ends (one may have joined the frame's side,
// and stays). A box outside every frame (an arrow's head against the box
// it points at) is left alone.
void drop_tiny_boxes(std::vector<RuleSegment>& h, std::vector<RuleSegment>& v) {
  constexpr float kTiny = 8;
  auto is_short = [&](const RuleSegment& r) { return r.hi - r.lo < kTiny; };
  // Only long sides can frame a box; a chart of glyphs in boxes draws
  // thousands of short ones.
  std::vector<const RuleSegment*> sides;
  for (const auto& r : v)
    if (!is_short(r)) sides.push_back(&r);
  // Inside a frame and against its side: two long sides either side of the
  // box, one of them where the box's own side is, a top over it and a foot
  // under it reaching from one side to the other, the sides reaching from
  // the top to the foot.
  auto framed = [&](float x0, float x1, float y0, float y1) {
    auto spans = [](const RuleSegment& r, float lo, float hi) { return r.lo <= lo + 2 && r.hi >= hi - 2; };
    for (const RuleSegment* l : sides) {
      if (l->pos > x0 + 1 || !spans(*l, y0, y1)) continue;
      for (const RuleSegment* r : sides) {
        if (r->pos < x1 - 1 || !spans(*r, y0, y1)) continue;
        if (std::fabs(l->pos - x0) > 1 && std::fabs(r->pos - x1) > 1) continue;
        bool top = false, foot = false;
        for (const auto& t : h) {
          if (!spans(t, l->pos, r->pos) || !spans(*l, t.pos, t.pos) || !spans(*r, t.pos, t.pos)) continue;
          top = top || t.pos < y0 - 1;
          foot = foot || t.pos > y1 + 1;
          if (top && foot) return true;
        }
      }
    }
    return false;
  };
  // A box's top and foot lie less than kTiny apart: walk the short rules
  // down the page, each against those just under it only.
  std::vector<size_t> down;
  for (size_t a = 0; a < h.size(); ++a)
    if (is_short(h[a])) down.push_back(a);
  std::stable_sort(down.begin(), down.end(),
                   [&](size_t a, size_t b) { return total_less(h[a].pos, h[b].pos); });
  std::vector<bool> drop_h(h.size(), false), drop_v(v.size(), false);
  for (size_t s = 0; s < down.size(); ++s) {
    const size_t a = down[s];
    for (size_t u = s + 1; u < down.size(); ++u) {
      const size_t b = down[u];
      const float apart = h[b].pos - h[a].pos;
      if (!(apart < kTiny)) break;
      if (apart <= 1 || std::fabs(h[a].lo - h[b].lo) > 1 || std::fabs(h[a].hi - h[b].hi) > 1 ||
          !framed(h[a].lo, h[a].hi, h[a].pos, h[b].pos))
        continue;
      drop_h[a] = drop_h[b] = true;
      for (size_t k = 0; k < v.size(); ++k)
        if (is_short(v[k]) && (std::fabs(v[k].pos - h[a].lo) <= 1 || std::fabs(v[k].pos - h[a].hi) <= 1) &&
            v[k].lo >= h[a].pos - 1 && v[k].hi <= h[b].pos + 1)
          drop_v[k] = true;
    }
  }
  auto keep = [](std::vector<RuleSegment>& rules, const std::vector<bool>& drop) {
    size_t w = 0;
    for (size_t i = 0; i < rules.size(); ++i)
      if (!drop[i])
        rules[w++] = rules[i];
      else if (debug_ruled_enabled())
        diagnostic_printf("[ruled] tiny box's rule dropped: pos=%.1f %.1f..%.1f\n", rules[i].pos, rules[i].lo,
                          rules[i].hi);
    rules.resize(w);
  };
  keep(h, drop_h);
  keep(v, drop_v);
}

// Frames set side by side in one outline (a page's columns drawn as boxes
// within the text block's frame): two empty boxes, each tall and wide
// enough for lines of prose, parted by a gutter of white that no rule
// crosses between their tops and feet, nor at one of the two. A table's
// cells share their sides, or are parted by rules running through; read
// as its cells, the columns' paragraphs were paired across by where they
// happened to start.
// The gutter's sides and the boxes' top and foot, or none.
std::optional<Rect> frames_side_by_side(const RuleGrid& g, const std::vector<RuleSegment>& h,
                                        const std::vector<RuleSegment>& v) {
  constexpr float kMinGutter = 6, kMaxGutter = 40, kMinBox = 60;
  std::vector<const RuleSegment*> up, across;
  for (size_t i : g.v_rules) up.push_back(&v[i]);
  for (size_t i : g.h_rules) across.push_back(&h[i]);
  std::stable_sort(up.begin(), up.end(),
                   [](const RuleSegment* a, const RuleSegment* b) { return total_less(a->pos, b->pos); });
  auto covers = [](const RuleSegment& r, float lo, float hi) { return r.lo <= lo + 2 && r.hi >= hi - 2; };
  // Nothing drawn inside x0..x1 over a..b, by the grid or apart from it
  // (a board's lines within its frame): no upright, no rule across.
  auto empty = [&](float x0, float x1, float a, float b) {
    for (const RuleSegment& r : v)
      if (r.pos > x0 + 2 && r.pos < x1 - 2 && r.hi > a + 2 && r.lo < b - 2) return false;
    for (const RuleSegment& r : h)
      if (r.pos > a + 2 && r.pos < b - 2 && r.hi > x0 + 2 && r.lo < x1 - 2) return false;
    return true;
  };
  // A box's side over a..b: the nearest upright that far away covering it.
  auto side = [&](size_t from, bool left, float a, float b) -> const RuleSegment* {
    for (size_t k = from; left ? k-- > 0 : ++k < up.size();)
      if (covers(*up[k], a, b) && std::fabs(up[k]->pos - up[from]->pos) >= kMinBox) return up[k];
    return nullptr;
  };
  auto closed = [&](float x0, float x1, float y) {
    return std::any_of(across.begin(), across.end(), [&](const RuleSegment* r) {
      return std::fabs(r->pos - y) <= 2 && covers(*r, x0, x1);
    });
  };
  for (size_t k = 0; k + 1 < up.size(); ++k) {
    const RuleSegment &A = *up[k], &B = *up[k + 1];
    const float gutter = B.pos - A.pos;
    const float a = std::max(A.lo, B.lo), b = std::min(A.hi, B.hi);
    if (!(gutter > kMinGutter && gutter <= kMaxGutter && b - a >= kMinBox) || !empty(A.pos, B.pos, a, b))
      continue;
    const RuleSegment *L = side(k, true, a, b), *R = side(k + 1, false, a, b);
    if (!L || !R || !empty(L->pos, A.pos, a, b) || !empty(B.pos, R->pos, a, b)) continue;
    if (!closed(L->pos, A.pos, a) || !closed(B.pos, R->pos, a) || !closed(L->pos, A.pos, b) ||
        !closed(B.pos, R->pos, b))
      continue;
    // Each box's top, or each one's foot, its own, ending at the gutter:
    // a table's narrow column (a symbol beside its name) has its rows'
    // rules run across it, under its head and at its foot.
    auto open_at = [&](float y) {
      return std::none_of(across.begin(), across.end(), [&](const RuleSegment* r) {
        return std::fabs(r->pos - y) <= 2 && r->lo < A.pos + 1 && r->hi > B.pos - 1;
      });
    };
    if (open_at(a) || open_at(b)) return Rect{A.pos, a, gutter, b - a};
  }
  return std::nullopt;
}

}  // namespace

bool is_wordy(std::string_view text) {
  size_t alpha = 0, digits = 0;
  for (char32_t c : utf8_decode(text)) {
    if (is_alpha(c)) ++alpha;
    if (is_ascii_digit(c)) ++digits;
  }
  return alpha > digits;
}

PageRuleGrids page_rule_grids(PageRules rules, const std::vector<GraphicElement>& elements) {
  PageRuleGrids out;
  const size_t rows = rules.h.size(), uprights = rules.v.size();
  auto& h = out.h = std::move(rules.h);
  auto& v = out.v = std::move(rules.v);
  drop_tiny_boxes(h, v);
  if (h.size() < 2 || v.size() < 2) return out;
  // Where no tiny box's rules went, the grids are the page's own.
  std::vector<RuleGrid> found =
      h.size() == rows && v.size() == uprights ? std::move(rules.grids) : find_rule_grids(h, v);
  const auto frames = border_frames(elements);
  for (auto& g : found) {
    // Two framed boxes side by side within one grid (two small pages drawn
    // in a picture, their margins' colours ruling it) are no one table.
    const auto [top, bottom, left, right] = grid_span(g, h, v);
    auto within = [&](const Rect& f) {
      return f.x >= left - 2 && f.x + f.width <= right + 2 && f.y >= top - 2 && f.y + f.height <= bottom + 2;
    };
    bool framed_pair = false;
    for (size_t a = 0; a < frames.size() && !framed_pair; ++a)
      for (size_t b = 0; b < frames.size() && !framed_pair; ++b) {
        const Rect &A = frames[a], &B = frames[b];
        float shared = std::min(A.y + A.height, B.y + B.height) - std::max(A.y, B.y);
        framed_pair =
            A.x + A.width < B.x && within(A) && within(B) && shared >= 0.5f * std::min(A.height, B.height);
      }
    if (framed_pair) {
      if (debug_ruled_enabled()) diagnostic_printf("[ruled] REJECT framed boxes side by side\n");
      continue;
    }
    if (const auto gutter = frames_side_by_side(g, h, v)) {
      if (debug_ruled_enabled())
        diagnostic_printf("[ruled] REJECT frames apart side by side, gutter %.1f..%.1f over %.1f..%.1f\n",
                          gutter->x, gutter->x + gutter->width, gutter->y, gutter->y + gutter->height);
      continue;
    }
    out.grids.push_back(std::move(g));
  }
  return out;
}

std::vector<RuledTable> detect_ruled_tables(const std::vector<ProjectedLine>& lines,
                                            const std::vector<GraphicElement>& elements, float W, float H,
                                            bool page_switch) {
  return detect_ruled_tables(lines, page_rule_grids(page_rules(elements), elements), W, H, page_switch);
}

std::vector<RuledTable> detect_ruled_tables(const std::vector<ProjectedLine>& lines,
                                            const PageRuleGrids& grids, float W, float H, bool page_switch,
                                            bool boxes_apart) {
  std::vector<RuledTable> out;
  for (const auto& g : grids.grids)
    if (auto t = build_ruled_table(lines, grids.h, grids.v, g, W, H, page_switch, boxes_apart))
      out.push_back(std::move(*t));
  std::stable_sort(out.begin(), out.end(), [](const RuledTable& a, const RuledTable& b) {
    return a.region.first_line < b.region.first_line;
  });
  return out;
}

GridBoundaries grid_boundaries(const RuleGrid& grid, const std::vector<RuleSegment>& h,
                               const std::vector<RuleSegment>& v, bool page_switch) {
  GridBoundaries b;
  b.xs = column_boundaries(grid, v);
  for (size_t i : grid.h_rules) b.h.push_back(h[i]);
  b.ys = row_boundaries_from(b.h, b.xs, page_switch);
  return b;
}

bool line_inside_grid(const ProjectedLine& line, const std::vector<float>& xs, const std::vector<float>& ys) {
  const float cy = line.y + line.height * 0.5f;
  return ys.front() <= cy && cy <= ys.back() && line.x >= xs.front() - 6 && line.x + line.width <= xs.back() + 6;
}

void mark_lines_in_rule_grids(std::vector<ProjectedLine>& lines, const PageRuleGrids& grids) {
  for (const auto& g : grids.grids) {
    const auto [xs, ys, grid_h] = grid_boundaries(g, grids.h, grids.v, true);
    if (ys.size() < 3 || xs.size() < 2) continue;
    // As the table takes its lines: the centre within its rows, no line
    // reaching past its sides.
    for (auto& line : lines)
      if (!is_blank(line.text) && line_inside_grid(line, xs, ys)) line.in_grid = true;
  }
}

void mark_lines_in_ruled_rows(std::vector<ProjectedLine>& lines, const PageRuleGrids& grids) {
  uint16_t row = 0;
  for (const auto& g : grids.grids) {
    const auto [xs, ys, grid_h] = grid_boundaries(g, grids.h, grids.v, true);
    if (ys.size() != 2 || xs.size() < 3 || row == 0xffff) continue;
    ++row;
    // A row of a line's height: a grid over a whole page (a typographic
    // grid drawn under the text, a page ruled into two columns) holds
    // paragraphs, no row of cells.
    for (auto& line : lines)
      if (!is_blank(line.text) && line_inside_grid(line, xs, ys) &&
          ys.back() - ys.front() <= 2.5f * std::max(line.height, 1.0f))
        line.ruled_row = row;
  }
}

std::optional<RuledTable> build_ruled_table(const std::vector<ProjectedLine>& lines,
                                            const std::vector<RuleSegment>& h,
                                            const std::vector<RuleSegment>& v, const RuleGrid& grid, float W,
                                            float H, bool page_switch, bool boxes_apart) {
  bool dbg = debug_ruled_enabled();
  auto bounds = grid_boundaries(grid, h, v, page_switch);
  auto xs = std::move(bounds.xs), ys = std::move(bounds.ys);
  const auto grid_h = std::move(bounds.h);
  if (dbg)
    diagnostic_printf("[ruled] component: ys=%s xs=%s (%zu lines in scope)\n", floats_text(ys).c_str(),
                      floats_text(xs).c_str(), lines.size());
  if (ys.size() < 3 || xs.size() < 2) {
    if (dbg) diagnostic_printf("[ruled]   REJECT grid-too-small ys=%zu xs=%zu\n", ys.size(), xs.size());
    return std::nullopt;
  }
  // Boxes of one width stacked down the page a little apart (notes framed
  // in the margin, one under another): the rules come in pairs, a box's
  // foot and the next one's top over a sliver of white, every one of them
  // (a box alone has its top and its foot). Each box is a note of its own,
  // no row of a table of one column. Only rules across the box count: a
  // leader's end running into its side is none.
  std::vector<float> across;
  if (xs.size() == 2)
    for (float y : ys)
      if (std::any_of(grid_h.begin(), grid_h.end(), [&](const RuleSegment& r) {
            return std::fabs(r.pos - y) <= 1.5f &&
                   std::min(r.hi, xs[1]) - std::max(r.lo, xs[0]) >= 0.8f * (xs[1] - xs[0]);
          }))
        across.push_back(y);
  if (across.size() >= 2) {
    bool stacked = across.size() % 2 == 0;
    for (size_t r = 1; r + 2 < across.size() && stacked; r += 2) {
      const float gap = across[r + 1] - across[r];
      stacked = gap > 0 && gap < 0.25f * std::min(across[r] - across[r - 1], across[r + 2] - across[r + 1]);
    }
    // Notes crowded down the margin touch here and there, one's foot the
    // next one's top: between the boxes a sliver of white of one width or
    // none, never two slivers running, and slivers at half the meetings or
    // more (a table of one column doubles a rule under its head, or once
    // more). A short note's box is only four slivers tall.
    if (!stacked && across.size() >= 4) {
      std::vector<float> gap;
      for (size_t k = 0; k + 1 < across.size(); ++k) gap.push_back(across[k + 1] - across[k]);
      auto sliver = [&](size_t k) {
        return k > 0 && k + 1 < gap.size() && gap[k] > 0 && gap[k] < 0.4f * std::min(gap[k - 1], gap[k + 1]);
      };
      size_t slivers = 0;
      bool apart = true;
      float least = std::numeric_limits<float>::infinity(), most = 0;
      for (size_t k = 0; k < gap.size(); ++k)
        if (sliver(k)) {
          ++slivers;
          least = std::min(least, gap[k]);
          most = std::max(most, gap[k]);
          if (k > 0 && sliver(k - 1)) apart = false;
        }
      const size_t boxes = gap.size() - slivers;
      stacked = apart && slivers >= 2 && most - least <= 2.0f && 2 * slivers + 1 >= boxes;
    }
    if (stacked) {
      if (dbg) diagnostic_printf("[ruled]   REJECT boxes stacked apart\n");
      return std::nullopt;
    }
  }
  if (W > 0 && H > 0) {
    float cov = ((ys.back() - ys.front()) / H) * ((xs.back() - xs.front()) / W);
    if (cov > 0.95f) {
      if (dbg) diagnostic_printf("[ruled]   REJECT page-coverage %.2f\n", cov);
      return std::nullopt;
    }
  }
  split_unruled_rows(lines, xs, ys);
  // Boxes drawn over a ruled table and joined to its frame by their sides
  // (an invoice's client and note boxes over its items): rows at the
  // grid's top that no inner upright crosses, the last of them a sliver of
  // white between the boxes' foot and the table's top. They are none of the
  // table's rows; read as its cells, their lines were cut at the columns'
  // edges. Under such boxes, two rows or more at the foot that no inner
  // upright crosses, lines stacked in one of them, are a box as well (its
  // totals and note). A table's own head and notes across it stand on its
  // top rule, no white between.
  // Whether an upright inside the table crosses row r's middle.
  auto inner_upright_crosses = [&](size_t r) {
    const float mid = (ys[r] + ys[r + 1]) / 2;
    for (size_t c = 1; c + 1 < xs.size(); ++c)
      if (std::any_of(grid.v_rules.begin(), grid.v_rules.end(), [&](size_t i) {
            return std::fabs(v[i].pos - xs[c]) <= 6 && v[i].lo <= mid && mid <= v[i].hi;
          }))
        return true;
    return false;
  };
  if (boxes_apart && ys.size() >= 5 && xs.size() >= 3) {
    const size_t rows = ys.size() - 1;
    size_t top = 0, foot = rows;
    while (top < rows && !inner_upright_crosses(top)) ++top;
    while (foot > top && !inner_upright_crosses(foot - 1)) --foot;
    float least = std::numeric_limits<float>::infinity();
    for (size_t r = top; r < foot; ++r) least = std::min(least, ys[r + 1] - ys[r]);
    const bool apart = top >= 2 && ys[top] - ys[top - 1] < 0.5f * least;
    // A foot row holding lines one over another that no rule parts: the
    // box's own lines (totals over totals), no row of the table's cells.
    auto stacked_lines = [&](size_t r) {
      std::vector<float> tops;
      for (const auto& line : lines) {
        const float cy = line.y + line.height * 0.5f;
        if (ys[r] < cy && cy < ys[r + 1] && !is_blank(line.text) &&
            std::none_of(tops.begin(), tops.end(),
                         [&](float t) { return std::fabs(t - line.y) < line.height; }))
          tops.push_back(line.y);
      }
      return tops.size() >= 2;
    };
    bool foot_box = false;
    for (size_t r = foot; r < rows && !foot_box; ++r) foot_box = stacked_lines(r);
    const size_t from = apart ? top : 0, to = apart && rows - foot >= 2 && foot_box ? foot : rows;
    // The rows kept each ruled off, as a form's are: rows the table's lines
    // part where no rule does are read better by the spacing of its lines.
    const bool ruled = std::all_of(
        ys.begin() + static_cast<long>(from), ys.begin() + static_cast<long>(to) + 1, [&](float y) {
          return std::any_of(grid_h.begin(), grid_h.end(),
                             [&](const RuleSegment& g) { return std::fabs(g.pos - y) <= 1.5f; });
        });
    if (apart && ruled && to >= from + 2) {
      if (dbg)
        diagnostic_printf("[ruled]   boxes joined to the frame: rows %zu..%zu of %zu kept\n", from, to, rows);
      ys = std::vector<float>(ys.begin() + static_cast<long>(from), ys.begin() + static_cast<long>(to) + 1);
    }
  }
  // A title boxed across the table ("Start/End" over the columns
  // "Command", "Arguments", "Description", or a group's title between its
  // rows): a row one cell by its rules, holding one short line centred on
  // the table, the rows next to it parted into columns. It names the
  // table or the rows under it, no column: read as a head over the
  // columns it stood over, its words went to those ("Start/End
  // Arguments") or were parted between them ("Types" and "of Commands").
  // It stays whole in its row's first cell, as a note across the table
  // does.
  std::vector<bool> title_rows(ys.size() > 1 ? ys.size() - 1 : 0, false);
  size_t title_empty = 0, title_off_first = 0;
  if (ys.size() >= 4 && xs.size() >= 3) {
    const float middle = (xs.front() + xs.back()) / 2, width = xs.back() - xs.front();
    for (size_t r = 0; r < title_rows.size(); ++r) {
      if (inner_upright_crosses(r) || (r > 0 && !inner_upright_crosses(r - 1)) ||
          (r + 1 < title_rows.size() && !inner_upright_crosses(r + 1)) ||
          (r == 0 && r + 1 >= title_rows.size()))
        continue;
      std::vector<const ProjectedLine*> in_row;
      for (const auto& line : lines) {
        const float cy = line.y + line.height * 0.5f;
        if (ys[r] < cy && cy < ys[r + 1] && !is_blank(line.text)) in_row.push_back(&line);
      }
      if (in_row.size() == 1 && whitespace_words(in_row[0]->text) <= 6 && in_row[0]->width <= 0.6f * width &&
          std::fabs(in_row[0]->x + in_row[0]->width / 2 - middle) <= 0.05f * width) {
        if (dbg) diagnostic_printf("[ruled]   title row %zu: %s\n", r, in_row[0]->text.c_str());
        title_rows[r] = true;
        // For the tests of how empty the grid is and whether its first
        // column holds a label a row, the row counts as when the title's
        // words filled the cells under them: those beside its ink empty.
        const float x0 = in_row[0]->x, x1 = in_row[0]->x + in_row[0]->width;
        for (size_t c = 0; c + 1 < xs.size(); ++c)
          if (x1 <= xs[c] || x0 >= xs[c + 1]) ++title_empty;
        if (x0 >= xs[1]) ++title_off_first;
      }
    }
  }
  size_t R = ys.size() - 1, C = xs.size() - 1;
  // A note set across the table in a row of its own (a box's text under or
  // over the table's columns): no upright rule parts the row where the
  // columns' rule stands elsewhere, and two lines of it or more run
  // across that place. Its lines are one cell's, not parted at the
  // columns' edges word by word.
  std::vector<std::vector<size_t>> span_from(R, std::vector<size_t>(C));
  for (size_t r = 0; r < R; ++r) {
    for (size_t c = 0; c < C; ++c) span_from[r][c] = c;
    const float mid = (ys[r] + ys[r + 1]) / 2;
    // An upright rule within `tol` of x through the row's middle.
    auto ruled_at = [&](float x, float tol) {
      return std::any_of(grid.v_rules.begin(), grid.v_rules.end(), [&](size_t i) {
        return std::fabs(v[i].pos - x) <= tol && v[i].lo <= mid && mid <= v[i].hi;
      });
    };
    for (size_t c = 1; c < C; ++c) {
      if (ruled_at(xs[c], 6)) continue;
      size_t across = 0;
      for (const auto& line : lines) {
        const float cy = line.y + line.height * 0.5f;
        if (!(ys[r] < cy && cy < ys[r + 1])) continue;
        across += std::any_of(line.items.begin(), line.items.end(), [&](const TextItem& it) {
          return it.x < xs[c] - 3 && it.x + it.width > xs[c] + 3 && is_wordy(it.text);
        });
      }
      // One line across, in a row the rules fence on all four sides with
      // the columns' upright left out (a cell drawn over two columns):
      // its line lies inside those rules and the right column holds
      // nothing of its own, so the line is the wide cell's, not cut at
      // the column's edge in mid-sentence.
      if (across == 1) {
        auto across_rule = [&](float y) {
          return std::any_of(grid_h.begin(), grid_h.end(), [&](const RuleSegment& g) {
            return std::fabs(g.pos - y) <= 1.5f && g.lo <= xs[c - 1] + 1.5f && g.hi >= xs[c + 1] - 1.5f;
          });
        };
        bool inside = ruled_at(xs[c - 1], 1.5f) && ruled_at(xs[c + 1], 1.5f) && across_rule(ys[r]) &&
                      across_rule(ys[r + 1]);
        for (const auto& line : lines) {
          if (!inside) break;
          const float cy = line.y + line.height * 0.5f;
          if (!(ys[r] < cy && cy < ys[r + 1])) continue;
          for (const auto& it : line.items) {
            if (is_blank(it.text) || it.x + it.width <= xs[c] + 3) continue;
            // A run of prose set from the wide cell's left: not a head
            // centred over the two columns, nor a line of code (a box of
            // code in a row of its own may well be a cell of each column).
            inside = inside && it.x < xs[c] - 3 && it.x >= xs[c - 1] && it.x <= xs[c - 1] + 12 &&
                     it.x + it.width <= xs[c + 1] && whitespace_words(it.text) >= 4 &&
                     it.text.find_first_of("\\{}[]=") == std::string::npos;
          }
        }
        if (inside) across = 2;
      }
      if (across >= 2) span_from[r][c] = span_from[r][c - 1];
    }
  }
  for (size_t r = 0; r < R && r < title_rows.size(); ++r)
    if (title_rows[r]) std::fill(span_from[r].begin(), span_from[r].end(), 0);
  std::vector<std::vector<std::string>> cells(R, std::vector<std::string>(C)),
      spans(R, std::vector<std::string>(C));
  std::vector<std::vector<bool>> filled(R, std::vector<bool>(C, false)),
      bold_only(R, std::vector<bool>(C, true));
  std::vector<bool> spanning(R, false);
  size_t placed = 0, straddles = 0;
  std::vector<size_t> consumed;
  std::vector<size_t> order(lines.size());
  for (size_t i = 0; i < order.size(); ++i) order[i] = i;
  std::stable_sort(order.begin(), order.end(),
                   [&](size_t a, size_t b) { return total_less(lines[a].y, lines[b].y); });
  for (size_t li : order) {
    const auto& line = lines[li];
    float cy = line.y + line.height * 0.5f;
    if (cy < ys.front() || cy > ys.back()) continue;
    auto row = span_index(ys, cy);
    if (!row) continue;
    if (is_blank(line.text)) continue;
    if (line.x < xs.front() - 6 || line.x + line.width > xs.back() + 6) {
      if (dbg)
        diagnostic_printf("[ruled]   skip-overhang row=%zu x=%.0f..%.0f grid=%.0f..%.0f text=%s\n", *row,
                          line.x, line.x + line.width, xs.front(), xs.back(),
                          take_chars(line.text, 60).c_str());
      continue;
    }
    std::vector<const TextItem*> items;
    for (auto& it : line.items)
      if (!is_blank(it.text)) items.push_back(&it);
    if (items.empty()) {
      auto col = span_index(xs, clampb(xs, line.x + line.width * 0.5f));
      if (!col) continue;
      col = span_from[*row][*col];
      bool f = false;
      cell_append(cells[*row][*col], line.text, " ", &f);
      if (f) filled[*row][*col] = true;
      cell_append(spans[*row][*col], line.text, " ");
      if (!line.bold) bold_only[*row][*col] = false;
      consumed.push_back(li);
      continue;
    }
    std::stable_sort(items.begin(), items.end(),
                     [](const TextItem* a, const TextItem* b) { return total_less(a->x, b->x); });
    std::map<std::pair<size_t, size_t>, const TextItem*> last;
    for (const TextItem* it : items) {
      float x = it->x, w = it->width, y = it->y, hh = it->height;
      size_t r = span_index(ys, clampb(ys, y + hh * 0.5f)).value_or(*row);
      size_t c0 = span_from[r][span_index(xs, clampb(xs, x)).value_or(0)];
      size_t c1 = span_from[r][span_index(xs, clampb(xs, x + w)).value_or(C - 1)];
      ++placed;
      float a = clampb(xs, x + 3), b = clampb(xs, x + w - 3);
      if (b > a && span_index(xs, a) != span_index(xs, b)) ++straddles;
      if (c0 == c1) {
        std::string sep = " ";
        auto key = std::make_pair(r, c0);
        auto f = last.find(key);
        if (f != last.end()) {
          sep.clear();
          utf8_append(sep, gap_separator(*f->second, *it));
          f->second = it;
        } else {
          last[key] = it;
        }
        bool fl = false;
        cell_append(cells[r][c0], it->text, sep, &fl);
        if (fl) filled[r][c0] = true;
        cell_append(spans[r][c0], it->text, " ");
        if (!line.bold) bold_only[r][c0] = false;
      } else {
        for (size_t c = c0; c <= c1 && c < C; ++c) cell_append(spans[r][c], it->text, " ");
        if (is_wordy(it->text)) spanning[r] = true;
        std::optional<std::vector<std::string>> pieces;
        if (c0 < c1) {
          std::vector<size_t> cov;
          for (size_t c = c0; c <= c1; ++c) cov.push_back(c);
          pieces = split_item_at_tracks(*it, cov, xs);
        }
        if (pieces) {
          for (size_t k = 0; k < pieces->size() && c0 + k < C; ++k) {
            last.erase({r, c0 + k});
            bool fl = false;
            cell_append(cells[r][c0 + k], (*pieces)[k], " ", &fl);
            if (fl) filled[r][c0 + k] = true;
            if (!line.bold) bold_only[r][c0 + k] = false;
          }
        } else {
          auto col = span_index(xs, clampb(xs, x + w * 0.5f));
          if (col) {
            last.erase({r, *col});
            bool fl = false;
            cell_append(cells[r][*col], it->text, " ", &fl);
            if (fl) filled[r][*col] = true;
            if (!line.bold) bold_only[r][*col] = false;
          }
        }
      }
    }
    consumed.push_back(li);
  }
  if (consumed.empty()) {
    if (dbg) diagnostic_printf("[ruled]   REJECT no-lines-consumed\n");
    return std::nullopt;
  }
  float frac = placed == 0 ? 0.0f : static_cast<float>(straddles) / static_cast<float>(placed);
  if (dbg) diagnostic_printf("[ruled]   straddle %zu/%zu = %.2f\n", straddles, placed, frac);
  if (placed >= 6 && frac > 0.45f) {
    if (dbg) diagnostic_printf("[ruled]   REJECT straddle-frac %.2f\n", frac);
    return std::nullopt;
  }
  // A box with a tab on its top (a macro's name framed over its
  // description): the tab's side is the only inner upright, and it parts
  // the tab from white only. A column boundary stands where a rule parts
  // two cells of one row that hold text, empty cells between them aside;
  // with none such, the rows below would be cut down a line the box never
  // draws.
  if (C >= 2) {
    bool parts = false;
    for (size_t r = 0; r < R && !parts; ++r) {
      const float mid = (ys[r] + ys[r + 1]) / 2;
      auto drawn = [&](size_t c) {
        return std::any_of(grid.v_rules.begin(), grid.v_rules.end(), [&](size_t k) {
          return std::fabs(v[k].pos - xs[c]) <= 6 && v[k].lo <= mid && mid <= v[k].hi;
        });
      };
      std::optional<size_t> last;
      for (size_t c = 0; c < C && !parts; ++c) {
        if (!filled[r][c]) continue;
        for (size_t b = last ? *last + 1 : c; last && b <= c && !parts; ++b) parts = drawn(b);
        last = c;
      }
    }
    if (!parts) {
      if (dbg) diagnostic_printf("[ruled]   REJECT no upright parts two filled cells\n");
      return std::nullopt;
    }
    // A column of prose beside a framed box, under a band drawn across the
    // page: the box's side and the band make a grid, and the other column
    // falls in its outer cell, which no rule closes on its far side or
    // anywhere under it. Read as the table's cell, the column's lines
    // after the box's foot lost their place. A table's outer cell is
    // closed on one of those sides, by its frame or its foot's rule.
    for (size_t c : {size_t(0), C - 1}) {
      const float outer = c == 0 ? xs.front() : xs.back(), middle = (xs[c] + xs[c + 1]) / 2;
      for (size_t r = 0; r < R; ++r) {
        if (!filled[r][c] || char_count(cells[r][c]) < 200) continue;
        const float mid = (ys[r] + ys[r + 1]) / 2;
        const bool side = std::any_of(grid.v_rules.begin(), grid.v_rules.end(), [&](size_t i) {
          return std::fabs(v[i].pos - outer) <= 6 && v[i].lo <= mid && mid <= v[i].hi;
        });
        const bool floor = std::any_of(grid_h.begin(), grid_h.end(), [&](const RuleSegment& rule) {
          return rule.pos >= ys[r + 1] - 1.5f && rule.lo <= middle && middle <= rule.hi;
        });
        if (!side && !floor) {
          if (dbg)
            diagnostic_printf("[ruled]   REJECT prose in an open outer cell (row %zu, column %zu)\n", r, c);
          return std::nullopt;
        }
      }
    }
  }
  // A cell under a partial rule that does not reach it goes on from the
  // cell above (a cell over several rows): empty, it is no gap in the
  // table. Only a boundary that is ruled elsewhere says so; rows without
  // rules between them say nothing of their empty cells.
  std::vector<std::vector<bool>> merged(R, std::vector<bool>(C, false));
  for (size_t r = 1; r < R; ++r) {
    std::vector<const RuleSegment*> at;
    for (const auto& rule : grid_h)
      if (std::fabs(rule.pos - ys[r]) <= 1.5f) at.push_back(&rule);
    if (at.empty()) continue;
    for (size_t c = 0; c < C; ++c) {
      float mid = (xs[c] + xs[c + 1]) / 2;
      bool ruled = std::any_of(at.begin(), at.end(),
                               [&](const RuleSegment* g) { return g->lo <= mid && mid <= g->hi; });
      merged[r][c] = !ruled && !filled[r][c] && (filled[r - 1][c] || merged[r - 1][c]);
    }
  }
  // A column of stacked labels stays the table's column, each label whole
  // in the first row it labels, so that every group of rows keeps its own
  // label beside it.
  for (size_t col : {size_t(0), C - 1}) {
    auto found = stacked_labels(cells, col, xs, ys, grid_h);
    if (!found) continue;
    for (size_t r = 0; r < R; ++r) {
      cells[r][col].clear();
      spans[r][col].clear();
      filled[r][col] = false;
    }
    for (auto& [r, label] : *found) {
      spans[r][col] = label;
      cells[r][col] = std::move(label);
      filled[r][col] = true;
    }
    break;
  }
  // Row collapse.
  std::vector<float> hr;
  for (size_t r = 0; r < R; ++r) hr.push_back(ys[r + 1] - ys[r]);
  auto row_filled = [&](size_t r) {
    return std::any_of(filled[r].begin(), filled[r].end(), [](bool b) { return b; });
  };
  std::vector<float> ref_rows;
  for (size_t r = 0; r < R; ++r)
    if (row_filled(r)) ref_rows.push_back(hr[r]);
  float ref_h = median_upper(ref_rows.empty() ? hr : ref_rows, 0);
  std::vector<float> kept_h;
  {
    std::vector<std::vector<std::string>> c2, s2;
    std::vector<std::vector<bool>> f2, b2, m2;
    std::vector<bool> sp2;
    for (size_t r = 0; r < R; ++r) {
      if (!(row_filled(r) || hr[r] >= 0.8f * ref_h)) continue;
      c2.push_back(cells[r]);
      s2.push_back(spans[r]);
      f2.push_back(filled[r]);
      m2.push_back(merged[r]);
      b2.push_back(bold_only[r]);
      sp2.push_back(spanning[r]);
      kept_h.push_back(hr[r]);
    }
    cells = std::move(c2);
    spans = std::move(s2);
    filled = std::move(f2);
    merged = std::move(m2);
    bold_only = std::move(b2);
    spanning = std::move(sp2);
  }
  R = cells.size();
  if (R < 2) {
    if (dbg) diagnostic_printf("[ruled]   REJECT rows-after-collapse %zu\n", R);
    return std::nullopt;
  }
  // Column collapse.
  {
    std::vector<float> wc;
    for (size_t c = 0; c < C; ++c) wc.push_back(xs[c + 1] - xs[c]);
    auto col_filled = [&](size_t c) {
      for (size_t r = 0; r < R; ++r)
        if (filled[r][c]) return true;
      return false;
    };
    std::vector<float> ref_cols;
    for (size_t c = 0; c < C; ++c)
      if (col_filled(c)) ref_cols.push_back(wc[c]);
    float ref_w = median_upper(ref_cols.empty() ? wc : ref_cols, 0);
    std::vector<bool> keep(C);
    for (size_t c = 0; c < C; ++c) keep[c] = col_filled(c) || wc[c] >= 0.3f * ref_w;
    for (size_t r = 0; r < R; ++r) {
      std::vector<std::string> c2, s2;
      std::vector<bool> f2, b2, m2;
      for (size_t c = 0; c < C; ++c)
        if (keep[c]) {
          c2.push_back(cells[r][c]);
          s2.push_back(spans[r][c]);
          f2.push_back(filled[r][c]);
          b2.push_back(bold_only[r][c]);
          m2.push_back(merged[r][c]);
        }
      cells[r] = c2;
      spans[r] = s2;
      filled[r] = f2;
      merged[r] = m2;
      bold_only[r] = b2;
    }
    C = cells[0].size();
  }
  if (R == 0 || C == 0 || (C == 1 && R == 2)) return std::nullopt;
  auto filled_count = [&](size_t r) {
    return static_cast<size_t>(std::count(filled[r].begin(), filled[r].end(), true));
  };
  // Spanning-header flatten.
  std::optional<std::vector<std::string>> flat_header;
  size_t body_from = 0;
  {
    std::optional<size_t> Hrow;
    for (size_t r = 0; r < R; ++r)
      if (static_cast<float>(filled_count(r)) / C >= 0.9f) {
        Hrow = r;
        break;
      }
    if (Hrow) {
      size_t Hh = *Hrow;
      size_t n_filled = 0, n_wordy = 0;
      bool data = false;
      for (size_t c = 0; c < C; ++c) {
        if (!filled[Hh][c]) continue;
        ++n_filled;
        if (is_wordy(cells[Hh][c])) ++n_wordy;
        if (!data && !trim(cells[Hh][c]).empty() && is_data_cell(cells[Hh][c])) data = true;
      }
      bool any_spanning = false;
      for (size_t r = 0; r < Hh; ++r)
        if (spanning[r]) any_spanning = true;
      // A row between the spanning one and the first full row that fills
      // only columns a label above already heads, each its own cell there
      // (a row of pictures under its name in the first column), is the
      // body's first row, not a row of the head: the head ends above it.
      auto body_row = [&](size_t r) {
        bool any = false;
        for (size_t c = 0; c < C; ++c) {
          if (!filled[r][c]) continue;
          any = true;
          const auto& t = spans[0][c];
          const bool own =
              !t.empty() && (c == 0 || spans[0][c - 1] != t) && (c + 1 == C || spans[0][c + 1] != t);
          if (!own || !filled[0][c]) return false;
        }
        return any;
      };
      bool heads = true;
      for (size_t r = 1; r < Hh; ++r)
        if (body_row(r)) heads = false;
      // So is the first full row when it names its row under the head's
      // own first label and stands far taller than the head's first row
      // (pictures with letters in them, no line of labels under the head's).
      if (Hh < kept_h.size() && filled[Hh][0] && filled[0][0] && !spans[0][0].empty() &&
          (C < 2 || spans[0][1] != spans[0][0]) && kept_h[Hh] >= 2.5f * kept_h[0])
        heads = false;
      if (heads && Hh >= 1 && Hh <= 3 && Hh + 1 < R && any_spanning && 2 * n_wordy >= n_filled && !data) {
        std::vector<std::string> header(C);
        for (size_t c = 0; c < C; ++c) {
          std::string prev;
          for (size_t r = 0; r <= Hh; ++r) {
            const auto& t = spans[r][c];
            if (t.empty() || t == prev) continue;
            append_cell_line(header[c], t);
            prev = t;
          }
        }
        if (std::any_of(header.begin(), header.end(), [](auto& s) { return !s.empty(); })) {
          if (dbg) {
            std::string list = "[";
            for (size_t c = 0; c < header.size(); ++c) {
              if (c) list += ", ";
              list += strata::quoted(header[c]);
            }
            list += "]";
            diagnostic_printf("[ruled]   colspan header flatten: rows 0..=%zu -> %s\n", Hh, list.c_str());
          }
          flat_header = header;
          body_from = Hh + 1;
        }
      }
    }
  }
  // Stacked-header merge.
  bool stacked = false;
  if (!flat_header) {
    size_t F = 0;
    for (size_t r = 0; r < R; ++r)
      if (static_cast<float>(filled_count(r)) / C >= 0.9f) {
        F = r;
        break;
      }
    size_t covered = 0;
    for (size_t c = 0; c < C; ++c)
      for (size_t r = 0; r < F; ++r)
        if (filled[r][c]) {
          ++covered;
          break;
        }
    if (1 < F && F < R) {
      std::vector<float> below(kept_h.begin() + static_cast<long>(F), kept_h.end());
      float med = median_upper(below, 0);
      bool short_rows = true;
      for (size_t r = 0; r < F; ++r)
        if (kept_h[r] > 0.75f * med) short_rows = false;
      if (short_rows && static_cast<double>(covered) >= 0.7 * C) {
        if (dbg) diagnostic_printf("[ruled]   stacked-header merge: top %zu rows \xE2\x86\x92 1\n", F);
        std::vector<std::string> mc(C);
        std::vector<bool> mf(C, false), mb(C, true);
        for (size_t c = 0; c < C; ++c)
          for (size_t r = 0; r < F; ++r)
            if (filled[r][c]) {
              append_cell_line(mc[c], cells[r][c]);
              mf[c] = true;
              if (!bold_only[r][c]) mb[c] = false;
            }
        cells.erase(cells.begin(), cells.begin() + static_cast<long>(F));
        filled.erase(filled.begin(), filled.begin() + static_cast<long>(F));
        merged.erase(merged.begin(), merged.begin() + static_cast<long>(F));
        merged.insert(merged.begin(), std::vector<bool>(C, false));
        bold_only.erase(bold_only.begin(), bold_only.begin() + static_cast<long>(F));
        cells.insert(cells.begin(), mc);
        filled.insert(filled.begin(), mf);
        bold_only.insert(bold_only.begin(), mb);
        R = cells.size();
        stacked = true;
      }
    }
  }
  // Emptiness gate.
  size_t empty_cells = 0;
  for (size_t r = 0; r < R; ++r)
    for (size_t c = 0; c < C; ++c)
      if (!filled[r][c] && !merged[r][c]) ++empty_cells;
  empty_cells += title_empty;
  float E = static_cast<float>(empty_cells) / static_cast<float>(R * C);
  if (E > 0.3f) {
    size_t first_filled = 0, longest = 0;
    for (size_t r = 0; r < R; ++r)
      if (filled[r][0]) {
        ++first_filled;
        longest = std::max(longest, cells[r][0].size());
      }
    first_filled -= std::min(first_filled, title_off_first);
    bool spine = first_filled >= 0.7 * R && longest < 61;
    bool band = C > 2 && R > 4;
    if (band) {
      std::vector<bool> cols(C, false);
      for (size_t r = 0; r < std::min<size_t>(R, 4); ++r)
        for (size_t c = 0; c < C; ++c)
          if (filled[r][c]) {
            if (!bold_only[r][c]) band = false;
            cols[c] = true;
          }
      if (std::count(cols.begin(), cols.end(), true) <= 2) band = false;
    }
    bool dense = false;
    for (size_t c = 1; c < C && !dense; ++c) {
      size_t n = 0;
      for (size_t r = 0; r < R; ++r)
        if (filled[r][c]) ++n;
      if (n >= 0.7 * R) dense = true;
    }
    // A title over a head of labels across the columns, rows of cells
    // under it: the head, as when the title's words were taken into it.
    bool filled_under = false;
    for (size_t r = 2; r < R && !filled_under; ++r) filled_under = filled_count(r) > 0;
    bool has_header = flat_header.has_value() || (!title_rows.empty() && title_rows[0] && filled_under &&
                                                  static_cast<float>(filled_count(1)) / C >= 0.9f);
    bool too_empty = false, reject = false;
    if (!band) {
      if (!has_header && !spine)
        too_empty = true;
      else if (E > 0.75f)
        reject = true;
    } else {
      if (!has_header && !dense && !spine)
        too_empty = true;
      else if (!(E <= 0.75f || dense))
        reject = true;
    }
    if (too_empty) {
      if (dbg) {
        std::string fills = "[";
        for (size_t r = 0; r < R; ++r) {
          if (r) fills += ", ";
          fills += std::to_string(filled_count(r));
        }
        fills += "]";
        diagnostic_printf("[ruled]   REJECT empty-frac %.2f (%zux%zu, no spine/long-prose) row_fills=%s\n", E,
                          R, C, fills.c_str());
      }
      return std::nullopt;
    }
    if (reject) {
      if (dbg) diagnostic_printf("[ruled]   REJECT empty-frac-with-spine %.2f\n", E);
      return std::nullopt;
    }
  }
  std::optional<std::vector<std::string>> header;
  if (flat_header) {
    header = flat_header;
  } else {
    bool first_bold = filled_count(0) > 0;
    for (size_t c = 0; c < C; ++c)
      if (filled[0][c] && !bold_only[0][c]) first_bold = false;
    if (stacked || first_bold) {
      header = cells[0];
      body_from = 1;
    }
  }
  if (body_from >= R) return std::nullopt;
  std::vector<std::vector<std::string>> body(cells.begin() + static_cast<long>(body_from), cells.end());
  RuledTable t;
  t.region.block = BlockKind::table(std::move(body), std::move(header));
  t.region.first_line = *std::min_element(consumed.begin(), consumed.end());
  t.region.end_line = *std::max_element(consumed.begin(), consumed.end()) + 1;
  t.region.body_line = t.region.first_line;
  t.consumed_lines = std::move(consumed);
  return t;
}

}  // namespace strata
