/*
 * Checks the confirmed cloud operations twice: first as plain state changes on BackupOps and
 * BackupState, with run ends and answers made up by the test, then against the real program and a
 * cloud process. The state tests need no process, because the functions that run varo are separate
 * from those that apply its answer. The end-to-end test calls both halves in the order the window
 * would: open, confirm, execute, apply, close.
 */
#include "desktop/upkeep/backup_ops.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "desktop/shell/test_library.h"
#include "testing/run_varo.h"

namespace varo_desktop::upkeep {
namespace {

namespace fs = std::filesystem;
using K = BackupAsk::Kind;

// One BackupOps and one BackupState go through the whole test, so each step starts from what the
// step before left behind.
TEST(BackupOps, ConfirmationsAndTheirGuards) {
  BackupOps o;
  BackupState s;
  s.message = "没备份上";
  ASSERT_TRUE(backup_ask_open(o, s, {K::Delete, {}}));
  EXPECT_FALSE(s.message) << "opening a confirmation clears the last message";
  EXPECT_FALSE(backup_ask_open(o, s, {K::TurnOn, {}})) << "one confirmation at a time";
  EXPECT_EQ(backup_ask_confirm(o, s), Confirmed::Delete);
  EXPECT_EQ(backup_ask_confirm(o, s), Confirmed::None) << "a second OK during the delete starts nothing";
  backup_ask_cancel(o);
  EXPECT_TRUE(o.ask) << "cancel is ignored while deleting";
  // An AutoFailure converts to a failed Result and a plain string to a successful one, so both
  // outcomes of a delete can be fed in without running varo.
  backup_delete_apply(o, s, AutoFailure{"backup.offline"});
  EXPECT_EQ(o.ask_error, "连不上云端，没删成");
  EXPECT_TRUE(o.ask);
  EXPECT_EQ(backup_delete_failure_text(std::nullopt), "这次没确认删成，过一会儿再看云端的备份还在不在");
  EXPECT_EQ(backup_delete_failure_text("backup.no_login"), "先登录再删除");
  // The failure left the question open, so this confirm starts the delete again without a new
  // backup_ask_open.
  backup_ask_confirm(o, s);
  backup_delete_apply(o, s, std::string("{}"));
  EXPECT_FALSE(o.ask);
  EXPECT_EQ(s.note, "云端的备份删掉了，这台电脑上的库一个字节都没动");

  // A restore waits for a backup run in flight.
  backup_ask_open(o, s, {K::Restore, "/new/place"});
  // Sets run_token in the state, which is what the restore confirmation looks at. The refusal
  // keeps the question, so it can be confirmed after backup_run_finish has emptied the token.
  auto run = backup_run_start(s, true, true);
  EXPECT_EQ(backup_ask_confirm(o, s), Confirmed::None);
  EXPECT_EQ(o.ask_error, "这台电脑上正有一趟备份，等它做完再取回");
  backup_run_finish(s, {BackupRunEnd::Kind::Done, {}}, true);
  EXPECT_EQ(backup_ask_confirm(o, s), Confirmed::Restore);
  ASSERT_TRUE(o.restore);
  EXPECT_TRUE(o.restore->live);
  EXPECT_EQ(o.restore->folder, "/new/place");
  EXPECT_FALSE(backup_ask_open(o, s, {K::TurnOff, {}})) << "no confirmation while a restore is shown";
  EXPECT_FALSE(restore_close(o)) << "a running restore cannot be closed";
  // Progress: a total of 0 is none; done over total shows total of total.
  {
    std::lock_guard lock(o.restore->cells->mu);
    o.restore->cells->progress = std::make_pair(uint64_t{9}, uint64_t{9});
  }
  // The first call copies 9 of 9 from the slots into the run; the second finds the same pair there
  // and reports no change.
  EXPECT_TRUE(restore_progress_apply(o));
  EXPECT_FALSE(restore_progress_apply(o));
  // Stopped by the user: Halted whatever varo's code says.
  EXPECT_TRUE(restore_stop(o));
  EXPECT_FALSE(restore_stop(o));
  restore_apply(o, o.restore->generation, {RestoreEnd::Kind::FailedWithCode, "backup.restore_incomplete"});
  EXPECT_EQ(o.restore->outcome, RestoreRun::Outcome::Halted);
  EXPECT_TRUE(restore_close(o));
  EXPECT_FALSE(o.restore);
  (void)run;

  struct FaultCase {
    std::optional<std::string> code;
    const char* text;
  } faults[] = {{"backup.nothing", "云端还没有你的备份"},
                {"backup.busy", "这台电脑上正有一趟备份，等它做完再取回"},
                {"backup.target_exists", "放取回内容的文件夹已经存在，换一个名字再取回"},
                {"backup.offline", "连不上云端"},
                {"deferred", "没备份上"},
                {std::nullopt, "没备份上"}};
  // The table covers each way to a text: wording made for a restore, backup.offline passed on to
  // backup_code_message, deferred caught as a word of backup runs, and no code at all.
  for (const auto& f : faults) EXPECT_EQ(restore_fault_text(f.code), f.text) << f.code.value_or("none");
}

// Backs up through the stand-in, restores into a new folder, refuses the
// same folder twice, then deletes the cloud backup.
TEST(BackupOps, TheAutomaticSwitchActsOnlyOnAKnownOtherState) {
  using Auto = BackupStatus::Auto;
  struct Case {
    const char* name;
    std::optional<Auto> status;  // none: not read yet
    bool toggling, deleting, wanted, acts;
  } cases[] = {
      {"on asked while off", Auto::Off, false, false, true, true},
      {"off asked while on", Auto::On, false, false, false, true},
      {"on asked while already on", Auto::On, false, false, true, false},
      {"off asked while already off", Auto::Off, false, false, false, false},
      {"status not read", std::nullopt, false, false, true, false},
      {"state unknown", Auto::Unknown, false, false, true, false},
      {"a switch already running", Auto::Off, true, false, true, false},
      {"a delete running", Auto::Off, false, true, true, false},
  };
  for (const auto& c : cases) {
    BackupOps o;
    o.delete_running = c.deleting;
    BackupState s;
    // Without a status in the case, s.status stays empty, which differs from a status that was
    // read and says Unknown.
    if (c.status) {
      s.status = BackupStatus{};
      s.status->auto_backup = *c.status;
    }
    s.auto_toggle_running = c.toggling;
    EXPECT_EQ(auto_backup_switch(o, s, c.wanted), c.acts) << c.name;
  }
}

TEST(BackupOpsEndToEnd, RestoreIntoANewFolderThenDelete) {
  varo::testing::VaroEnv env;
  varo_desktop::testing::CloudProcess cloud(env.dir());
  ASSERT_FALSE(cloud.url.empty());
  fs::path lib = env.dir() / "lib";
  cloud.sign_in(env, lib);
  auto note = env.write("a.md", "# 取回的笔记\n\n正文。\n");
  ASSERT_EQ(env.run({"library", "add", lib.string(), note.string(), "--json"}).exit_code, 0);
  varo_desktop::testing::ScopedEnv scoped(env.env);
  auto program = varo::testing::varo_program();
  BackupSlots cells;
  std::string line;
  // A backup has to reach the cloud first, or there would be nothing to restore. The call returns
  // when the run has ended.
  ASSERT_EQ(backup_run_exec(true, cli::new_token(), cells, line, program),
            (BackupRunEnd{BackupRunEnd::Kind::Done, {}}))
      << line;

  BackupOps o;
  BackupState s;
  fs::path into = env.dir() / "取回";
  backup_ask_open(o, s, {K::Restore, into});
  ASSERT_EQ(backup_ask_confirm(o, s), Confirmed::Restore);
  auto end = restore_exec(into, o.restore->token, *o.restore->cells, line, program);
  EXPECT_EQ(end.kind, RestoreEnd::Kind::Ok) << line;
  restore_apply(o, o.restore->generation, end);
  EXPECT_EQ(o.restore->outcome, RestoreRun::Outcome::Succeeded);
  // The whole tree is searched by file name, so the test does not depend on where inside the new
  // folder varo puts the note.
  bool found = false;
  for (const auto& e : fs::recursive_directory_iterator(into))
    if (e.path().filename() == "a.md") found = true;
  EXPECT_TRUE(found) << "the note is in the new folder";
  EXPECT_TRUE(fs::exists(lib / "docs")) << "the library in use is untouched";
  // Needed before the next question: backup_ask_open refuses as long as o.restore is set, even
  // when the run has ended.
  restore_close(o);

  // The same folder again: varo refuses, the page says why.
  backup_ask_open(o, s, {K::Restore, into});
  backup_ask_confirm(o, s);
  // Emptied so that the prefix check below can be met by the second restore's diagnostic alone.
  line.clear();
  end = restore_exec(into, o.restore->token, *o.restore->cells, line, program);
  restore_apply(o, o.restore->generation, end);
  EXPECT_EQ(o.restore->outcome, RestoreRun::Outcome::Faulted);
  EXPECT_EQ(o.restore->fault, "放取回内容的文件夹已经存在，换一个名字再取回") << end.code.value_or("none");
  // rfind with position 0 matches at the very start or not at all, so this is a starts-with test.
  EXPECT_EQ(line.rfind("取回备份没成：", 0), 0u);
  restore_close(o);

  backup_ask_open(o, s, {K::Delete, {}});
  ASSERT_EQ(backup_ask_confirm(o, s), Confirmed::Delete);
  backup_delete_apply(o, s, backup_delete_request(program));
  EXPECT_EQ(s.note, "云端的备份删掉了，这台电脑上的库一个字节都没动") << o.ask_error.value_or("");
  auto status = nlohmann::json::parse(env.run({"backup", "status", "--json"}).out, nullptr, false);
  // The default of -1 keeps a missing member apart from a reported count of 0.
  EXPECT_EQ(status.value("snapshots", -1), 0);
}

}  // namespace
}  // namespace varo_desktop::upkeep
