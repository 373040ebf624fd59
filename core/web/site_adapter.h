// Site adapters: what a site needs beyond a plain page fetch (its own
// request headers, an API address instead of the page, its own extraction),
// chosen per address in a fixed order, with the readable-content extraction
// as the default for every other site.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/web/forum_topic.h"

namespace varo {

class SiteAdapter {
 public:
  virtual ~SiteAdapter() = default;
  virtual std::string name() const = 0;
  virtual bool matches(const std::string& url) const = 0;
  // The crawler's own user agent unless the site needs another.
  virtual std::string user_agent() const;
  virtual std::vector<std::pair<std::string, std::string>> extra_headers() const { return {}; }
  // An address to request instead of the page (an API address), or none.
  virtual std::optional<std::string> api_url(const std::string& url) const;
  // A site rule that takes the body wins over this adapter, and an address
  // ending in ".md" is fetched as a page rather than as Markdown.
  virtual bool yields_to_site_rules() const { return false; }
  // Only the default adapter: Markdown twins are probed, and a page it
  // extracts badly is never rendered again in a browser.
  virtual bool is_generic() const { return false; }
  virtual bool is_restricted_page(std::string_view html) const;
  // (title, body HTML) of the page; none leaves the page to the default
  // extraction.
  virtual std::optional<std::pair<std::string, std::string>> extract(std::string_view html,
                                                                     const std::string& url) const;
  // Fills what the adapter knows of the page's record, never overwriting.
  virtual void after_extract(const std::string& url, BiblioDraft& record) const;
};

// The "readability" adapter: every page goes to the default extraction.
const SiteAdapter& default_adapter();
// The registered site adapters, in the order they are asked.
const std::vector<const SiteAdapter*>& site_adapters();

// The first registered adapter that claims the address, else the default.
// An adapter that rewrites the address or yields to site rules gives way to
// the default when a site rule with a body matches the address.
// `rule_takes_body` answers that question (empty: no site rule does).
const SiteAdapter& adapter_pick(const std::string& url,
                                const std::function<bool(const std::string&)>& rule_takes_body = {});

// With leading white space removed: at least 5 bytes, and "<!doctype"
// (only when 9 bytes remain) or "<html" at the start, ASCII case ignored.
bool body_looks_like_html(std::string_view text);

// Whether an answer of this type is a file rather than a page (an adapter
// that asked for a raw file instead of its viewer page gets the file itself).
bool raw_file_answer(std::string_view content_type);
// A raw file as a page's Markdown: Markdown as it is, anything else in a
// code block under the file's name.
std::string raw_file_markdown(const std::string& file_url, const std::string& text);

// The text of the first Markdown heading line ("#" to "######" and a space);
// empty when there is none.
std::string first_heading_text(std::string_view markdown);

// The page address with its path stripped of trailing "/" and extended by
// ".md", and the same with ".mdx"; the query kept, the fragment dropped.
// None for an address that does not parse.
std::optional<std::pair<std::string, std::string>> markdown_twin_urls(const std::string& url);

}  // namespace varo
