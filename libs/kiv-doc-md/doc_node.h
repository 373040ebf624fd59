// The in-memory document model shared by every converter: one node type for
// blocks and inlines alike. What a node is comes from its kind, which also
// carries the kind's own values; the Markdown writer turns a tree into text.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <variant>
#include <vector>

namespace kiv::md {

// Byte offsets of a node's source text (end exclusive); 0, 0 when unknown.
struct Span {
  std::uint64_t start = 0;
  std::uint64_t end = 0;
  bool operator==(const Span&) const = default;
  bool is_zero() const { return start == 0 && end == 0; }
};

// ---- Kinds, in their fixed order (the variant index is the kind number) ----

struct Document {};
struct Paragraph {};
struct Heading {
  std::uint8_t level = 1;
};
struct BlockQuote {};
// Quote-like side block; written exactly as a block quote.
struct Aside {
  std::optional<std::string> title;
  std::uint8_t style = 0;
};
struct List {
  std::optional<std::uint32_t> start;
  bool ordered = false;
  bool tight = false;
};
// task: 0 open task, 1 done task, 2 not a task item.
struct ListItem {
  std::uint8_t task = 2;
};
struct Code {
  std::string info;
  std::string text;
  bool block = false;
  bool fenced = false;
};
struct Html {
  std::string html;
};
struct Anchor {
  std::string id;
};
struct ThematicBreak {};
// One byte per column: 0 none, 1 left, 2 center, 3 right.
struct Table {
  std::string alignments;
};
struct TableRow {
  bool header = false;
};
struct TableCell {
  std::uint64_t colspan = 1;
  std::uint64_t rowspan = 1;
};
struct FootnoteDefinition {
  std::string label;
};
struct FootnoteReference {
  std::string label;
};
struct Text {
  std::string text;
};
struct Emphasis {};
struct Strong {};
struct Strikethrough {};
struct HardBreak {};
struct Math {
  std::string tex;
  bool display = false;
};
// Link and image styles.
enum LinkStyle : std::uint8_t {
  kInline = 0,
  kFullReference = 1,
  kCollapsedReference = 2,
  kShortcutReference = 3,
  kUrlAutolink = 4,
  kEmailAutolink = 5,
};
struct Link {
  std::string url;
  std::string title;
  std::string reference;
  std::uint8_t style = kInline;
};
struct Image {
  std::string url;
  std::string title;
  std::string reference;
  std::string alt;
  // Markup written instead of image syntax when not empty.
  std::string raw;
  std::uint8_t style = kInline;
};
struct Definition {
  std::string label;
  std::string url;
  std::string title;
};
struct FrontMatter {
  std::string yaml;
};
struct Figure {};
struct Caption {};
struct CaptionBelow {};
struct ImageFigure {
  std::string src;
  std::string second_text;
};
struct TypstBlock {
  std::string source;
};
struct Group {};
struct Division {};

using DocNodeKind =
    std::variant<Document, Paragraph, Heading, BlockQuote, Aside, List, ListItem, Code, Html, Anchor,
                 ThematicBreak, Table, TableRow, TableCell, FootnoteDefinition, FootnoteReference, Text,
                 Emphasis, Strong, Strikethrough, HardBreak, Math, Link, Image, Definition, FrontMatter,
                 Figure, Caption, CaptionBelow, ImageFigure, TypstBlock, Group, Division>;

// The kind number of a node, for switches.
enum class KindId : std::uint8_t {
  Document,
  Paragraph,
  Heading,
  BlockQuote,
  Aside,
  List,
  ListItem,
  Code,
  Html,
  Anchor,
  ThematicBreak,
  Table,
  TableRow,
  TableCell,
  FootnoteDefinition,
  FootnoteReference,
  Text,
  Emphasis,
  Strong,
  Strikethrough,
  HardBreak,
  Math,
  Link,
  Image,
  Definition,
  FrontMatter,
  Figure,
  Caption,
  CaptionBelow,
  ImageFigure,
  TypstBlock,
  Group,
  Division,
};

// ---- Node-level extras ----

struct NodeAnchor {
  std::string id;
  Span anchor_span;
};

// Extras carried for converters outside this library; kept and copied only.
struct AuxText {
  std::string text;
  std::uint8_t byte = 0;
};
struct AuxValue {
  // 0: two words; 1 and 3: three words; 2: a string and one word.
  std::uint8_t form = 0;
  std::array<std::uint64_t, 3> words{};
  std::string text;
};

// An optional value kept out of line: most nodes have none, and an empty
// box costs one pointer. Copies are deep.
template <class T>
class Boxed {
 public:
  Boxed() = default;
  Boxed(std::nullopt_t) {}
  Boxed(T value) : p_(std::make_unique<T>(std::move(value))) {}
  Boxed(const Boxed& o) : p_(o.p_ ? std::make_unique<T>(*o.p_) : nullptr) {}
  Boxed(Boxed&&) noexcept = default;
  Boxed& operator=(const Boxed& o) {
    if (this != &o) p_ = o.p_ ? std::make_unique<T>(*o.p_) : nullptr;
    return *this;
  }
  Boxed& operator=(Boxed&&) noexcept = default;
  Boxed& operator=(T value) {
    p_ = std::make_unique<T>(std::move(value));
    return *this;
  }
  Boxed& operator=(std::nullopt_t) {
    p_.reset();
    return *this;
  }
  template <class... A>
  T& emplace(A&&... args) {
    p_ = std::make_unique<T>(std::forward<A>(args)...);
    return *p_;
  }
  void reset() { p_.reset(); }
  bool has_value() const { return p_ != nullptr; }
  explicit operator bool() const { return p_ != nullptr; }
  T& operator*() { return *p_; }
  const T& operator*() const { return *p_; }
  T* operator->() { return p_.get(); }
  const T* operator->() const { return p_.get(); }

 private:
  std::unique_ptr<T> p_;
};

// Separator the writer puts before a block.
enum Spacing : std::uint8_t {
  kSpacingNone = 0,
  kSpacingLineFeed = 1,
  kSpacingHardBreak = 2,
  kSpacingBlankLine = 3,
};

struct DocNode {
  std::vector<DocNode> children;
  Boxed<NodeAnchor> anchor;
  Boxed<AuxText> aux_text;
  Boxed<AuxValue> aux_value;
  DocNodeKind kind;
  Span span;
  // Stands in for content shown elsewhere (covered table cell, caption
  // repeat, numbering label left out of caption comparisons).
  bool is_placeholder = false;
  bool aux_flag = false;
  std::uint8_t spacing = kSpacingBlankLine;

  DocNode() = default;
  DocNode(DocNodeKind k, Span s = {}) : kind(std::move(k)), span(s) {}
  DocNode(DocNodeKind k, std::vector<DocNode> kids, Span s = {})
      : children(std::move(kids)), kind(std::move(k)), span(s) {}

  KindId id() const { return static_cast<KindId>(kind.index()); }
  template <class K>
  bool is() const {
    return std::holds_alternative<K>(kind);
  }
  template <class K>
  K* as() {
    return std::get_if<K>(&kind);
  }
  template <class K>
  const K* as() const {
    return std::get_if<K>(&kind);
  }
};

using DocNodes = std::vector<DocNode>;

// A node with the defaults: no children, no anchor or extras, spacing 3.
DocNode doc_node_new(DocNodeKind kind, Span span = {});
// Convenience builders for the commonest nodes.
DocNode text_node(std::string text);
DocNode paragraph(DocNodes inlines);
DocNode heading(std::uint8_t level, DocNodes inlines);

bool is_block(const DocNode& node);
bool has_block_child(const DocNodes& nodes);

// Text without markup: Text, Code and Math give their text, a hard break one
// space, every other node the text of its children.
std::string plain_text(const DocNodes& nodes);
std::string plain_text(const DocNode& node);

// A paragraph's or heading's inline content with its anchor (if any) first.
DocNodes expand_anchor(const DocNode& node);

// Appends the slug form of one character: lower-cased; a space becomes "-";
// "-", alphanumerics, combining marks and connector punctuation remain;
// everything else is dropped.
void slug_push(std::string& slug, char32_t c);

void doc_nodes_push(DocNodes& nodes, DocNode node);
// Moves every node of `from` to the end of `to`, leaving `from` empty.
void doc_nodes_append(DocNodes& to, DocNodes& from);
void doc_nodes_extend_opt(DocNodes& nodes, std::optional<DocNode> node);
void doc_nodes_reserve(DocNodes& nodes, std::size_t more);

}  // namespace kiv::md
