#include "core/serve/tasks.h"

#include <gtest/gtest.h>

namespace varo::serve {
namespace {

TEST(ServeTasks, PdfChildCommandLineFollowsTheArguments) {
  using V = std::vector<std::string>;
  const V head = {"tools", "md2pdf", "/w/input.md", "--no-style-assets"};
  const V tail = {"-o", "/w/out.pdf"};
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
