// reStructuredText documents to Markdown: sections, lists, field lists and
// docinfo, literal blocks, tables, directives, substitutions, footnotes and
// hyperlink targets resolved after the whole document is read.
#pragma once

#include <filesystem>
#include <string_view>

#include "core/convert/document_dispatch.h"
#include "libs/kiv-doc-md/doc_node.h"

namespace varo {

ReaderOutput rst_file_read(const std::filesystem::path& path);

// The reader over prepared text (line ends already LF). With a folder,
// pictures the document points to inside it come along as assets.
ReaderOutput rst_text_to_markdown(std::string_view text, const std::filesystem::path* pictures_dir = nullptr);

// The name form targets and substitutions are keyed by: words joined with
// single spaces, lower-cased.
std::string rst_subst_name(std::string_view text);

}  // namespace varo
