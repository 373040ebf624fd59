// `library index`: brings the library's index in line with its folder, then
// fills the full-text bodies the sync left pending.
#pragma once

#include <ostream>

namespace varo::library {
struct IndexHandle;
}

namespace varo::cli {

// Fills the pending bodies and prints the progress and the closing line;
// `closing_type` names the closing event ("result" or "bodies").
void bodies_fill_print(library::IndexHandle& h, bool json, const char* closing_type, std::ostream& out,
                       std::ostream& err);

// Installs `library index` and `library add`.
void library_index_install();

}  // namespace varo::cli
