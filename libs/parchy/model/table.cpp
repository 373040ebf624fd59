/*
 * Lays out cells on a grid in which a span claims the positions it covers, and later placements
 * step around those claims. The claims sit in one map keyed by row and column until a placement or
 * padding step consumes them. finish turns the open claims inside the table into absent entries,
 * drops blank trailing rows, and only then trims spans to the rows and columns that remain.
 */
#include "libs/parchy/model/table.h"

#include <algorithm>
#include <limits>
#include <map>
#include <utility>

#include "libs/parchy/error.h"
#include "libs/parchy/shared/text.h"

namespace parchy {

void TableBuilder::place(std::vector<Block> blocks, std::uint32_t row_span, std::uint32_t col_span) {
  std::uint64_t rs = std::max<std::uint32_t>(row_span, 1), cs = std::max<std::uint32_t>(col_span, 1);
  // The product of two 32-bit spans fits in 64 bits; only the running sum could wrap, so it
  // saturates. The budget is checked before any claim is stored, so a huge span fails without
  // filling the map.
  std::uint64_t extra = rs * cs - 1;
  expansion_ = expansion_ > std::numeric_limits<std::uint64_t>::max() - extra
                   ? std::numeric_limits<std::uint64_t>::max()
                   : expansion_ + extra;
  if (expansion_ > kMaxExpansion)
    throw DocumentError::resource_limit("max_expansion", "table span expansion exceeds the content budget");
  if (rows_.empty()) rows_.emplace_back();
  std::size_t r = rows_.size() - 1;
  auto& row = rows_[r];
  while (true) {
    auto it = reserved_.find(key(r, row.size()));
    if (it == reserved_.end()) break;
    reserved_.erase(it);
    row.emplace_back(std::nullopt);
  }
  std::size_t c0 = row.size();
  // Width is settled first, up to the next claimed column; height then grows only while that whole
  // width is free in the next row.
  std::uint64_t k = 1;
  while (k < cs && !reserved_.count(key(r, c0 + k))) ++k;
  std::uint64_t n = 1;
  while (n < rs) {
    bool free = true;
    for (std::uint64_t c = c0; c < c0 + k && free; ++c) free = !reserved_.count(key(r + n, c));
    if (!free) break;
    ++n;
  }
  row.push_back(TableCell{std::move(blocks), std::uint32_t(n), std::uint32_t(k)});
  std::uint64_t origin = key(r, c0);
  for (std::uint64_t rr = r; rr < r + n; ++rr)
    for (std::uint64_t cc = c0; cc < c0 + k; ++cc)
      if (rr != r || cc != c0) reserved_[key(rr, cc)] = origin;
}

bool TableBuilder::pad_position() {
  if (rows_.empty()) rows_.emplace_back();
  std::size_t r = rows_.size() - 1;
  auto it = reserved_.find(key(r, rows_[r].size()));
  if (it != reserved_.end()) {
    reserved_.erase(it);
    rows_[r].emplace_back(std::nullopt);
    return true;
  }
  // Spans of 0 mark padding: placed cells have at least 1, and the trimming in finish keeps both
  // that way.
  rows_[r].push_back(TableCell{{}, 0, 0});
  return false;
}

namespace {
bool cell_blank(const std::optional<TableCell>& cell, bool keep_covered) {
  if (!cell) return !keep_covered;
  for (const auto& b : cell->blocks) {
    if (b.kind != BlockKind::Paragraph && b.kind != BlockKind::InnerParagraph) return false;
    if (!is_blank(b.inlines)) return false;
  }
  return true;
}
}  // namespace

Block TableBuilder::finish(std::uint64_t header_rows) {
  std::map<std::size_t, std::vector<std::size_t>> by_row;
  for (const auto& [k, origin] : reserved_) {
    std::size_t r = k >> 32, c = k & 0xffffffffu;
    if (r < rows_.size()) by_row[r].push_back(c);
  }
  reserved_.clear();
  for (auto& [r, cols] : by_row) {
    // Ascending order matters: with column 3 handled before 1, padding would already occupy column
    // 1 and its claim would be lost.
    std::sort(cols.begin(), cols.end());
    auto& row = rows_[r];
    for (std::size_t v : cols) {
      while (row.size() < v) row.push_back(TableCell{{}, 0, 0});
      if (row.size() == v) row.emplace_back(std::nullopt);
    }
  }
  // A row without entries passes the test as well and is dropped.
  while (!rows_.empty()) {
    const auto& last = rows_.back();
    if (!std::all_of(last.begin(), last.end(), [&](const auto& c) { return cell_blank(c, keep_covered_); }))
      break;
    rows_.pop_back();
  }
  std::size_t R = rows_.size();
  for (std::size_t u = 0; u < R; ++u) {
    auto& row = rows_[u];
    std::size_t L = row.size();
    for (std::size_t j = 0; j < L; ++j) {
      if (!row[j]) continue;
      row[j]->col_span = std::uint32_t(std::min<std::uint64_t>(row[j]->col_span, L - j));
      row[j]->row_span = std::uint32_t(std::min<std::uint64_t>(row[j]->row_span, R - u));
    }
  }
  Block b;
  b.kind = BlockKind::Table;
  b.rows = std::exchange(rows_, {});
  b.header_rows = header_rows;
  return b;
}

Block TableBuilder::from_plain_rows(std::vector<std::vector<std::vector<Block>>> rows,
                                    std::uint64_t header_rows) {
  TableBuilder tb;
  for (auto& row : rows) {
    tb.new_row();
    for (auto& cell : row) tb.place(std::move(cell), 1, 1);
  }
  return tb.finish(header_rows);
}

}  // namespace parchy
