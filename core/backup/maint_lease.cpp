/*
 * Keeps a maintenance lease alive from a background thread and reports its end once.
 * MaintHeartbeat runs maint_heartbeat_tick at each interval; a tick that gives up sets the lost
 * flag on the client, which later ticks check first. The lease and its client must outlive the
 * thread.
 */
#include "core/backup/maint_lease.h"

#include <nlohmann/json.hpp>

#include "core/backup/backup_client.h"
#include "core/error/error.h"
#include "core/text/redact.h"

namespace varo {

using nlohmann::json;
using namespace std::chrono_literals;

namespace {

void err_line(BackupClient& c, const std::string& line) {
  if (c.sink().err) c.sink().err(redact_text(line));
}

}  // namespace

void maint_heartbeat_tick(MaintLease& lease) {
  BackupClient& c = *lease.client;
  if (c.lease_lost()) return;
  const json body = {{"maint_id", lease.id}};
  for (int attempt = 0; attempt < 3; ++attempt) {
    try {
      c.request("POST", "/v1/me/backup/maintenance/heartbeat", &body);
      return;
    } catch (const Error& e) {
      if (e.code() == "backup.prune_aborted") {
        err_line(c, "整理的租约丢了：" + e.alternate());
        c.lease_lost_set();
        return;
      }
      if (attempt < 2) {
        err_line(c, "续租没成，20 秒后再试：" + e.alternate());
        c.clock().sleep_for(20s);
        continue;
      }
      err_line(c, "续租一再失败：" + e.alternate());
      c.lease_lost_set();
    }
  }
}

void lease_done(MaintLease& lease, const std::string& result, const std::optional<std::string>& reason) {
  // The atomic exchange lets one caller through even if two threads finish together.
  if (lease.done.exchange(true)) return;
  BackupClient& c = *lease.client;
  c.maint_session_set(std::nullopt);
  json body = {{"maint_id", lease.id}, {"result", result}};
  if (reason) body["reason"] = *reason;
  try {
    c.request("POST", "/v1/me/backup/maintenance/done", &body);
  } catch (const Error& e) {
    err_line(c, "整理的结果没报上（" + result + "）：" + e.alternate());
  }
}

// thread_ is declared last, so the mutex, condition and flag exist before loop starts.
MaintHeartbeat::MaintHeartbeat(MaintLease& lease, std::chrono::milliseconds interval)
    : lease_(lease), interval_(interval), thread_([this] { loop(); }) {}

MaintHeartbeat::~MaintHeartbeat() { stop(); }

void MaintHeartbeat::stop() {
  {
    std::lock_guard lk(mu_);
    if (stopped_) return;
    stopped_ = true;
  }
  cv_.notify_all();
  // Waits for a tick under way, including its pauses between attempts.
  thread_.join();
}

void MaintHeartbeat::loop() {
  std::unique_lock lk(mu_);
  // The lock is released during a tick so that stop can set the flag meanwhile; the predicate then
  // sees it without another wait.
  while (!cv_.wait_for(lk, interval_, [this] { return stopped_; })) {
    lk.unlock();
    maint_heartbeat_tick(lease_);
    lk.lock();
  }
}

}  // namespace varo
