// `varo tools screenshot <网址>`: a full-page PNG of a web page.
#pragma once

#include <cstdint>
#include <string>

#include "cli/dispatch/dispatch.h"

namespace varo::cli {

int tools_screenshot(Cli& cli, const DispatchEnv& env);

// "800KB" up to 1 MiB, "2.5MB" above.
std::string screenshot_size_text(std::uint64_t bytes);

}  // namespace varo::cli
