// Where export results land: time-stamped names in the export folder, or an
// explicit path; a temporary entry beside the target is filled first and
// moved into place without ever overwriting what it must not.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <set>
#include <string>
#include <string_view>

#include "core/fs/trash.h"

namespace varo::exporting {

struct ExportLanding {
  enum Kind {
    NewFile,
    ReplaceFile,
    Exists,
    ClaimedInBatch,
    StampedFile,
    NewFolder,
    StampedFolder
  } kind = NewFile;
  std::filesystem::path target;
  std::optional<std::filesystem::path> temp;
  std::string stem, tag, ext;
  std::uint32_t n = 1;
};

enum class LandOutcome { Landed, Replaced, TakenMeanwhile };

using LandingClaims = std::set<std::filesystem::path>;

// The export folder check; its errors carry OutDirError.
struct OutDirError {
  enum Kind { Missing, NotWritable } kind = Missing;
  std::filesystem::path folder;
  std::string message() const;
  std::optional<std::string> code() const;
};

// `--out-dir` made absolute, else the configured export folder; checked.
std::filesystem::path resolve_out_dir(const std::optional<std::filesystem::path>& out_dir);
// Local time "%Y%m%d%H%M%S".
std::string export_time_tag();
std::string stamp_suffix(std::string_view tag, std::uint32_t n);

ExportLanding land_stamped_file(const std::filesystem::path& input, const std::filesystem::path& folder,
                                const std::string& ext, const std::string& tag, LandingClaims& claims);
ExportLanding land_stamped_folder(const std::filesystem::path& input, const std::filesystem::path& folder,
                                  const std::string& tag, LandingClaims& claims);
ExportLanding land_at_file(const std::filesystem::path& path, bool replace, LandingClaims& claims);
ExportLanding land_at_folder(const std::filesystem::path& path, bool replace, LandingClaims& claims);

LandOutcome landing_commit(const ExportLanding& landing);
void landing_discard(const ExportLanding& landing);
// Removes a folder export with its ".list" journal, ignoring failures.
void remove_folder_quietly(const std::filesystem::path& folder);

std::filesystem::path landing_key(const std::filesystem::path& path);
std::filesystem::path make_temp_file(const std::filesystem::path& target);
std::filesystem::path make_temp_folder(const std::filesystem::path& target);
std::optional<std::uint32_t> temp_owner_pid(std::string_view tail);

using varo::move_to_trash;

}  // namespace varo::exporting
