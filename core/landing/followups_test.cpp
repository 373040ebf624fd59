#include "core/landing/followups.h"

#include <gtest/gtest.h>

#include <functional>
#include <optional>
#include <string>

#include "core/library/identity.h"
#include "core/library/index/schema.h"
#include "core/library/index/sync.h"
#include "core/library/test_library.h"
#include "libs/platform/clock.h"
#include "libs/platform/file_lock.h"
#include "libs/platform/files.h"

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

// The program's built-in empty index, made by the build's own tool, for as long as the guard lives.
struct TemplateGiven {
  std::string bytes;
  TemplateGiven() {
    platform::TempDir tmp;
    library::index_template_write(tmp.path() / "template.sqlite");
    bytes = platform::read_file(tmp.path() / "template.sqlite");
    library::index_template_provide(reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size());
  }
  ~TemplateGiven() { library::index_template_provide(nullptr, 0); }
};

// A new library's index handed over in memory ends on the disk with the landed documents, however
// its update ends: done, out of memory, out of time, or with another process having made the index
// meanwhile (whose rows stay, and the landed ones are added to them).
TEST(LandingFollowups, AnIndexMadeInMemoryEndsOnTheDiskWithTheLandedDocuments) {
  enum class Meanwhile { Nothing, OtherProcess, TinyMemory, OutOfTime };
  struct Case {
    const char* what;
    Meanwhile meanwhile;
    FollowupsOutcome outcome;
    int64_t indexed;
  } const cases[] = {
      {"nothing else", Meanwhile::Nothing, FollowupsOutcome::Done, 2},
      {"another process made the index", Meanwhile::OtherProcess, FollowupsOutcome::Done, 3},
      {"the memory too small for the update", Meanwhile::TinyMemory, FollowupsOutcome::Done, 2},
      {"the time ran out", Meanwhile::OutOfTime, FollowupsOutcome::TimedOut, -1},
  };
  TemplateGiven given;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Fixture f;
    f.lib.doc("2026-12-17", "a", "---\ntitle: A\n---\n\ntext\n");
    // Past the size of the built-in index: its update in a memory held to that size fails.
    std::string words;
    for (int i = 0; c.meanwhile == Meanwhile::TinyMemory && i < 40000; ++i)
      words += "w" + std::to_string(i) + " ";
    f.lib.doc("2026-12-17", "b", "---\ntitle: B\n---\n\ntext " + words + "\n");
    const std::vector<std::filesystem::path> landed{f.lib.docs() / "2026-12-17/a/a.md",
                                                    f.lib.docs() / "2026-12-17/b/b.md"};
    auto open_index = [&] {
      auto held = library::index_open_unplaced(f.lib.root(), f.cache.path(),
                                               c.meanwhile == Meanwhile::TinyMemory ? 1 : int64_t{64} << 20);
      EXPECT_TRUE(held);
      return std::move(*held);
    };
    std::function<void()> settled = [&] {
      if (c.meanwhile != Meanwhile::OtherProcess) return;
      // Another run into the library, done before this one's update ends.
      f.lib.doc("2026-12-18", "other", "---\ntitle: O\n---\n\ntext\n");
      auto other = library::index_open(f.lib.root(), f.cache.path());
      library::index_sync(other, false);
    };
    if (c.meanwhile == Meanwhile::OutOfTime)
      library::set_sync_fault_hook([&](std::string_view step) {
        if (step == "batch") f.clock.advance(2s);
      });
    const auto outcome = landing_followups(f.lib.root(), f.cache.path(),
                                           c.meanwhile == Meanwhile::OutOfTime ? 1s : kLandingFollowupsLimit,
                                           f.clock, landed, settled, open_index);
    library::set_sync_fault_hook({});
    EXPECT_EQ(outcome, c.outcome);
    const auto file =
        f.cache.path() / "library" / (library::library_identity_read(f.lib.root()).value() + ".sqlite");
    ASSERT_TRUE(std::filesystem::exists(file));
    if (c.indexed >= 0) {
      EXPECT_EQ(f.indexed(), c.indexed);
    }
    // What the stopped update left is whole, and the next one goes on from there.
    EXPECT_EQ(f.run(), FollowupsOutcome::Done);
    EXPECT_EQ(f.indexed(), c.meanwhile == Meanwhile::OtherProcess ? 3 : 2);
  }
}

}  // namespace
}  // namespace varo::landing
