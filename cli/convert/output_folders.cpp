/*
 * Derives one folder path under the temporary directory from the run tag and recognises paths at
 * or below it. The folder creator returns without an error for such paths, so the failure shows up
 * only when the product is written.
 */
#include "cli/convert/output_folders.h"

#include <cstdlib>

#include "core/run/beside.h"

namespace varo::cli::convert {

namespace fs = std::filesystem;

namespace {

fs::path unwritable_folder() {
  std::error_code ec;
  fs::path t = fs::temp_directory_path(ec);
  if (ec) {
    const char* env = std::getenv("TMPDIR");
    t = env && *env ? fs::path(env) : fs::path("/tmp");
  }
  return t / ("varo-beside-" + landing::beside_run_tag());
}

}  // namespace

bool output_path_unwritable(const fs::path& path) {
  const fs::path folder = unwritable_folder().lexically_normal();
  const fs::path p = path.lexically_normal();
  auto it = p.begin();
  for (const auto& part : folder) {
    // Whole components are compared, so a sibling whose name merely begins with the folder's name
    // does not match.
    if (it == p.end() || *it != part) return false;
    ++it;
  }
  return true;
}

void output_folder_create(const fs::path& folder, std::error_code& ec) {
  ec.clear();
  if (folder.empty() || output_path_unwritable(folder)) return;
  fs::create_directories(folder, ec);
}

}  // namespace varo::cli::convert
