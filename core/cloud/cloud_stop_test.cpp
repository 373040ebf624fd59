// Stopping a run's cloud work: the whole-run stop and the single-item
// cancel, against a loopback stand-in of the cancel endpoints.
#include <gtest/gtest.h>

#include <mutex>
#include <nlohmann/json.hpp>
#include <thread>

#include "core/cloud/cloud_stop.h"
#include "core/cloud/task_cancel.h"
#include "core/work/inflight.h"
#include "testing/http_stub.h"

namespace varo {
namespace {
using testing::HttpStub;
using testing::StubRequest;
using testing::StubResponse;
using namespace std::chrono;

// The texts are compared in full with a receipt's error, so a change of wording in the registry
// code has to be made here too.
constexpr const char* kSingleBusy =
    "这一份正在单件取消（jobs cancel），没等到结果：云端可能仍会跑完并扣额度，用 `varo tasks` 核";
constexpr const char* kRunStopping = "整次运行正在停下，这一份的取消结果见那次运行的回执（jobs follow）";

// Cancels answer by task id: "done-*" had finished, "refund-*" gives back
// 12,345 credits and 3 pages, anything else is cancelled without a word on
// refunds. A cancel by key finds nothing and leaves a tombstone.
StubResponse cloud_answer(const StubRequest& r) {
  if (r.method == "POST" && r.target == "/v1/tasks/cancel-by-key") {
    // The key in the request body selects the answer: "idem-done" stands for a submission whose
    // task had already finished.
    if (r.body.find("idem-done") != std::string::npos)
      return StubResponse::json(R"({"lookup":"by_key","data":{"id":"t-done","status":"completed"}})");
    return StubResponse::json(R"({"lookup":"by_key","tombstoned":true})");
  }
  if (r.method != "PATCH") return StubResponse::json("{}", 404);
  // rfind with position 0 is a test for a prefix. The 409 with TASK_HAS_OUTPUT is what turns into
  // outcome 2, already charged.
  if (r.target.rfind("/v1/tasks/done-", 0) == 0)
    return StubResponse::json(R"({"error":{"code":"TASK_HAS_OUTPUT"}})", 409);
  if (r.target.rfind("/v1/tasks/refund-", 0) == 0)
    return StubResponse::json(R"({"data":{"status":"cancelled"},"refunded":{"points":12345,"pdfPages":3}})");
  return StubResponse::json(R"({"data":{"status":"cancelled"}})");
}

class CloudStop : public ::testing::Test {
 protected:
  // The registry is shared by the whole process, so it is reset before and after each test; a stop
  // left over from one would refuse the work of the next. The notifier is replaced by one that
  // does nothing.
  void SetUp() override {
    stop_registry_reset_for_tests();
    cloud_submission_notifier_set([](const std::string&, const std::string&, CloudWorkKind) {});
  }
  void TearDown() override { stop_registry_reset_for_tests(); }

  // The key groups work by item for a single-item cancel. Left empty, the work belongs to no item
  // and can be reached by the stop of the whole run.
  CloudWorkInfo work(std::string input, std::string key = {}, CloudWorkKind kind = CloudWorkKind::Ocr) {
    CloudWorkInfo w;
    w.base = stub.base_url();
    w.api_key = "vk";
    w.kind = kind;
    w.input = std::move(input);
    w.key = std::move(key);
    return w;
  }
  // A task whose holder went away without a final status: it stays listed.
  void in_flight(const CloudWorkInfo& w, const std::string& task_id) {
    ASSERT_TRUE(cloud_task_register(w, task_id, 1)) << task_id;
  }
  // Keeps the order in which the stub recorded the requests, so a comparison with a list also
  // checks their sequence.
  std::vector<std::string> targets(const std::string& method) const {
    std::vector<std::string> out;
    for (const auto& r : stub.requests())
      if (r.method == method) out.push_back(r.target);
    return out;
  }
  // Lets a stop started on another thread reach its waits.
  static void until_stopping() {
    while (!stop_requested()) std::this_thread::yield();
  }

  HttpStub stub{cloud_answer};
};

TEST_F(CloudStop, NothingInFlightGivesNoReceiptsAndStopsTheRun) {
  EXPECT_FALSE(stop_registry_close()) << "nothing registered";
  // Closing the registry already marks the run as stopping, even with nothing registered. The
  // reset makes sure that the next check sees cloud_stop_cancel do it by itself.
  stop_registry_reset_for_tests();
  EXPECT_TRUE(cloud_stop_cancel(seconds(20)).empty());
  EXPECT_TRUE(stop_requested());
  EXPECT_FALSE(cloud_task_register(work("late.pdf"), "t-late", 0)) << "nothing new once stopping";
  EXPECT_FALSE(cloud_submission_begin(work("late.md"), "tools.translate"));
  EXPECT_TRUE(stub.requests().empty());
}

// The three tasks are registered as c, b, a and must come back sorted by the full input:
// "/d/a.pdf" is first because a slash sorts before letters. Their id prefixes give one of each
// answer: plain, finished and refunded.
TEST_F(CloudStop, TasksInFlightAreCancelledAndSortedByInput) {
  in_flight(work("c.pdf"), "plain-c");
  auto b = work("b.wav", {}, CloudWorkKind::Transcribe);
  b.retrievable = true;
  in_flight(b, "done-b");
  in_flight(work("/d/a.pdf"), "refund-a");
  EXPECT_TRUE(stop_registry_close()) << "work is registered";

  auto receipts = cloud_stop_cancel(seconds(20));
  ASSERT_EQ(receipts.size(), 3u);
  EXPECT_EQ(receipts[0].input, "/d/a.pdf");
  EXPECT_EQ(receipts[0].outcome, 1);
  EXPECT_EQ(receipts[0].refund_points, 12345u);
  EXPECT_EQ(receipts[0].refund_pages, 3u);
  EXPECT_EQ(receipts[1].input, "b.wav");
  EXPECT_EQ(receipts[1].outcome, 2);
  EXPECT_EQ(receipts[1].task_id, "done-b");
  EXPECT_TRUE(receipts[1].refetchable);
  EXPECT_EQ(receipts[1].work, 1);
  EXPECT_EQ(receipts[2].input, "c.pdf");
  EXPECT_EQ(receipts[2].outcome, 0);
  // A task that was answered leaves the list whatever the answer was, including the one already
  // charged.
  EXPECT_TRUE(cloud_inflight_tasks().empty());
  EXPECT_EQ(targets("PATCH").size(), 3u);

  auto lines = stop_report_lines(receipts, true);
  // 12345 credits are 123 full hundredths and a rest, rounded up to 124, hence 1.24. The minutes
  // and characters are zero and left out, and the folder is cut from the name.
  EXPECT_EQ(lines[0], "已停止「a.pdf」：云端任务已取消，退回 1.24 点、3 页识别额度");
  EXPECT_EQ(lines[2], "已停止「c.pdf」：云端任务已取消，这一份不扣额度");
}

TEST_F(CloudStop, AnsweredSubmissionIsCancelledByItsTaskId) {
  auto w = work("s.md", {}, CloudWorkKind::Generate);
  w.idempotency_key = "idem-s";
  auto submission = cloud_submission_begin(w, "tools.translate");
  ASSERT_TRUE(submission);
  std::vector<CancelReceipt> receipts;
  std::thread stop([&] { receipts = cloud_stop_cancel(seconds(20)); });
  // The answer must arrive after the stop has begun; without this wait the test could pass as an
  // ordinary task in flight.
  until_stopping();
  EXPECT_FALSE(cloud_submission_begin(work("t.md"), "tools.translate"));
  // The answer lands while the stop waits for it: the task is in flight.
  auto task = submission->answered("refund-s", 4);
  task.release();
  stop.join();
  ASSERT_EQ(receipts.size(), 1u);
  EXPECT_EQ(receipts[0].task_id, "refund-s");
  EXPECT_EQ(receipts[0].outcome, 1);
  // Once the id is known, the cancel goes to the task itself, and the receipt carries that id.
  EXPECT_EQ(targets("PATCH"), std::vector<std::string>{"/v1/tasks/refund-s"});
  EXPECT_TRUE(targets("POST").empty()) << "no cancel by key for an answered submission";
  // The 4 given to answered() has to travel with the cancel request as its stopRound.
  EXPECT_EQ(nlohmann::json::parse(stub.requests().at(0).body)["stopRound"], 4);
}

// Neither submission is ever answered. The one with an idempotency key can still be cancelled by
// it; the other gives the cloud nothing to look up, so no request is sent and its receipt is a
// failure.
TEST_F(CloudStop, SubmissionWithoutAnswerIsCancelledByKey) {
  auto w = work("u.md", {}, CloudWorkKind::Generate);
  w.idempotency_key = "idem-u";
  auto submission = cloud_submission_begin(w, "tools.summarize");
  auto keyless = cloud_submission_begin(work("v.md"), "tools.summarize");
  ASSERT_TRUE(submission && keyless);
  auto receipts = cloud_stop_cancel(seconds(2));
  ASSERT_EQ(receipts.size(), 2u);
  EXPECT_EQ(receipts[0].input, "u.md");
  // Outcome 1 comes without amounts here, which is what selects the sentence about charging not
  // having started.
  EXPECT_EQ(receipts[0].outcome, 1) << "a tombstone: nothing charged";
  EXPECT_EQ(stop_report_lines(receipts, true)[0], "已停止「u.md」：云端还没开始计费，没有扣额度");
  EXPECT_EQ(receipts[1].input, "v.md");
  EXPECT_EQ(receipts[1].outcome, 3);
  EXPECT_EQ(receipts[1].error, "提交后一直没收到云端回音");
  ASSERT_EQ(targets("POST").size(), 1u);
  EXPECT_EQ(stub.requests().at(0).body, R"({"idempotencyKey":"idem-u","task_id":"tools.summarize"})");
  // The stop leaves the submissions registered, and they go away when their holders call end().
  // Closing the registry therefore still finds work now and finds none after both calls.
  EXPECT_TRUE(stop_registry_close()) << "submissions are copied, not taken";
  submission->end();
  keyless->end();
  EXPECT_FALSE(stop_registry_close());
}

// A submission that the cloud had finished is charged; whether a rerun
// fetches its result again follows the work, as for a task in flight.
TEST_F(CloudStop, FinishedSubmissionKeepsWhetherItCanBeFetchedAgain) {
  // The cloud's answer is identical in both rounds, so a difference in refetchable can come only
  // from the work's own retrievable flag.
  for (const bool retrievable : {true, false}) {
    stop_registry_reset_for_tests();
    auto w = work("done.pdf");
    w.idempotency_key = "idem-done";
    w.retrievable = retrievable;
    auto submission = cloud_submission_begin(w, "pdf-ocr");
    ASSERT_TRUE(submission);
    auto receipts = cloud_stop_cancel(seconds(1));
    submission->end();
    ASSERT_EQ(receipts.size(), 1u);
    EXPECT_EQ(receipts[0].outcome, 2);
    // The submission had no task id of its own; this one is taken from the answer to the cancel by
    // key.
    EXPECT_EQ(receipts[0].task_id, "t-done");
    EXPECT_EQ(receipts[0].refetchable, retrievable);
  }
}

// Two tasks share a key and are both cancelled, while the third, under another key, stays listed.
TEST_F(CloudStop, SingleItemCancelTakesOnlyItsOwnWork) {
  in_flight(work("one.pdf", "item-1"), "t-1a");
  in_flight(work("one-more.pdf", "item-1"), "t-1b");
  in_flight(work("two.pdf", "item-2"), "t-2");
  auto receipts = cloud_stop_cancel_one("item-1", seconds(20));
  ASSERT_EQ(receipts.size(), 2u);
  // "one-more.pdf" sorts before "one.pdf" because a hyphen comes before a full stop.
  EXPECT_EQ(receipts[0].input, "one-more.pdf");
  EXPECT_EQ(receipts[1].input, "one.pdf");
  EXPECT_EQ(receipts[0].outcome, 0);
  ASSERT_EQ(cloud_inflight_tasks().size(), 1u);
  EXPECT_EQ(cloud_inflight_tasks()[0].task_id, "t-2");
  // The item stays marked until its runner releases it.
  EXPECT_TRUE(stop_requested("item-1"));
  // The mark belongs to one key: neither the other item nor the run as a whole counts as stopping.
  EXPECT_FALSE(stop_requested("item-2"));
  stop_registry_release("item-1");
  EXPECT_FALSE(stop_requested("item-1"));
  stop_registry_release("item-1");  // a missing key is ignored
  EXPECT_FALSE(stop_requested());
}

TEST_F(CloudStop, SingleItemCancelDuringARunStopLeavesItToTheRunStop) {
  in_flight(work("one.pdf", "item-1"), "t-1");
  // Puts the whole run into its stopping state without cancelling anything yet.
  stop_registry_close();
  auto receipts = cloud_stop_cancel_one("item-1", seconds(20));
  ASSERT_EQ(receipts.size(), 1u);
  EXPECT_EQ(receipts[0].outcome, 3);
  // The receipt describes the key rather than the task: its input is the key, it has no task id,
  // and its work is 2 although the task was registered as recognition.
  EXPECT_EQ(receipts[0].input, "item-1");
  EXPECT_EQ(receipts[0].error, kRunStopping);
  EXPECT_TRUE(receipts[0].task_id.empty());
  EXPECT_EQ(receipts[0].work, 2);
  EXPECT_EQ(cloud_inflight_tasks().size(), 1u) << "nothing cancelled";
  EXPECT_TRUE(stub.requests().empty());
}

TEST_F(CloudStop, RunStopReportsASingleItemCancelThatDoesNotEnd) {
  in_flight(work("one.pdf", "item-1"), "t-1");
  in_flight(work("two.pdf", "item-2"), "t-2");
  // The single-item cancel took its task and has not released its key.
  ASSERT_EQ(cloud_stop_cancel_one("item-1", seconds(20)).size(), 1u);
  // The key is never released, so the run stop waits in vain; the short limit keeps the test
  // quick. The item still gets a failed receipt, so it does not vanish from the report.
  auto receipts = cloud_stop_cancel(seconds(2));
  ASSERT_EQ(receipts.size(), 2u);
  EXPECT_EQ(receipts[0].input, "item-1");
  EXPECT_EQ(receipts[0].outcome, 3);
  EXPECT_EQ(receipts[0].error, kSingleBusy);
  EXPECT_EQ(receipts[1].input, "two.pdf");
  EXPECT_EQ(receipts[1].outcome, 0);
  EXPECT_EQ(targets("PATCH"), (std::vector<std::string>{"/v1/tasks/t-1", "/v1/tasks/t-2"}))
      << "no second cancel for a task already taken";
}

// Counterpart of the test above: the key is released while the run stop waits, so there is nothing
// left to report.
TEST_F(CloudStop, RunStopWaitsForASingleItemCancelToEnd) {
  stop_request_key("item-1");
  // Starts with one dummy receipt, so that an empty list at the end proves that the stop returned
  // and replaced it.
  std::vector<CancelReceipt> receipts{CancelReceipt{}};
  std::thread stop([&] { receipts = cloud_stop_cancel(seconds(20)); });
  until_stopping();
  stop_registry_release("item-1");  // wakes the stop
  stop.join();
  EXPECT_TRUE(receipts.empty());
}

// A limit of zero must still give one receipt for the task and one for the submission, since the
// user has to learn that neither was cancelled.
TEST_F(CloudStop, ZeroLimitSendsNothingAndReportsTheTimeOut) {
  in_flight(work("a.pdf"), "t-a");
  auto w = work("b.md");
  w.idempotency_key = "idem-b";
  auto submission = cloud_submission_begin(w, "tools.translate");
  auto receipts = cloud_stop_cancel(milliseconds(0));
  ASSERT_EQ(receipts.size(), 2u);
  for (const auto& r : receipts) {
    EXPECT_EQ(r.outcome, 3) << r.input;
    EXPECT_EQ(r.error, "等取消结果超时") << r.input;
  }
  EXPECT_TRUE(stub.requests().empty());
}

}  // namespace
}  // namespace varo
