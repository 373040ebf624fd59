/*
 * Turns MathML into one line of linear text in two passes. mathml_object_text loads the XML and
 * finds the outermost math elements, mathml_parse_element builds a MathNode tree from each, and
 * the render functions turn the trees into text. The parser sees to it that each node kind has the
 * children the renderer will index, so the renderer does no checks of its own.
 */
#include "core/convert/mathml.h"

#include <pugixml.hpp>

#include "core/items/text_util.h"

namespace varo {

namespace {

// Limits the recursion of the parser and, because flattened elements are leaves, that of the
// renderer too.
constexpr int kMaxMathDepth = 63;
constexpr std::size_t kMaxFormulaChars = 8192;

// Drops the namespace prefix, so "math:mfrac" and "mfrac" both give "mfrac".
std::string_view local_name(const char* name) {
  std::string_view n(name);
  const auto colon = n.rfind(':');
  return colon == std::string_view::npos ? n : n.substr(colon + 1);
}

MathNode text_node(std::string s) {
  MathNode n;
  n.kind = MathNode::Kind::Text;
  n.text = std::move(s);
  return n;
}

MathNode row_of(std::vector<MathNode> children) {
  MathNode n;
  n.kind = MathNode::Kind::Row;
  n.children = std::move(children);
  return n;
}

// Guarantees exactly `count` children for the kinds the renderer reads by index. With too few, the
// node becomes a plain Row: an mfrac with one child renders as that child. Children beyond the
// count are dropped.
MathNode operands(MathNode::Kind kind, std::vector<MathNode>& c, std::size_t count) {
  if (c.size() < count) return row_of(std::move(c));
  c.resize(count);
  MathNode n;
  n.kind = kind;
  n.children = std::move(c);
  return n;
}

// Too deep to keep the structure: the trimmed texts of the whole subtree,
// walked without recursion.
MathNode flatten(const pugi::xml_node& element) {
  std::string out;
  pugi::xml_node n = element.first_child();
  // Climbing back up to `element` ends the walk, so siblings of the starting element are never
  // visited.
  while (n && n != element) {
    if (n.type() == pugi::node_pcdata || n.type() == pugi::node_cdata) out += items::trim_ws(n.value());
    if (n.type() == pugi::node_element && n.first_child()) {
      n = n.first_child();
      continue;
    }
    while (n && n != element && !n.next_sibling()) n = n.parent();
    if (n && n != element) n = n.next_sibling();
  }
  return text_node(std::move(out));
}

// Counts characters, not bytes, so a single Greek letter stays bare while "10" becomes "(10)".
// This keeps "a+1" over "2" readable as "(a+1)/2".
std::string wrap(std::string s) {
  if (items::utf8_length(s) <= 1) return s;
  return "(" + s + ")";
}

}  // namespace

MathNode mathml_parse_element(const pugi::xml_node& element, int depth) {
  if (depth > kMaxMathDepth) return flatten(element);
  std::vector<MathNode> c;
  for (pugi::xml_node child = element.first_child(); child; child = child.next_sibling()) {
    switch (child.type()) {
      case pugi::node_element:
        if (!child.first_child()) {
          // An empty element reads as self-closing: only mspace stands for something.
          if (local_name(child.name()) == "mspace") c.push_back(text_node(" "));
        } else {
          c.push_back(mathml_parse_element(child, depth + 1));
        }
        break;
      case pugi::node_pcdata:
      case pugi::node_cdata: {
        const auto t = items::trim_ws(child.value());
        // Blank text is dropped, yet an element holding only blanks has already become an empty
        // Row in its parent and still takes an operand place there.
        if (!t.empty()) c.push_back(text_node(std::string(t)));
        break;
      }
      default:
        break;
    }
  }
  const std::string_view name = local_name(element.name());
  using K = MathNode::Kind;
  // Token elements collapse into a single Text node, whatever they contain.
  if (name == "mi" || name == "mn" || name == "mo" || name == "mtext") return text_node(math_nodes_render(c));
  if (name == "mfrac") return operands(K::Fraction, c, 2);
  if (name == "msup") return operands(K::Superscript, c, 2);
  if (name == "msub") return operands(K::Subscript, c, 2);
  if (name == "msubsup") return operands(K::SubSuperscript, c, 3);
  if (name == "mroot") return operands(K::Root, c, 2);
  if (name == "msqrt") {
    MathNode n;
    n.kind = K::SquareRoot;
    // msqrt may have many children; one Row around them means the renderer can rely on c[0], even
    // when the element is blank.
    n.children.push_back(row_of(std::move(c)));
    return n;
  }
  // Annotations repeat the formula in another form, so their content is replaced by an empty Row.
  if (name == "annotation" || name == "annotation-xml") return row_of({});
  return row_of(std::move(c));
}

std::string math_node_render(const MathNode& n) {
  using K = MathNode::Kind;
  const auto& c = n.children;
  switch (n.kind) {
    case K::Text:
      return n.text;
    case K::Row:
      return math_nodes_render(c);
    case K::Fraction:
      return wrap(math_node_render(c[0])) + "/" + wrap(math_node_render(c[1]));
    case K::Superscript:
      return wrap(math_node_render(c[0])) + "^" + wrap(math_node_render(c[1]));
    case K::Subscript:
      return wrap(math_node_render(c[0])) + "_" + wrap(math_node_render(c[1]));
    case K::SubSuperscript:
      return wrap(math_node_render(c[0])) + "_" + wrap(math_node_render(c[1])) + "^" +
             wrap(math_node_render(c[2]));
    case K::SquareRoot:
      return "sqrt(" + math_node_render(c[0]) + ")";
    case K::Root:
      // The index is child 1 but is written first, hence the reversed order.
      return "root(" + math_node_render(c[1]) + ")(" + math_node_render(c[0]) + ")";
  }
  return {};
}

std::string math_nodes_render(const std::vector<MathNode>& nodes) {
  std::string out;
  for (const auto& n : nodes) out += math_node_render(n);
  return out;
}

std::string mathml_object_text(std::string_view xml) {
  // A cheap test that avoids an XML parse: without these letters there can be no math element.
  if (xml.find("math") == std::string_view::npos) return {};
  pugi::xml_document doc;
  // Whitespace-only texts are kept so an element written with an end tag is
  // told apart from an empty one ("<mrow> </mrow>" is a row, "<mrow/>" is not).
  if (!doc.load_buffer(xml.data(), xml.size(), pugi::parse_default | pugi::parse_ws_pcdata,
                       pugi::encoding_utf8))
    return {};
  std::vector<MathNode> nodes;
  // Document order; a math element is consumed whole, so one nested in
  // another is not read twice.
  pugi::xml_node n = doc.first_child();
  while (n) {
    bool descend = n.type() == pugi::node_element && n.first_child();
    if (n.type() == pugi::node_element && local_name(n.name()) == "math") {
      nodes.push_back(mathml_parse_element(n, 0));
      descend = false;
    }
    if (descend) {
      n = n.first_child();
      continue;
    }
    while (n && !n.next_sibling()) n = n.parent();
    if (n) n = n.next_sibling();
  }
  std::string text = math_nodes_render(nodes);
  std::erase(text, '$');
  // Trimming follows the removal of "$" so that blanks beside a removed sign go too, and precedes
  // the length check so that outer blanks do not count.
  std::string out(items::trim_ws(text));
  if (items::utf8_length(out) > kMaxFormulaChars) out = items::truncate_chars(out, kMaxFormulaChars);
  return out;
}

}  // namespace varo
