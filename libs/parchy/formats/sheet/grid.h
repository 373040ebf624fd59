// One worksheet's collected cells, hidden rows and columns and merges, turned into a table.
#pragma once

#include <array>
#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "libs/parchy/model/document.h"

namespace parchy::sheet {

struct CheckboxEntry {
  std::string label;
  std::uint8_t state = 0;  // 0 unchecked, 1 checked, 2 mixed
};

struct SheetState {
  std::vector<std::pair<std::uint32_t, std::uint32_t>> hidden_columns;
  std::vector<std::array<std::uint32_t, 4>> merges;  // first row, first col, last row, last col
  std::map<std::pair<std::uint32_t, std::uint32_t>, std::string> cells;
  std::map<std::pair<std::uint32_t, std::uint32_t>, std::vector<CheckboxEntry>> controls;
  std::set<std::uint32_t> hidden_rows;
};

// Which rows and columns of a sheet are hidden, looked up by binary search.
struct HiddenCells {
  std::vector<std::uint32_t> rows;
  std::vector<std::uint32_t> columns;  // the column ranges expanded, ascending
  bool row(std::uint32_t r) const;
  bool column(std::uint32_t c) const;
};
// Sorts `state.hidden_columns` in place while it expands the ranges.
HiddenCells hidden_cells(SheetState& state);

inline constexpr std::uint64_t kMaxGridSlots = 4000000;

// The sheet's table, or nothing when no cell is visible. Throws ResourceLimit "max_grid_slots" and
// "max_expansion".
std::optional<Block> sheet_to_table(SheetState state, std::uint64_t& grid_slots);

std::optional<std::pair<std::uint32_t, std::uint32_t>> cell_ref(std::string_view ref);

}  // namespace parchy::sheet
