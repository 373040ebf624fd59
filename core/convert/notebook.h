// Jupyter notebooks to Markdown: Markdown cells as they read, code cells as
// fenced blocks in the notebook's language, outputs as Markdown, code or
// pictures.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "core/convert/document_dispatch.h"

namespace varo {

// Throws a document error for malformed JSON or a notebook with nothing to
// show.
ReaderOutput ipynb_to_markdown(std::string_view bytes);

// Standard Base64 (padded); none when the text is not valid Base64.
std::optional<std::string> base64_text_decode(std::string_view text);

}  // namespace varo
