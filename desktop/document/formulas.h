// The reader's formulas as pictures: `varo tools formulas` draws them, the
// view (`reader::math_for_view`) shows each where its TeX stands.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "desktop/reader/math_view.h"

namespace varo_desktop::document {

using reader::FormulaShown;

// The drawn formulas of the command's JSON answer; formulas it could not
// draw are left out (they stay text). Throws on an answer of another shape.
std::vector<FormulaShown> formulas_read(std::string_view json);

}  // namespace varo_desktop::document
