// Coloured marks on standard error: escape codes only when the stream is a
// terminal that takes colours (NO_COLOR unset).
#pragma once

#include <string>
#include <string_view>

#include "cli/dispatch/dispatch.h"

namespace varo::cli {

// `text` wrapped in the SGR code (e.g. "33", "2") when `colors`, else as is.
std::string paint(std::string_view code, std::string_view text, bool colors);
// Whether standard error takes colours: the terminal settings for the real
// process; for an embedded run its terminal flag and its NO_COLOR.
bool stderr_colors(const DispatchEnv& env);

}  // namespace varo::cli
