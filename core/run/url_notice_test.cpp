/*
 * Checks the consent notice and the input filter against real temporary directories. The fixture
 * points the data root at its own directory through an environment variable, so each test starts
 * without a marker and leaves the user's data root alone. Streams are string streams, which lets a
 * test inspect both what was printed and how much input was read.
 */
#include "core/run/url_notice.h"

#include <gtest/gtest.h>

#include <sstream>

#include "core/error/error.h"
#include "core/work/console_capture.h"
#include "libs/platform/env.h"
#include "libs/platform/files.h"

namespace varo {
namespace {

namespace fs = std::filesystem;

class UrlNotice : public ::testing::Test {
 protected:
  void SetUp() override { platform::set_env("ORAV_ROOT", dir.path().string()); }
  void TearDown() override { platform::unset_env("ORAV_ROOT"); }
  fs::path marker() const { return dir.path() / "url_disclaimer_accepted"; }
  platform::TempDir dir;
};

TEST_F(UrlNotice, AnswersDecideAndAreRememberedPerDataRoot) {
  struct Case {
    std::string answer;
    // The whole trimmed answer must be y or yes in any letter case, so "yes please" is refused
    // although it begins with yes, and an empty line is no consent.
    bool accepted;
  } cases[] = {{"yes please\n", false}, {"\n", false}, {"y\n", true}, {"YeS\n", true}, {"  y  \n", true}};
  for (const auto& c : cases) {
    // Without this, a marker left by an accepted case would let the next one through unasked.
    fs::remove(marker());
    std::istringstream in(c.answer);
    std::ostringstream err;
    if (c.accepted) {
      url_notice_ensure(false, in, err, true);
      EXPECT_NE(err.str().find("✓ 已同意"), std::string::npos);
    } else {
      try {
        url_notice_ensure(false, in, err, true);
        FAIL() << c.answer;
      } catch (const Error& e) {
        EXPECT_EQ(e.message(), "已取消，未同意使用条款");
        ASSERT_NE(e.get<UrlNoticeRefused>(), nullptr);
      }
    }
    EXPECT_NE(err.str().find("varo 网页获取功能 — 使用须知"), std::string::npos);
    EXPECT_EQ(fs::exists(marker()), c.accepted) << c.answer;
  }
  // Accepted once: nothing is asked or read, even without a terminal.
  std::istringstream in("n\n");
  std::ostringstream err;
  // Relies on the marker left by the last table case, which must therefore be an accepted one.
  url_notice_ensure(false, in, err, false);
  EXPECT_EQ(err.str(), "");
  // The read position is still 0, so the waiting "n" was not consumed.
  EXPECT_EQ(in.tellg(), 0);
}

TEST_F(UrlNotice, WithoutATerminalOnlyYesAccepts) {
  std::istringstream in;
  std::ostringstream err;
  try {
    url_notice_ensure(false, in, err, false);
    FAIL();
  } catch (const Error& e) {
    EXPECT_EQ(e.message(), "首次使用网页获取功能需要同意使用条款，请在交互终端中运行或使用 --yes 参数");
  }
  EXPECT_FALSE(fs::exists(marker()));
  url_notice_ensure(true, in, err, false);
  EXPECT_EQ(err.str(), "");
  EXPECT_EQ(platform::read_file(marker()), "accepted");
}

TEST(MarkdownInputs, ExtensionsAndSkippedInputs) {
  for (const char* ok : {"a.md", "b.MD", "c.txt", "d.mdx", "e.markdown"})
    EXPECT_TRUE(is_markdown_or_text_path(ok)) << ok;
  for (const char* no : {"a", "b.pdf", "c.md.bak", ".md"}) EXPECT_FALSE(is_markdown_or_text_path(no)) << no;
  platform::TempDir tmp;
  platform::write_replace(tmp.path() / "n.md", "x");
  // A directory with a matching extension, to show that the name alone is not enough.
  fs::create_directories(tmp.path() / "folder.md");
  ConsoleCapture console;
  EXPECT_TRUE(warn_skipped_input(tmp.path() / "n.md"));
  EXPECT_EQ(console.take(), "");
  EXPECT_FALSE(warn_skipped_input(tmp.path() / "folder.md"));
  EXPECT_EQ(console.take(), "⚠ 跳过非 Markdown / 文本文件: " + (tmp.path() / "folder.md").string() + "\n");
  EXPECT_FALSE(warn_skipped_input(tmp.path() / "missing.md"));
  EXPECT_EQ(console.take(), "⚠ 文件不存在: " + (tmp.path() / "missing.md").string() + "\n");
}

}  // namespace
}  // namespace varo
