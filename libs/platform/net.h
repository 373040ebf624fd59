// Loopback ports and name resolution.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace platform {

// True when a listening socket can be bound on 127.0.0.1 at the port; the
// socket is closed again at once.
bool loopback_port_bindable(uint16_t port);

// The addresses the system resolver gives for a host name (numeric text,
// IPv4 and IPv6, duplicates left out, in the resolver's order). Throws
// std::runtime_error with the resolver's reason when it cannot.
std::vector<std::string> resolve_host(const std::string& name);

// Ends both directions of a connected socket without closing it: a thread
// blocked on it wakes up at once.
void socket_shutdown(int fd);
// Closes a socket descriptor; 0 or the error number.
int socket_close(int fd);

}  // namespace platform
