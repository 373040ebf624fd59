#include "libs/platform/file_lock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>

namespace platform {
namespace {
int open_lock_file(const std::filesystem::path& path) {
  int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (fd < 0) throw std::system_error(errno, std::generic_category(), "open lock " + path.string());
  return fd;
}

// Whether the locked descriptor is still the file at `path`: a holder that
// removes its lock file on release may have unlinked it between our open and
// our lock, and a lock on an unlinked file excludes nobody.
bool still_at_path(int fd, const std::filesystem::path& path) {
  struct stat held {
  }, named{};
  if (::fstat(fd, &held) != 0 || ::lstat(path.c_str(), &named) != 0) return false;
  return held.st_dev == named.st_dev && held.st_ino == named.st_ino;
}
}  // namespace

FileLock FileLock::acquire(const std::filesystem::path& path, Mode mode) {
  for (;;) {
    int fd = open_lock_file(path);
    int op = mode == Mode::Exclusive ? LOCK_EX : LOCK_SH;
    while (::flock(fd, op) != 0) {
      if (errno == EINTR) continue;
      int err = errno;
      ::close(fd);
      throw std::system_error(err, std::generic_category(), "lock " + path.string());
    }
    if (still_at_path(fd, path)) return FileLock(fd, path);
    ::close(fd);
  }
}

std::optional<FileLock> FileLock::try_acquire(const std::filesystem::path& path, Mode mode) {
  for (;;) {
    int fd = open_lock_file(path);
    int op = (mode == Mode::Exclusive ? LOCK_EX : LOCK_SH) | LOCK_NB;
    while (::flock(fd, op) != 0) {
      if (errno == EINTR) continue;
      int err = errno;
      ::close(fd);
      if (err == EWOULDBLOCK) return std::nullopt;
      throw std::system_error(err, std::generic_category(), "lock " + path.string());
    }
    if (still_at_path(fd, path)) return FileLock(fd, path);
    ::close(fd);
  }
}

FileLock::FileLock(FileLock&& o) noexcept : fd_(o.fd_), path_(std::move(o.path_)) { o.fd_ = -1; }

FileLock& FileLock::operator=(FileLock&& o) noexcept {
  if (this != &o) {
    release();
    fd_ = o.fd_;
    path_ = std::move(o.path_);
    o.fd_ = -1;
  }
  return *this;
}

FileLock::~FileLock() { release(); }

void FileLock::remove_and_release() {
  // Unlinked while still held, so nobody can lock this file after us.
  if (fd_ >= 0 && still_at_path(fd_, path_)) ::unlink(path_.c_str());
  release();
}

void FileLock::release() {
  if (fd_ >= 0) {
    ::close(fd_);  // closing the descriptor drops the flock
    fd_ = -1;
  }
}

}  // namespace platform
