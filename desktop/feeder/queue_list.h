// The saved queue's files: writing one list whole, reading the list of a
// library folder at start, setting an unreadable list aside, and carrying a
// list over after the library moved, so the queue a user left survives a
// library move, a crash and a broken file.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "desktop/records/feeder_list.h"

namespace varo_desktop::feeder {

// The library the Feeder works for: its folder as held, the folder an
// entry's destination folder is relative to, and its identity when known.
struct LibraryPlace {
  std::filesystem::path folder, folders_base;
  std::optional<std::string> id;
};

// Where lines go that the user does not see (standard error by default).
using DiagSink = std::function<void(const std::string&)>;
DiagSink stderr_sink();

// The same place: canonical forms when both resolve, else the paths as
// given, component by component ("/" and "\" alike).
bool paths_same(const std::filesystem::path& a, const std::filesystem::path& b);
// Nanosecond stamps that strictly increase within the process.
uint64_t stamp_next();

// Writes one list whole (temporary file beside it, flushed, renamed over
// it); the error text, none on success. The old list stays on failure.
std::optional<std::string> queue_list_write(const std::filesystem::path& path,
                                            const records::FeederList& list);
// A list of the place with a fresh stamp.
std::optional<std::string> queue_list_record(const std::filesystem::path& path, const LibraryPlace& place,
                                             const std::vector<records::SavedEntry>& items);

// Saves of the queue run in the background, one at a time across the
// process; a save whose snapshot is older than one already written to the
// same list is skipped. Each save takes the next number.
uint64_t save_sequence_next();
enum class SaveOutcome : uint8_t { Written, Skipped, Failed };
// A failed write is told to `diag` as "投料台列表没存上：…", its text also
// in `error`.
SaveOutcome queue_list_save(const std::filesystem::path& list, const LibraryPlace& place,
                            const std::vector<records::SavedEntry>& items, uint64_t seq, const DiagSink& diag,
                            std::string* error = nullptr);

// Another location's list file: named like a list, not our own.
bool feeder_list_file_candidate(const std::filesystem::path& own, const std::filesystem::path& entry);
// The list in `file` when it is one to take over: format 1, not marked as
// moved away, of the same library id, kept for another folder than
// `current_library`, and written after `after` when that is given.
std::optional<records::FeederList> feeder_list_take_over(const std::string& library_id,
                                                         const std::filesystem::path& current_library,
                                                         std::optional<uint64_t> after,
                                                         const std::filesystem::path& file);

struct QueueListLoad {
  std::filesystem::path list;
  std::vector<records::SavedEntry> items;
};
// The list of the place, with a list the library left at an earlier folder
// merged in. None: leave the list alone (and do not save) for this run.
// Never throws; what goes wrong is told to `diag`.
std::optional<QueueListLoad> queue_list_load(const std::filesystem::path& data_root,
                                             const LibraryPlace& place, const DiagSink& diag = stderr_sink());

// ---- the library's tidy moves ----

using PathMove = std::pair<std::filesystem::path, std::filesystem::path>;
// The library's ".varo" holds a tidy record ("tidy.json" or "tidy-*.json").
bool tidy_record_present(const std::filesystem::path& library);
// The new path of the first move whose old path is the path or holds it.
std::optional<std::filesystem::path> tidy_remap_path(const std::filesystem::path& p,
                                                     const std::vector<PathMove>& moves);
// A destination folder relative to `base`, moved: the new relative text.
std::optional<std::string> tidy_remap_into(const std::string& into, const std::filesystem::path& base,
                                           const std::vector<PathMove>& moves);

}  // namespace varo_desktop::feeder
