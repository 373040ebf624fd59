// `library reconvert`: library documents converted again from their kept
// originals.
#pragma once

namespace varo::cli {

void library_reconvert_install();

}  // namespace varo::cli
