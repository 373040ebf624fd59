// varo_local_sign_in: signs the active profile in against the cloud address
// in ORAV_CLOUD_URL (for local runs against the stand-in service).
//   varo_local_sign_in          sign in unless a token is stored
//   varo_local_sign_in --check  exit 0 when signed in, 3 when not
#include <cstdio>
#include <cstring>

#include "core/account/cloud.h"
#include "core/account/sign_in.h"
#include "core/config/config_file.h"
#include "core/error/error.h"

int main(int argc, char** argv) {
  bool check = argc > 1 && !std::strcmp(argv[1], "--check");
  try {
    if (varo::config_has_token()) return 0;
    if (check) return 3;
    auto who = varo::device_sign_in(varo::api_base_default(), [](const varo::DeviceCode& c) {
      std::fprintf(stderr, "授权码 %s（%s）\n", c.user_code.c_str(), c.verification_uri.c_str());
    });
    std::fprintf(stderr, "已登录：%s\n", who.name.empty() ? who.email.c_str() : who.name.c_str());
    return 0;
  } catch (const varo::Error& e) {
    std::fprintf(stderr, "Error: %s\n", e.alternate().c_str());
    return 1;
  }
}
