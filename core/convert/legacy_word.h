// Word 97-2003 documents: the office reader first, then a text-only reader of
// the binary format when the office reader cannot read the file.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

#include "core/convert/document_dispatch.h"

namespace varo {

// Throws varo::Error (CoreError Document) naming both readers' reasons.
ReaderOutput legacy_word_to_markdown(const std::filesystem::path& path);

// Runs of three or more printable bytes after the first 256, as
// Windows-1252, separated by one space. Throws when nothing is found.
std::string doc_byte_scan(std::string_view bytes);
// Field marks and anchors dropped, breaks turned into line feeds, at most one
// blank line in a row, trimmed.
std::string doc_clean_text(std::string_view text);
// One paragraph per non-empty line.
std::string doc_text_to_markdown(std::string_view text);

}  // namespace varo
