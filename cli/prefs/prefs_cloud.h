// What the web account keeps for preferences: the saved profiles (listed by
// `config list`) and their contents and the user's own templates, which
// `prefs import --from-cloud` copies into this computer's preferences.
#pragma once

#include <iosfwd>
#include <optional>
#include <string>
#include <vector>

namespace varo::cli {

struct WebProfile {
  std::string id, tool, slot;
  std::optional<std::string> key, name;
};

// GET /v1/me/profiles (sign-in required).
std::vector<WebProfile> cloud_profiles_fetch();
// POST /v1/me/profiles/resolve: the content of one saved profile.
std::string fetch_archived_preset(const std::string& tool, const std::string& slot, const std::string& id);

int config_list_cloud(const std::optional<std::string>& tool, std::ostream& out);
int prefs_import_from_cloud(bool as_json, std::ostream& out, std::ostream& err);

}  // namespace varo::cli
