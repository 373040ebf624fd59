// Finding and opening the library that holds a path, and the shared lock of
// work that must not overlap a move of documents.
#pragma once

#include <filesystem>
#include <memory>
#include <optional>

#include "core/library/handle.h"

namespace platform {
class Clock;
class FileLock;
}  // namespace platform

namespace varo::library {

// The opened library that contains the path, or none when it lies in no
// library; the guarded open's errors pass through.
std::optional<WriteHandle> library_open_containing(const fs::path& p);

enum class MarkerProbe { NotLibrary, Library };
// Throws "{} 不是文件夹（软链不认），没有写" when `.varo` is a file or a link.
MarkerProbe library_marker_probe(const fs::path& folder);

// Holds `.varo/repath.lock` shared for work that must not overlap a move;
// waits up to 30 seconds for a running move.
class RepathShared {
 public:
  RepathShared(RepathShared&&) noexcept;
  ~RepathShared();
  explicit RepathShared(std::unique_ptr<platform::FileLock> lock);

 private:
  std::unique_ptr<platform::FileLock> lock_;
};
std::optional<RepathShared> repath_lock_shared(const std::optional<fs::path>& root,
                                               platform::Clock* clock = nullptr);

}  // namespace varo::library
