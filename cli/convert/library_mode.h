// The library side of a conversion run: which library results land in, the
// placement for it, the index updates around the landing and the settling
// of every landing after the runner.
#pragma once

#include <atomic>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "cli/grammar/cli.h"
#include "core/exec/executor.h"
#include "core/library/handle.h"
#include "core/library/index/schema.h"
#include "core/run/placement.h"

namespace platform {
class SyncGroup;
}

namespace varo::cli::convert {

// `--expect-library` named another library than the active one.
struct LibrarySwitched {
  std::filesystem::path expected, active;
  std::string message() const;
  std::string code() const { return "library_switched"; }
};

// The index of a library that holds nothing yet, opened on the shared pool while the run converts:
// making a new index's schema is the longest step of a first landing, and nothing before the
// landings settle needs it. Dropped untaken, it waits for the opening to end.
class EarlyIndex {
 public:
  explicit EarlyIndex(const std::filesystem::path& root);
  ~EarlyIndex();
  EarlyIndex(const EarlyIndex&) = delete;
  EarlyIndex& operator=(const EarlyIndex&) = delete;
  // The opened index, once (waits for it); throws what the opening threw. What the opening does with
  // time to spare goes on until `needed`, or until it is done.
  library::IndexHandle take();
  // The index is wanted now (the landings have settled): what is done with time to spare stops.
  void needed() { wanted_->store(true); }

 private:
  // Set once the index is waited for: what the opening does only with time to spare stops.
  std::shared_ptr<std::atomic<bool>> wanted_;
  Executor::Task<library::IndexHandle> task_;
  bool taken_ = false;
};

struct LibraryRun {
  std::filesystem::path root;
  std::filesystem::path docs;
  library::WriteHandle handle;
  // The run's landings wait for the disk together, in steps, not file by file.
  std::shared_ptr<platform::SyncGroup> sync;
  // Set for a library that holds no document yet: its index, made beside the conversions.
  std::shared_ptr<EarlyIndex> early_index;
  // The documents folder held nothing when the library was opened and the recovery of dead runs'
  // landings changed nothing there: the run's look-ups need not look again.
  bool docs_held_nothing = false;
};

// The run's placement: `-o`/`--beside` as given; otherwise the active
// profile's library (opened, with interrupted landings recovered), or beside
// the inputs when the profile has no library. `library` is set in library mode.
Placement run_placement(const Cli& cli, bool batch, bool token_signed_in,
                        const std::vector<std::string>& inputs, std::optional<LibraryRun>& library,
                        std::ostream& err);

// Brings the library's index up to date; a failure is only reported.
void library_index_refresh(const std::filesystem::path& root, std::ostream& err);
// The same, keeping the index open for the run's other look-ups before its
// first result; none when it could not be brought up to date.
std::optional<library::IndexHandle> library_index_refresh_open(const std::filesystem::path& root,
                                                               std::ostream& err);

// Library items the run's results update in place instead of landing anew:
// pages by their address, downloaded documents by their file.
void held_items_place(Placement& placement, const std::map<std::string, ItemTarget>& pages,
                      const std::map<std::filesystem::path, ItemTarget>& files);

// Inputs whose earlier conversion into this library failed: each fills the
// one item it belongs to (by being its kept original, or by the same bytes).
// `index`: the library's index already open and current (else it is opened).
void failed_items_place(Placement& placement, const std::filesystem::path& root,
                        const std::vector<std::filesystem::path>& sources,
                        library::IndexHandle* index = nullptr);

// An original file named for one library entry, in the absolute, canonical
// form the entry's rules compare; none when its path cannot be recognised
// (not text, or not resolvable to a file), after the warning that it is
// taken in as a new entry instead.
std::optional<std::filesystem::path> named_original_recognise(const std::filesystem::path& source,
                                                              std::ostream& err);

// `--retry-entry`: the run's one input may land only in this entry of the
// library (given by its folder or its body) when the entry has no body yet;
// an entry with a body gets a new copy, as the reconvert command expects.
// Refuses an entry outside the library or without an item record. An input
// file whose path cannot be recognised is taken in as a new entry (warned
// on `err`); a web address keeps its own rules.
void retry_entry_place(Placement& placement, const LibraryRun& library, const std::string& entry,
                       const std::vector<std::filesystem::path>& sources, std::ostream& err);

// After the runner: settles the landings and updates the index for them.
void library_run_finish(const LibraryRun& library, std::ostream& err);

}  // namespace varo::cli::convert
