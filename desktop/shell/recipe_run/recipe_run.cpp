/*
 * Runs recipes through the command-line program and keeps the page's record of them in RunsState.
 * A precheck comes first: precheck_begin and precheck_settle either hand back a run to start or
 * park it in pending when it has billed steps. run_start then adds a row, recipe_run_task does the
 * work without touching RunsState, and run_settle writes the result into the row. Results left in
 * the cloud become leftovers, which fetch_begin, recipe_run_resume_task and fetch_settle work off.
 * Functions on RunsState take no lock; only RunProgress is guarded by a mutex, because events are
 * written to it while others copy it.
 */
#include "desktop/shell/recipe_run/recipe_run.h"

#include <nlohmann/json.hpp>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <system_error>

#include "desktop/cli/live.h"
#include "desktop/cli/run_error.h"
#include "desktop/records/records.h"
#include "libs/platform/files.h"
#include "libs/platform/process.h"
#include "libs/textkit/utf8.h"

namespace varo_desktop::shell::recipe_run {

namespace fs = std::filesystem;
using nlohmann::json;
using records::ReadError;

namespace {

// Limits in seconds handed to the command-line calls; 43200 is twelve hours for a whole run.
constexpr uint64_t kRunSecs = 43200, kCheckSecs = 60, kFetchSecs = 60;

// Replaces each "{}" in order, one value per mark. The search goes on after the inserted text, so
// a value that itself contains "{}" is not filled again. Surplus values are dropped and surplus
// marks stay as they are.
std::string fill(std::string templ, const std::vector<std::string>& values) {
  size_t at = 0;
  for (const auto& v : values) {
    size_t p = templ.find("{}", at);
    if (p == std::string::npos) break;
    templ.replace(p, 2, v);
    at = p + v.size();
  }
  return templ;
}

std::string lossy_name(const fs::path& p) {
  // The path's last component, as text the page can show.
  std::string s = p.filename().string();
  // A path ending in a separator has an empty last component, so "/in/scans/" falls back to
  // "scans".
  if (s.empty()) s = p.parent_path().filename().string();
  return textkit::utf8_lossy(s);
}

// Cuts only the last extension: "a.tar.gz" gives "a.tar". A name whose only dot comes first, such
// as ".env", is kept whole, since cutting would leave nothing.
std::string result_name_of(const std::string& input_name) {
  auto dot = input_name.rfind('.');
  return dot == std::string::npos || dot == 0 ? input_name : input_name.substr(0, dot);
}

}  // namespace

// Copies the fields under the lock, so the caller can read the result without holding it while
// run_event goes on writing.
ProgressCopy progress_copy(const RunProgress& p) {
  std::lock_guard lock(p.mu);
  return {p.step, p.step_failed, p.unfetched};
}

// ---- output folder ----

Probe folder_write_probe(const fs::path& folder) {
  // Process id, time and this counter together keep names apart, even for two probes in the same
  // process at the same clock reading.
  static std::atomic<uint64_t> counter{0};
  auto since = std::chrono::system_clock::now().time_since_epoch();
  auto ns = since.count() < 0 ? 0 : std::chrono::duration_cast<std::chrono::nanoseconds>(since).count();
  fs::path file = folder / (".varo-probe-" + std::to_string(platform::current_pid()) + "-" +
                            std::to_string(ns) + "-" + std::to_string(counter.fetch_add(1) + 1));
  try {
    platform::write_create_new(file, "");
  } catch (const std::system_error& e) {
    int code = e.code().value();
    // A full disk and a used-up quota are told apart from other failures because the user can cure
    // them by freeing space.
    return code == ENOSPC || code == EDQUOT ? Probe::Full : Probe::Other;
  }
  std::error_code ec;
  // A probe file that cannot be removed again counts as Other, so the folder is not used for
  // output.
  return fs::remove(file, ec) && !ec ? Probe::Writable : Probe::Other;
}

// Prefers the folder of the input and turns to the fallback only when that one is not writable.
// Returns the folder, or a code that folder_error_message puts into words. Nothing is probed
// twice, and the fallback is not probed if the first folder will do.
std::variant<OutputFolder, uint8_t> choose_output_folder(const fs::path& input,
                                                         const std::optional<fs::path>& fallback,
                                                         const std::function<Probe(const fs::path&)>& probe) {
  fs::path parent = input.parent_path();
  std::optional<Probe> at_parent;
  // A bare file name such as "a.pdf" has no parent path. at_parent then stays unset, which is
  // different from a failed probe.
  if (!parent.empty()) {
    at_parent = probe(parent);
    if (*at_parent == Probe::Writable) return OutputFolder{parent, false};
  }
  if (!fallback) return uint8_t{0};
  Probe at_library = probe(*fallback);
  if (at_library == Probe::Writable) return OutputFolder{*fallback, true};
  // With one cause the message can name it: both Full gives 1, both Other gives 2. A missing
  // parent leaves the fallback's cause to decide.
  if (!at_parent || *at_parent == at_library) return uint8_t(at_library == Probe::Full ? 1 : 2);
  // The two places failed for different reasons, for example Full beside the input and Other in
  // the library, so the advice has to cover both.
  return uint8_t{3};
}

// The codes come from choose_output_folder, and the two must change together. Code 3 is handled by
// the default case.
std::string folder_error_message(uint8_t code) {
  switch (code) {
    case 0:
      return "原文件旁边存不进，库也还没打开。先打开库，或把文件挪到别处再试。";
    case 1:
      return "原文件旁边和库里都存不进：盘满了。先腾出空间再试。";
    case 2:
      return "原文件旁边和库里都存不进。把文件挪到别处再试。";
    default:
      return "原文件旁边和库里都存不进。先腾出空间，或把文件挪到别处再试。";
  }
}

// ---- the run ----

std::vector<std::string> run_args(bool yes, const fs::path& folder, const ParamPairs& params,
                                  const std::string& recipe, const fs::path& input) {
  std::vector<std::string> a;
  // This flag stands before the subcommand, unlike the other options.
  if (yes) a.push_back("-y");
  a.insert(a.end(), {"recipe", "run", "--json", "--output-dir=" + folder.string()});
  // Name and value travel in one argument, so spaces or a leading dash in the value cannot split
  // it or turn it into another option.
  for (const auto& [k, v] : params) a.push_back("--set=" + k + "=" + v);
  // The "--" ends the options, so a recipe or input that begins with a dash is still read as a
  // plain argument.
  a.insert(a.end(), {"--", recipe, input.string()});
  return a;
}

// Folds one event of the running program into the shared progress. Unknown types and unreadable
// JSON are ignored, so a bad event does not end the run.
void run_event(const std::string& type, const std::string& event, RunProgress& p) {
  // Sorting out other types first spares the parsing and the lock.
  if (type != "step" && type != "step_failed" && type != "unfetched") return;
  json j = json::parse(event, nullptr, false);
  if (!j.is_object()) return;
  // Taken after parsing, so readers in progress_copy wait only for the update itself.
  std::lock_guard lock(p.mu);
  if (type == "step") {
    auto index = j.find("index"), total = j.find("total"), action = j.find("action");
    // All three fields must be readable before the step is replaced; otherwise the last good step
    // stays.
    if (index != j.end() && index->is_number_unsigned() && total != j.end() && total->is_number_unsigned() &&
        action != j.end() && action->is_string())
      p.step = StepNow{index->get<uint32_t>(), total->get<uint32_t>(), action->get<std::string>()};
  } else if (type == "step_failed") {
    p.step_failed = true;
  } else {
    auto tasks = j.find("tasks");
    if (tasks == j.end() || !tasks->is_array()) return;
    // Reading stops at the first malformed entry but keeps those before it: of three tasks with a
    // bad second one, only the first is recorded. Later events add to the list.
    for (const auto& t : *tasks) {
      if (!t.is_object()) break;
      auto id = t.find("taskId"), charged = t.find("charged");
      if (id == t.end() || !id->is_string() || charged == t.end() || !charged->is_boolean()) break;
      p.unfetched.push_back({id->get<std::string>(), charged->get<bool>()});
    }
  }
}

// Expects exactly one result line, a JSON object with a non-empty string "path". Anything else
// becomes a shape error, so the caller handles it like other run errors.
std::variant<std::string, cli::RunError> result_path(const std::vector<std::string>& results) {
  if (results.size() != 1)
    return cli::RunError::shape(fill("结果行应恰好一行，收到 {}", {std::to_string(results.size())}));
  json j = json::parse(results[0], nullptr, false);
  auto path = j.is_object() ? j.find("path") : j.end();
  // The object test has to come first, because for other JSON the iterator is just the end marker
  // and must not be read.
  if (!j.is_object() || path == j.end() || !path->is_string() || path->get<std::string>().empty())
    return cli::RunError::shape("结果行里没有 path");
  return path->get<std::string>();
}

RunResult recipe_run_task(const fs::path& input, const std::string& recipe, const ParamPairs& params,
                          const std::optional<fs::path>& fallback, const cli::CancelHandle& token,
                          const std::shared_ptr<RunProgress>& progress, bool yes,
                          const std::optional<fs::path>& program) {
  // The folder is settled before the program is looked up, so a folder problem is reported as a
  // code and no process is started.
  auto folder = choose_output_folder(input, fallback);
  if (auto* code = std::get_if<uint8_t>(&folder)) return *code;
  const auto& out = std::get<OutputFolder>(folder);
  auto exe = program ? program : cli::cli_locate();
  if (!exe) return cli::RunError::simple(cli::RunError::Kind::Missing);
  cli::EventRun er;
  // The handler holds its own shared pointer, so the progress object lives at least as long as the
  // handler does.
  er.collection.on_event = [progress](const std::string& type, const std::string& event) {
    run_event(type, event, *progress);
  };
  auto r = cli::cli_event_run(*exe, run_args(yes, out.folder, params, recipe, input), kRunSecs, token, er);
  // Saved before the result is examined, so the reason is kept for failed runs as well.
  if (er.collection.reason) {
    std::lock_guard lock(progress->mu);
    progress->last_reason = er.collection.reason;
  }
  if (!r.ok()) return std::move(r.error());
  auto path = result_path(r.value());
  if (auto* e = std::get_if<cli::RunError>(&path)) return std::move(*e);
  return RunOutput{std::get<std::string>(path), out.placed_in_library};
}

// ---- checks before a run ----

std::vector<Param> info_params_read(const std::string& answer) {
  json j = json::parse(answer, nullptr, false);
  auto params = j.is_object() ? j.find("params") : j.end();
  // Without a params array the answer is unusable and ReadError is thrown. An empty array is fine
  // and gives an empty list.
  if (!j.is_object() || params == j.end() || !params->is_array())
    throw ReadError("recipe info 的结果里没有 params");
  std::vector<Param> out;
  for (const auto& p : *params) {
    if (!p.is_object() || !p.contains("name") || !p["name"].is_string())
      throw ReadError("recipe info 的参数缺 name");
    Param x;
    x.name = p["name"].get<std::string>();
    // The optional fields are taken only when their type fits; a default of 5 instead of "5" is
    // treated as no default.
    if (auto d = p.find("description"); d != p.end() && d->is_string()) x.description = d->get<std::string>();
    if (auto d = p.find("default"); d != p.end() && d->is_string()) x.default_value = d->get<std::string>();
    if (auto d = p.find("required"); d != p.end() && d->is_boolean()) x.required = d->get<bool>();
    out.push_back(std::move(x));
  }
  return out;
}

// Reads the dry-run answer strictly, throwing ReadError where billing is unclear, so that a
// missing flag is not mistaken for a free step.
Precheck precheck_read(const std::string& answer) {
  json j = json::parse(answer, nullptr, false);
  auto steps = j.is_object() ? j.find("steps") : j.end();
  if (!j.is_object() || steps == j.end() || !steps->is_array()) throw ReadError("预检结果缺少步骤");
  auto billed = j.find("billed");
  if (billed == j.end() || !billed->is_boolean()) throw ReadError("预检没给出读得懂的 billed");
  Precheck out;
  uint32_t n = 0;
  for (const auto& s : *steps) {
    // Counted before free steps are skipped, so numbers match positions in the recipe: with a free
    // step and then a billed one, the entry gets number 2.
    ++n;
    auto b = s.is_object() ? s.find("billed") : s.end();
    if (!s.is_object() || b == s.end() || !b->is_boolean()) throw ReadError("预检没给出读得懂的 billed");
    if (!b->get<bool>()) continue;
    auto action = s.find("action");
    if (action == s.end() || !action->is_string()) throw ReadError("预检没给出读得懂的 billed");
    out.billed.push_back({n, action->get<std::string>()});
  }
  // The overall flag claims a cost but no step accounts for it. Passing this on would leave the
  // billed list empty, and precheck_settle would start the run at once.
  if (billed->get<bool>() && out.billed.empty()) throw ReadError("预检说含计费步骤，却没有标出是哪一步");
  auto surely = j.find("surely_billed");
  // When surely_billed is missing or not a boolean, the overall billed flag stands in for it.
  out.surely_billed = surely != j.end() && surely->is_boolean() ? surely->get<bool>() : billed->get<bool>();
  return out;
}

// Uses the same parameters, recipe and input order as run_args, but with --dry-run and without an
// output folder.
std::vector<std::string> precheck_args(const ParamPairs& params, const std::string& recipe,
                                       const fs::path& input) {
  std::vector<std::string> a{"recipe", "run", "--dry-run", "--json"};
  for (const auto& [k, v] : params) a.push_back("--set=" + k + "=" + v);
  a.insert(a.end(), {"--", recipe, input.string()});
  return a;
}

// ---- fetching ----

std::vector<std::string> fetch_args(const fs::path& library_root, const std::string& key,
                                    const std::string& result_name) {
  return {"--expect-library", library_root.string(), "tasks", "resume", key, "--json", "--name", result_name};
}

// Sorts a resume answer into four kinds. The kind decides what fetch_settle does with the key:
// Waiting and Failed keep it for another try, Done and Gone drop it.
FetchOutcome fetch_outcome(const cli::Result<std::string>& answer) {
  using K = FetchOutcome::Kind;
  if (!answer.ok()) return {K::Failed, cli::run_error_message(answer.error(), 3)};
  json j = json::parse(answer.value(), nullptr, false);
  // Stays empty if the answer is not an object or has no text status, and so ends in the last
  // return as an answer that was not understood.
  std::string status;
  if (j.is_object())
    if (auto s = j.find("status"); s != j.end() && s->is_string()) status = s->get<std::string>();
  if (status == "queued" || status == "uploading" || status == "processing") return {K::Waiting, ""};
  if (status == "failed" || status == "expired" || status == "not_found" || status == "cancelled")
    return {K::Gone, ""};
  if (status == "imported" || status == "already_imported") {
    auto o = j.find("output");
    // An import without an output path counts as Failed, because there would be nothing to open.
    if (o == j.end() || !o->is_string() || o->get<std::string>().empty())
      return {K::Failed, "取回了却没有 output"};
    return {K::Done, o->get<std::string>()};
  }
  return {K::Failed, fill("看不懂的取回答复：{}", {status})};
}

// Asks for the keys one after another, each with its own time limit. A failure is recorded beside
// its key and does not stop the rest, so there is one outcome per key, in the same order.
std::vector<std::pair<TaskKey, FetchOutcome>> recipe_run_resume_task(const std::vector<TaskKey>& keys,
                                                                     const std::string& result_name,
                                                                     const fs::path& library_root,
                                                                     const cli::CancelHandle& token,
                                                                     const std::optional<fs::path>& program) {
  std::vector<std::pair<TaskKey, FetchOutcome>> out;
  for (const auto& k : keys)
    out.emplace_back(k, fetch_outcome(cli::cli_json_text(fetch_args(library_root, k.id, result_name),
                                                         kFetchSecs, token, program)));
  return out;
}

// ---- operations ----

Started run_start(RunsState& s, const std::string& recipe, const fs::path& input) {
  RecipeRun r;
  r.recipe_name = recipe;
  r.input_name = lossy_name(input);
  // Ids are raised before use, so they start above the counter's current value and are shared in
  // sequence with rows added by merge_tickets.
  r.id = ++s.run_counter;
  r.cancel = cli::new_token();
  s.runs.push_back(r);
  // The cancel handle is kept in the row and also returned, which is how run_stop can reach the
  // task. The progress object is not stored in RunsState; its copies are passed in later.
  return {r.id, r.cancel, std::make_shared<RunProgress>()};
}

// The pointer leads into s.runs. Do not hold it across run_start or merge_tickets, which append to
// that container. Returns null for an unknown id.
RecipeRun* run_find(RunsState& s, uint64_t id) {
  for (auto& r : s.runs)
    if (r.id == id) return &r;
  return nullptr;
}

const RecipeRun* run_latest(const RunsState& s, const std::string& recipe) {
  // New rows are added at the end, so searching backwards meets the newest one first.
  for (auto it = s.runs.rbegin(); it != s.runs.rend(); ++it)
    if (it->recipe_name == recipe) return &*it;
  return nullptr;
}

// Returns false once the run is unknown or no longer in Starting or Step, so a late tick cannot
// bring an ended run back to life. Before the first step it returns true and leaves the phase
// alone.
bool run_progress_tick(RunsState& s, uint64_t id, const ProgressCopy& p) {
  RecipeRun* r = run_find(s, id);
  if (!r || (r->phase != Phase::Starting && r->phase != Phase::Step)) return false;
  if (p.step) {
    r->phase = Phase::Step;
    r->step_index = p.step->index;
    r->step_total = p.step->total;
    r->step_action = p.step->action;
  }
  return true;
}

// Ends a run: sets its phase and message and returns one ticket for each result still in the
// cloud. Tickets and leftovers arise only from a run error; a folder code or a finished run
// returns before that part.
std::vector<pending::TextPending> run_settle(RunsState& s, uint64_t id, const ProgressCopy& p,
                                             const RunResult& result, uint64_t now) {
  RecipeRun* r = run_find(s, id);
  if (!r) return {};
  if (r->cancel) r->cancel->cancel();
  // The row gives up its handle here, so an ended run has nothing left to stop.
  r->cancel.reset();
  if (const auto* code = std::get_if<uint8_t>(&result)) {
    r->phase = Phase::Failed;
    r->message = folder_error_message(*code);
    return {};
  }
  if (const auto* out = std::get_if<RunOutput>(&result)) {
    r->phase = Phase::Finished;
    r->output_path = out->path;
    r->placed_in_library = out->placed_in_library;
    return {};
  }
  const auto& e = std::get<cli::RunError>(result);
  // A stop that was asked for decides the phase, whatever error the ended program reported.
  if (r->stopping) {
    r->phase = Phase::Stopped;
  } else {
    r->phase = Phase::Failed;
    std::string why = cli::run_error_message(e, 3);
    // The last known step goes into the message, with the reason after it if there is one, as in
    // "第 2 步「AI 翻译」未完成：…".
    if (p.step)
      r->message = why.empty() ? fill("第 {} 步「{}」没成", {std::to_string(p.step->index), p.step->action})
                               : fill("第 {} 步「{}」未完成：{}",
                                      {std::to_string(p.step->index), p.step->action, why});
    else
      r->message = why.empty() ? "没跑成，再试一次。" : why;
  }
  if (p.unfetched.empty()) return {};
  RunLeftovers left;
  left.task_keys = p.unfetched;
  left.result_name = result_name_of(r->input_name);
  // Later steps never ran unless the run stopped in its last one.
  left.flag = !p.step || p.step->index < p.step->total ? 1 : 0;
  r->leftovers = left;
  std::vector<pending::TextPending> tickets;
  for (const auto& k : p.unfetched)
    tickets.push_back(
        {k.id, k.charged, r->recipe_name, r->input_name, left.result_name, left.flag != 0, now});
  return tickets;
}

// Only asks for the stop. The phase changes later in run_settle, which reads the stopping flag set
// here; the flag is therefore set before the handle is told.
bool run_stop(RunsState& s, uint64_t id) {
  for (auto& r : s.runs) {
    if (r.id != id) continue;
    if (r.phase != Phase::Starting && r.phase != Phase::Step) return false;
    if (r.cancel) {
      r.stopping = true;
      r.cancel->stop();
    }
    return true;
  }
  return false;
}

// Returns the values to run with, or nothing if there is no form, it was already submitted, or a
// required value is blank.
std::optional<ParamPairs> form_submit(RunsState& s) {
  if (!s.form || s.form->submitted) return std::nullopt;
  auto& f = *s.form;
  ParamPairs pairs;
  for (size_t i = 0; i < f.params.size() && i < f.values.size(); ++i) {
    std::string v = records::unicode_trim(f.values[i]);
    // Values are trimmed first, so spaces alone count as blank. A blank optional value is left out
    // of the pairs and gets no --set argument.
    if (!v.empty()) {
      pairs.emplace_back(f.params[i].name, v);
    } else if (f.params[i].required) {
      // Stops at the first missing one; submitted is still false, so the user can correct the form
      // and send it again.
      f.error = fill("「{}」要填。", {f.params[i].name});
      return std::nullopt;
    }
  }
  // Blocks a second submission while the check is under way. precheck_settle clears it again if
  // the check fails.
  f.submitted = true;
  f.error.reset();
  return pairs;
}

std::optional<ParamPairs> params_received(RunsState& s, const std::string& recipe, const fs::path& input,
                                          const std::vector<Param>& params) {
  // A parameter without a default, or a required one, is asked for.
  bool ask = false;
  ParamPairs defaults;
  for (const auto& p : params) {
    if (p.default_value && !p.default_value->empty())
      defaults.emplace_back(p.name, *p.default_value);
    else if (p.required)
      ask = true;
  }
  if (!ask) return defaults;
  RecipeRunForm f;
  f.recipe_name = recipe;
  f.input_path = input;
  f.params = params;
  // One value per parameter in the same order, since form_submit pairs the two lists by index.
  // Known defaults are filled in beforehand.
  for (const auto& p : params) f.values.push_back(p.default_value.value_or(""));
  s.form = std::move(f);
  return std::nullopt;
}

// Replaces any earlier check: its token is cancelled and the new generation makes a late answer
// from it count for nothing in precheck_settle.
std::pair<uint64_t, cli::CancelHandle> precheck_begin(RunsState& s, const std::string& recipe,
                                                      const fs::path& input, ParamPairs params) {
  if (s.check.token) s.check.token->cancel();
  s.check.generation = ++s.check_counter;
  s.check.token = cli::new_token();
  s.check.name = recipe;
  // A name without a message is what marks a check as in progress, so an old message must go.
  s.check.message.reset();
  s.check.params = std::move(params);
  s.check.input_path = input;
  return {s.check.generation, s.check.token};
}

// Takes in the answer of a check. On success the run goes to s.pending if it has billed steps,
// otherwise to start_now for the caller to start. applied stays false for an outdated answer, and
// the state is then untouched.
CheckDone precheck_settle(RunsState& s, uint64_t generation, const std::variant<Precheck, std::string>& r) {
  CheckDone d;
  if (generation != s.check.generation || !s.check.name) return d;
  d.applied = true;
  // Copied because the name in the state is reset below while the run still needs it.
  std::string name = *s.check.name;
  if (const auto* why = std::get_if<std::string>(&r)) {
    d.log = fill("编排预检没过：{}", {*why});
    // With a form open the error belongs there, and the name is cleared so the card shows no check
    // line. Without one, name and message both stay and the card shows the alert.
    if (s.form) {
      s.form->error = *why;
      s.form->submitted = false;
      s.check.name.reset();
    } else {
      s.check.message = *why;
    }
    s.check.token.reset();
    return d;
  }
  const auto& pre = std::get<Precheck>(r);
  PendingRecipeRun run{name, s.check.input_path, s.check.params, pre.billed, pre.surely_billed};
  s.form.reset();
  s.check.name.reset();
  s.check.message.reset();
  s.check.token.reset();
  if (!pre.billed.empty())
    s.pending = std::move(run);
  else
    d.start_now = std::move(run);
  return d;
}

bool run_buttons_enabled(const RunsState& s) {
  // A check that ended with a message no longer blocks, so the user can try again while the alert
  // is still on the card.
  bool checking = s.check.name && !s.check.message;
  return !s.dialog_open && !checking && !s.form && !s.pending;
}

// Only a state in which trying makes sense may start a fetch: a running one is not started twice,
// and Fetched or Gone has nothing more to get.
std::optional<FetchStart> fetch_begin(RunsState& s, uint64_t id, bool library_open) {
  RecipeRun* r = run_find(s, id);
  if (!library_open || !r || !r->leftovers) return std::nullopt;
  auto st = r->leftovers->fetch_state;
  if (st != FetchState::NotFetched && st != FetchState::StillMaking && st != FetchState::Failed)
    return std::nullopt;
  r->leftovers->fetch_state = FetchState::Fetching;
  return FetchStart{r->leftovers->task_keys, r->leftovers->result_name, cli::new_token()};
}

// Reduces the outcomes to one state for the row and returns the error texts. Keys that waited or
// failed are kept for the next fetch.
std::vector<std::string> fetch_settle(RunsState& s, uint64_t id,
                                      const std::vector<std::pair<TaskKey, FetchOutcome>>& outcomes) {
  std::vector<std::string> errors;
  RecipeRun* r = run_find(s, id);
  if (!r || !r->leftovers) return errors;
  using K = FetchOutcome::Kind;
  std::vector<TaskKey> keep;
  bool waiting = false, failed = false;
  std::optional<std::string> first_done;
  for (const auto& [key, o] : outcomes) {
    if (o.kind == K::Waiting) {
      keep.push_back(key);
      waiting = true;
    } else if (o.kind == K::Failed) {
      keep.push_back(key);
      failed = true;
      errors.push_back(o.text);
    } else if (o.kind == K::Done && !first_done) {
      first_done = o.text;
    }
  }
  auto& left = *r->leftovers;
  left.task_keys = keep;
  // Any failure outranks waiting: one Waiting and one Failed key give Failed with both kept.
  // Waiting without a failure gives StillMaking.
  if (waiting && !failed)
    left.fetch_state = FetchState::StillMaking;
  else if (!keep.empty())
    left.fetch_state = FetchState::Failed;
  else if (first_done) {
    left.fetch_state = FetchState::Fetched;
    left.fetched_path = *first_done;
  } else
    left.fetch_state = FetchState::Gone;
  return errors;
}

// Adds rows for stored tickets that no run knows yet. A list of an outdated generation, or no list
// at all, changes nothing.
void merge_tickets(RunsState& s, uint64_t generation,
                   const std::optional<std::vector<pending::TextPending>>& tickets) {
  if (generation != s.list_generation || !tickets) return;
  for (const auto& t : *tickets) {
    bool known = false;
    // The rows are searched again for each ticket, including those just added, so a task listed
    // twice gets a single row.
    for (const auto& r : s.runs)
      if (r.leftovers)
        for (const auto& k : r.leftovers->task_keys) known = known || k.id == t.task;
    if (known) continue;
    RecipeRun r;
    r.recipe_name = t.recipe;
    r.input_name = t.input;
    RunLeftovers left;
    left.task_keys = {{t.task, t.charged}};
    left.result_name = t.name;
    left.flag = t.later_steps ? 1 : 0;
    r.leftovers = left;
    // Together with the leftovers, this phase makes recipe_run_summary describe the cloud result
    // instead of a run in progress.
    r.phase = Phase::Stopped;
    r.id = ++s.run_counter;
    s.runs.push_back(std::move(r));
  }
}

// Chooses the wording and the action code for one run. Ordinary news goes to status, while a plain
// stop or failure goes to detail.
RunSummary recipe_run_summary(const RecipeRun& r) {
  RunSummary out;
  // The comparison relies on the order in which the phases are declared. From Stopped on,
  // leftovers take over the line, so the fetch state is shown in place of the failure message.
  bool cloud = r.leftovers.has_value() && r.phase >= Phase::Stopped;
  if (!cloud) {
    switch (r.phase) {
      case Phase::Step:
        out.status = fill("第 {}/{} 步 · {}",
                          {std::to_string(r.step_index), std::to_string(r.step_total), r.step_action});
        out.action = 0;
        break;
      case Phase::Finished:
        out.path = r.output_path;
        if (r.placed_in_library) {
          out.status = fill("原文件旁边存不进，放进了库里：{}", {r.output_path});
          out.action = 2;
        } else {
          out.status = fill("做好了：{}", {r.output_path});
          out.action = 1;
        }
        break;
      case Phase::Stopped:
        out.detail = "已停止";
        break;
      case Phase::Failed:
        out.detail = r.message;
        break;
      default:
        out.status = "正在开始…";
        out.action = 0;
    }
    return out;
  }
  const auto& left = *r.leftovers;
  switch (left.fetch_state) {
    case FetchState::Fetching:
      out.status = "正在取回…";
      break;
    case FetchState::Fetched:
      out.status = "已取回，放进了库";
      // A fetched piece is not the finished product if later steps never ran, so the text says
      // that another run costs points again.
      if (left.flag) out.status += "。后面的步骤没跑，要成品再跑一次编排（会再扣一次点数）";
      out.action = 4;
      out.path = left.fetched_path;
      break;
    case FetchState::StillMaking:
      out.status = "云端还在生成，稍后再点「取回」";
      out.action = 3;
      break;
    case FetchState::Gone:
      out.detail = "结果已不在云端，取不回了";
      break;
    case FetchState::Failed:
      out.detail = "这次没取到，取回不另扣点数，稍后再点「取回」";
      out.action = 3;
      break;
    default: {
      bool unmarked = false;
      // A single key not marked as charged is enough for the cautious wording that the result may
      // still be there.
      for (const auto& k : left.task_keys) unmarked = unmarked || !k.charged;
      out.status = unmarked ? "结果可能还在云端，点「取回」看看，不另扣点数"
                            : "结果仍在云端，点「取回」即可，不另扣点数";
      out.action = 3;
    }
  }
  return out;
}

// Example: number 2 with action "AI 翻译" gives "第 2 步 AI 翻译". The number is already counted from 1
// by precheck_read.
std::string billed_step_line(const BilledStep& step) {
  return "第 " + std::to_string(step.number) + " 步 " + step.action;
}

}  // namespace varo_desktop::shell::recipe_run
