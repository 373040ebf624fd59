// The hidden `classify` command: lanes of dropped inputs for the desktop.
#pragma once

namespace varo::cli {

void classify_install();

}  // namespace varo::cli
