// Charts and SmartArt diagrams embedded in OOXML documents, as blocks.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "libs/parchy/model/document.h"
#include "libs/parchy/package/archive.h"
#include "libs/parchy/package/xml.h"

namespace parchy {

std::string chart_title_text(const XmlElement& title);
std::vector<Block> chart_to_blocks(const XmlElement& root);
std::vector<Block> diagram_to_blocks(const XmlElement& root);

// The blocks of the chart or diagram part behind relationship `id` of `source`; nothing when the part is
// missing. A part that does not parse is skipped with a warning ("skipping corrupt {what} part {}: {}")
// and gives no blocks; resource limits are thrown.
std::optional<std::vector<Block>> related_part_blocks(PackageArchive& archive, const Relationships& rels,
                                                      const std::string& source, const std::string& id,
                                                      const char* what,
                                                      std::vector<Block> (*convert)(const XmlElement&),
                                                      const char* log_target);

}  // namespace parchy
