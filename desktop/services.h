// Background parts of the start that safe mode keeps off: the orav/varo
// link registration and the clean-up of temporary folders left by desktops
// that did not end normally.
#pragma once

#include <atomic>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace varo_desktop {

// Registers the running program as the handler of orav: and varo: links for
// the user (an XDG desktop entry and the default-application list), unless
// it already is. Failures are reported on standard error.
void url_scheme_register(const std::filesystem::path& exe, const std::filesystem::path& data_home,
                         const std::filesystem::path& config_home);
// The desktop entry's command for a program path.
std::string url_scheme_command(const std::filesystem::path& exe);

// Removes "varo-desktop-{pid}" folders of ended processes of this user from
// `temp_dir`; returns the removed paths (each also reported). Stops before
// the next entry once `stop` is set.
std::vector<std::filesystem::path> stale_cache_cleanup(const std::filesystem::path& temp_dir, int self_pid,
                                                       const std::atomic<bool>* stop = nullptr);

// Starts both on threads of their own; the caller does not wait. The
// threads stay owned and are joined by the program's exit at the latest.
void background_parts_start(const std::optional<std::filesystem::path>& owned_root);
// Waits for the background parts started so far to end.
void background_parts_join();

}  // namespace varo_desktop
