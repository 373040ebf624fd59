/*
 * Works out where a list's view must land to show one segment, and gives no target when the index
 * or the geometry cannot be used.
 */
#include "desktop/document/segment_target.h"

#include <algorithm>
#include <cmath>

namespace varo_desktop::document {

bool reader_segment_in_list(size_t count, int64_t index) {
  return index >= 0 && static_cast<uint64_t>(index) < count;
}

std::optional<double> reader_segment_target(size_t count, int64_t index, double fraction, double offset,
                                            const std::optional<SegmentBox>& box, double origin,
                                            double most) {
  if (!reader_segment_in_list(count, index) || !box) return std::nullopt;
  if (!std::isfinite(box->y) || !std::isfinite(box->height) || box->height < 0 || !std::isfinite(origin))
    return std::nullopt;
  // A place that does not read lands on the segment's top.
  const double f = std::isfinite(fraction) ? std::clamp(fraction, 0.0, 1.0) : 0.0;
  const double by = std::isfinite(offset) ? offset : 0.0;
  double top = box->y + f * box->height + by;
  if (std::isfinite(most)) top = std::min(top, most);
  // The origin is applied last, so it wins over `most` for a list shorter than the view: origin 0
  // and most -20 give 0.
  return std::max(origin, top);
}

}  // namespace varo_desktop::document
