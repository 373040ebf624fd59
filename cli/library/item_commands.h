// The `item` commands that read: `item show` (one item's record as the
// desktop and the listing card read it) and `item types` (the item type
// table).
#pragma once

#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/items/item_load.h"
#include "core/items/item_record.h"

namespace varo::cli {

// Display names of a record's csl.author entries.
std::vector<std::string> item_author_names(const nlohmann::json& record);

// The JSON view of one item that `item show --json` and `item set --json`
// print.
nlohmann::json item_show_record(const items::ItemLocation& loc, const items::LoadedItem& loaded);

void item_commands_install();

}  // namespace varo::cli
