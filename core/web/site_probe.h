// Probes of one candidate index of a site (llms-full.txt, llms.txt, a feed,
// a sitemap): robots rules first, the body looked at before it is parsed, the
// root element checked, so that soft 404 pages and HTML served for a guessed
// path are told apart. Each gives the pages found or a short reason.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/web/index_parse.h"

namespace platform {
class Clock;
}

namespace varo {

enum class DiscoverySource { LlmsFull = 0, LlmsTxt = 1, Feed = 2, Sitemap = 3, HomepageLinks = 4 };
// "llms-full.txt", "llms.txt", "RSS/Atom feed", "sitemap.xml", "首页链接发现（兜底）".
const char* discovery_source_text(DiscoverySource source);

struct DiscoveredSite {
  std::vector<DiscoveredPage> pages;
  std::optional<std::string> full_content;  // llms-full.txt only
  DiscoverySource source = DiscoverySource::LlmsTxt;
};

// What every probe needs: whether loopback may be reached (the grant of the
// person running the program, or of a test) and the clock that paces hosts.
struct ProbeEnv {
  bool allow_loopback = false;
  platform::Clock* clock = nullptr;  // the system clock when unset
};

bool looks_like_html(std::string_view text);

// The Content-Type of a 2xx answer to a HEAD request, or nothing.
std::optional<std::string> head_content_type(const ProbeEnv& env, const std::string& address, int hop_offset);

// All throw varo::Error with the reason (plain message) or the error of the
// robots check or fetch.
DiscoveredSite probe_llms_full(const ProbeEnv& env, const std::string& address);
DiscoveredSite probe_llms_txt(const ProbeEnv& env, const std::string& address, std::size_t limit);
DiscoveredSite probe_feed(const ProbeEnv& env, const std::string& address, std::size_t limit, int hop_offset);
DiscoveredSite probe_sitemap(const ProbeEnv& env, const std::string& address, std::size_t limit,
                             int hop_offset);

}  // namespace varo
