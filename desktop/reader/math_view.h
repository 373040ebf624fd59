// Formulas in the reader's preview. The toolkit's Markdown view knows no
// TeX: inside `$…$` it would read `_` and `*` as emphasis and drop the
// backslashes. The preview therefore shows each formula as written, in
// code style: display formulas (`$$…$$`, `\[…\]`) as their own block,
// inline ones (`$…$`, `\(…\)`) as a code span. Code blocks and code spans
// of the text stay as they are.
#pragma once

#include <string>
#include <string_view>

namespace varo_desktop::reader {

std::string math_for_view(std::string_view markdown);

}  // namespace varo_desktop::reader
