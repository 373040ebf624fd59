// Rewrites classic cross-reference entries whose generation field is not
// five digits, the one malformation the engine refuses outright.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace strata {

inline constexpr size_t kXrefRepairMaxBytes = size_t(256) << 20;

// The repaired file, or nothing when no repair is possible or needed.
std::optional<std::string> xref_repair(std::string_view data);

}  // namespace strata
