#include "core/convert/fixed_layout.h"

#include <gtest/gtest.h>

#include "core/convert/doc_nodes.h"

namespace varo {
namespace {

FixedTextRun run(std::string text, float x, float y, float size = 4) {
  FixedTextRun r;
  r.sized = size > 0;
  r.size = size;
  r.text = std::move(text);
  r.x = x;
  r.y = y;
  r.x_end = x + fixed_text_width(r.text, size);
  return r;
}

std::string page(const std::vector<FixedTextRun>& runs, const std::vector<FixedRect>& rects = {}) {
  return doc_nodes_render(fixed_layout_columns(runs, rects, 0));
}

TEST(FixedLayout, RunsJoinIntoLines) {
  struct Case {
    const char* what;
    std::vector<FixedTextRun> runs;
    std::string want;
  };
  auto at = [](std::string t, float x, float y, float end) {
    FixedTextRun r = run(std::move(t), x, y, 0);
    r.sized = false;
    r.x_end = end;
    return r;
  };
  const std::vector<Case> cases = {
      {"Latin runs 3 mm apart get one space",
       {at("Hello", 10, 20, 20), at("world", 23, 20, 33)},
       "Hello world\n"},
      {"10 mm apart get two", {at("Hello", 10, 20, 20), at("world", 30, 20, 40)}, "Hello  world\n"},
      {"Chinese runs 3 mm apart get none", {at("你好", 10, 20, 20), at("世界", 23, 20, 33)}, "你好世界\n"},
      {"baselines under 2 mm apart on different keys stay two lines of one paragraph",
       {at("上", 10, 20, 14), at("下", 10, 21.5f, 14)},
       "上\n下\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(page(c.runs), c.want);
  }
}

// A wrapped body: lines reach the right margin (x = 10 .. 90 at 4 mm).
TEST(FixedLayout, WrappedLinesJoinIntoParagraphs) {
  const std::string line20 = "这是一段用来测试的正文内容这是一段用来测";  // 20 wide characters = 80 mm
  struct Case {
    const char* what;
    std::vector<std::string> lines;
    std::string want;
  };
  const std::vector<Case> cases = {
      {"Chinese lines join without spaces", {line20, line20, "结尾。"}, line20 + line20 + "结尾。\n"},
      {"a full stop ends the paragraph",
       {line20.substr(0, 57) + "。", line20},
       line20.substr(0, 57) + "。\n\n" + line20 + "\n"},
      {"a closing quote after the full stop too",
       {line20.substr(0, 54) + "。”", line20},
       line20.substr(0, 54) + "。”\n\n" + line20 + "\n"},
      {"a numbered line starts a new item",
       {line20, "1. 第一项", line20},
       line20 + "\n\n1\\. 第一项\n\n" + line20 + "\n"},
      {"a clause heading starts a new item",
       {line20, line20, "第三条 规定"},
       line20 + line20 + "\n\n第三条 规定\n"},
      {"a year does not", {line20, line20, "2024年的计划"}, line20 + line20 + "2024年的计划\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    std::vector<FixedTextRun> runs;
    for (std::size_t i = 0; i < c.lines.size(); ++i) runs.push_back(run(c.lines[i], 10, 20 + 6 * float(i)));
    EXPECT_EQ(page(runs), c.want);
  }
  // Latin lines: one space at the join; a hyphen stays and takes none.
  const std::vector<FixedTextRun> latin = {
      run("The quick brown fox jumps over the lazy dog and run", 10, 20),
      run("s away from the hunter who is chasing it through th-", 10, 26), run("e woods.", 10, 32)};
  EXPECT_EQ(page(latin),
            "The quick brown fox jumps over the lazy dog and run s away from the hunter who is chasing it "
            "through th-e woods.\n");
  // Fewer than two lines reaching the margin: one paragraph per line.
  EXPECT_EQ(page({run("short", 10, 20), run("lines", 10, 26)}), "short\n\nlines\n");
}

TEST(FixedLayout, ColumnsAndRules) {
  // Two columns at the same baselines, 8 mm apart: left column first.
  std::vector<FixedTextRun> runs = {run("两栏上方的标题横跨整页两栏上方的标题横跨整页两栏上方", 10, 10)};
  for (int i = 0; i < 4; ++i) {
    runs.push_back(run("左栏文字左栏文字左栏" + std::to_string(i), 10, 30 + 6 * float(i)));
    runs.push_back(run("右栏文字右栏文字右栏" + std::to_string(i), 60, 30 + 6 * float(i)));
  }
  const std::string md = page(runs);
  const auto left = md.find("左栏文字左栏文字左栏3"), right = md.find("右栏文字右栏文字右栏0");
  ASSERT_NE(left, std::string::npos) << md;
  ASSERT_NE(right, std::string::npos) << md;
  EXPECT_LT(md.find("标题"), left);
  EXPECT_LT(left, right) << md;

  // A vertical line in the gutter over the rows keeps them rows (a table).
  const std::vector<FixedRect> grid = {{55, 25, 0.3f, 30}};
  const std::string table = page(runs, grid);
  EXPECT_LT(table.find("右栏文字右栏文字右栏0"), table.find("左栏文字左栏文字左栏1")) << table;

  // A rule between paragraphs is a break; rules at the top or bottom are none.
  const std::vector<FixedRect> rules = {{10, 5, 80, 0.5f}, {10, 25, 80, 0.5f}, {10, 60, 80, 0.5f}};
  EXPECT_EQ(page({run("上段", 10, 20), run("下段", 10, 40)}, rules), "上段\n\n---\n\n下段\n");
  // Only blank runs: no text at all.
  EXPECT_TRUE(fixed_layout_columns({run("   ", 10, 20)}, {}, 0).empty());
}

}  // namespace
}  // namespace varo
