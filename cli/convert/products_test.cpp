#include "cli/convert/products.h"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "libs/platform/files.h"

namespace varo::cli::convert {
namespace {

namespace fs = std::filesystem;

// A product is missing when nothing is at its path or its file is empty; a folder or a link to a
// written file counts as there. The message lists the missing ones in their order.
TEST(ProductsOnDisk, MissingAndEmptyFilesAreListed) {
  platform::TempDir dir;
  const fs::path written = dir.path() / "a.md", empty = dir.path() / "b.md", gone = dir.path() / "c.md",
                 folder = dir.path() / "d", link = dir.path() / "e.md", dangling = dir.path() / "f.md";
  std::ofstream(written) << "# a\n";
  std::ofstream(empty).close();
  fs::create_directory(folder);
  fs::create_symlink(written, link);
  fs::create_symlink(gone, dangling);

  std::ostringstream none;
  EXPECT_FALSE(products_on_disk_check(none, {written, folder, link}, false));
  EXPECT_EQ(none.str(), "");

  std::ostringstream err;
  auto e = products_on_disk_check(err, {written, empty, gone, folder, link, dangling}, false);
  ASSERT_TRUE(e);
  EXPECT_EQ(e->message().rfind("3 个产物缺失", 0), 0u) << e->message();
  const std::string text = err.str();
  EXPECT_NE(text.find("3 个产物不在盘上"), std::string::npos) << text;
  const size_t b = text.find(empty.string()), c = text.find(gone.string()), f = text.find(dangling.string());
  ASSERT_NE(b, std::string::npos);
  ASSERT_NE(c, std::string::npos);
  ASSERT_NE(f, std::string::npos);
  EXPECT_TRUE(b < c && c < f);
  EXPECT_EQ(text.find(written.string() + "\n"), std::string::npos);
}

}  // namespace
}  // namespace varo::cli::convert
