/*
 * Checks the folder handles, folder listings, free-space query and random bytes against a real
 * file system, with the entries of each test made under its own TempDir. Steps inside a test build
 * on one another: a file written, linked or renamed early is what later lines read, so their order
 * matters. Refusals show up in two ways, as a thrown std::system_error or as a false or empty
 * answer, and the tests pin which one each call gives.
 */
#include "libs/platform/dir_handle.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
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
  // The parent opens normally; only the last step, from its descriptor to the link, is refused.
  EXPECT_THROW(platform::DirFd::open(tmp.path()).child("link"), std::system_error);
  EXPECT_EQ(platform::DirFd::open(tmp.path()).stat("link").kind, platform::EntryKind::Link);
  EXPECT_EQ(real.stat("missing").kind, platform::EntryKind::Missing);

  real.write_new("a", "one");
  EXPECT_THROW(real.write_new("a", "two"), std::system_error);
  real.write_new("b", "two");
  // The refused rename leaves both files as they were: a still reads one, and b is still there for
  // the next lines.
  EXPECT_FALSE(real.rename_no_replace("b", real, "a"));
  EXPECT_EQ(real.read("a"), "one");
  EXPECT_EQ(real.read_prefix("b", 2), "tw");
  EXPECT_FALSE(real.link_no_replace("b", real, "a"));
  // b and c now name one file holding two, while a is still the separate file holding one.
  EXPECT_TRUE(real.link_no_replace("b", real, "c"));
  // Takes the name c away and drops the old a; b stays as the other name of the same file.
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
  // b went into sub and c became a, so neither is listed; alink is listed as an entry although
  // reading it was refused.
  EXPECT_EQ(names, (std::vector<std::string>{"a", "alink", "sub"}));
  EXPECT_THROW(real.rmdir("sub"), std::system_error);  // not empty
}

// What is looked for rather than expected: a missing entry is an answer, anything else an error.
TEST(DirHandle, LookedForEntriesThatMayBeMissing) {
  platform::TempDir tmp;
  fs::create_directories(tmp.path() / "real");
  fs::create_directory_symlink(tmp.path() / "real", tmp.path() / "link");
  auto real = platform::DirFd::open(tmp.path() / "real");
  real.write_new("file", "x");
  EXPECT_FALSE(platform::DirFd::open_if_present(tmp.path() / "missing"));
  ASSERT_TRUE(platform::DirFd::open_if_present(tmp.path() / "real"));
  EXPECT_EQ(platform::DirFd::open_if_present(tmp.path() / "real")->read("file"), "x");
  EXPECT_THROW(platform::DirFd::open_if_present(tmp.path() / "link"), std::system_error);
  EXPECT_THROW(platform::DirFd::open_if_present(tmp.path() / "real" / "file"), std::system_error);
  EXPECT_TRUE(real.unlink_if_present("file"));
  // The first call removed the entry, so the second finds nothing and answers false instead of
  // throwing.
  EXPECT_FALSE(real.unlink_if_present("file"));
  EXPECT_EQ(real.stat("file").kind, platform::EntryKind::Missing);
  EXPECT_TRUE(real.mkdir_new("sub"));
  EXPECT_THROW(real.unlink_if_present("sub"), std::system_error);  // a folder is not unlinked
}

TEST(DirHandle, RandomBytesAndFreeSpace) {
  unsigned char a[16] = {}, b[16] = {};
  platform::random_bytes(a, sizeof a);
  platform::random_bytes(b, sizeof b);
  // Both buffers start as zeros, so calls that filled nothing would compare equal and fail here.
  // Two real draws of 16 bytes match by chance once in 2^128.
  EXPECT_NE(std::memcmp(a, b, sizeof a), 0);
  platform::TempDir tmp;
  EXPECT_TRUE(platform::disk_free_bytes(tmp.path()).has_value());
  EXPECT_FALSE(platform::disk_free_bytes(tmp.path() / "missing/x").has_value());
}

// The listing a folder walk reads: each entry with its kind, and for files
// their size and time, links not followed; the folder itself may be a link.
TEST(DirHandle, FolderEntriesWithWhatEachIs) {
  platform::TempDir tmp;
  const fs::path dir = tmp.path() / "real";
  fs::create_directories(dir / "sub");
  // The temporary stream closes at the end of the statement, so all 5 bytes are in the file before
  // it is listed.
  std::ofstream(dir / "file.md") << "12345";
  fs::create_symlink(dir / "file.md", dir / "link.md");
  fs::create_directory_symlink(dir, tmp.path() / "folder-link");
  const auto when = fs::last_write_time(dir / "file.md");
  for (const fs::path& at : {dir, tmp.path() / "folder-link"}) {
    // Starts at -1 so that the 0 expected below must come from the call.
    int error = -1;
    auto entries = platform::folder_entries(at, error);
    EXPECT_EQ(error, 0);
    // Directory order is unspecified; sorting by name makes the indexes below stable.
    std::sort(entries.begin(), entries.end(), [](const auto& a, const auto& b) { return a.name < b.name; });
    ASSERT_EQ(entries.size(), 3u) << at;
    EXPECT_EQ(entries[0].name, "file.md");
    EXPECT_EQ(entries[0].stat.kind, platform::EntryKind::File);
    EXPECT_TRUE(entries[0].stat.regular);
    EXPECT_EQ(entries[0].stat.size, 5u);
    // file_clock may count from another epoch, so the time is converted to system time before it
    // is compared with nanoseconds since 1970.
    EXPECT_EQ(entries[0].stat.mtime_ns, std::chrono::duration_cast<std::chrono::nanoseconds>(
                                            std::chrono::file_clock::to_sys(when).time_since_epoch())
                                            .count());
    EXPECT_EQ(entries[1].name, "link.md");
    EXPECT_EQ(entries[1].stat.kind, platform::EntryKind::Link);
    EXPECT_EQ(entries[2].name, "sub");
    EXPECT_EQ(entries[2].stat.kind, platform::EntryKind::Folder);
  }
  int error = 0;
  EXPECT_TRUE(platform::folder_entries(tmp.path() / "missing", error).empty());
  EXPECT_EQ(error, ENOENT);
  // error still holds ENOENT here, so ENOTDIR shows that each call sets it afresh.
  EXPECT_TRUE(platform::folder_entries(dir / "file.md", error).empty());
  EXPECT_EQ(error, ENOTDIR);
}
