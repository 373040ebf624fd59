#include "core/engine/abilities.h"

#include <gtest/gtest.h>

#include <thread>

#include "core/engine/engine_test_env.h"
#include "core/engine/policy.h"
#include "tools/kestrel/kestrel_standin.h"

namespace varo::engine {
namespace {
using test::EngineEnv;
using test::error_of;

// An address nothing listens on.
std::string dead_address() {
  kestrel::KestrelStandin gone;
  return gone.url();
}

TEST(AbilityMatrixRead, PlacesAndElementForms) {
  struct Case {
    const char* json;
    std::vector<Ability> expected;
  };
  // An element may be an object or an array in the order ability, available, model, label. A null
  // model reads as absent, an unknown key such as "extra" is ignored, and a "data" object without
  // the array falls through to the top level. An empty array is a valid matrix, not an error.
  const Case cases[] = {
      {R"({"data":{"abilities":[{"ability":"ocr","available":true}]}})", {{"ocr", true, {}, {}}}},
      {R"({"abilities":[{"ability":"chat","available":false,"model":"qwen","label":"对话","extra":1}]})",
       {{"chat", false, "qwen", "对话"}}},
      {R"({"data":{},"abilities":[["asr",true,null,"转写"]]})", {{"asr", true, {}, "转写"}}},
      {R"({"abilities":[]})", {}},
  };
  for (const auto& c : cases) EXPECT_EQ(ability_matrix_read(c.json), c.expected) << c.json;

  // An `abilities` value that is an object counts as a missing array. A missing, repeated or
  // non-boolean "available" spoils the item, and one bad item fails the whole read. Text that is
  // not JSON has its own message.
  const std::pair<const char*, const char*> failures[] = {
      {R"({"data":{"list":[]}})", "本地引擎能力矩阵格式异常（缺 abilities 数组）"},
      {R"({"abilities":{"ability":"ocr"}})", "本地引擎能力矩阵格式异常（缺 abilities 数组）"},
      {R"({"abilities":[{"ability":"ocr"}]})", "本地引擎能力矩阵某项格式异常"},
      {R"({"abilities":[{"ability":"ocr","available":true,"available":false}]})",
       "本地引擎能力矩阵某项格式异常"},
      {R"({"abilities":[{"ability":"ocr","available":"yes"}]})", "本地引擎能力矩阵某项格式异常"},
      {"<html>", "解析本地引擎能力矩阵失败"},
  };
  for (const auto& [json, message] : failures)
    EXPECT_EQ(error_of([&] { ability_matrix_read(json); }), message) << json;
}

TEST(AbilitiesCache, OneRequestPerAddressAndFailuresAreNotKept) {
  EngineEnv env;
  kestrel::KestrelStandin engine;
  engine.set_abilities(R"([{"ability":"ocr","available":true}])");
  // The first request gets a 500 and leaves nothing cached, so the second call asks again and its
  // answer is kept. The third is served from the cache although it lacks the trailing slash, which
  // makes two requests in all.
  engine.fail_abilities(1, 500);
  EXPECT_EQ(error_of([&] { abilities_cached(engine.url()); }), "本地引擎 broker 能力发现返回 500");
  EXPECT_EQ(abilities_cached(engine.url() + "/").size(), 1u);
  EXPECT_EQ(abilities_cached(engine.url()).size(), 1u);
  EXPECT_EQ(engine.requests_to("/api/abilities"), 2u);

  kestrel::KestrelStandin other;
  other.set_abilities(R"([{"ability":"asr","available":true}])");
  // Six threads ask with two trailing slashes. Whether they overlap or arrive late, they must
  // share a single request.
  std::vector<std::thread> askers;
  for (int i = 0; i < 6; ++i) askers.emplace_back([&] { abilities_cached(other.url() + "//"); });
  for (auto& t : askers) t.join();
  EXPECT_EQ(other.requests_to("/api/abilities"), 1u);

  const std::string dead = dead_address();
  EXPECT_EQ(error_of([&] { abilities_cached(dead); }),
            "连接本地引擎 broker 失败（" + dead + "/api/abilities）");
}

struct Decision {
  std::string kind;  // "local", "cloud" or "error"
  std::string text;  // address, notice or message
};
// Only varo's Error is turned into a result; another exception escapes and fails the test. A cloud
// decision without a notice gives an empty text, as the explicit cloud choice expects.
Decision decide(const std::function<EngineDecision()>& fn) {
  try {
    EngineDecision d = fn();
    if (d.local()) return {"local", d.url};
    return {"cloud", d.notice.value_or("")};
  } catch (const Error& e) {
    return {"error", e.message()};
  }
}

TEST(EngineForAbility, MatrixDecidesLocalCloudOrError) {
  EngineEnv env;
  kestrel::KestrelStandin engine;
  engine.set_abilities(
      R"([{"ability":"ocr","available":true},{"ability":"chat","available":false,"model":"qwen"},)"
      R"({"ability":"translate","available":true}])");
  platform::set_env("ORAV_LOCAL_ENGINE_URL", engine.url());
  struct Case {
    const char* ability;
    Choice choice;
    bool custom;
    Decision expected;
  };
  // "tools.translate" is matched with the matrix entry "translate". An ability absent from the
  // matrix ("asr") is treated like one that is listed but unavailable. With no explicit choice, a
  // gap gives a cloud decision with a notice; with Choice::Local the same gap is an error.
  const Case cases[] = {
      {"ocr", Choice::None, false, {"local", engine.url()}},
      {"asr", Choice::None, false, {"cloud", "本地引擎现在做不了「语音转写」（对应模型没装或不能运行）。"}},
      {"tools.summarize",
       Choice::None,
       false,
       {"cloud", "本地引擎现在做不了「摘要」（对应模型没装或不能运行）。"}},
      {"tools.translate", Choice::None, false, {"local", engine.url()}},
      {"tools.translate",
       Choice::None,
       true,
       {"cloud", "本地引擎不支持「翻译」的自定义模板 / 提示词，本机做不了。"}},
      {"asr", Choice::Cloud, false, {"cloud", ""}},
      {"asr",
       Choice::Local,
       false,
       {"error",
        "本地引擎当前没有「语音转写」能力（对应模型未安装或跑不起来）。已用 --engine "
        "local，所以不回落计费云端。请在本地"
        "引擎装好对应模型，或去掉 --engine local 让 varo 自动选路。"}},
      {"tools.translate",
       Choice::Local,
       true,
       {"error",
        "本地引擎暂不支持「翻译」的自定义模板或提示词（本地引擎解析不了模板）。已用 --engine "
        "local，所以不回落计费云端。请去掉自定义模板再用本地，或改用云端。"}},
  };
  for (const auto& c : cases) {
    Decision d = decide([&] { return engine_for_ability(c.ability, c.choice, c.custom); });
    EXPECT_EQ(d.kind, c.expected.kind) << c.ability;
    EXPECT_EQ(d.text, c.expected.text) << c.ability;
  }
  // Eight decisions, one fetch: the matrix is read through the cache.
  EXPECT_EQ(engine.requests_to("/api/abilities"), 1u);
}

TEST(EngineForAbility, AnAnsweredLocalChoiceNeverFallsBack) {
  EngineEnv env;
  kestrel::KestrelStandin engine;
  engine.set_abilities(R"([{"ability":"ocr","available":true}])");
  LocalEngineConfig s;
  // Under "ask" with no recorded answer, the decision throws instead of picking an engine.
  s.transcribe = "ask";
  s.url = engine.url();
  env.local_engine(s);
  EXPECT_EQ(decide([] { return engine_for_ability("asr", Choice::None, false); }).text,
            EngineChoiceRequired{Target::Recordings}.message());
  // Once the answer is recorded, the same call behaves like a forced local choice, so the missing
  // "asr" is an error and not a cloud fallback.
  engine_answer_record(Target::Recordings, Choice::Local);
  EXPECT_EQ(decide([] { return engine_for_ability("asr", Choice::None, false); }).kind, "error");
}

TEST(EngineForAbility, SilentEngineUnderPreferLocalGoesToTheCloud) {
  EngineEnv env;
  const std::string dead = dead_address();
  local_engine_process_url_set(dead, true);
  Decision d = decide([] { return engine_for_ability("ocr", Choice::None, false); });
  EXPECT_EQ(d.kind, "cloud");
  EXPECT_EQ(d.text, "本地引擎这会儿没答上，本机做不了「图片 / 文档识别」。");
  // Forced local, or an address from the environment: the failure is the caller's.
  d = decide([] { return engine_for_ability("ocr", Choice::Local, false); });
  EXPECT_EQ(d.kind, "error");
  EXPECT_EQ(d.text, "连接本地引擎 broker 失败（" + dead + "/api/abilities）");
}

TEST(EngineForAbility, LocalOnlyLibraryRefusesTheCloudFallbackAndSaysWhy) {
  EngineEnv env;
  kestrel::KestrelStandin engine;
  engine.set_abilities(R"([])");
  local_engine_process_url_set(engine.url(), true);
  const auto lib = env.active_library("closed");
  platform::write_replace(lib / ".varo" / "policy.json", R"({"processing":"local_only"})");
  try {
    engine_for_ability("asr", Choice::None, false);
    ADD_FAILURE();
  } catch (const Error& e) {
    EXPECT_EQ(e.code(), "local_only");
    EXPECT_EQ(e.message(),
              "这个库（" + lib.string() +
                  "）设为仅本地处理，这一步要云端转录，已暂停。本地引擎现在做不了「语音转写」（对应模型没装"
                  "或不能运行）。要用云端，先在设置中关闭「仅本地处理」（或 `varo library policy '" +
                  lib.string() + "' --set allow-cloud`）。");
  }
  // The engine this process found on this computer may take the work.
  engine.set_abilities(R"([{"ability":"asr","available":true}])");
  // The empty matrix is still cached under this address; without the clear, the new abilities
  // would go unseen.
  abilities_cache_clear();
  EXPECT_EQ(decide([] { return engine_for_ability("asr", Choice::None, false); }).kind, "local");
}

TEST(PdfRecognitionEngine, ComponentMustLoadForLocalWork) {
  EngineEnv env;
  kestrel::KestrelStandin engine;
  engine.set_abilities(R"([{"ability":"ocr","available":true}])");
  local_engine_process_url_set(engine.url(), true);
  pdf_recognition_usable_override([] { return ComponentState{true, std::nullopt}; });
  EXPECT_EQ(decide([] { return pdf_recognition_engine(Choice::None); }).kind, "local");

  // The recorded reason appears only when local was forced. The fallback to the cloud carries a
  // general notice instead, and a forced choice without a recorded reason gets a fixed text.
  pdf_recognition_usable_override([] { return ComponentState{false, "找不到 libpdfium.so"}; });
  Decision d = decide([] { return pdf_recognition_engine(Choice::None); });
  EXPECT_EQ(d.kind, "cloud");
  EXPECT_EQ(d.text, "这台电脑上 varo 的本机 PDF 识别组件不可用，本机做不了。");
  d = decide([] { return pdf_recognition_engine(Choice::Local); });
  EXPECT_EQ(d.kind, "error");
  EXPECT_EQ(d.text, "找不到 libpdfium.so");
  pdf_recognition_usable_override([] { return ComponentState{false, std::nullopt}; });
  EXPECT_EQ(decide([] { return pdf_recognition_engine(Choice::Local); }).text,
            "本地 PDF 引擎不可用。请改用云端识别（--engine cloud）。");
  // Images need no PDF component.
  EXPECT_EQ(decide([] { return engine_for_ability("ocr", Choice::Local, false); }).kind, "local");
}

}  // namespace
}  // namespace varo::engine
