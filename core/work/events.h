// JSON event lines and the run summary.
//
// With `--json` a command prints one result line per input (or one result
// object); with `--progress ndjson` every line is an event with a "type"
// (started, progress, retrying, warning, result, error, stopped, summary
// ...). The run summary counts the inputs' outcomes, decides the exit code
// and writes the closing "summary" line. Everything here is process-wide and
// thread-safe; lines never interleave.
#pragma once

#include <array>
#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json_fwd.hpp>

namespace varo {

class Error;

enum class EventMode : uint8_t {
  Off,        // human output only
  JsonLines,  // --json: result records as plain lines
  Ndjson,     // --progress ndjson: typed event lines
};

// Chooses how events are written; set once by the dispatcher.
void events_configure(EventMode mode);
EventMode events_mode();
// Where lines go (standard output unless a test redirects them). Each call
// receives one complete line without its line end.
void events_set_sink(std::function<void(std::string_view)> sink);
// Back to the initial state (tests).
void events_reset_for_tests();

// Outcome counters, in this order.
enum class Outcome : uint8_t { Ok, Partial, NoOutput, Failed, Resumed, SkippedPaid, Other };
using Totals = std::array<uint64_t, 7>;

// The run summary.
void summary_begin();
bool summary_begun();
bool summary_closed();
void summary_set_streaming(bool on);
bool summary_streaming();
// Commands that count without the event writer report their totals here.
void summary_totals_add(const Totals& add);
void summary_count(Outcome outcome);
Totals summary_totals();
// 0/1/3/4 per the counters; none until some command reported counts.
std::optional<int> summary_exit_code();
// Registers the inputs of a batch (for per-input progress).
void summary_register_inputs(const std::vector<std::string>& inputs);
// The closing "summary" line (JSON text), or none; marks the summary done.
std::optional<std::string> summary_finish(const std::optional<std::string>& error_code);
// The people line after a run of two or more inputs:
// "完成：成功 1、失败 1，用时 3 秒", or none.
std::optional<std::string> summary_people_line(const Totals& totals, std::chrono::seconds elapsed);
// Elapsed time as "{} 秒" / "{} 分 {:02} 秒" / "{} 小时 {:02} 分".
std::string elapsed_text(std::chrono::seconds elapsed);
// A run's elapsed time rounded to whole seconds (half a second rounds up).
std::chrono::seconds elapsed_whole_seconds(std::chrono::nanoseconds elapsed);
// Start instant of the run (set once, first call wins).
void run_start_instant_mark();
std::chrono::steady_clock::time_point run_start_instant();

// The stable error code of the first coded cause, or none.
std::optional<std::string> error_code_of(const Error& e);
// The JSON value of a command's final "error" line.
nlohmann::json emit_error_event(const Error& e);
// Adds a feature's own members to every error line (the step a recipe
// failed in ...); installed once at start by the feature's command module.
void error_event_fields_add(std::function<void(const Error&, nlohmann::json&)> add);
// Writes one line (JSON text) through the sink, under the writer's lock.
void event_write_line(const std::string& line);

// Per-input events; each is a no-op when the writer is off.
void emit_started_event(const std::string& input);
void emit_progress_event(const std::string& input, uint64_t done, uint64_t total);
void emit_retrying_event(const std::string& input, uint32_t attempt, const std::string& reason,
                         uint64_t after_ms);
void emit_warning_event(const std::string& input, const std::string& message, const std::string& reason);
// One input's result record (a JSON object with at least "input" and
// "output"); counted in the summary with --progress ndjson.
void emit_result_event(nlohmann::json record);
// One input's final failure, with its stable code and details.
void emit_error_for(const std::string& input, const Error& e);
// "stopped" line with the cancel receipts; closes the summary.
void emit_stopped_event(const nlohmann::json& tasks);
void emit_estimate_event(nlohmann::json estimate);
// Events raised inside core work (chunk, engine, submitted ...): the current
// input is added when the event has none.
void emit_core_event(nlohmann::json event);

// The input whose work the current thread is doing; events raised inside
// that work carry it.
std::optional<std::string> current_input();
class CurrentInputScope {
 public:
  explicit CurrentInputScope(std::string input);
  ~CurrentInputScope();
  CurrentInputScope(const CurrentInputScope&) = delete;
  CurrentInputScope& operator=(const CurrentInputScope&) = delete;

 private:
  std::optional<std::string> previous_;
};

// Hook through which results and warnings are annotated before printing
// (the retry wrapper sets it to add "attempts").
void events_set_annotator(std::function<void(nlohmann::json&)> annotate);

// Appends the unfetched cloud task ids of an error to ORAV_UNFETCHED_LOG.
void error_unfetched_ids(const Error& e);

}  // namespace varo
