/*
 * Checks that a delayed action is due only for the latest scheduling of its own use, and which
 * wait an index status leads to on the two pages. No timer runs: the tests compare counter values
 * and returned delays directly.
 */
#include "desktop/shell/delayed.h"

#include <gtest/gtest.h>

namespace varo_desktop::shell {
namespace {

using namespace std::chrono_literals;
using records::IndexState;

// Builds a status from the three fields the follow-ups read. What counts about scanned_at is
// whether it is set, so any time would do.
records::IndexStatus status(IndexState state, bool scanned, uint64_t body_total = 0) {
  records::IndexStatus s;
  s.state = state;
  if (scanned) s.scanned_at = 1766100000;
  s.body_total = body_total;
  return s;
}

TEST(Delayed, OnlyTheLatestSchedulingActs) {
  DelayedCounters c;
  uint64_t first = delayed_schedule(c, Delayed::MaterialsRefreshLater);
  uint64_t second = delayed_schedule(c, Delayed::MaterialsRefreshLater);
  EXPECT_FALSE(delayed_due(c, Delayed::MaterialsRefreshLater, first));
  EXPECT_TRUE(delayed_due(c, Delayed::MaterialsRefreshLater, second));
  // A library change does not cancel a pending index re-check.
  uint64_t recheck = delayed_schedule(c, Delayed::MaterialsRecheck);
  // Bumps a different use's counter, so the value held for the re-check still matches.
  delayed_schedule(c, Delayed::MaterialsRefreshLater);
  EXPECT_TRUE(delayed_due(c, Delayed::MaterialsRecheck, recheck));
}

TEST(Delayed, TheIndexStatusSetsTheReCheck) {
  struct Case {
    records::IndexStatus s;
    bool retry, stale;
    std::optional<std::chrono::milliseconds> materials, home;
  } cases[] = {
      {status(IndexState::Building, false), true, false, 2s, 2s},
      {status(IndexState::Stale, false), true, true, 2s, 2s},
      // Reconciled once: a stale index refreshes but is not retried.
      {status(IndexState::Stale, true), false, true, std::nullopt, std::nullopt},
      {status(IndexState::Ready, true, 40), false, false, 5s, std::nullopt},  // bodies owed
      {status(IndexState::Building, false, 40), true, false, 2s, 2s},
      {status(IndexState::Ready, true), false, false, std::nullopt, std::nullopt},
  };
  // The index is printed on failure to tell which case broke. Both pages get the same status, and
  // they differ in one case: 40 owed bodies on a scanned, ready index give 5 s for Materials and
  // nothing for Home.
  for (size_t i = 0; i < std::size(cases); ++i) {
    auto m = materials_follow_up(cases[i].s);
    EXPECT_EQ(m.retry, cases[i].retry) << i;
    EXPECT_EQ(m.stale, cases[i].stale) << i;
    EXPECT_EQ(m.delay, cases[i].materials) << i;
    EXPECT_EQ(home_follow_up(cases[i].s).delay, cases[i].home) << i;
  }
}

}  // namespace
}  // namespace varo_desktop::shell
