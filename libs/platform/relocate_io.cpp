/*
 * Wraps one descriptor per object for chunked reading and for writing new files, retrying
 * interrupted calls and turning other errors into exceptions. A writer is meant to be used in the
 * order write, set_mtime_ns, sync, close, as a later write would change the time again.
 */
#include "libs/platform/relocate_io.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>

namespace platform {

namespace {
[[noreturn]] void fail(const char* what) { throw std::system_error(errno, std::generic_category(), what); }
}  // namespace

ChunkReader::ChunkReader(const std::filesystem::path& path) {
  fd_ = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
  if (fd_ < 0) fail("open");
}

ChunkReader::~ChunkReader() {
  if (fd_ >= 0) ::close(fd_);
}

size_t ChunkReader::read(char* buf, size_t n) {
  for (;;) {
    ssize_t r = ::read(fd_, buf, n);
    if (r >= 0) return static_cast<size_t>(r);
    if (errno != EINTR) fail("read");
  }
}

NewFileWriter::NewFileWriter(const std::filesystem::path& path, int mode) {
  fd_ = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, mode);
  if (fd_ < 0) fail("create");
}

NewFileWriter::~NewFileWriter() {
  // Errors are dropped here; only an explicit close() reports them.
  if (fd_ >= 0) ::close(fd_);
}

void NewFileWriter::write(std::string_view bytes) {
  const char* p = bytes.data();
  size_t left = bytes.size();
  while (left > 0) {
    // The kernel may take fewer bytes than offered, so the rest is sent again.
    ssize_t w = ::write(fd_, p, left);
    if (w < 0) {
      if (errno == EINTR) continue;
      fail("write");
    }
    p += w;
    left -= static_cast<size_t>(w);
  }
}

void NewFileWriter::sync() {
  if (::fsync(fd_) != 0) fail("fsync");
}

void NewFileWriter::set_mtime_ns(int64_t ns) {
  struct timespec ts[2];
  // 1500000000 ns splits into 1 s and 500000000 ns.
  ts[0].tv_sec = ns / 1000000000;
  ts[0].tv_nsec = ns % 1000000000;
  ts[1] = ts[0];
  if (::futimens(fd_, ts) != 0) fail("futimens");
}

void NewFileWriter::close() {
  if (fd_ < 0) return;
  int fd = fd_;
  // Cleared before closing, so that the destructor does not close the number again when fail
  // throws.
  fd_ = -1;
  if (::close(fd) != 0) fail("close");
}

}  // namespace platform
