// The `jobs` command: the local job table and the background runs — list,
// show, follow, stop and cancel. Stop and cancel only ask: the running side
// cancels its cloud tasks and leaves receipts, which are reported here.
#pragma once

#include <filesystem>
#include <optional>
#include <ostream>
#include <string>

#include "libs/platform/clock.h"

namespace varo::cli {

struct JobsIo {
  std::filesystem::path jobs;  // the active profile's jobs folder
  // Other profiles' jobs folders, searched for a run after the active one.
  std::vector<std::filesystem::path> other_jobs;
  std::ostream* out = nullptr;
  std::ostream* err = nullptr;
  platform::Clock* clock = nullptr;
  bool json = false;
};

int jobs_list(const JobsIo& io, const std::optional<std::string>& state, uint64_t limit);
int jobs_show(const JobsIo& io, const std::string& id);
int jobs_follow(const JobsIo& io, const std::string& run);
int jobs_stop(const JobsIo& io, const std::string& run);
int jobs_cancel(const JobsIo& io, const std::string& id);

void jobs_install();

}  // namespace varo::cli
