// The account-wide maintenance lease while a prune holds it: its heartbeat,
// the rule by which the heartbeat gives the lease up, and the one report
// that ends it.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

namespace varo {

class BackupClient;

struct MaintLease {
  std::string id;
  BackupClient* client = nullptr;
  std::atomic<bool> done{false};
};

// One heartbeat tick: up to three attempts, 20 s apart; gives the lease up
// when the cloud no longer knows it or every attempt failed. Waits through
// the client's clock.
void maint_heartbeat_tick(MaintLease& lease);

// Reports the end of the lease once; later calls send nothing. The session
// is emptied first so that nothing more is written under the lease. Its own
// failure is only reported on the client's error sink.
void lease_done(MaintLease& lease, const std::string& result, const std::optional<std::string>& reason);

// The heartbeat thread: a tick every `interval` until stopped (or destroyed).
class MaintHeartbeat {
 public:
  explicit MaintHeartbeat(MaintLease& lease, std::chrono::milliseconds interval = std::chrono::seconds(180));
  ~MaintHeartbeat();
  MaintHeartbeat(const MaintHeartbeat&) = delete;
  MaintHeartbeat& operator=(const MaintHeartbeat&) = delete;
  void stop();

 private:
  void loop();
  MaintLease& lease_;
  std::chrono::milliseconds interval_;
  std::mutex mu_;
  std::condition_variable cv_;
  bool stopped_ = false;
  std::thread thread_;
};

}  // namespace varo
