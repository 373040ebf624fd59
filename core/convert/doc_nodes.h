// Shared helpers with which document readers build and print node lists.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "libs/kiv-doc-md/doc_node.h"

namespace varo {

// Writes the nodes as one document with the options every reader shares;
// non-empty output ends with one line feed.
std::string doc_nodes_render(kiv::md::DocNodes nodes);

// A fenced code block with an info word.
kiv::md::DocNode code_block_node(std::string_view language, std::string_view code);
// A fenced code block without info, its trailing line feeds removed.
kiv::md::DocNode plain_code_block_node(std::string_view text);
// A paragraph holding one text.
kiv::md::DocNode paragraph_text_node(std::string text);
// An image with a target and an alternative text (also as its child text).
kiv::md::DocNode image_node(std::string target, std::string alt);

// One table: the column count is the larger of `columns` and the longest row;
// shorter rows are padded with empty cells; the first row is the header;
// every cell is its text trimmed, with CR LF and lone CR turned into LF.
kiv::md::DocNode table_from_rows(const std::vector<std::vector<std::string>>& rows, std::size_t columns);

// A cell's text as tables show it: trimmed, CR LF and lone CR turned into LF.
std::string table_cell_text(std::string_view raw);

// The year a free-form date names: the first run of exactly four ASCII
// digits with no digit directly before or after it.
std::optional<std::uint32_t> year_in_text(std::string_view text);

}  // namespace varo
