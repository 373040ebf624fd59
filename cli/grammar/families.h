// Definitions of the command families whose options are declared in full. Each gets the command with
// its name and descriptions and adds its arguments and subcommands.
#pragma once

#include "cli/grammar/arg_tree.h"

namespace varo::cli::grammar {

CommandSpec backup_family(CommandSpec c);
CommandSpec kb_family(CommandSpec c);
CommandSpec recipe_family(CommandSpec c);
CommandSpec tools_family(CommandSpec c);
CommandSpec prefs_family(CommandSpec c);
CommandSpec config_family(CommandSpec c);
CommandSpec clip_family(CommandSpec c);
CommandSpec siterule_family(CommandSpec c);
CommandSpec log_family(CommandSpec c);
CommandSpec jobs_family(CommandSpec c);
CommandSpec postprocess_command(CommandSpec c);
CommandSpec classify_command(CommandSpec c);
CommandSpec schema_command(CommandSpec c);
CommandSpec doctor_command(CommandSpec c);
// Declares the options of every `item` subcommand but `cite`, in place.
void item_args_define(CommandSpec& item);
// Declares the options of every `library` subcommand, in place.
void library_args_define(CommandSpec& library);

// Option groups shared by several tools.
void batch_dir_args_augment(CommandSpec& c);
void font_path_args_augment(CommandSpec& c);

}  // namespace varo::cli::grammar
