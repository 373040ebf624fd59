/*
 * Holds the identity constants as function-local statics: each is built on its first call and
 * handed out by const reference, so callers share one copy that lives until the program shuts
 * down.
 */
#include "core/clip/extension_ids.h"

namespace varo::clip {

// Entries carry no trailing slash; native_host_manifest appends one to each, so a slash stored
// here would come out doubled.
const std::vector<std::string>& allowed_extension_origins() {
  static const std::vector<std::string> origins = {
      "chrome-extension://kmhlbbnmaaclggcoeikfnlkhdpnhdgib",
      "chrome-extension://fjdlpmnogkjhjcigckbphlmenffbpmbe",
      "chrome-extension://jcomendjhbgnoooeljajmlikpoebiglb",
  };
  return origins;
}
const std::vector<std::string>& extension_store_addresses() {
  static const std::vector<std::string> addresses = {
      "https://chromewebstore.google.com/detail/kmhlbbnmaaclggcoeikfnlkhdpnhdgib",
      "https://microsoftedge.microsoft.com/addons/detail/fjdlpmnogkjhjcigckbphlmenffbpmbe",
      "https://addons.mozilla.org/firefox/addon/varo-clip/",
  };
  return addresses;
}

const std::string& firefox_addon_id() {
  static const std::string id = "clip@varo.app";
  return id;
}
const std::string& safari_bundle_id() {
  static const std::string id = "app.varo.clip.safari";
  return id;
}
const std::string& native_host_name() {
  static const std::string name = "app.varo.clip";
  return name;
}

}  // namespace varo::clip
