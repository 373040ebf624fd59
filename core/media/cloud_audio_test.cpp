/*
 * Runs the cloud transcription client against an in-process fake service whose route handlers each
 * test replaces to script replies. The cases follow a recording's path: text helpers first, then
 * task creation, the chunked upload, polling, and finally stopping a poll that hangs. Results are
 * checked from two sides, by what the client returns or throws and by which requests the fake
 * recorded. Waits go through a fake clock, so retry delays are asserted as recorded sleeps. The
 * stop registry is shared beyond a single test, so it is reset around each fixture test, and again
 * for each case that stops something.
 */
#include "core/media/cloud_audio.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <condition_variable>
#include <mutex>
#include <thread>

#include "core/cloud/http_client.h"
#include "core/work/cancel.h"
#include "core/work/inflight.h"
#include "libs/platform/files.h"
#include "testing/fake_audio_cloud.h"

namespace varo {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono;
using testing::FakeAudioCloud;
using testing::StubRequest;
using testing::StubResponse;

// The ten-second limit bounds a request that gets no answer. The stop test builds its own client
// without it, because there a timeout could end the poll before the stop does.
CloudHttpClient client_for(const FakeAudioCloud& cloud) {
  return cloud_http_client_builder(cloud.stub.base_url()).timeout(seconds(10)).build();
}

// The reset runs on both sides of a test so that a stop or a closed registry left by one cannot
// end the requests of another.
struct AudioTaskTest : ::testing::Test {
  void SetUp() override { cloud_inflight_reset_for_tests(); }
  void TearDown() override { cloud_inflight_reset_for_tests(); }
  // Calling this again with the same name replaces the file at the same path, so a test may call
  // it once for the creation and once for the sending and get the same input.
  fs::path file(const std::string& bytes, const std::string& name = "clip.wav") {
    fs::path p = dir.path() / name;
    platform::write_replace(p, bytes);
    return p;
  }
  // A call that throws nothing yields "(no error)", so a missing failure shows up as a text
  // mismatch. Exceptions other than Error pass through and fail the test.
  std::string message_of(const std::function<void()>& f) {
    try {
      f();
    } catch (const Error& e) {
      return e.alternate();
    }
    return "(no error)";
  }
  // The run of task "a1" in `status`, of a file holding "RIFFdata".
  AudioRunRequest run_request(const FakeAudioCloud& cloud, const std::string& status) {
    AudioRunRequest rq;
    rq.base = cloud.stub.base_url();
    rq.api_key = "k";
    rq.task = {"a1", status, false};
    rq.input = file("RIFFdata");
    rq.upload_name = "clip.wav";
    return rq;
  }
  platform::TempDir dir;
  platform::FakeClock clock;
};

TEST(AudioUploadTexts, FileTypesMetadataExcerptsAndNotFound) {
  EXPECT_EQ(audio_upload_file_type("a.MP3"), "audio/mpeg");
  EXPECT_EQ(audio_upload_file_type("a.qta"), "audio/mp4");
  EXPECT_EQ(audio_upload_file_type("a.wav"), "audio/wav");
  EXPECT_EQ(audio_upload_file_type("noext"), "application/octet-stream");
  // "t1" "a.wav" "audio/wav" in padded Base64.
  EXPECT_EQ(tus_upload_metadata("t1", "a.wav", "audio/wav"),
            "task_id dDE=,filename YS53YXY=,filetype YXVkaW8vd2F2");
  EXPECT_EQ(server_text_excerpt(std::string(200, 'x')), std::string(200, 'x'));
  EXPECT_EQ(server_text_excerpt(std::string(201, 'x')), std::string(200, 'x') + "...");
  // Each of these characters takes three bytes in UTF-8, so 200 characters are 600 bytes. Cutting
  // by bytes would give a shorter text or split a character.
  std::string chars;
  for (int i = 0; i < 201; ++i) chars += "字";
  EXPECT_EQ(server_text_excerpt(chars), chars.substr(0, 600) + "...");

  // A reason, when present, decides alone: the fourth row has the right message but the reason
  // ROUTE, and is not a missing task. The message counts only when there is no reason, as in the
  // third row. A body that is not JSON gives false, and so does the right body under a status
  // other than 404.
  struct Case {
    int status;
    const char* body;
    bool not_found;
  } cases[] = {
      {404, R"({"error":{"code":"NOT_FOUND","reason":"TASK_NOT_FOUND"}})", true},
      {404, R"({"error":{"code":"NOT_FOUND","reason":"ROUTE"}})", false},
      {404, R"({"error":{"code":"NOT_FOUND","message":"任务不存在"}})", true},
      {404, R"({"error":{"code":"NOT_FOUND","reason":"ROUTE","message":"任务不存在"}})", false},
      {404, "<html>not found</html>", false},
      {410, R"({"error":{"code":"NOT_FOUND","reason":"TASK_NOT_FOUND"}})", false},
  };
  for (const auto& c : cases) EXPECT_EQ(task_not_found_reply(c.status, c.body), c.not_found) << c.body;
}

TEST_F(AudioTaskTest, CreationRepliesAreReadOrMappedToTheirErrors) {
  // Longer than the 200 characters an excerpt keeps, so the 500 row must show the cut and the
  // dots.
  const std::string long_body(300, 'e');
  // In the second row an error object beside a task id wins even under HTTP 200, so no task may be
  // returned from it.
  struct Case {
    int status;
    std::string body;
    std::string error;  // empty: a task comes back
  } cases[] = {
      {200, R"({"data":{"id":"a9","status":"uploading"},"rerunExpired":true})", ""},
      {200, R"({"data":{"id":"a9"},"error":{"code":"X","message":"不行"}})", "创建转录任务失败: X: 不行"},
      {200, R"({"rerunExpired":false})", "任务创建响应缺少 id"},
      {200, "not json", "解析任务创建响应失败"},
      {429, "{}", "请求过于频繁，服务端暂时没有受理这次转写，请稍后再试"},
      {400, R"({"error":{"code":"BAD"}})", R"(创建转录任务失败 (HTTP 400): {"error":{"code":"BAD"}})"},
      {500, long_body, "创建转录任务失败 (HTTP 500): " + long_body.substr(0, 200) + "..."},
  };
  for (const auto& c : cases) {
    FakeAudioCloud cloud;
    cloud.create = [&](const StubRequest&) { return StubResponse::json(c.body, c.status); };
    auto client = client_for(cloud);
    if (c.error.empty()) {
      auto made = audio_task_create(client, cloud.stub.base_url(), "k", "a.wav", std::nullopt, {"热词"});
      ASSERT_TRUE(made.task);
      EXPECT_EQ(made.task->id, "a9");
      EXPECT_TRUE(made.task->rerun_expired);
      EXPECT_NE(cloud.of("POST", "/v1/tasks").at(0).body.find("热词"), std::string::npos);
      continue;
    }
    std::string got =
        message_of([&] { audio_task_create(client, cloud.stub.base_url(), "k", "a.wav", std::nullopt, {}); });
    // Matches the start of the message only, which leaves room for detail after the expected text,
    // such as what the JSON parser reports.
    EXPECT_EQ(got.rfind(c.error, 0), 0u) << got;
  }
  // A refused idempotency key is an outcome, not an error.
  FakeAudioCloud cloud;
  // Same status as the BAD row above, which throws; the error code is what turns this reply into
  // key_unsupported.
  cloud.create = [](const StubRequest&) {
    return StubResponse::json(R"({"error":{"code":"IDEMPOTENCY_KEY_UNSUPPORTED"}})", 400);
  };
  auto made = audio_task_create(client_for(cloud), cloud.stub.base_url(), "k", "a.wav",
                                AudioTaskKey{std::string(64, 'a'), "idem"}, {});
  EXPECT_TRUE(made.key_unsupported);
  EXPECT_EQ(cloud.of("POST", "/v1/tasks").at(0).headers.at("idempotency-key"), "idem");
}

TEST_F(AudioTaskTest, UploadGoesInChunksAndResyncsAfterALostReply) {
  FakeAudioCloud cloud;
  int patches = 0;
  // The second chunk is stored but its reply says 200: only 204 counts, so
  // the client asks with HEAD and goes on after the stored chunk.
  auto store = cloud.chunk;
  // The fake's own handler, copied beforehand, runs first, so the bytes are stored even when the
  // reply is then swapped.
  cloud.chunk = [&](const StubRequest& r) {
    StubResponse s = store(r);
    return ++patches == 2 ? StubResponse{200, {}, ""} : s;
  };
  AudioTaskTiming timing;
  // Ten bytes in chunks of four go out as 4, 4 and 2.
  timing.chunk_size = 4;
  const std::string bytes = "0123456789";
  auto client = client_for(cloud);
  const std::string address =
      audio_upload_create(client, cloud.stub.base_url(), "k", "a1", file(bytes), "clip.wav");
  EXPECT_EQ(address, cloud.stub.base_url() + "/v1/upload/a1");
  std::vector<uint64_t> seen;
  audio_upload_send(client, "k", address, file(bytes), clock, timing, [&](uint64_t sent, uint64_t total) {
    EXPECT_EQ(total, bytes.size());
    seen.push_back(sent);
  });
  EXPECT_EQ(cloud.received, bytes);
  EXPECT_EQ(patches, 3);  // 0-3, 4-7 (lost reply), 8-9
  EXPECT_EQ(cloud.of("HEAD", "/v1/upload/a1").size(), 1u);
  // There is no 8 in the list: the second chunk's reply was not accepted, and the offset learned
  // through HEAD is not reported as progress. The next accepted chunk brings the total to 10.
  EXPECT_EQ(seen, (std::vector<uint64_t>{4, 10}));
  EXPECT_TRUE(clock.sleeps().empty());  // the first retry does not wait
}

TEST_F(AudioTaskTest, UploadFailuresEndAsTheyShould) {
  AudioTaskTiming timing;
  {
    FakeAudioCloud cloud;
    cloud.chunk = [](const StubRequest&) { return StubResponse{500, {}, ""}; };
    auto client = client_for(cloud);
    std::string got = message_of([&] {
      audio_upload_send(client, "k", cloud.stub.base_url() + "/v1/upload/a1", file("abc"), clock, timing);
    });
    EXPECT_EQ(got, "音频上传重试耗尽，请检查网络后重新运行该命令: 上传分块返回 HTTP 500");
    // One first send and five resends, one for each entry of retry_delays.
    EXPECT_EQ(cloud.of("PATCH", "/v1/upload/").size(), 6u);
    // Five resends but four sleeps, since the first delay is zero and leaves no entry. The clock
    // belongs to the fixture and keeps its list, so this check has to come before other uploads
    // use it.
    EXPECT_EQ(clock.sleeps(), (std::vector<milliseconds>{milliseconds(1000), milliseconds(3000),
                                                         milliseconds(5000), milliseconds(10000)}));
  }
  // Replies that end the upload at once: to the creation, or to a chunk.
  struct Case {
    bool at_creation;
    StubResponse reply;
    std::string error;
  } fatal[] = {
      {false, {204, {}, ""}, "上传响应缺少有效 Upload-Offset，中止以防文件损坏"},
      {false, {204, {{"Upload-Offset", "x1"}}, ""}, "上传响应缺少有效 Upload-Offset，中止以防文件损坏"},
      {false, {403, {}, ""}, "上传被拒绝 (HTTP 403)"},
      {false, {413, {}, ""}, "上传被拒绝 (HTTP 413)"},
      {true, {201, {}, ""}, "上传响应缺少 Location"},
      {true, {201, {{"Location", "v1/upload/a1"}}, ""}, "上传响应 Location 格式异常: v1/upload/a1"},
      {true, {413, {}, "too big"}, "音频文件过大：too big"},
      {true, {503, {}, "later"}, "创建上传失败 (HTTP 503): later"},
  };
  // The conditional picks which handler to replace; the other keeps its default, so a chunk case
  // still gets a working creation first.
  for (const auto& c : fatal) {
    FakeAudioCloud cloud;
    (c.at_creation ? cloud.upload_create : cloud.chunk) = [&](const StubRequest&) { return c.reply; };
    auto client = client_for(cloud);
    EXPECT_EQ(message_of([&] {
                const std::string at =
                    audio_upload_create(client, cloud.stub.base_url(), "k", "a1", file("abc"), "clip.wav");
                audio_upload_send(client, "k", at, file("abc"), clock, timing);
              }),
              c.error);
    // A single PATCH shows that these replies are not retried, unlike the 500 above. A failed
    // creation must send no chunk at all.
    EXPECT_EQ(cloud.of("PATCH", "/v1/upload/").size(), c.at_creation ? 0u : 1u) << c.error;
  }
}

TEST_F(AudioTaskTest, PollOutcomesAndTheirMessages) {
  struct Case {
    // Receives the number of the poll, counted from 1: with n <= 12 failing, exactly twelve
    // failures come before the thirteenth poll succeeds.
    std::function<StubResponse(int)> poll;
    std::string result_or_error;
    bool ok;
  } cases[] = {
      {[](int n) {
         return n < 3 ? StubResponse::json(R"({"data":{"id":"a1","status":"processing"}})")
                      : FakeAudioCloud::completed("[00:00] 好");
       },
       "[00:00] 好", true},
      {[](int) { return StubResponse::json(R"({"data":{"id":"a1","status":"completed","result":{}}})"); },
       "转录已完成但结果未能取回，请联系支持", false},
      {[](int) {
         return StubResponse::json(
             R"({"data":{"id":"a1","status":"failed","error":{"code":"C","message":"坏"}}})");
       },
       "音频转录失败：坏", false},
      {[](int) { return StubResponse::json(R"({"data":{"id":"a1","status":"failed"}})"); }, "音频转录失败",
       false},
      {[](int) { return StubResponse::json(R"({"data":{"id":"a1","status":"cancelled"}})"); }, "任务已取消",
       false},
      {[](int) {
         return StubResponse::json(R"({"error":{"code":"NOT_FOUND","reason":"TASK_NOT_FOUND"}})", 404);
       },
       "转录任务不存在或已被删除（任务 a1）", false},
      // Twelve failures in a row are borne, the thirteenth ends the wait.
      {[](int) { return StubResponse::json("{}", 502); },
       "轮询转录结果持续返回 HTTP 502（任务 a1）。可稍后 `varo tasks resume a1`，重跑会再扣一次", false},
      {[](int n) { return n <= 12 ? StubResponse::json("{}", 502) : FakeAudioCloud::completed("晚到"); },
       "晚到", true},
      // A readable reply starts the count again.
      {[](int n) {
         // Polls 1 to 9 fail, poll 10 is readable, and polls 11 to 22 fail again: twelve in a row,
         // just within the tolerance. Without the restart the count would pass the limit at poll
         // 14. The failures here are HTTP 200 with a body that is not JSON, so an unreadable reply
         // counts like a bad status.
         if (n == 10) return StubResponse::json(R"({"data":{"id":"a1","status":"queued"}})");
         return n <= 22 ? StubResponse::text("<html>", 200) : FakeAudioCloud::completed("再晚");
       },
       "再晚", true},
      {[](int) { return StubResponse::json(R"({"data":{"id":"a1","status":"uploading"}})"); },
       "上传已完成但服务端未开始处理（finalize 可能失败，任务 "
       "a1）。请重新运行该命令；旧任务稍后会被服务端自动清理",
       false},
  };
  for (const auto& c : cases) {
    FakeAudioCloud cloud;
    cloud.poll = c.poll;
    AudioRunRequest rq = run_request(cloud, "uploading");
    std::string got;
    bool ok = true;
    try {
      // Default timing is used, with its five-second interval and 60-second uploading limit; the
      // fake clock keeps the long cases from taking that long.
      got = audio_task_run(client_for(cloud), rq, clock);
    } catch (const Error& e) {
      ok = false;
      got = e.message();
    }
    EXPECT_EQ(ok, c.ok) << got;
    EXPECT_EQ(got, c.result_or_error);
    // Holds for failing rows too: the task starts as "uploading", so the file must have arrived
    // whole before the polls decide the outcome.
    EXPECT_EQ(cloud.received, "RIFFdata");
  }
}

TEST_F(AudioTaskTest, ARecordingTheServiceHasIsNotUploadedAgain) {
  FakeAudioCloud cloud;
  AudioRunRequest rq = run_request(cloud, "completed");
  rq.created_with_key = true;
  EXPECT_EQ(audio_task_run(client_for(cloud), rq, clock), cloud.markdown);
  EXPECT_TRUE(cloud.of("POST", "/v1/upload").empty());
}

TEST_F(AudioTaskTest, AGivenUpUploadIsBackFilledAsFailed) {
  FakeAudioCloud cloud;
  cloud.chunk = [](const StubRequest&) { return StubResponse{401, {}, ""}; };
  AudioRunRequest rq = run_request(cloud, "uploading");
  EXPECT_EQ(message_of([&] { audio_task_run(client_for(cloud), rq, clock); }), "上传被拒绝 (HTTP 401)");
  // This PATCH goes to the task, not to the upload address, and marks it as aborted at the
  // service.
  auto backfill = cloud.of("PATCH", "/v1/tasks/a1");
  ASSERT_EQ(backfill.size(), 1u);
  EXPECT_NE(backfill[0].body.find("UPLOAD_ABORTED"), std::string::npos) << backfill[0].body;
  // No poll may follow a refused upload; the upload's own error is what the caller sees.
  EXPECT_TRUE(cloud.of("GET", "/v1/tasks/").empty());
}

// A poll route that hangs: a stop of the item or of the whole run, or a
// cancel of the attempt, ends the poll in flight while the route still hangs.
TEST_F(AudioTaskTest, AStopEndsAPollInFlight) {
  enum class How { Item, Run, Attempt };
  const std::pair<How, std::string> cases[] = {
      {How::Item, "已停止，这一份没有转完"},
      {How::Run, "已停止，这一份没有转完"},
      {How::Attempt, "这次尝试已取消"},
  };
  for (const auto& [how, expected] : cases) {
    // Two cases expect the same text, so the number of the enum value is added to tell them apart
    // in a failure.
    SCOPED_TRACE(expected + std::to_string(int(how)));
    // Needed per case, not just per test: the input path is the same each time, so a stop from the
    // item case would still apply, and the run case closes the registry.
    cloud_inflight_reset_for_tests();
    // Declared before the fake so that they outlive it, as its handler refers to all three.
    std::mutex mu;
    std::condition_variable cv;
    bool released = false;
    FakeAudioCloud cloud;
    // Answers only when released, or after long enough that a poll which
    // waited for it shows up as answered instead of hanging the test.
    cloud.poll = [&](int) {
      std::unique_lock lk(mu);
      cv.wait_for(lk, seconds(20), [&] { return released; });
      return FakeAudioCloud::completed("太晚的结果");
    };
    // Being declared after the fake, this is destroyed before it, which wakes a handler still
    // waiting before the fake is torn down. The flag is set under the mutex so that the waiting
    // side cannot miss the change.
    struct Release {
      std::mutex& mu;
      std::condition_variable& cv;
      bool& released;
      ~Release() {
        std::lock_guard lk(mu);
        released = true;
        cv.notify_all();
      }
    } release{mu, cv, released};
    AudioRunRequest rq = run_request(cloud, "processing");
    auto token = std::make_shared<CancelToken>();
    // Written by the thread and read only after the join, so it needs no lock.
    std::string got;
    std::thread call([&] {
      // Opened inside the thread so that the token covers the call made there; the test keeps its
      // own reference to cancel it from outside.
      CancelScope scope(token);
      // No time limit of its own: only the stop can end the poll early.
      got = message_of(
          [&] { audio_task_run(cloud_http_client_builder(cloud.stub.base_url()).build(), rq, clock); });
    });
    while (cloud.of("GET", "/v1/tasks/").empty()) std::this_thread::sleep_for(milliseconds(5));
    // The loop above has already seen the GET arrive, so the stop hits a poll in flight and not a
    // run that has yet to start one. An item is stopped by the text of its input path.
    if (how == How::Item) stop_request_key(rq.input.string());
    if (how == How::Run) stop_registry_close();
    if (how == How::Attempt) token->cancel();
    call.join();  // returns while the route still hangs
    EXPECT_EQ(got, expected);
    // A second GET would mean the interrupted poll was taken for a failed one and tried again.
    EXPECT_EQ(cloud.of("GET", "/v1/tasks/").size(), 1u);
    {
      std::lock_guard lk(mu);
      // Still unset, so the handler was not released before the call returned. The 20-second
      // fallback does not set the flag; an answer from it would show as "(no error)" in the
      // message check.
      EXPECT_FALSE(released);
    }
  }
}

}  // namespace
}  // namespace varo
