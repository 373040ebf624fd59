/*
 * Limits what is handed to the HTML parser and interprets what a parsed page refers to.
 * snapshot_html_parse() checks size, scanned counts and estimated nesting before a Gumbo tree is
 * built, then measures the tree's real depth. The other helpers read element attributes, map a
 * reference to a file name in the page's folder, or resolve a link and compare sites through
 * site_key(). No state is kept between calls.
 */
#include "core/web/snapshot_links.h"

#include <gumbo.h>

#include <vector>

#include "core/items/url_parts.h"
#include "core/web/html_markdown.h"

namespace varo::library {

namespace {

bool is_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f'; }
bool is_alpha(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

char lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

std::string snapshot_links_trim(std::string_view s) {
  size_t a = 0, b = s.size();
  while (a < b && is_space(s[a])) ++a;
  while (b > a && is_space(s[b - 1])) --b;
  return std::string(s.substr(a, b - a));
}

// Returns -1 for a character that is not a hex digit, which the percent decoding below takes as a
// refusal.
int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  c = lower(c);
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}

}  // namespace

// One forward pass that approximates a tokenizer. Closing tags, comments and declarations count as
// tags too, and so does tag-like text inside scripts, so the count can exceed the number of
// elements.
SnapshotCounts snapshot_scan(std::string_view html) {
  SnapshotCounts n;
  const size_t size = html.size();
  size_t i = 0;
  while (i < size) {
    if (html[i] != '<' || i + 1 >= size) {
      ++i;
      continue;
    }
    const char next = html[i + 1];
    // A "<" followed by something else is plain text: "<p>a < b</p>" gives 2 tags, not 3.
    if (!is_alpha(next) && next != '/' && next != '!' && next != '?') {
      ++i;
      continue;
    }
    ++n.tags;
    i += 2;
    bool after_space = false;
    while (i < size && html[i] != '>') {
      const char c = html[i];
      if (c == '=') {
        ++i;
        while (i < size && is_space(html[i])) ++i;
        // A quoted value is jumped over whole, so a ">" or blank inside it neither ends the tag
        // nor counts as a name. Without a closing quote the scan runs to the end of the input.
        if (i < size && (html[i] == '"' || html[i] == '\'')) {
          const size_t close = html.find(html[i], i + 1);
          i = close == std::string_view::npos ? size : close + 1;
        }
        after_space = false;
        continue;
      }
      if (is_space(c)) {
        after_space = true;
      } else {
        // A name is counted at its first character after white space. The "/" of "<img / >" is no
        // name, and "=" clears the flag, so "src = x" counts once.
        if (after_space && c != '/') ++n.attributes;
        after_space = false;
      }
      ++i;
    }
  }
  return n;
}

// Walks with its own stack instead of recursion, so a very deep tree cannot exhaust the call
// stack. A null root gives 0.
uint64_t html_depth(const meta::HtmlNode* root) {
  if (!root) return 0;
  uint64_t deepest = 0;
  std::vector<std::pair<const GumboNode*, uint64_t>> stack{{root, 1}};
  while (!stack.empty()) {
    auto [node, depth] = stack.back();
    stack.pop_back();
    deepest = std::max(deepest, depth);
    // Gumbo keeps node data in a union; v.element may be read for these two types alone.
    if (node->type != GUMBO_NODE_ELEMENT && node->type != GUMBO_NODE_TEMPLATE) continue;
    const GumboVector& kids = node->v.element.children;
    for (unsigned k = 0; k < kids.length; ++k) {
      const auto* child = static_cast<const GumboNode*>(kids.data[k]);
      if (child->type == GUMBO_NODE_ELEMENT || child->type == GUMBO_NODE_TEMPLATE)
        stack.emplace_back(child, depth + 1);
    }
  }
  return deepest;
}

// Checks run from cheapest to dearest: the size, a linear scan, the nesting estimate, and the tree
// last. The limits are inclusive, so exactly kSnapshotMaxBytes passes and one byte more is
// refused.
SnapshotParse snapshot_html_parse(std::string_view html) {
  if (html.size() > kSnapshotMaxBytes) return SnapshotRefusal::TooLarge;
  const auto counts = snapshot_scan(html);
  if (counts.tags > kSnapshotMaxTags) return SnapshotRefusal::TooManyTags;
  if (counts.attributes > kSnapshotMaxAttributes) return SnapshotRefusal::TooManyAttributes;
  // Past this the tree builder slows down badly; such a page is surely too deep.
  if (html_nesting_estimate(html) > kMaxTagNesting) return SnapshotRefusal::TooDeep;
  auto doc = std::make_unique<meta::HtmlDoc>(html);
  // The exact depth is known once the tree exists, including elements the parser adds itself, such
  // as html and body.
  if (html_depth(doc->root()) > kSnapshotMaxDepth) return SnapshotRefusal::TooDeep;
  return doc;
}

std::unique_ptr<meta::HtmlDoc> html_parse_text(std::string_view text) {
  return std::make_unique<meta::HtmlDoc>(text);
}

// Names are compared exactly, case included. An attribute with an empty value gives an empty
// string, which differs from nullopt for a missing one.
std::optional<std::string> element_attr(const meta::HtmlNode* el, std::string_view name) {
  if (!el || el->type != GUMBO_NODE_ELEMENT) return std::nullopt;
  const GumboVector& attrs = el->v.element.attributes;
  for (unsigned k = 0; k < attrs.length; ++k) {
    const auto* a = static_cast<const GumboAttribute*>(attrs.data[k]);
    if (name == a->name) return std::string(a->value);
  }
  return std::nullopt;
}

// Compares whole tokens, so "alternate stylesheets" does not match.
bool rel_has_stylesheet(std::string_view rel) {
  size_t i = 0;
  while (i < rel.size()) {
    while (i < rel.size() && is_space(rel[i])) ++i;
    size_t j = i;
    while (j < rel.size() && !is_space(rel[j])) ++j;
    std::string token;
    for (size_t k = i; k < j; ++k) token += lower(rel[k]);
    if (token == "stylesheet") return true;
    i = j;
  }
  return false;
}

std::optional<std::pair<fs::path, bool>> snapshot_resource_path(const fs::path& folder,
                                                                std::string_view ref) {
  // The query and fragment go before decoding, so an encoded "%3F" or "%23" stays part of the file
  // name.
  const size_t cut = ref.find_first_of("?#");
  std::string rest = snapshot_links_trim(ref.substr(0, cut));
  if (rest.rfind("./", 0) == 0) rest.erase(0, 2);
  if (rest.empty() || rest.find(':') != std::string::npos || rest[0] == '/' || rest[0] == '\\')
    return std::nullopt;
  std::string name;
  for (size_t i = 0; i < rest.size(); ++i) {
    if (rest[i] != '%') {
      name += rest[i];
      continue;
    }
    if (i + 1 >= rest.size()) {
      name += '%';  // a lone "%" at the end stays
      continue;
    }
    // One digit left after "%" makes lo -1, so "a%2" is refused, while "%20" gives 2 * 16 + 0 =
    // 32, a blank.
    const int hi = hex_value(rest[i + 1]), lo = i + 2 < rest.size() ? hex_value(rest[i + 2]) : -1;
    if (hi < 0 || lo < 0) return std::nullopt;
    name += static_cast<char>(hi * 16 + lo);
    i += 2;
  }
  // This must follow decoding: "sub%2Fx.png" and "%2e%2e" show their separator or dots only now.
  if (name.find('/') != std::string::npos || name.find('\\') != std::string::npos || name == "." ||
      name == "..")
    return std::nullopt;
  const fs::path p = folder / name;
  std::error_code ec;
  // symlink_status() does not follow links, so a symbolic link reports false, as do a folder and a
  // missing file. The path is still returned.
  return std::make_pair(p, fs::is_regular_file(fs::symlink_status(p, ec)));
}

std::optional<std::string> image_mime_by_ext(const fs::path& path) {
  std::string ext = path.extension().string();
  for (auto& c : ext) c = lower(c);
  if (ext == ".png") return "image/png";
  if (ext == ".jpg" || ext == ".jpeg") return "image/jpeg";
  if (ext == ".gif") return "image/gif";
  if (ext == ".webp") return "image/webp";
  return std::nullopt;
}

std::string site_key(std::string_view address) {
  auto u = items::url_parse(address);
  std::string host = u ? u->host : std::string();
  for (auto& c : host) c = lower(c);
  while (!host.empty() && host.back() == '.') host.pop_back();
  if (host.rfind("www.", 0) == 0) host.erase(0, 4);
  return host;
}

std::optional<std::string> same_site_link(std::string_view candidate, std::string_view page) {
  const std::string text = snapshot_links_trim(candidate);
  if (text.empty() || text.size() > 4096) return std::nullopt;
  auto base = items::url_parse(page);
  if (!base) return std::nullopt;
  auto u = items::url_join(*base, text);
  if (!u || (u->scheme != "http" && u->scheme != "https") || u->host.empty()) return std::nullopt;
  u->fragment.reset();
  const std::string resolved = u->text();
  // Two addresses without a usable host would both have the key "" and seem equal, hence the
  // separate check for empty. Schemes are not compared: an http link on an https page passes.
  if (site_key(resolved) != site_key(page) || site_key(page).empty()) return std::nullopt;
  return resolved;
}

}  // namespace varo::library
