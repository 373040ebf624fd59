/*
 * Turns a page into metadata sources: lowercased meta name and value pairs, and a flat list of
 * JSON-LD nodes. It also offers lookups over the pairs and resolves links against the page
 * address. The pairs keep document order, so single-value lookups return the earliest match, and
 * callers must pass keys in lower case.
 */
#include "core/meta/page.h"

#include <nlohmann/json.hpp>

#include "core/items/text_util.h"

namespace varo::meta {

using items::ascii_lower;
using items::trim_ws;
using nlohmann::json;

namespace {

// Makes a single pass, so "&amp;lt;" becomes "&lt;" and is not decoded again. Unknown or malformed
// entities stay as written.
std::string decode_entities(std::string_view s) {
  std::string out;
  for (size_t i = 0; i < s.size(); ++i) {
    if (s[i] != '&') {
      out += s[i];
      continue;
    }
    auto semi = s.find(';', i);
    // A real entity is short, so a semicolon more than 10 bytes away is taken as ordinary
    // punctuation and the '&' as a literal character.
    if (semi == std::string_view::npos || semi - i > 10) {
      out += s[i];
      continue;
    }
    std::string_view ent = s.substr(i + 1, semi - i - 1);
    std::optional<char32_t> cp;
    if (ent == "amp")
      cp = '&';
    else if (ent == "lt")
      cp = '<';
    else if (ent == "gt")
      cp = '>';
    else if (ent == "quot")
      cp = '"';
    else if (ent == "apos")
      cp = '\'';
    else if (ent == "nbsp")
      cp = 0xA0;
    else if (ent.size() > 1 && ent[0] == '#') {
      try {
        // "&#x27;" and "&#39;" both give code point 39, the apostrophe.
        unsigned long v = (ent[1] == 'x' || ent[1] == 'X')
                              ? std::stoul(std::string(ent.substr(2)), nullptr, 16)
                              : std::stoul(std::string(ent.substr(1)));
        if (v > 0 && v <= 0x10FFFF) cp = static_cast<char32_t>(v);
      } catch (...) {
        // Not a number: the entity is kept as written.
      }
    }
    if (!cp) {
      out += s[i];
      continue;
    }
    items::utf8_append(out, *cp);
    i = semi;
  }
  return out;
}

void decode_strings(json& v) {
  if (v.is_string())
    v = decode_entities(v.get<std::string>());
  else if (v.is_array() || v.is_object())
    for (auto& e : v) decode_strings(e);
}

constexpr int kMaxJsonLdDepth = 256;

// Collects top-level objects from nested arrays and "@graph" containers. An object with "@graph"
// contributes only the graph's members, not itself. The depth and count limits cut off the rest
// without an error.
void flatten(const json& v, int depth, std::vector<json>& out) {
  if (depth > 8 || out.size() >= 256) return;
  if (v.is_array()) {
    for (const auto& e : v) flatten(e, depth + 1, out);
  } else if (v.is_object()) {
    if (auto g = v.find("@graph"); g != v.end())
      flatten(*g, depth + 1, out);
    else
      out.push_back(v);
  }
}

}  // namespace

PageMetaTags html_meta_tags(std::string_view html) {
  PageMetaTags t;
  t.doc = std::make_shared<HtmlDoc>(html);
  for (const HtmlNode* el : t.doc->select("meta[content]", 2000)) {
    // The selector asks for a content attribute, so the lookup always has a value to dereference.
    std::string content(trim_ws(*html_attr(el, "content")));
    if (content.empty()) continue;
    // An element carrying both attributes adds one pair for each.
    for (std::string_view a : {"name", "property"}) {
      auto v = html_attr(el, a);
      if (!v) continue;
      std::string key = ascii_lower(trim_ws(*v));
      if (!key.empty()) t.pairs.push_back({key, content});
    }
  }
  return t;
}

std::vector<json> html_jsonld_blocks(const HtmlDoc& doc) {
  std::vector<json> nodes;
  for (const HtmlNode* el : doc.select("script[type=\"application/ld+json\"]", 32)) {
    std::string text = html_text(el);
    if (text.size() > 512 * 1024) continue;
    // JSON forbids raw line breaks and tabs inside strings, and one would make the whole block
    // fail to parse. Between tokens a space means the same.
    for (auto& c : text)
      if (c == '\n' || c == '\r' || c == '\t') c = ' ';
    std::string_view t = trim_ws(text);
    while (!t.empty() && t.back() == ';') t = trim_ws(t.substr(0, t.size() - 1));
    // Readers of the block walk it recursively; data nested deeper than any
    // real description is not read at all.
    bool too_deep = false;
    // Parses without exceptions; malformed text gives a discarded value. Rejecting an element in
    // the callback may still leave a partial result, hence the separate too_deep flag.
    json v = json::parse(
        t,
        [&too_deep](int depth, json::parse_event_t, json&) {
          if (depth > kMaxJsonLdDepth) too_deep = true;
          return !too_deep;
        },
        false);
    if (too_deep || v.is_discarded()) continue;
    auto cls = html_attr(el, "class");
    // Entities are decoded after parsing, because a decoded "&quot;" in the raw text would end a
    // JSON string early. Other blocks keep their entities.
    if (cls && cls->find("yoast-schema-graph") != std::string_view::npos) decode_strings(v);
    flatten(v, 0, nodes);
    if (nodes.size() >= 256) break;
  }
  if (nodes.size() > 256) nodes.resize(256);
  return nodes;
}

std::optional<items::UrlParts> url_resolve_page(std::string_view link, const items::UrlParts& page) {
  std::string_view t = trim_ws(link);
  if (t.empty() || t.size() > 4096) return std::nullopt;
  auto u = items::url_join(page, t);
  // Links such as "mailto:" have no page to fetch and are refused. The fragment is dropped below,
  // so links to different places on one page resolve alike.
  if (!u || (u->scheme != "http" && u->scheme != "https") || u->host.empty()) return std::nullopt;
  u->fragment.reset();
  return u;
}

std::string url_site_key(const items::UrlParts& url) {
  std::string h = ascii_lower(url.host);
  while (!h.empty() && h.back() == '.') h.pop_back();
  if (h.rfind("www.", 0) == 0) h.erase(0, 4);
  return h;
}

std::optional<std::string> url_same_site(std::string_view link, const items::UrlParts& page) {
  auto u = url_resolve_page(link, page);
  if (!u || url_site_key(*u) != url_site_key(page)) return std::nullopt;
  return u->text();
}

std::optional<std::string> meta_value(const PageMetaTags& t, std::string_view key) {
  for (const auto& p : t.pairs)
    if (p.key == key) return p.value;
  return std::nullopt;
}

std::vector<std::string> meta_values(const PageMetaTags& t, std::string_view key) {
  std::vector<std::string> out;
  for (const auto& p : t.pairs)
    if (p.key == key) out.push_back(p.value);
  return out;
}

std::optional<std::string> meta_value_trimmed(const PageMetaTags& t, std::string_view key) {
  auto v = meta_value(t, key);
  if (!v) return std::nullopt;
  std::string s(trim_ws(*v));
  if (s.empty()) return std::nullopt;
  return s;
}

bool meta_has_prefix(const PageMetaTags& t, std::string_view prefix) {
  for (const auto& p : t.pairs)
    if (p.key.rfind(prefix, 0) == 0) return true;
  return false;
}

// Results are grouped by prefix, not by place in the page, so dc_value prefers "dc.title" even
// when "dcterms.title" comes earlier.
std::vector<std::string> dc_values(const PageMetaTags& t, std::string_view term) {
  std::vector<std::string> out;
  for (std::string_view prefix : {"dc.", "dc:", "dcterms.", "dcterms:"})
    for (auto& v : meta_values(t, std::string(prefix) + std::string(term))) out.push_back(std::move(v));
  return out;
}

std::optional<std::string> dc_value(const PageMetaTags& t, std::string_view term) {
  auto v = dc_values(t, term);
  if (v.empty()) return std::nullopt;
  return v.front();
}

// The name must end the value or be followed by '/' or a space: "foo" matches "Foo 6.4" and
// "foo/2" but not "Foobar".
bool generator_is(const PageMetaTags& t, std::string_view name) {
  for (const auto& p : t.pairs) {
    if (p.key != "generator") continue;
    std::string_view c = items::trim_ws_start(p.value);
    if (c.size() < name.size() || !items::ascii_iequals(c.substr(0, name.size()), name)) continue;
    if (c.size() == name.size()) return true;
    size_t i = name.size();
    // Decodes a whole code point so that a non-ASCII space also counts as a boundary.
    char32_t next = items::utf8_next(c, i);
    if (next == '/' || items::is_unicode_space(next)) return true;
  }
  return false;
}

}  // namespace varo::meta
