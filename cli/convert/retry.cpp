#include "cli/convert/retry.h"

#include <algorithm>
#include <condition_variable>
#include <future>
#include <mutex>
#include <thread>

#include "cli/records/run_events.h"
#include "core/error/kinds.h"
#include "libs/platform/clock.h"

namespace varo::cli::convert {

std::optional<std::string> error_retry_code(const Error& e, LaneKind kind) {
  if (kind == LaneKind::LocalEngine) return std::nullopt;
  // Results of cloud tasks not fetched back are never worked on again here.
  if (e.find<Unfetched>()) return std::nullopt;
  auto code = e.code();
  if (!code) return std::nullopt;
  if (*code == "transient" || *code == "rate_limited" || *code == "site_unreachable") return code;
  if (*code == "timeout" &&
      (kind == LaneKind::Web || kind == LaneKind::Recognition || kind == LaneKind::Transcription))
    return code;
  return std::nullopt;
}

bool retry_refused(const Error& e, LaneKind kind) {
  const auto* u = e.find<Unfetched>();
  return (kind == LaneKind::Recognition || kind == LaneKind::Transcription) && u && u->charged;
}

std::chrono::milliseconds retry_backoff_delay(uint32_t attempt, double u) {
  const double base = attempt < 2 ? 30'000.0 : 120'000.0;
  return std::chrono::milliseconds(static_cast<int64_t>(base / 2 + base * 0.5 * u));
}

namespace {

// Runs one attempt under the time limit. The attempt runs on its own thread
// so the limit holds even when the attempt blocks; an attempt over its limit
// is left to finish on its own and its product is dropped.
void attempt_with_timeout(const std::function<void(uint32_t)>& attempt, uint32_t n,
                          std::optional<uint64_t> seconds) {
  if (!seconds || *seconds == 0) {
    attempt(n);
    return;
  }
  auto task = std::make_shared<std::packaged_task<void()>>([attempt, n] { attempt(n); });
  auto fut = task->get_future();
  std::thread th([task] { (*task)(); });
  if (fut.wait_for(std::chrono::seconds(*seconds)) == std::future_status::timeout) {
    th.detach();
    throw Error::of(varo::ItemTimedOut{*seconds});
  }
  th.join();
  fut.get();
}

// Waits `d` in small steps so a stop ends the wait at once.
bool retry_wait(std::chrono::milliseconds d, const RetryServices& sv) {
  const auto step = std::chrono::milliseconds(200);
  while (d.count() > 0) {
    if (sv.stop && sv.stop->load()) return false;
    auto now = std::min(d, step);
    sv.clock->sleep_for(now);
    d -= now;
  }
  return !(sv.stop && sv.stop->load());
}

}  // namespace

void retry_run_void(const std::function<void(uint32_t)>& attempt, const RetrySettings& s,
                    const RetryServices& sv) {
  for (uint32_t n = 1;; ++n) {
    try {
      attempt_with_timeout(attempt, n, s.time_limit_seconds);
      return;
    } catch (const Error& e) {
      if (n > s.retry_count) throw;
      if (retry_refused(e, s.kind)) throw;
      auto code = error_retry_code(e, s.kind);
      if (!code) throw;
      if (sv.stop && sv.stop->load()) throw Error::of(Stopped{});
      const double u = static_cast<double>(sv.clock->random(1'000'000)) / 1'000'000.0;
      const auto delay = retry_backoff_delay(n, u);
      if (s.label && sv.events)
        sv.events->err_line("varo：" + *s.label + " 这次没做成（" + *code + "），" +
                            std::to_string(delay.count() / 1000) + " 秒后再试，这是第 " +
                            std::to_string(n + 1) + " 次");
      if (!retry_wait(delay, sv)) throw Error::of(Stopped{});
      if (s.label && sv.events)
        sv.events->emit_retrying(*s.label, n + 1, *code, static_cast<uint64_t>(delay.count()));
    }
  }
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
