/*
 * Runs the command that resumes one finished cloud job, reads its JSON answer or its error into an
 * AiFetchAnswer, and applies that answer to the shell's table of runs. ai_fetch_run does the
 * blocking half and touches no shell state. ai_fetch_settle does the other half later, so it first
 * checks that the run still waits for this very fetch. Written and Gone end the run and queue the
 * deletion of its ticket; the other three kinds leave both in place for another try.
 */
#include "desktop/ai_fetch.h"

#include <nlohmann/json.hpp>

#include "desktop/cli/live.h"

namespace fs = std::filesystem;
using json = nlohmann::json;

namespace varo_desktop {

// A body "/d/talk.md" of kind "translate" with lang "en" and no output name gives "/d/talk_en.md".
// The stem loses its last extension only, so "a.b.md" starts the name with "a.b_".
fs::path ai_fetch_sidecar(const pending::AiPending& t) {
  const fs::path body(t.body);
  std::string name;
  if (t.output && !t.output->empty()) {
    name = *t.output;
  } else if (t.kind == "translate") {
    name = t.lang.value_or("translated") + ".md";
  } else if (t.kind == "summarize") {
    name = "summary.md";
  } else {
    name = "improved.md";
  }
  return body.parent_path() / (body.stem().string() + "_" + name);
}

std::vector<std::string> ai_fetch_args(const fs::path& library, const std::string& task,
                                       const fs::path& sidecar) {
  return {"--expect-library", library.string(), "tasks",         "resume", task,
          "--json",           "--sidecar",      sidecar.string()};
}

AiFetchAnswer ai_fetch_answer_read(const std::string& answer) {
  using K = AiFetchAnswer::Kind;
  // Preset to the unreadable answer, so each early return below yields Failed. The diagnostic
  // stays empty, and ai_fetch_settle then logs nothing.
  AiFetchAnswer a;
  a.kind = K::Failed;
  a.message = kAiFetchUnreadable;
  // With exceptions turned off, malformed text parses to a discarded value, which fails the object
  // test.
  json j = json::parse(answer, nullptr, false);
  if (!j.is_object()) return a;
  auto st = j.find("status");
  if (st == j.end() || !st->is_string()) return a;
  const std::string status = st->get<std::string>();
  if (status == "written" || status == "exists") {
    auto out = j.find("output");
    // A "written" without a path counts as unreadable: reporting Written here would drop the
    // ticket with no file to show for it.
    if (out == j.end() || !out->is_string() || out->get<std::string>().empty()) return a;
    fs::path output(out->get<std::string>());
    // "exists": varo wrote nothing, another file holds the name.
    if (status == "exists") return {K::NameTaken, output, ai_fetch_name_taken_text(output), std::nullopt};
    return {K::Written, output, "", std::nullopt};
  }
  if (status == "queued" || status == "processing" || status == "uploading")
    return {K::Running, std::nullopt, kAiFetchRunning, std::nullopt};
  const char* gone = status == "failed"      ? "云端没做成这一单，取不回；可以重新做一次"
                     : status == "cancelled" ? "这一单在云端被取消了，取不回；可以重新做一次"
                     : status == "expired" ? "结果已经不在云端了，取不回；可以重新做一次"
                     : status == "not_found" ? "云端找不到这一单了，取不回；可以重新做一次"
                                             : nullptr;
  if (gone) return {K::Gone, std::nullopt, gone, std::nullopt};
  // A status not listed above ends as Failed, which keeps the ticket, rather than as Gone, which
  // would delete it.
  return a;
}

AiFetchAnswer ai_fetch_failure(const cli::RunError& e) {
  AiFetchAnswer a;
  a.kind = AiFetchAnswer::Kind::Failed;
  a.reason = cli::run_error_code(e);
  a.message = a.reason && *a.reason == "library_switched" ? kAiFetchOtherAccount : kAiFetchRetry;
  a.diagnostic = "AI 结果没取回来：" + cli::run_error_detail(e);
  return a;
}

std::string ai_fetch_name_taken_text(const fs::path& output) {
  // A path that ends in a separator has no filename; the whole path is shown then.
  std::string name = output.filename().empty() ? output.string() : output.filename().string();
  return "那里已有同名的「" + name + "」，改名或移走后再点「取回」";
}

AiFetchAnswer ai_fetch_run(const AiFetch& f, const cli::CancelHandle& token,
                           const std::optional<fs::path>& program) {
  std::optional<fs::path> prog = program ? program : cli::cli_locate();
  // A program that cannot be found takes the same way as a failed run, so the caller handles one
  // kind of answer.
  if (!prog) return ai_fetch_failure(cli::RunError::simple(cli::RunError::Kind::Missing));
  auto r = cli::cli_answer_run(*prog, ai_fetch_args(f.library, f.ticket.task, ai_fetch_sidecar(f.ticket)), 60,
                               token);
  if (!r.ok()) return ai_fetch_failure(r.error().error);
  return ai_fetch_answer_read(r.value().json);
}

void ai_fetch_settle(AiTicketShell& shell, const AiFetch& fetch, const AiFetchAnswer& answer,
                     AiTicketEnv& env) {
  auto it = shell.runs.find(fetch.doc.string());
  // Fetches of one document share the key, so the generation tells them apart: an answer of fetch
  // 3 that comes after fetch 4 began changes nothing and shows nothing.
  if (it == shell.runs.end() || !it->second.fetching || it->second.fetch_generation != fetch.generation)
    return;
  // Copied, because erase(it) below destroys the run that holds the ticket while its task is still
  // needed for the AiClear.
  const pending::AiPending ticket = it->second.ticket;
  using K = AiFetchAnswer::Kind;
  if (answer.kind == K::Running || answer.kind == K::Failed || answer.kind == K::NameTaken) {
    if (!answer.diagnostic.empty()) env.err(answer.diagnostic);
    it->second.fetching = false;  // the fetch can be asked for again
    env.notice(answer.message);
    if (env.redraw) env.redraw();
    return;
  }
  shell.runs.erase(it);
  if (answer.kind == K::Gone) env.notice(answer.message);
  if (shell.root) {
    pending::AiClear clear;
    clear.root = *shell.root;
    clear.library = fetch.library;
    clear.task = ticket.task;
    auto queued = env.call(clear);
    if (auto* handle = std::get_if<pending::TicketQueue::ReplyHandle>(&queued)) {
      // The callback holds `env` by reference, so `env` must outlive the wait for the reply.
      env.await(*handle, [&env](std::optional<pending::OpResult> done) {
        if (auto line = ticket_result_report(kAiClearTag, done)) env.err(*line);
      });
    } else {
      // Without a reply handle the variant holds the operation itself, whose label goes into the
      // log; the result is then reported as one that never came.
      env.err("取回凭据的后台队列卡住了，这一件走降级：" +
              pending::ticket_op_label(std::get<pending::Op>(queued)));
      env.err(*ticket_result_report(kAiClearTag, std::nullopt));
    }
  }
  if (env.redraw) env.redraw();
}

}  // namespace varo_desktop
