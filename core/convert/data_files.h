// Structured data files: JSON arrays of flat records and JSON Lines become a
// table, anything else a fenced code block; XML goes by its root element to
// the reader that knows it (subtitles, HTML) or into a code block.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "core/convert/document_dispatch.h"

namespace varo {

ReaderOutput json_file_read(const std::filesystem::path& path);
ReaderOutput jsonl_file_read(const std::filesystem::path& path);
ReaderOutput xml_file_read(const std::filesystem::path& path);

// The lower-cased local name of the first element; none for malformed XML or
// a document without elements.
std::optional<std::string> xml_root_name(std::string_view text);

}  // namespace varo
