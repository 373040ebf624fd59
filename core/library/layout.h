// Names and places of a library folder: the documents tree, day and year
// folders, the metadata folder and the file-name rules of folder names.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/items/dated_folders.h"

namespace varo::library {

namespace fs = std::filesystem;

using schema::docs_dir_of;
inline fs::path varo_dir_of(const fs::path& root) { return root / ".varo"; }
inline fs::path library_meta_path(const fs::path& root) { return root / ".varo" / "library.json"; }
inline fs::path tidy_lock_path(const fs::path& root) { return root / ".varo" / "tidy.lock"; }
inline fs::path tidy_plan_path(const fs::path& root) { return root / ".varo" / "tidy.json"; }
using schema::archive_marker_path;

using items::is_day_name;
using items::is_year4;
// A real calendar date written YYYY-MM-DD.
bool is_valid_day(std::string_view s);
// YYYY/YYYY-MM/YYYY-MM-DD for a valid date.
std::optional<std::string> day_folder_rel(std::string_view day);

using items::is_archived_year;
using schema::is_dated_folder;
struct VisibleEntry {
  std::string name;
  fs::path path;
  bool operator==(const VisibleEntry&) const = default;
};
// The entries of a folder whose names do not start with "."; none when the
// folder cannot be listed, an entry cannot be read or a name is not UTF-8.
std::optional<std::vector<VisibleEntry>> folder_entries_visible(const fs::path& folder);
// docs/<year> holds only real month folders of that year, each holding only
// real valid day folders of that month, and at least one day in all; hidden
// entries do not count, any other file does.
bool year_folder_is_dated(const fs::path& docs, std::string_view year);
// The names of `listing` (entries of `docs`) that are dated year folders of
// years not yet archived, in listing order.
std::vector<std::string> dated_year_folders(const fs::path& docs, const std::vector<std::string>& listing);
// The dated part of a folder path below docs and how many components it
// spans: 1 for a day folder, 3 for YYYY/YYYY-MM/YYYY-MM-DD of an archived year.
std::optional<std::pair<std::string, int>> dated_name_split(const fs::path& docs,
                                                            std::string_view folder_rel);
// Whether a "/"-joined path is exactly a dated day path (1 or 3 segments).
bool is_dated_day_path(const fs::path& docs, std::string_view rel);

// File-name-safe stem: forbidden characters become "_", trailing dots and
// blanks go, cut to `limit` bytes on a character boundary, device names
// altered.
std::string safe_stem_limited(std::string_view text, size_t limit);
std::string safe_file_stem(std::string_view text);
// The folder stem of a document: a stem "images" becomes "<title> 导入".
std::string doc_folder_stem(std::string_view title);

// A single path segment: not empty, no "/" or "\", not "." or "..".
bool segment_ok(std::string_view name);

// Whether `name` ends a "/"-joined path in a form every platform accepts.
std::string join_rel(std::string_view a, std::string_view b);

}  // namespace varo::library
