// `varo engine`, run as the built program against the local engine stand-in
// on loopback: the stored choice per kind of work, the engine's state, its
// models, and what is listed.
#include <gtest/gtest.h>

#include <fstream>
#include <nlohmann/json.hpp>
#include <regex>
#include <sstream>

#include "cli/commands/engine_command.h"
#include "testing/http_stub.h"
#include "testing/run_varo.h"
#include "tools/kestrel/kestrel_standin.h"

namespace {
namespace fs = std::filesystem;
using json = nlohmann::json;
using varo::testing::VaroEnv;

// Removes colour sequences, so checks can match text that spans a colour change:
// "\x1b[1;32mok\x1b[0m" becomes "ok". Only sequences ending in m are matched.
std::string plain(const std::string& s) { return std::regex_replace(s, std::regex("\x1b\\[[0-9;]*m"), ""); }

// Asks in a fresh run of the program, so the answer shows what earlier runs stored. A failed exit
// is recorded with its error text, and parsing still goes ahead.
json status_of(const VaroEnv& env) {
  auto r = env.run({"engine", "status", "--json"});
  EXPECT_EQ(r.exit_code, 0) << r.err;
  return json::parse(r.out);
}

// The stored `[local_engine]` section, read from the profile's config.toml.
std::string config_text(const VaroEnv& env) {
  // Searching below the root keeps the tests free of the profile's folder layout. The first
  // config.toml met is returned, which presumes that an environment holds one.
  for (const auto& e : fs::recursive_directory_iterator(env.root()))
    if (e.path().filename() == "config.toml") {
      std::ifstream in(e.path());
      std::stringstream ss;
      ss << in.rdbuf();
      return ss.str();
    }
  // No file gives an empty text, on which a check that something is absent also passes. Check the
  // exit code of the writing run first, as UseKeyAndAddress does.
  return {};
}

// Writes the file through which the program discovers a running engine and its key. A second call
// for the same environment replaces the first, which ModelsAreGroupedByCategory uses to switch to
// a refused key.
void handshake(const VaroEnv& env, const std::string& url, const std::string& key, bool lan = false) {
  env.write("../home/.kestrel/endpoint.json",
            json{{"schema", 1}, {"base_url", url}, {"api_key", key}, {"pid", 0}, {"expose_lan", lan}}.dump());
}

TEST(EngineCommand, UseStoresTheChoicePerKindOfWork) {
  struct Case {
    const char* name;
    std::vector<std::vector<std::string>> runs;  // earlier runs, then the one checked
    json expect;                                 // members of `status --json` after
    int exit_code = 0;
  };
  // A group with no choice of its own follows the default: after plain `cloud`, recognize reads
  // "cloud" while recognize_set is false. That is why choosing kestrel for ai has to pin both
  // groups. With nothing stored they read "prefer-local", and without the pin they would change
  // along with the new default. Each expect lists just the members that matter to its case.
  const Case cases[] = {
      {"ask without --for sets both groups, not the default",
       {{"cloud", "--for", "ai"}, {"ask"}},
       {{"default", "cloud"}, {"recognize", "ask"}, {"transcribe", "ask"}, {"recognize_set", true}}},
      {"cloud without --for clears the groups",
       {{"ask"}, {"cloud"}},
       {{"default", "cloud"}, {"recognize", "cloud"}, {"recognize_set", false}, {"transcribe_set", false}}},
      {"kestrel for ai pins the groups to what they did before",
       {{"kestrel", "--for", "ai", "--no-start"}},
       {{"default", "kestrel"},
        {"recognize", "prefer-local"},
        {"transcribe", "prefer-local"},
        {"recognize_set", true},
        {"transcribe_set", true}}},
      {"scan only",
       {{"cloud", "--for", "scan"}},
       {{"default", nullptr}, {"recognize", "cloud"}, {"transcribe", "prefer-local"}}},
      {"the old word local works as kestrel",
       {{"local", "--no-start"}},
       {{"default", "kestrel"}, {"recognize", "kestrel"}, {"recognize_set", false}}},
      {"prefer-local for ai is refused and writes nothing",
       {{"prefer-local", "--for", "ai"}},
       {{"default", nullptr}, {"recognize_set", false}},
       1},
  };
  for (const auto& c : cases) {
    // A new environment per case keeps stored choices from leaking into the next one. Within a
    // case the runs share it, so the later ones build on the earlier.
    VaroEnv env;
    varo::testing::RunResult last;
    for (const auto& run : c.runs) {
      std::vector<std::string> args = {"engine", "use"};
      args.insert(args.end(), run.begin(), run.end());
      last = env.run(args);
    }
    // Only success against failure is compared, and only for the last run. A failure in an earlier
    // run would show up in the status members instead.
    EXPECT_EQ(last.exit_code != 0, c.exit_code != 0) << c.name << "\n" << last.err;
    // The status is read after a refused run too, which is how the last case shows that nothing
    // was written.
    const json s = status_of(env);
    // Each key named in expect has to exist in the status object, because operator[] on a const
    // json does not add missing members.
    for (const auto& [k, v] : c.expect.items()) EXPECT_EQ(s[k], v) << c.name << ": " << k << "\n" << s.dump();
  }
}

// The steps share one environment and build on each other: the refused keys and the final JSON
// both rely on the default still being "kestrel" from the first run.
TEST(EngineCommand, UseKeyAndAddress) {
  VaroEnv env;
  auto r = env.run(
      {"engine", "use", "kestrel", "--key", " sk-123 ", "--url", "http://localhost:9/", "--no-start"});
  ASSERT_EQ(r.exit_code, 0) << r.err;
  EXPECT_NE(r.out.find("kestrel密钥：已记下。"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("引擎端点：http://localhost:9/（已指定）"), std::string::npos) << r.out;
  // The file is compared as text, so the blanks around the equals sign and the double quotes are
  // part of what is checked. The key was given as " sk-123 " and must be stored without its outer
  // blanks.
  std::string cfg = config_text(env);
  EXPECT_NE(cfg.find("engine_key = \"sk-123\""), std::string::npos) << cfg;
  EXPECT_NE(cfg.find("engine_url = \"http://localhost:9/\""), std::string::npos) << cfg;

  // Keys with blanks or Chinese fail before anything is written.
  for (const std::string bad : {"a b", "密钥"}) {
    // The refused run asks for cloud while kestrel is stored, so a choice written before the key
    // check would be visible in the status below.
    r = env.run({"engine", "use", "cloud", "--key", bad});
    EXPECT_NE(r.exit_code, 0) << bad;
    EXPECT_NE(r.err.find("密钥只能含英文字母、数字和符号"), std::string::npos) << r.err;
    EXPECT_EQ(status_of(env)["default"], "kestrel") << bad;
  }
  // "none" clears the key; --auto clears the address and says so.
  r = env.run({"engine", "use", "kestrel", "--key", "none", "--auto", "--no-start"});
  ASSERT_EQ(r.exit_code, 0) << r.err;
  EXPECT_NE(r.out.find("已清掉，改回自动读取"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("已清除原手动指定的本地引擎地址"), std::string::npos) << r.out;
  cfg = config_text(env);
  // Clearing must drop the entries themselves: an entry left behind with an empty value would
  // still contain the name and fail here.
  EXPECT_EQ(cfg.find("engine_key"), std::string::npos) << cfg;
  EXPECT_EQ(cfg.find("engine_url"), std::string::npos) << cfg;

  // --json: human lines on standard error, one object on standard output.
  r = env.run({"engine", "use", "cloud", "--for", "audio", "--json"});
  ASSERT_EQ(r.exit_code, 0) << r.err;
  // The whole object is compared, so a member added to this output has to be added here as well.
  // The default stays "kestrel" because `--for audio` touches one group only.
  EXPECT_EQ(json::parse(r.out),
            (json{{"default", "kestrel"}, {"for", "audio"}, {"set", "cloud"}, {"warning", nullptr}}));
  EXPECT_NE(plain(r.err).find("已将录音的引擎设为云端（按用量计费）。"), std::string::npos) << r.err;
}

TEST(EngineCommand, StatusWithUnreadableConfiguration) {
  VaroEnv env;
  // This run is here to create config.toml, since the loop below overwrites only a file that
  // already exists.
  ASSERT_EQ(env.run({"engine", "use", "cloud"}).exit_code, 0);
  for (const auto& e : fs::recursive_directory_iterator(env.root()))
    if (e.path().filename() == "config.toml") std::ofstream(e.path()) << "[local_engine\nbroken = ";
  // status_of expects exit code 0, so a configuration that cannot be parsed must be reported
  // inside the status and not end the command.
  const json s = status_of(env);
  EXPECT_TRUE(s["config_error"].is_string()) << s.dump();
  EXPECT_TRUE(s["recognize"].is_null());
  EXPECT_TRUE(s["transcribe"].is_null());
  EXPECT_TRUE(s["default"].is_null());

  // An unknown stored word is named as the configuration error.
  VaroEnv env2;
  env2.run({"engine", "use", "cloud"});
  for (const auto& e : fs::recursive_directory_iterator(env2.root()))
    if (e.path().filename() == "config.toml")
      std::ofstream(e.path()) << "[local_engine]\nrecognize = \"maybe\"\n";
  const json s2 = status_of(env2);
  ASSERT_TRUE(s2["config_error"].is_string()) << s2.dump();
  EXPECT_NE(s2["config_error"].get<std::string>().find("maybe"), std::string::npos);
  EXPECT_TRUE(s2["recognize"].is_null());
  // One bad word blanks its own group and leaves the other readable. The value is "prefer-local"
  // and not "cloud" because the overwrite also removed the default stored by the first run.
  EXPECT_EQ(s2["transcribe"], "prefer-local");
}

TEST(EngineCommand, CheckTellsTheEngineState) {
  varo::kestrel::KestrelStandin engine;
  engine.set_key("right-key");
  struct Case {
    const char* name;
    std::optional<std::string> key;  // handshake key; none: no handshake
    const char* state;
    const char* line;
  };
  // The JSON state is coarser than the human line: a refused key is plain "disconnected" there,
  // and only the text names the key as the reason.
  const Case cases[] = {
      {"answering engine", "right-key", "connected", "本地引擎：已连接"},
      {"engine refuses the key", "wrong-key", "disconnected", "kestrel不认这把密钥"},
      {"nothing installed", std::nullopt, "missing", "没装kestrel"},
  };
  for (const auto& c : cases) {
    VaroEnv env;
    if (c.key) handshake(env, engine.url(), *c.key);
    auto r = env.run({"engine", "check", "kestrel", "--json"});
    // The command succeeds in all three states, since finding no engine is a valid answer to a
    // check. Scripts have to read the state, not the exit code.
    ASSERT_EQ(r.exit_code, 0) << c.name << r.err;
    EXPECT_EQ(json::parse(r.out), (json{{"engine", "kestrel"}, {"state", c.state}})) << c.name;
    r = env.run({"engine", "check", "kestrel"});
    EXPECT_EQ(r.exit_code, 0);
    EXPECT_NE(plain(r.out).find(c.line), std::string::npos) << c.name << "\n" << r.out;
  }
}

TEST(EngineCommand, CheckCloudReadsTheReadinessAnswer) {
  // The stub is built inside the loop because its answer captures status by reference. An answer
  // of 503 still means that the server was reached, yet it must count as disconnected.
  for (int status : {200, 503}) {
    varo::testing::HttpStub cloud([&](const varo::testing::StubRequest& q) {
      if (q.target == "/health/ready") return varo::testing::StubResponse::json("{}", status);
      return varo::testing::StubResponse::text("no", 404);
    });
    VaroEnv env;
    env.env["ORAV_CLOUD_URL"] = cloud.base_url();
    auto r = env.run({"engine", "check", "cloud", "--json"});
    ASSERT_EQ(r.exit_code, 0) << r.err;
    EXPECT_EQ(json::parse(r.out)["state"], status == 200 ? "connected" : "disconnected");
    // Exactly one request is allowed, so a 503 must not be retried.
    EXPECT_EQ(cloud.requests_of("GET", "/health/ready").size(), 1u);
  }
}

TEST(EngineCommand, ModelsAreGroupedByCategory) {
  varo::kestrel::KestrelStandin engine;
  engine.set_key("k1");
  // The four models cover the ways a line is built: "whisper-s" shows id and name, "ocr-1" shows
  // its id once because the name is the same, "qwen" has no name, and "misc" has no category and
  // so falls under "其它".
  engine.set_models(
      R"([{"id":"whisper-s","name":"Whisper S","category":"asr"},{"id":"ocr-1","name":"ocr-1","category":"OCR"},)"
      R"({"id":"qwen","tasks":["chat"],"category":"llm"},{"id":"misc"}])");
  VaroEnv env;
  handshake(env, engine.url(), "k1");
  auto r = env.run({"engine", "models"});
  ASSERT_EQ(r.exit_code, 0) << r.err;
  const std::string out = plain(r.out);
  // Groups in byte order of the category: "OCR" < "asr" < "llm" < "其它".
  const size_t ocr = out.find("识别（OCR）\n  ocr-1\n"),
               asr = out.find("语音转写（ASR）\n  whisper-s  Whisper S\n"),
               llm = out.find("文本生成（LLM）\n  qwen\n"), other = out.find("其它\n  misc\n");
  // These have to be assertions that end the test: npos is the largest size_t, so the order checks
  // below would mean nothing for a group that was not found.
  ASSERT_NE(ocr, std::string::npos) << out;
  ASSERT_NE(asr, std::string::npos) << out;
  ASSERT_NE(llm, std::string::npos) << out;
  ASSERT_NE(other, std::string::npos) << out;
  EXPECT_LT(ocr, asr);
  EXPECT_LT(asr, llm);
  EXPECT_LT(llm, other);
  EXPECT_NE(out.find("转写用法："), std::string::npos) << out;
  // "OCR" is not the task "ocr": no recognition hint.
  EXPECT_EQ(out.find("识别用法："), std::string::npos) << out;

  // No models installed; a refused key; no engine at all.
  engine.set_models("[]");
  r = env.run({"engine", "models"});
  EXPECT_NE(r.out.find("还没有装模型"), std::string::npos) << r.out;
  handshake(env, engine.url(), "k2");
  r = env.run({"engine", "models"});
  EXPECT_NE(r.exit_code, 0);
  EXPECT_NE(r.err.find("kestrel不认这把密钥"), std::string::npos) << r.err;
  VaroEnv none;
  r = none.run({"engine", "models"});
  EXPECT_NE(r.exit_code, 0);
  EXPECT_NE(r.err.find("没连上本地引擎（kestrel）"), std::string::npos) << r.err;
}

TEST(EngineCommand, ModelListForms) {
  struct Case {
    const char* name;
    std::string body;
    const char* shown;  // in standard output, or none when the command fails
    const char* error;
  };
  // The first three cases fix the lookup order. /data/models decides as soon as it is present,
  // even as the number 5 beside a usable "models" list. Only without it are "models" or a "data"
  // array taken. A case sets either shown or error, and a null shown means that the command must
  // fail.
  const Case cases[] = {
      {"models without /data/models", R"({"models":[{"id":"m-1"}]})", "  m-1\n", nullptr},
      {"data as the list", R"({"data":[{"id":"m-2","category":"asr"}]})", "  m-2\n", nullptr},
      {"/data/models that is not a list wins", R"({"data":{"models":5},"models":[{"id":"m"}]})", nullptr,
       "模型列表格式异常（缺 models / data 数组）"},
      {"an element without id", R"({"models":[{"name":"x"}]})", nullptr, "模型列表某项格式异常（缺 id？）"},
      {"not JSON", "<html>", nullptr, "解析模型列表失败"},
  };
  for (const auto& c : cases) {
    varo::testing::HttpStub engine([&](const varo::testing::StubRequest& q) {
      if (q.target == "/v1/models") return varo::testing::StubResponse::json(c.body);
      return varo::testing::StubResponse::text("no", 404);
    });
    VaroEnv env;
    handshake(env, engine.base_url(), "k");
    auto r = env.run({"engine", "models"});
    if (c.shown) {
      EXPECT_EQ(r.exit_code, 0) << c.name << "\n" << r.err;
      EXPECT_NE(plain(r.out).find(c.shown), std::string::npos) << c.name << "\n" << r.out;
    } else {
      EXPECT_NE(r.exit_code, 0) << c.name;
      EXPECT_NE(r.err.find(c.error), std::string::npos) << c.name << "\n" << r.err;
    }
    // This must hold before back() is called below, which needs a non-empty list. It also proves
    // that the failing cases failed on the body and not for lack of a request.
    ASSERT_FALSE(engine.requests_of("GET", "/v1/models").empty());
    // The key from the handshake file has to arrive as a bearer token. The stub's header is looked
    // up by its lower-case name.
    EXPECT_EQ(engine.requests_of("GET", "/v1/models").back().headers.at("authorization"), "Bearer k")
        << c.name;
  }
}

TEST(EngineCommand, ListShowsWhereEnginesWereFound) {
  VaroEnv env;
  auto r = env.run({"engine", "list"});
  ASSERT_EQ(r.exit_code, 0) << r.err;
  EXPECT_NE(r.out.find("（未连上）"), std::string::npos) << r.out;
  // The test starts no server on either address, so the list is checked for where each engine was
  // found, not for whether it answers.
  handshake(env, "http://127.0.0.1:11999", "k", true);
  env.env["ORAV_LOCAL_ENGINE_URL"] = "http://127.0.0.1:3099";
  r = env.run({"engine", "list"});
  const std::string out = plain(r.out);
  // Matching across the line break ties the note to its engine. The LAN remark comes from
  // expose_lan in the handshake.
  EXPECT_NE(out.find("· kestrel（kestrel）· http://127.0.0.1:11999\n    自动发现 · 允许局域网设备访问"),
            std::string::npos)
      << out;
  EXPECT_NE(
      out.find("· 手动指定的本地引擎 · http://127.0.0.1:3099\n    来源：环境变量 ORAV_LOCAL_ENGINE_URL"),
      std::string::npos)
      << out;
  EXPECT_EQ(out.find("（未连上）"), std::string::npos) << out;
}

TEST(EngineCommand, StartAndStatusThroughAGivenBroker) {
  varo::kestrel::KestrelStandin broker;
  // One ability is available and one is not, so the status must show both outcomes: translation
  // runs locally and names "mt-1", while the summary goes to the cloud.
  broker.set_abilities(
      R"([{"ability":"translate","available":true,"model":"mt-1"},{"ability":"chat","available":false}])");
  VaroEnv env;
  env.env["ORAV_LOCAL_ENGINE_URL"] = broker.url();
  auto r = env.run({"engine", "start", "--json"});
  ASSERT_EQ(r.exit_code, 0) << r.err;
  EXPECT_EQ(json::parse(r.out), (json{{"engine", "kestrel"}, {"state", "connected"}, {"warning", nullptr}}));
  r = env.run({"engine", "status"});
  const std::string out = plain(r.out);
  EXPECT_NE(out.find("本地引擎：" + broker.url() + "（已连上）"), std::string::npos) << out;
  EXPECT_NE(out.find("  翻译：本地（mt-1），不消耗云端点数"), std::string::npos) << out;
  EXPECT_NE(out.find("  摘要：云端（按千字计费；本地暂无对应模型）"), std::string::npos) << out;
  EXPECT_NE(out.find("已连上，但还没有可用的语音模型"), std::string::npos) << out;

  // An address given by hand that does not answer is only "disconnected".
  VaroEnv dead;
  dead.env["ORAV_LOCAL_ENGINE_URL"] = "http://127.0.0.1:9";
  r = dead.run({"engine", "start", "--json"});
  // Start exits with 0 even though no connection was made; the outcome is in the state alone.
  ASSERT_EQ(r.exit_code, 0) << r.err;
  EXPECT_EQ(json::parse(r.out)["state"], "disconnected");
}

TEST(EngineCommand, ResetReport) {
  struct Case {
    varo::cli::ResetTally tally;
    std::vector<std::string> lines;
  };
  // The members are filled in declaration order, so the last number is stopped: 1 exited, ports
  // 3003 and 3005 stuck, port 3004 foreign, 2 stopped.
  const Case cases[] = {
      {{}, {"未发现运行中的本地引擎 broker，无需清理。"}},
      {{1, {3003, 3005}, {3004}, 2},
       {"有 1 个本地引擎 broker 在清理期间已经自己退出了。",
        "有 2 个本地引擎 broker 没能停下，端口 3003、3005 仍被占用；",
        "端口 3004 被别的程序占着（不是 varo 起的），没有去动它。",
        "已停止 2 个本地引擎 broker（若有正在用本地引擎的 varo 任务会被一并中断）。"}},
  };
  for (const auto& c : cases) {
    const std::string text = varo::cli::engine_reset_report(c.tally);
    size_t at = 0;
    for (const auto& line : c.lines) {
      // Each search begins where the previous line was found, so the order of the lines is checked
      // too. After a miss the position stays, and the remaining lines still get a useful check.
      const size_t found = text.find(line, at);
      EXPECT_NE(found, std::string::npos) << line << "\n" << text;
      if (found != std::string::npos) at = found;
    }
    EXPECT_NE(text.find("下次运行本地任务会自动重建"), std::string::npos);
    // A case with a single line stands for the empty tally here, so a new case with one line for a
    // non-empty tally would need another test than the line count.
    EXPECT_EQ(text.find("无需清理") != std::string::npos, c.lines.size() == 1) << text;
  }
}

}  // namespace
