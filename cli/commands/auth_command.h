// `varo auth`: signing this computer in, the account's status and balance,
// signing out.
#pragma once

#include <string>

#include "core/account/keys.h"

namespace varo::cli {

// The balance lines of the human status (usage against limits, or points).
std::string auth_balance_text(const AccountInfo& info);

void auth_install();

}  // namespace varo::cli
