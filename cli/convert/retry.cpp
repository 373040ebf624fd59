#include "cli/convert/retry.h"

#include <algorithm>
#include <condition_variable>
#include <future>
#include <mutex>
#include <thread>

#include "core/error/kinds.h"
#include "core/run/retry.h"

namespace varo::cli::convert {

namespace {

// Attempts that ran over their limit: still running, joined before the data
// they use goes away.
std::mutex g_overdue_mu;
std::vector<std::thread> g_overdue;

// Runs one attempt under the time limit. The attempt runs on its own thread
// so the limit holds even when the attempt blocks; an attempt over its limit
// is reported as timed out and left to finish (see join_overdue_attempts).
void attempt_with_timeout(const std::function<void(uint32_t)>& attempt, uint32_t n,
                          std::optional<uint64_t> seconds) {
  if (!seconds || *seconds == 0) {
    attempt(n);
    return;
  }
  // The worker thread re-enters the input's retry scope: its events count the
  // attempts and its output path is remembered across them.
  auto task = std::make_shared<std::packaged_task<void()>>([attempt, n, context = RetryContext::current()] {
    RetryContextEnter enter(context);
    attempt(n);
  });
  auto fut = task->get_future();
  std::thread th([task] { (*task)(); });
  if (fut.wait_for(std::chrono::seconds(*seconds)) == std::future_status::timeout) {
    {
      std::lock_guard lk(g_overdue_mu);
      g_overdue.push_back(std::move(th));
    }
    throw Error::of(varo::ItemTimedOut{*seconds});
  }
  th.join();
  fut.get();
}

}  // namespace

void join_overdue_attempts() {
  std::vector<std::thread> overdue;
  {
    std::lock_guard lk(g_overdue_mu);
    overdue.swap(g_overdue);
  }
  for (auto& t : overdue) t.join();
}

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
  retry_scope_run([&] { attempt_with_timeout(attempt, ++n, s.time_limit_seconds); }, o);
}

uint64_t cpu_count() {
  unsigned n = std::thread::hardware_concurrency();
  return n == 0 ? 1 : n;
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

std::vector<size_t> lane_run(const std::vector<std::function<void()>>& tasks, uint64_t workers) {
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
  std::vector<std::thread> threads;
  for (uint64_t k = 1; k < n; ++k) threads.emplace_back(worker);
  worker();
  for (auto& t : threads) t.join();
  return order;
}

}  // namespace varo::cli::convert
