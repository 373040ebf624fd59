// Pictures that a markup document (reStructuredText, LaTeX, AsciiDoc) points
// to beside itself, copied with the result so the Markdown keeps them.
#pragma once

#include <filesystem>
#include <vector>

#include "core/convert/document_dispatch.h"
#include "libs/kiv-doc-md/doc_node.h"

namespace varo {

// Every image node whose target is a relative path naming a picture file
// inside `base_dir` (no "..", no absolute path, no link leading out) becomes
// an asset "images/{name}" and the node points at it. LaTeX-style targets
// without an extension are tried with the usual picture extensions. Other
// targets stay as written. Pictures above the size cap are left out.
std::vector<DocAsset> markup_pictures_collect(kiv::md::DocNodes& nodes,
                                              const std::filesystem::path& base_dir);

inline constexpr std::uintmax_t kMarkupPictureMaxBytes = 50u * 1024 * 1024;

}  // namespace varo
