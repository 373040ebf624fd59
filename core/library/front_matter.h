// The YAML front matter of a Markdown text, as the library reads it.
#pragma once

#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>

namespace varo::library {

struct FrontMatter {
  nlohmann::json data = nlohmann::json::object();  // scalars as text
  std::string body;                                // the text after the block
};

// Splits a leading "---" block (LF or CRLF) and parses it; a text without
// one, or with a block that does not parse as a map, has empty data.
FrontMatter front_matter_read(std::string_view text);
// A member as text (trimmed, non-empty), or none.
std::optional<std::string> fm_text(const nlohmann::json& fm, const char* key);
// A text or a list of texts as a list.
std::vector<std::string> fm_text_list(const nlohmann::json& fm, const char* key);

}  // namespace varo::library
