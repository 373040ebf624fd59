// Reading, comparing and naming files of a library: bounded reads that never
// open a cloud placeholder, byte-for-byte comparison, export file names and
// the pick of a kept original.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "libs/platform/dir_handle.h"

namespace varo::library {

namespace fs = std::filesystem;

// Cloud-sync placeholders carry no content on disk; this platform has none.
bool is_cloud_placeholder(const fs::path& p);

struct TooLarge {};
// The bytes, or TooLarge; throws on failure ("云盘占位，不读", "不是普通文件").
std::variant<std::string, TooLarge> read_file_limited(const fs::path& p, uint64_t limit);
bool files_identical(const fs::path& a, const fs::path& b);
bool same_file_content(const fs::path& a, const fs::path& b);
std::pair<std::string, std::string> name_split_ext(const fs::path& p);
bool plain_file_name(std::string_view text);

std::string export_file_name(std::string_view title, std::string_view suffix, std::string_view ext);
// The names a document of this title may have been saved under: the export
// file name made from it, then the title itself when that differs (an empty
// title gives only the export name).
std::vector<std::string> title_file_names(std::string_view title);
std::string safe_name_keep_ext(std::string_view name);
std::optional<fs::path> original_pick(const fs::path& folder, const std::optional<std::string>& hint);
// The newest kept original among listed names; `stat` may throw
// std::system_error for an entry, which then is no candidate.
std::optional<fs::path> original_pick_listed(
    const fs::path& folder, const std::vector<std::string>& names,
    const std::function<platform::EntryStat(const std::string&)>& stat);

}  // namespace varo::library
