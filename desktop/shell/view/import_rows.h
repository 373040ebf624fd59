// The rows of the Import page's lists, decided without the UI toolkit: a
// queue row (kind tile, name, and a detail line that may end in the
// entry's state), the row of an input still being classified, a row of
// the supported-formats table and a line of the web-fetch terms.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>

#include "desktop/feeder/formats.h"

namespace varo_desktop::shell::view {

// What the caller knows of an entry's state.
struct FeederRowState {
  std::string detail;                      // the first part of the detail line; may be empty
  std::optional<std::string> state;        // the state or problem, drawn in colour
  std::optional<std::string> explanation;  // the longer text on hover
  bool link_look = false;                  // the state text's colour pair
};

struct FeederRow {
  std::string kind_label, name, detail;
  bool separator = false;  // " · " between the detail and the state
  std::optional<std::string> state;
  std::string alert_id;                      // "alert-" and the key
  std::string tooltip;                       // the explanation, else the state text
  uint32_t state_light = 0, state_dark = 0;  // 0xRRGGBB
};

// The state text's colour: 0xRRGGBB for the light or the dark look.
uint32_t feeder_state_rgb(bool link_look, bool dark);
// `key` tells the row apart within its list (the entry's path or link).
FeederRow feeder_entry_row(const std::string& key, const std::string& kind_label, const std::string& name,
                           const FeederRowState& state);
// An input the queue has taken but not classified yet: its kind and name
// only, an empty detail line and no buttons.
FeederRow intake_entry_row(const std::string& source);

// A row of the formats table: the group's name, and its extensions in the
// list's order, " · " apart.
struct FormatRow {
  std::string name, extensions;
};
FormatRow format_group_row(const feeder::FormatGroup& group);

// The rules of the web-fetch terms, in their order, and one line of them.
inline constexpr std::array<const char*, 3> kTermsRules = {
    "网页获取仅供个人阅读使用。", "请确保你有权访问所转换的内容，并承诺不用于批量采集或商业再分发。",
    "转换内容的版权归原作者所有。"};
std::string terms_rule_line(const std::string& rule);

}  // namespace varo_desktop::shell::view
