// The cloud backup operations the user confirms: switching automatic
// backup on or off, deleting the account's cloud backup, and restoring the
// latest backup into a new folder (never into the library in use).
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <utility>

#include "desktop/upkeep/backup.h"

namespace varo_desktop::upkeep {

struct BackupAsk {
  enum class Kind : uint8_t { TurnOn, TurnOff, Delete, Restore };
  Kind kind = Kind::TurnOn;
  std::filesystem::path folder;  // Restore
};

struct RestoreRun {
  enum class Outcome : uint8_t { Going, Succeeded, Halted, Faulted };
  Outcome outcome = Outcome::Going;
  std::string fault;  // Faulted
  std::optional<std::pair<uint64_t, uint64_t>> progress;
  std::filesystem::path folder;
  cli::CancelHandle token;
  bool live = false;  // the run is in flight
  uint64_t generation = 0;
  bool stop_requested = false;
  std::shared_ptr<BackupSlots> cells;
};

struct BackupOps {
  std::optional<BackupAsk> ask;
  std::optional<std::string> ask_error;
  bool delete_running = false;
  std::optional<RestoreRun> restore;
};

// Opens a confirmation unless one is open or a restore is shown.
bool backup_ask_open(BackupOps& o, BackupState& s, BackupAsk ask);
// The automatic-backup switch asks to become `wanted` only when the status
// is read and says on or off, no switch or delete runs, and `wanted` differs
// from what the status says (a click drawn before the status changed).
bool auto_backup_switch(const BackupOps& o, const BackupState& s, bool wanted);
// Cancel is ignored while a delete runs.
void backup_ask_cancel(BackupOps& o);
enum class Confirmed : uint8_t { None, TurnOn, TurnOff, Delete, Restore };
// Carries out the open confirmation as far as the state goes; the caller
// then runs what it answers (for Restore, `o.restore` holds the run).
Confirmed backup_ask_confirm(BackupOps& o, BackupState& s);

std::vector<std::string> backup_delete_args();
std::string backup_delete_failure_text(const std::optional<std::string>& code);
cli::Result<std::string, AutoFailure> backup_delete_request(
    const std::optional<std::filesystem::path>& program = {});
void backup_delete_apply(BackupOps& o, BackupState& s, const cli::Result<std::string, AutoFailure>& answer);

struct RestoreEnd {
  enum class Kind : uint8_t { Ok, FailedWithoutCode, FailedWithCode };
  Kind kind = Kind::Ok;
  std::optional<std::string> code;
};
std::vector<std::string> restore_args(const std::filesystem::path& folder);
RestoreEnd restore_exec(const std::filesystem::path& folder, const cli::CancelHandle& token,
                        BackupSlots& cells, std::string& stderr_line,
                        const std::optional<std::filesystem::path>& program = {});
std::string restore_fault_text(const std::optional<std::string>& code);
void restore_apply(BackupOps& o, uint64_t generation, const RestoreEnd& end);
// Copies the run's progress in; true when it changed.
bool restore_progress_apply(BackupOps& o);
bool restore_stop(BackupOps& o);
bool restore_close(BackupOps& o);

}  // namespace varo_desktop::upkeep
