// The library an earlier single-account version left on this computer (the
// default profile's "vault001"): whether the default profile offers it, the
// offer waiting for a profile, and whether it may be handed over now. Also
// the folder-safe name of an account.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <variant>

#include "core/config/app_config.h"

namespace varo {

struct LegacySnapshot {
  std::optional<std::string> modified;  // local time text
  uint64_t docs = 0;
  bool operator==(const LegacySnapshot&) const = default;
};

// Why the legacy library may not be handed over; `text` is the explanation
// the caller logs.
struct LegacyRefusal {
  std::string text;
};

bool default_offers_legacy(const std::string& profile, const AppConfig& config);
LegacySnapshot legacy_pending_take(const LegacyPending& pending);
// The offer waiting for `profile`, or none. Load errors are thrown.
std::optional<LegacyPending> legacy_vault_pending(const std::string& profile);
// Reads only (configurations are peeked, nothing is migrated or created).
std::variant<LegacySnapshot, LegacyRefusal> legacy_library_check();
// Lower-case ASCII letters and digits, other runs as one "-", at most 40
// bytes, then "-" and 12 hex digits of the SHA-256 of the trimmed,
// lower-cased name.
std::string account_slug(const std::string& name);

}  // namespace varo
