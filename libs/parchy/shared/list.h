// List labels and the nesting of flat list items into List blocks.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "libs/parchy/model/document.h"

namespace parchy {

// The number in its format: digits, bijective base-26 letters, Roman numerals for 1-3999.
std::string format_list_number(NumberFormat format, std::uint64_t n);
// "-" for bullets, otherwise the formatted number followed by ".".
std::string render_default_label(NumberFormat format, std::uint64_t n);

struct FlatListItem {
  std::vector<Block> blocks;
  std::uint64_t level = 0;
  std::int64_t list_id = 0;
  NumberFormat format = NumberFormat::Bullet;
  std::uint64_t number = 0;
  std::optional<std::string> label;
};

std::vector<Block> nest_list_items(std::vector<FlatListItem> items);

}  // namespace parchy
