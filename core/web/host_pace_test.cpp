#include "core/web/host_pace.h"

#include <gtest/gtest.h>

#include "libs/platform/clock.h"

namespace varo {
namespace {

using std::chrono::milliseconds;

TEST(HostPaceTest, IntervalsFollowTheSite) {
  struct Case {
    const char* host;
    unsigned secs;
  } cases[] = {{"douban.com", 5},       {"book.douban.com", 5}, {"WWW.Douban.com.", 5}, {"notdouban.com", 1},
               {"export.arxiv.org", 3}, {"arxiv.org", 3},       {"example.org", 1}};
  for (const auto& c : cases) EXPECT_EQ(host_interval_secs(c.host), c.secs) << c.host;
}

TEST(HostPaceTest, StartsToOneHostAreSpacedAndOtherHostsDoNotWait) {
  host_slots_reset_for_tests();
  platform::FakeClock clock;
  host_slot_wait("www.douban.com", clock);
  host_slot_wait("example.org", clock);
  EXPECT_TRUE(clock.sleeps().empty());
  host_slot_wait("www.douban.com", clock);
  host_slot_wait("example.org", clock);
  // The second douban start waits its 5 s; by then example.org's slot has come.
  EXPECT_EQ(clock.sleeps(), std::vector<milliseconds>{milliseconds(5000)});
  // The trailing-dot spelling is a host of its own in the table.
  host_slot_wait("www.douban.com.", clock);
  EXPECT_EQ(clock.sleeps().size(), 1u);
  // An address without a host passes at once.
  host_slot_wait_url("not an address", clock);
  host_slot_wait_url("https://export.arxiv.org/a", clock);
  host_slot_wait_url("https://export.arxiv.org/b", clock);
  EXPECT_EQ(clock.sleeps().back(), milliseconds(3000));
  host_slots_reset_for_tests();
}

// After a rate-limit answer the pushed slot holds back every caller to the
// site; a shorter later push does not bring it forward, and other hosts are
// not touched.
TEST(HostPaceTest, PushHoldsBackEveryCallerToTheHost) {
  host_slots_reset_for_tests();
  platform::FakeClock clock;
  host_slot_wait("example.org", clock);
  host_slot_push("example.org", clock.steady_now() + std::chrono::seconds(10));
  host_slot_push("example.org", clock.steady_now() + std::chrono::seconds(2));
  // A host never seen before is added by a push.
  host_slot_push("fresh.example", clock.steady_now() + std::chrono::seconds(4));
  host_slot_wait("other.org", clock);
  EXPECT_TRUE(clock.sleeps().empty());
  host_slot_wait("example.org", clock);
  EXPECT_EQ(clock.sleeps(), std::vector<milliseconds>{milliseconds(10000)});
  // The next caller keeps the ordinary spacing after the pushed start.
  host_slot_wait("example.org", clock);
  EXPECT_EQ(clock.sleeps().back(), milliseconds(1000));
  // By now (11 s on) the 4 s push on the fresh host has passed.
  host_slot_wait("fresh.example", clock);
  EXPECT_EQ(clock.sleeps().size(), 2u);
  host_slots_reset_for_tests();
}

}  // namespace
}  // namespace varo
