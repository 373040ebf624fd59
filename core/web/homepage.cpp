/*
 * Extracts from homepage HTML what site discovery can go on. `homepage_hints` takes the first
 * usable feed link and matches the generator tag against fixed tables, leaving empty what it
 * cannot find. `homepage_links` resolves anchors against the base address, drops those of another
 * origin or with a non-content path, and rewrites the rest to one form so that duplicates fall
 * together. The two are independent and share no state beyond constant tables.
 */
#include "core/web/homepage.h"

#include <unicode/unistr.h>

#include <set>

#include "core/error/error.h"
#include "core/items/url_parts.h"
#include "core/meta/html_doc.h"
#include "core/web/html_scan.h"
#include "core/web/page_html.h"

namespace varo {

namespace {

// Full Unicode lower-casing through ICU, which replaces malformed UTF-8 instead of failing.
std::string unicode_lower(std::string_view s) {
  std::string out;
  icu::UnicodeString::fromUTF8(icu::StringPiece(s.data(), static_cast<int32_t>(s.size())))
      .toLower()
      .toUTF8String(out);
  return out;
}

std::string effective_port(const items::UrlParts& u) {
  if (!u.port.empty()) return u.port;
  return u.scheme == "https" ? "443" : u.scheme == "http" ? "80" : "";
}

// "utm_" and "mc_" are prefixes, the other names must match in full: "ref" is dropped but
// "reference" stays.
bool tracking_key(const std::string& key) {
  const std::string k = ascii_lower(key);
  return k.rfind("utm_", 0) == 0 || k.rfind("mc_", 0) == 0 || k == "ref" || k == "fbclid" || k == "gclid" ||
         k == "spm";
}

// Form encoding of names and values, byte by byte: "a b&c" becomes "a+b%26c", and a two-byte
// character becomes two "%XX" groups.
std::string form_encode(std::string_view s) {
  static const char* hex = "0123456789ABCDEF";
  std::string out;
  for (char ch : s) {
    // Needed because `char` may be signed: a byte above 127 would otherwise give a negative index
    // into `hex`.
    const auto c = static_cast<unsigned char>(ch);
    if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '*' || c == '-' ||
        c == '.' || c == '_') {
      out += ch;
    } else if (c == ' ') {
      out += '+';
    } else {
      out += '%';
      out += hex[c >> 4];
      out += hex[c & 15];
    }
  }
  return out;
}

// Expects a path already in lower case, since the comparisons are exact.
bool excluded_path(const std::string& path) {
  static const char* const prefixes[] = {
      "/login", "/signup",   "/register", "/signin",     "/logout", "/about", "/contact", "/privacy",
      "/terms", "/feedback", "/category", "/categories", "/tag",    "/tags",  "/archive", "/archives",
      "/feed",  "/feeds",    "/rss",      "/sitemap",    "/search", "/cart",  "/checkout"};
  for (const char* p : prefixes) {
    // A prefix counts only as a whole segment: "/tags" and "/tags/x" are excluded, "/tagline" is
    // not.
    const std::string_view prefix(p);
    if (path == prefix ||
        (path.rfind(prefix, 0) == 0 && path.size() > prefix.size() && path[prefix.size()] == '/'))
      return true;
  }
  if (path.ends_with(".xml") || path.ends_with(".atom") || path.ends_with(".rss")) return true;
  // JSON is excluded only when the path also hints at a feed or site map, so "/feed.json" goes and
  // "/data.json" stays.
  if (path.ends_with(".json"))
    for (const char* w : {"feed", "rss", "sitemap", "atom"})
      if (path.find(w) != std::string::npos) return true;
  return false;
}

}  // namespace

// The first key in the table found anywhere in the value wins, regardless of its position in the
// text: "hexo 7 and vitepress" gives Hexo. The keys are lower case, so the value has to be as
// well.
std::optional<std::string> generator_name(std::string_view g) {
  static const std::pair<const char*, const char*> names[] = {
      {"wordpress", "WordPress"}, {"ghost", "Ghost"},         {"jekyll", "Jekyll"},
      {"hugo", "Hugo"},           {"hexo", "Hexo"},           {"docusaurus", "Docusaurus"},
      {"pelican", "Pelican"},     {"blogger", "Blogger"},     {"typecho", "Typecho"},
      {"halo", "Halo"},           {"zola", "Zola"},           {"eleventy", "Eleventy"},
      {"11ty", "Eleventy"},       {"astro", "Astro"},         {"gatsby", "Gatsby"},
      {"mintlify", "Mintlify"},   {"vitepress", "VitePress"}, {"gitbook", "GitBook"}};
  for (const auto& [key, name] : names)
    if (g.find(key) != std::string_view::npos) return std::string(name);
  return std::nullopt;
}

GeneratorPaths generator_paths(std::string_view g) {
  GeneratorPaths p;
  static const std::pair<const char*, const char*> feeds[] = {{"wordpress", "/?feed=rss2"},
                                                              {"typecho", "/feed/atom/"},
                                                              {"blogger", "/feeds/posts/default?alt=rss"},
                                                              {"docusaurus", "/blog/atom.xml"}};
  for (const auto& [key, path] : feeds)
    if (g.find(key) != std::string_view::npos) {
      p.feed_paths.emplace_back(path);
      // Stops at the first match, which keeps the list at one feed path at most.
      break;
    }
  if (g.find("wordpress") != std::string_view::npos) p.sitemap_paths.emplace_back("/wp-sitemap.xml");
  return p;
}

HomepageHints homepage_hints(std::string_view html, const std::string& origin) {
  HomepageHints h;
  meta::HtmlDoc doc(html);
  const auto origin_url = items::url_parse(origin);
  // The type filter leaves out alternates such as "text/html", which often point to translations.
  // The loop ends at the first link that yields an address.
  for (const meta::HtmlNode* link :
       doc.select("link[rel=\"alternate\"][type*=\"rss\"], link[rel=\"alternate\"][type*=\"atom\"], "
                  "link[rel=\"alternate\"][type*=\"xml\"]")) {
    const auto href = meta::html_attr(link, "href");
    if (!href) continue;
    std::string candidate;
    // An absolute address is taken as written. Others are joined to the origin, so
    // "//blog.example.com/feed/" takes its scheme from there; if the origin does not parse, they
    // are passed over and the generator is still read.
    if (href->rfind("http", 0) == 0) {
      candidate = std::string(*href);
    } else if (origin_url) {
      if (auto joined = items::url_join(*origin_url, html_trim(*href))) candidate = joined->text();
    }
    if (!candidate.empty()) {
      h.feed_url = candidate;
      break;
    }
  }
  if (const meta::HtmlNode* gen = doc.first("meta[name=\"generator\"]"))
    if (const auto content = meta::html_attr(gen, "content")) {
      const std::string g = unicode_lower(*content);
      h.platform = generator_name(g);
      GeneratorPaths paths = generator_paths(g);
      h.feed_paths = std::move(paths.feed_paths);
      h.sitemap_paths = std::move(paths.sitemap_paths);
    }
  return h;
}

std::vector<DiscoveredPage> homepage_links(std::string_view html, const std::string& base_text,
                                           std::size_t limit) {
  const auto base = items::url_parse(base_text);
  // Without a usable base no link could be resolved or compared, so this is an error rather than
  // an empty list.
  if (!base || base->host.empty()) throw Error("origin 解析失败: " + base_text);
  std::vector<DiscoveredPage> out;
  std::set<std::string> seen;
  meta::HtmlDoc doc(html);
  for (const meta::HtmlNode* a : doc.select("a[href]")) {
    const std::string href(html_trim(meta::html_attr(a, "href").value_or("")));
    if (href.empty() || href[0] == '#') continue;
    auto u = items::url_join(*base, href);
    // The scheme is tested after joining, which is where "mailto:" and similar links drop out.
    if (!u || (u->scheme != "http" && u->scheme != "https")) continue;
    // Scheme, host and port must all agree, so a subdomain, or an http link on an https site, is
    // another origin.
    if (u->scheme != base->scheme || u->host != base->host || effective_port(*u) != effective_port(*base))
      continue;
    // The lower-cased copy serves the path tests alone; the address returned keeps its own case.
    const std::string path = ascii_lower(u->path);
    if (excluded_path(path) || path == "/" || path.empty()) continue;
    const std::string title(html_trim(html_visible_text(a)));
    // Counts characters, not bytes: "文章" passes with two, while the single "»" does not although
    // it takes two bytes.
    if (utf8_length(title) < 2) continue;
    // The fragment and tracking parameters have to go before the duplicate check below, or
    // variants of one page would be listed separately.
    u->fragment.reset();
    std::string query;
    // The query is rebuilt from the pairs that are kept, in their order: "id=5&utm_medium=y&ref=z"
    // becomes "id=5".
    for (const auto& [k, v] : u->query_pairs())
      if (!tracking_key(k)) query += (query.empty() ? "" : "&") + form_encode(k) + "=" + form_encode(v);
    // No query at all, rather than an empty one, so that "/post/1?utm_source=x" comes out equal to
    // "/post/1".
    u->query = query.empty() ? std::nullopt : std::optional(query);
    const std::string url = u->text();
    // The first link to an address supplies its title; later ones are ignored.
    if (!seen.insert(url).second) continue;
    out.push_back({url, title, std::nullopt});
    if (out.size() >= limit) break;
  }
  return out;
}

}  // namespace varo
