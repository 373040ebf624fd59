#include "desktop/shell/view/move_rows.h"

#include <gtest/gtest.h>

namespace varo_desktop::shell::view {
namespace {

using Moving = std::vector<std::optional<std::string>>;

TEST(MoveRows, TheFolderHoldingEveryMovedRowIsNoTarget) {
  struct Case {
    Moving moving;
    std::vector<bool> current;  // for "", "甲", "乙"
  } cases[] = {
      {{"甲", "甲"}, {false, true, false}},
      {{"甲", "乙"}, {false, false, false}},          // two folders: none is current
      {{"", ""}, {true, false, false}},               // all at the top level
      {{"甲", std::nullopt}, {false, false, false}},  // a row without a folder never equals
      {{}, {true, true, true}},                       // nothing moved: every folder counts
      {{"甲/子"}, {false, false, false}},             // byte for byte, no parent counts
  };
  for (const auto& c : cases) {
    auto rows = move_folder_rows({"", "甲", "乙"}, c.moving, std::nullopt);
    ASSERT_EQ(rows.size(), 3u);
    for (size_t i = 0; i < 3; ++i) EXPECT_EQ(rows[i].current, c.current[i]) << i;
  }
}

TEST(MoveRows, IdsNamesAndTheChosenRow) {
  auto rows = move_folder_rows({"", "甲", "乙"}, {"甲"}, std::string("乙"));
  EXPECT_EQ(rows[0], (MoveFolderRow{"move-to-", "库的最上层", "", false, false}));
  EXPECT_EQ(rows[1], (MoveFolderRow{"move-to-甲", "甲", "甲", true, false}));
  EXPECT_EQ(rows[2], (MoveFolderRow{"move-to-乙", "乙", "乙", false, true}));
  // Only the chosen row shows selected; the top level can be chosen too.
  auto top = move_folder_rows({"", "甲"}, {"甲"}, std::string(""));
  EXPECT_TRUE(top[0].selected);
  EXPECT_FALSE(top[1].selected);
}

}  // namespace
}  // namespace varo_desktop::shell::view
