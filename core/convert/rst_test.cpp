/*
 * Feeds short reStructuredText inputs through the whole reader and compares the complete Markdown
 * string that comes back, so a changed blank line or backslash fails a case just as a wrong
 * heading does. The tests are mostly tables of named cases, and the loop after a table prints the
 * case name when a comparison fails. The first test also checks the title, authors and year that
 * are returned beside the Markdown. The last one turns to deep nesting and very long inputs, where
 * it pins down fragments of the result instead of the full text.
 */
#include "core/convert/rst.h"

#include <gtest/gtest.h>

namespace varo {
namespace {

// The pictures folder keeps its default of null here, so the image cases check the written link
// and not the assets.
std::string rst_md_of(std::string_view rst) { return rst_text_to_markdown(rst).markdown; }

TEST(Rst, TitleAndDocinfo) {
  struct Case {
    const char* name;
    const char* rst;
    std::optional<std::string> title;
  };
  // The expected title is an optional, so "no title found" is told apart from an empty title. In
  // the last case the directive's 文档 is reported although a section follows it.
  const Case cases[] = {
      {"lone top title", "=====\n 标题\n=====\n\nSub\n---\n\ntext\n", "标题"},
      {"paragraph first", "intro\n\nTitle\n=====\n", std::nullopt},
      {"two top titles", "A\n=\n\nB\n=\n", std::nullopt},
      {"title directive wins", ".. title:: 文档\n\nA\n=\n", "文档"},
  };
  for (const auto& c : cases) EXPECT_EQ(rst_text_to_markdown(c.rst).title, c.title) << c.name;

  // Fields at the head of the document are taken as metadata, and those with no place in the
  // result stay in the text as list items, as version does. The first date decides the year, so
  // 2019 does not replace 2021. The author field after the body comes too late to be metadata and
  // is written out as an ordinary field.
  const ReaderOutput r = rst_text_to_markdown(
      ":authors: A; B, C\n:date: May 2021\n:date: 2019\n:version: 1\n\nbody\n\n:author: late\n");
  // A semicolon takes precedence as the separator, which keeps "B, C" together as one name.
  EXPECT_EQ(r.authors, (std::vector<std::string>{"A", "B, C"}));
  EXPECT_EQ(r.year, std::optional<std::int32_t>(2021));
  EXPECT_EQ(r.markdown, "- **version**: 1\n\nbody\n\n- **author**: late\n") << r.markdown;
  // The Chinese field name works like the English one, and the enumeration comma 、 separates
  // names.
  EXPECT_EQ(rst_text_to_markdown(":作者: 甲、乙\n").authors, (std::vector<std::string>{"甲", "乙"}));
}

TEST(Rst, Blocks) {
  struct Case {
    const char* name;
    const char* rst;
    const char* expected;
  };
  // Constructs that have no faithful Markdown form, such as an unknown directive, a table with
  // spanning or unclosed cells or a csv file reference, are expected back verbatim in an rst
  // fence, so their text is not lost. Title underlines depend on width: 标题 takes four columns, a
  // line of two is refused and stays text with an escaped "=", while a line of three is accepted.
  const Case cases[] = {
      {"underline levels", "T\n==\n\nO\n===\n\n===\nX\n===\n\nP\n=\n", "# T\n\n# O\n\n## X\n\nP\n\\=\n"},
      {"cjk underline width", "标题\n==\n", "标题\n\\==\n"},
      {"cjk underline wide", "标题\n===\n", "# 标题\n"},
      {"transition", "a\n\n----\n\nb\n\n---\n", "a\n\n---\n\nb\n\n\\---\n"},
      {"title in quote is text", "  T\n  =\n", "> T\n> \\=\n"},
      {"literal marker", "Paragraph::\n\n   code *x*\n", "Paragraph:\n\n```\ncode *x*\n```\n"},
      {"literal spaced", "Paragraph ::\n\n   code\n", "Paragraph\n\n```\ncode\n```\n"},
      {"literal alone", "::\n\n   code\n", "```\ncode\n```\n"},
      {"not a list", "1. one\n2000 was a year\n", "1\\. one\n2000 was a year\n"},
      {"ordered from 3", "3. a\n4. b\n", "3. a\n4. b\n"},
      {"letters from 2", "b. x\n", "2. x\n"},
      {"auto numbers", "#. x\n#. y\n", "1. x\n2. y\n"},
      {"two bullets", "- a\n\n* b\n", "- a\n\n* b\n"},
      {"loose nested", "- a\n\n  more\n\n- b\n", "- a\n\n  more\n\n- b\n"},
      {"definition list", "term\n   the definition\n", "- term\n\n  the definition\n"},
      {"line block", "| one\n|   two\n   cont\n", "one\\\ntwo cont\n"},
      {"doctest", ">>> 1 + 1\n2\n", "```python\n>>> 1 + 1\n2\n```\n"},
      {"note", ".. note:: Be careful.\n   Second line.\n", "> [!NOTE]\n> Be careful.\n> Second line.\n"},
      {"admonition title", ".. admonition:: Read this\n\n   Body\n", "> [!NOTE] Read this\n> Body\n"},
      {"danger", ".. danger::\n\n   - x\n", "> [!CAUTION] Danger\n>\n> - x\n"},
      {"code block", ".. code-block:: python\n   :linenos:\n\n   print(1)\n", "```python\nprint(1)\n```\n"},
      {"unknown directive", ".. unknown:: x\n   y\n", "```rst\n.. unknown:: x\n   y\n```\n"},
      {"comment dropped", ".. a comment\n   more\n\ntext\n", "text\n"},
      {"include", ".. include:: part.rst\n", "［未展开的引入文件：part.rst］\n"},
      {"math", ".. math::\n\n   a=1\n\n   b=2\n", "$$\na=1\n$$\n\n$$\nb=2\n$$\n"},
      {"image", ".. image:: a b.png\n   :alt: 图\n   :target: https://x.org\n",
       "[![图](ab.png)](https://x.org)\n"},
      {"footnotes", "A [#]_ and [#]_ and [*]_.\n\n.. [#] one\n.. [#] two\n.. [*] star\n",
       "A [^1] and [^2] and [^sym1].\n\n[^1]: one\n\n[^2]: two\n\n[^sym1]: star\n"},
      {"bad footnote label", ".. [x y] text\n", "```rst\n.. [x y] text\n```\n"},
      {"csv table", ".. csv-table:: T\n   :header: h1, h2\n\n   \"a, b\",c\n   \"say \"\"hi\"\"\",d\n",
       "T\n\n| h1 | h2 |\n|---|---|\n| a, b | c |\n| say \"hi\" | d |\n"},
      {"csv file", ".. csv-table:: T\n   :file: x.csv\n", "```rst\n.. csv-table:: T\n   :file: x.csv\n```\n"},
      {"list table", ".. list-table:: Cap\n\n   * - a\n     - b\n   * - c\n",
       "Cap\n\n| a | b |\n|---|---|\n| c |  |\n"},
      {"grid table", "+---+---+\n| a | b |\n+===+===+\n| c | d |\n+---+---+\n",
       "| a | b |\n|---|---|\n| c | d |\n"},
      {"grid span", "+---+---+\n| a     |\n+---+---+\n", "```rst\n+---+---+\n| a     |\n+---+---+\n```\n"},
      {"grid unclosed", "+---+\n| a |\n", "```rst\n+---+\n| a |\n```\n"},
      {"simple table", "=== ===\nh1  h2\n=== ===\na   b\n    more\n=== ===\n",
       "| h1 | h2 |\n|---|---|\n| a | b more |\n"},
      {"wide characters",
       "==== ====\n名称 数量\n==== ====\n苹果 3\n==== ====\n\n+------+\n| 中文 |\n+------+\n",
       "| 名称 | 数量 |\n|---|---|\n| 苹果 | 3 |\n\n| 中文 |\n|---|\n"},
      {"simple row separators", "===== ====\nA     B\n===== ====\na     b\n----- ----\nc     d\n===== ====\n",
       "| A | B |\n|---|---|\n| a | b |\n| c | d |\n"},
      {"simple column span", "===== ====\nA     B\n----------\na     b\n===== ====\n",
       "```rst\n===== ====\nA     B\n----------\na     b\n===== ====\n```\n"},
      {"simple gap", "=== ===\nh1 xh2\n=== ===\n", "```rst\n=== ===\nh1 xh2\n=== ===\n```\n"},
  };
  for (const auto& c : cases) EXPECT_EQ(rst_md_of(c.rst), c.expected) << c.name;
}

TEST(Rst, Inline) {
  struct Case {
    const char* name;
    const char* rst;
    const char* expected;
  };
  const Case cases[] = {
      {"cjk punctuation", "中文，**粗体**。", "中文，**粗体**。\n"},
      {"glued", "a**b**", "a\\*\\*b**\n"},
      {"space after start", "** x**", "\\*\\* x**\n"},
      {"bracket pair", "(*)", "(\\*)\n"},
      {"escaped space", "x\\ **y**", "x**y**\n"},
      {"trailing backslash", "a\\", "a\\\n"},
      {"literal keeps backslash", "``a\\b``", "`a\\b`\n"},
      {"default role", "`title`", "*title*\n"},
      {"roles", ":rfc:`2822` :py:func:`~mod.fn` :foo:`x <y>` :math:`a^2`", "RFC 2822 `mod.fn` x $a^2$\n"},
      {"url trimmed", "See https://example.org/a.", "See <https://example.org/a>.\n"},
      {"bare scheme", "http:// alone", "http\\:// alone\n"},
      {"embedded uri reused", "`Go <https://go.dev>`_ and Go_",
       "[Go](https://go.dev) and [Go](https://go.dev)\n"},
      {"undefined ref", "see nowhere_ now", "see nowhere now\n"},
      {"anonymous refs", "a__ and b__\n\n__ https://a\n__ https://b\n\nc__",
       "[a](https://a) and [b](https://b)\n\nc\n"},
      {"named target chain", "x_ y_\n\n.. _x:\n.. _y: https://y\n", "[x](https://y) [y](https://y)\n"},
      {"pending dropped", "x_\n\n.. _x:\n\npara\n\n.. _z: https://z\n", "x\n\npara\n"},
      {"target split uri", "t_\n\n.. _t: https://a.org/\n   long/path\n.. _t: https://other\n",
       "[t](https://a.org/long/path)\n"},
      {"section ref", "Intro\n=====\n\nSee `Intro`_.\n", "# Intro\n\nSee [Intro](#intro).\n"},
  };
  for (const auto& c : cases) EXPECT_EQ(rst_md_of(c.rst), c.expected) << c.name;
}

TEST(Rst, Substitutions) {
  struct Case {
    const char* name;
    const char* rst;
    const char* expected;
  };
  // Names match regardless of case and surrounding spaces, so |Name| finds |name| and the later
  // |NAME  | is ignored. In the nested case four replacements are made, a to b, b to c, c to d and
  // d to e, and then expansion stops with |e| left as text, which also bounds definitions that
  // refer to each other.
  const Case cases[] = {
      {"first wins", "|Name| x\n\n.. |name| replace:: first\n.. |NAME  | replace:: second\n", "first x\n"},
      {"unicode", "|c|\n\n.. |c| unicode:: U+00A9 Inc .. comment\n", "©Inc\n"},
      {"image", "|i|\n\n.. |i| image:: a b.png\n   :alt: 图\n", "![图](ab.png)\n"},
      {"nested depth",
       "|a|\n\n.. |a| replace:: |b|\n.. |b| replace:: |c|\n.. |c| replace:: |d|\n"
       ".. |d| replace:: |e|\n.. |e| replace:: end\n",
       "|e|\n"},
      {"unknown", "|zz| x", "|zz| x\n"},
  };
  for (const auto& c : cases) EXPECT_EQ(rst_md_of(c.rst), c.expected) << c.name;
}

TEST(Rst, DeepNestingBecomesCode) {
  std::string rst;
  // Line i is indented by i spaces, so the lines open quotes inside one another down to 69 levels.
  for (int i = 0; i < 70; ++i) rst += std::string(static_cast<std::size_t>(i), ' ') + "x\n\n";
  const std::string md = rst_md_of(rst);
  // Beyond the reader's depth limit the remaining text has to turn up as a code fence instead of
  // deeper quotes.
  EXPECT_NE(md.find("```"), std::string::npos) << md;
  EXPECT_FALSE(rst_md_of(std::string(100000, '*')).empty());
  EXPECT_FALSE(rst_md_of(std::string(5000, '`') + "x").empty());
  // Unmatched start-strings stay text, however many there are; a later
  // pair still forms markup.
  std::string unmatched = "a";
  // The backquotes and bars follow a space, so they can start markup but not end it, which leaves
  // 6000 start-strings without a partner.
  for (int i = 0; i < 3000; ++i) unmatched += " `y |z";
  const std::string flat = rst_md_of(unmatched + " **b**");
  EXPECT_NE(flat.find("a \\`y |z \\`y |z"), std::string::npos) << flat.substr(0, 200);
  // The closing pair shows that the long unmatched run does not stop later markup from being
  // recognized.
  EXPECT_TRUE(flat.ends_with(" **b**\n")) << flat.substr(flat.size() - 50);
}

}  // namespace
}  // namespace varo
