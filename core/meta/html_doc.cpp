/*
 * Parses HTML with Gumbo and runs CSS selector queries over the resulting tree. A selector string
 * goes through the parser into a list of alternatives, a preorder walk visits the nodes, and each
 * node is tested from the rightmost part of an alternative back towards its ancestors. Returned
 * nodes and string views point into the Gumbo tree or the page text held by the document object,
 * so they must not be used after that object is destroyed. The free functions work on such nodes
 * and reuse the same walk and attribute lookup.
 */
#include "core/meta/html_doc.h"

#include <gumbo.h>

#include <functional>

namespace varo::meta {

namespace {

struct AttrTest {
  std::string name;
  char op = 0;  // 0 presence, '=' equal, '~' token, '^' prefix, '$' suffix, '*' substring
  std::string value;
};

struct Compound {
  std::string tag;  // empty or "*": any
  std::vector<std::string> classes;
  std::vector<std::string> ids;
  std::vector<AttrTest> attrs;
};

// combinators[k] joins parts[k] and parts[k + 1], so there is one combinator fewer than parts. "ul
// > li a" gives the parts ul, li, a and the combinators '>', ' '.
struct Complex {
  std::vector<Compound> parts;    // left to right
  std::vector<char> combinators;  // between parts: ' ' descendant, '>' child
};

// Bytes from 0x80 up count as name characters, so a UTF-8 class name passes byte by byte without
// being decoded. Backslash escapes are not understood.
bool ident_char(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '_' ||
         static_cast<unsigned char>(c) >= 0x80;
}

// Changes ASCII letters only, which leaves UTF-8 bytes intact and does not depend on the locale.
std::string lower(std::string_view s) {
  std::string r(s);
  for (auto& c : r)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return r;
}

class Parser {
 public:
  explicit Parser(std::string_view s) : s_(s) {}
  // Each round of the outer loop reads one comma-separated alternative. On failure i_ stays where
  // reading stopped, and css_selector_error reports that position. An empty selector or one ending
  // in a comma fails, because compound() must find something after each start or comma.
  std::optional<std::vector<Complex>> parse() {
    std::vector<Complex> list;
    while (true) {
      skip_ws();
      Complex c;
      if (!compound(c)) return std::nullopt;
      while (true) {
        // Whitespace is remembered rather than taken at once as a combinator: before '>', a comma
        // or the end it means nothing, and only in front of another compound does it mean
        // "descendant".
        bool ws = skip_ws();
        if (i_ >= s_.size() || s_[i_] == ',') break;
        char comb = ' ';
        if (s_[i_] == '>') {
          comb = '>';
          ++i_;
          skip_ws();
        } else if (!ws) {
          // Something follows the compound directly and cannot continue it, as the ':' in
          // "a:hover" or the '+' in "a+b".
          return std::nullopt;
        }
        c.combinators.push_back(comb);
        if (!compound(c)) return std::nullopt;
      }
      list.push_back(std::move(c));
      if (i_ >= s_.size()) break;
      ++i_;  // ','
    }
    return list;
  }
  size_t pos() const { return i_; }

 private:
  bool skip_ws() {
    size_t start = i_;
    while (i_ < s_.size() && (s_[i_] == ' ' || s_[i_] == '\t' || s_[i_] == '\n' || s_[i_] == '\r')) ++i_;
    return i_ > start;
  }
  std::string ident() {
    size_t start = i_;
    while (i_ < s_.size() && ident_char(s_[i_])) ++i_;
    return std::string(s_.substr(start, i_ - start));
  }
  // Reads one compound such as "div.note[lang]" and appends it to c only when it is complete. The
  // type or '*' can only come first; classes, ids and attribute tests follow in any order. At
  // least one of them must be present, so "> li" fails on its first character.
  bool compound(Complex& c) {
    Compound comp;
    bool any = false;
    if (i_ < s_.size() && s_[i_] == '*') {
      comp.tag = "*";
      ++i_;
      any = true;
    } else if (i_ < s_.size() && ident_char(s_[i_])) {
      comp.tag = lower(ident());
      any = true;
    }
    while (i_ < s_.size()) {
      char ch = s_[i_];
      if (ch == '.' || ch == '#') {
        ++i_;
        std::string name = ident();
        if (name.empty()) return false;
        (ch == '.' ? comp.classes : comp.ids).push_back(name);
      } else if (ch == '[') {
        ++i_;
        skip_ws();
        AttrTest a;
        a.name = lower(ident());
        if (a.name.empty()) return false;
        skip_ws();
        // In "[href]" the bracket closes here, so op stays 0 and the test is for presence only.
        if (i_ < s_.size() && s_[i_] != ']') {
          char op = s_[i_];
          if (op == '=') {
            a.op = '=';
            ++i_;
          } else if ((op == '~' || op == '^' || op == '$' || op == '*') && i_ + 1 < s_.size() &&
                     s_[i_ + 1] == '=') {
            a.op = op;
            i_ += 2;
          } else {
            return false;
          }
          skip_ws();
          if (i_ < s_.size() && (s_[i_] == '"' || s_[i_] == '\'')) {
            char q = s_[i_++];
            // A quoted value runs to the next quote of the same kind, with no escapes, and may be
            // empty. An unquoted value must be a non-empty run of name characters, so [href=/x] is
            // rejected.
            size_t end = s_.find(q, i_);
            if (end == std::string_view::npos) return false;
            a.value = std::string(s_.substr(i_, end - i_));
            i_ = end + 1;
          } else {
            a.value = ident();
            if (a.value.empty()) return false;
          }
          skip_ws();
        }
        if (i_ >= s_.size() || s_[i_] != ']') return false;
        ++i_;
        comp.attrs.push_back(std::move(a));
      } else {
        break;
      }
      any = true;
    }
    if (!any) return false;
    c.parts.push_back(std::move(comp));
    return true;
  }
  // A view of the caller's text, which must outlive the parser; the parsed result holds its own
  // copies.
  std::string_view s_;
  size_t i_ = 0;
};

bool is_ws(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f'; }

// Compares whole whitespace-separated words: "btn btn-lg" contains "btn" but not "lg". An empty
// token matches nothing.
bool has_token(std::string_view list, std::string_view token) {
  size_t i = 0;
  while (i < list.size()) {
    while (i < list.size() && is_ws(list[i])) ++i;
    size_t start = i;
    while (i < list.size() && !is_ws(list[i])) ++i;
    if (i > start && list.substr(start, i - start) == token) return true;
  }
  return false;
}

// Gumbo has no normalized name for tags it doesn't know, so those are cut out of the source text
// in the case the page used. That is why match_compound lowercases the result. Nodes that are not
// elements give an empty view.
std::string_view tag_name(const GumboNode* n) {
  if (n->type != GUMBO_NODE_ELEMENT && n->type != GUMBO_NODE_TEMPLATE) return {};
  const GumboElement& el = n->v.element;
  if (el.tag != GUMBO_TAG_UNKNOWN) return gumbo_normalized_tagname(el.tag);
  GumboStringPiece piece = el.original_tag;
  gumbo_tag_from_original_text(&piece);
  return std::string_view(piece.data, piece.length);
}

std::optional<std::string_view> attr(const GumboNode* n, std::string_view name) {
  if (n->type != GUMBO_NODE_ELEMENT && n->type != GUMBO_NODE_TEMPLATE) return std::nullopt;
  const GumboVector& attrs = n->v.element.attributes;
  for (unsigned i = 0; i < attrs.length; ++i) {
    auto* a = static_cast<const GumboAttribute*>(attrs.data[i]);
    if (name == a->name) return std::string_view(a->value);
  }
  return std::nullopt;
}

// Every condition must hold. Since an id is compared as a whole, "#a#b" can match no element.
bool match_compound(const GumboNode* n, const Compound& c) {
  if (n->type != GUMBO_NODE_ELEMENT && n->type != GUMBO_NODE_TEMPLATE) return false;
  if (!c.tag.empty() && c.tag != "*" && lower(tag_name(n)) != c.tag) return false;
  for (const auto& cls : c.classes) {
    auto v = attr(n, "class");
    if (!v || !has_token(*v, cls)) return false;
  }
  for (const auto& id : c.ids) {
    auto v = attr(n, "id");
    if (!v || *v != id) return false;
  }
  for (const auto& a : c.attrs) {
    auto v = attr(n, a.name);
    if (!v) return false;
    switch (a.op) {
      case '=':
        if (*v != a.value) return false;
        break;
      case '~':
        if (!has_token(*v, a.value)) return false;
        break;
      case '^':
        // An empty prefix, suffix or substring would fit any value, so for these three operators
        // it is made to match nothing.
        if (a.value.empty() || v->substr(0, a.value.size()) != a.value) return false;
        break;
      case '$':
        // The length check must come first, or the subtraction would wrap around and substr would
        // throw.
        if (a.value.empty() || v->size() < a.value.size() || v->substr(v->size() - a.value.size()) != a.value)
          return false;
        break;
      case '*':
        if (a.value.empty() || v->find(a.value) == std::string_view::npos) return false;
        break;
      default:
        break;
    }
  }
  return true;
}

const GumboNode* element_parent(const GumboNode* n) {
  const GumboNode* p = n->parent;
  while (p && p->type != GUMBO_NODE_ELEMENT && p->type != GUMBO_NODE_TEMPLATE) p = p->parent;
  return p;
}

// Matches parts[idx] on n, then the parts to its left on ancestors. '>' tries just the parent,
// while a descendant combinator tries each ancestor in turn and so backtracks: for "div > p a", if
// the nearest p is not a child of a div, a p further up may still succeed.
bool match_from(const GumboNode* n, const Complex& c, size_t idx) {
  if (!match_compound(n, c.parts[idx])) return false;
  if (idx == 0) return true;
  char comb = c.combinators[idx - 1];
  if (comb == '>') {
    const GumboNode* p = element_parent(n);
    return p && match_from(p, c, idx - 1);
  }
  for (const GumboNode* p = element_parent(n); p; p = element_parent(p))
    if (match_from(p, c, idx - 1)) return true;
  return false;
}

// parts.size() - 1 cannot wrap, because a successful parse puts at least one part in each
// alternative.
bool matches(const GumboNode* n, const std::vector<Complex>& list) {
  for (const auto& c : list)
    if (match_from(n, c, c.parts.size() - 1)) return true;
  return false;
}

// Preorder, which gives document order. A false from visit skips that node's children but not its
// siblings, so a callback that wants to end the walk must keep returning false.
void walk(const GumboNode* n, const std::function<bool(const GumboNode*)>& visit) {
  if (!visit(n)) return;
  if (n->type == GUMBO_NODE_ELEMENT || n->type == GUMBO_NODE_TEMPLATE || n->type == GUMBO_NODE_DOCUMENT) {
    const GumboVector& kids = n->type == GUMBO_NODE_DOCUMENT ? n->v.document.children : n->v.element.children;
    for (unsigned i = 0; i < kids.length; ++i) walk(static_cast<const GumboNode*>(kids.data[i]), visit);
  }
}

}  // namespace

struct HtmlDoc::Impl {
  // Gumbo's output keeps pointers into its input, so this copy has to live as long as out.
  std::string text;
  GumboOutput* out = nullptr;
};

HtmlDoc::HtmlDoc(std::string_view html) : impl_(std::make_unique<Impl>()) {
  impl_->text = std::string(html);
  impl_->out = gumbo_parse_with_options(&kGumboDefaultOptions, impl_->text.data(), impl_->text.size());
}

HtmlDoc::~HtmlDoc() {
  if (impl_ && impl_->out) gumbo_destroy_output(&kGumboDefaultOptions, impl_->out);
}

std::vector<const HtmlNode*> HtmlDoc::select(std::string_view selector, size_t limit) const {
  std::vector<const HtmlNode*> out;
  auto list = Parser(selector).parse();
  if (!list || limit == 0) return out;
  walk(impl_->out->document, [&](const GumboNode* n) {
    // The walk still reaches siblings after the limit is met; this check keeps them out of the
    // result.
    if (out.size() >= limit) return false;
    if (matches(n, *list)) out.push_back(n);
    return out.size() < limit;
  });
  return out;
}

const HtmlNode* HtmlDoc::first(std::string_view selector) const {
  auto v = select(selector, 1);
  return v.empty() ? nullptr : v[0];
}

const HtmlNode* HtmlDoc::root() const { return impl_->out->root; }

bool css_selector_valid(std::string_view selector) { return Parser(selector).parse().has_value(); }

std::vector<const HtmlNode*> html_select_in(const HtmlNode* scope, std::string_view selector, size_t limit) {
  std::vector<const HtmlNode*> out;
  auto list = Parser(selector).parse();
  if (!list || limit == 0 || !scope) return out;
  walk(scope, [&](const GumboNode* n) {
    if (out.size() >= limit) return false;
    // Only results are confined to the scope. Ancestors above it can still satisfy the left parts
    // of a selector, so "body p" works inside a div.
    if (n != scope && matches(n, *list)) out.push_back(n);
    return out.size() < limit;
  });
  return out;
}

std::optional<std::string> css_selector_error(std::string_view selector) {
  Parser p(selector);
  if (p.parse()) return std::nullopt;
  // The position shown is a byte count from 1: "a:b" stops at index 1 and is reported as byte 2.
  const size_t at = p.pos();
  if (at >= selector.size()) return "写到末尾还没写完";
  return "第 " + std::to_string(at + 1) + " 个字节处的「" + std::string(1, selector[at]) + "」不认得";
}

std::optional<std::string_view> html_attr(const HtmlNode* el, std::string_view name) {
  return attr(el, name);
}

std::string_view html_tag(const HtmlNode* el) { return tag_name(el); }

// Includes the contents of script elements, which html_jsonld_blocks relies on to get at its JSON.
std::string html_text(const HtmlNode* el) {
  std::string out;
  walk(el, [&](const GumboNode* n) {
    if (n->type == GUMBO_NODE_TEXT || n->type == GUMBO_NODE_WHITESPACE || n->type == GUMBO_NODE_CDATA)
      out += n->v.text.text;
    return true;
  });
  return out;
}

std::string html_collect_text(const HtmlNode* el, std::string_view stop_id_prefix, size_t max_bytes) {
  std::string out;
  bool stop = false;
  walk(el, [&](const GumboNode* n) {
    if (stop) return false;
    // An id on el itself does not stop the collection. An empty prefix stops at the first
    // descendant element that has an id.
    if (n->type == GUMBO_NODE_ELEMENT && n != el) {
      auto id = attr(n, "id");
      if (id && id->substr(0, stop_id_prefix.size()) == stop_id_prefix) {
        stop = true;
        return false;
      }
    }
    if (n->type == GUMBO_NODE_TEXT || n->type == GUMBO_NODE_WHITESPACE || n->type == GUMBO_NODE_CDATA) {
      const GumboNode* p = n->parent;
      std::string_view ptag = p ? tag_name(p) : std::string_view();
      if (ptag != "script" && ptag != "style") {
        out += n->v.text.text;
        out += ' ';
        // Checked after appending, so the result can exceed max_bytes by part of the last text
        // node and its space.
        if (out.size() > max_bytes) stop = true;
      }
    }
    return !stop;
  });
  return out;
}

}  // namespace varo::meta
