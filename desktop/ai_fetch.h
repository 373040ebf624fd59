// Fetching ("取回") the result of an AI run that the cloud finished without
// the desktop: the run of `varo tasks resume` that writes it beside the
// document, what its answer means for the panel, and the settle step that
// drops the ticket once nothing more is to be fetched.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "desktop/ai_tickets.h"
#include "desktop/cli/run.h"

namespace varo_desktop {

// The file the result is written to: beside the document, named by its
// stem, "_" and the output name the ticket kept; without one, a name by
// the kind ("en" for a translation into English, "summary", "improved").
std::filesystem::path ai_fetch_sidecar(const pending::AiPending& ticket);

std::vector<std::string> ai_fetch_args(const std::filesystem::path& library, const std::string& task,
                                       const std::filesystem::path& sidecar);

struct AiFetchAnswer {
  enum class Kind : uint8_t {
    Written,  // the result is in `output`
    Running,  // the cloud has not finished yet
    Gone,     // failed, cancelled, expired or unknown in the cloud: nothing to fetch
    Failed,   // the fetch itself did not work; try again later
    // A file of the result's name is already there: nothing was written,
    // the result stays in the cloud until that file is moved.
    NameTaken
  };
  Kind kind = Kind::Failed;
  std::optional<std::filesystem::path> output;
  std::string message;                // the panel's text for every kind but Written
  std::optional<std::string> reason;  // Failed: the run's reason code
  std::string diagnostic;             // Failed: the line for standard error
};

inline constexpr const char* kAiFetchRunning = "云端还在做，稍后再点「取回」";
inline constexpr const char* kAiFetchRetry = "这次没取到，取回不另扣点数，稍后再点「取回」";
inline constexpr const char* kAiFetchOtherAccount = "这一单是在另一个账号下做的，换回原来的账号再点「取回」";
inline constexpr const char* kAiFetchUnreadable = "取回的答复读不懂";
// "那里已有同名的「name」，改名或移走后再点「取回」".
std::string ai_fetch_name_taken_text(const std::filesystem::path& output);

// The answer of a finished run (JSON text), or its failure.
AiFetchAnswer ai_fetch_answer_read(const std::string& answer);
AiFetchAnswer ai_fetch_failure(const cli::RunError& e);

// The fetch run: 60 s, on the calling thread (never the UI thread).
// `program` none: the varo beside the desktop.
AiFetchAnswer ai_fetch_run(const AiFetch& fetch, const cli::CancelHandle& token,
                           const std::optional<std::filesystem::path>& program = std::nullopt);

// Back on the UI thread: an answer of an older fetch is dropped; a fetch
// that got its result, or learnt that there is none to get, deletes the
// ticket (AiClear); a run still going, a name already taken or a failed
// fetch keeps it, and the panel's text is shown as the notice.
void ai_fetch_settle(AiTicketShell& shell, const AiFetch& fetch, const AiFetchAnswer& answer,
                     AiTicketEnv& env);

inline constexpr const char* kAiClearTag = "AI 取回凭据删掉";

}  // namespace varo_desktop
