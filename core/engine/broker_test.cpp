#include "core/engine/broker.h"

#include <gtest/gtest.h>

#include "core/engine/abilities.h"
#include "core/engine/engine_test_env.h"
#include "libs/platform/clock.h"
#include "libs/platform/process.h"
#include "libs/platform/process_ctl.h"
#include "testing/http_stub.h"
#include "testing/run_varo.h"
#include "tools/kestrel/kestrel_standin.h"

namespace varo::engine {
namespace {
namespace fs = std::filesystem;
using test::EngineEnv;
using test::error_of;

// Records what the takeover started, killed and said; waits on a fake clock.
struct Recorder {
  // Waits advance this clock instead of the real one, so the 10 and 15 second limits cost no real
  // time.
  platform::FakeClock clock;
  std::vector<std::vector<std::string>> spawned;
  std::vector<std::map<std::string, std::string>> spawn_env;
  std::vector<int> killed;
  std::vector<std::string> notices;
  std::vector<fs::path> engines_started;
  std::string log_lines;
  std::optional<std::string> engine_exit;

  // The lambdas hold `this` and the seams keep a pointer to the clock, so a Recorder must stay in
  // place and live until the last takeover call of its test. Every field of BrokerSeams is
  // overwritten here; a test that wants another behaviour for one sets it after building the
  // Recorder.
  explicit Recorder(uint16_t first_port, uint16_t last_port) {
    auto& s = broker_seams();
    s.clock = &clock;
    s.first_port = first_port;
    s.last_port = last_port;
    s.spawn = [this](const std::vector<std::string>& argv, const std::map<std::string, std::string>& env,
                     const std::optional<fs::path>& log) {
      spawned.push_back(argv);
      spawn_env.push_back(env);
      // The log is complete from the start, as if the broker had printed it and gone quiet. No
      // process runs, so nothing ever listens on the port and the readiness wait runs out.
      if (log) platform::write_replace(*log, log_lines);
      // argv was stored just above, so the first broker gets pid 70001 and the second 70002.
      return 70000 + static_cast<int>(spawned.size());
    };
    s.engine_start = [this](const fs::path& program) {
      engines_started.push_back(program);
      return 80000;
    };
    // One answer for every child: while engine_exit is none, whatever was started counts as still
    // running.
    s.exit_poll = [this](int) { return engine_exit; };
    // With this default broker_kill refuses every pid until a test replaces the seam.
    s.pid_is_varo = [](int) { return false; };
    s.kill = [this](int pid) {
      killed.push_back(pid);
      return true;
    };
    // The pids are invented, so there is no child to wait for.
    s.reap = [](int) {};
    s.reap_later = [](int) { return true; };
    s.notice = [this](const std::string& text) { notices.push_back(text); };
  }
};

// Both ports are inclusive ends of the range; a test with a single port expects it twice, as in
// 3002–3002.
std::string range_message(uint16_t first, uint16_t last) {
  return "未能启动本地引擎 broker：端口 " + std::to_string(first) + "–" + std::to_string(last) +
         " 已被占用且无可复用 / 回收的实例。\n若刚有其它 varo 命令正在重启本地引擎，稍候重试即可；否则请运行 "
         "`varo engine "
         "reset` 清理本机残留的本地引擎 broker "
         "后重试；若仍不行，可能是别的程序占用了这些端口，或有升级前遗留的旧 broker（"
         "可手动 `pkill -f \"varo serve\"` 清理），也可用 `varo serve --local-engine <地址>` "
         "指定其它端口后设 "
         "ORAV_LOCAL_ENGINE_URL。";
}

// A local engine at a configured address, answering its ability list.
struct ConfiguredEngine {
  kestrel::KestrelStandin engine;
  // `mode` goes to `recognize` and so governs scans alone. The other keys stay unset, which
  // engine_mode_parse reads as prefer-local for recordings and cloud for generation.
  explicit ConfiguredEngine(EngineEnv& env, const std::string& mode = "local") {
    // translate is the one entry with a model; the check of the spawn environment below depends on
    // that.
    engine.set_abilities(
        R"([{"ability":"ocr","available":true},{"ability":"translate","available":true,"model":"mt"}])");
    LocalEngineConfig s;
    s.recognize = mode;
    // `engine_url` is the address of the engine itself, which still needs a broker in front of it;
    // `url` would name a broker the user runs and end the takeover early.
    s.engine_url = engine.url();
    env.local_engine(s);
  }
};

// The mode is `local` and an engine is ready, so the environment address is the one reason to
// stop. Even the forced local choice must return before any request, spawn or recorded address.
TEST(LocalEngineEnsure, EnvironmentAddressStartsNothing) {
  EngineEnv env;
  Recorder rec(varo::testing::unused_port(), varo::testing::unused_port());
  ConfiguredEngine configured(env);
  platform::set_env("ORAV_LOCAL_ENGINE_URL", "http://127.0.0.1:3002");
  for (Choice c : {Choice::None, Choice::Local, Choice::Cloud}) local_engine_ensure(c, Target::Scans);
  EXPECT_TRUE(rec.spawned.empty());
  EXPECT_TRUE(configured.engine.requests().empty());
  EXPECT_FALSE(local_engine_process_url());
}

TEST(LocalEngineTakeover, OwnBrokerOrCloudNeedsNothing) {
  EngineEnv env;
  Recorder rec(varo::testing::unused_port(), varo::testing::unused_port());
  ConfiguredEngine configured(env);
  EXPECT_FALSE(local_engine_takeover(Choice::Cloud, Target::Scans));
  EXPECT_FALSE(local_engine_takeover(Choice::None, Target::Generation));  // generation: cloud by default
  LocalEngineConfig s;
  s.recognize = "local";
  // `url` outranks both the forced local choice and `engine_url`: the takeover returns none
  // without asking the engine.
  s.url = "http://127.0.0.1:3005";
  s.engine_url = configured.engine.url();
  env.local_engine(s);
  EXPECT_FALSE(local_engine_takeover(Choice::Local, Target::Scans));
  EXPECT_TRUE(configured.engine.requests().empty());
  EXPECT_TRUE(rec.spawned.empty());
}

TEST(LocalEngineTakeover, ReusesARunningBrokerOfTheSameEngine) {
  EngineEnv env;
  ConfiguredEngine configured(env);
  kestrel::KestrelStandin broker;
  // The trailing slash makes the broker report another spelling of the engine address, so reuse
  // must not depend on the two strings being equal.
  broker.act_as_broker(configured.engine.url() + "/", 4242);
  broker.set_abilities(R"([{"ability":"ocr","available":true}])");
  Recorder rec(static_cast<uint16_t>(broker.port()), static_cast<uint16_t>(broker.port()));
  local_engine_ensure(Choice::None, Target::Scans);
  ASSERT_TRUE(local_engine_process_url());
  EXPECT_EQ(local_engine_process_url()->url, broker.url());
  EXPECT_TRUE(local_engine_process_url()->on_this_computer);
  EXPECT_TRUE(rec.spawned.empty());
  // Later ensures of the process keep the first address and ask nobody.
  const size_t asked = broker.requests().size();
  // Another group and a forced choice show that the recorded address belongs to the process, not
  // to the request that found it.
  local_engine_ensure(Choice::Local, Target::Recordings);
  EXPECT_EQ(broker.requests().size(), asked);
}

TEST(LocalEngineTakeover, PortsHeldByOtherProgramsGiveTheRangeMessage) {
  EngineEnv env;
  ConfiguredEngine configured(env);
  // A healthy status is not enough: with `local_mode` false the port counts as held by another
  // program, so it is neither reused nor reclaimed.
  varo::testing::HttpStub other([](const varo::testing::StubRequest&) {
    return varo::testing::StubResponse::json(R"({"data":{"status":"ok","local_mode":false}})");
  });
  const auto port = static_cast<uint16_t>(other.port());
  Recorder rec(port, port);
  try {
    local_engine_takeover(Choice::Local, Target::Scans);
    // Reached when nothing was thrown; without it a takeover that succeeds would pass unnoticed.
    ADD_FAILURE();
  } catch (const Error& e) {
    EXPECT_EQ(e.message(), range_message(port, port));
    EXPECT_EQ(e.code(), "local_engine_unreachable");
  }
  EXPECT_TRUE(rec.spawned.empty());
}

TEST(LocalEngineTakeover, BrokerThatNeverGetsReadyLeavesItsLogTail) {
  struct Case {
    std::string log;
    std::string suffix;
  };
  // The tail keeps the last five lines once blank ends are trimmed: of l1 to l8, l4 to l8 remain.
  // An empty log adds no suffix at all, not even the label.
  const Case cases[] = {
      {"l1\nl2\nl3\nl4\nl5\nl6\nl7\nl8\n\n", "\n引擎日志：l4\nl5\nl6\nl7\nl8"},
      {"  only line \n", "\n引擎日志：only line"},
      {"", ""},
  };
  for (const auto& c : cases) {
    EngineEnv env;
    ConfiguredEngine configured(env);
    const uint16_t port = varo::testing::unused_port();
    Recorder rec(port, port);
    rec.log_lines = c.log;
    const std::string got = error_of([] { local_engine_takeover(Choice::Local, Target::Scans); });
    EXPECT_EQ(got, "本地引擎 broker 未能在 15s 内就绪（端口 " + std::to_string(port) +
                       "）。常见原因：kestrel未启动 / 未授权接入。" + c.suffix);
    ASSERT_EQ(rec.spawned.size(), 1u);
    const auto& argv = rec.spawned[0];
    ASSERT_EQ(argv.size(), 6u);
    // argv[0] is the program path and is left out; the remaining five entries must match in order.
    EXPECT_EQ(std::vector<std::string>(argv.begin() + 1, argv.end()),
              (std::vector<std::string>{"serve", "--local-engine", configured.engine.url(), "--port",
                                        std::to_string(port)}));
    EXPECT_EQ(rec.spawn_env[0].at("COMPILE_LLM_TOKEN"), kDefaultEngineKey);
    EXPECT_EQ(rec.spawn_env[0].at("TRANSLATE_LLM_TOKEN"), kDefaultEngineKey);
    // The model comes from the engine's ability list. No entry there gives one for
    // COMPILE_LLM_MODEL, so that variable must be absent rather than empty.
    EXPECT_EQ(rec.spawn_env[0].at("TRANSLATE_LLM_MODEL"), "mt");
    EXPECT_FALSE(rec.spawn_env[0].count("COMPILE_LLM_MODEL"));
    // A broker that misses its time limit is ended, so that it does not come up later and hold the
    // port; 70001 is the pid of the first spawn.
    EXPECT_EQ(rec.killed, std::vector<int>{70001});
  }
}

TEST(LocalEngineTakeover, StaleBrokerOfAnotherProgramIsNeverKilled) {
  EngineEnv env;
  ConfiguredEngine configured(env);
  kestrel::KestrelStandin stale;
  const std::string gone_engine = [] {
    kestrel::KestrelStandin gone;
    return gone.url();
  }();
  stale.act_as_broker(gone_engine, 4242);
  const auto port = static_cast<uint16_t>(stale.port());
  Recorder rec(port, port);
  // The Recorder says that pid 4242 is not a varo, so the reclaim stops short of killing it. The
  // port stays held and the range message follows.
  EXPECT_EQ(error_of([] { local_engine_takeover(Choice::Local, Target::Scans); }), range_message(port, port));
  ASSERT_EQ(rec.notices.size(), 1u);
  EXPECT_EQ(rec.notices[0],
            "端口 " + std::to_string(port) + " 被一个指向已停止引擎的旧 broker 占用，正在回收…\n");
  EXPECT_TRUE(rec.killed.empty());
  EXPECT_TRUE(rec.spawned.empty());
}

TEST(LocalEngineTakeover, BrokerOfALiveOtherEngineIsLeftAlone) {
  EngineEnv env;
  ConfiguredEngine configured(env);
  kestrel::KestrelStandin other_engine;
  other_engine.set_key("not-ours");  // answers 401: still an answer
  kestrel::KestrelStandin broker;
  broker.act_as_broker(other_engine.url(), 4242);
  const auto port = static_cast<uint16_t>(broker.port());
  Recorder rec(port, port);
  // This pid may be killed, so the broker survives solely because its engine still answers.
  broker_seams().pid_is_varo = [](int) { return true; };
  EXPECT_EQ(error_of([] { local_engine_takeover(Choice::Local, Target::Scans); }), range_message(port, port));
  EXPECT_TRUE(rec.notices.empty());
  EXPECT_TRUE(rec.killed.empty());
  EXPECT_EQ(other_engine.requests_to("/v1/abilities"), 1u);
}

TEST(LocalEngineEnsure, PreferLocalTriesOncePerProcessAndGoesOn) {
  EngineEnv env;
  ConfiguredEngine configured(env, "prefer-local");
  varo::testing::HttpStub other(
      [](const varo::testing::StubRequest&) { return varo::testing::StubResponse::text("nope", 404); });
  const auto port = static_cast<uint16_t>(other.port());
  Recorder rec(port, port);
  // The held port makes the attempt fail; under prefer-local the failure becomes a notice instead
  // of an exception.
  local_engine_ensure(Choice::None, Target::Scans);
  ASSERT_EQ(rec.notices.size(), 1u);
  EXPECT_EQ(rec.notices[0], "本机引擎（kestrel）这次没能就绪，改走云端（会先让你确认用量）：" +
                                range_message(port, port) + "\n");
  local_engine_ensure(Choice::None, Target::Scans);
  EXPECT_EQ(rec.notices.size(), 1u);
  // A failed attempt records no address, which is what sends engine_mode_from_config to the cloud
  // under prefer-local.
  EXPECT_FALSE(local_engine_process_url());
  // A forced local choice still reports its failure.
  EXPECT_EQ(error_of([] { local_engine_ensure(Choice::Local, Target::Scans); }), range_message(port, port));
}

TEST(LocalEngineTakeover, InstalledEngineThatDoesNotComeUp) {
  struct Case {
    const char* name;
    bool installed;
    bool start_fails;
    std::optional<std::string> exit;
    std::string message;
  };
  // The first row has no message because its text is compared with engine_missing_message()
  // instead.
  const Case cases[] = {
      {"not installed", false, false, {}, ""},
      {"exits at once", true, false, "退出码 3",
       "已尝试启动kestrel，但它没能就绪就退出了（退出码 "
       "3）。常见原因是另一份kestrel（比如桌面版）已经开着、占用了它要用的"
       "端口。请在桌面版里启动引擎，或在终端手动运行 `kestrel serve` 看它的提示。"},
      {"keeps running",
       true,
       false,
       {},
       "已启动kestrel，它也在运行，但等了 10 秒仍没有开放本机接入。请运行 `kestrel engine allow "
       "on`（允许后即时生效）；若已允许，可能还在登录或下载模型，稍后重试。"},
      {"cannot start",
       true,
       true,
       {},
       "无法自动启动kestrel（代启kestrel serve 失败: no exec）。请手动运行 `kestrel serve` "
       "并允许本机接入（`kestrel engine "
       "allow on`）后重试。"},
  };
  for (const auto& c : cases) {
    EngineEnv env;
    LocalEngineConfig s;
    // No `engine_url` is set, so the takeover has to look for an installed program.
    s.recognize = "local";
    env.local_engine(s);
    Recorder rec(varo::testing::unused_port(), varo::testing::unused_port());
    // A status ends the wait for the engine early; none lets the full 10 seconds pass on the fake
    // clock.
    rec.engine_exit = c.exit;
    // Must follow the Recorder, whose constructor sets the same seam. This starter records
    // nothing, so the check of engines_started below leaves the row out.
    if (c.start_fails) broker_seams().engine_start = [](const fs::path&) -> int { throw Error("no exec"); };
    const fs::path program = env.root() / "bin" / "kestrel";
    if (c.installed) {
      fs::create_directories(program.parent_path());
      // The script is never run, since engine_start is replaced in every row.
      platform::write_replace(program, "#!/bin/sh\n", 0755);
    }
    try {
      local_engine_takeover(Choice::Local, Target::Scans);
      ADD_FAILURE() << c.name;
    } catch (const Error& e) {
      if (!c.installed) {
        EXPECT_EQ(e.code(), "local_engine_missing") << c.name;
        EXPECT_EQ(e.message(), engine_missing_message()) << c.name;
        continue;
      }
      EXPECT_EQ(e.code(), "local_engine_unreachable") << c.name;
      EXPECT_EQ(e.message(), c.message) << c.name;
    }
    if (!c.start_fails) {
      EXPECT_EQ(rec.engines_started, std::vector<fs::path>{program}) << c.name;
      ASSERT_EQ(rec.notices.size(), 1u);
      EXPECT_EQ(rec.notices[0],
                "检测到kestrel已安装但未运行，正在为你启动…（最多等待约 10 秒）：" + program.string() + "\n");
    }
  }
}

TEST(BrokerKill, OnlyVaroProcesses) {
  EngineEnv env;
  Recorder rec(varo::testing::unused_port(), varo::testing::unused_port());
  // On POSIX a signal sent to pid 0 reaches the caller's whole process group, so 0 must not get as
  // far as the kill seam.
  EXPECT_FALSE(broker_kill(0));
  EXPECT_FALSE(broker_kill(1234));
  EXPECT_TRUE(rec.killed.empty());
  broker_seams().pid_is_varo = [](int) { return true; };
  EXPECT_TRUE(broker_kill(1234));
  EXPECT_EQ(rec.killed, std::vector<int>{1234});
}

// Waits pass on a fake clock, each with a short real pause so that the
// processes the takeover starts get to run meanwhile.
class PausingClock : public platform::FakeClock {
 public:
  // The real pause is 50 ms whatever `d` is: a 100 ms step and a 2 second step cost the same real
  // time, while the fake clock moves by the full amount.
  void sleep_for(std::chrono::milliseconds d) override {
    platform::FakeClock::sleep_for(d);
    platform::system_clock().sleep_for(std::chrono::milliseconds(50));
  }
};

TEST(LocalEngineTakeover, StartsTheInstalledEngineAndABrokerForIt) {
  const fs::path standin =
      varo::testing::varo_program().parent_path().parent_path() / "tools" / "varo_kestrel_standin";
  if (!fs::exists(standin)) GTEST_SKIP() << "the engine stand-in program is not built";
  EngineEnv env;
  LocalEngineConfig s;
  s.recognize = "local";
  env.local_engine(s);
  fs::create_directories(env.root() / "bin");
  fs::create_symlink(standin, env.root() / "bin" / "kestrel");

  PausingClock clock;
  auto& seams = broker_seams();
  // Clock, range, notice and spawn are replaced; the engine start, exit poll and kill keep their
  // defaults, so real processes are involved.
  seams.clock = &clock;
  seams.first_port = seams.last_port = varo::testing::unused_port();
  std::vector<std::string> notices;
  seams.notice = [&](const std::string& text) { notices.push_back(text); };
  // The broker is the stand-in in its broker form, started as `varo serve` would be.
  auto spawn = seams.spawn;
  // Calls the copy of the default spawn taken just before; going through seams.spawn here would
  // call this lambda again without end. argv is taken by value so that its program can be swapped.
  seams.spawn = [&, spawn](std::vector<std::string> argv, const std::map<std::string, std::string>& e,
                           const std::optional<fs::path>& log) {
    argv[0] = standin.string();
    return spawn(argv, e, log);
  };

  local_engine_ensure(Choice::None, Target::Scans);
  // Handshake and health are read while both processes still run, and both are ended before the
  // first ASSERT, because a failing ASSERT leaves the test at once and would leave them behind.
  auto handshake = handshake_read();
  const BrokerHealth broker = broker_health(seams.first_port, std::chrono::seconds(1));
  // The processes outlive the command by design; the test ends them.
  if (broker.pid) {
    platform::terminate_process(*broker.pid);
    platform::child_wait(*broker.pid);
  }
  if (handshake) platform::terminate_process(static_cast<int>(handshake->pid));

  ASSERT_TRUE(handshake);
  ASSERT_EQ(notices.size(), 1u);
  EXPECT_NE(notices[0].find("检测到kestrel已安装但未运行"), std::string::npos);
  ASSERT_TRUE(local_engine_process_url());
  EXPECT_EQ(local_engine_process_url()->url, broker_url(seams.first_port));
  EXPECT_TRUE(local_engine_process_url()->on_this_computer);
  EXPECT_EQ(broker.kind, BrokerHealth::Kind::Broker);
  EXPECT_TRUE(engine_url_same(broker.local_engine, handshake->base_url));
  // The broker's matrix came through the engine with the engine's key.
  const auto matrix = abilities_cached(broker_url(seams.first_port));
  ASSERT_EQ(matrix.size(), 2u);
  EXPECT_EQ(matrix[0].ability, "ocr");
  EXPECT_EQ(matrix[1].ability, "asr");
}

}  // namespace
}  // namespace varo::engine
