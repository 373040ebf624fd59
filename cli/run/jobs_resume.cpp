/*
 * Turns a parsed `jobs resume` into the parse of the command that the job first ran. `prepare`
 * checks the record, makes sure the resume lock is held and rebuilds the argument list, which
 * `jobs_resume_prepare` then parses like a typed one. Refusals leave `prepare` as `Error`, a
 * finished job as `Done`. Success changes the process: the resumed id is set and the current
 * folder is the saved one.
 */
#include "cli/run/jobs_resume.h"

#include <fmt/format.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <set>
#include <string_view>

#include "cli/grammar/arg_tree.h"
#include "cli/run/run_args.h"
#include "core/error/kinds.h"
#include "core/work/events.h"
#include "core/tasks/job_ids.h"
#include "core/tasks/job_record.h"
#include "core/tasks/resume.h"
#include "libs/platform/files.h"

namespace varo::cli {
namespace fs = std::filesystem;

namespace {

// Compared with the names in `cli.given`, hence `expect_quote` and not `--expect-quote`.
constexpr std::string_view kAllowedTop[] = {"yes",      "expect_quote", "background",
                                            "progress", "json",         "estimate"};

// Thrown from two depths of `prepare`. It is not an `Error`, so the handler that reports failures
// does not see it.
struct Done {};

// Steps that decide whether and how the job runs again; Done when it needs
// nothing more.
std::vector<std::string> prepare(const Cli& cli, const std::string& id) {
  for (const auto& given : cli.given)
    if (std::find(std::begin(kAllowedTop), std::end(kAllowedTop), given) == std::end(kAllowedTop))
      throw Error(
          "jobs resume 前面只认 "
          "-y、--expect-quote、--background、--progress、--json、--estimate：别的参数以当初的"
          "为准");

  std::vector<std::string> extra;
  if (!args_from_matches(cli_command(), cli.top, {"yes", "json"}, extra))
    throw Error("参数里有不是 UTF-8 的字，续不了");
  const CommandArgs& own = cli.command->args;
  // Both options may stand before the command or after it; given in either place or in both, each
  // is added here once.
  if (own.flag("yes") || cli.yes) extra.push_back("-y");
  if (own.flag("json") || cli.json) extra.push_back("--json");

  const fs::path jobs = jobs_dir();
  auto entry = job_find(jobs, id);
  if (!entry) throw Error(fmt::format("作业表里没有 {}", id));
  if (!entry->record) throw Error(fmt::format("{} 的作业记录读不懂，续不了", id));
  const JobRecord& record = *entry->record;
  if (record.state == JobState::Succeeded) throw Done{};
  // A record in the running state blocks the resume unless the entry is also marked interrupted.
  if (record.state == JobState::Running && !entry->interrupted) throw Error::of(JobBusy{});
  if (auto refusal = job_cloud_task_refusal(record)) throw Error(*refusal);

  // A background child took this job's resume over at start-up and holds
  // its lock already; a second lock from the same process would be refused.
  if (resume_from_get() != id) resume_lock_acquire(jobs, id, 0);
  // Asked with the lock held. Asked before it, another resume could finish the job between the
  // answer and the lock, and the work would run twice.
  if (resume_chain_done(jobs, id)) throw Done{};

  std::string text;
  try {
    text = platform::read_file(resume_argv_file(jobs, id));
  } catch (const std::exception&) {
    throw Error(fmt::format("{} 没存续跑要的参数（较早记的、或读的是管道）：请重新发起这一件", id));
  }
  SavedArgs saved = saved_args_parse(text);
  if (saved.schema != 1)
    throw Error(fmt::format("{} 的续跑参数是别的版本记的，续不了：请重新发起这一件", id));
  saved_input_check(saved);

  resume_from_set(id);
  // With `-y` given now and `a.pdf -- -x` saved, the list becomes `varo -y a.pdf -- -x`.
  std::vector<std::string> args = {"varo"};
  // Our own options go first: a saved "--" would make anything after it an
  // input.
  args.insert(args.end(), extra.begin(), extra.end());
  args.insert(args.end(), saved.args.begin(), saved.args.end());
  std::error_code ec;
  // Has to happen before the caller parses and runs the list, because relative paths in the saved
  // arguments are meant from this folder.
  fs::current_path(saved.cwd, ec);
  if (ec) throw io_error(ec).wrap(fmt::format("进不了当初的目录 {}", saved.cwd));
  return args;
}

}  // namespace

bool is_jobs_resume(const Cli& cli) {
  return cli.command && cli.command->kind == CommandKind::Jobs && cli.command->args.sub() == "resume";
}

std::optional<ParseOutcome> jobs_resume_prepare(const Cli& cli) {
  const CommandArgs& own = cli.command->args;
  const std::string id = own.get("id").value_or("");
  // Worked out before `prepare` runs, since both handlers below need it when no argument list was
  // built.
  const bool lines = cli.json_anywhere || own.flag("json") || cli.background;
  std::vector<std::string> args;
  try {
    args = prepare(cli, id);
  } catch (const Done&) {
    std::fprintf(stderr, "这件已经做完了\n");
    if (lines) event_write_line(nlohmann::json{{"id", id}, {"type", "done"}}.dump());
    return std::nullopt;
  } catch (const Error& e) {
    if (lines) event_write_line(emit_error_event(e).dump());
    throw;
  }
  return parse_command_line(args);
}

}  // namespace varo::cli
