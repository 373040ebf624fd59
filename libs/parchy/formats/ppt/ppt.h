// PowerPoint 97-2003 binary presentations into the block model.
#pragma once

#include <string_view>

#include "libs/parchy/model/document.h"

namespace parchy {

class CompoundFile;

// `document` is the "PowerPoint Document" stream, `current_user` the "Current User" stream; the
// "Pictures" stream is read from the file. Throws DocumentError.
Document read_ppt(const CompoundFile& file, std::string_view document, std::string_view current_user);

}  // namespace parchy
