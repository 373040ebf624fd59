// What the metadata sources read from a fetched page: its meta pairs, its
// JSON-LD nodes, and page-relative link resolution.
#pragma once

#include <memory>
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/items/url_parts.h"
#include "core/meta/html_doc.h"

namespace varo::meta {

struct MetaPair {
  std::string key;  // trimmed, ASCII lower case
  std::string value;
};

struct PageMetaTags {
  std::shared_ptr<HtmlDoc> doc;
  std::vector<MetaPair> pairs;
};

// Parses the page and lists its meta[content] pairs (at most 2000 elements).
PageMetaTags html_meta_tags(std::string_view html);
// The page's JSON-LD nodes, flattened (at most 32 blocks and 256 nodes).
std::vector<nlohmann::json> html_jsonld_blocks(const HtmlDoc& doc);

// A link resolved against the page: http(s) with a host, fragment removed.
std::optional<items::UrlParts> url_resolve_page(std::string_view link, const items::UrlParts& page);
// Host lower-cased, trailing dots and one leading "www." removed.
std::string url_site_key(const items::UrlParts& url);
// The resolved link's text when it is on the page's own site.
std::optional<std::string> url_same_site(std::string_view link, const items::UrlParts& page);

// Meta look-ups (keys are compared exactly; page keys are lower case).
std::optional<std::string> meta_value(const PageMetaTags& t, std::string_view key);
std::vector<std::string> meta_values(const PageMetaTags& t, std::string_view key);
std::optional<std::string> meta_value_trimmed(const PageMetaTags& t, std::string_view key);
bool meta_has_prefix(const PageMetaTags& t, std::string_view prefix);
std::vector<std::string> dc_values(const PageMetaTags& t, std::string_view term);
std::optional<std::string> dc_value(const PageMetaTags& t, std::string_view term);
bool generator_is(const PageMetaTags& t, std::string_view name);

}  // namespace varo::meta
