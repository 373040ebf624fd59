// Rich Text Format to Markdown in one pass over the bytes: paragraphs, list
// items, headings, bold/italic/strike runs, tables, footnotes and hyperlink
// fields, and PNG and JPEG pictures when the caller takes them. Objects,
// headers, footers and the document's tables are skipped.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace varo {

// A picture of the document: its name under "images/" and its bytes.
struct RtfPicture {
  std::string name;
  std::string data;
};

// Converts the file. Throws a document error ("读取 RTF 失败: ...", a missing
// "{\rtf" header, or no readable body). With `pictures`, the document's
// pictures are added to it and linked from the Markdown; without, they are
// skipped.
std::string rtf_to_markdown(const std::filesystem::path& path, std::vector<RtfPicture>* pictures = nullptr);
// The same from the file's bytes.
std::string rtf_bytes_to_markdown(std::string_view bytes, std::vector<RtfPicture>* pictures = nullptr);

}  // namespace varo
