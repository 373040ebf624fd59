// Stopping a run: the two-stage interrupt (the first Ctrl+C or outside stop
// starts an orderly stop, a second one ends the process) and the stop
// report. The stop registry itself is the registry of cloud work in flight.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "core/cloud/inflight.h"

namespace varo {

// Empties the stop registry and puts the interrupt watch back to idle.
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
  uint8_t outcome = 0;         // 0 cancelled, 1 cancelled with refunds, 2 already charged, 3 failed
  uint64_t refund_points = 0;  // metered credits
  uint64_t refund_pages = 0, refund_minutes = 0, refund_chars = 0;
  std::string input;
  std::string task_id;
  bool refetchable = false;
  uint8_t work = 0;  // 0 recognition, 1 transcription, 2 AI generation
  std::string error;
};
// A metered amount in points, rounded up to a hundredth: 1 credit -> "0.01",
// 12345 -> "1.24" (10,000 credits make a point).
std::string points_from_mc(uint64_t mc);
// One report line per receipt ("已停止「a.pdf」：云端任务已取消，这一份不扣额度" ...).
std::vector<std::string> stop_report_lines(const std::vector<CancelReceipt>& receipts, bool hints);
// Finished generation work that could not be fetched: its task ids go to the
// file named by ORAV_UNFETCHED_LOG (when set), so that the caller can fetch
// them later without paying again.
void unfetched_log_receipts(const std::vector<CancelReceipt>& receipts);
// Prints the report and the stopped event, notes the finished generation
// tasks that were not fetched, records the background exit code and ends
// the process.
[[noreturn]] void stop_exit(int code, const std::vector<CancelReceipt>& receipts);
// The stop of a run that may have cloud work in flight: marks the registry as
// stopping; with nothing in flight ends at once, otherwise cancels the work
// at the cloud (20 seconds at most) and ends with the receipts. A second stop
// meanwhile ends the process at once with its own code.
[[noreturn]] void cloud_stop_exit(int code);
// When a stop of the run is being carried out, never returns: that stop
// ends the process with its report. The normal end of a run calls it first,
// so that a command giving up on the stop does not cut the cancels short.
void stop_yield();
// Called just before the process ends (records the background run's exit
// code).
void stop_set_exit_hook(std::function<void(int)> hook);

}  // namespace varo
