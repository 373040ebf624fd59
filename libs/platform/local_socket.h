// Local stream sockets (the stand-in for named pipes): a listening socket
// file only the user can reach, clients, and the peer's process id.
#pragma once

#include <filesystem>
#include <optional>
#include <string>

namespace platform {

// Creates a listening socket at `path` with mode 0600; fails with EADDRINUSE
// when a live server listens there already (a stale socket file left by an
// ended process is replaced). Returns the descriptor; throws
// std::system_error.
int local_listen(const std::filesystem::path& path);
// Waits for the next client; its descriptor, or -errno.
int local_accept(int listen_fd);
// Connects to the server at `path`; the descriptor, or -errno.
int local_connect(const std::filesystem::path& path);
// The process id of the other end of a connected local socket, or none.
std::optional<int> local_peer_pid(int fd);
// Bytes waiting to be read on a socket or pipe, or -errno.
long fd_bytes_waiting(int fd);
// Sends all bytes (no signal when the peer has gone); 0 or errno.
int local_send_all(int fd, const std::string& bytes);
// The same, giving up once `ms` milliseconds have passed: 0, ETIMEDOUT when
// the peer did not take everything in time, or errno.
int local_send_all_within(int fd, const std::string& bytes, int ms);

}  // namespace platform
