/*
 * Runs `varo library tidy` in its several modes and turns the answers into values and sentences
 * for the user. The check and the dry run each read one JSON answer, while the real run gathers
 * events as they come and compares them with its closing result line. When that run gives no sound
 * report, the library is asked again what was moved and what is left, and the outcome text rests
 * mainly on that later check. Separately, a small state machine decides whether the tidy notice is
 * shown, so that it is recorded once when first drawn.
 */
#include "desktop/shell/tidy.h"

#include <nlohmann/json.hpp>

#include "desktop/cli/live.h"
#include "desktop/cli/run_error.h"
#include "desktop/records/records.h"
#include "desktop/records/tidy_marker.h"
#include "desktop/shell/settings/word_tables.h"

namespace fs = std::filesystem;
using nlohmann::json;

namespace varo_desktop::shell {

namespace {

// Parsing is told not to throw, and text that is not JSON then gives a value that is no object.
// Bad JSON and JSON of another kind thus end in the same ReadError.
json object_of(const std::string& answer) {
  json v = json::parse(answer, nullptr, false);
  if (!v.is_object()) throw records::ReadError("invalid type, expected a map");
  return v;
}

// Reads a required count. Zero is accepted; -1, 1.5 and "3" are refused, because the JSON library
// marks only non-negative whole numbers as unsigned.
uint64_t count(const json& v, const char* key) {
  auto it = v.find(key);
  if (it == v.end()) throw records::ReadError(std::string("missing field `") + key + "`");
  if (!it->is_number_unsigned()) throw records::ReadError(std::string("invalid type of `") + key + "`");
  return it->get<uint64_t>();
}

// Runs a command and gives its text to `read`. A failed run keeps its own error, and whatever
// exception `read` throws becomes a shape error, so callers get a Result and need not catch reader
// exceptions.
template <class T, class F>
cli::Result<T> read_answer(const std::vector<std::string>& args, uint64_t secs,
                           const cli::CancelHandle& token, const std::optional<fs::path>& program, F read) {
  auto a = cli::cli_json_text(args, secs, token, program);
  if (!a.ok()) return std::move(a.error());
  try {
    return read(a.value());
  } catch (const std::exception& e) {
    return cli::RunError::shape(e.what());
  }
}

}  // namespace

// A null mode leaves the mode out, which is the real run; the other modes used here are --check,
// --dry-run and --moves.
std::vector<std::string> tidy_args(const std::string& library, const char* mode) {
  std::vector<std::string> a{"library", "tidy", library};
  if (mode) a.push_back(mode);
  a.push_back("--json");
  return a;
}

// `needed` and `unfinished` must be present as booleans. `library_id` may be missing or null, but
// another type is refused.
TidyCheck tidy_check_read(const std::string& answer) {
  json v = object_of(answer);
  TidyCheck c;
  try {
    c.needed = v.at("needed").get<bool>();
    c.unfinished = v.at("unfinished").get<bool>();
    if (auto id = v.find("library_id"); id != v.end() && !id->is_null())
      c.library_id = id->get<std::string>();
  } catch (const json::exception& e) {
    throw records::ReadError(e.what());
  }
  return c;
}

// Takes in a new check. A notice already drawn for this library stays drawn; otherwise the state
// is worked out anew, also when an offer was pending.
void tidy_notice_checked(TidyNotice& n, const TidyCheck& c) {
  bool same = n.library_id == c.library_id && n.state == TidyNotice::State::Drawn;
  n.library_id = c.library_id;
  if (same) return;  // this run already showed it
  // A library without an id can never leave Never. The functions below rely on this when they
  // dereference `library_id` without testing it.
  n.state = c.needed && !c.unfinished && c.library_id ? TidyNotice::State::Unknown : TidyNotice::State::Never;
}

// Asks the stored record only in state Unknown and keeps the answer, so repeated calls do not ask
// again. Without a data root the state stays Unknown and the notice is held back until a later
// call.
bool tidy_notice_may_show(TidyNotice& n, const std::optional<fs::path>& data_root) {
  if (n.state == TidyNotice::State::Unknown && data_root)
    n.state = records::tidy_notice_due(*data_root, *n.library_id) ? TidyNotice::State::Offer
                                                                  : TidyNotice::State::Never;
  return n.state == TidyNotice::State::Offer || n.state == TidyNotice::State::Drawn;
}

// Call it once the notice is really on screen. Only an offer is marked, so later redraws do not
// write the mark again.
void tidy_notice_drawn(TidyNotice& n, const fs::path& data_root) {
  if (n.state != TidyNotice::State::Offer) return;
  records::tidy_notice_mark(data_root, *n.library_id);
  n.state = TidyNotice::State::Drawn;
}

// The result's `stopped` count becomes `left_alone`. A missing or negative count throws, so a plan
// is never returned half filled.
TidyPlan tidy_plan_read(const std::string& answer) {
  json v = object_of(answer);
  if (v.value("type", "") != "result") throw records::ReadError("不是 result 行");
  TidyPlan p;
  p.days = count(v, "days");
  p.originals = count(v, "originals");
  p.left_alone = count(v, "stopped");
  return p;
}

cli::Result<TidyCheck> tidy_check(const std::string& library, const cli::CancelHandle& token,
                                  const std::optional<fs::path>& program) {
  return read_answer<TidyCheck>(tidy_args(library, "--check"), 60, token, program, tidy_check_read);
}

cli::Result<TidyPlan> tidy_dry_run(const std::string& library, const cli::CancelHandle& token,
                                   const std::optional<fs::path>& program) {
  return read_answer<TidyPlan>(tidy_args(library, "--dry-run"), 120, token, program, tidy_plan_read);
}

// `step` must not be null, as it is written while the run goes on. The outcome has three parts:
// the report or its error, the moves done, and a check made only when the report failed.
TidyOutcome tidy_run(const std::string& library, const cli::CancelHandle& token,
                     const std::shared_ptr<std::atomic<uint32_t>>& step,
                     const std::optional<fs::path>& given) {
  TidyOutcome out;
  auto program = given ? given : cli::cli_locate();
  if (!program) {
    out.report = cli::RunError::simple(cli::RunError::Kind::Missing);
    return out;
  }
  std::vector<records::MoveLine> moves;
  std::vector<std::pair<fs::path, std::string>> untouched;
  std::optional<std::string> bad_move;
  cli::EventRun run;
  run.collection.on_event = [&](const std::string& type, const std::string& line) {
    json e = json::parse(line, nullptr, false);
    // Any event may carry a step, whatever its type. It goes through an atomic so that another
    // thread can show the progress meanwhile.
    if (e.is_object() && e.contains("step") && e["step"].is_number_unsigned())
      step->store(static_cast<uint32_t>(e["step"].get<uint64_t>()));
    if (type == "progress") out.progress_seen = true;
    // A stop without a path is skipped, since there would be nothing to name to the user; a
    // missing reason becomes an empty string.
    if (type == "stop" && e.is_object() && e.contains("path") && e["path"].is_string())
      untouched.emplace_back(e["path"].get<std::string>(), e.contains("reason") && e["reason"].is_string()
                                                               ? e["reason"].get<std::string>()
                                                               : "");
    // An unreadable move is noted and the run goes on, because stopping over one odd line would
    // leave the library half tidied.
    if (type == "move") {
      try {
        moves.push_back(records::move_line_read(e));
      } catch (const std::exception& x) {
        bad_move = x.what();
      }
    }
  };
  auto r = cli::cli_event_run(*program, tidy_args(library), 86400, token, run);
  if (r.ok()) {
    if (r.value().size() != 1) {
      out.report = cli::RunError::shape("整理没有给出恰好一行结果");
    } else {
      json line = json::parse(r.value().front(), nullptr, false);
      std::optional<uint64_t> said;
      if (line.is_object() && line.contains("moves") && line["moves"].is_number_unsigned())
        said = line["moves"].get<uint64_t>();
      // Guards against lost move lines. If the result says 5 and 4 readable moves arrived, the
      // report becomes a shape error and the moves are listed afresh below.
      if (!said || *said != moves.size()) {
        out.report = cli::RunError::shape(
            "`moves` 不全：结果行说 " + (said ? "Some(" + std::to_string(*said) + ")" : std::string("None")) +
            " 条，收到 " + std::to_string(moves.size()) + " 条");
      } else {
        try {
          TidyReport rep;
          rep.days = count(line, "days");
          rep.originals = count(line, "originals");
          rep.stopped = count(line, "stopped");
          rep.notes = count(line, "notes");
          rep.moves = *said;
          rep.untouched = std::move(untouched);
          out.report = rep;
        } catch (const std::exception& e) {
          out.report = cli::RunError::shape(e.what());
        }
      }
    }
  } else {
    out.report = r.error();
  }
  // The caller's token may already be cancelled, which would stop the follow-up questions too, so
  // these get a token of their own.
  auto follow = cli::new_token();
  // The moves gathered during the run are used only if the report is sound and each move line
  // could be read.
  if (out.report.ok() && !bad_move) {
    out.moves = moves;
  } else {
    // The moves that were done, asked for afresh.
    std::vector<records::MoveLine> done;
    std::optional<std::string> unreadable;
    cli::EventRun listing;
    listing.collection.on_event = [&](const std::string& type, const std::string& line) {
      if (type != "move") return;
      try {
        done.push_back(records::move_line_read(json::parse(line)));
      } catch (const std::exception& x) {
        unreadable = x.what();
      }
    };
    // One unreadable line makes the whole listing an error, so a partial list is not passed off as
    // complete.
    auto l = cli::cli_event_run(*program, tidy_args(library, "--moves"), 120, follow, listing);
    if (!l.ok())
      out.moves = l.error();
    else if (unreadable)
      out.moves = cli::RunError::shape(*unreadable);
    else
      out.moves = done;
  }
  // If this check fails as well, `check` stays empty, which tidy_outcome_text treats as
  // unfinished.
  if (!out.report.ok()) {
    auto c = tidy_check(library, follow, program);
    if (c.ok()) out.check = c.value();
  }
  return out;
}

// The first reason that applies is the one shown; no text means that tidying may start.
std::optional<std::string> tidy_refusal(const TidyInputs& in) {
  if (in.busy) return "还有任务在跑，跑完再整理。";
  if (in.batch_open) return "素材页的云端加工还没确认或还在做，先确认、停下或收起再来。";
  if (in.unsaved) return "有改动还没存，存好再整理。";
  return std::nullopt;
}

// The order of the tests decides the sentence. A run ended by `move_busy` is reported as such
// before the later check is looked at. A stop that came too late still reads as done when the
// check finds nothing left.
std::string tidy_outcome_text(const TidyOutcome& o, bool stop_asked, const std::optional<fs::path>& home) {
  if (o.report.ok()) {
    const auto& left = o.report.value().untouched;
    if (left.empty()) return "整理好了。";
    std::string t = "大部分整理好了，有 " + std::to_string(left.size()) + " 处先没动：";
    for (const auto& [path, reason] : left) t += "\n" + settings::friendly_path(path, home) + "：" + reason;
    return t + "\n处理好后再点一次「整理…」。";
  }
  const cli::RunError& e = o.report.error();
  auto code = cli::run_error_code(e);
  if (code && *code == "move_busy") return kTidyBusyElsewhere;
  // What the library says after the run decides more than how the run ended.
  if (o.check && !o.check->needed && !o.check->unfinished) return "整理好了。";
  if (stop_asked) return "停下了，再点一次「整理…」接着做。";
  // With no check to go by, the cautious reading is used: the user is told that imports wait until
  // tidying is complete.
  if (!o.check || o.check->unfinished) {
    std::string why;
    // The message for the error code is preferred; the general one fills in when that code has
    // none.
    if (auto m = cli::cli_error_message(code, 2))
      why = m->text;
    else
      why = cli::run_error_message(e, 2);
    return "整理尚未完成：" + why + "。完成前无法导入新内容，再点一次「整理…」继续。";
  }
  // Here the check says tidying is needed but none is half done. Whether a progress event was seen
  // separates a run that never got going from one that left work over.
  if (!o.progress_seen) return kTidyNotStarted;
  return "还有没整理好的，再点一次「整理…」接着整理。";
}

// Gives the details that the user's sentence leaves out, ending for example in "needed=true
// unfinished=false progress=true". A sound report gives none.
std::optional<std::string> tidy_outcome_diagnostic(const TidyOutcome& o) {
  if (o.report.ok()) return std::nullopt;
  std::string after = "没问到";
  if (o.check)
    after = std::string("needed=") + (o.check->needed ? "true" : "false") +
            " unfinished=" + (o.check->unfinished ? "true" : "false");
  after += std::string(" progress=") + (o.progress_seen ? "true" : "false");
  return "整理没给出报告：" + cli::run_error_detail(o.report.error()) + "（事后问到的库：" + after + "）";
}

// A dry run has just two sentences: tidying is busy elsewhere, or it has not started. Other causes
// are kept for the diagnostic below.
std::string tidy_plan_failure_text(const cli::RunError& e) {
  auto code = cli::run_error_code(e);
  return code && *code == "move_busy" ? kTidyBusyElsewhere : kTidyNotStarted;
}

std::string tidy_plan_failure_diagnostic(const cli::RunError& e) {
  return "整理只看没成：" + cli::run_error_detail(e);
}

}  // namespace varo_desktop::shell
