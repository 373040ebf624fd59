// The update manifest as the desktop reads it: the version rule, the
// comparison with the running version, and which download addresses pass.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <variant>

#include "desktop/updater/update_error.h"

namespace varo_desktop::updater {

// Where updates come from. The base address ends with "/".
struct UpdateSource {
  std::string base;
  std::string manifest_url() const { return base + "varo/version.json"; }
  // Plain HTTP is only ever spoken to a loopback base (local runs, tests).
  bool loopback_http() const;
};
// The maker's update host over HTTPS; ORAV_UPDATE_URL replaces it (the same
// setting the command-line program reads) when it names an HTTPS address or
// a plain-HTTP loopback one.
UpdateSource update_source_default();
UpdateSource update_source_from(const std::optional<std::string>& setting);

struct UpdateOffer {
  std::string version;  // "x.y.z"
  std::string url;
  std::string sha256;  // 64 lower-case hexadecimal digits
  bool operator==(const UpdateOffer&) const = default;
};
inline bool update_offer_equal(const UpdateOffer& a, const UpdateOffer& b) { return a == b; }

struct ManifestOutcome {
  enum class Kind { UpToDate, NoDesktopBuild, Offer };
  Kind kind = Kind::UpToDate;
  std::string top_version;  // NoDesktopBuild: as found, untrimmed
  UpdateOffer offer;        // Offer
};

using Version = std::array<uint32_t, 3>;
std::optional<Version> parse_xyz_version(const std::string& text);
bool is_xyz_version(const std::string& text);

std::variant<ManifestOutcome, UpdateError> manifest_check(const std::string& manifest,
                                                          const std::string& running,
                                                          const std::string& base);
std::variant<std::string, UpdateError> resolve_update_url(const std::string& url, const std::string& base);

}  // namespace varo_desktop::updater
