// Org mode documents to Markdown: headlines, keywords (title, authors, date),
// blocks, drawers, tables, lists, footnotes and Org's inline markup.
#pragma once

#include <filesystem>
#include <string_view>

#include "core/convert/document_dispatch.h"
#include "libs/kiv-doc-md/doc_node.h"

namespace varo {

ReaderOutput org_file_read(const std::filesystem::path& path);

// The reader over prepared text (line ends already LF).
ReaderOutput org_text_to_markdown(std::string_view text);

// Org inline markup of one text.
kiv::md::DocNodes org_inline(std::string_view text);

}  // namespace varo
