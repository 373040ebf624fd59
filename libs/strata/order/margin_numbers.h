// Line numbers printed in a page's margin beside every line of prose (a
// manuscript for review, a numbered draft): page furniture, left out before
// the lines are formed, so that no number stands in the text or joins a word
// broken at a line's end.
#pragma once

#include <cstddef>
#include <vector>

#include "libs/strata/page_text.h"

namespace strata {

// Removes margin line numbers from `items`; returns how many went.
// A number is one when it is one to four digits (a letter may follow that
// flags a parallel text's side, "5R", the same on every number of a run)
// standing alone before the first (or after the last) item of a prose line,
// in a band of the page that
// no other text enters, right- or left-aligned with six or more such numbers
// that increase down the page by one a line (or every fifth or tenth line;
// four such numbers do when each is a multiple of that step and every step
// the same), set smaller than the text, beside lines that mostly end at one
// right edge (justified prose), or in a column set once down the whole text
// block, displays and all. Numbers beside code lines stay: a listing's
// numbers are its own.
size_t drop_margin_line_numbers(std::vector<TextItem>& items);

}  // namespace strata
