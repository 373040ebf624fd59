// Readers of a site's published indexes: the links of an llms.txt, the
// entries of an RSS or Atom feed, and the locations of a sitemap. Pure
// functions of the text; the probes fetch it and set the limits.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace varo {

struct DiscoveredPage {
  std::string url;  // as written in the index
  std::optional<std::string> title;
  std::optional<std::string> content_html;  // a feed entry's body or description
};

// Markdown links to absolute addresses first, then bare address lines; each
// address once.
std::vector<DiscoveredPage> llms_links_parse(std::string_view text);

// The text after leading white space, one XML declaration and comments.
std::string_view xml_skip_prolog(std::string_view text);

// Items of RSS and entries of Atom, at most `limit`; malformed XML ends the
// reading with what was read so far.
std::vector<DiscoveredPage> feed_entries_parse(std::string_view text, std::size_t limit);

// The "loc" texts of the records named `element` ("url" or "sitemap"), at
// most `limit`.
std::vector<std::string> sitemap_loc_extract(std::string_view text, std::string_view element,
                                             std::size_t limit);

}  // namespace varo
