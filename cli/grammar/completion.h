// Shell completion scripts, generated from the visible command tree.
#pragma once

#include <optional>
#include <string>

#include "cli/grammar/arg_tree.h"

namespace varo::cli {

// The script for "bash", "zsh", "fish", "elvish" or "powershell"; none for
// another shell. Hidden commands and options never appear.
std::optional<std::string> completion_script(const std::string& shell, const grammar::CommandSpec& root);

}  // namespace varo::cli
