// Typst sources to Markdown by one forward scan: the markup with a Markdown
// counterpart is translated, other calls keep their content, code is
// dropped; the title comes from `#set document(title: "…")`.
#pragma once

#include <filesystem>
#include <string_view>

#include "core/convert/document_dispatch.h"

namespace varo {

ReaderOutput typst_file_read(const std::filesystem::path& path);
ReaderOutput typst_to_markdown(std::string_view source);

}  // namespace varo
