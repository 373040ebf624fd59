// SHA-256 digests in lower-case hexadecimal.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

#include "libs/textkit/sha256.h"

namespace varo {

using textkit::sha256_hex;
using textkit::sha256_prepare_long;
// The digest of a file, read in pieces; throws Error "读不了 <path>".
std::string file_sha256_hex(const std::filesystem::path& path);

}  // namespace varo
