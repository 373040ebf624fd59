// Base64 (RFC 4648) in the two readings the readers need.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace varo {

std::string base64_encode(std::string_view bytes);

// Standard alphabet, padded, nothing else allowed; none when the text is
// not valid Base64.
std::optional<std::string> base64_text_decode(std::string_view text);

// What mail and property lists hold: characters outside the alphabet (line
// breaks, blanks) are skipped, the URL-safe letters are accepted and the
// first "=" ends the data.
std::string base64_decode_lenient(std::string_view text);

}  // namespace varo
