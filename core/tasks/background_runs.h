// What a launcher of background runs reads from the runs folder: whether a
// run has started, how many are running, and the end of a run's log.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>

namespace varo {

// At most this many background runs at a time.
inline constexpr uint64_t kBackgroundRunLimit = 2;

// A launch found the limit of running background runs reached.
struct TooManyRuns {
  uint64_t limit = kBackgroundRunLimit;
  std::string message() const;
};

// Creates the run's ".log" and ".ndjson" files, both new (the runs folder is
// created when missing); fails with "建不了 {}" naming the file.
void run_files_create(const std::filesystem::path& runs, const std::string& run_id);

// The process exists, its program file can be read and is named "varo".
bool pid_is_own_program(int pid);

// The run's lock is held by some process, or its exit record exists.
bool run_started(const std::filesystem::path& runs, const std::string& run_id);

// Distinct runs named by "<id>.lock" or "<id>.ndjson" files (valid run ids
// only) that are still running.
uint64_t background_runs_running(const std::filesystem::path& runs);

// The last up to 8 lines of a run's log, after "：" and a line end, for an
// error message; empty when the log is empty or unreadable.
std::string run_log_tail(const std::filesystem::path& log);

}  // namespace varo
