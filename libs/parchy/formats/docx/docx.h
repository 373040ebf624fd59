// The WordprocessingML package reader.
#pragma once

#include "libs/parchy/model/document.h"
#include "libs/parchy/package/archive.h"

namespace parchy {

Document read_docx(PackageArchive& archive);

}  // namespace parchy
