// Reading an item's record with the problems a reader should be told of.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "core/items/item_file.h"
#include "core/items/item_record.h"
#include "core/items/location.h"
#include "libs/platform/clock.h"

namespace varo::items {

struct LoadedItem {
  std::vector<std::string> problems;
  std::optional<std::string> source_text;  // none when made from the body
  ItemRecord record;
  bool from_item_json = false;
};

// Reads and checks an item's record; a missing item.json gives a record made
// from the body's front matter. Throws varo::Error only when the file cannot
// be read, is not JSON or is not a JSON object.
LoadedItem item_json_read(const ItemLocation& loc, platform::Clock& clock = platform::system_clock());

}  // namespace varo::items
