// Word 97-2003 binary documents (.doc) into the block model: headings,
// paragraphs, lists, tables, quotes and code, links, footnotes, endnotes and
// pictures.
#pragma once

#include <string_view>

#include "libs/parchy/model/document.h"

namespace parchy {

// Throws DocumentError: Malformed (not a compound file, damaged piece table), Encrypted, or the
// asset store's ResourceLimit.
Document read_doc(std::string_view bytes);

}  // namespace parchy
