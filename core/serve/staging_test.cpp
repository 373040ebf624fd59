/*
 * Checks the staging helpers against real files: which paths are accepted, which images are
 * listed, and how long work folders live. The fixture points TMPDIR at a fresh temporary
 * directory, so staging_root() resolves inside it and the tests cannot touch a real staging area.
 * Tests lay out files with put() and compare refusals as strings made by refusal().
 */
#include "core/serve/staging.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "core/error/error.h"
#include "libs/platform/env.h"
#include "libs/platform/files.h"

namespace varo::serve {
namespace {
namespace fs = std::filesystem;

// The staging root inside a fresh temporary folder for the test's length.
class StagingTest : public ::testing::Test {
 protected:
  void SetUp() override {
    saved_ = platform::get_env("TMPDIR");
    platform::set_env("TMPDIR", tmp_.path().string());
    root_ = staging_root();
    // A fatal failure here keeps the test body from running, so nothing is created under a root
    // that ignored TMPDIR.
    ASSERT_EQ(root_, tmp_.path() / "varo-images");
  }
  void TearDown() override {
    // A variable that was absent is removed again, not set to an empty string, because later tests
    // in the process can tell the two apart.
    if (saved_)
      platform::set_env("TMPDIR", *saved_);
    else
      platform::unset_env("TMPDIR");
  }
  fs::path put(const fs::path& p, const std::string& bytes = "x") {
    fs::create_directories(p.parent_path());
    std::ofstream(p, std::ios::binary) << bytes;
    return p;
  }
  // Folds the outcome into one comparable string: "accepted", the code and text of an ApiError, or
  // "other ..." for an Error that carries none.
  std::string refusal(const std::string& path) {
    try {
      staged_path_check(path);
    } catch (const Error& e) {
      if (const auto* api = e.find<ApiError>()) return api->code + " " + api->text;
      return "other " + e.message();
    }
    return "accepted";
  }

  platform::TempDir tmp_;
  std::optional<std::string> saved_;
  fs::path root_;
};

TEST_F(StagingTest, OnlyFilesInsideTheThreeTrustedFoldersPass) {
  const fs::path ready = put(root_ / "ready" / "a.docx");
  put(root_ / "incoming" / "b.pdf");
  put(root_ / "upload" / "c.md");
  // Shares the leading letters of "ready", so a check by plain string prefix would let it through.
  put(root_ / "readyish" / "d.docx");
  put(root_ / "e.docx");
  const fs::path outside = put(tmp_.path() / "secret.txt");
  // The link itself lies in an accepted folder and only its target is outside, so the refusal
  // below shows that links are resolved first.
  fs::create_symlink(outside, root_ / "upload" / "link.txt");

  // A ".." that stays inside comes back without it.
  EXPECT_EQ(staged_path_check((root_ / "ready" / ".." / "ready" / "a.docx").string()), fs::canonical(ready));
  EXPECT_EQ(refusal((root_ / "incoming" / "b.pdf").string()), "accepted");
  EXPECT_EQ(refusal((root_ / "upload" / "c.md").string()), "accepted");
  struct Case {
    fs::path path;
    const char* answer;
  } cases[] = {
      {root_ / "upload" / "link.txt", "BAD_REQUEST 非法文件路径"},
      {root_ / "readyish" / "d.docx", "BAD_REQUEST 非法文件路径"},
      {root_ / "e.docx", "BAD_REQUEST 非法文件路径"},
      {root_ / "ready" / ".." / ".." / "secret.txt", "BAD_REQUEST 非法文件路径"},
      {root_ / "ready" / "missing.docx", "BAD_REQUEST 文件路径无效: No such file or directory"},
  };
  for (const auto& c : cases) EXPECT_EQ(refusal(c.path.string()), c.answer) << c.path;
}

TEST_F(StagingTest, ImageListingTakesRegularFilesOnly) {
  const fs::path dir = root_ / "x" / "images";
  put(dir / "a.png", "1234");
  put(dir / "b.webp", "12");
  fs::create_directories(dir / "sub");
  // Points at a regular file, yet the expected listing leaves it out.
  fs::create_symlink(dir / "a.png", dir / "link.png");
  auto list = list_staged_images(dir);
  std::map<std::string, uint64_t> got;
  for (const auto& f : list) {
    got[f.name] = f.size;
    EXPECT_EQ(fs::path(f.path).parent_path(), dir);
  }
  EXPECT_EQ(got, (std::map<std::string, uint64_t>{{"images/a.png", 4}, {"images/b.webp", 2}}));
  EXPECT_TRUE(list_staged_images(root_ / "none").empty());
}

TEST_F(StagingTest, WorkFoldersAreUniqueAndGoUnlessKept) {
  // The first number is padded to 16 hex digits and the second is not.
  EXPECT_EQ(extract_dir_name(0x1234, 0), "0000000000001234-0");
  EXPECT_EQ(extract_dir_name(0x1823456789abcdef, 0x1f), "1823456789abcdef-1f");
  fs::path gone, kept;
  {
    // Both objects end with this block: a takes its folder and the file in it along, while keep()
    // leaves b's folder in place.
    ExtractDir a = ExtractDir::create();
    ExtractDir b = ExtractDir::create();
    EXPECT_NE(a.dir(), b.dir());
    EXPECT_EQ(a.dir().parent_path(), root_);
    EXPECT_TRUE(fs::is_directory(a.images()));
    put(a.images() / "p.png");
    gone = a.dir();
    kept = b.keep();
  }
  EXPECT_FALSE(fs::exists(gone));
  EXPECT_TRUE(fs::is_directory(kept));

  // A file where the root should be: no folder is tried.
  fs::path blocked = tmp_.path() / "blocked";
  put(blocked);
  try {
    ExtractDir::create(blocked);
    ADD_FAILURE() << "a file in the root's place was taken for a folder";
  } catch (const Error& e) {
    ASSERT_NE(e.find<ApiError>(), nullptr);
    // Searching backwards from position 0 can match only at the start, so this tests the prefix
    // and leaves the system's own wording open.
    EXPECT_EQ(e.find<ApiError>()->text.rfind("创建抽图目录失败: ", 0), 0u) << e.message();
  }
}

}  // namespace
}  // namespace varo::serve
