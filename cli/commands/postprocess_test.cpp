#include "cli/commands/postprocess.h"

#include <gtest/gtest.h>

#include "libs/platform/files.h"
#include "testing/run_varo.h"

namespace varo::cli {
namespace {

namespace fs = std::filesystem;

TEST(Postprocess, PageFileNames) {
  const std::pair<const char*, std::optional<uint32_t>> cases[] = {
      {"page-7.md", 7},       {"page-007.md", 7}, {"page-+12.md", 12},
      {"page-1234.md", 1234}, {"page-x.md", {}},  {"page-.md", {}},
      {"notes.md", {}},       {"page-3.txt", {}}, {"page-99999999999.md", {}},
  };
  for (const auto& [name, want] : cases) EXPECT_EQ(page_file_number(name), want) << name;
}

std::map<uint32_t, std::string> pages_with(const std::map<uint32_t, std::string>& firsts, uint32_t total) {
  std::map<uint32_t, std::string> pages;
  for (uint32_t n = 1; n <= total; ++n) {
    auto it = firsts.find(n);
    pages[n] = (it != firsts.end() ? it->second + "\n\n" : "") + "正文第 " + std::to_string(n) +
               " 页的内容很长很长。";
  }
  return pages;
}

TEST(Postprocess, HeadersAreDetectedByCoverage) {
  // 2 of 10 pages: exactly the bar.
  auto two = headers_detect(pages_with({{1, "第一章 总论"}, {5, "第一章 总论"}}, 10));
  // The body lines of the other pages fall into groups of their own lengths.
  bool found = false;
  for (const auto& h : two)
    if (h.representative == "第一章 总论") found = true;
  EXPECT_TRUE(found);
  auto one = headers_detect(pages_with({{1, "第一章 总论"}}, 10));
  for (const auto& h : one) EXPECT_NE(h.representative, "第一章 总论");

  std::map<uint32_t, std::string> mixed{
      {1, "Chapter 1\n\ntext a"}, {2, "Section 9\n\ntext b"},          {3, "## **Title**\n\nx"},
      {4, "Title\n\ny"},          {5, "<table>\n<tr><td>1</td></tr>"}, {6, "\n\n"}};
  auto h = headers_detect(mixed);
  ASSERT_GE(h.size(), 2u);
  const HeaderInfo* chapter = nullptr;
  const HeaderInfo* title = nullptr;
  for (const auto& x : h) {
    if (x.key == 8) chapter = &x;
    if (x.key == 5) title = &x;
  }
  ASSERT_TRUE(chapter && title);
  EXPECT_EQ(chapter->variants.size(), 2u);
  EXPECT_DOUBLE_EQ(chapter->coverage, 2.0 / 6.0);
  EXPECT_EQ(title->variants.size(), 2u);
  const std::string report = headers_report({*chapter});
  EXPECT_EQ(report,
            "  检测到重复页眉: \"Chapter 1\" (覆盖 33% 页面, 2 个变体)\n    变体: [\"Chapter 1\", \"Section "
            "9\"]\n\n");
  EXPECT_EQ(headers_report({}), "  未检测到重复页眉\n");
}

TEST(Postprocess, HeaderRemovalKeepsWhatIsNotAHead) {
  HeaderInfo chapter{"Chapter 1", {"Chapter 1"}, 0.5, 8};
  HeaderInfo title{"Title", {"Title"}, 0.4, 5};
  struct Case {
    std::string page, want;
    uint64_t removed;
  } cases[] = {
      {"\n\nChapter 1\n\n\nBody line\n", "\n\nBody line\n", 1},
      {"Chapter 1\r\nTitle\r\n\r\nBody", "Body", 2},
      {"Body first\r\nChapter 1\r\n", "Body first\r\nChapter 1\r\n", 0},
      {"Section 9\nrest", "rest", 1},
  };
  for (const auto& c : cases) {
    uint64_t removed = 0;
    EXPECT_EQ(headers_remove(c.page, {chapter, title}, removed), c.want) << c.page;
    EXPECT_EQ(removed, c.removed) << c.page;
  }
}

TEST(Postprocess, MergeKeepsBlocksWhole) {
  struct Case {
    std::vector<std::pair<uint32_t, std::string>> pages;
    std::string want;
  } cases[] = {
      {{{1, "这句话没有写完"}, {2, "在这一页写完了。"}},
       "<!-- page 1 -->\n\n这句话没有写完 <!-- page 2 --> 在这一页写完了。\n"},
      {{{1, "第一句。"}, {2, "新的一段"}}, "<!-- page 1 -->\n\n第一句。\n\n\n<!-- page 2 -->\n\n新的一段\n"},
      {{{1, "```\ncode a"}, {2, "code b\n```"}, {3, "after"}},
       "<!-- page 1 -->\n\n```\ncode a\ncode b\n```\n\n\n<!-- page 3 -->\n\nafter\n"},
      {{{1, "| a | b |"}, {2, "| c | d |"}}, "<!-- page 1 -->\n\n| a | b |\n| c | d |\n"},
      {{{1, "| a | b |"}, {2, "text"}}, "<!-- page 1 -->\n\n| a | b |\n\n\n<!-- page 2 -->\n\ntext\n"},
      {{{1, "<table><tr><td>1</td></tr>"}, {2, "<tr><td>2</td></tr></table>"}},
       "<!-- page 1 -->\n\n<table><tr><td>1</td></tr>\n<!-- page 2 -->\n<tr><td>2</td></tr></table>\n"},
      {{{1, "没写完"}, {2, "1. 第一项"}}, "<!-- page 1 -->\n\n没写完\n\n\n<!-- page 2 -->\n\n1. 第一项\n"},
      {{{1, "没写完"}, {2, "2024 年"}}, "<!-- page 1 -->\n\n没写完 <!-- page 2 --> 2024 年\n"},
      {{{1, "a。"}, {2, "  \n"}, {3, "b"}}, "<!-- page 1 -->\n\na。\n\n\n<!-- page 3 -->\n\nb\n"},
      {{{1, "$$\nx"}, {2, "y\n$$"}}, "<!-- page 1 -->\n\n$$\nx\ny\n$$\n"},
  };
  for (const auto& c : cases) EXPECT_EQ(pages_merge(c.pages), c.want) << c.pages.front().second;
}

TEST(PostprocessEndToEnd, CleansWritesAndMerges) {
  testing::VaroEnv env = testing::signed_in_env();
  env.write("ocr/page-1.md", "1\n\nRunning Head\n\n第一页的句子没有写完");
  env.write("ocr/page-2.md", "2\n\nRunning Head\n\n在第二页写完了。&nbsp;&nbsp;&nbsp;");
  env.write("ocr/page-007.md", "old seven");
  env.write("ocr/page-7.md", "7\n\nRunning Head\n\n第七页。");
  env.write("ocr/notes.md", "ignored");
  env.write("empty/readme.txt", "x");
  auto r = env.run({"postprocess", "--input-dir", "ocr", "--output-dir", "clean", "--no-rumdl"});
  ASSERT_EQ(r.exit_code, 0) << r.err;
  EXPECT_NE(r.out.find("检测到重复页眉: \"Running Head\" (覆盖 100% 页面, 1 个变体)"), std::string::npos)
      << r.out;
  EXPECT_NE(r.out.find("  页码剥离: 3 处\n  页眉清理: 3 处\n  &nbsp; 清理: 1 处\n  总修复: 7 处\n"),
            std::string::npos)
      << r.out;
  EXPECT_EQ(r.out.find("rumdl"), std::string::npos);
  const fs::path clean = env.work() / "clean";
  EXPECT_TRUE(fs::exists(clean / "page-007.md"));
  EXPECT_FALSE(fs::exists(clean / "notes.md"));
  const std::string merged = platform::read_file(clean / "_merged.md");
  EXPECT_EQ(merged.find("Running Head"), std::string::npos) << merged;
  EXPECT_NE(merged.find("第一页的句子没有写完 <!-- page 2 --> 在第二页写完了。……"), std::string::npos)
      << merged;

  auto none = env.run({"postprocess", "--input-dir", "empty", "--output-dir", "clean2"});
  EXPECT_NE(none.exit_code, 0);
  EXPECT_NE(none.err.find("没有找到 page-*.md 文件: empty"), std::string::npos) << none.err;
  EXPECT_FALSE(fs::exists(env.work() / "clean2" / "_merged.md"));
}

}  // namespace
}  // namespace varo::cli
