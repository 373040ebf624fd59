// The closed table of item types the system knows: Zotero type name (the value
// of an item record's `type`), CSL type and Chinese label.
#pragma once

#include <optional>
#include <span>
#include <string_view>

namespace varo::items {

struct ItemTypeRow {
  std::string_view zotero;
  std::string_view csl;
  std::string_view label;
};

// All 37 rows, sorted by Zotero type name.
std::span<const ItemTypeRow> item_type_table();

// Exact, case-sensitive lookup by Zotero type name.
std::optional<ItemTypeRow> item_type_by_zotero(std::string_view name);

}  // namespace varo::items
