// The identities of our own browser extension builds: the one table behind
// the native-messaging manifests, the launch test and the pairing identities.
#pragma once

#include <string>
#include <vector>

namespace varo::clip {

// "chrome-extension://" + id, without a trailing "/": the Chrome store build,
// the Edge store build and the third (self-distributed) build.
const std::vector<std::string>& allowed_extension_origins();
// The Firefox add-on id.
const std::string& firefox_addon_id();
// Where the extension is installed from: the Chrome store, the Edge store
// and the Firefox add-on site.
const std::vector<std::string>& extension_store_addresses();

// The Safari extension's bundle id.
const std::string& safari_bundle_id();
// The native-messaging host name the manifests register.
const std::string& native_host_name();

}  // namespace varo::clip
