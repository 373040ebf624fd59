/*
 * Probes loopback ports, resolves host names to numeric addresses and ends sockets. The port probe
 * keeps nothing open, so its answer holds only for that moment.
 */
#include "libs/platform/net.h"

#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <stdexcept>

namespace platform {

bool loopback_port_bindable(uint16_t port) {
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return false;
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(port);
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  // Without SO_REUSEADDR a port held by a listener (or lingering) is busy,
  // as it would be for the server we mean to start there.
  bool ok = ::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0 && ::listen(fd, 1) == 0;
  ::close(fd);
  return ok;
}

std::vector<std::string> resolve_host(const std::string& name) {
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  // Asking for one socket type keeps the resolver from listing an address once per type.
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* res = nullptr;
  const int rc = ::getaddrinfo(name.c_str(), nullptr, &hints, &res);
  if (rc != 0) throw std::runtime_error(::gai_strerror(rc));
  std::vector<std::string> out;
  for (addrinfo* p = res; p; p = p->ai_next) {
    char text[INET6_ADDRSTRLEN] = {};
    // The address sits at a different offset in each family's structure. The pointer is used only
    // after the family check below.
    const void* where =
        p->ai_family == AF_INET
            ? static_cast<const void*>(&reinterpret_cast<sockaddr_in*>(p->ai_addr)->sin_addr)
            : static_cast<const void*>(&reinterpret_cast<sockaddr_in6*>(p->ai_addr)->sin6_addr);
    if ((p->ai_family == AF_INET || p->ai_family == AF_INET6) &&
        ::inet_ntop(p->ai_family, where, text, sizeof text))
      if (std::find(out.begin(), out.end(), text) == out.end()) out.emplace_back(text);
  }
  ::freeaddrinfo(res);
  return out;
}

// The descriptor stays open and its number taken, so socket_close is still needed afterwards.
void socket_shutdown(int fd) { ::shutdown(fd, SHUT_RDWR); }

int socket_close(int fd) { return ::close(fd) == 0 ? 0 : errno; }

}  // namespace platform
