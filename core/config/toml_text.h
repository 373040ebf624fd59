// Writing TOML by hand: one quoting for every file we write, so the config
// and the site rules escape alike.
#pragma once

#include <string>
#include <string_view>

namespace varo {

// A TOML basic string: `"` and `\` escaped, \n \t \r by name, every other
// control character (and DEL) as \uXXXX; the rest byte for byte.
std::string toml_quote(std::string_view s);

}  // namespace varo
