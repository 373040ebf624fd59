/*
 * Stateless helpers that turn plain values into what a view shows: message text, a bar's fill and
 * colour flag, path data and a fixed tooltip. None of them calls another or keeps changing state
 * between calls.
 */
#include "desktop/shell/view/small_views.h"

#include <algorithm>
#include <cmath>

namespace varo_desktop::shell::view {

std::string failure_summary_text(const std::vector<NamedFailure>& failures) {
  if (failures.size() == 1) return failures.front().second;
  std::string out;
  for (const auto& [name, message] : failures) {
    // The feed goes in front of each line after the first. An empty name and message still leave
    // the brackets in out, so the test holds for them too.
    if (!out.empty()) out += '\n';
    out += "「" + name + "」：" + message;
  }
  return out;
}

LevelBar level_bar(double fraction) {
  LevelBar b;
  // NaN is caught first because std::clamp would hand it back unchanged.
  b.fill = std::isnan(fraction) ? 0.0 : std::clamp(fraction, 0.0, 1.0);
  // This tests the clamped fill, so -0.5 becomes 0 and warns.
  b.warn = b.fill <= 0.1;
  return b;
}

std::string icon_outline(const std::string& icon) {
  static const std::pair<const char*, const char*> kOutlines[] = {
      {"icons/languages.svg", "M4 5h9M8.5 3v2M6 5c0 4 3 7 7 8M11 5c-1 4-3 7-7 8M13 21l4-10 4 10M14.5 17.5h5"},
      {"icons/pen-line.svg", "M12 20h9M16 4l4 4L8 20H4v-4z"},
      {"icons/notebook-text.svg", "M6 3h13v18H6zM3 8h5M3 12h5M3 16h5M10 8h6M10 12h6M10 16h4"},
      {"icons/mic.svg", "M9 6a3 3 0 0 1 6 0v6a3 3 0 0 1-6 0zM5 11a7 7 0 0 0 14 0M12 18v3M9 21h6"},
      {"icons/file-text.svg", "M14 3H6v18h12V7zM14 3v4h4M9 13h6M9 17h6M9 9h2"},
      {"icons/book-open.svg",
       "M2 5h6a4 4 0 0 1 4 4v11a3 3 0 0 0-3-3H2zM22 5h-6a4 4 0 0 0-4 4v11a3 3 0 0 1 3-3h7z"},
      {"icons/globe.svg",
       "M2 12a10 10 0 1 0 20 0a10 10 0 1 0-20 0M2 12h20M12 2c3 3 4 6.5 4 10s-1 7-4 10M12 2c-3 3-4 "
       "6.5-4 10s1 7 4 10"},
      {"icons/message-circle.svg", "M21 11.5a8.5 8.5 0 0 1-12.5 7.5L3 21l2-5.5A8.5 8.5 0 1 1 21 11.5z"},
  };
  for (const auto& [name, outline] : kOutlines)
    if (icon == name) return outline;
  return {};
}

const char* tooltip_local_only() { return "已设为仅本地处理，不使用云端"; }

}  // namespace varo_desktop::shell::view
