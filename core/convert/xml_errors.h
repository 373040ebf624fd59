// How the document readers word what the XML parser found wrong.
#pragma once

#include <cstddef>
#include <pugixml.hpp>
#include <string>

namespace varo {

// The document simply stopped with elements still open (a truncated file).
bool xml_stopped_open(const pugi::xml_parse_result& result, std::size_t text_size);

// "第 {offset} 字节处{what went wrong}", in the readers' own words.
std::string xml_error_text(const pugi::xml_parse_result& result);

// Element nesting the readers that walk a tree by recursion accept, as the
// office readers do; deeper is a hostile file, not a document.
inline constexpr std::size_t kMaxXmlNesting = 256;

// Whether elements under `node` nest deeper than `limit`. Measured with a
// loop, so that the measuring cannot overflow the stack either.
bool xml_nests_deeper(const pugi::xml_node& node, std::size_t limit = kMaxXmlNesting);

}  // namespace varo
