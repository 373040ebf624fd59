// Job and run identifiers and the folders that keep job records.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

namespace varo {

// "j", 1 to 20 digits, "-", 8 characters of 0-9a-f.
bool job_id_is_valid(std::string_view id);
// "r" followed by what, with "j" in front, is a valid job id.
bool run_id_is_valid(std::string_view id);
// A fresh id: the prefix ("j" jobs, "r" background runs), the time in whole
// seconds, "-" and 8 random lowercase hex digits.
std::string job_id_new(char prefix, int64_t now_ms);
// The active profile's "jobs" folder (the profile folder is created, the
// jobs folder is not).
std::filesystem::path jobs_dir();
// The named profile's "jobs" folder; nothing created.
std::filesystem::path profile_jobs_dir(const std::string& profile);
// Its "runs" subfolder.
std::filesystem::path runs_dir(const std::filesystem::path& jobs);

}  // namespace varo
