/*
 * Builds and checks the ids that name job and run records, and derives the folders holding them
 * from a profile's folder; the checks accept what job_id_new makes for the current time.
 */
#include "core/tasks/job_ids.h"

#include <fmt/format.h>

#include <chrono>
#include <random>

#include "core/error/kinds.h"
#include "core/paths/paths.h"

namespace varo {

bool job_id_is_valid(std::string_view id) {
  if (id.size() < 2 || id[0] != 'j') return false;
  // The split is at the first dash, so a second one lands in the hex part and fails there.
  auto dash = id.find('-');
  if (dash == std::string_view::npos) return false;
  auto digits = id.substr(1, dash - 1);
  auto hex = id.substr(dash + 1);
  if (digits.empty() || digits.size() > 20 || hex.size() != 8) return false;
  for (char c : digits)
    if (c < '0' || c > '9') return false;
  for (char c : hex)
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
  return true;
}

bool run_id_is_valid(std::string_view id) {
  if (id.size() <= 1 || id[0] != 'r') return false;
  std::string job(id);
  job[0] = 'j';
  return job_id_is_valid(job);
}

std::string job_id_new(char prefix, int64_t now_ms) {
  static thread_local std::mt19937 rng{std::random_device{}()};
  // With prefix j, 1700000000123 ms gives j1700000000- and eight digits; zero padding keeps that
  // length for small draws.
  return fmt::format("{}{}-{:08x}", prefix, now_ms / 1000, static_cast<uint32_t>(rng()));
}

std::filesystem::path jobs_dir() { return active_profile_dir() / "jobs"; }

std::filesystem::path profile_jobs_dir(const std::string& profile) {
  return profile_dir_path(profile) / "jobs";
}

std::filesystem::path runs_dir(const std::filesystem::path& jobs) { return jobs / "runs"; }

}  // namespace varo
