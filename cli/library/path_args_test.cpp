/*
 * Checks "~" expansion and the making of absolute paths, without needing the named files to exist.
 */
#include "cli/library/path_args.h"

#include <gtest/gtest.h>

#include <cstdlib>

#include "core/error/error.h"

namespace varo::cli {
namespace {

TEST(PathArgs, TildeAndAbsolutePaths) {
  const std::string home = std::getenv("HOME") ? std::getenv("HOME") : "";
  // The expected paths are built from HOME, so without it there is nothing to compare with.
  if (home.empty()) GTEST_SKIP() << "HOME is not set";
  EXPECT_EQ(expand_tilde("~"), std::filesystem::path(home));
  EXPECT_EQ(expand_tilde("~/varo/vault001"), std::filesystem::path(home + "/varo/vault001"));
  // Only "~" alone or before a slash means the home folder.
  EXPECT_EQ(expand_tilde("~other/x"), std::filesystem::path("~other/x"));
  EXPECT_TRUE(cli_path_arg("a/../b").is_absolute());
  EXPECT_EQ(cli_path_arg("a/../b").filename(), "b");
  try {
    cli_path_arg("");
    FAIL();
  } catch (const Error& e) {
    EXPECT_EQ(e.message(), "cannot make an empty path absolute");
  }
}

}  // namespace
}  // namespace varo::cli
