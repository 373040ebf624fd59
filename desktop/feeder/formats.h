// The formats the Import page names: a count for its headline and the
// groups of its foldable table. Descriptive only: what converts is
// `varo`'s to decide.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace varo_desktop::feeder {

struct FormatGroup {
  std::string label;
  std::vector<std::string> extensions;
};

// Of the list built into the program; each read once per process.
uint64_t format_count();
const std::vector<FormatGroup>& format_groups();

// The readers behind them. A malformed group reads as what it has; a
// document without its members throws std::runtime_error.
uint64_t format_count_parse(std::string_view text);
std::vector<FormatGroup> format_groups_parse(std::string_view text);

}  // namespace varo_desktop::feeder
