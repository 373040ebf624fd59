// Starting at sign-in. On this platform the start-up entry is an XDG
// autostart desktop entry ("varo.desktop" in the autostart folder of the
// user's configuration); a desktop that turned it off marks it hidden or
// not enabled, which reads as "disabled by the system". On Windows the same
// entry is the current user's value "varo" under
// "Software\Microsoft\Windows\CurrentVersion\Run" holding the program's
// path in double quotes, and the system's list of start-up apps is
// "ms-settings:startupapps"; these functions are the seam both sit behind.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

namespace varo_desktop::upkeep {

// 0 starts at sign-in, 1 does not (no entry, or one that starts another
// program), 2 the entry exists but the desktop has turned it off (the user
// allows it in the system's settings), 3 the state could not be read (the
// row is hidden).
inline constexpr uint8_t kLoginOn = 0, kLoginOff = 1, kLoginDisabled = 2, kLoginUnknown = 3;

std::filesystem::path autostart_entry(const std::filesystem::path& config_dir);
// The entry's state for the program at `exe`: on only when the entry's
// Exec starts that very file (surrounding blanks and one pair of quotes do
// not count; letter case does, as in the file system's names).
uint8_t login_state_read(const std::filesystem::path& entry, const std::filesystem::path& exe);
// The program an Exec value starts: its first word with the entry's quoting
// and escapes undone; none for an empty value or an unclosed quote.
std::optional<std::string> exec_program(const std::string& exec);
// What opening the system's list of start-up apps shows here: the folder of
// the autostart entries (there is no one settings page for them across
// desktops).
std::filesystem::path startup_apps_target(const std::filesystem::path& config_dir);
// The entry's text for the program at `exe`.
std::string autostart_text(const std::filesystem::path& exe);
// Writes (on) or removes (off) the entry; the new state, or the failure.
struct LoginChange {
  std::optional<uint8_t> state;
  std::string error;
};
LoginChange login_item_set(const std::filesystem::path& entry, const std::filesystem::path& exe, bool on);

}  // namespace varo_desktop::upkeep
