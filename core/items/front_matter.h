// YAML front matter of a Markdown text: the block between a first line "---"
// and the next line "---".
#pragma once

#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

namespace varo::items {

// The YAML text and the body, both views into `text`; nothing without a block.
std::optional<std::pair<std::string_view, std::string_view>> front_matter_split(std::string_view text);

struct FrontMatterDoc {
  std::string body;
  // The parsed front matter (mappings keep their order); none when the text
  // has no block or the block is not valid YAML.
  std::optional<nlohmann::ordered_json> front_matter;
};

FrontMatterDoc front_matter_read(std::string_view text);
// Parses YAML text into a value (plain scalars resolved to null, booleans and
// numbers); nothing when the text is not valid YAML. An empty text is null.
std::optional<nlohmann::ordered_json> yaml_parse_value(std::string_view text);
// The value under a text key of a mapping; nothing for a non-mapping.
const nlohmann::ordered_json* yaml_get_key(const nlohmann::ordered_json& v, std::string_view key);
// A top-level string value.
std::optional<std::string> front_matter_str(const FrontMatterDoc& doc, std::string_view key);
// The text after the front matter block (the whole text when there is none).
std::string_view front_matter_body(std::string_view text);

}  // namespace varo::items
