// Quoting for YAML front matter.
#pragma once

#include <string>
#include <string_view>

namespace varo {

// The value escaped for a double-quoted YAML scalar (without the quotes).
std::string front_matter_quote(std::string_view value);

}  // namespace varo
