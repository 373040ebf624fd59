#include "tools/cloud_standin/service.h"

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <nlohmann/json.hpp>
#include <thread>

#include "core/account/sign_in.h"
#include "core/ai/llm.h"
#include "core/config/config_file.h"
#include "libs/platform/clock.h"
#include "libs/platform/env.h"
#include "libs/platform/files.h"
#include "libs/platform/process.h"
#include "libs/platform/process_ctl.h"
#include "testing/http_stub.h"
#include "testing/run_varo.h"
#include "tools/cloud_standin/test_standin.h"

namespace {
namespace fs = std::filesystem;
using varo::testing::HttpStub;
using varo::testing::StubRequest;
using varo::testing::StubResponse;

using standin::testing::StandIn;

class StandInTest : public ::testing::Test {
 protected:
  void SetUp() override { varo_env("ORAV_ROOT", dir.path().string()); }
  void TearDown() override { platform::unset_env("ORAV_ROOT"); }
  static void varo_env(const char* k, const std::string& v) { platform::set_env(k, v); }
  platform::TempDir dir;
};

TEST_F(StandInTest, DeviceSignInStoresAKeyThatTheGatewayAccepts) {
  StandIn s;
  platform::FakeClock clock;
  std::string shown;
  auto who = varo::device_sign_in(
      s.stub.base_url(), [&](const varo::DeviceCode& c) { shown = c.user_code; }, &clock);
  EXPECT_EQ(who.name, "本机用户");
  EXPECT_FALSE(shown.empty());
  varo::AppConfig c = varo::app_config_load();
  ASSERT_TRUE(c.auth.access_token);
  EXPECT_EQ(c.auth.key_id, who.key_id);
  ASSERT_TRUE(c.auth.expires_at && c.auth.last_rotated_at);
  EXPECT_EQ(*c.auth.expires_at - *c.auth.last_rotated_at, 7'776'000);

  varo::LlmTarget t;
  t.base_url = s.stub.base_url();
  t.credential = *c.auth.access_token;
  t.key_header = true;
  t.is_gateway = true;
  t.purpose = varo::Purpose::Summarize;
  t.job = std::array<uint8_t, 16>{};
  varo::LlmAnswer a = varo::llm_chat(t, {}, "总结", "原文", false);
  EXPECT_EQ(a.text, "原文");
  ASSERT_TRUE(a.charge);
  t.credential = "vk-other";
  EXPECT_THROW(varo::llm_chat(t, {}, "总结", "原文", false), varo::Error);
}

TEST_F(StandInTest, GatewayScriptedRefusalsAndRateLimits) {
  StandIn s;
  varo::LlmTarget t;
  t.base_url = s.stub.base_url() + "/";
  t.credential = "vk-standin-1";
  t.key_header = true;
  t.is_gateway = true;
  t.purpose = varo::Purpose::Improve;
  t.job = std::array<uint8_t, 16>{};
  platform::FakeClock clock;
  varo::LlmAnswer a = varo::llm_chat(t, {}, "", "standin-rate-limit:2 原文", false, {&clock, {}});
  EXPECT_EQ(a.text, "standin-rate-limit:2 原文");
  EXPECT_EQ(clock.sleeps(),
            (std::vector<std::chrono::milliseconds>{std::chrono::seconds(1), std::chrono::seconds(1)}));
  struct Case {
    const char* text;
    varo::AiGatewayRejected::Kind kind;
    size_t sends;
  };
  const Case cases[] = {
      {"standin-refuse:INPUT_TOO_LARGE x", varo::AiGatewayRejected::Kind::InputTooLarge, 1},
      {"standin-refuse:AI_GATEWAY_DISABLED x", varo::AiGatewayRejected::Kind::Disabled, 1},
      {"standin-refuse:LLM_FAILED x", varo::AiGatewayRejected::Kind::LlmFailed, 3},
  };
  for (const auto& c : cases) {
    size_t before = s.stub.requests().size();
    try {
      varo::llm_chat(t, {}, "", c.text, false, {&clock, {}});
      ADD_FAILURE() << c.text;
    } catch (const varo::Error& e) {
      auto* rej = e.find<varo::AiGatewayRejected>();
      ASSERT_NE(rej, nullptr) << e.alternate();
      EXPECT_EQ(rej->kind, c.kind) << c.text;
    }
    EXPECT_EQ(s.stub.requests().size() - before, c.sends) << c.text;
  }
}

TEST_F(StandInTest, RejectsUnknownSessionsAndDeletedKeys) {
  StandIn s;
  auto r = s.service->handle({"POST", "/auth/api-key/create", {{"authorization", "Bearer nope"}}, "{}"});
  EXPECT_EQ(r.status, 401);
  s.service->handle({"POST", "/auth/api-key/delete", {{"x-api-key", "vk-standin-9"}}, "{}"});
  EXPECT_EQ(s.service->handle({"GET", "/v1/me", {{"x-api-key", "vk-standin-9"}}, ""}).status, 401);
  EXPECT_EQ(s.service->handle({"GET", "/v1/me", {{"x-api-key", "vk-standin-8"}}, ""}).status, 200);
  EXPECT_EQ(s.service->handle({"GET", "/nowhere", {}, ""}).status, 404);
}

// The real program, started the way scripts/varo starts it.
TEST(StandInProgram, SignInAgainstTheRunningProgram) {
  platform::TempDir dir;
  fs::path build = varo::testing::varo_program().parent_path().parent_path();
  fs::path port_file = dir.path() / "port";
  int pid = platform::spawn_detached(
      {(build / "tools" / "varo_cloud_standin").string(), "--port-file", port_file.string()});
  std::string port;
  for (int i = 0; i < 500 && port.empty(); ++i) {
    std::error_code ec;
    if (fs::exists(port_file, ec)) port = platform::read_file(port_file);
    if (port.empty()) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  ASSERT_FALSE(port.empty());
  while (!port.empty() && port.back() == '\n') port.pop_back();
  std::map<std::string, std::string> env = {{"HOME", dir.path().string()},
                                            {"ORAV_ROOT", (dir.path() / "root").string()},
                                            {"ORAV_CLOUD_URL", "http://127.0.0.1:" + port}};
  fs::path tool = build / "tools" / "varo_local_sign_in";
  auto check = varo::testing::run_process({tool.string(), "--check"}, env);
  EXPECT_EQ(check.exit_code, 3) << check.err;
  auto r = varo::testing::run_process({tool.string()}, env);
  EXPECT_EQ(r.exit_code, 0) << r.err;
  EXPECT_NE(r.err.find("已登录：本机用户"), std::string::npos) << r.err;
  EXPECT_EQ(varo::testing::run_process({tool.string(), "--check"}, env).exit_code, 0);
  platform::terminate_process(pid);
}

}  // namespace

namespace {

// The gateway charges a call once: the same request inside the same job is
// settled as a replay, another job or another text is charged again.
TEST(StandInGateway, ARequestAnsweredInItsJobIsAReplay) {
  standin::Service s("http://standin.invalid");
  const std::string body = R"({"messages":[{"role":"user","content":"一段"}]})";
  auto chat = [&](const std::string& job, const std::string& b) {
    return s.handle({"POST",
                     "/v1/ai/chat/completions",
                     {{"x-api-key", "vk-standin-1"}, {"x-varo-purpose", "translate"}, {"x-varo-job", job}},
                     b});
  };
  struct Step {
    std::string job, body;
    bool replay;
  } steps[] = {{"j1", body, false},
               {"j1", body, true},
               {"j2", body, false},
               {"j1", R"({"messages":[{"role":"user","content":"另一段"}]})", false}};
  uint64_t charged = 0;
  for (const auto& st : steps) {
    auto r = chat(st.job, st.body);
    ASSERT_EQ(r.status, 200) << r.body;
    const auto x = nlohmann::json::parse(r.body)["xvaro"];
    EXPECT_EQ(x["replay"], st.replay) << st.job << st.body;
    if (st.replay) {
      EXPECT_EQ(x["charged_mc"], 0);
    }
    if (!st.replay) charged += x["charged_mc"].get<uint64_t>();
  }
  EXPECT_EQ(s.charged_calls(), 3u);
  EXPECT_EQ(s.replays(), 1u);
  EXPECT_EQ(s.charged_mc(), charged);
  auto quota =
      nlohmann::json::parse(s.handle({"GET", "/v1/quota", {{"x-api-key", "vk-standin-1"}}, ""}).body);
  EXPECT_EQ(quota["points"]["usedMc"], charged);
}

// The proofreading endpoint takes one image data URL and the page text after
// the prompt; anything else is a bad request.
TEST(StandInGateway, ProofreadingWantsAnImageAndThePageText) {
  standin::Service s("http://standin.invalid");
  auto body = [](const std::string& url, const std::string& text) {
    return nlohmann::json{
        {"messages",
         {{{"role", "user"},
           {"content",
            {{{"type", "image_url"}, {"image_url", {{"url", url}}}}, {{"type", "text"}, {"text", text}}}}}}}}
        .dump();
  };
  struct Case {
    std::string url, text;
    int status;
    std::string answer;
  } cases[] = {
      {"data:image/png;base64,UE5H", "提示\n\n---\n\n己经识別", 200, "已经识别"},
      {"data:image/webp;base64,UE5HMQ==", "提示\n\n---\n\n没有错", 200, "没有错"},
      {"data:image/gif;base64,UE5H", "提示\n\n---\n\n字", 400, ""},
      {"data:image/png;base64,U", "提示\n\n---\n\n字", 400, ""},
      {"https://example.invalid/p.png", "提示\n\n---\n\n字", 400, ""},
      {"data:image/png;base64,UE5H", "没有分隔的字", 400, ""},
  };
  for (const auto& c : cases) {
    auto r = s.handle({"POST", "/v1/chat/completions", {}, body(c.url, c.text)});
    EXPECT_EQ(r.status, c.status) << c.url << " " << c.text;
    if (c.status == 200) {
      EXPECT_EQ(nlohmann::json::parse(r.body)["choices"][0]["message"]["content"], c.answer) << c.text;
    }
  }
  EXPECT_EQ(s.proofread_pages(), 2u);
}

}  // namespace
