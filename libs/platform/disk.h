// Free space of a volume.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>

namespace platform {

// Bytes free for an unprivileged user on the volume holding `path`; none
// when it cannot be asked.
std::optional<uint64_t> disk_free_bytes(const std::filesystem::path& path);

}  // namespace platform
