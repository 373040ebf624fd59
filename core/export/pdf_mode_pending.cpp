#include "core/error/error.h"
#include "core/export/pdf_mode.h"

namespace varo::exporting {

// Stands in until the typesetting engine is part of the build.
PdfExportResult pdf_export_one(const PdfExportRequest&) {
  throw Error("`varo tools md2pdf` 这个命令在这个版本里还没做好，什么都没做");
}

}  // namespace varo::exporting
