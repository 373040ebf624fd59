#include "desktop/shell/doc/open_row.h"

#include <gtest/gtest.h>

namespace varo_desktop::shell::doc {
namespace {

TEST(OpenRow, TheBackPageIsThePageOpenedFrom) {
  struct Case {
    DocBack before;
    Page from;
    bool cards_item_open;
    DocBack after;
    bool marks;
  } cases[] = {
      {std::nullopt, Page::Materials, false, std::make_pair(Page::Materials, uint8_t{0}), true},
      {std::nullopt, Page::Home, false, std::make_pair(Page::Home, uint8_t{0}), false},
      {std::nullopt, Page::Cards, true, std::make_pair(Page::Cards, uint8_t{1}), false},
      {std::nullopt, Page::Cards, false, std::make_pair(Page::Cards, uint8_t{0}), false},
      // From the Document page itself: the first opening's back page stays.
      {std::make_pair(Page::Home, uint8_t{0}), Page::Document, false, std::make_pair(Page::Home, uint8_t{0}),
       false},
      {std::make_pair(Page::Materials, uint8_t{0}), Page::Document, true,
       std::make_pair(Page::Materials, uint8_t{0}), true},
      {std::nullopt, Page::Document, false, std::nullopt, true},
  };
  for (const auto& c : cases) {
    auto back = doc_back_on_open(c.before, c.from, c.cards_item_open);
    EXPECT_EQ(back, c.after) << static_cast<int>(c.from);
    EXPECT_EQ(open_marks_materials_row(back), c.marks) << static_cast<int>(c.from);
  }
}

TEST(OpenRow, TheOpenedRowIsScrolledIntoView) {
  keys::MaterialsLayout l;
  l.rows = {{"/lib/docs/a/a.md", 0, 100},
            {"/lib/docs/b/b.md", 120, 100},
            {"/lib/docs/c/c.md", 480, 350},
            {"/lib/docs/d/d.md", 900, 100}};
  l.viewport = std::make_pair(100.0, 400.0);
  struct Case {
    const char* path;
    std::optional<double> change;
  } cases[] = {
      {"/lib/docs/a/a.md", -100},  // above: its top comes to the top
      {"/lib//docs/b/./b.md", 0},  // in view; the same path written otherwise
      {"/lib/docs/c/c.md", 380},   // taller than the view: aligned with its top
      {"/lib/docs/d/d.md", 600},   // below: by exactly its bottom's overflow
      {"/lib/docs/x/x.md", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(open_row_scroll(l, c.path), c.change) << c.path;
  l.viewport.reset();
  EXPECT_EQ(open_row_scroll(l, "/lib/docs/a/a.md"), std::nullopt);
}

TEST(OpenRow, ThePointerMarksRowsButEnteringKeepsTheOpenedOne) {
  std::optional<std::string> mark = "/lib/docs/a/a.md";  // opened last
  bool hover = false;
  // Entering and leaving rows leaves the opened row's mark alone.
  EXPECT_FALSE(materials_mark_pointer(mark, hover, "/lib/docs/b/b.md", true));
  EXPECT_FALSE(materials_mark_pointer(mark, hover, "/lib/docs/a/a.md", false));
  EXPECT_EQ(mark, "/lib/docs/a/a.md");
  // The first movement over a row takes the mark; moving on within it
  // changes nothing.
  EXPECT_TRUE(materials_mark_set(mark, hover, "/lib/docs/b/b.md"));
  EXPECT_TRUE(hover);
  EXPECT_FALSE(materials_mark_set(mark, hover, "/lib//docs/b/b.md"));
  // Entering the next row moves the pointer's mark; leaving another row
  // keeps it; leaving the marked one clears it.
  EXPECT_TRUE(materials_mark_pointer(mark, hover, "/lib/docs/c/c.md", true));
  EXPECT_EQ(mark, "/lib/docs/c/c.md");
  EXPECT_FALSE(materials_mark_pointer(mark, hover, "/lib/docs/b/b.md", false));
  EXPECT_TRUE(materials_mark_pointer(mark, hover, "/lib/docs/c/c.md", false));
  EXPECT_FALSE(mark);
  EXPECT_FALSE(hover);
  // With no mark at all, entering marks.
  EXPECT_TRUE(materials_mark_pointer(mark, hover, "/lib/docs/d/d.md", true));
  EXPECT_EQ(mark, "/lib/docs/d/d.md");
}

}  // namespace
}  // namespace varo_desktop::shell::doc
