// An AI step (translate, summarize, improve) over the materials picked on
// the Materials page: the inputs admitted from the picks, the price asked
// first for all of them, the confirmed run carrying each document's quote,
// and the report of what was done, failed or left out. No toolkit here.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "desktop/ai_runs.h"
#include "desktop/shell/view/pick.h"

namespace varo_desktop::shell {

inline constexpr size_t kBatchMax = 50;

struct BatchOutcome {
  std::string path;
  bool done = false;
  std::string output, message;
};

struct BatchRecord {
  enum class State : uint8_t { Estimating, Confirm, Running, Stopping, Done, Failed };
  std::vector<std::pair<std::string, std::string>> inputs;  // (body path, title)
  // Left out: a result made in the cloud still waits to be fetched (取回
  // costs nothing, a new run would bill again); another job holds it; the
  // batch was full.
  std::vector<std::string> done_in_cloud, in_use, over_limit;
  std::vector<std::pair<std::string, std::string>> bad_names;
  State state = State::Estimating;
  AiChoice op;
  uint64_t run = 0;
  std::vector<std::pair<std::string, std::string>> quotes;  // (path, quote)
  std::vector<std::string> exists;                          // already made, not redone
  // Documents no price came back for, with why (they are not run).
  std::vector<std::pair<std::string, std::string>> unpriced;
  uint64_t prededuct_mc = 0;
  std::vector<BatchOutcome> outcomes;
  bool stopped = false;  // the run ended on the user's stop
  std::string message;   // of a failed estimate or run
};

using PathTest = std::function<bool(const std::string&)>;

// How a picked document stands before it is admitted.
enum class BatchInput : uint8_t { DoneInCloud = 0, InUse = 1, BadName = 2, Free = 255 };
// The first that holds: a name that is not UTF-8 text, a result made in
// the cloud not fetched yet (`in_cloud`), another job holding it (`in_use`).
BatchInput batch_input_state(const std::string& path, const PathTest& in_cloud, const PathTest& in_use);

// Assembles a batch from the picks (none when nothing is picked or a picked
// material has no body yet). `in_use` says whether another run holds a path,
// `in_cloud` whether its last result still waits in the cloud.
std::optional<BatchRecord> batch_start(const std::vector<view::DocRef>& picked, const AiChoice& op,
                                       const PathTest& in_use, const PathTest& in_cloud = {});
// 重试失败项 of a finished batch: a new batch of the inputs that did not
// come out done, admitted again as at the start (none when nothing failed).
std::optional<BatchRecord> batch_retry(const BatchRecord& b, const PathTest& in_use,
                                       const PathTest& in_cloud = {});
// The paths that came out done, in outcome order.
std::vector<std::string> batch_done_paths(const BatchRecord& b);
// The estimate's command line (a new run number is taken); none when
// nothing was admitted (the batch is then done at once).
std::optional<std::vector<std::string>> batch_estimate(BatchRecord& b);
void batch_estimated(BatchRecord& b, uint64_t run, const std::vector<std::string>& events,
                     const std::optional<std::string>& failure);
// 确认: the confirmed run's command line, or none unless a price waits.
std::optional<std::vector<std::string>> batch_confirm(BatchRecord& b);
void batch_settled(BatchRecord& b, uint64_t run, const std::vector<std::string>& events,
                   const std::optional<std::string>& failure);
bool batch_stop(BatchRecord& b);
bool batch_busy(const BatchRecord& b);
// A report the user has read goes away; a running one stays.
bool batch_dismissable(const BatchRecord& b);

// The title of a path among the inputs, else the file stem.
std::string batch_title_for(const std::vector<std::pair<std::string, std::string>>& inputs,
                            const std::string& path);

}  // namespace varo_desktop::shell
