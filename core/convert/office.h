// Office files (Word, Excel, PowerPoint, OpenDocument spreadsheets and
// presentations) through the office reader library.
#pragma once

#include <filesystem>

#include "core/convert/document_dispatch.h"

namespace varo {

// Markdown and pictures of an office file; large pictures re-encoded as WebP
// with the Markdown's references renamed to match. Throws varo::Error with a
// CoreError: Defective for encrypted documents, Document otherwise.
ReaderOutput office_to_markdown(const std::filesystem::path& path);

}  // namespace varo
