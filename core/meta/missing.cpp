/*
 * Works out how strictly a field or section is required and turns a missing one into a finding.
 */
#include "core/meta/missing.h"

#include <fmt/format.h>

#include <algorithm>

namespace varo::meta {

schema::Level requirement_level(const std::map<std::string, schema::Level>& rule_levels, std::string_view id,
                                schema::Level type_level) {
  auto it = rule_levels.find(std::string(id));
  if (it == rule_levels.end()) return type_level;
  // Lower enum values are stricter, so the minimum picks the stricter level: a Soft rule on a Hard
  // type stays Hard, and a rule can never relax the type.
  return static_cast<schema::Level>(
      std::min(static_cast<uint8_t>(it->second), static_cast<uint8_t>(type_level)));
}

std::optional<Finding> missing_finding(std::string_view id, schema::Level level, std::string_view label) {
  if (level != schema::Level::Hard && level != schema::Level::Soft) return std::nullopt;
  const bool soft = level == schema::Level::Soft;
  return Finding{std::string(id), fmt::format("缺{}「{}」", label, id),
                 soft ? "missing_soft" : "missing_hard", soft};
}

}  // namespace varo::meta
