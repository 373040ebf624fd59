// Projection of pages into reading order: lines per region, page text, the
// XY tree and figure regions.
#pragma once

#include <algorithm>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "libs/strata/layout/layout_block.h"
#include "libs/strata/layout/rule_grid.h"
#include "libs/strata/order/line_formation.h"
#include "libs/strata/order/page_model.h"
#include "libs/strata/order/xy_cut.h"

namespace strata {

struct ProjectedLine {
  std::string text;
  std::vector<TextItem> items;
  // Per item: the runs it was glued from (empty when never glued).
  std::vector<std::vector<TextItem>> components;
  std::vector<uint16_t> region_path;
  std::optional<std::string> font_name;
  std::optional<float> size_hint;
  std::optional<int32_t> marked_content_id;
  std::optional<float> paragraph_gap;
  float x = 0, y = 0, width = 0, height = 0;
  // The centre of its runs where they were drawn: turned text is read
  // away from where it stands.
  float source_cx = 0, source_cy = 0;
  float indent = 0;
  float size = 0;
  uint8_t size_from_height = 0;
  bool bold = false, italic = false, monospace = false;
  bool reserved = false;
  bool in_region = false;
  // It stands in a cell of a grid of rules (`mark_lines_in_rule_grids`):
  // read as a table or, where the grid is none, as the page's text, never
  // as a drawing's label left out.
  bool in_grid = false;
  // In which box of a drawing of framed boxes it stands (a family tree's
  // person), from 1 into the page's `drawn_boxes`; 0 in none. A box's lines are one label: never a
  // heading of the page's, nor run on into another box's.
  uint16_t drawn_box = 0;
  // In which grid of rules one row high, ruled into cells, it stands, from
  // 1 (`mark_lines_in_ruled_rows`); 0 in none. The row's rules part its
  // lines from the text above and below it.
  uint16_t ruled_row = 0;
  uint8_t anchor = 0;
  // It opens with a dropped initial: a paragraph starts here, whatever the
  // initial's case (a font may keep its initials under lower-case codes).
  bool opens_with_initial = false;
  // Large text drawn behind the page's lines, read apart below them: no
  // folio, though a numeral at the page's foot.
  bool behind_text = false;
  // Words broken at a hyphen before a white inside the line far wider than
  // a word space, their ends right after it: the hyphen's byte in `text`,
  // where the next run's text starts there, and the white's ends. The page
  // joins those that stand in a hole of their paragraph.
  struct WhiteBreak {
    size_t hyphen = 0, resume = 0;
    float x0 = 0, x1 = 0;
  };
  std::vector<WhiteBreak> white_breaks;
};

// The step from line a down to line b, read at their tops or their feet,
// whichever is the smaller: a logo's raised letter or a descender moves
// one of them.
inline float line_step(const ProjectedLine& a, const ProjectedLine& b) {
  return std::min(b.y - a.y, (b.y + b.height) - (a.y + a.height));
}

struct ProjectedPage {
  std::string text;
  std::string markdown;
  std::vector<LayoutBlock> blocks;
  std::vector<TextItem> items;
  std::vector<ProjectedLine> lines;
  std::vector<GraphicElement> graphics;
  std::vector<Rect> figures;
  // Drawings' and ruled grids' extents under about half the page: the
  // frames and figures that text stands in.
  std::vector<Rect> boxes;
  // The boxes of a drawing of framed boxes holding lines (`drawn_node_boxes`);
  // a line's `drawn_box` counts from 1 into them.
  std::vector<Rect> drawn_boxes;
  std::vector<StructElement> structure;
  std::vector<ImageBox> images;
  // The rules of `graphics` (`page_rules`), read once by the projection for
  // the layout too: a drawing's strokes cost more to read than the rest of
  // its page. Unset on a page made otherwise; the layout reads them then.
  std::optional<PageRules> rules;
  XyNode xy_tree;
  uint32_t page_number = 1;
  float width = 0, height = 0;
  // The top of the folio taken off the page's lines under all its text.
  std::optional<float> folio_under;
};

// Pages with more text items than this keep this many: the first ones, or,
// where one face at one size makes the page's bulk (a picture drawn in
// glyphs) and words of the rest stand past the first ones, all the rest
// and that face's first ones. The driver warns on standard error. It
// bounds the quadratic steps of one page.
inline constexpr size_t kMaxItemsPerPage = 20000;

// Boxes drawn as a border: a filled rectangle with another filled just
// inside it, no more than a point and a half in on every side (a page
// shown framed in a picture, a framed box's colour over its ground).
// `opaque`: of fills half opaque or more only; one fainter is a shadow's
// ring, drawn in rings a little apart under its box and offset from it.
// `titled`: a box whose inside starts lower, under a title bar across its
// top in the border's colour (as much as `title_share` of its height), counts.
// `min_side`: the least width and height of a box that counts.
// `max_border`: how far in the inside may start on each side (a sample's
// box ruled a millimetre or two thick). `min_inside`: the least height of
// the inside (lower than `min_side` for a line under a title); none given,
// `min_side`.
std::vector<Rect> border_frames(const std::vector<GraphicElement>& graphics, bool opaque = false,
                                bool titled = false, float min_side = 20, float max_border = 1.5f,
                                float title_share = 0.4f, float min_inside = -1);

// The page's upright rules outside ruled grids, each a rect of no width:
// those stroked, and rules of dots (filled dots one under another at one x,
// evenly spaced) drawn down the white between columns.
std::vector<Rect> column_rules_of(const PageRules& rules, const std::vector<GraphicElement>& graphics);

// Joins the words of the page's lines broken at a hyphen before a hole in
// their paragraph (each line's `white_breaks`, then cleared).
void join_words_broken_at_holes(std::vector<ProjectedLine>& lines);

// Whether `script`, beside or under a run of size `base`, is set small
// enough to be its script, as a footnote's text size is not.
bool script_size(const TextItem& script, float base);

// `left_to_right_block`: whether the line's block is set as left-to-right
// paragraphs, whatever script most of its letters are in; asked only of a
// line of mostly right-to-left letters with some Latin ones.
ProjectedLine build_projected_line(const std::vector<ProjectedItem>& items, std::vector<size_t> indices,
                                   std::vector<uint16_t> region_path, const std::vector<Rect>& small_regions,
                                   const std::function<bool()>& left_to_right_block = {});
ProjectedPage project_page(PageText page);
void project_pages(std::vector<PageText> pages, std::vector<ProjectedPage>& out);

}  // namespace strata
