#include "core/web/site_adapter.h"

#include <algorithm>

#include "core/items/url_parts.h"
#include "core/listpage/site.h"
#include "core/web/html_scan.h"
#include "core/web/page_html.h"

namespace varo {

namespace {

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
  SiteHostAdapter(std::string name, std::vector<std::string> hosts)
      : name_(std::move(name)), hosts_(std::move(hosts)) {}
  std::string name() const override { return name_; }
  bool matches(const std::string& url) const override {
    const auto parts = items::url_parse(url);
    if (!parts || (parts->scheme != "http" && parts->scheme != "https")) return false;
    const std::string host = items::host_norm(parts->host);
    return std::find(hosts_.begin(), hosts_.end(), host) != hosts_.end();
  }
  bool yields_to_site_rules() const override { return true; }

 private:
  std::string name_;
  std::vector<std::string> hosts_;
};

bool starts_with_ci(std::string_view text, std::string_view prefix) {
  if (text.size() < prefix.size()) return false;
  return ascii_lower(text.substr(0, prefix.size())) == prefix;
}

}  // namespace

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

const std::vector<const SiteAdapter*>& site_adapters() {
  static const ForumAdapter forum;
  static const SiteHostAdapter github("github", {"github.com", "www.github.com"});
  static const SiteHostAdapter gitee("gitee", {"gitee.com", "www.gitee.com"});
  static const SiteHostAdapter bitbucket("bitbucket", {"bitbucket.org", "www.bitbucket.org"});
  static const SiteHostAdapter devto("devto", {"dev.to", "www.dev.to"});
  static const SiteHostAdapter reddit("reddit", {"reddit.com", "www.reddit.com", "old.reddit.com"});
  static const std::vector<const SiteAdapter*> all = {&forum, &github, &gitee, &bitbucket, &devto, &reddit};
  return all;
}

const SiteAdapter& adapter_pick(const std::string& url,
                                const std::function<bool(const std::string&)>& rule_takes_body) {
  for (const SiteAdapter* adapter : site_adapters()) {
    if (!adapter->matches(url)) continue;
    if ((adapter->api_url(url) || adapter->yields_to_site_rules()) && rule_takes_body && rule_takes_body(url))
      return default_adapter();
    return *adapter;
  }
  return default_adapter();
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
  while (start <= markdown.size()) {
    const auto end = markdown.find('\n', start);
    std::string_view line =
        markdown.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    std::size_t hashes = 0;
    while (hashes < line.size() && line[hashes] == '#') ++hashes;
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
