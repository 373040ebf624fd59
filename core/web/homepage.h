// Readers of a site's homepage for site discovery: the feed it advertises and
// the publishing platform its generator tag names (with the platform's
// well-known feed and sitemap paths), and, as the last resort, the links that
// look like content pages of the same site.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/web/index_parse.h"

namespace varo {

struct GeneratorPaths {
  std::vector<std::string> feed_paths;  // none or one
  std::vector<std::string> sitemap_paths;
};

struct HomepageHints {
  std::optional<std::string> feed_url;
  std::optional<std::string> platform;
  std::vector<std::string> feed_paths;
  std::vector<std::string> sitemap_paths;
};

// From a lower-cased generator value.
std::optional<std::string> generator_name(std::string_view generator);
GeneratorPaths generator_paths(std::string_view generator);

// Never fails; what cannot be read stays empty.
HomepageHints homepage_hints(std::string_view html, const std::string& origin);

// Same-origin links with a title of two characters or more, tracking
// parameters and fragments dropped, each address once, at most `limit`.
// Throws varo::Error when the base address does not parse.
std::vector<DiscoveredPage> homepage_links(std::string_view html, const std::string& base, std::size_t limit);

}  // namespace varo
