// The convert command's engine broker, seen through the built program: which
// inputs go to the metered cloud (they are skipped under --paid=skip), which
// run on the local engine, and which stop before anything is sent.
#include <gtest/gtest.h>

#include <regex>
#include <sstream>

#include "testing/run_varo.h"
#include "tools/kestrel/kestrel_standin.h"

namespace {
namespace fs = std::filesystem;
using varo::testing::VaroEnv;

// A 1×1 PNG and an MP3 header: enough for the inputs to be recognised.
const std::string kPng(
    "\x89PNG\r\n\x1a\n\0\0\0\rIHDR\0\0\0\x01\0\0\0\x01\x08\x02\0\0\0\x90wS\xde\0\0\0\x0cIDATx\x9c"
    "c\xf8\xff\xff?\0\x05\xfe\x02\xfe\xa7\x35\x81\x84\0\0\0\0IEND\xae\x42\x60\x82",
    69);
const std::string kMp3 = "ID3\x03\0\0\0\0\0\0" + std::string(64, 'x');

// The inputs the run listed as skipped because they would be billed.
std::vector<std::string> paid_skipped(std::string err) {
  err = std::regex_replace(err, std::regex("\x1b\\[[0-9;]*m"), "");
  std::vector<std::string> out;
  const size_t head = err.find("按 --paid=skip 跳过了");
  if (head == std::string::npos) return out;
  std::istringstream lines(err.substr(err.find('\n', head) + 1));
  for (std::string line; std::getline(lines, line) && line.rfind("  · ", 0) == 0;)
    out.push_back(line.substr(std::string("  · ").size()));
  return out;
}

TEST(EngineBrokerEndToEnd, InputsGoWhereTheEngineChoiceSends) {
  varo::kestrel::KestrelStandin engine;
  engine.set_abilities(R"([{"ability":"ocr","available":true},{"ability":"asr","available":false}])");
  struct Case {
    const char* name;
    bool engine_env;
    std::vector<std::string> extra;
    std::vector<std::string> billed;
    std::vector<std::string> in_err;
  };
  const Case cases[] = {
      {"nothing configured: the cloud", false, {}, {"a.png", "b.mp3"}, {}},
      {"local engine with recognition only",
       true,
       {},
       {"b.mp3"},
       {"本地引擎现在做不了「语音转写」（对应模型没装或不能运行）。"}},
      {"forced local stops what the engine lacks",
       true,
       {"--engine", "local"},
       {},
       {"b.mp3 — 本地引擎当前没有「语音转写」能力（对应模型未安装或跑不起来）。已用 --engine "
        "local，所以不回落计费云端。"}},
  };
  for (const auto& c : cases) {
    VaroEnv env;
    env.env["ORAV_TOKEN"] = "test-token";
    if (c.engine_env) env.env["ORAV_LOCAL_ENGINE_URL"] = engine.url();
    env.write("a.png", kPng);
    env.write("b.mp3", kMp3);
    std::vector<std::string> args = {"a.png", "b.mp3", "--paid=skip"};
    args.insert(args.end(), c.extra.begin(), c.extra.end());
    auto r = env.run(args, std::nullopt, env.work());
    EXPECT_EQ(paid_skipped(r.err), c.billed) << c.name << "\n" << r.err;
    for (const auto& text : c.in_err)
      EXPECT_NE(r.err.find(text), std::string::npos) << c.name << "\n" << r.err;
  }
}

TEST(EngineBrokerEndToEnd, LocalOnlyLibraryKeepsItsInputsFromTheCloud) {
  VaroEnv env;
  env.env["ORAV_TOKEN"] = "test-token";
  env.write("lib/.varo/library.json", "{}");
  env.write("lib/.varo/policy.json", R"({"format":1,"processing":"local_only"})");
  env.write("lib/a.png", kPng);
  auto r = env.run({"lib/a.png", "--paid=skip"}, std::nullopt, env.work());
  EXPECT_TRUE(paid_skipped(r.err).empty()) << r.err;
  EXPECT_NE(r.err.find("设为仅本地处理，这一步要云端识别，已暂停。"), std::string::npos) << r.err;
  EXPECT_NE(r.err.find("--set allow-cloud"), std::string::npos) << r.err;
}

}  // namespace
