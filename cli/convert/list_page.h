// A list page given to the convert command or to `batch --expand`: read,
// shown and chosen from, before its books are converted one by one.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "cli/dispatch/dispatch.h"
#include "cli/grammar/cli.h"

namespace varo::cli {

// The book addresses to convert, or none when the run has ended by itself
// (only listed, cancelled, nothing left to import). Throws varo::Error for
// a failure.
std::optional<std::vector<std::string>> list_page_expand(const std::string& address, const Cli& cli,
                                                         const DispatchEnv& env);

// The inputs replaced by the chosen books, taken one at a time and stopping
// at the first the site blocks.
void list_page_take_over(Cli& cli, std::vector<std::string> books);

}  // namespace varo::cli
