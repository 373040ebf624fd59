/*
 * Checks the copy mark with made-up time points, so no test waits for a real clock. The tests play
 * the caller's part: they stamp a copy, ask for the label at chosen moments and hand a stamp back
 * as the timer would.
 */
#include "desktop/shell/view/doc_props.h"

#include <gtest/gtest.h>

namespace varo_desktop::shell::view {
namespace {

using std::chrono::milliseconds;

TEST(DocPathCopy, LabelFollowsTheStampForOneSecond) {
  const CopyStamp t0{std::chrono::seconds(100)};
  struct Case {
    std::optional<milliseconds> copied;  // relative to t0; none: no mark
    milliseconds now;
    const char* want;
  };
  // The mark lasts less than a full second: 999 ms still shows it and 1000 ms does not.
  const Case cases[] = {
      {std::nullopt, milliseconds(0), "复制"},
      {milliseconds(0), milliseconds(0), "已复制"},
      {milliseconds(0), milliseconds(999), "已复制"},
      {milliseconds(0), milliseconds(1000), "复制"},
      {milliseconds(0), milliseconds(5000), "复制"},
      {milliseconds(500), milliseconds(0), "已复制"},  // a clock that reads earlier than the stamp
  };
  for (const auto& c : cases) {
    std::optional<CopyStamp> at;
    if (c.copied) at = t0 + *c.copied;
    EXPECT_EQ(copy_mark_label(at, t0 + c.now), c.want) << c.now.count();
  }
}

TEST(DocPathCopy, OnlyTheLatestCopysTimerClearsTheMark) {
  const CopyStamp t0{std::chrono::seconds(7)};
  std::optional<CopyStamp> at;
  // Two copies half a second apart: the first timer leaves the second's mark.
  EXPECT_FALSE(copy_mark_set(at, true, t0));
  // No notice text means the copy succeeded, hence the false expectation.
  EXPECT_FALSE(copy_mark_set(at, true, t0 + milliseconds(500)));
  EXPECT_FALSE(copy_mark_clear(at, t0)) << "the first copy's timer";
  // 1200 ms after the first copy is only 700 ms after the second, whose stamp now counts.
  EXPECT_EQ(copy_mark_label(at, t0 + milliseconds(1200)), "已复制");
  EXPECT_TRUE(copy_mark_clear(at, t0 + milliseconds(500)));
  EXPECT_FALSE(at);
  // The same moment as above now reads differently, so the clearing and not the age removed the
  // mark.
  EXPECT_EQ(copy_mark_label(at, t0 + milliseconds(1200)), "复制");
}

TEST(DocPathCopy, AFailedCopyDropsTheMarkAtOnceAndSaysWhy) {
  const CopyStamp t0{std::chrono::seconds(3)};
  std::optional<CopyStamp> at;
  copy_mark_set(at, true, t0);
  auto notice = copy_mark_set(at, false, t0 + milliseconds(200));
  ASSERT_TRUE(notice);
  EXPECT_EQ(*notice, "没能复制，鼠标停在路径上能看到完整路径");
  // At 300 ms the first copy's mark would still show had the failure not dropped it.
  EXPECT_EQ(copy_mark_label(at, t0 + milliseconds(300)), "复制");
  EXPECT_FALSE(copy_mark_clear(at, t0)) << "the earlier timer finds nothing to clear";
  EXPECT_FALSE(at);
}

}  // namespace
}  // namespace varo_desktop::shell::view
