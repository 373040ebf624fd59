/*
 * Exercises the segment cache against real temporary folders: the page record's forms, the keys,
 * saving and reloading, failed commits, expiry and release. Each test builds its own root, while
 * the registry of folders in use is shared by the process, so a test that marks a folder also
 * unmarks it. Broken entries are made by writing files straight into segment folders, past the
 * cache's own functions.
 */
#include "core/pdf/ocr_segment_cache.h"

#include <gtest/gtest.h>

#include <fstream>
#include <functional>

#include "core/error/error.h"
#include "libs/platform/files.h"

namespace varo {
namespace {
namespace fs = std::filesystem;

// Both record forms must read alike. The object case also shows that an unknown key is ignored and
// that null means no model, while a repeated key makes the record unreadable.
TEST(OcrCache, PageMetaForms) {
  auto a = page_meta_parse(R"(["m1", true, false])");
  ASSERT_TRUE(a);
  EXPECT_EQ(a->model, "m1");
  EXPECT_TRUE(a->downgraded);
  EXPECT_FALSE(a->long_doc);
  auto o = page_meta_parse(R"({"model": null, "downgraded": false, "long_doc": true, "x": 1})");
  ASSERT_TRUE(o);
  EXPECT_FALSE(o->model);
  EXPECT_TRUE(o->long_doc);
  EXPECT_FALSE(page_meta_parse(R"({"model": "a", "model": "b", "downgraded": false, "long_doc": true})"));
  EXPECT_FALSE(page_meta_parse("not json"));
  EXPECT_EQ(page_meta_json({std::string("m"), true, false}),
            R"({"model":"m","downgraded":true,"long_doc":false})");
}

TEST(OcrCache, KeysFollowFileAndSettings) {
  platform::TempDir dir;
  auto pdf = dir.path() / "a.pdf";
  std::ofstream(pdf) << "%PDF-1.4 bytes";
  // The two keys differ only in dpi, which has to be enough to separate them.
  auto k200 = ocr_cache_key_hex(ocr_local_key_params(std::string("m"), 200, false), pdf);
  auto k300 = ocr_cache_key_hex(ocr_local_key_params(std::string("m"), 300, false), pdf);
  EXPECT_EQ(k200.size(), 64u);
  EXPECT_NE(k200, k300);
  EXPECT_EQ(k200, ocr_cache_key_hex(ocr_local_key_params(std::string("m"), 200, false), pdf));
  EXPECT_NE(k200, ocr_cache_key_hex(ocr_local_key_params(std::string("m"), 200, true), pdf));
  // "1\0" then the file bytes, nothing after them.
  std::ofstream(pdf) << "abc";
  // With no parameters the leading "1" and its zero byte are still hashed, so this fixed value
  // pins the key layout. A change to it would make existing cache folders unreachable.
  EXPECT_EQ(ocr_cache_key_hex({}, pdf), "3485633ece6fb583d5a639c41553cd081f3531409f5deed36a7c61b58e758efa");
  EXPECT_THROW(ocr_cache_key_hex({}, dir.path() / "missing.pdf"), Error);
}

TEST(OcrCache, SegmentsSaveAndReload) {
  platform::TempDir root;
  auto key = root.path() / "k";
  // The key folder does not exist yet; a lookup answers none and does not throw.
  EXPECT_FALSE(ocr_cache_lookup(key, 3));
  ocr_segment_write(key, 3, {std::string("m1"), false, true}, "# Page three");
  auto c = ocr_cache_lookup(key, 3);
  ASSERT_TRUE(c);
  EXPECT_EQ(c->markdown, "# Page three");
  EXPECT_EQ(c->meta->model, "m1");
  // A folder left without body.md is not saved, and is replaced.
  fs::create_directories(key / "4-4");
  std::ofstream(key / "4-4" / "page.json") << "{}";
  // The page.json alone does not make the segment saved, since only body.md is checked.
  EXPECT_FALSE(ocr_segment_saved(key, 4, 4));
  ocr_segment_write(key, 4, {}, "four");
  EXPECT_EQ(ocr_cache_lookup(key, 4)->markdown, "four");
  // A second save of the same segment keeps the first.
  auto staging = ocr_segment_stage(key);
  // Staged by hand because ocr_segment_write would stage and commit in one call, and this step
  // needs a commit that comes late.
  std::ofstream(staging / "body.md") << "late";
  // The late commit succeeds and returns the existing folder; its own text is dropped along with
  // the staging folder.
  EXPECT_EQ(ocr_segment_commit(staging, key, 4, 4), key / "4-4");
  EXPECT_EQ(ocr_cache_lookup(key, 4)->markdown, "four");
  EXPECT_FALSE(fs::exists(staging));
  // Storing an intact page again keeps it; an entry with an empty body, or
  // a record that does not read, is replaced.
  ocr_segment_write(key, 4, {}, "four again");
  EXPECT_EQ(ocr_cache_lookup(key, 4)->markdown, "four");
  // In both rounds body.md exists, so the folder counts as saved, yet the full lookup gives none.
  // The write must therefore clear the folder before its commit, or the old entry would be kept.
  for (const char* broken : {"body", "record"}) {
    fs::create_directories(key / "7-7");
    std::ofstream(key / "7-7" / "body.md") << (std::string(broken) == "body" ? "" : "seven");
    std::ofstream(key / "7-7" / "page.json") << (std::string(broken) == "body" ? "{}" : "[not json");
    ocr_segment_write(key, 7, {std::string("m2"), false, false}, "# Seven");
    ASSERT_TRUE(ocr_cache_lookup(key, 7)) << broken;
    EXPECT_EQ(ocr_cache_lookup(key, 7)->markdown, "# Seven") << broken;
    EXPECT_EQ(ocr_cache_lookup(key, 7)->meta->model, "m2") << broken;
    // Clears the good entry, so the next round starts from its own broken files.
    fs::remove_all(key / "7-7");
  }
}

// A commit that cannot rename reports the one save error (never a raw
// system error), so the callers count the segment as unsaved and go on.
TEST(OcrCache, CommitFailuresAreSaveErrors) {
  // Each case prepares a key folder in which the commit of pages 2 to 3 cannot succeed, and hands
  // back the staging path to commit.
  struct Case {
    const char* what;
    std::function<fs::path(const fs::path& key)> prepare;  // answers the staging folder
  } cases[] = {
      {"staging folder gone",
       [](const fs::path& key) {
         // The key folder is made but the staging folder is not, so the rename lacks its source
         // and not its destination.
         fs::create_directories(key);
         return key / ".staging-gone00";
       }},
      {"target left without body.md",
       [](const fs::path& key) {
         // The name is taken by a folder that does not count as saved, so the commit can neither
         // rename nor fall back on it. ocr_segment_write avoids this state by removing such a
         // folder first.
         fs::create_directories(key / "2-3");
         auto staging = ocr_segment_stage(key);
         std::ofstream(staging / "body.md") << "x";
         return staging;
       }},
  };
  for (const auto& c : cases) {
    platform::TempDir root;
    auto key = root.path() / "k";
    auto staging = c.prepare(key);
    try {
      ocr_segment_commit(staging, key, 2, 3);
      // Reached only when the commit returns normally, which is wrong for both cases.
      ADD_FAILURE() << c.what;
    } catch (const Error& e) {
      EXPECT_EQ(e.message(), "保存识别结果失败: " + (key / "2-3").string()) << c.what;
      EXPECT_NE(e.alternate(), e.message()) << c.what << ": the rename error is the cause";
    } catch (const std::exception& e) {
      ADD_FAILURE() << c.what << ": not a save error: " << e.what();
    }
    // The staging folder must be gone after a failure too, or failed runs would pile up folders
    // under the key.
    EXPECT_FALSE(fs::exists(staging)) << c.what;
    EXPECT_FALSE(ocr_segment_saved(key, 2, 3)) << c.what;
  }
}

TEST(OcrCache, ExpiryAndRelease) {
  platform::TempDir root;
  auto old_dir = root.path() / "old", used = root.path() / "used", fresh = root.path() / "fresh";
  for (auto& d : {old_dir, used, fresh}) fs::create_directories(d);
  auto now = std::chrono::system_clock::now();
  // Ages count back from the same instant the fake clock reports, so the time the test takes does
  // not shift them.
  auto file_time = [&](std::chrono::seconds age) { return std::chrono::file_clock::from_sys(now - age); };
  // One second past the limit of 604800; the fresh folder below stays 800 seconds within it.
  fs::last_write_time(old_dir, file_time(std::chrono::seconds(604801)));
  fs::last_write_time(used, file_time(std::chrono::seconds(604801)));
  fs::last_write_time(fresh, file_time(std::chrono::seconds(604000)));
  platform::FakeClock clock(now);
  ocr_cache_mark_in_use(used);
  ocr_cache_cleanup_expired(root.path(), clock);
  EXPECT_FALSE(fs::exists(old_dir));
  EXPECT_TRUE(fs::exists(used)) << "in use";
  EXPECT_TRUE(fs::exists(fresh));

  // Still marked as in use, so the release only notes the folder. The unmarked fresh one goes at
  // once.
  ocr_cache_release(used);
  EXPECT_TRUE(fs::exists(used)) << "deferred while in use";
  ocr_cache_release(fresh);
  EXPECT_FALSE(fs::exists(fresh));
  // Removes the noted folder although its mark is still set.
  ocr_cache_remove_deferred();
  EXPECT_FALSE(fs::exists(used));
  // Leaves no mark behind in the process-wide registry.
  ocr_cache_unmark_in_use(used);
}

}  // namespace
}  // namespace varo
