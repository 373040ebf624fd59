#include "desktop/ai_tickets.h"

namespace varo_desktop {
namespace {

void settle_later(AiTicketEnv& env, std::variant<pending::TicketQueue::ReplyHandle, pending::Op> queued,
                  std::function<void(std::optional<pending::OpResult>)> settle) {
  if (auto* handle = std::get_if<pending::TicketQueue::ReplyHandle>(&queued)) {
    env.await(*handle, std::move(settle));
    return;
  }
  env.err("取回凭据的后台队列卡住了，这一件走降级：" +
          pending::ticket_op_label(std::get<pending::Op>(queued)));
  settle(std::nullopt);
}

void redraw(AiTicketEnv& env) {
  if (env.redraw) env.redraw();
}

}  // namespace

std::optional<std::string> ticket_result_report(const std::string& tag,
                                                const std::optional<pending::OpResult>& answer) {
  if (!answer) return tag + "没成：后台队列卡住了或出错";
  if (const auto* done = std::get_if<pending::Done>(&*answer); done && done->error)
    return tag + "没成：" + *done->error;
  return std::nullopt;
}

void ai_ticket_record(AiTicketShell& shell, const std::filesystem::path& doc, const AiRunAccepted& run,
                      const AiChoice& choice, uint64_t now, AiTicketEnv& env) {
  if (!shell.root || !shell.library) return;
  pending::AiPending ticket = ai_ticket_build(doc, run.task, run.output, run.charged, choice, now);
  pending::AiSave save;
  save.root = *shell.root;
  save.library = *shell.library;
  save.p = ticket;
  settle_later(env, env.call(save), [&shell, &env, ticket](std::optional<pending::OpResult> answer) {
    ai_ticket_record_settle(shell, ticket, answer, env);
  });
}

void ai_ticket_record_settle(AiTicketShell& shell, const pending::AiPending& ticket,
                             const std::optional<pending::OpResult>& answer, AiTicketEnv& env) {
  if (auto line = ticket_result_report(kAiTicketTag, answer)) {
    env.err(*line);
    env.notice(kAiTicketNotice);
  }
  // The run goes on in the cloud whether or not its ticket was kept: the
  // panel offers the fetch for as long as this desktop runs.
  AiRunState& state = shell.runs[ticket.body];
  // A fetch already under way for the document is left to finish.
  if (!state.fetching) state.ticket = ticket;
  redraw(env);
}

void ai_tickets_reload(AiTicketShell& shell, uint64_t now, AiTicketEnv& env) {
  if (!shell.root || !shell.library) return;
  uint64_t generation = ++shell.reload_generation;
  pending::AiRestore restore;
  restore.root = *shell.root;
  restore.library = *shell.library;
  restore.now = now;
  settle_later(env, env.call(restore), [&shell, &env, generation](std::optional<pending::OpResult> answer) {
    ai_tickets_reload_settle(shell, generation, answer, env);
  });
}

uint8_t lang_code_index(std::string_view code) {
  static constexpr std::string_view kCodes[] = {"zh", "en", "ja", "ko", "fr", "de", "es", "ru"};
  for (uint8_t i = 0; i < std::size(kCodes); ++i)
    if (kCodes[i] == code) return i;
  return 255;
}

bool ai_ticket_restorable(const pending::AiPending& t) {
  if (t.kind == "improve" || t.kind == "summarize") return true;
  return t.kind == "translate" && t.lang && lang_code_index(*t.lang) != 255;
}

void ai_tickets_reload_settle(AiTicketShell& shell, uint64_t generation,
                              const std::optional<pending::OpResult>& answer, AiTicketEnv& env) {
  if (generation != shell.reload_generation) return;  // a newer reload is under way
  std::vector<pending::AiPending> tickets;
  if (answer)
    if (const auto* list = std::get_if<std::vector<pending::AiPending>>(&*answer)) tickets = *list;
  // A fetch under way keeps its state; the others follow the files.
  std::map<std::string, AiRunState> runs;
  for (auto& [doc, state] : shell.runs)
    if (state.fetching) runs.emplace(doc, state);
  for (const auto& t : tickets)
    // A ticket whose result has no name to go under is not offered.
    if (ai_ticket_restorable(t) && !runs.count(t.body)) runs[t.body].ticket = t;
  shell.runs = std::move(runs);
  redraw(env);
}

void ai_fetch_start(AiTicketShell& shell, const std::filesystem::path& doc, AiTicketEnv& env) {
  uint64_t generation = ++shell.fetch_generation;
  auto it = shell.runs.find(doc.string());
  if (it == shell.runs.end() || it->second.ticket.task.empty()) return;
  if (it->second.fetching) return;  // a second click while the first fetch runs
  if (!shell.library) return;
  it->second.fetching = true;
  it->second.fetch_generation = generation;
  env.fetch(AiFetch{*shell.library, doc, it->second.ticket, generation});
  redraw(env);
}

}  // namespace varo_desktop
