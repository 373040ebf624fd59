#include "desktop/shell/view/small_views.h"

#include <algorithm>
#include <cmath>

namespace varo_desktop::shell::view {

std::string failure_summary_text(const std::vector<NamedFailure>& failures) {
  if (failures.size() == 1) return failures.front().second;
  std::string out;
  for (const auto& [name, message] : failures) {
    if (!out.empty()) out += '\n';
    out += "「" + name + "」：" + message;
  }
  return out;
}

LevelBar level_bar(double fraction) {
  LevelBar b;
  b.fill = std::isnan(fraction) ? 0.0 : std::clamp(fraction, 0.0, 1.0);
  b.warn = b.fill <= 0.1;
  return b;
}

}  // namespace varo_desktop::shell::view
