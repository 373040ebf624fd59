// SVG pictures to Markdown, for their words: the title, the description and
// one paragraph per text element; shapes, styles and scripts are dropped.
#pragma once

#include <filesystem>

#include "core/convert/document_dispatch.h"

namespace varo {

ReaderOutput svg_to_markdown(const std::filesystem::path& path);

}  // namespace varo
