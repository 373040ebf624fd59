/*
 * Builds small trees in a temporary directory, scans them and compares the outcome with expected
 * lists. put and put_zip create the files, and scan flattens each entry into one line of path,
 * group and verdict, sorted so that thread timing and the size order do not matter. Where the size
 * order or the counter is the point, a test reads the scan result directly or through the extra
 * argument.
 */
#include "core/fs/folder_scan.h"

#include <gtest/gtest.h>
#include <zip.h>

#include <algorithm>
#include <fstream>

#include "libs/platform/files.h"
#include "libs/platform/pipe_child.h"

namespace varo {
namespace {

namespace fs = std::filesystem;

class FolderScanTest : public ::testing::Test {
 protected:
  fs::path put(const std::string& rel, const std::string& bytes) {
    fs::path p = tmp_.path() / rel;
    fs::create_directories(p.parent_path());
    std::ofstream(p, std::ios::binary) << bytes;
    return p;
  }
  // A ZIP holding one stored entry.
  fs::path put_zip(const std::string& rel) {
    fs::path p = tmp_.path() / rel;
    fs::create_directories(p.parent_path());
    int err = 0;
    zip_t* z = zip_open(p.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &err);
    // Static because libzip reads the buffer only when the archive is closed, and the 0 passed
    // below tells it not to free the memory.
    static const char body[] = "<w:document/>";
    zip_source_t* src = zip_source_buffer(z, body, sizeof body - 1, 0);
    zip_file_add(z, "word/document.xml", src, 0);
    zip_close(z);
    return p;
  }
  // "relative path|group|readable" lines, sorted.
  std::vector<std::string> scan(const ScanOptions& o, std::uint64_t* unlistable = nullptr) {
    FolderScan r = folder_scan(tmp_.path(), o);
    if (unlistable) *unlistable = r.unlistable;
    std::vector<std::string> out;
    for (const auto& e : r.entries)
      out.push_back(e.path.lexically_relative(tmp_.path()).generic_string() + "|" + std::to_string(e.group) +
                    "|" + (e.readable ? "ok" : "bad"));
    // Byte order puts '.' before capitals and capitals before small letters, which explains the
    // order of the expected lists.
    std::sort(out.begin(), out.end());
    return out;
  }
  platform::TempDir tmp_;
};

TEST_F(FolderScanTest, WhatAScanReportsAndLeavesOut) {
  put("a.md", "# a\n");
  put(".hidden.md", "# hidden file\n");
  put("data.json", "{}");
  put("records.XML", "<r/>");
  put("drawing.svg", "<svg/>");
  put("mystery.zzq", "no idea what this is");
  put("sub/b.md", "# b\n");
  put(".config/c.md", "# hidden folder\n");
  // The upper-case name shows that the comparison ignores case.
  put("NODE_MODULES/d.md", "# dependencies\n");
  put("Project.pages/Index/Document.iwa", std::string(10, 'x'));
  put("Project.pages/preview.jpg", std::string(5, 'y'));
  // A package folder without a recognised kind: not entered, and reported only when unknown files
  // are asked for.
  put("Notes.rtfd/TXT.rtf", "{\\rtf1}");

  ScanOptions plain;
  EXPECT_EQ(scan(plain), (std::vector<std::string>{".hidden.md|6|ok", "Project.pages|4|ok", "a.md|6|ok",
                                                   "sub/b.md|6|ok"}));
  ScanOptions unknown;
  unknown.include_unknown = true;
  EXPECT_EQ(scan(unknown),
            (std::vector<std::string>{".hidden.md|6|ok", "Notes.rtfd|8|bad", "Project.pages|4|ok",
                                      "a.md|6|ok", "mystery.zzq|8|bad", "sub/b.md|6|ok"}));
  // A group filter drops unknown files even when asked to report them.
  unknown.groups = std::vector<int>{4};
  EXPECT_EQ(scan(unknown), (std::vector<std::string>{"Project.pages|4|ok"}));

  ScanOptions top;
  // Level 0 is the root itself, so sub/b.md goes while the package stays, since it is listed as a
  // file of the root.
  top.max_depth = 0;
  EXPECT_EQ(scan(top), (std::vector<std::string>{".hidden.md|6|ok", "Project.pages|4|ok", "a.md|6|ok"}));

  auto entries = folder_scan(tmp_.path(), plain).entries;
  ASSERT_FALSE(entries.empty());
  EXPECT_EQ(entries.front().path.filename(), "Project.pages");  // largest first
  // 10 bytes of Document.iwa plus 5 of preview.jpg.
  EXPECT_EQ(entries.front().size, 15u);
}

TEST_F(FolderScanTest, MinimumSizeAndEmptyFiles) {
  put("empty.md", "");
  // Markdown has no signature to test, so zero bytes still pass as readable; a minimum of 1 then
  // drops the file because 0 is less than 1.
  ScanOptions o;
  EXPECT_EQ(scan(o), (std::vector<std::string>{"empty.md|6|ok"}));
  o.min_size = 1;
  EXPECT_TRUE(scan(o).empty());
}

TEST_F(FolderScanTest, LinksToFilesOnlyWhenAskedAndLinksToFoldersNever) {
  put("real/x.md", "# x\n");
  fs::create_directory_symlink(tmp_.path() / "real", tmp_.path() / "via");
  fs::create_symlink(tmp_.path() / "real/x.md", tmp_.path() / "l.md");
  ScanOptions o;
  // x.md is seen once: via is a link to a folder and is not walked, and l.md is left out by
  // default.
  EXPECT_EQ(scan(o), (std::vector<std::string>{"real/x.md|6|ok"}));
  o.follow_file_links = true;
  EXPECT_EQ(scan(o), (std::vector<std::string>{"l.md|6|ok", "real/x.md|6|ok"}));
}

TEST_F(FolderScanTest, DeepCheckOpensTheContent) {
  put_zip("good.docx");
  // Begins like a ZIP but holds no entries or closing record, so opening it as an archive fails.
  put("broken.docx", "PK not really an archive");
  put("fake.pdf", "%PDF-1.4 and nothing else");
  ScanOptions quick;
  quick.deep_check = false;
  ScanOptions deep;
  deep.deep_check = true;
  auto d = scan(deep);
  EXPECT_EQ(d, (std::vector<std::string>{"broken.docx|4|bad", "fake.pdf|1|bad", "good.docx|4|ok"}));
  // The quick check only reads headers: the PDF signature passes.
  auto q = scan(quick);
  EXPECT_NE(std::find(q.begin(), q.end(), "fake.pdf|1|ok"), q.end());
}

TEST_F(FolderScanTest, UnlistableFolderIsCountedAndTheScanEnds) {
  if (platform::running_as_admin()) GTEST_SKIP() << "permissions do not bind root";
  put("ok.md", "# ok\n");
  put("locked/in.md", "# in\n");
  fs::permissions(tmp_.path() / "locked", fs::perms::none);
  std::uint64_t unlistable = 0;
  auto got = scan(ScanOptions{}, &unlistable);
  // Gives access back so that the folder can be listed and deleted again.
  fs::permissions(tmp_.path() / "locked", fs::perms(0755));
  EXPECT_EQ(got, (std::vector<std::string>{"ok.md|6|ok"}));
  EXPECT_EQ(unlistable, 1u);
}

TEST(PathTotalSize, FilesFoldersAndMissingPaths) {
  platform::TempDir tmp;
  std::ofstream(tmp.path() / "f") << "12345";
  fs::create_directories(tmp.path() / "d/e");
  std::ofstream(tmp.path() / "d/one") << "1";
  std::ofstream(tmp.path() / "d/e/two") << "22";
  fs::create_symlink(tmp.path() / "f", tmp.path() / "d/link");
  EXPECT_EQ(path_total_size(tmp.path() / "f"), 5u);
  EXPECT_EQ(path_total_size(tmp.path() / "d"), 3u);  // the link adds nothing
  EXPECT_EQ(path_total_size(tmp.path() / "missing"), 0u);
}

}  // namespace
}  // namespace varo
