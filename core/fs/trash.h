// The user's trash.
#pragma once

#include <filesystem>

namespace varo {

// Moves a file or folder to the user's trash (the freedesktop.org layout
// under the data home). Throws varo::Error.
void move_to_trash(const std::filesystem::path& path);

}  // namespace varo
