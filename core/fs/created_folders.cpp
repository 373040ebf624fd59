/*
 * Keeps one process-wide list of folders in creation order, guarded by a mutex; taking it swaps
 * the list out, so removal works on the caller's copy without holding the lock.
 */
#include "core/fs/created_folders.h"

#include <mutex>

namespace varo {
namespace fs = std::filesystem;

namespace {
std::mutex g_mu;
std::vector<fs::path>& entries() {
  static std::vector<fs::path> v;
  return v;
}
}  // namespace

void created_folder_register(const fs::path& folder) {
  std::lock_guard lk(g_mu);
  entries().push_back(folder);
}

void create_directories_registered(const fs::path& folder) {
  std::vector<fs::path> missing;
  // Runs before anything is created, because afterwards the missing folders could not be told from
  // the old ones. With lib present, lib/docs/2026 collects 2026, then docs, and stops at lib. A
  // root is its own parent, hence the second stop.
  for (fs::path p = folder; !p.empty(); p = p.parent_path()) {
    std::error_code ec;
    if (fs::exists(fs::symlink_status(p, ec))) break;
    missing.push_back(p);
    if (p == p.parent_path()) break;
  }
  fs::create_directories(folder);
  for (auto it = missing.rbegin(); it != missing.rend(); ++it) created_folder_register(*it);
}

std::vector<fs::path> created_folders_take() {
  std::lock_guard lk(g_mu);
  std::vector<fs::path> out;
  out.swap(entries());
  return out;
}

void created_folders_remove_empty(const std::vector<fs::path>& folders) {
  // Newest first: a child goes before the parent created for it.
  for (auto it = folders.rbegin(); it != folders.rend(); ++it) {
    std::error_code ec;
    if (!fs::is_directory(fs::symlink_status(*it, ec)) || ec) continue;
    if (!fs::is_empty(*it, ec) || ec) continue;
    // remove() refuses a folder that something filled meanwhile.
    fs::remove(*it, ec);
  }
}

}  // namespace varo
