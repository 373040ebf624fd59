// The lanes that run a group's inputs, and the attempts of one input under
// the retry rule and its time limit.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace platform {
class Clock;
}

namespace varo {
class Executor;
}

namespace varo::cli::convert {

enum class LaneKind : uint8_t { Web = 0, Local = 1, Recognition = 3, LocalEngine = 4, Transcription = 5 };

struct RetrySettings {
  LaneKind kind = LaneKind::Local;
  uint32_t retry_count = 0;
  std::optional<std::string> label;
  std::optional<uint64_t> time_limit_seconds;  // none or 0 = no limit
  // When set, works out the limit afresh for every attempt instead.
  std::function<std::optional<uint64_t>()> attempt_limit{};
};

// Runs `attempt` (given the attempt number) with each attempt limited by the
// time limit and repeated by the shared retry rule; throws the last error.
// An attempt over its limit is cancelled (see core/work/cancel.h) and has
// stopped before the next one starts; it never lands.
void run_attempts(const std::function<void(uint32_t)>& attempt, const RetrySettings& s,
                  platform::Clock* clock);

// Worker count of a lane: the requested count (0 = automatic), the inputs
// still to convert, the lane kind and the processor count.
uint64_t lane_workers(uint64_t requested, uint64_t n, LaneKind kind, uint64_t cpu);
// The processors the system reports; 4 when it reports none.
uint64_t cpu_count();
// The limit of one recognition attempt: none without a limit, the option
// itself without the per-page switch, else 30 s for every page to be
// processed, between 60 s and 7 days.
std::optional<uint64_t> recognition_attempt_limit(std::optional<uint64_t> option, bool per_page,
                                                  std::optional<uint64_t> pages);

// Runs the tasks with at most `workers` at a time; returns the indexes of the
// tasks in the order in which they finished. With `pool`, the helpers are
// tasks of that pool (whose caller-runs rule keeps them from waiting on a
// busy pool); without, threads of their own, for lanes that mostly wait on the
// network and may run more at once than there are cores.
std::vector<size_t> lane_run(const std::vector<std::function<void()>>& tasks, uint64_t workers,
                             Executor* pool = nullptr);

}  // namespace varo::cli::convert
