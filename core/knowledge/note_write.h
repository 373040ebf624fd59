// Knowledge notes on disk: a YAML front matter over a Markdown body, written
// either to an exact path or under the first free name of a folder, never
// replacing a note that is already there.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace varo::knowledge {

namespace fs = std::filesystem;

// Key and value; the value is written exactly as given (callers quote).
using FrontPair = std::pair<std::string, std::string>;

// "\"…\"" with tab, line ends, quotes, backslashes and other control
// characters escaped.
std::string quote_yaml_value(std::string_view text);
// "[]" for no items; otherwise each item on a line of its own below the key.
std::string yaml_list_value(const std::vector<std::string>& items);

// CRLF becomes LF; a non-empty text gets a final line feed.
std::string note_body_normalize(std::string_view text);
std::string note_text(const std::vector<FrontPair>& pairs, std::string_view body);
// Creates or replaces `path`.
void note_file_write(const fs::path& path, const std::vector<FrontPair>& pairs, std::string_view body);
// Writes into `folder` as "<stem>.md", or "<stem> 2.md" … "<stem> 100.md"
// when taken; an empty stem is "untitled". Answers the path written.
fs::path note_write(const fs::path& folder, std::string stem, const std::vector<FrontPair>& pairs,
                    std::string_view body);

}  // namespace varo::knowledge
