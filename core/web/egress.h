// One checked request with a time limit on the whole run (every hop through
// the redirect loop's target checks), and the small reachability probes on
// top of it that ask whether an address exists without fetching its body.
#pragma once

#include <chrono>
#include <string>

#include "core/web/redirect_loop.h"

namespace platform {
class Clock;
}

namespace varo {

// The request through the redirect loop with the deadline now + `timeout`.
// Throws varo::Error carrying the loop's HopError unchanged.
HopResponse egress_check(const HopRequest& request, HopOptions options, std::chrono::milliseconds timeout);

// HEAD with the crawler User-Agent only, 5 s: true exactly for a 2xx answer.
// A failed request is logged at debug level; every failure gives false.
bool probe_head(const HopOptions& options, const std::string& url);

// `probe_head` with options for the hop offset. `allow_loopback` is the grant
// of the person running the program (or of a test).
bool url_reachable(const std::string& url, int hop_offset, bool allow_loopback);

// robots.txt lets our crawler fetch `url` (a failure to tell counts as no).
bool robots_allow_crawler(const std::string& url, bool allow_loopback, platform::Clock& clock);
// robots.txt first (a refusal or any error gives false), then reachability
// as the user's own address.
bool url_probe(const std::string& url, bool allow_loopback, platform::Clock& clock);

}  // namespace varo
