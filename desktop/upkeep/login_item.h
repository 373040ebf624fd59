// Starting at sign-in. On this platform the start-up entry is an XDG
// autostart desktop entry ("varo.desktop" in the autostart folder of the
// user's configuration); a desktop that turned it off marks it hidden or
// not enabled, which reads as "disabled by the system".
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

namespace varo_desktop::upkeep {

// 0 starts at sign-in, 1 does not, 2 the entry exists but the desktop has
// turned it off (the user allows it in the system's settings).
inline constexpr uint8_t kLoginOn = 0, kLoginOff = 1, kLoginDisabled = 2;

std::filesystem::path autostart_entry(const std::filesystem::path& config_dir);
uint8_t login_state_read(const std::filesystem::path& entry);
// The entry's text for the program at `exe`.
std::string autostart_text(const std::filesystem::path& exe);
// Writes (on) or removes (off) the entry; the new state, or the failure.
struct LoginChange {
  std::optional<uint8_t> state;
  std::string error;
};
LoginChange login_item_set(const std::filesystem::path& entry, const std::filesystem::path& exe, bool on);

}  // namespace varo_desktop::upkeep
