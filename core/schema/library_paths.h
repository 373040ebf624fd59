// Names and paths shared by everything that walks a library folder: day and
// archived-year folder names, library-relative path texts, the path map a
// tidy leaves behind, file stamps and the source kinds of the index.
#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace varo::schema {

namespace fs = std::filesystem;

inline fs::path docs_dir_of(const fs::path& library) { return library / "docs"; }

// YYYY-MM-DD by shape only (digits and dashes; not checked as a date).
bool is_day_name(std::string_view name);
bool is_year4(std::string_view name);
// <library>/.varo/archive-years/<name>, the library being docs' parent.
fs::path archive_marker_path(const fs::path& docs, std::string_view name);
// A year folder the library declared archived: real .varo and archive-years
// folders, a real docs/<year> folder and a marker that is a plain file.
bool is_archived_year(const fs::path& docs, std::string_view name);
bool is_dated_folder(const fs::path& docs, std::string_view name);

// The components of `path` below `base` joined by "/" ("" for the base
// itself); none when the path is not below the base or a component is not
// valid text.
std::optional<std::string> rel_path_parts(const fs::path& base, const fs::path& path);
// base joined with a relative text; none for an empty text, a root or drive
// part, or a ".." component.
std::optional<fs::path> path_join_plain(const fs::path& base, std::string_view rel);

// Old relative path to new one, as a finished tidy recorded them.
struct TidyPathMap {
  std::vector<std::pair<std::string, std::string>> entries;
  std::map<std::string, size_t, std::less<>> by_old;
  void add(std::string old_rel, std::string new_rel);
};
// The longest mapped prefix (whole components) wins; the rest is kept.
std::optional<std::string> tidy_map_lookup(const TidyPathMap& map, std::string_view rel);
std::optional<fs::path> path_remap(const TidyPathMap& map, const fs::path& base, const fs::path& path);

struct FileStamp {
  int64_t mtime_ns = 0;  // since 1970; 0 for no time or one before 1970
  int64_t size = 0;
  bool operator==(const FileStamp&) const = default;
};
std::optional<FileStamp> file_stamp(const fs::path& path);
// Saturating nanoseconds since 1970 of a file time; 0 at or before 1970.
int64_t file_time_ns(fs::file_time_type t);

// 0 pdf, 1 scan, 2 document, 3 web, 4 clip, 5 audio, 6 markdown.
inline constexpr uint8_t kSourceKindCount = 7;
std::string_view source_kind_name(uint8_t kind);
// The number of a source kind name; kSourceKindCount for another text.
uint8_t source_kind_of_name(std::string_view name);

}  // namespace varo::schema
