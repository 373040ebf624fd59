#include "core/aitext/answer_clean.h"

#include <spdlog/spdlog.h>

#include <algorithm>
#include <optional>
#include <vector>

namespace varo::aitext {

namespace {

bool blank(char c) { return c == ' ' || c == '\t'; }

// A delimiter cell: optional spaces, optional ':', at least three '-',
// optional ':', optional spaces.
bool delimiter_cell(std::string_view c) {
  size_t i = 0, n = c.size();
  while (i < n && blank(c[i])) ++i;
  if (i < n && c[i] == ':') ++i;
  size_t dashes = 0;
  while (i < n && c[i] == '-') ++i, ++dashes;
  if (i < n && c[i] == ':') ++i;
  while (i < n && blank(c[i])) ++i;
  return i == n && dashes >= 3;
}

// Rows of one line that holds a whole table, or none.
std::optional<std::vector<std::string>> split_rows(std::string_view line) {
  size_t a = 0, b = line.size();
  while (a < b && blank(line[a])) ++a;
  while (b > a && blank(line[b - 1])) --b;
  line = line.substr(a, b - a);
  if (line.size() < 2 || line.front() != '|' || line.back() != '|') return std::nullopt;
  // Cells between pipes; a pipe escaped with a backslash belongs to its cell.
  std::vector<std::string_view> cells;
  size_t start = 1;
  for (size_t i = 1; i < line.size(); ++i) {
    if (line[i] == '\\' && i + 1 < line.size()) {
      ++i;
      continue;
    }
    if (line[i] == '|') {
      cells.push_back(line.substr(start, i - start));
      start = i + 1;
    }
  }
  // Header cells, a gap, the delimiter cells: the header's width is the
  // number of delimiter cells in a row.
  size_t d = 0;
  while (d < cells.size() && !delimiter_cell(cells[d])) ++d;
  if (d == cells.size() || d < 2) return std::nullopt;
  size_t width = 0;
  while (d + width < cells.size() && delimiter_cell(cells[d + width])) ++width;
  // Between rows the squeezed line holds one gap cell of blanks.
  if (d != width + 1 || !std::all_of(cells[width].begin(), cells[width].end(), blank)) return std::nullopt;
  auto row = [](const std::vector<std::string_view>& cs, size_t from, size_t n) {
    std::string r = "|";
    for (size_t k = 0; k < n; ++k) r += std::string(cs[from + k]) + "|";
    return r;
  };
  std::vector<std::string> rows = {row(cells, 0, width), row(cells, d, width)};
  size_t i = d + width;
  while (i < cells.size()) {
    if (!std::all_of(cells[i].begin(), cells[i].end(), blank)) return std::nullopt;
    if (i + 1 + width > cells.size()) return std::nullopt;
    rows.push_back(row(cells, i + 1, width));
    i += 1 + width;
  }
  return rows;
}

}  // namespace

TableRepair compressed_tables_repair(std::string_view text) {
  TableRepair out;
  size_t from = 0;
  bool fenced = false;
  for (;;) {
    size_t end = text.find('\n', from);
    std::string_view line =
        text.substr(from, end == std::string_view::npos ? std::string_view::npos : end - from);
    std::string_view t = line;
    while (!t.empty() && blank(t.front())) t.remove_prefix(1);
    if (t.rfind("```", 0) == 0 || t.rfind("~~~", 0) == 0) fenced = !fenced;
    std::optional<std::vector<std::string>> rows;
    if (!fenced) rows = split_rows(line);
    if (rows) {
      ++out.repaired;
      for (size_t k = 0; k < rows->size(); ++k) out.text += (k ? "\n" : "") + (*rows)[k];
    } else {
      out.text += line;
    }
    if (end == std::string_view::npos) break;
    out.text += "\n";
    from = end + 1;
  }
  return out;
}

std::string answer_table_repair(std::string_view text) {
  TableRepair r = compressed_tables_repair(text);
  if (r.repaired > 0) spdlog::info("[markdown] 修复了 {} 处压缩表格", r.repaired);
  return std::move(r.text);
}

}  // namespace varo::aitext
