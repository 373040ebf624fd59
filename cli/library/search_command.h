// `varo kb search`: the library's search over its documents, cards and topic
// chapters, from the index — one JSON object for the desktop, or a short list
// per layer for people.
#pragma once

#include <string>

namespace varo::cli {

// A snippet as plain text: element tags dropped, then the entities the
// previews write turned back into characters (the ampersand last).
std::string snippet_plain(const std::string& html);

void kb_search_install();

}  // namespace varo::cli
