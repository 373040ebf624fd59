// The Document page showing a material without a body yet (converting, or
// its conversion failed) follows the library: whenever the Materials listing
// lands, the material's folder is listed again and, when its row changed
// state, the page opens the material again from the fresh row.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "desktop/records/records.h"

namespace varo_desktop::shell::view {

// Whether the open material is one to look at again: no body, a path.
bool doc_recheck_wanted(const std::optional<records::Doc>& opened);
// The newest 500 imports of the material's folder (the whole library for a
// material at the top level), from the index as it is.
std::vector<std::string> doc_recheck_args(const std::string& library, const std::string& folder);
// The material's folder in the listing's terms, from its path below docs/.
std::string doc_recheck_folder(const records::Doc& opened);
// The fresh row to open the material from: the first row of its path whose
// body, conversion or failure (with its reason) differs; none otherwise.
std::optional<records::Doc> doc_recheck_pick(const records::Doc& opened,
                                             const std::vector<records::Doc>& rows);
// The rows of a `library list --json` answer; throws records::ReadError.
std::vector<records::Doc> doc_recheck_rows(const std::string& answer);

}  // namespace varo_desktop::shell::view
