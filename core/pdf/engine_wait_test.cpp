#include "core/pdf/engine_wait.h"

#include <gtest/gtest.h>

#include <thread>

namespace varo {
namespace {
using namespace std::chrono;

TEST(EngineWait, NotifierSeesWholeSecondsRoundedUp) {
  std::vector<std::pair<uint64_t, bool>> seen;
  notify_engine_wait(true, seconds(3));  // no notifier: nothing happens
  {
    EngineWaitScope scope([&](uint64_t s, bool r) { seen.emplace_back(s, r); });
    notify_engine_wait(true, milliseconds(500));
    notify_engine_wait(false, seconds(120));
    notify_engine_wait(false, seconds(2) + nanoseconds(1));
    std::thread other([] { notify_engine_wait(true, seconds(9)); });  // another task's thread
    other.join();
    {
      EngineWaitScope inner([&](uint64_t s, bool) { seen.emplace_back(s + 1000, true); });
      notify_engine_wait(false, seconds(1));
    }
    notify_engine_wait(false, seconds(4));
  }
  notify_engine_wait(false, seconds(5));
  EXPECT_EQ(seen, (std::vector<std::pair<uint64_t, bool>>{
                      {1, true}, {120, false}, {3, false}, {1001, true}, {4, false}}));
}

}  // namespace
}  // namespace varo
