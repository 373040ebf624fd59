// `tools merge` and `tools split`: several Markdown notes or PDFs into one,
// one into several.
#pragma once

#include "cli/dispatch/dispatch.h"

namespace varo::cli {

int tools_merge(Cli& cli, const DispatchEnv& env);
int tools_split(Cli& cli, const DispatchEnv& env);
// Whether `tools split` with these options can cut this input, found without
// writing anything; throws the split's own refusal (its code kept).
void split_option_check(const std::filesystem::path& input, const CommandArgs& a);

}  // namespace varo::cli
