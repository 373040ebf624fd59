// Markdown text of a list of layout blocks, with the join code of each block.
#pragma once

#include <string>
#include <vector>

#include "libs/strata/layout/layout_block.h"

namespace strata {

struct RenderedBlocks {
  std::string markdown;
  // One per block after the first: 0 blank line, 1 line break, 2 hyphen
  // join (the hyphen gone), 3 join at a hyphen that stays, 4 hard line break
  // (a verse line's next line), 5 join after a hyphen left open, a space
  // after it.
  std::vector<uint8_t> joins;
};

RenderedBlocks render_blocks(const std::vector<const LayoutBlock*>& blocks);
RenderedBlocks render_blocks(const std::vector<LayoutBlock>& blocks);
std::string styled_text(const std::string& text, bool bold, bool italic);
std::string escape_cell(const std::string& cell);
bool hyphen_continues(std::string_view text, std::string_view next);
// A compound's hyphen left open before a conjunction ("fore-" over "or
// background"): the text would run on over the hyphen but for the
// conjunction after it.
bool hyphen_left_open(std::string_view text, std::string_view next);
// A word in capitals broken at a line end ("AU-" then "THORS"): two
// capitals or more standing as a word before the hyphen, a word of two
// capitals or more opening the next text.
bool capitals_continue(std::string_view before, std::string_view next);
// A hyphen closing a line that is the text's own, not a word's
// hyphenation: after a one-letter term ("b-" then "c", "e-" then "mail"),
// or between capitalised words ("Addison-" then "Wesley"; a word in
// capitals broken over the line, "AU-" then "THORS", aside). The next line
// runs on with no space and the hyphen stays.
bool written_hyphen_runs_on(std::string_view text, std::string_view next);
// A table cell's next line after the text it has: after a space, or, where
// the text ends in a word broken at the line's end, joined to it.
void append_cell_line(std::string& cell, std::string_view next);
// A line of running text ending in a word broken at a hyphen: three
// words or more, the last plain letters before its hyphen ("the vari-";
// not "pre-" alone, nor "-NoValue-").
bool ends_line_of_words(std::string_view text);
// Rows of a table from the top (the head first). A cell ending in a word
// broken at its line's end, whose rest opens the cell under it (a box's
// lines read as a table, a row a line), takes the rest back to finish the
// word; a row left with no text at all goes.
void join_words_over_rows(std::vector<std::vector<std::string>>& rows);

}  // namespace strata
