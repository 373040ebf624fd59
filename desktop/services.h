// Background parts of the start that safe mode keeps off: the orav/varo
// link registration and the clean-up of temporary folders left by desktops
// that did not end normally.
#pragma once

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
// `temp_dir`; returns the removed paths (each also reported).
std::vector<std::filesystem::path> stale_cache_cleanup(const std::filesystem::path& temp_dir, int self_pid);

// Starts both on threads of their own that nobody waits for.
void background_parts_start(const std::optional<std::filesystem::path>& owned_root);

}  // namespace varo_desktop
