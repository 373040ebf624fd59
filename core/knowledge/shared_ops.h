// Small operations that other components share with the knowledge commands.
#pragma once

#include <nlohmann/json_fwd.hpp>

#include <cstdint>
#include <optional>
#include <string>

#include "core/engine/policy.h"

namespace varo::knowledge {

// A progress member read as a count: finite and not negative, rounded half
// away from zero, saturating at the largest value; none otherwise.
std::optional<uint64_t> json_number_as_count(const nlohmann::json& object, const std::string& name);

// The refusal of a cloud step when the active library is local only.
std::optional<Error> cloud_step_policy_refusal(engine::Purpose step);

}  // namespace varo::knowledge
