/*
 * Checks that opening a list page by a search text picks the right page, fills that page's box and
 * goes back to page 1 at the top. The cases set fields on a fresh Shell, call one of the two
 * functions and read the same Shell back.
 */
#include "desktop/shell/list_search.h"

#include <gtest/gtest.h>

namespace varo_desktop::shell {
namespace {

TEST(ListPageSearch, FillsThePagesBoxFromTheTop) {
  struct Case {
    Page asked, want;
  } cases[] = {{Page::Cards, Page::Cards},
               {Page::Topics, Page::Topics},
               {Page::Materials, Page::Materials},
               {Page::Search, Page::Materials},  // any other page searches the materials
               {Page::Home, Page::Materials}};
  for (const auto& c : cases) {
    Shell s;
    // All three numbers start away from the expected 1, so resetting the wrong list's number
    // leaves the wanted one at 4 and fails.
    s.cards_page_no = s.topics_page_no = s.materials_page_no = 4;
    s.scrolls[c.want] = 300;
    // Taken before the call, so the last check measures what the call itself changed.
    uint64_t before = s.slot(list_load(c.want)).generation;
    EXPECT_EQ(list_page_search(s, c.asked, "量子"), c.want);
    const std::string& box = c.want == Page::Cards    ? s.cards_filter
                             : c.want == Page::Topics ? s.topics_filter
                                                      : s.materials_filter;
    const uint32_t page_no = c.want == Page::Cards    ? s.cards_page_no
                             : c.want == Page::Topics ? s.topics_page_no
                                                      : s.materials_page_no;
    EXPECT_EQ(box, "量子");
    EXPECT_EQ(page_no, 1u);
    EXPECT_EQ(s.scroll(c.want), 0);
    EXPECT_GT(s.slot(list_load(c.want)).generation, before) << "an answer in flight is stale";
  }
}

TEST(ListPageSearch, SameTextStillStartsAtTheTop) {
  Shell s;
  // Set directly, so the call finds its own text already there.
  s.cards_filter = "量子";
  s.cards_page_no = 3;
  s.scrolls[Page::Cards] = 120;
  list_page_search(s, Page::Cards, "量子");
  EXPECT_EQ(s.cards_page_no, 1u);
  EXPECT_EQ(s.scroll(Page::Cards), 0);
}

TEST(InterestCardsSearch, DropsTheSourceAndKindFilters) {
  Shell s;
  s.cards_source = std::make_pair(std::string("docs/a.md"), std::string("甲"));
  s.cards_kind = std::make_pair(std::string("concept"), std::string("概念"));
  // Another list's text, which a cards search has to leave alone.
  s.materials_filter = "别动";
  EXPECT_EQ(interest_cards_search(s, "量子计算"), Page::Cards);
  EXPECT_FALSE(s.cards_source);
  EXPECT_FALSE(s.cards_kind);
  EXPECT_EQ(s.cards_filter, "量子计算");
  EXPECT_EQ(s.materials_filter, "别动");
}

}  // namespace
}  // namespace varo_desktop::shell
