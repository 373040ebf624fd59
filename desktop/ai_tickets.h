// The shell's steps around AI-run tickets: recording the ticket of a run
// the cloud carries on without the desktop, reloading a library's tickets,
// and starting the fetch ("取回") of one document's result. They run on the
// UI thread and only hand requests to the ticket worker; the follow-ups
// come back through `AiTicketEnv::await`; the shell owns both the state
// and the environment, so they outlive every follow-up.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "desktop/ai_runs.h"
#include "desktop/pending.h"

namespace varo_desktop {

// One document's AI run as the panel shows it.
struct AiRunState {
  pending::AiPending ticket;
  bool fetching = false;
  uint64_t fetch_generation = 0;
};

struct AiTicketShell {
  std::optional<std::filesystem::path> root;     // the data root
  std::optional<std::filesystem::path> library;  // the open library
  std::map<std::string, AiRunState> runs;        // by document path
  uint64_t reload_generation = 0;
  uint64_t fetch_generation = 0;
};

// One fetch as started: the library it was started in, whatever the shell
// opens meanwhile, and the generation its answer must still match.
struct AiFetch {
  std::filesystem::path library, doc;
  pending::AiPending ticket;
  uint64_t generation = 0;
};

struct AiTicketEnv {
  // The ticket queue: a reply handle when queued, the request back when
  // refused.
  std::function<std::variant<pending::TicketQueue::ReplyHandle, pending::Op>(pending::Op)> call;
  // Waits for the reply off the UI thread, then runs the follow-up on it
  // (none: no answer came).
  std::function<void(pending::TicketQueue::ReplyHandle,
                     std::function<void(std::optional<pending::OpResult>)>)>
      await;
  std::function<void(const std::string&)> err;     // a line on standard error
  std::function<void(const std::string&)> notice;  // the shell's notice
  std::function<void(const AiFetch&)> fetch;       // starts the fetch task
  std::function<void()> redraw;
};

// What the cloud answered when it took the run on.
struct AiRunAccepted {
  std::string task;
  std::filesystem::path output;
  bool charged = false;
};

inline constexpr const char* kAiTicketTag = "AI 取回凭据记下（关掉 varo 后就取不回了）";
inline constexpr const char* kAiTicketNotice = "这一单的取回记录没存下来，关掉 varo 之前先点「取回」";

// "{tag}没成：{error}" for an error answer, "{tag}没成：后台队列卡住了或出错"
// without an answer; none for a success.
std::optional<std::string> ticket_result_report(const std::string& tag,
                                                const std::optional<pending::OpResult>& answer);

void ai_ticket_record(AiTicketShell& shell, const std::filesystem::path& doc, const AiRunAccepted& run,
                      const AiChoice& choice, uint64_t now, AiTicketEnv& env);
void ai_ticket_record_settle(AiTicketShell& shell, const pending::AiPending& ticket,
                             const std::optional<pending::OpResult>& answer, AiTicketEnv& env);

void ai_tickets_reload(AiTicketShell& shell, uint64_t now, AiTicketEnv& env);
// The index of a two-letter target language a ticket may carry ("zh" 0,
// "en" 1, "ja" 2, "ko" 3, "fr" 4, "de" 5, "es" 6, "ru" 7); 255 for any other.
uint8_t lang_code_index(std::string_view code);
// Whether a read ticket can come back as a result to fetch: an improvement,
// a summary, or a translation into a language of that table.
bool ai_ticket_restorable(const pending::AiPending& t);
void ai_tickets_reload_settle(AiTicketShell& shell, uint64_t generation,
                              const std::optional<pending::OpResult>& answer, AiTicketEnv& env);

void ai_fetch_start(AiTicketShell& shell, const std::filesystem::path& doc, AiTicketEnv& env);

}  // namespace varo_desktop
