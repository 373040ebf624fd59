/*
 * Checks tidying from the smallest path rule up to whole runs, on temporary libraries built file
 * by file. The plan, file and upkeep tests call one function directly, while the run tests go
 * through tidy_run with its lock, stored plan and passes. Tests that need a change between survey
 * and apply call the two steps themselves. Interruptions come from a process-wide fault hook that
 * throws at a named step, and recycled paths are collected by the fixture instead of reaching a
 * real bin.
 */
#include "core/library/tidy/tidy.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "core/items/item_record.h"
#include "core/landing/folders.h"
#include "core/library/handle.h"
#include "core/library/item_record.h"
#include "core/library/test_library.h"
#include "core/tasks/task_ledger.h"
#include "libs/platform/env.h"
#include "libs/platform/files.h"

namespace varo::library {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

// Distinct and in ascending order; tests use them as valid item keys.
const std::string K1 = "AAAAAAAA", K2 = "BBBBBBBB", K3 = "CCCCCCCC";

std::string record(const std::string& key) {
  return items::item_record_new(key, "journalArticle", "2024-01-01T00:00:00Z").dump();
}

// Needs the exact path but only part of the reason, so the wording around that part can change
// without breaking a test. An empty list gives false.
bool has_entry(const std::vector<TidyEntry>& list, const fs::path& p, std::string_view reason_part) {
  for (const auto& e : list)
    if (e.path == p && e.reason.find(reason_part) != std::string::npos) return true;
  return false;
}

bool has_stop(const Plan& plan, const fs::path& p, std::string_view reason_part) {
  for (const auto& s : plan.stopped)
    if (s.path == p && s.reason.find(reason_part) != std::string::npos) return true;
  return false;
}

// Gives each test its own library, data folder and recycle list. What outlives a test, the
// environment and the fault hook, is reset in SetUp and TearDown.
class TidyFixture : public ::testing::Test {
 protected:
  void SetUp() override {
    // Environment variables are process-wide; they point into the temporary folder so that data
    // looked up through them stays out of the user's own, and TearDown unsets them again.
    platform::set_env("ORAV_ROOT", data.path().string());
    platform::set_env("XDG_DATA_HOME", (data.path() / "xdg").string());
    // Cleared on both sides, since a hook left behind by a test that ended early would throw in
    // the next one.
    set_tidy_fault_hook({});
  }
  void TearDown() override {
    set_tidy_fault_hook({});
    platform::unset_env("ORAV_ROOT");
    platform::unset_env("XDG_DATA_HOME");
  }
  // Passes no lock, as tidy_run does. Tests that call tidy_apply with this handle therefore run
  // without the exclusive lock.
  WriteHandle handle() { return std::make_shared<LibraryWriteHandle>(lib.root(), nullptr); }
  TidyRunOptions options() {
    TidyRunOptions o;
    // Moves the path into a bin folder under its last name only, and notes where it came from. Two
    // recycled paths with the same last name would collide there, so a test should use different
    // ones.
    o.recycle = [this](const fs::path& p) {
      fs::create_directories(data.path() / "bin");
      fs::rename(p, data.path() / "bin" / p.filename());
      recycled.push_back(p);
    };
    return o;
  }
  fs::path at(std::string_view rel) const { return lib.root() / std::string(rel); }
  platform::TempDir data;
  testing::TestLibrary lib;
  // Original paths in the order they were recycled, which some tests compare exactly.
  std::vector<fs::path> recycled;
};

// --- the plan ----------------------------------------------------------------

TEST(TidyPlanSoundness, PathShapes) {
  // Each case puts a single entry into a fresh plan, so the verdict can only come from that entry.
  struct Case {
    const char* what;
    std::function<void(Plan&)> fill;
    bool sound;
  };
  const std::vector<Case> cases = {
      {"day folder",
       [](Plan& p) {
         p.days.push_back({"docs/2024-01-05", "docs/2024/2024-01/2024-01-05"});
       },
       true},
      {"day entry",
       [](Plan& p) {
         p.days.push_back({"docs/2024-01-05/A", "docs/2024/2024-01/2024-01-05/A"});
       },
       true},
      {"day entry, four components",
       [](Plan& p) {
         // Both ends agree, so the depth alone is refused: a day move covers the folder or one
         // entry directly in it.
         p.days.push_back({"docs/2024-01-05/A/B", "docs/2024/2024-01/2024-01-05/A/B"});
       },
       false},
      {"day entry, other target",
       [](Plan& p) {
         // A move must keep the entry's name; A may not arrive as B.
         p.days.push_back({"docs/2024-01-05/A", "docs/2024/2024-01/2024-01-05/B"});
       },
       false},
      {"not a date",
       [](Plan& p) {
         // Source and target match the pattern, yet 30 February does not exist, so the shape alone
         // is not enough.
         p.days.push_back({"docs/2024-02-30", "docs/2024/2024-02/2024-02-30"});
       },
       false},
      {"persist ..", [](Plan& p) { p.persist.push_back("docs/../x.md"); }, false},
      {"persist backslash", [](Plan& p) { p.persist.push_back("docs/a\\b.md"); }, false},
      {"persist leading /", [](Plan& p) { p.persist.push_back("/docs/a.md"); }, false},
      {"persist empty component", [](Plan& p) { p.persist.push_back("docs//a.md"); }, false},
      {"persist outside docs", [](Plan& p) { p.persist.push_back("cards/a.md"); }, false},
      {"original",
       [](Plan& p) {
         p.originals.push_back({"docs/T/source/a.pdf", "originals/" + K1 + "/a.pdf"});
       },
       true},
      {"original, bad key",
       [](Plan& p) {
         // As long as K1 but in lower case, which makes it no item key.
         p.originals.push_back({"docs/T/source/a.pdf", "originals/abcdefgh/a.pdf"});
       },
       false},
      {"original, other name",
       [](Plan& p) {
         p.originals.push_back({"docs/T/source/a.pdf", "originals/" + K1 + "/b.pdf"});
       },
       false},
      {"original, not from source",
       [](Plan& p) {
         p.originals.push_back({"docs/T/images/a.pdf", "originals/" + K1 + "/a.pdf"});
       },
       false},
      {"rekey",
       [](Plan& p) {
         p.rekeys.push_back({"docs/D/T/item.json", K1, K2, true});
       },
       true},
      {"rekey, not item.json",
       [](Plan& p) {
         p.rekeys.push_back({"docs/D/T/x.json", K1, K2, true});
       },
       false},
      {"card",
       [](Plan& p) {
         // Cards may lie in subfolders, unlike topics, where only _index.md directly under the
         // topic's folder is accepted. An empty source list does not make the entry unsound.
         p.cards.push_back({"cards/a/b.md", {}});
       },
       true},
      {"topic",
       [](Plan& p) {
         p.cards.push_back({"topics/T/_index.md", {}});
       },
       true},
      {"topic, deeper",
       [](Plan& p) {
         p.cards.push_back({"topics/T/x/_index.md", {}});
       },
       false},
  };
  for (const auto& c : cases) {
    Plan p;
    c.fill(p);
    EXPECT_EQ(tidy_plan_is_sound(p), c.sound) << c.what;
  }
  // Stops are no work: tidy_run relies on this to leave its loop without writing a plan when only
  // stops are found.
  Plan only_stopped;
  only_stopped.stopped.push_back({"x", "y"});
  EXPECT_TRUE(plan_is_empty(only_stopped));
}

TEST_F(TidyFixture, PlanLoadRefusesAndKeepsBadFiles) {
  // A missing plan file is the normal case and gives an empty result, while a file that can't be
  // used throws.
  EXPECT_FALSE(tidy_plan_load(lib.root()));
  struct Case {
    std::string text;
    std::string message_part;
  };
  Plan other;
  // The plan file counts its own formats; this 2 has nothing to do with the 2 in library.json.
  other.format = 2;
  Plan unsound;
  unsound.persist.push_back("docs/../../etc");
  const std::vector<Case> cases = {
      {"{}", "missing field"},
      {tidy_plan_to_json(other), "是别的版本写的（格式 2）"},
      {tidy_plan_to_json(unsound), "整理计划里有不该有的路径"},
  };
  for (const auto& c : cases) {
    lib.file(".varo/tidy.json", c.text);
    try {
      tidy_plan_load(lib.root());
      ADD_FAILURE() << c.text;
    } catch (const Error& e) {
      EXPECT_NE(e.alternate().find(c.message_part), std::string::npos) << e.alternate();
      // The message must also name the file, or the user could not tell which one to look at.
      EXPECT_NE(e.alternate().find(tidy_plan_file(lib.root()).string()), std::string::npos) << e.alternate();
    }
    // Refusing a plan must leave it byte for byte as it was, since it may be the only record of a
    // half-done run.
    EXPECT_EQ(platform::read_file(tidy_plan_file(lib.root())), c.text);
  }
}

TEST_F(TidyFixture, ArchivesOfOneSecondAreNumberedAndListedNewestFirst) {
  auto h = handle();
  Plan a, b;
  a.years.push_back("2001");
  b.years.push_back("2002");
  tidy_plan_write(*h, a);
  // The stamp is passed in by hand so that both archives fall into the same second, which a clock
  // would not guarantee.
  tidy_plan_archive(*h, true, "20250101-101010");  // a copy: the plan stays
  EXPECT_TRUE(tidy_unfinished(lib.root()));
  tidy_plan_write(*h, b);
  // The name without a number is taken, so this one becomes -1 and nothing is overwritten. With
  // false the plan file goes away.
  tidy_plan_archive(*h, false, "20250101-101010");
  EXPECT_FALSE(tidy_unfinished(lib.root()));
  EXPECT_TRUE(fs::exists(at(".varo/tidy-20250101-101010.json")));
  EXPECT_TRUE(fs::exists(at(".varo/tidy-20250101-101010-1.json")));
  auto plans = tidy_archives_load(lib.root(), true);
  ASSERT_EQ(plans.size(), 2u);
  // At equal stamps the higher number is the newer one, so the plan with 2002, stored as -1,
  // precedes the one with 2001.
  EXPECT_EQ(plans[0].years, std::vector<std::string>{"2002"});
  EXPECT_EQ(plans[1].years, std::vector<std::string>{"2001"});
  // Archiving without a plan file keeps nothing and does not fail.
  tidy_plan_archive(*h, false, "20250101-101010");

  lib.file(".varo/tidy-20250101-101011.json", "not json");
  // The flag chooses between skipping an unreadable archive and throwing on it. tidy_moves_report
  // is strict, and tidy_run turns its error into a note.
  EXPECT_EQ(tidy_archives_load(lib.root(), false).size(), 2u);
  EXPECT_THROW(tidy_archives_load(lib.root(), true), Error);
  EXPECT_THROW(tidy_moves_report(lib.root()), Error);
}

TEST(TidyArchiveKey, StampAndNumber) {
  EXPECT_EQ(tidy_archive_key("tidy-20250101-101010.json"),
            (std::pair<std::string, uint32_t>{"20250101-101010", 0}));
  // The number is parsed, not kept as text, so that 12 sorts after 2.
  EXPECT_EQ(tidy_archive_key("tidy-20250101-101010-12.json"),
            (std::pair<std::string, uint32_t>{"20250101-101010", 12}));
  // A tail that is no number falls back to 0 and the stamp is still usable.
  EXPECT_EQ(tidy_archive_key("tidy-20250101-101010-x.json"),
            (std::pair<std::string, uint32_t>{"20250101-101010", 0}));
}

// --- file operations --------------------------------------------------------------

TEST_F(TidyFixture, FilesSameContent) {
  // One byte more than 128 KiB, with only the last byte different: a comparison that stops after
  // the leading blocks, or looks at sizes alone, would call the files the same.
  std::string big(131073, 'a');
  lib.file("a", big);
  big.back() = 'b';
  lib.file("b", big);
  lib.file("e1", "");
  lib.file("e2", "");
  lib.file("f", "x");
  lib.folder("g/f");
  struct Case {
    const char* a;
    const char* b;
    bool same;
  };
  // Two empty files count as equal, and a file against a folder is simply different instead of an
  // error.
  for (const Case& c :
       std::vector<Case>{{"a", "b", false}, {"a", "a", true}, {"e1", "e2", true}, {"f", "g/f", false}})
    EXPECT_EQ(files_same_content(at(c.a), at(c.b)), c.same) << c.a << " " << c.b;
}

TEST_F(TidyFixture, ArchiveYearRecord) {
  auto h = handle();
  // An empty result means success; a failure comes back as a message, which lets the caller go on
  // with other years.
  EXPECT_EQ(archive_year_record(*h, lib.root(), "2024"), std::nullopt);
  EXPECT_EQ(archive_year_record(*h, lib.root(), "2024"), std::nullopt);  // already there
  // A folder sits where the record file belongs. It must be reported, not accepted as a record.
  lib.folder(".varo/archive-years/2023");
  auto folder = archive_year_record(*h, lib.root(), "2023");
  ASSERT_TRUE(folder);
  EXPECT_NE(folder->find("不是记录文件"), std::string::npos) << *folder;
  EXPECT_EQ(archive_year_record(*h, lib.root(), "24"), "记不下年份 24：不是年份");
}

TEST_F(TidyFixture, PruneKeepsFoldersThatGotEntries) {
  auto h = handle();
  lib.folder("docs/empty");
  lib.file("docs/hidden/.DS_Store", "");
  lib.file("docs/visible/new.md", "x");
  TidyReport r;
  // One folder per outcome: empty is removed, hidden files give a note, a visible entry gives a
  // stop, and a folder that is already gone passes without a word.
  folders_prune_empty(*h, {at("docs/empty"), at("docs/hidden"), at("docs/visible"), at("docs/gone")}, r);
  EXPECT_FALSE(fs::exists(at("docs/empty")));
  EXPECT_TRUE(has_entry(r.notes, at("docs/hidden"), "这个文件夹只剩下隐藏文件，没有删；可以自己删掉"));
  EXPECT_TRUE(has_entry(r.stopped, at("docs/visible"), "整理途中这里又放进了东西，没有挪；再整理一次"));
  // Only the visible entry may stop the tidy; a second stop here would mean that the missing or
  // hidden case had become one.
  EXPECT_EQ(r.stopped.size(), 1u);
}

TEST_F(TidyFixture, RecycleFailureIsAStopNotAnError) {
  TidyReport r;
  recycle_each(
      {at("a"), at("b")},
      [](const fs::path& p) {
        // Fails for the first path only, to show that the second is still recycled.
        if (p.filename() == "a") throw Error("磁盘满了");
      },
      r);
  EXPECT_EQ(r.removed, std::vector<fs::path>{at("b")});
  EXPECT_TRUE(has_entry(r.stopped, at("a"), "没能移进回收站：磁盘满了"));
}

TEST_F(TidyFixture, FileCopyNeverOverwrites) {
  lib.file("docs/a/x.pdf", "one");
  lib.file("docs/b/x.pdf", "two");
  auto base = LibraryDir::require_real_dir(lib.root());
  auto a = base.open_rel("docs/a"), b = base.open_rel("docs/b");
  // The name is taken, so the copy has to fail and leave the existing content as it is.
  EXPECT_THROW(library_file_copy(a, "x.pdf", b, "x.pdf"), Error);
  EXPECT_EQ(platform::read_file(at("docs/b/x.pdf")), "two");
  library_file_copy(a, "x.pdf", b, "y.pdf");
  EXPECT_EQ(platform::read_file(at("docs/b/y.pdf")), "one");
  // No temporary file stays behind.
  size_t n = 0;
  // Counts names with a leading dot, after one refused and one successful copy, so both ways out
  // are covered.
  for (const auto& e : fs::directory_iterator(at("docs/b")))
    n += e.path().filename().string().starts_with(".");
  EXPECT_EQ(n, 0u);
}

// --- survey ---------------------------------------------------------------------

TEST_F(TidyFixture, SurveyRekeysCopiesByRecordFileThenPath) {
  // Both items have an item.json, so the path decides: A's sorts first and keeps K1, B is planned
  // for a fresh key.
  lib.doc("2024-01-05", "A", "# A\n", record(K1));
  lib.doc("2024-01-06", "B", "# B\n", record(K1));
  Plan p = tidy_survey(lib.root());
  ASSERT_EQ(p.rekeys.size(), 1u);
  EXPECT_EQ(p.rekeys[0].item_json, "docs/2024-01-06/B/item.json");
  EXPECT_EQ(p.rekeys[0].old_key, K1);
  // Takes its value from the owner's has_file: the duplicate key was read from an item.json.
  EXPECT_TRUE(p.rekeys[0].copied);
  EXPECT_NE(p.rekeys[0].new_key, K1);
  EXPECT_TRUE(is_item_key(p.rekeys[0].new_key));
  EXPECT_TRUE(p.persist.empty());
}

TEST_F(TidyFixture, SurveyDayFolders) {
  lib.doc("2024-02-30", "Bad", "# x\n");
  lib.doc("2021-03-04", "Whole", "# x\n");
  // A user's own year folder blocks its days.
  lib.file("docs/2022/notes.txt", "mine");
  lib.doc("2022-05-06", "Blocked", "# x\n");
  // An existing target is merged entry by entry.
  lib.doc("2023/2023-07/2023-07-08", "Same", "# x\n");
  // The record marks 2023 as an archived year, so its days may be merged instead of being blocked
  // like those of 2022.
  lib.archive_year("2023");
  lib.doc("2023-07-08", "Same", "# y\n");
  lib.doc("2023-07-08", "New", "# z\n");
  // Hidden entries are neither planned nor reported, so this file appears in no expectation below.
  lib.file("docs/2023-07-08/.hidden", "");
  // A year holding only the program's layout is adopted.
  lib.doc("2020/2020-01/2020-01-02", "Old", "# o\n");
  lib.doc("2020-01-03", "Next", "# n\n");
  Plan p = tidy_survey(lib.root());
  EXPECT_TRUE(has_stop(p, at("docs/2024-02-30"), "文件夹名像日期，但不是真的日期，没有动"));
  EXPECT_TRUE(has_stop(p, at("docs/2022-05-06"), own_year_folder_message("2022")));
  EXPECT_TRUE(has_stop(p, at("docs/2023-07-08/Same"), "2023-07-08 里已有同名的「Same」，这一份没有挪"));
  // 2023 is recorded already and 2021 has no folder yet, so 2020 is the only year left to adopt.
  EXPECT_EQ(p.years, std::vector<std::string>{"2020"});
  // The order is that of the sorted top folders. The invalid day and the blocked 2022 yield stops
  // but no moves, and Same is missing because its name is taken.
  const std::vector<TidyMove> want = {
      {"docs/2020-01-03", "docs/2020/2020-01/2020-01-03"},
      {"docs/2021-03-04", "docs/2021/2021-03/2021-03-04"},
      {"docs/2023-07-08/New", "docs/2023/2023-07/2023-07-08/New"},
  };
  ASSERT_EQ(p.days.size(), want.size());
  for (size_t i = 0; i < want.size(); ++i) {
    EXPECT_EQ(p.days[i].from, want[i].from);
    EXPECT_EQ(p.days[i].to, want[i].to);
  }
  // Dated documents without a record get one written.
  EXPECT_NE(std::find(p.persist.begin(), p.persist.end(), "docs/2021-03-04/Whole/Whole.md"), p.persist.end());
}

TEST_F(TidyFixture, SurveyCardsOnlyWhenSourcesMove) {
  lib.doc("2021-03-04", "Moves", "# x\n", record(K1));
  // This folder name is no date, so the document keeps its path and the card that names it needs
  // no change.
  lib.doc("项目", "Stays", "# x\n", record(K2));
  lib.file("cards/moving.md", "---\nsources:\n  - docs/2021-03-04/Moves/Moves.md\n---\n");
  lib.file("cards/staying.md", "---\nsources:\n  - docs/项目/Stays/Stays.md\n---\n");
  Plan p = tidy_survey(lib.root());
  ASSERT_EQ(p.cards.size(), 1u);
  EXPECT_EQ(p.cards[0].path, "cards/moving.md");
  // The list holds the sources as they stand in the card, not the new ones; the apply compares
  // them with the file.
  EXPECT_EQ(p.cards[0].before, std::vector<std::string>{"docs/2021-03-04/Moves/Moves.md"});
}

TEST_F(TidyFixture, SurveyOfATidyLibraryHasNoWork) {
  lib.archive_year("2021");
  lib.doc("2021/2021-03/2021-03-04", "Done", "# x\n", record(K1));
  // Has no item.json, yet it is neither dated nor has a source folder, so writing a record is not
  // planned and the plan stays empty.
  lib.doc("项目", "Mine", "# x\n");
  EXPECT_TRUE(plan_is_empty(tidy_survey(lib.root())));
}

// --- upkeep -------------------------------------------------------------------------

TEST_F(TidyFixture, UpkeepRecyclesUnusedOriginalsAndLeftovers) {
  lib.doc("项目", "Used", "# x\n", record(K1));
  lib.file("originals/" + K1 + "/a.pdf", "a");
  // A leftover has the form .number-key.tmp. The next two files each break one part, x is no
  // number and abc no key, and must therefore stay.
  lib.file("originals/" + K1 + "/.1234-" + K3 + ".tmp", "partial");
  lib.file("originals/" + K1 + "/.x-" + K3 + ".tmp", "kept");
  lib.file("originals/" + K1 + "/.1234-abc.tmp", "kept");
  // No document carries K2, which makes the whole folder an orphan. The misc folder below is not
  // named by a key, so it gets a note instead.
  lib.file("originals/" + K2 + "/b.pdf", "orphan");
  lib.file("originals/misc/c.pdf", "user");
  auto h = handle();
  TidyReport r;
  tidy_housekeeping(lib.root(), UpkeepMode{h.get(), options().recycle}, r);
  EXPECT_EQ(recycled,
            (std::vector<fs::path>{at("originals/" + K1 + "/.1234-" + K3 + ".tmp"), at("originals/" + K2)}));
  EXPECT_TRUE(fs::exists(at("originals/" + K1 + "/.x-" + K3 + ".tmp")));
  EXPECT_TRUE(fs::exists(at("originals/" + K1 + "/.1234-abc.tmp")));
  EXPECT_TRUE(has_entry(r.notes, at("originals/misc"), "「原件」文件夹里有不是 varo 放的东西，没有动"));
}

TEST_F(TidyFixture, UpkeepKeepsAllOriginalsWhenARecordIsUnreadable) {
  // The unreadable record might be the one that owns K2, so no orphan can be told for certain and
  // nothing is recycled.
  lib.doc("项目", "Broken", "# x\n", "{not json");
  lib.file("originals/" + K2 + "/b.pdf", "orphan?");
  auto h = handle();
  TidyReport r;
  tidy_housekeeping(lib.root(), UpkeepMode{h.get(), options().recycle}, r);
  EXPECT_TRUE(recycled.empty());
  EXPECT_TRUE(fs::exists(at("originals/" + K2 + "/b.pdf")));
  EXPECT_TRUE(
      has_entry(r.notes, at("docs/项目/Broken/item.json"), "这份条目信息读不懂，这次没有清理没人认的原件"));
}

TEST_F(TidyFixture, UpkeepYearRecords) {
  lib.archive_year("2019");
  // Leaves the record of 2019 behind without its folder, the state the upkeep has to clear.
  fs::remove_all(at("docs/2019"));
  // A loose file directly in the month folder breaks the year, month, day layout, so 2018 counts
  // as the user's own.
  lib.file("docs/2018/2018-01/x.md", "a month folder holding a file");
  lib.file(".varo/archive-years/misc", "");
  {
    // Without a handle the same finding is only told: the record must still be there, and the real
    // run below then removes it.
    TidyReport preview;
    tidy_housekeeping(lib.root(), UpkeepMode{}, preview);
    EXPECT_TRUE(has_entry(preview.notes, at(".varo/archive-years/2019"), "这一年的文件夹已经不在了"));
    EXPECT_TRUE(fs::exists(at(".varo/archive-years/2019")));
  }
  auto h = handle();
  TidyReport r;
  tidy_housekeeping(lib.root(), UpkeepMode{h.get(), options().recycle}, r);
  EXPECT_FALSE(fs::exists(at(".varo/archive-years/2019")));
  EXPECT_TRUE(has_entry(r.notes, at(".varo/archive-years/misc"), "这不是 varo 记的年份，没有动"));
  EXPECT_TRUE(has_entry(r.notes, at("docs/2018"), "已当作你自己的文件夹，没有动"));
}

// --- the run ----------------------------------------------------------------------------

TEST_F(TidyFixture, RunLaysTheLibraryOutAndASecondRunFindsNothing) {
  // Starts at format 1, so the 2 checked at the end must have been written by the run.
  lib.file(".varo/library.json", R"({"id":"7d1c2f7e-2f8e-4d52-9a1f-7f6f5b0b9c11","format":1})");
  // Has no record, an original and a link to it, so that one document goes through persist,
  // original move and day move.
  const fs::path body = lib.doc("2021-03-04", "Paper",
                                "---\ntitle: P\nsource_file: source/p.pdf\n---\n[原件](./source/p.pdf)\n");
  lib.file("docs/2021-03-04/Paper/source/p.pdf", "pdf");
  lib.file("cards/c.md", "---\nsources:\n  - docs/2021-03-04/Paper/Paper.md\n---\n卡片\n");
  TidyRunResult r = tidy_run(lib.root(), options());
  EXPECT_TRUE(r.done) << (r.report.stopped.empty() ? "" : r.report.stopped[0].reason);
  const fs::path now = at("docs/2021/2021-03/2021-03-04/Paper");
  ASSERT_TRUE(fs::exists(now / "item.json"));
  // The key is made up during the run, so it is read back from the written record to find the
  // originals folder.
  const std::string key = json::parse(platform::read_file(now / "item.json"))["id"];
  EXPECT_EQ(platform::read_file(at("originals/" + key + "/p.pdf")), "pdf");
  EXPECT_FALSE(fs::exists(now / "source"));
  EXPECT_FALSE(fs::exists(at("docs/2021-03-04")));
  EXPECT_TRUE(fs::is_regular_file(at(".varo/archive-years/2021")));
  EXPECT_EQ(platform::read_file(at("cards/c.md")),
            "---\nsources:\n  - \"docs/2021/2021-03/2021-03-04/Paper/Paper.md\"\n---\n卡片\n");
  // The link pointed into source/, which is gone after the move. The run leaves the text of the
  // link to the user and only notes it.
  EXPECT_TRUE(has_entry(r.report.notes, now / "Paper.md", "正文里有指到 source/ 的链接"));
  EXPECT_EQ(json::parse(platform::read_file(at(".varo/library.json")))["format"], 2);
  EXPECT_FALSE(tidy_unfinished(lib.root()));
  // One of each, although tidy_run makes up to two passes: the second survey finds nothing and
  // must not report the work again.
  EXPECT_EQ(r.report.persisted.size(), 1u);
  EXPECT_EQ(r.report.originals_moved.size(), 1u);
  EXPECT_EQ(r.report.days_moved.size(), 1u);
  // The archives remember where things went.
  bool found = false;
  // The table holds absolute paths and names the day folder as a whole, not the documents inside
  // it.
  for (const auto& [from, to] : r.moves)
    found |= from == at("docs/2021-03-04") && to == at("docs/2021/2021-03/2021-03-04");
  EXPECT_TRUE(found);

  // Running again has to be harmless: an empty survey, no moves and nothing recycled.
  TidyRunResult again = tidy_run(lib.root(), options());
  EXPECT_TRUE(again.done);
  EXPECT_TRUE(again.report.persisted.empty());
  EXPECT_TRUE(again.report.originals_moved.empty());
  EXPECT_TRUE(again.report.days_moved.empty());
  EXPECT_TRUE(recycled.empty());
  (void)body;
}

TEST_F(TidyFixture, ApplyingAPlanTwiceDoesNothingTheSecondTime) {
  lib.doc("2021-03-04", "Paper", "# x\n", record(K1));
  lib.file("docs/2021-03-04/Paper/source/p.pdf", "pdf");
  Plan plan = tidy_survey(lib.root());
  auto h = handle();
  TidyReport first, second;
  tidy_apply(*h, lib.root(), plan, {}, options().recycle, {}, first);
  EXPECT_EQ(first.originals_moved.size(), 1u);
  EXPECT_EQ(first.days_moved.size(), 1u);
  // This is what a resumed run does with steps that were already finished: the source is gone and
  // the target is there, which must count as done and not as a stop.
  tidy_apply(*h, lib.root(), plan, {}, options().recycle, {}, second);
  EXPECT_TRUE(second.originals_moved.empty());
  EXPECT_TRUE(second.days_moved.empty());
  EXPECT_TRUE(second.stopped.empty()) << second.stopped[0].reason;
}

TEST_F(TidyFixture, OriginalAlreadyAtItsTarget) {
  lib.doc("项目", "Same", "# x\n", record(K1));
  lib.file("docs/项目/Same/source/a.pdf", "same");
  // The content equals the original still in source/, so the copy in source/ is the spare one: it
  // is recycled and the emptied folder removed.
  lib.file("originals/" + K1 + "/a.pdf", "same");
  lib.doc("项目", "Other", "[b](source/b.pdf)\n", record(K2));
  lib.file("docs/项目/Other/source/b.pdf", "mine");
  // Same name, other content. Neither file can be given up, so both stay and the user is told.
  lib.file("originals/" + K2 + "/b.pdf", "theirs");
  Plan plan = tidy_survey(lib.root());
  auto h = handle();
  TidyReport r;
  tidy_apply(*h, lib.root(), plan, {}, options().recycle, {}, r);
  EXPECT_EQ(recycled, std::vector<fs::path>{at("docs/项目/Same/source/a.pdf")});
  EXPECT_FALSE(fs::exists(at("docs/项目/Same/source")));
  EXPECT_TRUE(
      has_entry(r.stopped, at("docs/项目/Other/source/b.pdf"), "已有一份内容不同的同名原件，两份都留着"));
  EXPECT_EQ(platform::read_file(at("docs/项目/Other/source/b.pdf")), "mine");
  // Its link into source/ still holds: no warning about it.
  EXPECT_FALSE(has_entry(r.notes, at("docs/项目/Other/Other.md"), "source/"));
}

TEST_F(TidyFixture, CopiedItemWithSubfolderInOriginalsKeepsItsKey) {
  lib.doc("2024-01-05", "A", "# A\n", record(K1));
  lib.doc("2024-01-06", "B", "# B\n", record(K1));
  // A subfolder among the originals makes the apply refuse the rekey. The survey doesn't look for
  // it, which is why the plan still holds one.
  lib.file("originals/" + K1 + "/sub/x.pdf", "x");
  Plan plan = tidy_survey(lib.root());
  ASSERT_EQ(plan.rekeys.size(), 1u);
  auto h = handle();
  TidyReport r;
  tidy_apply(*h, lib.root(), plan, {}, options().recycle, {}, r);
  EXPECT_TRUE(r.rekeyed.empty());
  // Refusing the rekey doesn't hold back the day move: the record is found at its new place with
  // the old key.
  EXPECT_EQ(json::parse(platform::read_file(at("docs/2024/2024-01/2024-01-06/B/item.json")))["id"], K1);
  // The stop names the path from the plan, where the record lay before the day move.
  EXPECT_TRUE(
      has_entry(r.stopped, at("docs/2024-01-06/B/item.json"), "里有子文件夹或软链，没有给这份副本换键"));
  // The planned key was not given out, but it is still listed as protected in the report.
  EXPECT_TRUE(r.protected_keys.count(plan.rekeys[0].new_key));
}

TEST_F(TidyFixture, CopiedItemGetsItsOwnOriginals) {
  lib.doc("2024-01-05", "A", "# A\n", record(K1));
  lib.doc("2024-01-06", "B", "# B\n", record(K1));
  lib.file("originals/" + K1 + "/x.pdf", "x");
  Plan plan = tidy_survey(lib.root());
  ASSERT_EQ(plan.rekeys.size(), 1u);
  auto h = handle();
  TidyReport r;
  tidy_apply(*h, lib.root(), plan, {}, options().recycle, {}, r);
  const std::string fresh = plan.rekeys[0].new_key;
  for (const auto& s : r.stopped) ADD_FAILURE() << s.path << " " << s.reason;
  EXPECT_EQ(json::parse(platform::read_file(at("docs/2024/2024-01/2024-01-06/B/item.json")))["id"], fresh);
  // The originals are copied, not moved: the item that keeps K1 still needs its own x.pdf.
  EXPECT_EQ(platform::read_file(at("originals/" + fresh + "/x.pdf")), "x");
  EXPECT_EQ(platform::read_file(at("originals/" + K1 + "/x.pdf")), "x");
}

TEST_F(TidyFixture, BodySourceFileFollowsItsOriginal) {
  // An absolute path into source/ would be wrong after the move, so this one is expected to be
  // rewritten.
  const std::string value = (lib.docs() / "项目/Paper/source/p.pdf").string();
  lib.doc("项目", "Paper", "---\ntitle: P\r\nsource_file: " + value + "\r\n---\r\n正文\n", record(K1));
  lib.file("docs/项目/Paper/source/p.pdf", "pdf");
  // There is no source folder on disk here, so no original moves and the body must stay as it is.
  lib.doc("项目", "Relative", "---\nsource_file: source/p.pdf\n---\n", record(K2));
  TidyRunResult r = tidy_run(lib.root(), options());
  ASSERT_TRUE(r.done);
  // Only the value changes, and it is now quoted. The carriage returns around it and the plain
  // line end after the text have to survive.
  EXPECT_EQ(platform::read_file(at("docs/项目/Paper/Paper.md")),
            "---\ntitle: P\r\nsource_file: \"" + (lib.root() / "originals" / K1 / "p.pdf").string() +
                "\"\r\n---\r\n正文\n");
  EXPECT_EQ(platform::read_file(at("docs/项目/Relative/Relative.md")),
            "---\nsource_file: source/p.pdf\n---\n");
}

TEST_F(TidyFixture, CloudTaskLedgerFollowsTheMoves) {
  const fs::path body = lib.doc("2021-03-04", "Paper", "# x\n", record(K1));
  // Lies outside the library, so no move can apply to it.
  const fs::path outside = lib.file("../elsewhere.md", "x");
  {
    // The store lives in a block of its own, so it is gone before tidy_run works on the same
    // ledger.
    auto store = cloud_tasks_open(lib.root());
    cloud_tasks_record(store, "t-1", body, 4102444800);
    cloud_tasks_record(store, "t-2", outside, 4102444800);
  }
  TidyRunResult r = tidy_run(lib.root(), options());
  ASSERT_TRUE(r.done);
  auto store = cloud_tasks_open(lib.root());
  EXPECT_EQ(cloud_tasks_find(store, "t-1"), at("docs/2021/2021-03/2021-03-04/Paper/Paper.md"));
  EXPECT_EQ(cloud_tasks_find(store, "t-2"), outside);
  bool counted = false;
  // Exactly one: the entry for the outside file is not counted as forwarded.
  for (const auto& [place, n] : r.report.forwarded) counted |= place == "云端任务账" && n == 1;
  EXPECT_TRUE(counted);
}

TEST_F(TidyFixture, CardEditedMeanwhileIsLeftAlone) {
  lib.doc("2021-03-04", "Paper", "# x\n", record(K1));
  lib.file("cards/c.md", "---\nsources:\n  - docs/2021-03-04/Paper/Paper.md\n---\n");
  Plan plan = tidy_survey(lib.root());
  ASSERT_EQ(plan.cards.size(), 1u);
  // Still names the moved document but has one more source, so the list differs from the one in
  // the plan. The apply must give way instead of writing over the new line.
  const std::string edited = "---\nsources:\n  - docs/2021-03-04/Paper/Paper.md\n  - docs/x.md\n---\n";
  lib.file("cards/c.md", edited);
  auto h = handle();
  TidyReport r;
  tidy_apply(*h, lib.root(), plan, {}, options().recycle, {}, r);
  EXPECT_EQ(platform::read_file(at("cards/c.md")), edited);
  EXPECT_TRUE(has_entry(r.stopped, at("cards/c.md"), "整理期间这张的来源被改过了，没有改"));
}

TEST_F(TidyFixture, UserYearFolderBlocksDayMovesAtApply) {
  lib.doc("2021-03-04", "Paper", "# x\n", record(K1));
  Plan plan = tidy_survey(lib.root());
  ASSERT_EQ(plan.days.size(), 1u);
  // The survey saw no docs/2021 and planned the whole day. This file makes the year the user's
  // own, so the apply has to look again before moving.
  lib.file("docs/2021/mine.txt", "user made this meanwhile");
  auto h = handle();
  TidyReport r;
  tidy_apply(*h, lib.root(), plan, {}, options().recycle, {}, r);
  EXPECT_TRUE(fs::exists(at("docs/2021-03-04/Paper/Paper.md")));
  EXPECT_TRUE(has_entry(r.stopped, at("docs/2021-03-04"), own_year_folder_message("2021")));
  // No record may be written either, or the next tidy would take the user's folder for an archived
  // year.
  EXPECT_FALSE(fs::exists(at(".varo/archive-years/2021")));
}

TEST_F(TidyFixture, InterruptedApplyIsFinishedByTheNextRun) {
  lib.doc("2021-03-04", "A", "# a\n", record(K1));
  lib.doc("2022-04-05", "B", "# b\n", record(K2));
  int days = 0;
  set_tidy_fault_hook([&](std::string_view step) {
    // Lets the first day through and throws at the second, so the library is left with 2021 moved
    // and 2022 not.
    if (step == "day" && ++days == 2) throw Error("停电了");
  });
  EXPECT_THROW(tidy_run(lib.root(), options()), Error);
  set_tidy_fault_hook({});
  // Half done: one day moved, the plan stays and writers are refused.
  EXPECT_TRUE(tidy_unfinished(lib.root()));
  EXPECT_TRUE(fs::exists(at("docs/2021/2021-03/2021-03-04/A")));
  EXPECT_TRUE(fs::exists(at("docs/2022-04-05/B")));
  try {
    library_open_guarded(lib.root());
    ADD_FAILURE();
  } catch (const Error& e) {
    ASSERT_TRUE(e.find<TidyBusy>());
    // The code tells a plan left over from a broken run, with nobody holding the lock, from a tidy
    // that is running now.
    EXPECT_EQ(e.find<TidyBusy>()->code(), "tidy_unfinished");
  }
  // Resumes from the stored plan, in which the 2021 move is already done, and must finish without
  // a stop.
  TidyRunResult r = tidy_run(lib.root(), options());
  EXPECT_TRUE(r.done);
  EXPECT_FALSE(tidy_unfinished(lib.root()));
  EXPECT_TRUE(fs::exists(at("docs/2022/2022-04/2022-04-05/B/B.md")));
  EXPECT_TRUE(fs::exists(at("docs/2021/2021-03/2021-03-04/A/A.md")));
  // Both plans are archived: the one resumed and the final one.
  EXPECT_FALSE(tidy_archives_load(lib.root(), true).empty());
}

// A run that stops at any kind of change leaves its plan; the next run
// finishes the same layout, and nothing is done twice or lost.
TEST_F(TidyFixture, StopAtEachKindOfStepThenFinish) {
  // These are the step names the hook is called with; each round breaks at the first step of that
  // kind.
  for (const char* step : {"persist", "rekey", "original", "day", "forward"}) {
    testing::TestLibrary l;
    // The three documents and the card ensure that every step in the list occurs: Fresh has no
    // record, Copy shares K1 with A, A has an original, and the card names A.
    l.doc("2021-03-04", "Fresh", "# f\n");
    l.doc("2021-03-05", "A", "# a\n", record(K1));
    l.doc("2021-03-06", "Copy", "# c\n", record(K1));
    l.file("docs/2021-03-05/A/source/a.pdf", "pdf");
    l.file("cards/c.md", "---\nsources:\n  - docs/2021-03-05/A/A.md\n---\n");
    // Not an Error: nothing on the way may take it for a single entry's
    // failure, just as nothing runs on after a power cut.
    struct PowerCut {};
    set_tidy_fault_hook([step](std::string_view s) {
      if (s == step) throw PowerCut{};
    });
    EXPECT_THROW(tidy_run(l.root(), options()), PowerCut) << step;
    set_tidy_fault_hook({});
    EXPECT_TRUE(tidy_unfinished(l.root())) << step;
    TidyRunResult r = tidy_run(l.root(), options());
    EXPECT_TRUE(r.done) << step << (r.report.stopped.empty() ? "" : " " + r.report.stopped[0].reason);
    EXPECT_FALSE(tidy_unfinished(l.root())) << step;
    const fs::path day = l.docs() / "2021/2021-03";
    for (const char* doc :
         {"2021-03-04/Fresh/item.json", "2021-03-05/A/item.json", "2021-03-06/Copy/item.json"})
      EXPECT_TRUE(fs::is_regular_file(day / doc)) << step << " " << doc;
    const std::string a = json::parse(platform::read_file(day / "2021-03-05/A/item.json"))["id"];
    const std::string c = json::parse(platform::read_file(day / "2021-03-06/Copy/item.json"))["id"];
    // A and Copy must end with different keys wherever the run broke. The keys are read back
    // because Copy's is drawn at random.
    EXPECT_NE(a, c) << step;
    EXPECT_EQ(platform::read_file(l.root() / "originals" / a / "a.pdf"), "pdf") << step;
    EXPECT_EQ(platform::read_file(l.root() / "cards/c.md"),
              "---\nsources:\n  - \"docs/2021/2021-03/2021-03-05/A/A.md\"\n---\n")
        << step;
    for (const char* gone : {"2021-03-04", "2021-03-05", "2021-03-06"})
      EXPECT_FALSE(fs::exists(l.docs() / gone)) << step << " " << gone;
    // Nothing may land in the bin: a half-finished step that is resumed must not be mistaken for a
    // duplicate to clear away.
    EXPECT_TRUE(recycled.empty()) << step;
  }
}

TEST_F(TidyFixture, RunRefusesWhileAWriterHoldsTheLibrary) {
  lib.doc("2021-03-04", "A", "# a\n", record(K1));
  auto writer = library_open_guarded(lib.root());
  try {
    tidy_run(lib.root(), options());
    ADD_FAILURE();
  } catch (const Error& e) {
    EXPECT_EQ(e.message(), "这个库正在被使用（有转换、导入在进行，或另一个整理在跑），等它们结束再整理");
  }
  EXPECT_TRUE(fs::exists(at("docs/2021-03-04/A")));
  // Gives up the writer's hold; without it the exclusive lock below could not be taken.
  writer.reset();
  // The other direction: while a tidy holds the lock, a new writer is refused with its own code,
  // not the one for a leftover plan.
  auto lock = tidy_lock_take_exclusive(lib.root());
  try {
    library_open_guarded(lib.root());
    ADD_FAILURE();
  } catch (const Error& e) {
    ASSERT_TRUE(e.find<TidyBusy>());
    EXPECT_EQ(e.find<TidyBusy>()->code(), "tidy_running");
  }
}

TEST_F(TidyFixture, LibraryChecks) {
  struct Case {
    std::function<void(testing::TestLibrary&)> make;
    std::string message_part;
  };
  const std::vector<Case> cases = {
      {[](testing::TestLibrary& l) { l.file(".varo/library.json", R"({"id":"x","format":3})"); },
       "这个库是新版 varo 整理过的（格式 3），请升级 varo 再整理"},
      {[](testing::TestLibrary& l) { fs::remove_all(l.docs()); }, "不是库（没有 docs/ 文件夹，或它是软链）"},
      {[](testing::TestLibrary& l) {
         // The folder has to go before a plain file can take its name. The check refuses a .varo
         // that exists but is no real folder.
         fs::remove_all(l.root() / ".varo");
         l.file(".varo", "a file");
       },
       "不是文件夹（软链不认），没有整理"},
  };
  for (const auto& c : cases) {
    // A library of its own per case, since each one damages it in a way the next must not see.
    testing::TestLibrary l;
    c.make(l);
    try {
      tidy_run(l.root(), options());
      ADD_FAILURE() << c.message_part;
    } catch (const Error& e) {
      EXPECT_NE(e.alternate().find(c.message_part), std::string::npos) << e.alternate();
    }
  }
}

TEST_F(TidyFixture, RunReclaimsDeadLandingsAndWaitsForLivingOnes) {
  lib.doc("2021-03-04", "Done", "# d\n", record(K1));
  lib.folder("docs/2021-03-04/Half");
  PendingEntry dead;
  dead.pid = 4194303;  // above any pid this machine hands out
  // Relative to docs/, not to the library root.
  dead.rel = "2021-03-04/Half/Half.md";
  fs::create_directories(at(".varo/pending"));
  registration_entry_write(at(".varo/pending/dead.json"), dead);
  TidyRunResult r = tidy_run(lib.root(), options());
  EXPECT_TRUE(r.done);
  EXPECT_FALSE(fs::exists(at(".varo/pending/dead.json")));
  // The reclaim comes before the survey, so the dead landing's folder is already gone and doesn't
  // travel along with the day.
  EXPECT_FALSE(fs::exists(at("docs/2021/2021-03/2021-03-04/Half")));
  EXPECT_TRUE(fs::exists(at("docs/2021/2021-03/2021-03-04/Done/Done.md")));

  lib.folder("docs/2022-01-02/Landing");
  PendingEntry living;
  living.pid = 1;  // init lives as long as the machine does
  living.rel = "2022-01-02/Landing/Landing.md";
  registration_entry_write(at(".varo/pending/living.json"), living);
  try {
    tidy_run(lib.root(), options());
    ADD_FAILURE();
  } catch (const Error& e) {
    // The refusal comes before any survey, so the folder and the registration stay and, as checked
    // last, no plan is left that would block writers.
    EXPECT_EQ(e.message(), "这个库里还有正在转换的文档，等它们结束再整理");
  }
  EXPECT_TRUE(fs::exists(at("docs/2022-01-02/Landing")));
  EXPECT_TRUE(fs::exists(at(".varo/pending/living.json")));
  EXPECT_FALSE(tidy_unfinished(lib.root()));
}

TEST(TidyReclaim, PathsSortDedup) {
  // tidy_run uses this for its notes, so that each leftover folder is mentioned once and in a
  // stable order.
  EXPECT_EQ(paths_sort_dedup({"b", "a", "b", "c", "a"}), (std::vector<std::string>{"a", "b", "c"}));
}

}  // namespace
}  // namespace varo::library
