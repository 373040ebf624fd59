/*
 * Compares the PDF child's command line and the academic-text verdict with fixed expected values,
 * each test looping over its own table of cases.
 */
#include "core/serve/tasks.h"

#include "core/serve/ai_tasks.h"

#include <gtest/gtest.h>

namespace varo::serve {
namespace {

TEST(ServeTasks, PdfChildCommandLineFollowsTheArguments) {
  using V = std::vector<std::string>;
  const V head = {"tools", "md2pdf", "/w/input.md", "--no-style-assets"};
  const V tail = {"-o", "/w/out.pdf"};
  // Only `middle` varies between the fixed head and tail. Group 3 is dropped while group 2 is
  // passed on, footnotes with group 1 add nothing, and a true figure_caption adds no flag because
  // only false has one. A style gives the path of style.typ in the folder, not its text.
  struct Case {
    Md2PdfArgs args;
    V middle;
  } cases[] = {
      {{}, {}},
      {{.toc = false, .figure_caption = false}, {"--no-toc", "--no-figure-caption"}},
      {{.toc = true, .figure_caption = true}, {"--toc"}},
      {{.style = "x"}, {"--style", "/w/style.typ"}},
      {{.notes = "endnote", .notes_group = 3}, {"--notes", "endnote"}},
      {{.notes = "endnote", .notes_group = 2}, {"--notes", "endnote", "--notes-group", "2"}},
      {{.notes = "footnote", .notes_group = 1}, {}},
      {{.toc_exclude = "附录", .bleed = "3mm", .pdf_standard = "a-2b"},
       {"--toc-exclude", "附录", "--bleed", "3mm", "--pdf-standard", "a-2b"}},
  };
  for (const auto& c : cases) {
    V want = head;
    want.insert(want.end(), c.middle.begin(), c.middle.end());
    want.insert(want.end(), tail.begin(), tail.end());
    EXPECT_EQ(md2pdf_child_args(c.args, "/w"), want);
  }
}

}  // namespace
}  // namespace varo::serve

namespace varo::serve {
namespace {

// Section words alone are not enough: Abstract and Results pass with "(Smith, 2019)" and "Table
// 1", but fail when nothing is cited and the table has no number.
TEST(ServeSummarize, AcademicTestScoresSectionsCitationsAndFigures) {
  struct Case {
    const char* text;
    bool academic;
  } cases[] = {
      {"# Abstract\nWe study x.\n## 1 Introduction\nSmith et al. showed.\nReferences\nSee Figure 2 for "
       "more.\n",
       true},
      // 参考文献 with no English heading: no section point.
      {"正文。\n参考文献\n[1] 甲\n[2] 乙\n如图 3 所示。\n", false},
      {"Abstract\nResults\n(Smith, 2019) and Table 1.\n", true},
      {"Abstract\nResults\nnothing cited, Table x.\n", false},
      {"just a note\n", false},
  };
  for (const auto& c : cases) EXPECT_EQ(text_looks_academic(c.text), c.academic) << c.text;
}

}  // namespace
}  // namespace varo::serve
