// Job records: one JSON file per long-running AI job in the profile's jobs
// folder, with a lock file that tells a live job from an interrupted one;
// and the small files of background runs.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "libs/platform/file_lock.h"

namespace varo {

enum class JobState : uint8_t { Running, Succeeded, Failed, Cancelled };
enum class PartState : uint8_t { Planned, Done, Failed, Cancelled };

struct ChunkPlan {
  std::optional<std::string> unit;
  uint64_t total = 0;
  std::vector<uint64_t> done;
  bool operator==(const ChunkPlan&) const = default;
};

struct PartEntry {
  uint64_t index = 0;
  uint64_t units = 0;
  std::string fingerprint;
  std::string key;
  PartState state = PartState::Planned;
  std::optional<std::string> task_id;
  bool operator==(const PartEntry&) const = default;
};

struct JobRecord {
  uint32_t schema = 1;
  std::string id;
  std::string kind;
  std::string argv_sig;
  std::vector<std::string> inputs;
  std::vector<std::string> outputs;
  JobState state = JobState::Running;
  uint32_t attempts = 1;
  uint32_t pid = 0;
  int64_t started_at = 0;
  int64_t updated_at = 0;
  std::optional<int64_t> finished_at;
  ChunkPlan chunks;
  std::vector<std::string> cloud_task_ids;
  std::vector<PartEntry> parts;
  std::optional<std::string> resumed_from;
  std::optional<std::string> resume_of;
  std::optional<std::string> error;
  std::optional<std::string> run_id;
  bool operator==(const JobRecord&) const = default;
};

std::string job_record_json(const JobRecord& r);
// The record, or the message of why it cannot be read.
std::variant<JobRecord, std::string> job_record_read(const std::filesystem::path& path);

// A record opened by the running process, with its lock held.
class JobHandle {
 public:
  JobRecord record;
  std::filesystem::path folder;
  JobHandle(JobRecord r, std::filesystem::path f, platform::FileLock lock)
      : record(std::move(r)), folder(std::move(f)), lock_(std::move(lock)) {}

 private:
  platform::FileLock lock_;
};

struct NewJob {
  std::string kind;
  std::string argv_sig;
  std::vector<std::string> inputs;
  std::optional<std::string> run_id;
};
// Creates and saves a new running record with its lock held.
JobHandle job_create(const std::filesystem::path& folder, const NewJob& job, int64_t now_ms);
void job_record_save(const JobHandle& h);
void job_record_touch(JobHandle& h, int64_t now_ms);
void job_finish(JobHandle& h, JobState state, std::vector<std::string> outputs,
                std::optional<std::string> error, int64_t now_ms);
void job_cloud_task_add(JobHandle& h, const std::optional<std::string>& task_id);

struct JobListEntry {
  std::optional<JobRecord> record;
  bool interrupted = false;
  std::filesystem::path path;  // unreadable entries
  std::string message;
};
bool lock_file_held(const std::filesystem::path& path);
JobListEntry job_entry_load(const std::filesystem::path& path);
std::vector<JobListEntry> job_list(const std::filesystem::path& folder);
std::optional<JobListEntry> job_find(const std::filesystem::path& folder, const std::string& id);
std::filesystem::path job_cancel_path(const std::filesystem::path& folder, const std::string& id);

// The job this process resumes (set once).
void resume_from_set(const std::string& id);
std::optional<std::string> resume_from_get();

// Background run files in the runs folder.
bool run_lock_held(const std::filesystem::path& runs, const std::string& run_id);
std::optional<int32_t> run_exit_code_read(const std::filesystem::path& runs, const std::string& run_id);
void run_exit_code_write(const std::filesystem::path& runs, const std::string& run_id, int32_t code);
bool run_alive(const std::filesystem::path& runs, const std::string& run_id);

}  // namespace varo
