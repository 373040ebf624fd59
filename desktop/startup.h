// What the desktop settles before its window exists: launch paths, the data
// root, the single-instance lock or the hand-off, the wake socket and the
// preferences; and the quit hand-over at the end.
#pragma once

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "desktop/instance.h"
#include "desktop/prefs.h"
#include "desktop/safe_mode.h"

namespace varo_desktop {

// Every non-empty argument; relative ones joined onto `cwd` (dropped when
// the current folder is unknown).
std::vector<std::filesystem::path> launch_paths(const std::vector<std::string>& args,
                                                const std::optional<std::filesystem::path>& cwd);

// `varo config paths --json`'s "data_root"; the error text otherwise.
struct DataRootAnswer {
  std::optional<std::filesystem::path> root;
  std::string error;
};
DataRootAnswer config_data_root(uint64_t limit_secs);
// ORAV_USER_HOME, else HOME, when set and not empty.
std::optional<std::filesystem::path> user_home();

struct DataRoot {
  std::optional<std::filesystem::path> path;
  bool confirmed = false;
};
DataRoot find_data_root();

struct StartHandOver {
  prefs::DesktopPrefs preferences;
  std::optional<std::filesystem::path> prefs_folder;
  std::optional<std::filesystem::path> owned_root;
  WakeFlag wake_flag;  // null when no wake server runs
};

// Steps before the UI toolkit: none when this launch handed over to the
// running instance and must end.
std::optional<StartHandOver> desktop_prepare(const std::vector<std::string>& args);

// The safe-mode decision of the in-app start (touches startup.json only
// with an owned root).
safe_mode::SafeMode safe_mode_install(const std::optional<std::filesystem::path>& owned_root);

// Queues the replay of the leftover lists; false when the queue refused.
bool replay_leftovers();

// The quit hand-over: clean-start mark, leftover list, end of all child
// runs, removal of the per-process temporary folder.
void app_quit_hook(const safe_mode::SafeMode& sm);

}  // namespace varo_desktop
