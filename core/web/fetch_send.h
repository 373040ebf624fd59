// Sending one page request: the common headers, retries on transient trouble
// (transport errors, 429 and 5xx answers) paced by the host's slots, a move
// off a broken local proxy, and one failure value in the user's words.
#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "core/web/redirect_loop.h"

namespace platform {
class Clock;
}

namespace varo {

class Error;

struct FetchContext {
  HopOptions primary;                  // through the system proxy when one is configured
  std::optional<HopOptions> fallback;  // direct, when only a proxy on this machine is configured
  bool retry_on_status = true;
  std::chrono::milliseconds attempt_timeout{15000};
  std::chrono::milliseconds total_timeout{45000};
  platform::Clock* clock = nullptr;  // the system clock when unset
};

// A context for page fetches. `hop_offset` 0: the user's own address; 1: an
// address taken from fetched content. `allow_loopback` is the grant of the
// person running the program (or of a test), never of an input.
// `academic`: through the scholarly-sources proxy (ORAV_ACADEMIC_PROXY) when
// one is set. The fallback (direct) exists only for a non-academic context
// when every configured proxy is on this machine.
FetchContext fetch_context_new(int hop_offset, bool allow_loopback, bool academic = false);
// The same from given proxy facts.
FetchContext fetch_context_from(const ProxyFacts& facts, int hop_offset, bool allow_loopback, bool academic);

// The address with its user information, every query value and a non-empty
// fragment replaced by "***".
std::string url_mask(const std::string& url);

// An HTTP-request failure: "{context}: {client error}", URLs inside masked.
Error request_error(const std::optional<std::string>& context, const std::string& client_error);

// 429 (except from the book-review site) and 500-599.
bool is_retryable_status(int status, const std::string& host);
// Retry-After in whole seconds (at most 60), else 2 s after the first attempt
// and 10 s after later ones; never less than `least`.
std::chrono::seconds retry_wait(const std::optional<std::string>& retry_after, int index,
                                std::chrono::seconds least);

// GET with up to three attempts until `deadline` (on the context's clock);
// the first 2xx answer, or throws varo::Error (CoreError kinds, refusals in
// the user's words).
HopResponse fetch_send(std::chrono::steady_clock::time_point deadline, const FetchContext& context,
                       const std::string& url, const std::string& accept, const std::string& user_agent,
                       const std::vector<std::pair<std::string, std::string>>& extra_headers = {});

}  // namespace varo
