// Small operations on page HTML shared by the extraction strategies: script and
// style removal, lazy-image repair, the first non-empty selector text, and
// serialising parsed elements back to HTML.
#pragma once

#include <functional>
#include <optional>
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

// The same writer with more say over what it writes: attributes left out or
// given another value, whole elements replaced by a text, comments dropped,
// and the visible characters written (outside head, title and raw-text
// elements) counted.
struct HtmlWriteHooks {
  NodeFilter skip;
  std::function<bool(const meta::HtmlNode*, std::string_view name, std::string_view value)> drop_attr;
  std::function<std::optional<std::string>(const meta::HtmlNode*, std::string_view name)> attr_value;
  std::function<std::optional<std::string>(const meta::HtmlNode*)> replace;
  bool keep_comments = true;
};
struct HtmlWritten {
  std::string html;
  std::size_t visible = 0;
};
// A whole page: the doctype when the page had one, then its root element.
HtmlWritten html_page_write(const meta::HtmlDoc& doc, const HtmlWriteHooks& hooks);

// A page written as XML (an XML declaration or the XHTML namespace on its
// root) with self-closed elements that HTML does not know as empty
// (`<a id="x"/>`, `<div/>`) gets end tags for them, so that an HTML parser
// does not read the rest of the page as their content. Other pages, and
// void elements, are left as they are.
std::string xhtml_self_closing_expand(std::string_view html);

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
