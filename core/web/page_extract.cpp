#include "core/web/page_extract.h"

#include <gumbo.h>
#include <re2/re2.h>
#include <spdlog/spdlog.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <map>
#include <nlohmann/json.hpp>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "core/items/text_util.h"
#include "core/meta/html_doc.h"
#include "core/web/html_markdown.h"
#include "core/web/html_scan.h"
#include "core/web/page_html.h"
#include "libs/textkit/utf8.h"

namespace varo {

namespace {

using meta::HtmlDoc;
using meta::HtmlNode;

std::size_t count_of(std::string_view text, std::string_view needle) {
  std::size_t n = 0;
  for (auto at = text.find(needle); at != std::string_view::npos; at = text.find(needle, at + needle.size()))
    ++n;
  return n;
}

std::size_t floor_sub(std::size_t a, std::size_t b) { return a > b ? a - b : 0; }

bool json_like(std::string_view html) {
  auto t = html_trim(html);
  return !t.empty() && (t.front() == '{' || t.front() == '[');
}

const GumboVector* kids_of(const GumboNode* n) {
  if (n->type == GUMBO_NODE_DOCUMENT) return &n->v.document.children;
  if (n->type == GUMBO_NODE_ELEMENT || n->type == GUMBO_NODE_TEMPLATE) return &n->v.element.children;
  return nullptr;
}

bool page_extract_is_element(const GumboNode* n) {
  return n->type == GUMBO_NODE_ELEMENT || n->type == GUMBO_NODE_TEMPLATE;
}

template <typename F>
void each_element(const GumboNode* n, F&& f) {
  const GumboVector* kids = kids_of(n);
  if (!kids) return;
  for (unsigned i = 0; i < kids->length; ++i) {
    const auto* k = static_cast<const GumboNode*>(kids->data[i]);
    if (!page_extract_is_element(k)) continue;
    if (f(k)) each_element(k, f);
  }
}

const GumboNode* document_of(const HtmlDoc& doc) { return doc.root()->parent; }

std::string_view tag(const GumboNode* n) { return meta::html_tag(n); }

bool has_ancestor(const GumboNode* n, std::string_view name, const GumboNode* stop = nullptr) {
  for (const GumboNode* p = n->parent; p && p != stop; p = p->parent)
    if (page_extract_is_element(p) && tag(p) == name) return true;
  return false;
}

// ---- WeChat articles ----

std::size_t visible_non_space_chars(const GumboNode* n) {
  std::size_t count = 0;
  if (n->type == GUMBO_NODE_TEXT || n->type == GUMBO_NODE_CDATA) {
    std::string_view t = n->v.text.text;
    std::size_t i = 0;
    while (i < t.size()) {
      const std::size_t len = textkit::utf8_step(t, i);
      if (len > 1 || !html_space(t[i])) {
        // U+00A0, U+3000 and the other Unicode spaces do not count either.
        std::string_view ch = t.substr(i, len);
        if (ch != "\xC2\xA0" && ch != "\xE3\x80\x80") ++count;
      }
      i += len;
    }
    return count;
  }
  if (page_extract_is_element(n) && (n->v.element.tag == GUMBO_TAG_SCRIPT || n->v.element.tag == GUMBO_TAG_STYLE))
    return 0;
  if (const GumboVector* kids = kids_of(n))
    for (unsigned i = 0; i < kids->length; ++i)
      count += visible_non_space_chars(static_cast<const GumboNode*>(kids->data[i]));
  return count;
}

bool has_class(const GumboNode* n, std::string_view word) {
  auto cls = meta::html_attr(n, "class");
  if (!cls) return false;
  std::string_view s = *cls;
  std::size_t i = 0;
  while (i < s.size()) {
    while (i < s.size() && html_space(s[i])) ++i;
    std::size_t j = i;
    while (j < s.size() && !html_space(s[j])) ++j;
    if (s.substr(i, j - i) == word) return true;
    i = j;
  }
  return false;
}

// ---- Next.js page data ----

std::optional<std::string> next_data_title(const nlohmann::json& v, int depth) {
  if (depth > 3 || !v.is_object()) return std::nullopt;
  for (const char* k : {"title", "headline", "name", "heading"}) {
    auto it = v.find(k);
    if (it != v.end() && it->is_string() && !it->get_ref<const std::string&>().empty())
      return it->get<std::string>();
  }
  for (const auto& [key, member] : v.items())
    if (member.is_object())
      if (auto t = next_data_title(member, depth + 1)) return t;
  return std::nullopt;
}

void next_data_body(const nlohmann::json& v, int depth, std::optional<std::string>& best) {
  if (depth == 3 || !v.is_object()) return;
  static const std::unordered_set<std::string> keys = {
      "content", "body",     "bodyMarkdown", "body_markdown", "bodyHtml", "body_html", "html",
      "text",    "markdown", "rawContent",   "raw_content",   "article",  "post"};
  for (const auto& [key, member] : v.items()) {
    if (keys.count(key) && member.is_string()) {
      const auto& s = member.get_ref<const std::string&>();
      if (s.size() > (best ? best->size() : 0)) best = s;
    }
    if (member.is_object()) next_data_body(member, depth + 1, best);
  }
}

// ---- Breadcrumbs ----

bool class_has_breadcrumb(std::string_view cls) {
  std::size_t i = 0;
  while (i < cls.size()) {
    while (i < cls.size() && html_space(cls[i])) ++i;
    std::size_t j = i;
    while (j < cls.size() && !html_space(cls[j])) ++j;
    if (j > i && breadcrumb_token(cls.substr(i, j - i))) return true;
    i = j;
  }
  return false;
}

bool contains_article(const GumboNode* n) {
  bool found = false;
  each_element(n, [&](const GumboNode* k) {
    if (tag(k) == "article") found = true;
    return !found;
  });
  return found;
}

// A name split at "-" and "_" has one of `parts` as a part of its own.
bool name_part(std::string_view name, std::initializer_list<std::string_view> parts) {
  std::size_t i = 0;
  while (i <= name.size()) {
    std::size_t j = i;
    while (j < name.size() && name[j] != '-' && name[j] != '_' && !html_space(name[j])) ++j;
    for (std::string_view part : parts)
      if (name.substr(i, j - i) == part) return true;
    i = j + 1;
  }
  return false;
}

// The readers' comments under an article (and their reply form), by the
// names blog and forum software gives them.
bool comment_block(const GumboNode* n) {
  static const std::unordered_set<std::string> names = {
      "comments",         "comment-list",       "commentlist",  "comments-area",
      "comments-section", "comment-section",    "respond",      "comment-respond",
      "disqus_thread",    "comments-container", "comment-form", "commentform"};
  const std::string id = ascii_lower(meta::html_attr(n, "id").value_or(""));
  if (names.count(id)) return true;
  const std::string cls = ascii_lower(meta::html_attr(n, "class").value_or(""));
  std::size_t i = 0;
  while (i < cls.size()) {
    while (i < cls.size() && html_space(cls[i])) ++i;
    std::size_t j = i;
    while (j < cls.size() && !html_space(cls[j])) ++j;
    if (j > i && names.count(cls.substr(i, j - i))) return true;
    // "article-comments", "post_comments": a name part of its own.
    if (j > i && name_part(cls.substr(i, j - i), {"comments", "commentlist"})) return true;
    i = j;
  }
  return name_part(id, {"comments", "commentlist"});
}

double link_density(const GumboNode* n);

// Furniture that sits inside articles: share menus (short, named for
// sharing), tag lists (named for tags, mostly links), and a link list under
// a "Related" or "See also" heading (the heading goes with it).
bool article_furniture(const GumboNode* n, std::unordered_set<const GumboNode*>& drop) {
  const std::string_view t = tag(n);
  if (t == "article" || t == "main" || t == "body" || t == "html") return false;
  const std::string names = ascii_lower(std::string(meta::html_attr(n, "class").value_or("")) + " " +
                                        std::string(meta::html_attr(n, "id").value_or("")));
  static const re2::RE2 share(R"((^|[\s_-])(share|shares|sharing|sharedaddy|sharebar)([\s_-]|$))");
  static const re2::RE2 tags(R"((^|[\s_-])(tags|tag-list|taglist|tagcloud|tag-cloud)([\s_]|$))");
  if (re2::RE2::PartialMatch(names, share) && utf8_length(html_trim(html_visible_text(n))) < 500) {
    drop.insert(n);
    return true;
  }
  if (re2::RE2::PartialMatch(names, tags) && link_density(n) > 0.5) {
    drop.insert(n);
    return true;
  }
  if (t.size() == 2 && t[0] == 'h' && t[1] >= '2' && t[1] <= '6') {
    std::string text = ascii_lower(items::collapse_whitespace(html_visible_text(n)));
    while (!text.empty() && (text.back() == ':' || text.back() == ' ')) text.pop_back();
    if (text.ends_with("：")) text.resize(text.size() - std::string_view("：").size());
    static const std::unordered_set<std::string> related = {"related",
                                                            "related articles",
                                                            "related stories",
                                                            "related posts",
                                                            "related content",
                                                            "related links",
                                                            "see also",
                                                            "read more",
                                                            "more stories",
                                                            "more from",
                                                            "recommended",
                                                            "you may also like",
                                                            "you might also like",
                                                            "read next",
                                                            "more on this story",
                                                            "相关阅读",
                                                            "相关文章",
                                                            "推荐阅读",
                                                            "延伸阅读",
                                                            "相关推荐",
                                                            "猜你喜欢",
                                                            "相关新闻"};
    if (!related.count(text)) return false;
    const GumboNode* next = nullptr;
    for (const GumboNode* p = n->parent; p && !next;) {
      const GumboVector* kids = kids_of(p);
      for (unsigned i = n->index_within_parent + 1; kids && i < kids->length; ++i) {
        const auto* k = static_cast<const GumboNode*>(kids->data[i]);
        if (page_extract_is_element(k)) {
          next = k;
          break;
        }
      }
      break;
    }
    if (!next || link_density(next) <= 0.5) return false;
    drop.insert(n);
    drop.insert(next);
    return true;
  }
  return false;
}

const re2::RE2& unlikely_words();
const re2::RE2& maybe_words();

// A block named as page furniture (share bars, related posts, an entry's
// footer), as the scorer drops them; the page's main heading stays.
bool furniture_named(const GumboNode* n) {
  const std::string_view t = tag(n);
  if (t == "article" || t == "main" || t == "a" || t == "h1") return false;
  const std::string names = std::string(meta::html_attr(n, "class").value_or("")) + " " +
                            std::string(meta::html_attr(n, "id").value_or(""));
  if (!re2::RE2::PartialMatch(names, unlikely_words()) || re2::RE2::PartialMatch(names, maybe_words()))
    return false;
  if (has_ancestor(n, "table") || has_ancestor(n, "code")) return false;
  bool heading = false;
  each_element(n, [&](const GumboNode* d) {
    if (tag(d) == "h1" || tag(d) == "article") heading = true;
    return !heading;
  });
  return !heading;
}

std::string strip_breadcrumbs(const GumboNode* e, bool article_flag) {
  std::unordered_set<const GumboNode*> drop;
  each_element(e, [&](const GumboNode* d) {
    // Comments go even where they are written as articles, and so does
    // furniture the scorer would have dropped.
    if (comment_block(d) || furniture_named(d)) {
      drop.insert(d);
      return false;
    }
    if (article_furniture(d, drop)) return false;
    if (tag(d) == "article" || contains_article(d)) return true;
    auto low = [&](const char* name) { return ascii_lower(meta::html_attr(d, name).value_or("")); };
    const std::string aria = low("aria-label");
    bool dropped = aria.find("breadcrumb") != std::string::npos || aria.find("面包屑") != std::string::npos ||
                   low("itemtype").find("breadcrumblist") != std::string::npos ||
                   class_has_breadcrumb(low("class")) ||
                   (meta::html_attr(d, "id") && breadcrumb_token(low("id"))) ||
                   (article_flag && tag(d) == "nav" && !has_ancestor(d, "article"));
    if (dropped) drop.insert(d);
    return !dropped;
  });
  return html_inner(e, [&](const HtmlNode* n) { return drop.count(n) > 0; });
}

// ---- Readability-style scoring ----

const re2::RE2& negative_words() {
  static const re2::RE2 re(
      // "com-" and not "com": a bare "com" marked every "component" and
      // "compact" block down, and paragraphs wrapped one by one in such blocks
      // were all cleaned away.
      "combx|comment|com-|contact|foot|footer|footnote|masthead|media|meta|outbrain|promo|related|"
      "scroll|share|shoutbox|sidebar|sponsor|shopping|tags|toolbar|widget|form|textfield|uiScale|hidden");
  return re;
}
const re2::RE2& positive_words() {
  static const re2::RE2 re("article|body|content|entry|hentry|main|page|pagination|post|text|blog|story");
  return re;
}
// Blocks the scorer drops before scoring: page furniture by its names.
const re2::RE2& unlikely_words() {
  static const re2::RE2 re(
      "(?i)-ad-|ai2html|banner|breadcrumbs|combx|comment|community|cover-wrap|disqus|extra|footer|gdpr|"
      "header|"
      "legends|menu|related|remark|replies|rss|shoutbox|sidebar|skyscraper|social|sponsor|supplemental|"
      "ad-break|agegate|pagination|pager|popup|yom-remote");
  return re;
}
const re2::RE2& maybe_words() {
  static const re2::RE2 re("(?i)and|article|body|column|content|main|mathjax|shadow");
  return re;
}

int class_weight(const GumboNode* n) {
  int w = 0;
  for (const char* name : {"id", "class"}) {
    auto v = meta::html_attr(n, name);
    if (!v) continue;
    if (re2::RE2::PartialMatch(*v, positive_words())) w += 25;
    if (re2::RE2::PartialMatch(*v, negative_words())) w -= 25;
  }
  // The article's body as the page itself marks it up (schema.org).
  if (auto prop = meta::html_attr(n, "itemprop"); prop && prop->find("articleBody") != std::string_view::npos)
    w += 25;
  return w;
}

std::size_t text_chars(const GumboNode* n) { return utf8_length(html_trim(html_visible_text(n))); }

// Sum over text nodes below `n` of their trimmed character counts.
std::size_t trimmed_text_chars(const GumboNode* n) {
  if (n->type == GUMBO_NODE_TEXT || n->type == GUMBO_NODE_WHITESPACE || n->type == GUMBO_NODE_CDATA)
    return utf8_length(html_trim(n->v.text.text));
  std::size_t sum = 0;
  if (const GumboVector* kids = kids_of(n))
    for (unsigned i = 0; i < kids->length; ++i)
      sum += trimmed_text_chars(static_cast<const GumboNode*>(kids->data[i]));
  return sum;
}

// Lists and tables that hold content rather than navigation: the scorer's
// cleaning leaves them alone.
bool block_is_content(const GumboNode* e) {
  const std::size_t t = trimmed_text_chars(e);
  if (t == 0) return false;
  std::size_t a = 0;
  bool control = false;
  each_element(e, [&](const GumboNode* k) {
    if (tag(k) == "a") {
      a += trimmed_text_chars(k);
      return false;
    }
    if (tag(k) == "input" || tag(k) == "embed") control = true;
    return true;
  });
  if (double(a) / double(t) > 0.2) return false;
  if (class_weight(e) < 0) return false;
  return !control;
}

double link_density(const GumboNode* n) {
  const std::size_t total = text_chars(n);
  if (total == 0) return 0;
  std::size_t links = 0;
  each_element(n, [&](const GumboNode* k) {
    if (tag(k) == "a") {
      links += text_chars(k);
      return false;
    }
    return true;
  });
  return double(links) / double(total);
}

bool is_block_tag(std::string_view t) {
  static const std::unordered_set<std::string_view> blocks = {
      "blockquote", "dl",     "div", "img", "ol", "p",  "pre", "table", "ul", "section", "article", "aside",
      "header",     "footer", "nav", "h1",  "h2", "h3", "h4",  "h5",    "h6", "figure",  "form",    "hr"};
  return blocks.count(t) > 0;
}

// What a browser would not show: hidden by attribute or inline style, or
// hidden from readers of the page (a picture's fallback aside).
bool holds_math(const GumboNode* n) {
  bool found = false;
  each_element(n, [&](const GumboNode* d) {
    if (tag(d) == "math") found = true;
    return !found;
  });
  return found;
}

// A formula's picture that stands in for MathML kept beside it (MediaWiki
// hides the MathML from sight and shows the picture): the MathML is the
// formula, the picture goes.
bool math_picture(const GumboNode* n) {
  return tag(n) == "img" &&
         meta::html_attr(n, "class").value_or("").find("math-fallback-image") != std::string_view::npos &&
         n->parent && holds_math(n->parent);
}

bool probably_visible(const GumboNode* n) {
  if (math_picture(n)) return false;
  std::string style = ascii_lower(meta::html_attr(n, "style").value_or(""));
  style.erase(std::remove_if(style.begin(), style.end(), [](char c) { return html_space(c); }), style.end());
  const bool hidden = meta::html_attr(n, "hidden") || style.find("display:none") != std::string::npos ||
                      style.find("visibility:hidden") != std::string::npos;
  if (hidden) return holds_math(n);
  // Blocks the page's style sheet shows only on paper ("This page was
  // printed from ...").
  static const re2::RE2 print_only(
      R"((?i)(^|\s)(print-only|printonly|only-print|visible-print|visible-print-block|show-for-print|print-footer|print-header)(\s|$))");
  if (auto cls = meta::html_attr(n, "class"); cls && re2::RE2::PartialMatch(*cls, print_only)) return false;
  if (meta::html_attr(n, "aria-hidden").value_or("") == "true" &&
      meta::html_attr(n, "class").value_or("").find("fallback-image") == std::string_view::npos)
    return false;
  return true;
}

// The footnote list that document converters (pandoc and others) write after
// the text: section.footnotes, aside#footnotes, div.footnotes, or any element
// with the endnotes role. Its names look like page furniture to the scorer,
// but it is part of the text.
bool is_footnote_section(const GumboNode* n) {
  const std::string_view t = tag(n);
  if (t != "section" && t != "aside" && t != "div" && t != "ol") return false;
  auto has_word = [](std::string_view value, std::string_view word) {
    std::size_t i = 0;
    while (i < value.size()) {
      while (i < value.size() && html_space(value[i])) ++i;
      std::size_t j = i;
      while (j < value.size() && !html_space(value[j])) ++j;
      if (ascii_lower(std::string(value.substr(i, j - i))) == word) return true;
      i = j;
    }
    return false;
  };
  const std::string_view cls = meta::html_attr(n, "class").value_or("");
  const std::string_view id = meta::html_attr(n, "id").value_or("");
  const std::string_view role = meta::html_attr(n, "role").value_or("");
  return has_word(cls, "footnotes") || ascii_lower(std::string(id)) == "footnotes" ||
         has_word(role, "doc-endnotes");
}

// ---- The article's title ----

std::string collapsed(std::string_view text) { return items::collapse_whitespace(text); }

std::size_t word_count(std::string_view text) {
  std::size_t n = 0;
  bool in_word = false;
  for (char c : text) {
    if (html_space(c)) {
      in_word = false;
    } else if (!in_word) {
      in_word = true;
      ++n;
    }
  }
  return n;
}

// Separators between a page's own title and its site's name. Those that also
// join words ("-", "/") count only with spaces around them.
std::size_t separator_length(std::string_view s) {
  for (std::string_view sep : {"|", "｜", "–", "—", "·", "»", "::", "_"})
    if (s.starts_with(sep)) return sep.size();
  return 0;
}

// `rest` (what the title has beyond the heading) begins, or with `at_end`
// ends, with a separator.
bool separated(std::string_view rest, bool at_end) {
  std::size_t spaces = 0;
  if (at_end) {
    while (!rest.empty() && html_space(rest.back())) {
      rest.remove_suffix(1);
      ++spaces;
    }
    for (std::string_view sep : {"|", "｜", "–", "—", "·", "»", "::", "_", "-", "/", ":"})
      if (rest.ends_with(sep)) {
        const bool needs_space = sep == "-" || sep == "/" || sep == "_";
        const std::string_view before = rest.substr(0, rest.size() - sep.size());
        if (needs_space && (spaces == 0 || before.empty() || !html_space(before.back()))) return false;
        return rest.size() > sep.size();
      }
    return false;
  }
  while (!rest.empty() && html_space(rest.front())) {
    rest.remove_prefix(1);
    ++spaces;
  }
  std::size_t len = separator_length(rest);
  if (!len && (rest.starts_with("-") || rest.starts_with("/")) && spaces > 0 && rest.size() > 1 &&
      html_space(rest[1]))
    len = 1;
  return len > 0 && rest.size() > len;
}

// The hierarchical separators a reader view cuts a title at: " | ", " - ",
// " \ ", " / ", " > ", " » "; gives their offsets.
std::vector<std::size_t> title_separators(std::string_view t) {
  std::vector<std::size_t> at;
  for (std::size_t i = 0; i + 2 < t.size(); ++i) {
    if (t[i] != ' ') continue;
    for (std::string_view sep : {"|", "-", "\\", "/", ">", "»"})
      if (t.substr(i + 1).starts_with(sep) && i + 1 + sep.size() < t.size() && t[i + 1 + sep.size()] == ' ')
        at.push_back(i);
  }
  return at;
}

// The page title without the site's name: the article's own first-level
// heading where the title is that heading plus a separated site name; else
// the title cut at its last hierarchical separator when what is left still
// reads as a title; else the title as written.
std::string article_title(const HtmlDoc& doc) {
  const std::string raw = collapsed(first_selector_text(doc, {"title"}));
  if (raw.empty()) return raw;
  // A heading's permalink sign ("¶", "§") is no part of its text.
  auto without_permalink = [](std::string text) {
    for (bool cut = true; cut;) {
      cut = false;
      for (std::string_view sign : {"¶", "§"})
        if (text.ends_with(sign)) {
          text.resize(text.size() - sign.size());
          cut = true;
        }
      while (!text.empty() && html_space(text.back())) text.pop_back();
    }
    return text;
  };
  for (const HtmlNode* h : doc.select("h1")) {
    const std::string heading = without_permalink(collapsed(html_visible_text(h)));
    if (heading.empty()) continue;
    if (heading == raw) {
      // The heading as written (its no-break spaces kept), so that the
      // Markdown's own heading is seen to be the title.
      std::string written;
      const std::string text = html_visible_text(h);
      for (char c : html_trim(text)) {
        if (html_space(c) && !written.empty() && written.back() == ' ') continue;
        written += html_space(c) ? ' ' : c;
      }
      return written;
    }
    if (raw.size() > heading.size() && raw.starts_with(heading) &&
        separated(std::string_view(raw).substr(heading.size()), false))
      return heading;
    if (raw.size() > heading.size() && raw.ends_with(heading) &&
        separated(std::string_view(raw).substr(0, raw.size() - heading.size()), true))
      return heading;
  }
  const auto seps = title_separators(raw);
  if (seps.empty()) return raw;
  bool hierarchical = false;
  for (std::size_t at : seps) hierarchical = hierarchical || (raw[at + 1] != '|' && raw[at + 1] != '-');
  std::string cut = collapsed(std::string_view(raw).substr(0, seps.back()));
  if (word_count(cut) < 3) {
    const std::size_t first = seps.front();
    std::size_t skip = first + 1;
    while (skip < raw.size() && raw[skip] != ' ') ++skip;
    cut = collapsed(std::string_view(raw).substr(skip));
  }
  const std::size_t words = word_count(cut);
  std::size_t plain_words = word_count(raw) - seps.size();
  if (words <= 4 && (!hierarchical || words + 1 != plain_words)) return raw;
  return cut;
}

struct Candidate {
  const GumboNode* node = nullptr;
  double score = 0;
};

class Scorer {
 public:
  explicit Scorer(const HtmlDoc& doc) : doc_(doc) {}

  std::optional<ReadablePage> run() {
    const GumboNode* document = document_of(doc_);
    title_ = article_title(doc_);
    mark(document, "");
    find_galleries();
    Candidate top{document, 0};
    std::string top_key = "/";
    // A document rather than a site page keeps its whole flow: the scorer
    // would keep one block of it.
    const bool whole_flow = document_page();
    if (whole_flow) top.node = body_of();
    if (!whole_flow) {
      score();
      for (auto& [key, c] : candidates_) {
        const double ld = link_density(c.node);
        link_densities_[key] = ld;
        c.score *= 1 - ld;
        if (c.score > top.score) {
          top = c;
          top_key = key;
        }
      }
    }
    std::vector<const GumboNode*> joined;  // the top and the siblings that join it
    std::string html;
    bool joined_blocks = false;
    if (whole_flow) {
    } else if (top.node != document) {
      clean(top.node);
      if (auto blocks = sibling_blocks(top_key)) {
        html = std::move(*blocks);
        joined_blocks = true;
      } else {
        const GumboNode* first_top = top.node;
        top.node = refine_top(top.node);
        joined = joining_siblings(top.node);
        if (top.node != first_top || joined.size() > 1) {
          // The wider content is cleaned on its own terms; where that
          // cleaning loses the first choice or shrinks the text, the first
          // choice stands alone.
          const auto before = removed_;
          const std::size_t first_text = utf8_length(html_trim(text_without_removed(first_top)));
          for (const GumboNode* n : joined) clean(n);
          std::size_t wide_text = 0;
          for (const GumboNode* n : joined) wide_text += utf8_length(html_trim(text_without_removed(n)));
          bool survives = true;
          for (const GumboNode* p = first_top; p && survives; p = p->parent) survives = !removed_.count(p);
          if (!survives || wide_text < first_text) {
            removed_ = before;
            top.node = first_top;
            joined = {first_top};
          }
        }
      }
    } else if (!whole_flow) {
      clean(top.node);
    }
    const bool whole = top.node == document;
    if (joined_blocks) {
    } else if (joined.size() > 1) {
      const std::unordered_set<const GumboNode*> kept(joined.begin(), joined.end());
      const GumboNode* parent = top.node->parent;
      html = html_inner(parent, [&](const HtmlNode* n) {
        return removed_.count(n) > 0 || (n->parent == parent && !kept.count(n));
      });
    } else {
      html = html_inner(top.node, [&](const HtmlNode* n) {
        return removed_.count(n) > 0 || (whole && n->v.element.tag == GUMBO_TAG_HEAD);
      });
    }
    if (html_trim(html).empty()) return std::nullopt;
    // Footnotes outside the chosen content follow it.
    for (const GumboNode* f : footnotes_) {
      bool inside = false;
      for (const GumboNode* p = f->parent; p && !inside; p = p->parent)
        inside = p == top.node || removed_.count(p) ||
                 (joined.size() > 1 && std::find(joined.begin(), joined.end(), p) != joined.end());
      if (joined.size() > 1 && std::find(joined.begin(), joined.end(), f) != joined.end()) inside = true;
      if (inside && !joined_blocks) continue;
      const std::string t(tag(f));
      html += "\n<" + t + ">" + html_inner(f, [&](const HtmlNode* n) { return removed_.count(n) > 0; }) +
              "</" + t + ">";
    }
    return ReadablePage{title_, std::move(html)};
  }

 private:
  double score_of(const GumboNode* n) const {
    auto k = keys_.find(n);
    if (k == keys_.end()) return 0;
    auto c = candidates_.find(k->second);
    return c == candidates_.end() ? 0 : c->second.score;
  }
  bool scored(const GumboNode* n) const {
    auto k = keys_.find(n);
    return k != keys_.end() && candidates_.count(k->second) > 0;
  }
  // A section or division whose first element (looking a few levels into
  // title wrappers) is a heading.
  static bool heading_led(const GumboNode* n) {
    const std::string_view t = tag(n);
    if (t != "section" && t != "div") return false;
    const GumboNode* cur = n;
    for (int depth = 0; depth < 4; ++depth) {
      const GumboNode* first = nullptr;
      const GumboVector* kids = kids_of(cur);
      for (unsigned i = 0; kids && i < kids->length && !first; ++i) {
        const auto* k = static_cast<const GumboNode*>(kids->data[i]);
        // Empty anchors (link targets) before the heading do not count.
        if (page_extract_is_element(k) && (tag(k) == "span" || tag(k) == "a") && trimmed_text_chars(k) == 0) continue;
        if (page_extract_is_element(k))
          first = k;
        else if (k->type == GUMBO_NODE_TEXT && !html_trim(k->v.text.text).empty())
          return false;
      }
      if (!first) return false;
      const std::string_view f = tag(first);
      if (f.size() == 2 && f[0] == 'h' && f[1] >= '1' && f[1] <= '6') return true;
      if (f != "div" && f != "header" && f != "hgroup") return false;
      cur = first;
    }
    return false;
  }
  static bool stops_climb(const GumboNode* n) {
    return !n || !page_extract_is_element(n) || tag(n) == "body" || tag(n) == "html";
  }

  // The best block is often one part of the text (a section, the text after
  // a lead paragraph): climb to the element that holds the rest as well,
  // where several good candidates share it or its score still rises.
  const GumboNode* refine_top(const GumboNode* top) const {
    const double top_score = score_of(top);
    if (top_score <= 0) return top;
    std::vector<const Candidate*> ranked;
    for (const auto& [key, c] : candidates_)
      if (c.node != top) ranked.push_back(&c);
    std::sort(ranked.begin(), ranked.end(),
              [](const Candidate* a, const Candidate* b) { return a->score > b->score; });
    if (ranked.size() > 4) ranked.resize(4);
    std::vector<std::unordered_set<const GumboNode*>> alternatives;
    for (const Candidate* c : ranked) {
      if (c->score / top_score < 0.75) continue;
      std::unordered_set<const GumboNode*> ancestors;
      for (const GumboNode* p = c->node->parent; p && page_extract_is_element(p); p = p->parent) ancestors.insert(p);
      alternatives.push_back(std::move(ancestors));
    }
    if (alternatives.size() >= 3) {
      for (const GumboNode* p = top->parent; !stops_climb(p); p = p->parent) {
        std::size_t holding = 0;
        for (const auto& a : alternatives) holding += a.count(p);
        if (holding >= 3) {
          top = p;
          break;
        }
      }
    }
    double last = score_of(top);
    const double threshold = last / 3;
    for (const GumboNode* p = top->parent; !stops_climb(p); p = p->parent) {
      if (!scored(p)) continue;
      const double ps = score_of(p);
      if (ps < threshold) break;
      if (ps > last) {
        top = p;
        break;
      }
      last = ps;
    }
    // A section of a document (a part that opens with its own heading)
    // stands for the document when its siblings are sections too: manual
    // and reference pages keep one topic per section, and the longest one is
    // not the page.
    for (int step = 0; step < 4 && heading_led(top); ++step) {
      const GumboNode* parent = top->parent;
      if (stops_climb(parent) || link_density(parent) >= 0.3 || class_weight(parent) < 0) break;
      std::size_t sections = 0;
      const GumboVector* kids = kids_of(parent);
      for (unsigned i = 0; i < kids->length; ++i) {
        const auto* k = static_cast<const GumboNode*>(kids->data[i]);
        if (k != top && page_extract_is_element(k) && !removed_.count(k) && tag(k) == tag(top) && heading_led(k))
          ++sections;
      }
      if (sections == 0) break;
      top = parent;
    }
    // An only child stands for its parent, so that the parent's siblings are
    // looked at next.
    for (const GumboNode* p = top->parent; !stops_climb(p); p = p->parent) {
      std::size_t elements = 0;
      const GumboVector* kids = kids_of(p);
      for (unsigned i = 0; i < kids->length; ++i)
        if (page_extract_is_element(static_cast<const GumboNode*>(kids->data[i]))) ++elements;
      if (elements != 1) break;
      top = p;
    }
    return top;
  }

  // The top and those of its siblings that read as more of the same text: a
  // lead paragraph, the parts split by an advertisement, further sections.
  std::vector<const GumboNode*> joining_siblings(const GumboNode* top) const {
    const GumboNode* parent = top->parent;
    if (!parent || !page_extract_is_element(parent) || tag(top) == "body") return {top};
    const double top_score = score_of(top);
    const double threshold = std::max(10.0, top_score * 0.2);
    const std::string_view top_class = meta::html_attr(top, "class").value_or("");
    std::vector<const GumboNode*> out;
    const GumboVector* kids = kids_of(parent);
    for (unsigned i = 0; i < kids->length; ++i) {
      const auto* s = static_cast<const GumboNode*>(kids->data[i]);
      if (!page_extract_is_element(s) || removed_.count(s)) continue;
      bool append = s == top;
      if (!append) {
        const double bonus =
            !top_class.empty() && meta::html_attr(s, "class").value_or("") == top_class ? top_score * 0.2 : 0;
        if (scored(s) && score_of(s) + bonus >= threshold) {
          append = true;
        } else if (tag(s) == "p" || (tag(s) == "div" && !has_block_child(s))) {
          // A division of bare text reads as a paragraph.
          const double ld = link_density(s);
          const std::string text(html_trim(html_visible_text(s)));
          const std::size_t len = utf8_length(text);
          if (len > 80 && ld < 0.25)
            append = true;
          else if (len > 0 && len <= 80 && ld == 0 &&
                   (text.find(". ") != std::string::npos || text.ends_with(".") || text.ends_with("。")))
            append = true;
        }
      }
      if (append) out.push_back(s);
    }
    // A heading right before a joined block is that block's heading.
    if (out.size() > 1) {
      std::vector<const GumboNode*> with_headings;
      for (unsigned i = 0; i < kids->length; ++i) {
        const auto* s = static_cast<const GumboNode*>(kids->data[i]);
        if (std::find(out.begin(), out.end(), s) != out.end()) {
          with_headings.push_back(s);
          continue;
        }
        const std::string_view t = page_extract_is_element(s) ? tag(s) : std::string_view();
        if (t.size() != 2 || t[0] != 'h' || t[1] < '1' || t[1] > '6' || removed_.count(s)) continue;
        for (unsigned j = i + 1; j < kids->length; ++j) {
          const auto* next = static_cast<const GumboNode*>(kids->data[j]);
          if (!page_extract_is_element(next)) continue;
          if (std::find(out.begin(), out.end(), next) != out.end()) with_headings.push_back(s);
          break;
        }
      }
      out = std::move(with_headings);
    }
    return out;
  }

  static bool has_block_child(const GumboNode* n) {
    bool block = false;
    each_element(n, [&](const GumboNode* d) {
      if (is_block_tag(tag(d))) block = true;
      return false;
    });
    return block;
  }

  // One main flow with no page furniture around it: no navigation, header,
  // footer or aside elements, no form controls, nothing named like furniture,
  // and no block that is mostly links.
  bool document_page() const {
    if (furniture_) return false;
    const GumboNode* body = body_of();
    if (!body) return false;
    bool furniture = false;
    each_element(body, [&](const GumboNode* n) {
      if (furniture || removed_.count(n)) return false;
      const std::string_view t = tag(n);
      if (t == "nav" || t == "header" || t == "footer" || t == "aside" || t == "menu" || t == "input" ||
          t == "select" || t == "textarea" || t == "button") {
        furniture = true;
        return false;
      }
      const std::string role = ascii_lower(meta::html_attr(n, "role").value_or(""));
      if (role == "banner" || role == "contentinfo" || role == "search") {
        furniture = true;
        return false;
      }
      if (t == "ul" || t == "ol" || t == "table" || t == "div" || t == "td" || t == "p" || t == "dl") {
        std::size_t links = 0;
        each_element(n, [&](const GumboNode* d) {
          if (tag(d) == "a") ++links;
          return tag(d) != "a";
        });
        if (links >= 3 && link_density(n) > 0.5) {
          furniture = true;
          return false;
        }
      }
      return true;
    });
    if (furniture || link_density(body) >= 0.25) return false;
    // The flow itself stands in the body: paragraphs, headings, lists and
    // tables (or bare text) directly below it hold most of the text.
    const std::size_t total = trimmed_text_chars(body);
    if (total == 0) return false;
    std::size_t flow = 0;
    const GumboVector* kids = kids_of(body);
    for (unsigned i = 0; i < kids->length; ++i) {
      const auto* k = static_cast<const GumboNode*>(kids->data[i]);
      if (removed_.count(k)) continue;
      if (!page_extract_is_element(k)) {
        flow += trimmed_text_chars(k);
        continue;
      }
      static const std::unordered_set<std::string_view> flow_tags = {
          "p",  "h1",   "h2",      "h3",     "h4",  "h5",     "h6",   "pre", "blockquote", "ul",
          "ol", "dl",   "table",   "hr",     "br",  "font",   "b",    "i",   "em",         "strong",
          "a",  "span", "address", "center", "img", "figure", "code", "sup", "sub",        "small"};
      if (flow_tags.count(tag(k))) flow += trimmed_text_chars(k);
    }
    return flow * 2 > total;
  }

  const GumboNode* body_of() const {
    const GumboNode* body = nullptr;
    each_element(document_of(doc_), [&](const GumboNode* n) {
      if (tag(n) == "body") body = n;
      return !body;
    });
    return body;
  }

  // Keys, protected blocks and furniture removed before scoring.
  void mark(const GumboNode* n, const std::string& key) {
    const GumboVector* kids = kids_of(n);
    if (!kids) return;
    for (unsigned i = 0; i < kids->length; ++i) {
      const auto* k = static_cast<const GumboNode*>(kids->data[i]);
      if (!page_extract_is_element(k)) continue;
      const std::string child_key = key + "/" + std::to_string(i);
      keys_[k] = child_key;
      const std::string_view t = tag(k);
      if ((t == "ul" || t == "table") && !protected_.count(k) && block_is_content(k)) {
        protected_.insert(k);
        each_element(k, [&](const GumboNode* d) {
          protected_.insert(d);
          return true;
        });
      }
      if (t == "h1") protected_.insert(k);
      if (!protected_.count(k) && is_footnote_section(k)) {
        footnotes_.push_back(k);
        protected_.insert(k);
        each_element(k, [&](const GumboNode* d) {
          protected_.insert(d);
          return true;
        });
      }
      if (t == "script" || t == "style" || t == "noscript" || t == "template" || t == "iframe" ||
          t == "svg" || t == "canvas" || !probably_visible(k)) {
        removed_.insert(k);
        continue;
      }
      if (!protected_.count(k) && t != "body" && t != "html" && t != "a" && t != "main" && t != "article") {
        const std::string names = std::string(meta::html_attr(k, "class").value_or("")) + " " +
                                  std::string(meta::html_attr(k, "id").value_or(""));
        // Readers' comments go even where their names also say "article"
        // or "content".
        if ((re2::RE2::PartialMatch(names, unlikely_words()) &&
             !re2::RE2::PartialMatch(names, maybe_words()) && !has_ancestor(k, "table") &&
             !has_ancestor(k, "code")) ||
            comment_block(k)) {
          removed_.insert(k);
          furniture_ = true;
          continue;
        }
        const std::string role = ascii_lower(meta::html_attr(k, "role").value_or(""));
        if (role == "menu" || role == "menubar" || role == "complementary" || role == "navigation" ||
            role == "alert" || role == "alertdialog" || role == "dialog") {
          removed_.insert(k);
          furniture_ = true;
          continue;
        }
      }
      mark(k, child_key);
    }
  }

  // Slide shows: the container of five or more slide counters ("3/50",
  // "3 of 50") that count to the same total. Their captions and credits are
  // many short paragraphs that would outscore the article beside them.
  void find_galleries() {
    static const re2::RE2 counter(R"((?i)^\s*(?:[[:alpha:]]+\s+)?(\d{1,4})\s*(?:/|of|／)\s*(\d{1,4})\s*$)");
    std::map<int, std::map<int, const GumboNode*>> by_total;  // total -> slide number -> counter
    std::vector<const GumboNode*> stack{document_of(doc_)};
    while (!stack.empty()) {
      const GumboNode* n = stack.back();
      stack.pop_back();
      if (n->type == GUMBO_NODE_TEXT) {
        int k = 0, total = 0;
        if (re2::RE2::FullMatch(n->v.text.text, counter, &k, &total) && total >= 5 && k >= 1 && k <= total)
          by_total[total].emplace(k, n->parent);
        continue;
      }
      if (removed_.count(n)) continue;
      if (const GumboVector* kids = kids_of(n))
        for (unsigned i = 0; i < kids->length; ++i)
          stack.push_back(static_cast<const GumboNode*>(kids->data[i]));
    }
    for (const auto& [total, slides] : by_total) {
      if (slides.size() < 5) continue;
      std::vector<const GumboNode*> common;  // ancestors of the first counter, innermost first
      for (const GumboNode* p = slides.begin()->second; p && page_extract_is_element(p); p = p->parent)
        common.push_back(p);
      for (const auto& [k, at] : slides) {
        std::unordered_set<const GumboNode*> chain;
        for (const GumboNode* p = at; p && page_extract_is_element(p); p = p->parent) chain.insert(p);
        std::erase_if(common, [&](const GumboNode* p) { return !chain.count(p); });
      }
      if (common.empty()) continue;
      const std::string_view t = tag(common.front());
      if (t != "body" && t != "html") galleries_.insert(common.front());
    }
  }

  Candidate& candidate(const GumboNode* n) {
    auto& c = candidates_[keys_.at(n)];
    if (!c.node) {
      c.node = n;
      const std::string_view t = tag(n);
      if (t == "div")
        c.score = 5;
      else if (t == "pre" || t == "td" || t == "blockquote")
        c.score = 3;
      else if (t == "address" || t == "ol" || t == "ul" || t == "dl" || t == "dd" || t == "dt" || t == "li" ||
               t == "form")
        c.score = -3;
      else if (t == "h1" || t == "h2" || t == "h3" || t == "h4" || t == "h5" || t == "h6" || t == "th")
        c.score = -5;
      c.score += class_weight(n);
    }
    return c;
  }

  // Runs of bare text and inline elements between the block children of a
  // division, split at double line breaks: each reads as a paragraph of its
  // own. An article body written as text and <br>s beside a picture or an
  // advertisement block otherwise scored nothing, and a footer won.
  // Runs that are mostly wrapped inline elements (a layout's spans and
  // links) are not taken: only the division's own text reads as a paragraph.
  std::vector<std::string> phrasing_runs(const GumboNode* div) const {
    std::vector<std::string> runs(1);
    std::vector<std::size_t> own(1, 0);
    bool last_br = false;
    const GumboVector* kids = kids_of(div);
    for (unsigned i = 0; i < kids->length; ++i) {
      if (runs.size() > own.size()) own.push_back(0);
      const auto* k = static_cast<const GumboNode*>(kids->data[i]);
      if (k->type == GUMBO_NODE_TEXT || k->type == GUMBO_NODE_CDATA) {
        if (!html_trim(k->v.text.text).empty()) last_br = false;
        runs.back() += k->v.text.text;
        own.back() += html_trim(k->v.text.text).size();
        continue;
      }
      if (!page_extract_is_element(k)) continue;
      if (removed_.count(k) || is_block_tag(tag(k))) {
        if (!runs.back().empty()) runs.emplace_back();
        last_br = false;
        continue;
      }
      if (tag(k) == "br") {
        if (last_br && !runs.back().empty()) runs.emplace_back();
        last_br = true;
        runs.back() += ' ';
        continue;
      }
      last_br = false;
      runs.back() += html_visible_text(k);
    }
    own.resize(runs.size(), 0);
    std::vector<std::string> out;
    for (std::size_t i = 0; i < runs.size(); ++i)
      if (own[i] * 2 >= html_trim(runs[i]).size()) out.push_back(std::move(runs[i]));
    return out;
  }

  void score() {
    // Each scored piece of text and the first ancestor it counts for.
    std::vector<std::pair<std::string, const GumboNode*>> scorable;
    each_element(document_of(doc_), [&](const GumboNode* n) {
      if (removed_.count(n)) return false;
      // Notes and slide shows never decide where the text is.
      if (std::find(footnotes_.begin(), footnotes_.end(), n) != footnotes_.end()) return false;
      if (galleries_.count(n)) return false;
      const std::string_view t = tag(n);
      bool take = t == "p" || t == "td" || t == "pre";
      if (t == "div") {
        bool block_child = false;
        each_element(n, [&](const GumboNode* d) {
          if (is_block_tag(tag(d))) block_child = true;
          return false;
        });
        take = !block_child;
        if (block_child && keys_.count(n))
          for (std::string& run : phrasing_runs(n)) scorable.emplace_back(std::move(run), n);
      }
      if (take) scorable.emplace_back(html_visible_text(n), n->parent);
      return true;
    });
    for (const auto& [raw, first] : scorable) {
      const std::string text(html_trim(raw));
      const std::size_t len = utf8_length(text);
      if (len < 25) continue;
      const double content =
          1 + double(count_of(text, ",") + count_of(text, "，")) + std::min<double>(len / 100, 3);
      int level = 0;
      for (const GumboNode* p = first; p && page_extract_is_element(p) && level < 5; p = p->parent, ++level) {
        if (!p->parent || !keys_.count(p)) break;
        const double divider = level == 0 ? 1 : level == 1 ? 2 : level * 3;
        candidate(p).score += content / divider;
      }
    }
  }

  // Furniture inside the chosen content; protected lists and tables stay.
  void clean(const GumboNode* top) {
    each_element(top, [&](const GumboNode* n) {
      if (removed_.count(n)) return false;
      if (protected_.count(n)) return true;
      std::unordered_set<const GumboNode*> furniture;
      if (article_furniture(n, furniture)) {
        removed_.insert(furniture.begin(), furniture.end());
        return false;
      }
      const std::string_view t = tag(n);
      if (t == "object" || t == "embed" || t == "footer" || t == "link" || t == "aside" || t == "input" ||
          t == "textarea" || t == "select" || t == "button" || t == "nav" || t == "form") {
        removed_.insert(n);
        return false;
      }
      if ((t == "h2" || t == "h3" || t == "h4" || t == "h5" || t == "h6") && class_weight(n) < 0) {
        removed_.insert(n);
        return false;
      }
      // Ordered lists are the author's steps, never page furniture: they are
      // not cleaned (a short list of steps was dropped whole).
      if ((t == "table" || t == "ul" || t == "div" || t == "section") && conditionally_removed(n)) {
        removed_.insert(n);
        return false;
      }
      return true;
    });
  }

  bool conditionally_removed(const GumboNode* n) {
    const int weight = class_weight(n);
    double own = 0;
    if (auto it = keys_.find(n); it != keys_.end())
      if (auto c = candidates_.find(it->second); c != candidates_.end()) own = c->second.score;
    if (weight + own < 0) return true;
    const std::string text(html_visible_text(n));
    if (count_of(text, ",") + count_of(text, "，") >= 10) return false;
    std::size_t p = 0, img = 0, li = 0, input = 0, embed = 0;
    each_element(n, [&](const GumboNode* d) {
      const std::string_view t = tag(d);
      if (t == "p") ++p;
      if (t == "img") ++img;
      if (t == "li") ++li;
      if (t == "input") ++input;
      if (t == "embed" || t == "object" || t == "iframe") ++embed;
      return true;
    });
    const std::string_view t = tag(n);
    const double ld = link_density(n);
    const std::size_t len = utf8_length(html_trim(text));
    const bool list = t == "ul" || t == "ol";
    if (img > 1 && double(p) / double(img) < 0.5) return true;
    if (!list && li > p + 100) return true;
    if (input > p / 3) return true;
    // Short plain blocks of text (a note, a warning) are the author's words;
    // only short lists and tables are taken for furniture.
    if (t != "div" && t != "section" && len < 25 && (img == 0 || img > 2) && !has_heading_or_media(n))
      return true;
    if (weight < 25 && ld > 0.2) return true;
    if (weight >= 25 && ld > 0.5) return true;
    if ((embed == 1 && len < 75) || embed > 1) return true;
    return false;
  }

  bool has_heading_or_media(const GumboNode* n) {
    bool found = false;
    each_element(n, [&](const GumboNode* d) {
      const std::string_view t = tag(d);
      if (t == "h1" || t == "h2" || t == "h3" || t == "h4" || t == "h5" || t == "h6" || t == "pre" ||
          t == "code" || t == "figure" || t == "table")
        found = true;
      return !found;
    });
    return found;
  }

  // ---- Sibling content blocks ----
  // Where the best candidate has equivalent siblings, each under a heading of
  // its own (two answers, two tabs), exactly two of them are kept together.

  std::optional<std::string> sibling_blocks(const std::string& best_key) {
    for (const auto& [key, c] : candidates_)
      if (!std::isfinite(c.score)) return std::nullopt;
    const Candidate& best = candidates_.at(best_key);
    std::map<std::string, const GumboNode*> by_key;
    for (const auto& [node, key] : keys_) by_key[key] = node;
    // The container: up to four parents, not past body, stopping at main.
    std::string container = best_key;
    for (int i = 0; i < 4; ++i) {
      const std::string parent = parent_key(container);
      auto it = by_key.find(parent);
      if (parent.empty() || it == by_key.end()) break;
      const std::string_view t = tag(it->second);
      if (t.empty() || t == "body" || t == "html") break;
      container = parent;
      if (t == "main") break;
    }
    const auto signature_of_best = signature(best.node);
    if (container == best_key || excluded_container(best.node) || !signature_of_best) return std::nullopt;

    std::vector<std::string> blocks{best_key};
    for (const auto& [key, r] : candidates_) {
      if (key == best_key || key == container || !path_is_prefix(container, key)) continue;
      const auto parts = components(key);
      const std::size_t k = shared_components(key, best_key);
      if (parts.size() > k + 4) continue;
      if (signature(r.node) != signature_of_best) continue;
      auto ld = link_densities_.find(key);
      if (ld == link_densities_.end() || !(ld->second < 0.25)) continue;
      if (r.score < 0.3 * best.score || class_weight(r.node) < 0 || text_chars(r.node) < 80) continue;
      bool excluded = false;
      for (std::string a = key; !a.empty() && components(a).size() > k; a = parent_key(a)) {
        auto it = by_key.find(a);
        if (it != by_key.end() && excluded_container(it->second)) excluded = true;
      }
      if (excluded) continue;
      const std::string& here = key;  // a name the lambda can capture
      if (std::any_of(blocks.begin(), blocks.end(), [&](const std::string& b) {
            return path_is_prefix(b, here) || path_is_prefix(here, b);
          }))
        continue;
      if (blocks.size() == 4) return std::nullopt;
      blocks.push_back(key);
    }
    if (blocks.size() < 2) return std::nullopt;
    std::sort(blocks.begin(), blocks.end(), path_key_order);

    struct Record {
      std::string heading, text_key, html;
    };
    std::vector<Record> records;
    const std::size_t container_parts = components(container).size();
    for (const std::string& key : blocks) {
      const GumboNode* node = by_key.at(key);
      const GumboNode* heading = nullptr;
      for (const GumboNode* cur = node; cur && !heading;) {
        heading = preceding_heading(cur);
        if (heading) break;
        if (!keys_.count(cur) || components(keys_.at(cur)).size() <= container_parts) break;
        cur = cur->parent;
        if (!cur || !page_extract_is_element(cur)) break;
      }
      if (!heading) return std::nullopt;
      std::string heading_text = heading_clean(html_visible_text(heading));
      if (heading_text.empty()) return std::nullopt;
      const bool removable = conditionally_removed(node);
      if (!removable) clean(node);
      if (removable || utf8_length(html_trim(text_without_removed(node))) < 80) {
        if (key == best_key) return std::nullopt;
        continue;
      }
      Record rec{heading_text, text_key(text_without_removed(node)),
                 html_inner(node, [&](const HtmlNode* n) { return removed_.count(n) > 0; })};
      bool placed = false;
      for (auto& old : records) {
        const bool new_shorter = utf8_length(rec.text_key) < utf8_length(old.text_key);
        const std::string& sh = new_shorter ? rec.text_key : old.text_key;
        const std::string& lo = new_shorter ? old.text_key : rec.text_key;
        if (sh == lo || (utf8_length(sh) >= 50 && lo.find(sh) != std::string::npos)) {
          if (utf8_length(rec.text_key) > utf8_length(old.text_key)) old = std::move(rec);
          placed = true;
          break;
        }
      }
      if (!placed) records.push_back(std::move(rec));
    }
    if (records.size() != 2 || records[0].heading == records[1].heading) return std::nullopt;
    auto headed = [](const Record& r) { return "<h2>" + html_escape_text(r.heading) + "</h2>\n" + r.html; };
    return headed(records[0]) + "\n<hr>\n" + headed(records[1]);
  }

  static std::vector<std::string_view> components(std::string_view key) {
    std::vector<std::string_view> out;
    std::size_t i = 0;
    while (i < key.size()) {
      std::size_t j = key.find_first_of("/\\", i);
      if (j == std::string_view::npos) j = key.size();
      if (j > i) out.push_back(key.substr(i, j - i));
      i = j + 1;
    }
    return out;
  }
  static std::string parent_key(std::string_view key) {
    auto parts = components(key);
    if (parts.empty()) return {};
    std::string out;
    for (std::size_t i = 0; i + 1 < parts.size(); ++i) {
      out += '/';
      out += parts[i];
    }
    return out;
  }
  static std::size_t shared_components(std::string_view a, std::string_view b) {
    auto pa = components(a), pb = components(b);
    std::size_t k = 0;
    while (k < pa.size() && k < pb.size() && pa[k] == pb[k]) ++k;
    return k;
  }
  static bool path_is_prefix(std::string_view a, std::string_view b) {
    auto pa = components(a), pb = components(b);
    return pa.size() <= pb.size() && std::equal(pa.begin(), pa.end(), pb.begin());
  }
  static bool path_key_order(const std::string& a, const std::string& b) {
    auto pa = components(a), pb = components(b);
    for (std::size_t i = 0; i < pa.size() && i < pb.size(); ++i) {
      const auto x = std::stoull(std::string(pa[i])), y = std::stoull(std::string(pb[i]));
      if (x != y) return x < y;
    }
    return pa.size() < pb.size();
  }

  static std::optional<std::string> signature(const GumboNode* n) {
    static const std::unordered_set<std::string_view> ignored = {"hidden", "short", "all",       "active",
                                                                 "show",   "open",  "collapsed", "expanded"};
    std::vector<std::string> words;
    std::string_view cls = meta::html_attr(n, "class").value_or("");
    std::size_t i = 0;
    while (i < cls.size()) {
      while (i < cls.size() && html_space(cls[i])) ++i;
      std::size_t j = i;
      while (j < cls.size() && !html_space(cls[j])) ++j;
      if (j > i && !ignored.count(cls.substr(i, j - i))) words.emplace_back(cls.substr(i, j - i));
      i = j;
    }
    if (words.empty()) return std::nullopt;
    std::sort(words.begin(), words.end());
    words.erase(std::unique(words.begin(), words.end()), words.end());
    std::string out(tag(n));
    for (const auto& w : words) out += " " + w;
    return out;
  }

  static bool excluded_container(const GumboNode* n) {
    static const std::unordered_set<std::string_view> tags = {"aside", "nav",     "header",  "footer", "form",
                                                              "menu",  "article", "section", "li"};
    if (tags.count(tag(n))) return true;
    const std::string role = ascii_lower(meta::html_attr(n, "role").value_or(""));
    for (const char* r : {"complementary", "navigation", "banner", "contentinfo"}) {
      std::size_t i = 0;
      while (i < role.size()) {
        while (i < role.size() && html_space(role[i])) ++i;
        std::size_t j = i;
        while (j < role.size() && !html_space(role[j])) ++j;
        if (role.compare(i, j - i, r) == 0 && j > i) return true;
        i = j;
      }
    }
    return false;
  }

  // The nearest heading among the preceding siblings, passing over blank text
  // and comments; anything else ends the search at this level.
  static const GumboNode* preceding_heading(const GumboNode* n) {
    const GumboNode* parent = n->parent;
    if (!parent) return nullptr;
    const GumboVector* kids = kids_of(parent);
    if (!kids) return nullptr;
    for (std::size_t i = n->index_within_parent; i-- > 0;) {
      const auto* k = static_cast<const GumboNode*>(kids->data[i]);
      if (k->type == GUMBO_NODE_WHITESPACE || k->type == GUMBO_NODE_COMMENT) continue;
      if (k->type == GUMBO_NODE_TEXT && html_trim(k->v.text.text).empty()) continue;
      if (page_extract_is_element(k)) {
        const std::string_view t = tag(k);
        if (t.size() == 2 && t[0] == 'h' && t[1] >= '1' && t[1] <= '6') return k;
      }
      return nullptr;
    }
    return nullptr;
  }

  static std::string heading_clean(std::string text) {
    for (;;) {
      if (!text.empty() && html_space(text.back())) {
        text.pop_back();
      } else if (text.size() >= 2 && (text.ends_with("\xC2\xA0") || text.ends_with("\xC2\xB7"))) {
        text.resize(text.size() - 2);
      } else {
        break;
      }
    }
    return std::string(html_trim(text));
  }

  static std::string text_key(std::string text) {
    for (auto at = text.find("(展开全部)"); at != std::string::npos; at = text.find("(展开全部)"))
      text.erase(at, std::string_view("(展开全部)").size());
    std::string out;
    for (std::size_t i = 0; i < text.size(); ++i) {
      const std::string_view rest = std::string_view(text).substr(i);
      if (rest.starts_with("\xC2\xA0")) {
        ++i;
        continue;
      }
      if (rest.starts_with("\xE3\x80\x80")) {
        i += 2;
        continue;
      }
      if (!html_space(text[i])) out += text[i];
    }
    for (;;) {
      if (out.ends_with("…"))
        out.resize(out.size() - std::string_view("…").size());
      else if (out.ends_with("。"))
        out.resize(out.size() - std::string_view("。").size());
      else if (out.ends_with("."))
        out.pop_back();
      else
        break;
    }
    return out;
  }

  std::string text_without_removed(const GumboNode* n) const {
    if (n->type == GUMBO_NODE_TEXT || n->type == GUMBO_NODE_WHITESPACE || n->type == GUMBO_NODE_CDATA)
      return n->v.text.text;
    if (removed_.count(n)) return {};
    if (page_extract_is_element(n) && (n->v.element.tag == GUMBO_TAG_SCRIPT || n->v.element.tag == GUMBO_TAG_STYLE))
      return {};
    std::string out;
    if (const GumboVector* kids = kids_of(n))
      for (unsigned i = 0; i < kids->length; ++i)
        out += text_without_removed(static_cast<const GumboNode*>(kids->data[i]));
    return out;
  }

  const HtmlDoc& doc_;
  std::string title_;
  std::map<std::string, double> link_densities_;
  std::map<std::string, Candidate> candidates_;
  std::unordered_map<const GumboNode*, std::string> keys_;
  std::unordered_set<const GumboNode*> protected_;
  std::vector<const GumboNode*> footnotes_;
  std::unordered_set<const GumboNode*> removed_;
  std::unordered_set<const GumboNode*> galleries_;  // slide shows, left out of the scoring
  bool furniture_ = false;                          // blocks named or marked as page furniture were removed
};

// Text of an HTML fragment, white space collapsed.
std::string fragment_text(std::string_view html) {
  HtmlDoc doc(html);
  return collapsed(html_visible_text(doc.root()));
}

// Whether most of the text of `part` stands in `whole`.
bool text_covers(std::string_view whole, std::string_view part) {
  return text_pieces_covered(fragment_text(whole), fragment_text(part));
}

}  // namespace

bool text_pieces_covered(std::string_view whole, std::string_view part) {
  // The pieces, each widened to whole characters.
  constexpr std::size_t kPiece = 40;
  std::vector<std::string_view> pieces;
  for (std::size_t at = 0; at + kPiece <= part.size(); at += kPiece) {
    std::size_t start = at;
    while (start < part.size() && (static_cast<unsigned char>(part[start]) & 0xC0) == 0x80) ++start;
    std::size_t end = std::min(part.size(), start + kPiece);
    while (end < part.size() && (static_cast<unsigned char>(part[end]) & 0xC0) == 0x80) ++end;
    pieces.push_back(part.substr(start, end - start));
  }
  if (pieces.empty()) return true;
  const std::size_t needed = (pieces.size() + 1) / 2;

  // One rolling hash over `whole` per piece length (a handful: 40 bytes and
  // the few widths that whole characters give), each window looked up among
  // the pieces of that length still missing; a hash hit is confirmed by
  // comparing the bytes. Equal pieces count once each.
  struct Missing {
    std::string_view text;
    std::size_t count;
  };
  std::map<std::size_t, std::unordered_map<std::uint64_t, std::vector<Missing>>> by_length;
  constexpr std::uint64_t kBase = 1099511628211ULL;
  auto hash_of = [](std::string_view s) {
    std::uint64_t h = 0;
    for (unsigned char c : s) h = h * kBase + c;
    return h;
  };
  for (std::string_view piece : pieces) {
    auto& bucket = by_length[piece.size()][hash_of(piece)];
    auto same = std::find_if(bucket.begin(), bucket.end(), [&](const Missing& m) { return m.text == piece; });
    if (same != bucket.end())
      ++same->count;
    else
      bucket.push_back({piece, 1});
  }
  std::size_t found = 0;
  for (auto& [length, missing] : by_length) {
    if (length > whole.size()) continue;
    std::uint64_t top = 1;  // kBase^(length-1): the weight of the byte leaving the window
    for (std::size_t i = 1; i < length; ++i) top *= kBase;
    std::uint64_t h = hash_of(whole.substr(0, length));
    for (std::size_t at = 0;; ++at) {
      if (auto hit = missing.find(h); hit != missing.end()) {
        auto& bucket = hit->second;
        const std::string_view window = whole.substr(at, length);
        for (auto m = bucket.begin(); m != bucket.end(); ++m)
          if (m->text == window) {
            found += m->count;
            bucket.erase(m);
            break;
          }
        if (bucket.empty()) missing.erase(hit);
        if (found >= needed) return true;
        if (missing.empty()) break;
      }
      if (at + length >= whole.size()) break;
      h = (h - static_cast<unsigned char>(whole[at]) * top) * kBase +
          static_cast<unsigned char>(whole[at + length]);
    }
  }
  return found >= needed;
}

std::size_t banner_marker_count(std::string_view text) {
  return count_of(text, "/paywall/") + count_of(text, "/app_icons/") + count_of(text, "/promo/") +
         count_of(text, "/banner/");
}

std::size_t link_tag_count(std::string_view text) { return count_of(text, "<a ") + count_of(text, "<a\n"); }

bool breadcrumb_token(std::string_view word) {
  std::size_t i = 0;
  while (i <= word.size()) {
    std::size_t j = i;
    while (j < word.size() && word[j] != '-' && word[j] != '_') ++j;
    const auto part = word.substr(i, j - i);
    if (part == "breadcrumb" || part == "breadcrumbs") return true;
    i = j + 1;
  }
  return false;
}

std::optional<ReadablePage> wechat_article_extract(std::string_view html) {
  // Pages too deep to parse cheaply are left to the whole-page conversion,
  // which reads them as text.
  if (html_nesting_estimate(html) > kMaxTagNesting) return std::nullopt;
  HtmlDoc doc(html);
  const HtmlNode* body = doc.first("div#js_content");
  if (!body) return std::nullopt;
  if (!has_class(body, "rich_media_content") && !doc.first("#activity-name")) return std::nullopt;
  if (visible_non_space_chars(body) < 30) return std::nullopt;
  std::string title = first_selector_text(doc, {"#activity-name"});
  if (title.empty())
    if (const HtmlNode* og = doc.first("meta[property=\"og:title\"]"))
      title = std::string(html_trim(meta::html_attr(og, "content").value_or("")));
  if (title.empty()) title = first_selector_text(doc, {"title"});
  std::string content = strip_script_style(lazy_image_fix(html_inner(body)));
  spdlog::debug("微信文章页：直接取 #js_content（{} 字节，标题「{}」）", content.size(), title);
  return ReadablePage{std::move(title), std::move(content)};
}

std::optional<ReadablePage> next_data_extract(std::string_view html) {
  static const re2::RE2 json_script(R"re(<script[^>]*type="application/json"[^>]*>([\s\S]*?)</script>)re");
  static const re2::RE2 next_script(R"re(<script[^>]*id="__NEXT_DATA__"[^>]*>([\s\S]*?)</script>)re");
  for (const re2::RE2* re : {&json_script, &next_script}) {
    std::string capture;
    if (!re2::RE2::PartialMatch(html, *re, &capture)) continue;
    nlohmann::json data;
    try {
      data = nlohmann::json::parse(html_trim(capture));
    } catch (const nlohmann::json::exception& e) {
      spdlog::debug("Next.js JSON 解析失败: {}", e.what());
      continue;
    }
    if (!data.is_object() || !data.contains("props") || !data["props"].is_object() ||
        !data["props"].contains("pageProps"))
      return std::nullopt;
    const nlohmann::json& props = data["props"]["pageProps"];
    auto title = next_data_title(props, 0);
    std::optional<std::string> body;
    next_data_body(props, 0, body);
    if (!body || body->size() < 200) return std::nullopt;
    spdlog::debug("Next.js 降级提取成功：标题={}，正文={}字节", title ? *title : "(空)", body->size());
    return ReadablePage{title.value_or(""), std::move(*body)};
  }
  return std::nullopt;
}

std::optional<BroadPage> broad_extract(std::string_view html) {
  // Pages too deep to parse cheaply are left to the whole-page conversion,
  // which reads them as text.
  if (html_nesting_estimate(html) > kMaxTagNesting) return std::nullopt;
  HtmlDoc doc(html);
  const std::string title = first_selector_text(doc, {"h1", "title"});
  const bool article_flag = doc.first("article") != nullptr;
  if (const HtmlNode* main = doc.first("main")) {
    std::string raw = html_inner(main);
    if (raw.size() >= 200) return BroadPage{title, strip_breadcrumbs(main, article_flag), std::move(raw)};
  }
  for (const char* selector : {"article", "section"}) {
    const auto all = doc.select(selector);
    std::size_t long_ones = 0;
    for (const HtmlNode* e : all)
      if (html_inner(e).size() > 50) ++long_ones;
    if (long_ones < 2) continue;
    std::string raw, stripped;
    bool any = false;
    for (const HtmlNode* e : all) {
      if (has_ancestor(e, selector)) continue;
      std::string inner = html_inner(e);
      if (inner.size() < 51) continue;
      if (any) {
        raw += "\n<hr>\n";
        stripped += "\n<hr>\n";
      }
      any = true;
      raw += inner;
      stripped += strip_breadcrumbs(e, article_flag);
    }
    if (any && raw.size() >= 200) return BroadPage{title, std::move(stripped), std::move(raw)};
  }
  return std::nullopt;
}

std::optional<ReadablePage> readability_extract(std::string_view html, std::string_view page_url) {
  (void)page_url;  // addresses are left as the page wrote them; callers resolve them
  // Pages too deep to parse cheaply are left to the whole-page conversion,
  // which reads them as text.
  if (html_nesting_estimate(html) > kMaxTagNesting) return std::nullopt;
  HtmlDoc doc(html);
  return Scorer(doc).run();
}

std::optional<ReadablePage> default_extract(std::string_view html, std::string_view page_url) {
  if (html.find("js_content") != std::string_view::npos)
    if (auto wechat = wechat_article_extract(html)) return wechat;
  std::optional<ReadablePage> r = readability_extract(html, page_url);
  const std::size_t n = r ? r->html.size() : 0;
  if (r && n >= 200 && !json_like(r->html)) {
    const bool sections = html.find("<main") != std::string_view::npos || count_of(html, "<section") > 1 ||
                          count_of(html, "<article") > 1;
    if (!sections) return r;
    auto b = broad_extract(html);
    if (!b || b->raw_html.size() < 2 * n) return r;
    // Containers that leave the scored text out (headers, share bars and
    // link lists in sections, with the article outside them) are not the
    // page's content, however many bytes they hold.
    if (!text_covers(b->raw_html, r->html)) {
      spdlog::debug("宽泛提取不含 readability 正文，回退 readability 结果");
      return r;
    }
    const std::size_t w = b->raw_html.size();
    const std::size_t f = floor_sub(banner_marker_count(b->raw_html), banner_marker_count(r->html));
    const std::size_t broad_utm = count_of(b->raw_html, "utm_"), read_utm = count_of(r->html, "utm_");
    const std::size_t u = floor_sub(broad_utm, read_utm);
    const std::size_t l = floor_sub(link_tag_count(b->raw_html), link_tag_count(r->html));
    if (f > 1 || (u >= 4 && l >= 4) || (l >= 5 && (f == 1 || broad_utm > read_utm))) {
      spdlog::debug("broad 多出的 {}字节疑似 banner/promo，回退 readability 结果", w - n);
      return r;
    }
    spdlog::debug("宽泛提取（{}字节）显著长于 readability（{}字节），使用宽泛结果", w, n);
    return ReadablePage{r->title, std::move(b->html)};
  }
  if (r) spdlog::debug("readability 提取内容不佳（{}字节），尝试宽泛/Next.js 降级", n);
  if (auto b = broad_extract(html)) return ReadablePage{std::move(b->title), std::move(b->html)};
  if (auto next = next_data_extract(html)) return next;
  if (r && !json_like(r->html)) return r;
  return std::nullopt;
}

}  // namespace varo
