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
  std::optional<std::uint64_t> depth;  // levels below the root; none = unlimited
  std::optional<std::vector<int>> kinds;
  std::uint64_t min_size = 0;
  bool strict = false;  // open and parse every file
};

struct ScanEntry {
  std::filesystem::path path;
  std::uint64_t size = 0;
  bool valid = true;
  int kind = 8;
};

// Largest first. Sub-folders that cannot be listed are skipped; hidden,
// system and dependency folders are not entered; package folders (.key,
// .pages ...) count as one file. Throws varo::Error when the root cannot be
// listed.
std::vector<ScanEntry> scan_folder(const std::filesystem::path& root, const ScanOptions& options);

// The quick test of one file by its kind (the header, or the ZIP directory).
bool scan_header_check(const std::filesystem::path& path, int kind_code);
// Opens and parses the file (PDF, picture, ZIP package); other kinds fall
// back to the quick test.
bool scan_deep_check(const std::filesystem::path& path, int kind_code);

// A picture we can read: a known signature and readable dimensions.
bool is_valid_image(std::string_view bytes);

}  // namespace varo
