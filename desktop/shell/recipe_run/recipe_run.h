// Runs of recipes from the Recipes page: the records the page shows under a
// recipe's card, the pre-run check with its cost confirmation, the run
// itself as one `varo recipe run` child with live step progress, and the
// fetch of results a run left in the cloud. Everything here is plain data
// and functions; the window runs the tasks and applies their answers.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "desktop/cli/run.h"
#include "desktop/pending.h"
#include "desktop/records/recipe_summary.h"

namespace varo_desktop::shell::recipe_run {

using ParamPairs = std::vector<std::pair<std::string, std::string>>;

struct TaskKey {
  std::string id;
  bool charged = false;
  bool operator==(const TaskKey&) const = default;
};

enum class FetchState : uint8_t { NotFetched, Fetching, Fetched, StillMaking, Gone, Failed };

struct RunLeftovers {
  std::vector<TaskKey> task_keys;
  std::string result_name;
  FetchState fetch_state = FetchState::NotFetched;
  std::string fetched_path;  // Fetched
  uint8_t flag = 0;          // 1: later steps were not run
};

enum class Phase : uint8_t { Starting, Step, Finished, Stopped, Failed };

struct RecipeRun {
  std::string recipe_name;
  std::string input_name;  // for display only
  std::optional<RunLeftovers> leftovers;
  Phase phase = Phase::Starting;
  uint32_t step_index = 0, step_total = 0;  // Step
  std::string step_action;                  // Step
  std::string output_path;                  // Finished
  bool placed_in_library = false;           // Finished
  std::string message;                      // Failed
  uint64_t id = 0;
  cli::CancelHandle cancel;
  bool stopping = false;
};

struct StepNow {
  uint32_t index = 0, total = 0;
  std::string action;
};

// Written by the run's output reader, copied by the page under the lock.
struct RunProgress {
  mutable std::mutex mu;
  std::optional<StepNow> step;
  bool step_failed = false;
  std::vector<TaskKey> unfetched;
  std::optional<std::string> last_reason;
};
struct ProgressCopy {
  std::optional<StepNow> step;
  bool step_failed = false;
  std::vector<TaskKey> unfetched;
};
ProgressCopy progress_copy(const RunProgress& p);

struct Param {
  std::string name, description;
  std::optional<std::string> default_value;
  bool required = false;
};

struct RecipeRunForm {
  std::string recipe_name;
  std::filesystem::path input_path;
  std::vector<Param> params;
  std::vector<std::string> values;  // what the inputs hold, by position
  std::optional<std::string> error;
  bool submitted = false;
};

struct BilledStep {
  uint32_t number = 0;
  std::string action;
  bool operator==(const BilledStep&) const = default;
};
// One line of the confirmation before billed steps run: "第 {} 步 {}" with
// the number as the pre-check gave it.
std::string billed_step_line(const BilledStep& step);

struct PendingRecipeRun {
  std::string recipe_name;
  std::filesystem::path input_path;
  ParamPairs params;
  std::vector<BilledStep> billed;
  bool surely_billed = false;
};

struct RunCheck {
  std::optional<std::string> name;
  std::optional<std::string> message;
  uint64_t generation = 0;
  cli::CancelHandle token;
  ParamPairs params;  // carried to the run the check clears
  std::filesystem::path input_path;
};

// The runs' share of the Recipes page state.
struct RunsState {
  std::vector<RecipeRun> runs;  // oldest first
  uint64_t run_counter = 0, check_counter = 0, list_generation = 0;
  RunCheck check;
  std::optional<RecipeRunForm> form;
  std::optional<PendingRecipeRun> pending;
  bool dialog_open = false;
};

// ---- output folder ----

enum class Probe : uint8_t { Full = 0, Other = 1, Writable = 2 };
// Creates and removes a uniquely named file in `folder`.
Probe folder_write_probe(const std::filesystem::path& folder);

struct OutputFolder {
  std::filesystem::path folder;
  bool placed_in_library = false;
};
// The folder a run writes into, or the failure code (0–3).
std::variant<OutputFolder, uint8_t> choose_output_folder(
    const std::filesystem::path& input, const std::optional<std::filesystem::path>& fallback,
    const std::function<Probe(const std::filesystem::path&)>& probe = folder_write_probe);
std::string folder_error_message(uint8_t code);

// ---- the run ----

std::vector<std::string> run_args(bool yes, const std::filesystem::path& folder, const ParamPairs& params,
                                  const std::string& recipe, const std::filesystem::path& input);
// One event line of a run into its progress; the other types are the
// bridge's (error, result).
void run_event(const std::string& type, const std::string& event, RunProgress& p);

struct RunOutput {
  std::string path;
  bool placed_in_library = false;
};
// What a run ended with: the output, a bridge failure, or a folder code.
using RunResult = std::variant<RunOutput, cli::RunError, uint8_t>;
// The output from the kept result lines.
std::variant<std::string, cli::RunError> result_path(const std::vector<std::string>& results);

// Runs the whole task on the calling thread (the window's pool).
RunResult recipe_run_task(const std::filesystem::path& input, const std::string& recipe,
                          const ParamPairs& params, const std::optional<std::filesystem::path>& fallback,
                          const cli::CancelHandle& token, const std::shared_ptr<RunProgress>& progress,
                          bool yes, const std::optional<std::filesystem::path>& program = std::nullopt);

// ---- checks before a run ----

std::vector<Param> info_params_read(const std::string& answer);  // throws records::ReadError
struct Precheck {
  std::vector<BilledStep> billed;
  bool surely_billed = false;
};
Precheck precheck_read(const std::string& answer);  // throws records::ReadError
std::vector<std::string> precheck_args(const ParamPairs& params, const std::string& recipe,
                                       const std::filesystem::path& input);

// ---- fetching what a run left in the cloud ----

std::vector<std::string> fetch_args(const std::filesystem::path& library_root, const std::string& key,
                                    const std::string& result_name);
struct FetchOutcome {
  enum class Kind : uint8_t { Waiting, Gone, Done, Failed };
  Kind kind = Kind::Failed;
  std::string text;  // Done: output path; Failed: the message
};
FetchOutcome fetch_outcome(const cli::Result<std::string>& answer);
std::vector<std::pair<TaskKey, FetchOutcome>> recipe_run_resume_task(
    const std::vector<TaskKey>& keys, const std::string& result_name,
    const std::filesystem::path& library_root, const cli::CancelHandle& token,
    const std::optional<std::filesystem::path>& program = std::nullopt);

// ---- operations on the state (window thread) ----

struct Started {
  uint64_t id;
  cli::CancelHandle token;
  std::shared_ptr<RunProgress> progress;
};
Started run_start(RunsState& s, const std::string& recipe, const std::filesystem::path& input);
RecipeRun* run_find(RunsState& s, uint64_t id);
// The newest run of a recipe.
const RecipeRun* run_latest(const RunsState& s, const std::string& recipe);
// The progress companion's step: false once the run left phases 0 and 1.
bool run_progress_tick(RunsState& s, uint64_t id, const ProgressCopy& p);
// Settles a run's result; the tickets to record for its leftovers.
std::vector<pending::TextPending> run_settle(RunsState& s, uint64_t id, const ProgressCopy& p,
                                             const RunResult& r, uint64_t now);
bool run_stop(RunsState& s, uint64_t id);

// The run form's submit: the pairs to check with, or none (stays open).
std::optional<ParamPairs> form_submit(RunsState& s);
// Opens the run form or gives the pairs of the defaults to check with.
std::optional<ParamPairs> params_received(RunsState& s, const std::string& recipe,
                                          const std::filesystem::path& input,
                                          const std::vector<Param>& params);
// A new check; the previous one is abandoned.
std::pair<uint64_t, cli::CancelHandle> precheck_begin(RunsState& s, const std::string& recipe,
                                                      const std::filesystem::path& input, ParamPairs params);
struct CheckDone {
  bool applied = false;
  // Start the run at once (no billed step) with these.
  std::optional<PendingRecipeRun> start_now;
  std::optional<std::string> log;
};
CheckDone precheck_settle(RunsState& s, uint64_t generation, const std::variant<Precheck, std::string>& r);
// Whether a run button may start a run now.
bool run_buttons_enabled(const RunsState& s);

struct FetchStart {
  std::vector<TaskKey> keys;
  std::string result_name;
  cli::CancelHandle token;
};
std::optional<FetchStart> fetch_begin(RunsState& s, uint64_t id, bool library_open);
// Folds the outcomes; the failure texts for the error stream.
std::vector<std::string> fetch_settle(RunsState& s, uint64_t id,
                                      const std::vector<std::pair<TaskKey, FetchOutcome>>& outcomes);
void merge_tickets(RunsState& s, uint64_t generation,
                   const std::optional<std::vector<pending::TextPending>>& tickets);

// ---- what the card shows ----

struct RunSummary {
  // -1 none, 0 stop, 1 reveal, 2 open and reveal, 3 fetch, 4 open
  int action = -1;
  std::string path;
  std::string status;
  std::optional<std::string> detail;
};
RunSummary recipe_run_summary(const RecipeRun& r);

}  // namespace varo_desktop::shell::recipe_run
