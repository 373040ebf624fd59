#include "core/work/stop.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <mutex>
#include <optional>
#include <stop_token>
#include <thread>
#include <vector>

#include "core/work/console.h"
#include "core/work/inflight.h"
#include "libs/platform/process.h"
#include "libs/platform/process_ctl.h"
#include "libs/platform/signals.h"

namespace varo {
namespace {

enum : uint8_t { Idle = 0, Claiming = 1, StopRequested = 2, Watching = 3, Closed = 4 };
std::atomic<uint8_t> watch_state{Idle};
std::atomic<bool> after_batch{false};

// Stop events waiting to be taken; an outside stop given while nobody waits
// is kept for the next wait. Never destroyed: the watch thread waits on it
// for the life of the process, and destroying a condition variable with a
// waiter at exit blocks the exit for ever.
struct StopEvents {
  std::mutex mu;
  std::condition_variable_any cv;
  std::deque<int> queue;
};
StopEvents& stop_events() {
  static StopEvents* e = new StopEvents;
  return *e;
}

void post(int code) {
  StopEvents& e = stop_events();
  {
    std::lock_guard lk(e.mu);
    e.queue.push_back(code);
  }
  e.cv.notify_all();
}

void on_signal(int code) { post(code); }

// The threads that watch for stops live as long as the process. They are
// owned here: at a normal end of the process each is asked to stop and
// joined. A forked child has none of its parent's threads and leaves them.
struct WatchThreads {
  std::mutex mu;
  std::vector<std::pair<int, std::jthread>> threads;  // (the starting process, thread)
};
WatchThreads& watch_threads() {
  // Never destroyed: the end of the process joins the threads (atexit below)
  // while the objects they wait on still exist.
  static WatchThreads* w = [] {
    auto* t = new WatchThreads;
    std::atexit([] {
      WatchThreads& w = watch_threads();
      std::vector<std::jthread> mine;
      {
        std::lock_guard lk(w.mu);
        const int pid = platform::current_pid();
        for (auto& [owner, t] : w.threads)
          if (owner == pid && t.get_id() != std::this_thread::get_id()) mine.push_back(std::move(t));
      }
      for (auto& t : mine) t.request_stop();
      for (auto& t : mine) t.join();
    });
    return t;
  }();
  return *w;
}

std::mutex hook_mu;
std::function<void(int)>& exit_hook() {
  static std::function<void(int)> value;
  return value;
}

// Set once a stop that ends the process has begun.
std::atomic<bool> g_ending_by_stop{false};

// Records the background run's exit code and ends the process.
[[noreturn]] void end_process(int code) {
  std::function<void(int)> hook;
  {
    std::lock_guard lk(hook_mu);
    hook = exit_hook();
  }
  if (hook) hook(code);
  platform::exit_now(code);
}

}  // namespace

void stop_registry_reset_for_tests() {
  cloud_inflight_reset_for_tests();
  watch_state = Idle;
  after_batch = false;
  std::lock_guard lk(stop_events().mu);
  stop_events().queue.clear();
}

std::pair<bool, bool> stop_watch_claim() {
  uint8_t expected = Idle;
  if (!watch_state.compare_exchange_strong(expected, Claiming)) return {false, false};
  platform::interrupt_handlers_install(on_signal);
  uint8_t previous = watch_state.exchange(Watching);
  return {true, previous == StopRequested};
}

bool stop_request() {
  for (;;) {
    uint8_t s = watch_state.load();
    switch (s) {
      case Idle: {
        uint8_t e = Idle;
        if (!watch_state.compare_exchange_strong(e, Closed)) continue;
        stop_registry_close();
        return false;
      }
      case Claiming: {
        uint8_t e = Claiming;
        if (!watch_state.compare_exchange_strong(e, StopRequested)) continue;
        return true;
      }
      case StopRequested:
        return true;
      case Watching:
        post(143);
        return true;
      default:
        stop_registry_close();
        return false;
    }
  }
}

int stop_signal_wait() {
  StopEvents& e = stop_events();
  std::unique_lock lk(e.mu);
  e.cv.wait(lk, [&e] { return !e.queue.empty(); });
  int code = e.queue.front();
  e.queue.pop_front();
  return code;
}

std::optional<int> stop_signal_wait_for(std::chrono::milliseconds limit) {
  StopEvents& e = stop_events();
  std::unique_lock lk(e.mu);
  if (!e.cv.wait_for(lk, limit, [&e] { return !e.queue.empty(); })) return std::nullopt;
  int code = e.queue.front();
  e.queue.pop_front();
  return code;
}

int stop_wait(bool claimed, bool already) {
  if (already) return 143;
  if (!claimed) {
    std::mutex m;
    std::unique_lock lk(m);
    std::condition_variable never;
    never.wait(lk, [] { return false; });
  }
  return stop_signal_wait();
}

std::optional<int> stop_wait_until(bool claimed, bool already, std::stop_token stop) {
  if (already) return 143;
  StopEvents& e = stop_events();
  std::unique_lock lk(e.mu);
  if (!e.cv.wait(lk, stop, [&] { return claimed && !e.queue.empty(); })) return std::nullopt;
  int code = e.queue.front();
  e.queue.pop_front();
  return code;
}

void stop_thread_start(std::function<void(std::stop_token)> body) {
  WatchThreads& w = watch_threads();
  std::lock_guard lk(w.mu);
  w.threads.emplace_back(platform::current_pid(), std::jthread(std::move(body)));
}

void stop_watcher_start(bool claimed, bool already, std::function<void(int)> on_stop) {
  stop_thread_start([claimed, already, on_stop = std::move(on_stop)](std::stop_token st) {
    if (auto code = stop_wait_until(claimed, already, st)) on_stop(*code);
  });
}

void stop_watch_task(bool enabled, const std::string& message) {
  if (!enabled) return;
  stop_watcher_start(true, false, [message](int code) {
    console_write("\n" + message + "\n");
    platform::exit_now(code);
  });
}

void batch_stop_watch(bool claimed, bool already) {
  stop_watcher_start(claimed, already, [claimed](int) {
    after_batch.exchange(true);
    console_write("\n正在停下：手上这一批收好就停，已导的都留着（再叫停一次立即退出）\n");
    stop_watch_task(claimed, "已立即退出：没收好的那一批，下次导入时认回、接着导");
  });
}

bool stop_after_batch() { return after_batch.load(); }

void stop_watch_install(std::function<void(int)> on_stop) {
  uint8_t expected = Idle;
  if (watch_state.compare_exchange_strong(expected, Claiming)) {
    platform::interrupt_handlers_install(on_signal);
    stop_watcher_start(true, false, std::move(on_stop));
    if (watch_state.exchange(Watching) == StopRequested) post(143);
    return;
  }
  if (expected == Closed) stop_registry_close();
}

void stop_set_exit_hook(std::function<void(int)> hook) {
  std::lock_guard lk(hook_mu);
  exit_hook() = std::move(hook);
}

void stop_yield() {
  if (!g_ending_by_stop) return;
  for (;;) std::this_thread::sleep_for(std::chrono::hours(1));
}

void stop_ending_begin() { g_ending_by_stop = true; }

void stop_end_process(int code) { end_process(code); }

}  // namespace varo
