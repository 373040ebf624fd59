// For the tests that start a local server: where it listens, and waiting
// for it to answer as itself.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <system_error>
#include <thread>

#include "libs/platform/files.h"

namespace varo::testing {

// The address a program started on a port of its own choosing says it
// listens on, from the "listening <address>" line of its log; "" when it has
// not said so within `limit`. A port chosen for it beforehand could be taken
// by another program before it binds it.
inline std::string listening_address(const std::filesystem::path& log,
                                     std::chrono::milliseconds limit = std::chrono::seconds(30)) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  for (;;) {
    const std::string text = platform::read_file_if_exists(log).value_or("");
    const auto at = text.find("listening ");
    const auto end = at == std::string::npos ? at : text.find('\n', at);
    if (end != std::string::npos) return text.substr(at + 10, end - at - 10);
    if (std::chrono::steady_clock::now() > deadline) return "";
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
}

// Whether process `pid` holds a socket listening on TCP `port`, from the
// kernel's socket tables and the process's open files. A service whose
// answer names no process is known to be the one started only this way: the
// port may have gone to another program before the service bound it.
inline bool listens_on(int pid, uint16_t port) {
  std::set<std::string> sockets;
  for (const char* table : {"/proc/net/tcp", "/proc/net/tcp6"}) {
    std::ifstream in(table);
    std::string line;
    std::getline(in, line);  // the heading
    while (std::getline(in, line)) {
      std::istringstream row(line);
      std::string slot, local, remote, state, queues, timer, retransmits, uid, timeout, inode;
      row >> slot >> local >> remote >> state >> queues >> timer >> retransmits >> uid >> timeout >> inode;
      const auto colon = local.rfind(':');
      if (state != "0A" || colon == std::string::npos || inode.empty()) continue;  // 0A: listening
      if (std::stoul(local.substr(colon + 1), nullptr, 16) == port) sockets.insert("socket:[" + inode + "]");
    }
  }
  if (sockets.empty()) return false;
  std::error_code ec;
  for (const auto& fd : std::filesystem::directory_iterator("/proc/" + std::to_string(pid) + "/fd", ec)) {
    std::error_code unreadable;
    const auto target = std::filesystem::read_symlink(fd.path(), unreadable);
    if (!unreadable && sockets.contains(target.string())) return true;
  }
  return false;
}

enum class ServiceStart { Up, TimedOut, Ended };

// Waits for a service that was given a port chosen beforehand. The port is
// free when it is chosen, but another program may take it before the
// service binds it: the service then ends at once with "Address already in
// use", and `start()` starts it again on another port (five starts in all).
// `up()` says whether the port answers as this service; `ended()` whether
// the child has ended (reaping it): an answer seen before the child ended
// came from another program. `log()` is the service's log so far.
template <class Up, class Ended, class Start, class Log>
ServiceStart await_service(Up up, Ended ended, Start start, Log log, std::chrono::milliseconds limit) {
  for (int attempt = 0;; ++attempt) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    for (;;) {
      const bool answers = up();
      if (ended()) break;
      if (answers) return ServiceStart::Up;
      if (std::chrono::steady_clock::now() > deadline) return ServiceStart::TimedOut;
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    if (attempt == 4 || log().find("Address already in use") == std::string::npos) return ServiceStart::Ended;
    start();
  }
}

}  // namespace varo::testing
