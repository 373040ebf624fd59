#include "libs/platform/file_sync.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string>
#include <system_error>

namespace platform {
namespace {
[[noreturn]] void fail(const std::string& what, const std::filesystem::path& p, int err = errno) {
  throw std::system_error(err, std::generic_category(), what + " " + p.string());
}
void write_all(int fd, std::string_view bytes, const std::filesystem::path& p) {
  while (!bytes.empty()) {
    ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      fail("write", p);
    }
    bytes.remove_prefix(static_cast<size_t>(n));
  }
}
}  // namespace

void write_truncate_synced(const std::filesystem::path& path, std::string_view bytes, int mode) {
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, mode);
  if (fd < 0) fail("create", path);
  try {
    write_all(fd, bytes, path);
  } catch (...) {
    ::close(fd);
    throw;
  }
  (void)::fsync(fd);
  if (::close(fd) != 0) fail("close", path);
}

void set_mode(const std::filesystem::path& path, int mode) {
  if (::chmod(path.c_str(), static_cast<mode_t>(mode)) != 0) fail("chmod", path);
}

int file_mode(const std::filesystem::path& path) {
  struct stat st;
  if (::lstat(path.c_str(), &st) != 0) return -1;
  return static_cast<int>(st.st_mode & 07777);
}

void append_locked_existing(const std::filesystem::path& path, std::string_view bytes) {
  int fd = ::open(path.c_str(), O_WRONLY | O_APPEND | O_CLOEXEC);
  if (fd < 0) fail("open", path);
  while (::flock(fd, LOCK_EX) != 0) {
    if (errno != EINTR) {
      int err = errno;
      ::close(fd);
      fail("lock", path, err);
    }
  }
  try {
    write_all(fd, bytes, path);
  } catch (...) {
    ::close(fd);
    throw;
  }
  ::close(fd);
}

}  // namespace platform

namespace platform {
void append_synced(const std::filesystem::path& path, std::string_view bytes) {
  int fd = ::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
  if (fd < 0) fail("open", path);
  try {
    write_all(fd, bytes, path);
  } catch (...) {
    ::close(fd);
    throw;
  }
  (void)::fsync(fd);
  ::close(fd);
}

void SharedFlushAppender::append(std::string_view bytes) {
  uint64_t mine = 0;
  {
    std::lock_guard lk(write_mu_);
    int fd = ::open(path_.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
    if (fd < 0) fail("open", path_);
    try {
      write_all(fd, bytes, path_);
    } catch (...) {
      ::close(fd);
      throw;
    }
    ::close(fd);
    mine = written_.fetch_add(1) + 1;
  }
  std::lock_guard lk(flush_mu_);
  // A flush that began after this append was written has covered it.
  if (flushed_ >= mine) return;
  // Everything counted here is in the file already; one flush takes it all.
  const uint64_t upto = written_.load();
  int fd = ::open(path_.c_str(), O_WRONLY | O_APPEND | O_CLOEXEC);
  if (fd < 0) return;  // as append_synced: a failed flush is not a failed write
  (void)::fsync(fd);
  ::close(fd);
  flushed_ = upto;
}
}  // namespace platform
