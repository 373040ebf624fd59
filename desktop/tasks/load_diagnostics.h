// The line a failed page load leaves on standard error, for whoever reads
// the program's output: a fixed prefix per load, then the error's detail.
#pragma once

#include "desktop/shell/shell.h"

namespace varo_desktop::tasks {

// None for the loads whose failure the page alone tells.
const char* load_diagnostic_prefix(shell::Load l);

}  // namespace varo_desktop::tasks
