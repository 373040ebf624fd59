/*
 * Checks the argument lists as plain values, then path resolution against real files, folders and
 * a symbolic link in a temporary folder.
 */
#include "core/recipe/child_args.h"

#include <gtest/gtest.h>

#include <fstream>

#include "libs/platform/files.h"

namespace varo::recipe {
namespace {

namespace fs = std::filesystem;

TEST(ReconvertArgs, ChildLineReplaceWordsAndCanonicalForms) {
  EXPECT_EQ(reconvert_child_command("/lib", "--odd.docx", "/bin/varo"),
            (std::vector<std::string>{"/bin/varo", "--odd.docx", "--expect-library", "/lib"}));
  // This program's own path when none is given.
  const auto own = reconvert_child_command("/lib", "a.pdf");
  // Stops here on a wrong size, before own[0] is read.
  ASSERT_EQ(own.size(), 4u);
  EXPECT_TRUE(fs::path(own[0]).is_absolute()) << own[0];

  // The literal is split because a hex escape takes every hex digit after it, and "b" would join
  // "\xfe".
  const std::string bad = std::string("/lib/a\xff\xfe") + "b.md";
  EXPECT_EQ(
      library_replace_args("/lib", bad, "/tmp/new.md"),
      (std::vector<std::string>{"library", "replace", "/lib", "/lib/a\uFFFD\uFFFDb.md", "/tmp/new.md"}));

  platform::TempDir dir;
  const fs::path file = dir.path() / "doc.md";
  std::ofstream(file) << "x";
  fs::create_symlink(file, dir.path() / "link.md");
  const auto canonical = canonical_path_or_none(file);
  ASSERT_TRUE(canonical);
  // Resolution walks the real folders, so "sub/.." fails until "sub" exists; this check has to
  // precede create_directory.
  EXPECT_EQ(canonical_path_or_none(dir.path() / "sub" / ".." / "doc.md"), std::nullopt);  // no "sub" folder
  fs::create_directory(dir.path() / "sub");
  EXPECT_EQ(canonical_path_or_none(dir.path() / "sub" / ".." / "doc.md"), canonical);
  EXPECT_EQ(canonical_path_or_none(dir.path() / "link.md"), canonical);
  EXPECT_EQ(canonical_path_or_none(dir.path() / "missing.md"), std::nullopt);
}

}  // namespace
}  // namespace varo::recipe
