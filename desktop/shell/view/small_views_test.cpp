/*
 * Table-driven checks of the view helpers, and one that ties the icon outlines to the preference
 * records in settings. That last one fails when a listed kind names an icon that has no outline.
 */
#include "desktop/shell/view/small_views.h"

#include <gtest/gtest.h>

#include <cmath>

#include "desktop/shell/settings/prefs_lists.h"

namespace varo_desktop::shell::view {
namespace {

TEST(SmallViews, FailureSummary) {
  struct Case {
    std::vector<NamedFailure> failures;
    std::string text;
  } cases[] = {
      {{}, ""},
      {{{"量子.md", "文件被占用"}}, "文件被占用"},
      {{{"量子.md", "文件被占用"}, {"ml", "没有做成"}}, "「量子.md」：文件被占用\n「ml」：没有做成"},
      {{{"a", ""}, {"", "b"}, {"c", "d"}}, "「a」：\n「」：b\n「c」：d"},
  };
  // An empty and a one-element list skip the name brackets. The streamed size tells which row
  // failed, as the rows differ in length.
  for (const auto& c : cases) EXPECT_EQ(failure_summary_text(c.failures), c.text) << c.failures.size();
}

TEST(SmallViews, LevelBarFillAndColour) {
  // 0.1 and 0.1001 stand on either side of the warning limit, while NAN and INFINITY take separate
  // paths through level_bar.
  struct Case {
    double fraction, fill;
    bool warn;
  } cases[] = {
      {0.1, 0.1, true}, {0.1001, 0.1001, false}, {-0.5, 0, true},      {1.5, 1, false}, {0.5, 0.5, false},
      {0, 0, true},     {NAN, 0, true},          {INFINITY, 1, false},
  };
  for (const auto& c : cases) {
    auto b = level_bar(c.fraction);
    EXPECT_DOUBLE_EQ(b.fill, c.fill) << c.fraction;
    EXPECT_EQ(b.warn, c.warn) << c.fraction;
  }
}

TEST(SmallViews, EveryPreferenceKindHasItsIconOutline) {
  for (const char* kind :
       {"translate", "improve", "summarize", "hotwords", "md2pdf", "md2epub", "md2html", "md2wechat"}) {
    const auto* info = settings::pref_kind_lookup(kind);
    // Fatal, because info is dereferenced next.
    ASSERT_TRUE(info) << kind;
    auto d = icon_outline(info->icon);
    ASSERT_FALSE(d.empty()) << kind << " " << info->icon;
    EXPECT_EQ(d.front(), 'M') << kind << ": a path starts with a move";
  }
  EXPECT_EQ(icon_outline("icons/unknown.svg"), "");
  EXPECT_EQ(icon_outline("mic.svg"), "") << "named by the record's own path";
}

}  // namespace
}  // namespace varo_desktop::shell::view
