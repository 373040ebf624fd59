// The compile, review and book routes against a chat endpoint stub, with a
// clock that only records the pauses between attempts.
#include "core/serve/knowledge_routes.h"

#include <gtest/gtest.h>

#include <mutex>
#include <nlohmann/json.hpp>

#include "core/serve/state.h"
#include "libs/platform/clock.h"
#include "testing/http_stub.h"

namespace varo::serve {
namespace {

using nlohmann::json;
using testing::StubRequest;
using testing::StubResponse;

// Builds a chat completion body with one choice. A finish of "length" marks an answer cut off by
// the token limit, and usage = false leaves the usage block out. A reply with the block reports
// 100 prompt and 20 completion tokens.
std::string chat_reply(const std::string& content, const char* finish = "stop", bool usage = true) {
  json j = {
      {"choices", {{{"message", {{"role", "assistant"}, {"content", content}}}, {"finish_reason", finish}}}}};
  if (usage) j["usage"] = {{"prompt_tokens", 100}, {"completion_tokens", 20}};
  return j.dump();
}

// Answers the scripted replies in turn; the last one repeats.
struct Script {
  std::mutex mu;
  std::vector<StubResponse> replies;
  size_t next = 0;
  StubResponse operator()(const StubRequest&) {
    std::lock_guard<std::mutex> lock(mu);
    // next is not reset when a test swaps replies, so the swapped-in lists hold one entry, where
    // any index clamps to 0. With three replies the fourth call gets min(3, 2) = 2. The list must
    // not be empty, because size() - 1 would wrap around.
    const size_t at = std::min(next++, replies.size() - 1);
    return replies[at];
  }
};

// Member order matters here. ai holds a callback into script and state points at clock, so script
// and clock are built before their users and destroyed after them.
struct Fixture {
  Script script;
  testing::HttpStub ai{[this](const StubRequest& q) { return script(q); }};
  platform::FakeClock clock;
  ServiceState state;
  Fixture() {
    // The added slash makes the tests cover an address that ends in one. sent() looks only under
    // /v1/chat/completions, so the two must join to exactly that path.
    state.ai.address = ai.base_url() + "/";
    state.clock = &clock;
  }
  // Dispatches through the router without a socket, so content type and JSON shape are checked as
  // well as the route itself. The state carries over from one post to the next.
  Response post(const std::string& path, const std::string& body,
                const std::string& type = "application/json") {
    Request r;
    r.method = "POST";
    r.path = path;
    r.headers["content-type"] = type;
    r.body = body;
    return router_build().dispatch(r, state);
  }
  // Lists the bodies of the calls since the fixture was made, not since the last post, so tests
  // with several posts compare sizes.
  std::vector<json> sent() const {
    std::vector<json> out;
    for (const auto& q : ai.requests_of("POST", "/v1/chat/completions")) out.push_back(json::parse(q.body));
    return out;
  }
};

// Flattens an error envelope to "CODE message" for one comparison. Parsing with exceptions off
// lets a plain-text refusal come back marked as such instead of throwing.
std::string envelope_error(const Response& r) {
  const json j = json::parse(r.body, nullptr, false);
  if (j.is_discarded() || !j.contains("error")) return "(no envelope) " + r.body;
  return j["error"]["code"].get<std::string>() + " " + j["error"]["message"].get<std::string>();
}

// The 600 characters of text exceed the 500 that the prompt quotes from a chapter.
const std::string kReview = json{{"chapters", {{{"title", "第一章"}, {"content_md", std::string(600, 'x')}}}},
                                 {"cards", {{{"kind", "term"}, {"title", "熵"}, {"content", "ignored"}}}}}
                                .dump();

TEST(ReviewBookRoute, ThreeAttemptsWithRisingTemperatureAndAllTokensCounted) {
  Fixture f;
  const std::string verdict =
      R"({"health":"stale","stale_items":["旧数据"],"conflicts":[{"description":"矛盾","chapters":["一","二"]}],)"
      R"("elapsed_ms":999999,"total_input_tokens":1})";
  // Three ways an answer can go: cut off in mid-object, whole JSON but without health, and a full
  // verdict wrapped in prose and a fence. The first two each cost an attempt, and the third is
  // accepted.
  f.script.replies = {StubResponse::json(chat_reply("{\"health\":", "length")),
                      StubResponse::json(chat_reply(R"({"stale_items":[]})", "stop", false)),
                      StubResponse::json(chat_reply("审查结果：\n```json\n" + verdict + "\n```"))};
  Response r = f.post("/api/review-book", kReview);
  ASSERT_EQ(r.status, 200) << r.body;
  const json d = json::parse(r.body)["data"];
  EXPECT_EQ(d["health"], "stale");
  EXPECT_EQ(d["stale_items"], json({"旧数据"}));
  EXPECT_EQ(d["conflicts"][0]["chapters"], json({"一", "二"}));
  EXPECT_EQ(d["missing_cards"], json::array());
  EXPECT_EQ(d["total_input_tokens"], 200);  // the cut-off and the final answer; the second reported none
  EXPECT_EQ(d["total_output_tokens"], 40);
  // One attempt without a usage block is enough to clear the flag, though the sums keep what the
  // others reported.
  EXPECT_EQ(d["usage_reported"], false);
  // The verdict carries its own elapsed_ms and total_input_tokens; the route's own values must
  // replace them.
  EXPECT_LT(d["elapsed_ms"].get<uint64_t>(), 999999u);
  const auto sent = f.sent();
  ASSERT_EQ(sent.size(), 3u);
  EXPECT_FLOAT_EQ(sent[0]["temperature"].get<float>(), 0.1f);
  EXPECT_FLOAT_EQ(sent[1]["temperature"].get<float>(), 0.25f);
  EXPECT_FLOAT_EQ(sent[2]["temperature"].get<float>(), 0.4f);
  EXPECT_EQ(sent[0]["response_format"]["type"], "json_object");
  EXPECT_EQ(sent[0]["messages"].size(), 1u);
  const std::string prompt = sent[0]["messages"][0]["content"];
  EXPECT_TRUE(prompt.starts_with("你是知识质检员。分析一个知识专题的健康状况。\n\n检查以下维度："));
  // The blank line right after the 500th character proves the cut, and the card line shows the
  // format of kind and title.
  EXPECT_NE(prompt.find("不要有任何前缀、后缀或解释文字。\n\n章节内容：\n## 第一章\n" +
                        std::string(500, 'x') + "\n\n已有卡片：\n- [term] 熵"),
            std::string::npos);
  EXPECT_EQ(prompt.find(std::string(501, 'x')), std::string::npos);
  EXPECT_EQ(prompt.find("上次质检后新增素材"), std::string::npos);
  // Three attempts have two gaps, so no pause follows the last one.
  EXPECT_EQ(f.clock.sleeps(),
            (std::vector<std::chrono::milliseconds>{std::chrono::seconds(5), std::chrono::seconds(5)}));
}

TEST(ReviewBookRoute, FailuresAndRefusals) {
  Fixture f;
  // Prose without any JSON uses up the three attempts, and the caller gets one summary message.
  f.script.replies = {StubResponse::json(chat_reply("我觉得挺好"))};
  EXPECT_EQ(envelope_error(f.post("/api/review-book", kReview)),
            "REVIEW_BOOK_FAILED [curate] review-book 3 次重试后仍失败");
  EXPECT_EQ(f.sent().size(), 3u);
  // A failing endpoint is tried once per attempt (no retries inside).
  f.script.replies = {StubResponse::json("{}", 500)};
  const size_t before = f.sent().size();
  EXPECT_EQ(f.post("/api/review-book", kReview).status, 500);
  EXPECT_EQ(f.sent().size() - before, 3u);

  // From here on each request must be turned down before the endpoint is called; the count is
  // compared again at the end.
  const size_t calls = f.sent().size();
  // An empty chapter list has a valid shape, so it fails with an envelope, whereas the table below
  // covers refusals in plain text.
  EXPECT_EQ(
      envelope_error(f.post("/api/review-book", R"({"chapters":[],"cards":[{"kind":"k","title":"t"}]})")),
      "REVIEW_BOOK_FAILED 章节内容为空");
  struct Case {
    const char* what;
    std::string body, type;
    int status;
    std::string start;
  } cases[] = {
      {"no cards", R"({"chapters":[]})", "application/json", 422,
       "Failed to deserialize the JSON body into the target type: missing field `cards`"},
      {"a key twice", R"({"chapters":[],"chapters":[],"cards":[]})", "application/json", 422,
       "Failed to deserialize the JSON body into the target type: duplicate field `chapters`"},
      {"a chapter without text", R"({"chapters":[{"title":"t"}],"cards":[]})", "application/json", 422,
       "Failed to deserialize the JSON body into the target type: missing field `content_md`"},
      {"plain text", kReview, "text/plain", 415, "Expected request with `Content-Type: application/json`"},
      {"not JSON", "{", "application/json", 400, "Failed to parse the request body as JSON"},
  };
  for (const auto& c : cases) {
    Response r = f.post("/api/review-book", c.body, c.type);
    EXPECT_EQ(r.status, c.status) << c.what;
    EXPECT_TRUE(r.body.starts_with(c.start)) << c.what << ": " << r.body;
  }
  EXPECT_EQ(f.sent().size(), calls);
}

TEST(CompileBookRoute, PromptOneCallAndTheFirstTextThatFits) {
  Fixture f;
  const std::string book =
      R"({"overview":"概述","chapters":[{"title":"一","content_md":"讲 [[熵]]","item_ids":["i1"]}]})";
  // The fenced block reads as JSON but is no book: the braces that follow are.
  f.script.replies = {StubResponse::json(chat_reply("```json\n[1]\n```\n" + book))};
  // No language is given, so the prompt must name zh-CN, and the card's 120 characters must come
  // out as 100.
  const json q = {{"summaries", {{{"item_id", "i1"}, {"title", "热力学"}, {"summary", "讲熵。"}}}},
                  {"cards", {{{"kind", "term"}, {"title", "熵"}, {"content", std::string(120, 'c')}}}},
                  {"relations", {{{"src", "熵"}, {"dst", "能量"}, {"kind", "related_to"}}}},
                  {"title", "物理"}};
  Response r = f.post("/api/compile-book", q.dump());
  ASSERT_EQ(r.status, 200) << r.body;
  const json d = json::parse(r.body)["data"];
  EXPECT_EQ(d["overview"], "概述");
  EXPECT_EQ(d["chapters"][0]["item_ids"], json({"i1"}));
  EXPECT_TRUE(d.contains("elapsed_ms"));
  EXPECT_FALSE(d.contains("input_tokens"));
  const auto sent = f.sent();
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0]["max_tokens"], 4096);
  EXPECT_FLOAT_EQ(sent[0]["temperature"].get<float>(), 0.3f);
  EXPECT_FALSE(sent[0].contains("response_format"));
  const std::string system = sent[0]["messages"][0]["content"];
  EXPECT_NE(system.find("\n6. 语言：zh-CN\n"), std::string::npos);
  EXPECT_EQ(sent[0]["messages"][1]["content"],
            "专题名：物理\n素材摘要：\n- [i1] 热力学：讲熵。\n\n核心卡片：\n- [term/熵] " +
                std::string(100, 'c') + "\n\n关系图：\n- 熵 --[related_to]--> 能量");

  // This chapter lacks content_md. Unlike the review route there is no second attempt: one call,
  // then the failure.
  f.script.replies = {StubResponse::json(chat_reply(R"({"overview":"o","chapters":[{"title":"t"}]})"))};
  EXPECT_EQ(envelope_error(f.post("/api/compile-book", q.dump())), "COMPILE_BOOK_FAILED 专题编译失败");
  EXPECT_EQ(envelope_error(f.post("/api/compile-book", R"({"summaries":[],"cards":[]})")),
            "COMPILE_BOOK_FAILED 素材为空");
  // A relation without dst is refused for its shape even though the material is empty too, so the
  // shape is checked first.
  EXPECT_EQ(f.post("/api/compile-book", R"({"summaries":[],"cards":[],"relations":[{"src":"a","kind":"k"}]})")
                .status,
            422);
  // One call for the good book and one for the misfit; the other two requests made none.
  EXPECT_EQ(f.sent().size(), 2u);
}

TEST(CompileRoute, RequestShapeFailuresAndTheAnswerRecord) {
  Fixture f;
  // 1e39 is above the largest 32-bit float, about 3.4e38, so as a float it is infinity, which the
  // JSON library writes as null.
  f.script.replies = {StubResponse::json(
      chat_reply(R"({"summary":"s","cards":[{"kind":"term","title":"熵","content_json":{"definition":"d"}}],)"
                 R"("relations":[{"src":"熵","dst":"能量","kind":"rel","confidence":1e39},)"
                 R"({"src":"能量","dst":"熵","kind":"rel","confidence":0.8}]})"))};
  const json q = {{"markdown", "熵与能量"},
                  {"card_types", {{{"code", "term"}, {"name_zh", "术语"}}}},
                  {"relation_types", {{{"code", "rel"}, {"label_zh", "相关"}}}},
                  {"system_prompt_template", nullptr}};
  Response r = f.post("/api/compile", q.dump());
  ASSERT_EQ(r.status, 200) << r.body;
  const json d = json::parse(r.body)["data"];
  // Both ends of the relation are linked in the text, although only 熵 has a card.
  EXPECT_EQ(d["markdown"], "[[熵]]与[[能量]]");
  // The answer has no content or reference, and both come back as empty strings.
  EXPECT_EQ(d["cards"][0], json({{"kind", "term"},
                                 {"title", "熵"},
                                 {"content", ""},
                                 {"content_json", {{"definition", "d"}}},
                                 {"reference", ""}}));
  EXPECT_EQ(d["relations"][0]["confidence"], nullptr);  // too large for its 32 bits
  // Searched in the raw body because the digits matter: 0.8 widened from float to double would
  // print as 0.800000011920929.
  EXPECT_NE(r.body.find(R"("confidence":0.8})"), std::string::npos) << r.body;
  EXPECT_EQ(d["input_tokens"], 100);
  EXPECT_EQ(d["usage_reported"], true);

  f.script.replies = {StubResponse::json(chat_reply("无法编译"))};
  EXPECT_EQ(envelope_error(f.post("/api/compile", q.dump())), "COMPILE_FAILED 编译结果解析失败");
  // An empty list passes the shape check and fails later as missing configuration, while a type
  // without its code is refused with 422.
  json empty_types = q;
  empty_types["card_types"] = json::array();
  EXPECT_EQ(envelope_error(f.post("/api/compile", empty_types.dump())), "COMPILE_FAILED 编译配置缺失");
  json no_code = q;
  no_code["card_types"][0].erase("code");
  const Response refused = f.post("/api/compile", no_code.dump());
  EXPECT_EQ(refused.status, 422);
  EXPECT_TRUE(refused.body.starts_with(
      "Failed to deserialize the JSON body into the target type: missing field `code`"))
      << refused.body;
  EXPECT_EQ(f.post("/api/compile", R"({"markdown":"x","card_types":[]})").status, 422);
  EXPECT_EQ(f.post("/api/compile", R"({"markdown":1,"card_types":[],"relation_types":[]})").status, 422);
  // A failing endpoint: the call's own message after its retries.
  f.script.replies = {StubResponse::json("{}", 503)};
  EXPECT_EQ(envelope_error(f.post("/api/compile", q.dump())), "COMPILE_FAILED AI 调用失败");
}

}  // namespace
}  // namespace varo::serve
