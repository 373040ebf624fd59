/*
 * Checks the About texts and links against fixed inputs, including summaries and answers that are
 * malformed. One test reads the addresses compiled into this build, so a build that overrides the
 * download page has to keep its form.
 */
#include "desktop/shell/view/about.h"

#include <gtest/gtest.h>

namespace varo_desktop::shell::view {
namespace {

TEST(About, LinksTakeTheLicencePageFromTheSummary) {
  // Made-up pages keep the link test independent of the build's macros.
  PublicPages pages{"https://site/", "https://docs", "https://team", "https://issues", "", ""};
  struct Case {
    const char* summary;
    const char* want;
  } cases[] = {
      {R"({"url":"https://site/licenses","totals":{}})", "https://site/licenses"},
      {R"({"url":42})", "https://site/"},  // not a text: the website
      {R"({"totals":{}})", "https://site/"},
      {"not json", "https://site/"},
      {"", "https://site/"},
  };
  for (const auto& c : cases) {
    auto links = about_links(pages, c.summary);
    // Asserted, not just expected, because index 4 is read next.
    ASSERT_EQ(links.size(), 5u);
    EXPECT_EQ(links[4].url, c.want) << c.summary;
  }
  auto links = about_links(pages, "");
  std::vector<std::string> labels;
  for (const auto& l : links) labels.push_back(l.label);
  EXPECT_EQ(labels, (std::vector<std::string>{"官网", "文档", "开发团队", "反馈问题", "许可与致谢"}));
  EXPECT_EQ(links[3].id, "about-feedback");
}

// The engine's download link lands on its download section, over https.
TEST(About, TheEngineDownloadPageIsItsDownloadSection) {
  const std::string& u = public_pages().kestrel_download;
  EXPECT_EQ(u.rfind("https://", 0), 0u) << u;
  // A shorter address would make size() - 9 wrap round and substr throw, so the test stops here
  // first.
  ASSERT_GE(u.size(), 9u);
  // "#download" is 9 characters long, so this compares the very end of the address.
  EXPECT_EQ(u.substr(u.size() - 9), "#download") << u;
}

TEST(About, NoticesSayTheSameVersionAndTheExportedFile) {
  EXPECT_EQ(version_copy_notice("1.2.3", true), "已复制 v1.2.3");
  EXPECT_EQ(version_copy_notice("1.2.3", false), "没能复制，版本号是 v1.2.3");
  auto e = log_export_done(R"({"path":"/home/u/Downloads/varo-logs-20261219.zip","files":3})");
  // The notice shows the bare file name, while the file field keeps the whole path for opening it.
  EXPECT_EQ(e.notice, "已导出「varo-logs-20261219.zip」");
  EXPECT_EQ(e.file, "/home/u/Downloads/varo-logs-20261219.zip");
  // No known key, an empty path, an array and plain text: each still reports success, but offers
  // no file.
  for (const char* answer : {R"({"files":3})", R"({"path":""})", "[]", "garbage"}) {
    auto none = log_export_done(answer);
    EXPECT_EQ(none.notice, "日志已导出") << answer;
    EXPECT_FALSE(none.file) << answer;
  }
}

}  // namespace
}  // namespace varo_desktop::shell::view
