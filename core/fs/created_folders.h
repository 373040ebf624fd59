// Folders a run created on its way to a result, so that the end of the run
// can take back the ones that stayed empty (a failed move, a parked result).
#pragma once

#include <filesystem>
#include <vector>

namespace varo {

// Enters a folder this run has just created.
void created_folder_register(const std::filesystem::path& folder);
// Creates `folder` and its missing parents like create_directories, entering
// each folder it made (outermost first). Throws std::filesystem_error.
void create_directories_registered(const std::filesystem::path& folder);
// Takes every entry and empties the register; oldest first.
std::vector<std::filesystem::path> created_folders_take();
// Removes, newest first, each folder that is still a real folder (not a
// link) and empty; anything else is left alone. Never fails.
void created_folders_remove_empty(const std::vector<std::filesystem::path>& folders);

}  // namespace varo
