// Advisory locks on lock files (flock: released when the holder closes or
// exits, and not lost when another descriptor of the process is closed).
#pragma once

#include <filesystem>
#include <optional>

namespace platform {

class FileLock {
 public:
  enum class Mode { Exclusive, Shared };
  // Waits until the lock is held. Creates the lock file (and nothing else).
  // Throws std::system_error when the file cannot be opened.
  static FileLock acquire(const std::filesystem::path& path, Mode mode = Mode::Exclusive);
  // Takes the lock only if nobody holds it; none otherwise.
  static std::optional<FileLock> try_acquire(const std::filesystem::path& path, Mode mode = Mode::Exclusive);

  FileLock(FileLock&& other) noexcept;
  FileLock& operator=(FileLock&& other) noexcept;
  FileLock(const FileLock&) = delete;
  FileLock& operator=(const FileLock&) = delete;
  ~FileLock();

  const std::filesystem::path& path() const { return path_; }
  void release();
  // Removes the lock file, then releases: for lock files that should not
  // outlive their holder. Others who lock the same path retry on the new file.
  void remove_and_release();

 private:
  FileLock(int fd, std::filesystem::path path) : fd_(fd), path_(std::move(path)) {}
  int fd_ = -1;
  std::filesystem::path path_;
};

}  // namespace platform
