// The default convert command: inputs are normalised, pre-checked, given a
// stage, placed, and handed to the batch runner.
#pragma once

#include "cli/dispatch/dispatch.h"

namespace varo::cli {

// Runs the default convert command (also `batch` after its merge). Returns
// the exit status of an orderly end; throws varo::Error for a failure.
int convert_start(Cli& cli, const DispatchEnv& env);

}  // namespace varo::cli
