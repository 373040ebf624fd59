/*
 * Asks statvfs about a path's volume.
 */
#include "libs/platform/disk.h"

#include <sys/statvfs.h>

namespace platform {

std::optional<uint64_t> disk_free_bytes(const std::filesystem::path& path) {
  struct statvfs st;
  if (::statvfs(path.c_str(), &st) != 0) return std::nullopt;
  // Counted in f_frsize units; widened first so the product is 64-bit.
  return static_cast<uint64_t>(st.f_bavail) * st.f_frsize;
}

}  // namespace platform
