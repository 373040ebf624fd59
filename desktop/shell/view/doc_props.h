// The path row of the Document page's properties: the path as shown, its
// copy control that reads "已复制" for a second after a copy, and the
// clearing of that mark by the copy that set it.
#pragma once

#include <chrono>
#include <optional>
#include <string>

namespace varo_desktop::shell::view {

using CopyStamp = std::chrono::steady_clock::time_point;
inline constexpr std::chrono::seconds kCopyMarkFor{1};
inline constexpr const char* kCopyFailedText = "没能复制，鼠标停在路径上能看到完整路径";

// "已复制" while the stamp is less than a second old (or the clock reads
// earlier than it), else "复制".
std::string copy_mark_label(const std::optional<CopyStamp>& copied_at, CopyStamp now);
// The copy's outcome: a success stamps `now` (and the caller starts the
// clear one second later with that stamp), a failure empties the mark and
// gives the notice text.
std::optional<std::string> copy_mark_set(std::optional<CopyStamp>& copied_at, bool copied, CopyStamp now);
// The timer of the copy stamped `stamp` ran out: the mark goes only when it
// is still that copy's; true when the view must be redrawn.
bool copy_mark_clear(std::optional<CopyStamp>& copied_at, CopyStamp stamp);

}  // namespace varo_desktop::shell::view
