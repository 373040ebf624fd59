// Sheets printed two up: two portrait pages side by side on one landscape
// sheet (an exam set on A3, a booklet's spread). The halves share the sheet's
// baselines, so read as one page their lines would run across each other;
// each half is read whole, the left one first.
#pragma once

#include <optional>

#include "libs/strata/page_text.h"

namespace strata {

// Where the sheet is parted, when `page` is two pages side by side: a
// landscape sheet (1.25 to 1.65 times as wide as high, 500 points high or
// more) with white down its middle that no text crosses, at least 4 % of
// the width wide, and on each side a page's text: over half the sheet's
// height or a quarter of its text items, a fifth of its width or more, five
// rows at least, its rows not paired with the other side's (a wide table's
// columns meet on every row). This is the one test of a two-up sheet: the
// page is parted before its lines are formed, so nothing later reads
// across the halves.
std::optional<float> two_up_cut(const PageText& page);

// Sets the right half under the left one: the sheet becomes one page of
// half its width and twice its height, read from its top. A drawing that
// crosses the cut (a frame round the whole sheet) is left out.
void stack_two_up_halves(PageText& page, float cut);

}  // namespace strata
