// Small UTF-8 helpers shared inside kiv-cite.
#pragma once

#include <string>
#include <string_view>

namespace kiv::cite::detail {

// Decodes the code point at `i` and moves `i` past it; an ill-formed byte
// yields U+FFFD and moves one byte.
char32_t next_cp(std::string_view s, std::size_t& i);
void append_cp(std::string& out, char32_t c);
std::string trim_ws(std::string_view s);
std::string ascii_lower(std::string_view s);
std::string replace_all(std::string s, std::string_view from, std::string_view to);

}  // namespace kiv::cite::detail
