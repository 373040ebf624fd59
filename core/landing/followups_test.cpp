#include "core/landing/followups.h"

#include <gtest/gtest.h>

#include <optional>

#include "core/library/index/schema.h"
#include "core/library/index/sync.h"
#include "core/library/test_library.h"
#include "libs/platform/clock.h"
#include "libs/platform/file_lock.h"

namespace varo::landing {
namespace {

using namespace std::chrono_literals;

struct Fixture {
  library::testing::TestLibrary lib;
  platform::TempDir cache;
  platform::FakeClock clock;
  FollowupsOutcome run(std::chrono::milliseconds limit = kLandingFollowupsLimit) {
    return landing_followups(lib.root(), cache.path(), limit, clock);
  }
  int64_t indexed() {
    auto h = library::index_open(lib.root(), cache.path());
    return h.db.query_i64("SELECT count(*) FROM items").value_or(-1);
  }
};

TEST(LandingFollowups, TheIndexLearnsTheLandedDocuments) {
  Fixture f;
  f.lib.doc("2026-12-17", "a", "---\ntitle: A\n---\n\ntext\n");
  f.lib.doc("2026-12-17", "b", "---\ntitle: B\n---\n\ntext\n");
  EXPECT_EQ(f.run(), FollowupsOutcome::Done);
  EXPECT_EQ(f.indexed(), 2);
}

TEST(LandingFollowups, TimeRunningOutStopsBetweenBatchesAndTheNextUpdateGoesOn) {
  Fixture f;
  for (int i = 0; i < 3; ++i) f.lib.doc("2026-12-17", "d" + std::to_string(i), "x");
  // The first batch takes longer than the whole limit.
  library::set_sync_fault_hook([&](std::string_view step) {
    if (step == "batch") f.clock.advance(2s);
  });
  EXPECT_EQ(f.run(1s), FollowupsOutcome::TimedOut);
  library::set_sync_fault_hook({});
  {
    auto h = library::index_open(f.lib.root(), f.cache.path());
    EXPECT_EQ(library::meta_int_get(h.db, "complete").value_or(0), 0);
  }
  EXPECT_EQ(f.run(), FollowupsOutcome::Done);
  EXPECT_EQ(f.indexed(), 3);
}

TEST(LandingFollowups, ABusyIndexIsOnlyReported) {
  Fixture f;
  f.lib.doc("2026-12-17", "a", "x");
  {
    // Another process keeps updating the index for longer than the retries wait.
    auto h = library::index_open(f.lib.root(), f.cache.path());
    ASSERT_TRUE(h.lock_path);
    auto other = platform::FileLock::acquire(*h.lock_path);
    EXPECT_EQ(f.run(), FollowupsOutcome::Failed);
  }
  // Once the other process is done, the documents are learnt.
  EXPECT_EQ(f.run(), FollowupsOutcome::Done);
  EXPECT_EQ(f.indexed(), 1);
}

}  // namespace
}  // namespace varo::landing
