#include "core/tasks/job_ids.h"

#include <fmt/format.h>

#include <chrono>
#include <random>

#include "core/error/kinds.h"
#include "core/paths/paths.h"

namespace varo {

bool job_id_is_valid(std::string_view id) {
  if (id.size() < 2 || id[0] != 'j') return false;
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

std::string job_id_new() {
  auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(
                std::chrono::system_clock::now().time_since_epoch())
                .count();
  static thread_local std::mt19937 rng{std::random_device{}()};
  return fmt::format("j{}-{:08x}", ms, static_cast<uint32_t>(rng()));
}

std::filesystem::path jobs_dir() {
  auto dir = active_profile_dir() / "jobs";
  std::error_code ec;
  std::filesystem::create_directories(dir, ec);
  if (ec) throw io_error(ec, fmt::format("创建 {} 失败", dir.string()));
  return dir;
}

std::filesystem::path runs_dir(const std::filesystem::path& jobs) { return jobs / "runs"; }

}  // namespace varo
