/*
 * Runs profile_switch against real configuration files below a temporary folder. Each test writes
 * the starting profiles with config_update, switches, and then reads the profiles back with
 * app_config_load_from, so it checks what was persisted as well as the variant returned. The
 * fixture points ORAV_ROOT and HOME into that folder before a test body runs, and the tests rely
 * on this because the paths are looked up through the environment.
 */
#include "core/account/profile_switch.h"

#include <gtest/gtest.h>

#include <fstream>

#include "core/config/config_file.h"
#include "core/error/error.h"
#include "core/error/work_kinds.h"
#include "core/paths/paths.h"
#include "libs/platform/env.h"
#include "libs/platform/files.h"

namespace varo {
namespace {

namespace fs = std::filesystem;

class ProfileSwitchTest : public ::testing::Test {
 protected:
  void SetUp() override {
    platform::set_env("ORAV_ROOT", (dir.path() / "root").string());
    // HOME is saved before it is overwritten; an empty optional records that it was not set at
    // all, so TearDown can unset it again instead of leaving an empty value behind.
    saved_home = platform::get_env("HOME");
    platform::set_env("HOME", (dir.path() / "home").string());
    fs::create_directories(dir.path() / "home");
  }
  void TearDown() override {
    platform::unset_env("ORAV_ROOT");
    if (saved_home)
      platform::set_env("HOME", *saved_home);
    else
      platform::unset_env("HOME");
  }
  // The default profile of an earlier single-account version: signed in,
  // its library the implicit "vault001".
  void legacy_default() {
    config_update("default", [](AppConfig& c) { c.auth.access_token = "old"; });
  }
  // Library folders stand below HOME, apart from the configuration below ORAV_ROOT, so a test that
  // starts over has to clear both places.
  fs::path parent() const { return dir.path() / "home" / "varo"; }
  platform::TempDir dir;
  std::optional<std::string> saved_home;
};

TEST_F(ProfileSwitchTest, FirstNewAccountGetsTheOfferTheNextOneALibraryOfItsOwn) {
  legacy_default();
  const LegacySnapshot snap{std::string("2026-01-02 03:04:05"), 7};
  auto first = profile_switch("alice", snap);
  ASSERT_TRUE(std::holds_alternative<LegacySnapshot>(first));
  EXPECT_EQ(std::get<LegacySnapshot>(first), snap);
  EXPECT_EQ(active_profile_name(), "alice");
  AppConfig d = app_config_load_from("default");
  ASSERT_TRUE(d.account.legacy_pending);
  EXPECT_EQ(*d.account.legacy_pending, (LegacyPending{"alice", 7, snap.modified}));
  EXPECT_EQ(d.account.vault, std::optional<std::string>("vault001"));

  // Alice signing in again finds her offer still pending.
  auto again = profile_switch("alice", LegacySnapshot{});
  // The snapshot passed here is empty, so the 7 documents can only come from the pending record
  // that the first switch stored in the default profile.
  ASSERT_TRUE(std::holds_alternative<LegacySnapshot>(again));
  EXPECT_EQ(std::get<LegacySnapshot>(again).docs, 7u);

  // Bob gets no offer while Alice's is pending: the next free library.
  auto second = profile_switch("bob", snap);
  ASSERT_TRUE(std::holds_alternative<fs::path>(second));
  // The first switch recorded "vault001" for the default profile, which makes "vault002" the first
  // free name.
  EXPECT_EQ(std::get<fs::path>(second), parent() / "vault002");
  EXPECT_TRUE(fs::is_directory(parent() / "vault002"));
  EXPECT_EQ(app_config_load_from("bob").account.vault, std::optional<std::string>("vault002"));
  EXPECT_EQ(active_profile_name(), "bob");
}

TEST_F(ProfileSwitchTest, NoOfferWithoutALegacyLibrary) {
  struct Case {
    const char* name;
    std::function<void()> setup;
    const char* vault;
  };
  const std::vector<Case> cases = {
      {"default never signed in", [] {}, "vault001"},
      {"default library moved elsewhere",
       [&] {
         config_update("default", [&](AppConfig& c) {
           c.auth.access_token = "old";
           c.account.vault_dir = dir.path() / "moved";
         });
       },
       "vault002"},
      {"owner already known",
       [] {
         config_update("default", [](AppConfig& c) {
           c.auth.access_token = "old";
           c.account.legacy_owner = "someone";
         });
       },
       "vault002"},
  };
  for (const auto& c : cases) {
    // The cases share one temporary folder. Without this clean-up carol would keep the
    // configuration and library of the previous case, and the expected folder names would not
    // hold.
    fs::remove_all(dir.path() / "root");
    fs::remove_all(parent());
    c.setup();
    auto out = profile_switch("carol", {});
    ASSERT_TRUE(std::holds_alternative<fs::path>(out)) << c.name;
    EXPECT_EQ(std::get<fs::path>(out), parent() / c.vault) << c.name;
    EXPECT_FALSE(app_config_load_from("default").account.legacy_pending) << c.name;
  }
}

TEST_F(ProfileSwitchTest, SameProfileSignedInIsRefused) {
  config_update("alice", [](AppConfig& c) {
    c.auth.access_token = "a";
    c.account.vault = "vault003";
  });
  active_profile_set("alice");
  try {
    profile_switch("alice", {});
    FAIL();
  } catch (const Error& e) {
    EXPECT_TRUE(e.find<AlreadyLoggedIn>());
  }
  // Not signed in: the switch goes on and keeps the profile's library.
  config_update("alice", [](AppConfig& c) { c.auth.access_token.reset(); });
  // "vault001" is free at this point, so getting "vault003" shows that a recorded library is kept
  // rather than assigned anew.
  EXPECT_EQ(std::get<fs::path>(profile_switch("alice", {})), parent() / "vault003");
}

TEST_F(ProfileSwitchTest, FailedSwitchWithdrawsTheOfferItMade) {
  legacy_default();
  // The active-profile file cannot be replaced: a folder stands there.
  fs::create_directories(dir.path() / "root" / "active_profile" / "x");
  EXPECT_THROW(profile_switch("alice", LegacySnapshot{std::nullopt, 3}), Error);
  const AppConfig d = app_config_load_from("default");
  // A successful offer writes both the pending record and "vault001" into the default profile, as
  // the first test shows. Both must be gone after the failure, while the old sign-in stays.
  EXPECT_FALSE(d.account.legacy_pending);
  EXPECT_FALSE(d.account.vault);
  EXPECT_EQ(d.auth.access_token, std::optional<std::string>("old"));
}

}  // namespace
}  // namespace varo
