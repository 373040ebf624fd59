// `library tidy`: re-laying a library folder out, checking whether it needs
// it, and listing the paths that tidies moved.
#pragma once

namespace varo::cli {

void library_tidy_install();

}  // namespace varo::cli
