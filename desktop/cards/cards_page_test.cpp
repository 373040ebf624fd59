/*
 * Checks the plain functions behind the Cards list against fixed inputs: chips, grid, empty texts,
 * sections, sources and the arrange label. Nothing is drawn or loaded; the tests build the groups,
 * keys and titles by hand and compare whole values or exact texts, so a changed wording or spacing
 * fails here. They share no state and can run in any order.
 */
#include "desktop/cards/cards_page.h"

#include <gtest/gtest.h>

namespace varo_desktop::cards {
namespace {

// Counts run from 1 to `n`, so no two kinds have the same count and the sum is known: 1+2+3+4+5 =
// 15 for five kinds.
std::vector<records::GroupCount> kinds(size_t n) {
  std::vector<records::GroupCount> out;
  for (size_t i = 0; i < n; ++i) out.push_back({"k" + std::to_string(i), "卡" + std::to_string(i), i + 1});
  return out;
}

TEST(CardsChips, AllFirstFiveAndMore) {
  auto five = kind_chips(kinds(5), std::nullopt);
  EXPECT_TRUE(five.all.selected);
  EXPECT_EQ(five.all.count, 15u);
  EXPECT_EQ(five.shown.size(), 5u);
  EXPECT_TRUE(five.more.empty());
  EXPECT_EQ(five.more_label, "");
  auto six = kind_chips(kinds(6), std::nullopt);
  // The number is of hidden kinds, not of cards: only k5 is hidden here, and it has 6 cards.
  EXPECT_EQ(six.more_label, "更多 1");
  EXPECT_FALSE(six.more_selected);
  EXPECT_EQ(six.shown[0], (KindChip{"cards-chip-k0", "卡0", "k0", 1, false}));
  // A chosen kind among the hidden ones names the more chip.
  auto hidden = kind_chips(kinds(7), KindFilter{"k6", "卡6"});
  EXPECT_EQ(hidden.more_label, "卡6  7");
  EXPECT_TRUE(hidden.more_selected);
  EXPECT_FALSE(hidden.all.selected);
  // A chosen kind the answer does not count: its own chip with 0, chosen,
  // and the all chip's count does not change.
  auto gone = kind_chips(kinds(2), KindFilter{"old", "旧卡"});
  ASSERT_EQ(gone.shown.size(), 3u);
  EXPECT_EQ(gone.shown[2], (KindChip{"cards-chip-old", "旧卡", "old", 0, true}));
  EXPECT_EQ(gone.all.count, 3u);
}

TEST(CardsPage, GridEmptyAndNoMatchTexts) {
  struct Case {
    double width;
    int columns, tile;
  } cases[] = {{1000, 4, 206}, {300, 1, 172}, {2000, 5, 227}};
  // 1000 gives W = 872: four columns leave (872 - 48) / 4 = 206, while five would leave about 161,
  // under 190. 300 gives W = 172, one column even though it is narrower than 190. 2000 is held to
  // W = 1200, and (1200 - 64) / 5 = 227.2 is cut to 227.
  for (const auto& c : cases) {
    auto g = cards_grid(c.width);
    EXPECT_EQ(g.columns, c.columns) << c.width;
    EXPECT_EQ(g.tile, c.tile) << c.width;
  }
  EXPECT_EQ(cards_empty(true, true, false).button_id, "");
  EXPECT_EQ(cards_empty(std::nullopt, false, true).text, "卡片由素材生成。正在检查能否生成…");
  EXPECT_EQ(cards_empty(std::nullopt, false, false).button_id, "cards-empty-retry");
  auto go = cards_empty(false, true, false);
  EXPECT_EQ(go.text, "打开一份素材，在页头「AI ▾」里点「生成卡片」。");
  EXPECT_EQ(go.button_label, "去素材页");
  EXPECT_EQ(cards_no_match("量子"), "没有找到「量子」");
  EXPECT_EQ(cards_no_match(""), "没有符合条件的卡片");
  EXPECT_EQ(cards_unreadable(2), "2 处无法读取，未列出");
}

TEST(CardsSections, ConsecutiveKeysMakeSectionsTitledFromTheGroups) {
  using K = std::optional<std::string>;
  std::vector<records::GroupCount> groups{{"a.md", "量子笔记", 9}, {"b.md", "机器学习", 0}};
  // The last a.md card makes a section of its own, since other keys lie between, yet it shows the
  // group's 9 again. b.md is listed with 0, so its count falls back to the 1 card here; gone.md is
  // not listed and is titled by its key.
  auto got = card_sections({K{}, K{}, K{"a.md"}, K{"a.md"}, K{"b.md"}, K{"gone.md"}, K{"a.md"}}, groups);
  std::vector<CardSection> want{{std::nullopt, "", 0, {0, 1}},
                                {K{"a.md"}, "量子笔记", 9, {2, 3}},
                                {K{"b.md"}, "机器学习", 1, {4}},
                                {K{"gone.md"}, "gone.md", 1, {5}},
                                {K{"a.md"}, "量子笔记", 9, {6}}};
  EXPECT_EQ(got, want);
  EXPECT_TRUE(card_sections({}, groups).empty());
}

TEST(CardsSources, TheChipAndTheMenuKeepTheCurrentSource) {
  EXPECT_EQ(source_chip_text(std::nullopt), "全部来源");
  const std::string fourteen = "一二三四五六七八九十甲乙丙丁";
  EXPECT_EQ(source_chip_text(std::make_pair(std::string("d"), fourteen)), fourteen);
  // The limit is in characters, not bytes: fourteen Chinese characters pass whole, a fifteenth
  // leaves thirteen and "…".
  EXPECT_EQ(source_chip_text(std::make_pair(std::string("d"), fourteen + "戊")),
            "一二三四五六七八九十甲乙丙…");
  EXPECT_EQ(title_cut("abc", 3), "abc");
  std::vector<SourceEntry> listed{{"docs/a.md", "甲", 3}};
  EXPECT_EQ(source_entries(listed, std::make_pair(std::string("docs/a.md"), std::string("甲"))), listed);
  EXPECT_EQ(source_entries(listed, std::make_pair(std::string("docs/z.md"), std::string("乙"))),
            (std::vector<SourceEntry>{{"docs/z.md", "乙", 0}, {"docs/a.md", "甲", 3}}));
  EXPECT_EQ(arrange_label(0, 0), "最近修改 · 不分组");
  EXPECT_EQ(arrange_label(1, 2), "标题 · 按卡法");
  EXPECT_EQ(arrange_label(0, 1, true), "最近修改 · 按月份");
  EXPECT_EQ(arrange_label(1, 2, true), "标题 · 不分组") << "a grouping the topics do not have";
}

}  // namespace
}  // namespace varo_desktop::cards
