// Tidying the library into the current layout: whether it is needed, the
// plan the confirmation shows, and the run with its steps and moves. `varo`
// moves the files; the desktop starts it and reads its lines.
#pragma once

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "desktop/cli/run.h"
#include "desktop/records/answers.h"

namespace varo_desktop::shell {

std::vector<std::string> tidy_args(const std::string& library, const char* mode = nullptr);

struct TidyCheck {
  bool needed = false, unfinished = false;
  std::optional<std::string> library_id;  // names the library's notice marker
};
struct TidyPlan {
  uint64_t days = 0, originals = 0, left_alone = 0;
};
// Throw records::ReadError.
TidyCheck tidy_check_read(const std::string& answer);
TidyPlan tidy_plan_read(const std::string& answer);

// The notice that the library should be tidied comes once per library: a
// marker under the data root says it was shown before. The check's answer
// names the library; the data root may become known only later.
struct TidyNotice {
  enum class State : uint8_t { Unknown, Offer, Drawn, Never };
  std::optional<std::string> library_id;
  State state = State::Never;
};
// A new check's answer.
void tidy_notice_checked(TidyNotice& n, const TidyCheck& c);
// Whether the notice may be drawn; looks for the marker once the data root
// is known (none: not yet decided, not drawn).
bool tidy_notice_may_show(TidyNotice& n, const std::optional<std::filesystem::path>& data_root);
// The notice was drawn: the marker is written, once.
void tidy_notice_drawn(TidyNotice& n, const std::filesystem::path& data_root);

cli::Result<TidyCheck> tidy_check(const std::string& library, const cli::CancelHandle& token,
                                  const std::optional<std::filesystem::path>& program = std::nullopt);
cli::Result<TidyPlan> tidy_dry_run(const std::string& library, const cli::CancelHandle& token,
                                   const std::optional<std::filesystem::path>& program = std::nullopt);

struct TidyReport {
  uint64_t days = 0, originals = 0, stopped = 0, notes = 0, moves = 0;
  // What the tidy left untouched: each place's path and the reason.
  std::vector<std::pair<std::filesystem::path, std::string>> untouched;
};
struct TidyOutcome {
  cli::Result<TidyReport> report = cli::RunError::simple(cli::RunError::Kind::NotStarted);
  cli::Result<std::vector<records::MoveLine>> moves = cli::RunError::simple(cli::RunError::Kind::NotStarted);
  std::optional<TidyCheck> check;  // asked only after a failed run
  bool progress_seen = false;      // a step line arrived before it ended
};
// The whole tidy on a background thread; `step` follows its progress lines.
TidyOutcome tidy_run(const std::string& library, const cli::CancelHandle& token,
                     const std::shared_ptr<std::atomic<uint32_t>>& step,
                     const std::optional<std::filesystem::path>& program = std::nullopt);

struct TidyInputs {
  bool busy = false;  // work in flight, or a library move
  bool batch_open = false;
  bool unsaved = false;
};
std::optional<std::string> tidy_refusal(const TidyInputs& in);
// What the user is told when the run ended (the places left untouched
// shown relative to `home`), and the diagnostic line of a run that gave no
// report (none when it gave one).
std::string tidy_outcome_text(const TidyOutcome& o, bool stop_asked,
                              const std::optional<std::filesystem::path>& home = std::nullopt);
std::optional<std::string> tidy_outcome_diagnostic(const TidyOutcome& o);
// A dry run that failed: the library section's text and the diagnostic line.
std::string tidy_plan_failure_text(const cli::RunError& e);
std::string tidy_plan_failure_diagnostic(const cli::RunError& e);
inline constexpr const char* kTidyBusyElsewhere = "这个账号下有库正在整理或换位置，等它做完再试。";
inline constexpr const char* kTidyNotStarted = "这次没能开始整理，稍后再试。";

}  // namespace varo_desktop::shell
