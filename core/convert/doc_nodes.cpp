/*
 * Turns plain strings, cells and rows into Markdown document nodes and prints node lists through
 * one fixed set of write options. Table building sends each supplied cell through the same
 * normalisation that is offered separately for single cells, so both routes yield identical text.
 * The helpers share no state and can be called in any order.
 */
#include "core/convert/doc_nodes.h"

#include "libs/kiv-doc-md/md_writer.h"

namespace varo {

using kiv::md::DocNode;
using kiv::md::DocNodes;

std::string doc_nodes_render(DocNodes nodes) {
  return kiv::md::doc_md_write_nodes(std::move(nodes), kiv::md::MdWriteOptions{0, 0, 1, 1});
}

DocNode code_block_node(std::string_view language, std::string_view code) {
  return DocNode(kiv::md::Code{std::string(language), std::string(code), true, true});
}

DocNode plain_code_block_node(std::string_view text) {
  while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.remove_suffix(1);
  return DocNode(kiv::md::Code{"", std::string(text), true, true});
}

DocNode paragraph_text_node(std::string text) {
  return kiv::md::paragraph({kiv::md::text_node(std::move(text))});
}

DocNode image_node(std::string target, std::string alt) {
  DocNode img(kiv::md::Image{std::move(target), "", "", alt, "", kiv::md::kInline});
  if (!alt.empty()) img.children.push_back(kiv::md::text_node(alt));
  return img;
}

std::string table_cell_text(std::string_view raw) {
  const auto ws = " \t\n\r\f\v";
  const auto a = raw.find_first_not_of(ws);
  // An empty or all-blank cell must leave here: the substr below needs a real start position, and
  // npos would make it throw.
  if (a == std::string_view::npos) return {};
  raw = raw.substr(a, raw.find_last_not_of(ws) - a + 1);
  std::string out;
  out.reserve(raw.size());
  for (std::size_t i = 0; i < raw.size(); ++i) {
    if (raw[i] == '\r') {
      out += '\n';
      // Steps over the LF of a CR LF pair, so "a\r\nb" yields one line break, not two.
      if (i + 1 < raw.size() && raw[i + 1] == '\n') ++i;
    } else {
      out += raw[i];
    }
  }
  return out;
}

DocNode table_from_rows(const std::vector<std::vector<std::string>>& rows, std::size_t columns) {
  // Widening comes first because the table's column string and the cell loop both depend on the
  // final count.
  for (const auto& r : rows) columns = std::max(columns, r.size());
  DocNode table(kiv::md::Table{std::string(columns, '\0')});
  table.children.reserve(rows.size());
  for (std::size_t i = 0; i < rows.size(); ++i) {
    DocNode row(kiv::md::TableRow{i == 0});
    row.children.reserve(columns);
    for (std::size_t c = 0; c < columns; ++c) {
      DocNode cell(kiv::md::TableCell{1, 1});
      // The bounds check supplies the padding: with rows of 3 and 1 cells, columns 1 and 2 of the
      // second row become childless cells.
      std::string text = c < rows[i].size() ? table_cell_text(rows[i][c]) : std::string();
      if (!text.empty()) cell.children.push_back(kiv::md::text_node(std::move(text)));
      row.children.push_back(std::move(cell));
    }
    table.children.push_back(std::move(row));
  }
  return table;
}

std::optional<std::uint32_t> year_in_text(std::string_view t) {
  auto digit = [](char c) { return c >= '0' && c <= '9'; };
  std::size_t i = 0;
  while (i < t.size()) {
    if (!digit(t[i])) {
      ++i;
      continue;
    }
    std::size_t j = i;
    while (j < t.size() && digit(t[j])) ++j;
    // Four digits can neither overflow nor make stoul throw. In "12345, 2021" the five-digit run
    // is skipped whole and 2021 is returned.
    if (j - i == 4) return static_cast<std::uint32_t>(std::stoul(std::string(t.substr(i, 4))));
    i = j;
  }
  return std::nullopt;
}

}  // namespace varo
