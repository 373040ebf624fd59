/*
 * Runs the cancel functions against a local HTTP stub and checks both directions: the exact
 * request that is sent and the outcome read from the reply. The reply cases are tables, with a new
 * stub for each row so that its first recorded request belongs to that row. Further tests cover
 * the repeated attempt, a submission without a target, and several cancels at once with one
 * address that does not answer.
 */
#include "core/cloud/task_cancel.h"

#include <gtest/gtest.h>

#include "core/work/inflight.h"
#include "core/work/stop.h"
#include "testing/http_stub.h"

namespace varo {
namespace {
using testing::HttpStub;
using testing::StubRequest;
using testing::StubResponse;
using namespace std::chrono;
using K = CancelOutcome::Kind;

// Sets just the text, which is how a receipt is matched to its target further down.
CancelRefs refs(std::string text) {
  CancelRefs r;
  r.text = std::move(text);
  return r;
}

struct Answer {
  int status;
  std::string body;
};

TEST(CloudTaskCancel, ByIdReplies) {
  // The rows cover object and array replies, then ones that must not count as cancelled. A
  // duplicate "status" or a refund of -1 makes the entire body unreadable, so a 200 that says
  // "cancelled" still ends as Failed.
  struct Case {
    Answer answer;
    K kind;
    std::string message;
    // Order is pages, minutes, characters, points: the array [1,2] is expected as {1, 2, 0, 0}.
    // nullopt means the reply did not state a refund, which differs from zeros.
    std::optional<Refunded> refunded;
  } cases[] = {
      {{200, R"({"data":{"id":"t1","status":"cancelled"},"refunded":{"points":12}})"},
       K::Cancelled,
       "",
       Refunded{0, 0, 0, 12}},
      {{200, R"({"data":{"status":"failed"}})"}, K::Cancelled, "", std::nullopt},
      {{200, R"([["t1","cancelled"],[1,2],null])"}, K::Cancelled, "", Refunded{1, 2, 0, 0}},
      {{200, R"({"data":{"status":"completed"}})"}, K::AlreadyDone, "", std::nullopt},
      {{200, R"({"data":{"status":"running"}})"},
       K::Failed,
       "服务端回了看不懂的状态（HTTP 200 OK）",
       std::nullopt},
      {{200, R"({"data":{"status":"cancelled","status":"x"}})"},
       K::Failed,
       "服务端回了看不懂的状态（HTTP 200 OK）",
       std::nullopt},
      {{200, R"({"data":{"status":"cancelled"},"refunded":{"points":-1}})"},
       K::Failed,
       "服务端回了看不懂的状态（HTTP 200 OK）",
       std::nullopt},
      {{409, R"({"error":{"code":"TASK_HAS_OUTPUT"}})"}, K::AlreadyDone, "", std::nullopt},
      {{403, R"({"error":{"code":"NOPE","message":"不是你的任务"}})"},
       K::Failed,
       "不是你的任务",
       std::nullopt},
      {{500, "<html>oops</html>"},
       K::Failed,
       "服务端拒绝了取消（HTTP 500 Internal Server Error）",
       std::nullopt},
      {{599, ""}, K::Failed, "服务端拒绝了取消（HTTP 599 <unknown status code>）", std::nullopt},
  };
  for (const auto& c : cases) {
    HttpStub stub([&](const StubRequest&) { return StubResponse::json(c.answer.body, c.answer.status); });
    CancelByIdTarget t{stub.base_url(), "vk", "t1", 4, {"a.pdf", 7, true, std::nullopt}};
    // Well above the 10 seconds of one request, so the caller's limit does not turn a failure into
    // a timeout message.
    auto r = cloud_task_cancel_by_id_within(t, seconds(30));
    EXPECT_EQ(r.outcome.kind, c.kind) << c.answer.body;
    EXPECT_EQ(r.outcome.message, c.message) << c.answer.body;
    EXPECT_EQ(r.outcome.refunded, c.refunded) << c.answer.body;
    EXPECT_EQ(r.refs.text, "a.pdf");
    EXPECT_EQ(r.task_id, "t1");
    auto sent = stub.requests().at(0);
    EXPECT_EQ(sent.method, "PATCH");
    EXPECT_EQ(sent.target, "/v1/tasks/t1");
    EXPECT_EQ(sent.headers["x-api-key"], "vk");
    // Compared as text, so it also fixes the member order. nlohmann's default json sorts names,
    // which gives error, status, stopRound.
    EXPECT_EQ(
        sent.body,
        R"({"error":{"code":"USER_STOPPED","message":"已在客户端停止"},"status":"failed","stopRound":4})");
  }
}

TEST(CloudTaskCancel, StateChangedAsksOnceMore) {
  int n = 0;
  HttpStub stub([&](const StubRequest&) {
    ++n;
    return StubResponse::json(R"({"error":{"code":"TASK_STATE_CHANGED","message":"x"}})", 409);
  });
  auto r = cloud_task_cancel_by_id_within({stub.base_url(), "vk", "t1", 0, {}}, seconds(30));
  // Exactly two requests: the repeat happens once even though the stub keeps giving the same
  // answer.
  EXPECT_EQ(n, 2);
  EXPECT_EQ(r.outcome.message, "x");
}

TEST(CloudTaskCancel, ByKeyReplies) {
  // The two 404 rows differ in the body. An empty one means the endpoint is not supported, while
  // one with lookup "by_key" passes on the service's own message. In the tombstone row the
  // "completed" status and the id t7 are both ignored.
  struct Case {
    Answer answer;
    K kind;
    std::string message;
    std::string task_id;
  } cases[] = {
      {{404, ""}, K::Failed, "服务端还不支持凭提交取消", ""},
      {{404, R"({"lookup":"by_key","error":{"message":"找不到"}})"}, K::Failed, "找不到", ""},
      {{200, R"({"lookup":"by_key","tombstoned":true,"data":{"id":"t7","status":"completed"}})"},
       K::Cancelled,
       "",
       ""},
      {{200, R"({"lookup":"by_key","data":{"id":"t7","status":"cancelled"}})"}, K::Cancelled, "", "t7"},
      {{200, R"({"lookup":"by_key","tombstoned":null})"}, K::Failed, "取消请求被拒（HTTP 200 OK）", ""},
      {{400, R"({"lookup":"other"})"}, K::Failed, "取消请求被拒（HTTP 400 Bad Request）", ""},
  };
  for (const auto& c : cases) {
    HttpStub stub([&](const StubRequest&) { return StubResponse::json(c.answer.body, c.answer.status); });
    auto r = cloud_task_cancel_by_key_within(
        CancelByKeyTarget{stub.base_url(), "vk", "idem-1", "tools.translate"}, {}, seconds(30));
    EXPECT_EQ(r.outcome.kind, c.kind) << c.answer.body;
    EXPECT_EQ(r.outcome.message, c.message) << c.answer.body;
    EXPECT_EQ(r.task_id, c.task_id) << c.answer.body;
    // Among these rows, Cancelled with an empty id is the tombstone; the other cancelled row
    // carries t7 and states no refund.
    if (c.kind == K::Cancelled && c.task_id.empty()) {
      EXPECT_EQ(r.outcome.refunded, Refunded{}) << "a tombstone gives all zeros";
    }
    auto sent = stub.requests().at(0);
    EXPECT_EQ(sent.target, "/v1/tasks/cancel-by-key");
    EXPECT_EQ(sent.body, R"({"idempotencyKey":"idem-1","task_id":"tools.translate"})");
  }
  // Without a target there is no address to contact, so the message comes back without any
  // request.
  EXPECT_EQ(cloud_task_cancel_by_key_within(std::nullopt, {}, seconds(1)).outcome.message,
            "提交后一直没收到云端回音");
}

TEST(CloudTaskCancel, UnreachableAndMany) {
  // Answers by path, so the result does not depend on which of the parallel requests arrives
  // first.
  HttpStub stub([](const StubRequest& r) {
    return StubResponse::json(r.target == "/v1/tasks/b" ? R"({"data":{"status":"completed"}})"
                                                        : R"({"data":{"status":"cancelled"}})");
  });
  auto receipts = cloud_tasks_cancel_by_id({{stub.base_url(), "k", "a", 0, refs("1")},
                                            {stub.base_url(), "k", "b", 0, refs("2")},
                                            {"http://127.0.0.1:9", "k", "c", 0, refs("3")}},
                                           seconds(30));
  ASSERT_EQ(receipts.size(), 3u);
  EXPECT_EQ(receipts[0].outcome.kind, K::Cancelled);
  EXPECT_EQ(receipts[1].outcome.kind, K::AlreadyDone);
  EXPECT_EQ(receipts[2].outcome.kind, K::Failed);
  // Only the prefix is compared, because the rest is the failure text of the HTTP client.
  EXPECT_EQ(receipts[2].outcome.message.rfind("取消请求没送到：", 0), 0u);
  // The refs come back with the failed item too, and in its place in the list.
  EXPECT_EQ(receipts[2].refs.text, "3");
}

}  // namespace
}  // namespace varo
