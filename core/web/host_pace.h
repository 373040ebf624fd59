// Polite spacing of requests per host: one process-wide table of the next
// moment a request to a host may start, so that every caller in the process
// keeps the same distance to a site.
#pragma once

#include <chrono>
#include <string>
#include <string_view>

namespace platform {
class Clock;
}

namespace varo {

// The book-review site and its subdomains (trailing dots ignored, any case).
bool host_is_douban(std::string_view host);
// The preprint server and its subdomains.
bool host_is_arxiv(std::string_view host);
// Seconds between two request starts to the host: 5, 3 or 1.
unsigned host_interval_secs(std::string_view host);

// Returns when a request to `host` may start and books the slot after it.
// The first request to a host starts at once.
void host_slot_wait(const std::string& host, platform::Clock& clock);
// The same for the host of an address; an address without one passes at once.
void host_slot_wait_url(std::string_view url, platform::Clock& clock);

// Holds the host's next slot back to at least `not_before` (a retry's wait
// applies to every request to the host).
void host_slot_push(const std::string& host, std::chrono::steady_clock::time_point not_before);

void host_slots_reset_for_tests();

}  // namespace varo
