// Pictures that a markup document (reStructuredText, LaTeX, AsciiDoc) points
// to beside itself, copied with the result so the Markdown keeps them.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

#include "core/convert/document_dispatch.h"
#include "libs/kiv-doc-md/doc_node.h"

namespace varo {

// Every image node whose target is a relative path naming a picture file
// inside `base_dir` (no "..", no absolute path, no link leading out) becomes
// an asset "images/{name}" and the node points at it. LaTeX-style targets
// without an extension are tried with the usual picture extensions. Other
// targets stay as written. Pictures above the size cap are left out. A target
// not found beside the document is looked for under each of `search_dirs`
// (relative folders such as LaTeX's graphics path, held to the same rules).
std::vector<DocAsset> markup_pictures_collect(kiv::md::DocNodes& nodes, const std::filesystem::path& base_dir,
                                              const std::vector<std::string>& search_dirs = {});

inline constexpr std::uintmax_t kMarkupPictureMaxBytes = 50u * 1024 * 1024;

// Pictures written into the Markdown as Base64 data addresses (`![..](data:image/png;base64,...)`,
// what a page saved as one file holds for each picture) become assets "images/image-{n}.{ext}" and the
// links point at them; one address seen twice is one asset. An address that does not decode, is not a
// picture type or passes the size cap stays as written.
std::vector<DocAsset> inline_pictures_extract(std::string& markdown);

}  // namespace varo
