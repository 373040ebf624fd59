/*
 * Ends a run and tells the user what became of its cloud work. cloud_stop_exit cleans up local
 * transcoding, closes the registry and, if work is in flight, cancels it on a second thread while
 * the calling thread waits for another stop signal. The receipts go to stop_exit, which prints the
 * report, logs the unfetched generation tasks, emits the stopped event and ends the process, in
 * that order. An atomic flag lets just one of the two threads do the ending.
 */
#include "core/cloud/cloud_stop.h"

#include <fmt/format.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <thread>

#include "core/cloud/task_cancel.h"
#include "core/error/work_kinds.h"
#include "core/media/transcode.h"
#include "core/work/console.h"
#include "core/work/events.h"
#include "core/work/inflight.h"
#include "libs/platform/env.h"
#include "libs/platform/file_sync.h"
#include "libs/platform/process_ctl.h"

namespace varo {
namespace {

// Bounds the wait for the cancels; work still unanswered by then comes back as a failed receipt.
constexpr std::chrono::seconds kCloudStopLimit{20};

}  // namespace

std::vector<std::string> stop_report_lines(const std::vector<CancelReceipt>& receipts, bool hints) {
  std::vector<std::string> lines;
  for (const auto& r : receipts) {
    std::string name = std::filesystem::path(r.input).filename().string();
    // A path that ends in a slash has no file name, so the input is shown whole.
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
        // A cancelled submission that never became a task has outcome 1 with every amount at zero,
        // so it gets its own sentence instead of an empty refund list.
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
        // The order of these tests matters: a result that a rerun can fetch needs no command. The
        // resume command is offered for generation work alone, and needs a task id and hints
        // switched on.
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

std::string points_from_mc(uint64_t mc) {
  // Counts hundredths of a point and rounds up: 10001 gives 100 plus 1, so 101 and "1.01". Testing
  // the remainder avoids the overflow that adding 99 first could cause near the top of the range.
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
  // A failed write becomes a console line, because an exception here would keep stop_exit from
  // emitting its event and ending the process.
  try {
    platform::append_locked_existing(*path, lines);
  } catch (const std::exception& e) {
    console_line(fmt::format("⚠️  没能把这次没取回的任务号交回编排（{}）：{}", *path,
                             e.what()));
  }
}

void stop_exit(int code, const std::vector<CancelReceipt>& receipts) {
  stop_ending_begin();
  for (const auto& line : stop_report_lines(receipts, terminal_hints_on())) console_line(line);
  unfetched_log_receipts(receipts);
  nlohmann::json tasks = nlohmann::json::array();
  for (const auto& r : receipts) {
    nlohmann::json t = {{"input", r.input},
                        {"taskId", r.task_id},
                        {"outcome", r.outcome},
                        {"kind", cloud_work_word(CloudWorkKind(r.work))},
                        {"retrievable", r.refetchable}};
    // Refund amounts accompany outcome 1 alone and an error text outcome 3 alone, so a reader of
    // the event must treat both fields as optional.
    if (r.outcome == 1)
      t["refunded"] = {{"points", r.refund_points},
                       {"pdfPages", r.refund_pages},
                       {"audioMinutes", r.refund_minutes},
                       {"generateChars", r.refund_chars}};
    if (r.outcome == 3) t["error"] = r.error;
    tasks.push_back(std::move(t));
  }
  emit_stopped_event(tasks);
  stop_end_process(code);
}

void cloud_stop_exit(int code) {
  stop_ending_begin();
  // Running ffmpeg children, their folders and extracted video sound go first.
  transcode_cleanup_all();
  // False means that nothing was in flight, so the process ends with an empty report and no cancel
  // thread.
  if (!stop_registry_close()) stop_exit(code, {});
  console_write("\n正在停止：取消云端任务并退回预扣的额度……\n");
  // Whichever ends first ends the process: the cancels, or a second stop.
  static std::atomic<bool> ending{false};
  stop_thread_start([code](std::stop_token) {
    std::vector<CancelReceipt> receipts = cloud_stop_cancel(kCloudStopLimit);
    if (!ending.exchange(true)) stop_exit(code, receipts);
  });
  // Blocks this thread until a second stop arrives, which is why the cancels run on another one.
  int second = stop_signal_wait();
  if (!ending.exchange(true)) stop_end_process(second);
  // The report is being written; it ends the process.
  stop_yield();
  platform::exit_now(code);  // not reached
}

void stop_watch_install() { stop_watch_install(cloud_stop_exit); }

}  // namespace varo
