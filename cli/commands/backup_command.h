// `varo backup`: the cloud backup of the account's library and this
// computer's preferences.
#pragma once

namespace varo::cli {

void backup_install();

}  // namespace varo::cli
