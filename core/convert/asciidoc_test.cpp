/*
 * Checks the AsciiDoc reader from the outside: text goes in, and the exact Markdown, header values
 * or nodes that come out are compared. Most tests walk a table of named cases, so one wrong case
 * is reported by name and the rest still run. The smaller entry points, the title rewrite, the
 * HTML fragment parser and the entity decoder, are also called directly, which tells a fault in
 * them apart from one in the block or inline parser. The last tests feed deep nesting, long runs
 * of marks and a sample file read from the source tree.
 */
#include "core/convert/asciidoc.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>

namespace varo {
namespace {

// Keeps only the Markdown, so header values need a direct call to the reader. No pictures folder
// is passed, and the image cases below expect the path just as the document wrote it.
std::string md_of(std::string_view adoc) { return adoc_text_to_markdown(adoc).markdown; }

TEST(Asciidoc, HeaderMetadata) {
  // The title loses its markup and its doubled space, the author line is split at the semicolon
  // with the mail address dropped, and the year comes from the date in the revision line. None of
  // the header, the toc attribute included, may show up in the body.
  const ReaderOutput r = adoc_text_to_markdown(
      "= The *Bold*  Title\nAnn Lee <ann@x.org>; 张三\nv1.0, 2021-03-04: first\n:toc:\n\nBody.\n");
  EXPECT_EQ(r.title, std::optional<std::string>("The Bold Title"));
  EXPECT_EQ(r.authors, (std::vector<std::string>{"Ann Lee", "张三"}));
  EXPECT_EQ(r.year, std::optional<std::int32_t>(2021));
  EXPECT_EQ(r.format, "adoc");
  EXPECT_EQ(r.markdown, "Body.\n");
  // The same values given as attributes instead of header lines; the year must be found even where
  // the date is only a month name and a year.
  const ReaderOutput a = adoc_text_to_markdown("= T\n:author: Bo Chen\n:revdate: May 1999\n\nx\n");
  EXPECT_EQ(a.authors, (std::vector<std::string>{"Bo Chen"}));
  EXPECT_EQ(a.year, std::optional<std::int32_t>(1999));
}

TEST(Asciidoc, TitlePrepass) {
  struct Case {
    const char* name;
    const char* adoc;
    const char* expected;
  };
  // An underline may differ from its title by one character: "Title" has 5, so 6 dashes make a
  // heading and 7 do not. Dashes give level "==" and tildes "===". A text line directly above
  // keeps the pair as ordinary paragraph text, while an attribute line above does not.
  const Case cases[] = {
      {"underline one longer", "Title\n------\n", "== Title\n"},
      {"inside listing", "----\nTitle\n------\n----\n", "----\nTitle\n------\n----\n"},
      {"paragraph before", "para\nTitle\n-----\n", "para\nTitle\n-----\n"},
      {"after attribute line", "[#x]\nTitle\n~~~~~\n", "[#x]\n=== Title\n"},
      {"length differs by two", "Title\n-------\n", "Title\n-------\n"},
  };
  for (const auto& c : cases) EXPECT_EQ(adoc_titles_prepass(c.adoc), c.expected) << c.name;
}

TEST(Asciidoc, Blocks) {
  struct Case {
    const char* name;
    const char* adoc;
    const char* expected;
  };
  // Section levels drop by one, since a single "=" is the document title: "==" becomes "#" and six
  // signs become five. In the footnote case the note inside the cell gets a label of its own kind,
  // t1-1, while the note after the table is numbered 2. An include is never read here, only turned
  // into a link.
  const Case cases[] = {
      {"sections", "== A\n\ntext\n\n=== B\n\n====== F\n", "# A\n\ntext\n\n## B\n\n##### F\n"},
      {"note paragraph", "NOTE: Be careful.\n", "> [!NOTE]\n> Be careful.\n"},
      {"titled admonition block", ".Mind\n[WARNING]\n====\n* a\n====\n", "> [!WARNING] Mind\n>\n> - a\n"},
      {"ordered from marker", "3. a\n4. b\n", "3. a\n4. b\n"},
      {"ordered start attribute", "[start=5]\n. a\n. b\n", "5. a\n6. b\n"},
      {"nested and checklist", "* [x] done\n** sub\n* [ ] open\n", "- [x] done\n  - sub\n- [ ] open\n"},
      {"description list", "CPU:: processor\nRAM:: memory\n",
       "- **CPU**\n\n  processor\n- **RAM**\n\n  memory\n"},
      {"list continuation", "* item\n+\n----\ncode\n----\n* next\n",
       "- item\n  ```\n  code\n  ```\n- next\n"},
      {"quote block", "[quote, Ann Lee, Notes]\n____\nWords.\n____\n", "> Words.\n>\n> — Ann Lee, Notes\n"},
      {"verse", "[verse, Poet]\n____\nline one\nline two\n____\n", "> line one\\\n> line two\n>\n> — Poet\n"},
      {"table header and footer", "[%header%footer]\n|===\n|h1 |h2\n|a |b\n|f1 |f2\n|===\n",
       "| h1 | h2 |\n|---|---|\n| a | b |\n| f1 | f2 |\n"},
      {"implicit header", "|===\n|A |B\n\n|1 |2\n|===\n", "| A | B |\n|---|---|\n| 1 | 2 |\n"},
      {"csv table", "[%header,format=csv]\n,===\nx,\"y, z\"\n1,2\n,===\n",
       "| x | y, z |\n|---|---|\n| 1 | 2 |\n"},
      {"open vs example", "--\nopen\n--\n\n====\nexample\n====\n", "open\n\n> example\n"},
      {"sidebar with title", ".Side\n****\ntext\n****\n", "> **Side**\n>\n> text\n"},
      {"breaks", "a\n\n<<<\n\nb\n\n'''\n\nc\n", "a\n\nb\n\n---\n\nc\n"},
      {"source block", "[source,python]\n----\nprint(1)\n----\n", "```python\nprint(1)\n```\n"},
      {"fenced", "```rust\nfn x() {}\n```\n", "```rust\nfn x() {}\n```\n"},
      {"literal paragraph", "  indented\n    more\n", "```\nindented\n  more\n```\n"},
      {"comments", "// a comment\n////\nblock\n////\nshown\n", "shown\n"},
      {"pass block", "++++\n<b>x</b>\n++++\n", "<b>x</b>\n"},
      {"stem block", "[stem]\n++++\nx^2\n++++\n", "$$\nx^2\n$$\n"},
      {"image with title", ".Figure one\nimage::a.png[Alt]\n", "![Alt](a.png)\n\nFigure one\n"},
      {"image alone", "image::b.png[]\n", "![](b.png)\n"},
      {"video", "video::v.mp4[Demo]\n", "[Demo](v.mp4)\n"},
      {"block title on paragraph", ".Heads up\nText\n", "**Heads up**\n\nText\n"},
      {"attributes", ":name: 世界\n\nHello {name} {unknown}\n", "Hello 世界 {unknown}\n"},
      {"asciidoc cell footnotes",
       "[cols=\"1a,1\"]\n|===\n|Cell footnote:[In cell.]\n\nmore |b\n|===\n\nAfter footnote:[Outside.]\n",
       "| Cell [^t1-1]<br>more | b |\n|---|---|\n\nAfter [^2]\n\n[^t1-1]: In cell.\n\n[^2]: Outside.\n"},
      {"include stays a link", "include::chapter.adoc[]\n", "[chapter.adoc](chapter.adoc)\n"},
  };
  for (const auto& c : cases) EXPECT_EQ(md_of(c.adoc), c.expected) << c.name;
}

TEST(Asciidoc, Inline) {
  struct Case {
    const char* name;
    const char* adoc;
    const char* expected;
  };
  // Expected text includes the escapes the Markdown writer adds, so a backslash marks a character
  // that stayed plain text, as in "a*b*", where the mark opens inside a word. References are
  // decoded once: "&amp;lt;" ends as the text "&lt;" and not as "<". A second footnote with the
  // same id and no text reuses the first number.
  const Case cases[] = {
      {"constrained", "*b* _i_ `c` a*b*", "**b** *i* `c` a\\*b*\n"},
      {"unconstrained", "x**加粗**和__斜体__", "x**加粗**和*斜体*\n"},
      {"super and sub", "E=mc^2^ H~2~O", "E=mc<sup>2</sup> H<sub>2</sub>O\n"},
      {"curved quotes", "\"`double`\" '`single`'", "“double” ‘single’\n"},
      {"kbd and button", "kbd:[Ctrl+C] btn:[OK]", "`Ctrl+C` [OK]\n"},
      {"mailto without text", "mailto:a@b.org[] x", "a@b.org x\n"},
      {"url text and bare", "https://x.org[X] see https://y.org.",
       "[X](https://x.org) see <https://y.org>.\n"},
      {"link after cjk", "带有https://example.org[链接]和", "带有[链接](https://example.org)和\n"},
      {"footnotes same id", "A footnote:n1[Shared.] B footnote:n1[]", "A [^1] B [^1]\n\n[^1]: Shared.\n"},
      {"xref to section", "== Intro\n\nSee <<_intro>> and <<other,Other>>.\n",
       "# Intro\n\nSee [Intro](#_intro) and [Other](#other).\n"},
      {"xref to cjk section", "== 安装 与 配置!\n\n见 <<_安装_与_配置>>。\n",
       "# 安装 与 配置!\n\n见 [安装 与 配置!](#_安装_与_配置)。\n"},
      {"entities", "&amp;lt; &bogus; &#0; &#x1F600; &copy;", "\\&lt; \\&bogus; \\&#0; 😀 ©\n"},
      {"replacements", "(C) a -- b ...", "© a — b …\n"},
      {"hard break", "one +\ntwo", "one\\\ntwo\n"},
      {"passthrough", "+++<u>u</u>+++ and +*raw*+", "<u>u</u> and \\*raw*\n"},
      {"math", "latexmath:[$E=mc^2$] stem:[x]", "$E=mc^2$ $x$\n"},
      {"index terms", "a ((visible)) b (((hidden)))", "a visible b\n"},
      {"inline image", "image:i.png[Icon] x", "![Icon](i.png) x\n"},
      {"bibliography anchor", "* [[[knuth]]] TAOCP\n", "- [knuth] TAOCP\n"},
  };
  for (const auto& c : cases) EXPECT_EQ(md_of(c.adoc), c.expected) << c.name;
}

TEST(Asciidoc, HtmlAndEntities) {
  struct Case {
    const char* text;
    const char* expected;
  };
  // Whatever is not a valid reference has to come back unchanged: an unknown name, character zero,
  // a number far past the last Unicode character, or a bare "&". Names are case-sensitive, so
  // "&Amp;" is left alone.
  const Case entities[] = {
      {"&amp;lt;", "&lt;"},
      {"&bogus;", "&bogus;"},
      {"&#0;", "&#0;"},
      {"&#x1F600;", "😀"},
      {"&#xAAAAAAAAAAAA;", "&#xAAAAAAAAAAAA;"},
      {"&eacute;&yuml;&rlm;", "éÿ\u200F"},
      {"AT&T", "AT&T"},
      {"&Amp;", "&Amp;"},
  };
  for (const auto& c : entities) EXPECT_EQ(html_entities_decode(c.text), c.expected) << c.text;

  namespace md = kiv::md;
  // A closing tag of another name does not close the open one. The unclosed bold is dropped, and
  // its text joins what follows in a single node.
  const auto mismatched = adoc_html_parse("<b>x</i> y");
  ASSERT_EQ(mismatched.size(), 1u);
  ASSERT_TRUE(mismatched[0].is<md::Text>());
  EXPECT_EQ(mismatched[0].as<md::Text>()->text, "x y");

  // One fragment covers each kind of node. Tags inside code are flattened to "cd", a link without
  // an address leaves only its text, and the superscript with the footnote class becomes a
  // reference labelled by its link text.
  const auto nodes = adoc_html_parse(
      "<strong>a</strong><code>c<em>d</em></code><a href=\"u?a=1&amp;b=2\">l</a><a>no href</a>"
      "<sup class=\"footnote\">[<a href=\"#f\">3</a>]</sup><sup>2</sup> 1 < 2<br/>");
  // The count must be asserted before the indexing below. It also proves merging: the plain
  // superscript "2" and the text after it form one node, not two.
  ASSERT_EQ(nodes.size(), 6u);
  EXPECT_TRUE(nodes[0].is<md::Strong>());
  ASSERT_TRUE(nodes[1].is<md::Code>());
  EXPECT_EQ(nodes[1].as<md::Code>()->text, "cd");
  ASSERT_TRUE(nodes[2].is<md::Link>());
  EXPECT_EQ(nodes[2].as<md::Link>()->url, "u?a=1&b=2");
  ASSERT_TRUE(nodes[3].is<md::Text>());
  EXPECT_EQ(nodes[3].as<md::Text>()->text, "no href");
  ASSERT_TRUE(nodes[4].is<md::FootnoteReference>());
  EXPECT_EQ(nodes[4].as<md::FootnoteReference>()->label, "3");
  ASSERT_TRUE(nodes[5].is<md::Text>());
  // The "<" opens a tag that runs to the next ">".
  EXPECT_EQ(nodes[5].as<md::Text>()->text, "2 1 ");
}

TEST(Asciidoc, HostileNestingBecomesCode) {
  std::string adoc;
  // Twenty example blocks, each inside the one before. Every delimiter is one sign longer than the
  // last, from 4 to 23, so each closing line can match only its own opening line; the second loop
  // closes them in reverse order.
  for (int i = 0; i < 20; ++i) adoc += std::string(4 + static_cast<std::size_t>(i), '=') + "\n";
  adoc += "deep\n";
  for (int i = 19; i >= 0; --i) adoc += std::string(4 + static_cast<std::size_t>(i), '=') + "\n";
  const std::string md = md_of(adoc);
  // Past the nesting the parser accepts, the source is shown as an asciidoc code block instead of
  // failing.
  EXPECT_TRUE(md.starts_with("```asciidoc\n")) << md;
  // Long runs of one opening mark need only finish and give some output; the exact text is not
  // checked.
  EXPECT_FALSE(md_of(std::string(50000, '*') + "x").empty());
  EXPECT_FALSE(md_of(std::string(20000, '[') + "x").empty());
  // Marks without a partner stay text however many there are; a later pair
  // still forms markup.
  std::string unmatched = "a";
  // Three different opening marks repeated 3000 times, 9000 in all, none with a partner.
  for (int i = 0; i < 3000; ++i) unmatched += " _x `y <<z";
  const std::string flat = md_of(unmatched + " *b*\n");
  EXPECT_TRUE(flat.starts_with("a \\_x \\`y <\\<z")) << flat.substr(0, 100);
  EXPECT_TRUE(flat.ends_with(" **b**\n")) << flat.substr(flat.size() - 50);
}

}  // namespace
}  // namespace varo

namespace varo {
namespace {

// pandoc's AsciiDoc: a list nested by another marker kind, with its own
// attribute line right above it; a blank line and an attribute line open a
// new list.
TEST(Asciidoc, ListsNestedByMarkerKind) {
  // The folder macro has to be defined by the build, because the sample is read from the source
  // tree.
  std::ifstream in(std::filesystem::path(VARO_CORE_SOURCE_DIR) / "convert/testdata/markup/nested_lists.adoc");
  std::stringstream adoc;
  adoc << in.rdbuf();
  // A stream that failed to open reads as empty text without an error, so a missing sample is
  // caught here and not as a puzzling difference below.
  ASSERT_FALSE(adoc.str().empty());
  // Nested items are indented by the width of the parent's marker: two columns under "- " and
  // three under "1. ", which puts the deepest item at five.
  EXPECT_EQ(md_of(adoc.str()),
            "- one\n  1. sub a\n  2. sub b\n- two\n\n1. step\n   - bullet under step\n     1. deep "
            "ordered\n2. step "
            "two\n");
}

}  // namespace
}  // namespace varo
