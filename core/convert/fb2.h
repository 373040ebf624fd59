// FictionBook 2 e-books to Markdown: description (title, authors, year,
// annotation), bodies as headings and paragraphs, notes as footnotes,
// embedded pictures extracted.
#pragma once

#include <filesystem>
#include <string_view>

#include "core/convert/document_dispatch.h"

namespace varo {

ReaderOutput fb2_file_read(const std::filesystem::path& path);
ReaderOutput fb2_to_markdown(std::string_view text);

}  // namespace varo
