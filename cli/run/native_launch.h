// Whether a web browser started the program as its native-messaging host.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "core/clip/extension_ids.h"

namespace varo::cli {

struct NativeLaunch {
  uint8_t kind = 0;    // 0 Chromium-family (extension origin), 1 Firefox (add-on id)
  std::string origin;  // origin without its trailing "/", or the add-on id
};

// The browser extension's identities, fixed by the build.
using clip::allowed_extension_origins;
using clip::firefox_addon_id;
using clip::native_host_name;

// `args` are the arguments after the program name.
std::optional<NativeLaunch> native_launch_detect(const std::vector<std::string>& args);

// Hands a detected launch to the clip host (installed at start-up).
void native_host_install();

}  // namespace varo::cli
