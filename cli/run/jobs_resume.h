// `varo jobs resume <id>`: runs a recorded job again with the arguments it
// saved when it started, in the folder it started in.
#pragma once

#include <optional>

#include "cli/grammar/cli.h"

namespace varo::cli {

// True for the parsed `jobs resume` command.
bool is_jobs_resume(const Cli& cli);

// Checks that the job may run again and that its input is unchanged, moves to
// its saved folder and parses its saved arguments. A job already done prints
// "这件已经做完了" (and a "done" line with --json or --background). A
// failure is printed as an "error" line under the same condition, then thrown.
// Returns the parse of the saved command (which may itself be a parse
// failure to report), or none when the job is already done.
std::optional<ParseOutcome> jobs_resume_prepare(const Cli& cli);

}  // namespace varo::cli
