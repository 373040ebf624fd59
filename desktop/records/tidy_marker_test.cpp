/*
 * Checks which ids yield a marker path, then the cycle of due, mark and no longer due on a real
 * folder in the test environment's work directory.
 */
#include "desktop/records/tidy_marker.h"

#include <gtest/gtest.h>

#include <fstream>
#include <string>

#include "testing/run_varo.h"

namespace fs = std::filesystem;

namespace varo_desktop::records {
namespace {

// The lengths 64 and 65 pin the limit from both sides; the other refused ids hold an underscore, a
// non-ASCII character, a slash or a dot, or are empty.
TEST(TidyNoticeMarker, OnlyPlainIdsGetAMarker) {
  struct Case {
    std::string id;
    bool marker;
  } cases[] = {
      {std::string(64, 'a'), true},
      {"lib-2026-AB9", true},
      {std::string(65, 'a'), false},
      {"lib_1", false},
      {"库", false},
      {"", false},
      {"../x", false},
      {"a/b", false},
      {"a.b", false},
  };
  for (const auto& c : cases) {
    auto m = tidy_notice_marker("/data", c.id);
    EXPECT_EQ(m.has_value(), c.marker) << c.id;
    if (m) {
      EXPECT_EQ(*m, fs::path("/data/desktop/tidy/notified-" + c.id));
    }
  }
}

TEST(TidyNoticeMarker, ShownOnceThenMarked) {
  varo::testing::VaroEnv env;
  fs::path root = env.work() / "data";
  EXPECT_TRUE(tidy_notice_due(root, "lib-1"));
  tidy_notice_mark(root, "lib-1");
  tidy_notice_mark(root, "lib-1");  // twice: one empty file, no error
  fs::path marker = root / "desktop" / "tidy" / "notified-lib-1";
  // Asserted first because file_size throws when the file does not exist.
  ASSERT_TRUE(fs::is_regular_file(marker));
  EXPECT_EQ(fs::file_size(marker), 0u);
  EXPECT_FALSE(tidy_notice_due(root, "lib-1"));
  EXPECT_TRUE(tidy_notice_due(root, "lib-2"));
  EXPECT_FALSE(tidy_notice_due(root, "bad id"));
  tidy_notice_mark(root, "bad id");
  // A single entry shows that neither the second mark nor the refused id left another file.
  EXPECT_EQ(std::distance(fs::directory_iterator(marker.parent_path()), fs::directory_iterator()), 1);
}

}  // namespace
}  // namespace varo_desktop::records
