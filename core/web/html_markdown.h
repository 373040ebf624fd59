// HTML to Markdown proper: the page is parsed with the HTML5 rules, turned
// into document nodes and written by the shared Markdown writer.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "libs/kiv-doc-md/doc_node.h"

namespace varo {

// Tags nested deeper than this make the HTML5 tree builder quadratic; such a
// page is read as its text alone.
inline constexpr std::size_t kMaxTagNesting = 4096;

// A cheap upper estimate of how deep the page's elements nest, without parsing.
std::size_t html_nesting_estimate(std::string_view html);

// The text of a page without its tags, for pages nested too deeply to parse.
std::string html_without_tags(std::string_view html);

// The nodes of an HTML text (a whole page or a fragment): the body's blocks.
kiv::md::DocNodes html_to_nodes(std::string_view html);

// Markdown of an HTML text; empty for an empty or unreadable fragment.
std::string html_markdown_convert(std::string_view html);

}  // namespace varo
