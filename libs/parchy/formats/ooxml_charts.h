// Charts and SmartArt diagrams embedded in OOXML documents, as blocks.
#pragma once

#include <vector>

#include "libs/parchy/model/document.h"
#include "libs/parchy/package/xml.h"

namespace parchy {

std::string chart_title_text(const XmlElement& title);
std::vector<Block> chart_to_blocks(const XmlElement& root);
std::vector<Block> diagram_to_blocks(const XmlElement& root);

}  // namespace parchy
