// Known folders: the user's home and the XDG base folders.
#pragma once

#include <filesystem>
#include <optional>
#include <vector>

namespace platform {

// $HOME, else the password database entry of the current user.
std::filesystem::path home_dir();
// $XDG_CONFIG_HOME, else ~/.config (likewise for data, cache and state).
std::filesystem::path config_dir();
std::filesystem::path data_dir();
std::filesystem::path cache_dir();
std::filesystem::path state_dir();
// $XDG_RUNTIME_DIR when set and usable, else none.
std::optional<std::filesystem::path> runtime_dir();
// Where the system and the user keep fonts and the font configuration
// (fontconfig's folders here), missing ones included: what a font list rests on.
std::vector<std::filesystem::path> font_folders();
// The running program's own file (/proc/self/exe).
std::filesystem::path current_exe();

}  // namespace platform
