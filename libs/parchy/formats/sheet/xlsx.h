// SpreadsheetML workbooks: one table per visible sheet.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "libs/parchy/formats/sheet/grid.h"
#include "libs/parchy/model/document.h"
#include "libs/parchy/package/archive.h"

namespace parchy {

Document read_xlsx(PackageArchive& archive);

// Each visible sheet's collected grid, in workbook order, with whether it gets a heading (two or more
// sheets listed). One sheet's grid is held at a time.
using SheetSink = std::function<void(const std::string& name, bool heading, sheet::SheetState state)>;
// Reads a SpreadsheetML workbook sheet by sheet; false, with nothing read, when the workbook part is
// binary (XLSB). Throws DocumentError as read_xlsx does.
bool read_xlsx_sheets(PackageArchive& archive, const SheetSink& on_sheet);

// The Markdown of the sheets `read` hands to its sink, written sheet by sheet and row by row: the same
// text render_document gives for the document of those sheets (a heading where the sink is told so,
// then the table). Throws DocumentError.
std::string sheets_markdown(const std::function<void(const SheetSink&)>& read);

// The workbook's Markdown written sheet by sheet and row by row, the same text render_document gives for
// read_xlsx's document; none for a binary workbook. Throws DocumentError.
std::optional<std::string> xlsx_markdown(PackageArchive& archive);
// The same for a workbook's bytes that are a ZIP package (not a compound file).
std::optional<std::string> xlsx_markdown_bytes(std::string_view bytes);

}  // namespace parchy
