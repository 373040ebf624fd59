#include "core/work/stop.h"

#include <gtest/gtest.h>

#include <future>
#include <optional>
#include <thread>

#include "libs/platform/signals.h"

namespace varo {
namespace {

TEST(StopWatch, OutsideStopWithoutWatchLeavesItToTheCaller) {
  stop_registry_reset_for_tests();
  EXPECT_FALSE(stop_request());
  EXPECT_TRUE(stop_requested());
  EXPECT_FALSE(stop_request());  // closed stays closed
  EXPECT_EQ(stop_watch_claim(), std::make_pair(false, false));
  stop_registry_reset_for_tests();
}

TEST(StopWatch, ClaimedWatchGetsOutsideStopsAndInterrupts) {
  stop_registry_reset_for_tests();
  auto [claimed, already] = stop_watch_claim();
  ASSERT_TRUE(claimed);
  EXPECT_FALSE(already);
  EXPECT_EQ(stop_watch_claim(), std::make_pair(false, false));  // one watch per process
  EXPECT_TRUE(stop_request());
  EXPECT_EQ(stop_wait(claimed, already), 143);
  platform::raise_interrupt();  // handled by the watch, not fatal
  EXPECT_EQ(stop_signal_wait(), 130);
  EXPECT_EQ(stop_wait(true, true), 143);
  stop_registry_reset_for_tests();
}

// A wait its owner gives up ends, claimed or not, so the waiting thread can
// be joined; a stop that comes first is still handed over.
TEST(StopWatch, AWaitGivenUpByItsOwnerEnds) {
  stop_registry_reset_for_tests();
  for (bool claimed : {false, true}) {
    std::optional<int> got = 1;
    std::jthread waiter([&](std::stop_token st) { got = stop_wait_until(claimed, false, st); });
    waiter.request_stop();
    waiter.join();
    EXPECT_EQ(got, std::nullopt) << claimed;
  }
  EXPECT_EQ(stop_wait_until(false, true, {}), 143);
  auto [claimed, already] = stop_watch_claim();
  ASSERT_TRUE(claimed);
  EXPECT_TRUE(stop_request());
  EXPECT_EQ(stop_wait_until(claimed, already, {}), 143);
  stop_registry_reset_for_tests();
}

// A watcher started on the process's list runs its callback with the stop.
TEST(StopWatch, AWatcherRunsItsCallbackWithTheStop) {
  stop_registry_reset_for_tests();
  auto [claimed, already] = stop_watch_claim();
  ASSERT_TRUE(claimed);
  std::promise<int> got;
  stop_watcher_start(claimed, already, [&got](int code) { got.set_value(code); });
  EXPECT_TRUE(stop_request());
  EXPECT_EQ(got.get_future().get(), 143);
  stop_registry_reset_for_tests();
}

TEST(StopWatch, RegistryKeys) {
  stop_registry_reset_for_tests();
  stop_request_key("job-1");
  EXPECT_TRUE(stop_requested("job-1"));
  EXPECT_FALSE(stop_requested("job-2"));
  EXPECT_FALSE(stop_requested());
  stop_registry_close();
  EXPECT_TRUE(stop_requested("job-2"));
  stop_registry_reset_for_tests();
}

}  // namespace
}  // namespace varo
