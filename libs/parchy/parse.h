// The single entry of the parchy readers.
#pragma once

#include <string_view>

#include "libs/parchy/error.h"
#include "libs/parchy/model/document.h"

namespace parchy {

// Reads one whole document held in memory. Throws DocumentError; never returns a partial document.
Document parse_document(std::string_view bytes, DocumentFormat format);

}  // namespace parchy
