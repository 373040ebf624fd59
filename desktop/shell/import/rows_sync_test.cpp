/*
 * Checks the row comparison and the account re-read mark with small hand-made queues and call
 * sequences. The sync tests carry one `kept` vector from call to call, and the re-read test
 * carries one `mark`, so the order of the calls is part of what is checked.
 */
#include "desktop/shell/import/rows_sync.h"

#include <gtest/gtest.h>

namespace varo_desktop::shell {
namespace {

using Tag = feeder::EntryState::Tag;

feeder::QueueEntry entry(std::string path, Tag tag, uint8_t paid = 255) {
  feeder::QueueEntry e;
  e.path = std::move(path);
  e.state.tag = tag;
  e.paid = paid;
  return e;
}

TEST(FeederRowsSync, EqualRowsKeepTheCopyAndAskNothing) {
  std::vector<FeederRowMark> kept;
  auto rows = feeder_row_marks({entry("/a/x.mp3", Tag::Running, 2), entry("/a/y.bin", Tag::Unsupported)});
  ASSERT_EQ(rows.size(), 1u);  // an unsupported input has no row
  EXPECT_TRUE(feeder_rows_sync(kept, rows).changed);
  // The second pass shows that an equal comparison left the kept copy as it was.
  for (int i = 0; i < 2; ++i) {
    auto again = feeder_rows_sync(kept, feeder_row_marks({entry("/a//x.mp3", Tag::Running, 2)}));
    EXPECT_FALSE(again.changed);  // the same path written otherwise
    EXPECT_FALSE(again.paid_work_ended);
  }
}

TEST(FeederRowsSync, PaidWorkThatLeavesFlightIsNoticed) {
  // `before` and `after` are two successive states of the queue. The confirmed cloud stop has no
  // `paid` value and counts by its state alone, while AwaitingConsent is not in flight, so leaving
  // it ends nothing even with `paid` at 2.
  struct Case {
    const char* name;
    std::vector<feeder::QueueEntry> before, after;
    bool ended;
  } cases[] = {
      {"transcription done", {entry("/a/x.mp3", Tag::Running, 2)}, {entry("/a/x.mp3", Tag::Done, 2)}, true},
      {"recognition failed", {entry("/a/s.pdf", Tag::Waiting, 0)}, {entry("/a/s.pdf", Tag::Failed, 0)}, true},
      {"removed while running", {entry("/a/x.mp3", Tag::Running, 2)}, {}, true},
      {"a cloud stop confirmed",
       {entry("/a/x.mp3", Tag::StopUnconfirmed)},
       {entry("/a/x.mp3", Tag::Stopped)},
       true},
      {"plain conversion done", {entry("/a/b.md", Tag::Running)}, {entry("/a/b.md", Tag::Done)}, false},
      {"paid, still running",
       {entry("/a/x.mp3", Tag::Waiting, 2)},
       {entry("/a/x.mp3", Tag::Running, 2)},
       false},
      {"paid, not yet started",
       {entry("/a/x.mp3", Tag::AwaitingConsent, 2)},
       {entry("/a/x.mp3", Tag::Done, 2)},
       false},
  };
  for (const auto& c : cases) {
    std::vector<FeederRowMark> kept;
    // Fills the empty copy; there are no old rows yet, so just the second sync can report an end.
    feeder_rows_sync(kept, feeder_row_marks(c.before));
    auto r = feeder_rows_sync(kept, feeder_row_marks(c.after));
    EXPECT_TRUE(r.changed) << c.name;
    EXPECT_EQ(r.paid_work_ended, c.ended) << c.name;
  }
}

TEST(FeederRowsSync, OneMoreReadFollowsWhenPaidWorkEndsDuringARead) {
  uint8_t mark = 0;
  EXPECT_FALSE(account_refresh_ask(mark, false));  // never read: nothing to bring up to date
  EXPECT_EQ(mark, 0);
  EXPECT_TRUE(account_refresh_ask(mark, true));
  EXPECT_EQ(mark, 1);
  EXPECT_FALSE(account_refresh_ask(mark, true));  // one runs: one more after it
  EXPECT_FALSE(account_refresh_ask(mark, true));  // still only one more
  EXPECT_EQ(mark, 2);
  // The mark drops from 2 to 1, not to 0, so the follow-up needs its own done call.
  EXPECT_TRUE(account_refresh_done(mark));
  EXPECT_EQ(mark, 1);
  EXPECT_FALSE(account_refresh_done(mark));
  EXPECT_EQ(mark, 0);
  // The Account page's own load runs: no second one beside it, one more
  // after it.
  EXPECT_FALSE(account_refresh_ask(mark, true, true));
  // The mark goes from 0 straight to 2: the page's load stands in for the read being waited on.
  EXPECT_EQ(mark, 2);
  EXPECT_TRUE(account_refresh_done(mark));
  EXPECT_FALSE(account_refresh_done(mark));
  EXPECT_EQ(mark, 0);
}

}  // namespace
}  // namespace varo_desktop::shell
