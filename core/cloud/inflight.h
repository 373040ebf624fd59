// The process-wide registry of cloud tasks in flight: a stop of the run (or
// of one input) finds here what it must cancel at the cloud. A task whose
// holder ended without the service reporting a final status stays listed
// as unsettled.
#pragma once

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

struct InflightTask {
  std::string base;
  std::string api_key;  // kept in memory only, for the cancel
  std::string task_id;
  uint64_t stop_round = 0;
  CloudWorkKind kind = CloudWorkKind::Ocr;
  std::string input;
  uint32_t uses = 0;
  bool unsettled = false;  // some holder left it without a final status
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

// Registers a task under its id (raising the use count of an entry that
// exists). None when a stop of everything, or of `input`, was requested.
// Reports the task to the submission notifier.
std::optional<CloudTaskRegistration> cloud_task_register(const std::string& base, const std::string& api_key,
                                                         const std::string& task_id, uint64_t stop_round,
                                                         CloudWorkKind kind, const std::string& input);

// The tasks listed now (copies).
std::vector<InflightTask> cloud_inflight_tasks();
// Takes a task out of the registry (a cancel reached it); none when absent.
std::optional<InflightTask> cloud_inflight_take(const std::string& task_id);

// Called for every registration: (input, task id, kind). The default writes
// the "submitted" event line.
void cloud_submission_notifier_set(
    std::function<void(const std::string&, const std::string&, CloudWorkKind)> fn);

void cloud_inflight_reset_for_tests();

}  // namespace varo
