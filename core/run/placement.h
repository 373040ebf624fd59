// Where a run's results go (library, output folder, output file or beside
// the input), decided once per run, and the claimed, never-colliding output
// path of every result.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <ostream>
#include <set>
#include <string>
#include <utility>
#include <vector>

namespace platform {
class SyncGroup;
}

namespace varo {
namespace library {
class LibraryWriteHandle;
}

// An existing library item a result may go into.
struct ItemTarget {
  std::filesystem::path item_path;
  std::string item_key;
  std::optional<std::string> baseline_fp;
};

// What is known about a named target that holds only bibliographic data:
// its item path and, when known, why importing into it fails.
struct NamedTargetInfo {
  std::filesystem::path item_path;
  std::optional<std::string> reason;
};

struct Placement {
  std::string today_folder;
  std::vector<std::filesystem::path> scan_roots;
  std::string run_stamp;
  std::optional<std::filesystem::path> output_root;
  std::optional<std::string> into_folder;
  // Filled before conversions start, read-only afterwards. Library items
  // that already hold a web address; the item the user named for a source
  // (as given); items whose earlier conversion of a source failed, what is
  // known of named items that hold only bibliographic data, and the sources
  // whose landings are marked (these three by `placement_source_key`).
  std::shared_ptr<const std::map<std::string, ItemTarget>> web_targets;
  std::shared_ptr<const std::map<std::filesystem::path, ItemTarget>> named_targets;
  std::shared_ptr<const std::map<std::filesystem::path, ItemTarget>> failed_items;
  std::shared_ptr<const std::map<std::filesystem::path, NamedTargetInfo>> named_target_info;
  std::shared_ptr<const std::set<std::filesystem::path>> marked_sources;
  // The one library entry this run may land in (the desktop's retry of an
  // entry): a result that cannot go into it fails rather than becoming a
  // new entry.
  std::optional<std::filesystem::path> only_entry;
  // The opened library (its shared tidy lock held while any copy lives).
  std::shared_ptr<library::LibraryWriteHandle> library;
  uint64_t placement_id = 0;
  bool dir_mode = false;
  bool library_mode = false;
  uint8_t original_mode = 0;  // 0 copy the original, 1 refer to it
  bool batch = false;
  // A batch's outputs and its ledger lines reach the disk in steps of many
  // files instead of one flush each (see placement_writes_settle).
  std::shared_ptr<platform::SyncGroup> writes;
};

// Library mode for the library's documents folder (created when missing;
// refused when it is a link or not a folder).
Placement placement_for_library(bool batch, const std::filesystem::path& docs, uint8_t original_mode);
// Output folder, output file or beside mode.
Placement placement_for_output(bool batch, const std::optional<std::filesystem::path>& output);
// Applies --into (already normalised); needs a library placement.
Placement placement_set_into(Placement placement, const std::optional<std::string>& into,
                             std::vector<std::filesystem::path> scan_roots);
// Checks and normalises an --into text ("/a/b/" gives "a/b").
std::string into_folder_normalise(const std::string& text);

// Waits until everything the placement's batch wrote is on the disk; says on
// `err` what could not be flushed. Nothing to do for a placement without a
// group of its own.
void placement_writes_settle(const Placement& p, std::ostream& err);

std::optional<std::filesystem::path> placement_output_dir(const Placement& p);
std::optional<std::filesystem::path> placement_batch_dir(const Placement& p);
std::optional<std::filesystem::path> placement_output_file(const Placement& p);
std::optional<std::filesystem::path> placement_library(const Placement& p);
// The documents folder and the library handle when results land in an open
// library.
std::optional<std::pair<std::filesystem::path, std::shared_ptr<library::LibraryWriteHandle>>>
placement_library_open(const Placement& p);
bool placement_per_doc_images(const Placement& p, const std::filesystem::path& output);

// YYYYMMDD_HHMMSS at UTC+8 whatever the machine's zone.
std::string stamp_utc8();
std::string stamp_utc8_at(std::chrono::system_clock::time_point t);
std::optional<std::filesystem::path> library_root_above_docs(const std::filesystem::path& p);
std::optional<std::filesystem::path> library_root_containing(const std::filesystem::path& p);

// A file-name stem safe on every supported platform.
std::string safe_file_stem(const std::string& stem);

struct ResolveRequest {
  const Placement* placement = nullptr;
  std::filesystem::path input;
  std::string suffix;  // page selection, e.g. "-p1-10_12"
  std::optional<std::filesystem::path> source;
};

// How sources are keyed in `failed_items`, `named_target_info`,
// `marked_sources` and the earlier library copies: made absolute lexically
// against the working folder, no links resolved.
std::filesystem::path placement_source_key(const std::filesystem::path& source);

// The path a result is written to: claimed for this run, so that no two
// results collide and nothing that exists is overwritten except an unedited
// library copy updated in place. In library mode it may be the body of an
// existing item (one the user named, one whose earlier conversion failed, or
// the copy an earlier run landed); notes on why a result went elsewhere are
// printed or kept with the new document's landing. The same input gets the
// same path in every attempt of one retry scope. Never fails: a result that
// has nowhere to go gets a path that cannot be written.
std::filesystem::path output_path_resolve(const ResolveRequest& request);

// What a planned output still has to do outside the caller's turn.
struct OutputPending;
// An output path as far as its name is decided: a new library document's
// folder is made under its final name, its registration (unless made with
// the folder), item record and original not yet made; `path` is empty when
// the result is to land flat.
struct PlannedOutput {
  std::filesystem::path path;
  std::shared_ptr<OutputPending> pending;  // none: `path` is final
};
// The part of `output_path_resolve` that decides the name; a batch runs it in
// input order, one input at a time.
PlannedOutput output_path_plan(const ResolveRequest& request);
// The rest, which may run side by side: a new document folder gets its item
// record and original. When that fails (the folder and its registration go
// back) or no folder could be made, the result lands flat in the library
// under a name claimed once `flat_turn` returns, so that flat names, too, are
// given in the order the plans were made.
std::filesystem::path output_path_finish(const ResolveRequest& request, PlannedOutput planned,
                                         const std::function<void()>& flat_turn = {});
std::filesystem::path output_path_for_source(const Placement& p, const std::filesystem::path& input);
// The body of the library item that already holds `url`, or else a new
// result as for an input without a source; the result's landing is marked.
std::filesystem::path output_path_for_web(const Placement& p, const std::string& url,
                                          const std::filesystem::path& input);

// The body a result goes to inside an existing library item, or none with
// the reason (when there is one). Needs an open library.
struct ItemLanding {
  std::optional<std::filesystem::path> body;
  std::optional<std::string> note;
};
ItemLanding item_target_land(const Placement& p, const ItemTarget& target,
                             const std::optional<std::filesystem::path>& source);
// The target of a library entry: an unedited body with its fingerprint, or
// the item folder when the entry has no body; none for an edited body or one
// whose state is unknown.
std::optional<ItemTarget> item_target_from_entry(const std::filesystem::path& folder, const std::string& key,
                                                 const std::optional<std::filesystem::path>& body);
// The path itself when free, else "<stem>_<stamp>.<ext>", then
// "<stem>_<stamp>_<n>.<ext>"; claims what it gives.
std::filesystem::path output_path_claim(const std::filesystem::path& path);
bool output_path_free(const std::filesystem::path& path);
// A result that took back an earlier name holds that name's claim instead
// of its own.
void output_claim_swap(const std::filesystem::path& from, const std::filesystem::path& to);
// Undoes a planned output of an input that failed or was skipped: its retry
// memo entries, its claim, its in-place mark and its beside stage. A library
// landing planned for it stays registered, because the input's failure is
// recorded only after the converter gave up: the finishing sweep then keeps
// the item marked as not converted, or hands the folder back. An earlier
// forgotten landing of the same input (an earlier attempt) is handed back
// now, so that one failed input leaves one marked item.
void planned_output_forget(const std::filesystem::path& path);
// Hands back the forgotten landings that no finishing sweep settled (their
// command ended before it); the end of every run calls it.
void forgotten_landings_release(std::ostream& err);
// Clears the claims (tests).
void output_claims_reset_for_tests();

// The word that names where a run's results go in its messages: "库" when
// they land in a library, else "输出目录".
std::string output_place_label(const Placement& placement);

// The library folder a converted document of `input` lands in, with the
// placement's open library: the library's documents folder in library mode;
// otherwise the "docs" folder of the library that holds the input. None
// whenever the placement holds no open library.
struct LibraryLanding {
  std::filesystem::path folder;
  std::shared_ptr<library::LibraryWriteHandle> library;
};
std::optional<LibraryLanding> library_landing(const Placement& placement, const std::filesystem::path& input);

}  // namespace varo
