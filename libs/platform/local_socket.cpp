/*
 * Opens, accepts and connects Unix stream sockets, and sends over them. Listening first connects
 * to the same path as a client, to tell a live server from a leftover socket file. Descriptors
 * returned belong to the caller. Only listening throws; the other calls report errors in their
 * return value.
 */
#include "libs/platform/local_socket.h"

#include <poll.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <system_error>

namespace platform {
namespace {

bool make_address(const std::filesystem::path& path, sockaddr_un& addr) {
  std::memset(&addr, 0, sizeof addr);
  addr.sun_family = AF_UNIX;
  const std::string& s = path.native();
  // The comparison keeps one byte for the terminating NUL, which the memset has already put there.
  // With Linux's 108-byte field, 107 bytes is the longest path.
  if (s.empty() || s.size() >= sizeof addr.sun_path) return false;
  std::memcpy(addr.sun_path, s.data(), s.size());
  return true;
}

}  // namespace

int local_listen(const std::filesystem::path& path) {
  sockaddr_un addr;
  if (!make_address(path, addr))
    throw std::system_error(ENAMETOOLONG, std::generic_category(), path.string());
  // A server that still answers owns the name; a dead socket file is replaced.
  int probe = local_connect(path);
  if (probe >= 0) {
    ::close(probe);
    throw std::system_error(EADDRINUSE, std::generic_category(), path.string());
  }
  int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) throw std::system_error(errno, std::generic_category(), "socket");
  struct stat st;
  // lstat does not follow links, and only a socket is removed. A regular file or a link stays, and
  // bind then fails on it.
  if (::lstat(path.c_str(), &st) == 0 && S_ISSOCK(st.st_mode)) ::unlink(path.c_str());
  // The mask makes bind create the file as 0600 at once (0777 without 0177), leaving no moment
  // with wider rights before chmod. It applies to the whole process, so it is put back right
  // after.
  mode_t old = ::umask(0177);
  int r = ::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
  int e = errno;
  ::umask(old);
  if (r != 0 || ::chmod(path.c_str(), 0600) != 0 || ::listen(fd, 8) != 0) {
    // If bind worked, chmod or listen failed, and errno is theirs.
    if (r == 0) e = errno;
    ::close(fd);
    throw std::system_error(e, std::generic_category(), path.string());
  }
  return fd;
}

int local_accept(int listen_fd) {
  for (;;) {
    int c = ::accept4(listen_fd, nullptr, nullptr, SOCK_CLOEXEC);
    if (c >= 0) return c;
    // ECONNABORTED means that one client left before being accepted; the listener still works.
    if (errno == EINTR || errno == ECONNABORTED) continue;
    return -errno;
  }
}

int local_connect(const std::filesystem::path& path) {
  sockaddr_un addr;
  if (!make_address(path, addr)) return -ENAMETOOLONG;
  int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return -errno;
  int r;
  do {
    r = ::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
  } while (r != 0 && errno == EINTR);
  if (r != 0) {
    int e = errno;
    ::close(fd);
    return -e;
  }
  return fd;
}

std::optional<int> local_peer_pid(int fd) {
  ucred cred{};
  socklen_t len = sizeof cred;
  if (::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &cred, &len) != 0 || cred.pid <= 0) return std::nullopt;
  return static_cast<int>(cred.pid);
}

long fd_bytes_waiting(int fd) {
  int n = 0;
  if (::ioctl(fd, FIONREAD, &n) != 0) return -errno;
  return n;
}

int local_send_all(int fd, const std::string& bytes) {
  size_t done = 0;
  while (done < bytes.size()) {
    ssize_t w = ::send(fd, bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL);
    if (w < 0) {
      if (errno == EINTR) continue;
      return errno;
    }
    done += static_cast<size_t>(w);
  }
  return 0;
}

int local_send_all_within(int fd, const std::string& bytes, int ms) {
  using Clock = std::chrono::steady_clock;
  auto deadline = Clock::now() + std::chrono::milliseconds(ms);
  size_t done = 0;
  while (done < bytes.size()) {
    // Rounded up, so 0.4 ms left still waits 1 ms instead of counting as expired.
    auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now()).count();
    if (left <= 0) return ETIMEDOUT;
    pollfd p{fd, POLLOUT, 0};
    int r = ::poll(&p, 1, static_cast<int>(left));
    if (r < 0 && errno != EINTR) return errno;
    if (r <= 0) continue;
    if (p.revents & POLLNVAL) return EBADF;
    // Writable may mean room for only part of the rest; a blocking send could then wait past the
    // deadline.
    ssize_t w = ::send(fd, bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL | MSG_DONTWAIT);
    if (w < 0) {
      if (errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK) continue;
      return errno;
    }
    done += static_cast<size_t>(w);
  }
  return 0;
}

}  // namespace platform
