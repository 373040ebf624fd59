// Character helpers of the Markdown library: UTF-8 decoding and the Unicode
// properties the writer's escaping rules look at.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kiv::md::uc {

// Decodes UTF-8; an invalid byte becomes U+FFFD.
std::u32string decode(std::string_view s);
void append_utf8(std::string& out, char32_t c);
std::string encode(std::u32string_view s);
// The last character of a UTF-8 string and the byte length of its encoding.
std::optional<char32_t> last_char(std::string_view s, std::size_t* bytes = nullptr);

bool is_alphanumeric(char32_t c);
bool is_whitespace(char32_t c);
// East Asian Width Wide or Fullwidth.
bool is_wide(char32_t c);
// The one character the compatibility normalisation (NFKC) of `c` gives (a Kangxi radical's unified
// ideograph); none when it gives several or normalising fails.
std::optional<char32_t> nfkc_single(char32_t c);
inline bool is_ascii_alnum(char32_t c) {
  return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}
inline bool is_ascii_alpha(char32_t c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
inline bool is_ascii_punct(char32_t c) { return c >= '!' && c <= '~' && !is_ascii_alnum(c); }
// Neither alphanumeric nor whitespace.
inline bool is_punctuation(char32_t c) { return !is_alphanumeric(c) && !is_whitespace(c); }

// Full lower-case mapping of a string.
std::string to_lower(std::string_view s);
// Splits on Unicode whitespace and joins the pieces with single spaces.
std::string collapse_whitespace(std::string_view s);
// Trims Unicode whitespace at the end.
std::string trim_end(std::string_view s);

}  // namespace kiv::md::uc
