// Bringing a library's index in line with its folder, in batches.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/library/index/schema.h"

namespace platform {
class Clock;
class FileLock;
}  // namespace platform

namespace varo::library {

// The outputs the ledger lines in `lines` name; a line the ledger's reader refuses (one cut short)
// names none.
std::vector<std::filesystem::path> ledger_outputs(std::string_view lines);

struct IndexSyncSummary {
  std::vector<std::string> unreadable_docs;
  std::vector<std::string> unreadable_notes;
  uint64_t found = 0;
  uint64_t written = 0;
  uint64_t removed = 0;
  int64_t revision = 0;
  bool changed = false;
};

struct IndexSyncResult {
  bool busy = false;  // another process holds or rebuilt the index: try again
  IndexSyncSummary summary;
};

using SyncProgress = std::function<void(uint64_t done, uint64_t total)>;

inline constexpr size_t kSyncBatch = 500;

IndexSyncResult index_sync(IndexHandle& h, bool full_rebuild, const SyncProgress& progress = {},
                           platform::Clock* clock = nullptr);
// Calls index_sync up to 25 times, 200 ms apart, while it answers busy.
IndexSyncSummary index_sync_retrying(IndexHandle& h, const SyncProgress& progress = {},
                                     platform::Clock* clock = nullptr);

// The sync after a run: only the folders below docs named in `touched`, and
// the folders directly inside docs whose modification stamp moved since the
// last sync (new and vanished ones included). Falls back to index_sync when the index
// cannot vouch for the rest: it is incomplete, a re-read is pending,
// something was unreadable, or the files lying directly in docs changed.
// Edits in place further down that no folder stamp shows wait for the next
// whole sync. `before_walk`, when given, is called once the index is open
// and before any folder is read: it may wait for the writes the update is to
// see, while the opening and the choice of folders go on.
IndexSyncResult index_sync_touched(IndexHandle& h, const std::vector<std::string>& touched,
                                   const SyncProgress& progress = {}, platform::Clock* clock = nullptr,
                                   const std::function<void()>& before_walk = {});
IndexSyncSummary index_sync_touched_retrying(IndexHandle& h, const std::vector<std::string>& touched,
                                             const SyncProgress& progress = {},
                                             platform::Clock* clock = nullptr,
                                             const std::function<void()>& before_walk = {});
// The folders below docs holding `paths` (paths inside the library at
// `root`), "/" separated; none for files directly in docs or outside it.
std::vector<std::string> touched_folders(const fs::path& root, const std::vector<fs::path>& paths);

// The index's writer lock, tried for up to 200 ms; none while another
// process holds it.
std::optional<platform::FileLock> index_writer_lock(const fs::path& lock_path, platform::Clock& clock);

// Prepares the statements a sync that writes rows uses (kept with the connection): an index
// opened ahead of a sync (beside a conversion) then parses none of them on the sync's path.
// Stops between statements once `enough` says so (the sync is waiting to start).
void index_sync_prepare(Db& db, const std::function<bool()>& enough = {});

void fts_tune(Db& db, bool bulk);
void fts_finish(Db& db);

// Fault points for tests: called with a step name; throwing stops the sync
// there as a crash would.
void set_sync_fault_hook(std::function<void(std::string_view step)> hook);

}  // namespace varo::library
