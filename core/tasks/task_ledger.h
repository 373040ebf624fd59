// The library's record of cloud tasks whose results landed in it: which task
// produced which document, so fetching a task again points at the document
// already there. Processes take turns through a lock file; one that cannot
// get the lock leaves its entry as a pending file the next holder merges.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "libs/platform/file_lock.h"

namespace platform {
class Clock;
}

namespace varo {

struct CloudTaskEntry {
  std::string task_id;  // key "taskId"
  std::string doc;      // relative to the library root when inside it
  uint64_t at = 0;      // seconds since the Unix epoch
  bool operator==(const CloudTaskEntry&) const = default;
};
struct CloudTaskBook {
  uint32_t format = 1;
  std::vector<CloudTaskEntry> tasks;
};

// The ledger is held by another process (would block).
struct CloudLedgerBusy {
  std::string message() const;
};

class CloudTaskStore {
 public:
  CloudTaskStore(std::filesystem::path root, std::filesystem::path meta, platform::FileLock lock)
      : root_(std::move(root)), meta_(std::move(meta)), lock_(std::move(lock)) {}
  const std::filesystem::path& root() const { return root_; }
  const std::filesystem::path& meta() const { return meta_; }
  // Pending files this open renamed to ".unreadable".
  std::vector<std::filesystem::path> quarantined;

 private:
  std::filesystem::path root_, meta_;
  platform::FileLock lock_;
};

// Opens the ledger, waiting up to `wait_seconds` for the lock (0: one try;
// then the CloudLedgerBusy error), and merges pending entries.
CloudTaskStore cloud_tasks_open_wait(const std::filesystem::path& root, uint32_t wait_seconds,
                                     platform::Clock* clock = nullptr);
CloudTaskStore cloud_tasks_open(const std::filesystem::path& root);
// An empty ledger when the file does not exist.
CloudTaskBook cloud_tasks_load(const CloudTaskStore& store);
void cloud_tasks_save(const CloudTaskStore& store, CloudTaskBook book);
std::filesystem::path cloud_tasks_path(const std::filesystem::path& root);
bool cloud_tasks_present(const std::filesystem::path& root);
// Records that `doc` holds the task's result, dropping older entries of the
// task, entries older than 30 days and entries whose document is gone.
void cloud_tasks_record(const CloudTaskStore& store, const std::string& task_id,
                        const std::filesystem::path& doc, uint64_t now);
// The first entry of the task whose document exists.
std::optional<std::filesystem::path> cloud_tasks_find(const CloudTaskStore& store,
                                                      const std::string& task_id);
// Makes library moves and renames carry the ledger's document paths along.
void cloud_tasks_repath_install();
// Leaves an entry for the next holder of the lock.
void cloud_tasks_pending_write(const std::filesystem::path& root, const CloudTaskEntry& entry);

}  // namespace varo
