/*
 * Turns `progress` event lines into typed values while the general collector gathers results and
 * reasons. The two drain functions read a bounded batch from a channel into a state kept by the
 * caller, and `move_run` does a whole run in one call. Both ways use the handler from
 * `progress_handler`, which updates the same state.
 */
#include "desktop/cli/progress_events.h"

#include <nlohmann/json.hpp>

#include "desktop/records/json_read.h"

namespace fs = std::filesystem;
using json = nlohmann::json;

namespace varo_desktop::cli {
namespace {

// The handler keeps a reference to `state` and the bare pointer `bad`, so both must outlive it.
template <class T, class Read>
std::function<void(const std::string&, const std::string&)> progress_handler(ProgressEvents<T>& state,
                                                                             Read read, const char* bad) {
  return [&state, read, bad](const std::string& type, const std::string& event) {
    if (type != "progress") return;
    // Counted before parsing, so an unreadable progress line counts too.
    ++state.progress_lines;
    try {
      // If `read` throws, the assignment never happens and `latest` keeps the last good value; the
      // run goes on.
      state.latest = read(json::parse(event));
    } catch (const std::exception& e) {
      if (state.err) state.err(bad + std::string(e.what()));
    }
  };
}

}  // namespace

ZoteroProgress zotero_progress_from_line(const json& line) {
  ZoteroProgress p;
  records::rd::read_fields(
      line, "Progress",
      {{"stage", [&](const json& v) { p.stage = records::import_stage_from_value(v); }, true},
       {"done", [&](const json& v) { p.done = records::rd::count64(v); }, true},
       {"total", [&](const json& v) { p.total = records::rd::count64(v); }, true}});
  return p;
}

MoveStep move_step_from_line(const json& line) {
  // Checked first because `find` on a non-object returns `end()`, which would be reported as a
  // missing `phase`.
  if (!line.is_object()) records::rd::wrong_type(line, "internally tagged enum MoveStep");
  auto tag = line.find("phase");
  if (tag == line.end()) records::rd::missing("phase");
  MoveStep s;
  s.phase = records::move_phase_from_value(*tag);
  records::rd::read_fields(line, "MoveStep",
                           {{"done", [&](const json& v) { s.done = records::rd::count64(v); }, true},
                            {"total", [&](const json& v) { s.total = records::rd::count64(v); }, true}});
  return s;
}

std::optional<RunError> drain_zotero_events(ProgressEvents<ZoteroProgress>& state, LineChannel& lines) {
  // Set on every drain, so the handler refers to the state passed now, even if that was copied or
  // moved since the last call.
  state.collection.on_event = progress_handler(state, zotero_progress_from_line, kZoteroBadProgress);
  return collect_lines(Collector::Plain, state.collection, lines, kDrainLimit);
}

std::optional<RunError> drain_move_events(ProgressEvents<MoveStep>& state, LineChannel& lines) {
  state.collection.on_event = progress_handler(state, move_step_from_line, kMoveBadProgress);
  return collect_lines(Collector::Plain, state.collection, lines, kDrainLimit);
}

Result<std::vector<std::string>> move_run(const fs::path& program, const std::vector<std::string>& args,
                                          uint64_t limit_secs, const CancelHandle& token,
                                          ProgressEvents<MoveStep>& state) {
  EventRun run;
  run.collection.on_event = progress_handler(state, move_step_from_line, kMoveBadProgress);
  auto r = cli_event_run(program, args, limit_secs, token, run);
  // Copied on failure as well, so the caller keeps what was collected before the error.
  state.collection.results = run.collection.results;
  state.collection.reason = run.collection.reason;
  return r;
}

}  // namespace varo_desktop::cli
