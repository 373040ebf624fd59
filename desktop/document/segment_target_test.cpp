/*
 * Checks `reader_segment_target` with a table of rows, each holding one call's arguments and the
 * top it must return, or none when the segment cannot be reached.
 */
#include "desktop/document/segment_target.h"

#include <gtest/gtest.h>

#include <limits>
#include <string>

namespace varo_desktop::document {
namespace {

// Used for inputs only: a NaN result would never compare equal to an expected NaN.
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

TEST(ReaderSegmentTarget, LandsInsideTheSegmentOrNowhere) {
  struct Case {
    std::string name;
    size_t count;
    int64_t index;
    double fraction, offset;
    std::optional<SegmentBox> box;
    // Rows that do not test the end of the list pass 1e9 as `most`, far above their tops, so that
    // limit has no effect there.
    double origin, most;
    std::optional<double> want;
  } cases[] = {
      {"a hit: the segment's top less the margin", 5, 2, 0, -36, SegmentBox{400, 200}, 0, 1e9, 364},
      {"a place half way down", 5, 2, 0.5, 0, SegmentBox{400, 200}, 0, 1e9, 500},
      {"the first segment's margin stops at the origin", 5, 0, 0, -36, SegmentBox{0, 120}, 0, 1e9, 0},
      {"a list whose origin moved", 5, 0, 0, -36, SegmentBox{-300, 120}, -300, 1e9, -300},
      {"a fraction past the end stays in the segment", 5, 4, 3, 0, SegmentBox{800, 100}, 0, 1e9, 900},
      {"a negative fraction is the top", 5, 4, -1, 0, SegmentBox{800, 100}, 0, 1e9, 800},
      {"a fraction that does not read is the top", 5, 1, kNaN, 0, SegmentBox{200, 100}, 0, 1e9, 200},
      {"an offset that does not read adds nothing", 5, 1, 0, kNaN, SegmentBox{200, 100}, 0, 1e9, 200},
      {"not laid out yet", 5, 1, 0, 0, std::nullopt, 0, 1e9, std::nullopt},
      {"a height that does not read", 5, 1, 0, 0, SegmentBox{200, kNaN}, 0, 1e9, std::nullopt},
      {"a negative height", 5, 1, 0, 0, SegmentBox{200, -4}, 0, 1e9, std::nullopt},
      {"past the last segment", 5, 5, 0, 0, SegmentBox{0, 10}, 0, 1e9, std::nullopt},
      {"a negative index", 5, -1, 0, 0, SegmentBox{0, 10}, 0, 1e9, std::nullopt},
      {"the last segment stops where the list ends", 5, 4, 0, -36, SegmentBox{800, 100}, 0, 700, 700},
      {"a list shorter than the view stays at its origin", 2, 1, 0, 0, SegmentBox{100, 50}, 0, -20, 0},
      {"no end known", 5, 4, 0.5, 0, SegmentBox{800, 100}, 0, kNaN, 850},
      {"an empty list", 0, 0, 0, 0, SegmentBox{0, 10}, 0, 1e9, std::nullopt},
  };
  // The comparison is exact. It holds because the rows use fractions such as 0.5 that doubles
  // store exactly: 800 + 0.5 * 100 is 850 with no rounding. The row's name is printed on a
  // mismatch.
  for (const auto& c : cases) {
    EXPECT_EQ(reader_segment_target(c.count, c.index, c.fraction, c.offset, c.box, c.origin, c.most), c.want)
        << c.name;
  }
}

}  // namespace
}  // namespace varo_desktop::document
