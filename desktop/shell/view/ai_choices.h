// The AI panel's style and template chips: the lists come from the writing
// preferences (translation styles, summary styles, improvement templates),
// each chip selects one entry, and a choice that the lists no longer hold
// falls back to the default.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "desktop/ai_panel/ai_panel.h"

namespace varo_desktop::shell::view {

struct AiStyle {
  std::string label, name;  // shown; sent to the command line
  bool operator==(const AiStyle&) const = default;
};
struct AiLists {
  std::vector<AiStyle> translate_styles, summary_styles, templates;
  bool operator==(const AiLists&) const = default;
};
// `prefs list --json`, in list order; throws records::ReadError.
AiLists ai_lists_read(const std::string& prefs_list_answer);

struct AiChip {
  std::string id, label;
  bool selected = false, enabled = true;
  bool operator==(const AiChip&) const = default;
};
// One chip per entry after the row's own first chip: ids `prefix` and the
// position, selected when its name is the current one, disabled while a run
// is under way.
std::vector<AiChip> ai_style_choices(std::string_view prefix, const std::vector<AiStyle>& entries,
                                     const std::optional<std::string>& current, bool busy);
// The whole style row of the panel's kind: "ai-style-default" (默认) and the
// translation styles, "ai-summary-style-auto" (自动) and the summary styles,
// or the templates ("ai-template-default" 默认模板 alone while there are none).
std::vector<AiChip> ai_style_row(const ai_panel::Panel& p, const AiLists& l);

// Loaded lists: a summary style no longer listed is dropped, a template not
// in a non-empty list becomes the first one. True when the options changed.
bool ai_lists_apply(AiChoice& c, const AiLists& l);

// A chip of the style row clicked: the options it makes, or none when the
// chip is not of the panel's kind, is out of the lists, or a run is under way.
std::optional<AiChoice> ai_chip_pick(const ai_panel::Panel& p, const AiLists& l, std::string_view id);

// The account has been read again (points may have been added on the web):
// a quote that was short of points is to be asked again.
bool ai_requote_after_account(const ai_panel::Panel& p);

}  // namespace varo_desktop::shell::view
