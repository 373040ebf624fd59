/*
 * Checks the cloud recognition of one file, first through its helper functions and then through
 * whole runs against a stub HTTP service. The fixture supplies a temporary PDF, a fake service
 * whose routes a test can replace, and a fake clock that records waits instead of spending them.
 * Most run tests disturb one step (creation, upload, polling, download) and then check the error
 * message, the requests the stub saw and the tasks still listed as in flight. The in-flight and
 * stop registries outlive a single test, so they have to be reset.
 */
#include "core/pdf/cloud_recognize.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <atomic>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <set>
#include <thread>

#include "core/error/kinds.h"
#include "core/work/cancel.h"
#include "core/work/inflight.h"
#include "core/work/stop.h"
#include "libs/platform/files.h"
#include "testing/fake_cloud.h"

namespace varo {
namespace {
using testing::HttpStub;
using testing::StubRequest;
using testing::StubResponse;
using namespace std::chrono;

// The lookup ignores case, so "HEIC" and "TIF" match. In "dir.v2/file" the dot belongs to the
// folder, so the file has no extension and gets the fallback type.
TEST(CloudRecognizeParts, MimeTypeByExtension) {
  struct Case {
    const char* name;
    const char* mime;
  } cases[] = {{"a.pdf", "application/pdf"},
               {"photo.HEIC", "image/heic"},
               {"x.jpeg", "image/jpeg"},
               {"s.j2k", "image/jp2"},
               {"t.TIF", "image/tiff"},
               {"noext", "application/octet-stream"},
               {"a.docx", "application/octet-stream"},
               {"dir.v2/file", "application/octet-stream"}};
  for (const auto& c : cases) EXPECT_EQ(upload_mime_type(c.name), c.mime) << c.name;
}

// No selection leaves the address untouched. In "1&x=2" the letter is encoded along with the signs
// ("&" is 26, "x" 78, "=" 3D), so a selection cannot add a query parameter of its own.
TEST(CloudRecognizeParts, PagesQuery) {
  EXPECT_EQ(pages_query_append("u?a=1", std::nullopt), "u?a=1");
  EXPECT_EQ(pages_query_append("u?a=1", " 1 - 3, 5\t"), "u?a=1&pages=1-3,5");
  EXPECT_EQ(pages_query_append("u", "第1"), "u&pages=%E7%AC%AC1");
  EXPECT_EQ(pages_query_append("u", "1&x=2"), "u&pages=1%26%78%3D2");
}

// The same input must give the same key, and a change of file, mode or pages a different one. The
// length is 11 characters of prefix plus 64 hex digits; blank pages trim to nothing and so share
// the key of no selection.
TEST(CloudRecognizeParts, IdempotencyKeyFollowsFileModeAndSelection) {
  std::string d(64, 'a');
  auto k = recognition_idempotency_key(d, "quality", std::string("1-3"));
  EXPECT_EQ(k.rfind("pdf-ocr.v1.", 0), 0u);
  EXPECT_EQ(k.size(), 11u + 64u);
  EXPECT_EQ(k, recognition_idempotency_key(d, "quality", std::string("  1-3\n")));
  EXPECT_NE(k, recognition_idempotency_key(d, "quality", std::string("1-4")));
  EXPECT_NE(k, recognition_idempotency_key(d, "fast", std::string("1-3")));
  EXPECT_NE(k, recognition_idempotency_key(std::string(64, 'b'), "quality", std::string("1-3")));
  EXPECT_EQ(recognition_idempotency_key(d, "quality", std::nullopt),
            recognition_idempotency_key(d, "quality", std::string("  ")));
}

// A 429 is split by the error code in its body: QUOTA_EXCEEDED gives QuotaExceeded with the
// service's message, or a default text when it sends none; a body that is not JSON gives the
// rate-limit message.
TEST(CloudRecognizeParts, RefusalReadings) {
  auto quota = cloud_refusal_error(429, R"({"error":{"code":"QUOTA_EXCEEDED","message":"本月额度用完了"}})");
  ASSERT_TRUE(quota);
  ASSERT_TRUE(quota->find<QuotaExceeded>());
  EXPECT_EQ(quota->message(), "本月额度用完了");
  auto quota_default = cloud_refusal_error(429, R"({"error":{"code":"QUOTA_EXCEEDED"}})");
  EXPECT_EQ(quota_default->message(), "AI 额度不足");
  auto limited = cloud_refusal_error(429, "slow down");
  ASSERT_TRUE(limited);
  EXPECT_EQ(limited->message(), "请求过于频繁，服务端暂时没有受理这次识别，请稍后再试");
  auto auth = cloud_refusal_error(401, R"({"code":401,"msg":"token expired"})");
  ASSERT_TRUE(auth);
  EXPECT_TRUE(auth->find<CredentialRejected>());
  // A bare 401 from something in between is a status refusal, not an expired sign-in.
  auto bare = cloud_refusal_error(401, "{}");
  ASSERT_TRUE(bare);
  EXPECT_TRUE(bare->find<ServiceRefused>());
  EXPECT_FALSE(cloud_refusal_error(500, "{}"));
  EXPECT_FALSE(cloud_refusal_error(400, "{}"));
}

TEST(CloudRecognizeParts, ImageAddressesAllowed) {
  struct Case {
    const char* url;
    const char* base;
    bool ok;
  } cases[] = {
      {"https://cdn.example.com/a.png", "https://api.example.com", true},
      {"http://cdn.example.com/a.png", "https://api.example.com", false},
      {"https://127.0.0.1/a.png", "https://api.example.com", false},
      {"https://192.168.1.2/a.png", "https://api.example.com", false},
      {"https://10.1.2.3/a.png", "https://api.example.com", false},
      {"https://localhost/a.png", "https://api.example.com", false},
      {"file:///etc/passwd", "https://api.example.com", false},
      {"http://127.0.0.1:9/a.png", "http://127.0.0.1:8", true},
      {"ftp://127.0.0.1/a.png", "http://127.0.0.1:8", false},
  };
  for (const auto& c : cases) EXPECT_EQ(image_url_allowed(c.url, c.base), c.ok) << c.url;
}

class CloudRecognizeRun : public ::testing::Test {
 protected:
  void SetUp() override {
    // The in-flight list is cleared before and after each test, because an upload that ends in a
    // 5xx leaves an entry that would show up in the next test's checks.
    cloud_inflight_reset_for_tests();
    pdf = dir.path() / "report.pdf";
    platform::write_replace(pdf, "%PDF-1.4 pretend");
    // The extra slashes have to be trimmed, or the task route would be requested as "///v1/tasks".
    settings.base_url = cloud.stub.base_url() + "//";
    settings.api_key = "vk-test";
    settings.pages = "1 - 2";
  }
  void TearDown() override { cloud_inflight_reset_for_tests(); }
  RecognitionResult run() { return cloud_pdf_recognize(pdf, settings, clock); }
  // Answers the message of the varo::Error that a run throws. A run that succeeds gives "(no
  // failure)", which matches no expected message, so an unexpected success fails the comparison.
  std::string fails() {
    try {
      run();
    } catch (const Error& e) {
      return e.message();
    }
    return "(no failure)";
  }
  platform::TempDir dir;
  std::filesystem::path pdf;
  testing::FakeCloud cloud;
  CloudRecognitionSettings settings;
  platform::FakeClock clock;
};

TEST_F(CloudRecognizeRun, WholeRunWithImages) {
  cloud.images = {"a.png", "images/b.png"};
  // Two entries are added that must not become images: an image without an address, and a file
  // that has an address but another type.
  nlohmann::json files = cloud.files();
  files.push_back({{"name", "c.png"}, {"type", "image"}});  // no address
  files.push_back({{"name", "d.txt"}, {"url", cloud.stub.base_url() + "/files/d"}, {"type", "table"}});
  cloud.poll = [&](int n) {
    if (n == 1) return StubResponse::json(R"({"data":{"id":"t1","status":"processing","progress":10}})");
    return testing::FakeCloud::completed("# T\n\n![](images/a.png)\n", files);
  };
  std::vector<std::string> submitted;
  cloud_submission_notifier_set([&](const std::string& in, const std::string& id, CloudWorkKind) {
    submitted.push_back(in + "|" + id);
  });
  auto r = run();
  EXPECT_EQ(r.markdown, "# T\n\n![](images/a.png)\n");
  // A set, because images are listed in the order their downloads finished, which can differ
  // between runs.
  std::set<std::string> paths;
  for (auto& i : r.images) {
    paths.insert(i.path);
    EXPECT_EQ(i.bytes.rfind("PNG:", 0), 0u);
  }
  EXPECT_EQ(paths, (std::set<std::string>{"images/a.png", "images/b.png"}));

  auto creates = cloud.of("POST", "/v1/tasks");
  ASSERT_EQ(creates.size(), 1u);
  EXPECT_EQ(creates[0].target, "/v1/tasks") << "one slash before v1";
  EXPECT_EQ(creates[0].headers["x-api-key"], "vk-test");
  EXPECT_EQ(creates[0].headers["x-varo-capabilities"], "local_image_preprocess");
  EXPECT_EQ(creates[0].headers["idempotency-key"].rfind("pdf-ocr.v1.", 0), 0u);
  EXPECT_NE(creates[0].body.find("\"filename\":\"report.pdf\""), std::string::npos);
  EXPECT_NE(creates[0].headers["user-agent"].find("varo-cli/"), std::string::npos);
  auto uploads = cloud.of("POST", "/v1/convert");
  ASSERT_EQ(uploads.size(), 1u);
  EXPECT_EQ(uploads[0].target, "/v1/convert?task_id=t1&mode=quality&pages=1-2");
  EXPECT_NE(uploads[0].headers["content-type"].find("multipart/form-data"), std::string::npos);
  EXPECT_NE(uploads[0].body.find("name=\"file\"; filename=\"report.pdf\""), std::string::npos);
  EXPECT_NE(uploads[0].body.find("application/pdf"), std::string::npos);
  EXPECT_NE(uploads[0].body.find("%PDF-1.4 pretend"), std::string::npos);
  for (auto& f : cloud.of("GET", "/files/"))
    EXPECT_EQ(f.headers.count("x-api-key"), 0u) << "no key to image hosts";
  EXPECT_EQ(cloud.of("GET", "/v1/tasks/").size(), 2u);
  // The wait comes before each poll, the first included, so two polls give two waits of 5 s.
  EXPECT_EQ(clock.sleeps(), (std::vector<milliseconds>{seconds(5), seconds(5)}));
  EXPECT_EQ(submitted, (std::vector<std::string>{pdf.string() + "|t1"}));
  EXPECT_TRUE(cloud_inflight_tasks().empty()) << "settled and released";
}

TEST_F(CloudRecognizeRun, SameFileSameKeyOnRerun) {
  run();
  run();
  auto creates = cloud.of("POST", "/v1/tasks");
  ASSERT_EQ(creates.size(), 2u);
  EXPECT_EQ(creates[0].headers["idempotency-key"], creates[1].headers["idempotency-key"]);
}

// A creation answer counts only with an id and without an error: the fourth case has both and
// still fails. An unexpected status shows its body, cut to 200 of the 300 characters sent.
TEST_F(CloudRecognizeRun, CreationFailures) {
  struct Case {
    int status;
    std::string body;
    std::string message;
  } cases[] = {
      {429, R"({"error":{"code":"QUOTA_EXCEEDED","message":"额度用完"}})", "额度用完"},
      {429, "busy", "请求过于频繁，服务端暂时没有受理这次识别，请稍后再试"},
      {500, std::string(300, 'x'), "创建任务失败 (HTTP 500): " + std::string(200, 'x')},
      {200, R"({"data":{"id":"t1"},"error":{"code":"UPSTREAM"}})", "PDF 转换失败"},
      {200, R"({"data":null})", "PDF 转换失败"},
      {200, "not json", "PDF 转换失败"},
      {200, R"({"data":{"status":"pending"}})", "PDF 转换失败"},
  };
  for (const auto& c : cases) {
    cloud.create = [&](const StubRequest&) { return StubResponse::json(c.body, c.status); };
    EXPECT_EQ(fails(), c.message) << c.status << " " << c.body;
    EXPECT_TRUE(cloud_work_take(std::nullopt).submissions.empty()) << "the submission ended";
  }
  EXPECT_TRUE(cloud.of("POST", "/v1/convert").empty()) << "nothing uploaded";
}

// After a 4xx the task is closed; after a 5xx its state is unknown, so it stays listed as
// unsettled. The 400 run comes first because the 500 run leaves an entry, which would break the
// check for an empty list.
TEST_F(CloudRecognizeRun, UploadRefusalSettlesOnlyOn4xx) {
  cloud.upload = [](const StubRequest&) { return StubResponse::json("{}", 400); };
  EXPECT_EQ(fails(), "PDF 转换失败");
  EXPECT_TRUE(cloud_inflight_tasks().empty()) << "a 4xx refusal settles the task";
  cloud.upload = [](const StubRequest&) { return StubResponse::json("{}", 500); };
  EXPECT_EQ(fails(), "PDF 转换失败");
  auto left = cloud_inflight_tasks();
  ASSERT_EQ(left.size(), 1u);
  EXPECT_TRUE(left[0].unsettled);
  EXPECT_EQ(left[0].stop_round, 3u);
}

// A failed task shows the error's code, not its message text. A completed task with empty or
// absent Markdown fails too, which keeps the result's markdown non-empty.
TEST_F(CloudRecognizeRun, FinalStatuses) {
  struct Case {
    std::string poll;
    std::string message;
  } cases[] = {
      {R"({"data":{"id":"t1","status":"failed","error":{"code":"BAD_PDF","message":"坏了"}}})",
       "PDF 转换失败：BAD_PDF"},
      {R"({"data":{"id":"t1","status":"failed"}})", "PDF 转换失败"},
      {R"({"data":{"id":"t1","status":"cancelled"}})", "任务已取消"},
      {R"({"data":{"id":"t1","status":"completed","result":{"markdown":""}}})", "PDF 转换失败"},
      {R"({"data":{"id":"t1","status":"completed"}})", "PDF 转换失败"},
  };
  for (const auto& c : cases) {
    cloud.poll = [&](int) { return StubResponse::json(c.poll); };
    EXPECT_EQ(fails(), c.message) << c.poll;
    EXPECT_TRUE(cloud_inflight_tasks().empty()) << "final statuses settle";
  }
}

// A failed poll says nothing about progress, so it must not count towards the stall limit: 200
// polls 5 s apart take 1000 s, beyond the limit of 600 s, and the run still completes.
TEST_F(CloudRecognizeRun, FailingPollsKeepPollingWithoutStalling) {
  cloud.poll = [&](int n) {
    if (n <= 200) return StubResponse::json("{}", 503);  // 1000 s of failing polls
    return testing::FakeCloud::completed("ok", nlohmann::json::array());
  };
  EXPECT_EQ(run().markdown, "ok");
}

// Progress is first seen at 5 s. Poll 121, at 605 s, finds it unchanged for exactly 600 s, which
// is still allowed; poll 122, at 610 s, finds 605 s and gives up.
TEST_F(CloudRecognizeRun, StalledProgressGivesUp) {
  cloud.poll = [&](int) {
    return StubResponse::json(R"({"data":{"id":"t1","status":"processing","progress":5}})");
  };
  EXPECT_EQ(fails(), "AI 识别超时（进度停滞 605s 无变化）");
  EXPECT_EQ(cloud.of("GET", "/v1/tasks/").size(), 122u);
}

// The limit measures the time since the last change, not the length of the run: 299 polls take
// 1495 s, but each brings a new progress value.
TEST_F(CloudRecognizeRun, ChangingProgressIsNotAStall) {
  cloud.poll = [&](int n) {
    if (n < 300)
      return StubResponse::json(R"({"data":{"id":"t1","status":"running","progress":)" + std::to_string(n) +
                                "}}");
    return testing::FakeCloud::completed("done", nlohmann::json::array());
  };
  EXPECT_EQ(run().markdown, "done");
}

// An image that cannot be downloaded is left out and the run still succeeds. A 404 is final after
// one request, while a 503 is tried three times.
TEST_F(CloudRecognizeRun, ImageDownloadRetries) {
  std::atomic<int> gone{0}, busy{0};
  cloud.file = [&](const StubRequest& r) {
    if (r.target == "/files/gone") return ++gone, StubResponse::text("no", 404);
    return ++busy, StubResponse::text("later", 503);
  };
  cloud.images = {"gone"};
  EXPECT_TRUE(run().images.empty());
  EXPECT_EQ(gone.load(), 1);
  cloud.images = {"busy"};
  // A fresh clock holds the waits of the second run alone: 5 s before the poll, then 200 ms and
  // 400 ms between the three attempts, with none after the last.
  platform::FakeClock fresh;
  auto r = cloud_pdf_recognize(pdf, settings, fresh);
  EXPECT_TRUE(r.images.empty());
  EXPECT_EQ(busy.load(), 3);
  EXPECT_EQ(fresh.sleeps(), (std::vector<milliseconds>{seconds(5), milliseconds(200), milliseconds(400)}));
}

// The missing file is tried against the stub itself, so the empty request list shows that reading
// comes before task creation. The second address is a remote host over plain http, which is
// refused.
TEST_F(CloudRecognizeRun, UnreadableFileAndPlainHttpRemote) {
  auto missing = dir.path() / "missing.pdf";
  try {
    cloud_pdf_recognize(missing, settings, clock);
    ADD_FAILURE();
  } catch (const Error& e) {
    EXPECT_EQ(e.message(), "无法读取文件: " + missing.string());
  }
  CloudRecognitionSettings remote = settings;
  remote.base_url = "http://cloud.example.invalid";
  EXPECT_THROW(cloud_pdf_recognize(pdf, remote, clock), Error);
  EXPECT_TRUE(cloud.stub.requests().empty());
}

// An attempt cancelled while its task runs at the cloud calls the task off,
// so that a repeat of the attempt is not charged for it a second time.
TEST_F(CloudRecognizeRun, ACancelledAttemptCallsItsTaskOff) {
  auto token = std::make_shared<CancelToken>();
  cloud.poll = [&](int) {
    token->cancel();
    return StubResponse::json(R"({"data":{"id":"t1","status":"processing","progress":1}})");
  };
  // run() takes no token, so the token reaches it through this scope, which must stay open until
  // the run ends.
  CancelScope scope(token);
  try {
    run();
    ADD_FAILURE() << "finished";
  } catch (const Error& e) {
    EXPECT_TRUE(e.is<AttemptCancelled>()) << e.alternate();
  }
  EXPECT_EQ(cloud.polls, 1);
  ASSERT_EQ(cloud.of("PATCH", "/v1/tasks/t1").size(), 1u) << cloud.stub.requests().size();
}

// The stop is filed under the input path before the run starts, so not even a task is created.
TEST_F(CloudRecognizeRun, StopRequestedBeforeUploadSendsNoFile) {
  stop_request_key(pdf.string());
  std::string message = fails();
  stop_registry_reset_for_tests();
  EXPECT_EQ(message, "已停止，不再上传");
  EXPECT_TRUE(cloud.stub.requests().empty()) << "nothing submitted once stopping";
  EXPECT_TRUE(cloud_inflight_tasks().empty());
}

// While the creation request is under way a stop finds the submission (and
// can call it off by its key); once answered, the task is in flight under
// the same key, and a rerun would fetch its finished result again.
TEST_F(CloudRecognizeRun, TheSubmissionIsRegisteredWhileItsRequestIsUnderWay) {
  std::vector<CloudSubmissionEntry> during;
  cloud.create = [&](const StubRequest&) {
    during = cloud_work_take(std::nullopt).submissions;
    return StubResponse::json(R"({"data":{"id":"t1","status":"pending","options":{"stopRound":3}}})");
  };
  std::vector<InflightTask> polled;
  cloud.poll = [&](int) {
    polled = cloud_inflight_tasks();
    return testing::FakeCloud::completed("# T\n", nlohmann::json::array());
  };
  run();
  const std::string key = cloud.of("POST", "/v1/tasks").at(0).headers["idempotency-key"];
  ASSERT_EQ(during.size(), 1u);
  EXPECT_EQ(during[0].info.idempotency_key, key);
  EXPECT_EQ(during[0].info.input, pdf.string());
  EXPECT_EQ(during[0].info.kind, CloudWorkKind::Ocr);
  EXPECT_TRUE(during[0].info.retrievable);
  ASSERT_EQ(polled.size(), 1u);
  EXPECT_EQ(polled[0].task_id, "t1");
  EXPECT_EQ(polled[0].idempotency_key, key);
  EXPECT_TRUE(polled[0].retrievable);
  EXPECT_TRUE(cloud_work_take(std::nullopt).submissions.empty());
}

// A stop that comes while the creation is under way finds the task once it
// is answered; no file is uploaded for it.
TEST_F(CloudRecognizeRun, AStopDuringTheSubmissionLeavesTheTaskToCancel) {
  // The stop arrives between the creation request and its answer. The run must still record the id
  // from the answer, or the task could not be cancelled by it, and then skip the upload.
  cloud.create = [&](const StubRequest&) {
    stop_request_key(pdf.string());
    return StubResponse::json(R"({"data":{"id":"t1","status":"pending","options":{"stopRound":3}}})");
  };
  std::string message = fails();
  auto left = cloud_inflight_tasks();
  stop_registry_reset_for_tests();
  EXPECT_EQ(message, "已停止，不再上传");
  EXPECT_TRUE(cloud.of("POST", "/v1/convert").empty());
  ASSERT_EQ(left.size(), 1u);
  EXPECT_EQ(left[0].task_id, "t1");
  EXPECT_TRUE(left[0].unsettled);
}

// A poll route that hangs: a stop of the item ends the poll in flight while
// the route still hangs, and the task stays listed for the stop to cancel.
TEST_F(CloudRecognizeRun, AStopEndsAPollInFlight) {
  // Shared with the route, which the fixture keeps beyond this body.
  struct Gate {
    std::mutex mu;
    std::condition_variable cv;
    bool released = false;
    void release() {
      std::lock_guard lk(mu);
      released = true;
      cv.notify_all();
    }
  };
  auto gate = std::make_shared<Gate>();
  // Answers only when released, or after long enough that a poll which
  // waited for it shows up as answered instead of hanging the test.
  cloud.poll = [gate](int) {
    std::unique_lock lk(gate->mu);
    gate->cv.wait_for(lk, std::chrono::seconds(20), [&] { return gate->released; });
    return testing::FakeCloud::completed("# 太晚\n", nlohmann::json::array());
  };
  // Frees the route on every way out of the test, so its handler does not sit out the 20 s.
  struct Release {
    std::shared_ptr<Gate> gate;
    ~Release() { gate->release(); }
  } release{gate};
  std::string message;
  // The run blocks in its poll and needs its own thread. The loop below waits until the stub has
  // seen that poll; an earlier stop would end the run at another step.
  std::thread call([&] { message = fails(); });
  while (cloud.of("GET", "/v1/tasks/").empty()) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  stop_request_key(pdf.string());
  call.join();  // returns while the route still hangs
  auto left = cloud_inflight_tasks();
  stop_registry_reset_for_tests();
  EXPECT_EQ(message, "已停止，这一份没有转完");
  EXPECT_EQ(cloud.of("GET", "/v1/tasks/").size(), 1u);
  ASSERT_EQ(left.size(), 1u);
  EXPECT_TRUE(left[0].unsettled);
  // Declared after `release`, this lock is dropped before it at the end of the body; release()
  // takes the same mutex and would otherwise block forever.
  std::lock_guard lk(gate->mu);
  EXPECT_FALSE(gate->released);
}

}  // namespace
}  // namespace varo
