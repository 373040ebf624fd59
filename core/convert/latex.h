// LaTeX documents to Markdown: preamble metadata (title, authors, date,
// theorem names), sectioning, environments (lists, tables, floats, theorems,
// verbatim, mathematics), formatting, references, citations and footnotes.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

#include "core/convert/document_dispatch.h"

namespace varo {

ReaderOutput tex_file_read(const std::filesystem::path& path);

// The reader over prepared text (line ends already LF). With a folder,
// pictures the document points to inside it come along as assets.
ReaderOutput tex_text_to_markdown(std::string_view text, const std::filesystem::path* pictures_dir = nullptr);

// The source with comments removed: a "%" ends its line's content and joins
// the next line; verbatim environments and inline verbatim keep theirs.
std::string tex_strip_comments(std::string_view text);

// A base text with a combining accent applied: the precomposed letter where
// one exists, else the base, the mark and the rest of the base.
std::string tex_accent(std::string_view base, char32_t mark);

}  // namespace varo
