// `tools merge` and `tools split`: several Markdown notes or PDFs into one,
// one into several.
#pragma once

#include "cli/dispatch/dispatch.h"

namespace varo::cli {

int tools_merge(Cli& cli, const DispatchEnv& env);
int tools_split(Cli& cli, const DispatchEnv& env);

}  // namespace varo::cli
