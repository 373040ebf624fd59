// XPS documents: the fixed pages of the package's document sequence, their
// positioned text and line work, reflowed page by page into Markdown.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "core/convert/document_dispatch.h"
#include "libs/kiv-doc-md/doc_node.h"

namespace varo {

// Throws a document error.
ReaderOutput xps_to_markdown(const std::filesystem::path& path);

// "第 {n} 页" as a level-2 heading.
kiv::md::DocNode fixed_page_heading(std::size_t page);
// A block quote holding one paragraph.
kiv::md::DocNode quote_paragraph_node(std::string text);

// A part reference resolved against the part it is written in; no leading "/".
std::string xps_resolve_part(std::string_view base, std::string_view reference);

struct Affine {
  float m11 = 1, m12 = 0, m21 = 0, m22 = 1, dx = 0, dy = 0;
};
std::optional<Affine> xps_parse_matrix(std::string_view text);
// A first, then B.
Affine affine_then(const Affine& a, const Affine& b);

}  // namespace varo
