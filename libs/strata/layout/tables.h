// Table records shared by the ruled and unruled detectors, cell assignment,
// and the unruled detector itself.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "libs/strata/layout/headings.h"
#include "libs/strata/layout/layout_block.h"
#include "libs/strata/order/projection.h"

namespace strata {

struct TableRegion {
  BlockKind block;  // Table or Preformatted
  size_t first_line = 0;
  size_t end_line = 0;
  size_t body_line = 0;
  // The line under its rows is text run on across their columns (a
  // sentence after the table), found as the rows were read.
  bool text_under = false;
};

// Two regions share a line.
inline bool regions_overlap(const TableRegion& a, const TableRegion& b) {
  return a.first_line < b.end_line && b.first_line < a.end_line;
}

struct TableCell {
  std::string text;
  float x0 = 0, x1 = 0;
  bool bold = false;
};

struct TableRow {
  size_t line = 0;
  std::vector<TableCell> cells;
};

using Span = std::pair<float, float>;

// A cell that holds a mark alone: a check mark, a box, a cross, a bullet,
// a dash for none.
bool is_lone_mark(std::string_view text);
// One symbol alone: an arrow, a mathematical operator or relation, a
// technical or miscellaneous symbol, a geometric shape ("∠", "⇍", "♦").
bool is_lone_symbol(std::string_view text);
bool lines_adjacent(const ProjectedLine& upper, const ProjectedLine& lower);
float row_spacing_cv(const std::vector<TableRow>& rows, const std::vector<ProjectedLine>& lines);
bool debug_table_enabled();

std::optional<std::vector<TableCell>> assign_row_cells(const std::vector<TextItem>& items,
                                                       const std::vector<float>& tracks);
std::optional<std::vector<std::string>> split_item_at_tracks(const TextItem& item,
                                                             const std::vector<size_t>& covered,
                                                             const std::vector<float>& tracks);
std::optional<std::vector<std::string>> split_text_at(std::string_view text, float x, float width,
                                                      const std::vector<float>& boundaries);
// A piece flush at a column's left edge (`edges`) that runs over later
// edges, a word opening at each: the cells it holds, else the piece.
std::vector<LineFragment> split_flush_cells(const LineFragment& f, const std::vector<float>& edges);
// A head's label: words, one of two letters or more, and no figures.
bool label_words(std::string_view text);
// The first and last of the columns (`spans`) a head cell is centred over
// as a group's label, the head's cells under it (`lower`, the columns each
// stands over) covering two of the group's columns or more and none
// reaching out of it.
std::optional<std::pair<size_t, size_t>> spanned_columns(const LineFragment& f,
                                                         const std::vector<Span>& spans,
                                                         const std::vector<std::pair<size_t, size_t>>& lower,
                                                         float height);
bool spans_align(float x0, float x1, const Span& span);
std::optional<size_t> best_span_for(float x0, float x1, const std::vector<Span>& spans);
std::pair<bool, float> column_spans_match(const Span& a, const Span& b);
std::optional<std::vector<Span>> table_column_extents(const TableRegion& region,
                                                      const std::vector<ProjectedLine>& lines);
std::optional<TableRegion> build_inferred_table(const std::vector<ProjectedLine>& lines, size_t body_line,
                                                size_t lower_bound, std::vector<TableRow> rows,
                                                const std::vector<Span>& spans, size_t columns,
                                                size_t end_line, bool first_row_all_bold);
std::vector<std::string> place_row_by_map(const std::vector<std::string>& row, const std::vector<size_t>& map,
                                          size_t width);

// A thin horizontal rule drawn on the page: a filled band at most 1.5
// high (`rise` 0) or a stroke whose ends rise by at most 0.5 (`rise`, so
// that a test may ask for a flatter one). A band's ends stand as drawn, a
// stroke's from left to right.
struct ThinRule {
  float y, x0, x1, rise;
};

// Whether a flat thin rule stands in the white over `line`, right under
// `up`: the white a line's height or less, the rule between the two lines'
// middles and, given a `span`, across 80% of it or more.
bool rule_in_white_over(const ProjectedLine& up, const ProjectedLine& line,
                        const std::vector<ThinRule>& rules, std::optional<Span> span = std::nullopt);

// Whether `line` is a total boxed apart under the rule beneath a table's
// last line `up` (a bill's sum set a blank row further down, its amounts
// framed): a rule right over the line and one right under it, drawn from
// one left end to one right end, over and under the line's last piece; a
// rule across `span` (80% of it or more, any rule given none) between `up`
// and the box; the white over the line (a blank row's) two heights and a
// half or less.
bool boxed_total_under_rule(const ProjectedLine& up, const ProjectedLine& line,
                            const std::vector<ThinRule>& rules, std::optional<Span> span = std::nullopt);

// `rules`: the page's thin rules, where they are known.
std::optional<TableRegion> fragment_run_table(const std::vector<ProjectedLine>& lines, size_t s,
                                              size_t lower_bound, const std::vector<ThinRule>& rules = {});
// `text_left`, where given, holds the text's left edge over `lines` once
// found, so that a page's start lines share one scan for it.
std::optional<TableRegion> label_value_table(const std::vector<ProjectedLine>& lines, size_t s,
                                             std::optional<float>* text_left = nullptr);
bool is_label_text(std::string_view text);
// A bold head row and one row under it, framed by rules (a rule or a shaded
// band at the head, a rule under the row) as a table continued onto a page
// with its last row sets them.
std::optional<TableRegion> framed_head_row_table(const std::vector<ProjectedLine>& lines, size_t s,
                                                 const std::vector<GraphicElement>& graphics);

// The page's thin rules, in the order they are drawn.
std::vector<ThinRule> thin_rules(const std::vector<GraphicElement>& graphics);

// A head over rows of two cells each, set between rules as a typeset
// table's are: a rule over the head, one under it and one under the last
// row, each across both columns; a rule between groups of rows keeps the
// rows under it in the table. No words of `page_lines` stand beside the
// two columns between the rules. `rules`: the page's thin rules.
std::optional<TableRegion> rule_fenced_pair_table(const std::vector<ProjectedLine>& lines, size_t s,
                                                  const std::vector<ThinRule>& rules,
                                                  const std::vector<ProjectedLine>& page_lines = {});

std::vector<TableRegion> merge_neighbour_regions(const std::vector<ProjectedLine>& lines,
                                                 std::vector<TableRegion> regions);
std::vector<TableRegion> cluster_union(const std::vector<ProjectedLine>& lines,
                                       std::vector<TableRegion> regions);

// Whether `row`, read from `line` right under a table's last line `up`, is
// a total set under a rule (an invoice's sum): a label in the first half
// of the columns, an amount in the last, a column between left empty; the
// line at `up`'s size within a line's height under it, a rule across the
// table's width (`left` to `right`) between the two, or boxed apart under
// that rule, and no amount flush under it on the `next` line, if any. `rules`: the page's thin rules.
bool total_row_under_rule(const ProjectedLine& up, const ProjectedLine& line, const ProjectedLine* next,
                          const std::vector<std::string>& row, float left, float right,
                          const std::vector<ThinRule>& rules);

// Tables drawn without rules in a region's lines.
// `rules`: the page's thin rules, where they are known.
std::vector<TableRegion> layout_tables(const std::vector<ProjectedLine>& lines,
                                       const std::vector<ThinRule>& rules = {});

}  // namespace strata
