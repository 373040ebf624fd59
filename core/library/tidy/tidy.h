// The tidy: re-laying a library out (item records for documents without
// one, fresh keys for copied item folders, originals into originals/<KEY>/,
// flat day folders into docs/YYYY/YYYY-MM/YYYY-MM-DD) from a plan that is
// written to .varo/tidy.json before anything changes, so that a run that
// stops is finished by the next one, and kept as an archive afterwards.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/error/error.h"
#include "core/library/dir.h"
#include "core/library/edit/repath.h"
#include "core/library/handle.h"
#include "core/records/library_records.h"
#include "libs/platform/file_lock.h"

namespace varo::library {

namespace fs = std::filesystem;

using Plan = records::Plan;
using Rekey = records::Rekey;
using TidyMove = records::Move;
using TidyCard = records::Card;
using Stopped = records::Stopped;

// --- report -----------------------------------------------------------

struct TidyEntry {
  fs::path path;
  std::string reason;
  bool operator==(const TidyEntry&) const = default;
};

struct TidyReport {
  std::vector<std::string> persisted;                        // library-relative paths
  std::vector<std::pair<std::string, std::string>> rekeyed;  // item folder, new key
  std::vector<PathMove> originals_moved, days_moved;
  // Places that follow the moves: cards and bodies with the files rewritten,
  // the index and the caller's ledgers with the moved paths handed to them.
  std::vector<std::pair<std::string, uint64_t>> forwarded;
  std::set<std::string> protected_keys;
  std::vector<fs::path> removed;
  std::vector<TidyEntry> stopped, notes;
};

// --- plan and state file ----------------------------------------------

fs::path tidy_plan_file(const fs::path& root);
// None when there is no tidy.json; errors name the file and keep it.
std::optional<Plan> tidy_plan_load(const fs::path& root);
bool tidy_plan_is_sound(const Plan& plan);
void tidy_plan_check(const Plan& plan);
bool plan_is_empty(const Plan& plan);
std::string tidy_plan_to_json(const Plan& plan);
void tidy_plan_write(const LibraryWriteHandle& h, const Plan& plan);
// Keeps tidy.json as tidy-<stamp>[-N].json: a copy, or renamed away. `stamp`
// is the local time formatted %Y%m%d-%H%M%S (taken from the clock when empty).
void tidy_plan_archive(const LibraryWriteHandle& h, bool copy, std::string stamp = {});
// The sort key of an archive name: (stamp text, number).
std::pair<std::string, uint32_t> tidy_archive_key(std::string_view name);
std::vector<Plan> tidy_archives_load(const fs::path& root, bool strict);
PathMap tidy_moves_collect(const fs::path& root, const std::vector<Plan>& plans);
PathMap tidy_moves_known(const fs::path& root, const Plan& plan);
std::vector<std::pair<fs::path, fs::path>> tidy_moves_report(const fs::path& root);
// `docs` and `.varo` are still real folders.
void tidy_guard_dirs(const fs::path& root);
bool tidy_unfinished(const fs::path& root);

// --- file operations ------------------------------------------------------

std::string own_year_folder_message(std::string_view year);
std::string copy_not_folder_message(const fs::path& p);
// Nothing, or the error text.
std::optional<std::string> archive_year_record(const LibraryWriteHandle& h, const fs::path& root,
                                               std::string_view year);
// Creates (or accepts) a real folder; throws with the user text.
LibraryDir folder_create_real(const LibraryDir& parent, std::string_view name);
void library_file_copy(const LibraryDir& from, std::string_view name, const LibraryDir& to,
                       std::string_view new_name);
bool files_same_content(const fs::path& a, const fs::path& b);
void folders_prune_empty(const LibraryWriteHandle& h, const std::set<fs::path>& folders, TidyReport& report);
using RecycleAction = std::function<void(const fs::path&)>;
void recycle_each(const std::vector<fs::path>& paths, const RecycleAction& recycle, TidyReport& report);
std::optional<fs::path> item_record_present(const LibraryWriteHandle& h, const fs::path& folder);
void library_file_replace(const LibraryWriteHandle& h, const fs::path& path, std::string_view expected,
                          std::string_view content);
void varo_folder_check(const LibraryWriteHandle& h);
// The library-relative "/" form, none when the path is not below the root or
// a component is not valid text.
std::optional<std::string> library_rel_of(const fs::path& root, const fs::path& p);

// --- survey, upkeep, reclaim, apply -----------------------------------

Plan tidy_survey(const fs::path& root);

struct UpkeepMode {
  const LibraryWriteHandle* handle = nullptr;  // none: preview
  RecycleAction recycle;
};
bool item_keys_collect(const fs::path& folder, std::set<std::string>& keys, TidyReport& report);
void tidy_housekeeping(const fs::path& root, const UpkeepMode& mode, TidyReport& report);

struct PendingReclaim {
  uint64_t reclaimed = 0;
  std::vector<fs::path> kept, left;
  bool in_flight = false;  // a living conversion still lands here
};
PendingReclaim pending_reclaim(const WriteHandle& h, const fs::path& root);
std::vector<std::string> paths_sort_dedup(std::vector<std::string> paths);

using TidyProgress = std::function<void(int stage)>;
void tidy_apply(const LibraryWriteHandle& h, const fs::path& root, const Plan& plan,
                const std::vector<RepathHook>& hooks, const RecycleAction& recycle,
                const TidyProgress& progress, TidyReport& report);

// Test seam: called with a step name ("persist", "rekey", "original", "day",
// "forward", "archive") before each change; it may throw or end the process.
void set_tidy_fault_hook(std::function<void(std::string_view step)> hook);

// --- the run --------------------------------------------------------------

struct TidyRunOptions {
  std::vector<RepathHook> hooks;
  RecycleAction recycle;
  TidyProgress progress;
};
struct TidyRunResult {
  TidyReport report;
  bool done = false;  // nothing left undone
  std::vector<std::pair<fs::path, fs::path>> moves;
};
// The library checks every mode runs first: a real docs/ folder, a .varo
// that is missing or a real folder, a layout format not above 2. `run` picks
// the run's wording of the failures.
void tidy_library_check(const fs::path& root, bool run);
// Takes .varo/tidy.lock exclusively for the run.
platform::FileLock tidy_lock_take_exclusive(const fs::path& root);
TidyRunResult tidy_run(const fs::path& root, const TidyRunOptions& options);
// What a tidy would do, without the lock and without changing anything.
TidyRunResult tidy_preview(const fs::path& root);

}  // namespace varo::library
