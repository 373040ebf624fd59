// The local file-care tools: `tools scan` (list a folder by real kind and
// size), `tools inspect` (what a PDF's or picture's size is made of) and
// `tools compress` (a smaller copy beside the input).
#pragma once

#include "cli/dispatch/dispatch.h"

namespace varo::cli {

int tools_scan(Cli& cli, const DispatchEnv& env);
int tools_inspect(Cli& cli, const DispatchEnv& env);
int tools_compress(Cli& cli, const DispatchEnv& env);

}  // namespace varo::cli
