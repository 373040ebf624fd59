// HTML to Markdown proper: the page is parsed with the HTML5 rules, turned
// into document nodes and written by the shared Markdown writer.
#pragma once

#include <string>
#include <string_view>

#include "libs/kiv-doc-md/doc_node.h"

namespace varo {

// The nodes of an HTML text (a whole page or a fragment): the body's blocks.
kiv::md::DocNodes html_to_nodes(std::string_view html);

// Markdown of an HTML text; empty for an empty or unreadable fragment.
std::string html_markdown_convert(std::string_view html);

}  // namespace varo
