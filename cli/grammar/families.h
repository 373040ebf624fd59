// Definitions of the command families whose options are declared in full.
#pragma once

#include "cli/grammar/arg_tree.h"

namespace varo::cli::grammar {

CommandSpec backup_family();
CommandSpec kb_family();
CommandSpec recipe_family();
CommandSpec tools_family();
CommandSpec prefs_family();
CommandSpec config_family();

// Option groups shared by several tools.
void batch_dir_args_augment(CommandSpec& c);
void font_path_args_augment(CommandSpec& c);

}  // namespace varo::cli::grammar
