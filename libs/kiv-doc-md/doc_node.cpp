/*
 * Builds, classifies and flattens the nodes of the document tree, in which blocks and inlines
 * share one type. The block test and the plain-text collection are recursive: is_block and
 * has_block_child call each other for containers, and both plain_text overloads go through
 * plain_into. The remaining functions make slugs and move nodes between lists.
 */
#include "libs/kiv-doc-md/doc_node.h"

#include <unicode/uchar.h>
#include <unicode/unistr.h>

#include "libs/kiv-doc-md/unicode.h"

namespace kiv::md {

DocNode doc_node_new(DocNodeKind kind, Span span) { return DocNode(std::move(kind), span); }

DocNode text_node(std::string text) { return DocNode(Text{std::move(text)}); }

DocNode paragraph(DocNodes inlines) { return DocNode(Paragraph{}, std::move(inlines)); }

DocNode heading(std::uint8_t level, DocNodes inlines) { return DocNode(Heading{level}, std::move(inlines)); }

bool is_block(const DocNode& node) {
  switch (node.id()) {
    case KindId::Document:
    case KindId::Paragraph:
    case KindId::Heading:
    case KindId::BlockQuote:
    case KindId::Aside:
    case KindId::List:
    case KindId::ListItem:
    case KindId::ThematicBreak:
    case KindId::Table:
    case KindId::TableRow:
    case KindId::TableCell:
    case KindId::FootnoteDefinition:
    case KindId::Definition:
    case KindId::FrontMatter:
    case KindId::Figure:
    case KindId::Caption:
    case KindId::CaptionBelow:
    case KindId::ImageFigure:
    case KindId::TypstBlock:
      return true;
    // Code and math exist in both forms, so their own flags decide.
    case KindId::Code:
      return node.as<Code>()->block;
    case KindId::Math:
      return node.as<Math>()->display;
    // These containers take their nature from their content: one block among the children makes
    // them blocks, while an empty one counts as inline.
    case KindId::Group:
    case KindId::Division:
      return has_block_child(node.children);
    default:
      return false;
  }
}

bool has_block_child(const DocNodes& nodes) {
  for (const auto& n : nodes)
    if (is_block(n)) return true;
  return false;
}

namespace {
void plain_into(std::string& out, const DocNode& n) {
  if (auto* t = n.as<Text>()) {
    out += t->text;
  } else if (auto* c = n.as<Code>()) {
    out += c->text;
  } else if (auto* m = n.as<Math>()) {
    out += m->tex;
  } else if (n.is<HardBreak>()) {
    // Keeps the words on both sides of a break apart.
    out += ' ';
  } else {
    // Nodes with text in other fields add only their children's text: an image's alt or the source
    // of an Html node is not included.
    for (const auto& ch : n.children) plain_into(out, ch);
  }
}
}  // namespace

std::string plain_text(const DocNodes& nodes) {
  std::string out;
  for (const auto& n : nodes) plain_into(out, n);
  return out;
}

std::string plain_text(const DocNode& node) {
  std::string out;
  plain_into(out, node);
  return out;
}

// Returns copies and leaves the node as it was. The anchor becomes an ordinary first child with
// its own span; on other kinds of node an anchor is ignored and just the children are returned.
DocNodes expand_anchor(const DocNode& node) {
  if (node.anchor && (node.is<Paragraph>() || node.is<Heading>())) {
    DocNodes out;
    out.reserve(node.children.size() + 1);
    out.emplace_back(Anchor{node.anchor->id}, node.anchor->anchor_span);
    out.insert(out.end(), node.children.begin(), node.children.end());
    return out;
  }
  return node.children;
}

void slug_push(std::string& slug, char32_t c) {
  if (c == ' ') {
    slug.push_back('-');
    return;
  }
  std::string one;
  uc::append_utf8(one, c);
  // The lower-cased form is decoded as a sequence since it may hold more than one code point, and
  // each is tested separately. Pushing "A, b_C" character by character gives "a-b_c".
  for (char32_t l : uc::decode(uc::to_lower(one))) {
    const auto cat = u_charType(static_cast<UChar32>(l));
    const bool keep = l == '-' || uc::is_alphanumeric(l) || cat == U_NON_SPACING_MARK ||
                      cat == U_COMBINING_SPACING_MARK || cat == U_ENCLOSING_MARK ||
                      cat == U_CONNECTOR_PUNCTUATION;
    if (keep) uc::append_utf8(slug, l);
  }
}

void doc_nodes_push(DocNodes& nodes, DocNode node) { nodes.push_back(std::move(node)); }

void doc_nodes_append(DocNodes& to, DocNodes& from) {
  // An empty target takes over the whole vector without moving single nodes, and its own empty one
  // goes to `from`. The two arguments must be different vectors, because the loop below grows one
  // while walking the other.
  if (to.empty()) {
    to.swap(from);
    return;
  }
  // The vector's own growth: an exact reserve on every call would make a
  // document appended block by block quadratic.
  for (auto& n : from) to.push_back(std::move(n));
  from.clear();
}

void doc_nodes_extend_opt(DocNodes& nodes, std::optional<DocNode> node) {
  if (node) nodes.push_back(std::move(*node));
}

// `more` counts on top of the nodes present: 3 nodes and 5 more ask for room for 8.
void doc_nodes_reserve(DocNodes& nodes, std::size_t more) { nodes.reserve(nodes.size() + more); }

}  // namespace kiv::md
