// The reader's formulas as pictures: `varo tools formulas` draws them, the
// view shows each picture where its TeX stands in the segment text.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace varo_desktop::document {

struct FormulaShown {
  std::string tex;
  bool display = false;  // written $$…$$
  std::string url;       // the picture, as a file URL
};

// The drawn formulas of the command's JSON answer; formulas it could not
// draw are left out (they stay text). Throws on an answer of another shape.
std::vector<FormulaShown> formulas_read(std::string_view json);

// The text with each known formula's source replaced by its picture.
// A dollar escaped by a backslash, or a run of three dollars, is left as
// written; so is everything inside code.
std::string with_formula_pictures(std::string_view text, const std::vector<FormulaShown>& formulas);

}  // namespace varo_desktop::document
