// Results written beside an input that lies inside a library are staged
// outside the library's document folders first and placed back under the
// library's work lock (waiting a bounded time for a running tidy), or parked
// in a holding folder with a reason when that cannot be done.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

namespace platform {
class Clock;
}

namespace varo::landing {

namespace fs = std::filesystem;

struct BesideStage {
  fs::path library_root;
  fs::path staging_folder;
  fs::path marker_path;
  fs::path pending_rel;  // the part of the destination that did not exist yet
  std::shared_ptr<const fs::path> stage_root;
  bool per_doc_images = false;
};

struct PlaceFailure {
  enum class Kind : uint8_t { FolderGone, NotInLibrary, TidyUnfinished, TidyRunning, Other };
  Kind kind = Kind::Other;
  std::string message;  // Other only: the error with its causes
};

// The child `name` of `folder`, created when missing; must be a real folder.
fs::path subfolder_ensure(const fs::path& folder, const std::string& name);
// ".varo/beside" of the library; "varo-beside" in the temporary folder.
fs::path beside_library_parent(const fs::path& library_root);
fs::path beside_temp_parent();
// This process's tag in stage names: "<pid>-<nanoseconds>".
const std::string& beside_run_tag();

// Makes and registers a stage for a body bound to `dest_base`/`dest_sub`;
// gives the staged body path.
fs::path beside_stage_begin(const fs::path& staging_parent, const fs::path& library_root,
                            const fs::path& dest_base, const std::string& dest_sub,
                            const std::string& body_name, bool per_doc_images);
// Places a finished staged body (and its images) into its destination and
// gives the final path; a body that was never staged is returned as it is.
// Waits for a running tidy at most 300 s per library and run.
fs::path beside_place_body(const fs::path& body, std::ostream& err, platform::Clock* clock = nullptr);
fs::path beside_park_unplaced(const fs::path& body, const BesideStage& stage, const PlaceFailure& why,
                              std::ostream& err);
// Drops the stage of a body that will not be produced.
void beside_stage_abandon(const fs::path& body);
// Deletes abandoned stages of other processes under a staging parent.
void beside_stage_sweep(const fs::path& staging_parent);
// "beside_unplaced" / "beside_unplaced_temp" for a parked result.
std::optional<std::string> beside_unplaced_reason(const fs::path& parked);
// The bodies still staged (the end of a run abandons them).
std::vector<fs::path> beside_stages_open();

// Moves a folder without replacing anything, copying (and checking sizes)
// across volumes.
void move_dir_across(const fs::path& from, const fs::path& to);
void copy_dir_verified(const fs::path& from, const fs::path& to);
void copy_size_check(const fs::path& from, const fs::path& to);

// A stem safe inside Markdown links ("doc" when empty); replaced characters
// add "-" and 8 hexadecimal digits of the stem's SHA-256.
std::string safe_asset_stem(const fs::path& path);
// Moves the links to `names` from "images/<old>/" (or "images/") to
// "images/<new_sub>/".
std::string image_links_rehome(std::string_view body, const std::optional<std::string>& old_sub,
                               const std::string& new_sub, const std::vector<std::string>& names);

// Forgets every stage and table (tests).
void beside_reset_for_tests();

}  // namespace varo::landing
