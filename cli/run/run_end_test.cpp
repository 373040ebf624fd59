#include "cli/run/run_end.h"

#include <gtest/gtest.h>

#include "core/fs/created_folders.h"
#include "core/run/beside.h"
#include "core/pdf/ocr_segment_cache.h"
#include "core/run/placement.h"
#include "libs/platform/files.h"

namespace varo::cli {
namespace {
namespace fs = std::filesystem;

TEST(RunEnd, LeftoversOfTheRunAreCleared) {
  platform::TempDir tmp;
  const fs::path lib = tmp.path() / "lib";
  fs::create_directories(lib / "docs");
  fs::create_directories(lib / ".varo");
  landing::beside_reset_for_tests();
  const fs::path parent = landing::beside_library_parent(lib);
  // A body that was staged but never placed (its input failed mid-way).
  const fs::path staged = landing::beside_stage_begin(parent, lib, lib / "docs", "out", "a.md", false);
  platform::write_replace(staged, "half");
  // A folder made for a result that then went elsewhere.
  const fs::path made = lib / "docs" / "新";
  fs::create_directories(made);
  created_folder_register(made);
  // A recognition cache that was still in use when its conversion finished.
  const fs::path cache = tmp.path() / "ocr" / "key";
  fs::create_directories(cache);
  platform::write_replace(cache / "page.json", "{}");
  ocr_cache_mark_in_use(cache);
  ocr_cache_release(cache);
  ASSERT_TRUE(fs::exists(cache));

  run_leftovers_clear();

  EXPECT_TRUE(landing::beside_stages_open().empty());
  EXPECT_FALSE(fs::exists(staged.parent_path()));
  EXPECT_TRUE(fs::is_empty(parent));  // the marker too
  EXPECT_FALSE(fs::exists(made));
  EXPECT_TRUE(fs::exists(lib / "docs"));
  EXPECT_FALSE(fs::exists(cache));
  ocr_cache_unmark_in_use(cache);
}

}  // namespace
}  // namespace varo::cli
