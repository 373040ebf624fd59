// Site discovery: the content pages of a whole site from the indexes it
// publishes, tried cheapest first (llms-full.txt, llms.txt, feeds, sitemaps,
// sitemaps named in robots.txt), with the homepage's links as the last resort.
#pragma once

#include <cstddef>
#include <optional>
#include <string>

#include "core/web/site_probe.h"

namespace varo {

// The refusal text for hosts whose pages are single posts of a vast
// platform (WeChat articles, Weibo, Zhihu columns and the like); none for
// other hosts.
std::optional<std::string> site_host_refusal(const std::string& address);

// The lower-cased path ends with one of the twelve usual feed paths.
bool is_feed_path(const std::string& lower_path);

// Throws varo::Error (plain message) when nothing usable is found; an
// address whose path names an index is probed directly and its reason is
// the error.
DiscoveredSite site_discover(const ProbeEnv& env, const std::string& address, std::size_t limit,
                             bool skip_llms_full);

}  // namespace varo
