// Rich Text Format to Markdown in one pass over the bytes: paragraphs, list
// items, headings, bold/italic/strike runs, tables and hyperlink fields.
// Pictures, objects, headers, footers and the document's tables are skipped.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

namespace varo {

// Converts the file. Throws a document error ("读取 RTF 失败: ...", a missing
// "{\rtf" header, or no readable body).
std::string rtf_to_markdown(const std::filesystem::path& path);
// The same from the file's bytes.
std::string rtf_bytes_to_markdown(std::string_view bytes);

}  // namespace varo
