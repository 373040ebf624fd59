// One desktop per data root: the lock file, the owner record, and the wake
// socket over which a later launch hands its paths to the running one.
#pragma once

#include <atomic>
#include <chrono>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "libs/platform/file_lock.h"

namespace varo_desktop {

struct LockOutcome {
  enum class Kind { Held, HeldElsewhere, Failed };
  Kind kind = Kind::Failed;
  std::optional<platform::FileLock> lock;  // Held: keep it until the end
  std::string error;                       // Failed
};
// Takes desktop.lock in the data root; a lock held elsewhere is tried once
// more after `retry_ms`.
LockOutcome instance_lock(const std::filesystem::path& root, int retry_ms = 500);
// Writes desktop.owner ("{pid} {seconds}\n"); errors ignored.
void owner_record_write(const std::filesystem::path& root);
// The owner's process id from desktop.owner, when it qualifies.
std::optional<int> owner_record_read(const std::filesystem::path& root);

// The wake socket of the instance with this process id.
std::filesystem::path wake_socket_path(const std::optional<std::filesystem::path>& root, int pid);

inline constexpr size_t kWakePayloadMax = 262144;
// How long a later launch stays, after sending, for the running instance to
// check it and hang up.
inline constexpr std::chrono::seconds kWakeCheckWait{30};
// Kind 1 (show) alone, or kind 2 with the paths joined by NUL bytes, as many
// as fit the payload limit.
std::string wake_message(const std::vector<std::string>& paths);
// The paths of a kind-2 payload; none when it is malformed.
std::optional<std::vector<std::filesystem::path>> wake_payload_paths(const std::string& payload);

// The later launch: passes its paths (or a show request) to the owner.
// `raw_args` are the arguments after the program, for the link check.
// Returns the error text, none on success.
std::optional<std::string> wake_hand_off(const std::filesystem::path& root,
                                         const std::vector<std::filesystem::path>& launch_paths,
                                         const std::vector<std::string>& raw_args);

// Set by the server, read and cleared by the UI's wake watcher.
using WakeFlag = std::shared_ptr<std::atomic<bool>>;

class WakeServer {
 public:
  // Listens at the socket path; throws std::system_error when it cannot.
  WakeServer(std::filesystem::path socket_path, WakeFlag flag);
  ~WakeServer();
  WakeServer(const WakeServer&) = delete;
  WakeServer& operator=(const WakeServer&) = delete;
  // Serves clients on a thread of its own until destroyed.
  void start();
  const std::filesystem::path& path() const { return path_; }

 private:
  void serve();
  std::filesystem::path path_;
  WakeFlag flag_;
  int listen_fd_ = -1;
  std::atomic<bool> stopping_{false};
  std::thread thread_;
};

}  // namespace varo_desktop
