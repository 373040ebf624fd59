// The hot-word extraction task against a loopback service: the request it
// sends, its answers and failures, the file it writes, and the checks that
// keep anything from being sent.
#include "core/aitext/hotwords_extract.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "core/engine/engine_test_env.h"
#include "core/error/error.h"
#include "core/tasks/registry.h"
#include "libs/platform/files.h"
#include "testing/http_stub.h"

namespace varo::aitext {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using varo::testing::HttpStub;
using varo::testing::StubRequest;
using varo::testing::StubResponse;

// A loopback service whose answer a test can replace between requests: the handler reads the
// member through this each time. For that reason the object must stay where it was built, and
// answer is declared before stub so that it outlives it.
struct Service {
  StubResponse answer = StubResponse::json(R"({"data":{"entities":[["张三","人名"],["杭州","地名"]]}})");
  HttpStub stub{[this](const StubRequest&) { return answer; }};
  CloudCredentials creds() const { return {stub.base_url(), "vk-test"}; }
};

// Returns the full text of an Error, with the outer context in front, or "no error" when fn
// succeeds. Other exception types pass through and fail the test.
std::string failure_of(const std::function<void()>& fn) {
  try {
    fn();
  } catch (const Error& e) {
    return e.alternate();
  }
  return "no error";
}

// Walks one document through four runs: reported only, saved, saved again, and saved with an
// answer that lacks entities.
TEST(HotwordsExtract, SendsTheTextOnceAndReportsTheEntities) {
  engine::test::EngineEnv env;
  Service s;
  const fs::path doc = env.root() / "doc.md";
  platform::write_replace(doc, "张三在杭州。\n");
  std::vector<std::string> progress;
  // {7, false} is top_k 7 without saving, hence no path in the result and the short progress
  // message.
  auto r = hotwords_extract_task(
      doc, {7, false}, s.creds(),
      [&](const std::string& kind, const std::string& m) { progress.push_back(kind + ":" + m); });
  EXPECT_EQ(r.count, 2u);
  EXPECT_EQ(json::parse(r.entities_json), json::parse(R"([["张三","人名"],["杭州","地名"]])"));
  EXPECT_FALSE(r.path);
  EXPECT_EQ(progress, (std::vector<std::string>{"hotwords:2 个实体"}));
  const auto sent = s.stub.requests_of("POST", "/v1/hotwords/extract");
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].headers.at("x-api-key"), "vk-test");
  // Compared as parsed JSON, so the order of the keys doesn't matter.
  EXPECT_EQ(json::parse(sent[0].body), (json{{"text", "张三在杭州。\n"}, {"top_k", 7}, {"mode", "llm"}}));

  // Saved: pretty JSON beside the input; a taken name gets the next free one.
  auto saved = hotwords_extract_task(doc, {7, true}, s.creds());
  ASSERT_TRUE(saved.path);
  EXPECT_EQ(saved.path->filename(), "doc_hotwords.json");
  const std::string text = platform::read_file(*saved.path);
  EXPECT_EQ(text, json::parse(r.entities_json).dump(2));
  EXPECT_EQ(saved.bytes, text.size());
  auto again = hotwords_extract_task(doc, {7, true}, s.creds());
  EXPECT_EQ(again.path->filename(), "doc_hotwords_1.json");
  // The second save must leave the first file as it was.
  EXPECT_EQ(platform::read_file(*saved.path), text);

  // An answer without entities: 0, and a saved file holding null.
  s.answer = StubResponse::json(R"({"data":{}})");
  auto none = hotwords_extract_task(doc, {7, true}, s.creds());
  EXPECT_EQ(none.count, 0u);
  EXPECT_EQ(platform::read_file(*none.path), "null");
}

// Errors after a request come first, then the refusals before one; the request count taken in
// between proves that the latter stay offline.
TEST(HotwordsExtract, FailuresAndRefusals) {
  engine::test::EngineEnv env;
  Service s;
  const fs::path doc = env.root() / "doc.md";
  platform::write_replace(doc, "正文。\n");
  const fs::path blank = env.root() / "blank.md";
  // Spaces, tabs and line feeds alone count as empty.
  platform::write_replace(blank, "\n  \n\t\n");
  const struct {
    StubResponse answer;
    std::string starts;
  } cases[] = {
      {StubResponse::json(R"({"error":"x"})", 500), "hotwords 提取失败: HTTP 500"},
      {StubResponse::json("<html>", 200), "解析响应 JSON 失败"},
  };
  for (const auto& c : cases) {
    s.answer = c.answer;
    // Only the start is compared, since a wrapped parse error goes on with the JSON library's own
    // message.
    EXPECT_EQ(failure_of([&] { hotwords_extract_task(doc, {}, s.creds()); }).rfind(c.starts, 0), 0u)
        << c.starts;
  }
  // A 401 reads as the account's problem, not as a failed extraction.
  s.answer = StubResponse::json(R"({"code":401,"msg":"invalid key"})", 401);
  const std::string signed_out = failure_of([&] { hotwords_extract_task(doc, {}, s.creds()); });
  EXPECT_EQ(signed_out.find("HTTP 401"), std::string::npos) << signed_out;
  EXPECT_NE(signed_out, "no error");
  // The number of requests so far; it has to be unchanged at the end.
  const size_t asked = s.stub.requests().size();

  // Nothing is sent for an empty file (not even the policy is asked), without
  // credentials, or from a library that keeps its content local.
  EXPECT_EQ(failure_of([&] { hotwords_extract_task(blank, {}, std::nullopt); }),
            "hotwords: 文件为空 " + blank.string());
  EXPECT_NE(
      failure_of([&] { hotwords_extract_task(doc, {}, std::nullopt); }).find("tools.hotwords 需要 AI 凭据"),
      std::string::npos);
  env.active_library("open");
  // The input lies in this local-only library while another one is set active. The refusal has to
  // name the folder of the library that holds the file.
  const fs::path closed = env.library("closed", R"({"processing":"local_only"})");
  platform::write_replace(closed / "a.md", "内容。\n");
  EXPECT_NE(failure_of([&] { hotwords_extract_task(closed / "a.md", {}, s.creds()); }).find(closed.string()),
            std::string::npos);
  EXPECT_EQ(s.stub.requests().size(), asked);
}

// Goes through the registry and the pipeline, so it covers the conversion of string options and
// the types of the artifacts as well.
TEST(HotwordsExtract, TheRegisteredTaskCarriesTheEntitiesAsJson) {
  engine::test::EngineEnv env;
  Service s;
  // The executor takes no credentials from its caller; these variables lead its own lookup to the
  // stub.
  platform::set_env("ORAV_CLOUD_URL", s.stub.base_url());
  platform::set_env("ORAV_TOKEN", "vk-test");
  hotwords_task_install();
  const fs::path doc = env.root() / "doc.md";
  platform::write_replace(doc, "张三。\n");
  TaskContext ctx;
  ctx.task = find_task(task_registry_shared(), "tools.hotwords");
  ASSERT_TRUE(ctx.task);
  ctx.input = doc.string();
  ctx.options = {{"top_k", "3"}, {"save", "true"}};
  TaskOutput out = pipeline_run(pipeline_default_stages(), ctx);
  // Cleared right after the run, ahead of the checks on its output, because a failing ASSERT
  // leaves the test at once and would carry the variables into later tests.
  platform::unset_env("ORAV_CLOUD_URL");
  platform::unset_env("ORAV_TOKEN");
  const Artifact* j = out.find(Artifact::Kind::Json);
  ASSERT_NE(j, nullptr);
  // any_cast needs the exact stored type: a std::string for the Json artifact, a path for the File
  // one. Another type would throw.
  EXPECT_EQ(json::parse(std::any_cast<std::string>(j->value)).size(), 2u);
  const Artifact* f = out.find(Artifact::Kind::File);
  ASSERT_NE(f, nullptr);
  EXPECT_EQ(std::any_cast<fs::path>(f->value).filename(), "doc_hotwords.json");
  // The option "3" must reach the service as a number.
  EXPECT_EQ(json::parse(s.stub.requests()[0].body)["top_k"], 3);
}

}  // namespace
}  // namespace varo::aitext
