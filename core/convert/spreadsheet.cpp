/*
 * Turns a workbook of either binary Excel format into Markdown, giving a sheet a second-level
 * heading followed by a table or a short note. The file's first four bytes choose the reader; both
 * readers fill the same WorkbookContent, which workbook_to_markdown renders without knowing where
 * it came from. Library exceptions become document errors inside the readers. The cell limit is
 * applied while an .xls is being read and again, for both formats, before tables are built.
 */
#include "core/convert/spreadsheet.h"

#include <fmt/format.h>

#include <fstream>

#include "core/convert/doc_nodes.h"
#include "core/convert/document_dispatch.h"
#include "core/work/cancel.h"
#include "libs/parchy/formats/sheet/xls.h"
#include "libs/parchy/formats/sheet/xlsb.h"
#include "libs/parchy/package/archive.h"
#include "libs/parchy/package/cfb.h"
#include "libs/platform/files.h"

namespace varo {

namespace {

namespace md = kiv::md;

bool starts_with_zip(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  char head[4] = {};
  if (!in.read(head, 4)) return false;
  return std::string_view(head, 4) == std::string_view("PK\x03\x04", 4);
}

// Uses the .xlsb library's formatter, so that a number reads the same from both formats.
std::string number_text(double v) { return parchy::xlsb_number_text(v); }

// Clamps instead of wrapping, so a huge sum cannot come out small and slip under the limit.
std::uint64_t saturating_add(std::uint64_t a, std::uint64_t b) {
  return a > UINT64_MAX - b ? UINT64_MAX : a + b;
}

// The total is the area of the sheets' bounding rectangles, not the number of filled cells, which
// is why one stray cell can trigger this message.
std::string spreadsheet_too_large(const char* label, std::uint64_t total) {
  return fmt::format(
      ".{} 表格过大（合计约 {} 单元格，上限 "
      "{}）。常见原因是某个工作表在很远的单元格有残留内容，撑大了数据范围。"
      "请清理空白区域，或在 Excel 中另存为 .xlsx 后重试",
      label, total, kSpreadsheetMaxCells);
}

// A type code without a case of its own counts as a worksheet, so its cells are still shown.
SheetType xls_sheet_type(std::uint8_t directory_type) {
  switch (directory_type) {
    case 1:
      return SheetType::Macro;
    case 2:
      return SheetType::Chart;
    case 6:
      return SheetType::Module;
    default:
      return SheetType::Worksheet;
  }
}

// The plain display form of a stored value: numbers (date-times too) as decimal text, truth values
// as "true" and "false", errors by their code.
std::string plain_cell_text(const parchy::xls::CellValue& v) {
  using K = parchy::xls::CellValue::Kind;
  // The code field serves two kinds: non-zero means true for a Bool, and for an Error it is the
  // error's number.
  switch (v.kind) {
    case K::Number:
      return number_text(v.number);
    case K::Text:
      return v.text;
    case K::Bool:
      return v.code ? "true" : "false";
    case K::Error:
      return parchy::sheet_error_text(v.code);
  }
  // A kind without a case above gives empty text; read_xls still stores it, so the cell counts
  // towards the sheet's bounds.
  return {};
}

// Every sheet of the directory with the cells it holds. The cells' extent is tracked as they are read:
// once all sheets together span more than the limit the workbook is refused, and no more cell texts
// are kept on the way (a stretched sheet would otherwise be held whole just to be refused).
WorkbookContent read_xls(const std::filesystem::path& path) {
  std::string bytes;
  try {
    bytes = platform::read_file(path);
  } catch (const std::system_error& e) {
    throw document_io_error(fmt::format("{}: {}", path.string(), e.code().message()));
  }
  std::optional<parchy::CompoundFile> cf;
  // Opening the container has its own try, so its failure gets the message about the compound file
  // rather than one about the workbook inside.
  try {
    cf = parchy::CompoundFile::open(bytes);
  } catch (const std::exception& e) {
    throw document_error(fmt::format("打开 .xls 失败: 不是合法的 OLE 复合文档（{}）", e.what()));
  }
  try {
    parchy::xls::Workbook book = parchy::xls::Workbook::open(*cf);
    WorkbookContent content;
    // Area of the sheets already read; area() below adds the current one.
    std::uint64_t done_area = 0;
    bool over = false;
    for (const auto& entry : book.sheets()) {
      cancel_point();
      const SheetType type = xls_sheet_type(entry.type);
      content.sheets.push_back({entry.name, type});
      // Stays empty for a chart sheet and for a sheet that fails to read. The renderer shows the
      // latter as unreadable if it is a worksheet, which differs from one that was read and has no
      // cells.
      std::optional<SheetCells> cells;
      if (type != SheetType::Chart) {
        SheetCells read;
        // UINT32_MAX in r0 means no cell seen yet; rows arrive as 16-bit numbers and cannot reach
        // it. The minimums start high and the maximums at zero, so the first cell sets all four.
        std::uint32_t r0 = UINT32_MAX, r1 = 0, c0 = UINT32_MAX, c1 = 0;
        auto area = [&] {
          // Widened before multiplying: 65536 rows by 65536 columns would wrap to 0 in 32 bits.
          // Cells at (0, 0) and (65535, 255) give 65536 * 256 = 16777216.
          return r0 == UINT32_MAX ? 0 : (std::uint64_t(r1) - r0 + 1) * (std::uint64_t(c1) - c0 + 1);
        };
        auto on_cell = [&](std::uint16_t row, std::uint16_t col, std::uint16_t, parchy::xls::CellValue v) {
          r0 = std::min<std::uint32_t>(r0, row);
          r1 = std::max<std::uint32_t>(r1, row);
          c0 = std::min<std::uint32_t>(c0, col);
          c1 = std::max<std::uint32_t>(c1, col);
          // Checked with the new cell already in the extent and before its text is stored. Once
          // set, the flag stays set, but the extent goes on growing so that the message can give
          // the full total.
          over = over || saturating_add(done_area, area()) > kSpreadsheetMaxCells;
          if (!over) read[{row, col}] = plain_cell_text(v);
        };
        // Cells are handed over only if the whole sheet was read; a partial read is dropped,
        // though its extent still counts in done_area.
        if (book.read_sheet(entry, on_cell, nullptr, false)) cells = std::move(read);
        done_area = saturating_add(done_area, area());
      }
      content.ranges.emplace_back(entry.name, std::move(cells));
    }
    if (over) throw document_error(spreadsheet_too_large("xls", done_area));
    return content;
  } catch (const parchy::DocumentError& e) {
    using K = parchy::DocumentError::Kind;
    if (e.kind() == K::MissingPart) throw document_error("打开 .xls 失败: 复合文档里没有工作簿");
    if (e.kind() == K::Encrypted) throw document_error("打开 .xls 失败: 工作簿有密码保护");
    // These details are compared as text and must match the library's wording exactly; other
    // malformed files get the general message below.
    if (e.kind() == K::Malformed && (e.detail() == "empty workbook stream" ||
                                     e.detail() == "workbook stream does not start with a BOF record"))
      throw document_error("打开 .xls 失败: 工作簿数据流不以 BOF 记录开头");
    throw document_error(fmt::format("打开 .xls 失败: {}", e.message()));
  }
}

SheetType sheet_type(parchy::XlsbSheetType t) {
  switch (t) {
    case parchy::XlsbSheetType::Chart:
      return SheetType::Chart;
    case parchy::XlsbSheetType::Dialog:
      return SheetType::Dialog;
    case parchy::XlsbSheetType::Macro:
      return SheetType::Macro;
    default:
      return SheetType::Worksheet;
  }
}

WorkbookContent read_xlsb_file(const std::filesystem::path& path) {
  try {
    std::error_code ec;
    // The size is checked before reading, so an oversized file is never loaded into memory. Both
    // failures are thrown as the library's error type, which lets the handler below add the .xlsb
    // prefix.
    const auto size = std::filesystem::file_size(path, ec);
    if (ec) throw parchy::DocumentError::io(ec.message());
    if (size > parchy::kMaxTotalBytes)
      throw parchy::DocumentError::resource_limit("max_total_bytes",
                                                  fmt::format("文件过大（{} 字节）", size));
    const std::string bytes = platform::read_file(path);
    parchy::PackageArchive archive = parchy::PackageArchive::open(bytes);
    WorkbookContent book;
    for (auto& s : parchy::read_xlsb(archive)) {
      // Copies the name first, because the range added at the end of the loop body moves it away.
      book.sheets.push_back({s.name, sheet_type(s.type)});
      std::optional<SheetCells> cells;
      if (s.cells) cells.emplace(std::move(*s.cells));
      book.ranges.emplace_back(std::move(s.name), std::move(cells));
    }
    return book;
  } catch (const parchy::DocumentError& e) {
    throw document_error(fmt::format("打开 .xlsb 失败: {}", e.message()));
  } catch (const std::system_error& e) {
    throw document_error(fmt::format("打开 .xlsb 失败: {}", e.code().message()));
  }
}

// Both ends are inclusive, so a single cell has equal first and last values and a width of one.
struct Bounds {
  std::uint32_t first_row, last_row, first_col, last_col;
};

// The map is ordered by row and then column, so its first and last keys give the rows, while the
// columns need a full scan. No cells gives nullopt, which keeps an empty sheet apart from a sheet
// with one cell.
std::optional<Bounds> bounds(const SheetCells& cells) {
  if (cells.empty()) return std::nullopt;
  Bounds b{cells.begin()->first.first, std::prev(cells.end())->first.first, UINT32_MAX, 0};
  for (const auto& [pos, text] : cells) {
    b.first_col = std::min(b.first_col, pos.second);
    b.last_col = std::max(b.last_col, pos.second);
  }
  return b;
}

// The bounds must come from these same cells, since a column is used as an index after subtracting
// first_col. Positions without a cell stay empty strings, so the rows are equally long.
md::DocNode sheet_table(const SheetCells& cells, const Bounds& b) {
  const std::size_t width = b.last_col - b.first_col + 1;
  std::vector<std::vector<std::string>> rows;
  rows.reserve(b.last_row - b.first_row + 1);
  // The 64-bit counter lets the loop end even if last_row is the largest 32-bit value.
  for (std::uint64_t r = b.first_row; r <= b.last_row; ++r) {
    std::vector<std::string> row(width);
    // Jumps to the row's first stored cell; a row without cells ends the loop at once and stays
    // blank.
    for (auto it = cells.lower_bound({std::uint32_t(r), 0}); it != cells.end() && it->first.first == r; ++it)
      row[it->first.second - b.first_col] = it->second;
    rows.push_back(std::move(row));
  }
  return table_from_rows(rows, width);
}

}  // namespace

const char* spreadsheet_label(const std::filesystem::path& path) {
  return starts_with_zip(path) ? "xlsb" : "xls";
}

std::string workbook_to_markdown(const WorkbookContent& book, const char* label) {
  struct Entry {
    std::string name;
    SheetType type;
    const std::optional<SheetCells>* cells;
  };
  // Static, so that the pointer returned for a sheet without a range stays valid. Entries hold
  // pointers into the book instead of copying its cells.
  static const std::optional<SheetCells> kNone;
  // The first range with the name wins, so two sheets listed under one name would both show the
  // first one's cells.
  auto range_of = [&](const std::string& name) -> const std::optional<SheetCells>* {
    for (const auto& r : book.ranges)
      if (r.first == name) return &r.second;
    return &kNone;
  };
  std::vector<Entry> entries;
  for (const auto& s : book.sheets) entries.push_back({s.name, s.type, range_of(s.name)});
  // Ranges whose name is not listed are appended after the listed sheets and treated as
  // worksheets.
  for (const auto& r : book.ranges) {
    bool listed = false;
    for (const auto& s : book.sheets) listed = listed || s.name == r.first;
    if (!listed) entries.push_back({r.first, SheetType::Worksheet, &r.second});
  }
  if (entries.empty()) throw document_error(fmt::format(".{} 不含任何工作表", label));

  // Must come before rendering, because sheet_table allocates the full rectangle, blanks included.
  // Two sheets of 1000 by 1000 make exactly 2000000 and pass; one more cell is refused.
  std::uint64_t total = 0;
  for (const auto& r : book.ranges) {
    if (!r.second) continue;
    if (auto b = bounds(*r.second))
      total = saturating_add(total, (std::uint64_t(b->last_row) - b->first_row + 1) *
                                        (std::uint64_t(b->last_col) - b->first_col + 1));
  }
  if (total > kSpreadsheetMaxCells) throw document_error(spreadsheet_too_large(label, total));

  md::DocNodes nodes;
  for (const Entry& e : entries) {
    cancel_point();
    // Trims only the heading, as ranges were already matched by the full name. " Sales " has first
    // 1 and last 5, so five characters are kept; a name of nothing but whitespace gets a general
    // one.
    const auto first = e.name.find_first_not_of(" \t\n\r\f\v");
    const std::string name = first == std::string::npos
                                 ? "工作表"
                                 : e.name.substr(first, e.name.find_last_not_of(" \t\n\r\f\v") - first + 1);
    nodes.push_back(md::heading(2, {md::text_node(name)}));
    // Empty both for an unread sheet and for one without cells, so the worksheet case tests the
    // cells themselves first.
    const std::optional<Bounds> b = *e.cells ? bounds(**e.cells) : std::nullopt;
    switch (e.type) {
      case SheetType::Chart:
        nodes.push_back(paragraph_text_node("（图表页，没有单元格内容）"));
        break;
      case SheetType::Worksheet:
        if (!*e.cells)
          nodes.push_back(paragraph_text_node("（这张工作表读不出来）"));
        else if (!b)
          nodes.push_back(paragraph_text_node("（空工作表）"));
        else
          nodes.push_back(sheet_table(**e.cells, *b));
        break;
      // Macro, dialog and module sheets show a table when they have cells; unread and empty ones
      // share one note.
      default:
        if (b)
          nodes.push_back(sheet_table(**e.cells, *b));
        else
          nodes.push_back(paragraph_text_node("（宏表或对话框页，没有转出内容）"));
    }
  }
  return doc_nodes_render(std::move(nodes));
}

std::string spreadsheet_to_markdown(const std::filesystem::path& path) {
  // The label picks the reader and also names the format in messages, so a damaged ZIP called .xls
  // is reported as .xlsb.
  const char* label = spreadsheet_label(path);
  const WorkbookContent book = label == std::string_view("xlsb") ? read_xlsb_file(path) : read_xls(path);
  return workbook_to_markdown(book, label);
}

}  // namespace varo
