// Landing documents: a registered, dated document folder per document, the
// registration entries of landings in progress, their reclaim, and the
// originals kept beside items.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <iosfwd>
#include <optional>
#include <set>
#include <string>
#include <variant>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "core/library/handle.h"
#include "core/text/sha256.h"
#include "libs/platform/dir_handle.h"

namespace varo::library {

using varo::sha256_hex;

struct PendingEntry {
  uint32_t pid = 0;
  std::string rel;
  std::optional<std::string> seed_json;  // the seed object as JSON text
  std::optional<std::string> item_sha;
  // The input the landing converts (absolute path), so that a run after a
  // crash can find the body a dead run landed for the same input.
  std::optional<std::string> source;
  bool adopted = false;
  uint64_t finish_tries = 0;
};

fs::path pending_dir(const fs::path& docs);
fs::path registration_entry_path(const fs::path& docs, const fs::path& body);
// `durable` waits for the disk; a rewrite of an entry already on disk need
// not: a rewrite lost to a power cut only leaves the folder to be kept.
void registration_entry_write(const fs::path& entry_path, const PendingEntry& e, bool durable = true);
std::optional<PendingEntry> pending_entry_read(const fs::path& file);
// What a new landing already knows when its folder is made (the item
// record's digest, the input), written with the registration's first write.
using RegistrationFill = std::function<void(const fs::path& body, PendingEntry& e)>;
void registration_begin(const fs::path& docs, const fs::path& body, bool adopted,
                        const RegistrationFill& fill = {});
void registration_entry_remove(const LibraryWriteHandle& h, const fs::path& docs, const fs::path& body);
// The same for many landings into one `docs`, side by side; the write scope is checked once.
void registration_entries_remove(const LibraryWriteHandle& h, const fs::path& docs,
                                 const std::vector<fs::path>& bodies);

void archive_year_mark(const LibraryWriteHandle& h, const fs::path& docs, std::string_view year);
// Creates the next free "<stem>", "<stem> (2)", … folder in `parent` and
// registers it; returns (folder, body path).
std::pair<fs::path, fs::path> doc_folder_allocate(const fs::path& docs, const fs::path& parent,
                                                  std::string_view title, const RegistrationFill& fill = {});
// Body path of a new, registered document folder for a day and title.
// `register_now` false: the folder is only made; its caller registers it
// (`registration_begin`) before anything goes into it, or removes it.
fs::path doc_folder_place(const LibraryWriteHandle& h, const fs::path& docs, std::string_view date,
                          std::string_view title, const RegistrationFill& fill = {},
                          bool register_now = true);
// Within a run the next folder of a name starts after those the run took already; at its end that is
// forgotten, so a later run in the same process (the local service) reuses a name freed meanwhile.
void taken_names_forget();

struct ReclaimResult {
  bool done = false;
  std::vector<fs::path> left;
};
// For a landing into an existing folder: the images it may take back (all
// files, none older than the entry's time minus 2 s), or none when the
// listing or any entry says the folder predates it.
std::optional<std::vector<std::string>> adopted_images_to_remove(
    const std::function<std::vector<std::string>()>& list,
    const std::function<platform::EntryStat(const std::string&)>& stat, int64_t entry_secs);
// 0 settled, 1 record changed elsewhere (kept for good), 2 try again later.
int landing_settle(const LibraryWriteHandle& h, const fs::path& docs, const fs::path& body,
                   std::vector<fs::path>* left = nullptr);
// The same for the registration in `entry_path` (another process's, too).
int landing_settle_entry(const LibraryWriteHandle& h, const fs::path& docs, const fs::path& body,
                         const fs::path& entry_path, std::vector<fs::path>* left = nullptr);

// Stores a copy of an original under originals/<KEY>/ or the document's
// source/ folder, never overwriting: name, name_2, name_3… The reader is
// copied through a fixed buffer, never held whole.
fs::path original_store_unique(const LibraryWriteHandle& h, const fs::path& body, const std::string& name,
                               std::istream& reader);
fs::path original_store_unique(const LibraryWriteHandle& h, const fs::path& body, const std::string& name,
                               std::string_view bytes);
std::optional<fs::path> originals_place(const fs::path& body, const std::string& name);

bool landing_images_remove(const LibraryWriteHandle& h, const fs::path& docs, const fs::path& body,
                           const std::vector<std::string>& names, bool strict);

// Copies a source file into the originals place without replacing anything;
// with `unique` the name runs through name_2, name_3… The copy streams into
// a flushed temporary file beside the target, then takes the target's name.
// `place_known`: the originals place of `body` when the caller has it already.
fs::path original_store_file(const LibraryWriteHandle& h, const fs::path& body, const fs::path& source,
                             bool unique, const std::optional<fs::path>& place_known = std::nullopt);

Error images_place_error(const fs::path& p);
std::string requested_folder_rel(const std::string& requested);

enum class AdoptRefusal { NotAFolder, HoldsOtherThings, NoItemRecord, OtherItem, InFlight, Listing };
struct Adoptable {
  fs::path body;
  std::string rel;
};
// Whether a conversion may land in an existing item folder that holds a
// record but no body yet.
std::variant<Adoptable, AdoptRefusal> adoptable_item_folder(const fs::path& docs, const fs::path& folder,
                                                            const std::string& key);

// For an input that is itself a document folder of the library with an item
// record (a key, no conversion-failure marker): whether a conversion may land
// in it. None for any other input.
std::optional<std::variant<Adoptable, AdoptRefusal>> adoptable_item_of_path(const fs::path& docs,
                                                                            const fs::path& input);

// Registrations of landings: folders of living runs and of runs that died.
struct PendingLandings {
  std::set<fs::path> in_flight;
  std::set<fs::path> stale;
};
std::optional<fs::path> pending_body_path(const fs::path& docs, std::string_view rel);
std::optional<std::vector<std::string>> free_folder_path_ok(const fs::path& docs, std::string_view path);
PendingLandings pending_landings_scan(const fs::path& docs, int64_t now_secs = 0);

// Registrations left by runs that died, with or without a body landed: the
// registration file, what it says and the body path it names. Folders a
// living run still registers are left out.
struct StaleRegistration {
  fs::path entry_path;
  PendingEntry entry;
  fs::path body;
};
std::vector<StaleRegistration> stale_registrations(const fs::path& docs, int64_t now_secs = 0);
// Deletes one registration file below the docs folder's `.varo/pending`
// when the handle's scope allows it; errors ignored.
void registration_file_remove(const LibraryWriteHandle& h, const fs::path& docs, const fs::path& entry_path);
// Deletes the registration writes that dead runs began and never filled:
// they name no folder, so nothing else would ever take them away.
void dead_registration_writes_remove(const LibraryWriteHandle& h, const fs::path& docs);
// Removes what a dead run's unfinished writes left beside the body in its
// own document folder: its staged body ("<body>.varo.new.<pid>.*") and the
// temporary files of the body's and the record's atomic writes.
void dead_landing_leftovers_remove(const fs::path& body, uint32_t pid);

}  // namespace varo::library
