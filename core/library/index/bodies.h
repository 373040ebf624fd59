// Filling the full-text bodies a bulk sync left pending, and the
// creator-initials backfill, in batches under the index's writer lock.
#pragma once

#include <cstdint>
#include <functional>
#include <string_view>

#include "core/library/index/schema.h"

namespace platform {
class Clock;
}

namespace varo::library {

struct BodyFillResult {
  // Another process held or rebuilt the index: the fill stopped early.
  bool busy = false;
  // Nothing was pending when the fill started.
  bool nothing_pending = false;
  // Body progress as last reported (0 and 0 when no batch was written).
  uint64_t done = 0, total = 0;
};

inline constexpr size_t kBodyBatch = 500;

// Called after each written batch with the body progress.
using BodyProgress = std::function<void(uint64_t done, uint64_t total)>;

// Both phases keep their progress in the index, so an interrupted fill goes
// on where it stopped. Database errors are thrown; committed batches stay.
BodyFillResult bodies_fill(IndexHandle& h, const BodyProgress& progress = {},
                           platform::Clock* clock = nullptr);

// Fault points for tests: called with a step name ("initials_read",
// "bodies_read") after a batch was read with the lock released.
void set_bodies_fill_hook(std::function<void(std::string_view step)> hook);

}  // namespace varo::library
