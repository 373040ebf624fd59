// `tools redact`: finds personal data in Markdown and text files, replaces
// it by the codes of the user's mapping table, and checks the result again.
#pragma once

#include "cli/dispatch/dispatch.h"

namespace varo::cli {

// Exit codes: 0 clean, 1 unreadable input or failed write, 2 findings (or
// uncovered data with --on-miss fail), 3 residual data, 4 bad rules or table.
int tools_redact(Cli& cli, const DispatchEnv& env);

}  // namespace varo::cli
