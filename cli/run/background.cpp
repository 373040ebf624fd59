/*
 * Launches a detached copy of the program for work that can run unattended, and gives that copy a
 * watch on its stop file. background_launch checks the command, takes the launch lock, counts the
 * running runs, creates the run's files, spawns the child and then polls until it has started.
 * Parent and child are tied together by the run id, passed in the environment and used to name the
 * files: .ndjson for output, .log for errors, .stop to ask for an end. In the child,
 * background_stop_watch_spawn polls for .stop and turns it into a stop request.
 */
#include "cli/run/background.h"

#include <fmt/format.h>

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <mutex>
#include <nlohmann/json.hpp>
#include <stop_token>
#include <thread>

#include "cli/convert/input_kind.h"
#include "cli/grammar/cli.h"
#include "cli/run/run_args.h"
#include "core/cloud/cloud_stop.h"
#include "core/error/kinds.h"
#include "core/paths/paths.h"
#include "core/tasks/background_runs.h"
#include "core/tasks/job_ids.h"
#include "core/tasks/job_record.h"
#include "core/tasks/resume.h"
#include "core/work/events.h"
#include "libs/platform/clock.h"
#include "libs/platform/file_lock.h"
#include "libs/platform/files.h"
#include "libs/platform/folders.h"
#include "libs/platform/process.h"

namespace varo::cli {
namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

constexpr auto kStartDeadline = 5s;
constexpr auto kStartPoll = 20ms;
constexpr auto kStopDeadline = 25s;
constexpr auto kStopPoll = 50ms;
constexpr auto kStopFilePoll = 500ms;

// The tool must be the whole path after "tools": a path of two or more words is refused even if
// its first word matches.
bool is_ai_text_tool(const Cli& cli) {
  if (!cli.command || cli.command->kind != CommandKind::Tools) return false;
  const auto& path = cli.command->args.path;
  if (path.size() != 1) return false;
  return path[0] == "translate" || path[0] == "improve" || path[0] == "summarize";
}

// With markdown_only, one usable file among the inputs is enough and the rest are not judged here.
// A folder is not a regular file, so a folder alone is refused.
void check_inputs(const std::vector<std::string>& inputs, bool markdown_only) {
  auto rejoined = rejoin_split_paths(inputs);
  if (rejoined.empty()) throw Error("没有给要处理的文件");
  if (!markdown_only) return;
  for (const auto& in : rejoined) {
    std::error_code ec;
    if (fs::is_regular_file(in, ec) && is_markdown_or_text_path(in)) return;
  }
  throw Error("没有能处理的 Markdown / 文本文件（目录请先展开，或换成具体文件）");
}

// Whether a conversion can only do free work: every input is a file or an
// address that converts locally (documents, PDFs read without the cloud,
// web pages). Folders, pictures and recordings may take metered work.
bool conversion_is_free(const Cli& cli) {
  if (cli.ocr == OcrMode::Smart || cli.ocr == OcrMode::Force) return false;
  for (const auto& in : rejoin_split_paths(cli.inputs)) {
    const InputKind kind = detect_input_kind(in);
    const auto stage = convert::stage_for(kind, cli.ocr);
    if (!stage) continue;  // refused by the run itself
    // An address is not a file on disk, so this must come before the regular-file test, which
    // would report it as possibly metered.
    if (*stage == "convert.url") continue;
    std::error_code ec;
    if (!fs::is_regular_file(in, ec)) return false;
    if (*stage != "convert.document" && *stage != "convert.pdf-local") return false;
  }
  // An empty list would also end here as free; background_check has already refused that case
  // through check_inputs.
  return true;
}

}  // namespace

void background_check(const Cli& cli) {
  std::optional<std::string> prompt;
  if (is_ai_text_tool(cli)) {
    ToolWords words = tool_words_split(cli.command->args.all("__extra"));
    // The tools declare their inputs and --prompt; words they do not declare
    // still count.
    prompt = cli.command->args.get("prompt") ? cli.command->args.get("prompt") : words.prompt;
    if (cli.command->args.sub() == "improve" && !prompt) throw Error("tools improve 要写 --prompt <模板>");
    std::vector<std::string> inputs = cli.command->args.all("inputs");
    inputs.insert(inputs.end(), words.inputs.begin(), words.inputs.end());
    check_inputs(inputs, true);
  } else if (!cli.command) {
    // A conversion runs unattended as well as a Markdown tool does.
    check_inputs(cli.inputs, false);
  } else {
    throw Error("--background 目前只用于 tools translate / improve / summarize（写在子命令前面）");
  }
  if (cli.estimate) throw Error("--background 不和 --estimate 一起用：估价直接跑就是");
  // For a conversion prompt stays empty, and an empty optional equals no string, so this test and
  // the next pass it by.
  if (prompt == "-") throw Error("后台运行读不到管道：--prompt 请写成文件路径或一句话");
  if (prompt == "list") throw Error("--prompt list 直接跑就是，不用放到后台");
  // Only metered work needs a confirmation nobody is there to give.
  const bool free_conversion = !cli.command && conversion_is_free(cli);
  // Any one of -y, an expected quote or a free conversion is enough. The Markdown tools cannot
  // count as free, because free_conversion requires that there is no subcommand.
  if (!cli.yes && cli.expect_quote.empty() && !free_conversion)
    throw Error::of(ConfirmRequired{})
        .wrap("后台运行没人能答确认框：先估价、确认，再带 -y 或 --expect-quote 起");
}

// For raw {"--background", "a.csv"} with neither option given, the result is --progress ndjson -y
// a.csv. The added options go in front so that they precede any subcommand in raw.
std::vector<std::string> background_child_args(const Cli& cli, const std::vector<std::string>& raw) {
  std::vector<std::string> out;
  if (!cli.given.count("progress")) {
    out.push_back("--progress");
    out.push_back("ndjson");
  }
  // Nobody can answer a question in the child. background_check has by now required -y, a quote or
  // free work, so this adds no consent that was not settled there.
  if (!cli.yes) out.push_back("-y");
  bool removed = false;
  for (const auto& a : raw) {
    // Only the first match is dropped; a later identical word stays, since it may be an argument
    // in its own right.
    if (!removed && a == "--background") {
      removed = true;
      continue;
    }
    out.push_back(a);
  }
  return out;
}

void background_start_wait(const StartProbe& probe, const fs::path& log, const std::string& run_id,
                           platform::Clock& clock) {
  const auto deadline = clock.steady_now() + kStartDeadline;
  for (;;) {
    if (probe.started()) return;
    if (auto status = probe.exited()) {
      // Asked a second time because a short run can start and end between the two probes, and that
      // counts as a start.
      if (probe.started()) return;
      throw Error(fmt::format("后台运行没能起来（{}）{}", *status, run_log_tail(log)));
    }
    if (clock.steady_now() >= deadline) break;
    clock.sleep_for(kStartPoll);
  }
  // From here on the function can only throw: a child that missed the deadline is reported as
  // failed whether or not it ends in time. The two messages differ in whether the user still has
  // something to stop.
  probe.ask_stop();
  const auto stop_deadline = clock.steady_now() + kStopDeadline;
  for (;;) {
    if (probe.exited())
      throw Error(
          fmt::format("后台运行 {} 秒内没起来，已叫它停下{}", kStartDeadline.count(), run_log_tail(log)));
    if (clock.steady_now() >= stop_deadline) break;
    clock.sleep_for(kStopPoll);
  }
  throw Error(fmt::format(
      "后台运行 {0} 秒内没起来，已请它停下、还没退出（运行号 {1}，可用 `varo jobs stop {1}` 再停一次）",
      kStartDeadline.count(), run_id));
}

std::string background_launch(const Cli& cli, const std::vector<std::string>& raw, bool in_parent_job,
                              bool terminal_hints) {
  (void)in_parent_job;  // our own session already leaves the desktop's process group
  try {
    background_check(cli);
    std::string profile = active_profile_name();
    // The profile is read once, pinned before the jobs folder is looked up, and handed to the
    // child under ORAV_RUN_PROFILE, so a change of the active profile in between does not split
    // the two.
    active_profile_pin(profile);
    fs::path runs = runs_dir(jobs_dir());
    std::error_code ec;
    fs::create_directories(runs, ec);
    std::optional<platform::FileLock> launch;
    try {
      // Held from the count to the spawn. Without it, two launchers could both count the same free
      // place before either had created its run.
      launch = platform::FileLock::acquire(runs / "launch.lock");
    } catch (const std::system_error& e) {
      throw io_error(e).wrap(fmt::format("\n锁不上 {}", (runs / "launch.lock").string()));
    }
    if (background_runs_running(runs) >= kBackgroundRunLimit) throw Error::of(TooManyRuns{});

    auto& clock = platform::system_clock();
    int64_t now_ms =
        std::chrono::duration_cast<std::chrono::milliseconds>(clock.now().time_since_epoch()).count();
    std::string id = job_id_new('r', now_ms);
    run_files_create(runs, id);

    fs::path exe = platform::current_exe();
    if (exe.empty()) throw Error("找不到 varo 自己的路径");
    std::vector<std::string> argv = {exe.string()};
    for (auto& a : background_child_args(cli, raw)) argv.push_back(std::move(a));

    platform::SpawnOptions o;
    o.env["ORAV_RUN_ID"] = id;
    o.env["ORAV_RUN_PROFILE"] = profile;
    o.env["ORAV_RESUME_FROM"] = resume_from_get().value_or("");  // empty: removed
    o.env["ORAV_PARENT_WATCH"] = "";
    if (!terminal_hints) o.env["ORAV_NO_TERMINAL_HINTS"] = "1";
    o.stdout_path = (runs / (id + ".ndjson")).string();
    o.stderr_path = (runs / (id + ".log")).string();
    platform::detached_child_setup(o);

    // A resumed job's child takes the job's resume lock itself.
    resume_lock_release();
    int pid = 0;
    try {
      pid = platform::spawn_detached(argv, o);
    } catch (const std::system_error& e) {
      // The run's files already exist at this point, so an exit code is recorded; otherwise the
      // run would be left with no sign that it ended.
      run_exit_code_write(runs, id, 1);
      throw io_error(e).wrap("起不了后台运行");
    }
    launch->release();

    std::optional<std::string> ended;
    StartProbe probe;
    probe.started = [&] { return run_started(runs, id); };
    probe.exited = [&]() -> std::optional<std::string> {
      // The status of an ended process can be collected only once, so the text is kept and later
      // calls give the same answer.
      if (!ended)
        if (auto e = platform::child_try_wait(pid)) ended = platform::child_exit_text(*e);
      return ended;
    };
    // A failed write is swallowed on purpose: the waiting loop then reaches its second deadline
    // and throws an error that names the run id.
    probe.ask_stop = [&] {
      try {
        platform::write_replace(runs / (id + ".stop"), "");
      } catch (const std::exception&) {
      }
    };
    background_start_wait(probe, runs / (id + ".log"), id, clock);

    // Printed only after the start was confirmed, so a caller that reads an id has a run that
    // really began.
    event_write_line(nlohmann::json{{"id", id}, {"type", "run"}}.dump());
    return id;
  } catch (const Error& e) {
    // The error line is for programs that asked for JSON; people read the
    // message on standard error.
    if (cli.json_anywhere || cli.json) event_write_line(emit_error_event(e).dump());
    throw;
  }
}

void background_stop_watch_spawn(fs::path stop_file, std::function<bool()> exit_recorded) {
  stop_thread_start(
      [stop_file = std::move(stop_file), exit_recorded = std::move(exit_recorded)](std::stop_token st) {
        std::mutex mu;
        std::condition_variable_any poll;
        while (!st.stop_requested()) {
          std::error_code ec;
          // A stop file that turns up after the exit code was recorded is ignored, so a finished
          // run keeps its own result.
          if (fs::exists(stop_file, ec) && !exit_recorded()) {
            // True means the run will stop in its own order, and this thread has nothing left to
            // do.
            if (stop_request()) return;
            // No watch stops the run in order: stop it here, cancelling the
            // cloud work in flight first.
            cloud_stop_exit(143);
          }
          std::unique_lock lk(mu);
          // The predicate is constantly false, so the wait ends by the 500 ms timeout or by the
          // stop token, which wakes it at once instead of holding up the thread's end.
          poll.wait_for(lk, st, kStopFilePoll, [] { return false; });
        }
      });
}

}  // namespace varo::cli
