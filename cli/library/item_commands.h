// The `item` commands that read: `item show` (one item's record as the
// desktop and the listing card read it) and `item types` (the item type
// table).
#pragma once

#include <string>
#include <vector>

#include <nlohmann/json.hpp>

namespace varo::cli {

// Display names of a record's csl.author entries.
std::vector<std::string> item_author_names(const nlohmann::json& record);

void item_commands_install();

}  // namespace varo::cli
