// `prefs assist`: the AI drafts a preference from one sentence. Without -y
// it only asks the cloud service for a price; with -y it generates and
// prints the draft. Nothing is saved either way.
#pragma once

#include <cstddef>
#include <iosfwd>
#include <nlohmann/json_fwd.hpp>
#include <string>

#include "core/prefs/pref_kinds.h"

namespace varo::cli {

int prefs_assist(prefs::PrefKind kind, const std::string& description, bool as_json, bool yes,
                 std::ostream& out);

// One cloud assistant: its name in messages, its endpoint and the longest
// sentence it takes (UTF-16 code units).
struct AssistProfile {
  std::string label;
  std::string path;
  size_t limit = 0;
};
// The quote phase: asks the price of `body` (with "estimate" true) and
// prints it; nothing is generated or charged.
int assist_quote_print(const AssistProfile& profile, const nlohmann::json& body, bool as_json,
                       std::ostream& out);
// The real request: the reply's `data`.
nlohmann::json assist_generate(const AssistProfile& profile, const nlohmann::json& body);

// The estimate line of the human output: "0.3" thousand characters for 250.
std::string assist_thousands_text(uint64_t expected_chars);

}  // namespace varo::cli
