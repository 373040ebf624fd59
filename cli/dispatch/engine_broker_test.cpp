/*
 * Exercises the broker against a faked engine start, and the model check against a stub HTTP
 * server, comparing the messages users see. The steps of the first test build on each other,
 * because one broker carries its remembered failure through all of them. The second test is a
 * table of model lists and ids, with a new server for each row.
 */
#include "cli/dispatch/engine_broker.h"

#include <gtest/gtest.h>

#include "core/engine/engine_test_env.h"
#include "testing/http_stub.h"

namespace varo::cli {
namespace {
namespace fs = std::filesystem;
using engine::test::EngineEnv;

TEST(EngineBroker, StagesAnswersAndAFailedTakeoverThatStandsForTheRun) {
  EngineEnv env;
  LocalEngineConfig s;
  s.recognize = "local";
  env.local_engine(s);
  // An installed engine that exits at once, started through the seam.
  fs::create_directories(env.root() / "bin");
  platform::write_replace(env.root() / "bin" / "kestrel", "#!/bin/sh\n", 0755);
  platform::FakeClock clock;
  auto& seams = engine::broker_seams();
  seams.clock = &clock;
  int starts = 0;
  // Each start hands out a new made-up process id, and the counter shows how many starts were
  // tried.
  seams.engine_start = [&](const fs::path&) { return 90000 + ++starts; };
  // Reports an exit at the first poll, so the wait ends with the engine never ready.
  seams.exit_poll = [](int) { return std::optional<std::string>("退出码 1"); };
  seams.reap = [](int) {};
  seams.reap_later = [](int) { return true; };
  seams.notice = [](const std::string&) {};

  auto broker = engine_broker_make();
  Cli cli;
  EXPECT_EQ(broker->decide("convert.document", "a.docx", cli), EngineDecision::None);
  std::string first, second;
  try {
    broker->decide("convert.image", "a.png", cli);
  } catch (const Error& e) {
    first = e.message();
  }
  // A PDF shares its group and engine choice with the picture above, so the stored error is thrown
  // again and starts stays at 1.
  try {
    broker->decide("convert.pdf-cloud", "b.pdf", cli);
  } catch (const Error& e) {
    second = e.message();
  }
  EXPECT_EQ(first.rfind("已尝试启动kestrel，但它没能就绪就退出了（退出码 1）。", 0), 0u) << first;
  EXPECT_EQ(second, first);
  EXPECT_EQ(starts, 1);
  // The forced Local choice matches the configured one, so this meets the same stored failure, now
  // returned as text.
  EXPECT_EQ(broker->local_reason(BillingGroup::Scans, false), first);

  // Recordings keep their own mode (prefer-local, nothing found): the cloud.
  EXPECT_EQ(broker->decide("convert.audio", "c.mp3", cli), EngineDecision::Cloud);
  broker->override_set(BillingGroup::Recordings, EngineDecision::Cloud);
  EXPECT_EQ(engine::engine_answer_for(engine::Target::Recordings), engine::Choice::Cloud);
  // The explicit cloud choice does not resolve to the failed Local pair, so the picture gets an
  // answer where it threw before.
  cli.engine = EngineChoice::Cloud;
  EXPECT_EQ(broker->decide("convert.image", "a.png", cli), EngineDecision::Cloud);
}

TEST(EngineBroker, TranscriptionModelIdsAreCheckedAgainstTheEngineList) {
  // The entries cover a category alone, tasks alone, an upper-case category, and a category
  // together with tasks.
  const std::string list = R"({"data":{"models":[
      {"id":"whisper-s","name":"Whisper 小","category":"asr"},
      {"id":"sense","tasks":["asr","vad"]},
      {"id":"paddle","category":"OCR"},
      {"id":"qwen","category":"llm","tasks":["chat"]}]}})";
  // An empty error means the id passes. The row with an object where the model array belongs
  // expects the fetch message, not the one for an empty list.
  struct Case {
    std::string body;
    int status;
    std::string id;
    std::optional<std::string> error;
  } cases[] = {
      {list, 200, "whisper-s", std::nullopt},
      {list, 200, "sense", std::nullopt},
      {list, 200, "paddle",
       "`--asr-model paddle` 不是语音模型（它属于「图片 / 文档识别」）。转录要用语音转写模型，`varo engine "
       "models` 里「语音转写」一栏列着本机可用的。"},
      {list, 200, "Whisper 小",
       "`Whisper 小` 是模型的显示名，`--asr-model` 要填它的 id：`whisper-s`（`varo engine "
       "models` 每行第一列）。"},
      {list, 200, "big",
       "本地引擎（kestrel）里没有语音模型 `big`。可用的有：whisper-s、sense。\n  模型 id 要一字不差，`varo "
       "engine models` 可以查看。"},
      {R"({"models":[{"id":"paddle","category":"ocr"}]})", 200, "big",
       "本地引擎（kestrel）里没有语音模型 `big`，也还没装任何语音模型。请先在kestrel里下载一个语音模型。"},
      {R"({"data":{"models":{}},"models":[]})", 200, "x",
       "没能从本地引擎（kestrel）取到模型清单，无法确认 `--asr-model` 指定的模型是否可用"},
      {"{}", 500, "x", "没能从本地引擎（kestrel）取到模型清单，无法确认 `--asr-model` 指定的模型是否可用"},
  };
  for (const auto& c : cases) {
    // Only the exact target is served. The address below ends in a slash, so a doubled slash in
    // the request would get the 404 and fail the row.
    varo::testing::HttpStub stub([&](const varo::testing::StubRequest& q) {
      return q.target == "/api/models" ? varo::testing::StubResponse::json(c.body, c.status)
                                       : varo::testing::StubResponse::json("{}", 404);
    });
    std::optional<std::string> got;
    try {
      asr_model_check(stub.base_url() + "/", c.id);
    } catch (const Error& e) {
      got = e.message();
    }
    EXPECT_EQ(got, c.error) << c.id;
  }
}

}  // namespace
}  // namespace varo::cli
