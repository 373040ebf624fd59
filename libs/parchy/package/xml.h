// A tolerant XML reader for package parts: owned element trees with resolved namespaces.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace parchy {

using XmlNs = std::shared_ptr<const std::string>;

struct XmlAttribute {
  std::string name;
  XmlNs ns;
  std::string value;
};

struct XmlElement;

struct XmlNode {
  std::unique_ptr<XmlElement> element;  // set for elements
  std::string text;                     // text nodes
  bool is_element() const { return element != nullptr; }
};

struct XmlElement {
  std::string name;
  XmlNs ns;
  std::vector<XmlAttribute> attributes;
  std::vector<XmlNode> children;

  bool is(std::string_view ns_uri, std::string_view local) const {
    return name == local && ns && *ns == ns_uri;
  }
  const XmlElement* child(std::string_view ns_uri, std::string_view local) const;
  std::vector<const XmlElement*> children_named(std::string_view ns_uri, std::string_view local) const;
  std::vector<const XmlElement*> child_elements() const;
  std::optional<std::string> attr(std::string_view local) const;
  std::optional<std::string> attr_ns(std::string_view ns_uri, std::string_view local) const;
  std::optional<std::string> attr_qualified(std::string_view ns_uri, std::string_view local) const;
  std::optional<std::string> attr_plain(std::string_view local) const;
  std::string text() const;
  std::string own_text() const;
  // Document-order walk (each element before its children) with an explicit stack.
  template <class F>
  void for_each_descendant(F&& f) const;
  std::vector<const XmlElement*> descendants_named(std::string_view ns_uri, std::string_view local) const;
  const XmlElement* first_descendant(std::string_view ns_uri, std::string_view local) const;
};

template <class F>
void XmlElement::for_each_descendant(F&& f) const {
  std::vector<const XmlElement*> stack;
  for (auto it = children.rbegin(); it != children.rend(); ++it)
    if (it->element) stack.push_back(it->element.get());
  while (!stack.empty()) {
    const XmlElement* e = stack.back();
    stack.pop_back();
    if (!f(*e)) continue;  // returning false skips the element's subtree
    for (auto it = e->children.rbegin(); it != e->children.rend(); ++it)
      if (it->element) stack.push_back(it->element.get());
  }
}

inline constexpr std::size_t kMaxXmlNodes = 2000000;
inline constexpr std::size_t kMaxXmlDepth = 256;

// Parses one part into a synthetic root element. Throws DocumentError (Malformed, ResourceLimit).
XmlElement parse_xml(std::string_view bytes);

// Lets a reader take elements as they close instead of holding the whole tree of a large part:
// `ancestors` are the elements still open around `closed`, outermost first, and `root` holds the
// top-level content finished so far. Returning true takes `closed` out of the tree.
using XmlCloseHook = std::function<bool(XmlElement& closed, std::span<const XmlElement* const> ancestors,
                                        const XmlElement& root)>;
XmlElement parse_xml(std::string_view bytes, const XmlCloseHook& on_close);
std::string map_strict_namespace(std::string_view uri);

}  // namespace parchy
