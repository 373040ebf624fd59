#include "libs/platform/dir_handle.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <fstream>
#include <system_error>

#include "libs/platform/disk.h"
#include "libs/platform/files.h"
#include "libs/platform/random.h"

namespace fs = std::filesystem;

TEST(DirHandle, RefusesLinksAndNeverReplaces) {
  platform::TempDir tmp;
  fs::create_directories(tmp.path() / "real/sub");
  fs::create_directory_symlink(tmp.path() / "real", tmp.path() / "link");
  EXPECT_THROW(platform::DirFd::open(tmp.path() / "link"), std::system_error);
  auto real = platform::DirFd::open(tmp.path() / "real");
  EXPECT_THROW(platform::DirFd::open(tmp.path()).child("link"), std::system_error);
  EXPECT_EQ(platform::DirFd::open(tmp.path()).stat("link").kind, platform::EntryKind::Link);
  EXPECT_EQ(real.stat("missing").kind, platform::EntryKind::Missing);

  real.write_new("a", "one");
  EXPECT_THROW(real.write_new("a", "two"), std::system_error);
  real.write_new("b", "two");
  EXPECT_FALSE(real.rename_no_replace("b", real, "a"));
  EXPECT_EQ(real.read("a"), "one");
  EXPECT_EQ(real.read_prefix("b", 2), "tw");
  EXPECT_FALSE(real.link_no_replace("b", real, "a"));
  EXPECT_TRUE(real.link_no_replace("b", real, "c"));
  real.rename_replace("c", real, "a");
  EXPECT_EQ(real.read("a"), "two");
  auto sub = real.child("sub");
  EXPECT_TRUE(real.rename_no_replace("b", sub, "moved"));
  EXPECT_EQ(sub.read("moved"), "two");
  EXPECT_THROW(real.read("sub"), std::system_error);  // a folder is not read as a file
  fs::create_symlink(tmp.path() / "real/a", tmp.path() / "real/alink");
  EXPECT_THROW(real.read("alink"), std::system_error);  // nor through a link
  auto names = real.names();
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{"a", "alink", "sub"}));
  EXPECT_THROW(real.rmdir("sub"), std::system_error);  // not empty
}

TEST(DirHandle, RandomBytesAndFreeSpace) {
  unsigned char a[16] = {}, b[16] = {};
  platform::random_bytes(a, sizeof a);
  platform::random_bytes(b, sizeof b);
  EXPECT_NE(std::memcmp(a, b, sizeof a), 0);
  platform::TempDir tmp;
  EXPECT_TRUE(platform::disk_free_bytes(tmp.path()).has_value());
  EXPECT_FALSE(platform::disk_free_bytes(tmp.path() / "missing/x").has_value());
}
