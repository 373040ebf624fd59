// The library's identity file `.varo/library.json`.
#pragma once

#include <filesystem>
#include <optional>
#include <string>

#include "core/error/error.h"

namespace varo::library {

namespace fs = std::filesystem;

// A random version-4 UUID, lower-case and hyphenated.
std::string uuid_v4();

// Reads and checks library.json; none when the file does not exist.
std::optional<std::string> library_identity_read(const fs::path& root);

struct LibraryIdentity {
  std::string id;
  bool stored = false;
  std::optional<Error> error;
};
// Reads the identity or creates it; never fails (an id for this run only
// comes with the reason it could not be stored).
LibraryIdentity library_identity_load(const fs::path& root);

// The format number of library.json, or none.
std::optional<uint32_t> library_format_read(const fs::path& root);

}  // namespace varo::library
