// Cloud backup from the window: the periodic run (two minutes after the
// window opens, then every 30 minutes), the manual run, the stall watchdog
// that ends a run whose heartbeat stops moving, the end of a run folded
// into the window's state, the status with its generations and the switch
// of automatic backup. varo decides whether an automatic run does anything;
// the window only starts it and shows what it said.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "desktop/cli/run.h"
#include "libs/platform/clock.h"

namespace varo_desktop::upkeep {

// ---- messages ----

std::string backup_code_message(const std::optional<std::string>& code);

// ---- the periodic timer ----

// First due 120 s after the window opened, then 1800 s after each tick.
class BackupTimer {
 public:
  static constexpr std::chrono::seconds kFirst{120}, kEvery{1800};
  explicit BackupTimer(std::chrono::steady_clock::time_point opened) : next_(opened + kFirst) {}
  // True once when a tick is due; the next one is then 1800 s away.
  bool due(std::chrono::steady_clock::time_point now);
  std::chrono::steady_clock::time_point next() const { return next_; }

 private:
  std::chrono::steady_clock::time_point next_;
};

// ---- one run ----

// Written by the run, read by the watchdog and the window.
struct BackupSlots {
  std::mutex mu;
  std::optional<std::string> run_id;
  std::optional<std::pair<uint64_t, uint64_t>> progress;  // done, total
};

struct BackupRunEnd {
  enum class Kind : uint8_t { Done, Note, Failed };
  Kind kind = Kind::Done;
  std::optional<std::string> text;  // the outcome word, skipped reason or error code
  bool operator==(const BackupRunEnd&) const = default;
};

std::vector<std::string> backup_run_args(bool manual);
inline constexpr uint64_t kBackupRunSecs = 43200;
// One event line of the run (JSON text): run ids and progress go to the
// cells, results and the last error value are kept. False for a bad line.
struct BackupEvents {
  std::vector<std::string> results;        // JSON texts
  std::optional<std::string> error_value;  // the "error" member of the last error event
};
bool backup_event_take(const std::string& line, BackupEvents& ev, BackupSlots& cells);
// The end of a run from how it ended and what it printed.
BackupRunEnd backup_end_read(bool exited_ok, const BackupEvents& ev);
// Runs varo; `stderr_line` gets the diagnostic of a failed run.
BackupRunEnd backup_run_exec(bool manual, const cli::CancelHandle& token, BackupSlots& cells,
                             std::string& stderr_line,
                             const std::optional<std::filesystem::path>& program = {});

// The watchdog's checks, 30 s apart: true when the run is to be cancelled.
class StallWatch {
 public:
  // `profile` from the data folder's "active_profile" ("default" when
  // unreadable or blank); `started_ms` the run's wall-clock start.
  StallWatch(std::string profile, int64_t started_ms)
      : profile_(std::move(profile)), started_ms_(started_ms) {}
  static std::string profile_of(const std::filesystem::path& data_folder);
  // One check at wall-clock `now_ms` with the progress file's text (none
  // when unreadable) and the run id announced so far.
  bool check(int64_t now_ms, const std::optional<std::string>& progress_file,
             const std::optional<std::string>& announced_run);
  uint32_t unchanged() const { return count_; }

 private:
  std::string profile_;
  int64_t started_ms_;
  std::optional<std::string> run_id_;
  std::optional<int64_t> beat_;
  std::optional<int64_t> last_check_;
  uint32_t count_ = 0;
};
inline constexpr const char* kStallLine = "云备份这一趟不再动了，结束它，下一轮再来";

// ---- the status ----

struct BackupStatus {
  enum class Auto : uint8_t { Unknown, On, Off };
  std::optional<int64_t> last_ok_at;  // Unix seconds
  std::optional<uint64_t> used_bytes, quota_bytes;
  std::optional<std::string> usage_line;
  Auto auto_backup = Auto::Unknown;
};
BackupStatus backup_status_read(const std::string& answer);
// "2024-05-01T08:30:00Z" and its variants in Unix seconds; none otherwise.
std::optional<int64_t> backup_time_read(const std::string& text);

// ---- the window's backup state ----

struct BackupState {
  // The run in flight.
  cli::CancelHandle run_token;
  bool run_manual = false, stop_requested = false;
  std::shared_ptr<BackupSlots> cells;
  uint64_t run_generation = 0;
  std::optional<std::string> message, note;
  uint32_t auto_failures = 0;
  std::optional<std::string> auto_failure_code;
  // The status and the switch.
  std::optional<BackupStatus> status;
  bool status_failed = false;
  uint64_t status_generation = 0, status_applied_generation = 0, auto_toggled_generation = 0;
  bool auto_toggle_running = false, after_enable = false;
};

struct RunRequest {
  bool manual;
  cli::CancelHandle token;
  std::shared_ptr<BackupSlots> cells;
  uint64_t generation;
};
// None while a run is in flight or without a data folder.
std::optional<RunRequest> backup_run_start(BackupState& s, bool manual, bool data_folder_known);
// The user's stop: the run gets its grace period.
void backup_stop(BackupState& s);
// Folds the end in; the caller then refreshes the status.
void backup_run_finish(BackupState& s, const BackupRunEnd& end, bool manual);

uint64_t backup_status_refresh(BackupState& s);  // the request's generation
void backup_status_apply(BackupState& s, uint64_t generation, const cli::Result<std::string>& answer);
std::vector<std::string> backup_auto_args(bool on);
// False when refused (no status yet, unknown state, a switch in flight).
bool backup_auto_set(BackupState& s, bool on);
// The answer (JSON text), or the failure with the error object's code.
struct AutoFailure {
  std::optional<std::string> code;
};
// True when a manual run is to start (switched on by "开启并备份").
bool backup_auto_apply(BackupState& s, const cli::Result<std::string, AutoFailure>& answer);

// ---- the window's driver ----

// What the window does for backup: run the background parts and hand their
// results back through the `BackupUpkeep` methods on the window thread.
class BackupHost {
 public:
  virtual ~BackupHost() = default;
  virtual void spawn_run(const RunRequest& run) = 0;
  virtual void spawn_status(uint64_t generation) = 0;
  virtual void spawn_auto(bool on) = 0;
  virtual void changed() = 0;
  virtual void diagnostic(const std::string& line) = 0;
};

class BackupUpkeep {
 public:
  // Built when the window opens; no periodic run in safe mode.
  BackupUpkeep(BackupHost& host, platform::Clock& clock, bool safe_mode);
  void set_data_folder(std::optional<std::filesystem::path> folder) { data_folder_ = std::move(folder); }
  // Called often (every second): starts the periodic run when it is due.
  void tick();
  // The periodic run counts from now (the window has just opened).
  void timer_restart();
  void run_now();  // the backup-now and backup-retry buttons
  void stop() { backup_stop(s_); }
  void refresh_status();
  // The switch; `then_backup` for "开启并备份".
  void auto_set(bool on, bool then_backup = false);
  // The watchdog's check, every 30 s while a run is in flight.
  void stall_check();
  // Completions.
  void run_finished(uint64_t generation, const BackupRunEnd& end, const std::string& stderr_line);
  void status_finished(uint64_t generation, const cli::Result<std::string>& answer);
  void auto_finished(const cli::Result<std::string, AutoFailure>& answer);
  const BackupState& state() const { return s_; }
  BackupState& state() { return s_; }
  const BackupTimer& timer() const { return timer_; }

 private:
  void start(bool manual);
  BackupHost& host_;
  platform::Clock& clock_;
  bool safe_mode_;
  BackupTimer timer_;
  std::optional<std::filesystem::path> data_folder_;
  BackupState s_;
  std::optional<StallWatch> watch_;
};

cli::Result<std::string> backup_status_fetch(const std::optional<std::filesystem::path>& program = {});
cli::Result<std::string, AutoFailure> backup_auto_request(
    bool on, const std::optional<std::filesystem::path>& program = {});
// A JSON run that keeps the error object's code of a failure.
cli::Result<std::string, AutoFailure> backup_json_keeping_code(
    const std::vector<std::string>& args, uint64_t secs, const std::optional<std::filesystem::path>& program);

}  // namespace varo_desktop::upkeep
