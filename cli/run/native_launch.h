// Whether a web browser started the program as its native-messaging host.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace varo::cli {

struct NativeLaunch {
  uint8_t kind = 0;    // 0 Chromium-family (extension origin), 1 Firefox (add-on id)
  std::string origin;  // origin without its trailing "/", or the add-on id
};

// The browser extension's identities, fixed by the build.
const std::vector<std::string>& allowed_extension_origins();
const std::string& firefox_addon_id();
const std::string& native_host_name();

// `args` are the arguments after the program name.
std::optional<NativeLaunch> native_launch_detect(const std::vector<std::string>& args);

}  // namespace varo::cli
