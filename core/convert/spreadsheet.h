// Legacy spreadsheets: Excel 97-2003 workbooks (compound file) and Excel
// binary workbooks (ZIP), every sheet a heading and a table.
#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace varo {

// All sheets together may span at most this many cells.
inline constexpr std::uint64_t kSpreadsheetMaxCells = 2000000;

enum class SheetType : std::uint8_t { Worksheet = 0, Dialog = 1, Macro = 2, Chart = 3, Module = 4 };

// The cells of one sheet that hold a value, keyed by (row, column), as text.
using SheetCells = std::map<std::pair<std::uint32_t, std::uint32_t>, std::string>;

struct SheetListing {
  std::string name;
  SheetType type = SheetType::Worksheet;
};

// What a workbook reader found: the listed sheets in workbook order and the
// cells read per sheet name (a sheet whose cells could not be read has none).
struct WorkbookContent {
  std::vector<SheetListing> sheets;
  std::vector<std::pair<std::string, std::optional<SheetCells>>> ranges;
};

// Markdown of the workbook (no front matter). `label` is "xls" or "xlsb" and
// names the format in messages. Throws varo::Error (CoreError Document).
std::string workbook_to_markdown(const WorkbookContent& book, const char* label);

// Reads the file, its content (not its name) deciding between the two
// formats. Throws varo::Error (CoreError Document).
std::string spreadsheet_to_markdown(const std::filesystem::path& path);

// "xlsb" when the file starts with a ZIP signature, else "xls".
const char* spreadsheet_label(const std::filesystem::path& path);

}  // namespace varo
