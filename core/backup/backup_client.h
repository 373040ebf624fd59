// The one way the cloud backup talks to the account's backup service: API
// calls under the retry policy, signed storage downloads and uploads, the
// run and maintenance session slots, and the run's shared state.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <string>
#include <vector>

#include "core/cloud/http_client.h"
#include "libs/platform/clock.h"

namespace varo {

class Error;

struct BackupContext {
  std::string profile;
  std::string base;
  std::optional<std::filesystem::path> library;
  std::optional<std::string> token;
};

// Profile name, API base, the account's library folder and the token
// (ORAV_TOKEN when set and not empty, else the profile's own).
BackupContext backup_context_load();
// The library folder, or `backup.no_login`.
std::filesystem::path account_library_required(const BackupContext& c);

// What one run shares between the command, the storage backend and the
// engine: the stop request and the files that could not be read.
struct RunState {
  std::atomic<bool> stop{false};
  std::atomic<bool> cancelled{false};
  std::mutex mu;
  std::vector<std::string> problems;
  bool stop_requested() const { return stop.load(); }
  std::vector<std::string> problem_list_snapshot() {
    std::lock_guard lk(mu);
    return problems;
  }
  void problem_add(std::string line) {
    std::lock_guard lk(mu);
    problems.push_back(std::move(line));
  }
};

// Where the client's waiting reports go: `json` picks the form.
struct BackupSink {
  std::function<void(const std::string&)> out;  // standard output lines
  std::function<void(const std::string&)> err;  // standard error lines
  std::atomic<bool>* json_events = nullptr;
};

struct DekRecord {
  std::string dek;
  std::optional<std::string> prev_dek;
  int64_t version = 0;
};

struct RepoState {
  bool has_repo = false;
  int64_t generation = 0;
};

// The repository's file kinds by their directory names.
bool is_content_kind(const std::string& dir);

class BackupClient {
 public:
  BackupClient(const BackupContext& context, bool outbound, platform::Clock& clock, BackupSink sink);

  nlohmann::json request(const std::string& method, const std::string& path,
                         const nlohmann::json* body = nullptr);
  nlohmann::json request_once(const std::string& method, const std::string& path,
                              const nlohmann::json* body = nullptr);
  // GET on a signed address, with an optional (offset, length) range.
  std::string download(const std::string& address, std::optional<std::pair<uint64_t, uint64_t>> range);
  // The multipart upload to a signed address; 614 (already stored) counts as
  // done except for the repository configuration.
  void upload(const std::string& address, const std::string& key, const std::string& token,
              const std::string& bytes, bool configuration);

  nlohmann::json info_get();
  RepoState state_get();
  bool auto_get();
  DekRecord dek_fetch();
  nlohmann::json run_finish(const std::string& run_id, const nlohmann::json& body);
  void key_delete(const std::string& id, int64_t generation);

  std::optional<std::string> run_session_id();
  void run_session_set(std::optional<std::string> id);
  std::optional<std::string> maint_session_id();
  void maint_session_set(std::optional<std::string> id);
  // Set once when the maintenance lease is given up; from then on nothing
  // but reads and the lease's done report reaches the cloud.
  bool lease_lost() const { return lease_lost_.load(); }
  void lease_lost_set() { lease_lost_.exchange(true); }
  // Throws "lease lost" when the lease was given up.
  void lease_lost_check() const;
  // Marks the lease lost when `e` is the cloud saying it no longer holds it.
  void lease_answer(const Error& e);
  // Refusals of content writes without an outbound client or a session.
  void outbound_check(const std::string& dir) const;
  // The session member the write of `dir` carries ("run_id" or "maint_id"), or none.
  std::optional<std::pair<std::string, std::string>> session_for_kind(const std::string& dir);

  RunState& run_state() { return *run_state_; }
  platform::Clock& clock() { return clock_; }
  const BackupSink& sink() const { return sink_; }
  bool outbound() const { return outbound_; }

 private:
  template <class Attempt>
  auto with_retry(Attempt attempt) -> decltype(attempt());
  void wait_reported(std::chrono::milliseconds pause);

  std::string base_;
  std::string token_;
  CloudHttpClient http_;
  platform::Clock& clock_;
  BackupSink sink_;
  bool outbound_ = false;
  std::shared_ptr<RunState> run_state_;
  std::mutex run_mu_, maint_mu_;
  std::optional<std::string> run_session_, maint_session_;
  std::atomic<bool> lease_lost_{false};
};

}  // namespace varo
