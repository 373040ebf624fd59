// The web-clip service as the shell holds it: one child run at a time, a
// small state code, stop, restart on another port, and the status of the
// run that ended. Every start gets fresh shared records, so a late status
// of an earlier run never lands on a new one.
#pragma once

#include <chrono>
#include <cstdint>
#include <deque>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "desktop/prefs.h"
#include "desktop/webclip/clip_child.h"

namespace varo_desktop::webclip {

enum class ClipState : uint8_t {
  Starting = 0,        // the child runs, its ready line has not come
  Running = 1,         // listening on `port()`
  Stopped = 2,         // never started, or stopped on request
  Failed = 3,          // ended by itself; `failure()` says why
  AlreadyServing = 4,  // another program of this data root serves already
  Stopping = 5,        // asked to stop, the child has not ended yet
  PortTaken = 6,       // the port is held by some other program
};

// Unexpected ends within this window count against the restarts.
inline constexpr std::chrono::seconds kCrashWindow{600};
inline constexpr size_t kCrashRestarts = 3;

// A start has no effect while the service is in one of these states.
bool clip_state_needs_no_start(ClipState s);
// One line for the settings and the log.
std::string clip_state_text(ClipState s, uint32_t port, const std::string& failure);

class ClipService {
 public:
  // `program` none: the located varo; `args` replace `clip serve --port N`
  // (tests run a script in its place).
  explicit ClipService(std::optional<std::filesystem::path> program = std::nullopt,
                       std::vector<std::string> args = {});
  ~ClipService();  // stops the child and waits for it
  ClipService(const ClipService&) = delete;
  ClipService& operator=(const ClipService&) = delete;

  using Clock = std::function<std::chrono::steady_clock::time_point()>;
  // The data root's `clip` folder, where the receiver leaves `service.json`
  // and `list_page.json`; none: neither is read.
  void set_clip_dir(std::optional<std::filesystem::path> dir) { clip_dir_ = std::move(dir); }
  void set_clock(Clock now) { now_ = std::move(now); }

  // The user's start: forgets earlier unexpected ends, then starts a run on
  // `port` unless the state needs no start; true when a run was started. A
  // start while a run is ending starts again once it has ended.
  bool start(uint16_t port);
  // Asks the running child to end (its input closes, its group ends after
  // the grace period). Nothing when no child runs.
  void stop();
  // Stops the running child and starts again on `port` once it has ended;
  // starts at once when none runs.
  void restart(uint16_t port);
  // Takes in what the run's thread reported: the ready port, the end and
  // its status, and a restart that waited for the end. Call it from the
  // owner's thread (the shell polls it); returns the state.
  ClipState poll();
  // Stops and waits for the run to end, `grace_ms` for the child to go.
  void shutdown(uint32_t grace_ms);

  ClipState state() const { return state_; }
  uint32_t port() const { return port_; }
  const std::string& failure() const { return failure_; }
  // After AlreadyServing: the port the other receiver serves on, if known.
  std::optional<uint16_t> other_port() const { return other_port_; }
  // A list page handed over and not taken yet (taking it leaves none).
  std::optional<std::string> take_list_page();
  uint64_t starts() const { return starts_; }
  // The live counters of the current run, none when no run was started.
  const ClipLive* live() const { return shared_ ? &shared_->live : nullptr; }

 private:
  void launch(uint16_t port);
  void reap();
  // An unexpected end: restarts unless three came within the window.
  void crashed();
  void read_list_page();

  std::optional<std::filesystem::path> program_;
  std::vector<std::string> args_;
  std::shared_ptr<ClipShared> shared_;
  std::thread thread_;
  ClipState state_ = ClipState::Stopped;
  uint32_t port_ = 0;
  std::string failure_;
  uint64_t starts_ = 0;
  std::optional<uint16_t> restart_port_;
  std::optional<std::filesystem::path> clip_dir_;
  Clock now_ = [] { return std::chrono::steady_clock::now(); };
  std::deque<std::chrono::steady_clock::time_point> crash_times_;
  std::optional<uint16_t> other_port_;
  uint64_t list_pages_seen_ = 0;
  std::optional<std::string> pending_list_page_;
  std::optional<ListPageRequest> last_list_page_;
};

// The settings' port box and its "换一个端口" button: a refused text sets
// `port_error` and changes nothing (the service keeps its port); an
// accepted one clears it, stores `clip_port` and restarts the service on
// the new port, also when it equals the current one.
bool clip_port_submit(prefs::Store& store, std::string_view text, ClipService& service, bool& port_error);

}  // namespace varo_desktop::webclip
