// Where the reader's list lands when it is sent to one segment (a find hit
// stepped to, a reading place restored): the segment is first brought to
// the top of the view, then the view moves by a fraction of its height and
// a margin in px.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>

namespace varo_desktop::document {

// A laid-out segment's top and height in the list's content coordinates.
struct SegmentBox {
  double y = 0, height = 0;
};

// Whether `index` names one of the list's `count` segments.
bool reader_segment_in_list(size_t count, int64_t index);

// The view's new top: the box's top plus `fraction` (clamped to 0..1) of
// its height plus `offset`, never below `most` (the top at which the list's
// end meets the view's, so no empty space shows under the last segment)
// nor above `origin`. None while the segment
// has no layout (`box` absent, or a size that does not read) or the index
// lies outside the list.
std::optional<double> reader_segment_target(size_t count, int64_t index, double fraction, double offset,
                                            const std::optional<SegmentBox>& box, double origin, double most);

}  // namespace varo_desktop::document
