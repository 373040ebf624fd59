/*
 * Exercises library lookup, the marker probe and the shared move lock, then the landing functions
 * that adopt item folders, store originals and remove images. Each test builds its own TestLibrary
 * on disk, but steps within a test build on the files left by earlier ones, so their order
 * matters. The lock timeout runs on a fake clock, without real waiting.
 */
#include "core/library/open.h"

#include <gtest/gtest.h>

#include "core/landing/folders.h"
#include "core/library/test_library.h"
#include "libs/platform/clock.h"
#include "libs/platform/file_lock.h"
#include "libs/platform/files.h"

namespace varo::library {
namespace {

using testing::TestLibrary;

TEST(LibraryOpen, ContainingLibraryAndMarkers) {
  TestLibrary lib;
  auto h = library_open_containing(lib.root() / "docs/2024-01-01/A/A.md");
  ASSERT_TRUE(h);
  EXPECT_EQ((*h)->root(), std::filesystem::canonical(lib.root()));
  // "other" has the marker but no docs folder, so the lookup must not accept it.
  lib.folder("other/.varo");
  EXPECT_FALSE(library_open_containing(lib.root().parent_path() / "other/x"));
  EXPECT_EQ(library_marker_probe(lib.root()), MarkerProbe::Library);
  EXPECT_EQ(library_marker_probe(lib.root() / "docs"), MarkerProbe::NotLibrary);
  // A plain file named `.varo` must raise an error, not pass as NotLibrary as the absent marker
  // did just before.
  lib.file("docs/.varo", "file");
  EXPECT_THROW(library_marker_probe(lib.root() / "docs"), Error);
}

TEST(LibraryOpen, RepathLockWaitsForAMoveThenRefuses) {
  TestLibrary lib;
  EXPECT_FALSE(repath_lock_shared(std::nullopt));
  EXPECT_TRUE(repath_lock_shared(lib.root()));
  platform::FakeClock clock;
  {
    // Held until the end of this block, so every shared attempt inside it fails.
    auto mover = platform::FileLock::acquire(lib.root() / ".varo/repath.lock");
    try {
      repath_lock_shared(lib.root(), &clock);
      FAIL();
    } catch (const Error& e) {
      EXPECT_EQ(e.message(), "库里另一处正在挪素材、生成卡片或写专题，做完再试");
    }
    // 30 seconds in steps of 50 ms: 30000 / 50 = 600.
    EXPECT_EQ(clock.sleeps().size(), 600u);
  }
  // The lock is free again here, so the refusal comes from the plan file alone.
  lib.file(".varo/repath.json", "{}");
  try {
    repath_lock_shared(lib.root());
    FAIL();
  } catch (const Error& e) {
    EXPECT_TRUE(e.find<TidyBusy>());
  }
}

TEST(Landing, AdoptableFoldersAndStoredOriginals) {
  TestLibrary lib;
  auto folder = lib.folder("docs/2024-05-06/Paper");
  lib.file("docs/2024-05-06/Paper/item.json", R"({"id":"ABCD2345"})");
  auto got = adoptable_item_folder(lib.docs(), folder, "ABCD2345");
  ASSERT_TRUE(std::holds_alternative<Adoptable>(got));
  EXPECT_EQ(std::get<Adoptable>(got).rel, "2024-05-06/Paper/Paper.md");
  EXPECT_EQ(std::get<AdoptRefusal>(adoptable_item_folder(lib.docs(), folder, "EFGH2345")),
            AdoptRefusal::OtherItem);
  // The key still matches; the added images folder alone turns the answer into a refusal. The same
  // folder receives the pictures further down.
  lib.folder("docs/2024-05-06/Paper/images");
  EXPECT_EQ(std::get<AdoptRefusal>(adoptable_item_folder(lib.docs(), folder, "ABCD2345")),
            AdoptRefusal::HoldsOtherThings);
  lib.folder("docs/2024-05-06/Empty");
  EXPECT_EQ(std::get<AdoptRefusal>(adoptable_item_folder(lib.docs(), lib.docs() / "2024-05-06/Empty", "X")),
            AdoptRefusal::NoItemRecord);

  auto h = library_open_guarded(lib.root());
  auto src = lib.file("in/paper.pdf", "pdf bytes");
  auto body = lib.docs() / "2024-05-06/Paper/Paper.md";
  EXPECT_EQ(original_store_file(*h, body, src, true), lib.root() / "originals/ABCD2345/paper.pdf");
  // The name is taken by the first copy, so the second gets a numbered one; with false as the last
  // argument the same situation is an error.
  EXPECT_EQ(original_store_file(*h, body, src, true).filename(), "paper_2.pdf");
  EXPECT_THROW(original_store_file(*h, body, src, false), Error);
  EXPECT_EQ(platform::read_file(lib.root() / "originals/ABCD2345/paper.pdf"), "pdf bytes");
  // No temporary file may remain, not even after the call that threw.
  for (const auto& e : std::filesystem::directory_iterator(lib.root() / "originals/ABCD2345"))
    EXPECT_FALSE(e.path().filename().string().ends_with(".tmp"));

  lib.file("docs/2024-05-06/Paper/images/a.png", "a");
  lib.file("docs/2024-05-06/Paper/images/b.png", "b");
  // b.png is not named here and must survive. The next call names this last picture, and the
  // emptied images folder goes with it.
  EXPECT_FALSE(landing_images_remove(*h, lib.docs(), body, {"a.png", "../x"}, true));
  EXPECT_TRUE(std::filesystem::exists(folder / "images/b.png"));
  EXPECT_TRUE(landing_images_remove(*h, lib.docs(), body, {"b.png"}, true));
  EXPECT_FALSE(std::filesystem::exists(folder / "images"));
  // The colon becomes "_", the ".." segment disappears, and a last segment "images" gets the
  // suffix that keeps it apart from a picture folder.
  EXPECT_EQ(requested_folder_rel("论文/a:b/../images"), "论文/a_b/images 导入");
}

TEST(Landing, AdoptableItemOfAnInputPath) {
  TestLibrary lib;
  auto folder = lib.folder("docs/2024-05-06/Paper");
  lib.file("docs/2024-05-06/Paper/item.json", R"({"id":"ABCD2345"})");
  auto got = adoptable_item_of_path(lib.docs(), folder);
  ASSERT_TRUE(got);
  ASSERT_TRUE(std::holds_alternative<Adoptable>(*got));
  // The body path is derived from the folder name; the file does not exist yet.
  EXPECT_EQ(std::get<Adoptable>(*got).body, folder / "Paper.md");
  // A folder that already holds its body answers with the refusal.
  lib.file("docs/2024-05-06/Paper/Paper.md", "body");
  got = adoptable_item_of_path(lib.docs(), folder);
  ASSERT_TRUE(got);
  EXPECT_EQ(std::get<AdoptRefusal>(*got), AdoptRefusal::HoldsOtherThings);

  // Each row spoils the record in one way: a failed conversion, no id, a malformed id, broken
  // JSON, no record at all. The answer is none, not an AdoptRefusal.
  struct C {
    const char* rel;
    const char* record;  // nullptr: no item.json
  } none[] = {
      {"docs/2024-05-06/Failed", R"({"id":"EFGH2345","convert_failed":{"reason":"x"}})"},
      {"docs/2024-05-06/NoKey", R"({"title":"x"})"},
      {"docs/2024-05-06/BadKey", R"({"id":"lower-case"})"},
      {"docs/2024-05-06/Broken", "{"},
      {"docs/2024-05-06/Bare", nullptr},
  };
  for (const auto& c : none) {
    lib.folder(c.rel);
    if (c.record) lib.file(std::string(c.rel) + "/item.json", c.record);
    EXPECT_FALSE(adoptable_item_of_path(lib.docs(), lib.root() / c.rel)) << c.rel;
  }
  // A file, the docs folder itself, a folder outside the library and a link.
  EXPECT_FALSE(adoptable_item_of_path(lib.docs(), lib.file("docs/2024-05-06/x.md", "x")));
  EXPECT_FALSE(adoptable_item_of_path(lib.docs(), lib.docs()));
  // Its record is valid, so only its place outside docs can rule it out.
  auto outside = lib.folder("elsewhere/Paper");
  lib.file("elsewhere/Paper/item.json", R"({"id":"ABCD2345"})");
  EXPECT_FALSE(adoptable_item_of_path(lib.docs(), outside));
  // The link lies in a proper day folder and leads to a valid record, so being a link is what
  // rules it out.
  lib.symlink("elsewhere/Paper", "docs/2024-05-06/Linked");
  EXPECT_FALSE(adoptable_item_of_path(lib.docs(), lib.docs() / "2024-05-06/Linked"));
}

}  // namespace
}  // namespace varo::library
