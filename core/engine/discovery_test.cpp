#include "core/engine/discovery.h"

#include <gtest/gtest.h>

#include "core/engine/engine_test_env.h"
#include "libs/platform/process.h"
#include "libs/platform/process.h"
#include "tools/kestrel/kestrel_standin.h"

namespace varo::engine {
namespace {
namespace fs = std::filesystem;
using test::EngineEnv;

TEST(EngineUrl, NormaliseAndCompare) {
  const std::pair<const char*, const char*> cases[] = {
      {"  http://localhost:11520 ", "http://127.0.0.1:11520"},
      {"http://localhost/v1", "http://127.0.0.1/v1"},
      {"http://localhost", "http://127.0.0.1"},
      {"http://user@localhost:1", "http://user@localhost:1"},
      {"http://localhost.example:1", "http://localhost.example:1"},
      {" localhost:3002 ", "localhost:3002"},
  };
  for (const auto& [in, out] : cases) EXPECT_EQ(engine_url_normalise(in), out) << in;
  EXPECT_TRUE(engine_url_same("http://localhost:3002/", "http://127.0.0.1:3002"));
  EXPECT_TRUE(engine_url_same("http://127.0.0.1:3002//", " http://127.0.0.1:3002"));
  EXPECT_FALSE(engine_url_same("http://127.0.0.1:3002", "http://127.0.0.1:3003"));
  EXPECT_EQ(trimmed_nonempty(std::string(" \t")), std::nullopt);
  EXPECT_EQ(trimmed_nonempty(std::string(" k ")), "k");
}

TEST(Handshake, RecordForm) {
  const HandshakeEndpoint h =
      handshake_parse(R"({"schema":1,"base_url":"http://127.0.0.1:11520","api_key":"k"})");
  EXPECT_EQ(h.pid, 0u);
  EXPECT_FALSE(h.running);
  EXPECT_EQ(h.profile, "");
  EXPECT_FALSE(h.expose_lan);
  EXPECT_FALSE(h.exe);
  const HandshakeEndpoint full = handshake_parse(
      R"({"schema":1,"base_url":"b","api_key":"k","pid":42,"running":true,"profile":"p","expose_lan":true,)"
      R"("exe":"/opt/kestrel","version":"2.0"})");
  EXPECT_EQ(full.pid, 42u);
  EXPECT_EQ(full.exe, "/opt/kestrel");
  EXPECT_TRUE(full.expose_lan);
  EXPECT_FALSE(handshake_parse(R"({"schema":1,"base_url":"b","api_key":"k","exe":null})").exe);
  for (const char* bad :
       {R"({"schema":1,"base_url":"b"})", R"({"schema":1,"base_url":"b","api_key":"k","pid":-1})",
        R"({"schema":1,"base_url":"b","api_key":"k","pid":4294967296})",
        R"({"schema":1.5,"base_url":"b","api_key":"k"})",
        R"({"schema":1,"base_url":"b","base_url":"c","api_key":"k"})",
        R"({"schema":1,"base_url":"b","api_key":"k"} x)"})
    EXPECT_THROW(handshake_parse(bad), Error) << bad;
}

TEST(Handshake, FreshOnlyWhileItsProcessLives) {
  EngineEnv env;
  EXPECT_FALSE(handshake_fresh());
  env.handshake(R"({"schema":1,"base_url":"http://127.0.0.1:1","api_key":"k","pid":0})");
  EXPECT_TRUE(handshake_fresh());
  env.handshake(R"({"schema":1,"base_url":"http://127.0.0.1:1","api_key":"k","pid":)" +
                std::to_string(platform::current_pid()) + "}");
  EXPECT_TRUE(handshake_fresh());
  // A child that has ended and been reaped leaves its pid unused.
  const int pid = platform::spawn_detached({"/bin/true"});
  platform::child_wait(pid);
  env.handshake(R"({"schema":1,"base_url":"http://127.0.0.1:1","api_key":"k","pid":)" + std::to_string(pid) +
                "}");
  EXPECT_TRUE(handshake_read());
  EXPECT_FALSE(handshake_fresh());
  env.handshake("not json");
  EXPECT_FALSE(handshake_read());
}

TEST(EngineKey, SourcesInOrder) {
  EngineEnv env;
  LocalEngineConfig s;
  EXPECT_EQ(engine_key_resolve(s), kDefaultEngineKey);
  s.engine_key = " configured ";
  EXPECT_EQ(engine_key_resolve(s), "configured");
  platform::set_env("ORAV_LOCAL_ENGINE_KEY", "   ");
  EXPECT_EQ(engine_key_resolve(s), "configured");
  platform::set_env("ORAV_LOCAL_ENGINE_KEY", " from-env ");
  EXPECT_EQ(engine_key_resolve(s), "from-env");
}

TEST(EngineKey, WindowsHostKeyOnlyFromASingleUser) {
  EngineEnv env;
  const fs::path root = env.root() / "fs";
  auto user_handshake = [&](const fs::path& mount, const std::string& user, const std::string& key) {
    fs::create_directories(root / mount / "c" / "Users" / user / ".kestrel");
    platform::write_replace(root / mount / "c" / "Users" / user / ".kestrel" / "endpoint.json",
                            R"({"schema":1,"base_url":"http://127.0.0.1:11520","api_key":")" + key + "\"}");
  };
  user_handshake("mnt", "ana", " host-key ");
  fs::create_directories(root / "mnt" / "c" / "Users" / "Public");
  const std::string wsl = "5.15.133.1-microsoft-standard-WSL2";
  EXPECT_EQ(wsl_key_from(wsl, "", root), "host-key");
  EXPECT_EQ(wsl_key_from("6.1.0-13-amd64", "", root), std::nullopt);
  user_handshake("mnt", "bo", "second");
  EXPECT_EQ(wsl_key_from(wsl, "", root), std::nullopt);

  user_handshake("win", "cy", "mounted");
  const std::string conf = "[boot]\nroot = /nowhere\n# comment\n[automount]\n  root = \"/win//\"  # where\n";
  EXPECT_EQ(wsl_key_from("Microsoft", conf, root), "mounted");
  EXPECT_EQ(wsl_key_from(wsl, "[automount]\nroot = relative\n", root), std::nullopt);
}

TEST(EngineEndpoint, FromConfigurationAndHandshake) {
  EngineEnv env;
  HandshakeEndpoint h;
  h.base_url = "http://localhost:11600/";
  h.api_key = "hk";
  LocalEngineConfig s;
  EXPECT_FALSE(engine_endpoint_from_config(s, std::nullopt));
  auto e = engine_endpoint_from_config(s, h);
  ASSERT_TRUE(e);
  EXPECT_EQ(e->url, "http://127.0.0.1:11600/");
  EXPECT_EQ(e->key, "hk");
  s.engine_url = " http://localhost:9000 ";
  s.engine_key = "ck";
  e = engine_endpoint_from_config(s, h);
  EXPECT_EQ(e->url, "http://127.0.0.1:9000");
  EXPECT_EQ(e->key, "hk");
  e = engine_endpoint_from_config(s, std::nullopt);
  EXPECT_EQ(e->key, "ck");
}

TEST(EngineProbe, AgainstTheStandIn) {
  kestrel::KestrelStandin engine;
  engine.set_key("secret");
  engine.set_abilities(
      R"([{"ability":"translate","available":true,"model":"hy-mt"},{"ability":"chat","available":false,"model":"q"},)"
      R"({"ability":"chat","available":true,"model":"later"}])");
  ProbeResult p = local_engine_probe(engine.url() + "/", "secret", std::chrono::seconds(3));
  EXPECT_TRUE(p.usable);
  EXPECT_EQ(p.translate_model, "hy-mt");
  EXPECT_EQ(p.chat_model, std::nullopt);  // the first chat element counts

  p = local_engine_probe(engine.url(), "wrong", std::chrono::seconds(3));
  EXPECT_FALSE(p.usable);
  EXPECT_TRUE(p.rejected);
  EXPECT_TRUE(engine_identity_check(engine.url()));

  engine.set_identity(false);
  p = local_engine_probe(engine.url(), "wrong", std::chrono::seconds(3));
  EXPECT_FALSE(p.usable);
  EXPECT_FALSE(p.rejected);

  engine.set_abilities(R"([{"name":"ocr"},{"ability":7}])");
  p = local_engine_probe(engine.url(), "secret", std::chrono::seconds(3));
  EXPECT_FALSE(p.usable);
  EXPECT_FALSE(p.rejected);

  const std::string dead = [] {
    kestrel::KestrelStandin gone;
    return gone.url();
  }();
  p = local_engine_probe(dead, "secret", std::chrono::seconds(3));
  EXPECT_FALSE(p.usable);
  EXPECT_FALSE(engine_identity_check(dead));
}

TEST(EngineEndpointResolve, OwnBrokerMeansNoLookup) {
  EngineEnv env;
  kestrel::KestrelStandin engine;
  LocalEngineConfig s;
  s.url = engine.url();
  env.local_engine(s);
  EXPECT_FALSE(engine_endpoint_resolve());
  EXPECT_TRUE(engine.requests().empty());
  env.handshake(R"({"schema":1,"base_url":")" + engine.url() + R"(","api_key":"k"})");
  auto e = engine_endpoint_resolve();
  ASSERT_TRUE(e);
  EXPECT_EQ(e->url, engine.url());
  EXPECT_EQ(e->key, "k");
  EXPECT_TRUE(engine.requests().empty());
}

TEST(EnginePorts, BusyAndFree) {
  kestrel::KestrelStandin engine;
  EXPECT_FALSE(port_is_free(static_cast<uint16_t>(engine.port())));
  EXPECT_EQ(broker_url(3002), "http://127.0.0.1:3002");
}

TEST(EngineMissingMessage, InstalledOrNot) {
  EngineEnv env;
  const std::string hint =
      "（连不上本机引擎 http://127.0.0.1:11520。kestrel在另一台电脑上、改过端口或换过密钥的话，运行：varo "
      "engine use "
      "kestrel --url <地址> --key <密钥>）";
  std::string m = engine_missing_message();
  EXPECT_EQ(m.rfind("未检测到kestrel（kestrel）。请前往", 0), 0u) << m;
  EXPECT_NE(m.find("下载安装；启动后在设置中开启「允许本机接入」，即可零配置接入。\n" + hint),
            std::string::npos);

  fs::create_directories(env.root() / "bin");
  platform::write_replace(env.root() / "bin" / "kestrel", "#!/bin/sh\n", 0755);
  EXPECT_EQ(engine_program_find(), env.root() / "bin" / "kestrel");
  EXPECT_EQ(engine_missing_message(),
            "未发现本地引擎接入端点。请启动kestrel（`kestrel "
            "serve`），并确认已在设置中开启「允许本机接入」（命令：`kestrel "
            "engine allow on`）。\n" +
                hint);
}

TEST(EngineErrors, KindsAndCodes) {
  Error rejected = engine_key_rejected_error();
  EXPECT_EQ(rejected.code(), "local_engine_unreachable");
  EXPECT_EQ(rejected.message(), LocalEngineKeyRejected{}.message());
  EXPECT_EQ(rejected.message().rfind("kestrel不认这把密钥。", 0), 0u);
  EXPECT_EQ(Error::of(LocalEngineError{0, "x"}).code(), "local_engine_missing");
}

}  // namespace
}  // namespace varo::engine
