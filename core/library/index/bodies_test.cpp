/*
 * Drives bodies_fill over real temporary libraries and reads the result back from the index
 * tables. Most cases use 620 documents, which is one full batch of 500 and one of 120. The fill
 * hook acts in the gap where the lock is released, to play another process that takes the lock,
 * rebuilds the index or syncs a changed file.
 */
#include "core/library/index/bodies.h"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <fstream>

#include "core/library/index/schema.h"
#include "core/library/index/status.h"
#include "core/library/index/sync.h"
#include "core/library/test_library.h"
#include "libs/platform/clock.h"
#include "libs/platform/file_lock.h"

namespace varo::library {
namespace {

using testing::TestLibrary;

// Every body has a word of its own, so a hit on quokka7 proves that body 7 is in. Odd documents
// get a record with one author, even ones none.
IndexHandle make(TestLibrary& lib, platform::TempDir& cache, int docs) {
  for (int i = 0; i < docs; ++i)
    lib.doc("2024-05-06", fmt::format("D{}", i),
            fmt::format("---\ntitle: Doc {}\n---\nplain words quokka{} here\n", i, i),
            i % 2 ? R"({"csl":{"title":"T","author":[{"family":"Zhang","given":"W"}]}})" : "");
  return index_open(lib.root(), cache.path());
}

// A library large enough that its first sync leaves the bodies pending.
struct FillFixture {
  // The order matters: `h` is built from the library and the cache, and is destroyed before them.
  TestLibrary lib;
  platform::TempDir cache;
  IndexHandle h;
  explicit FillFixture(int docs = 620) : h(make(lib, cache, docs)) {
    auto r = index_sync(h, false);
    EXPECT_FALSE(r.busy);
  }
  int64_t pending() { return h.db.query_i64("SELECT count(*) FROM body_pending").value_or(-1); }
  int64_t hits(const std::string& word) {
    return h.db.query_i64("SELECT count(*) FROM items_fts WHERE items_fts MATCH ?1", {word}).value_or(-1);
  }
};

TEST(BodiesFill, FillsEveryPendingBodyInBatchesAndThenHasNothingToDo) {
  FillFixture f;
  ASSERT_EQ(f.pending(), 620);
  EXPECT_EQ(f.hits("quokka7"), 0);
  // Titles are searchable before the fill; the count is kept to compare with afterwards.
  const int64_t titled = f.hits("doc");
  EXPECT_GT(titled, 0);
  std::vector<std::pair<uint64_t, uint64_t>> steps;
  auto r = bodies_fill(f.h, [&](uint64_t d, uint64_t t) { steps.emplace_back(d, t); });
  EXPECT_FALSE(r.busy);
  EXPECT_FALSE(r.nothing_pending);
  // One call per written batch. The closing round finds an empty batch and reports nothing.
  ASSERT_EQ(steps.size(), 2u);
  EXPECT_EQ(steps[0], std::make_pair(uint64_t{500}, uint64_t{620}));
  EXPECT_EQ(steps[1], std::make_pair(uint64_t{620}, uint64_t{620}));
  EXPECT_EQ(r.done, 620u);
  EXPECT_EQ(f.pending(), 0);
  EXPECT_EQ(f.hits("quokka7"), 1);
  EXPECT_EQ(f.hits("quokka619"), 1);
  // The title stays searchable beside the body.
  EXPECT_EQ(f.hits("doc"), titled);
  EXPECT_FALSE(meta_int_get(f.h.db, "body_total"));

  // Returns before any batch, so the counts keep their zeros although the bodies are in.
  auto again = bodies_fill(f.h);
  EXPECT_TRUE(again.nothing_pending);
  EXPECT_EQ(again.done, 0u);
  EXPECT_EQ(again.total, 0u);
}

// Pending rows left by items that are gone do not count as bodies still to come.
TEST(BodiesFill, PendingRowsOfGoneItemsDoNotCount) {
  FillFixture f;
  ASSERT_EQ(body_pending_count(f.h.db), 620);
  // Neither number belongs to an item. With 20 items deleted as well, 620 - 20 = 600 bodies remain
  // to come.
  f.h.db.exec("INSERT INTO body_pending(seq) VALUES (999999), (1000000)");
  f.h.db.exec("DELETE FROM items WHERE seq IN (SELECT seq FROM items ORDER BY seq LIMIT 20)");
  EXPECT_EQ(body_pending_count(f.h.db), 600);
  auto [done, total] = body_progress_counts(f.h.db);
  EXPECT_EQ(total - done, 600u);
}

TEST(BodiesFill, HeldIndexStopsBusyAndTheNextRunGoesOn) {
  FillFixture f;
  platform::FakeClock clock;
  {
    auto other = platform::FileLock::acquire(*f.h.lock_path);
    auto r = bodies_fill(f.h, {}, &clock);
    EXPECT_TRUE(r.busy);
    EXPECT_EQ(f.pending(), 620);
  }
  // Another process takes the lock while the second batch is being read.
  std::optional<platform::FileLock> other;
  int reads = 0;
  set_bodies_fill_hook([&](std::string_view step) {
    // The hook runs with the lock released, so it can be taken here. The first 500 rows are
    // already committed; the second batch cannot be written and its 120 rows stay pending.
    if (step == "bodies_read" && ++reads == 2) other = platform::FileLock::acquire(*f.h.lock_path);
  });
  auto r = bodies_fill(f.h, {}, &clock);
  // The hook refers to local variables and must be removed before they go out of scope.
  set_bodies_fill_hook({});
  EXPECT_TRUE(r.busy);
  EXPECT_EQ(r.done, 500u);
  EXPECT_EQ(r.total, 620u);
  EXPECT_EQ(f.pending(), 120);
  other.reset();
  // The new run starts from the rows still pending, with no cursor carried over.
  auto rest = bodies_fill(f.h, {}, &clock);
  EXPECT_FALSE(rest.busy);
  EXPECT_EQ(f.pending(), 0);
  EXPECT_EQ(f.hits("quokka600"), 1);
}

TEST(BodiesFill, RebuildMeanwhileWritesNothing) {
  FillFixture f;
  set_bodies_fill_hook([&](std::string_view step) {
    // The build value now differs from the one remembered for the batch, so its transaction is
    // dropped before any row is written.
    if (step == "bodies_read") meta_int_set(f.h.db, "built", 42);
  });
  auto r = bodies_fill(f.h);
  set_bodies_fill_hook({});
  EXPECT_TRUE(r.busy);
  EXPECT_EQ(f.pending(), 620);
  EXPECT_EQ(f.hits("quokka1"), 0);
}

TEST(BodiesFill, ChangedAndVanishedFilesAreNotFilledFromStaleText) {
  FillFixture f;
  // Changed since the sync: waits for the next sync. Removed: dropped.
  std::ofstream(f.lib.docs() / "2024-05-06/D3/D3.md", std::ios::app) << "walrus\n";
  // D4 has no file left to fingerprint, so its row is dropped and counts as done. D3 differs from
  // its indexed fingerprint and is kept: 619 of 620.
  fs::remove_all(f.lib.docs() / "2024-05-06/D4");
  // The first run through the rows removes 619 of them, which starts another pass. That one finds
  // only D3, removes nothing and ends the fill without deleting body_total.
  auto r = bodies_fill(f.h);
  EXPECT_FALSE(r.busy);
  EXPECT_EQ(f.pending(), 1);
  EXPECT_EQ(r.done, 619u);
  EXPECT_EQ(r.total, 620u);
  EXPECT_EQ(f.hits("quokka3"), 0);
  EXPECT_EQ(f.hits("quokka4"), 0);
  EXPECT_TRUE(meta_int_get(f.h.db, "body_total"));

  // A file changed between the read and the write, with a sync in between.
  FillFixture g(3);
  // The rows are made pending by hand, so that this small library has bodies to fill.
  g.h.db.exec("INSERT OR IGNORE INTO body_pending SELECT seq FROM items");
  set_bodies_fill_hook([&](std::string_view step) {
    if (step != "bodies_read") return;
    std::ofstream(g.lib.docs() / "2024-05-06/D1/D1.md", std::ios::trunc) << "---\ntitle: New\n---\nnarwhal\n";
    // A second handle syncs the new file after the batch has read the old text. The batch must not
    // write "quokka1" over what that sync recorded.
    auto other = index_open(g.lib.root(), g.cache.path());
    EXPECT_FALSE(index_sync(other, false).busy);
  });
  auto r2 = bodies_fill(g.h);
  set_bodies_fill_hook({});
  EXPECT_FALSE(r2.busy);
  EXPECT_EQ(g.hits("quokka1"), 0);
  EXPECT_EQ(g.hits("narwhal"), 1);

  // The next sync reads the changed file again and its body goes in.
  EXPECT_FALSE(index_sync(f.h, false).busy);
  bodies_fill(f.h);
  EXPECT_EQ(f.pending(), 0);
  EXPECT_EQ(f.hits("walrus"), 1);
}

TEST(BodiesFill, CreatorInitialsBackfill) {
  FillFixture f(4);
  const char* count = "SELECT count(*) FROM item_creator_initials";
  // Of the four documents, D1 and D3 have an author, which gives one initial each.
  ASSERT_EQ(f.h.db.query_i64(count), 2);
  f.h.db.exec("DELETE FROM item_creator_initials");
  // A cursor of 0 makes the backfill start before the first item.
  meta_int_set(f.h.db, "initials_after3", 0);
  auto r = bodies_fill(f.h);
  EXPECT_FALSE(r.busy);
  // This flag speaks of bodies alone: it is set although the initials were just filled in.
  EXPECT_TRUE(r.nothing_pending);
  EXPECT_EQ(f.h.db.query_i64(count), 2);
  EXPECT_TRUE(initials_ready(f.h.db));

  // Planned for another revision: nothing is done and the fill reports busy,
  // even though every body is in.
  f.h.db.exec("DELETE FROM item_creator_initials");
  meta_int_set(f.h.db, "initials_after3", 0);
  // The planned revision no longer equals the index's, so the backfill stops before it reads a
  // record and leaves its cursor at 0.
  meta_int_set(f.h.db, "initials_rev3", 1);
  auto stale = bodies_fill(f.h);
  EXPECT_TRUE(stale.busy);
  EXPECT_EQ(f.h.db.query_i64(count), 0);
  EXPECT_EQ(meta_int_get(f.h.db, "initials_after3"), 0);
}

}  // namespace
}  // namespace varo::library
