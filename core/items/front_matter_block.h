// Where the YAML front matter block of a Markdown text is: a first line
// "---" (blanks may follow it) and the next line that is "---" once its
// white space is trimmed. The one rule every reader of a block uses: the
// library's YAML reader (front_matter.h), the converters that replace a
// block, the commands that show a body. No JSON here, so the converters
// can use it without the JSON headers.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <utility>

namespace varo::items {

// The YAML text and the body, both views into `text`; nothing without a
// block that opens and closes.
std::optional<std::pair<std::string_view, std::string_view>> front_matter_split(std::string_view text);
// The text after the block (the whole text when there is none).
std::string_view front_matter_body(std::string_view text);
// The "title:" line of the block as written (a double- or single-quoted
// value unquoted), or "". Read line by line, so a block YAML cannot parse
// still gives its title.
std::string front_matter_title(std::string_view text);

}  // namespace varo::items
