// reStructuredText, LaTeX and AsciiDoc files made by a real writer (pandoc)
// and a MOBI book (Calibre)
// convert through the built program, alone and in a batch, with their front
// matter and the picture they point to beside the Markdown.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "libs/platform/files.h"
#include "testing/run_varo.h"

namespace {

namespace fs = std::filesystem;
using varo::testing::VaroEnv;

fs::path fixture_dir() { return varo::testing::source_dir() / "core/convert/testdata/markup"; }

TEST(MarkupEndToEnd, SingleFileAndBatch) {
  const std::vector<std::string> common = {
      "title: \"实验报告\"", "  - \"张三\"", "year: 2024", "第一章 概述",
      "## 1.1 列表",         "- 苹果",       "  - 红富士", "| 名称 | 数量 |",
      "| 苹果 | 3 |",        "**加粗**",     "$E=mc^2$",   "[^1]: 脚注的内容。"};
  for (const char* file : {"pandoc.rst", "pandoc.tex", "pandoc.adoc"}) {
    SCOPED_TRACE(file);
    VaroEnv env;
    env.env["ORAV_TOKEN"] = "test-token";
    const std::string stem = fs::path(file).stem().string();
    const std::string ext = fs::path(file).extension().string();
    fs::copy_file(fixture_dir() / file, env.work() / file);
    fs::copy_file(fixture_dir() / file, env.work() / ("b-" + std::string(file)));
    fs::create_directories(env.work() / "images");
    fs::copy_file(fixture_dir() / "images/fig.png", env.work() / "images/fig.png");
    fs::create_directories(env.work() / "out");

    auto r = env.run({file, "-o", "out"});
    ASSERT_EQ(r.exit_code, 0) << r.err;
    const auto md = platform::read_file(env.work() / "out" / (stem + ".md"));
    for (const auto& w : common) EXPECT_NE(md.find(w), std::string::npos) << w << "\n---\n" << md;
    EXPECT_NE(md.find("](images/" + stem + "/fig.png)"), std::string::npos) << md;
    EXPECT_EQ(platform::read_file(env.work() / "out/images" / stem / "fig.png"),
              platform::read_file(fixture_dir() / "images/fig.png"));

    auto b = env.run({"batch", "b-" + std::string(file), "-o", "batch", "--json"});
    ASSERT_EQ(b.exit_code, 0) << b.err;
    ASSERT_EQ(varo::testing::json_lines(b.out).size(), 1u) << b.out;
    const auto bmd = platform::read_file(env.work() / "batch" / ("b-" + stem + ".md"));
    EXPECT_NE(bmd.find("| 名称 | 数量 |"), std::string::npos) << bmd;
    EXPECT_TRUE(fs::exists(env.work() / "batch/images" / ("b-" + stem) / "fig.png"));
  }
}

// A MOBI book written by Calibre: chapters from its table of contents, the
// picture beside the Markdown.
TEST(MarkupEndToEnd, MobiBook) {
  VaroEnv env;
  env.env["ORAV_TOKEN"] = "test-token";
  fs::copy_file(fixture_dir() / "pandoc.mobi", env.work() / "book.mobi");
  fs::copy_file(fixture_dir() / "pandoc.mobi", env.work() / "b-book.mobi");
  fs::create_directories(env.work() / "out");
  auto r = env.run({"book.mobi", "-o", "out"});
  ASSERT_EQ(r.exit_code, 0) << r.err;
  const auto md = platform::read_file(env.work() / "out/book.md");
  for (const char* want : {"title: \"实验报告\"", "# 第一章 概述", "<!-- page break -->",
                           "- 苹果\n  - 红富士", "| 苹果 | 3 |", "](images/book/1.jpeg)"})
    EXPECT_NE(md.find(want), std::string::npos) << want << "\n---\n" << md;
  EXPECT_FALSE(fs::is_empty(env.work() / "out/images/book"));

  auto b = env.run({"batch", "b-book.mobi", "-o", "batch", "--json"});
  ASSERT_EQ(b.exit_code, 0) << b.err;
  EXPECT_NE(platform::read_file(env.work() / "batch/b-book.md").find("# 1.1 列表"), std::string::npos);
}

}  // namespace

// A LaTeX source that leans on its own macros: the table rows, a term style and a name are
// definitions; the Markdown shows what they expand to, and a macro calling itself ends with a note.
TEST(MarkupEndToEnd, LatexUserMacros) {
  VaroEnv env;
  env.env["ORAV_TOKEN"] = "test-token";
  platform::write_replace(
      env.work() / "macros.tex",
      "\\documentclass{article}\n\\usepackage{longtable}\n"
      "\\newcommand{\\prog}{变换台}\n\\newcommand\\row[1]{R#1 & 格式 #1 & #1.25 \\\\}\n"
      "\\newcommand{\\term}[2][粗]{\\textbf{#2}（#1）}\n\\renewcommand{\\chaptermark}[1]{\\markboth{#1}{}}\n"
      "\\DeclareMathOperator{\\Tr}{Tr}\n\\title{关于\\prog}\n\\begin{document}\n\\maketitle\n"
      "\\section{\\prog 的表格}\n\\begin{longtable}{lll}\nA & B & C \\\\\n\\hline\n\\row{1}\n\\row{2}\n"
      "\\end{longtable}\n\n\\term{术语} 与 \\term[细]{词}，$\\Tr(A)$。\n\n"
      "\\def\\loop{\\loop\\loop}\n\\loop\n\n最后一段。\n\\end{document}\n");
  fs::create_directories(env.work() / "out");
  auto r = env.run({"macros.tex", "-o", "out"});
  ASSERT_EQ(r.exit_code, 0) << r.err;
  const auto md = platform::read_file(env.work() / "out/macros.md");
  for (const char* want :
       {"title: \"关于变换台\"", "# 变换台的表格", "| R1 | 格式 1 | 1.25 |", "| R2 | 格式 2 | 2.25 |",
        "**术语**（粗）与 **词**（细）", "$\\operatorname{Tr}(A)$", "自定义命令展开次数过多", "最后一段。"})
    EXPECT_NE(md.find(want), std::string::npos) << want << "\n---\n" << md;
}
