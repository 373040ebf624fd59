// The curation route of the local service, against a chat endpoint stub.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "core/serve/router.h"
#include "core/serve/state.h"
#include "testing/http_stub.h"

namespace varo::serve {
namespace {

using nlohmann::json;

std::string chat_reply(const std::string& content) {
  return json{
      {"choices", {{{"message", {{"role", "assistant"}, {"content", content}}}, {"finish_reason", "stop"}}}},
      {"usage", {{"prompt_tokens", 3}, {"completion_tokens", 2}}}}
      .dump();
}

TEST(CurateRoute, RunsThePhasesThroughTheEndpoint) {
  testing::HttpStub ai([](const testing::StubRequest& q) {
    const std::string prompt = json::parse(q.body)["messages"].back()["content"];
    std::string answer;
    if (prompt.starts_with("你是专题分类专家")) {
      answer = R"({"recommended_style": "manual", "reason": "步骤多"})";
    } else if (prompt.find("正在为以下专题策展章节结构") != std::string::npos) {
      answer =
          R"({"core_value": "可执行", "chapters": [{"number": 1, "title": "先做一件事", "source_essays": [1]}]})";
    } else if (prompt.starts_with("你是策展人，请为以下知识专题撰写引言")) {
      answer = "```json\n{\"intro\": \"## 为什么\\n引言。\"}\n```";
    } else if (prompt.starts_with("你是金句猎手")) {
      answer = R"({"golden_sentences": [{"text": "先做再想。", "source": "《甲》"}]})";
    } else {
      answer = "好的：" +
               json{{"title", "先做一件事"}, {"content", "## 第一步\n做。\n\n### 速查清单\n- [ ] 做"}}.dump();
    }
    return testing::StubResponse::json(chat_reply(answer));
  });
  ServiceState state;
  state.ai.address = ai.base_url() + "/";
  Request r;
  r.method = "POST";
  r.path = "/api/curate-full";
  r.headers["content-type"] = "application/json";
  r.body =
      json{{"book", {{"title", "行动手册"}, {"subtitle", ""}}},
           {"candidates", {{{"index", 1}, {"title", "甲"}, {"date", "2024-01-01"}, {"raw", "先做再想。"}}}},
           {"prompts", json::object()},
           {"style_rules",
            {{"manual",
              {{"name", "手册"},
               {"curator_role", "实用编辑"},
               {"reader_pain", "不知从何下手"},
               {"reader_aid", "清单"},
               {"structure_rules", "按步骤"}}}}}}
          .dump();
  Response res = router_build().dispatch(r, state);
  ASSERT_EQ(res.status, 200) << res.body;
  const json data = json::parse(res.body)["data"];
  EXPECT_EQ(data["style_code"], "manual");
  EXPECT_EQ(data["intro"], "### 为什么\n引言。");
  ASSERT_EQ(data["chapters"].size(), 1u);
  EXPECT_EQ(data["chapters"][0]["content"], "### 第一步\n做。\n\n- [ ] 做");
  EXPECT_EQ(data["golden_sentences"][0]["text"], "先做再想。");
  EXPECT_EQ(data["total_input_tokens"], 15);
  EXPECT_EQ(ai.requests_of("POST", "/v1/chat/completions").size(), 5u);

  r.body = R"({"book": {"title": "x"}})";
  EXPECT_EQ(router_build().dispatch(r, state).status, 422);
}

}  // namespace
}  // namespace varo::serve
