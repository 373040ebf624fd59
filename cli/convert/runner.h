// The convert batch runner: inputs sorted into groups by stage, each group
// resumed from the batch ledger and run on its lane, results folded.
#pragma once

#include <atomic>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "cli/convert/input_kind.h"
#include "cli/convert/retry.h"
#include "cli/dispatch/engine_choice.h"
#include "cli/grammar/cli.h"
#include "core/run/placement.h"

namespace platform {
class Clock;
}

namespace varo {
class Error;
}

namespace varo::cli {
class RunEvents;
}

namespace varo::cli::convert {

struct PreparedInput {
  std::string text;  // as the user wrote it
  std::filesystem::path path;
  InputKind kind;
  std::string stage;  // "convert.document" …
  uint64_t size = 0;
  EngineDecision engine = EngineDecision::None;  // who does its AI work
};

struct RunnerRequest {
  std::vector<PreparedInput> unbilled;
  std::vector<PreparedInput> billed;
  // Inputs as the user wrote them, by input path (a downloaded document maps
  // to its web address).
  std::map<std::string, std::string> labels;
  // Downsized copies of PDFs too large for the cloud, by input path.
  std::map<std::string, std::filesystem::path> substitutes;
  EngineContext engine_context;
  std::vector<PreparedInput> metered;  // inputs that use metered cloud work
  EngineChoice engine = EngineChoice::None;
  const Cli* cli = nullptr;
  Placement* placement = nullptr;              // shared by the run
  std::vector<std::filesystem::path> outputs;  // filled by the runner
  RunEvents* events = nullptr;
  bool colors = false;               // marks on standard error take colours
  bool err_terminal = false;         // standard error is a terminal (spinners)
  platform::Clock* clock = nullptr;  // waits between attempts
  uint64_t cpu = 0;                  // 0 = ask the system
  // Where the confirmation of metered work asks; none: nobody can be asked.
  std::optional<QuestionIo> io;
};

// The display label of an input: as the user wrote it, else the input.
std::string input_display(const RunnerRequest& req, const std::string& input);

// The text of an input's failure line in a batch: the input, the error's
// message and the reason of an I/O failure.
std::string failure_line_text(const std::string& input, const Error& e);

// The spinner's text while a PDF is read: the pages read and to read.
std::string pdf_progress_text(uint64_t done, uint64_t total);

// Converts every input; throws varo::Error for the run's failure.
void convert_runner(RunnerRequest& req);

// The web-fetch usage notice: returns when it is accepted (`yes` accepts it
// without asking), throws the refusal. Without a check installed there is
// no notice to accept.
using WebNoticeCheck = std::function<void(bool yes)>;
void set_web_notice_check(WebNoticeCheck check);
// Runs the installed notice check (nothing when none is installed); throws
// its refusal.
void web_notice_run(bool yes);

// The confirmation of metered media work: true to go on, false when the
// user declined; throws when nobody can be asked. Replaces the built-in
// confirmation (metered_work_confirm) while installed.
using MeteredConfirmation = std::function<bool(const RunnerRequest& req)>;
void set_metered_confirmation(MeteredConfirmation confirm);

// The parameter signature of a group (a ledger record applies only under it).
std::string run_params_signature(const Cli& cli, const std::string& kind);

}  // namespace varo::cli::convert
