// Moving a Zotero library into the open library from the Import page: where
// the move stands (looking, check failed, ready, running, finished), the
// operations that move it on, the undo of the last move, and the texts the
// panel draws. Window-free: the window runs what the operations ask for
// and hands the answers back.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "desktop/cli/run.h"
#include "desktop/records/answers.h"
#include "desktop/shell/shell.h"

namespace varo_desktop::shell::migrate {

using Clock = std::chrono::steady_clock;

enum class Stage : uint8_t { Items = 0, Snapshots = 1, Index = 2 };
constexpr uint8_t kNoStage = 255;

// One "progress" line of the import.
struct Step {
  Stage stage = Stage::Items;
  uint64_t done = 0, total = 0;
};
// The record of a "progress" event (JSON text), or why it does not read.
cli::Result<Step, std::string> step_read(const std::string& event);

// The latest progress of one run, written by the run and copied by the page.
struct LiveProgress {
  std::mutex mu;
  uint64_t done = 0, total = 0;
  uint8_t stage = kNoStage;
};

// What a check learned. `attachments`: -2 no Zotero library found, -1 no
// attachment figures, 2 still being checked, else checked (bit 0: the free
// space is known).
struct ProbeResult {
  int64_t attachments = -2;
  uint64_t free_bytes = 0, copy_bytes = 0, not_here = 0, imported_before = 0;
  bool fits = true;
  records::ZoteroCounts counts;
  std::string data_dir;
  std::optional<std::string> linked_base;
  bool running = false;
  bool found() const { return attachments != -2; }
  bool checking() const { return attachments == 2; }
  bool figures() const { return attachments != -1 && attachments != 2; }
};
// The early "counts" event as a provisional result (still checking).
cli::Result<ProbeResult, std::string> head_read(const std::string& event);
// The check's one result line.
cli::Result<ProbeResult> probe_read(const std::vector<std::string>& results);

// What a migration run answered.
struct MigrateOutcome {
  uint64_t kind = 2;  // 0 stopped with entries left, 1 with web snapshots left, 2 done
  uint64_t remaining = 0;
  std::optional<std::string> batch;
  uint64_t created = 0, attachments = 0, notes = 0, collections = 0, failed = 0;
  uint64_t not_downloaded = 0, trashed_items = 0, orphans = 0;
  double elapsed = 0;
  uint64_t synced = 0, kept_local = 0, legacy_kept = 0, notes_cleared = 0, deleted = 0, trashed = 0;
  bool index_busy = false;
};
// Exactly one result line, read as the outcome.
cli::Result<MigrateOutcome> outcome_read(const std::vector<std::string>& results);

// The undo's answer: moved to the recycle bin, and kept (edited since).
struct UndoCounts {
  uint64_t undone = 0, kept = 0;
};
cli::Result<UndoCounts> undo_read(const std::string& answer);

// Command lines.
std::vector<std::string> probe_args(const std::filesystem::path& library,
                                    const std::optional<std::filesystem::path>& folder);
std::vector<std::string> run_args(const ProbeResult& from, const std::filesystem::path& library);
std::vector<std::string> undo_args(const std::filesystem::path& library, const std::string& batch,
                                   bool confirm);

// ---- the state ----

enum class Tag : uint8_t { Looking = 0, ProbeFailed = 1, Ready = 2, Running = 3, Finished = 4 };
struct Running {
  Clock::time_point start;
  uint64_t done = 0, total = 0;
  uint8_t stage = kNoStage;
  cli::CancelHandle token;
  bool stop_requested = false;
};
struct Finished {
  // 0, 1, 2 as the outcome's kind; 3 stopped before an answer; 4 failed.
  uint8_t kind = 4;
  std::string message;
  MigrateOutcome outcome;
};
struct UndoState {
  enum class Tag : uint8_t { Idle, Counting, Preview, Moving, Undone, Failed };
  Tag tag = Tag::Idle;
  cli::CancelHandle token;
  UndoCounts counts;
  std::string message;
};

// Work the window starts on a background thread, tagged with the run
// counter the answer must still match.
struct ProbeAsk {
  std::vector<std::string> args;
  cli::CancelHandle token;
  uint64_t counter = 0;
};
struct RunAsk {
  std::vector<std::string> args;
  cli::CancelHandle token;
  std::shared_ptr<LiveProgress> progress;
};
struct UndoAsk {
  std::vector<std::string> args;
  cli::CancelHandle token;
  bool confirm = false;
};

// What else holds the library, blocking a start.
struct Busy {
  bool tidy = false, move = false;
};

class Migration {
 public:
  Tag tag() const { return tag_; }
  bool copy() const { return copy_; }
  const ProbeResult& probe() const { return probe_; }
  const Running& running() const { return run_; }
  const Finished& finished() const { return fin_; }
  const UndoState& undo() const { return undo_; }
  bool panel_open() const { return panel_open_; }
  bool left_open() const { return left_open_; }
  bool probing() const { return static_cast<bool>(probe_token_); }
  bool early() const { return early_; }
  uint64_t counter() const { return counter_; }
  uint64_t runs() const { return runs_; }  // runs started so far
  const std::optional<std::filesystem::path>& picked() const { return picked_; }

  // Opening the panel; checks when nothing is known yet.
  std::optional<ProbeAsk> open(const std::optional<std::filesystem::path>& library);
  std::optional<ProbeAsk> probe(const std::optional<std::filesystem::path>& library, bool start_after);
  // The check's early counts, and its end; a check that ends with the
  // start-after flag set may start the run.
  void probe_early(uint64_t counter, const ProbeResult& r);
  struct ProbeDone {
    bool applied = false;
    std::optional<RunAsk> run;
  };
  ProbeDone probe_done(uint64_t counter, const cli::Result<ProbeResult>& r,
                       const std::optional<std::filesystem::path>& library, Busy busy, Clock::time_point now);
  // The reason "开始导入" is refused (empty: refused without a reason), or
  // none when it may start.
  std::optional<std::string> start_block(Busy busy) const;
  std::optional<RunAsk> start(const std::optional<std::filesystem::path>& library, Busy busy,
                              Clock::time_point now);
  // Copies the run's latest progress into the state.
  void progress_copy(LiveProgress& p);
  bool stop();
  // The run's answer; a run that met a running Zotero checks again.
  std::optional<ProbeAsk> run_done(const cli::Result<MigrateOutcome>& r,
                                   const std::optional<std::filesystem::path>& library);
  std::optional<ProbeAsk> resume(const std::optional<std::filesystem::path>& library);
  std::optional<ProbeAsk> pick(const std::filesystem::path& folder,
                               const std::optional<std::filesystem::path>& library);
  void leave();
  void toggle_left() { left_open_ = !left_open_; }
  // The window closes: every run still going is ended.
  void abandon();

  // The undo: counting first, then moving once the user confirms.
  std::optional<UndoAsk> undo_start(const std::optional<std::filesystem::path>& library);
  std::optional<UndoAsk> undo_confirm(const std::optional<std::filesystem::path>& library);
  void undo_cancel();
  void undo_done(bool confirm, const cli::Result<UndoCounts>& r);

 private:
  Tag tag_ = Tag::Looking;
  bool copy_ = true;
  ProbeResult probe_;
  Running run_;
  Finished fin_;
  UndoState undo_;
  uint64_t counter_ = 0, runs_ = 0;
  cli::CancelHandle probe_token_;
  bool panel_open_ = false, left_open_ = false, start_after_ = false, early_ = false;
  std::optional<std::filesystem::path> picked_;
  void drop_probe();
};

// The user's text of a failed run, by the reason code of its error line.
std::string run_failure_text(const cli::RunError& e);
std::string undo_failure_text(const cli::RunError& e, bool confirm);
// "{} 秒", "{} 分 {} 秒", "{} 小时 {} 分" of seconds rounded, negatives as 0.
std::string duration_text(double secs);

// ---- what the panel draws ----

// A line of text: colour role 0 normal, 1 secondary, 2 warning, 3 error.
struct Line {
  std::string id, text;
  uint8_t role = 0;
  int size = 12;
};
struct Button {
  std::string id, label;
  bool enabled = true, secondary = false;
};
struct PanelView {
  std::vector<Line> lines;  // the card's content
  // Labelled rows of the ready state, each value a column of lines.
  std::vector<std::pair<std::string, std::vector<Line>>> rows;
  std::optional<double> bar;          // progress fraction while running
  std::optional<std::string> reason;  // beside the action
  std::vector<Button> actions;
  // The outcome's not-imported toggle and undo, when shown: drawn at the
  // end of the lines "migrate-left-row" and "migrate-undo-row".
  std::optional<Button> left_toggle, undo_button;
};
// `home`: the user's home folder, left out of the paths shown.
// The migration in the activity drawer and the tray: while it runs, and a
// run that stopped or failed, waiting for the user, until it is dismissed
// (its key names the run, so a later run's end shows again).
inline constexpr const char* kMigrateActivityKey = "zotero-move";
std::optional<ActivityItem> migrate_activity(const Migration& m);

PanelView panel_view(const Migration& m, const std::optional<std::filesystem::path>& library,
                     const std::string& home, Busy busy, Clock::time_point now);

// ---- the runs, on a background thread ----

// Diagnostic lines (a progress line that does not read); not for the user.
using Note = std::function<void(const std::string&)>;
// `program`: the varo to run (tests name the built one); else located.
cli::Result<ProbeResult> probe_work(const ProbeAsk& ask, const std::function<void(const ProbeResult&)>& early,
                                    const Note& note,
                                    const std::optional<std::filesystem::path>& program = {});
cli::Result<MigrateOutcome> run_work(const RunAsk& ask, const Note& note,
                                     const std::optional<std::filesystem::path>& program = {});
cli::Result<UndoCounts> undo_work(const UndoAsk& ask,
                                  const std::optional<std::filesystem::path>& program = {});

}  // namespace varo_desktop::shell::migrate
