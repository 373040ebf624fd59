// The stand-in's cloud backup: the account's repository files, run records,
// the repository key, the auto-backup switch, and the storage that the
// signed upload and download addresses point at.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <string>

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
};

}  // namespace standin
