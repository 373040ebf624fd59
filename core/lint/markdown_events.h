// What the lint engine needs from a CommonMark parse (tables,
// strikethrough, task lists and math on).
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace varo::lint {

// Source ranges of the indented (not fenced) code blocks, in order.
std::vector<std::pair<size_t, size_t>> indented_code_ranges(std::string_view text);

// "link:" + destination, "image:" + destination, "code:" + span content and
// "block:" + code-block text, in document order.
std::vector<std::string> protected_fragments(std::string_view text);

// True when an emphasis, strong emphasis or strikethrough closes at the very
// end of `line`.
bool ends_with_closing_markup(std::string_view line);

}  // namespace varo::lint
