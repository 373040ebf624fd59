// `library policy`: a library's processing policy, shown or set.
#pragma once

namespace varo::cli {

void library_policy_install();

}  // namespace varo::cli
