// The AI panel over the open document: the tool's options, the price of
// exactly the run 开始 would start (a quote from `varo --estimate`), the
// confirmed run carrying that quote back, and the notice of its outcome.
// Every request carries a stamp; an answer whose stamp is no longer the
// panel's is dropped.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "desktop/ai_runs.h"
#include "desktop/records/engine_answers.h"
#include "desktop/records/feeder_note.h"

namespace varo_desktop::ai_panel {

// One "estimate" event of the estimate run.
struct EstimateLine {
  enum class Kind : uint8_t { Exists, Local, Cloud } kind = Kind::Cloud;
  std::string output, quote, text;
  uint64_t prededucted = 0;  // ten-thousandths of a point
  bool operator==(const EstimateLine&) const = default;
};
// Never fails: a missing or mistyped field gives nothing.
std::optional<EstimateLine> ai_estimate_read(const std::string& event_json);
std::optional<std::string> ai_result_output(const std::string& event_json);
std::optional<std::string> ai_skipped_output(const std::string& event_json);
// An event line (an `error` or `warning`) saying the cloud kept the result:
// the task id and whether it was charged.
std::optional<std::pair<std::string, bool>> ai_unfetched_task(const std::string& event_json);
inline constexpr const char* kAiLeftInCloud = "结果仍在云端，点「取回」即可，不另扣点数";

enum class State : uint8_t {
  Preparing,
  Quoted,
  Exists,
  QuoteFailed,
  Running,
  Done,
  Failed,
  EngineMissing,
  Stopping,
  // The cloud finished (or is finishing) the paid work but the run did not
  // collect it: a retrieval ticket keeps it for 取回.
  AwaitingPickup,
  // The run stopped; `receipt` says how its cloud side ended.
  Stopped
};

struct Panel {
  std::string path;  // the document's own Markdown file
  AiChoice choice;
  State state = State::Preparing;
  uint64_t stamp = 0;
  std::optional<EstimateLine> quote;
  AiChoice quoted_for;  // the options the quote was made for
  std::string message, output;
  bool short_of_points = false;
  // The engine check: the estimate runs with the local flag when the local
  // engine is chosen and running; a retryable estimate failure is asked
  // again once by itself.
  bool local = false, retried = false, local_passed_over = false, installed = false;
  // AwaitingPickup: the cloud task and whether it was charged.
  std::string task;
  bool charged = false;
  // Stopped: the receipt of the run's `stopped` line; `Charged` when the
  // cloud had finished before the stop, `Unknown` when the stop was not
  // confirmed.
  records::SavedNoteValue receipt;
};

// The default target language: English for a text with Chinese, Japanese
// or Korean letters in it, else Chinese.
uint8_t ai_default_target(std::string_view text);
// Opening: the default options of the kind, a quote asked for (the stamp).
Panel ai_panel_new(const std::string& path, AiKind kind, uint64_t stamp);
bool same_options(const AiChoice& a, const AiChoice& b);
// New options (or a retry): back to preparing, the quote dropped; the new
// stamp the estimate must carry. None while a run is under way.
std::optional<uint64_t> ai_quote_refresh(Panel& p, uint64_t& generation);

// The engine status answered (none: the check failed, which never blocks):
// the local flag the estimate runs with, or none when nothing runs (an
// older stamp, or the chosen local engine is not open: engine missing).
std::optional<bool> ai_engine_checked(Panel& p, uint64_t stamp,
                                      const std::optional<records::EngineStatus>& status);
// 打开 of the engine-missing state: the stamp the engine start carries.
std::optional<uint64_t> ai_local_way_out(Panel& p, uint64_t& generation);
inline constexpr const char* kAiEngineNotOpened = "kestrel没能打开，请在kestrel里打开后点「重试」";
// A new run of a document whose last result still waits in the cloud.
inline constexpr const char* kAiPickupFirst = "上一次的结果还没取回：先到「任务」里点「取回」，不另扣点数";
// The engine start ended: true when the engine check is to run again.
bool ai_engine_started(Panel& p, uint64_t stamp, bool ok);
// A retryable estimate failure is asked again once (true: run it again
// with the same stamp and local flag; nothing is shown meanwhile).
bool ai_estimate_again(Panel& p, uint64_t stamp, const std::optional<std::string>& failure, bool retryable);

// What an ended estimate run failed with, as the panel tells and retries
// it: the run's own failure; for a run that printed neither a price nor a
// warning, the answer-shape failure "问价没有给出结果", told like every
// answer-shape failure and retried like one. A warning stands in place of
// any failure and is never retried.
inline constexpr const char* kAiNoEstimate = "问价没有给出结果";
struct EstimateFailure {
  std::optional<std::string> text;        // the user text after "暂时估不出点数："
  bool retryable = false;                 // may be asked again by itself
  std::optional<std::string> diagnostic;  // the line after "AI 加工问价没成："
};
EstimateFailure ai_estimate_failure(const std::vector<std::string>& events,
                                    const std::optional<std::string>& failure, bool retryable);

std::vector<std::string> ai_estimate_args(const Panel& p);
std::vector<std::string> ai_run_args(const Panel& p);

// The estimate's events, or its failure message (with the stamp it was
// asked with). `available` is the account's points when known.
void ai_estimated(Panel& p, uint64_t stamp, const std::vector<std::string>& events,
                  const std::optional<std::string>& failure,
                  std::optional<uint64_t> available = std::nullopt);
// A price for a version whose file is already on disk (or cannot be looked
// at for a reason other than its absence): the run would not overwrite it.
void ai_output_on_disk(Panel& p, uint64_t stamp, bool present);
// The estimate cannot run at all (a path that is not Unicode text): the
// text in place of a price, with no retry of its own.
void ai_quote_refused(Panel& p, uint64_t stamp, std::string text);
inline constexpr const char* kAiPathUnreadable = "文件名里有无法识别的字符，改名后再试";
// 开始: false unless a quote for these options is there and affordable.
bool ai_start(Panel& p, uint64_t& generation);
void ai_run_settled(Panel& p, uint64_t stamp, const std::vector<std::string>& events,
                    const std::optional<std::string>& failure);
// A run under way or stopping: the options and the panel wait for its end.
inline bool ai_busy(const Panel& p) { return p.state == State::Running || p.state == State::Stopping; }
// 停止 of the run with that stamp: true when the run is to be told.
bool ai_stop(Panel& p, uint64_t stamp);

// The run as a row of the activity drawer, while it runs, stops or failed.
struct ActivityRow {
  std::string title, status, detail;
  bool waiting = false;
  std::string button;  // "停止" while it runs
};
std::optional<ActivityRow> ai_activity_row(const Panel& p);

// Dialog texts: title, description, status line and the notice after a run.
std::string ai_panel_title(AiKind k);
std::string ai_panel_description(AiKind k);
std::string ai_status_text(const Panel& p);
std::string ai_outcome_notice(const Panel& p);

}  // namespace varo_desktop::ai_panel
