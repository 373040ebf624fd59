/*
 * Runs both functions on a plain Shell, with a local optional standing for the place the caller
 * keeps: first one click per table row, then a click followed by the way back.
 */
#include "desktop/shell/card_open.h"

#include <gtest/gtest.h>

namespace varo_desktop::shell {
namespace {

TEST(CardOpenClick, TheReaderOpensAtTheTopAndTheListKeepsItsPlace) {
  struct Case {
    std::string name;
    Page page;
    bool reader_open;
    std::optional<double> kept_before;
    std::string row;
    bool opens;
    std::optional<double> kept_after;
  } cases[] = {
      {"over the Cards list", Page::Cards, false, std::nullopt, "cards/a.md", true, 640},
      {"from Home", Page::Home, false, 300, "cards/a.md", true, std::nullopt},
      {"from the Materials page", Page::Materials, false, std::nullopt, "cards/a.md", true, std::nullopt},
      {"a second card over the first", Page::Cards, true, 200, "cards/b.md", true, 200},
      {"a row without its card", Page::Cards, false, 200, "", false, 200},
  };
  for (const auto& c : cases) {
    Shell s;
    s.page = c.page;
    s.card_reader_open = c.reader_open;
    // The Cards offset starts at 640, so a refused click still shows 640 and an opened card shows
    // 0.
    s.scrolls[Page::Cards] = 640;
    s.scrolls[Page::Home] = 300;
    auto kept = c.kept_before;
    EXPECT_EQ(card_open_click(s, c.row, 640, kept), c.opens) << c.name;
    EXPECT_EQ(kept, c.kept_after) << c.name;
    EXPECT_EQ(s.card_reader_open, c.opens || c.reader_open) << c.name;
    EXPECT_EQ(s.scroll(Page::Cards), c.opens ? 0 : 640) << c.name;
    EXPECT_EQ(s.scroll(Page::Home), 300) << c.name;  // only the Cards page's offset moves
  }
}

TEST(CardOpenClick, BackToTheListFindsItsPlaceOnce) {
  Shell s;
  s.page = Page::Cards;
  std::optional<double> kept;
  ASSERT_TRUE(card_open_click(s, "cards/a.md", 480, kept));
  EXPECT_EQ(card_back_to_list(s, kept), 480);
  EXPECT_FALSE(s.card_reader_open);
  EXPECT_EQ(s.scroll(Page::Cards), 480);
  // Opened from Home, the list had no place kept: its top.
  s.page = Page::Home;
  // The first return emptied `kept`, and a click from Home resets it as well, so the 480 passed
  // here is dropped and the way back gives 0.
  ASSERT_TRUE(card_open_click(s, "cards/a.md", 480, kept));
  EXPECT_EQ(card_back_to_list(s, kept), 0);
  EXPECT_EQ(s.scroll(Page::Cards), 0);
}

}  // namespace
}  // namespace varo_desktop::shell
