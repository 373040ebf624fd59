/*
 * Builds one dialog row per folder, in the order given, and tests each against the folders of the
 * rows being moved.
 */
#include "desktop/shell/view/move_rows.h"

namespace varo_desktop::shell::view {

bool move_folder_current(const std::string& folder, const std::vector<std::optional<std::string>>& moving) {
  for (const auto& f : moving)
    if (!f || *f != folder) return false;
  return true;
}

std::vector<MoveFolderRow> move_folder_rows(const std::vector<std::string>& folders,
                                            const std::vector<std::optional<std::string>>& moving,
                                            const std::optional<std::string>& target) {
  std::vector<MoveFolderRow> out;
  for (const auto& f : folders) {
    const bool current = move_folder_current(f, moving);
    // The current folder is not marked even when it is the target: with every row in 甲, a target
    // of 甲 selects nothing.
    out.push_back(
        {"move-to-" + f, f.empty() ? "库的最上层" : f, f, current, !current && target && *target == f});
  }
  return out;
}

}  // namespace varo_desktop::shell::view
