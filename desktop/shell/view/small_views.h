// Small rules that several pages' views share: the summary of a list of
// failures, the fill of a level bar, and the outlines of the tiles' icons.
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

// The outline of an icon named by its file ("icons/mic.svg"), as SVG
// path data on a 24-unit square, drawn with 2-unit strokes; empty for an
// icon this desktop does not draw.
std::string icon_outline(const std::string& icon);

// The tooltip of a cloud choice while the settings keep all work local.
const char* tooltip_local_only();

}  // namespace varo_desktop::shell::view
