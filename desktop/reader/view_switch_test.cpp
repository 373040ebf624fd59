#include "desktop/reader/view_switch.h"

#include <gtest/gtest.h>

namespace varo_desktop::reader {
namespace {

TEST(DocViewSwitch, OriginalPagesFollowTheReadingPlace) {
  DocViewState s;
  // The first switch creates the list; the count is not known yet.
  auto fx = view_switch(s, DocView::Original, 0.5, std::filesystem::path("/lib/a.pdf"), "/tmp/p/pages/1");
  ASSERT_TRUE(s.pages);
  EXPECT_EQ(fx.load_from, 1u);
  EXPECT_EQ(s.pages->pending, 0.5);
  EXPECT_FALSE(fx.reload_reader);
  EXPECT_EQ(s.mode, DocView::Original);

  // Back to the text and again to the original of a now known 10 pages.
  view_switch(s, DocView::Preview, 0.5, std::filesystem::path("/lib/a.pdf"), "/tmp/p/pages/1");
  s.pages->count = 10;
  auto end = view_switch(s, DocView::Original, 1.0, std::filesystem::path("/lib/a.pdf"), "/tmp/p/pages/1");
  EXPECT_EQ(s.pages->top, 9u);
  EXPECT_EQ(end.load_from, 10u);
  // Already showing the original: the list does not move.
  auto same = view_switch(s, DocView::Original, 0.0, std::filesystem::path("/lib/a.pdf"), "/tmp/p/pages/1");
  EXPECT_FALSE(same.load_from);
  EXPECT_EQ(s.pages->top, 9u);

  view_switch(s, DocView::Preview, std::nullopt, std::nullopt, "");
  auto clamp = view_switch(s, DocView::Original, -3.0, std::nullopt, "");
  EXPECT_EQ(clamp.load_from, 1u);
  EXPECT_EQ(s.pages->top, 0u);

  DocViewState known;
  auto k = view_switch(known, DocView::Original, 0.95, std::filesystem::path("/x.pdf"), "/f", 20);
  EXPECT_EQ(known.pages->top, 19u);
  EXPECT_EQ(k.load_from, 1u);
}

TEST(DocViewSwitch, SourceReloadsAndNoOriginalChangesNothing) {
  DocViewState s;
  EXPECT_TRUE(view_switch(s, DocView::Source, 0.2, std::nullopt, "").reload_reader);
  EXPECT_TRUE(view_switch(s, DocView::Preview, 0.2, std::nullopt, "").reload_reader);
  EXPECT_FALSE(view_switch(s, DocView::Preview, 0.2, std::nullopt, "").reload_reader);

  auto none = view_switch(s, DocView::Original, 0.2, std::nullopt, "");
  EXPECT_FALSE(none.redraw);
  EXPECT_EQ(s.mode, DocView::Preview);
  EXPECT_FALSE(s.pages);
}

}  // namespace
}  // namespace varo_desktop::reader
