/*
 * Reads a JSON number as an unsigned count and decides whether the active library's policy forbids
 * a cloud step.
 */
#include "core/knowledge/shared_ops.h"

#include <cmath>
#include <limits>
#include <nlohmann/json.hpp>

namespace varo::knowledge {

std::optional<uint64_t> json_number_as_count(const nlohmann::json& object, const std::string& name) {
  if (!object.is_object()) return std::nullopt;
  auto it = object.find(name);
  if (it == object.end() || !it->is_number()) return std::nullopt;
  const double v = it->get<double>();
  if (!std::isfinite(v) || v < 0) return std::nullopt;
  const double r = std::round(v);  // halves away from zero
  // As a double this constant is 2^64, one past the largest uint64_t, and casting such a value
  // would be undefined.
  if (r >= 18446744073709551615.0) return std::numeric_limits<uint64_t>::max();
  return static_cast<uint64_t>(r);
}

std::optional<Error> cloud_step_policy_refusal(engine::Purpose step) {
  auto policy = engine::active_library_policy();
  // Without an active policy the step is not refused.
  if (policy && policy->local_only) return engine::local_only_refusal(step, *policy);
  return std::nullopt;
}

}  // namespace varo::knowledge
