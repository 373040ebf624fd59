// Line classification of one region: headings, paragraphs, list items, code,
// tables and rules, with the page's floating blocks interleaved by height.
#pragma once

#include <optional>
#include <string_view>
#include <variant>
#include <vector>

#include "libs/strata/layout/layout_block.h"
#include "libs/strata/layout/ruled_tables.h"
#include "libs/strata/layout/tables.h"
#include "libs/strata/order/projection.h"

namespace strata {

// A drawn horizontal rule, with its horizontal extent.
struct FloatingRule {
  float x0 = 0, x1 = 0;
  float thickness = 0;  // its stroke, drawn half above and half below y
};
struct FloatingBlock {
  float y = 0;
  std::variant<FloatingRule, ImageBox, LayoutBlock> content;
};
LayoutBlock floating_to_block(FloatingBlock f);

struct SizeLevel {
  float size = 0;
  uint8_t level = 1;
  // Its headings are set in bold: a regular line of this size is no heading.
  bool bold_only = false;
};

struct ClassifyInput {
  const std::vector<ProjectedLine>* lines = nullptr;
  const ProjectedPage* page = nullptr;
  // The page's rule grids, found once for all its regions; found here if not given.
  const PageRuleGrids* rule_grids = nullptr;
  // The page's thin rules, gathered once for all its regions; gathered here if not given.
  const std::vector<ThinRule>* thin_rules = nullptr;
  const std::vector<SizeLevel>* size_table = nullptr;
  float body_size = 0;  // the document's text size, 0 when not known
  const std::vector<OutlineEntry>* outline = nullptr;
  std::vector<FloatingBlock> floating;
  std::optional<std::vector<TableRegion>> tables;
  bool toc_page = false;
  // Most of the page's lines end in page references: an index.
  bool index_page = false;
  bool debug = false;
};

std::vector<LayoutBlock> classify_region(ClassifyInput in);
std::optional<std::string> code_language(const std::vector<std::string>& lines);
bool is_decorative_line(std::string_view text, size_t& count);

// Walks the pieces of a line that may be a symbol table's row: a symbol
// (a glyph or two, none ASCII) before its typewriter name, once or several
// times; a note "(U)" or a comma after a name belongs to its pair.
class SymbolRowScan {
 public:
  // `loose_code`: typewriter pieces after the first pair may stand
  // without a symbol before them (a second name of the same symbol).
  explicit SymbolRowScan(bool loose_code) : loose_code_(loose_code) {}
  // One piece, trimmed; false once the line can be no such row.
  bool step(std::u32string_view text, bool code, bool styled);
  bool whole() const { return pairs_ > 0 && !want_name_; }

 private:
  bool loose_code_;
  size_t pairs_ = 0;
  bool want_name_ = false;
};

}  // namespace strata
