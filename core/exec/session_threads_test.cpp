#include "core/exec/session_threads.h"

#include <gtest/gtest.h>

#include <future>

namespace varo {
namespace {

TEST(SessionThreads, EndedSessionsAreJoinedAndLiveOnesWaitedForAtTheEnd) {
  std::promise<void> release;
  auto released = release.get_future().share();
  std::atomic<bool> long_one_finished{false};
  {
    SessionThreads sessions;
    sessions.start([released, &long_one_finished] {
      released.wait();
      long_one_finished = true;
    });
    std::promise<void> quick_done;
    sessions.start([&] { quick_done.set_value(); });
    quick_done.get_future().wait();
    // The quick one marks itself ended right after its work; it is joined and dropped.
    while (sessions.live() != 1) std::this_thread::yield();
    release.set_value();
  }  // the long one is waited for
  EXPECT_TRUE(long_one_finished);
}

}  // namespace
}  // namespace varo
