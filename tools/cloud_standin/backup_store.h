// The stand-in's cloud backup: the account's repository files, run records,
// the repository key, the auto-backup switch, and the storage that the
// signed upload and download addresses point at.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "tools/cloud_standin/service.h"

namespace standin {

class BackupStore {
 public:
  BackupStore(std::string base, std::function<bool(const std::string&)> key_valid);
  // Answers the backup, key and storage routes; none for any other path.
  std::optional<Response> handle(const Request& r);

  // Test controls.
  void set_quota(uint64_t bytes);
  // Rotates the repository key: the old one becomes the previous key.
  void rotate_key(const std::string& next);
  // Replaces the current key without keeping the old one (a key that opens nothing).
  void replace_key(const std::string& next);
  size_t object_count(const std::string& type);
  uint64_t uploaded_bytes();
  size_t open_runs();
  std::map<std::string, std::string> run_status();  // run id -> status
  // The maintenance lease.
  void set_prune_enabled(std::optional<bool> on);  // none: the member is left out
  void set_last_pruned_at(std::optional<int64_t> ms);
  // The next lease request is refused with this code.
  void refuse_next_lease(const std::string& code);
  // Heartbeats answered with this code (an empty text: accepted) in turn.
  void script_heartbeats(std::vector<std::pair<int, std::string>> replies);
  // The lease granted next carries this maint_id.
  void next_maint_id(const std::string& id);
  // Another computer rebuilt the repository right after the next grant.
  void bump_generation_after_grant();
  // The lease ends as the cloud would after it stopped hearing from the holder.
  void expire_lease();
  std::optional<std::string> lease_holder();       // the maint_id held, if any
  std::vector<nlohmann::json> maint_reports();     // done and report bodies, in order
  size_t maint_requests(const std::string& kind);  // "grant", "heartbeat", ...
  size_t trash_count(const std::string& type);
  // Called (outside the store's lock) as each upload of file bytes arrives.
  void set_upload_hook(std::function<void()> hook);

 private:
  Response api(const Request& r, const std::string& path);
  Response storage(const Request& r, const std::string& path);
  uint64_t used_locked() const;

  std::string base_;
  std::function<bool(const std::string&)> key_valid_;
  std::mutex mu_;
  std::map<std::string, std::map<std::string, std::string>> objects_;  // type -> name -> bytes
  std::map<std::string, std::map<std::string, std::string>> pending_;  // uploaded, not committed
  std::map<std::string, std::string> runs_;                            // run id -> status
  std::map<std::string, std::string> run_hosts_;                       // run id -> host id
  std::map<std::string, nlohmann::json> devices_;                      // host id -> device record
  std::map<std::string, std::string> tokens_;                          // upload token -> type/name
  bool has_repo_ = false;
  int64_t generation_ = 0;
  bool auto_ = false;
  uint64_t quota_ = 0;
  uint64_t uploaded_ = 0;
  std::string dek_ = "standin-dek-1";
  std::optional<std::string> prev_dek_;
  int64_t dek_version_ = 1;
  uint64_t counter_ = 0;
  std::optional<bool> prune_enabled_ = true;
  std::optional<int64_t> last_pruned_at_;
  std::optional<std::string> refuse_lease_, next_maint_id_, lease_;
  bool bump_after_grant_ = false;
  std::function<void()> upload_hook_;
  std::vector<std::pair<int, std::string>> heartbeat_script_;
  std::vector<nlohmann::json> maint_reports_;
  std::map<std::string, size_t> maint_requests_;
  std::map<std::string, std::map<std::string, std::string>> trash_;
};

}  // namespace standin
