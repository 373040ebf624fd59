#include "core/paths/paths.h"

#include <gtest/gtest.h>

#include "core/error/error.h"
#include "core/error/kinds.h"
#include "libs/platform/env.h"
#include "libs/platform/file_sync.h"
#include "libs/platform/files.h"

namespace varo {
namespace {
namespace fs = std::filesystem;

class PathsTest : public ::testing::Test {
 protected:
  void SetUp() override { platform::set_env("ORAV_ROOT", dir.path().string()); }
  void TearDown() override { platform::unset_env("ORAV_ROOT"); }
  platform::TempDir dir;
};

TEST_F(PathsTest, RelativeRootIsRefusedEverywhere) {
  platform::set_env("ORAV_ROOT", "rel");
  try {
    data_root();
    FAIL();
  } catch (const Error& e) {
    EXPECT_EQ(e.message(), "ORAV_ROOT 必须是绝对路径：rel");
  }
  EXPECT_THROW(active_profile_name(), Error);
  EXPECT_THROW(profile_dir_create("default"), Error);
}

TEST_F(PathsTest, EmptyRootMeansHomeFolder) {
  platform::set_env("ORAV_ROOT", "");
  EXPECT_EQ(data_root(), core_user_home() / ".varo");
}

TEST_F(PathsTest, ActiveProfileFileIsTrimmedOrDefault) {
  struct Case {
    std::optional<std::string> content;
    std::string want;
  };
  for (const auto& c :
       {Case{"  work \r\n", "work"}, Case{" \n\t", "default"}, Case{std::nullopt, "default"}}) {
    fs::remove(dir.path() / "active_profile");
    if (c.content) platform::write_replace(dir.path() / "active_profile", *c.content);
    EXPECT_EQ(active_profile_name(), c.want);
  }
}

TEST_F(PathsTest, PinHoldsAgainstFileChangesAndRefusesAnother) {
  active_profile_pin("alpha");
  platform::write_replace(dir.path() / "active_profile", "beta");
  EXPECT_EQ(active_profile_name(), "alpha");
  EXPECT_NO_THROW(active_profile_pin("alpha"));
  try {
    active_profile_pin("beta");
    FAIL();
  } catch (const Error& e) {
    EXPECT_EQ(e.message(), "本进程已钉在 profile「alpha」，不能再改钉「beta」");
  }
  EXPECT_EQ(active_profile_name(), "alpha");
  EXPECT_THROW(active_profile_pin("Bad"), Error);
}

TEST_F(PathsTest, ActiveProfileSetWritesExactBytesAndRefusesBadNames) {
  for (const char* bad : {"", "Work", "-x", "a b"}) EXPECT_THROW(active_profile_set(bad), Error) << bad;
  active_profile_set("team-2");
  EXPECT_EQ(platform::read_file(dir.path() / "active_profile"), "team-2");
}

TEST_F(PathsTest, DataRootCreatedPrivate) {
  fs::path root = dir.path() / "fresh";
  platform::set_env("ORAV_ROOT", root.string());
  profile_dir_create("default");
  EXPECT_TRUE(fs::is_directory(root / "profiles" / "default"));
  EXPECT_EQ(platform::file_mode(root), 0700);
}

TEST_F(PathsTest, ProfileNamesListsOnlyValidFolders) {
  for (const char* n : {"b", "a", "Bad", "-x"}) fs::create_directories(dir.path() / "profiles" / n);
  platform::write_replace(dir.path() / "profiles" / "c", "file");
  EXPECT_EQ(profile_names(), (std::vector<std::string>{"a", "b"}));
}

TEST(LibraryPaths, PlainJoins) {
  fs::path lib = "/l";
  EXPECT_EQ(tidy_plan_path(lib), fs::path("/l/.varo/tidy.json"));
  EXPECT_EQ(tidy_lock_path(lib), fs::path("/l/.varo/tidy.lock"));
  EXPECT_EQ(library_meta_path(lib), fs::path("/l/.varo/library.json"));
  EXPECT_EQ(cards_dir(lib), fs::path("/l/cards"));
}

TEST(Paths, LibraryLockFailed) {
  platform::TempDir dir;
  Error lock = io_error(std::make_error_code(std::errc::resource_unavailable_try_again));
  Error e = library_lock_failed(true, dir.path(), lock);
  EXPECT_NE(e.message().find((dir.path() / ".varo" / "tidy.lock").string()), std::string::npos);
  std::filesystem::create_directories(dir.path() / ".varo");
  platform::write_replace(dir.path() / ".varo" / "tidy.json", "{}");
  Error unfinished = library_lock_failed(true, dir.path(), lock);
  EXPECT_NE(unfinished.find<TidyStateError>(), nullptr);
  EXPECT_EQ(unfinished.alternate().find("tidy.lock"), std::string::npos);
  EXPECT_NE(library_lock_failed(false, dir.path(), lock).message().find("tidy.lock"), std::string::npos);
}

}  // namespace
}  // namespace varo
