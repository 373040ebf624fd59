// Runs of `varo` that answer one JSON document, and runs that report JSON
// event lines while they work.
#pragma once

#include <nlohmann/json_fwd.hpp>

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "desktop/cli/run.h"

namespace varo_desktop::cli {

// The answer as JSON text (object keys in document order) and the clean-up
// note: the group clean-up failed although the output was complete.
struct Answer {
  std::string json;
  std::optional<IoError> cleanup;
};
struct BytesAnswer {
  std::string bytes;
  std::optional<IoError> cleanup;
};

// The shared core for an already located program.
Result<Answer, RunFailure> cli_answer_run(const std::filesystem::path& program,
                                          const std::vector<std::string>& args,
                                          std::optional<uint64_t> limit_secs, const CancelHandle& token,
                                          std::optional<std::string> input = std::nullopt);

Result<Answer> cli_run_json(const std::vector<std::string>& args, std::optional<uint64_t> limit_secs,
                            const CancelHandle& token);
Result<Answer, RunFailure> cli_run_json_full(const std::vector<std::string>& args,
                                             std::optional<uint64_t> limit_secs, const CancelHandle& token);
Result<Answer, RunFailure> cli_run_json_input(const std::vector<std::string>& args,
                                              std::optional<std::string> input, uint64_t limit_secs,
                                              const CancelHandle& token);
// The same with its own time limit.
Result<bool> cli_run_check_for(const std::filesystem::path& program, const std::vector<std::string>& args,
                               uint64_t limit_secs, const CancelHandle& token);
// Tells `varo` that the user opened a material (`library opened A B`, 60 s),
// so the library orders materials by their last opening.
Result<bool> recent_open_record(const std::string& first, const std::string& second,
                                const CancelHandle& token,
                                const std::optional<std::filesystem::path>& program = std::nullopt);
// The JSON text of a run: of `program` when one is given (tests name the
// built program), else of the located `varo`.
Result<std::string> cli_json_text(const std::vector<std::string>& args, uint64_t limit_secs,
                                  const CancelHandle& token,
                                  const std::optional<std::filesystem::path>& program);
// Any program; the standard output bytes, no error event looked for.
Result<BytesAnswer> cli_run_bytes(const std::filesystem::path& program, const std::vector<std::string>& args,
                                  uint64_t limit_secs, const CancelHandle& token, const RunCheck& check);
// Three arguments, 30 s, output not parsed.
Result<bool> cli_run_check(const std::vector<std::string>& args, const CancelHandle& token);
Result<bool> cli_run_check_with(const std::filesystem::path& program, const std::vector<std::string>& args,
                                const CancelHandle& token);

// One JSON document with only white space around it, or Json.
Result<std::string> answer_parse(const std::string& bytes);
// The error event on the last non-blank line, as JSON text.
std::optional<std::string> last_error_event(const std::string& bytes);
// The reason code of an error event's `error` member (JSON text).
std::optional<std::string> cli_error_reason(const std::string& error_member);

// ---- event lines ----

struct Estimate {
  std::string input;
  std::optional<std::string> quota, quote;
  std::optional<double> units;
  std::string unit;
  std::optional<std::string> engine;
};
struct WarningEntry {
  std::string input;
  std::optional<std::string> reason;
};

struct Collection {
  std::vector<std::string> results;  // whole `result` events, JSON text
  std::optional<std::string> reason;
  // Extras of particular collectors; unused ones stay null.
  std::vector<std::string>* events = nullptr;  // ndjson_collect
  std::vector<Estimate>* estimates = nullptr;  // feeder
  std::optional<RunError>* estimate_failure = nullptr;
  std::vector<WarningEntry>* warnings = nullptr;
  std::function<void(const std::string&)> forward;  // ndjson_forward
  // Called for every event with a string type, after the rules above.
  std::function<void(const std::string& type, const std::string& event)> on_event;
};

enum class Collector { Plain, Collect, Forward, Feeder };

// Takes lines until the channel is empty or `max` lines were read; the
// first bad line's error ends the call.
std::optional<RunError> collect_lines(Collector kind, Collection& c, LineChannel& ch, size_t max);

struct EventRun {
  Collector collector = Collector::Plain;
  Collection collection;
};
// One whole event-line run of a located program: the results, or the error.
Result<std::vector<std::string>> cli_event_run(const std::filesystem::path& program,
                                               const std::vector<std::string>& args,
                                               std::optional<uint64_t> limit_secs, const CancelHandle& token,
                                               EventRun& run);
// The same run of `program` when given, else of the located `varo`.
Result<std::vector<std::string>> cli_run_events(
    const std::vector<std::string>& args, std::optional<uint64_t> limit_secs, const CancelHandle& token,
    EventRun& run, const std::optional<std::filesystem::path>& program = std::nullopt);

// Every event line of a run of `varo`, and, when it failed, the user's text
// of the failure and whether trying again can help.
struct EventLines {
  std::vector<std::string> events;
  std::optional<std::string> failure;
  bool retryable = true;
};
EventLines cli_event_lines(const std::vector<std::string>& args, uint64_t limit_secs,
                           const CancelHandle& token);

}  // namespace varo_desktop::cli
