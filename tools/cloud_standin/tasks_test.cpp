#include "tools/cloud_standin/tasks.h"

#include <gtest/gtest.h>

#include <memory>
#include <nlohmann/json.hpp>

#include "core/cloud/inflight.h"
#include "core/pdf/cloud_to_file.h"
#include "libs/platform/clock.h"
#include "libs/platform/files.h"
#include "testing/http_stub.h"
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
  varo::CloudRecognitionSettings st{s.stub.base_url(), "vk-standin-1", "quality", "2-3"};
  auto out = varo::cloud_recognize_to_file(input, std::nullopt, st, o);
  std::string md = platform::read_file(out);
  EXPECT_NE(md.find("第 2 页的云端识别文字。"), std::string::npos) << md;
  EXPECT_NE(md.find("第 3 页的云端识别文字。"), std::string::npos);
  EXPECT_NE(md.find("![图](images/standin-figure.png)"), std::string::npos);
  EXPECT_EQ(platform::read_file(dir.path() / "images" / "standin-figure.png").substr(1, 3), "PNG");

  // A completed task keeps its charge: a cancel is refused.
  auto r = s.call("PATCH", "/v1/tasks/task-1", "{}");
  EXPECT_EQ(r.status, 409);
  EXPECT_EQ(json::parse(r.body)["error"]["code"], "TASK_HAS_OUTPUT");

  st.api_key = "vk-unknown";
  EXPECT_THROW(varo::cloud_recognize_to_file(input, std::nullopt, st, o), varo::Error);
}

TEST(StandInTasks, CreationIsIdempotentAndUploadsNeedTheFile) {
  StandIn s;
  std::map<std::string, std::string> h = {{"x-api-key", "vk-standin-1"}, {"idempotency-key", "k1"}};
  std::string body = R"({"type":"pdf-ocr","input":{"filename":"a.pdf","hash":"00"}})";
  auto a = json::parse(s.call("POST", "/v1/tasks", body, h).body);
  auto b = json::parse(s.call("POST", "/v1/tasks", body, h).body);
  EXPECT_EQ(a["data"]["id"], b["data"]["id"]);
  EXPECT_EQ(s.call("POST", "/v1/tasks", R"({"type":"other"})").status, 400);
  EXPECT_EQ(s.call("POST", "/v1/tasks", body, {}).status, 401);
  std::string id = a["data"]["id"];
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
  auto c = s.call("PATCH", "/v1/tasks/" + id, stop);
  EXPECT_EQ(c.status, 200);
  EXPECT_EQ(json::parse(c.body)["data"]["status"], "cancelled");
  auto by_key =
      json::parse(s.call("POST", "/v1/tasks/cancel-by-key", R"({"idempotencyKey":"k2","task_id":"x"})").body);
  EXPECT_EQ(by_key["lookup"], "by_key");
  EXPECT_EQ(by_key["data"]["status"], "cancelled");
  auto unknown =
      json::parse(s.call("POST", "/v1/tasks/cancel-by-key", R"({"idempotencyKey":"k9","task_id":"x"})").body);
  EXPECT_EQ(unknown["tombstoned"], true);
}

}  // namespace
