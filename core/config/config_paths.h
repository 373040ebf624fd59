// `config paths`: where the program keeps its data.
#pragma once

#include <ostream>

namespace varo {

// Prints the data root, profile, library and export folder; with `json` as
// one JSON object line. Errors (a relative ORAV_ROOT, an unreadable
// configuration) are thrown.
void config_paths_print(bool json, std::ostream& out);

}  // namespace varo
