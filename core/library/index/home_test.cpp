/*
 * Checks the merge of recent events and the choice of interests on hand-made values, then the
 * whole summary on a temporary library that is synced into an index. The first two tests touch no
 * index, so their ordering and limits can be read from the literals alone. The last one needs its
 * files written before the sync, and the opening recorded before the summary is built.
 */
#include "core/library/index/home.h"

#include <gtest/gtest.h>

#include <chrono>

#include "core/library/index/sync.h"
#include "core/library/test_library.h"

namespace varo::library {
namespace {

using testing::TestLibrary;

// A fixed present keeps the window's edges the same on every run.
constexpr int64_t kNow = 1'800'000'000;
constexpr int64_t kDay = 24 * 3600;

void stamp(const fs::path& p, int64_t secs) {
  using namespace std::chrono;
  // File clocks may count from another epoch than Unix time, so the seconds are converted through
  // the system clock.
  fs::last_write_time(p, fs::file_time_type::clock::from_sys(sys_seconds{seconds{secs}}));
}

TEST(HomeRecent, OneEntryPerDocumentLatestFirst) {
  struct Case {
    const char* name;
    std::vector<HomeRecent> events;
    std::vector<HomeRecent> want;
  };
  const HomeRecent a_imp{"a/A.md", "A", "pdf", "imported", 100};
  const HomeRecent a_open{"a/A.md", "A", "pdf", "opened", 200};
  const HomeRecent a_open_same{"a/A.md", "A", "pdf", "opened", 100};
  const HomeRecent b_imp{"b/B.md", "B", "web", "imported", 200};
  const HomeRecent c_imp{"c/C.md", "C", "web", "imported", 200};
  // Expected lists are compared whole, so order counts as well as content. In the last case all
  // three events are at 200: the opened one leads, then b before c, although c was given first.
  const std::vector<Case> cases{
      {"imported then opened: once, as opened", {a_imp, a_open}, {a_open}},
      {"opened earlier than a re-import keeps the import",
       {a_open, {"a/A.md", "A", "pdf", "imported", 300}},
       {{"a/A.md", "A", "pdf", "imported", 300}}},
      {"same time: opened wins", {a_imp, a_open_same}, {a_open_same}},
      {"same time across documents: opened first, then by path",
       {c_imp, b_imp, a_open},
       {a_open, b_imp, c_imp}},
  };
  for (const auto& c : cases) EXPECT_EQ(home_recent_merge(c.events), c.want) << c.name;

  // Times run from 10 to 15, so d5 is the newest and d0, the oldest, is the one cut.
  std::vector<HomeRecent> six;
  for (int i = 0; i < 6; ++i) six.push_back({"d" + std::to_string(i), "T", "pdf", "imported", 10 + i});
  auto five = home_recent_merge(six);
  ASSERT_EQ(five.size(), kHomeRecent);
  EXPECT_EQ(five.front().path, "d5");
  EXPECT_EQ(five.back().path, "d1");
}

TEST(HomeInterests, RecentTermAndPersonCardsThatCiteDocuments) {
  const fs::path root = "/lib";
  auto card = [&](std::string name, std::string kind, std::vector<std::string> sources, int64_t modified) {
    Card c;
    c.path = root / "cards" / (name + ".md");
    c.title = name;
    c.kind = std::move(kind);
    c.sources = std::move(sources);
    c.modified = modified;
    return c;
  };
  // Three cards must drop out: "old" lies one day beyond the 42-day window, "uncited" has no
  // source, and "quote" is of the wrong kind though it cites the most documents. "edge" sits
  // exactly on the cutoff and stays.
  const std::vector<Card> cards{
      card("old", "term", {"docs/a.md"}, kNow - 43 * kDay),
      card("uncited", "term", {}, kNow - kDay),
      card("quote", "quote", {"docs/a.md", "docs/b.md", "docs/c.md", "docs/d.md"}, kNow),
      card("Term2", "term", {"docs/a.md", "docs/b.md", "docs/a.md"}, kNow - kDay),
      card("person3", "person", {"docs/a.md", "docs/b.md", "docs/c.md"}, kNow - kDay),
      card("edge", "term", {"docs/a.md"}, kNow - kHomeInterestWindow),
      card("beta", "term", {"docs/a.md"}, kNow - 2 * kDay),
      card("Alpha", "term", {"docs/a.md"}, kNow - 2 * kDay),
  };
  auto got = home_interests_pick(cards, root, kNow);
  std::vector<std::string> titles;
  for (const auto& i : got) titles.push_back(i.title);
  // Three documents come before two, and two before one. Among the cards citing one, Alpha and
  // beta are equally old and go by title, while edge is older and comes last.
  EXPECT_EQ(titles, (std::vector<std::string>{"person3", "Term2", "Alpha", "beta", "edge"}));
  EXPECT_EQ(got[0], (HomeInterest{"cards/person3.md", "person3", "person", 3}));
  EXPECT_EQ(got[1].doc_count, 2u);  // the same document cited twice counts once

  std::vector<Card> many;
  for (int i = 0; i < 10; ++i) many.push_back(card("t" + std::to_string(i), "term", {"docs/a.md"}, kNow));
  EXPECT_EQ(home_interests_pick(many, root, kNow).size(), kHomeInterests);
  // A clock near 1970 does not push the window below zero.
  EXPECT_EQ(home_interests_pick({card("z", "term", {"docs/a.md"}, 0)}, root, 5).size(), 1u);
}

TEST(HomeSummary, TotalsRecentAndInterestsFromTheIndex) {
  TestLibrary lib;
  platform::TempDir cache;
  {
    // The block closes this handle before the library gets its files and the index is opened
    // again.
    IndexHandle empty = index_open(lib.root(), cache.path());
    index_sync(empty, false);
    auto s = home_summary_build(empty, kNow);
    EXPECT_EQ(s.items + s.cards + s.topics, 0u);
    EXPECT_TRUE(s.recent.empty());
    EXPECT_TRUE(s.interests.empty());
  }
  lib.doc("2024-03-01", "Old", "---\ncreated: 2024-03-01T10:00:00Z\nsource: pdf\n---\ntext");
  lib.doc("2024-03-02", "New", "---\ncreated: 2024-03-02T10:00:00Z\nsource: url\n---\ntext");
  auto c =
      lib.file("cards/c.md", "---\ntitle: 概念\nkind: term\nsources: [docs/2024-03-01/Old/Old.md]\n---\n");
  // The card's age is judged by its file time, so it is set to one day before `kNow`; the time of
  // the actual run could fall outside the window.
  stamp(c, kNow - kDay);
  lib.file("topics/t/_index.md", "---\ntitle: 专题\n---\n正文。\n");
  IndexHandle h = index_open(lib.root(), cache.path());
  index_sync(h, false);
  // The opening is written straight into the table, with a time later than both imports, so the
  // document imported first must move to the top.
  h.db.exec("INSERT INTO opens(rel, opened_at) VALUES ('2024-03-01/Old/Old.md', 1900000000)");
  auto s = home_summary_build(h, kNow);
  EXPECT_EQ(s.items, 2u);
  EXPECT_EQ(s.cards, 1u);
  EXPECT_EQ(s.topics, 1u);
  ASSERT_EQ(s.recent.size(), 2u);
  // Old has both an import and an opening but appears once, as opened; New fills the second place
  // with its import.
  EXPECT_EQ(s.recent[0], (HomeRecent{"2024-03-01/Old/Old.md", "Old", "pdf", "opened", 1900000000}));
  EXPECT_EQ(s.recent[1].how, "imported");
  ASSERT_EQ(s.interests.size(), 1u);
  EXPECT_EQ(s.interests[0], (HomeInterest{"cards/c.md", "概念", "term", 1}));
  EXPECT_TRUE(h.db.autocommit());  // the listings' transactions are closed again
}

}  // namespace
}  // namespace varo::library
