// The default convert command: inputs are normalised, pre-checked, given a
// stage, placed, and handed to the batch runner.
#pragma once

#include <cstdint>
#include <functional>
#include <set>
#include <string>

#include "cli/convert/runner.h"
#include "cli/dispatch/dispatch.h"

namespace varo::cli {

// Runs the default convert command (also `batch` after its merge). Returns
// the exit status of an orderly end; throws varo::Error for a failure.
int convert_start(Cli& cli, const DispatchEnv& env);

// Whether an account token is available (ORAV_TOKEN, or the installed check).
bool signed_in(const DispatchEnv& env);
void set_sign_in_check(std::function<bool()> check);

// The size a billed input counts in the batch size guard: a recording in an
// MP4 container its decoded sound ((ms + 1000) x 32 + 44 bytes, at most
// 500 MiB, 500 MiB when unreadable), a comic archive 500 MiB, others their size.
uint64_t guard_size(const convert::PreparedInput& p);

// The paid inputs an earlier run already completed: recorded once per
// process; a resume that would convert one of them again stops instead.
void paid_confirmation_record(const std::set<std::string>& inputs);
std::set<std::string> paid_confirmation_set();
void paid_confirmation_reset();

}  // namespace varo::cli
