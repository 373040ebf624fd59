/*
 * Checks the clock, expansion and logging helpers, mostly through tables of cases. Fixed instants,
 * a lookup over a map and a temporary folder keep the results independent of the machine's
 * environment variables and real data root. The log test follows a line to the file and, when the
 * file cannot take it, to standard error.
 */
#include "desktop/support.h"

#include <gtest/gtest.h>

#include <fstream>
#include <map>

#include "libs/platform/files.h"

namespace varo_desktop {
namespace {
namespace fs = std::filesystem;

TEST(LocalTime, PartsOfAnInstantAndTheLogStamp) {
  EXPECT_EQ(local_time_at(-5).unix_seconds, 0u) << "a clock before 1970 counts as 0";
  const int64_t t = 1'766'000'103;  // a whole minute plus 3 s
  // The time zone is not fixed, so the checks compare relations: one minute later must show the
  // next minute, with 59 wrapping to 0.
  auto a = local_time_at(t), b = local_time_at(t + 60);
  ASSERT_TRUE(a.local_ok);
  EXPECT_EQ(a.unix_seconds, uint64_t(t));
  EXPECT_EQ(a.second, 3u);
  EXPECT_EQ(b.minute, (a.minute + 1) % 60);
  EXPECT_GE(a.month, 1u);
  EXPECT_LE(a.month, 12u);

  // The inner braces fill LocalNow in field order: seconds since 1970, local_ok, then year to
  // second. Single digits must come out padded.
  struct Case {
    LocalNow in;
    const char* out;
  } cases[] = {
      {{1, true, 2026, 3, 5, 7, 8, 9}, "2026-03-05 07:08:09"},
      {{1, true, 2026, 12, 20, 23, 59, 0}, "2026-12-20 23:59:00"},
      {{1766000123, false, 0, 0, 0, 0, 0, 0}, "1766000123"},  // no local time: the seconds
  };
  for (const auto& c : cases) EXPECT_EQ(log_timestamp_of(c.in), c.out);
  auto now = log_timestamp();
  // Ten characters of date, a blank and eight of time; the bare seconds would be shorter.
  EXPECT_EQ(now.size(), 19u) << now;
}

TEST(EnvRefs, NamesTheEnvironmentKnowsAreReplaced) {
  // The 300-character value shows that long replacements arrive uncut.
  std::map<std::string, std::string> env{
      {"APPDATA", "C:\\Users\\林\\AppData\\Roaming"}, {"X", "x"}, {"LONG", std::string(300, 'a')}};
  auto lookup = [&](const std::string& n) -> std::optional<std::string> {
    auto it = env.find(n);
    return it == env.end() ? std::nullopt : std::optional<std::string>(it->second);
  };
  struct Case {
    std::string in, out;
  } cases[] = {
      {"没有引用", "没有引用"},
      {"%APPDATA%\\varo", "C:\\Users\\林\\AppData\\Roaming\\varo"},
      {"%X%%X%", "xx"},
      {"%NOPE%\\a", "%NOPE%\\a"},  // unknown names stay as written
      {"%NOPE%X%", "%NOPEx"},      // ... and the closing sign can open the next one
      {"50%%", "50%%"},
      {"%X", "%X"},  // unclosed
      {"%LONG%", std::string(300, 'a')},
  };
  for (const auto& c : cases) EXPECT_EQ(env_refs_expand(c.in, lookup), c.out) << c.in;
}

TEST(DesktopLog, LinesGoToTheLogOrElseToStandardError) {
  platform::TempDir tmp;
  const fs::path root = tmp.path() / "root";
  // The root does not exist yet, so this also covers the creation of both folders.
  EXPECT_EQ(desktop_log(root, "2026-01-02 03:04:05", "换位置", "两行\n并一行"), std::nullopt);
  EXPECT_EQ(platform::read_file(root / "logs" / "desktop.log"), "2026-01-02 03:04:05 [换位置] 两行 并一行\n");

  struct Case {
    const char* name;
    std::function<void(const fs::path&)> spoil;
    const char* error;
  } cases[] = {
      {"logs is a file", [](const fs::path& r) { std::ofstream(r / "logs") << "x"; }, "日志目录不是普通目录"},
      {"desktop.log is a folder",
       [](const fs::path& r) { fs::create_directories(r / "logs" / "desktop.log"); }, "日志文件不是普通文件"},
  };
  for (const auto& c : cases) {
    // Each case spoils a folder of its own, so the good root stays usable for the last check.
    const fs::path r = tmp.path() / c.name;
    fs::create_directories(r);
    c.spoil(r);
    // The first case stops at the folder check; the second has a real logs folder and gets as far
    // as the file check.
    EXPECT_EQ(desktop_log(r, "s", "t", "m"), c.error) << c.name;
    ::testing::internal::CaptureStderr();
    log_or_stderr(r, "整理检查", "写不进日志的一行");
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), "写不进日志的一行\n") << c.name;
  }
  ::testing::internal::CaptureStderr();
  log_or_stderr(std::nullopt, "整理检查", "没有数据目录");
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "没有数据目录\n");
  ::testing::internal::CaptureStderr();
  // The stamp comes from the real clock here, so only the tag and message are searched for.
  log_or_stderr(root, "整理检查", "进日志");
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
  EXPECT_NE(platform::read_file(root / "logs" / "desktop.log").find("[整理检查] 进日志\n"),
            std::string::npos);
}

}  // namespace
}  // namespace varo_desktop
