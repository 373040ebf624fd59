// A site may serve a page's Markdown source at the page's own address with
// ".md" or ".mdx" appended. Before a fetched page is extracted, its two
// twins are checked: robots.txt for our crawler first, then one HEAD each.
#pragma once

#include <optional>
#include <string>
#include <utility>

#include "core/web/site_adapter.h"  // markdown_twin_urls

namespace platform {
class Clock;
}

namespace varo::browser {

// Robots rules for the crawler allow the twin and a HEAD for it answers 2xx
// with a type that is not HTML (a site that answers every path with its page
// has no twin).
// Never fails: any failure is a no. `allow_loopback` is the grant of the
// person running the program (or of a test).
bool markdown_twin_exists(const std::string& twin_url, bool allow_loopback, platform::Clock& clock);

// Both twins checked at the same time; neither answer shortens the other.
std::pair<bool, bool> markdown_twin_probe(const std::string& md_url, const std::string& mdx_url,
                                          bool allow_loopback, platform::Clock& clock);

}  // namespace varo::browser
