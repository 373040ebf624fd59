#include "desktop/shell/view/lib_slots.h"

#include <gtest/gtest.h>

namespace varo_desktop::shell::view {
namespace {

// Rows of 100 px, one a line, named by their paths.
std::vector<RowSlot> rows(const std::vector<std::string>& paths, float first_top = 0) {
  std::vector<RowSlot> out;
  for (size_t i = 0; i < paths.size(); ++i) out.push_back({paths[i], first_top + 100.0f * i, 100});
  return out;
}

TEST(ListAnchor, TheRowAtTheTopStaysWhereItWas) {
  const ListMeasure m{true, 50, 0};
  const auto old_rows = rows({"a", "b", "c", "d"});
  struct Case {
    const char* name;
    std::vector<RowSlot> new_rows;
    float scroll;
    std::optional<float> want;
  };
  const Case cases[] = {
      // Scrolled to 270: 220 into the list, row c (200–300) is at the top.
      {"two rows added above", rows({"x", "y", "a", "b", "c", "d"}), 270, 470},
      {"a row gone above", rows({"b", "c", "d"}), 270, 170},
      {"nothing changed above", rows({"a", "b", "c", "d", "e"}), 270, std::nullopt},
      {"the list's top still in view", rows({"x", "a", "b"}), 50, std::nullopt},
      // The anchor itself went: the next old row still there decides.
      {"the anchor gone, a later row kept", rows({"x", "y", "a", "b", "d"}), 270, 370},
      {"nothing of the anchor line onward kept", rows({"a", "b", "x"}), 270, std::nullopt},
      // Paths compare by components.
      {"the same path spelt otherwise", rows({"x", "a", "b", "c/"}), 270, 370},
  };
  for (const auto& c : cases)
    EXPECT_EQ(lib_slots_anchor(old_rows, c.new_rows, m, c.scroll, true), c.want) << c.name;
  EXPECT_FALSE(lib_slots_anchor(old_rows, rows({"x", "a"}), ListMeasure{}, 270, true)) << "not measured";
  EXPECT_FALSE(lib_slots_anchor({}, rows({"x", "a"}), m, 270, true)) << "no rows shown before";
}

TEST(ListAnchor, AGridLineStartsAtItsMiddleAndANoticeThatWentIsTakenOff) {
  // Four tiles on one line at 0, four on the next at 200.
  std::vector<RowSlot> old_rows;
  for (int i = 0; i < 8; ++i) old_rows.push_back({"t" + std::to_string(i), i < 4 ? 0.0f : 200.0f, 200});
  // t0 is gone; t1 (first + (3 - 0) / 2) is found one line lower.
  std::vector<RowSlot> new_rows{{"n0", 0, 200}, {"n1", 0, 200},   {"n2", 0, 200},
                                {"n3", 0, 200}, {"t1", 200, 200}, {"t2", 200, 200}};
  const ListMeasure m{true, 0, 24};
  EXPECT_EQ(lib_slots_anchor(old_rows, new_rows, m, 10, true), 210);
  EXPECT_EQ(lib_slots_anchor(old_rows, new_rows, m, 10, false), 186) << "the notice's height comes off";
}

}  // namespace
}  // namespace varo_desktop::shell::view
