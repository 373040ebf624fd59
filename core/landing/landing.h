// Landing converted documents in a library: the run's library, a document
// folder's item record and registration before the body is written, the
// finishing sweep that settles every landing after the run, and the
// recovery of folders left by runs that died.
//
// The landing of one document goes through these states, in this order. The
// module is this header with commit.h (the body), folders.h (folders,
// registrations, reclaim, originals), registry.h (what the run knows of each
// landing), fingerprint.h and followups.h (the index after the run).
//
//   CLAIMED     The document folder exists under its final name
//               (docs/YYYY/YYYY-MM/YYYY-MM-DD/<title>[ (n)]), made by an
//               exclusive mkdir, so two runs never share one. Nothing is in it.
//   REGISTERED  A registration file .varo/pending/<pid>-<hash>.json names the
//               folder (its rel path), the item record's digest and the input.
//               From here on a dead run's folder is found by the next run.
//   SEEDED      item.json (written to a temporary name, then renamed), the
//               original (copied the same way under originals/<KEY>/ or
//               source/, or referred to) and the run's registry entry.
//   BODY        The converted body is staged as "<body>.varo.new.<pid>.<n>"
//               and renamed onto "<title>.md": a body is never half there.
//   SETTLED     After the run: the record is completed from the body's front
//               matter; a folder without a body keeps a "not converted"
//               record when its input failed, else is reclaimed (emptied and
//               removed). Then the run's flush group waits for every file it
//               wrote, then for each folder once, and only then are the
//               registrations removed.
//
// Invariants the states keep:
// - A registration goes only after everything its landing wrote is on the
//   disk; a power cut before that leaves it for the next run to settle.
// - Writes are flushed in groups (platform::SyncGroup): files before their
//   folders, one flush per folder per step; a new library's identity file
//   is made before the first landing, so that it joins the same step.
// - A run that died is recognised by its pid in the registration: the next
//   run reclaims its folders without a body, keeps those with one as landed
//   (so the same input updates them rather than landing twice), and removes
//   its staged bodies and temporary files.
// - Reclaiming never deletes what the landing did not make: an adopted
//   folder loses only the pictures newer than its registration, and a folder
//   whose record is set aside (.item.json.<pid>.reclaim) and cannot be put
//   back stays, with the error naming the file.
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
// The same, with `beside` handed to the shared pool as the settling starts,
// so that what it can do before reading the landings (opening the index,
// choosing the folders to look at) goes on meanwhile: it calls the `settled`
// it is given, which returns once every landing has settled (or the settling
// failed), before it reads any of them. `when_settled`, when given, is called
// on the settling thread at that moment, before `settled` returns.
std::vector<fs::path> landings_finish_beside(
    const fs::path& root, std::ostream& err,
    const std::function<void(const std::function<void()>& settled)>& beside,
    const std::function<void()>& when_settled = {});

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
