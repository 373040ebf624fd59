/*
 * Runs the chat calls against a local HTTP stub and checks the request sent, the answer or error
 * returned, and the waits in between. Most tests that can sleep pass a FakeClock, which records
 * the waits so the retry schedule can be compared exactly. The refusal mapping is tested on plain
 * status and body pairs, without any request.
 */
#include "core/ai/llm.h"

#include <gtest/gtest.h>

#include <atomic>
#include <nlohmann/json.hpp>

#include "libs/platform/clock.h"
#include "libs/platform/env.h"
#include "testing/http_stub.h"

namespace varo {
namespace {
using nlohmann::json;
using testing::HttpStub;
using testing::StubRequest;
using testing::StubResponse;
using namespace std::chrono;

// Builds a reply with one choice. nlohmann::json turns a brace list of string-keyed pairs into an
// object, so the extra braces around the choice make the one-element array. Passing nullptr as
// usage gives a JSON null, which the reader treats as no usage.
std::string answer(const std::string& text,
                   json usage = {{"prompt_tokens", 10}, {"completion_tokens", 5}, {"total_tokens", 15}},
                   const char* finish = "stop") {
  return json{{"choices", {{{"message", {{"content", text}}}, {"finish_reason", finish}}}}, {"usage", usage}}
      .dump();
}

LlmTarget direct(const HttpStub& stub) {
  LlmTarget t;
  t.base_url = stub.base_url();
  t.credential = "k";
  return t;
}

// A direct target plus what a gateway call requires: the flag, a purpose and a job. The job bytes
// are all distinct, so a swapped byte would show in the printed identifier.
LlmTarget gateway(const HttpStub& stub) {
  LlmTarget t = direct(stub);
  t.is_gateway = true;
  t.purpose = Purpose::Translate;
  t.job = std::array<uint8_t, 16>{0x12, 0x34, 0x56, 0x78, 0x9a, 0xbc, 0xde, 0xf0,
                                  0x01, 0x23, 0x45, 0x67, 0x89, 0xab, 0xcd, 0xef};
  return t;
}

TEST(LlmChat, DirectRequestShapeAndAnswer) {
  HttpStub stub([](const StubRequest&) { return StubResponse::json(answer("你好")); });
  platform::FakeClock clock;
  LlmAnswer a = llm_chat(direct(stub), {}, "", "hi", true, {&clock, {}});
  EXPECT_EQ(a.text, "你好");
  EXPECT_EQ(a.usage, (UsageTotals{10, 5, 0, true}));
  auto reqs = stub.requests();
  ASSERT_EQ(reqs.size(), 1u);
  EXPECT_EQ(reqs[0].target, "/v1/chat/completions");
  EXPECT_EQ(reqs[0].headers["authorization"], "Bearer k");
  EXPECT_EQ(reqs[0].headers.count("x-varo-purpose"), 0u);
  json body = json::parse(reqs[0].body);
  EXPECT_EQ(body["messages"].size(), 1u);  // empty system prompt: only the user message
  EXPECT_EQ(body["model"], "qwen3.5");
  EXPECT_EQ(body["response_format"]["type"], "json_object");
  // The field is present and false for a direct target, whereas the gateway test below expects it
  // to be absent.
  EXPECT_EQ(body["enable_thinking"], false);
}

TEST(LlmChat, TextThatIsNotUtf8IsSentWithTheBadBytesReplaced) {
  HttpStub stub([](const StubRequest&) { return StubResponse::json(answer("ok")); });
  platform::FakeClock clock;
  // 0xE9 is "é" in Latin-1 but an incomplete sequence in UTF-8. It must arrive as U+FFFD, the
  // bytes EF BF BD. The space after the escape also ends it, as a hexadecimal escape takes every
  // hex digit that follows.
  LlmAnswer a = llm_chat(direct(stub), {}, "", "caf\xe9 au lait", false, {&clock, {}});
  EXPECT_EQ(a.text, "ok");
  auto reqs = stub.requests();
  ASSERT_EQ(reqs.size(), 1u);
  EXPECT_EQ(json::parse(reqs[0].body)["messages"][0]["content"], "caf\xef\xbf\xbd au lait");
}

// Each 500 is retried, so the default three resends make four sends, with the 2, 4 and 8 second
// waits between them and none after the last.
TEST(LlmChat, DirectServerErrorsRetryOnTheSchedule) {
  std::atomic<int> calls{0};
  HttpStub stub([&](const StubRequest&) {
    ++calls;
    return StubResponse::text("boom", 500);
  });
  platform::FakeClock clock;
  try {
    llm_chat(direct(stub), {}, "s", "u", false, {&clock, {}});
    FAIL();
  } catch (const Error& e) {
    EXPECT_EQ(e.message(), "AI 调用失败");
    ASSERT_NE(e.find<LlmCallFailed>(), nullptr);
  }
  EXPECT_EQ(calls.load(), 4);
  EXPECT_EQ(clock.sleeps(), (std::vector<milliseconds>{seconds(2), seconds(4), seconds(8)}));
}

TEST(LlmChat, DirectRefusalsAndRateLimits) {
  struct Case {
    int status;
    std::map<std::string, std::string> headers;
    std::string body;
    std::string message;
    int sends;
    std::vector<milliseconds> sleeps;
  };
  // A 401 is final after one send. Retry-After 45 is above the 30-second limit, so the call gives
  // up without sleeping. Retry-After 0 is raised to 1 second and repeated until the three resends
  // are used. The quota reply has no Retry-After and ends like any other 4xx, with the general
  // message instead of the busy one.
  const Case cases[] = {
      {401, {}, "no", "AI 调用失败", 1, {}},
      {429, {{"Retry-After", "45"}}, "busy", "AI 服务繁忙，请稍后再试", 1, {}},
      {429,
       {{"Retry-After", "0"}},
       "busy",
       "AI 服务繁忙，请稍后再试",
       4,
       {seconds(1), seconds(1), seconds(1)}},
      {429, {}, R"({"error":{"code":"quota"}})", "AI 调用失败", 1, {}},
  };
  for (const auto& c : cases) {
    std::atomic<int> calls{0};
    HttpStub stub([&](const StubRequest&) {
      ++calls;
      StubResponse r = StubResponse::text(c.body, c.status);
      for (auto& [k, v] : c.headers) r.headers[k] = v;
      return r;
    });
    platform::FakeClock clock;
    try {
      llm_chat(direct(stub), {}, "s", "u", false, {&clock, {}});
      ADD_FAILURE() << c.status;
    } catch (const Error& e) {
      EXPECT_EQ(e.message(), c.message) << c.status << c.body;
    }
    EXPECT_EQ(calls.load(), c.sends) << c.status << c.body;
    EXPECT_EQ(clock.sleeps(), c.sleeps) << c.status << c.body;
  }
}

TEST(LlmChat, UsageAndEmptyAnswers) {
  struct Case {
    std::string body;
    std::optional<std::string> error;
    bool reported;
    bool truncated;
  };
  // In the first case the total leaves 900 output tokens against a limit of 4*50=200, so the usage
  // is discarded. In the second it leaves 50 against 4*(20+10)=120, so it is kept. For the cases
  // that expect an error, the two flags are not compared.
  const Case cases[] = {
      {answer("x", {{"prompt_tokens", 100}, {"completion_tokens", 50}, {"total_tokens", 1000}}), std::nullopt,
       false, false},
      {answer("x", {{"prompt_tokens", 100},
                    {"completion_tokens", 20},
                    {"total_tokens", 150},
                    {"completion_tokens_details", {{"reasoning_tokens", 10}}}}),
       std::nullopt, true, false},
      {answer("x", nullptr, "length"), std::nullopt, false, true},
      {R"({"choices":[]})", "LLM 返回空内容（choices 为空）", false, false},
      {answer("   "), "LLM 返回空内容（content 为空）", true, false},
      {"not json", "解析 LLM 响应失败", false, false},
  };
  for (const auto& c : cases) {
    HttpStub stub([&](const StubRequest&) { return StubResponse::json(c.body); });
    try {
      // No clock is passed, so the system clock applies; none of these replies leads to a retry,
      // so nothing really sleeps.
      LlmAnswer a = llm_chat(direct(stub), {}, "", "u", false);
      EXPECT_FALSE(c.error) << c.body;
      EXPECT_EQ(a.usage.usage_reported, c.reported) << c.body;
      EXPECT_EQ(a.truncated, c.truncated) << c.body;
    } catch (const Error& e) {
      // ASSERT leaves the test here on an unexpected error, before the empty optional would be
      // dereferenced below.
      ASSERT_TRUE(c.error) << e.alternate();
      EXPECT_EQ(e.message(), *c.error);
    }
  }
}

TEST(LlmGateway, HeadersAndMissingPurpose) {
  HttpStub stub([](const StubRequest&) { return StubResponse::json(answer("ok")); });
  // The variable is read while the request headers are built, so it has to be set before the call.
  // It is process-wide, and is removed afterwards to keep it out of the other tests.
  platform::set_env("ORAV_DESKTOP_VERSION", "1.2.3-beta");
  LlmAnswer a = llm_chat(gateway(stub), {}, "s", "u", false);
  platform::unset_env("ORAV_DESKTOP_VERSION");
  EXPECT_EQ(a.text, "ok");
  auto r = stub.requests().at(0);
  EXPECT_EQ(r.target, "/v1/ai/chat/completions");
  EXPECT_EQ(r.headers["x-varo-purpose"], "translate");
  EXPECT_EQ(r.headers["x-varo-job"], "12345678-9abc-def0-0123-456789abcdef");
  EXPECT_EQ(r.headers["x-varo-capabilities"], "ai_gateway");
  EXPECT_NE(r.headers["user-agent"].find("; desktop/1.2.3-beta)"), std::string::npos);
  EXPECT_FALSE(json::parse(r.body).contains("enable_thinking"));

  LlmTarget no_job = gateway(stub);
  no_job.job.reset();
  try {
    llm_chat(no_job, {}, "s", "u", false);
    FAIL();
  } catch (const Error& e) {
    EXPECT_EQ(e.message(), "AI 网关调用缺用途或单号");
  }
  // Still one request, which shows that the call without a job was refused before it reached the
  // network.
  EXPECT_EQ(stub.requests().size(), 1u);
}

TEST(LlmGateway, RefusalMapping) {
  struct Case {
    int status;
    std::string body;
    std::string message;
    std::optional<std::string> code;
    bool clean;
  };
  // The gateway's own message wins when it is not empty, except for INPUT_TOO_LARGE, which keeps
  // its fixed text. The three 401 bodies differ only in shape: code with msg is a rejected
  // credential, an empty body a refused service, and an error object with an unknown code an
  // unclassified reply that is not clean. The last row pairs a known code with the wrong status,
  // so it matches nothing.
  const Case cases[] = {
      {503, R"({"error":{"code":"BILLING_UNAVAILABLE","message":"维护中"}})", "维护中", std::nullopt, true},
      {503, R"({"error":{"code":"BILLING_UNAVAILABLE","message":""}})", "AI 服务暂时忙，请稍后再试",
       std::nullopt, true},
      {413, R"({"error":{"code":"INPUT_TOO_LARGE","message":"x"}})", "这次交给 AI 的内容太长，请分成几段再试",
       std::nullopt, true},
      {400, "<html>", "AI 调用失败", std::nullopt, false},
      {401, R"({"code":401,"msg":"expired"})", "Token 无效或已过期，请重新登录: varo auth", "auth", true},
      {401, "", "服务暂时拒绝了这次请求（HTTP 401），请稍后再试", std::nullopt, true},
      {401, R"({"error":{"code":"X"}})", "AI 调用失败", std::nullopt, false},
      {503, R"({"error":{"code":"RATE_LIMITED"}})", "AI 调用失败", std::nullopt, false},
  };
  for (const auto& c : cases) {
    Error e = gateway_reply_error(c.status, c.body);
    EXPECT_EQ(e.message(), c.message) << c.status << c.body;
    EXPECT_EQ(e.code(), c.code) << c.status << c.body;
    EXPECT_EQ(gateway_refused_cleanly(e), c.clean) << c.status << c.body;
  }
  Error rl = gateway_reply_error(429, R"({"error":{"code":"RATE_LIMITED","retry_after_ms":2500}})");
  EXPECT_EQ(rl.find<AiGatewayRejected>()->retry_after, milliseconds(2500));
  EXPECT_EQ(rl.code(), "rate_limited");
  std::string long_msg(500, 'a');
  // The line break lies inside the part that is kept, so one string checks both the replacement by
  // a space and the cut from 500 to 300 characters.
  long_msg[10] = '\n';
  std::string s = sanitize_reply_text(long_msg);
  std::string want(300, 'a');
  want[10] = ' ';
  want.append("…");
  EXPECT_EQ(s, want);
}

// The first reply is a 429 and the second an answer. The single recorded sleep must equal the 2500
// ms named in the body, not a value from the backoff list.
TEST(LlmGateway, RateLimitWaitsThenAnswers) {
  std::atomic<int> calls{0};
  HttpStub stub([&](const StubRequest&) {
    if (++calls == 1)
      return StubResponse::json(R"({"error":{"code":"RATE_LIMITED","retry_after_ms":2500}})", 429);
    return StubResponse::json(answer("好"));
  });
  platform::FakeClock clock;
  LlmAnswer a = llm_chat(gateway(stub), {}, "s", "u", false, {&clock, {}});
  EXPECT_EQ(a.text, "好");
  EXPECT_EQ(clock.sleeps(), (std::vector<milliseconds>{milliseconds(2500)}));
}

}  // namespace
}  // namespace varo
