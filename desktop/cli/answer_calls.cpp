/*
 * Runs `varo` for one answer and turns its JSON into typed records or a RunError. A call builds
 * its argument list, gets the answer's text through answer_text under a time limit and a cancel
 * token, and hands it to a reader; what the reader throws becomes a Shape error, so callers see a
 * Result. The feeder's cancel and resume runs differ: they pass the text on unread in an event.
 * The operation readers sort an answer into done, refused with a message for the user, or Shape.
 * No state is kept between calls.
 */
#include "desktop/cli/answer_calls.h"

#include <nlohmann/json.hpp>

#include <iostream>
#include <limits>

#include "desktop/cli/live.h"

namespace fs = std::filesystem;
using json = nlohmann::json;

namespace varo_desktop::cli {
namespace {

// One run whose answer is kept as its JSON text.
Result<std::string> answer_text(const std::vector<std::string>& args, uint64_t secs,
                                const CancelHandle& token, const Program& program) {
  // A given program wins over the located one; with neither, the call ends as Missing before
  // anything is started.
  std::optional<fs::path> prog = program ? program : cli_locate();
  if (!prog) return RunError::simple(RunError::Kind::Missing);
  auto r = cli_answer_run(*prog, args, secs, token);
  if (!r.ok()) return std::move(r.error().error);
  return std::move(r.value().json);
}

// `read` takes the parsed JSON and may throw. The parse stands in the same try, so text that is
// not JSON and JSON of the wrong form both come back as Shape with the exception's message.
template <class T, class F>
Result<T> answer_read(const std::vector<std::string>& args, uint64_t secs, const CancelHandle& token,
                      const Program& program, F read) {
  auto r = answer_text(args, secs, token, program);
  if (!r.ok()) return std::move(r.error());
  try {
    return read(json::parse(r.value()));
  } catch (const std::exception& e) {
    return RunError::shape(e.what());
  }
}

// Goes to stderr, apart from the outcome the user is shown.
void diagnostic(const std::string& line) { std::cerr << line << '\n'; }

}  // namespace

// ---- classification and the feeder's cloud tasks ----

std::vector<std::string> classify_args(const std::vector<std::string>& paths) {
  // "--" ends the options, so a path such as "-dash.pdf" is taken as a path.
  std::vector<std::string> args{"classify", "--json", "--"};
  args.insert(args.end(), paths.begin(), paths.end());
  return args;
}

Result<std::vector<records::IntakeLane>> classify_paths(const std::vector<std::string>& paths,
                                                        const CancelHandle& token, Program program) {
  // With nothing to ask, no program is started, so this succeeds even where `varo` is absent.
  if (paths.empty()) return std::vector<records::IntakeLane>{};
  auto c =
      answer_read<records::Classified>(classify_args(paths), 15, token, program, records::classified_read);
  if (!c.ok()) return std::move(c.error());
  const auto& inputs = c.value().inputs;
  // The kinds carry no path and are matched to `paths` by position alone; a longer or shorter
  // answer would give files the wrong kind.
  if (inputs.size() != paths.size())
    return RunError::shape("classify 问了 " + std::to_string(paths.size()) + " 份、答了 " +
                           std::to_string(inputs.size()) + " 份");
  std::vector<records::IntakeLane> kinds;
  for (const auto& i : inputs) kinds.push_back(i.kind);
  return kinds;
}

// The library goes along as `--expect-library`, ahead of the subcommand, in both the cancel and
// the resume call.
std::vector<std::string> task_cancel_args(const std::string& task, const std::string& library) {
  return {"--expect-library", library, "tasks", "cancel", task, "--json"};
}

std::vector<std::string> task_resume_args(const std::string& task, const std::string& input,
                                          const std::string& library) {
  return {"--expect-library", library, "tasks", "resume", task, "--json", "--input", input};
}

namespace {

// Blocks until the run ends, then calls `send` on the same thread. A failed or cancelled run is
// sent too, as the event's outcome, so the feeder hears of the end either way. What `send` returns
// is not used.
void task_run(FeederTaskEvent::Kind kind, std::string entry, const std::vector<std::string>& args,
              const CancelHandle& token, const FeederSender& send, const Program& program) {
  FeederTaskEvent ev;
  ev.kind = kind;
  ev.entry = std::move(entry);
  ev.outcome = answer_text(args, 60, token, program);
  // A feeder that has gone needs no report.
  if (send) send(std::move(ev));
}

}  // namespace

void task_cancel_run(std::string entry, std::string task, std::string library, CancelHandle token,
                     FeederSender send, Program program) {
  task_run(FeederTaskEvent::Kind::CancelAnswered, std::move(entry), task_cancel_args(task, library), token,
           send, program);
}

// The order here is entry, input, task, while task_resume_args takes the task first. All are
// strings, so a swap would still compile.
void task_resume_run(std::string entry, std::string input, std::string task, std::string library,
                     CancelHandle token, FeederSender send, Program program) {
  task_run(FeederTaskEvent::Kind::ResumeAnswered, std::move(entry), task_resume_args(task, input, library),
           token, send, program);
}

// ---- library search ----

std::vector<std::string> kb_search_args(const std::string& library, SearchLayer layer,
                                        const std::string& query) {
  // Indexed by the value of SearchLayer, so the names must stay in the enum's order, and a new
  // layer needs its name here.
  static const char* const kLayer[] = {"item", "card", "chapter", "all"};
  return {"kb",      "search",
          "--vault", library,
          "--layer", kLayer[static_cast<size_t>(layer)],
          "--limit", layer == SearchLayer::All ? "5" : "20",
          "--json",  "--cached",
          "--",      query};
}

// The answer is not narrowed to `layer`: whatever layers it holds are read. Without "results" they
// stay empty, and a missing or null "totals" leaves `totals` unset. The ReadError thrown for a
// non-object is caught in answer_read and becomes Shape.
Result<SearchAnswer> kb_search(const std::string& library, SearchLayer layer, const std::string& query,
                               const CancelHandle& token, Program program) {
  return answer_read<SearchAnswer>(
      kb_search_args(library, layer, query), 60, token, program, [](const json& v) {
        if (!v.is_object())
          throw records::ReadError("invalid type: " + std::string(v.type_name()) + ", expected a map");
        SearchAnswer a;
        if (auto r = v.find("results"); r != v.end()) a.results = records::layers_from_value(*r);
        if (auto t = v.find("totals"); t != v.end() && !t->is_null())
          a.totals = records::totals_from_value(*t);
        return a;
      });
}

// ---- paired browsers ----

Result<std::vector<records::PairedBrowser>> paired_browsers_query(const CancelHandle& token,
                                                                  Program program) {
  return answer_read<std::vector<records::PairedBrowser>>(
      {"clip", "paired", "--json"}, 30, token, program, [](const json& v) {
        if (!v.is_object())
          throw records::ReadError("invalid type: " + std::string(v.type_name()) + ", expected a map");
        auto b = v.find("browsers");
        // A missing list is an error rather than an empty one; clip_start_decision then gives a
        // log line instead of quietly not starting.
        if (b == v.end()) throw records::ReadError("missing field `browsers`");
        return records::paired_browsers_read(*b);
      });
}

// Only a failed query gives a log line. A query that succeeds but finds no browser still paired
// returns `start` false and no line.
ClipStartDecision clip_start_decision(const Result<std::vector<records::PairedBrowser>>& paired) {
  if (!paired.ok())
    return {false, "收藏服务：启动时没问到已配对的浏览器，先不起：" + run_error_detail(paired.error())};
  return {records::any_browser_paired(paired.value()), std::nullopt};
}

// ---- operation answers ----

Result<OpOutcome> op_answer_read(const json& answer, const std::string& member) {
  // A member that is absent or not a string reads as none, so {"ok":true,"path":3} is done without
  // a text.
  auto text_of = [&](const char* key) -> std::optional<std::string> {
    if (!answer.is_object()) return std::nullopt;
    auto it = answer.find(key);
    if (it == answer.end() || !it->is_string()) return std::nullopt;
    return it->get<std::string>();
  };
  // The order decides what the user reads. A reason with a known message comes first; an unknown
  // one falls through to `error`, whose raw text goes to stderr while the user gets a general
  // sentence. Only then is `ok` looked at.
  if (auto reason = text_of("reason"))
    if (auto m = cli_error_message(*reason, 2)) return OpOutcome{false, std::string(m->text)};
  if (auto error = text_of("error"); error && !error->empty()) {
    diagnostic(*error);
    return OpOutcome{false, std::string("这一项没能完成，请稍后再试")};
  }
  if (answer.is_object()) {
    auto ok = answer.find("ok");
    // Reached with no usable reason and no error text, so there is nothing to tell the user. An
    // `ok` that is absent does not count as false.
    if (ok != answer.end() && ok->is_boolean() && !ok->get<bool>()) return RunError::shape("没成却没给原因");
  }
  return OpOutcome{true, text_of(member.c_str())};
}

// `count` is the number of items handed in; the outcomes are matched to them by position. A
// refused item is an ordinary entry, but one entry of the wrong shape fails the whole list.
Result<std::vector<OpOutcome>> op_answer_list_read(const json& answer, size_t count) {
  auto it = answer.is_object() ? answer.find("results") : answer.end();
  if (!answer.is_object() || it == answer.end() || !it->is_array()) return RunError::shape("没有 results");
  if (it->size() != count)
    return RunError::shape("交了 " + std::to_string(count) + " 项，回报了 " + std::to_string(it->size()) +
                           " 项");
  std::vector<OpOutcome> out;
  for (const auto& r : *it) {
    auto o = op_answer_read(r, "to");
    if (!o.ok()) return std::move(o.error());
    out.push_back(std::move(o.value()));
  }
  return out;
}

// These two reasons get wording of their own here, ahead of the general reading, even when the
// answer also has an `error`. The match is exact; any other reason goes on to op_answer_read.
Result<OpOutcome> folder_op_answer_read(const json& answer) {
  if (answer.is_object()) {
    auto r = answer.find("reason");
    if (r != answer.end() && r->is_string()) {
      if (*r == "converting") return OpOutcome{false, std::string("里面有素材正在转换，转完再试")};
      if (*r == "not_an_item")
        return OpOutcome{false, std::string("这是一份素材自己的文件夹，请在这份素材上操作")};
    }
  }
  return op_answer_read(answer, "path");
}

std::vector<std::string> library_trash_args(const std::string& library,
                                            const std::vector<std::string>& docs) {
  std::vector<std::string> args{"library", "trash", library};
  args.insert(args.end(), docs.begin(), docs.end());
  args.push_back("--json");
  return args;
}

uint64_t library_trash_limit_secs(size_t docs) {
  // Grows by 20 seconds per material: 2 give 60 + 40 = 100. The count is held to 32 bits, so the
  // product stays far inside 64 bits.
  uint64_t n = std::min<uint64_t>(docs, std::numeric_limits<uint32_t>::max());
  return 60 + 20 * n;
}

Result<std::vector<OpOutcome>> library_trash(const std::string& library, const std::vector<std::string>& docs,
                                             const CancelHandle& token, Program program) {
  auto r =
      answer_text(library_trash_args(library, docs), library_trash_limit_secs(docs.size()), token, program);
  if (!r.ok()) return std::move(r.error());
  // Parsed without exceptions, so text that is not JSON is reported as a JSON error carrying that
  // text, not as Shape as in answer_read.
  auto v = json::parse(r.value(), nullptr, false);
  if (v.is_discarded()) return RunError::json(r.value());
  return op_answer_list_read(v, docs.size());
}

// For a stored byte from 1 to 254 the form is Second with that byte: 7 gives Second(7).
std::optional<QuoteWait> quote_changed_state(const std::optional<std::string>& reason, bool keep,
                                             uint8_t stored) {
  if (!reason || *reason != "quote_changed" || keep || stored == 255) return std::nullopt;
  if (stored == 0) return QuoteWait{QuoteWait::Form::First, 0};
  return QuoteWait{QuoteWait::Form::Second, stored};
}

// ---- relocation recovery ----

Result<records::Recovered> relocation_recover(const CancelHandle& token, Program program) {
  return answer_read<records::Recovered>({"library", "move-to", "--recover", "--json"}, 120, token, program,
                                         records::recovered_read);
}

// ---- the tidy's lines ----

namespace {

// The readers take plain json, so the line is written out and parsed again; `line` itself does not
// change. The error text uses the ordered value, which keeps the members in the order they came
// in.
template <class T, class F>
Result<T> line_as(const nlohmann::ordered_json& line, F read) {
  try {
    return read(json::parse(line.dump()));
  } catch (const std::exception& e) {
    return RunError::shape(line.dump() + " 读不懂：" + e.what());
  }
}

}  // namespace

Result<records::MoveLine> move_line_as(const nlohmann::ordered_json& line) {
  return line_as<records::MoveLine>(line, records::move_line_read);
}

Result<records::Stop> stop_line_as(const nlohmann::ordered_json& line) {
  return line_as<records::Stop>(line, records::stop_read);
}

}  // namespace varo_desktop::cli
