// The `item` commands that change or judge items: `item set` (the record),
// `item write` (the Markdown body), `item fill` (blank fields from an online
// lookup) and `item check` (records against the item schema).
#pragma once

#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>

namespace varo::cli {

// The year of `--year`: none for a blank text (the year is removed).
// Throws "年份要写成 1–9999 的数字：{}" for anything but 1 to 9999.
std::optional<int32_t> item_year_arg(const std::string& text);
// The CSL names of `--authors` (split at ";" and "；"); null when none.
nlohmann::json item_authors_arg(const std::string& text);

void item_edit_commands_install();

}  // namespace varo::cli
