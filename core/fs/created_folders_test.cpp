/*
 * Runs the register against real folders in a temporary directory: fill it, take the entries,
 * remove the empty ones, then look at what is left on disk. The register outlives a single test,
 * so both tests drain it before they start entering folders.
 */
#include "core/fs/created_folders.h"

#include <gtest/gtest.h>

#include "libs/platform/files.h"

namespace varo {
namespace {
namespace fs = std::filesystem;

TEST(CreatedFolders, OnlyRealEmptyFoldersAreTakenBackNewestFirst) {
  platform::TempDir tmp;
  const fs::path top = tmp.path() / "a";
  const fs::path empty_chain = top / "b" / "c";  // a, a/b, a/b/c all created
  const fs::path kept = tmp.path() / "kept";
  const fs::path target = tmp.path() / "target";
  const fs::path link = tmp.path() / "link";
  fs::create_directories(empty_chain);
  fs::create_directories(kept);
  platform::write_replace(kept / "x.md", "x");
  fs::create_directories(target);
  fs::create_directory_symlink(target, link);
  created_folders_take();
  // Six entries, but only the a, a/b, a/b/c chain may go: kept holds a file, link is a symbolic
  // link and gone was never created. c sits last of the three, so the reverse walk empties b and
  // then a.
  for (const auto& p : {top, top / "b", empty_chain, kept, link, tmp.path() / "gone"})
    created_folder_register(p);

  auto taken = created_folders_take();
  EXPECT_EQ(taken.size(), 6u);
  EXPECT_TRUE(created_folders_take().empty());  // emptied
  created_folders_remove_empty(taken);

  EXPECT_FALSE(fs::exists(top));  // the whole empty chain, child first
  EXPECT_TRUE(fs::exists(kept / "x.md"));
  EXPECT_TRUE(fs::is_symlink(link));
  EXPECT_TRUE(fs::exists(target));
}

TEST(CreatedFolders, CreatingEntersOnlyTheFoldersItMade) {
  platform::TempDir tmp;
  const fs::path existing = tmp.path() / "lib";
  fs::create_directories(existing);
  created_folders_take();
  create_directories_registered(existing / "docs" / "2026");
  // The second call finds its leaf at once, so its list of missing folders stays empty.
  create_directories_registered(existing / "docs" / "2026");  // already there: nothing new
  auto taken = created_folders_take();
  ASSERT_EQ(taken.size(), 2u);
  EXPECT_EQ(taken[0], existing / "docs");
  EXPECT_EQ(taken[1], existing / "docs" / "2026");
  created_folders_remove_empty(taken);
  EXPECT_FALSE(fs::exists(existing / "docs"));
  EXPECT_TRUE(fs::exists(existing));  // not ours to take back
}

}  // namespace
}  // namespace varo
