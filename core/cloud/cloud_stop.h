// The stop of a run with cloud work in flight: the cloud tasks are cancelled
// and the user is told, per input, what became of each and what it cost.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "core/work/stop.h"

namespace varo {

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
// The background child's watch: the first stop ends the run with a report.
void stop_watch_install();

}  // namespace varo
