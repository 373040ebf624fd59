/*
 * Turns the bytes of an XML part into a tree of XmlElement nodes, tolerating mismatched and
 * unclosed elements, and supplies the lookups that read such a tree. parse_xml first settles the
 * encoding, then hands the text to a Parser that goes through it once. The parser keeps a stack of
 * open elements, a stack of pointers to them and a stack of namespace declarations; closing an
 * element unwinds the three together and moves it into its parent, unless the caller's close hook
 * takes it. The returned root is a holder, so the document element is found among its children.
 * Node count and nesting are capped, and syntax that cannot be read past throws.
 */
#include "libs/parchy/package/xml.h"

#include <fmt/format.h>
#include <spdlog/spdlog.h>
#include <unicode/ucnv.h>

#include <deque>
#include <map>
#include <unordered_map>

#include "libs/parchy/error.h"
#include "libs/parchy/shared/text.h"

namespace parchy {

// ---- accessors ----

const XmlElement* XmlElement::child(std::string_view ns_uri, std::string_view local) const {
  // Looks at direct children; text nodes have a null element and are passed over. The tree keeps
  // ownership of the element returned.
  for (const auto& c : children)
    if (c.element && c.element->is(ns_uri, local)) return c.element.get();
  return nullptr;
}
std::vector<const XmlElement*> XmlElement::children_named(std::string_view ns_uri,
                                                          std::string_view local) const {
  std::vector<const XmlElement*> out;
  for (const auto& c : children)
    if (c.element && c.element->is(ns_uri, local)) out.push_back(c.element.get());
  return out;
}
std::vector<const XmlElement*> XmlElement::child_elements() const {
  std::vector<const XmlElement*> out;
  for (const auto& c : children)
    if (c.element) out.push_back(c.element.get());
  return out;
}
// Ignores the namespace, so the first attribute with this local name wins: for <x r:id="q"
// id="plain"/>, attr("id") gives q.
std::optional<std::string> XmlElement::attr(std::string_view local) const {
  for (const auto& a : attributes)
    if (a.name == local) return a.value;
  return std::nullopt;
}
// An attribute in a different namespace is not accepted by the fallback. One whose prefix was not
// bound is, because start_tag leaves its ns null.
std::optional<std::string> XmlElement::attr_ns(std::string_view ns_uri, std::string_view local) const {
  if (auto v = attr_qualified(ns_uri, local)) return v;
  return attr_plain(local);
}
std::optional<std::string> XmlElement::attr_qualified(std::string_view ns_uri, std::string_view local) const {
  for (const auto& a : attributes)
    if (a.name == local && a.ns && *a.ns == ns_uri) return a.value;
  return std::nullopt;
}
std::optional<std::string> XmlElement::attr_plain(std::string_view local) const {
  for (const auto& a : attributes)
    if (a.name == local && !a.ns) return a.value;
  return std::nullopt;
}
std::string XmlElement::text() const {
  std::string out;
  std::vector<const XmlElement*> stack{this};
  // Depth-first in document order without recursion.
  std::vector<std::pair<const XmlElement*, std::size_t>> st{{this, 0}};
  while (!st.empty()) {
    auto& [e, i] = st.back();
    if (i >= e->children.size()) {
      st.pop_back();
      continue;
    }
    // The index moves on before the push below, because push_back may reallocate st and leave e
    // and i dangling. n refers into the tree, not into st, and stays valid.
    const XmlNode& n = e->children[i++];
    if (n.element)
      st.push_back({n.element.get(), 0});
    else
      out += n.text;
  }
  return out;
}
// For <a>x<b>y</b>z</a> this gives "xz", where text() gives "xyz".
std::string XmlElement::own_text() const {
  std::string out;
  for (const auto& c : children)
    if (!c.element) out += c.text;
  return out;
}
std::vector<const XmlElement*> XmlElement::descendants_named(std::string_view ns_uri,
                                                             std::string_view local) const {
  std::vector<const XmlElement*> out;
  for_each_descendant([&](const XmlElement& e) {
    if (e.is(ns_uri, local)) out.push_back(&e);
    return true;
  });
  return out;
}
const XmlElement* XmlElement::first_descendant(std::string_view ns_uri, std::string_view local) const {
  const XmlElement* found = nullptr;
  for_each_descendant([&](const XmlElement& e) {
    // Once a match is set, later calls of the callback leave it alone, so the first match visited
    // is the one returned.
    if (found) return false;
    if (e.is(ns_uri, local)) {
      found = &e;
      return false;
    }
    return true;
  });
  return found;
}

// Rewrites a strict namespace to its transitional form by putting 2006 behind the first segment:
// wordprocessingml/main becomes wordprocessingml/2006/main, and officeDocument/relationships/image
// becomes officeDocument/2006/relationships/image. Other URIs, and a strict one with no slash
// after the prefix, come back unchanged.
std::string map_strict_namespace(std::string_view uri) {
  constexpr std::string_view prefix = "http://purl.oclc.org/ooxml/";
  if (uri.substr(0, prefix.size()) == prefix) {
    auto rest = uri.substr(prefix.size());
    auto slash = rest.find('/');
    if (slash != std::string_view::npos)
      return fmt::format("http://schemas.openxmlformats.org/{}/2006/{}", rest.substr(0, slash),
                         rest.substr(slash + 1));
  }
  return std::string(uri);
}

// ---- parsing ----

namespace {

constexpr const char* kMcNs = "http://schemas.openxmlformats.org/markup-compatibility/2006";

// Serves element text; attr_value knows just the five predefined names, so &nbsp; is decoded in
// text but leaves an attribute value as written. The keys are views of string literals, which live
// as long as the program.
const std::unordered_map<std::string_view, char32_t>& text_entities() {
  static const std::unordered_map<std::string_view, char32_t> m = {
      {"amp", 0x26},     {"lt", 0x3C},      {"gt", 0x3E},      {"apos", 0x27},     {"quot", 0x22},
      {"nbsp", 0xA0},    {"shy", 0xAD},     {"mdash", 0x2014}, {"ndash", 0x2013},  {"lsquo", 0x2018},
      {"rsquo", 0x2019}, {"ldquo", 0x201C}, {"rdquo", 0x201D}, {"hellip", 0x2026}, {"copy", 0xA9},
      {"reg", 0xAE},     {"trade", 0x2122}, {"deg", 0xB0},     {"middot", 0xB7},   {"bull", 0x2022},
      {"sect", 0xA7},    {"para", 0xB6},    {"laquo", 0xAB},   {"raquo", 0xBB},    {"times", 0xD7},
      {"divide", 0xF7},  {"plusmn", 0xB1},  {"frac12", 0xBD},  {"frac14", 0xBC},   {"eacute", 0xE9},
      {"egrave", 0xE8},  {"agrave", 0xE0},  {"ccedil", 0xE7},  {"uuml", 0xFC},     {"ouml", 0xF6},
      {"auml", 0xE4},    {"szlig", 0xDF},   {"aring", 0xE5},   {"oslash", 0xF8},   {"aelig", 0xE6},
      {"euro", 0x20AC},  {"pound", 0xA3},   {"yen", 0xA5},     {"cent", 0xA2}};
  return m;
}

// Takes the name without & and ;, so "#65" gives 0x41 and "#x1F600" gives 0x1F600. Named entities,
// a missing or wrong digit, surrogates and values above 0x10FFFF give nothing, and the callers
// then go on to other readings.
std::optional<char32_t> char_ref(std::string_view name) {
  if (name.size() < 2 || name[0] != '#') return std::nullopt;
  std::uint64_t v = 0;
  std::size_t i = 1;
  int base = 10;
  if (name[1] == 'x' || name[1] == 'X') {
    base = 16;
    i = 2;
  }
  if (i >= name.size()) return std::nullopt;
  for (; i < name.size(); ++i) {
    char c = name[i];
    int d;
    if (c >= '0' && c <= '9')
      d = c - '0';
    else if (base == 16 && c >= 'a' && c <= 'f')
      d = c - 'a' + 10;
    else if (base == 16 && c >= 'A' && c <= 'F')
      d = c - 'A' + 10;
    else
      return std::nullopt;
    v = v * base + d;
    // Testing after each digit keeps v small, so a long run of digits cannot overflow it.
    if (v > 0x10FFFF) return std::nullopt;
  }
  if (v >= 0xD800 && v <= 0xDFFF) return std::nullopt;
  return char32_t(v);
}

// Converts to UTF-8 by way of UTF-16. When ICU does not know the charset or the conversion fails,
// the input bytes come back unchanged, so callers get no sign of failure.
std::string transcode(std::string_view bytes, const char* charset) {
  UErrorCode err = U_ZERO_ERROR;
  UConverter* conv = ucnv_open(charset, &err);
  if (U_FAILURE(err)) return std::string(bytes);
  std::u16string u16(bytes.size() * 2 + 16, u'\0');
  err = U_ZERO_ERROR;
  int32_t n = ucnv_toUChars(conv, reinterpret_cast<UChar*>(u16.data()), int32_t(u16.size()), bytes.data(),
                            int32_t(bytes.size()), &err);
  ucnv_close(conv);
  if (U_FAILURE(err)) return std::string(bytes);
  u16.resize(std::size_t(n));
  std::string out;
  out.reserve(u16.size());
  for (std::size_t i = 0; i < u16.size(); ++i) {
    char32_t c = u16[i];
    if (c >= 0xD800 && c <= 0xDBFF && i + 1 < u16.size() && u16[i + 1] >= 0xDC00 && u16[i + 1] <= 0xDFFF) {
      // Joins a surrogate pair: D83D DE00 gives 0x10000 + (0x3D << 10) + 0x200 = 0x1F600. A
      // surrogate without its partner becomes U+FFFD below.
      c = 0x10000 + ((c - 0xD800) << 10) + (u16[i + 1] - 0xDC00);
      ++i;
    } else if (c >= 0xD800 && c <= 0xDFFF) {
      c = 0xFFFD;
    }
    append_utf8(out, c);
  }
  return out;
}

bool valid_utf8(std::string_view s) {
  for (char32_t c : utf8_to_u32(s))
    if (c == 0xFFFD) return false;  // treat a literal U+FFFD as unknown too; harmless here
  return true;
}

// Bytes from 0x80 up are accepted, so names in UTF-8 pass without being decoded. The unsigned copy
// is needed because char may be signed, which would make those bytes negative.
bool name_char(char c) {
  unsigned char u = c;
  return u >= 0x80 || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
         c == '_' || c == ':' || c == '-' || c == '.';
}
bool name_start(char c) {
  unsigned char u = c;
  return u >= 0x80 || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_' || c == ':';
}
bool space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

// qname is a view into the source, while value is owned because decoding can change it. Attributes
// wait in this form until the whole tag is read, since an xmlns may follow the prefix it declares.
struct RawAttr {
  std::string_view qname;
  std::string value;
};

struct Open {
  XmlElement element;
  std::string qname;
  std::size_t ns_scope;  // size of the declaration stack before this element's declarations
};

// Serves for one run: pos_ moves forward through s_, which is a view, so the source must outlive
// the parser.
class Parser {
 public:
  Parser(std::string_view src, const XmlCloseHook* on_close) : s_(src), on_close_(on_close) {}

  XmlElement run() {
    XmlElement root;
    while (pos_ < s_.size()) {
      if (s_[pos_] == '<') {
        markup(root);
      } else {
        std::size_t a = pos_;
        while (pos_ < s_.size() && s_[pos_] != '<' && s_[pos_] != '&') ++pos_;
        // A text run costs one node even when it is merged into the text before it: "a&amp;b"
        // counts three times but ends up as one child.
        if (pos_ > a) add_text(root, s_.substr(a, pos_ - a), true);
        if (pos_ < s_.size() && s_[pos_] == '&') entity(root);
      }
    }
    // Has to be read before the loop below empties the stack. That loop closes from the inside
    // out, so for "<r><x>t" x still lands in r and r in root.
    bool unclosed = !open_.empty();
    while (!open_.empty()) close_top(root);
    if (unclosed || recovered_)
      spdlog::warn("[parchy::package::xml] recovered malformed xml (unclosed or mismatched elements)");
    return root;
  }

 private:
  // The position refers to the text being parsed, after any conversion and without the byte order
  // mark, so it can differ from the offset in the original bytes.
  [[noreturn]] void syntax(std::string what) {
    throw DocumentError::malformed(fmt::format("unparseable xml: {} at byte {}", what, pos_));
  }

  void count() {
    // Counting comes before the comparison, so exactly kMaxXmlNodes nodes pass and the next one
    // throws. Comments and processing instructions are not counted.
    if (++nodes_ > kMaxXmlNodes)
      throw DocumentError::resource_limit("max_xml_nodes",
                                          fmt::format("part exceeds {} xml nodes", kMaxXmlNodes));
  }

  XmlElement& current(XmlElement& root) { return open_.empty() ? root : open_.back().element; }

  void add_text(XmlElement& root, std::string_view raw, bool counted) {
    if (raw.empty()) return;
    if (counted) count();
    std::string t = sanitize_utf8(raw);
    append_text(current(root), std::move(t));
  }
  // Joins text to a preceding text node, so entities, CDATA sections and comments do not split a
  // run into several children.
  static void append_text(XmlElement& e, std::string t) {
    if (!e.children.empty() && !e.children.back().element)
      e.children.back().text += t;
    else
      e.children.push_back(XmlNode{nullptr, std::move(t)});
  }

  void entity(XmlElement& root) {
    std::size_t a = pos_ + 1;
    std::size_t b = a;
    while (b < s_.size() && b - a < 64 && s_[b] != ';' && s_[b] != '<' && s_[b] != '&' && !space(s_[b])) ++b;
    // The name ended at a space, a '<', another '&', the 64-byte bound or the end of input instead
    // of a ';'. Just the ampersand is consumed, so what follows is read again as ordinary input.
    if (b >= s_.size() || s_[b] != ';') {
      // A bare ampersand: keep it as text.
      ++pos_;
      count();
      append_text(current(root), "&");
      return;
    }
    std::string_view name = s_.substr(a, b - a);
    pos_ = b + 1;
    count();
    std::string out;
    if (auto c = char_ref(name)) {
      append_utf8(out, *c);
    } else if (auto it = text_entities().find(name); it != text_entities().end()) {
      append_utf8(out, it->second);
    } else {
      // An unknown or invalid reference is kept as written, so its text is not lost.
      out = "&" + sanitize_utf8(name) + ";";
    }
    append_text(current(root), std::move(out));
  }

  // pos_ must already be past the opening mark; otherwise the dashes of "<!-->" would serve as
  // both start and end of the comment.
  void skip_until(std::string_view end, const char* what) {
    auto p = s_.find(end, pos_);
    if (p == std::string_view::npos) syntax(fmt::format("unterminated {}", what));
    pos_ = p + end.size();
  }

  void skip_doctype() {
    // No document type definitions are processed; the internal subset is skipped whole.
    int bracket = 0;
    while (pos_ < s_.size()) {
      char c = s_[pos_++];
      if (c == '[')
        ++bracket;
      else if (c == ']')
        --bracket;
      else if (c == '>' && bracket <= 0)
        return;
      else if (c == '"' || c == '\'') {
        // Jumps over a quoted literal, so a '>' or ']' inside it does not end the declaration. A
        // quote with no partner leaves the loop and reaches the error below.
        auto p = s_.find(c, pos_);
        if (p == std::string_view::npos) break;
        pos_ = p + 1;
      }
    }
    syntax("unterminated document type declaration");
  }

  // The special forms are tested before start_tag, which rejects a '!' or '?' as an invalid tag
  // name.
  void markup(XmlElement& root) {
    std::string_view rest = s_.substr(pos_);
    if (rest.substr(0, 4) == "<!--") {
      pos_ += 4;
      skip_until("-->", "comment");
    } else if (rest.substr(0, 9) == "<![CDATA[") {
      pos_ += 9;
      auto p = s_.find("]]>", pos_);
      if (p == std::string_view::npos) syntax("unterminated CDATA section");
      std::string_view body = s_.substr(pos_, p - pos_);
      pos_ = p + 3;
      count();
      // The body goes in without entity decoding, so "&amp;" inside CDATA stays five characters.
      append_text(current(root), sanitize_utf8(body));
    } else if (rest.substr(0, 9) == "<!DOCTYPE") {
      pos_ += 9;
      skip_doctype();
    } else if (rest.substr(0, 2) == "<?") {
      pos_ += 2;
      skip_until("?>", "processing instruction");
    } else if (rest.substr(0, 2) == "</") {
      pos_ += 2;
      std::size_t a = pos_;
      while (pos_ < s_.size() && name_char(s_[pos_])) ++pos_;
      std::string_view qname = s_.substr(a, pos_ - a);
      while (pos_ < s_.size() && space(s_[pos_])) ++pos_;
      if (pos_ >= s_.size() || s_[pos_] != '>') syntax("malformed end tag");
      ++pos_;
      end_tag(root, qname);
    } else {
      start_tag(root);
    }
  }

  void end_tag(XmlElement& root, std::string_view qname) {
    if (open_.empty()) {
      recovered_ = true;
      return;
    }
    // Compares local names, so </w:p> closes <p> without a warning. On a mismatch the innermost
    // element is closed all the same and the flag is set for the warning in run.
    auto local = qname.substr(qname.find(':') == std::string_view::npos ? 0 : qname.find(':') + 1);
    if (local != open_.back().element.name) recovered_ = true;
    close_top(root);
  }

  void close_top(XmlElement& root) {
    // The element is moved out first because pop_back destroys its slot. Popping path_ before the
    // hook runs means the hook sees the ancestors, not the element itself.
    Open top = std::move(open_.back());
    open_.pop_back();
    path_.pop_back();
    decls_.resize(top.ns_scope);
    // A hook that returns true has dealt with the element, which is then not added to the tree.
    if (on_close_ && (*on_close_)(top.element, path_, root)) return;
    XmlElement& parent = current(root);
    parent.children.push_back(XmlNode{std::make_unique<XmlElement>(std::move(top.element)), {}});
  }

  // Decodes a quoted value. An unknown entity, an ampersand with no ';' after it or a literal '<'
  // gives nothing, and start_tag then keeps the raw text: "x&bogus;y" stays as it is.
  std::optional<std::string> attr_value(std::string_view raw) {
    std::string out;
    for (std::size_t i = 0; i < raw.size(); ++i) {
      char c = raw[i];
      if (c == '\t' || c == '\n' || c == '\r') {
        // Applies to white space written literally; a tab written as &#9; goes through char_ref
        // and remains a tab.
        out += ' ';
      } else if (c == '&') {
        auto semi = raw.find(';', i);
        if (semi == std::string_view::npos) return std::nullopt;
        auto name = raw.substr(i + 1, semi - i - 1);
        if (auto cp = char_ref(name))
          append_utf8(out, *cp);
        else if (name == "lt")
          out += '<';
        else if (name == "gt")
          out += '>';
        else if (name == "amp")
          out += '&';
        else if (name == "apos")
          out += '\'';
        else if (name == "quot")
          out += '"';
        else
          return std::nullopt;
        // Stops on the ';' so that the loop's own increment steps past it.
        i = semi;
      } else if (c == '<') {
        return std::nullopt;
      } else {
        out += c;
      }
    }
    return sanitize_utf8(out);
  }

  // Elements and attributes with the same URI share one string. The key is the URI as written, so
  // the strict and transitional spellings get two strings with equal text; compare the contents,
  // not the pointers.
  XmlNs intern(std::string_view uri) {
    auto it = interned_.find(uri);
    if (it != interned_.end()) return it->second;
    auto p = std::make_shared<const std::string>(map_strict_namespace(sanitize_utf8(uri)));
    interned_.emplace(std::string(uri), p);
    return p;
  }

  std::optional<std::string_view> lookup(std::string_view prefix) const {
    // Searches from the newest declaration, so an inner binding hides an outer one. An empty URI
    // takes a prefix out of use, while for the default namespace it is returned and the caller
    // tests for it. The view points into decls_ and must be used before that changes.
    for (auto it = decls_.rbegin(); it != decls_.rend(); ++it)
      if (it->first == prefix) {
        if (it->second.empty() && !prefix.empty()) return std::nullopt;
        return std::string_view(it->second);
      }
    if (prefix == "xml") return std::string_view("http://www.w3.org/XML/1998/namespace");
    return std::nullopt;
  }

  void start_tag(XmlElement& root) {
    ++pos_;  // '<'
    if (pos_ >= s_.size() || !name_start(s_[pos_])) syntax("invalid tag name");
    std::size_t a = pos_;
    while (pos_ < s_.size() && name_char(s_[pos_])) ++pos_;
    std::string_view qname = s_.substr(a, pos_ - a);
    std::vector<RawAttr> raw;
    std::vector<std::string> dropped;
    bool empty = false;
    while (true) {
      while (pos_ < s_.size() && space(s_[pos_])) ++pos_;
      if (pos_ >= s_.size()) syntax("unterminated start tag");
      char c = s_[pos_];
      if (c == '>') {
        ++pos_;
        break;
      }
      if (c == '/') {
        if (pos_ + 1 < s_.size() && s_[pos_ + 1] == '>') {
          pos_ += 2;
          empty = true;
          break;
        }
        syntax("stray '/' in start tag");
      }
      if (!name_start(c)) syntax("invalid attribute name");
      std::size_t na = pos_;
      while (pos_ < s_.size() && name_char(s_[pos_])) ++pos_;
      std::string_view aname = s_.substr(na, pos_ - na);
      while (pos_ < s_.size() && space(s_[pos_])) ++pos_;
      std::string value;
      bool ok = true;
      // A name with no '=' is kept with an empty value.
      if (pos_ < s_.size() && s_[pos_] == '=') {
        ++pos_;
        while (pos_ < s_.size() && space(s_[pos_])) ++pos_;
        if (pos_ >= s_.size()) syntax("unterminated start tag");
        char q = s_[pos_];
        if (q == '"' || q == '\'') {
          auto end = s_.find(q, pos_ + 1);
          if (end == std::string_view::npos) syntax("unterminated attribute value");
          std::string_view rv = s_.substr(pos_ + 1, end - pos_ - 1);
          pos_ = end + 1;
          if (auto v = attr_value(rv))
            value = std::move(*v);
          else
            value = sanitize_utf8(rv);
        } else {
          // Unquoted value: read it to keep going, but the attribute is dropped.
          while (pos_ < s_.size() && !space(s_[pos_]) && s_[pos_] != '>' && s_[pos_] != '/') ++pos_;
          ok = false;
          dropped.push_back(fmt::format("unquoted value of {}", aname));
        }
      }
      if (!ok) continue;
      bool dup = false;
      // Names are compared as written, prefix included, and the first occurrence is kept.
      for (const auto& r : raw) dup = dup || r.qname == aname;
      if (dup) {
        dropped.push_back(fmt::format("duplicate attribute {}", aname));
        continue;
      }
      raw.push_back({aname, std::move(value)});
    }
    for (const auto& d : dropped)
      spdlog::debug("[parchy::package::xml] dropping undecodable attribute: {}", d);

    // An empty element is not put on the stack, so <d/> is still accepted when the maximum number
    // of elements is open.
    if (!empty && open_.size() >= kMaxXmlDepth)
      throw DocumentError::resource_limit("max_xml_depth",
                                          fmt::format("element nesting exceeds {}", kMaxXmlDepth));
    count();

    // Remembers the stack size before this element adds its declarations, so that closing it
    // restores the parent's bindings.
    std::size_t scope = decls_.size();
    for (const auto& r : raw) {
      if (r.qname == "xmlns")
        decls_.emplace_back("", r.value);
      else if (r.qname.substr(0, 6) == "xmlns:")
        decls_.emplace_back(std::string(r.qname.substr(6)), r.value);
    }
    XmlElement e;
    auto colon = qname.find(':');
    std::string_view prefix = colon == std::string_view::npos ? std::string_view() : qname.substr(0, colon);
    e.name = sanitize_utf8(colon == std::string_view::npos ? qname : qname.substr(colon + 1));
    if (auto uri = lookup(prefix); uri && !uri->empty()) e.ns = intern(*uri);
    for (auto& r : raw) {
      if (r.qname == "xmlns" || r.qname.substr(0, 6) == "xmlns:") continue;
      XmlAttribute at;
      auto ac = r.qname.find(':');
      at.name = sanitize_utf8(ac == std::string_view::npos ? r.qname : r.qname.substr(ac + 1));
      // An attribute without a prefix gets no namespace, even where a default one is declared; the
      // default applies to elements.
      if (ac != std::string_view::npos)
        if (auto uri = lookup(r.qname.substr(0, ac)); uri && !uri->empty()) at.ns = intern(*uri);
      at.value = std::move(r.value);
      e.attributes.push_back(std::move(at));
    }
    // Prefixes in Requires mean nothing once the declarations are popped, so they are replaced by
    // URIs now: with wps bound to urn:wps, "wps other" becomes "urn:wps other". e.ns has already
    // been mapped, so comparing with the one constant is enough.
    if (e.name == "Choice" && e.ns && *e.ns == kMcNs) {
      for (auto& at : e.attributes) {
        if (at.name != "Requires") continue;
        std::string joined;
        std::size_t i = 0;
        // v refers to at.value itself, so the result is gathered in joined and assigned after the
        // loop.
        const std::string& v = at.value;
        while (i < v.size()) {
          while (i < v.size() && space(v[i])) ++i;
          std::size_t b = i;
          while (i < v.size() && !space(v[i])) ++i;
          if (b == i) break;
          std::string tok = v.substr(b, i - b);
          if (auto uri = lookup(tok)) tok = map_strict_namespace(*uri);
          if (!joined.empty()) joined += ' ';
          joined += tok;
        }
        at.value = joined;
        break;
      }
    }
    if (empty) {
      decls_.resize(scope);
      // This element was not pushed, so the hook gets a path of ancestors alone, just as in
      // close_top.
      if (on_close_ && (*on_close_)(e, path_, root)) return;
      current(root).children.push_back(XmlNode{std::make_unique<XmlElement>(std::move(e)), {}});
    } else {
      open_.push_back(Open{std::move(e), std::string(qname), scope});
      // The address is taken after the move into open_, since e itself ends with this call.
      path_.push_back(&open_.back().element);
    }
  }

  std::string_view s_;
  std::size_t pos_ = 0;
  std::size_t nodes_ = 0;
  bool recovered_ = false;
  const XmlCloseHook* on_close_ = nullptr;
  // A deque keeps the open elements in place, so `path_` can point at them for the close hook.
  std::deque<Open> open_;
  std::vector<const XmlElement*> path_;
  // Holds prefix and URI, with an empty prefix for the default namespace; the innermost
  // declarations are at the end.
  std::vector<std::pair<std::string, std::string>> decls_;
  std::map<std::string, XmlNs, std::less<>> interned_;
};

// Finds the word "encoding" anywhere in the head and reads the quoted value after its '='. A
// missing sign or quote gives nothing.
std::optional<std::string> declared_encoding(std::string_view head) {
  auto p = head.find("encoding");
  if (p == std::string_view::npos) return std::nullopt;
  p += 8;
  while (p < head.size() && space(head[p])) ++p;
  if (p >= head.size() || head[p] != '=') return std::nullopt;
  ++p;
  while (p < head.size() && space(head[p])) ++p;
  if (p >= head.size() || (head[p] != '"' && head[p] != '\'')) return std::nullopt;
  char q = head[p++];
  auto e = head.find(q, p);
  if (e == std::string_view::npos) return std::nullopt;
  return std::string(head.substr(p, e - p));
}

}  // namespace

XmlElement parse_xml(std::string_view bytes) { return parse_xml(bytes, XmlCloseHook()); }

XmlElement parse_xml(std::string_view bytes, const XmlCloseHook& on_close) {
  // src may become a view of this string, so it has to live until the parser has finished.
  std::string decoded;
  std::string_view src = bytes;
  // A byte order mark takes precedence over a declared encoding, and it is cut off because the
  // parser would read it as text.
  if (bytes.size() >= 2 && (unsigned char)bytes[0] == 0xFE && (unsigned char)bytes[1] == 0xFF) {
    decoded = transcode(bytes.substr(2), "UTF-16BE");
    src = decoded;
  } else if (bytes.size() >= 2 && (unsigned char)bytes[0] == 0xFF && (unsigned char)bytes[1] == 0xFE) {
    decoded = transcode(bytes.substr(2), "UTF-16LE");
    src = decoded;
  } else if (bytes.size() >= 3 && (unsigned char)bytes[0] == 0xEF && (unsigned char)bytes[1] == 0xBB &&
             (unsigned char)bytes[2] == 0xBF) {
    src = bytes.substr(3);
  } else {
    std::string_view head = bytes.substr(0, 200);
    if (valid_utf8(head)) {
      if (auto label = declared_encoding(head)) {
        std::string l = ascii_lower(trim(*label));
        if (l != "utf-8" && l != "utf8" && !l.empty()) {
          UErrorCode err = U_ZERO_ERROR;
          // Opened just to learn whether ICU knows the label, because transcode would hide that.
          // With an unknown label the bytes are parsed as they are.
          UConverter* conv = ucnv_open(l.c_str(), &err);
          if (U_SUCCESS(err)) {
            ucnv_close(conv);
            decoded = transcode(bytes, l.c_str());
            src = decoded;
          }
        }
      }
    }
  }
  // An empty hook becomes a null pointer, so the parser tests one condition before it calls.
  return Parser(src, on_close ? &on_close : nullptr).run();
}

}  // namespace parchy
