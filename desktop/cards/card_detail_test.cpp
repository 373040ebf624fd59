/*
 * Pins the exact wording and order of the back link and aside, using records built in memory whose
 * paths are handled only as text.
 */
#include "desktop/cards/card_detail.h"

#include <gtest/gtest.h>

namespace varo_desktop::cards {
namespace {

TEST(CardDetail, BackLinkNamesWhereTheCardWasOpened) {
  EXPECT_EQ(card_back_text(std::nullopt), "‹ 卡片");
  EXPECT_EQ(card_back_text(Page::Cards), "‹ 卡片");
  EXPECT_EQ(card_back_text(Page::Search), "‹ 搜索");
  EXPECT_EQ(card_back_text(Page::Document), "‹ 素材");
}

// Titles stay empty so that sibling labels must come from the file stems.
records::CardDetail detail(size_t siblings) {
  records::CardDetail d;
  d.kind = "concept";
  d.kind_name = "概念";
  for (size_t i = 0; i < siblings; ++i)
    d.siblings.push_back({"/l/cards/c" + std::to_string(i) + ".md", "", "", 0});
  return d;
}

TEST(CardDetail, SourcesStaleNotesAndSiblings) {
  // Nine is one past the display limit, the smallest count that yields a remainder line; the later
  // case with eight checks the other side.
  auto d = detail(9);
  d.stale = {"旧文"};
  // One source has a path and one has none, covering both the openable and the plain line.
  d.source_docs = {{"a", "量子导论", std::filesystem::path("docs/a/a.md")}, {"b", "已删", std::nullopt}};
  auto a = card_aside(d);
  std::vector<CardSourceLine> sources{{"来源《旧文》在生成这张卡之后改过", std::nullopt},
                                      {"量子导论", "docs/a/a.md"},
                                      {"已删（这份素材已不在库里）", std::nullopt}};
  EXPECT_EQ(a.sources, sources);
  EXPECT_EQ(a.siblings.size(), 8u);
  EXPECT_EQ(a.siblings[0], (CardSourceLine{"c0", "/l/cards/c0.md"}));
  EXPECT_EQ(a.more, "还有 1 张");
  EXPECT_EQ(card_aside(detail(8)).more, "");
  // Without sources the stale notes are not shown either.
  auto none = detail(0);
  none.stale = {"旧文"};
  EXPECT_EQ(card_aside(none).sources, (std::vector<CardSourceLine>{{"没写出自哪份素材", std::nullopt}}));
}

}  // namespace
}  // namespace varo_desktop::cards
