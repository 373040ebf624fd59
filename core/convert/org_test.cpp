/*
 * Runs short Org texts through org_text_to_markdown and compares the result with the exact
 * Markdown expected, blank lines and escapes included. Title, authors and year are checked on a
 * whole ReaderOutput, while the other tests go through md_of, which keeps only the Markdown. The
 * stress test is looser and asks only for non-empty output. The tests share no state.
 */
#include "core/convert/org.h"

#include <gtest/gtest.h>

#include "libs/kiv-doc-md/md_writer.h"

namespace varo {
namespace {

std::string md_of(std::string_view org) { return org_text_to_markdown(org).markdown; }

// Repeated titles join with a space, but of the two dates the first one gives the year. Authors
// split at commas and at "and".
TEST(Org, BlocksAndKeywords) {
  const ReaderOutput r = org_text_to_markdown(
      "#+title: Field\n#+TITLE: Notes\n#+AUTHOR: 张三, Li Si and Wang Wu\n#+DATE: 2021-03-04\n#+DATE: 1999\n"
      "#+SUBTITLE: a /first/ look\n#+OPTIONS: toc:nil\n"
      "** Plan  :work:urgent:\n:PROPERTIES:\n:ID: x\n:END:\nBody with *bold*, /it/., =code *x*= and $x^2$.\n"
      "******* Deep\n* Tags with space :a b:\n");
  EXPECT_EQ(r.title, std::optional<std::string>("Field Notes"));
  EXPECT_EQ(r.authors, (std::vector<std::string>{"张三", "Li Si", "Wang Wu"}));
  EXPECT_EQ(r.year, std::optional<std::int32_t>(2021));
  // Seven stars come out as six # signs, the deepest Markdown heading. The tags on Plan vanish,
  // whereas :a b: stays in its heading because of the space inside it.
  EXPECT_EQ(
      r.markdown,
      "*a *first* look*\n\n## Plan\n\nBody with **bold**, *it*., `code *x*` and $x^2$.\n\n###### Deep\n\n"
      "# Tags with space :a b:\n")
      << r.markdown;
}

TEST(Org, Constructs) {
  struct Case {
    const char* name;
    const char* org;
    const char* expected;
  };
  // Some rows mark a boundary: five dashes make a rule but four are escaped text, a list starting
  // at 5 keeps its number, and a drawer without :END: stays as written. A source block loses its
  // common indent and the comma before a star.
  const Case cases[] = {
      {"src block", "#+begin_src Mermaid :results output\n    graph\n    ,* x\n#+end_src\n",
       "```Mermaid\ngraph\n* x\n```\n"},
      {"export", "#+BEGIN_EXPORT HTML\n<b>x</b>\n#+END_EXPORT\n", "```html\n<b>x</b>\n```\n"},
      {"unknown block", "#+begin_mermaid\na\n#+end_mermaid\n", "```mermaid\na\n```\n"},
      {"comment block and lines", "#+BEGIN_COMMENT\nhidden\n#+END_COMMENT\n# note\nshown\n", "shown\n"},
      {"quote with list", "#+BEGIN_QUOTE\n- a\n- b\n#+END_QUOTE\n", "> - a\n> - b\n"},
      {"ordered from 5", "5. a\n6. b\n", "5. a\n6. b\n"},
      {"ordered from 1", "1) a\n2) b\n", "1. a\n2. b\n"},
      {"tasks", "- [x] done\n- [-] partial\n", "- [x] done\n- [ ] partial\n"},
      {"description", "- term :: definition\n", "- **term** — definition\n"},
      {"loose and nested", "- a\n\n- b\n   more b\n\n   nested para\n",
       "- a\n\n- b\n  more b\n\n  nested para\n"},
      {"star item vs heading", "  * item\n", "- item\n"},
      {"rules", "-----\n----\n", "---\n\n\\----\n"},
      {"table", "| h1 | h2 |\n|----+----|\n| x |\n", "| h1 | h2 |\n|---|---|\n| x |  |\n"},
      {"fixed width", ": a\n:\n: b\n", "```\na\n\nb\n```\n"},
      {"drawer kept", ":NOTES:\ninside\n:END:\n", "inside\n"},
      {"drawer unterminated", ":NOTES:\ntext\n", ":NOTES:\ntext\n"},
      {"footnote", "See[fn:1].\n\n[fn:1] The note\ncontinues.\n",
       "See[^1].\n\n[^1]: The note\n    continues.\n"},
      {"links", "[[doc.html][Ex]] [[file:img/a.PNG]] [[file:notes.org]]\n",
       "[Ex](doc.html) ![](img/a.PNG) [file:notes.org](notes.org)\n"},
      {"plain markers", "a*b*c, * bold*, $5 and $6, a$x$, [fn:: inline]\n",
       "a\\*b\\*c, * bold\\*, \\$5 and \\$6, a\\$x\\$, [fn:: inline]\n"},
      {"verse and tab", "#+BEGIN_VERSE\nline one\nline two\n#+END_VERSE\n\t- item\n",
       "line one\\\nline two\n\n- item\n"},
  };
  for (const auto& c : cases) EXPECT_EQ(md_of(c.org), c.expected) << c.name;
}

// The nested list alone is about 4.5 MB of mostly spaces, each item one column deeper than the
// last. The output's shape is left open.
TEST(Org, DeepNestingStaysBounded) {
  std::string org;
  for (int i = 0; i < 3000; ++i) org += std::string(static_cast<std::size_t>(i), ' ') + "- x\n";
  EXPECT_FALSE(md_of(org).empty());
  EXPECT_FALSE(md_of(std::string(20000, '*') + " deep").empty());
  EXPECT_FALSE(md_of(std::string(5000, '/') + "x").empty());
}

}  // namespace
}  // namespace varo

namespace varo {
namespace {

// Captions as pandoc writes them: over a picture and over a table.
TEST(Org, CaptionsStayWithTheirBlocks) {
  // Org puts the caption above its block, the Markdown below it in italics. A caption with no
  // block after it still becomes a paragraph.
  EXPECT_EQ(
      md_of("Before.\n\n#+caption: A heron at the north pond\n[[file:heron.png]]\n\n#+CAPTION: Counts\n"
            "| Site | Herons |\n|------+--------|\n| 南湖 | 7 |\n\n#+caption: nothing after it\n"),
      "Before.\n\n![](heron.png)\n\n*A heron at the north pond*\n\n| Site | Herons |\n|---|---|\n| 南湖 | 7 "
      "|\n\n*Counts*\n\n*nothing after it*\n");
}

}  // namespace
}  // namespace varo
