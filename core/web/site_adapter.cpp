/*
 * Chooses the adapter that handles an address and supplies the text helpers used around a fetch.
 * adapter_pick asks the registered adapters in list order and falls back to the default one, which
 * claims any address. The chosen adapter answers through virtual methods whose base versions mean
 * that nothing special is needed. The adapters are function-local statics, so the returned
 * references stay valid until the program shuts down. The free functions work on text and
 * addresses they are given and fetch nothing.
 */
#include "core/web/site_adapter.h"

#include <algorithm>
#include <cstring>

#include "core/items/url_parts.h"
#include "core/listpage/site.h"
#include "core/web/adapter_pieces.h"
#include "core/web/html_scan.h"
#include "core/web/page_html.h"

namespace varo {

namespace {

// It claims any address, so it must stay out of site_adapters(): adapter_pick would stop at it and
// skip whatever came after. extract is inherited and returns none, which sends the page to the
// default extraction.
class ReadabilityAdapter final : public SiteAdapter {
 public:
  std::string name() const override { return "readability"; }
  bool matches(const std::string&) const override { return true; }
  bool is_generic() const override { return true; }
};

// Topic pages of the V2EX forum: the topic body and its first replies.
class ForumAdapter final : public SiteAdapter {
 public:
  std::string name() const override { return std::string(forum_.name()); }
  bool matches(const std::string& url) const override { return forum_.matches(url); }
  std::optional<std::pair<std::string, std::string>> extract(std::string_view html,
                                                             const std::string&) const override {
    return forum_.extract(html);
  }
  void after_extract(const std::string& url, BiblioDraft& record) const override {
    forum_.after_hook(url, record);
  }

 private:
  ForumTopicAdapter forum_;
};

// Code hosts, developer blogs and forums whose pages the default extraction reads: claimed by their
// exact host names so that a site rule with a body, written by the user for one of them, is what
// extracts the page instead.
class SiteHostAdapter final : public SiteAdapter {
 public:
  using Rewrite = std::optional<std::string> (*)(const std::string&);
  // A null rewrite means the adapter claims its hosts without changing the address to request.
  SiteHostAdapter(std::string name, std::vector<std::string> hosts, Rewrite rewrite = nullptr)
      : name_(std::move(name)), hosts_(std::move(hosts)), rewrite_(rewrite) {}
  std::string name() const override { return name_; }
  bool matches(const std::string& url) const override {
    const auto parts = items::url_parse(url);
    if (!parts || (parts->scheme != "http" && parts->scheme != "https")) return false;
    const std::string host = items::host_norm(parts->host);
    // The whole host is compared, not a suffix, so a subdomain is claimed when it is itself in the
    // list. The listed names have to be in the form host_norm produces.
    return std::find(hosts_.begin(), hosts_.end(), host) != hosts_.end();
  }
  bool yields_to_site_rules() const override { return true; }
  std::optional<std::string> api_url(const std::string& url) const override {
    // matches is asked again because this method can be called directly, with an address the
    // adapter does not claim. The null test has to come first, as the pointer is called right
    // after.
    return rewrite_ && matches(url) ? rewrite_(url) : std::nullopt;
  }

 private:
  std::string name_;
  std::vector<std::string> hosts_;
  Rewrite rewrite_;
};

// A source view is fetched as the raw file it shows.
std::optional<std::string> bitbucket_raw(const std::string& url) {
  // None for an address that is not a source view, so such a page is requested at its own address.
  return bitbucket_matches(url) ? bitbucket_raw_url(url) : std::nullopt;
}

// Only the text is lower-cased, so the prefix must be passed in lower case or it can never match.
bool starts_with_ci(std::string_view text, std::string_view prefix) {
  if (text.size() < prefix.size()) return false;
  return ascii_lower(text.substr(0, prefix.size())) == prefix;
}

}  // namespace

// The base versions below suit a site that needs nothing of its own; an adapter overrides just the
// ones where it differs.
std::string SiteAdapter::user_agent() const { return listpage::crawler_user_agent(); }
std::optional<std::string> SiteAdapter::api_url(const std::string&) const { return std::nullopt; }
bool SiteAdapter::is_restricted_page(std::string_view) const { return false; }
std::optional<std::pair<std::string, std::string>> SiteAdapter::extract(std::string_view,
                                                                        const std::string&) const {
  return std::nullopt;
}
void SiteAdapter::after_extract(const std::string&, BiblioDraft&) const {}

const SiteAdapter& default_adapter() {
  static const ReadabilityAdapter adapter;
  return adapter;
}

// The vector holds addresses of the statics declared above it, so those objects must remain
// static. Order matters once two adapters claim the same host, since the first match wins.
const std::vector<const SiteAdapter*>& site_adapters() {
  static const ForumAdapter forum;
  static const SiteHostAdapter github("github", {"github.com", "www.github.com"});
  static const SiteHostAdapter gitee("gitee", {"gitee.com", "www.gitee.com"});
  static const SiteHostAdapter bitbucket("bitbucket", {"bitbucket.org", "www.bitbucket.org"}, bitbucket_raw);
  static const SiteHostAdapter devto("devto", {"dev.to", "www.dev.to"});
  static const SiteHostAdapter reddit("reddit", {"reddit.com", "www.reddit.com", "old.reddit.com"});
  static const std::vector<const SiteAdapter*> all = {&forum, &github, &gitee, &bitbucket, &devto, &reddit};
  return all;
}

const SiteAdapter& adapter_pick(const std::string& url,
                                const std::function<bool(const std::string&)>& rule_takes_body) {
  for (const SiteAdapter* adapter : site_adapters()) {
    if (!adapter->matches(url)) continue;
    // The callback is tested before the call because calling an empty std::function throws. For a
    // github.com page, a callback returning true gives the default adapter, while a missing
    // callback or false gives the github one. The forum adapter neither rewrites nor yields, so it
    // keeps its pages even when a site rule has a body.
    if ((adapter->api_url(url) || adapter->yields_to_site_rules()) && rule_takes_body && rule_takes_body(url))
      return default_adapter();
    return *adapter;
  }
  return default_adapter();
}

// An adapter that asked for a file instead of its viewer page gets the file
// itself (plain text, not a page).
bool raw_file_answer(std::string_view content_type) {
  // Substring tests cover parameters and variants: "text/html; charset=utf-8" and
  // "application/xhtml+xml" are pages, "text/plain" is a file. An empty type counts as a file too.
  const std::string type = ascii_lower(content_type);
  return type.find("html") == std::string::npos && type.find("xml") == std::string::npos;
}

// A raw file as a page: Markdown as it is, anything else in a code block
// under the file's name.
std::string raw_file_markdown(const std::string& file_url, const std::string& text) {
  const auto parts = items::url_parse(file_url);
  std::string name = parts ? parts->path : file_url;
  // Keeps what follows the last slash, so "/src/main.cpp" becomes "main.cpp". A path ending in a
  // slash leaves an empty name.
  if (const auto slash = name.rfind('/'); slash != std::string::npos) name.erase(0, slash + 1);
  const std::string low = ascii_lower(name);
  // The size test guards the subtraction that follows, which would wrap around for a name shorter
  // than the suffix.
  for (const char* md : {".md", ".markdown", ".mdx"})
    if (low.size() >= std::strlen(md) &&
        low.compare(low.size() - std::strlen(md), std::string::npos, md) == 0)
      return text;
  std::string lang;
  // The extension becomes the language tag of the fence: "main.cpp" gives "cpp", while "Makefile"
  // and "notes." give none.
  if (const auto dot = low.rfind('.'); dot != std::string::npos && dot + 1 < low.size())
    lang = low.substr(dot + 1);
  // A fence closes at the first line with at least as many backticks, so it must be longer than
  // any run in the text. A longest run of 4 gives a fence of 5; text without backticks gets the
  // minimum of 3.
  std::size_t longest = 0, run = 0;
  for (char c : text) {
    run = c == '`' ? run + 1 : 0;
    longest = std::max(longest, run);
  }
  const std::string fence(std::max<std::size_t>(3, longest + 1), '`');
  std::string body = text;
  // Without the final newline the closing fence would end up on the last line of the text and not
  // close the block.
  if (!body.empty() && body.back() != '\n') body += '\n';
  return "# " + name + "\n\n" + fence + lang + "\n" + body + fence + "\n";
}

bool body_looks_like_html(std::string_view text) {
  std::size_t i = 0;
  while (i < text.size() && (text[i] == ' ' || text[i] == '\t' || text[i] == '\n' || text[i] == '\r' ||
                             text[i] == '\f' || text[i] == '\v'))
    ++i;
  const std::string_view rest = text.substr(i);
  if (rest.size() < 5) return false;
  return (rest.size() >= 9 && starts_with_ci(rest, "<!doctype")) || starts_with_ci(rest, "<html");
}

std::string first_heading_text(std::string_view markdown) {
  std::size_t start = 0;
  // The bound includes size() itself, where substr still yields an empty line; the loop then ends
  // through the break on a missing newline.
  while (start <= markdown.size()) {
    const auto end = markdown.find('\n', start);
    std::string_view line =
        markdown.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    std::size_t hashes = 0;
    while (hashes < line.size() && line[hashes] == '#') ++hashes;
    // The hashes must start the line and be followed by a space: "## Setup" gives "Setup", while
    // "##Setup" and a line with seven hashes are passed over.
    if (hashes >= 1 && hashes <= 6 && hashes < line.size() && line[hashes] == ' ')
      return std::string(html_trim(line.substr(hashes + 1)));
    if (end == std::string_view::npos) break;
    start = end + 1;
  }
  return "";
}

std::optional<std::pair<std::string, std::string>> markdown_twin_urls(const std::string& url) {
  auto parts = items::url_parse(url);
  if (!parts || parts->host.empty()) return std::nullopt;
  std::string path = parts->path;
  while (!path.empty() && path.back() == '/') path.pop_back();
  parts->fragment.reset();
  auto with = [&](const char* suffix) {
    items::UrlParts p = *parts;
    p.path = (path.empty() ? std::string("/") : path) + suffix;
    return p.text();
  };
  return std::make_pair(with(".md"), with(".mdx"));
}

}  // namespace varo
