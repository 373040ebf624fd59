#include "cli/convert/retry.h"

#include <algorithm>
#include <condition_variable>
#include <map>
#include <memory>
#include <mutex>
#include <thread>

#include "core/error/kinds.h"
#include "core/exec/executor.h"
#include "core/run/retry.h"
#include "core/work/cancel.h"
#include "libs/platform/process.h"

namespace varo::cli::convert {

namespace {

// Beyond this a limit is as good as none (and would overflow the deadline).
constexpr uint64_t kLimitNever = 100ull * 365 * 24 * 3600;

// One thread for the process watches the deadlines of the attempts that run
// under a time limit, instead of a thread started for every attempt. At an
// attempt's deadline it cancels the attempt's token and notes whether the
// cancel took effect.
class DeadlineWatch {
 public:
  using Clock = std::chrono::steady_clock;
  static DeadlineWatch& shared() {
    static DeadlineWatch watch;
    return watch;
  }
  ~DeadlineWatch() {
    {
      std::lock_guard lk(mu_);
      stop_ = true;
    }
    cv_.notify_all();
    if (!thread_) return;
    if (owner_pid_ == platform::current_pid())
      thread_->join();
    else
      forget_parents_thread();
  }
  uint64_t add(Clock::time_point when, std::shared_ptr<CancelToken> token) {
    std::lock_guard lk(mu_);
    if (thread_ && owner_pid_ != platform::current_pid()) forget_parents_thread();
    if (!thread_) {
      owner_pid_ = platform::current_pid();
      thread_ = std::make_unique<std::thread>([this] { run(); });
    }
    const uint64_t id = next_++;
    entries_.emplace(id, Entry{when, std::move(token)});
    cv_.notify_all();
    return id;
  }
  // Forgets the attempt; true when its deadline passed and the cancel took effect.
  bool remove(uint64_t id) {
    std::lock_guard lk(mu_);
    auto it = entries_.find(id);
    if (it == entries_.end()) return false;
    const bool cancelled = it->second.cancelled;
    entries_.erase(it);
    return cancelled;
  }

 private:
  struct Entry {
    Clock::time_point when;
    std::shared_ptr<CancelToken> token;
    bool fired = false;
    bool cancelled = false;
  };
  void run() {
    std::unique_lock lk(mu_);
    while (!stop_) {
      auto next = Clock::time_point::max();
      const auto now = Clock::now();
      for (auto& [id, e] : entries_) {
        if (e.fired) continue;
        if (e.when <= now) {
          e.fired = true;
          e.cancelled = e.token->cancel();
        } else {
          next = std::min(next, e.when);
        }
      }
      if (next == Clock::time_point::max())
        cv_.wait(lk);
      else
        cv_.wait_until(lk, next);
    }
  }
  std::mutex mu_;
  std::condition_variable cv_;
  std::map<uint64_t, Entry> entries_;
  uint64_t next_ = 1;
  bool stop_ = false;
  // A process made by fork() inherits the handle but not the thread, so there is nothing to join:
  // the handle is let go unjoined (its object is never destroyed).
  void forget_parents_thread() { (void)thread_.release(); }

  int owner_pid_ = 0;  // the process the thread runs in
  std::unique_ptr<std::thread> thread_;
};

// Runs one attempt under the time limit, with a cancel token, so the limit
// holds even while the attempt blocks. At expiry the token is cancelled: from
// then on the attempt cannot land, and its steps stop at their next check.
// The attempt has ended before the expiry is reported, so a repeat never runs
// beside it. An attempt that had already begun landing when the limit expired
// is let finish.
void attempt_with_timeout(const std::function<void(uint32_t)>& attempt, uint32_t n,
                          std::optional<uint64_t> seconds) {
  if (!seconds || *seconds == 0 || *seconds >= kLimitNever) {
    attempt(n);
    return;
  }
  auto token = std::make_shared<CancelToken>();
  auto& watch = DeadlineWatch::shared();
  const uint64_t id = watch.add(DeadlineWatch::Clock::now() + std::chrono::seconds(*seconds), token);
  std::exception_ptr failure;
  try {
    CancelScope scope(token);
    attempt(n);
  } catch (...) {
    // Kept, and rethrown or reported once this step is over.
    failure = std::current_exception();
  }
  if (watch.remove(id)) throw Error::of(varo::ItemTimedOut{*seconds});
  if (failure) std::rethrow_exception(failure);
}

}  // namespace

void run_attempts(const std::function<void(uint32_t)>& attempt, const RetrySettings& s,
                  platform::Clock* clock) {
  RetryOptions o;
  o.max_retries = s.retry_count;
  o.kind = static_cast<AttemptKind>(s.kind);
  o.label = s.label;
  o.predicate = unkeyed_blocks_retry;
  o.clock = clock;
  uint32_t n = 0;
  // The scope keeps the input's output path across its attempts, counts
  // them for the result line and reports the final failure.
  retry_scope_run(
      [&] {
        // A limit worked out per attempt is the attempt's first step.
        const auto limit = s.attempt_limit ? s.attempt_limit() : s.time_limit_seconds;
        attempt_with_timeout(attempt, ++n, limit);
      },
      o);
}

uint64_t cpu_count() {
  unsigned n = std::thread::hardware_concurrency();
  return n == 0 ? 4 : n;
}

std::optional<uint64_t> recognition_attempt_limit(std::optional<uint64_t> option, bool per_page,
                                                  std::optional<uint64_t> pages) {
  if (!option || *option == 0) return std::nullopt;
  if (!per_page) return option;
  constexpr uint64_t kPerPage = 30, kLeast = 60, kMost = 604800;
  const uint64_t p = pages.value_or(0);
  if (p > kMost / kPerPage) return kMost;
  return std::clamp(p * kPerPage, kLeast, kMost);
}

uint64_t lane_workers(uint64_t r, uint64_t n, LaneKind kind, uint64_t cpu) {
  auto bounded = [&](uint64_t cap) { return std::min<uint64_t>(std::max<uint64_t>(1, std::min(n, r)), cap); };
  switch (kind) {
    case LaneKind::Web:
      return r == 0 ? std::min<uint64_t>(n, 16) : bounded(32);
    case LaneKind::Local: {
      if (r > 0) return bounded(std::max<uint64_t>(cpu, 1));
      uint64_t c = cpu >= 3 ? std::min<uint64_t>(cpu - 2, 8) : 1;
      return std::min<uint64_t>(std::max<uint64_t>(1, std::min(n, c)), std::max<uint64_t>(cpu, 1));
    }
    case LaneKind::Recognition:
      return r == 0 ? std::min<uint64_t>(n, 8) : bounded(16);
    case LaneKind::LocalEngine:
      return 1;
    case LaneKind::Transcription:
      return r == 0 ? (n < 2 ? 1 : 2) : bounded(4);
  }
  return 1;
}

std::vector<size_t> lane_run(const std::vector<std::function<void()>>& tasks, uint64_t workers,
                             Executor* pool) {
  std::vector<size_t> order;
  std::mutex mu;
  size_t next = 0;
  auto worker = [&] {
    for (;;) {
      size_t i;
      {
        std::lock_guard lk(mu);
        if (next >= tasks.size()) return;
        i = next++;
      }
      tasks[i]();
      std::lock_guard lk(mu);
      order.push_back(i);
    }
  };
  const uint64_t n = std::max<uint64_t>(1, std::min<uint64_t>(workers, tasks.size()));
  if (pool) {
    // A helper the pool never started is run by the wait below, finds every
    // task taken and ends at once.
    std::vector<Executor::Task<void>> helpers;
    for (uint64_t k = 1; k < n; ++k) helpers.push_back(pool->submit(worker));
    worker();
    for (auto& h : helpers) h.get();
    return order;
  }
  std::vector<std::thread> threads;
  for (uint64_t k = 1; k < n; ++k) threads.emplace_back(worker);
  worker();
  for (auto& t : threads) t.join();
  return order;
}

}  // namespace varo::cli::convert
