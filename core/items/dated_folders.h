// Day folders of a library's documents folder `docs`: the day layout
// (docs/2024-05-01/<item>) and, for archived years, the year layout
// (docs/2024/2024-05/2024-05-01/<item>). Positions are texts relative to
// `docs`, joined with "/".
#pragma once

#include <filesystem>
#include <optional>
#include <string_view>

#include "core/schema/library_paths.h"

namespace varo::items {

struct DatedName {
  std::string_view day;  // a slice of the position text
  int depth = 1;         // 1 day layout, 3 archived-year layout
};

using schema::is_archived_year;
using schema::is_day_name;
using schema::is_year4;

std::optional<DatedName> dated_name_split(const std::filesystem::path& docs, std::string_view position);
bool is_item_folder_position(const std::filesystem::path& docs, std::string_view position,
                             bool has_item_json);
size_t split_count(std::string_view s, char sep);

}  // namespace varo::items
