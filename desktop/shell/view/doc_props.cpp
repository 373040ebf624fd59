/*
 * Keeps the copy mark as a single optional time stamp owned by the caller. The stamp both times
 * the label and identifies the copy whose timer may clear it.
 */
#include "desktop/shell/view/doc_props.h"

namespace varo_desktop::shell::view {

std::string copy_mark_label(const std::optional<CopyStamp>& copied_at, CopyStamp now) {
  if (copied_at && (now < *copied_at || now - *copied_at < kCopyMarkFor)) return "已复制";
  return "复制";
}

std::optional<std::string> copy_mark_set(std::optional<CopyStamp>& copied_at, bool copied, CopyStamp now) {
  if (copied) {
    copied_at = now;
    return std::nullopt;
  }
  // A failure also drops an earlier success's mark, whose timer then finds nothing to clear.
  copied_at.reset();
  return kCopyFailedText;
}

bool copy_mark_clear(std::optional<CopyStamp>& copied_at, CopyStamp stamp) {
  // A newer copy owns the mark; its own timer clears it.
  if (!copied_at || *copied_at != stamp) return false;
  copied_at.reset();
  return true;
}

}  // namespace varo_desktop::shell::view
