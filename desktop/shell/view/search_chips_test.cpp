#include "desktop/shell/view/search_chips.h"

#include <gtest/gtest.h>

namespace varo_desktop::shell::view {
namespace {

records::SearchTerm term(std::string raw, std::optional<uint64_t> start, std::string text,
                         std::optional<std::string> field, bool negate) {
  return {std::move(raw), start, std::move(text), std::move(field), negate};
}

TEST(SearchChips, WhichTermsGetAChipAndTheirText) {
  const std::vector<records::SearchTerm> parsed{
      term("甲", 0, "甲", std::nullopt, false),                    // plain word: none
      term("-乙", 4, "乙", std::nullopt, true),                    // negated word
      term("标题:丙", 9, "丙", R"({"name":"title"})", false),      // known field
      term("-年:2020", 20, "2020", R"({"name":"year"})", true),    // negated field
      term("色:红", 31, "红", R"({"name":"colour"})", false),      // unknown field
      term("-色:蓝", 40, "蓝", R"({"name":"colour"})", true),      // unknown, negated too
      term("丁", std::nullopt, "丁", R"({"name":"tag"})", false),  // no start
      term("", 50, "戊", R"({"name":"tag"})", false),              // empty raw
      term("-己", 55, "己", R"({"name":7})", true),                // name not a string
      term("-庚", 60, "庚", R"({"label":"x"})", false),            // no name, not negated
      term("刊:辛", 65, "辛", R"({"name":"container"})", false),
  };
  const std::vector<SearchChip> want{
      {1, "不含 乙", "-乙", 4},  {2, "标题 丙", "标题:丙", 9}, {3, "不含 年 2020", "-年:2020", 20},
      {8, "不含 己", "-己", 55}, {10, "刊名 辛", "刊:辛", 65},
  };
  EXPECT_EQ(search_chips(parsed), want);
}

TEST(SearchChips, EveryKnownFieldHasItsLabel) {
  const std::pair<const char*, const char*> cases[] = {
      {"tag", "标签"},         {"tag_is", "标签"},    {"type", "类型"},     {"year", "年"},
      {"title", "标题"},       {"creator", "作者"},   {"abstract", "摘要"}, {"container", "刊名"},
      {"publisher", "出版社"}, {"collection", "分类"}};
  for (const auto& [name, label] : cases) EXPECT_EQ(search_field_label(name), label) << name;
  EXPECT_EQ(search_field_label("Title"), std::nullopt);  // names are matched exactly
  EXPECT_EQ(search_field_label(""), std::nullopt);
}

TEST(SearchChips, DropTakesTheTermOutOnlyWhereItStillStandsAlone) {
  struct Case {
    std::string query, raw;
    uint64_t start;
    std::optional<std::string> want;
  } cases[] = {
      {"甲 -乙 丙", "-乙", 4, "甲 丙"},     // a middle term: one space between its neighbours
      {"甲   -乙\t丙", "-乙", 6, "甲 丙"},  // runs of white space go with it
      {"-乙", "-乙", 0, ""},                // the only term
      {"-乙 丙", "-乙", 0, "丙"},
      {"甲 -乙", "-乙", 4, "甲"},
      {"甲\u3000-乙", "-乙", 6, "甲"},       // an ideographic space separates too
      {"甲 -乙丙", "-乙", 4, std::nullopt},  // glued to the next word
      {"甲-乙", "-乙", 3, std::nullopt},     // glued to the word before
      {"甲 -乙", "-乙", 3, std::nullopt},    // the term moved
      {"甲 -丙", "-乙", 4, std::nullopt},    // the term changed
      {"甲", "-乙", 4, std::nullopt},        // past the end
      {"甲乙", "乙", 1, std::nullopt},       // inside a character
  };
  for (const auto& c : cases) EXPECT_EQ(search_chip_drop(c.query, c.raw, c.start), c.want) << c.query;
}

TEST(SearchResults, ThreeSectionsWithTheirRows) {
  records::Layers l;
  l.items.push_back({"论文", {"一", "二"}, "文献/论文.md", "/lib/文献/论文.md"});
  l.items.push_back({"笔记", {}, "笔记.md", "/lib/笔记.md"});
  l.chapters.push_back({"第一章", {"摘"}, "1 引言", "/lib/专题/甲/01.md", "/lib/专题/甲"});
  auto s = search_results(l, {.items = 12, .cards = 0, .chapters = 3});
  ASSERT_EQ(s.size(), 3u);
  EXPECT_EQ(s[0].title, "素材");
  EXPECT_EQ(s[0].all_page, 3);
  EXPECT_EQ(s[0].total, 12u);
  ASSERT_EQ(s[0].rows.size(), 2u);
  EXPECT_EQ(s[0].rows[0].id, "found-item-0");
  EXPECT_EQ(s[0].rows[0].second, "文献/论文.md");
  EXPECT_EQ(s[0].rows[0].excerpt, "一");  // the first excerpt only
  EXPECT_EQ(s[0].rows[1].id, "found-item-1");
  EXPECT_EQ(s[0].rows[1].excerpt, std::nullopt);
  // A layer without hits still has its section.
  EXPECT_EQ(s[1].title, "卡片");
  EXPECT_EQ(s[1].all_page, 5);
  EXPECT_TRUE(s[1].rows.empty());
  EXPECT_EQ(s[2].title, "专题");
  EXPECT_EQ(s[2].all_page, 6);
  ASSERT_EQ(s[2].rows.size(), 1u);
  EXPECT_EQ(s[2].rows[0].id, "found-chapter-0");
  EXPECT_EQ(s[2].rows[0].second, "1 引言");
  EXPECT_EQ(s[2].rows[0].book, "/lib/专题/甲");
  EXPECT_EQ(s[2].rows[0].file, "/lib/专题/甲/01.md");

  records::Layers cards;
  cards.cards.push_back({"卡", {"x"}, "/lib/卡片/卡.md"});
  auto c = search_results(cards, {});
  ASSERT_EQ(c[1].rows.size(), 1u);
  EXPECT_EQ(c[1].rows[0].id, "found-card-0");
  EXPECT_EQ(c[1].rows[0].second, "");  // a card has no second text
}

}  // namespace
}  // namespace varo_desktop::shell::view
