// The retry rule of one input and the lanes that run a group's inputs.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "core/error/error.h"

namespace platform {
class Clock;
}

namespace varo::cli {
class RunEvents;
}

namespace varo::cli::convert {

enum class LaneKind : uint8_t { Web = 0, Local = 1, Recognition = 3, LocalEngine = 4, Transcription = 5 };

// A failure that carries its own stable code (transient, rate_limited …).
struct CodedFailure {
  std::string stable_code;
  std::string text;
  std::string message() const { return text; }
  std::string code() const { return stable_code; }
};

// The code under which an error may be retried on a lane of this kind.
std::optional<std::string> error_retry_code(const Error& e, LaneKind kind);
bool retry_refused(const Error& e, LaneKind kind);
// The pause before attempt n + 1; `u` is uniform in [0, 1).
std::chrono::milliseconds retry_backoff_delay(uint32_t attempt, double u);

struct RetrySettings {
  LaneKind kind = LaneKind::Local;
  uint32_t retry_count = 0;
  std::optional<std::string> label;
  std::optional<uint64_t> time_limit_seconds;  // none or 0 = no limit
};

// What the loop needs of the run: the clock for pauses, a stop flag, events.
struct RetryServices {
  platform::Clock* clock = nullptr;
  const std::atomic<bool>* stop = nullptr;
  RunEvents* events = nullptr;
};

// Runs `attempt` (given the attempt number) under the retry rule; returns
// its product or throws the last error (or the stopped error).
template <class T>
T retry_run(const std::function<T(uint32_t)>& attempt, const RetrySettings& s, const RetryServices& sv);

// The non-template core: runs `attempt`, which stores its product itself.
void retry_run_void(const std::function<void(uint32_t)>& attempt, const RetrySettings& s,
                    const RetryServices& sv);

template <class T>
T retry_run(const std::function<T(uint32_t)>& attempt, const RetrySettings& s, const RetryServices& sv) {
  std::optional<T> out;
  retry_run_void([&](uint32_t n) { out = attempt(n); }, s, sv);
  return std::move(*out);
}

// Worker count of a lane: the requested count (0 = automatic), the inputs
// still to convert, the lane kind and the processor count.
uint64_t lane_workers(uint64_t requested, uint64_t n, LaneKind kind, uint64_t cpu);
uint64_t cpu_count();

// Runs the tasks with at most `workers` at a time; returns the indexes of the
// tasks in the order in which they finished.
std::vector<size_t> lane_run(const std::vector<std::function<void()>>& tasks, uint64_t workers);

}  // namespace varo::cli::convert
