// What the Account page shows of the account and its engines: the name
// and its avatar letter, the credit in points, and the two engine cards'
// lines, decided without the UI toolkit.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "desktop/shell/settings/ai_engine.h"

namespace varo_desktop::shell::view {

// The name when it has more than blanks, else the address before its "@",
// else "用户".
std::string account_title(const std::optional<std::string>& name, const std::optional<std::string>& email);
// The title's first character in upper case.
std::string avatar_text(const std::string& title);
// Credit comes in ten-thousandths of a point; shown as whole points and two
// digits of hundredths, cut, not rounded.
std::string point_text(uint64_t amount);

struct EngineLine {
  std::string text;  // empty: no line
  settings::Tone tone = settings::Tone::Faint;
  bool current = false;
};
EngineLine account_local_engine(const settings::EngineSection& e);
// The cloud card is current while the cloud is the main engine, unless the
// library keeps everything on this computer.
bool account_cloud_current(const settings::EngineSection& e, settings::Policy p);

}  // namespace varo_desktop::shell::view
