/*
 * These tests pin the exact Markdown that typst_to_markdown gives for short Typst snippets. Most
 * of them sit in one table that compares whole outputs, so a stray blank line or a missing final
 * newline fails a case. A second test covers the title, the format label, the error for a source
 * without text, and very deep nesting.
 */
#include "core/convert/typst.h"

#include <gtest/gtest.h>

#include "testing/error_of.h"

namespace varo {
namespace {

std::string md(std::string_view src) { return typst_to_markdown(src).markdown; }

TEST(Typst, Markup) {
  struct Case {
    const char* name;
    const char* typ;
    const char* expected;
  };
  // Several outputs follow from a limit or a count. Eight equals signs stop at six hashes, while
  // "=x" without a space stays text. An item under "1. " is indented three columns, the width of
  // that marker, and one under the bullet below it five. In the table of widths, (1fr, auto)
  // counts as two columns, so three cells fill two rows and the last cell stays empty.
  const Case cases[] = {
      {"headings", "= One\n==== Four\n======== Eight\n=x", "# One\n\n#### Four\n\n###### Eight\n=x\n"},
      {"lists", "- a\n  - b\n    - c\n+ one\n+ two\n", "- a\n  - b\n    - c\n1. one\n1. two\n"},
      {"emphasis rules", "snake_case_name a*b _word_ *bold*", "snake_case_name a*b *word* **bold**\n"},
      {"lone star at the end", "end *", "end ****\n"},
      {"dashes and nbsp", "a -- b --- c~d", "a – b — c\u00A0d\n"},
      {"addresses survive", "see https://example.org/x // a comment\nnext",
       "see https://example.org/x next\n"},
      {"comments", "a /* x /* nested */ y */b\n// whole line\nc", "a b\nc\n"},
      {"let leaves a line", "#let x = 1\ntext", "text\n"},
      {"figure with a picture", "#figure(image(\"a.png\", width: 80%), caption: [The *red* square])",
       "![The **red** square](a.png)\n\n*The **red** square*\n"},
      {"table", "#table(columns: 2, table.header([*Site*], [Herons]), [North Pond], [12], [南湖], [7])",
       "| **Site** | Herons |\n|---|---|\n| North Pond | 12 |\n| 南湖 | 7 |\n"},
      {"table of widths in a figure",
       "#figure(table(columns: (1fr, auto), [a|b], [c], [d]), caption: [Counts])",
       "| a\\|b | c |\n|---|---|\n| d |  |\n\n*Counts*\n"},
      {"footnotes", "Counts rose.#footnote[Taken at dawn.] Then fell.#footnote[See @tab here.]",
       "Counts rose.[^1] Then fell.[^2]\n\n[^1]: Taken at dawn.\n[^2]: See [tab] here.\n"},
      {"steps nest under their numbers", "+ one\n  - sub\n    + deep\n+ two\n\nafter\n  - not nested\n",
       "1. one\n   - sub\n     1. deep\n1. two\n\nafter\n- not nested\n"},
      {"link", "#link(\"https://x.org\")[ the site ] and #link(\"https://y.org\")",
       "[the site](https://x.org) and <https://y.org>\n"},
      {"image", "#image(\"fig.png\", width: 50%)", "![](fig.png)\n"},
      {"math", "inline $x^2$ and display $ sum_i x_i $ end",
       "inline $x^2$ and display \n\n$$\nsum_i x_i\n$$\n\n end\n"},
      {"raw", "```rust\nfn main() {}\n```\nand `a`", "```rust\nfn main() {}\n```\n\nand `a`\n"},
      {"labels and refs", "See @fig:one <sec-a> and <https://a.org>", "See [fig:one]  and <https://a.org>\n"},
      {"escapes", "\\#not \\u{41} \\\nnext", "\\#not u{41}   \nnext\n"},
      {"calls keep content", "#underline[under] #emph[it] #strong[bold] #heading(level: 2)[H]",
       "under *it* **bold** \n\n## H\n"},
      {"pagebreak", "a #pagebreak() b", "a \n\n<!-- page break -->\n\n b\n"},
  };
  for (const auto& c : cases) {
    std::string got;
    // An Error thrown for one case is held as text and leaves got empty, so the failure is
    // reported under that case's name and the loop goes on.
    const std::string err = varo::testing::error_of<Error>([&] { got = md(c.typ); });
    if (std::string_view(c.expected).empty())
      EXPECT_NE(err.find(".typ 无可读正文"), std::string::npos) << c.name << ": " << got;
    else
      EXPECT_EQ(got, c.expected) << c.name;
  }
}

TEST(Typst, TitleAndEmptyDocuments) {
  const ReaderOutput r = typst_to_markdown(
      "#set document(title: \"First\", author: \"A\")\n#set document(title: \"Second\")\n#set text(lang: "
      "\"zh\")\n正文");
  // The first title wins over a later set rule.
  EXPECT_EQ(r.title, std::optional<std::string>("First"));
  EXPECT_EQ(r.markdown, "正文\n");
  EXPECT_EQ(r.format, "typ");
  // A comment and a set rule both produce nothing, which counts as a document without readable
  // text, not as empty Markdown.
  EXPECT_EQ(varo::testing::error_of<Error>([] { typst_to_markdown("// only\n#set page(width: 10cm)\n"); }),
            "文档转换错误: .typ 无可读正文");
  // 5000 brackets that never close must still yield some text.
  std::string deep(5000, '[');
  EXPECT_FALSE(md(deep + "x").empty());
}

}  // namespace
}  // namespace varo
