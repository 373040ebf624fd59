/*
 * Carries the process from argv to its exit code. run_main first serves a native host launch, then
 * puts the colour filter in place, takes over what a parent left in the environment (process
 * group, stdin watch, background run id), and only then parses and dispatches. Errors come back to
 * run_main, which closes the event summary before it picks the code. Early ends go through
 * finish(), so a background run that holds its lock still leaves its exit code behind.
 */
#include "cli/run/entry.h"

#include <fmt/format.h>
#include <spdlog/spdlog.h>

#include <atomic>
#include <cctype>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <iostream>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "cli/run/background.h"
#include "cli/run/colour_filter.h"
#include "cli/run/jobs_resume.h"
#include "cli/run/log_setup.h"
#include "cli/run/native_launch.h"
#include "cli/run/prescan.h"
#include "cli/run/run_args.h"
#include "cli/run/run_end.h"
#include "core/cloud/cloud_stop.h"
#include "core/config/config_paths.h"
#include "core/error/kinds.h"
#include "core/error/work_kinds.h"
#include "core/paths/paths.h"
#include "core/tasks/job_ids.h"
#include "core/tasks/job_record.h"
#include "core/tasks/resume.h"
#include "core/text/redact.h"
#include "core/work/events.h"
#include "libs/platform/env.h"
#include "libs/platform/file_lock.h"
#include "libs/platform/file_sync.h"
#include "libs/platform/process_ctl.h"
#include "libs/platform/waiters.h"

#include "cli/dispatch/dispatch.h"
#include "cli/dispatch/rules.h"
#include "cli/grammar/arg_tree.h"
#include "cli/grammar/cli.h"

namespace varo::cli {
namespace fs = std::filesystem;
using nlohmann::json;

namespace {

// Windows' console-interrupt status, as far as an exit code can carry it.
constexpr int kParentGoneExit = 130;

std::atomic<bool> g_in_parent_job{false};
std::atomic<bool> g_parent_watch{false};
std::atomic<bool> g_hints{true};
// A function-local static is built on first use, so a host can be registered even while other
// globals are still being initialised.
std::function<int(const NativeLaunch&)>& g_native_host() {
  static std::function<int(const NativeLaunch&)> value;
  return value;
}

// What a background child holds for its whole life: where its run files lie, its id, the lock that
// marks it as running, and whether its exit code has been written.
struct RunGuard {
  fs::path runs;
  std::string id;
  std::optional<platform::FileLock> lock;
  std::atomic<bool> recorded{false};
};
// Null unless this process has taken the lock of a background run; the exit record and the stop
// watch depend on it.
RunGuard* g_run_guard = nullptr;

// Set when the run's "error" line was already printed (resume, launch).
std::atomic<bool> g_error_line_written{false};

// The exchange lets only the first caller write, so the stop hook, the parent watch and the normal
// end may all call this and the first code stands.
void record_background_exit(int code) {
  if (!g_run_guard || g_run_guard->recorded.exchange(true)) return;
  run_exit_code_write(g_run_guard->runs, g_run_guard->id, code);
}

// The code is recorded first, because nothing runs after exit_now.
[[noreturn]] void finish(int code) {
  record_background_exit(code);
  platform::exit_now(code);
}

// 2. The desktop names the process group the child must find itself in.
void bind_parent_job(std::optional<int>& job) {
  auto name = platform::get_env("ORAV_PARENT_JOB");
  if (!name) return;
  // Removed at once, so that processes started from here do not inherit it and wait for the same
  // group.
  platform::unset_env("ORAV_PARENT_JOB");
  const int wait_secs = 10;
  int pgid = 0;
  try {
    size_t used = 0;
    pgid = std::stoi(*name, &used);
    // stoi accepts a number with text behind it: "12ab" gives 12 with two characters used out of
    // four. Such a name becomes 0, which is never joined.
    if (used != name->size()) pgid = 0;
  } catch (const std::exception&) {
    pgid = 0;
  }
  bool joined = false;
  // A group that no longer exists fails at once and does not use up the ten seconds. Otherwise the
  // loop polls, since this process may be moved into the group only after it has started.
  if (pgid > 0 && platform::process_group_exists(pgid)) {
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(wait_secs);
    while (std::chrono::steady_clock::now() < deadline) {
      if (platform::process_group_self() == pgid) {
        joined = true;
        break;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
  }
  if (!joined) {
    std::fprintf(
        stderr, "%s\n",
        fmt::format("varo：{} 秒内没能确认已进入桌面端给这次调用的作业，不在组外运行，退出", wait_secs)
            .c_str());
    finish(1);
  }
  g_in_parent_job = true;
  job = pgid;
}

// 3. The desktop holds the other end of our standard input.
void arm_parent_watch(std::optional<int> job) {
  auto v = platform::get_env("ORAV_PARENT_WATCH");
  if (!v || *v != "1") return;
  platform::unset_env("ORAV_PARENT_WATCH");
  if (!platform::stdin_is_pipe()) return;
  // The watch gets the descriptor of the pipe for itself, so a command that reads standard input
  // cannot take anything from it.
  auto fd = platform::stdin_detach_to_null();
  if (!fd) finish(1);
  // Held for the whole run; ending the process ends the watch with it.
  static std::optional<platform::PipeEndWatch> watch;
  // Runs when the parent's end closes. A stop already under way is left to finish by itself;
  // otherwise the whole group is ended, if there is one, and then this process. job is captured by
  // value because the callback outlives this function.
  watch.emplace(*fd, [job] {
    if (stop_request()) return;
    if (job) platform::process_group_terminate(*job);
    finish(kParentGoneExit);
  });
  // Without a working watch the run would outlive its parent unnoticed, so it does not go on.
  if (!watch->started()) finish(1);
  g_parent_watch = true;
}

[[noreturn]] void background_start_failed(const Error& e) {
  std::fprintf(stderr, "%s\n", redact_text("varo：后台运行起不来：" + e.alternate()).c_str());
  finish(1);
}

void write_error_line(const Error& e) { event_write_line(emit_error_event(e).dump()); }

// The launcher of a resumed job held its resume lock only until the child
// started; the child takes it over and rechecks that nobody finished the job.
void take_over_resume(const std::string& id) {
  bool done = false;
  try {
    resume_from_set(id);
    const fs::path jobs = jobs_dir();
    // The lock comes before the question whether the job is done. Asked the other way round,
    // another resume could finish the job between the answer and the lock, and the work would be
    // done twice.
    resume_lock_acquire(jobs, id, 10);
    done = resume_chain_done(jobs, id);
  } catch (const Error& e) {
    std::fprintf(stderr, "%s\n", fmt::format("varo：接不过续跑 {}：{}", id, e.alternate()).c_str());
    write_error_line(e);
    finish(1);
  }
  if (done) {
    std::fprintf(stderr, "%s\n", fmt::format("varo：{} 已经由别的续跑做完了，这次什么都没做", id).c_str());
    // A reader of event lines still gets an end for this id, although nothing was run.
    event_write_line(json{{"type", "done"}, {"id", id}}.dump());
    finish(0);
  }
}

// Whether the arguments ask for event lines; the stop of a child that never
// started is reported before its arguments are parsed.
bool args_ask_ndjson(const std::vector<std::string>& args) {
  // Stops at "--", after which words are no options. Both spellings count, "--progress=ndjson" and
  // "--progress ndjson"; a "--progress" as the last word has no value and does not match.
  for (size_t i = 0; i < args.size() && args[i] != "--"; ++i) {
    if (args[i] == "--progress=ndjson") return true;
    if (args[i] == "--progress" && i + 1 < args.size() && args[i + 1] == "ndjson") return true;
  }
  return false;
}

// 4. A detached child of a background run.
void adopt_background_child(const std::vector<std::string>& args) {
  auto run_id = platform::get_env("ORAV_RUN_ID");
  if (!run_id) return;
  auto profile = platform::get_env("ORAV_RUN_PROFILE");
  auto resume_from = platform::get_env("ORAV_RESUME_FROM");
  // All three are read before they are removed. Left in place, they would make a varo started by
  // this run take itself for the same background child.
  platform::unset_env("ORAV_RUN_ID");
  platform::unset_env("ORAV_RUN_PROFILE");
  platform::unset_env("ORAV_RESUME_FROM");
  // Static, so that the lock inside stays held after this function returns.
  static RunGuard guard;
  try {
    // The id becomes part of file names below, so it is checked before any path is built from it.
    if (!run_id_is_valid(*run_id)) throw Error(fmt::format("\n运行号 {} 不对", *run_id));
    if (profile && !profile->empty()) active_profile_pin(*profile);
    fs::path runs = runs_dir(jobs_dir());
    std::error_code ec;
    fs::create_directories(runs, ec);
    if (ec) throw io_error(ec, fmt::format("创建 {} 失败", runs.string()));
    std::optional<platform::FileLock> lock;
    try {
      lock = platform::FileLock::try_acquire(runs / (*run_id + ".lock"));
    } catch (const std::system_error& e) {
      throw io_error(e);
    }
    // An empty result means another process holds the run; a failure of the lock file itself
    // arrives as an exception above.
    if (!lock) throw Error(fmt::format("运行 {} 已有别的进程在跑", *run_id));
    guard.runs = runs;
    guard.id = *run_id;
    guard.lock = std::move(lock);
    // Set only once the lock is held. A process that loses the lock ends through finish() with
    // this still null, so it cannot write an exit code over that of the running one.
    g_run_guard = &guard;
    stop_watch_install();
  } catch (const Error& e) {
    background_start_failed(e);
  }
  std::error_code ec;
  // A stop may have been asked for before this child was up. It is looked for after the lock is
  // taken and before any work begins, and reported as a stopped run.
  if (fs::exists(guard.runs / (guard.id + ".stop"), ec)) {
    std::fprintf(stderr, "varo：后台运行还没开始就被叫停了，什么都没做\n");
    if (args_ask_ndjson(args)) events_configure(EventMode::Ndjson);
    summary_begin();
    emit_stopped_event(json::array());
    finish(143);
  }
  // A name that is not a job id is not ours to act on.
  if (resume_from && job_id_is_valid(*resume_from)) take_over_resume(*resume_from);
}

// The end of a run (after the command returned or failed).
void finish_run(const std::optional<Error>& failure, bool json_mode) {
  run_leftovers_clear();
  bool error_written = false;
  if (summary_begun() && !summary_closed()) {
    if (summary_streaming()) {
      if (failure) {
        write_error_line(*failure);
        error_written = true;
      }
    } else {
      auto code = failure ? error_code_of(*failure) : std::nullopt;
      if (auto line = summary_finish(code)) event_write_line(*line);
    }
  }
  auto elapsed = elapsed_whole_seconds(std::chrono::steady_clock::now() - run_start_instant());
  if (auto line = summary_people_line(summary_totals(), elapsed))
    std::fprintf(stderr, "\n%s\n", line->c_str());
  if (failure) {
    error_unfetched_ids(*failure);
    auto log = platform::get_env("ORAV_UNFETCHED_LOG");
    auto code = error_code_of(*failure);
    if (log && !log->empty() && code) {
      try {
        // A log that cannot be written is passed over, so that it does not replace the failure
        // being reported.
        platform::append_locked_existing(*log, json{{"reason", *code}}.dump() + "\n");
      } catch (const std::exception&) {
      }
    }
    // Keeps the error line to one: it is skipped if the streaming branch above wrote it or if
    // resume or launch already had.
    if (json_mode && !error_written && !g_error_line_written) write_error_line(*failure);
  }
}

int exit_code_for_failure(const Error& e) {
  std::string message;
  // A refusal has its own wording, which is also logged; any other error shows its full alternate
  // text.
  if (auto said = error_refusal_said(e)) {
    message = *said;
    spdlog::error("{}", message);
  } else {
    message = e.alternate();
  }
  std::fprintf(stderr, "Error: %s\n", redact_text(message).c_str());
  // The two serving errors come before the summary, so a taken port gives 20 even when the summary
  // stands at 3.
  if (e.find<PortTaken>()) return 20;
  if (e.find<AlreadyServing>()) return 21;
  if (summary_exit_code() == 3) return 3;
  return 1;
}

// Gathers the long names and aliases of this one level; it does not go down into subcommands.
void collect_long_names(const grammar::CommandSpec& def, std::set<std::string>& names) {
  for (const auto& a : def.args) {
    if (!a.long_name.empty()) names.insert(a.long_name);
    for (const auto& al : a.long_aliases) names.insert(al);
  }
}

void install_own_commands() {
  set_subcommand_handler(CommandKind::Config, "paths", [](Cli& cli, const DispatchEnv& env) {
    // --json counts both in front of the command and behind it.
    bool as_json = cli.json_anywhere || cli.command->args.flag("json");
    config_paths_print(as_json, env.out ? *env.out : std::cout);
    return 0;
  });
}

// The answer to a version request.
void version_line_write() {
  const std::string line = "varo " + std::string(program_version()) + "\n";
  std::fwrite(line.data(), 1, line.size(), stdout);
}

// A help or version request, or a parse error, ends the process here.
void parse_or_finish(const ParseOutcome& parsed) {
  // Returns only when there is a command line to run, so callers may use parsed.cli without a
  // check.
  if (parsed.cli) return;
  std::fwrite(parsed.out.data(), 1, parsed.out.size(), stdout);
  std::fwrite(parsed.err.data(), 1, parsed.err.size(), stderr);
  finish(parsed.exit_code);
}

// Before a foreground command runs: a background child watches its stop
// file; a Markdown tool keeps the arguments a later resume needs.
void foreground_setup(const Cli& cli) {
  if (cli.command && cli.command->kind == CommandKind::Serve) return;
  if (g_run_guard) {
    summary_begin();
    // The predicate turns true once the exit code is recorded, which tells the watch that the run
    // is over.
    background_stop_watch_spawn(g_run_guard->runs / (g_run_guard->id + ".stop"),
                                [] { return g_run_guard->recorded.load(); });
  }
  if (!cli.command || cli.command->kind != CommandKind::Tools || cli.command->args.path.size() != 1) return;
  const std::string tool = cli.command->args.sub();
  if (tool != "translate" && tool != "improve" && tool != "summarize") return;
  ToolWords words = tool_words_split(cli.command->args.all("__extra"));
  // The prompt can sit among the tool's extra words or be a parsed option, so both are checked.
  // With "-" no template is kept.
  if (words.prompt == "-" || cli.command->args.get("prompt") == "-") return;
  std::vector<std::string> capture;
  auto root = cli_command();
  // Options that concern only this run are left out, and inputs are not kept. For example,
  // "--ocr=smart tools translate a.md --style=formal" is kept as "--ocr=smart tools translate
  // --style=formal".
  if (!args_from_matches(root, cli.top, {"yes", "expect_quote", "background", "progress", "json", "estimate"},
                         capture))
    return;
  capture.push_back("tools");
  capture.push_back(tool);
  if (const auto* def = root.find_subcommand("tools"))
    if (const auto* sub = def->find_subcommand(tool))
      if (!args_from_matches(*sub, cli.command->args, {"yes", "estimate"}, capture)) return;
  capture.insert(capture.end(), words.options.begin(), words.options.end());
  resume_template_set(std::move(capture));
}

// Parsing and dispatch; returns the command's own exit status.
int main_body(const std::vector<std::string>& args, bool& json_mode, void (*install_commands)()) {
  // Marked before anything else, since finish_run measures the elapsed time from here.
  run_start_instant_mark();
  // A bare version request needs neither the logger nor the command tree: the answer is the parser's.
  if (args.size() == 1 && (args[0] == "--version" || args[0] == "-V")) {
    version_line_write();
    finish(0);
  }
  // Both scans look at the raw words ahead of the parser, so a retired or single-dash form gets
  // its own hint and exit code 2.
  if (!prescan_skipped(args)) {
    if (auto kind = retired_form_kind(args)) {
      std::fprintf(stderr, "%s\n", removed_option_hint(*kind).c_str());
      finish(2);
    }
  }
  if (!prescan_skipped(args)) {
    std::set<std::string> names;
    collect_long_names(cli_command_for({}), names);
    if (auto word = single_dash_word(args, names)) {
      std::fprintf(stderr, "%s\n", single_dash_hint(*word).c_str());
      finish(2);
    }
  }
  std::vector<std::string> full = {"varo"};
  full.insert(full.end(), args.begin(), args.end());
  ParseOutcome parsed = parse_command_line(full);
  parse_or_finish(parsed);
  // Only a run that goes on to a command logs: the hints, help and parse errors above print their own.
  logging_setup();
  install_commands();
  if (is_jobs_resume(*parsed.cli)) {
    std::optional<ParseOutcome> resumed;
    try {
      // Returns the parse of the command to run again. No value means there is nothing left to do,
      // which counts as success.
      resumed = jobs_resume_prepare(*parsed.cli);
    } catch (const Error&) {
      if (parsed.cli->json_anywhere || parsed.cli->background) g_error_line_written = true;
      throw;
    }
    if (!resumed) return 0;
    parse_or_finish(*resumed);
    // The resumed parse replaces the typed one, so json, background and progress below are read
    // from it.
    parsed = std::move(*resumed);
  }
  Cli cli = std::move(*parsed.cli);
  json_mode = cli.json_anywhere;
  if (cli.background) {
    try {
      background_launch(cli, args, in_parent_job(), terminal_hints_enabled());
    } catch (const Error&) {
      g_error_line_written = true;
      throw;
    }
    return 0;
  }
  // Ndjson wins when both it and --json are given.
  if (cli.progress == ProgressMode::Ndjson)
    events_configure(EventMode::Ndjson);
  else if (json_mode)
    events_configure(EventMode::JsonLines);
  foreground_setup(cli);
  install_own_commands();
  return dispatch(std::move(cli));
}

}  // namespace

void set_native_host(std::function<int(const NativeLaunch&)> host) { g_native_host() = std::move(host); }
bool parent_watch_active() { return g_parent_watch; }
bool in_parent_job() { return g_in_parent_job; }
bool terminal_hints_enabled() { return g_hints; }

void answer_bare_version(int argc, char** argv) {
  if (argc != 2 || (std::strcmp(argv[1], "--version") != 0 && std::strcmp(argv[1], "-V") != 0)) return;
  // With one of these set a parent expects its hand-over to be carried out first, so the answer is
  // left to the normal path.
  for (const char* name : {"ORAV_PARENT_JOB", "ORAV_PARENT_WATCH", "ORAV_RUN_ID"})
    if (platform::get_env(name)) return;
  version_line_write();
  platform::exit_now(0);
}

std::optional<std::filesystem::path> single_pdf_input(int argc, char** argv) {
  auto output = [&](int i) {
    return std::strcmp(argv[i], "-o") == 0 || std::strcmp(argv[i], "--output") == 0;
  };
  // 0 stands for no match, as argv[0] is the program. "a.pdf" and "a.pdf -o out" give 1, "-o out
  // a.pdf" gives 3.
  int input = 0;
  if (argc == 2)
    input = 1;
  else if (argc == 4 && output(2))
    input = 1;
  else if (argc == 4 && output(1))
    input = 3;
  if (input == 0) return std::nullopt;
  const std::string_view name = argv[input];
  // ".pdf" alone is four characters, so a fifth is needed for a name in front of it.
  if (name.size() < 5 || name.front() == '-') return std::nullopt;
  std::string ext(name.substr(name.size() - 4));
  for (auto& c : ext) c = char(std::tolower(static_cast<unsigned char>(c)));
  if (ext != ".pdf") return std::nullopt;
  std::error_code ec;
  const std::filesystem::path path(name);
  // Up to and including 1048576 bytes is accepted. If the size cannot be read, file_size returns
  // the largest value, which fails the same test.
  if (!std::filesystem::is_regular_file(path, ec) ||
      std::filesystem::file_size(path, ec) > (uintmax_t(1) << 20) || ec)
    return std::nullopt;
  return path;
}

int run_main(int argc, char** argv, void (*install_commands)()) {
  std::vector<std::string> args(argv + 1, argv + argc);
  if (auto launch = native_launch_detect(args)) {
    install_commands();
    if (!g_native_host()) {
      std::fprintf(stderr, "varo：这个版本没有带浏览器扩展的本机宿主\n");
      platform::exit_now(1);
    }
    platform::exit_now(g_native_host()(*launch));
  }
  // After the native host (its frames are binary): from here on, text only.
  ColourFilterGuard colours;
  stop_set_exit_hook(record_background_exit);
  std::optional<int> job;
  // The group comes first because the watch needs its number to end it. The background child is
  // adopted last, so failures of the first two steps have no run to record.
  bind_parent_job(job);
  arm_parent_watch(job);
  adopt_background_child(args);
  auto hints = platform::get_env("ORAV_NO_TERMINAL_HINTS");
  if (g_parent_watch || (hints && *hints == "1")) g_hints = false;
  terminal_hints_set(g_hints);

  bool json_mode = false;
  std::optional<Error> failure;
  int status = 0;
  try {
    status = main_body(args, json_mode, install_commands);
  } catch (const Error& e) {
    // Kept and not reported here, so that finish_run can close the summary before the message and
    // exit code are worked out.
    failure = e;
  } catch (const std::exception& e) {
    failure = Error(e.what());
  }
  finish_run(failure, json_mode);
  if (failure) {
    int code = exit_code_for_failure(*failure);
    record_background_exit(code);
    return code;
  }
  int code = status;
  if (code == 0)
    if (auto s = summary_exit_code(); s && *s != 0) code = *s;
  record_background_exit(code);
  return code;
}

}  // namespace varo::cli
