#include "core/browser/markdown_twin.h"

#include <future>

#include "core/items/text_util.h"
#include "core/web/egress.h"
#include "core/web/site_probe.h"

namespace varo::browser {

bool markdown_twin_exists(const std::string& twin_url, bool allow_loopback, platform::Clock& clock) {
  // The robots check (for the crawler) comes first; a refusal or an address
  // that does not parse sends no request at all.
  if (!robots_allow_crawler(twin_url, allow_loopback, clock)) return false;
  try {
    const auto type = head_content_type(ProbeEnv{allow_loopback, &clock}, twin_url, 1);
    if (!type) return false;
    const std::string low = items::ascii_lower(*type);
    return low.find("text/html") == std::string::npos && low.find("application/xhtml") == std::string::npos;
  } catch (const std::exception&) {
    return false;
  }
}

std::pair<bool, bool> markdown_twin_probe(const std::string& md_url, const std::string& mdx_url,
                                          bool allow_loopback, platform::Clock& clock) {
  auto mdx = std::async(std::launch::async, [mdx_url, allow_loopback, &clock] {
    return markdown_twin_exists(mdx_url, allow_loopback, clock);
  });
  const bool md = markdown_twin_exists(md_url, allow_loopback, clock);
  return {md, mdx.get()};
}

}  // namespace varo::browser
