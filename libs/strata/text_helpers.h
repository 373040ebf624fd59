// Small helpers: content sniffing and text clean-up.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "libs/strata/error.h"

namespace strata {

// Usual extension of the detected format ("pdf", "png", "zip", ...), or
// nothing for unrecognised binary data.
std::optional<std::string> sniff_extension(std::string_view data);
bool is_text_format(std::string_view extension);
StrataError screenshot_refusal(std::string_view extension);
// First (or last) non-blank trimmed line.
std::optional<std::string> output_line(std::string_view text, bool last);
std::string collapse_whitespace(std::string_view text);
bool is_upper_hex(std::string_view text);
// A link's target as the PDF stores it (bytes, ASCII by the format's rule):
// kept when it is UTF-8, else each byte above 0x7F percent-encoded
// ("S\xE1pmi" -> "S%E1pmi"), so that no byte becomes U+FFFD.
std::string uri_from_bytes(std::string_view bytes);

}  // namespace strata
