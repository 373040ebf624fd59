/*
 * Answers yes or no about an address with small requests, turning a `varo::Error` into false.
 * `url_probe` asks `robots_allow_crawler` first and then `url_reachable`, which goes through
 * `probe_head` to `egress_check`.
 */
#include "core/web/egress.h"

#include <spdlog/spdlog.h>

#include "core/error/error.h"
#include "core/items/url_parts.h"
#include "core/listpage/site.h"
#include "core/web/page_text.h"
#include "core/web/robots.h"

namespace varo {

HopResponse egress_check(const HopRequest& request, HopOptions options, std::chrono::milliseconds timeout) {
  // `options` is a copy, so the caller's deadline stays untouched. The limit runs on the real
  // steady clock, not on the clock passed to the robots functions.
  options.deadline = std::chrono::steady_clock::now() + timeout;
  return redirect_loop(request, options);
}

bool probe_head(const HopOptions& options, const std::string& url) {
  if (!items::url_parse(url)) return false;
  try {
    const HopResponse r = egress_check({"HEAD", url, {{"User-Agent", listpage::crawler_user_agent()}}},
                                       options, std::chrono::seconds(5));
    // A server that answers HEAD with 405 counts as unreachable, even if a GET would work.
    return r.status >= 200 && r.status <= 299;
  } catch (const Error& e) {
    spdlog::debug("HEAD 探测没成（{}）: {}", e.message(), url_redact_for_log(url));
    return false;
  }
}

bool url_reachable(const std::string& url, int hop_offset, bool allow_loopback) {
  if (!items::url_parse(url)) return false;
  // Uses the primary options only; the context's fallback plays no part.
  return probe_head(fetch_context_new(hop_offset, allow_loopback).primary, url);
}

bool robots_allow_crawler(const std::string& url, bool allow_loopback, platform::Clock& clock) {
  try {
    FetchContext context = fetch_context_new(1, allow_loopback);
    context.clock = &clock;
    robots_check(
        url, listpage::crawler_user_agent(),
        [&](const std::string& robots_url) {
          return fetch_text(context, robots_url, listpage::crawler_user_agent()).text;
        },
        clock);
    return true;
  } catch (const Error&) {
    return false;
  }
}

bool url_probe(const std::string& url, bool allow_loopback, platform::Clock& clock) {
  // The short circuit keeps a HEAD from being sent to an address that robots.txt refuses.
  return robots_allow_crawler(url, allow_loopback, clock) && url_reachable(url, 0, allow_loopback);
}

}  // namespace varo
