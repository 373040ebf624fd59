#include "core/run/stop.h"

#include <fmt/format.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <deque>
#include <filesystem>
#include <mutex>
#include <nlohmann/json.hpp>
#include <thread>

#include "core/cloud/task_cancel.h"
#include "core/error/work_kinds.h"
#include "core/run/events.h"
#include "libs/platform/env.h"
#include "libs/platform/file_sync.h"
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
  std::condition_variable cv;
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

std::mutex hook_mu;
std::function<void(int)>& exit_hook() {
  static std::function<void(int)> value;
  return value;
}

constexpr std::chrono::seconds kCloudStopLimit{20};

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

void stop_watch_task(bool enabled, const std::string& message) {
  if (!enabled) return;
  std::thread([message] {
    int code = stop_signal_wait();
    std::fprintf(stderr, "\n%s\n", message.c_str());
    platform::exit_now(code);
  }).detach();
}

void batch_stop_watch(bool claimed, bool already) {
  std::thread([claimed, already] {
    stop_wait(claimed, already);
    after_batch.exchange(true);
    std::fprintf(stderr, "\n正在停下：手上这一批收好就停，已导的都留着（再叫停一次立即退出）\n");
    stop_watch_task(claimed, "已立即退出：没收好的那一批，下次导入时认回、接着导");
  }).detach();
}

bool stop_after_batch() { return after_batch.load(); }

void stop_watch_install() {
  uint8_t expected = Idle;
  if (watch_state.compare_exchange_strong(expected, Claiming)) {
    platform::interrupt_handlers_install(on_signal);
    std::thread([] { cloud_stop_exit(stop_signal_wait()); }).detach();
    if (watch_state.exchange(Watching) == StopRequested) post(143);
    return;
  }
  if (expected == Closed) stop_registry_close();
}

std::vector<std::string> stop_report_lines(const std::vector<CancelReceipt>& receipts, bool hints) {
  std::vector<std::string> lines;
  for (const auto& r : receipts) {
    std::string name = std::filesystem::path(r.input).filename().string();
    if (name.empty()) name = r.input;
    switch (r.outcome) {
      case 0:
        lines.push_back(fmt::format("已停止「{}」：云端任务已取消，这一份不扣额度", name));
        break;
      case 1: {
        std::vector<std::string> parts;
        if (r.refund_points) parts.push_back(points_from_mc(r.refund_points) + " 点");
        if (r.refund_pages) parts.push_back(fmt::format("{} 页识别额度", r.refund_pages));
        if (r.refund_minutes) parts.push_back(fmt::format("{} 分钟转写额度", r.refund_minutes));
        if (r.refund_chars) parts.push_back(fmt::format("{} 字 AI 生成额度", r.refund_chars));
        if (parts.empty()) {
          lines.push_back(fmt::format("已停止「{}」：云端还没开始计费，没有扣额度", name));
        } else {
          std::string joined;
          for (const auto& p : parts) joined += (joined.empty() ? "" : "、") + p;
          lines.push_back(fmt::format("已停止「{}」：云端任务已取消，退回 {}", name, joined));
        }
        break;
      }
      case 2: {
        const char* verb = r.work == 0 ? "识别完" : r.work == 1 ? "转写完" : "生成完";
        if (r.refetchable)
          lines.push_back(fmt::format(
              "「{}」：停止前云端已经{}，额度已扣；提交后 7 天内重跑这一份会直接取回结果，不另扣费", name,
              verb));
        else if (r.work == 2 && !r.task_id.empty() && hints)
          lines.push_back(
              fmt::format("「{}」：停止前云端已经{}，额度已扣；可用 `varo tasks resume {} -o <文件>` "
                          "取回结果，不用重跑（重跑会再扣一次）",
                          name, verb, r.task_id));
        else
          lines.push_back(fmt::format(
              "「{}」：停止前云端已经{}，额度已扣；这次的结果没能取回，重跑会再扣一次", name, verb));
        break;
      }
      default:
        lines.push_back(fmt::format(
            "「{}」：没能取消云端任务（{}），它可能仍会跑完并扣额度；可以用 `varo tasks cancel <任务号>` "
            "再取消一次（任务号见 `varo tasks list --ids`）",
            name, r.error));
    }
  }
  return lines;
}

void stop_set_exit_hook(std::function<void(int)> hook) {
  std::lock_guard lk(hook_mu);
  exit_hook() = std::move(hook);
}

std::string points_from_mc(uint64_t mc) {
  const uint64_t h = mc / 100 + (mc % 100 != 0);
  return fmt::format("{}.{:02}", h / 100, h % 100);
}

void unfetched_log_receipts(const std::vector<CancelReceipt>& receipts) {
  auto path = platform::get_env("ORAV_UNFETCHED_LOG");
  if (!path || path->empty()) return;
  std::string lines;
  for (const auto& r : receipts)
    if (r.outcome == 2 && r.work == uint8_t(CloudWorkKind::Generate) && !r.refetchable && !r.task_id.empty())
      lines += nlohmann::json{{"charged", true}, {"taskId", r.task_id}}.dump() + "\n";
  if (lines.empty()) return;
  try {
    platform::append_locked_existing(*path, lines);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "⚠️  没能把这次没取回的任务号交回编排（%s）：%s\n",
                 path->c_str(), e.what());
  }
}

void stop_yield() {
  if (!g_ending_by_stop) return;
  for (;;) std::this_thread::sleep_for(std::chrono::hours(1));
}

void stop_exit(int code, const std::vector<CancelReceipt>& receipts) {
  g_ending_by_stop = true;
  for (const auto& line : stop_report_lines(receipts, terminal_hints_on()))
    std::fprintf(stderr, "%s\n", line.c_str());
  unfetched_log_receipts(receipts);
  nlohmann::json tasks = nlohmann::json::array();
  for (const auto& r : receipts) {
    nlohmann::json t = {{"input", r.input},
                        {"taskId", r.task_id},
                        {"outcome", r.outcome},
                        {"kind", cloud_work_word(CloudWorkKind(r.work))},
                        {"retrievable", r.refetchable}};
    if (r.outcome == 1)
      t["refunded"] = {{"points", r.refund_points},
                       {"pdfPages", r.refund_pages},
                       {"audioMinutes", r.refund_minutes},
                       {"generateChars", r.refund_chars}};
    if (r.outcome == 3) t["error"] = r.error;
    tasks.push_back(std::move(t));
  }
  emit_stopped_event(tasks);
  end_process(code);
}

void cloud_stop_exit(int code) {
  g_ending_by_stop = true;
  if (!stop_registry_close()) stop_exit(code, {});
  std::fprintf(stderr, "\n正在停止：取消云端任务并退回预扣的额度……\n");
  // Whichever ends first ends the process: the cancels, or a second stop.
  static std::atomic<bool> ending{false};
  std::thread([code] {
    std::vector<CancelReceipt> receipts = cloud_stop_cancel(kCloudStopLimit);
    if (!ending.exchange(true)) stop_exit(code, receipts);
  }).detach();
  int second = stop_signal_wait();
  if (!ending.exchange(true)) end_process(second);
  // The report is being written; it ends the process.
  stop_yield();
  platform::exit_now(code);  // not reached
}

}  // namespace varo
