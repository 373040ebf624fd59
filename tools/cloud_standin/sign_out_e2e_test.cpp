// Signing out and stale sign-ins end to end against the stand-in service,
// with profiles written straight into the data root.
#include <gtest/gtest.h>

#include <fstream>
#include <nlohmann/json.hpp>

#include "core/account/legacy.h"
#include "libs/platform/files.h"
#include "testing/run_varo.h"
#include "tools/cloud_standin/test_standin.h"

namespace {

namespace fs = std::filesystem;

struct Profiles {
  varo::testing::VaroEnv env;
  void config(const std::string& profile, const std::string& toml) const {
    fs::create_directories(env.root() / "profiles" / profile);
    std::ofstream(env.root() / "profiles" / profile / "config.toml") << toml;
  }
  std::string config_text(const std::string& profile) const {
    std::error_code ec;
    const fs::path p = env.root() / "profiles" / profile / "config.toml";
    return fs::exists(p, ec) ? platform::read_file(p) : "";
  }
  void activate(const std::string& profile) const { std::ofstream(env.root() / "active_profile") << profile; }
  std::string active() const {
    std::string s = platform::read_file(env.root() / "active_profile");
    while (!s.empty() && (s.back() == '\n' || s.back() == ' ')) s.pop_back();
    return s;
  }
};

constexpr const char* kUnreachable = "http://127.0.0.1:1";

TEST(SignOut, DefaultProfileRecordsTheLegacyOwnerFirst) {
  standin::testing::StandIn cloud;
  Profiles p;
  p.env.env["ORAV_CLOUD_URL"] = cloud.stub.base_url();
  p.config("default", "[auth]\naccess_token = \"vk-standin-7\"\nkey_id = \"key-7\"\n");
  auto out = p.env.run({"auth", "logout"});
  ASSERT_EQ(out.exit_code, 0) << out.err;
  const std::string cfg = p.config_text("default");
  EXPECT_EQ(cfg.find("access_token"), std::string::npos) << cfg;
  EXPECT_NE(cfg.find("legacy_owner = \"" + varo::account_slug("本机用户") + "\""), std::string::npos) << cfg;
  bool deleted = false;
  for (const auto& r : cloud.stub.requests())
    deleted = deleted || (r.target == "/auth/api-key/delete" && r.headers.count("x-api-key") &&
                          r.headers.at("x-api-key") == "vk-standin-7");
  EXPECT_TRUE(deleted);
}

TEST(SignOut, LegacyLibraryWithoutAnAnswerKeepsTheSignIn) {
  standin::testing::StandIn cloud;
  struct Case {
    std::string cloud;
    std::string token;
    std::string message;
  };
  const std::vector<Case> cases = {
      {kUnreachable, "vk-standin-7", "连不上服务器，请联网后再退出登录。"},
      {cloud.stub.base_url(), "revoked-key", "varo 暂时认不出它属于哪个账号"},
  };
  for (const auto& c : cases) {
    Profiles p;
    p.env.env["ORAV_CLOUD_URL"] = c.cloud;
    const std::string toml = "[auth]\naccess_token = \"" + c.token + "\"\nkey_id = \"key-7\"\n";
    p.config("default", toml);
    auto out = p.env.run({"auth", "logout"});
    EXPECT_NE(out.exit_code, 0) << c.token;
    EXPECT_NE(out.err.find(c.message), std::string::npos) << out.err;
    EXPECT_EQ(p.config_text("default"), toml) << c.token;
  }
}

TEST(SignOut, OtherProfileSignsOutOfflineAndDefaultComesBackWhenFree) {
  for (bool default_signed_in : {false, true}) {
    Profiles p;
    p.env.env["ORAV_CLOUD_URL"] = kUnreachable;
    p.config("alice",
             "[auth]\naccess_token = \"vk-a\"\nkey_id = \"key-a\"\n\n[account]\nvault = \"vault002\"\n");
    p.config("default",
             default_signed_in ? "[auth]\naccess_token = \"vk-d\"\n\n[account]\nvault = \"vault001\"\n" : "");
    p.activate("alice");
    auto out = p.env.run({"auth", "logout"});
    ASSERT_EQ(out.exit_code, 0) << out.err;
    EXPECT_EQ(p.config_text("alice").find("access_token"), std::string::npos);
    EXPECT_NE(p.config_text("alice").find("vault = \"vault002\""), std::string::npos);
    EXPECT_EQ(p.active(), default_signed_in ? "alice" : "default");
  }
}

TEST(StaleSignIn, RejectedTokenIsClearedBeforeSigningInAnew) {
  standin::testing::StandIn cloud;
  Profiles p;
  p.env.env["ORAV_CLOUD_URL"] = cloud.stub.base_url();
  p.config("alice",
           "[auth]\naccess_token = \"revoked\"\nkey_id = \"key-r\"\n\n[account]\nvault = \"vault002\"\n");
  p.activate("alice");
  auto login = p.env.run({"auth", "login", "--json"});
  ASSERT_EQ(login.exit_code, 0) << login.err;
  // The stale sign-in went; the new one landed in the account's own
  // profile, with a library of its own beside alice's.
  EXPECT_EQ(p.config_text("alice").find("access_token"), std::string::npos);
  const std::string profile = varo::account_slug("本机用户");
  EXPECT_EQ(p.active(), profile);
  EXPECT_NE(p.config_text(profile).find("access_token = \"vk-standin-"), std::string::npos);
  EXPECT_NE(p.config_text(profile).find("vault = \"vault001\""), std::string::npos) << p.config_text(profile);
  const auto result = varo::testing::json_lines(login.out).back();
  EXPECT_EQ(result["profile"], profile);
  EXPECT_EQ(result["vault"], (p.env.home() / "varo" / "vault001").string());
}

TEST(StaleSignIn, UnreachableCloudChangesNothing) {
  Profiles p;
  p.env.env["ORAV_CLOUD_URL"] = kUnreachable;
  const std::string toml = "[auth]\naccess_token = \"vk-a\"\n\n[account]\nvault = \"vault002\"\n";
  p.config("alice", toml);
  p.activate("alice");
  auto login = p.env.run({"auth", "login"});
  EXPECT_NE(login.exit_code, 0);
  EXPECT_NE(login.err.find("已经登录了"), std::string::npos) << login.err;
  EXPECT_EQ(p.config_text("alice"), toml);
  EXPECT_EQ(p.active(), "alice");
}

}  // namespace

namespace {

TEST(SignInOffer, StatusShowsTheLibraryWaitingForTheActiveProfile) {
  standin::testing::StandIn cloud;
  for (const std::string waits_for : {"alice", "bob"}) {
    Profiles p;
    p.env.env["ORAV_CLOUD_URL"] = cloud.stub.base_url();
    p.config("default",
             "[auth]\naccess_token = \"old\"\n\n[account]\nvault = "
             "\"vault001\"\n\n[account.legacy_pending]\nprofile = \"" +
                 waits_for + "\"\ndocs = 12\nmodified = \"2026-01-02 03:04:05\"\n");
    p.config("alice", "[auth]\naccess_token = \"vk-standin-1\"\n");
    p.activate("alice");
    auto r = p.env.run({"auth", "status", "--json"});
    ASSERT_EQ(r.exit_code, 0) << r.err;
    const auto j = nlohmann::json::parse(r.out);
    EXPECT_EQ(j["profile"], "alice");
    if (waits_for == "alice") {
      EXPECT_EQ(j["pending"], "confirm_legacy_vault") << r.out;
      EXPECT_EQ(j["legacy_vault"]["docs"], 12);
      EXPECT_EQ(j["legacy_vault"]["modified"], "2026-01-02 03:04:05");
    } else {
      EXPECT_TRUE(j["pending"].is_null()) << r.out;
    }
  }
}

}  // namespace

namespace {

TEST(SignInOffer, DeclineGivesANewLibraryAndAnswersOnce) {
  Profiles p;
  p.config("default",
           "[auth]\naccess_token = \"old\"\n\n[account]\nvault = \"vault001\"\n\n[account.legacy_pending]\n"
           "profile = \"alice\"\ndocs = 12\n");
  p.config("alice", "[auth]\naccess_token = \"vk-standin-1\"\n");
  p.activate("alice");
  auto r = p.env.run({"auth", "legacy-vault", "decline", "--json"});
  ASSERT_EQ(r.exit_code, 0) << r.err;
  const auto j = nlohmann::json::parse(r.out);
  EXPECT_EQ(j["legacy_vault"], "declined");
  EXPECT_NE(fs::path(j["vault"].get<std::string>()).filename(), "vault001") << r.out;
  EXPECT_EQ(p.config_text("default").find("legacy_pending"), std::string::npos) << p.config_text("default");
  auto again = p.env.run({"auth", "legacy-vault", "claim"});
  EXPECT_NE(again.exit_code, 0);
  EXPECT_NE(again.err.find("现在没有等你确认的旧库。"), std::string::npos) << again.err;
  auto usage = p.env.run({"auth", "legacy-vault", "maybe"});
  EXPECT_NE(usage.err.find("用法：varo auth legacy-vault claim（接回来）或 decline（另建新库）"),
            std::string::npos)
      << usage.err;
}

}  // namespace
