/*
 * Lists, shows and cancels jobs, and follows and stops background runs. It deals with the working
 * process through files: a run's event log, exit code and stop request, and a job's cancel
 * request, in which receipts come back. Stop and cancel leave a request and then poll for up to 25
 * seconds on the clock in JobsIo. Results go to the output stream and notes to the error stream;
 * failures are thrown as Error, some with a code word of their own. The handlers registered at the
 * end build one JobsIo per call and pass it down.
 */
#include "cli/commands/jobs_command.h"

#include <fmt/format.h>

#include <fstream>
#include <iostream>
#include <nlohmann/json.hpp>

#include "cli/dispatch/dispatch.h"
#include "core/error/error.h"
#include "core/library/text.h"
#include "core/paths/paths.h"
#include "core/tasks/job_ids.h"
#include "core/tasks/job_record.h"
#include "libs/platform/files.h"

namespace varo::cli {

namespace {

namespace fs = std::filesystem;
using json = nlohmann::json;
using namespace std::chrono_literals;

// The failures of this command that carry a stable code of their own.
struct JobsError {
  std::string text;
  // Stays the same when the wording of the text changes, so callers can test for it.
  std::string code_word;
  std::string message() const { return text; }
  std::optional<std::string> code() const { return code_word; }
};

Error unreadable(size_t n) {
  return Error::of(JobsError{fmt::format("作业表里有 {} 件记录读不懂（已照列出）", n), "corrupt"});
}
Error run_interrupted() {
  return Error::of(
      JobsError{"这次后台运行没写完就没了（进程被强行结束或崩溃）：没来得及取消的云端任务请到作业列表里看",
                "interrupted"});
}
Error stop_timeout() {
  return Error::of(
      JobsError{"已请它停下，但到点还没停（没有强行结束：强行结束会漏掉取消云端任务）", "stop_timeout"});
}
Error stop_unconfirmed(uint64_t n) {
  return Error::of(JobsError{
      fmt::format("已停下，但有 {} 份云端任务没能确认取消，可能仍会跑完并扣费：稍后用 `varo tasks` 看", n),
      "stop_unconfirmed"});
}

// The values the state filter accepts. Each must be spelled as list_state returns it, because
// jobs_list compares the two as strings.
constexpr const char* kStates[] = {"running", "interrupted", "succeeded",
                                   "failed",  "cancelled",   "unreadable"};

// The missing record is tested first because the later steps dereference it. The interrupted flag
// comes before the stored state: a record still saying Running whose entry is flagged is shown as
// interrupted.
std::string list_state(const JobListEntry& e) {
  if (!e.record) return "unreadable";
  if (e.interrupted) return "interrupted";
  switch (e.record->state) {
    case JobState::Running:
      return "running";
    case JobState::Succeeded:
      return "succeeded";
    case JobState::Failed:
      return "failed";
    case JobState::Cancelled:
      break;
  }
  return "cancelled";
}

// Paths may hold bytes that are not UTF-8, and a JSON dump throws on those, so the path is
// converted before it is shown.
std::string shown_path(const fs::path& p) { return library::utf8_lossy(p.string()); }

// Keys in alphabetical order (a plain json object sorts them).
json job_view(const JobListEntry& e) {
  // An entry without a record has nothing to serialise, so the path and the reason stand in for
  // it.
  if (!e.record) return json{{"path", shown_path(e.path)}, {"state", "unreadable"}, {"why", e.message}};
  json j = json::parse(job_record_json(*e.record));
  // Replaces the stored state so that JSON output agrees with the text list, including for
  // interrupted jobs.
  j["state"] = list_state(e);
  return j;
}

std::ostream& out_of(const JobsIo& io) { return io.out ? *io.out : std::cout; }
std::ostream& err_of(const JobsIo& io) { return io.err ? *io.err : std::cerr; }

// --- background runs ---------------------------------------------------------

bool run_is_going(const fs::path& runs, const std::string& run, const platform::Clock& clock) {
  // A held lock settles the question first, then a recorded exit code. With neither, a log written
  // less than 10 seconds ago still counts as going: 4 seconds old means going, 12 seconds old
  // means ended without an exit code.
  if (run_lock_held(runs, run)) return true;
  if (run_exit_code_read(runs, run)) return false;
  std::error_code ec;
  auto mtime = fs::last_write_time(runs / (run + ".ndjson"), ec);
  // Without a readable log time there is no sign of life left to judge by, so the run counts as
  // ended.
  if (ec) return false;
  auto age = std::chrono::file_clock::to_sys(mtime);
  return clock.now() - age < 10s;
}

// Checks the run id before it becomes part of a path, then looks in the current jobs directory and
// those of the other profiles.
fs::path run_find_dir(const JobsIo& io, const std::string& run) {
  if (!run_id_is_valid(run))
    throw Error(fmt::format("运行号「{}」不对（来自 `--background` 打出的 run 行）", run));
  std::vector<fs::path> found;
  std::vector<fs::path> all{runs_dir(io.jobs)};
  for (const auto& j : io.other_jobs) all.push_back(runs_dir(j));
  for (const auto& runs : all) {
    std::error_code ec;
    // Either file is enough to count as a match, so a directory holding only the exit file is
    // found too. Callers that need the log check for it themselves.
    if (fs::exists(runs / (run + ".ndjson"), ec) || fs::exists(runs / (run + ".exit"), ec))
      found.push_back(runs);
  }
  if (found.empty()) throw Error(fmt::format("没有后台运行 {}", run));
  // If several directories hold the same id, one whose run is still going wins; otherwise the
  // first match does, which favours the current directory because it was searched first.
  for (const auto& runs : found)
    if (run_is_going(runs, run, *io.clock)) return runs;
  return found.front();
}

// Counts tasks with the given outcome over the "stopped" events in the log. A log that cannot be
// opened gives 0.
uint64_t stopped_task_count(const fs::path& runs, const std::string& run, const std::string& outcome) {
  std::ifstream in(runs / (run + ".ndjson"), std::ios::binary);
  uint64_t n = 0;
  std::string line;
  while (std::getline(in, line)) {
    // A cheap text test that spares most other events a JSON parse; the type is still checked
    // after parsing, since the word could stand elsewhere in the line.
    if (line.find("\"stopped\"") == std::string::npos) continue;
    // With exceptions off, a broken or half-written line becomes a discarded value, which is not
    // an object and is skipped.
    json j = json::parse(line, nullptr, false);
    if (!j.is_object() || j.value("type", "") != "stopped") continue;
    auto tasks = j.find("tasks");
    if (tasks == j.end() || !tasks->is_array()) continue;
    for (const auto& t : *tasks)
      if (t.is_object() && t.value("outcome", "") == outcome) ++n;
  }
  return n;
}

// Turns the end of a run into the result of a stop command; call it only once the run is no longer
// going. A missing exit code means the run ended without recording one.
int run_stop_report(const JobsIo& io, const fs::path& runs, const std::string& run) {
  auto code = run_exit_code_read(runs, run);
  if (!code) throw run_interrupted();
  // For other codes the log is not searched for stopped tasks, and the run is reported as having
  // ended already.
  if (*code != 143) {
    err_of(io) << fmt::format("后台运行 {} 已经结束\n", run);
    return 0;
  }
  // Unconfirmed tasks take precedence: with one unknown and two charged, the error is thrown and
  // the charged count is not printed.
  if (uint64_t unknown = stopped_task_count(runs, run, "unknown")) throw stop_unconfirmed(unknown);
  if (uint64_t charged = stopped_task_count(runs, run, "charged"))
    err_of(io) << fmt::format("后台运行 {} 已停下；其中 {} 份取消前云端已做完，照扣额度\n", run, charged);
  else
    err_of(io) << fmt::format("后台运行 {} 已停下\n", run);
  return 0;
}

// --- cancel receipts ---------------------------------------------------------

std::string text_of(const json& o, const char* key) {
  // A missing key or a value of another type gives an empty string, where json::value would throw
  // on a wrong type.
  auto it = o.find(key);
  return it != o.end() && it->is_string() ? it->get<std::string>() : std::string();
}

// Prints a line with a resume command for each charged task it counts, so the count matches the
// lines printed.
uint64_t receipts_charged(const JobsIo& io, const json& receipts) {
  uint64_t n = 0;
  for (const auto& r : receipts) {
    if (!r.is_object() || text_of(r, "outcome") != "charged" || text_of(r, "taskId").empty()) continue;
    const std::string id = text_of(r, "taskId");
    err_of(io) << fmt::format(
        "  · 任务 {}（{}）：取消前云端已做完，照扣额度；结果可用 `varo tasks resume {}` 取回\n", id,
        text_of(r, "file"), id);
    ++n;
  }
  return n;
}

uint64_t receipts_unconfirmed(const JobsIo& io, const json& receipts) {
  uint64_t n = 0;
  for (const auto& r : receipts) {
    if (!r.is_object()) continue;
    const std::string outcome = text_of(r, "outcome");
    // Whatever is neither cancelled nor charged counts as unconfirmed, including a missing
    // outcome. An empty object therefore adds one and is printed with the placeholder for a
    // missing task id.
    if (outcome == "cancelled" || outcome == "charged") continue;
    std::string id = text_of(r, "taskId");
    std::string message = text_of(r, "message");
    err_of(io) << fmt::format("  · 任务 {}（{}）：{}\n", id.empty() ? "（没有任务号）" : id,
                              text_of(r, "file"), message.empty() ? "没能确认取消" : message);
    ++n;
  }
  return n;
}

// Removes the request and explains the situation, but only returns the error; the caller has to
// throw it.
Error receipt_missing(const JobsIo& io, const fs::path& request, const std::string& id) {
  std::error_code ec;
  fs::remove(request, ec);
  err_of(io) << fmt::format(
      "作业 {} 已经停下，但这次取消的回执没写回：取消结果见那次运行的回执（jobs follow），或用 `varo tasks` "
      "看\n",
      id);
  return stop_timeout();
}

struct RequestFile {
  std::optional<json> receipts;
  // Set only when the file has no receipts array but says the request was noticed; cancel_wait
  // then skips its one-second verdict and waits longer.
  bool seen = false;
};

RequestFile read_request(const fs::path& path) {
  RequestFile r;
  std::string text;
  try {
    text = platform::read_file(path);
  } catch (const std::exception&) {
    // A file that is absent or unreadable at this moment looks like one without an answer, so the
    // caller simply polls again.
    return r;
  }
  // The empty file made by create_request is not valid JSON, so it yields neither receipts nor
  // seen. A partly written answer is treated the same way.
  json j = json::parse(text, nullptr, false);
  if (!j.is_object()) return r;
  if (auto it = j.find("receipts"); it != j.end() && it->is_array())
    r.receipts = *it;
  else if (auto s = j.find("seen"); s != j.end() && s->is_boolean() && s->get<bool>())
    r.seen = true;
  return r;
}

void create_request(const fs::path& path) {
  // Appending keeps whatever the running side may already have written.
  std::ofstream f(path, std::ios::app | std::ios::binary);
  if (!f) throw Error(fmt::format("写不了 {}", shown_path(path)));
}

// Polls the job and its request file every 500 ms until the outcome is clear or the deadline
// passes. A job that can no longer be found counts as not running.
int cancel_wait(const JobsIo& io, const std::string& id, const fs::path& request) {
  auto& clock = *io.clock;
  const auto deadline = clock.steady_now() + 25s;
  // Time of the first pass that found the job ended with no answer in the request file; it starts
  // the one-second grace period below.
  std::optional<std::chrono::steady_clock::time_point> ended_at;
  for (;;) {
    // The job is read before the request file, so receipts written before the job ended are seen
    // in the same pass that sees the end.
    auto entry = job_find(io.jobs, id);
    const bool interrupted = entry && entry->interrupted;
    const bool running = entry && entry->record && entry->record->state == JobState::Running && !interrupted;
    const RequestFile req = read_request(request);
    std::error_code ec;
    // This branch always throws, even with receipts present: they are printed for information, but
    // the process died before finishing.
    if (interrupted) {
      if (req.receipts) {
        receipts_unconfirmed(io, *req.receipts);
        receipts_charged(io, *req.receipts);
      }
      fs::remove(request, ec);
      err_of(io) << fmt::format("作业 {} 跑到一半进程没了：它交出的云端任务可能还在跑，用 `varo tasks` 看\n",
                                id);
      throw run_interrupted();
    }
    const bool succeeded = entry && entry->record && entry->record->state == JobState::Succeeded;
    // Receipts count only once the job has stopped running. Both kinds are printed before the
    // request is removed, because the file is their source here.
    if (!running && req.receipts) {
      const uint64_t charged = receipts_charged(io, *req.receipts);
      const uint64_t unconfirmed = receipts_unconfirmed(io, *req.receipts);
      fs::remove(request, ec);
      // An unconfirmed task outweighs everything else, even a job that succeeded.
      if (unconfirmed > 0) throw stop_unconfirmed(unconfirmed);
      if (succeeded)
        err_of(io) << fmt::format("作业 {} 取消前已经做完\n", id);
      else if (charged > 0)
        err_of(io) << fmt::format("作业 {} 已取消；其中 {} 份取消前云端已做完，照扣额度\n", id, charged);
      else
        err_of(io) << fmt::format("作业 {} 已取消\n", id);
      return 0;
    }
    // An ended job gets one more second to deliver its answer. If the end is first seen at 0 s,
    // the passes near 0 and 0.5 s keep waiting and the one near 1 s decides: a cancelled job lacks
    // its receipt, any other had simply ended.
    if (!running && !req.seen) {
      if (!ended_at) ended_at = clock.steady_now();
      if (clock.steady_now() - *ended_at >= 1s) {
        const bool cancelled = entry && entry->record && entry->record->state == JobState::Cancelled;
        if (cancelled) throw receipt_missing(io, request, id);
        fs::remove(request, ec);
        err_of(io) << fmt::format("作业 {} 已经结束\n", id);
        return 0;
      }
    }
    if (clock.steady_now() >= deadline) {
      // The request file stays in place here, so a later cancel can still find it and pick up the
      // receipts.
      if (running) throw stop_timeout();
      if (succeeded) {
        fs::remove(request, ec);
        err_of(io) << fmt::format("作业 {} 取消前已经做完\n", id);
        return 0;
      }
      // Reached when the request was seen and the job has ended without success, yet no receipts
      // came before the deadline.
      throw receipt_missing(io, request, id);
    }
    clock.sleep_for(500ms);
  }
}

// Gathers what the commands need from the parsed command line and the environment. The other
// profiles' directories are used only to find runs; jobs are looked up in the current one.
// cli.command must be set.
JobsIo io_for(const Cli& cli, const DispatchEnv& env) {
  JobsIo io;
  io.jobs = jobs_dir();
  const std::string active = active_profile_name();
  for (const auto& p : profile_names())
    if (p != active) io.other_jobs.push_back(profile_jobs_dir(p));
  io.out = env.out;
  io.err = env.err;
  // An environment may bring its own clock, which then drives every wait and deadline here;
  // otherwise the system clock is used.
  io.clock = env.clock ? env.clock : &platform::system_clock();
  io.json = cli.json_anywhere || cli.command->args.flag("json");
  return io;
}

}  // namespace

int jobs_list(const JobsIo& io, const std::optional<std::string>& state, uint64_t limit) {
  if (state && std::find(std::begin(kStates), std::end(kStates), *state) == std::end(kStates)) {
    std::string all;
    for (const char* s : kStates) all += std::string(all.empty() ? "" : " / ") + s;
    throw Error(fmt::format("没有「{}」这种状态，可选：{}", *state, all));
  }
  std::vector<JobListEntry> entries;
  try {
    entries = job_list(io.jobs);
  } catch (const std::system_error& e) {
    throw Error(e.code().message()).wrap(fmt::format("读不了作业表目录 {}", shown_path(io.jobs)));
  }
  // These lists point into entries, so that vector must not be changed while they are in use.
  std::vector<const JobListEntry*> shown, bad;
  for (const auto& e : entries) (e.record ? shown : bad).push_back(&e);
  std::vector<const JobListEntry*> result;
  if (state && *state == "unreadable") {
    result = bad;
  } else {
    for (const auto* e : shown) {
      // The limit counts matching readable records only, so filtered-out ones do not use it up.
      if (result.size() >= limit) break;
      if (!state || list_state(*e) == *state) result.push_back(e);
    }
    // Unreadable records are added after the limit and whatever the state filter: a limit of 2
    // with five readable and one unreadable record gives three rows.
    result.insert(result.end(), bad.begin(), bad.end());
  }
  auto& out = out_of(io);
  if (io.json) {
    json jobs = json::array();
    for (const auto* e : result) jobs.push_back(job_view(*e));
    out << json{{"jobs", jobs}}.dump() << "\n";
  } else if (result.empty()) {
    // Sent to the error stream, so the output stream stays empty when there is nothing to list.
    err_of(io) << "作业表里还没有记录\n";
  } else {
    for (const auto* e : result) {
      if (!e->record) {
        out << fmt::format("读不懂  {}  {}\n", shown_path(e->path), e->message);
        continue;
      }
      const auto& r = *e->record;
      // Progress such as 3/8 appears only when a total is known; a total of zero leaves the column
      // out.
      const std::string progress =
          r.chunks.total ? fmt::format(" {}/{}", r.chunks.done.size(), r.chunks.total) : std::string();
      out << fmt::format("{}  {}  {}{}  {}\n", r.id, r.kind, list_state(*e), progress,
                         r.inputs.empty() ? std::string() : r.inputs.front());
    }
  }
  out.flush();
  // Thrown after the list has been written and flushed, so one bad record makes the command fail
  // without hiding the others.
  if (!bad.empty()) throw unreadable(bad.size());
  return 0;
}

int jobs_show(const JobsIo& io, const std::string& id) {
  auto entry = job_find(io.jobs, id);
  if (!entry) throw Error(fmt::format("作业表里没有 {}", id));
  const json view = job_view(*entry);
  // The view is printed before the check below, so the reason for an unreadable record still
  // reaches the user. JSON mode gives one line, otherwise the object is indented.
  out_of(io) << (io.json ? view.dump() : view.dump(2)) << "\n";
  if (!entry->record) throw unreadable(1);
  return 0;
}

int jobs_follow(const JobsIo& io, const std::string& run) {
  const fs::path runs = run_find_dir(io, run);
  const fs::path events = runs / (run + ".ndjson");
  std::ifstream in(events, std::ios::binary);
  if (!in) throw Error(fmt::format("没有后台运行 {}", run));
  auto& out = out_of(io);
  std::string buffer;
  char chunk[65536];
  for (;;) {
    // Taken before the log is read: if the run has ended by now, the read below still gets its
    // last lines. Asking afterwards could miss lines written between the read and the end.
    const bool going = run_is_going(runs, run, *io.clock);
    // The previous pass ended at end of file; without clearing that state, new data would never be
    // read.
    in.clear();
    // The last, short read fails but still delivers bytes, hence the check on gcount.
    while (in.read(chunk, sizeof chunk) || in.gcount() > 0)
      buffer.append(chunk, static_cast<size_t>(in.gcount()));
    if (in.bad()) throw Error(fmt::format("读不了 {}", shown_path(events)));
    // Prints only up to the last newline and keeps the rest. If the buffer holds one full line and
    // half of the next, the half waits for its remainder, so readers of the stream get whole
    // lines.
    if (auto nl = buffer.rfind('\n'); nl != std::string::npos) {
      out.write(buffer.data(), static_cast<std::streamsize>(nl + 1));
      out.flush();
      buffer.erase(0, nl + 1);
    }
    if (!going) break;
    io.clock->sleep_for(200ms);
  }
  auto code = run_exit_code_read(runs, run);
  if (!code) {
    // The log has no closing event in this case, so one is added in the same line format for
    // programs reading the stream.
    out << R"({"type":"error","error":{"reason":"interrupted"}})"
        << "\n";
    out.flush();
    return 1;
  }
  // Following a run ends with the run's own exit code, so a script can treat it like a foreground
  // run.
  return *code;
}

int jobs_stop(const JobsIo& io, const std::string& run) {
  const fs::path runs = run_find_dir(io, run);
  std::error_code ec;
  // run_find_dir also accepts a run that has only its exit file; stopping needs the log, from
  // which the report is made.
  if (!fs::exists(runs / (run + ".ndjson"), ec)) throw Error(fmt::format("没有后台运行 {}", run));
  const fs::path request = runs / (run + ".stop");
  if (!run_is_going(runs, run, *io.clock)) {
    // An ended run without an exit code still gets the request, but failing to write it is
    // ignored, because the report below throws the interrupted error anyway.
    if (!run_exit_code_read(runs, run)) {
      try {
        platform::write_replace(request, "");
      } catch (...) {
        // The run has ended already; the request only tidies its record.
      }
    }
    return run_stop_report(io, runs, run);
  }
  try {
    platform::write_replace(request, "");
  } catch (const std::system_error& e) {
    throw Error(e.code().message()).wrap(fmt::format("写不了 {}", shown_path(request)));
  }
  err_of(io) << fmt::format("已请后台运行 {} 停下：正在取消云端任务、退回预扣……\n", run);
  const auto deadline = io.clock->steady_now() + 25s;
  for (;;) {
    // The end is tested before the deadline, so a run that stopped during the last sleep is
    // reported properly and not as a timeout.
    if (!run_is_going(runs, run, *io.clock)) return run_stop_report(io, runs, run);
    if (io.clock->steady_now() >= deadline) throw stop_timeout();
    io.clock->sleep_for(200ms);
  }
}

// The id is checked before a path is built from it, and a request is created only for a job that
// is really running.
int jobs_cancel(const JobsIo& io, const std::string& id) {
  if (!job_id_is_valid(id)) throw Error(fmt::format("作业号 {} 不对", id));
  const fs::path request = job_cancel_path(io.jobs, id);
  auto entry = job_find(io.jobs, id);
  if (!entry) throw Error(fmt::format("作业表里没有 {}", id));
  if (!entry->record) throw unreadable(1);
  std::error_code ec;
  if (entry->record->state == JobState::Running && !entry->interrupted) {
    create_request(request);
    err_of(io) << fmt::format("已请作业 {} 取消：正在取消它的云端任务、退回预扣……\n", id);
    return cancel_wait(io, id, request);
  }
  // A request can be left over from an earlier cancel that timed out. If the job has ended since,
  // waiting on that file delivers the receipts the first call did not get.
  if (fs::exists(request, ec)) return cancel_wait(io, id, request);
  if (entry->interrupted) {
    err_of(io) << fmt::format(
        "作业 {} 没在跑（跑它的进程已经不在）：它交出的云端任务可能还在跑，用 `varo tasks` 看\n", id);
    return 0;
  }
  err_of(io) << fmt::format("作业 {} 已经结束\n", id);
  return 0;
}

// Connects each jobs subcommand to its function; it has to run before dispatch can reach them.
void jobs_install() {
  set_subcommand_handler(CommandKind::Jobs, "list", [](Cli& cli, const DispatchEnv& env) {
    const auto& a = cli.command->args;
    // Without a limit option, 50 readable records are shown at most.
    return jobs_list(io_for(cli, env), a.get("state"), std::stoull(a.get("limit").value_or("50")));
  });
  set_subcommand_handler(CommandKind::Jobs, "show", [](Cli& cli, const DispatchEnv& env) {
    return jobs_show(io_for(cli, env), cli.command->args.get("id").value_or(""));
  });
  set_subcommand_handler(CommandKind::Jobs, "follow", [](Cli& cli, const DispatchEnv& env) {
    return jobs_follow(io_for(cli, env), cli.command->args.get("run").value_or(""));
  });
  set_subcommand_handler(CommandKind::Jobs, "stop", [](Cli& cli, const DispatchEnv& env) {
    return jobs_stop(io_for(cli, env), cli.command->args.get("run").value_or(""));
  });
  set_subcommand_handler(CommandKind::Jobs, "cancel", [](Cli& cli, const DispatchEnv& env) {
    return jobs_cancel(io_for(cli, env), cli.command->args.get("id").value_or(""));
  });
}

}  // namespace varo::cli
