// Help and usage texts, written from the argument tree.
#pragma once

#include <string>
#include <vector>

#include "cli/grammar/arg_tree.h"

namespace varo::cli {

// `path` runs from the root to the command (inclusive).
std::string render_help(const grammar::CommandSpec& cmd,
                        const std::vector<const grammar::CommandSpec*>& path);
std::string render_usage(const std::vector<const grammar::CommandSpec*>& path);

}  // namespace varo::cli
