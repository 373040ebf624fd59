// The cloud service's base address and the account's credentials.
#pragma once

#include <optional>
#include <string>

namespace varo {

// The product's cloud address, unless the person running the program points
// it elsewhere with ORAV_CLOUD_URL (tests and local runs use the stand-in
// service on loopback). Trailing "/" removed.
std::string api_base_default();

struct CloudCredentials {
  std::string base;
  std::string token;
};
// The credentials, or an error whose message is exactly `message` when
// nobody is signed in; an unreadable configuration throws its own error.
CloudCredentials cloud_login_required(const std::string& message);
// The credentials when signed in, else none; never an error.
std::optional<CloudCredentials> cloud_credentials();
// Ends the process with exit code 1 and a sign-in hint when nobody is
// signed in; an unreadable configuration throws its own error.
void require_sign_in();

}  // namespace varo
