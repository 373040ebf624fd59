/*
 * Runs the start counter against real files in temporary directories and compares the exact JSON
 * text left behind, so key order and spacing count as well as values. Later tests follow one
 * record through several calls in the order a program run would make them.
 */
#include "desktop/safe_mode.h"

#include <gtest/gtest.h>

#include <fstream>

#include "libs/platform/files.h"

namespace fs = std::filesystem;

namespace varo_desktop::safe_mode {
namespace {

// The unnamed stream is destroyed at the end of the statement, so the file is flushed and closed
// before put returns.
void put(const fs::path& p, const std::string& s) { std::ofstream(p, std::ios::binary) << s; }

TEST(SafeMode, Decisions) {
  struct Case {
    std::optional<std::string> before;  // none: no file
    bool safe;
    std::string after;
  };
  // Each row makes one decision for kVersion. The padded row has 12 + 4090 = 4102 bytes, over the
  // 4096 limit, so its 2 starts are not seen and the new count is 1. The row naming starts twice
  // is discarded for the repeated key, while an unknown key does no harm. The row with 0 starts is
  // still safe because safe_since is set.
  const Case cases[] = {
      {std::nullopt, false, R"({"v":1,"starts":1,"safe_since":null,"version":"1.2.6"})"},
      {R"({"v":1,"starts":1,"safe_since":null,"version":"1.2.6"})", false,
       R"({"v":1,"starts":2,"safe_since":null,"version":"1.2.6"})"},
      {R"({"v":1,"starts":2,"safe_since":null,"version":"1.2.6"})", true,
       R"({"v":1,"starts":3,"safe_since":"1.2.6","version":"1.2.6"})"},
      {R"({"v":1,"starts":7,"safe_since":"1.2.5","version":"1.2.5"})", false,
       R"({"v":1,"starts":1,"safe_since":null,"version":"1.2.6"})"},
      {R"({"v":1,"starts":0,"safe_since":"1.2.6","version":"1.2.6"})", true,
       R"({"v":1,"starts":1,"safe_since":"1.2.6","version":"1.2.6"})"},
      {R"({"v":1,"starts":4294967295,"safe_since":null,"version":"1.2.6"})", true,
       R"({"v":1,"starts":4294967295,"safe_since":"1.2.6","version":"1.2.6"})"},
      {R"({"v":1,"starts":1,"extra":true,"version":"1.2.6"})", false,
       R"({"v":1,"starts":2,"safe_since":null,"version":"1.2.6"})"},
      {R"({"v":1,"starts":5,"starts":5})", false,
       R"({"v":1,"starts":1,"safe_since":null,"version":"1.2.6"})"},
      {R"([1,2,null,"1.2.6"])", true, R"({"v":1,"starts":3,"safe_since":"1.2.6","version":"1.2.6"})"},
      {"{\"starts\":2}" + std::string(4090, ' '), false,
       R"({"v":1,"starts":1,"safe_since":null,"version":"1.2.6"})"},
  };
  for (const auto& c : cases) {
    platform::TempDir tmp;
    fs::path p = tmp.path() / "startup.json";
    if (c.before) put(p, *c.before);
    SCOPED_TRACE(c.before.value_or("<none>"));
    EXPECT_EQ(safe_mode_decide(p), c.safe);
    EXPECT_EQ(platform::read_file(p), c.after);
  }
}

TEST(SafeMode, LinkedFileIsNotFollowed) {
  platform::TempDir tmp;
  put(tmp.path() / "elsewhere.json", R"({"v":1,"starts":5,"safe_since":null,"version":"1.2.6"})");
  fs::create_symlink(tmp.path() / "elsewhere.json", tmp.path() / "startup.json");
  // Following the link would give 5 starts; the default record shows that the link itself was
  // refused.
  EXPECT_EQ(startup_record_read(tmp.path() / "startup.json"), StartupRecord{});
}

TEST(SafeMode, CleanMarkKeepsSafeModeAndLeavingResets) {
  platform::TempDir tmp;
  fs::path p = tmp.path() / "startup.json";
  put(p, R"({"v":1,"starts":2,"safe_since":null,"version":"1.2.6"})");
  ASSERT_TRUE(safe_mode_decide(p));
  // The count goes to 0 but safe_since stays, and that alone turns the next decision on again.
  startup_record_mark_clean(p);
  EXPECT_EQ(platform::read_file(p), R"({"v":1,"starts":0,"safe_since":"1.2.6","version":"1.2.6"})");
  EXPECT_TRUE(safe_mode_decide(p)) << "safe mode lasts until the user leaves it";
  startup_record_reset(p);
  EXPECT_EQ(platform::read_file(p), R"({"v":1,"starts":0,"safe_since":null,"version":null})");
  EXPECT_FALSE(safe_mode_decide(p));
  EXPECT_EQ(platform::read_file(p), R"({"v":1,"starts":1,"safe_since":null,"version":"1.2.6"})");
}

TEST(SafeMode, OnlyTheLatestShellMarksACleanStart) {
  platform::TempDir tmp;
  fs::path p = tmp.path() / "startup.json";
  const std::string counted = R"({"v":1,"starts":2,"safe_since":null,"version":"1.2.6"})";
  put(p, counted);
  SafeMode sm;
  sm.path = p;
  uint64_t first = shell_built(sm);
  uint64_t second = shell_built(sm);  // signed out and in again
  EXPECT_FALSE(shell_health_check(sm, first));
  EXPECT_EQ(platform::read_file(p), counted) << "the older shell's timer leaves the record";
  EXPECT_TRUE(shell_health_check(sm, second));
  EXPECT_EQ(platform::read_file(p), R"({"v":1,"starts":0,"safe_since":null,"version":"1.2.6"})");

  // Without a path the check fails even though the held value, 1, matches the counter.
  SafeMode no_record;
  EXPECT_FALSE(shell_health_check(no_record, shell_built(no_record)));
}

}  // namespace
}  // namespace varo_desktop::safe_mode
