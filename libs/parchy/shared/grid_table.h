// Tables stored as rows of cells with right boundaries (RTF, Word 97): the
// column grid derived from every boundary, merged cells joined into spans.
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include "libs/parchy/model/document.h"

namespace parchy {

struct GridCell {
  std::vector<Block> blocks;
  std::int64_t right = 0;  // right edge (twips)
  bool h_first = false;    // the following continued cells belong to this one
  bool h_cont = false;     // belongs to the cell before it
  bool v_start = false;    // cells below with the same columns belong to this one
  bool v_cont = false;     // belongs to the cell above it
};

struct GridRow {
  bool header = false;
  std::vector<GridCell> cells;
};

// The table, or nothing without rows. Throws ResourceLimit "max_expansion" past the span budget.
std::optional<Block> build_grid_table(std::vector<GridRow> rows);

}  // namespace parchy
