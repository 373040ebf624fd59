// `prefs words`: the words of one saved hot-word table (list, add, edit, rm,
// on, off, import, export).
#pragma once

#include "cli/dispatch/dispatch.h"

namespace varo::cli {

int prefs_words_command(Cli& cli, const DispatchEnv& env);

}  // namespace varo::cli
