/*
 * Builds a table block from rows whose cells are known by the position of their right edge. Right
 * edges from all rows are merged into shared column edges, each cell is mapped to a range of
 * columns, vertical merges are folded into row spans, and TableBuilder receives the result row by
 * row.
 */
#include "libs/parchy/shared/grid_table.h"

#include <algorithm>
#include <map>
#include <utility>

#include "libs/parchy/model/table.h"
#include "libs/parchy/shared/header.h"

namespace parchy {

namespace {

// Boundaries closer than this are one column edge: rows of one table rarely
// line up to the twip.
constexpr std::int64_t kEdgeSlack = 10;

// A cell after mapping; it occupies columns first up to but not including end.
struct Placed {
  std::vector<Block> blocks;
  std::size_t first = 0, end = 0;
  std::uint32_t row_span = 1;
  bool v_start = false, v_cont = false, covered = false;
};

}  // namespace

std::optional<Block> build_grid_table(std::vector<GridRow> rows) {
  if (rows.empty()) return std::nullopt;
  std::uint64_t header = 0;
  while (header < rows.size() && rows[header].header) ++header;

  // Right edges must increase within a row, so one that does not is moved just past its neighbour.
  for (auto& r : rows)
    for (std::size_t i = 1; i < r.cells.size(); ++i)
      if (r.cells[i].right <= r.cells[i - 1].right) r.cells[i].right = r.cells[i - 1].right + 1;

  std::vector<std::int64_t> all;
  for (const auto& r : rows)
    for (const auto& c : r.cells) all.push_back(c.right);
  std::sort(all.begin(), all.end());
  // Sorted edges 1000, 1006 and 2000 give the columns 1000 and 2000.
  std::vector<std::int64_t> edges;
  for (auto b : all)
    if (edges.empty() || b > edges.back() + kEdgeSlack) edges.push_back(b);

  std::vector<std::vector<Placed>> placed(rows.size());
  for (std::size_t r = 0; r < rows.size(); ++r) {
    auto& cells = rows[r].cells;
    std::size_t prev_end = 0;
    for (std::size_t i = 0; i < cells.size(); ++i) {
      GridCell c = std::move(cells[i]);
      if (c.h_first) {
        while (i + 1 < cells.size() && cells[i + 1].h_cont) {
          ++i;
          for (auto& b : cells[i].blocks) c.blocks.push_back(std::move(b));
          c.right = cells[i].right;
        }
      }
      // One more than the number of edges clearly left of the cell's own: 2000 has 1000 before it,
      // so end is 2.
      std::size_t end = 1;
      if (!edges.empty())
        end = std::size_t(std::count_if(edges.begin(), edges.end(),
                                        [&](std::int64_t e) { return e < c.right - kEdgeSlack; })) +
              1;
      Placed p;
      p.blocks = std::move(c.blocks);
      p.first = prev_end;
      p.end = std::max(end, p.first + 1);
      p.v_start = c.v_start;
      p.v_cont = c.v_cont;
      prev_end = p.end;
      placed[r].push_back(std::move(p));
    }
  }

  // Points into placed, which must not be resized from here on.
  std::map<std::pair<std::size_t, std::size_t>, Placed*> open;
  for (auto& row : placed)
    for (auto& p : row) {
      const auto range = std::pair{p.first, p.end};
      if (p.v_cont) {
        auto it = open.find(range);
        if (it != open.end()) {
          ++it->second->row_span;
          p.covered = true;
          p.blocks.clear();
          continue;
        }
        // Nothing above has the same column range, so the cell stands as an ordinary one and keeps
        // its content.
        p.v_cont = false;
      }
      if (p.v_start) open[range] = &p;
    }

  TableBuilder builder;
  for (auto& row : placed) {
    builder.new_row();
    for (auto& p : row) {
      if (p.covered) {
        // The builder needs one pad per covered column to keep later cells in position.
        for (std::size_t k = p.first; k < p.end; ++k) builder.pad_position();
        continue;
      }
      builder.place(std::move(p.blocks), std::max<std::uint32_t>(p.row_span, 1),
                    std::uint32_t(std::max<std::size_t>(p.end - p.first, 1)));
    }
  }
  if (builder.rows().empty()) return std::nullopt;
  const std::uint64_t h = detect_header_rows(builder.rows(), header);
  return builder.finish(h);
}

}  // namespace parchy
