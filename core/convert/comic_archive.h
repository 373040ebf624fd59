// Comic archives packed other than as ZIP (CBR: RAR, CB7: 7z, CBT: tar), read through libarchive with
// the same caps as the ZIP reader: entry count, bytes of one entry and bytes of the whole archive.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/input/archive_packing.h"

namespace varo {

// Whether the file is a RAR, 7z or tar archive; ZIPs and unknown bytes stay with the ZIP reader and its
// messages.
bool comic_archive_non_zip(const std::filesystem::path& archive);

struct ComicArchiveLimits {
  std::uint64_t max_entries = 100000;
  std::uint64_t max_entry_bytes = 134217728;
  std::uint64_t max_total_bytes = 536870912;
};

struct ComicArchiveEntry {
  std::string name;
  // Nothing when the entry is over the one-entry cap or cannot be unpacked (damaged, encrypted).
  std::optional<std::string> bytes;
};

// The entries `wanted` accepts, in archive order, with their bytes. Throws varo::Error with
// "读取漫画包失败: {}" when the archive cannot be opened or read on, has too many entries or unpacks
// to more than the whole-archive cap.
std::vector<ComicArchiveEntry> comic_archive_read(const std::filesystem::path& archive,
                                                  const std::function<bool(std::string_view)>& wanted,
                                                  const ComicArchiveLimits& limits = {});

// The names of the archive's files in archive order, without unpacking them.
std::vector<std::string> comic_archive_names(const std::filesystem::path& archive,
                                             const ComicArchiveLimits& limits = {});

// What a comic's "ComicInfo.xml" says about the book.
struct ComicInfo {
  std::optional<std::string> title;  // its Title, else the Series with its Number
  std::vector<std::string> writers;
  std::optional<std::int32_t> year;
};
inline constexpr std::uint64_t kComicInfoMaxBytes = 1048576;
// Whether an entry is the archive's "ComicInfo.xml" (in any folder, any letter case).
bool comic_info_name(std::string_view name);
// Nothing when the text is no such XML.
std::optional<ComicInfo> comic_info_parse(std::string_view xml);

}  // namespace varo
