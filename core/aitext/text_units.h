// Counting and cutting UTF-8 text by characters (Unicode scalar values) and
// by UTF-16 code units, the two measures the AI text tools and the cloud use.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace varo::aitext {

// Characters of a UTF-8 text (a broken byte counts as one).
uint64_t char_count(std::string_view s);
// UTF-16 code units of a UTF-8 text.
uint64_t utf16_units(std::string_view s);
// The text decoded to characters (a broken byte becomes U+FFFD).
std::u32string to_chars(std::string_view s);
std::string from_chars(std::u32string_view s);

}  // namespace varo::aitext
