// The background update worker: one short-lived process that checks the
// release manifest (at most every five minutes), and installs a newer
// release in place of the running program. It never prints; it reports to
// its log.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>

namespace varo::upgrade {

struct WorkerSetup {
  std::string current_version;
  std::filesystem::path program;       // the running program's file
  std::filesystem::path cache_dir;     // update-check.json, .update.lock
  std::filesystem::path last_install;  // the note the next command shows once
  std::function<int64_t()> now;        // Unix seconds
  std::function<void(const std::string& level, const std::string& message)> log;
};

// Throws only when the cache folder or the worker lock cannot be written;
// everything after that is logged.
void update_worker_run(const WorkerSetup& s);

}  // namespace varo::upgrade
