// Lays cells with spans on a grid the way a word processor does, within a span budget.
#pragma once

#include <cstdint>
#include <unordered_map>
#include <vector>

#include "libs/parchy/model/document.h"

namespace parchy {

class TableBuilder {
 public:
  static constexpr std::uint64_t kMaxExpansion = 4000000;

  void new_row() { rows_.emplace_back(); }
  // Places a cell in the last row; throws ResourceLimit "max_expansion" past the budget.
  void place(std::vector<Block> blocks, std::uint32_t row_span, std::uint32_t col_span);
  // Appends one entry: absent when the next position is reserved, else an empty cell.
  // Returns whether the position was covered.
  bool pad_position();
  Block finish(std::uint64_t header_rows);
  void set_keep_covered(bool v) { keep_covered_ = v; }
  const std::vector<TableRow>& rows() const { return rows_; }

  static Block from_plain_rows(std::vector<std::vector<std::vector<Block>>> rows, std::uint64_t header_rows);

 private:
  static std::uint64_t key(std::size_t r, std::size_t c) {
    return (std::uint64_t(r) << 32) | std::uint64_t(c);
  }
  std::vector<TableRow> rows_;
  std::unordered_map<std::uint64_t, std::uint64_t> reserved_;
  std::uint64_t expansion_ = 0;
  bool keep_covered_ = false;
};

}  // namespace parchy
