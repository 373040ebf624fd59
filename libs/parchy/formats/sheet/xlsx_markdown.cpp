// Workbook Markdown written row by row. A sheet of 50,000 rows as a document tree (a table block, a
// paragraph and text per cell, then Markdown nodes of each) costs several times the memory and time of
// the text itself, so a sheet without merged cells goes straight from its grid to table lines. What
// this writes is exactly what read_xlsx and render_document make of the same workbook; a sheet with
// merged cells still takes that road.
#include <fmt/format.h>

#include <algorithm>
#include <limits>

#include "libs/kiv-doc-md/md_writer.h"
#include "libs/parchy/convert.h"
#include "libs/parchy/error.h"
#include "libs/parchy/formats/sheet/xlsx.h"
#include "libs/parchy/shared/header.h"
#include "libs/parchy/shared/text.h"

namespace parchy {

namespace {

using sheet::HiddenCells;
using sheet::SheetState;

// The white space the renderer trims from both ends of a cell.
bool cell_space(char32_t c) {
  return c == ' ' || (c >= 9 && c <= 13) || c == 0xA0 || c == 0x3000 || (c >= 0x2000 && c <= 0x200A) ||
         c == 0x202F || c == 0x205F || c == 0x1680 || c == 0x85 || c == 0x2028 || c == 0x2029;
}

// The cell's text as the renderer shows it: trimmed, and empty when nothing is left.
std::string shown_text(const std::string& text) {
  bool ascii = std::all_of(text.begin(), text.end(), [](char c) { return (unsigned char)c < 0x80; });
  if (ascii) {
    std::size_t a = 0, b = text.size();
    while (a < b && cell_space(char32_t((unsigned char)text[a]))) ++a;
    while (b > a && cell_space(char32_t((unsigned char)text[b - 1]))) --b;
    return text.substr(a, b - a);
  }
  auto cps = utf8_to_u32(text);
  std::size_t a = 0, b = cps.size();
  while (a < b && cell_space(cps[a])) ++a;
  while (b > a && cell_space(cps[b - 1])) --b;
  std::string out;
  for (std::size_t k = a; k < b; ++k) append_utf8(out, cps[k]);
  return out;
}

std::string render_blocks_alone(std::vector<Block> blocks) {
  Document doc;
  doc.blocks = std::move(blocks);
  std::string md = render_document(std::move(doc)).markdown;
  if (!md.empty() && md.back() == '\n') md.pop_back();
  return md;
}

// The table text of one merge-free sheet, or none when the sheet shows no cell (then it gets no heading
// either).
std::optional<std::string> plain_sheet_table(SheetState st, std::uint64_t& grid_slots) {
  const HiddenCells hidden = hidden_cells(st);
  auto row_hidden = [&](std::uint32_t r) { return hidden.row(r); };
  auto col_hidden = [&](std::uint32_t c) { return hidden.column(c); };

  std::uint32_t r0 = UINT32_MAX, r1 = 0, c0 = UINT32_MAX, c1 = 0;
  bool any = false;
  for (const auto& [pos, _] : st.cells) {
    if (row_hidden(pos.first) || col_hidden(pos.second)) continue;
    any = true;
    r0 = std::min(r0, pos.first);
    r1 = std::max(r1, pos.first);
    c0 = std::min(c0, pos.second);
    c1 = std::max(c1, pos.second);
  }
  if (!any) return std::nullopt;
  std::vector<std::uint32_t> vrows, vcols;
  for (std::uint64_t r = r0; r <= r1; ++r)
    if (!row_hidden(std::uint32_t(r))) vrows.push_back(std::uint32_t(r));
  for (std::uint64_t c = c0; c <= c1; ++c)
    if (!col_hidden(std::uint32_t(c))) vcols.push_back(std::uint32_t(c));
  std::uint64_t area = std::uint64_t(vrows.size()) * vcols.size();
  grid_slots = grid_slots > std::numeric_limits<std::uint64_t>::max() - area
                   ? std::numeric_limits<std::uint64_t>::max()
                   : grid_slots + area;
  if (grid_slots > sheet::kMaxGridSlots)
    throw DocumentError::resource_limit("max_grid_slots",
                                        fmt::format("workbook extent covers {} grid positions", grid_slots));

  // Visible rows as (row, column index) -> raw text, in row order; the map is already sorted so.
  struct Row {
    std::vector<std::pair<std::uint32_t, const std::string*>> cells;  // column index in vcols, text
  };
  std::vector<Row> rows(vrows.size());
  for (const auto& [pos, text] : st.cells) {
    auto ri = std::lower_bound(vrows.begin(), vrows.end(), pos.first);
    auto ci = std::lower_bound(vcols.begin(), vcols.end(), pos.second);
    if (ri == vrows.end() || *ri != pos.first || ci == vcols.end() || *ci != pos.second) continue;
    rows[std::size_t(ri - vrows.begin())].cells.push_back({std::uint32_t(ci - vcols.begin()), &text});
  }
  // Trailing rows without visible text are dropped; a sheet left with none shows nothing.
  std::size_t kept = 0, used_cols = 0;
  for (std::size_t r = 0; r < rows.size(); ++r)
    for (const auto& [c, text] : rows[r].cells) {
      if (shown_text(*text).empty()) continue;
      kept = r + 1;
      used_cols = std::max<std::size_t>(used_cols, c + 1);
    }
  if (kept == 0) return std::nullopt;

  // The header decision looks at the first 51 rows only, as the table model has them.
  std::vector<TableRow> head;
  for (std::size_t r = 0; r < std::min<std::size_t>(kept, 51); ++r) {
    TableRow row(vcols.size());
    for (std::size_t c = 0; c < vcols.size(); ++c) row[c] = TableCell{{}, 1, 1};
    for (const auto& [c, text] : rows[r].cells)
      row[c]->blocks.push_back(Block::paragraph({Inline::make_text(*text)}));
    head.push_back(std::move(row));
  }
  std::uint64_t header_rows = detect_header_rows(head, 0);

  // Office Markdown is written with the writer's default options, which the cell text below uses too.
  std::string out;
  auto write_row = [&](const Row* row) {
    out += '|';
    std::size_t k = 0, n = row ? row->cells.size() : 0;
    for (std::size_t c = 0; c < used_cols; ++c) {
      out += ' ';
      if (k < n && row->cells[k].first == c) {
        std::string t = shown_text(*row->cells[k++].second);
        if (!t.empty()) out += kiv::md::doc_md_table_cell(t);
      }
      out += " |";
    }
    out += '\n';
  };
  std::size_t first = 0;
  write_row(header_rows == 0 ? nullptr : &rows[first++]);
  out += '|';
  for (std::size_t c = 0; c < used_cols; ++c) out += "---|";
  out += '\n';
  for (std::size_t r = first; r < kept; ++r) write_row(&rows[r]);
  out.pop_back();
  return out;
}

}  // namespace

std::string sheets_markdown(const std::function<void(const SheetSink&)>& read) {
  std::vector<std::string> parts;
  std::uint64_t grid_slots = 0;
  read([&](const std::string& name, bool heading, SheetState st) {
    std::optional<std::string> table;
    if (st.merges.empty() && st.controls.empty()) {
      table = plain_sheet_table(std::move(st), grid_slots);
      if (!table) return;
    } else {
      auto block = sheet::sheet_to_table(std::move(st), grid_slots);
      if (!block) return;
      std::vector<Block> blocks;
      blocks.push_back(std::move(*block));
      table = render_blocks_alone(std::move(blocks));
    }
    if (heading) parts.push_back(render_blocks_alone({Block::heading(2, {Inline::make_text(name)})}));
    if (!table->empty()) parts.push_back(std::move(*table));
  });
  std::string out;
  for (auto& p : parts) {
    if (p.empty()) continue;
    if (!out.empty()) out += "\n\n";
    out += p;
  }
  if (!out.empty()) out += '\n';
  return out;
}

std::optional<std::string> xlsx_markdown(PackageArchive& archive) {
  bool xml = true;
  std::string md = sheets_markdown([&](const SheetSink& sink) { xml = read_xlsx_sheets(archive, sink); });
  if (!xml) return std::nullopt;
  return md;
}

std::optional<std::string> xlsx_markdown_bytes(std::string_view bytes) {
  std::optional<PackageArchive> archive;
  try {
    archive.emplace(PackageArchive::open(bytes));
  } catch (const DocumentError& e) {
    if (e.kind() == DocumentError::Kind::Malformed)
      throw DocumentError::malformed("not a readable workbook container");
    throw;
  }
  return xlsx_markdown(*archive);
}

}  // namespace parchy
