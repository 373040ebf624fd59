// The `tools` family: the catalogue and the Markdown export tools.
#pragma once

namespace varo::cli {

// Installs the handlers of the tools this build has; the others keep
// answering that they are not built yet.
void tools_install();

}  // namespace varo::cli
