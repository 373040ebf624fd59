// SHA-256 digests in lower-case hexadecimal.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

namespace varo {

std::string sha256_hex(std::string_view bytes);
// The digest of a file, read in pieces; throws Error "读不了 <path>".
std::string file_sha256_hex(const std::filesystem::path& path);

}  // namespace varo
