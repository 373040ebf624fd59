// `recipe run`.
#pragma once

#include "cli/dispatch/dispatch.h"

namespace varo::cli {

int recipe_run(Cli& cli, const DispatchEnv& env);

}  // namespace varo::cli
