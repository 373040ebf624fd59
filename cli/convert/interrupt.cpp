/*
 * Prints a notice when the run is stopped, then ends the process. Installation claims the stop
 * watch and starts a watcher, whose callback reads the shared flags.
 */
#include "cli/convert/interrupt.h"

#include <atomic>
#include <cstdio>
#include <thread>

#include "core/tasks/batch_ledger.h"
#include "core/work/stop.h"
#include "libs/platform/process_ctl.h"

namespace varo::cli::convert {

namespace {
std::atomic<bool> g_reporting{false};
std::atomic<bool> g_resumable{false};
}  // namespace

std::string interrupt_notice_text(bool resumable) {
  return resumable ? "⏹  "
                     "已中断：转好的文件都已保存。重跑同一条命令会跳过已完成的，接着转换其余的。"
                   : "⏹  "
                     "已中断：没转完的没有保存。这种放法不记进度，重跑同一条命令会全部重新转换。";
}

bool interrupt_reporting() { return g_reporting.load(); }

void interrupt_notice_install(bool terminal, bool resumable) {
  // Set before the early return, so a later call still updates the notice, while `terminal` stays
  // as the installing call gave it.
  g_resumable = resumable;
  static std::atomic<bool> installed{false};
  if (installed.exchange(true)) return;
  auto [claimed, already] = stop_watch_claim();
  if (!claimed) return;
  stop_watcher_start(true, already, [terminal](int code) {
    // Raised before any output, so code polling `interrupt_reporting` can see that the notice is
    // coming.
    g_reporting = true;
    // The spinner's line is wiped before the notice takes its place.
    const std::string text =
        std::string(terminal ? "\r\x1b[2K" : "\n") + interrupt_notice_text(g_resumable.load()) + "\n";
    std::fwrite(text.data(), 1, text.size(), stderr);
    std::fflush(stderr);
    ledger_locks_drop_for_exit();
    platform::exit_now(code);
  });
}

}  // namespace varo::cli::convert
