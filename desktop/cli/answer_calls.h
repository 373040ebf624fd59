// The desktop's calls of `varo` whose answers the records read: input
// classification, the feeder's cloud-task stop and fetch, the library
// search, paired browsers, trashing materials and reading operation
// answers, and the tidy's move and stop lines.
#pragma once

#include <nlohmann/json_fwd.hpp>

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "desktop/cli/run.h"
#include "desktop/records/answers.h"
#include "desktop/records/records.h"

namespace varo_desktop::cli {

// `program` none everywhere: the varo beside the desktop.
using Program = std::optional<std::filesystem::path>;

// ---- classification and the feeder's cloud tasks ----

std::vector<std::string> classify_args(const std::vector<std::string>& paths);
// One kind per path, in order; an answer of another length is Shape.
Result<std::vector<records::IntakeLane>> classify_paths(const std::vector<std::string>& paths,
                                                        const CancelHandle& token, Program program = {});

std::vector<std::string> task_cancel_args(const std::string& task, const std::string& library);
std::vector<std::string> task_resume_args(const std::string& task, const std::string& input,
                                          const std::string& library);

// A finished cancel or resume run, for the feeder to apply: the answer as
// JSON text, unread, or the failure.
struct FeederTaskEvent {
  enum class Kind : uint8_t { CancelAnswered, ResumeAnswered };
  Kind kind = Kind::CancelAnswered;
  std::string entry;
  Result<std::string> outcome = RunError::simple(RunError::Kind::NotStarted);
};
// Posts an event; false when the feeder no longer listens (the event is
// then dropped).
using FeederSender = std::function<bool(FeederTaskEvent)>;

void task_cancel_run(std::string entry, std::string task, std::string library, CancelHandle token,
                     FeederSender send, Program program = {});
void task_resume_run(std::string entry, std::string input, std::string task, std::string library,
                     CancelHandle token, FeederSender send, Program program = {});

// ---- library search ----

enum class SearchLayer : uint8_t { Item, Card, Chapter, All };
std::vector<std::string> kb_search_args(const std::string& library, SearchLayer layer,
                                        const std::string& query);
struct SearchAnswer {
  records::Layers results;
  std::optional<records::Totals> totals;
};
Result<SearchAnswer> kb_search(const std::string& library, SearchLayer layer, const std::string& query,
                               const CancelHandle& token, Program program = {});

// ---- browsers paired with the web-clip service ----

Result<std::vector<records::PairedBrowser>> paired_browsers_query(const CancelHandle& token,
                                                                  Program program = {});
// The start-up rule: start the service for a browser still paired; a failed
// query leaves it stopped with the log line it gives.
struct ClipStartDecision {
  bool start = false;
  std::optional<std::string> log_line;
};
ClipStartDecision clip_start_decision(const Result<std::vector<records::PairedBrowser>>& paired);

// ---- operation answers and trashing materials ----

struct OpOutcome {
  bool done = false;
  std::optional<std::string> text;  // done: the named member; refused: the message
};
// Throws nothing; a false `ok` without a reason or an error is Shape.
Result<OpOutcome> op_answer_read(const nlohmann::json& answer, const std::string& member);
Result<std::vector<OpOutcome>> op_answer_list_read(const nlohmann::json& answer, size_t count);
Result<OpOutcome> folder_op_answer_read(const nlohmann::json& answer);

std::vector<std::string> library_trash_args(const std::string& library, const std::vector<std::string>& docs);
uint64_t library_trash_limit_secs(size_t docs);
Result<std::vector<OpOutcome>> library_trash(const std::string& library, const std::vector<std::string>& docs,
                                             const CancelHandle& token, Program program = {});

// A feeder entry refused because its confirmed quote no longer holds goes
// back to waiting: First(0) for a stored 0, Second(byte) for another byte,
// nothing for 255 (none stored), another reason, or `keep` set.
struct QuoteWait {
  enum class Form : uint8_t { First, Second };
  Form form = Form::First;
  uint8_t value = 0;
  bool operator==(const QuoteWait&) const = default;
};
std::optional<QuoteWait> quote_changed_state(const std::optional<std::string>& reason, bool keep,
                                             uint8_t stored);

// ---- recovering a cut-off relocation ----

Result<records::Recovered> relocation_recover(const CancelHandle& token, Program program = {});

// ---- the tidy's event lines ----

// The record of a "move" or "stop" line; a line that does not fit is Shape
// with the line itself and the reader's message.
Result<records::MoveLine> move_line_as(const nlohmann::ordered_json& line);
Result<records::Stop> stop_line_as(const nlohmann::ordered_json& line);

}  // namespace varo_desktop::cli
