// Mobipocket e-books (MOBI, AZW, PRC): the Palm database container, text
// decoding (uncompressed, PalmDOC, HUFF/CDIC), chapters from the book's own
// table of contents, pictures and Markdown.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/convert/document_dispatch.h"

namespace varo {

// A damaged or unreadable book: the message names what is wrong.
struct MobiError {
  std::string message;
};

// One record's bytes without its trailing entries (flags from the MOBI
// header). Throws MobiError.
std::string mobi_record_strip(std::string_view record, std::uint16_t trailing_flags);

// One PalmDOC-compressed record decoded. Throws MobiError.
std::string mobi_palmdoc_decode(std::string_view record);

// The whole conversion of a book's bytes; `stem` is the fallback title.
// Throws varo::Error (CoreError Defective or Document).
ReaderOutput mobi_bytes_to_markdown(std::string_view bytes, std::string_view stem);

ReaderOutput mobi_file_read(const std::filesystem::path& path);

}  // namespace varo
