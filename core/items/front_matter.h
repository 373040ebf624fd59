// YAML front matter of a Markdown text read as values: the block (found by
// front_matter_block.h) parsed as YAML.
#pragma once

#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "core/items/front_matter_block.h"
#include "core/records/json_box.h"

namespace varo::items {

struct FrontMatterDoc {
  std::string body;
  // The parsed front matter (mappings keep their order); none when the text
  // has no block or the block is not valid YAML.
  records::OptionalOrderedJson front_matter;
};

FrontMatterDoc front_matter_read(std::string_view text);

// The same as the library reads it: the members (keys in byte order), an
// empty object for a text without a block or with one that is not a
// mapping; and the body.
struct FrontMatterData {
  records::JsonBox data = records::JsonBox::object();
  std::string body;
};
FrontMatterData front_matter_data(std::string_view text);
// Parses YAML text into a value (plain scalars resolved to null, booleans and
// numbers); nothing when the text is not valid YAML. An empty text is null.
std::optional<nlohmann::ordered_json> yaml_parse_value(std::string_view text);
// The value under a text key of a mapping; nothing for a non-mapping.
const nlohmann::ordered_json* yaml_get_key(const nlohmann::ordered_json& v, std::string_view key);
// A top-level string value.
std::optional<std::string> front_matter_str(const FrontMatterDoc& doc, std::string_view key);

}  // namespace varo::items
