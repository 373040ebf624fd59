// Built-up fractions of display formulas: a numerator over a short bar over
// a denominator, written on the formula's own line as "a/b".
#pragma once

#include <vector>

#include "libs/strata/page_text.h"

namespace strata {

// Joins each numerator and denominator centred on a fraction bar of
// `graphics`, with formula text beside the bar on its row, into one item
// "a/b" ("(a+b)/c" when a part holds more than one
// term), set on the bar's row; the parts' own items are taken out.
void join_stacked_fractions(std::vector<TextItem>& items, const std::vector<GraphicElement>& graphics);

}  // namespace strata
