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

namespace varo::cli::convert {

enum class LaneKind : uint8_t { Web = 0, Local = 1, Recognition = 3, LocalEngine = 4, Transcription = 5 };

struct RetrySettings {
  LaneKind kind = LaneKind::Local;
  uint32_t retry_count = 0;
  std::optional<std::string> label;
  std::optional<uint64_t> time_limit_seconds;  // none or 0 = no limit
};

// Runs `attempt` (given the attempt number) with each attempt limited by the
// time limit and repeated by the shared retry rule; throws the last error.
void run_attempts(const std::function<void(uint32_t)>& attempt, const RetrySettings& s,
                  platform::Clock* clock);

// Waits for attempts that ran over their time limit to end; called before
// the data a group's attempts use is released.
void join_overdue_attempts();

// Worker count of a lane: the requested count (0 = automatic), the inputs
// still to convert, the lane kind and the processor count.
uint64_t lane_workers(uint64_t requested, uint64_t n, LaneKind kind, uint64_t cpu);
uint64_t cpu_count();

// Runs the tasks with at most `workers` at a time; returns the indexes of the
// tasks in the order in which they finished.
std::vector<size_t> lane_run(const std::vector<std::function<void()>>& tasks, uint64_t workers);

}  // namespace varo::cli::convert
