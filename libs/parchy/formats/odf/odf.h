// OpenDocument text, spreadsheet and presentation packages into the block model.
#pragma once

#include "libs/parchy/model/document.h"

namespace parchy {

class PackageArchive;

// Reads the body the package holds, whichever of the three kinds it is. Throws DocumentError.
Document read_odf(PackageArchive& archive);

}  // namespace parchy
