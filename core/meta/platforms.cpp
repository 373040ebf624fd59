// Publishing-platform detectors: pages without bibliographic vocabulary
// whose software still tells what kind of work they are.
#include <algorithm>
#include <nlohmann/json.hpp>

#include "core/items/names_dates.h"
#include "core/items/text_util.h"
#include "core/meta/embedded.h"

namespace varo::meta {

using namespace varo::items;

namespace {

// One web site built with WordPress whose pages are not blog posts.
constexpr std::string_view kWordpressExcluded = "wordpress.org";

// The value is trimmed and compared without regard to case, so " Article " passes. A page with no
// og:type fails.
bool og_article(const PageMetaTags& t) {
  auto v = meta_value(t, "og:type");
  return v && ascii_iequals(trim_ws(*v), "article");
}
// Presence is the whole test. The value is not parsed here, so a malformed time still counts as
// published.
bool published(const PageMetaTags& t) { return meta_value(t, "article:published_time").has_value(); }
// Compares whole class tokens, so a body class such as "single-post-wide" does not count. The
// selector asks for a class attribute, which is why the attribute is dereferenced without a check.
bool single_post(const PageMetaTags& t) {
  const HtmlNode* body = t.doc->first("body[class]");
  if (!body) return false;
  for (auto tok : split_ws(*html_attr(body, "class")))
    if (tok == "single-post") return true;
  return false;
}
// True when an element matched by the selector has an address containing one of the needles. The
// raw attribute text is searched, case-sensitively and at any position, so relative and absolute
// addresses both match.
bool asset_contains(const PageMetaTags& t, std::string_view selector,
                    std::initializer_list<std::string_view> needles) {
  for (const HtmlNode* el : t.doc->select(selector)) {
    // A script carries its address in src and a link in href. The combined "link, script"
    // selectors used below depend on this choice.
    auto v = html_attr(el, html_tag(el) == "script" ? "src" : "href");
    if (!v) continue;
    for (auto n : needles)
      if (v->find(n) != std::string_view::npos) return true;
  }
  return false;
}

std::string host_of(const UrlParts& u) {
  std::string h = ascii_lower(u.host);
  while (!h.empty() && h.back() == '.') h.pop_back();
  return h;
}

// The article title with markup removed; <br> becomes a space.
std::string strip_title_tags(std::string_view s) {
  std::string out;
  size_t i = 0;
  while (i < s.size()) {
    // A '<' opens a tag only when a slash or an ASCII letter follows, so "a < b" and "<3" stay in
    // the title. A tag with no closing '>' is copied as text too.
    if (s[i] == '<' && i + 1 < s.size() &&
        (s[i + 1] == '/' || (s[i + 1] >= 'a' && s[i + 1] <= 'z') || (s[i + 1] >= 'A' && s[i + 1] <= 'Z'))) {
      auto close = s.find('>', i + 1);
      if (close != std::string_view::npos) {
        std::string_view tag = s.substr(i + 1, close - i - 1);
        if (ascii_istarts_with(tag, "br")) {
          // The character after "br" separates a real line break from a longer tag name: "<br>",
          // "<br/>" and "<BR class=x>" give a space, while "<brand>" is dropped without one.
          char after = tag.size() > 2 ? tag[2] : '\0';
          if (after == '\0' || after == '/' || after == ' ' || after == '\t' || after == '\n' ||
              after == '\r')
            out += ' ';
        }
        i = close + 1;
        continue;
      }
    }
    out += s[i++];
  }
  return out;
}

// Accepts exactly /YYYY/MM/name.html. For example "/2024/05/my-post.html" splits into "2024", "05"
// and "my-post.html" and passes, while "/2024/13/a.html" fails on the month.
bool blogger_path(const UrlParts& u) {
  if (u.path.empty() || u.path[0] != '/') return false;
  std::string_view p = std::string_view(u.path).substr(1);
  std::vector<std::string_view> parts;
  size_t i = 0;
  // Keeps empty pieces, so a doubled or trailing slash changes the count and fails the test for
  // three parts.
  while (true) {
    size_t j = p.find('/', i);
    parts.push_back(p.substr(i, j == std::string_view::npos ? std::string_view::npos : j - i));
    if (j == std::string_view::npos) break;
    i = j + 1;
  }
  if (parts.size() != 3) return false;
  if (!digits_of_length(parts[0], 4) || !digits_of_length(parts[1], 2)) return false;
  // The piece is known to be two digits by now, so stoi can neither throw nor overflow.
  int month = std::stoi(std::string(parts[1]));
  if (month < 1 || month > 12) return false;
  // Six characters means at least one before the five of ".html"; a file called just ".html" is
  // refused.
  return parts[2].size() >= 6 && ascii_iequals(parts[2].substr(parts[2].size() - 5), ".html");
}

// Accepts /t/slug/id and /t/slug/id/number, with one optional trailing slash. "/t/hello/42/7"
// gives "hello", "42", "7" and passes; "/t/42" has a single part and fails.
bool discourse_path(const UrlParts& u) {
  if (u.path.rfind("/t/", 0) != 0) return false;
  std::string_view rest = std::string_view(u.path).substr(3);
  if (!rest.empty() && rest.back() == '/') rest.remove_suffix(1);
  std::vector<std::string_view> parts;
  size_t i = 0;
  while (true) {
    size_t j = rest.find('/', i);
    parts.push_back(rest.substr(i, j == std::string_view::npos ? std::string_view::npos : j - i));
    if (j == std::string_view::npos) break;
    i = j + 1;
  }
  if (parts.size() != 2 && parts.size() != 3) return false;
  if (parts[0].empty()) return false;
  for (size_t k = 1; k < parts.size(); ++k)
    if (!is_ascii_digits(parts[k])) return false;
  return true;
}

// Reads the date from the visible text of the form, because this platform's date is looked for
// behind a printed label and not in a meta pair. The collected text is passed through with 4000 as
// its limit argument.
std::optional<std::string> vsb_date(const PageMetaTags& t) {
  const HtmlNode* form = t.doc->first("form[name=\"_newscontent_fromname\"]");
  if (!form) return std::nullopt;
  std::string text = html_collect_text(form, "vsb_content", 4000);
  auto search = [&](std::initializer_list<std::string_view> labels) -> std::optional<std::string> {
    std::vector<size_t> hits;
    for (auto l : labels)
      for (size_t p = text.find(l); p != std::string::npos; p = text.find(l, p + 1))
        hits.push_back(p + l.size());
    // Hits are gathered label by label, so they are sorted to try the dates in the order they
    // appear in the text, whichever label precedes them.
    std::sort(hits.begin(), hits.end());
    for (size_t at : hits) {
      std::string_view rest = trim_ws_start(std::string_view(text).substr(at));
      // A label counts only when a colon follows it, which skips the same words in running prose.
      // The full-width colon takes three bytes in UTF-8, the ASCII one a single byte.
      if (rest.rfind("：", 0) == 0)
        rest.remove_prefix(3);
      else if (rest.rfind(":", 0) == 0)
        rest.remove_prefix(1);
      else
        continue;
      rest = trim_ws_start(rest);
      size_t i = 0;
      // Extends over characters that can belong to a date or time and stops at the first other
      // one. In "2024-05-01 10:20 点击" the run ends before "点".
      while (i < rest.size()) {
        char ch = rest[i];
        if ((ch >= '0' && ch <= '9') || ch == ' ' || ch == '-' || ch == '.' || ch == '/' || ch == ':') {
          ++i;
          continue;
        }
        bool multi = false;
        // These marks take several bytes, so they are matched as whole strings and skipped by
        // their full length; stepping bytewise could cut a character in half.
        for (std::string_view m : {"∶", "年", "月", "日", "："})
          if (rest.substr(i, m.size()) == m) {
            i += m.size();
            multi = true;
            break;
          }
        if (!multi) break;
      }
      std::string_view prefix = rest.substr(0, i);
      // Without a date separator or 年 the run is a bare number or a time such as "10:20", so the
      // next hit is tried.
      bool shaped = prefix.find_first_of("-/.") != std::string_view::npos ||
                    prefix.find("年") != std::string_view::npos;
      if (!shaped) continue;
      if (auto d = govmeta_date(prefix)) return d;
    }
    return std::nullopt;
  };
  // The specific publication labels go first. The bare "日期" is also a part of "发布日期" and can label
  // other dates, so it is searched only after they give nothing.
  if (auto d = search({"发布日期", "发布时间"})) return d;
  return search({"日期"});
}

}  // namespace

// Cuts a date with optional time down to the date and returns its text, not a parsed value. Text
// with 年 is handled by its marks, other text by its first word: "2024-05-01 10:20" gives
// "2024-05-01". Returns nothing when csl_date_parse rejects the rest.
std::optional<std::string> govmeta_date(std::string_view text) {
  std::string kept;
  if (text.find("年") != std::string_view::npos) {
    size_t cut = std::string_view::npos;
    // The earliest of the three colon forms marks the time. In "2024年5月1日 10:20" the cut leaves
    // "2024年5月1日 10", and the loop below then removes the "10".
    for (std::string_view sep : {":", "∶", "："}) {
      auto p = text.find(sep);
      if (p != std::string_view::npos && p < cut) cut = p;
    }
    std::string_view head = text.substr(0, cut);
    if (cut != std::string_view::npos) {
      // Drop the hour written right before the separator.
      while (!head.empty() && head.back() >= '0' && head.back() <= '9') head.remove_suffix(1);
    }
    // Joining the words removes inner spaces, so "2024年 5月 1日" becomes "2024年5月1日".
    for (auto w : split_ws(head)) kept += w;
    // Drops whatever follows the day mark; 3 is the UTF-8 length of 日.
    if (auto day = kept.find("日"); day != std::string::npos) kept.resize(day + 3);
  } else {
    auto words = split_ws(text);
    if (!words.empty()) kept = std::string(words[0]);
  }
  if (kept.empty() || !csl_date_parse(kept)) return std::nullopt;
  return kept;
}

// Every detector writes to its own fixed slot, and one that does not match leaves its candidate
// untouched. Slots are independent, so several can be filled: a newspack stylesheet path also
// contains "/wp-content/", which lets the wordpress test match as well.
std::vector<MetaCandidate> platform_detectors(const PageMetaTags& t, const UrlParts& page_url) {
  std::vector<MetaCandidate> out(11);
  const bool article = og_article(t);
  const bool pub = published(t);
  // newspack
  if (article && pub && single_post(t) &&
      asset_contains(t, "link[rel~=\"stylesheet\"][href]", {"/wp-content/themes/newspack-"}))
    candidate_set_type(out[0], "newspaperArticle");
  // wordpress
  {
    std::string host = host_of(page_url);
    std::string_view h = host;
    // Excludes the domain and its subdomains. The dot check keeps unrelated hosts in:
    // "learn.wordpress.org" is excluded, "mywordpress.org" is not.
    bool excluded =
        h == kWordpressExcluded || (h.size() > kWordpressExcluded.size() &&
                                    h.substr(h.size() - kWordpressExcluded.size()) == kWordpressExcluded &&
                                    h[h.size() - kWordpressExcluded.size() - 1] == '.');
    if (!excluded && article && pub && single_post(t) &&
        (generator_is(t, "WordPress") || generator_is(t, "WordPress.com") ||
         asset_contains(t, "link[rel~=\"stylesheet\"][href], script[src]",
                        {"/wp-content/", "/wp-includes/"})))
      candidate_set_type(out[1], "blogPost");
  }
  if (article && pub && generator_is(t, "Hexo")) candidate_set_type(out[2], "blogPost");
  // Needs no published time, unlike its neighbours. Either the generator or a plugin asset is
  // enough, but the named theme's assets veto both.
  if (article &&
      (generator_is(t, "Halo") ||
       asset_contains(t, "link[href], script[src]",
                      {"/plugins/PluginSearchWidget/assets/", "/plugins/PluginCommentWidget/assets/"})) &&
      !asset_contains(t, "link[href], script[src]", {"/themes/theme-walker/"}))
    candidate_set_type(out[3], "blogPost");
  if (generator_is(t, "Docusaurus") && t.doc->first("html.blog-post-page"))
    candidate_set_type(out[4], "blogPost");
  // govmeta
  {
    auto title = meta_value_trimmed(t, "articletitle");
    auto pubdate = meta_value_trimmed(t, "pubdate");
    std::optional<std::string> date = pubdate ? govmeta_date(*pubdate) : std::nullopt;
    // Both a title and a date that parses are required, so a page with only one of these pairs
    // yields nothing from this detector.
    if (title && date) {
      auto& c = out[5];
      std::string code(trim_ws(meta_value(t, "siteidcode").value_or("")));
      // Two shapes count: "bm" in either case plus eight digits, as in "bm12345678", or ten
      // digits. Any other code, or none, gives "webpage".
      bool paper =
          (code.size() == 10 && ascii_istarts_with(code, "bm") && digits_of_length(code.substr(2), 8)) ||
          digits_of_length(code, 10);
      candidate_set_type(c, paper ? "newspaperArticle" : "webpage");
      candidate_set_field(c, "title", strip_title_tags(*title));
      candidate_set_date(c, "issued", date);
      candidate_set_field(c, "container-title", meta_value_trimmed(t, "sitename"));
    }
  }
  if (article && pub && generator_is(t, "Ghost")) candidate_set_type(out[6], "blogPost");
  if (article && pub && generator_is(t, "Jekyll")) candidate_set_type(out[7], "blogPost");
  if (blogger_path(page_url) && generator_is(t, "Blogger") && t.doc->first(".post .post-body"))
    candidate_set_type(out[8], "blogPost");
  if (discourse_path(page_url) && pub && generator_is(t, "Discourse"))
    candidate_set_type(out[9], "forumPost");
  // vsb
  {
    auto pagetype = meta_value(t, "pagetype");
    auto title = meta_value_trimmed(t, "pagetitle");
    bool resource = false;
    if (pagetype && trim_ws(*pagetype) == "3" && title) {
      for (const HtmlNode* el : t.doc->select("link[href], script[src]")) {
        auto v = html_attr(el, html_tag(el) == "script" ? "src" : "href");
        if (!v) continue;
        // Joined to the page address first, so that relative links can be compared by host and
        // path. A resource on another host does not count, and one match is enough.
        auto u = url_join(page_url, trim_ws(*v));
        if (u && u->host == page_url.host && u->path.rfind("/system/resource/", 0) == 0) {
          resource = true;
          break;
        }
      }
    }
    if (resource) {
      auto& c = out[10];
      candidate_set_type(c, "webpage");
      candidate_set_field(c, "title", title);
      candidate_set_date(c, "issued", vsb_date(t));
    }
  }
  return out;
}

}  // namespace varo::meta
