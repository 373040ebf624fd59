/*
 * Tests the Zotero import commands at two levels. The first test feeds hand-written result lines
 * to the readers and compares argument lists, so it starts no program. The second takes one
 * library through check, migration, second check, dry-run undo and real undo. Its steps depend on
 * their order: the migration's batch id feeds the undo, and the second check counts what the
 * migration brought in.
 */
#include "desktop/upkeep/zotero.h"

#include <gtest/gtest.h>

#include "desktop/shell/test_library.h"
#include "testing/run_varo.h"

namespace varo_desktop::upkeep {
namespace {

namespace fs = std::filesystem;

TEST(ZoteroCheck, ResultLinesRead) {
  // A null `error` leaves the wording open: a count given as a string, "5" for 5, must end as
  // Error, but with no fixed text. Zero lines and two lines fail alike, because exactly one result
  // is expected.
  struct Case {
    std::vector<std::string> lines;
    CheckOutcome::Kind kind;
    const char* error;
  } cases[] = {
      {{}, CheckOutcome::Kind::Error, "检查没有给出恰好一行结果"},
      {{R"({"found":false})", R"({"found":false})"}, CheckOutcome::Kind::Error, "检查没有给出恰好一行结果"},
      {{R"({"data_dir":"/z"})"}, CheckOutcome::Kind::Error, "检查结果缺 found"},
      {{R"({"found":"yes"})"}, CheckOutcome::Kind::Error, "检查结果缺 found"},
      {{R"({"found":false,"looked_in":[]})"}, CheckOutcome::Kind::NotFound, nullptr},
      {{R"({"found":true,"data_dir":"/z","counts":{"entries":"5"}})"}, CheckOutcome::Kind::Error, nullptr},
      {{R"({"found":true,"data_dir":"/z","counts":{"entries":5,"attachments":2,"notes":0,"collections":0,"group_libraries":0},"fits":false,"free_bytes":10})"},
       CheckOutcome::Kind::Found,
       nullptr},
  };
  for (const auto& c : cases) {
    auto o = zotero_check_read(c.lines);
    EXPECT_EQ(o.kind, c.kind) << (c.lines.empty() ? "" : c.lines[0]);
    if (c.error) {
      ASSERT_TRUE(o.error);
      EXPECT_EQ(o.error->text, c.error);
    }
  }
  // Picks the Found case by its index, 6, so a case inserted before it shifts this line too. That
  // case has `fits` false and is still Found: lack of room is part of the answer, not an error.
  auto f = zotero_check_read(cases[6].lines).found;
  EXPECT_EQ(f.counts.entries, 5u);
  EXPECT_FALSE(f.fits);
  // The whole list is compared, so the order of the arguments counts too. With no data folder
  // given, the library's is the one path in it.
  EXPECT_EQ(
      zotero_check_args("/lib", std::nullopt),
      (std::vector<std::string>{"import", "zotero", "--detect", "--into", "/lib", "--progress", "ndjson"}));
  EXPECT_EQ(migrate_run_args("/z", "/lib", fs::path("/links")),
            (std::vector<std::string>{"import", "zotero", "/z", "/lib", "--progress", "ndjson",
                                      "--linked-base", "/links"}));
  // No result line is a failure, and so is a line that carries a count but not the rest; neither
  // becomes a report filled with zeros.
  EXPECT_FALSE(migrate_report_read({}).ok());
  EXPECT_FALSE(migrate_report_read({R"({"created":1})"}).ok());
}

// A Zotero data folder made by the fixture script: checked, moved in, and
// the batch undone, all through the real program.
TEST(ZoteroEndToEnd, CheckMigrateAndUndo) {
  varo::testing::VaroEnv env;
  varo_desktop::testing::ScopedEnv scoped(env.env);
  auto program = varo::testing::varo_program();
  fs::path data = env.dir() / "zotero", lib = env.dir() / "lib";
  fs::create_directories(lib / "docs");
  auto made = varo::testing::run_process(
      {platform::find_program("python3").value_or("python3"),
       (varo::testing::source_dir() / "testing/zotero/make_zotero_db.py").string(), data.string()},
      env.env);
  // The later steps all rest on the fixture, so a failed script ends the test here and shows its
  // error output.
  ASSERT_EQ(made.exit_code, 0) << made.err;

  CountsSlot slot;
  auto check = zotero_check_work(lib, data, cli::new_token(), slot, program);
  ASSERT_EQ(check.kind, CheckOutcome::Kind::Found)
      << (check.error ? cli::run_error_detail(*check.error) : "");
  EXPECT_TRUE(slot.done.load());
  EXPECT_EQ(check.found.counts.entries, 5u);
  EXPECT_EQ(check.found.already_imported, 0u);
  EXPECT_TRUE(check.found.fits);
  // The early counts line agrees with the result.
  auto early = slot.take();
  ASSERT_TRUE(early);
  EXPECT_EQ(*early, check.found.counts);
  EXPECT_FALSE(slot.take()) << "taken once";

  MigrateProgress progress;
  auto report = migrate_run_work(data, lib, std::nullopt, cli::new_token(), progress, program);
  ASSERT_TRUE(report.ok()) << cli::run_error_detail(report.error());
  // The same five entries the check counted: none were in the library before, so each one is
  // created.
  EXPECT_EQ(report.value().created, 5u);
  EXPECT_FALSE(report.value().batch.empty());
  EXPECT_FALSE(progress.stage.empty());
  EXPECT_EQ(progress.done, progress.total);
  // A second check counts what is already in.
  CountsSlot again;
  // The five entries are now recognised, where the first check on the same folder found 0.
  EXPECT_EQ(zotero_check_work(lib, data, cli::new_token(), again, program).found.already_imported, 5u);

  auto batches = undo_list(lib, program);
  ASSERT_TRUE(batches.ok());
  // Asserted, not just expected, because the next line reads element 0.
  ASSERT_EQ(batches.value().size(), 1u);
  EXPECT_EQ(batches.value()[0].batch, report.value().batch);
  // The inventory first: nothing moves yet.
  auto inventory = undo_run(lib, report.value().batch, false, cli::new_token(), program);
  ASSERT_TRUE(inventory.ok()) << cli::run_error_detail(inventory.error());
  EXPECT_NE(inventory.value().find("\"dry_run\":true"), std::string::npos) << inventory.value();
  // Asks the list again, because the dry run's own answer would not show that the batch was left
  // untouched.
  EXPECT_EQ(undo_list(lib, program).value()[0].undone, 0u);
  auto undone = undo_run(lib, report.value().batch, true, cli::new_token(), program);
  ASSERT_TRUE(undone.ok()) << cli::run_error_detail(undone.error());
  auto listed = undo_list(lib, program);
  ASSERT_TRUE(listed.ok());
  EXPECT_EQ(listed.value()[0].undone, listed.value()[0].created) << "every entry of the batch is undone";
  // A folder without Zotero is no error.
  fs::create_directories(env.dir() / "empty");
  CountsSlot none;
  auto missing = zotero_check_work(lib, env.dir() / "empty", cli::new_token(), none, program);
  EXPECT_NE(missing.kind, CheckOutcome::Kind::Found);
}

}  // namespace
}  // namespace varo_desktop::upkeep
