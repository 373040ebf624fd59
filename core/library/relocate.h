// Moving a whole library folder to another place: the survey of what will be
// copied, the marks of a staging copy, and the small checks around them.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "core/error/error.h"
#include "core/error/library_kinds.h"

namespace varo::library {

namespace fs = std::filesystem;

// One folder or file of a library as the survey lists it.
struct SurveyEntry {
  std::string rel;  // below the library root, "/"-separated
  bool folder = false;
  uint64_t size = 0;                // files only
  std::optional<int64_t> mtime_ns;  // files only: last write, ns since 1970
  bool operator==(const SurveyEntry&) const = default;
};

// Name of the marker inside a staging folder, holding the run's token.
inline constexpr const char* kMovingMarker = ".varo-moving";
// Names of the staging folder and of the write probe beside the target.
inline constexpr const char* kMovingPrefix = ".varo-moving-";
inline constexpr const char* kProbePrefix = ".varo-probe-";

Error relocate_error(RelocateError::Variant v, const fs::path& path = {});

// Every folder and file below `root`, sorted by path (a folder before what
// it holds). Skips ".DS_Store" files anywhere and the marker file at the top
// level. Refuses links (Symlink), entries that are neither file nor folder
// (Special) and a folder holding ".varo/library.json" (HoldsLibrary); a
// folder or entry that cannot be read fails with "读 {} 失败".
std::vector<SurveyEntry> relocation_survey(const fs::path& root);
uint64_t relocation_file_count(const std::vector<SurveyEntry>& entries);
// Sum of the file sizes, saturating.
uint64_t relocation_byte_total(const std::vector<SurveyEntry>& entries);
// Cancelled when `stop` is set.
void relocation_stop_check(bool stop);
// "<pid>-<ns since 1970>", unique per run.
std::string relocation_token();

// Removes `folder` only when it is provably a staging folder: one whose
// marker holds exactly `token` goes with everything in it; one whose name
// starts with the staging prefix goes when it holds nothing but the marker.
// A missing folder is fine. A folder that stays fails with "收拾 {} 没删干净".
void staging_remove(const fs::path& folder, const std::string& token);

// The nearest folder of `path` (itself included) whose name starts with the
// staging prefix.
std::optional<fs::path> staging_ancestor(const fs::path& path);

// The nearest folder of `path` (itself included) holding a ".varo" folder.
std::optional<fs::path> library_ancestor(const fs::path& path);

}  // namespace varo::library
