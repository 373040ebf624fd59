/*
 * Moves the library to another folder, or only repoints varo to one, by running varo's `library
 * move-to` and turning its JSON lines into plans, outcomes and user texts. A dry run gives the
 * plan the confirmation texts are built from; the real run then reports through a shared progress
 * object. The result of a move is not taken at its word: the code works out where the library
 * should be, asks `config paths` where it is, and reports Moved or Stayed only if both agree. The
 * remaining functions are plain text builders and readers without state.
 */
#include "desktop/shell/relocation.h"

#include <nlohmann/json.hpp>

#include <iostream>

#include "desktop/cli/answer_calls.h"
#include "desktop/cli/live.h"
#include "desktop/cli/progress_events.h"
#include "desktop/cli/run_error.h"
#include "desktop/open_files.h"
#include "desktop/records/records.h"
#include "desktop/shell/settings/word_tables.h"
#include "desktop/shell/shell.h"

namespace fs = std::filesystem;
using nlohmann::json;

namespace varo_desktop::shell {

// No destination means the default place, which the command line asks for with an option in the
// path's position.
std::vector<std::string> move_to_args(const std::optional<fs::path>& dest) {
  return {"library", "move-to", dest ? dest->string() : std::string("--default")};
}

MovePlan move_plan_read(const std::string& answer) {
  // With exceptions turned off, text that is not JSON gives a discarded value, which is no object,
  // so broken output and a wrong top-level type end in the same ReadError.
  json v = json::parse(answer, nullptr, false);
  if (!v.is_object()) throw records::ReadError("invalid type, expected a map");
  if (v.value("type", "") != "plan") throw records::ReadError("不是 plan 行");
  MovePlan p;
  try {
    p.to = v.at("to").get<std::string>();
    p.repoint = v.value("repoint", false);
    // A switch copies nothing: it has no counts.
    if (!p.repoint) {
      // For a real move both counts are required: a missing one throws here and comes out as a
      // ReadError, so the confirmation cannot show a made-up zero.
      p.files = v.at("files").get<uint64_t>();
      p.bytes = v.at("bytes").get<uint64_t>();
    }
  } catch (const json::exception& e) {
    throw records::ReadError(e.what());
  }
  return p;
}

cli::Result<MovePlan> move_dry_run(const std::optional<fs::path>& dest, const cli::CancelHandle& token,
                                   const std::optional<fs::path>& program, bool repoint) {
  auto args = move_to_args(dest);
  if (repoint) args.push_back("--repoint");
  args.push_back("--dry-run");
  args.push_back("--json");
  auto a = cli::cli_json_text(args, 120, token, program);
  if (!a.ok()) return std::move(a.error());
  try {
    auto p = move_plan_read(a.value());
    // Taken from the request, not the answer: the answer only names a resolved folder and cannot
    // tell that the default was asked for.
    p.to_default = !dest;
    if (p.repoint) {
      std::error_code ec;
      // The error code overload keeps a missing or unreadable folder from throwing; it simply
      // counts as holding no library.
      p.holds_library = fs::is_directory(p.to / "docs", ec);
    }
    return p;
  } catch (const std::exception& e) {
    return cli::RunError::shape(e.what());
  }
}

// Runs the move and then settles where the library ended up. Each early return leaves `out` in its
// initial kind, for which the user is told that nothing could be confirmed.
RelocationOutcome relocation_run(const RelocationInputs& in, const cli::CancelHandle& token,
                                 const std::shared_ptr<MoveProgress>& progress,
                                 const std::optional<fs::path>& program_given) {
  RelocationOutcome out;
  auto program = program_given ? program_given : cli::cli_locate();
  if (!program) return out;  // no program: nothing can be confirmed
  std::vector<std::string> args{"-y"};
  for (auto& a : move_to_args(in.dest)) args.push_back(std::move(a));
  args.push_back("--json");

  cli::EventRun run;
  // The callback holds its own reference to the progress object, so that lives as long as the
  // callback does. Phase and counts change under one lock, so a reader that takes it never sees
  // the counts of one phase with the flag of the other. A progress line that cannot be read is
  // logged and the move goes on.
  run.collection.on_event = [progress](const std::string& type, const std::string& line) {
    if (type != "progress") return;
    try {
      auto step = cli::move_step_from_line(json::parse(line));
      std::lock_guard lk(progress->mu);
      progress->verifying = step.phase == records::MovePhase::Verify;
      progress->counts = std::make_pair(step.done, step.total);
    } catch (const std::exception& e) {
      std::cerr << cli::kMoveBadProgress << e.what() << "\n";
    }
  };
  auto r = cli::cli_event_run(*program, args, 86400, token, run);

  // Where the library should be now.
  enum class Expect { None, AtTo, AtOld } expect = Expect::None;
  fs::path to;
  std::optional<std::string> leftover;
  std::optional<cli::RunError> failure;
  if (r.ok()) {
    // A finished move has to leave exactly one result line. None, or several, is treated as a
    // failure and goes through the recovery below, although the process itself succeeded.
    if (r.value().size() != 1) {
      failure = cli::RunError::shape("换位置没有给出恰好一行结果");
    } else {
      json line = json::parse(r.value().front(), nullptr, false);
      if (!line.is_object() || line.value("type", "") != "result" || !line.contains("to") ||
          !line["to"].is_string()) {
        failure = cli::RunError::shape(line.is_object() && line.contains("type") && line["type"] == "result"
                                           ? "missing field `to`"
                                           : "不是 result 行");
      } else {
        expect = Expect::AtTo;
        to = line["to"].get<std::string>();
        if (line.contains("leftover") && line["leftover"].is_string())
          leftover = line["leftover"].get<std::string>();
      }
    }
  } else {
    failure = r.error();
  }
  // A stop asked on the move does not stop the follow-up runs.
  auto follow = cli::new_token();
  if (expect == Expect::None && failure) {
    // Busy means another move holds the library, so no recovery is tried. The old folder is only
    // the expectation here; the path query below still has to confirm it.
    if (cli::run_error_code(*failure) == std::string("move_busy")) {
      expect = Expect::AtOld;
    } else {
      auto rec = cli::relocation_recover(follow, program);
      if (rec.ok()) {
        // A leftover found by the recovery means the move itself had got through, so the failed
        // run can still end as Moved. Any other recovery result points to the old folder.
        if (rec.value().kind == records::Recovered::Kind::Leftover) {
          expect = Expect::AtTo;
          to = rec.value().to;
          if (rec.value().leftover) leftover = rec.value().leftover->string();
        } else {
          expect = Expect::AtOld;
        }
      } else if (cli::run_error_code(rec.error()) == std::string("move_busy")) {
        expect = Expect::AtOld;
        // The recovery's busy error replaces the first failure and becomes the reason the user
        // reads.
        failure = rec.error();
      } else {
        std::cerr << "换位置之后没收拾成：" << cli::run_error_detail(rec.error()) << "\n";
      }
    }
  }
  // This runs whatever happened before, with the fresh token, since without varo's own word on the
  // current folder neither outcome may be claimed.
  auto paths = cli::cli_json_text({"config", "paths", "--json"}, 60, follow, program);
  if (!paths.ok()) {
    std::cerr << "换位置之后没问到库在哪：" << cli::run_error_detail(paths.error()) << "\n";
    return out;
  }
  json p = json::parse(paths.value(), nullptr, false);
  if (!p.is_object() || !p.contains("vault") || !p["vault"].is_string()) return out;
  // A path match is not enough when the library's id is known: a missing or different id means
  // another library answers, and the outcome stays unconfirmed.
  if (in.library_id &&
      !(p.contains("library_id") && p["library_id"].is_string() && p["library_id"] == *in.library_id))
    return out;
  fs::path vault = p["vault"].get<std::string>();
  // Expectation and reported folder must agree. If the result line says /new but `config paths`
  // still gives /old, neither branch applies and the outcome stays unconfirmed.
  if (expect == Expect::AtTo && same_path(vault, to)) {
    out.kind = RelocationOutcome::Kind::Moved;
    out.to = to;
    out.leftover = leftover;
  } else if (expect == Expect::AtOld && same_path(vault, in.old_folder)) {
    out.kind = RelocationOutcome::Kind::Stayed;
    out.to = in.old_folder;
    out.error = failure;
  }
  return out;
}

// The first reason that applies is the only one shown, so the order matters: with a running task
// and unsaved changes, the user hears about the task first. No value means the move may start.
std::optional<std::string> move_refusal(const MoveInputs& in) {
  if (!in.library_known)
    return "这个库还没认出来，换不了位置。请在「设置 › 关于」导出日志，再点「反馈问题」留言并附上它。";
  if (in.busy) return "有任务在跑，等它们完成再搬。";
  if (in.batch_open) return "素材页的云端加工还没确认或还在做，先确认、停下或收起再来。";
  if (in.unsaved) return "有改动还没存，存好再搬。";
  return std::nullopt;
}

Repointed repointed_read(const std::string& answer) {
  json v = json::parse(answer, nullptr, false);
  if (!v.is_object() || v.value("type", "") != "result") throw records::ReadError("不是 result 行");
  Repointed r;
  if (!v.contains("to") || !v["to"].is_string()) throw records::ReadError("missing field `to`");
  r.to = v["to"].get<std::string>();
  // An absent or null `dropped_move` is normal and leaves the field empty. Once present it must
  // have all three texts, otherwise the whole answer is refused.
  if (auto it = v.find("dropped_move"); it != v.end() && !it->is_null()) {
    auto text = [&](const char* k) {
      if (!it->is_object() || !it->contains(k) || !(*it)[k].is_string())
        throw records::ReadError(std::string("dropped_move: missing field `") + k + "`");
      return (*it)[k].get<std::string>();
    };
    r.dropped_move = DroppedMove{text("from"), text("to"), text("staging")};
  }
  return r;
}

// Expects the single result line of a switch, unlike a move with its progress events, so a plain
// JSON call is enough. Reader exceptions become a shape error and never leave the function.
cli::Result<Repointed> repoint_run(const std::optional<fs::path>& dest, const cli::CancelHandle& token,
                                   const std::optional<fs::path>& program) {
  std::vector<std::string> args{"-y"};
  for (auto& a : move_to_args(dest)) args.push_back(std::move(a));
  args.push_back("--repoint");
  args.push_back("--json");
  auto a = cli::cli_json_text(args, 120, token, program);
  if (!a.ok()) return std::move(a.error());
  try {
    return repointed_read(a.value());
  } catch (const std::exception& e) {
    return cli::RunError::shape(e.what());
  }
}

// Only an exit with the reason `not_a_library` gets its own advice, because there the user can
// pick another folder; other failures share the general sentence with the run error's message.
std::string repoint_failure_text(const cli::RunError& e) {
  if (e.kind == cli::RunError::Kind::Exit && e.reason && *e.reason == "not_a_library")
    return "这个文件夹不是 varo 的库。请选库所在的那一层文件夹。";
  return "库的位置没有改。" + cli::run_error_message(e, 3) + "。";
}

std::string repoint_done_text(const fs::path& to, const std::optional<fs::path>& home) {
  return "已改用 " + settings::friendly_path(to, home) + " 的库。";
}

std::string dropped_move_line(const DroppedMove& d) {
  return "只改指向时丢掉了没做完的搬家记录：" + d.from + " → " + d.to + "（暂存区 " + d.staging +
         "），文件原样未动";
}

std::string move_confirm_title(const MovePlan& plan) {
  if (plan.repoint) return "改用这里的库？";
  return plan.to_default ? "把库搬回默认位置？" : "把库搬到新位置？";
}

std::string move_confirm_label(const MovePlan& plan) { return plan.repoint ? "改用" : "搬"; }

std::string move_confirm_body(const MovePlan& plan, const std::optional<fs::path>& home) {
  // Both switch cases must come before the move text: a switch plan has no file or byte counts
  // read, so the last sentence would show numbers that mean nothing.
  if (plan.repoint && !plan.holds_library)
    return "默认位置还没有库，改过去以后是一个空库。原来的文件不会动，找到以后可以再指回去。";
  if (plan.repoint)
    return "以后 varo 从 " + settings::friendly_path(plan.to, home) +
           " 读写您的库。只改指向，不搬也不删任何文件。";
  return std::to_string(plan.files) + " 个文件、" + size_text(plan.bytes) + "，搬到 " + plan.to.string() +
         "。全部搬好、核对无误，才把旧位置那份移进回收站；中途不成，原样不动。";
}

// `stop_asked` matters only for Stayed, where it hides the error text, since a stop the user
// wanted is no failure. A move that got through despite the stop is still reported as moved, with
// its leftover if there is one.
std::string relocation_outcome_text(const RelocationOutcome& o, bool stop_asked) {
  switch (o.kind) {
    case RelocationOutcome::Kind::Moved:
      return "库已搬到 " + o.to.string() +
             (o.leftover ? "。旧位置还剩 " + *o.leftover + " 没能移走。" : "。");
    case RelocationOutcome::Kind::Stayed:
      if (stop_asked) return "停下了，库还在原来的位置。";
      return "换位置没成：" +
             (o.error ? cli::run_error_message(*o.error, 2) : std::string("库还在原来的位置"));
    default:
      return "没能确认这次换位置做完没有，库现在的位置以这里显示的为准。";
  }
}

}  // namespace varo_desktop::shell
