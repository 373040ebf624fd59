/*
 * Turns Bitbucket and Weibo addresses and page fragments into plain values for the web adapters.
 * The Bitbucket half recognises a source view and rewrites it to the raw file's address. The Weibo
 * half reads a quoted post: weibo_quoted_post picks the first usable candidate, weibo_user_id gets
 * the author from the link, weibo_after_colon cuts off what precedes the post, render builds its
 * text and HTML side by side, and weibo_time_read normalises the date. What cannot be read comes
 * back as nullopt or an empty value rather than as an exception. The nodes passed around are
 * borrowed from the parsed page, which must outlive these calls.
 */
#include "core/web/adapter_pieces.h"

#include <gumbo.h>
#include <re2/re2.h>

#include <cstdlib>

#include "core/items/url_parts.h"
#include "core/text/xml_escape.h"

namespace varo {

namespace {

bool is_digits(std::string_view s) {
  if (s.empty()) return false;
  for (char c : s)
    if (c < '0' || c > '9') return false;
  return true;
}

bool is_handle(std::string_view s) {
  if (s.empty()) return false;
  for (char c : s)
    if (!((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_'))
      return false;
  return true;
}

std::string trimmed(std::string_view s) {
  const auto b = s.find_first_not_of(" \t\r\n\f\v");
  if (b == std::string_view::npos) return {};
  const auto e = s.find_last_not_of(" \t\r\n\f\v");
  return std::string(s.substr(b, e - b + 1));
}

// Matches a part of the whole attribute, so "_colon_" is found inside a longer class name;
// class_word below wants the complete word.
bool class_has(const meta::HtmlNode* el, std::string_view word_part) {
  const auto c = meta::html_attr(el, "class");
  return c && c->find(word_part) != std::string_view::npos;
}

// Splits on spaces only: "a expand" contains the word "expand", "expanded" does not.
bool class_word(const meta::HtmlNode* el, std::string_view word) {
  const auto c = meta::html_attr(el, "class");
  if (!c) return false;
  std::size_t i = 0;
  while (i < c->size()) {
    while (i < c->size() && (*c)[i] == ' ') ++i;
    std::size_t j = i;
    while (j < c->size() && (*c)[j] != ' ') ++j;
    if (c->substr(i, j - i) == word) return true;
    i = j;
  }
  return false;
}

// The post renderer: line breaks, links as anchors with their target,
// pictures by their alt text, the "expand" toggles left out.
void render(const meta::HtmlNode* node, std::string& text, std::string& html) {
  const GumboNode* n = node;
  // The same characters go to both outputs, raw into `text` and escaped into `html`, so markup in
  // a post's text stays text.
  if (n->type == GUMBO_NODE_TEXT || n->type == GUMBO_NODE_WHITESPACE || n->type == GUMBO_NODE_CDATA) {
    text += n->v.text.text;
    html += xml_escape(n->v.text.text);
    return;
  }
  // Comments and other nodes that are neither text nor elements add nothing.
  if (n->type != GUMBO_NODE_ELEMENT) return;
  const std::string_view tag = meta::html_tag(node);
  if (tag == "br") {
    text += "\n";
    html += "<br>";
    return;
  }
  if (tag == "img") {
    const std::string alt(meta::html_attr(node, "alt").value_or(""));
    text += alt;
    html += xml_escape(alt);
    return;
  }
  if (tag == "script" || tag == "style") return;
  if (tag == "span" && class_word(node, "expand")) return;
  const bool link = tag == "a";
  if (link) html += "<a href=\"" + xml_escape(meta::html_attr(node, "href").value_or("")) + "\">";
  // Tags not handled above are dropped but their children are kept: "<b>a<br>c</b>" gives text
  // "a", newline, "c" and html "a<br>c". Both strings are appended to, so one call after another
  // continues the same post.
  const GumboVector& kids = n->v.element.children;
  for (unsigned i = 0; i < kids.length; ++i) render(static_cast<const GumboNode*>(kids.data[i]), text, html);
  if (link) html += "</a>";
}

// Unlike render, this adds no newline for "br" and no alt text; it joins the raw text nodes in
// document order.
void text_nodes(const GumboNode* n, std::string& out) {
  if (n->type == GUMBO_NODE_TEXT || n->type == GUMBO_NODE_WHITESPACE) {
    out += n->v.text.text;
    return;
  }
  if (n->type != GUMBO_NODE_ELEMENT) return;
  const GumboVector& kids = n->v.element.children;
  for (unsigned i = 0; i < kids.length; ++i) text_nodes(static_cast<const GumboNode*>(kids.data[i]), out);
}

}  // namespace

// A wider test than bitbucket_raw_url makes: "/src/" may stand anywhere in the path, so
// "/a/b/c/src/x" matches here and still has no raw address.
bool bitbucket_matches(const std::string& url) {
  const auto parts = items::url_parse(url);
  return parts && items::host_norm(parts->host) == kBitbucketWebHost &&
         parts->path.find("/src/") != std::string::npos;
}

// Exactly two path segments must precede "/src/": "/team/repo/src/main/a.txt" splits into
// "/team/repo" and "main/a.txt" and becomes "/team/repo/raw/main/a.txt". The host is not checked
// here but replaced by the fixed one, so the caller has to test it first with bitbucket_matches.
std::optional<std::string> bitbucket_raw_url(const std::string& url) {
  static const RE2 source_view(R"(^(/[^/]+/[^/]+)/src/(.+)$)");
  if (!source_view.ok()) std::abort();  // a fixed pattern: failing here is a build fault
  const auto parts = items::url_parse(url);
  if (!parts) return std::nullopt;
  std::string repo, rest;
  if (!RE2::FullMatch(parts->path, source_view, &repo, &rest)) return std::nullopt;
  return "https://" + std::string(kBitbucketWebHost) + repo + "/raw/" + rest;
}

std::optional<std::string> weibo_user_id(std::optional<std::string_view> href) {
  if (!href) return std::nullopt;
  // The site's root serves as base, so a relative link such as "/u/123" can be resolved before its
  // host is compared.
  const auto origin = items::url_parse("https://" + std::string(kWeiboWebHost) + "/");
  if (!origin) return std::nullopt;
  const auto target = items::url_join(*origin, *href);
  if (!target) return std::nullopt;
  const std::string host = items::host_norm(target->host);
  if (host != kWeiboWebHost && host != "www." + std::string(kWeiboWebHost)) return std::nullopt;
  std::vector<std::string_view> segs;
  // `path` and the segments are views into `target`, so the result is copied into a string before
  // returning.
  std::string_view path = target->path;
  std::size_t i = 0;
  while (i <= path.size()) {
    const auto j = path.find('/', i);
    const std::string_view seg = path.substr(i, j == std::string_view::npos ? std::string_view::npos : j - i);
    // Empty segments are dropped, so "/u/123/" gives "u" and "123" like "/u/123".
    if (!seg.empty()) segs.push_back(seg);
    if (j == std::string_view::npos) break;
    i = j + 1;
  }
  if (segs.size() == 1) {
    // These single words are refused although they have the form of a handle. Another one such as
    // "/some_name" is returned as the id.
    static const char* const reserved[] = {"u", "n", "p", "detail", "status", "home"};
    for (const char* r : reserved)
      if (segs[0] == r) return std::nullopt;
    if (!is_handle(segs[0])) return std::nullopt;
    return std::string(segs[0]);
  }
  // The two-segment form needs digits: "/u/123" gives "123", while "/u/abc" and "/p/123" give
  // nothing.
  if (segs.size() == 2 && segs[0] == "u" && is_digits(segs[1])) return std::string(segs[1]);
  return std::nullopt;
}

// The result starts with the matching element itself and runs to the end of the list. Only the
// given nodes are tested, not their descendants, and without a match the result is empty.
std::vector<const meta::HtmlNode*> weibo_after_colon(const std::vector<const meta::HtmlNode*>& nodes) {
  std::vector<const meta::HtmlNode*> out;
  bool passing = false;
  for (const meta::HtmlNode* n : nodes) {
    if (!passing && n->type == GUMBO_NODE_ELEMENT && class_has(n, "_colon_")) passing = true;
    if (passing) out.push_back(n);
  }
  return out;
}

// Both patterns are tied to the start but not to the end, so text after the minutes is ignored:
// "23-05-01 08:30 abc" becomes "2023-05-01 08:30". Two-digit years are put in the 2000s. Only the
// shape is checked, not the range of month or hour, and a date without a year gives nullopt.
std::optional<std::string> weibo_time_read(std::string_view text) {
  const std::string t = trimmed(text);
  static const RE2 short_form(R"(^(\d{2})-(\d{2})-(\d{2}) (\d{2}):(\d{2}))");
  static const RE2 long_form(R"(^(\d{4})-(\d{2})-(\d{2}) (\d{2}):(\d{2}))");
  std::string y, mo, d, h, mi;
  if (RE2::PartialMatch(t, long_form, &y, &mo, &d, &h, &mi))
    return y + "-" + mo + "-" + d + " " + h + ":" + mi;
  if (RE2::PartialMatch(t, short_form, &y, &mo, &d, &h, &mi))
    return "20" + y + "-" + mo + "-" + d + " " + h + ":" + mi;
  return std::nullopt;
}

// A candidate without a ".text" element, a usercard link or an author name is passed over, and the
// first complete one wins. Id and time are optional: a post is returned without them.
std::optional<WeiboPost> weibo_quoted_post(const std::vector<const meta::HtmlNode*>& candidates) {
  for (const meta::HtmlNode* el : candidates) {
    const auto text_el = meta::html_select_in(el, ".text", 1);
    if (text_el.empty()) continue;
    const auto links = meta::html_select_in(text_el[0], "a[usercard]", 1);
    if (links.empty()) continue;
    WeiboPost post;
    post.author_id = weibo_user_id(meta::html_attr(links[0], "href"));
    if (!post.author_id) {
      // When the link's address yields no id, the usercard value stands in, but only if it is all
      // digits.
      const auto card = meta::html_attr(links[0], "usercard");
      if (card && is_digits(*card)) post.author_id = std::string(*card);
    }
    post.author_name = trimmed(meta::html_text(links[0]));
    if (post.author_name.empty()) continue;
    std::vector<const meta::HtmlNode*> nodes;
    // The cast to an element's children relies on the selector: a match for ".text" has a class,
    // so it is an element.
    const GumboVector& kids = static_cast<const GumboNode*>(text_el[0])->v.element.children;
    for (unsigned i = 0; i < kids.length; ++i) nodes.push_back(static_cast<const GumboNode*>(kids.data[i]));
    for (const meta::HtmlNode* n : weibo_after_colon(nodes)) render(n, post.text, post.html);
    // Trimmed only after all nodes are rendered, so that spaces between nodes survive. Without a
    // colon element both strings are empty and the post is still returned.
    post.text = trimmed(post.text);
    post.html = trimmed(post.html);
    const auto info = meta::html_select_in(el, ".info", 1);
    if (!info.empty()) {
      std::string joined;
      // The pieces are joined before reading, because the date may be spread over several text
      // nodes.
      text_nodes(info[0], joined);
      post.time = weibo_time_read(joined);
    }
    return post;
  }
  return std::nullopt;
}

}  // namespace varo
