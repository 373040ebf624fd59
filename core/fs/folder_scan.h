// Listing a folder's files by their real kind and size, marking those whose
// content does not match what their name claims or that are damaged. Only
// reads; never changes a file.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace varo {

// Kind groups of the scan: 0 keynote, 1 pdf, 2 image, 3 audio, 4 office,
// 5 ebook, 6 markdown, 7 web, 8 other.
const char* scan_kind_name(int kind);

struct ScanOptions {
  std::optional<std::uint64_t> max_depth;  // deepest level listed (the root is 0); none = unlimited
  std::optional<std::vector<int>> groups;  // kind groups kept; none = all
  std::uint64_t min_size = 0;
  bool deep_check = false;         // open and read every file
  bool follow_file_links = false;  // a link to a file is classified like the file
  bool include_unknown = false;    // unknown files reported (unreadable, group 8) when `groups` is none
};

struct ScanEntry {
  std::filesystem::path path;
  std::uint64_t size = 0;
  bool readable = true;
  int group = 8;
};

struct FolderScan {
  std::vector<ScanEntry> entries;  // largest first (stable)
  std::uint64_t unlistable = 0;    // folders that could not be listed
};

// Walks `root` with one worker per processor. Links are never walked into;
// hidden, system and dependency folders are not entered; package folders
// (.key, .pages ...) count as one file. Never throws for a folder it cannot
// list: that is counted.
FolderScan folder_scan(const std::filesystem::path& root, const ScanOptions& options);
// The same, for commands that need the root itself: throws varo::Error
// when the root cannot be listed.
std::vector<ScanEntry> scan_folder(const std::filesystem::path& root, const ScanOptions& options);

// One path as a scan entry, or none when the scan leaves it out.
std::optional<ScanEntry> classify_file(const std::filesystem::path& path, const ScanOptions& options);
// A file's length (0 when unreadable), or the sum of the regular files below
// a folder (links not followed; unlistable folders add nothing).
std::uint64_t path_total_size(const std::filesystem::path& path);

// The quick test of one file by its kind (the header, or the ZIP directory).
bool scan_header_check(const std::filesystem::path& path, int kind_code);
// A picture we can read: a known signature and readable dimensions.
bool is_valid_image(std::string_view bytes);

}  // namespace varo
