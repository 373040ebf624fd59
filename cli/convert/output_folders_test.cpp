/*
 * Creates folders of both kinds, ordinary ones and ones inside the run's never-created folder, and
 * checks that the disk and the path test agree on each.
 */
#include "cli/convert/output_folders.h"

#include <gtest/gtest.h>

#include "core/run/beside.h"
#include "libs/platform/files.h"

namespace varo::cli::convert {
namespace {

namespace fs = std::filesystem;

TEST(OutputFolders, TheNeverCreatedFolderStaysMissing) {
  platform::TempDir dir;
  const fs::path unwritable = fs::temp_directory_path() / ("varo-beside-" + landing::beside_run_tag());
  struct Case {
    fs::path folder;
    bool created;
  };
  const std::vector<Case> cases = {
      {dir.path() / "_output" / "20261217_100000", true},
      {dir.path() / "a" / "images" / "a", true},
      {unwritable, false},
      {unwritable / "images", false},
      {fs::temp_directory_path() / ("varo-beside-" + landing::beside_run_tag() + "x") / "o", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.folder.string());
    std::error_code ec;
    output_folder_create(c.folder, ec);
    // Skipping a folder is not an error: the code stays clear in the uncreated cases too.
    EXPECT_FALSE(ec) << ec.message();
    EXPECT_EQ(fs::is_directory(c.folder), c.created);
    EXPECT_EQ(output_path_unwritable(c.folder / "x.md"), !c.created);
  }
  // The last case lies outside the TempDir, so its tagged parent folder has to be removed by hand.
  fs::remove_all(cases.back().folder.parent_path());
}

}  // namespace
}  // namespace varo::cli::convert
