// Stopping a run: the process-wide stop registry (a stop of everything, or
// of the work under one key), and the two-stage interrupt: the first Ctrl+C
// or outside stop starts an orderly stop, a second one ends the process.
#pragma once

#include <functional>
#include <string>
#include <utility>
#include <vector>

namespace varo {

// Marks the whole run as stopping; every later question answers yes.
void stop_registry_close();
void stop_request_key(const std::string& key);
// With a key: a stop of everything or of that key; without: of everything.
bool stop_requested(const std::string& key = {});
void stop_registry_reset_for_tests();

// A batch command claims the interrupt watch: (claimed, a stop was already
// requested). Only the first claim of the process succeeds.
std::pair<bool, bool> stop_watch_claim();
// The background child's watch: the first stop ends the run with a report.
void stop_watch_install();
// The outside stop (parent gone, stop file): true when a watch stops the
// run; false when none exists (the caller ends the process).
bool stop_request();
// Waits for the next stop: 130 for Ctrl+C, 143 for an outside stop.
int stop_signal_wait();
// The first-stage wait of a claimed watch.
int stop_wait(bool claimed, bool stop_already_requested);
// Arms the second stage: the next stop prints `message` and ends the
// process at once with its code.
void stop_watch_task(bool enabled, const std::string& message);
// The watch of importing commands: after the first stop, finish the batch in
// hand (`stop_after_batch` turns true); a second stop ends the process.
void batch_stop_watch(bool claimed, bool stop_already_requested);
bool stop_after_batch();

// What became of one piece of cloud work at a stop.
struct CancelReceipt {
  uint8_t outcome = 0;        // 0 cancelled, 1 cancelled with refunds, 2 already charged, 3 failed
  std::string refund_points;  // already formatted, empty when none
  uint64_t refund_pages = 0, refund_minutes = 0, refund_chars = 0;
  std::string input;
  std::string task_id;
  bool refetchable = false;
  uint8_t work = 0;  // 0 recognition, 1 transcription, 2 AI generation
  std::string error;
};
// One report line per receipt ("已停止「a.pdf」：云端任务已取消，这一份不扣额度" ...).
std::vector<std::string> stop_report_lines(const std::vector<CancelReceipt>& receipts, bool hints);
// Prints the report and the stopped event, records the background exit code
// and ends the process.
[[noreturn]] void stop_exit(int code, const std::vector<CancelReceipt>& receipts);
// Called by stop_exit just before the process ends (records the background
// run's exit code).
void stop_set_exit_hook(std::function<void(int)> hook);

}  // namespace varo
