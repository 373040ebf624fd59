// Resuming a recorded job: its saved argument list, the checks that decide
// whether it may run again, and the process-wide resume state.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace varo {

struct JobRecord;

// The input of a job changed since the job started.
struct InputChanged {
  std::string path;
  std::string message() const;
  const char* code() const { return "input_changed"; }
};

// The arguments a resumable job saved when it started ("<id>.argv").
struct SavedArgs {
  uint32_t schema = 1;
  std::vector<std::string> args;  // after the program name; the input last
  std::string cwd;
  uint64_t input_size = 0;
  uint64_t input_mtime_ms = 0;
};

// Parses the saved file (nesting deeper than 128 levels is refused); throws
// Error on bad JSON or missing fields. The schema is not checked here.
SavedArgs saved_args_parse(std::string_view text);
std::string saved_args_json(const SavedArgs& saved);
std::filesystem::path resume_argv_file(const std::filesystem::path& jobs, const std::string& id);

// Saves "<id>.argv" for a job on `input` when a resume template was captured
// (nothing otherwise): the template, "--" and the input, with the current
// folder and the input's size and modification time. Throws Error.
void saved_args_write(const std::filesystem::path& jobs, const std::string& id, const std::string& input);

// Modification time in milliseconds since 1970 (0 before 1970).
uint64_t file_mtime_ms(const std::filesystem::path& path);

// The saved input (the last argument, relative to the saved folder) still has
// the size and modification time it had when the job started; throws
// InputChanged or the read failure.
void saved_input_check(const SavedArgs& saved);

// Takes "<id>.resume.lock" in the job folder, waiting up to `wait_secs`
// (0: one try); held until the process ends or `resume_lock_release`.
// A lock held by another process past the wait is JobBusy.
void resume_lock_acquire(const std::filesystem::path& jobs, const std::string& id, int wait_secs);
void resume_lock_release();

// The refusal for a job that sent work to the cloud, or none.
std::optional<std::string> job_cloud_task_refusal(const JobRecord& record);

// Walks the jobs that resume `id`, transitively. True when one of them
// succeeded; throws JobBusy when one still runs, the cloud refusal when one
// sent work to the cloud.
bool resume_chain_done(const std::filesystem::path& jobs, const std::string& id);

// The argument template of a foreground tool run, kept for the tool runner
// that saves it (set once).
void resume_template_set(std::vector<std::string> args);
std::optional<std::vector<std::string>> resume_template_get();

}  // namespace varo
