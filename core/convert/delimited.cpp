#include "core/convert/delimited.h"

#include <fmt/format.h>

#include <vector>

#include "core/convert/csv_reader.h"
#include "core/convert/doc_nodes.h"
#include "core/convert/document_dispatch.h"
#include "core/run/cancel.h"
#include "core/web/encoding.h"
#include "libs/kiv-doc-md/md_writer.h"
#include "libs/platform/files.h"

namespace varo {

namespace {

std::string decode_table_text(std::string_view bytes) {
  std::size_t bom_len = 0;
  const Encoding* bom = bom_sniff(bytes, &bom_len);
  const DecodedText d = decode_bom_aware(bom ? bom : encoding_utf8(), bytes.substr(bom_len));
  if (d.replacements > 0) {
    throw document_error(fmt::format(
        "表格文件解码失败：{}。\n  请用 Excel / 文本编辑器另存为 UTF-8（或带 BOM 的 Unicode）后重试。",
        bom ? "BOM 声明的编码与实际内容对不上" : "没有 BOM 可据以判断真实编码"));
  }
  return d.text;
}

bool blank(std::string_view t) {
  for (char c : t)
    if (c != ' ' && c != '\t' && c != '\n' && c != '\r' && c != '\f' && c != '\v') return false;
  return true;
}

char choose_delimiter(std::string_view text) {
  char best = ',';
  std::size_t best_fields = 0;
  for (char cand : {',', '\t', ';'}) {
    try {
      CsvReader r(text, cand);
      const auto first = r.next();
      if (first && first->size() > best_fields) {
        best = cand;
        best_fields = first->size();
      }
    } catch (const CsvParseError&) {
    }
  }
  return best;
}

std::string table_row_line(const std::vector<std::string>& fields) {
  std::string line = "|";
  for (const auto& f : fields) {
    line += ' ';
    line += kiv::md::doc_md_table_cell(table_cell_text(f));
    line += " |";
  }
  return line;
}

}  // namespace

std::string delimited_bytes_to_markdown(std::string_view bytes, bool tab) {
  const std::string text = decode_table_text(bytes);
  if (blank(text)) throw document_error("表格文件为空");
  const char delimiter = tab ? '\t' : choose_delimiter(text);

  CsvReader reader(text, delimiter);
  std::vector<std::string> header;
  try {
    auto first = reader.next();
    if (!first) throw document_error("CSV 无有效列");
    header = std::move(*first);
  } catch (const CsvParseError& e) {
    throw document_error(fmt::format("CSV 表头解析失败: {}", e.what()));
  }
  const std::size_t columns = header.size();
  if (columns == 0) throw document_error("CSV 无有效列");

  // Written row by row: a table at the cell cap would take gigabytes as a
  // node tree. The text is what table_from_rows and doc_nodes_render give.
  std::string out = table_row_line(header);
  out += "\n|";
  for (std::size_t c = 0; c < columns; ++c) out += "---|";
  std::uint64_t cells = columns;
  try {
    for (std::uint64_t row = 1; auto record = reader.next(); ++row) {
      if (row % 4096 == 0) cancel_point();
      if (record->size() != columns) {
        throw document_error(fmt::format("CSV 行解析失败: 第 {} 行有 {} 个字段，表头有 {} 个",
                                         reader.record_line(), record->size(), columns));
      }
      cells += record->size();
      if (cells > kMaxTableCells) {
        // Count the rest without keeping it, to say how large the file is.
        out.clear();
        while (auto more = reader.next()) cells += more->size();
        throw document_error(
            fmt::format("{} 表格过大（合计约 {} 单元格，上限 {}）。请把文件拆成几份后分别转换",
                        tab ? "TSV" : "CSV", cells, kMaxTableCells));
      }
      out += '\n';
      out += table_row_line(*record);
    }
  } catch (const CsvParseError& e) {
    throw document_error(fmt::format("CSV 行解析失败: {}", e.what()));
  }
  out += '\n';
  return out;
}

std::string delimited_to_markdown(const std::filesystem::path& path, bool tab) {
  std::string bytes;
  try {
    bytes = platform::read_file(path);
  } catch (const std::system_error& e) {
    throw document_io_error(fmt::format("{}: {}", path.string(), e.code().message()));
  }
  return delimited_bytes_to_markdown(bytes, tab);
}

}  // namespace varo
