/*
 * Wraps the C environment calls; values are copied out, so later changes cannot invalidate them.
 */
#include "libs/platform/env.h"

#include <stdlib.h>

namespace platform {

std::optional<std::string> get_env(const std::string& name) {
  const char* v = ::getenv(name.c_str());
  if (!v) return std::nullopt;
  return std::string(v);
}

// The final 1 overwrites an existing value.
void set_env(const std::string& name, const std::string& value) { ::setenv(name.c_str(), value.c_str(), 1); }

void unset_env(const std::string& name) { ::unsetenv(name.c_str()); }

}  // namespace platform
