// Small operations on page HTML shared by the extraction strategies: script and
// style removal, lazy-image repair, the first non-empty selector text, and
// serialising parsed elements back to HTML.
#pragma once

#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "core/meta/html_doc.h"

namespace varo {

// Every script or style element with its content removed (tag names in any
// case, shortest match); the rest unchanged.
std::string strip_script_style(std::string_view html);

// `<img ... data-src="x" ...>` gains `src="x"` in place of data-src (a src
// directly following is swallowed). Only double-quoted values are handled.
std::string lazy_image_fix(std::string_view html);

// The trimmed text of the first element matching each selector in turn; the
// first non-empty one, else "".
std::string first_selector_text(const meta::HtmlDoc& doc, const std::vector<std::string>& selectors);

// Elements the serialiser leaves out (with everything inside them).
using NodeFilter = std::function<bool(const meta::HtmlNode*)>;

// The children of a node (element or document) written back as HTML: text
// escaped, attribute values double-quoted, void elements without end tags.
std::string html_inner(const meta::HtmlNode* node, const NodeFilter& skip = {});

// "&", "<" and ">" written as character references.
std::string html_escape_text(std::string_view text);

// Text of the node's descendants outside script and style elements.
std::string html_visible_text(const meta::HtmlNode* node);

// HTML's ASCII white space (space, tab, line feed, carriage return, form feed,
// vertical tab), and text without it at both ends.
bool html_space(char c);
std::string_view html_trim(std::string_view s);

// Number of Unicode characters of UTF-8 text.
std::size_t utf8_length(std::string_view text);

}  // namespace varo
