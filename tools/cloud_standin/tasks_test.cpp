/*
 * Tests the task endpoints at three levels: direct requests to the service, the client library's
 * calls over a loopback server, and the built program run against that server. Each test makes its
 * own StandIn, so task numbering starts at "task-1" and no task carries over. The direct requests
 * pin down status codes and state changes; the client and program tests check that the resulting
 * markdown holds what was sent.
 */
#include "tools/cloud_standin/tasks.h"

#include <gtest/gtest.h>

#include <memory>
#include <nlohmann/json.hpp>

#include "core/media/cloud_audio.h"
#include "core/pdf/cloud_to_file.h"
#include "core/work/inflight.h"
#include "libs/platform/clock.h"
#include "libs/platform/files.h"
#include "testing/fake_audio_cloud.h"
#include "testing/http_stub.h"
#include "testing/run_varo.h"
#include "tools/cloud_standin/test_standin.h"

namespace {
namespace fs = std::filesystem;
using nlohmann::json;
using varo::testing::HttpStub;
using varo::testing::StubRequest;
using varo::testing::StubResponse;

using standin::testing::StandIn;

TEST(StandInTasks, RecognisesAFileEndToEnd) {
  varo::cloud_inflight_reset_for_tests();
  StandIn s;
  platform::TempDir dir;
  auto input = dir.path() / "scan.pdf";
  platform::write_replace(input, "%PDF-1.4 scan");
  platform::FakeClock clock;
  varo::CloudToFileOptions o;
  o.clock = &clock;
  // The selection "2-3" should come back as one paragraph for page 2 and one for page 3, which
  // shows that it travelled from the settings through the upload into the result.
  varo::CloudRecognitionSettings st{s.stub.base_url(), "vk-standin-1", "quality", "2-3"};
  auto out = varo::cloud_recognize_to_file(input, std::nullopt, st, o);
  std::string md = platform::read_file(out);
  EXPECT_NE(md.find("第 2 页的云端识别文字。"), std::string::npos) << md;
  EXPECT_NE(md.find("第 3 页的云端识别文字。"), std::string::npos);
  EXPECT_NE(md.find("![图](images/standin-figure.png)"), std::string::npos);
  // A PNG file opens with one non-text byte before the letters "PNG", so the comparison starts at
  // index 1.
  EXPECT_EQ(platform::read_file(dir.path() / "images" / "standin-figure.png").substr(1, 3), "PNG");

  // A completed task keeps its charge: a cancel is refused.
  auto r = s.call("PATCH", "/v1/tasks/task-1", "{}");
  EXPECT_EQ(r.status, 409);
  EXPECT_EQ(json::parse(r.body)["error"]["code"], "TASK_HAS_OUTPUT");

  st.api_key = "vk-unknown";
  // The service answers 401 to a key it doesn't know, and the client must turn that into an
  // exception rather than write an output file.
  EXPECT_THROW(varo::cloud_recognize_to_file(input, std::nullopt, st, o), varo::Error);
}

TEST(StandInTasks, CreationIsIdempotentAndUploadsNeedTheFile) {
  StandIn s;
  std::map<std::string, std::string> h = {{"x-api-key", "vk-standin-1"}, {"idempotency-key", "k1"}};
  std::string body = R"({"type":"pdf-ocr","input":{"filename":"a.pdf","hash":"00"}})";
  auto a = json::parse(s.call("POST", "/v1/tasks", body, h).body);
  // Same key and same body as the line before: the second call must find the first task, not
  // create another.
  auto b = json::parse(s.call("POST", "/v1/tasks", body, h).body);
  EXPECT_EQ(a["data"]["id"], b["data"]["id"]);
  EXPECT_EQ(s.call("POST", "/v1/tasks", R"({"type":"other"})").status, 400);
  // The explicit empty map replaces call()'s default headers, so this request has no API key at
  // all.
  EXPECT_EQ(s.call("POST", "/v1/tasks", body, {}).status, 401);
  std::string id = a["data"]["id"];
  // The task id is valid, but there is no multipart body, so the upload is refused. The "pending"
  // check below shows that the refusal didn't move the task on, and that polling alone doesn't
  // either.
  EXPECT_EQ(s.call("POST", "/v1/convert?task_id=" + id + "&mode=quality", "").status, 400);
  auto st = json::parse(s.call("GET", "/v1/tasks/" + id).body);
  EXPECT_EQ(st["data"]["status"], "pending");
  EXPECT_EQ(s.call("GET", "/v1/tasks/nope").status, 404);
}

TEST(StandInTasks, Cancels) {
  StandIn s;
  std::map<std::string, std::string> h = {{"x-api-key", "vk-standin-1"}, {"idempotency-key", "k2"}};
  auto created = json::parse(
      s.call("POST", "/v1/tasks", R"({"type":"pdf-ocr","input":{"filename":"a.pdf","hash":"0"}})", h).body);
  std::string id = created["data"]["id"];
  std::string stop =
      R"({"error":{"code":"USER_STOPPED","message":"已在客户端停止"},"status":"failed","stopRound":1})";
  // The body says "failed", yet the expected state is "cancelled": only a recording takes "failed"
  // from its client, and this task is a document.
  auto c = s.call("PATCH", "/v1/tasks/" + id, stop);
  EXPECT_EQ(c.status, 200);
  EXPECT_EQ(json::parse(c.body)["data"]["status"], "cancelled");
  // The lookup goes by the idempotency key alone; the "task_id" of "x" names no task and is
  // ignored. The task is already cancelled by now, and cancelling it again still succeeds.
  auto by_key =
      json::parse(s.call("POST", "/v1/tasks/cancel-by-key", R"({"idempotencyKey":"k2","task_id":"x"})").body);
  EXPECT_EQ(by_key["lookup"], "by_key");
  EXPECT_EQ(by_key["data"]["status"], "cancelled");
  auto unknown =
      json::parse(s.call("POST", "/v1/tasks/cancel-by-key", R"({"idempotencyKey":"k9","task_id":"x"})").body);
  EXPECT_EQ(unknown["tombstoned"], true);
}

TEST(StandInTasks, TranscribesARecordingUploadedInChunks) {
  varo::cloud_inflight_reset_for_tests();
  StandIn s;
  platform::TempDir dir;
  // 4 + 37 makes 41 bytes, which a chunk size of 16 splits into 16, 16 and 9, so the last chunk is
  // a short one.
  const std::string bytes = "RIFF" + std::string(37, 'w');
  auto input = dir.path() / "会议.wav";
  platform::write_replace(input, bytes);
  platform::FakeClock clock;
  varo::AudioTaskTiming timing;
  timing.chunk_size = 16;  // three chunks
  const std::string md =
      varo::cloud_audio_transcribe(input, {s.stub.base_url(), "vk-standin-1", {}}, clock, timing);
  // rfind with position 0 tests for a prefix. The byte count checked next would differ if a chunk
  // were lost or stored twice.
  EXPECT_EQ(md.rfind("# 转录：会议.wav\n", 0), 0u) << md;
  EXPECT_NE(md.find("（云端转写替身）收到录音「会议.wav」，共 " + std::to_string(bytes.size()) + " 字节。"),
            std::string::npos)
      << md;
}

TEST(StandInTasks, TusUploadKeepsOffsetsHonest) {
  StandIn s;
  auto created = json::parse(
      s.call("POST", "/v1/tasks", R"({"type":"audio-transcribe","input":{"filename":"a.wav"}})").body);
  const std::string id = created["data"]["id"];
  EXPECT_EQ(created["data"]["status"], "uploading");
  std::map<std::string, std::string> h = {{"x-api-key", "vk-standin-1"}, {"tus-resumable", "1.0.0"}};
  auto up = h;
  up["upload-length"] = "6";
  // The metadata below holds this id already encoded in Base64, so the test stops here if
  // numbering ever changes, instead of failing later with a puzzling 404.
  ASSERT_EQ(id, "task-1");
  up["upload-metadata"] = "task_id dGFzay0x,filename YS53YXY=";  // "task-1", "a.wav"
  auto c = s.call("POST", "/v1/upload", "", up);
  ASSERT_EQ(c.status, 201) << c.body;
  const std::string at = c.headers.at("Location");
  auto chunk = [&](const std::string& offset, const std::string& body) {
    auto p = h;
    p["upload-offset"] = offset;
    return s.call("PATCH", at, body, p);
  };
  EXPECT_EQ(chunk("0", "abc").status, 204);
  EXPECT_EQ(chunk("0", "abc").status, 409);   // sent again: refused, nothing doubled
  EXPECT_EQ(chunk("3", "defg").status, 400);  // past the announced length
  // Still 3 after two refusals: neither the repeated chunk nor the one that would have made 3 + 4
  // = 7 bytes left anything behind.
  EXPECT_EQ(s.call("HEAD", at, "", h).headers.at("Upload-Offset"), "3");
  auto last = chunk("3", "def");
  EXPECT_EQ(last.status, 204);
  EXPECT_EQ(last.headers.at("Upload-Offset"), "6");
  // One poll is enough, because the last chunk moved the task to "processing" and the first status
  // request completes it.
  auto polled = json::parse(s.call("GET", "/v1/tasks/" + id).body);
  EXPECT_EQ(polled["data"]["status"], "completed") << polled.dump();
  EXPECT_NE(polled["data"]["result"]["markdown"].get<std::string>().find("共 6 字节"), std::string::npos);
  // Without the account's key the upload is not taken.
  auto stranger = up;
  // The general key check answers before the upload handler runs, hence 401 and not the 404 given
  // for a known key that doesn't own the task.
  stranger["x-api-key"] = "vk-other";
  EXPECT_EQ(s.call("POST", "/v1/upload", "", stranger).status, 401);
}

TEST(StandInTasks, TheProgramConvertsARecordingThroughTheStandIn) {
  StandIn s;
  varo::testing::VaroEnv env;
  env.env["ORAV_TOKEN"] = "vk-standin-1";
  env.env["ORAV_CLOUD_URL"] = s.stub.base_url();
  const std::string wav = varo::testing::silent_wav(2000);
  env.write("standup.wav", wav);
  fs::create_directories(env.work() / "out");
  auto r = env.run({"standup.wav", "--engine", "cloud", "-y", "-o", "out"});
  // An assertion that stops the test, since the output file read next exists only if the run
  // succeeded; the program's error text is shown on failure.
  ASSERT_EQ(r.exit_code, 0) << r.err;
  const std::string md = platform::read_file(env.work() / "out" / "standup.md");
  EXPECT_EQ(md.rfind("---\n", 0), 0u) << md;
  EXPECT_NE(md.find("duration: \"00:02\""), std::string::npos) << md;
  // The count must equal the size of the file on disk, so the recording has to arrive whole, with
  // no bytes added or dropped on the way.
  EXPECT_NE(md.find("（云端转写替身）收到录音「standup.wav」，共 " + std::to_string(wav.size()) + " 字节。"),
            std::string::npos)
      << md;
}

}  // namespace
