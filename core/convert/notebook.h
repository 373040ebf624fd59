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

}  // namespace varo
