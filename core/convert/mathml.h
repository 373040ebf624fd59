// MathML formulas (the embedded formula objects of OpenDocument text) as a
// small formula tree, written as one line of plain linear notation
// ("a/b", "x^2", "sqrt(x)", "root(3)(x)").
#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace pugi {
class xml_node;
}

namespace varo {

struct MathNode {
  enum class Kind { Text, Row, Fraction, Superscript, Subscript, SubSuperscript, SquareRoot, Root };
  Kind kind = Kind::Row;
  std::string text;                // Text
  std::vector<MathNode> children;  // Row: items; others: operands in the order named by the kind
                                   // (Root: base, index; SquareRoot: one Row)
};

// Reads the element (whose local name the caller already knows) and its
// children; `depth` is 0 for a top-level math element. Below depth 63 an
// element is flattened to the concatenation of its trimmed texts.
MathNode mathml_parse_element(const pugi::xml_node& element, int depth);

// The renderings of the nodes concatenated.
std::string math_nodes_render(const std::vector<MathNode>& nodes);
std::string math_node_render(const MathNode& node);

// The formula text of one formula object's XML: every top-level math element
// rendered in order, "$" removed, trimmed, at most 8,192 characters. Empty
// when the text holds no MathML or is not well-formed.
std::string mathml_object_text(std::string_view xml);

}  // namespace varo
