// The process environment.
#pragma once

#include <optional>
#include <string>

namespace platform {

// None when unset; a variable set to nothing gives an empty string.
std::optional<std::string> get_env(const std::string& name);
void set_env(const std::string& name, const std::string& value);
void unset_env(const std::string& name);

}  // namespace platform
