// Job and run identifiers and the folders that keep job records.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

namespace varo {

// "j", 1 to 20 digits, "-", 8 characters of 0-9a-f.
bool job_id_is_valid(std::string_view id);
// "r" followed by what, with "j" in front, is a valid job id.
bool run_id_is_valid(std::string_view id);
// A fresh job id: "j<milliseconds>-<8 hex>".
std::string job_id_new();
// The active profile's "jobs" folder (created).
std::filesystem::path jobs_dir();
// Its "runs" subfolder.
std::filesystem::path runs_dir(const std::filesystem::path& jobs);

}  // namespace varo
