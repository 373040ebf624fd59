// Pages of the web app the desktop sends the user to.
#pragma once

#include <optional>
#include <string>

namespace varo_desktop::shell::view {

// The account's points page ("/subscription"). The web app lives at the
// cloud address `varo` is pointed at when it is pointed elsewhere (its
// ORAV_CLOUD_URL), else at the product's site.
std::string subscription_page(const std::optional<std::string>& cloud_override, const std::string& site);

}  // namespace varo_desktop::shell::view
