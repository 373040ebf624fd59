// Landing converted documents in a library: the run's library, a document
// folder's item record and registration before the body is written, the
// finishing sweep that settles every landing after the run, and the
// recovery of folders left by runs that died.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "core/landing/registry.h"
#include "core/library/handle.h"

namespace varo::landing {

// The library folder results land in for the active profile, or none when
// the profile has none yet. `token_signed_in` counts a token given through
// the environment as a sign-in.
std::optional<fs::path> run_library_root(bool token_signed_in);
// What to do when there is no library to land in.
std::string no_library_message();

// Registers the document folder of `body` (already created, still without a
// body), seeds its item record, keeps the input's original as
// `original_mode` says (0 copy, 1 refer) and enters the landing in the
// registry. On failure the folder is handed back and the error passes on.
void landing_begin(const library::WriteHandle& h, const fs::path& docs, const fs::path& body,
                   const std::optional<fs::path>& input, uint8_t original_mode);

// The item record of a new landing, made with its folder's registration.
struct SeededItem;

// A document folder claimed for a new body: made under its final name, and
// registered (the registration already holding the item record's digest and
// the input) unless `registered` says that is left to `folder_seed`; its item
// record, original and landing come with `folder_seed`.
struct FolderClaim {
  fs::path docs, body;
  std::optional<fs::path> original;
  uint8_t original_mode = 0;
  std::shared_ptr<const SeededItem> seeded;
  // False: the folder is made but not yet registered (`folder_seed` does it
  // first, outside the turn that hands out names, or gives the folder back).
  bool registered = true;
};
// The claim half of `folder_allocate`: none when the body is to land flat.
// `register_later`: a folder in the day folder is only made, and registered
// by `folder_seed` (a caller holding others up while it claims).
std::optional<FolderClaim> folder_claim(const library::WriteHandle& h, const fs::path& docs,
                                        const std::string& day, const std::optional<std::string>& into,
                                        const std::string& body_name, const std::optional<fs::path>& original,
                                        uint8_t original_mode, std::ostream& err,
                                        bool register_later = false);
// Registers a claimed folder when that is still to be done, writes its item
// record, keeps the original and enters the landing. False when the
// registration or the record could not be written: the folder and its
// registration are handed back (the message printed) and the body is to land
// flat.
bool folder_seed(const library::WriteHandle& h, const FolderClaim& claim, std::ostream& err);

// Allocates a registered document folder for a new body (in the named
// library folder `into` when given and possible, else in the day folder),
// seeds its item record, keeps the original and registers the landing.
// Gives the body path, or none when the body is to land flat in `docs`
// (messages say why; the two allocation messages once per process).
std::optional<fs::path> folder_allocate(const library::WriteHandle& h, const fs::path& docs,
                                        const std::string& day, const std::optional<std::string>& into,
                                        const std::string& body_name, const std::optional<fs::path>& original,
                                        uint8_t original_mode, std::ostream& err);
// Keeps the input's original for the body: by reference, or copied into the
// document's place for originals (a re-landing keeps an identical copy and
// otherwise numbers the name: name_2, name_3, ...).
OriginalCopy original_copy_in(const library::WriteHandle& h, const fs::path& body,
                              const std::optional<fs::path>& original, uint8_t by_reference, bool relanding,
                              std::ostream& err);
// Page information of a landing, kept with its entry.
void landing_page_info_register(const fs::path& body, const std::string& page_info_json);

// Gives the allocated folder of a landing without a body back; prints what
// could not be reclaimed.
void folder_reclaim_failed(const library::WriteHandle& h, const fs::path& base, const fs::path& body,
                           std::ostream& err);
// Removes the entry and settles its folder when one was allocated for it.
void landing_release(const fs::path& body, std::ostream& err);

// Completes the item record of a landed body from its front matter (title,
// address, language) and the landing's seed; the key and dates stay. A record
// that is complete already is not written again. Failures are printed with
// `failure` (two fields: the cause, the body).
void landing_item_complete(const LandingEntry& e, const fs::path& body, std::ostream& err,
                           const char* failure = "⚠️  条目信息没能补全（{}）：{}\n");

// Settles every landing under the library root: bodies get their item
// record completed and their registration dropped; folders without a body
// keep a "not converted" item when the input failed, else are reclaimed.
// Gives the body paths whose item records were completed.
std::vector<fs::path> landings_finish(const fs::path& root, std::ostream& err);
// The same, with `beside` started on a thread of its own as the settling
// starts, so that what it can do before reading the landings (opening the
// index, choosing the folders to look at) goes on meanwhile: it calls the
// `settled` it is given, which returns once every landing has settled (or the
// settling failed), before it reads any of them.
std::vector<fs::path> landings_finish_beside(
    const fs::path& root, std::ostream& err,
    const std::function<void(const std::function<void()>& settled)>& beside);

struct RecoveryReport {
  uint64_t reclaimed = 0;
  std::vector<fs::path> left_with_subfolder;
  std::vector<fs::path> changed_elsewhere;
  // Bodies dead runs landed, with the input each came from and its item key.
  struct Landed {
    fs::path source, body;
    std::string item_key;
  };
  std::vector<Landed> landed;
};
// Reclaims the empty folders that runs which are no longer alive left
// registered, and prints the report.
RecoveryReport interrupted_landings_recover(const library::WriteHandle& h, const fs::path& docs,
                                            std::ostream& err);

}  // namespace varo::landing
