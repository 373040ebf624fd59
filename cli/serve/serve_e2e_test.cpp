// `varo serve --local-engine` as the engine broker starts it: a real process
// relaying to the engine stand-in, found and accepted by the broker checks.
#include <utility>

#include <gtest/gtest.h>
#include <boost/asio.hpp>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <map>
#include <regex>
#include <sstream>
#include <thread>

#include "cli/serve/listening_address.h"
#include "core/engine/abilities.h"
#include "core/engine/broker.h"
#include "core/engine/discovery.h"
#include "core/error/error.h"
#include "core/export/typst/engine.h"
#include "core/pdf/kestrel_client.h"
#include "libs/platform/clock.h"
#include "libs/platform/env.h"
#include "libs/platform/files.h"
#include "libs/platform/process.h"
#include "libs/platform/process_ctl.h"
#include "libs/strata/test_pdf.h"
#include "testing/http_stub.h"
#include "testing/run_varo.h"
#include "tools/kestrel/kestrel_standin.h"

namespace {
namespace fs = std::filesystem;
namespace net = boost::asio;
using tcp = net::ip::tcp;
using namespace std::chrono_literals;
using varo::engine::BrokerHealth;

bool connects(const std::string& host, uint16_t port) {
  net::io_context io;
  tcp::socket s(io);
  boost::system::error_code ec;
  s.connect({net::ip::make_address(host), port}, ec);
  return !ec;
}

std::string read_text(const fs::path& p) {
  std::ifstream in(p);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

// `varo serve` as a child process; stopped (and reaped) when the test ends.
class Broker {
 public:
  Broker(const varo::testing::VaroEnv& env, const std::string& engine, const std::string& key)
      : Broker(env, {"--local-engine", engine},
               {{"COMPILE_LLM_TOKEN", key},
                {"TRANSLATE_LLM_TOKEN", key},
                {"COMPILE_LLM_MODEL", ""},  // empty removes an inherited value
                {"TRANSLATE_LLM_MODEL", ""}}) {}
  // `varo serve` with these options (and the port) and these variables.
  Broker(const varo::testing::VaroEnv& env, std::vector<std::string> options,
         const std::map<std::string, std::string>& vars)
      : log_(env.dir() / "serve.log"), args_(std::move(options)) {
    spawn_.env = env.env;
    for (const auto& [k, v] : vars) spawn_.env[k] = v;
    spawn_.stderr_path = log_.string();
    args_.insert(args_.begin(), {fs::absolute(varo::testing::varo_program()).string(), "serve"});
    start();
  }
  ~Broker() {
    if (exited_) return;
    platform::terminate_process(pid_);
    platform::child_wait(pid_);
  }
  // Waits until the port answers as this broker (or the child ended). The
  // port is free when it is chosen, but another program may take it before
  // the service binds it: the service then ends at once, and is started
  // again on another port. An answer naming another process, or given while
  // the child has ended, is not this broker's.
  BrokerHealth ready() {
    BrokerHealth last;
    auto up = [&] {
      last = varo::engine::broker_health(port_, 500ms);
      return last.kind == BrokerHealth::Kind::Broker && (!last.pid || *last.pid == pid_);
    };
    auto outcome = varo::testing::await_service(
        up, [&] { return ended(); }, [&] { start(); }, [&] { return log(); }, 20s);
    return outcome == varo::testing::ServiceStart::Ended ? BrokerHealth{} : last;
  }
  // Waits until the port answers as this service when it runs without the
  // local engine: its health answer names no process, so the port must be
  // held by the child itself. Started again on another port as in ready().
  bool serving() {
    auto up = [&] {
      return varo::engine::loopback_get(url("/api/health"), {}, 500ms).status == 200 &&
             varo::testing::listens_on(pid_, port_);
    };
    return varo::testing::await_service(
               up, [&] { return ended(); }, [&] { start(); }, [&] { return log(); }, 20s) ==
           varo::testing::ServiceStart::Up;
  }
  // Asks the service to stop as Ctrl+C or an outside stop would; its exit.
  platform::ChildExit stop() {
    platform::terminate_process(pid_);
    for (;;) {
      if (auto e = platform::child_try_wait(pid_)) {
        exited_ = true;
        return *e;
      }
      std::this_thread::sleep_for(20ms);
    }
  }
  uint16_t port() const { return port_; }
  int pid() const { return pid_; }
  std::string log() const { return read_text(log_); }
  std::string url(const std::string& path) const { return varo::engine::broker_url(port_) + path; }

 private:
  bool ended() {
    if (!platform::child_try_wait(pid_)) return false;
    exited_ = true;
    return true;
  }
  void start() {
    port_ = varo::testing::unused_port();
    auto args = args_;
    args.insert(args.end(), {"--port", std::to_string(port_)});
    pid_ = platform::spawn_detached(args, spawn_);
    exited_ = false;
  }
  uint16_t port_ = 0;
  fs::path log_;
  std::vector<std::string> args_;
  platform::SpawnOptions spawn_;
  int pid_ = 0;
  bool exited_ = false;
};

nlohmann::json get_json(const std::string& url) {
  auto r = varo::engine::loopback_get(url, {}, 5s);
  EXPECT_TRUE(r.status) << url << ": " << r.failure;
  auto j = nlohmann::json::parse(r.body, nullptr, false);
  EXPECT_FALSE(j.is_discarded()) << r.body;
  j["http_status"] = r.status.value_or(0);
  return j;
}

TEST(ServeEndToEnd, RelaysTheEngineAndPassesTheBrokerChecks) {
  varo::kestrel::KestrelStandin engine;
  engine.set_key("engine-key");
  const std::string abilities = R"([{"ability":"ocr","available":true,"model":"kestrel-ocr"}])";
  engine.set_abilities(abilities);
  engine.set_models(R"([{"id":"kestrel-ocr","name":"OCR"}])");
  varo::testing::VaroEnv env;
  Broker broker(env, engine.url(), "engine-key");

  const BrokerHealth health = broker.ready();
  ASSERT_EQ(health.kind, BrokerHealth::Kind::Broker) << broker.log();
  EXPECT_TRUE(varo::engine::engine_url_same(health.local_engine, engine.url()));
  EXPECT_EQ(health.pid, broker.pid());

  // The engine broker's own check of a broker it would reuse.
  const auto matrix = varo::engine::abilities_fetch(varo::engine::broker_url(broker.port()));
  ASSERT_EQ(matrix.size(), 1u);
  EXPECT_EQ(matrix[0].ability, "ocr");
  EXPECT_EQ(matrix[0].model, "kestrel-ocr");

  auto models = get_json(broker.url("/api/models"));
  EXPECT_EQ(models["http_status"], 200);
  EXPECT_EQ(models["data"]["models"], nlohmann::json::parse(R"([{"id":"kestrel-ocr","name":"OCR"}])"));
  for (const auto& r : engine.requests())
    if (r.target.rfind("/v1/", 0) == 0) {
      EXPECT_EQ(r.headers.at("authorization"), "Bearer engine-key") << r.target;
    }

  auto lanes = get_json(broker.url("/api/asr-lanes"));
  EXPECT_EQ(lanes["http_status"], 200);
  auto unknown = varo::engine::loopback_get(broker.url("/api/kinds-of-nothing"), {}, 5s);
  EXPECT_EQ(unknown.status, 404);

  // Loopback only: another local address of this machine is not served.
  {
    net::io_context io;
    tcp::acceptor probe(io, {net::ip::make_address("127.0.0.2"), 0});
    if (connects("127.0.0.2", probe.local_endpoint().port())) {
      EXPECT_FALSE(connects("127.0.0.2", broker.port()));
    }
  }

  const platform::ChildExit end = broker.stop();
  EXPECT_EQ(end.code, 0);
  const std::string log = broker.log();
  EXPECT_NE(log.find("[varo serve] 本地引擎(BYOK)模式：优化/摘要/翻译走本地 kestrel | 启动于 :" +
                     std::to_string(broker.port()) + " (workers=4)"),
            std::string::npos)
      << log;
  EXPECT_NE(log.find("\n[varo serve] 正在关闭...\n"), std::string::npos) << log;
}

// A scanned document converted with --engine local through the service: the
// page goes to the service's /api/ocr, on to the engine's /v1/ocr, and the
// engine's (stand-in) recognition comes back into the Markdown.
TEST(ServeEndToEnd, AScanIsRecognisedByTheEngineThroughTheService) {
  varo::kestrel::KestrelStandin engine;
  engine.set_key("engine-key");
  engine.set_abilities(R"([{"ability":"ocr","available":true,"model":"kestrel-ocr"}])");
  varo::testing::VaroEnv env;
  Broker broker(env, engine.url(), "engine-key");
  ASSERT_EQ(broker.ready().kind, BrokerHealth::Kind::Broker) << broker.log();

  env.env["ORAV_TOKEN"] = "vk-e2e";
  env.env["ORAV_LOCAL_ENGINE_URL"] = varo::engine::broker_url(broker.port());
  env.write("scan.pdf",
            strata::testing::make_pdf({strata::testing::TestPage{}, strata::testing::TestPage{}}));
  fs::create_directories(env.work() / "out");
  auto r = env.run({"scan.pdf", "--ocr=force", "--engine", "local", "-o", "out", "--json"});
  ASSERT_EQ(r.exit_code, 0) << r.err << broker.log();
  const std::string md = platform::read_file(env.work() / "out" / "scan.md");
  EXPECT_NE(md.find("kestrel 替身识别"), std::string::npos) << md;

  std::vector<nlohmann::ordered_json> leases;
  size_t pages = 0;
  for (const auto& q : engine.requests()) {
    if (q.target == "/v1/ocr") {
      ++pages;
      EXPECT_EQ(q.headers.at("authorization"), "Bearer engine-key");
      EXPECT_NE(q.body.find("name=\"model\"\r\n\r\nkestrel-ocr\r\n"), std::string::npos);
    }
    if (q.target == "/v1/hold") leases.push_back(nlohmann::ordered_json::parse(q.body));
  }
  EXPECT_EQ(pages, 2u);
  // The document's lease: taken for the engine's OCR model, given up after.
  ASSERT_GE(leases.size(), 2u);
  EXPECT_EQ(leases.front().dump(), R"({"owner":"varo","ttl_secs":300,"model":"kestrel-ocr"})");
  EXPECT_EQ(leases.back().dump(), R"({"owner":"varo","ttl_secs":0})");
}

// The engine stand-in program that local runs use, behind the service: the
// core's recognition client gets its answer for a page of a long document.
TEST(ServeEndToEnd, TheEngineProgramAnswersThroughTheService) {
  const fs::path standin =
      varo::testing::varo_program().parent_path().parent_path() / "tools" / "varo_kestrel_standin";
  if (!fs::exists(standin)) GTEST_SKIP() << "the engine stand-in program is not built";
  varo::testing::VaroEnv env;
  platform::SpawnOptions o;
  o.env = env.env;
  o.env["KESTREL_STANDIN_PORT"] = "0";
  o.stderr_path = (env.dir() / "engine.log").string();
  o.env["KESTREL_STANDIN_KEY"] = "engine-key";
  o.env["KESTREL_STANDIN_ABILITIES"] = R"([{"ability":"ocr","available":true,"model":"kestrel-ocr"}])";
  o.env["KESTREL_STANDIN_RECOGNITION"] = "fake";
  struct Process {
    int pid;
    ~Process() {
      platform::terminate_process(pid);
      platform::child_wait(pid);
    }
  } engine_process{platform::spawn_detached({standin.string(), "serve"}, o)};
  const std::string engine = varo::testing::listening_address(env.dir() / "engine.log");
  ASSERT_FALSE(engine.empty()) << read_text(env.dir() / "engine.log");
  Broker broker(env, engine, "engine-key");
  ASSERT_EQ(broker.ready().kind, BrokerHealth::Kind::Broker) << broker.log();
  const auto deadline = std::chrono::steady_clock::now() + 20s;
  while (varo::engine::loopback_get(engine + "/health", {}, 1s).status != 200) {
    ASSERT_LT(std::chrono::steady_clock::now(), deadline) << "the engine stand-in did not start";
    std::this_thread::sleep_for(50ms);
  }

  // The head of a 5×7 PNG is all the stand-in looks at.
  const std::string png("\x89PNG\r\n\x1a\n\0\0\0\rIHDR\0\0\0\x05\0\0\0\x07\x08\x02\0\0\0", 29);
  platform::FakeClock clock;
  const auto r = varo::ocr_local_image(varo::engine::broker_url(broker.port()), png, std::nullopt,
                                       varo::OcrPageContext{2, 9, std::nullopt}, clock);
  EXPECT_EQ(r.markdown, "kestrel 替身识别（第 2 页）：图片 5×7 像素，29 字节");
  EXPECT_EQ(r.model, "kestrel-ocr");
  EXPECT_EQ(r.state, "standin-state-2");
}

TEST(ServeEndToEnd, AKeyTheEngineRefusesFailsTheAbilityCheck) {
  varo::kestrel::KestrelStandin engine;
  engine.set_key("engine-key");
  varo::testing::VaroEnv env;
  Broker broker(env, engine.url(), "other-key");
  ASSERT_EQ(broker.ready().kind, BrokerHealth::Kind::Broker) << broker.log();
  auto abilities = get_json(broker.url("/api/abilities"));
  EXPECT_EQ(abilities["http_status"], 503);
  EXPECT_EQ(abilities["error"]["code"], "SERVICE_UNAVAILABLE");
  EXPECT_EQ(abilities["error"]["message"], "本地引擎能力矩阵返回 401 Unauthorized");
  EXPECT_THROW(varo::engine::abilities_fetch(varo::engine::broker_url(broker.port())), varo::Error);
}

// Without the local engine the service still listens on loopback only unless
// all interfaces are asked for; then it starts only with a token and wants
// it from every caller but the health check.
TEST(ServeEndToEnd, AllInterfacesOnlyWithTheServiceToken) {
  // Whether this machine routes a second loopback address at all.
  net::io_context io;
  tcp::acceptor probe(io, {net::ip::make_address("127.0.0.2"), 0});
  const bool second_address = connects("127.0.0.2", probe.local_endpoint().port());
  probe.close();

  {
    varo::testing::VaroEnv env;
    Broker plain(env, {}, {{"VARO_SERVE_TOKEN", "tok"}});
    ASSERT_TRUE(plain.serving()) << plain.log();
    if (second_address) {
      EXPECT_FALSE(connects("127.0.0.2", plain.port()));
    }
    // Loopback callers need no token.
    auto lanes = varo::engine::loopback_get(plain.url("/api/asr-lanes"), {}, 5s);
    EXPECT_TRUE(lanes.status && *lanes.status != 401) << lanes.failure;
  }
  {
    varo::testing::VaroEnv env;
    auto r = env.run({"serve", "--all-interfaces", "--port", std::to_string(varo::testing::unused_port())});
    EXPECT_NE(r.exit_code, 0);
    EXPECT_NE(r.err.find("--all-interfaces 需要先设置环境变量 VARO_SERVE_TOKEN"), std::string::npos) << r.err;
  }
  {
    varo::testing::VaroEnv env;
    Broker open(env, {"--all-interfaces"}, {{"VARO_SERVE_TOKEN", "tok-1234"}});
    ASSERT_TRUE(open.serving()) << open.log();
    if (second_address) {
      EXPECT_TRUE(connects("127.0.0.2", open.port()));
    }
    EXPECT_EQ(varo::engine::loopback_get(open.url("/api/health"), {}, 5s).status, 200);
    auto refused = varo::engine::loopback_get(open.url("/api/asr-lanes"), {}, 5s);
    EXPECT_EQ(refused.status, 401);
    auto j = nlohmann::json::parse(refused.body, nullptr, false);
    EXPECT_EQ(j["error"]["code"], "UNAUTHORIZED") << refused.body;
    auto wrong =
        varo::engine::loopback_get(open.url("/api/asr-lanes"), {{"Authorization", "Bearer tok-1235"}}, 5s);
    EXPECT_EQ(wrong.status, 401);
    auto allowed =
        varo::engine::loopback_get(open.url("/api/asr-lanes"), {{"Authorization", "Bearer tok-1234"}}, 5s);
    EXPECT_TRUE(allowed.status && *allowed.status != 401) << allowed.body;
  }
}

// The check that a port is held by the process that should answer on it.
TEST(ServeEndToEnd, AListeningPortIsKnownByTheProcessHoldingIt) {
  varo::testing::VaroEnv env;
  Broker other(env, std::vector<std::string>{}, {});
  ASSERT_TRUE(other.serving()) << other.log();
  EXPECT_TRUE(varo::testing::listens_on(other.pid(), other.port()));
  EXPECT_FALSE(varo::testing::listens_on(platform::current_pid(), other.port()));
  // Opened after the child started, so the child holds none of it.
  net::io_context io;
  tcp::acceptor mine(io, {net::ip::make_address("127.0.0.1"), 0});
  const uint16_t port = mine.local_endpoint().port();
  EXPECT_TRUE(varo::testing::listens_on(platform::current_pid(), port));
  EXPECT_FALSE(varo::testing::listens_on(other.pid(), port));
  mine.close();
  EXPECT_FALSE(varo::testing::listens_on(platform::current_pid(), port));
}

TEST(ServeEndToEnd, APortInUseFailsAfterTheStartLine) {
  net::io_context io;
  tcp::acceptor taken(io, {net::ip::make_address("127.0.0.1"), 0});
  const std::string port = std::to_string(taken.local_endpoint().port());
  varo::testing::VaroEnv env;
  auto r = env.run({"serve", "--local-engine", "http://127.0.0.1:9", "--port", port});
  EXPECT_NE(r.exit_code, 0);
  const auto start = r.err.find("启动于 :" + port + " (workers=4)");
  ASSERT_NE(start, std::string::npos) << r.err;
  EXPECT_NE(r.err.find("Address already in use", start), std::string::npos) << r.err;
}

// Words of a text for comparing a recognition with its source: runs of
// letters and digits (lower-cased), and every Chinese character on its own.
std::vector<std::string> words_of(const std::string& text) {
  std::vector<std::string> out;
  std::string word;
  auto flush = [&] {
    if (!word.empty()) out.push_back(word);
    word.clear();
  };
  for (size_t i = 0; i < text.size();) {
    const auto b = static_cast<unsigned char>(text[i]);
    if (b < 0x80) {
      if (std::isalnum(b))
        word += static_cast<char>(std::tolower(b));
      else
        flush();
      ++i;
      continue;
    }
    const size_t len = (b >> 5) == 6 ? 2 : (b >> 4) == 14 ? 3 : 4;
    flush();
    // Three-byte characters from U+4E00 to U+9FFF are Chinese; the rest
    // (punctuation) separates.
    if (len == 3 && i + 2 < text.size()) {
      const uint32_t c = ((b & 0x0F) << 12) | ((text[i + 1] & 0x3F) << 6) | (text[i + 2] & 0x3F);
      if (c >= 0x4E00 && c <= 0x9FFF) out.push_back(text.substr(i, 3));
    }
    i += len;
  }
  flush();
  return out;
}

// The share of the source's words found, in order, in the recognition (the
// longest common subsequence over the source's length).
double words_matched(const std::vector<std::string>& source, const std::vector<std::string>& got) {
  if (source.empty()) return 0;
  std::vector<size_t> row(got.size() + 1, 0), prev(got.size() + 1, 0);
  for (const auto& w : source) {
    for (size_t j = 1; j <= got.size(); ++j)
      row[j] = w == got[j - 1] ? prev[j - 1] + 1 : std::max(prev[j], row[j - 1]);
    std::swap(row, prev);
  }
  return static_cast<double>(prev[got.size()]) / static_cast<double>(source.size());
}

TEST(ServeEndToEnd, WordsMatchedCountsTheSourceWordsFoundInOrder) {
  struct Case {
    std::string source, got;
    double share;
  } cases[] = {
      {"The quick brown fox", "the quick brown fox", 1.0},
      {"The quick brown fox", "the quick brawn fox", 0.75},
      {"今天天气很好", "今天 天气很好。", 1.0},
      {"今天天气很好", "今天天乞很好", 5.0 / 6.0},
      {"one two three four", "four three two one", 0.25},
      {"one two", "", 0.0},
  };
  for (const auto& c : cases)
    EXPECT_DOUBLE_EQ(words_matched(words_of(c.source), words_of(c.got)), c.share)
        << c.source << " | " << c.got;
}

// A scanned document, made by rendering a text PDF to page images and
// binding them into a PDF again, converted with --engine local through the
// service: the engine program's real recognition gives back the text.
// The engine stand-in program with real recognition, behind `varo serve --local-engine`; both are
// stopped when the test ends. `ready()` says whether both started.
struct RealEngine {
  explicit RealEngine(varo::testing::VaroEnv& env)
      : standin(varo::testing::varo_program().parent_path().parent_path() / "tools" / "varo_kestrel_standin"),
        process{start(env)},
        engine(process.pid > 0 ? varo::testing::listening_address(env.dir() / "engine.log") : ""),
        broker(env, engine, "engine-key") {}
  ::testing::AssertionResult ready(varo::testing::VaroEnv& env) {
    if (engine.empty())
      return ::testing::AssertionFailure()
             << "the engine stand-in did not listen: " << read_text(env.dir() / "engine.log");
    if (broker.ready().kind != BrokerHealth::Kind::Broker)
      return ::testing::AssertionFailure() << "the broker did not start: " << broker.log();
    const auto deadline = std::chrono::steady_clock::now() + 20s;
    while (varo::engine::loopback_get(engine + "/health", {}, 1s).status != 200) {
      if (std::chrono::steady_clock::now() > deadline)
        return ::testing::AssertionFailure() << "the engine stand-in did not start";
      std::this_thread::sleep_for(50ms);
    }
    env.env["ORAV_TOKEN"] = "vk-e2e";
    env.env["ORAV_LOCAL_ENGINE_URL"] = varo::engine::broker_url(broker.port());
    return ::testing::AssertionSuccess();
  }
  int start(varo::testing::VaroEnv& env) {
    if (!fs::exists(standin)) return -1;
    platform::SpawnOptions o;
    o.env = env.env;
    o.env["KESTREL_STANDIN_PORT"] = "0";
    o.env["KESTREL_STANDIN_KEY"] = "engine-key";
    o.env["KESTREL_STANDIN_ABILITIES"] = R"([{"ability":"ocr","available":true,"model":"kestrel-ocr"}])";
    o.stderr_path = (env.dir() / "engine.log").string();
    return platform::spawn_detached({standin.string(), "serve"}, o);
  }
  struct Process {
    int pid;
    ~Process() {
      if (pid <= 0) return;
      platform::terminate_process(pid);
      platform::child_wait(pid);
    }
  };
  fs::path standin;
  Process process;
  std::string engine;
  Broker broker;
};

TEST(ServeEndToEnd, AScannedDocumentConvertsToItsTextThroughTheEngine) {
  const fs::path standin =
      varo::testing::varo_program().parent_path().parent_path() / "tools" / "varo_kestrel_standin";
  ASSERT_TRUE(fs::exists(standin)) << "the engine stand-in program is not built";
  const auto typst = varo::typst::typst_program();
  const auto pdftoppm = platform::find_program("pdftoppm");
  const auto mutool = platform::find_program("mutool");
  ASSERT_TRUE(typst && pdftoppm && mutool) << "typst, pdftoppm and mutool make the scanned samples";

  varo::testing::VaroEnv env;
  RealEngine real(env);
  ASSERT_TRUE(real.ready(env));
  const Broker& broker = real.broker;
  fs::create_directories(env.work() / "out");

  struct Sample {
    std::string name, text;
  } samples[] = {
      {"english",
       "The quick brown fox jumps over the lazy dog near the river bank. Scanned letters, invoices and "
       "old reports become searchable text once every page has been recognised.\n\nA second paragraph "
       "keeps its own words: seventeen copies were printed in March 2019."},
      {"chinese",
       "今天天气很好，我们去公园散步。春天的花开得非常漂亮，孩子们在草地上奔跑。\n\n"
       "扫描的文件经过识别以后，就可以搜索其中的文字了。图书馆里保存着许多旧报纸。"},
  };
  const std::map<std::string, std::string> tools_env = {{"PATH", platform::get_env("PATH").value_or("")},
                                                        {"HOME", env.dir().string()}};
  for (const auto& s : samples) {
    SCOPED_TRACE(s.name);
    const fs::path dir = env.dir() / s.name;
    fs::create_directories(dir);
    std::ofstream(dir / "text.typ") << "#set page(width: 18cm, height: auto, margin: 1.5cm)\n"
                                       "#set text(font: (\"Noto Sans\", \"Noto Sans CJK SC\"), size: 13pt)\n"
                                    << s.text << "\n";
    auto r = varo::testing::run_process(
        {typst->string(), "compile", (dir / "text.typ").string(), (dir / "text.pdf").string()}, tools_env);
    ASSERT_EQ(r.exit_code, 0) << r.err;
    r = varo::testing::run_process(
        {*pdftoppm, "-r", "200", "-png", (dir / "text.pdf").string(), (dir / "page").string()}, tools_env);
    ASSERT_EQ(r.exit_code, 0) << r.err;
    std::vector<std::string> convert = {*mutool, "convert", "-o", (env.work() / (s.name + ".pdf")).string()};
    for (const auto& e : fs::directory_iterator(dir))
      if (e.path().extension() == ".png") convert.push_back(e.path().string());
    ASSERT_GT(convert.size(), 4u);
    r = varo::testing::run_process(convert, tools_env);
    ASSERT_EQ(r.exit_code, 0) << r.err;

    r = env.run({s.name + ".pdf", "--ocr=force", "--engine", "local", "-o", "out", "--json"});
    ASSERT_EQ(r.exit_code, 0) << r.err << broker.log();
    const std::string md = platform::read_file(env.work() / "out" / (s.name + ".md"));
    const auto source = words_of(s.text);
    EXPECT_GE(words_matched(source, words_of(md)), 0.9) << md;
  }
}

// A long screenshot of numbered lines, read locally by real recognition: it goes band by band and
// the bands' texts join into every line once, in order, none lost or doubled at a cut.
TEST(ServeEndToEnd, ALongScreenshotIsReadBandByBandIntoItsLinesInOrder) {
  const auto typst = varo::typst::typst_program();
  const auto pdftoppm = platform::find_program("pdftoppm");
  ASSERT_TRUE(typst && pdftoppm) << "typst and pdftoppm make the screenshot";
  varo::testing::VaroEnv env;
  RealEngine real(env);
  ASSERT_TRUE(fs::exists(real.standin)) << "the engine stand-in program is not built";
  ASSERT_TRUE(real.ready(env));

  // 10 cm by 150 cm at 200 dots an inch: about 790 by 11,800 pixels. Lines come in groups with
  // gaps of different sizes, as chat messages do.
  std::string typ =
      "#set page(width: 10cm, height: 150cm, margin: 1cm)\n"
      "#set text(font: \"Noto Sans\", size: 12pt)\n";
  const int lines = 120;
  for (int n = 1; n <= lines; ++n) {
    typ += "Row " + std::to_string(1000 + n) + " holds plain words\\\n";
    if (n % 3 == 0) typ += "\n#v(" + std::to_string(4 + (n * 7) % 20) + "pt)\n";
  }
  const fs::path dir = env.dir() / "shot";
  fs::create_directories(dir);
  std::ofstream(dir / "shot.typ") << typ;
  const std::map<std::string, std::string> tools_env = {{"PATH", platform::get_env("PATH").value_or("")},
                                                        {"HOME", env.dir().string()}};
  auto r = varo::testing::run_process(
      {typst->string(), "compile", (dir / "shot.typ").string(), (dir / "shot.pdf").string()}, tools_env);
  ASSERT_EQ(r.exit_code, 0) << r.err;
  r = varo::testing::run_process({*pdftoppm, "-r", "200", "-png", "-singlefile", (dir / "shot.pdf").string(),
                                  (env.work() / "chat").string()},
                                 tools_env);
  ASSERT_EQ(r.exit_code, 0) << r.err;

  // Tall and narrow enough to be read in bands.
  const std::string png = platform::read_file(env.work() / "chat.png");
  ASSERT_GT(png.size(), 24u);
  auto be32 = [&](size_t at) {
    return uint32_t(uint8_t(png[at])) << 24 | uint32_t(uint8_t(png[at + 1])) << 16 |
           uint32_t(uint8_t(png[at + 2])) << 8 | uint8_t(png[at + 3]);
  };
  EXPECT_GT(be32(20), 2 * be32(16));
  EXPECT_GT(be32(20), 10000u);
  fs::create_directories(env.work() / "out");
  r = env.run({"chat.png", "--engine", "local", "-o", "out"});
  ASSERT_EQ(r.exit_code, 0) << r.err << real.broker.log();
  const std::string md = platform::read_file(env.work() / "out" / "chat.md");
  std::vector<int> rows;
  const std::regex row(R"(Row (1\d\d\d))");
  for (auto it = std::sregex_iterator(md.begin(), md.end(), row); it != std::sregex_iterator(); ++it)
    rows.push_back(std::stoi((*it)[1].str()) - 1000);
  EXPECT_TRUE(std::is_sorted(rows.begin(), rows.end())) << md;
  EXPECT_EQ(std::adjacent_find(rows.begin(), rows.end()), rows.end()) << "a line was read twice:\n" << md;
  EXPECT_EQ(rows.size(), size_t(lines)) << md;
}

}  // namespace
