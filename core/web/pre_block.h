// The engine's entry from HTML to Markdown: over-long start tags are capped,
// preformatted blocks are cut out and put back verbatim as fenced code, and
// line breaks are turned into hard breaks or paragraph breaks.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace varo {

// Markdown for any input; never fails.
std::string pre_block_protect(std::string_view html);

// Lengths of all maximal runs of backquotes.
std::vector<std::size_t> backtick_runs(std::string_view text);

// The first class token "language-X" with the prefix removed; nothing when
// there is none, X is empty or X holds a backquote.
std::optional<std::string> class_language(std::optional<std::string_view> class_value);

// Code text normalised: LF line ends, no leading line feeds, nothing after
// the last line that holds a visible character.
std::string code_text_normalize(std::string_view raw);

}  // namespace varo
