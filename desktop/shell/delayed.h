// Actions run a while after the event that asks for them, only when nothing
// newer asked since: each use has its own counter, bumped at every
// scheduling; the timer's end acts when the counter still holds the value
// it was scheduled with. Also what an answer's index asks to check again.
#pragma once

#include <array>
#include <chrono>
#include <cstdint>
#include <optional>

#include "desktop/records/records.h"

namespace varo_desktop::shell {

enum class Delayed : uint8_t {
  MaterialsRefreshLater,  // a library change: the Materials list
  HomeRefreshLater,       // a library change: Home, when shown
  MaterialsRecheck,       // the index is being built or owes bodies
  HomeRetry,              // Home's overview while the index is first built
  Count
};

struct DelayedCounters {
  std::array<uint64_t, static_cast<size_t>(Delayed::Count)> n{};
};
// Bumps the use's counter: the value the timer's end compares with.
uint64_t delayed_schedule(DelayedCounters& c, Delayed d);
bool delayed_due(const DelayedCounters& c, Delayed d, uint64_t expected);

// What one answer's index status asks for: the listing again after `delay`
// (none: not), and an index refresh when the index calls itself stale.
struct IndexFollowUp {
  bool retry = false;  // never reconciled and being built or stale
  bool stale = false;
  std::optional<std::chrono::milliseconds> delay;
};
// The Materials listing re-checks every 2 s while retrying, else every 5 s
// while bodies are owed; Home only retries (2 s).
IndexFollowUp materials_follow_up(const records::IndexStatus& s);
IndexFollowUp home_follow_up(const records::IndexStatus& s);

}  // namespace varo_desktop::shell
