// The backup command family's work: a run, a restore, the snapshot list,
// the auto-backup switch, the status and the deletion of the cloud backup.
// Lines for the user go to the sink; failures are thrown as coded errors.
#pragma once

#include <atomic>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>

#include "libs/platform/clock.h"

namespace varo {

struct BackupIo {
  std::function<void(const std::string&)> out;  // one line of standard output
  std::function<void(const std::string&)> err;  // one line of standard error
  platform::Clock* clock = nullptr;
  // Set by the program's interrupt watch; a run ends as cancelled.
  std::atomic<bool>* stop = nullptr;
};

std::filesystem::path backup_state_dir();
std::filesystem::path backup_cache_dir(const std::string& profile);
// This computer's device identity: 16 hex digits of the seed's digest.
std::string device_host_id();
std::optional<std::string> host_id_read(const std::filesystem::path& path);

void backup_run_command(bool auto_run, bool include_local_only, bool json, const BackupIo& io);
void backup_prune_command(bool dry_run, bool auto_run, bool include_local_only, bool json,
                          const BackupIo& io);
void backup_restore_command(const std::string& into, const std::optional<std::string>& snapshot, bool json,
                            const BackupIo& io);
void backup_list_command(bool json, const BackupIo& io);
void backup_auto_command(const std::optional<bool>& value, bool json, const BackupIo& io);
void backup_status_command(bool json, const BackupIo& io);
void backup_delete_command(bool assume_yes, bool json, const BackupIo& io);

}  // namespace varo
