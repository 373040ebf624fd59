// Excel binary workbooks (.xlsb): the sheet list and each sheet's cell values
// read from the binary record parts of the package.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "libs/parchy/model/document.h"
#include "libs/parchy/package/archive.h"

namespace parchy {

enum class XlsbSheetType : std::uint8_t { Worksheet = 0, Dialog = 1, Macro = 2, Chart = 3 };

struct XlsbSheet {
  std::string name;
  XlsbSheetType type = XlsbSheetType::Worksheet;
  // Cells with a value, keyed by (row, column), shown as plain text. Nothing when the sheet's
  // part could not be read.
  std::optional<std::map<std::pair<std::uint32_t, std::uint32_t>, std::string>> cells;
};

// Records read from one part at most; a part beyond it fails with ResourceLimit "max_records".
inline constexpr std::uint64_t kXlsbMaxRecords = 16000000;

// Throws DocumentError: Malformed when the workbook part is missing or damaged. A damaged sheet
// part leaves that sheet without cells instead.
std::vector<XlsbSheet> read_xlsb(PackageArchive& archive);

// The workbook as a document: each sheet with cells a table, under its name when there are several.
Document read_xlsb_document(PackageArchive& archive);

// One record of a binary part: its type and body. Exposed for tests.
struct XlsbRecord {
  std::uint32_t type = 0;
  std::string_view body;
};
// Splits a part into records; Malformed when a header or a body runs past the end (or a size takes
// more than four bytes), ResourceLimit "max_records" beyond kXlsbMaxRecords records.
std::vector<XlsbRecord> xlsb_records(std::string_view part);

// The text of a cell error code ("#DIV/0!", "#N/A", ...), shared by the binary formats; empty for
// codes that are none of them.
const char* sheet_error_text(std::uint32_t code);

// The number an RK value (the compact 30-bit form of both binary formats) stands for.
double sheet_rk_value(std::uint32_t rk);

// A number as plain decimal text: whole numbers without a fraction, others in their shortest
// round-trip form, never in exponent notation.
std::string xlsb_number_text(double v);

}  // namespace parchy
