#include "core/run/cancel.h"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "core/ai/http_post.h"
#include "core/error/error.h"
#include "testing/http_stub.h"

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

// A cancelled attempt sends no request, and a transfer in flight when the
// attempt is cancelled ends without waiting for the reply.
TEST(CancelTest, RequestsOfACancelledAttempt) {
  std::mutex mu;
  std::condition_variable cv;
  bool client_returned = false;
  auto token = std::make_shared<CancelToken>();
  testing::HttpStub stub([&](const testing::StubRequest&) {
    token->cancel();
    std::unique_lock lk(mu);
    cv.wait_for(lk, std::chrono::seconds(20), [&] { return client_returned; });
    return testing::StubResponse::text("late");
  });
  CancelScope scope(token);
  HttpResult in_flight = http_send("GET", stub.base_url() + "/slow", {}, "", std::chrono::seconds(60));
  {
    std::lock_guard lk(mu);
    client_returned = true;
  }
  cv.notify_all();
  EXPECT_FALSE(in_flight.reply.has_value()) << in_flight.reply->body;

  const size_t sent = stub.requests().size();
  EXPECT_THROW(http_send("GET", stub.base_url() + "/again", {}, "", std::chrono::seconds(5)), Error);
  EXPECT_EQ(stub.requests().size(), sent);
}

}  // namespace
}  // namespace varo
