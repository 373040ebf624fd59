// A parsed HTML page with a small CSS selector matcher (type, class, id and
// attribute selectors, descendant and child combinators, selector lists).
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

struct GumboInternalNode;

namespace varo::meta {

using HtmlNode = GumboInternalNode;

class HtmlDoc {
 public:
  explicit HtmlDoc(std::string_view html);
  ~HtmlDoc();
  HtmlDoc(const HtmlDoc&) = delete;
  HtmlDoc& operator=(const HtmlDoc&) = delete;

  // Elements matching `selector`, in document order, at most `limit`.
  // An invalid selector matches nothing.
  std::vector<const HtmlNode*> select(std::string_view selector, size_t limit = SIZE_MAX) const;
  const HtmlNode* first(std::string_view selector) const;
  // The root <html> element.
  const HtmlNode* root() const;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

// Whether a selector text parses.
bool css_selector_valid(std::string_view selector);
// Why a selector text does not parse, or nothing when it does.
std::optional<std::string> css_selector_error(std::string_view selector);
// Elements below `scope` (not itself) matching `selector`, in document order.
std::vector<const HtmlNode*> html_select_in(const HtmlNode* scope, std::string_view selector,
                                            size_t limit = SIZE_MAX);

std::optional<std::string_view> html_attr(const HtmlNode* el, std::string_view name);
std::string_view html_tag(const HtmlNode* el);
// Concatenated text of the element's descendants.
std::string html_text(const HtmlNode* el);
// Text nodes below `el` in document order (not inside script or style), each
// followed by one space; stops at an element whose id begins with
// `stop_id_prefix`, or once more than `max_bytes` are collected.
std::string html_collect_text(const HtmlNode* el, std::string_view stop_id_prefix, size_t max_bytes);

}  // namespace varo::meta
