/*
 * Checks the configuration from three sides: pure parsing and serializing of TOML text, loading
 * and updating files under a temporary ORAV_ROOT, and moving older folder layouts into the default
 * profile. The two fixtures steer the code through environment variables, so they set them in
 * SetUp before the first configuration call. ConfigFileTest clears its root and token again in
 * TearDown; MigrationTest must run without ORAV_ROOT and resets the migration seams, which outlive
 * a single test.
 */
#include <gtest/gtest.h>

#include "core/config/app_config.h"
#include "core/config/config_file.h"
#include "core/error/kinds.h"
#include "core/paths/paths.h"
#include "libs/platform/env.h"
#include "libs/platform/file_sync.h"
#include "libs/platform/files.h"

namespace varo {
namespace {
namespace fs = std::filesystem;

TEST(AppConfigToml, DefaultsForMissingTablesAndKeys) {
  // An empty text, an unknown table and known tables without keys must all come out as the default
  // AppConfig; unknown names are ignored rather than reported.
  for (const char* text : {"", "[unknown]\nx = 1\n", "[backup]\n", "[cite]\n"}) {
    AppConfig c = app_config_parse(text);
    EXPECT_EQ(c, AppConfig{}) << text;
    EXPECT_TRUE(c.cite.include_urls);
    EXPECT_FALSE(c.backup.auto_backup);
  }
}

TEST(AppConfigToml, BadValuesFailAsFormatErrors) {
  for (const char* text : {"[convert]\noriginal = \"Copy\"\n", "[ai]\norchestration = \"smart\"\n",
                           "[auth]\naccess_token = 5\n", "[cite\n", "[cite]\ninclude_urls = \"no\"\n"}) {
    // ADD_FAILURE records the miss without leaving the loop, so a text that parses by mistake does
    // not hide the ones after it.
    try {
      app_config_parse(text);
      ADD_FAILURE() << text;
    } catch (const Error& e) {
      EXPECT_EQ(e.message(), "配置文件格式错误") << text;
      // More than one link in the chain means that the general message wraps a more exact cause.
      EXPECT_GT(e.chain().size(), 1u);
    }
  }
}

TEST(AppConfigToml, RoundTripAndOmissions) {
  AppConfig c;
  // The quote inside the token makes the round trip depend on escaping as well as on the field
  // list.
  c.auth.access_token = "tok\"en";
  c.account.vault = "vault002";
  c.account.legacy_pending = LegacyPending{"team", 12, std::nullopt};
  c.cite.include_urls = false;
  c.cite.recent = {"apa", "gb-t-7714"};
  c.export_.dir = fs::path("/x/导出");
  c.convert.original = OriginalMode::Reference;
  std::string text = app_config_serialize(c);
  EXPECT_EQ(app_config_parse(text), c);
  // Sections in their fixed order; empty tables still written, backup only when on.
  std::vector<size_t> at;
  for (const char* h :
       {"[auth]", "[local_engine]", "[account]", "[convert]", "[cite]", "[export]", "[transcribe]", "[ai]"})
    at.push_back(text.find(h));
  EXPECT_TRUE(std::is_sorted(at.begin(), at.end()));
  EXPECT_EQ(text.find("npos"), std::string::npos);
  EXPECT_EQ(text.find("[backup]"), std::string::npos);
  c.backup.auto_backup = true;
  EXPECT_NE(app_config_serialize(c).find("[backup]\nauto = true"), std::string::npos);
  c.cite.recent.clear();
  EXPECT_EQ(app_config_serialize(c).find("recent"), std::string::npos);
  AppConfig only_token;
  only_token.auth.access_token = "t";
  std::string t = app_config_serialize(only_token);
  // The text up to the first blank line is the whole [auth] table, so this also shows that unset
  // optional keys are not written there.
  EXPECT_EQ(t.substr(0, t.find("\n\n")), "[auth]\naccess_token = \"t\"");
}

class ConfigFileTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The root lies in the test's own folder, so the user's real data stays out of reach. A token
    // left in the environment would win over the file and spoil the expectations.
    platform::set_env("ORAV_ROOT", (dir.path() / "root").string());
    platform::unset_env("ORAV_TOKEN");
  }
  void TearDown() override {
    platform::unset_env("ORAV_ROOT");
    platform::unset_env("ORAV_TOKEN");
  }
  fs::path cfg(const char* profile = "default") {
    return dir.path() / "root" / "profiles" / profile / "config.toml";
  }
  platform::TempDir dir;
};

TEST_F(ConfigFileTest, MissingFileIsDefaultAndCreatesOnlyTheFolder) {
  EXPECT_EQ(app_config_load(), AppConfig{});
  EXPECT_TRUE(fs::is_directory(cfg().parent_path()));
  EXPECT_FALSE(fs::exists(cfg()));
}

TEST_F(ConfigFileTest, InvalidFileIsReportedAndLeftUntouched) {
  // The file is written before the first configuration call, so its folder has to be made by hand.
  fs::create_directories(cfg().parent_path());
  platform::write_replace(cfg(), "[auth\n");
  try {
    config_update("default", [](AppConfig& c) { c.auth.access_token = "x"; });
    FAIL();
  } catch (const Error& e) {
    EXPECT_EQ(e.message(), "配置文件格式错误");
  }
  // The same bytes as before: the update fails while parsing and must not reach its write.
  EXPECT_EQ(platform::read_file(cfg()), "[auth\n");
  platform::write_replace(cfg(), std::string("\xff\xfe", 2));
  try {
    app_config_load();
    FAIL();
  } catch (const Error& e) {
    EXPECT_EQ(e.message(), "无法读取配置文件: " + cfg().string());
  }
}

TEST_F(ConfigFileTest, WriteIsPrivateAndKeepsTokenOutOfEnvironmentPath) {
  config_update("default", [](AppConfig& c) { c.auth.access_token = "secret"; });
  EXPECT_EQ(platform::file_mode(cfg()), 0600);
  EXPECT_TRUE(config_has_token());
  EXPECT_EQ(access_token_get(), "secret");
  platform::set_env("ORAV_TOKEN", " env token ");
  EXPECT_EQ(access_token_get(), " env token ");
  // A set but empty variable counts as unset and the token of the file shows again, while the
  // blanks of a non-empty one were kept above.
  platform::set_env("ORAV_TOKEN", "");
  EXPECT_EQ(access_token_get(), "secret");
}

TEST_F(ConfigFileTest, EnvTokenDoesNotCountAsSignedIn) {
  platform::set_env("ORAV_TOKEN", "t");
  EXPECT_EQ(access_token_get(), "t");
  EXPECT_FALSE(config_has_token());
  EXPECT_EQ(active_library_dir(), std::nullopt);
}

TEST_F(ConfigFileTest, LocalEngineUrlEnvTrimmed) {
  platform::set_env("ORAV_LOCAL_ENGINE_URL", "   ");
  EXPECT_EQ(local_engine_url_env(), std::nullopt);
  platform::set_env("ORAV_LOCAL_ENGINE_URL", " http://127.0.0.1:3002 ");
  EXPECT_EQ(local_engine_url_env(), "http://127.0.0.1:3002");
  platform::unset_env("ORAV_LOCAL_ENGINE_URL");
}

TEST_F(ConfigFileTest, LibraryFolderRules) {
  AppConfig signed_in;
  signed_in.auth.access_token = "t";
  // Only the default profile falls back to vault001; the other profile has no folder until it
  // names one. A relative vault_dir is ignored, an absolute one is taken as it is.
  EXPECT_EQ(library_dir_of("default", signed_in), library_parent_dir() / "vault001");
  EXPECT_EQ(library_dir_of("team", signed_in), std::nullopt);
  signed_in.account.vault_dir = fs::path("relative/lib");
  EXPECT_EQ(library_dir_of("default", signed_in), library_parent_dir() / "vault001");
  signed_in.account.vault_dir = fs::path("/abs/lib");
  EXPECT_EQ(library_dir_of("team", signed_in), fs::path("/abs/lib"));

  config_update("default", [](AppConfig& c) { c.auth.access_token = "t"; });
  profile_library_set("default", library_parent_dir() / "vault001");
  // Choosing the fallback folder itself stores nothing, so vault_dir stays unset; a different
  // folder is written to the file.
  EXPECT_EQ(app_config_load_from("default").account.vault_dir, std::nullopt);
  profile_library_set("default", dir.path() / "elsewhere");
  EXPECT_EQ(app_config_load_from("default").account.vault_dir, dir.path() / "elsewhere");
}

// The default library folder and the one in use, for a signed-in profile
// that has a default.
TEST_F(ConfigFileTest, ProfileLibraryPair) {
  using Pair = std::optional<std::pair<fs::path, fs::path>>;
  const fs::path vault001 = library_parent_dir() / "vault001";
  struct Case {
    const char* profile;
    std::optional<std::string> token;
    std::optional<std::string> vault;
    std::optional<fs::path> vault_dir;
    Pair want;
  };
  const Case cases[] = {
      {"default", std::nullopt, std::nullopt, std::nullopt, std::nullopt},
      {"default", "t", std::nullopt, std::nullopt, Pair({vault001, vault001})},
      {"default", "t", std::nullopt, fs::path("/abs/lib"), Pair({vault001, fs::path("/abs/lib")})},
      {"team", "t", std::nullopt, fs::path("/abs/lib"), std::nullopt},
      {"team", "t", "vault007", std::nullopt,
       Pair({library_parent_dir() / "vault007", library_parent_dir() / "vault007"})},
  };
  // The cases share one root and run in order, so each writes all three fields and leaves nothing
  // over from the case before.
  for (const auto& c : cases) {
    config_update(c.profile, [&](AppConfig& a) {
      a.auth.access_token = c.token;
      a.account.vault = c.vault;
      a.account.vault_dir = c.vault_dir;
    });
    EXPECT_EQ(profile_library_pair(c.profile), c.want) << c.profile;
  }
}

// The layout migration runs only without ORAV_ROOT: point home and the
// configuration folder into the test's folder instead.
class MigrationTest : public ::testing::Test {
 protected:
  void SetUp() override {
    platform::unset_env("ORAV_ROOT");
    platform::set_env("HOME", (dir.path() / "home").string());
    platform::set_env("XDG_CONFIG_HOME", (dir.path() / "xdg").string());
    fs::create_directories(legacy());
    fs::create_directories(legacy() / "cache" / "sub");
    platform::write_replace(legacy() / "config.toml", "[auth]\naccess_token = \"old\"\n");
    // A nested file beside a flat one checks that the move goes below the first folder level.
    platform::write_replace(legacy() / "cache" / "sub" / "a.bin", "a");
    platform::write_replace(legacy() / "cache" / "b.bin", "b");
  }
  void TearDown() override { config_migration_seams() = {}; }
  fs::path legacy() { return dir.path() / "xdg" / "varo"; }
  fs::path def() { return dir.path() / "home" / ".varo" / "profiles" / "default"; }
  platform::TempDir dir;
};

TEST_F(MigrationTest, LegacyFolderMovesIntoDefaultProfileOnce) {
  EXPECT_EQ(app_config_load().auth.access_token, "old");
  EXPECT_FALSE(fs::exists(legacy()));
  EXPECT_TRUE(fs::exists(def() / "cache" / "sub" / "a.bin"));
  // A later access finds the default profile and moves nothing.
  fs::create_directories(legacy());
  platform::write_replace(legacy() / "config.toml", "[auth]\naccess_token = \"newer\"\n");
  EXPECT_EQ(app_config_load().auth.access_token, "old");
}

TEST_F(MigrationTest, InterruptedCopyIsFinishedByTheNextRun) {
  // With force_copy the files are copied one by one, and the exception after the second of three
  // stands for an interruption. The default profile must not exist yet at that point, because its
  // presence is what makes a later run skip the move.
  config_migration_seams().force_copy = true;
  int copied = 0;
  config_migration_seams().after_file = [&](const fs::path&) {
    if (++copied == 2) throw Error("模拟中断");
  };
  EXPECT_THROW(app_config_load(), Error);
  EXPECT_FALSE(fs::exists(def()));
  config_migration_seams().after_file = nullptr;
  EXPECT_EQ(app_config_load().auth.access_token, "old");
  EXPECT_EQ(platform::read_file(def() / "cache" / "sub" / "a.bin"), "a");
  EXPECT_EQ(platform::read_file(def() / "cache" / "b.bin"), "b");
  EXPECT_TRUE(fs::exists(legacy()));  // a copy leaves the old folder in place
}

TEST_F(MigrationTest, RootLevelConfigMovesWhenNoDefaultProfile) {
  fs::remove_all(legacy());
  fs::path root = dir.path() / "home" / ".varo";
  fs::create_directories(root / "cache");
  platform::write_replace(root / "config.toml", "[auth]\naccess_token = \"root\"\n");
  // Peeking does not migrate and so fails here; the load below moves the file, after which the
  // same peek succeeds.
  EXPECT_THROW(app_config_peek("default"), Error);
  EXPECT_EQ(app_config_load().auth.access_token, "root");
  EXPECT_FALSE(fs::exists(root / "config.toml"));
  EXPECT_TRUE(fs::is_directory(def() / "cache"));
  EXPECT_EQ(app_config_peek("default").auth.access_token, "root");
}

}  // namespace
}  // namespace varo
