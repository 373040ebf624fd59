/*
 * Tests the lookup, prefetch and reset rules on plain state objects; press times are passed in
 * rather than waited for, and cancelled work is seen through tokens the tests keep. One real
 * thread is used, to fill a prefetch slot while the opening waits on it.
 */
#include "desktop/shell/activity/open_doc.h"

#include <gtest/gtest.h>

#include <thread>

namespace varo_desktop::shell::activity {
namespace {

using namespace std::chrono_literals;

records::Doc doc(const std::string& path, const std::string& title) {
  records::Doc d;
  d.path = path;
  d.title = title;
  return d;
}

TEST(ActivityOpen, ALoadedRowIsFoundByItsComponents) {
  std::vector<records::Doc> rows = {doc("/lib/docs/a/a.md", "A"), doc("/lib/docs/b/b.md", "B"),
                                    doc("/lib/docs/b/b.md", "B again")};
  struct Case {
    const char* path;
    const char* title;  // "" : none
  };
  // Two rows share the path of b.md, and the title B shows that the search stops at the first.
  // Doubled separators, a dot component and backslashes do not matter to the comparison, but a
  // capital letter does.
  const Case cases[] = {
      {"/lib/docs/b/b.md", "B"},  // the first of equal rows
      {"/lib/docs//b/./b.md", "B"}, {"\\lib\\docs\\a\\a.md", "A"}, {"/lib/docs/B/b.md", ""},  // case counts
      {"/lib/docs/c/c.md", ""},
  };
  for (const auto& c : cases) {
    const records::Doc* r = loaded_row(rows, c.path);
    EXPECT_EQ(r ? r->title : std::string(), c.title) << c.path;
  }
}

TEST(ActivityOpen, OnlyTheLatestLookupApplies) {
  uint64_t gen = 0;
  TransientWork w;
  // Generation 1, then 2 in the same task slot; starting the second cancels the first one's token.
  auto first = lookup_begin(gen, w);
  auto second = lookup_begin(gen, w);
  EXPECT_EQ(first.token->state.load(), cli::CancelToken::Cancel) << "the earlier lookup is ended";
  EXPECT_EQ(second.token->state.load(), cli::CancelToken::Running);
  // The second answers first, then the first: only the second applies.
  EXPECT_TRUE(lookup_settle(gen, w, second.generation));
  EXPECT_FALSE(lookup_settle(gen, w, first.generation));
  EXPECT_FALSE(lookup_settle(gen, w, second.generation)) << "an answer applies once";
  // A page switch meanwhile clears the token: the answer is ignored.
  auto third = lookup_begin(gen, w);
  shell_transient_reset(w);
  EXPECT_EQ(third.token->state.load(), cli::CancelToken::Cancel);
  // The generation still matches here, so it is the cleared token that rejects the answer.
  EXPECT_FALSE(lookup_settle(gen, w, third.generation));
}

TEST(ActivityOpen, LookupNotices) {
  EXPECT_EQ(lookup_notice(std::nullopt), "没找到这份素材，可能已移走或删除");
  EXPECT_EQ(lookup_notice(std::string("varo 没有响应")), "在库里找那份文档没成：varo 没有响应");
}

TEST(BiblioPrefetch, PressesStartOneRunPerRowAndTime) {
  auto t0 = std::chrono::steady_clock::time_point{} + 100s;
  std::optional<PrefetchRecord> r;
  const std::optional<std::string> lib = std::string("lib-1");
  struct Step {
    const char* name;
    std::optional<std::string> library;
    const char* path;
    std::chrono::milliseconds after;
    bool starts;
  };
  // Ages count from the last press that started a run. The presses at 900 and 1500 ms do not
  // restart the clock, so at 2000 ms the record is exactly 2 s old and no longer under the limit.
  // The press at 1000 ms then has an age of -1 s, which is fresh. At 2100 ms the record is 100 ms
  // old, and the other library alone starts a run.
  const Step steps[] = {
      {"first press", lib, "/lib/docs/a/a.md", 0ms, true},
      {"again within a second", lib, "/lib/docs/a/a.md", 900ms, false},
      {"same path written otherwise", lib, "/lib/docs/a//a.md", 1500ms, false},
      {"two seconds on", lib, "/lib/docs/a/a.md", 2000ms, true},
      {"a clock that went back", lib, "/lib/docs/a/a.md", 1000ms, false},
      {"another library", std::string("lib-2"), "/lib/docs/a/a.md", 2100ms, true},
      {"no library", std::nullopt, "/lib/docs/a/a.md", 2200ms, true},
      {"another row", std::nullopt, "/lib/docs/b/b.md", 2300ms, true},
  };
  // The token of the last run started, checked once the next run takes its place.
  cli::CancelHandle before;
  for (const auto& s : steps) {
    bool started = prefetch_press(r, s.library, s.path, t0 + s.after);
    EXPECT_EQ(started, s.starts) << s.name;
    ASSERT_TRUE(r) << s.name;
    if (started) {
      if (before) {
        EXPECT_EQ(before->state.load(), cli::CancelToken::Cancel) << s.name << ": replaced";
      }
      before = r->token;
    }
  }
}

TEST(BiblioPrefetch, TheOpenedDocumentTakesItsRecord) {
  auto now = std::chrono::steady_clock::now();
  std::optional<PrefetchRecord> r;
  ASSERT_TRUE(prefetch_press(r, std::nullopt, "/lib/docs/a/a.md", now));
  auto slot = r->slot;
  auto token = r->token;
  // The run ends on another thread while the opening waits.
  std::thread run([slot] { slot->put(std::string(R"({"item":{}})")); });
  // Works whether or not the thread has put its result yet: the take hands over the slot, and the
  // wait blocks if needed.
  auto taken = prefetch_take(r, "/lib/docs/a/a.md");
  ASSERT_EQ(taken, slot);
  EXPECT_FALSE(r);
  auto outcome = taken->wait();
  run.join();
  ASSERT_TRUE(outcome.ok());
  EXPECT_EQ(outcome.value(), R"({"item":{}})");
  // Taking the record leaves its run alone; a cancel would have changed this state.
  EXPECT_EQ(token->state.load(), cli::CancelToken::Running);
  // A late timeout must not displace the result already in the slot.
  slot->put(cli::RunError::simple(cli::RunError::Kind::Timeout));
  EXPECT_TRUE(slot->wait().ok()) << "the slot is written once";

  // Another document opens: the record goes and its run is ended.
  ASSERT_TRUE(prefetch_press(r, std::nullopt, "/lib/docs/a/a.md", now));
  auto other = r->token;
  EXPECT_EQ(prefetch_take(r, "/lib/docs/b/b.md"), nullptr);
  EXPECT_FALSE(r);
  EXPECT_EQ(other->state.load(), cli::CancelToken::Cancel);
  EXPECT_EQ(prefetch_take(r, "/lib/docs/b/b.md"), nullptr);
}

TEST(TransientReset, DropsThePagesPendingWorkAndIsSafeToRepeat) {
  TransientWork w;
  w.task_a = cli::new_token();
  w.task_b = cli::new_token();
  // The reset empties the handles in w, so these copies are needed to see the cancelled state.
  auto a = w.task_a, b = w.task_b;
  w.record = PendingRecord{"/lib/docs/a/a.md", {"第一段", "第二段"}};
  w.scroll_target = 7;
  w.stick_to_end = true;
  shell_transient_reset(w);
  EXPECT_EQ(a->state.load(), cli::CancelToken::Cancel);
  EXPECT_EQ(b->state.load(), cli::CancelToken::Cancel);
  EXPECT_FALSE(w.task_a);
  EXPECT_FALSE(w.task_b);
  EXPECT_FALSE(w.record);
  EXPECT_EQ(w.scroll_target, kNoScrollTarget);
  EXPECT_FALSE(w.stick_to_end);
  shell_transient_reset(w);  // nothing pending: nothing changes
  EXPECT_FALSE(w.task_a);
  EXPECT_EQ(w.scroll_target, kNoScrollTarget);
}

}  // namespace
}  // namespace varo_desktop::shell::activity
