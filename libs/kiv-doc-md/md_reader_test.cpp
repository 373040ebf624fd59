/*
 * Feeds short Markdown strings to the parser and checks the kind, fields, children and byte spans
 * of the nodes that come back. Each test parses its own literals, so the tests share no state and
 * can run in any order. A failed ASSERT ends its test at once, which is why sizes and null results
 * are often asserted before the indexing or dereferencing that relies on them.
 */
#include "libs/kiv-doc-md/md_reader.h"

#include <gtest/gtest.h>

namespace kiv::md {
namespace {

// The at() calls throw when a block or child is missing, so a wrong parse fails the test instead
// of reading past the end. The result refers into `blocks`, which must outlive it.
const DocNode& first_inline(const DocNodes& blocks) { return blocks.at(0).children.at(0); }

TEST(MdReader, EmptyTextAndTheParagraphFallback) {
  EXPECT_TRUE(doc_md_parse("").empty());
  DocNodes p = doc_md_paragraphs("one\r\ntwo\n \nthree");
  ASSERT_EQ(p.size(), 2u);
  EXPECT_EQ(p[0].as<Paragraph>() != nullptr, true);
  EXPECT_EQ(first_inline(p).as<Text>()->text, "one\r\ntwo");
  // Spans are half-open byte ranges. "one\r\ntwo" fills bytes 0 to 7, the line end and the blank
  // line take 8 to 10, so "three" starts at 11.
  EXPECT_EQ(p[0].span, (Span{0, 8}));
  EXPECT_EQ(p[1].span, (Span{11, 16}));
}

TEST(MdReader, BlocksCodeAndSpans) {
  DocNodes d = doc_md_parse("# Title\n\n~~~ rust   linenos\nfn x() {}\n~~~\n\n    indented\n");
  ASSERT_EQ(d.size(), 3u);
  ASSERT_TRUE(d[0].is<Heading>());
  EXPECT_EQ(d[0].as<Heading>()->level, 1);
  EXPECT_EQ(d[0].span, (Span{0, 7}));
  const Code* fenced = d[1].as<Code>();
  ASSERT_TRUE(fenced);
  EXPECT_TRUE(fenced->block && fenced->fenced);
  // The three spaces inside the info string come back as one.
  EXPECT_EQ(fenced->info, "rust linenos");
  EXPECT_EQ(fenced->text, "fn x() {}\n");
  const Code* indented = d[2].as<Code>();
  ASSERT_TRUE(indented);
  EXPECT_FALSE(indented->fenced);
  EXPECT_EQ(indented->info, "");
}

TEST(MdReader, MathLinksAndImages) {
  DocNodes d = doc_md_parse(
      "a $$x+1$$ b $y$ [i](/u \"t\") [f][r] [c][] [r] <http://x.org> <a@b.org> ![*big* cat](c.png)\n\n[r]: "
      "/ref\n[c]: /c\n");
  ASSERT_FALSE(d.empty());
  const DocNodes& in = d[0].children;
  std::vector<const Math*> maths;
  std::vector<const Link*> links;
  const Image* img = nullptr;
  const DocNode* img_node = nullptr;
  for (const auto& n : in) {
    if (auto m = n.as<Math>()) maths.push_back(m);
    if (auto l = n.as<Link>()) links.push_back(l);
    if (auto i = n.as<Image>()) {
      img = i;
      img_node = &n;
    }
  }
  ASSERT_EQ(maths.size(), 2u);
  EXPECT_TRUE(maths[0]->display);
  EXPECT_EQ(maths[0]->tex, "x+1");
  EXPECT_FALSE(maths[1]->display);
  // Links are gathered in source order, so the index picks the syntax: 0 is inline, 1 to 3 are the
  // reference forms, 4 and 5 the autolinks.
  ASSERT_EQ(links.size(), 6u);
  EXPECT_EQ(links[0]->style, kInline);
  EXPECT_EQ(links[0]->title, "t");
  EXPECT_EQ(links[1]->style, kFullReference);
  EXPECT_EQ(links[1]->reference, "r");
  EXPECT_EQ(links[1]->url, "/ref");
  EXPECT_EQ(links[2]->style, kCollapsedReference);
  EXPECT_EQ(links[3]->style, kShortcutReference);
  EXPECT_EQ(links[4]->style, kUrlAutolink);
  EXPECT_EQ(links[5]->style, kEmailAutolink);
  EXPECT_EQ(links[5]->url, "a@b.org");
  ASSERT_TRUE(img);
  EXPECT_EQ(img->alt, "big cat");
  EXPECT_EQ(img->url, "c.png");
  // The alt field holds flattened text, while the emphasis survives as a child node.
  EXPECT_TRUE(img_node->children.at(0).is<Emphasis>());
  // The two reference definitions follow the paragraph.
  ASSERT_EQ(d.size(), 3u);
  const Definition* r = d[1].as<Definition>();
  ASSERT_TRUE(r);
  EXPECT_EQ(r->label, "r");
  EXPECT_EQ(r->url, "/ref");
  EXPECT_EQ(d[2].as<Definition>()->url, "/c");
  auto titled = doc_md_parse("[x]: <http://a.org> \"T\"\n\n[x]\n");
  ASSERT_EQ(titled.size(), 2u);
  ASSERT_TRUE(titled[0].is<Definition>());
  EXPECT_EQ(titled[0].as<Definition>()->title, "T");
  EXPECT_EQ(titled[0].as<Definition>()->url, "http://a.org");
}

TEST(MdReader, ListsTasksTablesAndFootnotes) {
  auto tight = doc_md_parse("- a\n- b\n");
  // Looseness comes from a blank line between items or between the blocks of one item; both cases
  // follow.
  EXPECT_TRUE(tight[0].as<List>()->tight);
  auto loose_items = doc_md_parse("- a\n\n- b\n");
  EXPECT_FALSE(loose_items[0].as<List>()->tight);
  auto loose_inner = doc_md_parse("- a\n\n  more\n- b\n");
  EXPECT_FALSE(loose_inner[0].as<List>()->tight);
  auto ordered = doc_md_parse("3. x\n");
  EXPECT_TRUE(ordered[0].as<List>()->ordered);
  EXPECT_EQ(ordered[0].as<List>()->start, 3u);

  auto tasks = doc_md_parse("- [x] done\n- [ ] open\n- plain\n");
  ASSERT_EQ(tasks[0].children.size(), 3u);
  // Task is 1 for a ticked box, 0 for an open one and 2 for an item without a box.
  EXPECT_EQ(tasks[0].children[0].as<ListItem>()->task, 1);
  EXPECT_EQ(tasks[0].children[1].as<ListItem>()->task, 0);
  EXPECT_EQ(tasks[0].children[2].as<ListItem>()->task, 2);

  auto table = doc_md_parse("| a | b | c | d |\n|:--|:-:|--:|---|\n| 1 | 2 | 3 | 4 |\n");
  ASSERT_TRUE(table[0].is<Table>());
  // The explicit length 4 keeps the last byte, a 0 for "no alignment", which would otherwise end
  // the string. 1, 2 and 3 are left, centre and right.
  EXPECT_EQ(table[0].as<Table>()->alignments, std::string("\1\2\3\0", 4));
  ASSERT_EQ(table[0].children.size(), 2u);
  ASSERT_TRUE(table[0].children[0].is<TableRow>());
  ASSERT_TRUE(table[0].children[1].is<TableRow>());
  EXPECT_TRUE(table[0].children[0].as<TableRow>()->header);
  EXPECT_FALSE(table[0].children[1].as<TableRow>()->header);
  EXPECT_TRUE(table[0].children[1].children[0].is<TableCell>());

  auto notes = doc_md_parse("x[^n] ~~gone~~\n\n[^n]: the note\n");
  ASSERT_EQ(notes.size(), 2u);
  bool ref = false, strike = false;
  for (const auto& n : notes[0].children) {
    if (auto r = n.as<FootnoteReference>()) ref = r->label == "n";
    strike |= n.is<Strikethrough>();
  }
  EXPECT_TRUE(ref);
  EXPECT_TRUE(strike);
  ASSERT_TRUE(notes[1].is<FootnoteDefinition>());
  EXPECT_EQ(notes[1].as<FootnoteDefinition>()->label, "n");
}

}  // namespace
}  // namespace kiv::md
