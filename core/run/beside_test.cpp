#include "core/run/beside.h"

#include <gtest/gtest.h>

#include <sstream>

#include "core/error/error.h"
#include "core/library/layout.h"
#include "core/run/placement.h"
#include "libs/platform/clock.h"
#include "libs/platform/file_lock.h"
#include "libs/platform/files.h"
#include "libs/platform/process.h"

namespace varo::landing {
namespace {

struct Lib {
  platform::TempDir tmp;
  fs::path root = tmp.path() / "lib";
  fs::path docs = root / "docs";
  Lib() {
    fs::create_directories(docs);
    fs::create_directories(root / ".varo");
    beside_reset_for_tests();
    output_claims_reset_for_tests();
  }
  ~Lib() { beside_reset_for_tests(); }
  // A staged body with one image in its own images folder.
  fs::path stage(const fs::path& dest_base, const std::string& sub, const std::string& name) {
    fs::path staged = beside_stage_begin(beside_library_parent(root), root, dest_base, sub, name, true);
    const std::string asset = safe_asset_stem(staged);
    fs::create_directories(staged.parent_path() / "images" / asset);
    platform::write_replace(staged.parent_path() / "images" / asset / "p1.png", "png");
    platform::write_replace(staged, "![](images/" + asset + "/p1.png)\n");
    return staged;
  }
  fs::path holding() const { return root / ".varo" / "beside" / "没放回去的结果"; }
};

TEST(BesideStaging, UnstagedBodiesPassThrough) {
  Lib lib;
  std::ostringstream err;
  EXPECT_EQ(beside_place_body(lib.docs / "a.md", err), lib.docs / "a.md");
  EXPECT_EQ(err.str(), "");
}

TEST(BesideStaging, PlacementCreatesMissingFoldersAndRehomesImages) {
  Lib lib;
  const fs::path base = lib.docs / "新" / "更深";
  fs::path a = lib.stage(base, "out", "报告.md");
  fs::path b = lib.stage(base, "out", "报告.md");
  EXPECT_NE(a.parent_path(), b.parent_path());  // the counter tells stages apart
  EXPECT_EQ(beside_stages_open().size(), 2u);

  std::ostringstream err;
  fs::path fa = beside_place_body(a, err);
  fs::path fb = beside_place_body(b, err);
  EXPECT_EQ(err.str(), "");
  EXPECT_EQ(fa, base / "out" / "报告.md");
  ASSERT_NE(fb, fa);  // the second result takes another name
  EXPECT_EQ(fb.parent_path(), base / "out");
  const std::string asset_b = safe_asset_stem(fb);
  EXPECT_EQ(platform::read_file(fb), "![](images/" + asset_b + "/p1.png)\n");
  EXPECT_TRUE(fs::exists(base / "out" / "images" / asset_b / "p1.png"));
  EXPECT_TRUE(fs::exists(base / "out" / "images" / "报告" / "p1.png"));
  // Stages and markers are gone.
  EXPECT_TRUE(fs::is_empty(lib.root / ".varo" / "beside"));
  EXPECT_TRUE(beside_stages_open().empty());
}

TEST(BesideStaging, RunningTidyIsWaitedForOnceThenResultsAreParked) {
  Lib lib;
  auto tidy = platform::FileLock::acquire(library::tidy_lock_path(lib.root));
  fs::path a = lib.stage(lib.docs, "x", "a.md");
  fs::path b = lib.stage(lib.docs, "x", "b.md");
  platform::FakeClock clock;
  std::ostringstream err;
  fs::path pa = beside_place_body(a, err, &clock);
  const auto sleeps = clock.sleeps();
  EXPECT_EQ(sleeps.size(), 300u);
  EXPECT_EQ(sleeps.front(), std::chrono::seconds(1));
  fs::path pb = beside_place_body(b, err, &clock);
  EXPECT_EQ(clock.sleeps().size(), 300u);  // the second result did not wait
  const std::string text = err.str();
  EXPECT_EQ(text.find("最多等 5 分钟"), text.rfind("最多等 5 分钟"));
  EXPECT_NE(text.find("这个库一直在整理，没等到它整理完。这份结果先放在这里，整理完后去取：" + pa.string()),
            std::string::npos)
      << text;
  for (const fs::path& p : {pa, pb}) {
    EXPECT_EQ(p.parent_path().parent_path(), lib.holding());
    EXPECT_TRUE(fs::exists(p));
    EXPECT_EQ(beside_unplaced_reason(p), "beside_unplaced");
  }
}

TEST(BesideStaging, UnfinishedTidyParksAtOnce) {
  Lib lib;
  platform::write_replace(library::tidy_plan_path(lib.root), "{}");
  fs::path a = lib.stage(lib.docs, "x", "a.md");
  platform::FakeClock clock;
  std::ostringstream err;
  fs::path p = beside_place_body(a, err, &clock);
  EXPECT_TRUE(clock.sleeps().empty());
  EXPECT_NE(err.str().find("（运行 `varo library tidy " + lib.root.string() + "` 接着做完后去取）"),
            std::string::npos)
      << err.str();
  EXPECT_TRUE(fs::exists(p));
}

TEST(BesideStaging, GoneFolderParksAndAbandonLeavesNothing) {
  Lib lib;
  fs::create_directories(lib.docs / "gone");
  fs::path a = lib.stage(lib.docs / "gone", "", "a.md");
  fs::remove_all(lib.docs / "gone");
  std::ostringstream err;
  fs::path p = beside_place_body(a, err);
  EXPECT_NE(err.str().find("原来的文件夹找不到了，这份结果放在这里：" + p.string()), std::string::npos);
  EXPECT_FALSE(fs::exists(lib.docs / "gone"));

  fs::path b = lib.stage(lib.docs, "", "b.md");
  beside_stage_abandon(b);
  EXPECT_FALSE(fs::exists(b.parent_path()));
  EXPECT_FALSE(fs::exists(fs::path(b.parent_path().string() + ".json")));
}

TEST(BesideStaging, SweepRemovesOnlyAbandonedStagesOfOthers) {
  Lib lib;
  fs::path parent = beside_library_parent(lib.root);
  struct Case {
    std::string stem;
    bool old;
    bool kept;
  };
  const std::string alive = std::to_string(platform::current_pid() == 1 ? 2 : 1);
  const Case cases[] = {
      {"2147483646-5-0", false, false},                                  // a process that is gone
      {std::to_string(platform::current_pid()) + "-1-0", false, false},  // an earlier process with our id
      {beside_run_tag() + "-7", true, true},                             // ours
      {alive + "-5-0", false, true},                                     // alive and young
      {alive + "-6-0", true, false},                                     // alive but a day old
      {"x-1-2", false, true},                                            // not a stage name
  };
  for (const auto& c : cases) {
    fs::create_directories(parent / c.stem / "images");
    platform::write_replace(parent / (c.stem + ".json"), "{}");
    if (c.old)
      fs::last_write_time(parent / (c.stem + ".json"),
                          fs::file_time_type::clock::now() - std::chrono::hours(25));
  }
  beside_stage_sweep(parent);
  for (const auto& c : cases) {
    EXPECT_EQ(fs::exists(parent / (c.stem + ".json")), c.kept) << c.stem;
    EXPECT_EQ(fs::exists(parent / c.stem), c.kept) << c.stem;
  }
}

TEST(BesideStaging, CopiesRefuseLinks) {
  platform::TempDir tmp;
  fs::create_directories(tmp.path() / "s" / "sub");
  platform::write_replace(tmp.path() / "s" / "sub" / "a.png", "a");
  fs::create_symlink("/etc/passwd", tmp.path() / "s" / "sub" / "link");
  try {
    copy_dir_verified(tmp.path() / "s", tmp.path() / "t");
    FAIL();
  } catch (const Error& e) {
    EXPECT_EQ(e.message(), (tmp.path() / "s" / "sub" / "link").string() + " 不是普通文件，没有拷");
  }
  fs::create_directories(tmp.path() / "u");
  try {
    move_dir_across(tmp.path() / "s", tmp.path() / "u");
    FAIL();
  } catch (const Error& e) {
    EXPECT_EQ(e.message(), (tmp.path() / "u").string() + " 已存在");
  }
  EXPECT_TRUE(fs::exists(tmp.path() / "s" / "sub" / "a.png"));
}

TEST(BesideStaging, AssetStemsAndLinkRehoming) {
  EXPECT_EQ(safe_asset_stem("/a/报告.md"), "报告");
  EXPECT_EQ(safe_asset_stem("/a/"), "doc");
  std::string spaced = safe_asset_stem("/a/my report (1).md");
  EXPECT_EQ(spaced.substr(0, 14), "my_report__1_-");
  EXPECT_EQ(spaced.size(), 14u + 8u);
  // Wide and other Unicode spaces count as white space too.
  EXPECT_EQ(safe_asset_stem("/a/年报\u3000终稿.md").rfind("年报_终稿-", 0), 0u);
  EXPECT_EQ(safe_asset_stem("/a/a\u00a0b.md").rfind("a_b-", 0), 0u);
  struct Case {
    std::string body;
    std::optional<std::string> old_sub;
    std::string want;
  };
  const Case cases[] = {
      {"![](images/a.png) ximages/a.png images/a.png2", std::nullopt,
       "![](images/s/a.png) ximages/a.png images/a.png2"},
      {"images/old/a.png and (images/old/b.png)", "old", "images/s/a.png and (images/old/b.png)"},
      {"/images/a.png", std::nullopt, "/images/s/a.png"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(image_links_rehome(c.body, c.old_sub, "s", {"a.png"}), c.want) << c.body;
}

}  // namespace
}  // namespace varo::landing
