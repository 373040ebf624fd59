// Giving up the active profile's cloud credential, and noticing a sign-in
// the cloud no longer accepts. Before the default profile signs out, the
// account the legacy library belongs to is learnt from the cloud and
// recorded, so that the library can be handed back to the right account.
#pragma once

#include <string>
#include <variant>

#include "core/account/legacy.h"

namespace varo {

// Throws varo::Error; on failure the credential may remain, never a half
// of it.
void auth_sign_out(const std::string& base);

struct StillValid {};
struct SignedOutStale {};
using StaleOutcome = std::variant<StillValid, SignedOutStale, LegacySnapshot>;
// Staleness is decided only on the cloud's explicit rejection of the token.
StaleOutcome auth_stale_check(const std::string& base);

}  // namespace varo
