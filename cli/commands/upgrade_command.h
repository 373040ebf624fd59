// `varo upgrade`: checks the release manifest and, for a newer release,
// downloads, verifies (digest and signature) and unpacks its package, test-runs
// the new program and puts it in place of this one with its PDF engine
// library, as the background update worker does.
#pragma once

namespace varo::cli {

void upgrade_install();

}  // namespace varo::cli
