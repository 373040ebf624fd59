// `tools lint`: check or tidy Markdown files by the typography rules.
#pragma once

#include "cli/dispatch/dispatch.h"

namespace varo::cli {

int tools_lint(Cli& cli, const DispatchEnv& env);

}  // namespace varo::cli
