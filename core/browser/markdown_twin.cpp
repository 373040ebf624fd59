#include "core/browser/markdown_twin.h"

#include <future>

#include "core/items/url_parts.h"
#include "core/web/egress.h"

namespace varo::browser {

std::optional<std::pair<std::string, std::string>> markdown_twin_urls(const std::string& page_url) {
  auto parts = items::url_parse(page_url);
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

bool markdown_twin_exists(const std::string& twin_url, bool allow_loopback, platform::Clock& clock) {
  // The robots check (for the crawler) comes first; a refusal or an address
  // that does not parse sends no request at all.
  return url_probe(twin_url, allow_loopback, clock);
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
