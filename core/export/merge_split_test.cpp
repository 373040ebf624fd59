#include "core/export/merge_split.h"

#include <gtest/gtest.h>

#include <functional>

#include "core/error/error.h"

namespace varo::exporting {
namespace {

namespace fs = std::filesystem;

// The code and message a call fails with; empty when it succeeds.
std::pair<std::string, std::string> failure(const std::function<void()>& f) {
  try {
    f();
  } catch (const Error& e) {
    return {e.code().value_or(""), e.what()};
  }
  return {};
}

TEST(MergeSplitText, LineEndingsAndSlashPaths) {
  struct Case {
    std::string in, want;
  } cases[] = {{"a\r\nb\r\n", "a\nb\n"}, {"a\rb", "a\nb"}, {"a\r\r\nb", "a\n\nb"}, {"plain\n", "plain\n"}};
  for (const auto& c : cases) EXPECT_EQ(newlines_lf(c.in), c.want) << c.in;
  EXPECT_EQ(slash_path(fs::path("a") / "b" / "c.md"), "a/b/c.md");
  EXPECT_EQ(slash_path(fs::path("/x/y.md")), "/x/y.md");
}

TEST(MergeSplitText, SourceNameNeverLongerThanNeeded) {
  const fs::path cwd = "/home/u/notes";
  struct Case {
    fs::path input;
    std::string want;
  } cases[] = {
      {"a.md", "a.md"},
      {"sub/b.md", "sub/b.md"},
      {"../up.md", "../up.md"},  // relative inputs stay as written
      {"/home/u/notes/x/y.md", "x/y.md"},
      {"/home/u/notes/../other/z.md", "z.md"},
      {"/srv/elsewhere/w.md", "w.md"},
  };
  for (const auto& c : cases) EXPECT_EQ(merge_source_name(c.input, cwd), c.want) << c.input;
  EXPECT_EQ(merge_source_name(fs::path("/srv/bad\xff.md"), cwd), "/srv/bad\xff.md");
}

TEST(MergeSplitText, ListFileLines) {
  std::string text =
      "\xEF\xBB\xBF# 第一行注释\r\na.md\r\n\r\n   # 缩进的注释\n  sub/b.md  \n/abs/c.md\n*.pdf";
  EXPECT_EQ(manifest_entries(text, fs::path("lists") / "l.txt"),
            (std::vector<std::string>{(fs::path("lists") / "a.md").string(),
                                      (fs::path("lists") / "sub/b.md").string(), "/abs/c.md",
                                      (fs::path("lists") / "*.pdf").string()}));
  EXPECT_EQ(manifest_entries("a.md\n", "l.txt"), (std::vector<std::string>{"a.md"}));
  EXPECT_TRUE(manifest_entries("# only\n\n  \n", "l.txt").empty());
}

TEST(MergeSplitText, MergedMarkdown) {
  std::vector<MergeNote> notes = {
      {"a.md", "---\r\ntitle: 甲\r\n---\r\n\r\n正文甲\r\n第二行\r\n\r\n"},
      {"sub/b.md", "---\ntitle: 乙\ntags: [x, y]\n---\n![图](img/p.png) [链接](b2.md)\n"},
      {"c.md", "  无前言的笔记  \n"},
  };
  std::string with = merge_markdown(notes, true);
  EXPECT_EQ(with,
            "---\ntitle: 甲\ntags: [x, y]\n---\n\n"
            "<!-- file: a.md -->\n\n正文甲\n第二行\n\n<!-- page break -->\n\n"
            "<!-- file: sub/b.md -->\n\n![图](img/p.png) [链接](b2.md)\n\n<!-- page break -->\n\n"
            "<!-- file: c.md -->\n\n无前言的笔记\n");
  std::string without = merge_markdown(notes, false);
  EXPECT_EQ(without.find("<!-- file:"), std::string::npos);
  EXPECT_NE(without.find("正文甲\n第二行\n\n<!-- page break -->\n\n![图]"), std::string::npos) << without;
  // Without any front matter the body alone, ending in one line feed.
  EXPECT_EQ(merge_markdown({{"a", "x"}, {"b", "y\n\n"}}, false), "x\n\n<!-- page break -->\n\ny\n");
  // A block that is not a mapping is kept in the body, not lost.
  std::string list_block = merge_markdown({{"a", "---\n- one\n- two\n---\nbody"}}, false);
  EXPECT_NE(list_block.find("- one"), std::string::npos) << list_block;
  EXPECT_NE(list_block.find("body"), std::string::npos);
}

const char* kNote =
    "---\ntitle: 书\n---\n"
    "开头的话\n\n"
    "# 全书\n\n"
    "## 第一章\n\n一的正文\n\n### 一点一\n\n细节\n\n"
    "```\n## 代码里的不是标题\n```\n\n"
    "第二章\n------\n\n二的正文\n\n"
    "## 第三章: 结尾!\n\n三\n";

TEST(MergeSplitMarkdown, AutomaticLevelCarriesAncestorsAndFrontMatter) {
  auto parts = split_markdown_by_heading(kNote, std::nullopt);
  ASSERT_EQ(parts.size(), 4u);
  EXPECT_FALSE(parts[0].title);
  EXPECT_EQ(parts[0].content, "---\ntitle: 书\n---\n\n开头的话\n\n# 全书\n");
  EXPECT_EQ(parts[1].title, "第一章");
  EXPECT_EQ(parts[1].content,
            "---\ntitle: 书\n---\n\n# 全书\n\n## 第一章\n\n一的正文\n\n### 一点一\n\n细节\n\n"
            "```\n## 代码里的不是标题\n```\n");
  EXPECT_EQ(parts[2].title, "第二章");  // a setext heading
  EXPECT_EQ(parts[2].content, "---\ntitle: 书\n---\n\n# 全书\n\n第二章\n------\n\n二的正文\n");
  EXPECT_EQ(parts[3].title, "第三章: 结尾!");
  for (const auto& p : parts) EXPECT_EQ(p.content.rfind("---\ntitle: 书\n---\n\n", 0), 0u) << p.content;
}

TEST(MergeSplitMarkdown, GivenLevelsAndFailures) {
  auto three = split_markdown_by_heading(kNote, 3);
  ASSERT_EQ(three.size(), 2u);
  EXPECT_EQ(three[1].content,
            "---\ntitle: 书\n---\n\n# 全书\n\n## 第一章\n\n### 一点一\n\n细节\n\n"
            "```\n## 代码里的不是标题\n```\n\n第二章\n------\n\n二的正文\n\n## 第三章: 结尾!\n\n三\n");
  auto one = split_markdown_by_heading("# 只有一个\n\n正文\n", 1);
  ASSERT_EQ(one.size(), 1u);
  EXPECT_EQ(one[0].content, "# 只有一个\n\n正文\n");

  auto [c1, m1] = failure([] { split_markdown_by_heading(kNote, 4); });
  EXPECT_EQ(c1, "split_no_headings");
  EXPECT_EQ(m1, "文档中没有 H4 标题，无法按该层级拆分");
  auto [c2, m2] = failure([] { split_markdown_by_heading("# 一\n\n## 二\n\n### 三\n", std::nullopt); });
  EXPECT_EQ(c2, "split_no_headings");
  EXPECT_NE(m2.find("AUTO 要某一层级出现至少 2 次"), std::string::npos);
}

TEST(MergeSplitMarkdown, PageBreaks) {
  auto parts = split_markdown_by_pagebreak(
      "---\na: 1\n---\r\n一\r\n\r\n<!-- page break -->\r\n\r\n<!-- page break -->\n二\n<!-- page break -->  "
      "\n");
  ASSERT_EQ(parts.size(), 2u);
  EXPECT_EQ(parts[0].content, "---\na: 1\n---\n\n一\n");
  EXPECT_EQ(parts[1].content, "---\na: 1\n---\n\n二\n");
  EXPECT_FALSE(parts[0].title);
  auto [c1, m1] = failure([] { split_markdown_by_pagebreak("# 没有标记\n"); });
  EXPECT_EQ(c1, "split_no_pagebreaks");
  EXPECT_NE(m1.find("未找到分页标记 `<!-- page break -->`"), std::string::npos);
  auto [c2, m2] =
      failure([] { split_markdown_by_pagebreak("\n<!-- page break -->\n  \n<!-- page break -->\n"); });
  EXPECT_EQ(c2, "split_no_pagebreaks");
  EXPECT_EQ(m2, "分页标记之间没有可输出内容");
  // A merged text splits back into its notes.
  std::string merged = merge_markdown({{"a.md", "甲\n"}, {"b.md", "乙\n"}}, false);
  auto back = split_markdown_by_pagebreak(merged);
  ASSERT_EQ(back.size(), 2u);
  EXPECT_EQ(back[0].content, "甲\n");
  EXPECT_EQ(back[1].content, "乙\n");
}

// A cut between a footnote's reference and its definition would leave the reference dangling.
TEST(MergeSplitMarkdown, PartsCarryTheNotesTheyCite) {
  const std::string note =
      "## 一\n\n甲[^a]，乙[^b]。\n\n## 二\n\n丙[^a]。\n\n```\n[^c] 代码里不算\n```\n\n"
      "## 三\n\n[^a]: 注一\n    续行\n[^b]: 注二\n[^c]: 注三\n";
  auto parts = split_markdown_by_heading(note, 2);
  ASSERT_EQ(parts.size(), 3u);
  EXPECT_EQ(parts[0].content, "## 一\n\n甲[^a]，乙[^b]。\n\n[^a]: 注一\n    续行\n\n[^b]: 注二\n");
  EXPECT_EQ(parts[1].content, "## 二\n\n丙[^a]。\n\n```\n[^c] 代码里不算\n```\n\n[^a]: 注一\n    续行\n");
  // The definitions stay where they were.
  EXPECT_EQ(parts[2].content, "## 三\n\n[^a]: 注一\n    续行\n[^b]: 注二\n[^c]: 注三\n");

  auto pages = split_markdown_by_pagebreak("甲[^n]\n\n<!-- page break -->\n\n乙\n\n[^n]: 注\n");
  ASSERT_EQ(pages.size(), 2u);
  EXPECT_EQ(pages[0].content, "甲[^n]\n\n[^n]: 注\n");
  EXPECT_EQ(pages[1].content, "乙\n\n[^n]: 注\n");
}

TEST(MergeSplitMarkdown, HtmlBlocksThatSwallowHeadings) {
  struct Case {
    const char* name;
    std::string text;
    size_t parts;  // 0: the split fails
    std::vector<std::string> want;
    std::vector<std::string> not_want;
  } cases[] = {
      {"div without blank line",
       "---\nt: 1\n---\n## 一\n\n<div>\n## 二\n\n正文\n\n## 三\n",
       2,
       {"有 1 个标题没被认出来，它们和后面的内容并进了前一份文件",
        "第 6 行的 `<div>` 和下面的标题之间没有空行", "第 7 行「## 二」",
        "修法：在这段 HTML 和标题之间空一行"},
       {}},
      {"unclosed comment",
       "## 一\n\n<!-- 注释\n\n## 二\n\n## 三\n",
       0,
       {"这也是拆分没成功的原因", "第 3 行的 `<!-- 注释` 没有闭合（缺 `-->`）",
        "第 5 行「## 二」、第 7 行「## 三」", "在这段 HTML 该结束的地方补上 `-->`"},
       {}},
      {"upper-case end tag",
       "## 一\n\n## 二\n\n<PRE>\n## 三\n</PRE>\n\n## 四\n",
       3,
       {"缺 `</pre>`", "写的是大写的结束标记", "把它改成 `</pre>`"},
       {}},
      {"closed comment hides nothing by mistake", "## 一\n\n<!--\n## 旧\n-->\n\n## 二\n", 2, {}, {"⚠"}},
      {"other levels are not reported", "## 一\n\n<div>\n### 小\n\n## 二\n", 2, {}, {"⚠"}},
      {"declaration missing its >", "## 一\n\n## 二\n\n<!DOCTYPE html\n## 三\n", 2, {"缺 收尾的 `>`"}, {}},
  };
  for (const auto& c : cases) {
    std::vector<HtmlFinding> findings;
    std::string text;
    try {
      auto parts = split_markdown_by_heading(c.text, std::nullopt, &findings);
      EXPECT_EQ(parts.size(), c.parts) << c.name;
      text = html_warnings_text(findings, true);
    } catch (const Error&) {
      EXPECT_EQ(c.parts, 0u) << c.name;
      text = html_warnings_text(findings, false);
    }
    for (const auto& w : c.want) EXPECT_NE(text.find(w), std::string::npos) << c.name << "\n" << text;
    for (const auto& w : c.not_want) EXPECT_EQ(text.find(w), std::string::npos) << c.name << "\n" << text;
  }
  // Six or more swallowed headings: five listed and the count.
  std::string many = "## 零\n\n## 甲\n\n<div>\n";
  for (int i = 1; i <= 7; ++i) many += "## h" + std::to_string(i) + "\n";
  std::vector<HtmlFinding> f;
  split_markdown_by_heading(many, 2, &f);
  std::string text = html_warnings_text(f, true);
  EXPECT_NE(text.find("第 10 行「## h5」（共 7 个）"), std::string::npos) << text;
  EXPECT_EQ(text.find("h6"), std::string::npos) << text;
}

TEST(MergeSplitNames, SlugsAndPartFiles) {
  struct Case {
    std::string title, want;
  } cases[] = {
      {"第一章：总论", "第一章-总论"},
      {"  Hello,  World!! ", "Hello-World"},
      {"---", ""},
      {"a/b\\c", "a-b-c"},
      {std::string(45, 'x'), std::string(40, 'x')},
      {std::string(39, 'x') + " y", std::string(39, 'x')},
  };
  for (const auto& c : cases) EXPECT_EQ(title_slug(c.title), c.want) << c.title;

  std::vector<SplitPart> parts = {{"", std::nullopt}, {"", "引言"}, {"", "!!!"}, {"", "引言"}};
  auto paths = split_part_paths("out", "书稿", parts, "md");
  std::vector<std::string> names;
  for (const auto& p : paths) names.push_back(p.filename().string());
  EXPECT_EQ(names,
            (std::vector<std::string>{"书稿-01.md", "书稿-02-引言.md", "书稿-03.md", "书稿-04-引言.md"}));
  EXPECT_EQ(paths[0].parent_path(), fs::path("out"));
  std::vector<SplitPart> many(101);
  auto wide = split_part_paths(".", "", many, "pdf");
  EXPECT_EQ(wide[0].filename(), "output-01.pdf");
  EXPECT_EQ(wide[100].filename(), "output-101.pdf");
}

TEST(MergeSplitNames, NamesCutToTheSameAreNumbered) {
  // A stem so long that the safe name loses the part number.
  std::string stem(300, 'x');
  std::vector<SplitPart> parts(3);
  auto paths = split_part_paths("d", stem, parts, "md");
  std::string first = paths[0].stem().string();
  EXPECT_EQ(paths[1].filename().string(), first + "_1.md");
  EXPECT_EQ(paths[2].filename().string(), first + "_2.md");
}

TEST(MergeSplitPdf, PageRanges) {
  struct Ok {
    std::string text;
    std::vector<PageRange> want;
  } oks[] = {
      {"1-10,11-20", {{1, 10}, {11, 20}}},
      {" 3 , 5 - 7 ,2-2", {{3, 3}, {5, 7}, {2, 2}}},
      {"4-6,1-5", {{4, 6}, {1, 5}}},
  };
  for (const auto& c : oks) EXPECT_EQ(parse_page_ranges(c.text), c.want) << c.text;
  struct Bad {
    std::string text, message;
  } bads[] = {
      {"1-3,,5", "页码范围里有空段（检查多余逗号）：`1-3,,5`"},
      {"1-3,", "页码范围里有空段（检查多余逗号）：`1-3,`"},
      {"9-3", "页码范围 `9-3` 起点大于终点"},
      {"0-4", "页码从 1 开始，`0-4` 含 0"},
      {"2-x", "无效页码 `x`（需正整数）"},
      {"-3", "无效页码 ``（需正整数）"},
      {"99999999999", "无效页码 `99999999999`（需正整数）"},
      {"  ", "未指定任何页码范围"},
  };
  for (const auto& c : bads) {
    auto [code, message] = failure([&] { parse_page_ranges(c.text); });
    EXPECT_EQ(code, "split_bad_pages") << c.text;
    EXPECT_EQ(message, c.message) << c.text;
  }
  EXPECT_EQ(every_n_ranges(25, 10), (std::vector<PageRange>{{1, 10}, {11, 20}, {21, 25}}));
  EXPECT_EQ(every_n_ranges(3, 5), (std::vector<PageRange>{{1, 3}}));
  EXPECT_EQ(every_n_ranges(4, 1).size(), 4u);
}

TEST(MergeSplitPdf, BookmarkParts) {
  auto titles = [](const std::vector<TitledRange>& rs) {
    std::vector<std::string> out;
    for (const auto& r : rs)
      out.push_back(std::to_string(r.pages.first) + "-" + std::to_string(r.pages.second) + " " + r.title);
    return out;
  };
  std::vector<Bookmark> basic = {{0, 3, " 第一部分 "}, {1, 4, "细节"}, {0, 7, "第二部分"}};
  EXPECT_EQ(titles(bookmark_ranges(basic, 10)), (std::vector<std::string>{"1-6 第一部分", "7-10 第二部分"}));
  // Same page twice: the first kept; out of order: sorted by page.
  std::vector<Bookmark> messy = {{0, 5, "后"}, {0, 2, "前"}, {0, 2, "前二"}};
  EXPECT_EQ(titles(bookmark_ranges(messy, 8)), (std::vector<std::string>{"1-4 前", "5-8 后"}));
  // Top level points nowhere usable: the next depth that does is taken;
  // an undecodable title is left out.
  std::vector<Bookmark> deep = {{0, 99, "外面"}, {1, 2, std::nullopt}, {1, 4, "甲"}, {1, 6, "乙"}};
  EXPECT_EQ(titles(bookmark_ranges(deep, 6)), (std::vector<std::string>{"1-5 甲", "6-6 乙"}));

  auto [c1, m1] = failure([] { bookmark_ranges({}, 4); });
  EXPECT_EQ(c1, "split_no_bookmarks");
  EXPECT_EQ(m1, "该 PDF 没有书签，无法按书签拆分；改用 --pages 或 --every");
  auto [c2, m2] = failure([] { bookmark_ranges({{0, 0, "无处"}}, 4); });
  EXPECT_EQ(m2, "该 PDF 没有书签，无法按书签拆分；改用 --pages 或 --every");
  auto [c3, m3] = failure([] { bookmark_ranges({{0, 9, "越界"}}, 4); });
  EXPECT_EQ(c3, "split_no_bookmarks");
  EXPECT_EQ(m3, "书签未指向有效页面，无法按书签拆分");
}

TEST(MergeSplitPdf, TextStrings) {
  struct Case {
    std::string bytes;
    std::optional<std::string> want;
  } cases[] = {
      {std::string("\xFE\xFF\x4E\x2D\x65\x87", 6), "中文"},
      {std::string("\xFF\xFE\x2D\x4E\x87\x65", 6), "中文"},
      {"Plain", "Plain"},
      {"caf\xE9", "café"},
      {std::string("\xFE\xFF\xD8\x3D\xDE\x00", 6), "\xF0\x9F\x98\x80"},
      {std::string("\xFE\xFF\xDC\x00", 4), std::nullopt},
      {std::string("\xFE\xFF\x00", 3), std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(pdf_text_string(c.bytes), c.want);
}

}  // namespace
}  // namespace varo::exporting
