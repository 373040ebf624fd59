// Quoting for YAML front matter.
#pragma once

#include <string>
#include <string_view>

#include "libs/textkit/escape.h"

namespace varo {

// The value escaped for a double-quoted YAML scalar (without the quotes).
inline std::string front_matter_quote(std::string_view value) { return textkit::yaml_quote(value); }

}  // namespace varo
