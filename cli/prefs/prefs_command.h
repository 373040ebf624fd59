// The `prefs` command: saved preferences of the active profile (kinds,
// list, show, new, set, rm) and the word-table family `prefs words`.
#pragma once

namespace varo::cli {

void prefs_install();

}  // namespace varo::cli
