/*
 * Edits and serialises HTML in two ways. Some functions rewrite the raw string, by RE2 patterns or
 * a hand-written tag scan, without building a tree; the others walk a parsed gumbo tree. Writing a
 * tree back goes through Writer, whose node method recurses over the elements and gathers both the
 * output and a count of visible characters; html_inner starts it on a node's children,
 * html_page_write on the root element. Inputs are not modified: results are new strings, except
 * that html_trim returns a view into its argument.
 */
#include "core/web/page_html.h"

#include <algorithm>

#include <gumbo.h>
#include <re2/re2.h>

#include "libs/textkit/escape.h"

namespace varo {

namespace {

// Callers keep the result in a function-local static, so a pattern is compiled once, on first use,
// and the reference stays valid until the process ends.
const re2::RE2& compiled(const char* pattern) {
  // Patterns are constants of this file; leaked on purpose, shared read-only.
  auto* re = new re2::RE2(pattern);
  if (!re->ok()) std::abort();
  return *re;
}

void escape_into(std::string& out, std::string_view text, bool attribute) {
  // Inside a quoted attribute only " must go; in text < and > must.
  textkit::xml_escape_append(out, text, attribute ? textkit::kXmlQuot : textkit::kXmlAngles);
}

// Must name the same elements as kVoid in xhtml_self_closing_expand. Writer gives an element
// listed here neither children nor an end tag.
bool is_void(GumboTag tag) {
  switch (tag) {
    case GUMBO_TAG_AREA:
    case GUMBO_TAG_BASE:
    case GUMBO_TAG_BR:
    case GUMBO_TAG_COL:
    case GUMBO_TAG_EMBED:
    case GUMBO_TAG_HR:
    case GUMBO_TAG_IMG:
    case GUMBO_TAG_INPUT:
    case GUMBO_TAG_LINK:
    case GUMBO_TAG_META:
    case GUMBO_TAG_PARAM:
    case GUMBO_TAG_SOURCE:
    case GUMBO_TAG_TRACK:
    case GUMBO_TAG_WBR:
      return true;
    default:
      return false;
  }
}

// The node's payload is a union, so its type decides which member may be read. Text and comment
// nodes have no children and give nullptr.
const GumboVector* children_of(const GumboNode* n) {
  if (n->type == GUMBO_NODE_DOCUMENT) return &n->v.document.children;
  if (n->type == GUMBO_NODE_ELEMENT || n->type == GUMBO_NODE_TEMPLATE) return &n->v.element.children;
  return nullptr;
}

bool raw_text_tag(GumboTag t) {
  return t == GUMBO_TAG_SCRIPT || t == GUMBO_TAG_STYLE || t == GUMBO_TAG_XMP || t == GUMBO_TAG_NOSCRIPT ||
         t == GUMBO_TAG_IFRAME || t == GUMBO_TAG_NOEMBED || t == GUMBO_TAG_NOFRAMES ||
         t == GUMBO_TAG_PLAINTEXT;
}

// Counts UTF-8 characters by skipping continuation bytes (10xxxxxx): "a é" is the bytes 61 20 C3
// A9 and gives 2. A no-break space counts, since html_space knows only ASCII.
std::size_t visible_chars(std::string_view text) {
  std::size_t n = 0;
  for (unsigned char c : text)
    if (!html_space(static_cast<char>(c)) && (c & 0xC0) != 0x80) ++n;
  return n;
}

struct Writer {
  // Held by reference, so the hooks must outlive the Writer.
  const HtmlWriteHooks& hooks;
  std::string out;
  std::size_t visible = 0;

  // raw_text concerns text directly below a raw-text element, and each element sets it anew for
  // its children; unseen, once set, holds for the whole subtree.
  void node(const GumboNode* n, bool raw_text, bool unseen) {
    switch (n->type) {
      case GUMBO_NODE_TEXT:
      case GUMBO_NODE_WHITESPACE:
      case GUMBO_NODE_CDATA:
        if (raw_text) {
          out += n->v.text.text;
        } else {
          escape_into(out, n->v.text.text, false);
          // Counted from the parsed text, before escaping: "<" adds one character, not the length
          // of its reference.
          if (!unseen) visible += visible_chars(n->v.text.text);
        }
        return;
      case GUMBO_NODE_COMMENT:
        if (!hooks.keep_comments) return;
        out += "<!--";
        out += n->v.text.text;
        out += "-->";
        return;
      case GUMBO_NODE_ELEMENT:
      case GUMBO_NODE_TEMPLATE: {
        // Asked before replace, so a skipped element reaches none of the other hooks.
        if (hooks.skip && hooks.skip(n)) return;
        if (hooks.replace)
          if (auto text = hooks.replace(n)) {
            // Goes out unescaped and adds nothing to visible; the element's children are not
            // visited.
            out += *text;
            return;
          }
        const std::string name(meta::html_tag(n));
        out += '<';
        out += name;
        const GumboVector& attrs = n->v.element.attributes;
        for (unsigned i = 0; i < attrs.length; ++i) {
          const auto* a = static_cast<const GumboAttribute*>(attrs.data[i]);
          // drop_attr judges the parsed value. Only attributes it keeps are offered to attr_value,
          // where nullopt means that the parsed value stays.
          if (hooks.drop_attr && hooks.drop_attr(n, a->name, a->value)) continue;
          const auto value = hooks.attr_value ? hooks.attr_value(n, a->name) : std::nullopt;
          out += ' ';
          out += a->name;
          out += "=\"";
          escape_into(out, value ? std::string_view(*value) : std::string_view(a->value), true);
          out += '"';
        }
        out += '>';
        if (is_void(n->v.element.tag)) return;
        const GumboTag t = n->v.element.tag;
        const bool raw = raw_text_tag(t);
        const bool hidden = unseen || t == GUMBO_TAG_HEAD || t == GUMBO_TAG_TITLE;
        const GumboVector& kids = n->v.element.children;
        for (unsigned i = 0; i < kids.length; ++i)
          node(static_cast<const GumboNode*>(kids.data[i]), raw, hidden);
        out += "</";
        out += name;
        out += '>';
        return;
      }
      // A document node ends here and writes nothing, which is why callers start below it.
      default:
        return;
    }
  }
};

void text_into(std::string& out, const GumboNode* n) {
  if (n->type == GUMBO_NODE_TEXT || n->type == GUMBO_NODE_WHITESPACE || n->type == GUMBO_NODE_CDATA) {
    out += n->v.text.text;
    return;
  }
  if (n->type == GUMBO_NODE_ELEMENT &&
      (n->v.element.tag == GUMBO_TAG_SCRIPT || n->v.element.tag == GUMBO_TAG_STYLE))
    return;
  if (const GumboVector* kids = children_of(n))
    for (unsigned i = 0; i < kids->length; ++i) text_into(out, static_cast<const GumboNode*>(kids->data[i]));
}

}  // namespace

// The lazy middle part stops at the first end tag, so text between two elements survives:
// `<script>a</script>b<style>c</style>` gives `b`. An element that is never closed does not match
// and stays.
std::string strip_script_style(std::string_view html) {
  static const re2::RE2& re = compiled(R"((?is)<(?:script|style)[^>]*>[\s\S]*?</(?:script|style)>)");
  std::string out(html);
  re2::RE2::GlobalReplace(&out, re, "");
  return out;
}

// `<img data-src="a.jpg" src="x.gif">` becomes `<img src="a.jpg" src="x.gif">`: the space keeps
// the optional group from matching, but HTML parsers take the first of two attributes with one
// name. An empty data-src does not match.
std::string lazy_image_fix(std::string_view html) {
  static const re2::RE2& re =
      compiled(R"re((<img[^>]*?)data-src="([^"]+)"([^>]*?)(?:src="[^"]*")?([^>]*?>))re");
  std::string out(html);
  re2::RE2::GlobalReplace(&out, re, R"(\1src="\2"\3\4)");
  return out;
}

// Looks at one element per selector: if that one is blank, the next selector is tried, not the
// selector's second match.
std::string first_selector_text(const meta::HtmlDoc& doc, const std::vector<std::string>& selectors) {
  for (const auto& s : selectors) {
    const meta::HtmlNode* el = doc.first(s);
    if (!el) continue;
    std::string t(html_trim(meta::html_text(el)));
    if (!t.empty()) return t;
  }
  return {};
}

std::string html_inner(const meta::HtmlNode* node, const NodeFilter& skip) {
  std::string out;
  const GumboVector* kids = children_of(node);
  if (!kids) return out;
  // Writer learns about raw text from the parent element, which is not visited here, so the flag
  // has to be worked out for the first level.
  const bool raw = node->type == GUMBO_NODE_ELEMENT &&
                   (node->v.element.tag == GUMBO_TAG_SCRIPT || node->v.element.tag == GUMBO_TAG_STYLE);
  HtmlWriteHooks hooks;
  hooks.skip = skip;
  Writer w{hooks, std::move(out)};
  for (unsigned i = 0; i < kids->length; ++i)
    w.node(static_cast<const GumboNode*>(kids->data[i]), raw, false);
  return std::move(w.out);
}

HtmlWritten html_page_write(const meta::HtmlDoc& doc, const HtmlWriteHooks& hooks) {
  Writer w{hooks, {}};
  const GumboNode* root = doc.root();
  if (!root) return {};
  // The doctype belongs to the document node above the root. Whatever identifiers it carried, the
  // short form is written.
  const GumboNode* d = root->parent;
  if (d && d->type == GUMBO_NODE_DOCUMENT && d->v.document.has_doctype) w.out += "<!DOCTYPE html>";
  w.node(root, false, false);
  return {std::move(w.out), w.visible};
}

std::string html_escape_text(std::string_view text) {
  std::string out;
  escape_into(out, text, false);
  return out;
}

std::string xhtml_self_closing_expand(std::string_view html) {
  std::string_view head = html.substr(0, 2048);
  while (!head.empty() && (html_space(head.front()) || static_cast<unsigned char>(head.front()) >= 0x80))
    head.remove_prefix(1);  // white space and a byte-order mark
  const bool xml = head.starts_with("<?xml") ||
                   head.find("xmlns=\"http://www.w3.org/1999/xhtml\"") != std::string_view::npos;
  if (!xml) return std::string(html);
  static constexpr std::string_view kVoid[] = {"area",  "base", "br",   "col",   "embed",  "hr",    "img",
                                               "input", "link", "meta", "param", "source", "track", "wbr"};
  auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
  std::string out;
  out.reserve(html.size() + html.size() / 32);
  // Everything before i has been copied to out. The breaks below leave i at the start of what is
  // uncopied, and the append after the loop adds it unchanged, an unfinished tag included.
  std::size_t i = 0;
  while (i < html.size()) {
    const std::size_t lt = html.find('<', i);
    if (lt == std::string_view::npos || lt + 1 >= html.size()) break;
    out.append(html.substr(i, lt - i));
    i = lt;
    // Comments, declarations and processing instructions as they are.
    if (html.substr(lt).starts_with("<!--")) {
      const std::size_t end = html.find("-->", lt + 4);
      const std::size_t stop = end == std::string_view::npos ? html.size() : end + 3;
      out.append(html.substr(lt, stop - lt));
      i = stop;
      continue;
    }
    const char c = html[lt + 1];
    // End tags, declarations and a bare "<" land here: one byte is copied, and the rest follows as
    // ordinary text on the next round.
    if (!((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'))) {
      out += '<';
      ++i;
      continue;
    }
    std::size_t e = lt + 1;
    std::string name;
    while (e < html.size() && !html_space(html[e]) && html[e] != '/' && html[e] != '>')
      name += lower(html[e++]);
    // The end of the tag, past quoted attribute values.
    char quote = 0;
    while (e < html.size() && (quote || html[e] != '>')) {
      if (quote && html[e] == quote)
        quote = 0;
      else if (!quote && (html[e] == '"' || html[e] == '\''))
        quote = html[e];
      ++e;
    }
    if (e >= html.size()) break;
    const std::string_view tag = html.substr(lt, e + 1 - lt);
    const bool is_void = std::find(std::begin(kVoid), std::end(kVoid), name) != std::end(kVoid);
    // `<div/>` becomes `<div` plus `></div>`, while `<br/>` stays because it is void. Three bytes,
    // as in `<a>`, is the shortest tag with a name.
    const bool self_closed = tag.size() >= 3 && tag[tag.size() - 2] == '/' && !is_void;
    if (self_closed) {
      out.append(tag.substr(0, tag.size() - 2));
      out += "></" + name + ">";
    } else {
      out.append(tag);
    }
    i = e + 1;
    // Script and style text is not markup.
    if (!self_closed && (name == "script" || name == "style")) {
      const std::size_t close = html.find("</", i);
      const std::size_t stop = close == std::string_view::npos ? html.size() : close;
      out.append(html.substr(i, stop - i));
      i = stop;
    }
  }
  if (i < html.size()) out.append(html.substr(i));
  return out;
}

// Nothing is put between elements: `<p>a</p><p>b</p>` gives "ab".
std::string html_visible_text(const meta::HtmlNode* node) {
  std::string out;
  text_into(out, node);
  return out;
}

bool html_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; }

// The view is valid only as long as the text behind s. Bytes of multi-byte UTF-8 characters never
// equal ASCII white space, so no character is cut; blank text gives an empty view.
std::string_view html_trim(std::string_view s) {
  while (!s.empty() && html_space(s.front())) s.remove_prefix(1);
  while (!s.empty() && html_space(s.back())) s.remove_suffix(1);
  return s;
}

// Counts the bytes that start a character: "中a" has four bytes and gives 2.
std::size_t utf8_length(std::string_view text) {
  std::size_t n = 0;
  for (unsigned char c : text)
    if ((c & 0xC0) != 0x80) ++n;
  return n;
}

}  // namespace varo
