// Small UTF-8 text helpers shared by the item and metadata code.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace varo::items {

// Decodes the code point at `i` and advances `i`; invalid bytes give U+FFFD.
char32_t utf8_next(std::string_view s, size_t& i);
void utf8_append(std::string& out, char32_t cp);
std::vector<char32_t> utf8_decode(std::string_view s);
size_t utf8_length(std::string_view s);

// Unicode White_Space.
bool is_unicode_space(char32_t cp);
std::string_view trim_ws(std::string_view s);
std::string_view trim_ws_start(std::string_view s);
std::string_view trim_ws_end(std::string_view s);
// The white-space-separated words joined by single blanks.
std::string collapse_whitespace(std::string_view s);
std::vector<std::string_view> split_ws(std::string_view s);
bool has_unicode_space(std::string_view s);

// Cuts to at most n bytes at a character boundary.
std::string_view truncate_bytes(std::string_view s, size_t n);
// Keeps at most n code points.
std::string truncate_chars(std::string_view s, size_t n);

std::string ascii_lower(std::string_view s);
std::string ascii_upper(std::string_view s);
bool ascii_iequals(std::string_view a, std::string_view b);
bool ascii_istarts_with(std::string_view s, std::string_view prefix);
// Full Unicode lower-casing.
std::string unicode_lower(std::string_view s);

bool is_ascii_digits(std::string_view s);

}  // namespace varo::items
