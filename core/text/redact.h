// Masking of credentials in free text before it is shown, logged or written.
#pragma once

#include <string>
#include <string_view>

namespace varo {

// Masks web addresses (user information, query values, fragment),
// credential key-value pairs and bearer/basic tokens with "***". Never fails;
// text without anything to mask comes back unchanged.
std::string redact_text(std::string_view text);

// Masks one web address: user information becomes "***" (no password), each
// query value "***" (a pair without "=" as a whole), a fragment "***". An
// address that does not parse has the part between "://" and its last "@"
// and everything after its first "?" or "#" masked.
std::string url_mask(std::string_view url);

}  // namespace varo
