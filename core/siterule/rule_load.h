// The list of known site rules (built-in and the user's `siterules` folder)
// with the state of each: readable, format, valid, in effect or replaced.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "core/siterule/rule_check.h"

namespace varo::siterule {

inline constexpr uint64_t kRuleFileMaxBytes = 262144;

struct SiteRuleEntry {
  std::string id;
  std::string label;
  std::vector<std::string> types;
  std::vector<std::string> hosts;
  std::optional<std::filesystem::path> path;
  std::optional<std::string> problem;
  std::optional<std::string> note;
  std::string origin;  // "builtin" or "user"
  int64_t priority = 0;
  uint8_t format = 0;
};

// Today as validation counts it: the UTC date one day after the current one.
Ymd today_ymd();
// The same from a count of 100-ns intervals since 1601-01-01 UTC.
Ymd today_ymd_from_filetime(uint64_t intervals);

// "varo siterule migrate {path}", the path quoted for a shell when needed.
std::string migrate_command_hint(const std::filesystem::path& path);

// A user rule file as text (at most 256 KiB), or the reason it cannot be read.
struct FileText {
  std::optional<std::string> text;
  std::string error;
};
FileText rule_file_read(const std::filesystem::path& path);
// The file name without its extension, as text.
std::string file_stem_text(const std::filesystem::path& path);

// `siterules` under the data root.
std::optional<std::filesystem::path> siterules_folder_find();
// The folder's non-hidden .toml files, sorted, and the problems of listing it.
std::pair<std::vector<std::filesystem::path>, std::vector<std::string>> siterules_folder_list();

SiteRuleEntry site_rule_entry_build(std::string_view text, std::string_view id, bool is_user,
                                    const std::optional<std::filesystem::path>& path);
std::vector<SiteRuleEntry> site_rules_load(const std::vector<std::filesystem::path>& files,
                                           const std::vector<std::string>& messages);

}  // namespace varo::siterule
