/*
 * Turns one sheet's cells, checkboxes, merges and hidden rows and columns into a table block.
 * Cells and controls are first gathered in one map keyed by zero-based sheet position; merges then
 * pull content out of hidden corners and widen the extent. After that the visible rows and columns
 * are numbered afresh, merges become spans on that numbering, and the table builder is fed
 * position by position. The hidden lists must be sorted, since lookups in them are binary
 * searches. Two limits stop oversized sheets, one of them counted across calls through the
 * caller's total.
 */
#include "libs/parchy/formats/sheet/grid.h"

#include <fmt/format.h>

#include <algorithm>
#include <limits>

#include "libs/parchy/error.h"
#include "libs/parchy/model/table.h"
#include "libs/parchy/shared/header.h"

namespace parchy::sheet {

namespace {
constexpr std::uint32_t kRows = 1048576, kCols = 16384;
using Pos = std::pair<std::uint32_t, std::uint32_t>;

// Walks the run of hidden indices that starts at `first`: with hidden {2, 3, 5} and the range 2 to
// 6 the answer is 4. `hidden` must be ascending and free of duplicates, or the run would end
// early.
std::optional<std::uint32_t> first_visible(const std::vector<std::uint32_t>& hidden, std::uint32_t first,
                                           std::uint32_t last) {
  auto it = std::lower_bound(hidden.begin(), hidden.end(), first);
  std::uint64_t cand = first;
  while (it != hidden.end() && *it == cand) {
    ++it;
    ++cand;
  }
  if (cand > last) return std::nullopt;
  return std::uint32_t(cand);
}
}  // namespace

// Reads the letters as a base-26 number with A as 1, then the decimal digits: `AA10` is column 27,
// row 10, returned zero-based as {9, 26}. The limits are tested inside the loops, so long input
// cannot overflow. Empty text, `$` signs, a missing half and row 0 give nothing.
std::optional<Pos> cell_ref(std::string_view ref) {
  std::size_t i = 0;
  std::uint64_t col = 0;
  while (i < ref.size() && !(ref[i] >= '0' && ref[i] <= '9')) {
    char c = ref[i];
    if (c >= 'a' && c <= 'z') c = char(c - 32);
    if (c < 'A' || c > 'Z') return std::nullopt;
    col = col * 26 + std::uint64_t(c - 'A' + 1);
    if (col > kCols) return std::nullopt;
    ++i;
  }
  if (i == 0 || i == ref.size()) return std::nullopt;
  std::uint64_t row = 0;
  for (; i < ref.size(); ++i) {
    if (ref[i] < '0' || ref[i] > '9') return std::nullopt;
    row = row * 10 + std::uint64_t(ref[i] - '0');
    if (row > kRows) return std::nullopt;
  }
  if (row < 1) return std::nullopt;
  return Pos{std::uint32_t(row - 1), std::uint32_t(col - 1)};
}

HiddenCells hidden_cells(SheetState& state) {
  HiddenCells h;
  h.rows.assign(state.hidden_rows.begin(), state.hidden_rows.end());
  std::sort(state.hidden_columns.begin(), state.hidden_columns.end());
  for (auto [a, b] : state.hidden_columns) {
    std::uint64_t from = a;
    // Ranges may overlap: (2, 4) and (3, 6) yield 2 to 6 once each, because a range resumes after
    // the last column already listed.
    if (!h.columns.empty()) from = std::max<std::uint64_t>(from, std::uint64_t(h.columns.back()) + 1);
    for (std::uint64_t c = from; c <= b; ++c) h.columns.push_back(std::uint32_t(c));
  }
  return h;
}

bool HiddenCells::row(std::uint32_t r) const { return std::binary_search(rows.begin(), rows.end(), r); }
bool HiddenCells::column(std::uint32_t c) const {
  return std::binary_search(columns.begin(), columns.end(), c);
}

std::optional<Block> sheet_to_table(SheetState st, std::uint64_t& grid_slots) {
  const HiddenCells hidden = hidden_cells(st);
  auto row_hidden = [&](std::uint32_t r) { return hidden.row(r); };
  auto col_hidden = [&](std::uint32_t c) { return hidden.column(c); };

  std::map<Pos, std::vector<Inline>> grid;
  for (auto& [pos, boxes] : st.controls) {
    if (pos.first >= kRows || pos.second >= kCols) continue;
    std::vector<Inline> inl;
    // A cell that also holds a checkbox puts its text first, and is erased so that the later loop
    // over plain cells can't overwrite the combined content.
    if (auto it = st.cells.find(pos); it != st.cells.end()) {
      inl.push_back(Inline::make_text(it->second));
      st.cells.erase(it);
    }
    for (const auto& b : boxes) {
      if (!inl.empty()) inl.push_back(Inline::make_text(" "));
      // The mixed state comes out unchecked.
      Inline cb = Inline::checkbox(b.state == 1);
      inl.push_back(cb);
      if (!b.label.empty()) inl.push_back(Inline::make_text(" " + b.label));
    }
    grid[pos] = std::move(inl);
  }
  for (auto& [pos, text] : st.cells) grid[pos] = {Inline::make_text(std::move(text))};

  std::vector<std::array<std::uint32_t, 4>> merges;
  for (const auto& m : st.merges) {
    auto fr = first_visible(hidden.rows, m[0], m[2]);
    auto fc = first_visible(hidden.columns, m[1], m[3]);
    if (!fr || !fc) continue;
    // The corner that holds a merge's content may be hidden. The content then moves to the first
    // visible cell of the area, replacing what was there.
    if (*fr != m[0] || *fc != m[1]) {
      auto it = grid.find({m[0], m[1]});
      if (it != grid.end()) {
        auto content = std::move(it->second);
        grid.erase(it);
        grid[{*fr, *fc}] = std::move(content);
      }
    }
    merges.push_back(m);
  }
  std::uint32_t r0 = UINT32_MAX, r1 = 0, c0 = UINT32_MAX, c1 = 0;
  bool any = false;
  for (const auto& [pos, _] : grid) {
    if (row_hidden(pos.first) || col_hidden(pos.second)) continue;
    any = true;
    r0 = std::min(r0, pos.first);
    r1 = std::max(r1, pos.first);
    c0 = std::min(c0, pos.second);
    c1 = std::max(c1, pos.second);
  }
  if (!any) return std::nullopt;
  std::vector<std::array<std::uint32_t, 4>> kept;
  // Tested against the extent of the visible cells, before the widening below, so a merge lying
  // apart from it adds nothing.
  for (const auto& m : merges)
    if (!(m[2] < r0 || m[0] > r1 || m[3] < c0 || m[1] > c1)) kept.push_back(m);
  for (const auto& m : kept) {
    r0 = std::min(r0, m[0]);
    r1 = std::max(r1, m[2]);
    c0 = std::min(c0, m[1]);
    c1 = std::max(c1, m[3]);
  }
  std::vector<std::uint32_t> vrows, vcols;
  for (std::uint64_t r = r0; r <= r1; ++r)
    if (!row_hidden(std::uint32_t(r))) vrows.push_back(std::uint32_t(r));
  for (std::uint64_t c = c0; c <= c1; ++c)
    if (!col_hidden(std::uint32_t(c))) vcols.push_back(std::uint32_t(c));
  if (vrows.empty() || vcols.empty()) return std::nullopt;
  std::uint64_t area = std::uint64_t(vrows.size()) * vcols.size();
  // Saturates instead of wrapping, so that a huge total still trips the limit. Exactly
  // kMaxGridSlots positions pass.
  grid_slots = grid_slots > std::numeric_limits<std::uint64_t>::max() - area
                   ? std::numeric_limits<std::uint64_t>::max()
                   : grid_slots + area;
  if (grid_slots > kMaxGridSlots)
    throw DocumentError::resource_limit("max_grid_slots",
                                        fmt::format("workbook extent covers {} grid positions", grid_slots));
  std::map<Pos, std::pair<std::uint32_t, std::uint32_t>> spans;  // position -> (colspan, rowspan)
  std::set<Pos> covered;
  std::uint64_t expansion = 0;
  for (const auto& m : kept) {
    // Counts only visible rows and columns: a merge over rows 2 to 5 with row 3 hidden becomes a
    // rowspan of 3. An area reduced to one cell needs no span.
    auto rb = std::lower_bound(vrows.begin(), vrows.end(), m[0]);
    auto re = std::upper_bound(vrows.begin(), vrows.end(), m[2]);
    auto cb = std::lower_bound(vcols.begin(), vcols.end(), m[1]);
    auto ce = std::upper_bound(vcols.begin(), vcols.end(), m[3]);
    std::uint64_t nr = std::uint64_t(re - rb), nc = std::uint64_t(ce - cb);
    if (nr * nc < 2) continue;
    expansion += nr * nc - 1;
    if (expansion > TableBuilder::kMaxExpansion)
      throw DocumentError::resource_limit("max_expansion",
                                          "merge region expansion exceeds the content budget");
    std::uint32_t pr = std::uint32_t(rb - vrows.begin()), pc = std::uint32_t(cb - vcols.begin());
    spans[{pr, pc}] = {std::uint32_t(nc), std::uint32_t(nr)};
    for (std::uint64_t r = 0; r < nr; ++r)
      for (std::uint64_t c = 0; c < nc; ++c)
        if (r || c) covered.insert({std::uint32_t(pr + r), std::uint32_t(pc + c)});
  }
  TableBuilder tb;
  // Merged areas reach as far as the sheet says, even over empty rows.
  tb.set_keep_covered(true);
  for (std::uint32_t ri = 0; ri < vrows.size(); ++ri) {
    tb.new_row();
    for (std::uint32_t ci = 0; ci < vcols.size(); ++ci) {
      // Padding keeps the later columns aligned. Text stored under a merge is not looked up here
      // and so is left out.
      if (covered.count({ri, ci})) {
        tb.pad_position();
        continue;
      }
      std::vector<Block> blocks;
      if (auto it = grid.find({vrows[ri], vcols[ci]}); it != grid.end())
        blocks.push_back(Block::paragraph(std::move(it->second)));
      std::uint32_t cs = 1, rs = 1;
      if (auto sp = spans.find({ri, ci}); sp != spans.end()) {
        cs = std::max<std::uint32_t>(sp->second.first, 1);
        rs = std::max<std::uint32_t>(sp->second.second, 1);
      }
      // The rowspan is passed before the colspan, the reverse of the pair kept in `spans`.
      tb.place(std::move(blocks), rs, cs);
    }
  }
  Block t = tb.finish(0);
  if (t.rows.empty()) return std::nullopt;
  t.header_rows = detect_header_rows(t.rows, 0);
  return t;
}

}  // namespace parchy::sheet
