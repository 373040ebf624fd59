// Small helpers: content sniffing and text clean-up.
#pragma once

#include <cstdint>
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
// The letter with the combining mark, where Unicode has it as one
// character; a dotless i or j takes it as i or j, as TeX sets accents.
std::optional<uint32_t> with_mark(uint32_t letter, uint32_t mark);

}  // namespace strata
