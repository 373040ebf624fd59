// Evernote / 印象笔记 note exports (ENEX) to Markdown: every note under its
// title, ENML turned into plain HTML, embedded pictures extracted and other
// resources listed.
#pragma once

#include <string_view>

#include "core/convert/document_dispatch.h"

namespace varo {

// Throws a document error for malformed XML or an export without notes.
ReaderOutput enex_to_markdown(std::string_view text);

}  // namespace varo
