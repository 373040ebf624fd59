/*
 * Builds display rows as plain values. feeder_entry_row does the work for queue entries, and
 * intake_entry_row reuses it with a default state, so both form their alert ids and colours the
 * same way.
 */
#include "desktop/shell/view/import_rows.h"

#include "desktop/texts.h"

namespace varo_desktop::shell::view {

uint32_t feeder_state_rgb(bool link_look, bool dark) {
  if (link_look) return dark ? 0x4AA9E0 : 0x165F8D;
  return dark ? 0x446DE9 : 0x0C3EBA;
}

FeederRow feeder_entry_row(const std::string& key, const std::string& kind_label, const std::string& name,
                           const FeederRowState& state) {
  FeederRow r;
  r.kind_label = kind_label;
  r.name = name;
  r.detail = state.detail;
  r.state = state.state;
  r.separator = !state.detail.empty() && state.state.has_value();
  r.alert_id = "alert-" + key;
  // An explanation that is set but empty still wins over the state text and gives an empty
  // tooltip.
  r.tooltip = state.explanation ? *state.explanation : state.state.value_or("");
  r.state_light = feeder_state_rgb(state.link_look, false);
  r.state_dark = feeder_state_rgb(state.link_look, true);
  return r;
}

FeederRow intake_entry_row(const std::string& source) {
  return feeder_entry_row(source, file_kind_badge(source), path_or_url_name(source), FeederRowState{});
}

FormatRow format_group_row(const feeder::FormatGroup& group) {
  FormatRow r{group.label, {}};
  // The separator goes in only once the string holds text, so a single extension stands without
  // one.
  for (const auto& e : group.extensions) r.extensions += (r.extensions.empty() ? "" : " · ") + e;
  return r;
}

std::string terms_rule_line(const std::string& rule) { return "· " + rule; }

}  // namespace varo_desktop::shell::view
