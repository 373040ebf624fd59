#include "core/ai/http_post.h"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>

#include "core/error/error.h"
#include "core/work/cancel.h"
#include "testing/http_stub.h"

namespace varo {
namespace {

// A cancelled attempt sends no request, and a transfer in flight when the
// attempt is cancelled ends without waiting for the reply.
TEST(HttpPostCancel, RequestsOfACancelledAttempt) {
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
