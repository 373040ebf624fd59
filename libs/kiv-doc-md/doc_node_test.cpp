/*
 * Pins down how document nodes behave, from the defaults of a new node to copying, block
 * detection, text extraction, anchors, slugs and the vector helpers. Each test builds small trees
 * by hand, calls the helpers on them and compares the result with written-out values. The tests
 * share no state, so they can run in any order.
 */
#include "libs/kiv-doc-md/doc_node.h"

#include <gtest/gtest.h>

namespace kiv::md {
namespace {

TEST(DocNode, NewNodeDefaults) {
  const auto n = doc_node_new(Heading{2}, {3, 9});
  EXPECT_EQ(n.id(), KindId::Heading);
  EXPECT_EQ(n.as<Heading>()->level, 2);
  EXPECT_EQ(n.span, (Span{3, 9}));
  EXPECT_TRUE(n.children.empty());
  EXPECT_FALSE(n.anchor || n.aux_text || n.aux_value || n.is_placeholder || n.aux_flag);
  EXPECT_EQ(n.spacing, kSpacingBlankLine);
}

TEST(DocNode, KindNumbersFollowTheModel) {
  // The index is the alternative's position in the variant, so inserting or moving a kind shifts
  // the numbers after it and fails here. With Division last at 32, the size must be 33.
  EXPECT_EQ(DocNode(Document{}).kind.index(), 0u);
  EXPECT_EQ(DocNode(Text{}).kind.index(), 16u);
  EXPECT_EQ(DocNode(Image{}).kind.index(), 23u);
  EXPECT_EQ(DocNode(Division{}).kind.index(), 32u);
  EXPECT_EQ(std::variant_size_v<DocNodeKind>, 33u);
}

TEST(DocNode, DeepCopyIsIndependent) {
  DocNode fig(Figure{},
              {DocNode(Image{"u", "t", "r", "a", "<raw>", kCollapsedReference}, {text_node("alt")})});
  fig.aux_value = AuxValue{2, {1, 2, 3}, "s"};
  DocNode copy = fig;
  // A null result would be dereferenced below, so the check that follows must be an ASSERT, which
  // leaves the test, and not an EXPECT.
  auto* img = copy.children[0].as<Image>();
  ASSERT_NE(img, nullptr);
  EXPECT_EQ(img->url, "u");
  EXPECT_EQ(img->title, "t");
  EXPECT_EQ(img->reference, "r");
  EXPECT_EQ(img->alt, "a");
  EXPECT_EQ(img->raw, "<raw>");
  EXPECT_EQ(img->style, kCollapsedReference);
  // The copy is changed at three depths, a child, a grandchild and the optional aux value, so
  // sharing at any of them would show in the original.
  img->url = "changed";
  copy.children[0].children[0].as<Text>()->text = "x";
  copy.aux_value->text = "t";
  EXPECT_EQ(fig.children[0].as<Image>()->url, "u");
  EXPECT_EQ(fig.children[0].children[0].as<Text>()->text, "alt");
  EXPECT_EQ(fig.aux_value->text, "s");
}

TEST(DocNode, IsBlockDependsOnNode) {
  struct Row {
    DocNode node;
    bool block;
  };
  const std::vector<Row> rows = {
      {DocNode(Paragraph{}), true},
      {DocNode(Text{"x"}), false},
      {DocNode(Code{"", "x", false}), false},
      {DocNode(Code{"", "x", true}), true},
      {DocNode(Math{"x", false}), false},
      {DocNode(Math{"x", true}), true},
      {DocNode(Html{"<b>"}), false},
      {DocNode(ImageFigure{}), true},
      {DocNode(Image{}), false},
      {DocNode(Definition{}), true},
  };
  for (const auto& r : rows) EXPECT_EQ(is_block(r.node), r.block) << r.node.kind.index();

  DocNode group(Group{}, {text_node("a")});
  EXPECT_FALSE(is_block(group));
  // The same Group changes its answer once a block child is added, so the result must not be
  // remembered per kind.
  group.children.push_back(paragraph({}));
  EXPECT_TRUE(is_block(group));
  EXPECT_TRUE(has_block_child({text_node("a"), group}));
  EXPECT_FALSE(has_block_child({text_node("a")}));
}

TEST(DocNode, PlainText) {
  const DocNodes nodes{text_node("a"), DocNode(HardBreak{}), DocNode(Emphasis{}, {text_node("b")}),
                       DocNode(Code{"", "c"})};
  // The hard break gives the one space; the Emphasis and Code nodes add their text with no
  // separator.
  EXPECT_EQ(plain_text(nodes), "a bc");
  EXPECT_EQ(plain_text(DocNode(Link{}, {DocNode(Math{"x^2"}), text_node("!")})), "x^2!");
}

TEST(DocNode, ExpandAnchor) {
  DocNode p = paragraph({text_node("t")});
  EXPECT_EQ(expand_anchor(p).size(), 1u);
  p.anchor = NodeAnchor{"x", {5, 6}};
  const auto out = expand_anchor(p);
  ASSERT_EQ(out.size(), 2u);
  ASSERT_TRUE(out[0].is<Anchor>());
  EXPECT_EQ(out[0].as<Anchor>()->id, "x");
  EXPECT_EQ(out[0].span, (Span{5, 6}));
  // The second entry is the paragraph's Text child, not the paragraph around it.
  EXPECT_EQ(out[1].as<Text>()->text, "t");
}

TEST(DocNode, SlugPush) {
  struct Row {
    std::u32string input;
    std::string slug;
  };
  // In "A.B, c?" the dot, comma and question mark vanish and the space becomes a hyphen. U+0130
  // lowercases to two code points, so one input character can add several.
  const std::vector<Row> rows = {
      {U"Hello World", "hello-world"},   {U"A.B, c?", "ab-c"},    {U"snake_case-x", "snake_case-x"},
      {U"Ünïcode 中文", "ünïcode-中文"}, {U"e\u0301", "e\u0301"}, {U"\u0130", "i\u0307"},
  };
  for (const auto& r : rows) {
    std::string slug;
    for (char32_t c : r.input) slug_push(slug, c);
    EXPECT_EQ(slug, r.slug);
  }
}

TEST(DocNode, NodeVectors) {
  DocNodes a{text_node("1")};
  DocNodes b{text_node("2"), text_node("3")};
  doc_nodes_append(a, b);
  EXPECT_EQ(plain_text(a), "123");
  EXPECT_TRUE(b.empty());
  doc_nodes_extend_opt(a, std::nullopt);
  EXPECT_EQ(a.size(), 3u);
  doc_nodes_extend_opt(a, text_node("4"));
  doc_nodes_push(a, text_node("5"));
  EXPECT_EQ(plain_text(a), "12345");
  doc_nodes_reserve(a, 10);
  // The argument counts extra nodes: 5 held plus 10 more makes 15.
  EXPECT_GE(a.capacity(), 15u);
  DocNodes empty;
  doc_nodes_append(empty, a);
  EXPECT_EQ(plain_text(empty), "12345");
  EXPECT_TRUE(a.empty());
}

}  // namespace
}  // namespace kiv::md
