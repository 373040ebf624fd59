// UTF-8 helpers shared by the libraries, the engine and the programs.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace textkit {

// Each lead byte followed by as many continuation bytes as it announces
// (a quick check: overlong forms and surrogates pass; `utf8_lossy` is strict).
bool is_valid_utf8(std::string_view s);
// Sequences that are not well-formed UTF-8 replaced by U+FFFD.
std::string utf8_lossy(std::string_view bytes);
// The first `n` characters (UTF-8), or the whole text when shorter.
std::string utf8_prefix(std::string_view s, size_t n);
// White space removed at both ends.
std::string trim_ws(std::string_view s);
// Control characters (C0, DEL, C1) and line, paragraph and text-direction
// marks (U+2028..U+202E, U+2066..U+2069) become a blank: outside text
// shown to a person can then neither steer the terminal nor reorder itself.
char32_t control_char_blank(char32_t c);
// The same over UTF-8 text; a byte that starts no valid sequence counts as
// the character of its own value (a lone 0x9B is C1 as well).
std::string control_chars_blanked(std::string_view s);

}  // namespace textkit
