// Small rules that several pages' views share: the summary of a list of
// failures, and the fill of a level bar.
#pragma once

#include <string>
#include <utility>
#include <vector>

namespace varo_desktop::shell::view {

// Each failure: the name of the item it concerns, and its message.
using NamedFailure = std::pair<std::string, std::string>;
// One failure: its message alone; several: one line "「name」：message"
// each, in order, joined by line feeds (none at the end).
std::string failure_summary_text(const std::vector<NamedFailure>& failures);

// A level bar's fill: the fraction clamped to 0..1 (a NaN is empty), drawn
// in the warning colour while it is at most a tenth.
struct LevelBar {
  double fill = 0;
  bool warn = true;
};
LevelBar level_bar(double fraction);

}  // namespace varo_desktop::shell::view
