// Built-up fractions of display formulas: a numerator over a short bar over
// a denominator, written on the formula's own line as "a/b"; the labels of
// over- and underbraces, set on the line of the formula they count.
#pragma once

#include <vector>

#include "libs/strata/page_text.h"

namespace strata {

// Joins each numerator and denominator centred on a fraction bar of
// `graphics`, with formula text beside the bar on its row, into one item
// "a/b" ("(a+b)/c" when a part holds more than one
// term), set on the bar's row; the parts' own items are taken out.
void join_stacked_fractions(std::vector<TextItem>& items, const std::vector<GraphicElement>& graphics);

// Moves the label of each over- or underbrace drawn of the math extension
// font's tips and two rules (the label centred on the gap between the
// rules, the formula on the other side) to the end of the formula's item,
// a space apart: "a+b+c 3", not a line "3" of its own above the text.
void join_brace_labels(std::vector<TextItem>& items, const std::vector<GraphicElement>& graphics);

// Operators with limits in running text and displays: the script-sized limits centred
// under or over a big operator glyph or a named operator ("lim", "max")
// that ends an item follow it in its item ("\u2211 k=1 n", "lim x\u21920"),
// lower limit first; a big operator glyph whose box hangs above its line
// (the math extension font's heights) takes the row of the text beside
// it, or of the display formula it stands in, integrals among them. Its
// line then reads on, not broken into lines of their own.
void join_operator_limits(std::vector<TextItem>& items);

}  // namespace strata
