// Tables drawn with rules: grids of drawn rules filled with the page's lines.
#pragma once

#include <optional>
#include <vector>

#include "libs/strata/layout/rule_grid.h"
#include "libs/strata/layout/tables.h"

namespace strata {

struct RuledTable {
  TableRegion region;
  std::vector<size_t> consumed_lines;
};

// A page's rules, joined, and the grids they make that may hold a table:
// the same for every set of the page's lines, so found once a page (a
// drawing's strokes make their search cost more than the rest of the page).
struct PageRuleGrids {
  std::vector<RuleSegment> h, v;
  std::vector<RuleGrid> grids;
};
// A grid's uprights and its rows' edges, as a table read on it takes them,
// and the grid's own across rules they come from.
struct GridBoundaries {
  std::vector<float> xs, ys;
  std::vector<RuleSegment> h;
};
GridBoundaries grid_boundaries(const RuleGrid& grid, const std::vector<RuleSegment>& h,
                               const std::vector<RuleSegment>& v, bool page_switch);
// A line the grid holds: its centre within the rows, neither side reaching
// past the frame by more than a little.
bool line_inside_grid(const ProjectedLine& line, const std::vector<float>& xs, const std::vector<float>& ys);

// Drawn tiny boxes' rules are left out of `rules` before their grids are taken.
PageRuleGrids page_rule_grids(PageRules rules, const std::vector<GraphicElement>& elements);

std::vector<RuledTable> detect_ruled_tables(const std::vector<ProjectedLine>& lines,
                                            const std::vector<GraphicElement>& elements, float page_width,
                                            float page_height, bool page_switch);
// `boxes_apart`: boxes joined to a fully ruled table's frame, over it
// past a sliver of white and under it, no inner upright crossing them,
// are left out of the table.
std::vector<RuledTable> detect_ruled_tables(const std::vector<ProjectedLine>& lines,
                                            const PageRuleGrids& grids, float page_width, float page_height,
                                            bool page_switch, bool boxes_apart = true);
std::optional<RuledTable> build_ruled_table(const std::vector<ProjectedLine>& lines,
                                            const std::vector<RuleSegment>& h,
                                            const std::vector<RuleSegment>& v, const RuleGrid& grid,
                                            float page_width, float page_height, bool page_switch,
                                            bool boxes_apart = true);
bool is_wordy(std::string_view text);

// Sets `in_grid` on the lines that stand in a grid of two rows or more of
// `grids`, within its sides: what a grid's cells hold, whether or not the
// grid reads as a table.
void mark_lines_in_rule_grids(std::vector<ProjectedLine>& lines, const PageRuleGrids& grids);

// Sets `ruled_row` on the lines that stand in a grid of `grids` one row
// high with two cells or more (a table of one row, "Alpha | Beta"), within
// its sides: no table, but text of its own.
void mark_lines_in_ruled_rows(std::vector<ProjectedLine>& lines, const PageRuleGrids& grids);

}  // namespace strata
