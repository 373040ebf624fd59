// Whole-file writes under a caller-chosen name, and permission bits.
#pragma once

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <mutex>
#include <string_view>

namespace platform {

// Creates or empties `path`, writes `bytes`, flushes to disk (a failed flush
// is ignored) and closes. New files get `mode`. Throws std::system_error.
void write_truncate_synced(const std::filesystem::path& path, std::string_view bytes, int mode = 0644);
// Sets the permission bits of an existing path; throws std::system_error.
void set_mode(const std::filesystem::path& path, int mode);
// Permission bits of a path (links not followed), or -1 when it is missing.
int file_mode(const std::filesystem::path& path);
// Appends `bytes` to an existing file (never creates it) under an exclusive
// lock of that file. Throws std::system_error.
void append_locked_existing(const std::filesystem::path& path, std::string_view bytes);

}  // namespace platform

namespace platform {
// Appends `bytes` to `path` (created when missing) in one write and flushes
// it to the device. Throws std::system_error.
void append_synced(const std::filesystem::path& path, std::string_view bytes);

// Appends records to one file from many threads. Each append returns once its
// bytes are on the device, but a flush covers every append written before it
// began, so writers that arrive during a flush share the next one instead of
// queueing one flush each behind a lock.
class SharedFlushAppender {
 public:
  explicit SharedFlushAppender(std::filesystem::path path) : path_(std::move(path)) {}
  // Throws std::system_error when the bytes cannot be written.
  void append(std::string_view bytes);
  const std::filesystem::path& path() const { return path_; }

 private:
  std::filesystem::path path_;
  std::mutex write_mu_;  // one writer at a time: records never interleave
  std::mutex flush_mu_;
  std::atomic<uint64_t> written_{0};  // appends written so far
  uint64_t flushed_ = 0;              // appends known to be on the device; under flush_mu_
};
}  // namespace platform
