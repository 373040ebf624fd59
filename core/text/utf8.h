// Small text helpers shared by the engine.
#pragma once

#include <string>
#include <string_view>

namespace varo {

bool is_valid_utf8(std::string_view s);
// The first `n` characters (UTF-8), or the whole text when shorter.
std::string utf8_prefix(std::string_view s, size_t n);
// White space removed at both ends.
std::string trim_ws(std::string_view s);

}  // namespace varo
