/*
 * Runs an attempt inside a per-thread retry scope, repeats it while the failure counts as
 * temporary, and keeps the number of tries for event records. The scope runner installs a shared
 * scope and hands over to the loop, which publishes the attempt number there, classifies each
 * Error and waits with a stoppable backoff. When the scope ends, its extra attempts move into a
 * mutex-guarded map keyed by label, and a hook receives the scope id. The event annotator adds
 * that map's count to the live attempt number, so a scope must be removed before its attempts
 * enter the map.
 */
#include "core/run/retry.h"

#include <fmt/format.h>

#include <atomic>
#include <cstdio>
#include <map>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>

#include "core/error/kinds.h"
#include "core/error/work_kinds.h"
#include "core/web/redirect_loop.h"
#include "core/work/console.h"
#include "core/work/events.h"
#include "core/work/stop.h"
#include "libs/platform/clock.h"

namespace varo {
using namespace std::chrono;

// Held through shared_ptr so a captured context on another thread uses the same object; attempt is
// atomic for that reason. It stays 0 until the loop starts its first attempt.
struct RetryScope {
  std::optional<std::string> label;
  uint64_t id = 0;
  std::atomic<uint32_t> attempt{0};
  bool retries_enabled = false;
};

namespace {

std::atomic<uint64_t> scope_counter{1};
thread_local std::shared_ptr<RetryScope> tl_scope;
thread_local bool tl_marker = false;
std::mutex counts_mu;
std::map<std::string, uint32_t>& attempt_counts() {
  static std::map<std::string, uint32_t> value;
  return value;
}
std::mutex hook_mu;
std::function<void(uint64_t)>& scope_end_hook() {
  static std::function<void(uint64_t)> value;
  return value;
}

}  // namespace

bool error_is_no_retry(const Error& e) {
  if (e.find<Stopped>() || e.find<JobCancelled>()) return true;
  // A target refused or a redirect chain that goes wrong answers the same
  // way a minute later.
  if (const auto* hop = e.find<HopError>(); hop && hop->variant != HopError::ClientFailed) return true;
  // Chain searches stop at the first element of a type: look at them all.
  for (const auto& el : e.chain())
    if (el.type == typeid(CloudTaskError) &&
        static_cast<const CloudTaskError*>(el.value.get())->variant == CloudTaskError::Variant::Stopped)
      return true;
  return false;
}

// The vetoes come before the code lookup, so a cancelled job is refused whatever its code. A
// "timeout" of kind 1 gives nullopt, while "transient" of kind 1 is returned.
std::optional<std::string> error_retry_code(const Error& e, AttemptKind kind) {
  if (error_is_no_retry(e) || error_find_unfetched(e) || e.is<EngineFault>() || kind == 4)
    return std::nullopt;
  auto code = error_code_of(e);
  if (!code) return std::nullopt;
  if (*code == "transient" || *code == "rate_limited" || *code == "site_unreachable") return code;
  if (*code == "timeout" && (kind == 0 || kind == 3 || kind == 5)) return code;
  return std::nullopt;
}

Error error_stopped() { return Error::of(Stopped{}); }

bool unkeyed_blocks_retry(const Error& e, AttemptKind kind) {
  return (kind == 3 || kind == 5) && e.find<Unkeyed>() != nullptr;
}

nanoseconds retry_backoff(uint32_t attempt, platform::Clock& clock) {
  // Half the base plus the base times half of u in [0, 1), u from 53 random
  // bits; in whole nanoseconds so the upper end stays excluded.
  const int64_t half = (attempt < 2 ? 30'000'000'000LL : 120'000'000'000LL) / 2;
  const uint64_t r = clock.random(uint64_t{1} << 53);
  // The product can need about 89 bits, hence the 128-bit type. For a first failure half is 15 s:
  // r = 0 waits 15 s, r = 2^52 waits 22.5 s, and the largest r stays 1 ns short of 30 s.
  const auto extra = static_cast<int64_t>((static_cast<unsigned __int128>(half) * r) >> 53);
  return nanoseconds(half + extra);
}

bool sleep_unless_stopped(nanoseconds delay, const std::string& stop_key, platform::Clock& clock) {
  // Anything below a millisecond is dropped. A 450 ms delay sleeps 200, 200 and 50 ms.
  auto left = duration_cast<milliseconds>(delay);
  const milliseconds tick(200);
  while (left > milliseconds(0)) {
    if (stop_requested(stop_key)) return false;
    auto step = std::min(left, tick);
    clock.sleep_for(step);
    left -= step;
  }
  // Catches a stop that arrived during the last tick.
  return !stop_requested(stop_key);
}

void retry_run(const std::function<void()>& attempt, const RetryOptions& o) {
  platform::Clock& clock = o.clock ? *o.clock : platform::system_clock();
  for (uint32_t n = 1;; ++n) {
    if (tl_scope) tl_scope->attempt.exchange(n);
    try {
      // The marker is put back on both exits, before any wait, so a nested run leaves its outer
      // attempt's value intact.
      bool saved = tl_marker;
      tl_marker = n > 1;
      try {
        attempt();
      } catch (...) {
        tl_marker = saved;
        throw;
      }
      tl_marker = saved;
      return;
    } catch (const Error& e) {
      // With max_retries = 1, failure 1 may be repeated and failure 2 is rethrown unchanged,
      // giving at most two attempts. Exceptions other than Error leave the loop at once.
      if (n > o.max_retries) throw;
      if (o.predicate && o.predicate(e, o.kind)) throw;
      auto code = error_retry_code(e, o.kind);
      if (!code) throw;
      if (stop_requested(o.stop_key)) throw error_stopped();
      nanoseconds delay = retry_backoff(n, clock);
      if (o.label)
        console_line(fmt::format("varo：{} 这次没做成（{}），{} 秒后再试，这是第 {} 次", *o.label, *code,
                                 duration_cast<seconds>(delay).count(), n + 1));
      if (!sleep_unless_stopped(delay, o.stop_key, clock)) throw error_stopped();
      // Sent only after the full wait, so a stop during the wait leaves no retrying event.
      if (o.label)
        emit_retrying_event(*o.label, n + 1, *code,
                            static_cast<uint64_t>(duration_cast<milliseconds>(delay).count()));
    }
  }
}

void retry_scope_run(const std::function<void()>& attempt, RetryOptions options) {
  auto scope = std::make_shared<RetryScope>();
  scope->label = options.label;
  scope->id = scope_counter.fetch_add(1);
  scope->retries_enabled = options.max_retries != 0;
  // Replaces any predicate the caller set.
  options.predicate = unkeyed_blocks_retry;
  auto previous = tl_scope;
  tl_scope = scope;
  auto finish = [&] {
    tl_scope = previous;
    uint32_t a = scope->attempt.load();
    if (a >= 2 && scope->label) {
      std::lock_guard lk(counts_mu);
      // The first attempt is not an extra one: three attempts add 2.
      attempt_counts()[*scope->label] += a - 1;
    }
    if (scope->retries_enabled) {
      std::function<void(uint64_t)> hook;
      {
        std::lock_guard lk(hook_mu);
        // Copied under the lock and called outside it, so a hook may itself replace the hook
        // without deadlocking.
        hook = scope_end_hook();
      }
      if (hook) hook(scope->id);
    }
  };
  try {
    retry_run(attempt, options);
  } catch (const Error& e) {
    // Reported while the scope is still installed and its attempts are not yet in the map; after
    // finish() the live number would be gone.
    if (options.label) emit_error_for(*options.label, e);
    finish();
    throw;
  } catch (...) {
    finish();
    throw;
  }
  finish();
}

// Uses the same condition as the end hook, so an id handed out here is one the hook will be called
// with. A scope without retries hides an enabled outer one.
std::optional<uint64_t> current_retry_scope_id() {
  if (tl_scope && tl_scope->retries_enabled) return tl_scope->id;
  return std::nullopt;
}

bool retry_attempt_marker() { return tl_marker; }

RetryContext RetryContext::current() {
  RetryContext c;
  c.scope_ = tl_scope;
  c.marker_ = tl_marker;
  return c;
}

// Must be destroyed on the thread that created it, since the saved values go back into that
// thread's variables.
RetryContextEnter::RetryContextEnter(const RetryContext& context)
    : saved_scope_(tl_scope), saved_marker_(tl_marker) {
  tl_scope = context.scope_;
  tl_marker = context.marker_;
}

RetryContextEnter::~RetryContextEnter() {
  tl_scope = std::move(saved_scope_);
  tl_marker = saved_marker_;
}

uint32_t retry_attempt_count(const std::string& label) {
  std::lock_guard lk(counts_mu);
  auto it = attempt_counts().find(label);
  return it == attempt_counts().end() ? 0 : it->second;
}

void retry_annotation_enable(bool on) {
  // The counts belong to one run: a run that switches the annotation on (or
  // off) must not see the extra attempts of an earlier run in this process.
  {
    std::lock_guard lk(counts_mu);
    attempt_counts().clear();
  }
  if (!on) {
    events_set_annotator(nullptr);
    return;
  }
  events_set_annotator([](nlohmann::json& event) {
    if (!event.is_object() || !event.contains("input") || !event["input"].is_string()) return;
    std::string input = event["input"].get<std::string>();
    uint32_t earlier = retry_attempt_count(input);
    uint32_t current = 0;
    // A scope without a label never matches.
    if (tl_scope && tl_scope->label == input) current = tl_scope->attempt.load();
    // Outside its own scope, an input that never needed a repeat keeps its
    // record as it is.
    if (current == 0) {
      if (earlier == 0) return;
      // Stands for the finished scope's first attempt, which the map leaves out: three attempts
      // give 2 + 1 = 3.
      current = 1;
    }
    event["attempts"] = earlier + current;
  });
}

void retry_set_scope_end_hook(std::function<void(uint64_t)> hook) {
  std::lock_guard lk(hook_mu);
  scope_end_hook() = std::move(hook);
}

}  // namespace varo
