// Masking of everything in a log text that could identify the user or give
// access to an account, before logs leave the machine (the log export).
// Masks keep the text readable: known folder names and source locations
// stay, masked path components keep their length and extension.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace varo {

struct LogRedaction {
  std::string text;
  size_t secrets = 0;  // secrets, tokens, keys and web-address queries
  size_t emails = 0;
  size_t paths = 0;  // masked path components
};

// Masks a log text; `home` is the user's home folder (empty: none).
LogRedaction log_redact(std::string_view text, std::string_view home);

// Masks the components of one path-like text, adding one to `counter` per
// masked component. Once a component is masked, every later one that is
// not plainly harmless (digits, hex ids) is masked too.
std::string log_redact_path(std::string_view path, size_t& counter);

// The service domain whose web-address paths stay readable.
extern const char* const kMakerDomain;

}  // namespace varo
