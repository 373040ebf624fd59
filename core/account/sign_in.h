// Device-code sign-in against the cloud service: ask for a device code, poll
// for the session token, mint this computer's API key and store it in the
// active profile's configuration.
#pragma once

#include <functional>
#include <string>

namespace platform {
class Clock;
}

namespace varo {

struct DeviceCode {
  std::string device_code;
  std::string user_code;
  std::string verification_uri;
  std::string verification_uri_complete;
  uint64_t expires_in = 0;
  uint64_t interval = 5;
};

struct SignedIn {
  std::string name;
  std::string email;
  std::string key_id;
};

// Runs the whole sign-in; `show_code` tells the user where to approve.
// Failures carry the messages of the cloud requests ("连接服务器失败",
// "请求授权码失败 (HTTP {}): {}", ...). A key minted before a later failure is
// deleted again.
// `choose_profile`, called once the account is known and before the key is
// stored, names the profile that keeps it (none: the active profile); when
// it throws, the key is deleted again.
SignedIn device_sign_in(const std::string& base, const std::function<void(const DeviceCode&)>& show_code,
                        platform::Clock* clock = nullptr,
                        const std::function<std::string(const SignedIn&)>& choose_profile = {});

// This computer's label for the cloud ("varo-cli" when it has no name).
std::string device_label();

}  // namespace varo
