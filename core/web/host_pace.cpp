/*
 * Spaces out requests to the same host by keeping, per host, the earliest time at which the next
 * one may start. `host_slot_wait` claims that time or sleeps until it and tries again, while
 * `host_slot_push` moves it later. All callers in the process share one table under one mutex, so
 * they must use clocks with a common time line.
 */
#include "core/web/host_pace.h"

#include <algorithm>
#include <chrono>
#include <map>
#include <mutex>

#include "core/items/text_util.h"
#include "core/items/url_parts.h"
#include "libs/platform/clock.h"

namespace varo {

namespace {

constexpr size_t kMaxHosts = 1000;

struct Slots {
  std::mutex mu;
  std::map<std::string, std::chrono::steady_clock::time_point> next;
};

// A function-local static is built on first use, and C++ makes that initialisation thread-safe.
Slots& slots() {
  static Slots s;
  return s;
}

}  // namespace

bool host_is_douban(std::string_view host) { return items::host_on_domain(host, "douban.com"); }
bool host_is_arxiv(std::string_view host) { return items::host_on_domain(host, "arxiv.org"); }

unsigned host_interval_secs(std::string_view host) {
  if (host_is_douban(host)) return 5;
  if (host_is_arxiv(host)) return 3;
  return 1;
}

void host_slot_wait(const std::string& host, platform::Clock& clock) {
  const auto interval = std::chrono::seconds(host_interval_secs(host));
  Slots& s = slots();
  for (;;) {
    std::chrono::steady_clock::duration wait{};
    {
      std::lock_guard lk(s.mu);
      const auto now = clock.steady_now();
      // Only a new host in a full table evicts an entry, and the one with the earliest time goes,
      // as it is the most likely to have expired.
      if (s.next.size() >= kMaxHosts && !s.next.count(host)) {
        auto oldest = std::min_element(s.next.begin(), s.next.end(),
                                       [](const auto& a, const auto& b) { return a.second < b.second; });
        s.next.erase(oldest);
      }
      auto it = s.next.find(host);
      const auto next = it == s.next.end() ? now : it->second;
      if (next <= now) {
        // Checking and claiming happen under one lock, so two callers cannot take the same slot.
        // With a 1 s interval, a second caller arriving at the same moment finds a time 1 s ahead
        // and waits.
        s.next[host] = now + interval;
        return;
      }
      // The sleep follows after the lock is released, so other hosts are not held up. Its length
      // is rounded up, since rounding down could wake the caller just before its time.
      wait = next - now;
    }
    // Another caller may take the slot meanwhile; then this one waits again.
    clock.sleep_for(std::chrono::ceil<std::chrono::milliseconds>(wait));
  }
}

void host_slot_wait_url(std::string_view url, platform::Clock& clock) {
  auto u = items::url_parse(url);
  // An address without a host has no slot to wait for, so the call returns at once.
  if (!u || u->host.empty()) return;
  host_slot_wait(u->host, clock);
}

void host_slot_push(const std::string& host, std::chrono::steady_clock::time_point not_before) {
  Slots& s = slots();
  std::lock_guard lk(s.mu);
  auto& next = s.next[host];
  // The time can only move later, so a shorter push does not undo a longer one. A host not seen
  // before starts at the clock's epoch.
  next = std::max(next, not_before);
}

void host_slots_reset_for_tests() {
  std::lock_guard lk(slots().mu);
  slots().next.clear();
}

}  // namespace varo
