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
CommandSpec clip_family();
CommandSpec siterule_family();
CommandSpec log_family();
CommandSpec jobs_family();
CommandSpec postprocess_command();
CommandSpec classify_command();
CommandSpec schema_command();
CommandSpec doctor_command();
// Declares the options of every `item` subcommand but `cite`, in place.
void item_args_define(CommandSpec& item);
// Declares the options of every `library` subcommand, in place.
void library_args_define(CommandSpec& library);

// Option groups shared by several tools.
void batch_dir_args_augment(CommandSpec& c);
void font_path_args_augment(CommandSpec& c);

}  // namespace varo::cli::grammar
