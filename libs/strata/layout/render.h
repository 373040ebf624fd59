// Markdown text of a list of layout blocks, with the join code of each block.
#pragma once

#include <string>
#include <vector>

#include "libs/strata/layout/layout_block.h"

namespace strata {

struct RenderedBlocks {
  std::string markdown;
  // One per block after the first: 0 blank line, 1 line break, 2 hyphen join.
  std::vector<uint8_t> joins;
};

RenderedBlocks render_blocks(const std::vector<const LayoutBlock*>& blocks);
RenderedBlocks render_blocks(const std::vector<LayoutBlock>& blocks);
std::string styled_text(const std::string& text, bool bold, bool italic);
std::string escape_cell(const std::string& cell);
bool hyphen_continues(std::string_view text, std::string_view next);
// A table cell's next line after the text it has: after a space, or, where
// the text ends in a word broken at the line's end, joined to it.
void append_cell_line(std::string& cell, std::string_view next);

}  // namespace strata
