// A site may serve a page's Markdown source at the page's own address with
// ".md" or ".mdx" appended. Before a fetched page is extracted, its two
// twins are checked: robots.txt for our crawler first, then one HEAD each.
#pragma once

#include <optional>
#include <string>
#include <utility>

namespace platform {
class Clock;
}

namespace varo::browser {

// The .md and the .mdx twin of a page address: its path stripped of
// trailing "/" and the suffix appended ("/.md" for the root), the query
// kept, the fragment removed. None when the address does not parse.
std::optional<std::pair<std::string, std::string>> markdown_twin_urls(const std::string& page_url);

// Robots rules for the crawler allow the twin and a HEAD for it answers 2xx.
// Never fails: any failure is a no. `allow_loopback` is the grant of the
// person running the program (or of a test).
bool markdown_twin_exists(const std::string& twin_url, bool allow_loopback, platform::Clock& clock);

// Both twins checked at the same time; neither answer shortens the other.
std::pair<bool, bool> markdown_twin_probe(const std::string& md_url, const std::string& mdx_url,
                                          bool allow_loopback, platform::Clock& clock);

}  // namespace varo::browser
