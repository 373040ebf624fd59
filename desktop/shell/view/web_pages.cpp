/*
 * Builds the subscription address from a non-empty override, else from the site, dropping trailing
 * slashes so that one slash joins the path.
 */
#include "desktop/shell/view/web_pages.h"

namespace varo_desktop::shell::view {

std::string subscription_page(const std::optional<std::string>& cloud_override, const std::string& site) {
  std::string base = cloud_override && !cloud_override->empty() ? *cloud_override : site;
  while (!base.empty() && base.back() == '/') base.pop_back();
  return base + "/subscription";
}

}  // namespace varo_desktop::shell::view
