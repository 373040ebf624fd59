/*
 * Turns an HTML page into a tree of document nodes and writes that tree as Markdown. The input is
 * measured first and stripped of its tags if they nest too deeply; then Gumbo parses it, the
 * footnotes are indexed, the body is walked and the notes are appended. The walk has two modes
 * that call each other: block reading collects inline nodes in a run and turns the run into a
 * paragraph when a block begins, and inline reading adds to the run it is given. Whitespace is
 * collapsed per text node at first and settled across nodes when the run is finished. The footnote
 * index and the walk hold pointers into the Gumbo tree, so the tree must stay alive until the
 * notes are written.
 */
#include "core/web/html_markdown.h"

#include <gumbo.h>

#include <algorithm>
#include <charconv>
#include <cstring>
#include <unordered_map>
#include <unordered_set>

#include "core/meta/html_doc.h"
#include "core/web/pre_block.h"
#include "libs/kiv-doc-md/md_writer.h"

namespace varo {

namespace {

using kiv::md::DocNode;
using kiv::md::DocNodes;

// Nesting deeper than this is read as plain text: hostile pages must not
// exhaust the stack of the tree walk or of the writer.
constexpr int kMaxDepth = 200;
// Grid positions that row and column spans of one table may add.
constexpr std::size_t kMaxSpanSlots = 4'000'000;

// The five ASCII blanks of HTML. A no-break space is not among them, so it survives collapsing and
// is dealt with apart in blank_text.
bool markdown_html_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f'; }

// Makes one space of each run of blanks but keeps a space at either end: "\n a  b " becomes " a b
// ". A single text node cannot tell whether its edge space is needed; collapse_run decides that
// from the neighbours.
std::string collapse_spaces(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  bool space = false;
  for (char c : s) {
    if (markdown_html_space(c)) {
      space = true;
      continue;
    }
    if (space) out += ' ';
    space = false;
    out += c;
  }
  if (space) out += ' ';
  return out;
}

// Null means the attribute is absent, which differs from an empty value: task_state and the
// mfenced case depend on this. The node must be an element or a template, since the element member
// of a union is read.
const char* attr(const GumboNode* n, const char* name) {
  const GumboAttribute* a = gumbo_get_attribute(&n->v.element.attributes, name);
  return a ? a->value : nullptr;
}

std::string attr_or(const GumboNode* n, const char* name) {
  const char* v = attr(n, name);
  return v ? std::string(v) : std::string();
}

// An address attribute as a browser reads it: blanks and control characters
// at the ends go, tabs and line breaks inside are dropped.
std::string url_attr(const GumboNode* n, const char* name) {
  std::string_view v = attr(n, name) ? std::string_view(attr(n, name)) : std::string_view();
  while (!v.empty() && static_cast<unsigned char>(v.front()) <= 0x20) v.remove_prefix(1);
  while (!v.empty() && static_cast<unsigned char>(v.back()) <= 0x20) v.remove_suffix(1);
  // Dropping inner line breaks also matters for script_address: "java\nscript:x" must come out as
  // "javascript:x" before the scheme is compared.
  std::string out;
  out.reserve(v.size());
  for (char c : v)
    if (c != '\t' && c != '\n' && c != '\r') out += c;
  return out;
}

// Expects an address already passed through url_attr. It compares the first 11 characters,
// ignoring ASCII case, so "JavaScript:void(0)" matches.
bool script_address(std::string_view url) {
  constexpr std::string_view kScheme = "javascript:";
  if (url.size() < kScheme.size()) return false;
  for (std::size_t i = 0; i < kScheme.size(); ++i) {
    char c = url[i];
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    if (c != kScheme[i]) return false;
  }
  return true;
}

// Can be asked of any node: text and comments give GUMBO_TAG_UNKNOWN instead of a read from the
// wrong union member.
GumboTag tag_of(const GumboNode* n) {
  return (n->type == GUMBO_NODE_ELEMENT || n->type == GUMBO_NODE_TEMPLATE) ? n->v.element.tag
                                                                           : GUMBO_TAG_UNKNOWN;
}

// False for template nodes, so walks that test this never enter a template's content.
bool is_element(const GumboNode* n) { return n->type == GUMBO_NODE_ELEMENT; }

// Valid only for element and template nodes; callers check the type or the tag first.
const GumboVector& kids(const GumboNode* n) { return n->v.element.children; }
const GumboNode* kid(const GumboNode* n, unsigned i) {
  return static_cast<const GumboNode*>(kids(n).data[i]);
}

// Elements left out together with their whole content. INPUT is among them, so the checkbox of a
// task item is not written as text; task_state looks at it separately.
bool skipped(GumboTag t) {
  switch (t) {
    case GUMBO_TAG_HEAD:
    case GUMBO_TAG_SCRIPT:
    case GUMBO_TAG_STYLE:
    case GUMBO_TAG_NOSCRIPT:
    case GUMBO_TAG_TEMPLATE:
    case GUMBO_TAG_TITLE:
    case GUMBO_TAG_META:
    case GUMBO_TAG_LINK:
    case GUMBO_TAG_BASE:
    case GUMBO_TAG_IFRAME:
    case GUMBO_TAG_OBJECT:
    case GUMBO_TAG_EMBED:
    case GUMBO_TAG_SVG:
    case GUMBO_TAG_CANVAS:
    case GUMBO_TAG_VIDEO:
    case GUMBO_TAG_AUDIO:
    case GUMBO_TAG_SOURCE:
    case GUMBO_TAG_TRACK:
    case GUMBO_TAG_BUTTON:
    case GUMBO_TAG_INPUT:
    case GUMBO_TAG_SELECT:
    case GUMBO_TAG_OPTION:
    case GUMBO_TAG_TEXTAREA:
    case GUMBO_TAG_MAP:
    case GUMBO_TAG_AREA:
    case GUMBO_TAG_PARAM:
    case GUMBO_TAG_FRAMESET:
    case GUMBO_TAG_FRAME:
    case GUMBO_TAG_NOFRAMES:
      return true;
    default:
      return false;
  }
}

// Decides whether an element ends the running paragraph. A tag not listed here, including an
// unknown one, is read as inline, so leaving out a block tag would glue its text to its
// neighbours.
bool block_tag(GumboTag t) {
  switch (t) {
    case GUMBO_TAG_ADDRESS:
    case GUMBO_TAG_ARTICLE:
    case GUMBO_TAG_ASIDE:
    case GUMBO_TAG_BLOCKQUOTE:
    case GUMBO_TAG_BODY:
    case GUMBO_TAG_CAPTION:
    case GUMBO_TAG_CENTER:
    case GUMBO_TAG_DD:
    case GUMBO_TAG_DETAILS:
    case GUMBO_TAG_DIR:
    case GUMBO_TAG_DIV:
    case GUMBO_TAG_DL:
    case GUMBO_TAG_DT:
    case GUMBO_TAG_FIELDSET:
    case GUMBO_TAG_FIGCAPTION:
    case GUMBO_TAG_FIGURE:
    case GUMBO_TAG_FOOTER:
    case GUMBO_TAG_FORM:
    case GUMBO_TAG_H1:
    case GUMBO_TAG_H2:
    case GUMBO_TAG_H3:
    case GUMBO_TAG_H4:
    case GUMBO_TAG_H5:
    case GUMBO_TAG_H6:
    case GUMBO_TAG_HEADER:
    case GUMBO_TAG_HGROUP:
    case GUMBO_TAG_HR:
    case GUMBO_TAG_HTML:
    case GUMBO_TAG_LEGEND:
    case GUMBO_TAG_LI:
    case GUMBO_TAG_MAIN:
    case GUMBO_TAG_MENU:
    case GUMBO_TAG_NAV:
    case GUMBO_TAG_OL:
    case GUMBO_TAG_P:
    case GUMBO_TAG_PRE:
    case GUMBO_TAG_SECTION:
    case GUMBO_TAG_SUMMARY:
    case GUMBO_TAG_TABLE:
    case GUMBO_TAG_TBODY:
    case GUMBO_TAG_TD:
    case GUMBO_TAG_TFOOT:
    case GUMBO_TAG_TH:
    case GUMBO_TAG_THEAD:
    case GUMBO_TAG_TR:
    case GUMBO_TAG_UL:
    case GUMBO_TAG_LISTING:
    case GUMBO_TAG_XMP:
    case GUMBO_TAG_PLAINTEXT:
      return true;
    default:
      return false;
  }
}

// Text of a subtree; `pre_like` keeps line breaks for <br> and leaves out
// script and style text.
void subtree_text(const GumboNode* root, std::string& out, bool pre_like) {
  // An explicit stack is used because this is also the way out for subtrees too deep for the
  // recursive walk. Without `pre_like` a <br> adds nothing: "a<br>b" gives "ab".
  std::vector<const GumboNode*> stack{root};
  while (!stack.empty()) {
    const GumboNode* n = stack.back();
    stack.pop_back();
    switch (n->type) {
      case GUMBO_NODE_TEXT:
      case GUMBO_NODE_WHITESPACE:
      case GUMBO_NODE_CDATA:
        if (pre_like && n->parent &&
            (tag_of(n->parent) == GUMBO_TAG_SCRIPT || tag_of(n->parent) == GUMBO_TAG_STYLE))
          break;
        out += n->v.text.text;
        break;
      case GUMBO_NODE_ELEMENT:
      case GUMBO_NODE_TEMPLATE:
        if (pre_like && n->v.element.tag == GUMBO_TAG_BR) out += '\n';
        // Children are pushed last to first so that they are popped in document order. The form
        // `i-- > 0` also holds for an unsigned index and an empty list.
        for (unsigned i = kids(n).length; i-- > 0;) stack.push_back(kid(n, i));
        break;
      default:
        break;
    }
  }
}

// ---- Whitespace of inline runs ----

void collapse_run(DocNodes& nodes, bool& last_space) {
  // `last_space` tells whether the text so far ends in a space, and it is carried across siblings
  // and into nested nodes. Thus "a " followed by " b" becomes "a " and "b", with one space between
  // the words.
  for (std::size_t i = 0; i < nodes.size();) {
    DocNode& n = nodes[i];
    if (auto* t = n.as<kiv::md::Text>()) {
      // Removing one space is enough, as collapse_spaces has left at most one at the start.
      if (last_space && !t->text.empty() && t->text.front() == ' ') t->text.erase(0, 1);
      if (t->text.empty()) {
        // The index stays where it is, because the next node has moved into this place.
        nodes.erase(nodes.begin() + static_cast<std::ptrdiff_t>(i));
        continue;
      }
      last_space = t->text.back() == ' ';
    } else if (n.is<kiv::md::HardBreak>()) {
      // Spaces before a break are dropped, as are breaks with nothing before.
      if (i > 0) {
        if (auto* pt = nodes[i - 1].as<kiv::md::Text>()) {
          while (!pt->text.empty() && pt->text.back() == ' ') pt->text.pop_back();
        }
      }
      // Counts as a space, so that blanks after a line break are dropped as well.
      last_space = true;
    } else if (n.is<kiv::md::Code>() || n.is<kiv::md::Image>() || n.is<kiv::md::Math>() ||
               n.is<kiv::md::Html>()) {
      // These end in something visible, so a space after them is kept.
      last_space = false;
    } else {
      collapse_run(n.children, last_space);
    }
    ++i;
  }
}

// Removes trailing spaces and breaks at the end of a run; true when the run
// is left without content.
void trim_run_end(DocNodes& nodes) {
  while (!nodes.empty()) {
    DocNode& n = nodes.back();
    if (auto* t = n.as<kiv::md::Text>()) {
      while (!t->text.empty() && t->text.back() == ' ') t->text.pop_back();
      if (t->text.empty()) {
        nodes.pop_back();
        continue;
      }
      return;
    }
    if (n.is<kiv::md::HardBreak>()) {
      nodes.pop_back();
      continue;
    }
    // Trimming goes into these wrappers, and one left empty is removed so that the node before it
    // is trimmed in turn. A link is not entered: it ends the trimming.
    if (n.is<kiv::md::Emphasis>() || n.is<kiv::md::Strong>() || n.is<kiv::md::Strikethrough>() ||
        n.is<kiv::md::Group>()) {
      trim_run_end(n.children);
      if (n.children.empty()) {
        nodes.pop_back();
        continue;
      }
    }
    return;
  }
}

// Runs after collapse_run, which has already removed blank text before the first break; otherwise
// such text would hide the break from this test.
void drop_leading_breaks(DocNodes& nodes) {
  while (!nodes.empty() && nodes.front().is<kiv::md::HardBreak>()) nodes.erase(nodes.begin());
}

void normalize_run(DocNodes& nodes) {
  // Starting as if a space had come before makes the run lose its leading blanks. For " ", a break
  // and " a ", collapsing leaves the break and "a ", the leading break is dropped, and the end is
  // trimmed to "a".
  bool last_space = true;
  collapse_run(nodes, last_space);
  drop_leading_breaks(nodes);
  trim_run_end(nodes);
}

// Spaces and no-break spaces only: what editors put in "empty" paragraphs.
bool blank_text(std::string_view t) {
  for (std::size_t i = 0; i < t.size(); ++i) {
    if (t[i] == ' ') continue;
    if (t.substr(i).starts_with("\xC2\xA0")) {
      // The no-break space takes two bytes in UTF-8: this steps over the first and the loop over
      // the second.
      ++i;
      continue;
    }
    return false;
  }
  return true;
}

// Tells whether a run deserves a node of its own. Breaks and blank text do not count at any depth,
// so a paragraph holding just <b>&nbsp;</b> has no content, while a picture or a piece of code is
// enough.
bool run_has_content(const DocNodes& nodes) {
  for (const auto& n : nodes) {
    if (auto* t = n.as<kiv::md::Text>()) {
      if (!blank_text(t->text)) return true;
    } else if (n.is<kiv::md::HardBreak>()) {
      continue;
    } else if (n.is<kiv::md::Code>() || n.is<kiv::md::Image>() || n.is<kiv::md::Math>() ||
               n.is<kiv::md::Html>()) {
      return true;
    } else if (run_has_content(n.children)) {
      return true;
    }
  }
  return false;
}

// Spaces at the edges of emphasis go outside it: "** a **" is no emphasis.
void push_wrapped(DocNodes& out, DocNode wrapper, DocNodes inner) {
  // Edge spaces go outside the wrapper, however many text pieces hold them (a block inside a
  // link leaves one piece of its own): kept inside, a link text would end in "&#32;".
  constexpr const char* kSpaces = " \t\n\r\f";
  // Each edge yields at most one space outside, however many were removed. Inner " a " becomes a
  // space, the wrapper with "a", and a space. If the inner text is all blanks, the first loop uses
  // it up and one space remains, which keeps "x<b> </b>y" as two words.
  bool lead = false, trail = false;
  while (!inner.empty()) {
    auto* t = inner.front().as<kiv::md::Text>();
    if (t == nullptr || t->text.empty() || !markdown_html_space(t->text.front())) break;
    lead = true;
    const std::size_t k = t->text.find_first_not_of(kSpaces);
    if (k != std::string::npos) {
      t->text.erase(0, k);
      break;
    }
    inner.erase(inner.begin());
  }
  while (!inner.empty()) {
    auto* t = inner.back().as<kiv::md::Text>();
    if (t == nullptr || t->text.empty() || !markdown_html_space(t->text.back())) break;
    trail = true;
    const std::size_t k = t->text.find_last_not_of(kSpaces);
    if (k != std::string::npos) {
      t->text.erase(k + 1);
      break;
    }
    inner.pop_back();
  }
  if (lead) out.push_back(kiv::md::text_node(" "));
  // A wrapper without content is dropped, since emphasis marks or a link around nothing would be
  // noise; the edge spaces still go out.
  if (run_has_content(inner)) {
    wrapper.children = std::move(inner);
    out.push_back(std::move(wrapper));
  }
  if (trail) out.push_back(kiv::md::text_node(" "));
}

// ---- MathML ----

std::string element_name(const GumboNode* n) {
  // MathML elements are told apart by lower-case name, so the functions below compare strings and
  // not tag constants.
  std::string name(meta::html_tag(n));
  for (auto& c : name)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return name;
}

// One removal at each end is enough after collapse_spaces: "\n x + 1 " gives "x + 1".
std::string trimmed_collapsed(const GumboNode* n) {
  std::string text;
  subtree_text(n, text, false);
  std::string out = collapse_spaces(text);
  if (!out.empty() && out.front() == ' ') out.erase(0, 1);
  if (!out.empty() && out.back() == ' ') out.pop_back();
  return out;
}

// Accepts "TeX" as well as longer forms such as "application/x-tex" and "LaTeX"; the copy is taken
// to be lowered.
bool tex_encoding(std::string enc) {
  for (auto& c : enc)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return enc == "tex" || enc.find("x-tex") != std::string::npos || enc.find("latex") != std::string::npos;
}

// The TeX a MathML annotation gives for the formula, if any.
std::optional<std::string> math_annotation(const GumboNode* math) {
  // Searches in document order and returns the first TeX annotation with text; an empty one does
  // not stop the search.
  std::vector<const GumboNode*> stack{math};
  while (!stack.empty()) {
    const GumboNode* n = stack.back();
    stack.pop_back();
    if (!is_element(n)) continue;
    if (element_name(n) == "annotation" && tex_encoding(attr_or(n, "encoding"))) {
      std::string tex = trimmed_collapsed(n);
      if (!tex.empty()) return tex;
    }
    for (unsigned i = kids(n).length; i-- > 0;) stack.push_back(kid(n, i));
  }
  return std::nullopt;
}

std::string mathml_tex(const GumboNode* n, int depth);

// Leaves out the white space between elements, so that position 0 is the base and position 1 the
// script or denominator, whatever the indentation of the source.
std::vector<const GumboNode*> element_kids(const GumboNode* n) {
  std::vector<const GumboNode*> out;
  for (unsigned i = 0; i < kids(n).length; ++i)
    if (is_element(kid(n, i))) out.push_back(kid(n, i));
  return out;
}

std::string braced(const std::string& tex) { return "{" + tex + "}"; }

// A script base of more than one character is grouped.
std::string script_base(const std::string& tex) { return tex.size() > 1 ? braced(tex) : tex; }

// TeX spelled from the presentation elements, for formulas without an annotation.
std::string mathml_tex(const GumboNode* n, int depth) {
  if (n->type == GUMBO_NODE_TEXT || n->type == GUMBO_NODE_CDATA) return collapse_spaces(n->v.text.text);
  // Parts nested past the limit are left out of the formula instead of using more stack.
  if (!is_element(n) || depth > kMaxDepth) return {};
  const std::string name = element_name(n);
  const auto args = element_kids(n);
  // A missing operand reads as empty, so an msup with a single child "x" gives "x^{}" and no read
  // goes past the list.
  auto arg = [&](std::size_t i) { return i < args.size() ? mathml_tex(args[i], depth + 1) : std::string(); };
  if (name == "mi" || name == "mn" || name == "mo" || name == "ms") return trimmed_collapsed(n);
  if (name == "mtext") {
    const std::string t = trimmed_collapsed(n);
    return t.empty() ? t : "\\text{" + t + "}";
  }
  if (name == "annotation" || name == "annotation-xml" || name == "mphantom" || name == "none" ||
      name == "mprescripts")
    return {};
  // The first child is the formula itself; the ones after it are annotations.
  if (name == "semantics") return arg(0);
  // With base "x" and script "2" this gives "x^{2}"; with base "ab" it gives "{ab}^{2}", so the
  // script applies to the whole base.
  if (name == "msup") return script_base(arg(0)) + "^" + braced(arg(1));
  if (name == "msub") return script_base(arg(0)) + "_" + braced(arg(1));
  if (name == "msubsup" || name == "munderover")
    return script_base(arg(0)) + "_" + braced(arg(1)) + "^" + braced(arg(2));
  if (name == "mover") return "\\overset" + braced(arg(1)) + braced(arg(0));
  if (name == "munder") return "\\underset" + braced(arg(1)) + braced(arg(0));
  if (name == "mfrac") return "\\frac" + braced(arg(0)) + braced(arg(1));
  // The base comes first and the index second in MathML: children "x" and "3" give "\\sqrt[3]{x}".
  if (name == "mroot") return "\\sqrt[" + arg(1) + "]" + braced(arg(0));
  // Unlike the fixed forms above, a square root may hold several children, which are read as one
  // row.
  if (name == "msqrt") {
    std::string inner;
    for (const GumboNode* a : args) inner += mathml_tex(a, depth + 1);
    return "\\sqrt" + braced(inner);
  }
  if (name == "mfenced") {
    std::string inner;
    for (std::size_t i = 0; i < args.size(); ++i) inner += (i ? "," : "") + arg(i);
    // An absent attribute means a round bracket, while open="" asks for no bracket, hence the test
    // on the attribute and not on its text. Children "a" and "b" give "(a,b)" by default.
    const std::string open = attr(n, "open") ? attr_or(n, "open") : "(";
    const std::string close = attr(n, "close") ? attr_or(n, "close") : ")";
    return open + inner + close;
  }
  if (name == "mtable") {
    std::string rows;
    for (const GumboNode* row : args) {
      std::string cells;
      for (const GumboNode* cell : element_kids(row))
        cells += (cells.empty() ? "" : " & ") + mathml_tex(cell, depth + 1);
      rows += (rows.empty() ? "" : " \\\\ ") + cells;
    }
    return "\\begin{matrix}" + rows + "\\end{matrix}";
  }
  std::string out;
  // Grouping elements such as mrow, and unknown ones, simply yield their children in order.
  for (unsigned i = 0; i < kids(n).length; ++i) out += mathml_tex(kid(n, i), depth + 1);
  return out;
}

bool math_display(const GumboNode* math) {
  std::string display = attr_or(math, "display");
  for (auto& c : display)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return display == "block";
}

// The formula once, as TeX: its TeX annotation, else its alternative text,
// else what its elements spell. Nothing for an empty formula.
std::optional<DocNode> math_node(const GumboNode* math) {
  std::string tex;
  if (auto a = math_annotation(math)) {
    tex = *a;
  } else if (std::string alt = collapse_spaces(attr_or(math, "alttext")); !alt.empty() && alt != " ") {
    tex = alt;
  } else {
    // The formula counts its own depth from 0, apart from the depth of the page walk.
    tex = collapse_spaces(mathml_tex(math, 0));
  }
  while (!tex.empty() && tex.back() == ' ') tex.pop_back();
  while (!tex.empty() && tex.front() == ' ') tex.erase(0, 1);
  if (tex.empty()) return std::nullopt;
  return DocNode(kiv::md::Math{std::move(tex), math_display(math)});
}

// Compares whole words and respects case: "footnote-ref" is not found in a class
// "footnote-reference".
bool class_word(const GumboNode* n, std::string_view word) {
  std::string_view cls = attr(n, "class") ? std::string_view(attr(n, "class")) : std::string_view();
  std::size_t i = 0;
  while (i < cls.size()) {
    while (i < cls.size() && markdown_html_space(cls[i])) ++i;
    std::size_t j = i;
    while (j < cls.size() && !markdown_html_space(cls[j])) ++j;
    if (cls.substr(i, j - i) == word) return true;
    i = j;
  }
  return false;
}

// Footnotes as document writers put them in HTML: LibreOffice's numbered
// note divisions ("sdfootnote1") with anchors pointing at their symbols,
// and pandoc's note references pointing at the items of its notes list.
// Each becomes a Markdown footnote; the note leaves its place in the flow.
class NoteIndex {
 public:
  // Works in two passes, because a reference usually stands before its note: the first collects
  // all targets and references, the second resolves them. References stay in document order, and
  // the numbering follows from that.
  explicit NoteIndex(const GumboNode* root) {
    std::unordered_map<std::string, const GumboNode*> by_id;
    std::vector<const GumboNode*> refs;
    std::vector<const GumboNode*> stack{root};
    while (!stack.empty()) {
      const GumboNode* n = stack.back();
      stack.pop_back();
      if (!is_element(n)) continue;
      // emplace keeps the first element when an id or name occurs twice.
      if (const char* id = attr(n, "id")) by_id.emplace(id, n);
      if (tag_of(n) == GUMBO_TAG_A) {
        if (const char* name = attr(n, "name")) by_id.emplace(name, n);
        const std::string role = attr_or(n, "role");
        if (class_word(n, "sdfootnoteanc") || class_word(n, "sdendnoteanc") ||
            class_word(n, "footnote-ref") || role == "doc-noteref")
          refs.push_back(n);
      }
      for (unsigned i = kids(n).length; i-- > 0;) stack.push_back(kid(n, i));
    }
    for (const GumboNode* ref : refs) {
      std::string target = url_attr(ref, "href");
      // Only links within the page can point at a note; others stay ordinary links.
      if (!target.starts_with('#')) continue;
      auto it = by_id.find(target.substr(1));
      if (it == by_id.end()) continue;
      const GumboNode* note = it->second;
      // LibreOffice points at the symbol anchor inside the note division.
      if (tag_of(note) == GUMBO_TAG_A && note->parent) {
        const GumboNode* p = note->parent;
        while (p && is_element(p) && tag_of(p) != GUMBO_TAG_DIV) p = p->parent;
        // The climb ends at the nearest enclosing division. Without one the reference is given up
        // before the anchor is recorded as a symbol, so both stay ordinary links.
        if (!p || !is_element(p)) continue;
        symbols_.insert(note);
        note = p;
      }
      const std::string_view t = tag_of(note) == GUMBO_TAG_DIV  ? "div"
                                 : tag_of(note) == GUMBO_TAG_LI ? "li"
                                                                : "";
      // A target that is neither a division nor a list item makes no note. A further reference to
      // a known note takes the same label, so three references to two notes give two definitions.
      if (t.empty() || notes_.count(note)) {
        if (notes_.count(note)) labels_.emplace(ref, notes_.at(note));
        continue;
      }
      // Labels count notes by their first reference, starting at "1", whatever numbers the page
      // itself shows.
      const std::string label = std::to_string(order_.size() + 1);
      notes_.emplace(note, label);
      labels_.emplace(ref, label);
      order_.push_back(note);
    }
  }

  // Null means an ordinary link. The pointer stays valid as long as the index, which does not
  // change after construction.
  const std::string* label_of_ref(const GumboNode* a) const {
    auto it = labels_.find(a);
    return it == labels_.end() ? nullptr : &it->second;
  }
  bool is_note(const GumboNode* n) const { return notes_.count(n) > 0; }
  // The note's own symbol and its links back to the reference.
  bool is_note_furniture(const GumboNode* a) const {
    return symbols_.count(a) > 0 || class_word(a, "footnote-back") || attr_or(a, "role") == "doc-backlink";
  }
  // A list or container that holds nothing but notes (and rules).
  bool only_notes(const GumboNode* n) const {
    // Stays false for a container with no note in it, so an empty division is not mistaken for a
    // notes list. Visible loose text or another kind of element also makes the answer false.
    bool any = false;
    for (unsigned i = 0; i < kids(n).length; ++i) {
      const GumboNode* c = kid(n, i);
      if (c->type == GUMBO_NODE_TEXT && !collapse_spaces(c->v.text.text).empty() &&
          collapse_spaces(c->v.text.text) != " ")
        return false;
      if (!is_element(c)) continue;
      if (notes_.count(c)) {
        any = true;
        continue;
      }
      if (tag_of(c) == GUMBO_TAG_HR) continue;
      if ((tag_of(c) == GUMBO_TAG_OL || tag_of(c) == GUMBO_TAG_UL || tag_of(c) == GUMBO_TAG_DIV ||
           tag_of(c) == GUMBO_TAG_SECTION) &&
          only_notes(c)) {
        any = true;
        continue;
      }
      return false;
    }
    return any;
  }
  const std::vector<const GumboNode*>& order() const { return order_; }
  // For notes from order() only: at() throws for an element that is not a note.
  const std::string& label_of_note(const GumboNode* n) const { return notes_.at(n); }

 private:
  // Keys are nodes of the parsed tree, which this class does not own. notes_ maps a note to its
  // label and labels_ a reference to the label of its note; symbols_ holds the anchors inside
  // notes, and order_ the notes by first reference.
  std::unordered_map<const GumboNode*, std::string> notes_;
  std::unordered_map<const GumboNode*, std::string> labels_;
  std::unordered_set<const GumboNode*> symbols_;
  std::vector<const GumboNode*> order_;
};

// A heading's own permalink: documentation generators (Sphinx, many site
// builders) put a "¶", "§" or "#" link to the heading after its text.
bool permalink_anchor(const GumboNode* a) {
  // This class is enough by itself. Without it, three things must hold: a link within the page, a
  // text that is just one of the marks, and a heading around it.
  if (class_word(a, "headerlink")) return true;
  if (!url_attr(a, "href").starts_with('#')) return false;
  std::string text;
  subtree_text(a, text, false);
  text = collapse_spaces(text);
  while (!text.empty() && text.front() == ' ') text.erase(0, 1);
  while (!text.empty() && text.back() == ' ') text.pop_back();
  if (text != "¶" && text != "§" && text != "#" && text != "🔗") return false;
  for (const GumboNode* p = a->parent; p && is_element(p); p = p->parent) {
    const GumboTag t = tag_of(p);
    // Relies on the six heading tags following one another in Gumbo's list, as does the heading
    // level in Converter::block.
    if (t >= GUMBO_TAG_H1 && t <= GUMBO_TAG_H6) return true;
  }
  return false;
}

// LibreOffice writes a page's running header and footer as divisions titled
// so; they repeat on every printed page and are not the document's text.
bool running_header_footer(const GumboNode* e) {
  // Only a direct child of the body with exactly this title counts; a division titled "header"
  // deeper in the page is kept.
  if (tag_of(e) != GUMBO_TAG_DIV || !e->parent || tag_of(e->parent) != GUMBO_TAG_BODY) return false;
  const std::string title = attr_or(e, "title");
  return title == "footer" || title == "header";
}

// Walks the parsed tree and builds document nodes. The depth is handed down through the calls to
// bound the recursion, and the only state kept is the note index and the note being written. Call
// append_notes after blocks_of, as the walk leaves the notes out and counts on their being added
// later.
class Converter {
 public:
  explicit Converter(const NoteIndex* notes = nullptr) : notes_(notes) {}

  // The notes, as footnote definitions, after the text.
  void append_notes(DocNodes& out, int depth) {
    if (!notes_) return;
    for (const GumboNode* note : notes_->order()) {
      // Set only while this note is read, so that its symbol and back links are dropped here.
      // Definitions come out in the order of their labels.
      in_note_ = note;
      DocNodes content = blocks_of(note, depth);
      in_note_ = nullptr;
      out.push_back(DocNode(kiv::md::FootnoteDefinition{notes_->label_of_note(note)}, std::move(content)));
    }
  }

  DocNodes blocks_of(const GumboNode* parent, int depth) {
    // `run` gathers inline nodes until a block begins. In "a<p>b</p>c" the "a" is flushed before
    // the paragraph is read and "c" after the loop, which gives three paragraphs in source order.
    DocNodes out;
    DocNodes run;
    // Past the limit the whole subtree becomes one paragraph of plain text, read without
    // recursion.
    if (depth > kMaxDepth) {
      std::string text;
      subtree_text(parent, text, false);
      run.push_back(kiv::md::text_node(collapse_spaces(text)));
      flush(run, out);
      return out;
    }
    for (unsigned i = 0; i < kids(parent).length; ++i) {
      const GumboNode* c = kid(parent, i);
      if (c->type == GUMBO_NODE_TEXT || c->type == GUMBO_NODE_WHITESPACE || c->type == GUMBO_NODE_CDATA) {
        run.push_back(kiv::md::text_node(collapse_spaces(c->v.text.text)));
        continue;
      }
      if (!is_element(c)) continue;
      const GumboTag t = c->v.element.tag;
      // The run is not flushed here: text on both sides of a script belongs to one paragraph.
      if (skipped(t) || running_header_footer(c)) continue;
      // Notes are skipped in the flow, as is a list or container made of notes alone, because
      // append_notes writes them at the end. Without this they would appear twice.
      if (notes_ && c != in_note_ && (notes_->is_note(c) || (notes_->only_notes(c) && notes_container(c))))
        continue;
      if (t == GUMBO_TAG_MATH && math_display(c)) {
        // Text before the formula must go out first to keep the order.
        flush(run, out);
        if (auto m = math_node(c)) out.push_back(std::move(*m));
        continue;
      }
      if (block_tag(t)) {
        flush(run, out);
        block(c, out, depth + 1);
      } else {
        inline_of(c, run, depth + 1);
      }
    }
    flush(run, out);
    return out;
  }

 private:
  // Where notes stand on their own: a notes list and its wrappers.
  static bool notes_container(const GumboNode* c) {
    const GumboTag t = tag_of(c);
    return t == GUMBO_TAG_OL || t == GUMBO_TAG_UL || t == GUMBO_TAG_DIV || t == GUMBO_TAG_SECTION ||
           t == GUMBO_TAG_ASIDE;
  }

  // Not owned, and may be null: then footnote links are treated like other links.
  const NoteIndex* notes_ = nullptr;
  // The note whose content is being read; null during the walk of the page itself.
  const GumboNode* in_note_ = nullptr;

  static void flush(DocNodes& run, DocNodes& out) {
    // Normalizing comes first, as it may leave nothing. The run is cleared in either case, so
    // callers can go on filling the same one.
    normalize_run(run);
    if (run_has_content(run)) out.push_back(kiv::md::paragraph(std::move(run)));
    run.clear();
  }

  // Reads an element whose result must be one line of inline content, such as a heading or
  // caption; blocks inside are flattened by inline_of. The result may lack content, so callers
  // test it.
  DocNodes inlines_of(const GumboNode* parent, int depth) {
    DocNodes run;
    for (unsigned i = 0; i < kids(parent).length; ++i) inline_of(kid(parent, i), run, depth + 1);
    normalize_run(run);
    return run;
  }

  void append_blocks(DocNodes& out, DocNodes more) {
    for (auto& n : more) out.push_back(std::move(n));
  }

  void block(const GumboNode* e, DocNodes& out, int depth) {
    const GumboTag t = e->v.element.tag;
    switch (t) {
      case GUMBO_TAG_H1:
      case GUMBO_TAG_H2:
      case GUMBO_TAG_H3:
      case GUMBO_TAG_H4:
      case GUMBO_TAG_H5:
      case GUMBO_TAG_H6: {
        auto content = inlines_of(e, depth);
        // An empty heading is dropped. The level is the distance from H1 plus one, so H3 gives 3.
        if (run_has_content(content))
          out.push_back(
              kiv::md::heading(static_cast<std::uint8_t>(t - GUMBO_TAG_H1 + 1), std::move(content)));
        return;
      }
      case GUMBO_TAG_BLOCKQUOTE: {
        auto inner = blocks_of(e, depth);
        if (!inner.empty()) out.push_back(DocNode(kiv::md::BlockQuote{}, std::move(inner)));
        return;
      }
      case GUMBO_TAG_UL:
      case GUMBO_TAG_OL:
      case GUMBO_TAG_MENU:
      case GUMBO_TAG_DIR:
        list(e, out, depth);
        return;
      case GUMBO_TAG_PRE:
      case GUMBO_TAG_LISTING:
      case GUMBO_TAG_XMP:
      case GUMBO_TAG_PLAINTEXT:
        pre(e, out);
        return;
      case GUMBO_TAG_HR:
        out.push_back(DocNode(kiv::md::ThematicBreak{}));
        return;
      case GUMBO_TAG_TABLE:
        table(e, out, depth);
        return;
      case GUMBO_TAG_FIGURE:
        figure(e, out, depth);
        return;
      case GUMBO_TAG_DT:
      // A term or a summary has no block of its own here, so it becomes a bold paragraph; the
      // description after a term goes through the default case.
      case GUMBO_TAG_SUMMARY: {
        auto content = inlines_of(e, depth);
        if (run_has_content(content))
          out.push_back(kiv::md::paragraph({DocNode(kiv::md::Strong{}, std::move(content))}));
        return;
      }
      default:
        // Elements without a node of their own, such as div, section and p, hand their blocks to
        // the parent. A <p> becomes a paragraph because blocks_of flushes its run.
        append_blocks(out, blocks_of(e, depth));
    }
  }

  void list(const GumboNode* e, DocNodes& out, int depth) {
    kiv::md::List l;
    l.ordered = e->v.element.tag == GUMBO_TAG_OL;
    l.tight = true;
    if (l.ordered) {
      const std::string start = attr_or(e, "start");
      std::uint32_t v = 0;
      // from_chars reads the leading digits, so "5" starts the list at 5. A negative, overflowing
      // or non-numeric value fails and leaves the default, and 1 is not stored because it is the
      // default.
      if (!start.empty() && std::from_chars(start.data(), start.data() + start.size(), v).ec == std::errc() &&
          v != 1)
        l.start = v;
    }
    DocNode node(l);
    for (unsigned i = 0; i < kids(e).length; ++i) {
      const GumboNode* c = kid(e, i);
      if (!is_element(c) || skipped(c->v.element.tag)) continue;
      // 2 is no task, 1 a ticked one and 0 an open one, as task_state returns them.
      std::uint8_t task = 2;
      if (c->v.element.tag == GUMBO_TAG_LI) task = task_state(c);
      // An element that is not an <li>, such as a list placed directly in a list, becomes an item
      // of its own so that its content is kept.
      DocNodes content = c->v.element.tag == GUMBO_TAG_LI ? blocks_of(c, depth) : [&] {
        DocNodes tmp;
        block_or_inline(c, tmp, depth);
        return tmp;
      }();
      node.children.push_back(DocNode(kiv::md::ListItem{task}, std::move(content)));
    }
    if (!node.children.empty()) out.push_back(std::move(node));
  }

  void block_or_inline(const GumboNode* c, DocNodes& out, int depth) {
    // For children that may be of either kind: inline content is flushed to a paragraph, so the
    // caller receives blocks in both cases.
    if (block_tag(c->v.element.tag)) {
      block(c, out, depth);
      return;
    }
    DocNodes run;
    inline_of(c, run, depth);
    flush(run, out);
  }

  // A list item that starts with a checkbox is a task.
  static std::uint8_t task_state(const GumboNode* li) {
    // The first child that is not white space decides, and a paragraph or label there is looked
    // into one level deep. Thus "<li><label><input type=checkbox>" is a task, but a box after some
    // text is not.
    for (unsigned i = 0; i < kids(li).length; ++i) {
      const GumboNode* c = kid(li, i);
      if (c->type == GUMBO_NODE_WHITESPACE) continue;
      const GumboNode* box = c;
      if (tag_of(c) == GUMBO_TAG_P || tag_of(c) == GUMBO_TAG_LABEL) {
        box = nullptr;
        for (unsigned k = 0; k < kids(c).length; ++k) {
          if (kid(c, k)->type == GUMBO_NODE_WHITESPACE) continue;
          box = kid(c, k);
          break;
        }
      }
      if (box && tag_of(box) == GUMBO_TAG_INPUT) {
        const char* type = attr(box, "type");
        // The mere presence of `checked` counts, even with an empty value.
        if (type && strcasecmp(type, "checkbox") == 0) return attr(box, "checked") ? 1 : 0;
      }
      return 2;
    }
    return 2;
  }

  static void pre(const GumboNode* e, DocNodes& out) {
    std::string raw;
    subtree_text(e, raw, true);
    std::string lang;
    // A code element's language wins over the pre's own.
    std::vector<const GumboNode*> stack{e};
    std::optional<std::string> code_lang;
    // Stops at the first inner code element whose class names a language; one without a language
    // does not end the search.
    while (!stack.empty() && !code_lang) {
      const GumboNode* n = stack.back();
      stack.pop_back();
      if (!is_element(n)) continue;
      if (n != e && n->v.element.tag == GUMBO_TAG_CODE)
        code_lang = class_language(attr(n, "class") ? std::optional<std::string_view>(attr(n, "class"))
                                                    : std::nullopt);
      for (unsigned i = kids(n).length; i-- > 0;) stack.push_back(kid(n, i));
    }
    if (code_lang) {
      lang = *code_lang;
    } else if (auto l = class_language(attr(e, "class") ? std::optional<std::string_view>(attr(e, "class"))
                                                        : std::nullopt)) {
      lang = *l;
    }
    std::string code = code_text_normalize(raw);
    if (code.empty()) return;
    out.push_back(DocNode(kiv::md::Code{lang, std::move(code), true, true}));
  }

  void figure(const GumboNode* e, DocNodes& out, int depth) {
    DocNode fig(kiv::md::Figure{});
    for (unsigned i = 0; i < kids(e).length; ++i) {
      const GumboNode* c = kid(e, i);
      if (c->type == GUMBO_NODE_TEXT) {
        DocNodes run{kiv::md::text_node(collapse_spaces(c->v.text.text))};
        flush(run, fig.children);
        continue;
      }
      if (!is_element(c) || skipped(c->v.element.tag)) continue;
      if (c->v.element.tag == GUMBO_TAG_FIGCAPTION) {
        auto content = inlines_of(c, depth);
        if (!run_has_content(content)) {
          // A caption made of blocks keeps them as blocks.
          append_blocks(fig.children, blocks_of(c, depth));
          continue;
        }
        fig.children.push_back(DocNode(kiv::md::Caption{}, std::move(content)));
        continue;
      }
      // Collected apart first, because a bare picture comes back wrapped in a paragraph, which has
      // to be opened before it goes into the figure.
      DocNodes part;
      block_or_inline(c, part, depth);
      for (auto& p : part) {
        // A lone picture stands directly in the figure.
        if (p.is<kiv::md::Paragraph>() && p.children.size() == 1 && p.children[0].is<kiv::md::Image>()) {
          fig.children.push_back(std::move(p.children[0]));
        } else {
          fig.children.push_back(std::move(p));
        }
      }
    }
    if (!fig.children.empty()) out.push_back(std::move(fig));
  }

  // Rows of a table in document order, not those of nested tables.
  static void table_rows(const GumboNode* e, std::vector<const GumboNode*>& rows) {
    // Descends only into the row groups. A nested table sits inside a cell, which is not entered,
    // so its rows cannot mix with these.
    for (unsigned i = 0; i < kids(e).length; ++i) {
      const GumboNode* c = kid(e, i);
      const GumboTag t = tag_of(c);
      if (t == GUMBO_TAG_TR) rows.push_back(c);
      if (t == GUMBO_TAG_THEAD || t == GUMBO_TAG_TBODY || t == GUMBO_TAG_TFOOT) table_rows(c, rows);
    }
  }

  static std::uint64_t span_attr(const GumboNode* cell, const char* name, std::uint64_t max) {
    const std::string v = attr_or(cell, name);
    std::uint64_t n = 1;
    // Missing, zero, overflowing or non-numeric values all mean 1, and larger values are cut to
    // `max`: a colspan of "2000" becomes 1000.
    if (v.empty() || std::from_chars(v.data(), v.data() + v.size(), n).ec != std::errc() || n == 0) return 1;
    return std::min(n, max);
  }

  void table(const GumboNode* e, DocNodes& out, int depth) {
    std::vector<const GumboNode*> rows;
    table_rows(e, rows);
    // A table of one cell and no caption frames a page's layout (a whole story in one box): its content
    // reads as the page's own blocks, not as one table line of everything joined.
    if (rows.size() == 1) {
      const GumboNode* only = nullptr;
      int cells = 0;
      for (unsigned i = 0; i < kids(rows[0]).length; ++i) {
        const GumboTag t = tag_of(kid(rows[0], i));
        if (t == GUMBO_TAG_TD || t == GUMBO_TAG_TH) {
          ++cells;
          only = kid(rows[0], i);
        }
      }
      bool caption = false;
      for (unsigned i = 0; i < kids(e).length; ++i)
        caption = caption || tag_of(kid(e, i)) == GUMBO_TAG_CAPTION;
      if (cells == 1 && !caption) {
        append_blocks(out, blocks_of(only, depth));
        return;
      }
    }
    DocNode table(kiv::md::Table{});
    for (unsigned i = 0; i < kids(e).length; ++i) {
      const GumboNode* c = kid(e, i);
      if (tag_of(c) != GUMBO_TAG_CAPTION) continue;
      auto content = inlines_of(c, depth);
      if (run_has_content(content)) table.children.push_back(DocNode(kiv::md::Caption{}, std::move(content)));
    }
    // A cell with rowspan 3 in column 0 sets pending[0] to 2. The next row puts a placeholder
    // there and lowers it to 1, the one after to 0, and then the column is free again.
    std::vector<std::uint64_t> pending;  // rows still covered, per column
    // Shared by all cells of the table, so that many moderate spans cannot add up to a huge grid
    // either.
    std::size_t budget = kMaxSpanSlots;
    std::string alignments;
    bool first = true;
    for (const GumboNode* tr : rows) {
      // The first row kept carries the flag, whether its cells are <th> or <td>.
      DocNode row(kiv::md::TableRow{first});
      std::size_t col = 0;
      auto placeholder = [&] {
        // Stands for a grid position covered by a span, which keeps a child's index in the row
        // equal to its column.
        DocNode ph(kiv::md::TableCell{1, 1});
        ph.is_placeholder = true;
        row.children.push_back(std::move(ph));
      };
      // Positions covered by row spans from the rows above.
      auto place_covered = [&] {
        while (col < pending.size() && pending[col] > 0) {
          --pending[col];
          placeholder();
          ++col;
        }
      };
      for (unsigned i = 0; i < kids(tr).length; ++i) {
        const GumboNode* cell = kid(tr, i);
        const GumboTag t = tag_of(cell);
        if (t != GUMBO_TAG_TD && t != GUMBO_TAG_TH) continue;
        place_covered();
        std::uint64_t colspan = span_attr(cell, "colspan", 1000);
        std::uint64_t rowspan = span_attr(cell, "rowspan", 65534);
        // The sum counts the positions a cell covers besides its own: for 2 columns and 3 rows, 1
        // + 2 * 2 = 5. A cell that would exceed the budget loses both spans but keeps its content.
        // At the largest spans, 1000 by 65534, this always happens.
        if ((colspan - 1) + (rowspan - 1) * colspan > budget) colspan = rowspan = 1;
        budget -= (colspan - 1) + (rowspan - 1) * colspan;
        row.children.push_back(cell_node(cell, colspan, rowspan, depth));
        if (first) {
          const std::string align = ascii_lower_copy(attr_or(cell, "align"));
          const char a = align == "left" ? 1 : align == "center" ? 2 : align == "right" ? 3 : 0;
          // Alignments hold one entry per grid column, so a cell spanning three columns adds its
          // value three times.
          alignments.append(colspan, a);
        }
        for (std::uint64_t g = 1; g < colspan; ++g) placeholder();
        // Must come before the loop below writes to these columns; new ones start uncovered.
        if (pending.size() < col + colspan) pending.resize(col + colspan, 0);
        for (std::uint64_t g = 0; g < colspan; ++g) pending[col + g] = rowspan - 1;
        col += colspan;
      }
      // Covered positions after the row's last cell.
      for (; col < pending.size(); ++col) {
        if (pending[col] > 0) {
          --pending[col];
          placeholder();
          continue;
        }
        // A short row ends here if no later column is covered. Otherwise an empty cell fills the
        // gap: with one cell in the row and pending {0, 0, 1}, column 1 gets an empty cell and
        // column 2 the placeholder.
        if (std::none_of(pending.begin() + static_cast<std::ptrdiff_t>(col), pending.end(),
                         [](std::uint64_t p) { return p > 0; }))
          break;
        row.children.push_back(DocNode(kiv::md::TableCell{1, 1}));
      }
      // A row with no cells and nothing covered is not written, and `first` stays set for the next
      // one.
      if (row.children.empty()) continue;
      table.children.push_back(std::move(row));
      first = false;
    }
    if (first) {
      // No rows: keep any caption as text.
      for (auto& c : table.children) out.push_back(kiv::md::paragraph(std::move(c.children)));
      return;
    }
    bool any_alignment = false;
    for (char a : alignments) any_alignment = any_alignment || a != 0;
    // Set only if some column asks for an alignment.
    if (any_alignment) table.as<kiv::md::Table>()->alignments = alignments;
    out.push_back(std::move(table));
  }

  static std::string ascii_lower_copy(std::string s) {
    for (auto& c : s)
      if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return s;
  }

  DocNode cell_node(const GumboNode* cell, std::uint64_t colspan, std::uint64_t rowspan, int depth) {
    DocNode node(kiv::md::TableCell{colspan, rowspan});
    DocNodes content = blocks_of(cell, depth);
    // A single paragraph is unwrapped so that the cell holds plain inline content; several blocks,
    // or one of another kind, stay as they are.
    if (content.size() == 1 && content[0].is<kiv::md::Paragraph>()) {
      node.children = std::move(content[0].children);
    } else {
      node.children = std::move(content);
    }
    return node;
  }

  void inline_of(const GumboNode* n, DocNodes& run, int depth) {
    if (n->type == GUMBO_NODE_TEXT || n->type == GUMBO_NODE_WHITESPACE || n->type == GUMBO_NODE_CDATA) {
      run.push_back(kiv::md::text_node(collapse_spaces(n->v.text.text)));
      return;
    }
    if (!is_element(n)) return;
    const GumboTag t = n->v.element.tag;
    if (skipped(t)) return;
    if (depth > kMaxDepth) {
      std::string text;
      subtree_text(n, text, false);
      run.push_back(kiv::md::text_node(collapse_spaces(text)));
      return;
    }
    // Runs only in the cases that call it. The nodes come back with their edge spaces, since
    // whitespace is settled once for the whole run.
    auto children = [&] {
      DocNodes inner;
      for (unsigned i = 0; i < kids(n).length; ++i) inline_of(kid(n, i), inner, depth + 1);
      return inner;
    };
    switch (t) {
      case GUMBO_TAG_BR:
        run.push_back(DocNode(kiv::md::HardBreak{}));
        return;
      case GUMBO_TAG_MATH:
        if (auto m = math_node(n)) {
          // A display formula inside running text is kept in the line.
          m->as<kiv::md::Math>()->display = false;
          run.push_back(std::move(*m));
        }
        return;
      case GUMBO_TAG_IMG: {
        const std::string src = url_attr(n, "src");
        // Without an address the picture is dropped together with its alternative text.
        if (src.empty()) return;
        // An alt text's edge spaces say nothing and would be written as "&#32;".
        std::string alt = collapse_spaces(attr_or(n, "alt"));
        if (!alt.empty() && alt.back() == ' ') alt.pop_back();
        if (!alt.empty() && alt.front() == ' ') alt.erase(0, 1);
        DocNode img(kiv::md::Image{src, attr_or(n, "title"), "", alt, "", kiv::md::kInline});
        if (!alt.empty()) img.children.push_back(kiv::md::text_node(alt));
        run.push_back(std::move(img));
        return;
      }
      case GUMBO_TAG_A: {
        if (notes_) {
          // Checked before everything else about links: the reference replaces the whole anchor,
          // its visible number included.
          if (const std::string* label = notes_->label_of_ref(n)) {
            run.push_back(DocNode(kiv::md::FootnoteReference{*label}));
            return;
          }
          if (in_note_ && notes_->is_note_furniture(n)) return;
        }
        if (permalink_anchor(n)) return;
        const std::string href = url_attr(n, "href");
        DocNodes inner = children();
        // The text is kept without a link when there is no usable address, as with a plain named
        // anchor.
        if (href.empty() || script_address(href)) {
          for (auto& k : inner) run.push_back(std::move(k));
          return;
        }
        push_wrapped(run, DocNode(kiv::md::Link{href, attr_or(n, "title"), "", kiv::md::kInline}),
                     std::move(inner));
        return;
      }
      case GUMBO_TAG_EM:
      case GUMBO_TAG_I:
      case GUMBO_TAG_CITE:
      case GUMBO_TAG_VAR:
      case GUMBO_TAG_DFN:
        push_wrapped(run, DocNode(kiv::md::Emphasis{}), children());
        return;
      case GUMBO_TAG_STRONG:
      case GUMBO_TAG_B:
        push_wrapped(run, DocNode(kiv::md::Strong{}), children());
        return;
      case GUMBO_TAG_DEL:
      case GUMBO_TAG_S:
      case GUMBO_TAG_STRIKE:
        push_wrapped(run, DocNode(kiv::md::Strikethrough{}), children());
        return;
      case GUMBO_TAG_CODE:
      case GUMBO_TAG_KBD:
      case GUMBO_TAG_SAMP:
      case GUMBO_TAG_TT: {
        std::string text;
        // Takes the text alone, so emphasis or links inside code are lost.
        subtree_text(n, text, false);
        text = collapse_spaces(text);
        if (!text.empty()) run.push_back(DocNode(kiv::md::Code{"", text, false, false}));
        return;
      }
      case GUMBO_TAG_SUB:
      case GUMBO_TAG_SUP: {
        const char* name = t == GUMBO_TAG_SUB ? "sub" : "sup";
        DocNodes inner = children();
        // Must be tested before the tags are added: a raw HTML node counts as content, so an empty
        // pair would make a paragraph out of nothing.
        if (!run_has_content(inner)) return;
        run.push_back(DocNode(kiv::md::Html{std::string("<") + name + ">"}));
        for (auto& k : inner) run.push_back(std::move(k));
        run.push_back(DocNode(kiv::md::Html{std::string("</") + name + ">"}));
        return;
      }
      default:
        break;
    }
    if (block_tag(t)) {
      // Blocks inside inline content are read as inline content set apart
      // by spaces.
      run.push_back(kiv::md::text_node(" "));
      for (auto& k : children()) run.push_back(std::move(k));
      run.push_back(kiv::md::text_node(" "));
      return;
    }
    // Elements without meaning of their own here, such as span, pass their content through.
    for (auto& k : children()) run.push_back(std::move(k));
  }
};

// Elements that have no end tag; counting them as open would raise the estimated depth with every
// <br>. The name must be in lower case.
bool void_element(std::string_view name) {
  static constexpr std::string_view kVoid[] = {"area",  "base", "br",   "col",   "embed",  "hr",    "img",
                                               "input", "link", "meta", "param", "source", "track", "wbr"};
  for (auto v : kVoid)
    if (name == v) return true;
  return false;
}

}  // namespace

std::size_t html_nesting_estimate(std::string_view h) {
  // A rough count without parsing: "<div><p>a</p></div>" gives 2. Unclosed tags add up, so
  // "<li>a<li>b" also gives 2 although a parser would make siblings of them.
  std::size_t depth = 0, deepest = 0;
  std::size_t i = 0;
  while ((i = h.find('<', i)) != std::string_view::npos) {
    if (i + 1 >= h.size()) break;
    const char c = h[i + 1];
    const auto gt = h.find('>', i);
    if (gt == std::string_view::npos) break;
    // An end tag lowers the depth without a look at its name, and a surplus one cannot take it
    // below zero.
    if (c == '/') {
      if (depth > 0) --depth;
    } else if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z')) {
      std::size_t e = i + 1;
      while (e < gt && !markdown_html_space(h[e]) && h[e] != '/') ++e;
      std::string name(h.substr(i + 1, e - i - 1));
      for (auto& ch : name)
        if (ch >= 'A' && ch <= 'Z') ch = static_cast<char>(ch - 'A' + 'a');
      if (!void_element(name) && h[gt - 1] != '/') deepest = std::max(deepest, ++depth);
      // Script and style text may hold "<" as an operator, so the scan jumps to the next "</",
      // which then counts as the end tag.
      if (name == "script" || name == "style") {
        const auto close = h.find("</", gt);
        if (close == std::string_view::npos) break;
        i = close;
        continue;
      }
    }
    i = gt + 1;
  }
  return deepest;
}

std::string html_without_tags(std::string_view h) {
  std::string out;
  out.reserve(h.size());
  std::size_t i = 0;
  while (i < h.size()) {
    if (h[i] == '<') {
      const auto gt = h.find('>', i);
      // An opening bracket that is never closed ends the output, and the rest is left out.
      if (gt == std::string_view::npos) break;
      // A space takes the tag's place, so "<td>a</td><td>b</td>" does not run together as "ab".
      out += ' ';
      i = gt + 1;
      continue;
    }
    out += h[i++];
  }
  return out;
}

namespace {

// Looks among the direct children only, and falls back to the root when there is no body, as on a
// frameset page.
const GumboNode* find_body(const GumboNode* root) {
  for (unsigned i = 0; i < kids(root).length; ++i)
    if (tag_of(kid(root, i)) == GUMBO_TAG_BODY) return kid(root, i);
  return root;
}

}  // namespace

DocNodes html_to_nodes(std::string_view input) {
  // Declared out here because `html` may be a view of it and is read by the parser below.
  std::string flattened;
  std::string_view html = input;
  // Measured before parsing, so that the parser does not build the deep tree at all. Past the
  // limit the structure is given up and the text is kept.
  if (html_nesting_estimate(input) > kMaxTagNesting) {
    flattened = html_without_tags(input);
    html = flattened;
  }
  GumboOptions options = kGumboDefaultOptions;
  // Parse errors are not reported anywhere, so none are recorded.
  options.max_errors = 0;
  GumboOutput* out = gumbo_parse_with_options(&options, html.data(), html.size());
  // The index points into the tree and the converter points to the index, so the tree may be
  // destroyed only after append_notes has run.
  const NoteIndex notes(out->root);
  Converter converter(&notes);
  DocNodes nodes = converter.blocks_of(find_body(out->root), 0);
  converter.append_notes(nodes, 0);
  gumbo_destroy_output(&options, out);
  return nodes;
}

std::string html_markdown_convert(std::string_view html) {
  return kiv::md::doc_md_write_nodes(html_to_nodes(html));
}

}  // namespace varo
