// Switching the active profile at sign-in: each account works in a profile
// of its own; the first new account on a computer whose default profile
// holds a library from before profiles is offered that library.
#pragma once

#include <filesystem>
#include <string>
#include <variant>

#include "core/account/legacy.h"

namespace varo {

// The offer (made now or found pending for the profile), or the profile's
// own library folder.
using SwitchOutcome = std::variant<LegacySnapshot, std::filesystem::path>;

// Throws AlreadyLoggedIn when the target is active and signed in (unless it
// is the default profile still offering its library); a failed switch
// leaves the active profile as it was and withdraws an offer it made.
SwitchOutcome profile_switch(const std::string& target, const LegacySnapshot& snapshot);

// Gives a profile other than "default" a library when it has none: the
// legacy library waiting for it, else the first free "vaultNNN" folder
// beside the others, created and recorded in its configuration.
void profile_library_assign(const std::string& profile);

// The answer to the offer of the library an earlier version left: claim
// hands it to the active profile after checking again that it is unchanged
// since the offer (else the profile gets a new library and LegacyVaultChanged
// is thrown); decline gives the profile a new library and leaves the old one
// where it is. Both answer the library folder the profile now uses and throw
// NoPendingLegacyVault when nothing waits for the active profile.
std::filesystem::path legacy_vault_claim();
std::filesystem::path legacy_vault_decline();

}  // namespace varo
