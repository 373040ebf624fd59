// The process-wide registry of cloud work in flight, which is also the stop
// registry of the run. Under one lock it holds:
// - the stopping mark (a stop of the whole run was requested);
// - the keyed map of items under a single-item cancel (key to use count);
// - the submissions under way (a task's submission request was sent, its
//   answer has not come yet);
// - the cloud tasks in flight (a task whose holder ended without the service
//   reporting a final status stays listed as unsettled).
// Every change wakes the waiters, so a stop waits on wake-ups, not polls.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace varo {

// 0 recognition, 1 transcription, 2 AI generation.
enum class CloudWorkKind : uint8_t { Ocr = 0, Transcribe = 1, Generate = 2 };
const char* cloud_work_word(CloudWorkKind kind);  // "ocr", "transcribe", "generate"

// A stop was requested before the work was handed to the cloud.
struct CloudStopping {
  std::string message() const { return "已停止，不再上传"; }
  const char* code() const { return "stopped"; }
};

// --- The stop mark and the keyed map -------------------------------------

// Marks the whole run as stopping; answers whether any work (a key under a
// single-item cancel, a submission under way, a task in flight) is still
// registered.
bool stop_registry_close();
// One more use of `key` in the keyed map (a single-item cancel of that item
// is under way); answers whether the whole run is stopping.
bool stop_request_key(const std::string& key);
// One use of `key` less; the entry goes at zero (a missing key is ignored).
// Wakes the waiters.
void stop_registry_release(const std::string& key);
// With a key: a stop of everything or of that key; without: of everything.
bool stop_requested(const std::string& key = {});

// --- Tasks in flight -------------------------------------------------------

struct InflightTask {
  std::string base;
  std::string api_key;  // kept in memory only, for the cancel
  std::string task_id;
  uint64_t stop_round = 0;
  CloudWorkKind kind = CloudWorkKind::Ocr;
  std::string input;
  uint32_t uses = 0;
  bool unsettled = false;  // some holder left it without a final status
  std::string key;         // the item it belongs to
  std::string idempotency_key;
  bool retrievable = false;  // a rerun fetches the finished result free of charge
};

// A holder's registration; releases itself when destroyed.
class CloudTaskRegistration {
 public:
  CloudTaskRegistration(std::string task_id, uint64_t instance)
      : task_id_(std::move(task_id)), instance_(instance) {}
  CloudTaskRegistration(CloudTaskRegistration&& o) noexcept;
  CloudTaskRegistration(const CloudTaskRegistration&) = delete;
  CloudTaskRegistration& operator=(const CloudTaskRegistration&) = delete;
  ~CloudTaskRegistration();

  // The service reported a final status, or refused the task outright.
  void settle() { settled_ = true; }
  bool settled() const { return settled_; }
  const std::string& task_id() const { return task_id_; }
  // Lowers the use count (idempotent); the entry goes once every holder
  // released it and all of them settled.
  void release();

 private:
  std::string task_id_;
  uint64_t instance_ = 0;
  bool settled_ = false;
  bool released_ = false;
};

// What a registration knows besides the task id; an empty key means the
// input is the item key.
struct CloudWorkInfo {
  std::string base, api_key;
  CloudWorkKind kind = CloudWorkKind::Ocr;
  std::string input;
  std::string key;
  std::string idempotency_key;
  bool retrievable = false;
};

// Registers a task under its id (raising the use count of an entry that
// exists). None when a stop of everything, or of the item, was requested.
// Reports the task to the submission notifier.
std::optional<CloudTaskRegistration> cloud_task_register(const CloudWorkInfo& info,
                                                         const std::string& task_id, uint64_t stop_round);
std::optional<CloudTaskRegistration> cloud_task_register(const std::string& base, const std::string& api_key,
                                                         const std::string& task_id, uint64_t stop_round,
                                                         CloudWorkKind kind, const std::string& input);

// The tasks listed now (copies).
std::vector<InflightTask> cloud_inflight_tasks();
// Takes a task out of the registry (a cancel reached it); none when absent.
std::optional<InflightTask> cloud_inflight_take(const std::string& task_id);

// --- Submissions under way -------------------------------------------------

struct CloudSubmissionEntry {
  CloudWorkInfo info;
  std::string task_name;  // what was submitted ("tools.translate"), for a cancel by key
};

// A submission under way; registered just before its request is sent. It
// leaves the registry (waking the waiters) when its answer is handed over
// with `answered`, or when the guard is destroyed.
class CloudSubmission {
 public:
  CloudSubmission(uint64_t number, uint64_t instance) : number_(number), instance_(instance) {}
  CloudSubmission(CloudSubmission&& o) noexcept;
  CloudSubmission(const CloudSubmission&) = delete;
  CloudSubmission& operator=(const CloudSubmission&) = delete;
  ~CloudSubmission();

  // The answer came: in one step the submission ends and its task is in
  // flight, so a stop that waited for the submission finds the task. This
  // holds even when the run is stopping meanwhile, since the task exists at
  // the cloud and must be cancelled there.
  CloudTaskRegistration answered(const std::string& task_id, uint64_t stop_round);
  // The submission ended without a task (refused, failed, abandoned).
  void end();

 private:
  uint64_t number_ = 0;
  uint64_t instance_ = 0;
  bool ended_ = false;
};

// None once the run is stopping: nothing new is submitted then.
std::optional<CloudSubmission> cloud_submission_begin(const CloudWorkInfo& info,
                                                      const std::string& task_name);

// --- What a stop uses ------------------------------------------------------

// Waits, on the registry's wake-ups, until no key is under a single-item
// cancel or `until` passes; answers the keys still there (sorted).
std::vector<std::string> cloud_single_cancels_wait(std::chrono::steady_clock::time_point until);
// Waits until no submission (of `key`, when given) is under way, or `until`.
void cloud_submissions_wait(const std::optional<std::string>& key,
                            std::chrono::steady_clock::time_point until);

struct CloudWorkTaken {
  std::vector<InflightTask> tasks;                // taken out of the registry
  std::vector<CloudSubmissionEntry> submissions;  // copied; they stay registered
};
// Under one lock: takes every task in flight (of `key`, when given) and
// copies the submissions still under way.
CloudWorkTaken cloud_work_take(const std::optional<std::string>& key);

// Called for every registration: (input, task id, kind). The default writes
// the "submitted" event line.
void cloud_submission_notifier_set(
    std::function<void(const std::string&, const std::string&, CloudWorkKind)> fn);

// Empties the registry and clears the stopping mark.
void cloud_inflight_reset_for_tests();

}  // namespace varo
