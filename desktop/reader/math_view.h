// Formulas in the reader's preview. The toolkit's Markdown view knows no
// TeX: inside `$…$` it would read `_` and `*` as emphasis and drop the
// backslashes. The preview therefore shows each formula as its drawn
// picture when there is one, otherwise as written, in code style: display
// formulas (`$$…$$`, `\[…\]`) on lines of their own as a block, the others
// (`$…$`, `\(…\)`, `$$…$$` inside a line) as a code span. Code blocks and
// code spans of the text stay as they are.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace varo_desktop::reader {

// A formula as the reader's Markdown finds it, by byte offsets in the text.
struct FormulaSpan {
  size_t begin = 0, end = 0;          // with its marks; for a block, its whole lines
  size_t tex_begin = 0, tex_end = 0;  // what stands between the marks
  bool display = false;               // $$…$$ or \[…\]
  bool block = false;                 // on lines of its own
};

// The formulas of a text in order, outside fenced and indented code and
// code spans. A dollar escaped by a backslash opens nothing; neither does
// a run of three dollars. `$…$` opens before a non-blank and closes after
// one, not before a digit, so "$5 和 $6" is no formula.
std::vector<FormulaSpan> formula_spans(std::string_view markdown);

// A formula drawn as a picture: its TeX as it stands between the marks.
struct FormulaShown {
  std::string tex;
  bool display = false;  // written $$…$$
  std::string url;       // the picture, as a file URL
};

std::string math_for_view(std::string_view markdown, const std::vector<FormulaShown>& pictures = {});

}  // namespace varo_desktop::reader
