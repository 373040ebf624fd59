// SHA-256 digests in lower-case hexadecimal.
#pragma once

#include <string>
#include <string_view>

namespace textkit {

std::string sha256_hex(std::string_view bytes);
// Bytes as lower-case hexadecimal, two digits each.
std::string hex_lower(std::string_view bytes);

}  // namespace textkit
