// The folder rows of the move dialog: the library's folders, the top level
// first as 库的最上层; the folder that already holds every material being
// moved is shown faint and cannot be chosen.
#pragma once

#include <optional>
#include <string>
#include <vector>

namespace varo_desktop::shell::view {

struct MoveFolderRow {
  std::string id, name, path;  // "move-to-{}" with the folder path; the name shown
  bool current = false;        // holds every material moved: not a target
  bool selected = false;       // the chosen target
  bool operator==(const MoveFolderRow&) const = default;
};
// Whether `folder` already holds every row being moved (a row without a
// folder never does; with no rows every folder counts).
bool move_folder_current(const std::string& folder, const std::vector<std::optional<std::string>>& moving);
std::vector<MoveFolderRow> move_folder_rows(const std::vector<std::string>& folders,
                                            const std::vector<std::optional<std::string>>& moving,
                                            const std::optional<std::string>& target);

}  // namespace varo_desktop::shell::view
