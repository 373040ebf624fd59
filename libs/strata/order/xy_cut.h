// Recursive XY cut of a page's runs into reading-order regions, with the
// projection-profile cut search and column detection that propose cuts.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "libs/strata/order/line_formation.h"
#include "libs/strata/order/page_model.h"

namespace strata {

enum class Axis { Horizontal, Vertical };

struct CutCandidate {
  float pos = 0;
  float score = 0;
  Axis axis = Axis::Horizontal;
  // Made whatever the lines on either side hold: between framed boxes, or
  // round a table whose rows stand apart.
  bool forced = false;
  // A column cut whose two sides are columns whatever rows their lines
  // share: each piece goes to the side it stands on.
  bool by_item = false;
};

struct XyNode {
  bool leaf = true;
  std::vector<size_t> indices;   // leaf only
  std::vector<XyNode> children;  // split only: exactly two
  Axis axis = Axis::Horizontal;
  Rect bbox;
};

struct XyLeaf {
  std::vector<uint16_t> path;
  std::vector<size_t> indices;
};

// A ruled grid's rules, each a rect of no height (a horizontal rule) or of
// no width (an upright one).
struct GridRules {
  std::vector<Rect> horizontal, vertical;
};

// Regions deeper than this stay leaves; it bounds the recursion.
inline constexpr uint32_t kXyMaxDepth = 12;

// `column_rules`: the page's upright rules outside ruled tables, each a rect
// of no width (a column rule between the columns of a multicol page).
// `frames`: boxes drawn as a filled rectangle with another just inside it
// (a border), which count with `blocking` only as framed boxes set side by
// side. `grids`: the rules of the page's ruled tables; no upright cut
// parts the two closed cells of each of two rows or more of one of them.
// `drawn`: the boxes of a drawing of framed boxes (`drawn_node_boxes`),
// parted along the white between them. `titled`: `frames` and the boxes
// whose inside starts under a title bar, drawn across text that runs on
// from columns above them.
// `wide_titled`: those boxes and a sample's, ruled up to two millimetres
// thick or titled over more of its height, sought only beside a listing.
XyNode xy_cut_segment(const std::vector<ProjectedItem>& items, std::vector<size_t> indices, Rect bbox,
                      uint32_t depth, float median_height, const std::vector<Rect>& blocking,
                      const std::vector<Rect>& column_rules = {}, const std::vector<Rect>& frames = {},
                      const std::vector<GridRules>& grids = {}, const std::vector<Rect>& drawn = {},
                      const std::vector<Rect>& titled = {}, const std::vector<Rect>& wide_titled = {});
void collect_leaves(const XyNode& node, std::vector<uint16_t>& path, std::vector<XyLeaf>& out);
size_t count_lines(const std::vector<ProjectedItem>& items, const std::vector<size_t>& indices,
                   float median_height);
std::pair<float, float> x_extent(const std::vector<ProjectedItem>& items, const std::vector<size_t>& indices);
// The widest white between the items' spans across, that no span crosses,
// and its middle: {0, 0} where they overlap throughout.
std::pair<float, float> widest_white_across(const std::vector<ProjectedItem>& items,
                                            const std::vector<size_t>& indices);

std::optional<CutCandidate> projection_cut_search(const std::vector<ProjectedItem>& items,
                                                  const std::vector<size_t>& indices, Rect region, Axis axis,
                                                  float median_height, const std::vector<Rect>& blocking);

// The profile of a set of pieces across a region, kept as steps at their
// spans' ends so that pieces can be added and taken out one at a time: a
// search over many subsets of one set (its rows left out at either end)
// then sums no piece again that every subset holds.
class CutProfile {
 public:
  CutProfile(const std::vector<ProjectedItem>& items, Rect region, Axis axis);
  void add(size_t i) { add(i, 1); }
  void remove(size_t i) { add(i, -1); }

 private:
  void add(size_t i, int sign);
  friend std::optional<CutCandidate> projection_cut_search(const std::vector<ProjectedItem>&,
                                                           const std::vector<size_t>&, Rect, Axis, float,
                                                           const std::vector<Rect>&, const CutProfile&);
  const std::vector<ProjectedItem>* items_;
  bool vert_;
  float o_ = 0;
  size_t n_ = 0;
  std::vector<int64_t> step_;
  uint64_t total_ = 0;
};

// As above, `pieces` the profile of `indices` (made along `axis` across
// `region`): the same cut as searching them afresh.
std::optional<CutCandidate> projection_cut_search(const std::vector<ProjectedItem>& items,
                                                  const std::vector<size_t>& indices, Rect region, Axis axis,
                                                  float median_height, const std::vector<Rect>& blocking,
                                                  const CutProfile& pieces);

std::optional<CutCandidate> detect_columns(const std::vector<ProjectedItem>& items,
                                           const std::vector<size_t>& indices, Rect region,
                                           float median_height, bool& tabular);

// An index set as the doc package sets it, two to four columns of one
// width whose entries (a name, a dot leader, its references) stand flush
// with their column's left edge: where the first column ends, each piece
// going to the column its start stands in (a name too long for its column
// runs on into the next). A woven program's index is one too, its terms
// followed by a colon and section numbers closed by a stop, no leader.
// None when the region is anything else as well.
std::optional<float> index_columns_cut(const std::vector<ProjectedItem>& items,
                                       const std::vector<size_t>& indices, float row_tol);
// Where each of such an index's columns but the last ends, left to right;
// empty when the region is no such index. With `short_last`, the last
// column may hold two entries alone (a last page's, balanced short).
std::vector<float> index_columns_cuts(const std::vector<ProjectedItem>& items,
                                      const std::vector<size_t>& indices, float row_tol,
                                      bool short_last = true);
// Whether the region reads as one column of such an index: every line an
// entry's at its left edge, the references an entry wraps onto set in
// under it (a leader, figures), or a group's head.
bool index_column_lines(const std::vector<ProjectedItem>& items, const std::vector<size_t>& indices,
                        float row_tol);
// Where the columns of such an index's first rows part, left to right,
// where the rows stand alone (four at most, at a page's foot under the
// index's note, or an index's last page): commands' names or entries'
// words at the columns' edges, one pitch apart, and every line an
// entry's, a leader among them. Empty otherwise.
std::vector<float> index_opening_cuts(const std::vector<ProjectedItem>& items,
                                      const std::vector<size_t>& indices, float row_tol);
// Where such an index starts below the text over it (the heading's note
// on its numbers, the end of the section before) when the region holds
// both: a height between the last line across the region and the index's
// first row (split by the middles of the pieces). None when no index
// follows.
std::optional<float> index_columns_top(const std::vector<ProjectedItem>& items,
                                       const std::vector<size_t>& indices, float row_tol);
// Where such an index ends over a section set under its columns on the
// same page (the change history under the doc package's index): a height
// between the columns' last rows and the section's heading, a line set
// larger than the entries, flush with the region's left edge. None when no
// such heading follows an index's columns.
std::optional<float> index_columns_foot(const std::vector<ProjectedItem>& items,
                                        const std::vector<size_t>& indices, float row_tol);
// Where a running head over a woven program's index ends (its folio, the
// program's name and a section mark in one row across the columns parted
// at `cut`, white under it): a height between it and the columns' first
// row. None when the first row is no such head, or no woven program's
// entries ("buf size: 14, 17*, 42.") stand under it.
std::optional<float> index_columns_head(const std::vector<ProjectedItem>& items,
                                        const std::vector<size_t>& indices, float cut, float row_tol);

// Whether the rows on one side of `cut` (the fewer) are an index's
// columns, their rows lined up across them (every cell an entry ending in
// its references, or the references one wraps onto, its name at a
// column's edge), the same columns going on on the other side. White
// under one column's letter group, or under a first entry wrapped onto a
// second line, runs across the others' lines there: cut off as a table's
// rows, the columns' tops were read across.
bool index_rows_across_columns(const std::vector<ProjectedItem>& items, const std::vector<size_t>& indices,
                               float cut, float M, float row_tol);

// A line of a group being judged as blocks side by side: its extent across,
// its top and bottom, and its type size.
struct BlockLine {
  float x0 = 0, x1 = 0, top = 0, bottom = 0, size = 0;
};

// Whether `lines` are blocks set side by side (authors over a paper, each a
// name over its institution, town and mail) rather than a table's rows: two
// columns or more, apart by white; each column a stack of blocks, a block
// opening with a line set larger than every other line of it, its lines
// centred on one axis; and blocks that open on one row end on different
// rows. A table's rows end together, its header is not set larger, and its
// columns are seldom all centred. When they are, `row_cut` (if given) gets
// the height between the first row of blocks and the next, where every
// block of the first has ended, or stays empty.
bool side_by_side_blocks(const std::vector<BlockLine>& lines, float median_height,
                         std::optional<float>* row_cut = nullptr);

// The boxes of a drawing of framed boxes holding lines (a family tree's
// persons, a chart's nodes), from `frames` (`border_frames`): a frame drawn
// twice over (a shadow's rings under the box) is the part the frames
// holding the same lines share, and a frame round others holding lines of
// their own is the drawing's ground, no box. Only boxes that come three or
// more of a size near one another, two of them side by side; empty unless
// they hold half or more of the lines of `indices` that stand where they
// do (each group of boxes alike weighed alone where all of them together
// do not), no line of `indices` crosses a box's edge, and no rule of
// `grids` runs through a box. `tight`: the frames are drawn tight round
// their lines, whose boxes may reach a little past them.
std::vector<Rect> drawn_node_boxes(const std::vector<ProjectedItem>& items,
                                   const std::vector<size_t>& indices, const std::vector<Rect>& frames,
                                   const std::vector<GridRules>& grids, bool tight = false);

// Items grouped into rows: sorted top to bottom (then left to right), a row
// taking every item whose top lies within `row_tol` of the row's first.
std::vector<std::vector<size_t>> rows_by_top(const std::vector<ProjectedItem>& items,
                                             const std::vector<size_t>& indices, float row_tol);

// A row's top and foot: the highest of its items' tops, the lowest of their
// feet.
float row_top(const std::vector<ProjectedItem>& items, const std::vector<size_t>& row);
float row_foot(const std::vector<ProjectedItem>& items, const std::vector<size_t>& row);
// A row's text: its items left to right, each trimmed, a space between.
std::string row_text(const std::vector<ProjectedItem>& items, std::vector<size_t> row);

// A listing's fields with their values aligned after the names, `right`
// the values ("= {...}") beside their names in `left`: no columns.
bool assignments_beside_names(const std::vector<ProjectedItem>& items, const std::vector<size_t>& left,
                              const std::vector<size_t>& right, float row_tol);

}  // namespace strata
