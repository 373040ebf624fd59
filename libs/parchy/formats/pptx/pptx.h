// PresentationML packages: slides in order, titles, text bodies, tables, pictures and notes.
#pragma once

#include "libs/parchy/model/document.h"
#include "libs/parchy/package/archive.h"

namespace parchy {

Document read_pptx(PackageArchive& archive);

}  // namespace parchy
