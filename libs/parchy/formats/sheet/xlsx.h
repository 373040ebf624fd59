// SpreadsheetML workbooks: one table per visible sheet.
#pragma once

#include "libs/parchy/model/document.h"
#include "libs/parchy/package/archive.h"

namespace parchy {

Document read_xlsx(PackageArchive& archive);

}  // namespace parchy
