// `prefs assist`: the AI drafts a preference from one sentence. Without -y
// it only asks the cloud service for a price; with -y it generates and
// prints the draft. Nothing is saved either way.
#pragma once

#include <iosfwd>
#include <string>

#include "core/prefs/pref_kinds.h"

namespace varo::cli {

int prefs_assist(prefs::PrefKind kind, const std::string& description, bool as_json, bool yes,
                 std::ostream& out);

// The estimate line of the human output: "0.3" thousand characters for 250.
std::string assist_thousands_text(uint64_t expected_chars);

}  // namespace varo::cli
