// The `serve` command: the long-lived local HTTP service.
#pragma once

namespace varo::cli {

// Installs the command's module in the dispatcher (once, at start-up).
void serve_install();

}  // namespace varo::cli
