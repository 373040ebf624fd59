#include "core/work/cancel.h"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "core/error/error.h"

namespace varo {
namespace {

// Whichever comes first wins: a cancel before the landing claim makes the
// claim fail; a claim before the cancel makes the cancel come too late.
TEST(CancelTest, CancelAndLandingClaimExcludeEachOther) {
  CancelToken a;
  EXPECT_TRUE(a.cancel());
  EXPECT_FALSE(a.claim_landing());
  EXPECT_TRUE(a.cancelled());
  EXPECT_TRUE(a.cancel());  // cancelling again stays cancelled

  CancelToken b;
  EXPECT_TRUE(b.claim_landing());
  EXPECT_FALSE(b.cancel());
  EXPECT_FALSE(b.cancelled());
  EXPECT_TRUE(b.claim_landing());
}

TEST(CancelTest, TheCurrentTokenBelongsToItsThreadAndScope) {
  EXPECT_FALSE(cancel_requested());
  EXPECT_NO_THROW(cancel_point());
  EXPECT_NO_THROW(cancel_landing_claim());  // outside attempts nothing is guarded

  auto token = std::make_shared<CancelToken>();
  {
    CancelScope scope(token);
    EXPECT_EQ(cancel_token_current(), token);
    token->cancel();
    EXPECT_TRUE(cancel_requested());
    try {
      cancel_point();
      ADD_FAILURE() << "no throw";
    } catch (const Error& e) {
      EXPECT_TRUE(e.is<AttemptCancelled>());
    }
    EXPECT_THROW(cancel_landing_claim(), Error);
    // Another thread has no token until it enters one.
    bool other = true;
    std::thread([&] { other = cancel_requested(); }).join();
    EXPECT_FALSE(other);
    {
      CancelScope outside(nullptr);
      EXPECT_FALSE(cancel_requested());
    }
    EXPECT_TRUE(cancel_requested());
  }
  EXPECT_FALSE(cancel_requested());
}

}  // namespace
}  // namespace varo
