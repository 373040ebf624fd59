// Moving and renaming inside a library's documents folder as one journalled
// operation: the journal in .varo/repath.json is written before the first
// change, so a run that stops half-way is finished (committed) or undone
// (not committed) by the next mover. Card and topic `sources:` lines and
// body `source_file:` lines that name moved paths follow the move.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/library/handle.h"
#include "libs/platform/file_lock.h"

namespace varo::library {

namespace fs = std::filesystem;

struct PathMove {
  std::string from, to;  // library-relative, "/"-joined
  bool operator==(const PathMove&) const = default;
};

struct CreatedFile {
  std::string rel, body;
  bool operator==(const CreatedFile&) const = default;
};

struct FileEdit {
  std::string rel, before, after;
  bool operator==(const FileEdit&) const = default;
};

struct Forwarded {
  bool ledger = false;
  uint64_t hooks = 0;
  bool operator==(const Forwarded&) const = default;
};

struct Journal {
  uint32_t format = 1;
  bool committed = false;
  std::optional<Forwarded> forwarded;
  bool created_done = false;
  std::vector<PathMove> renames;
  std::vector<PathMove> map;
  std::vector<CreatedFile> created;
  std::vector<std::optional<std::pair<uint64_t, uint64_t>>> ids;
  std::vector<std::string> made;
  std::vector<FileEdit> files;
  bool operator==(const Journal&) const = default;
};

std::string journal_render(const Journal& j);
// Throws on text that is not a journal.
Journal journal_parse(std::string_view text);

// Old to new library-relative paths, matched by whole components.
class PathMap {
 public:
  static PathMap build(const std::vector<PathMove>& moves);
  static PathMap of_journal(const Journal& j);
  static PathMap reverse_of_journal(const Journal& j);
  std::optional<std::string> map(std::string_view path) const;
  // An absolute path below `base`, mapped and joined back onto it.
  std::optional<fs::path> map_abs(const fs::path& base, const fs::path& path) const;
  // A body's `source_file` value: an absolute path under the library's docs
  // (as `root` or its canonical spelling `canon`) or a library-relative one.
  std::optional<std::string> map_source_value(const fs::path& root, const fs::path& canon,
                                              const std::string& value) const;
  const std::vector<PathMove>& pairs() const { return pairs_; }
  bool empty() const { return pairs_.empty(); }

 private:
  std::vector<PathMove> pairs_;
  std::map<std::string, size_t, std::less<>> index_;
};

struct RepathHook {
  std::string name;
  std::function<void(const fs::path& root, const PathMap& map)> forward;
};

struct RepathProgress {
  uint64_t created = 0, made = 0, renames = 0, files = 0, hooks = 0;
  bool ledger = false;
};

// The path ledgers the library commands keep following moves: the batch
// resume ledger, the partial-output ledger and the list-fetch resume ledger.
// Also every hook registered by the modules that keep ledgers of their own.
std::vector<RepathHook> library_ledger_hooks();
// Adds a hook to the library's list once (by name), at program start.
void repath_hook_register(RepathHook hook);

class Db;
// Moves the "recently opened" rows of an index along with (old, new) paths
// relative to docs; whether rows changed. Refuses an index that belongs to
// another place or library.
bool opens_forward(Db& db, const fs::path& root, const std::string& library_id,
                   const std::vector<std::pair<std::string, std::string>>& pairs);

platform::FileLock repath_lock(const fs::path& root);
void journal_write(const LibraryWriteHandle& h, const Journal& j);
void journal_delete(const LibraryWriteHandle& h);
void repath_forward(const fs::path& root, const Journal& j, const std::vector<RepathHook>& hooks,
                    RepathProgress& progress);
void repath_rollback(const fs::path& root, const Journal& j, const std::vector<RepathHook>& hooks,
                     const RepathProgress& progress, bool from_journal);
// Finishes or undoes a journal left behind; the caller holds the lock.
void repath_recover(const LibraryWriteHandle& h, const std::vector<RepathHook>& hooks);

// Finishes or undoes a move that a killed process left behind, with the
// library commands' ledgers, unless a tidy runs or is unfinished (the tidy
// resumes it then) or another mover is at work. Whether a journal was
// resolved.
bool repath_resume_interrupted(const fs::path& root);

struct RepathWarning {
  fs::path path;
  std::string message;
};
struct RepathResult {
  std::vector<RepathWarning> warnings;
  uint64_t edits = 0;
};
RepathResult repath_run(const LibraryWriteHandle& h, const std::vector<std::pair<fs::path, fs::path>>& pairs,
                        const std::vector<std::pair<fs::path, std::string>>& created,
                        const std::vector<RepathHook>& hooks);

// Knowledge-note files (cards at any depth, topic `_index.md`) and the
// places that could not be read.
std::pair<std::vector<fs::path>, std::vector<fs::path>> notes_scan(const fs::path& root);

// Front-matter lines as moves rewrite them: single lines replaced in place.
std::optional<std::string> fm_source_file_read(std::string_view text);
std::optional<std::string> fm_source_file_set(std::string_view text, std::string_view value);
// None: a layout these edits do not recognise.
std::optional<std::vector<std::string>> fm_sources_read(std::string_view text);
enum class SourcesRewrite { Changed, NoChange, Unrecognised };
SourcesRewrite fm_sources_rewrite(std::string_view text, const PathMap& map, std::string& out);
std::string quote_yaml_value(std::string_view text);

// Test seam: called at each step of a move ("journal", "created", "made",
// "rename", "files", "commit", "forward", "delete"); it may throw.
void set_repath_fault_hook(std::function<void(std::string_view step)> hook);

}  // namespace varo::library
