#include "core/account/cloud.h"

#include <cstdio>

#include "core/config/config_file.h"
#include "core/error/error.h"
#include "core/work/notice.h"
#include "libs/platform/env.h"
#include "libs/platform/process_ctl.h"

namespace varo {

std::string api_base_default() {
  std::string base = "https://api.varo.app";
  if (auto v = platform::get_env("ORAV_CLOUD_URL"); v && !v->empty()) base = *v;
  while (!base.empty() && base.back() == '/') base.pop_back();
  return base;
}

CloudCredentials cloud_login_required(const std::string& message) {
  std::string base = api_base_default();
  // A configuration that cannot be read is reported as such, not as a
  // missing sign-in: signing in again would not mend it.
  std::optional<std::string> token = access_token_get();
  if (!token) throw Error(message);
  return {base, *token};
}

std::optional<CloudCredentials> cloud_credentials() {
  try {
    return cloud_login_required("");
  } catch (const Error&) {
    return std::nullopt;
  }
}

void require_sign_in() {
  if (access_token_get()) return;
  notice_attention("需要登录后才能使用 varo。\n\n  请先运行: varo auth");
  platform::exit_now(1);
}

}  // namespace varo
