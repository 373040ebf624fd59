// LaTeX formulas rewritten into typst math: a fixed chain of text rewrites,
// not a parser. A result that typst still cannot read is caught by the
// caller (literal fallback, then the math-as-text retry of the whole run).
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace varo::typst {

// Either the typst math text or, when `ok` is false, the reason in the
// user's words.
struct MathConversion {
  bool ok = false;
  std::string text;  // typst math when ok, else the failure reason
};

MathConversion latex_math_to_typst(std::string_view latex);
// The environment pass on its own (matrices, cases, aligned lines).
MathConversion latex_environments(std::string_view text);

// The command table in the order it is applied: LaTeX command, replacement.
std::vector<std::pair<std::string, std::string>> latex_command_rows();
// The one-argument commands: LaTeX command, typst function (empty: dropped).
std::vector<std::pair<std::string, std::string>> latex_one_arg_rows();

// Position of the closing character that ends depth 1, counting from the
// opening character at `open_pos`; none when it never closes.
std::optional<std::size_t> latex_find_group_end(std::string_view text, std::size_t open_pos, char open,
                                                char close);
// Odd number of backslashes right before `pos`.
bool latex_is_escaped(std::string_view text, std::size_t pos);
// Pieces between "\\" row breaks, trimmed, empty ones dropped.
std::vector<std::string> latex_split_rows(std::string_view body);
std::string latex_matrix(std::string_view body, int delim_index);
std::string latex_remove_command(std::string_view text, std::string_view command);
std::string latex_one_arg(std::string_view text, std::string_view command, std::string_view name);
std::string latex_two_arg(std::string_view text, std::string_view command, std::string_view name);

}  // namespace varo::typst
