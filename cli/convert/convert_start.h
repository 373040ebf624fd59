// The default convert command: inputs are normalised, pre-checked, given a
// stage, placed, and handed to the batch runner.
#pragma once

#include <functional>

#include "cli/dispatch/dispatch.h"

namespace varo::cli {

// Runs the default convert command (also `batch` after its merge). Returns
// the exit status of an orderly end; throws varo::Error for a failure.
int convert_start(Cli& cli, const DispatchEnv& env);

// Whether an account token is available (ORAV_TOKEN, or the installed check).
bool signed_in(const DispatchEnv& env);
void set_sign_in_check(std::function<bool()> check);

}  // namespace varo::cli
