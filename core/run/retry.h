// Repeats an input's failed attempt when the failure goes away by itself
// (dropped connection, rate limit, unreachable site, a cloud time-out), with
// randomised waits that a stop request cuts short, and never repeats work
// that could be billed twice.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "core/error/error.h"

namespace platform {
class Clock;
}

namespace varo {

// Attempt kinds: 0 web pages and URL-list entries, 1 local files, 2 tools
// exports, 3 cloud recognition, 4 PDF recognition on the local engine,
// 5 audio and video, 6 AI text tools.
using AttemptKind = uint8_t;

// The reason code when the error may be repeated: "transient",
// "rate_limited", "site_unreachable", and "timeout" for kinds 0, 3 and 5.
std::optional<std::string> error_retry_code(const Error& e, AttemptKind kind);
// Stopped, JobCancelled or a cloud task's Stopped in the chain.
bool error_is_no_retry(const Error& e);
Error error_stopped();

// Raised by cloud work that was submitted without a key that would let a
// repeat find it again; blocks repeats of kinds 3 and 5.
struct Unkeyed {
  std::string said;
  std::string message() const { return said; }
};
bool unkeyed_blocks_retry(const Error& e, AttemptKind kind);

// The wait after the failed attempt with that number: [15 s, 30 s) after the
// first, [60 s, 120 s) later.
std::chrono::nanoseconds retry_backoff(uint32_t attempt, platform::Clock& clock);
// Waits in 200 ms ticks; false as soon as a stop is requested.
bool sleep_unless_stopped(std::chrono::nanoseconds delay, const std::string& stop_key,
                          platform::Clock& clock);

struct RetryOptions {
  uint32_t max_retries = 1;
  AttemptKind kind = 1;
  std::optional<std::string> label;
  std::string stop_key;
  // True refuses a repeat.
  std::function<bool(const Error&, AttemptKind)> predicate;
  platform::Clock* clock = nullptr;  // the system clock when null
};

// The retry loop over `attempt` (which throws Error on failure).
void retry_run(const std::function<void()>& attempt, const RetryOptions& options);
template <class T>
T retry_run_value(const std::function<T()>& attempt, const RetryOptions& options) {
  std::optional<T> out;
  retry_run([&] { out = attempt(); }, options);
  return std::move(*out);
}

// The outer wrapper of the batch runners: a retry scope around retry_run
// (predicate `unkeyed_blocks_retry`) that reports the input's final failure.
void retry_scope_run(const std::function<void()>& attempt, RetryOptions options);

// The id of the current thread's retry scope when its retries are enabled.
std::optional<uint64_t> current_retry_scope_id();
// True inside a repeated attempt.
bool retry_attempt_marker();
// Extra attempts that finished scopes used for this label since the run's
// annotation was last switched on or off.
uint32_t retry_attempt_count(const std::string& label);
// Adds "attempts" to result and warning events (switched on by the
// dispatcher at the start of a run). Either way the counts of earlier scopes
// are dropped, so each run starts from its own first attempt.
void retry_annotation_enable(bool on);

// The current thread's retry scope and attempt marker, captured so that an
// attempt run on another thread (under a time limit) keeps its scope's
// attempt counts and output-path memo.
struct RetryScope;
class RetryContext {
 public:
  static RetryContext current();

 private:
  friend class RetryContextEnter;
  std::shared_ptr<RetryScope> scope_;
  bool marker_ = false;
};
// Makes a captured context the current one of this thread until destroyed.
class RetryContextEnter {
 public:
  explicit RetryContextEnter(const RetryContext& context);
  ~RetryContextEnter();
  RetryContextEnter(const RetryContextEnter&) = delete;
  RetryContextEnter& operator=(const RetryContextEnter&) = delete;

 private:
  std::shared_ptr<RetryScope> saved_scope_;
  bool saved_marker_;
};

// Called when a retry scope with retries enabled ends (the output path rules
// drop the paths remembered for it).
void retry_set_scope_end_hook(std::function<void(uint64_t scope_id)> hook);

}  // namespace varo
