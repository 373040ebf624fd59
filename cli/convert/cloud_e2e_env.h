// The set-up shared by end-to-end runs against a cloud stand-in on loopback.
#pragma once

#include <filesystem>

#include "testing/run_varo.h"

namespace varo::testing {

// The account key these runs are signed in with; uploads must carry it.
inline constexpr const char* kCloudE2eKey = "vk-e2e";

// A signed-in VaroEnv whose cloud is `cloud`'s stub, with an empty "out" folder.
template <class Cloud>
VaroEnv cloud_env(const Cloud& cloud) {
  VaroEnv env;
  env.env["ORAV_TOKEN"] = kCloudE2eKey;
  env.env["ORAV_CLOUD_URL"] = cloud.stub.base_url();
  std::filesystem::create_directories(env.work() / "out");
  return env;
}

}  // namespace varo::testing
