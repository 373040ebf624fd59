// The item record file `item.json`: the item key, validation and the one
// rendering every writer uses.
#pragma once

#include <cstdint>
#include <filesystem>
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/items/item_record.h"
#include "core/items/item_types.h"
#include "core/library/handle.h"
#include "core/library/safe_write.h"
#include "core/schema/item_meta.h"
#include "core/schema/record_fns.h"

namespace varo::library {

inline constexpr std::string_view kItemKeyAlphabet = "23456789ABCDEFGHIJKLMNPQRSTUVWXYZ";
inline constexpr std::string_view kItemSchema = "varo.item/1";

// Keys, the item type table and the record checks are the items area's.
using items::is_item_key;
using items::item_key_encode;
using items::item_record_validate;
using items::item_type_by_zotero;
using items::item_type_table;
using items::ItemTypeRow;
std::string item_key_new();
// An item key derived from a text by hashing; different for each attempt.
inline std::string item_key_project(std::string_view input, uint32_t attempt) {
  return items::item_key_from_text(input, attempt);
}

bool rfc3339_ok(std::string_view text);
// Seconds since 1970 of an RFC 3339 or ISO 8601 date-time; none otherwise.
std::optional<int64_t> parse_datetime(std::string_view text);

std::string item_record_render(const nlohmann::json& record);
int64_t item_record_write(const LibraryWriteHandle& h, const fs::path& path, const nlohmann::json& record,
                          const std::optional<std::string>& expected, const WriteCheck& check = {});

// Small readers of a record's members.
using schema::csl_title;
using schema::item_doi;
using schema::item_isbn;
using schema::item_year;
std::optional<std::string> item_citekey(const nlohmann::json& record);

// The record file of a body: item.json when the body's stem names its
// folder, else "<stem>.item.json" beside it.
fs::path item_record_path_of_body(const fs::path& body);

}  // namespace varo::library
