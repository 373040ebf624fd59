// `varo upgrade`: checks the release manifest and, for a newer release,
// downloads and verifies its package. Putting a new program in place is the
// system's package manager's job on this platform, so the command stops
// there and says so.
#pragma once

namespace varo::cli {

void upgrade_install();

}  // namespace varo::cli
