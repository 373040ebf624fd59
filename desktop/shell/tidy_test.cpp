// Tidying with the real program on a library that holds a material in the
// layout of an older version.
#include "desktop/shell/tidy.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>

#include "desktop/cli/run_error.h"
#include "desktop/shell/test_library.h"
#include "libs/platform/files.h"

namespace fs = std::filesystem;

namespace varo_desktop::shell {
namespace {

TEST(ShellTidy, AnOldDayFolderIsFiledByYearAndMonth) {
  testing::TestLibrary t;
  ASSERT_TRUE(t.ready());
  testing::ScopedEnv env(t.env.env);
  auto program = varo::testing::varo_program();
  // Checked before the old folder exists, so that the later `needed` can come from nothing but
  // that folder.
  auto clean = tidy_check(t.lib.string(), cli::new_token(), program);
  ASSERT_TRUE(clean.ok()) << cli::run_error_detail(clean.error());
  EXPECT_FALSE(clean.value().needed);

  // A day folder directly under docs is the old layout. In the current one it lies below its year
  // and month, as in docs/2025/2025-03/2025-03-04.
  fs::create_directories(t.lib / "docs/2025-03-04/old");
  std::ofstream(t.lib / "docs/2025-03-04/old/old.md") << "# 旧笔记\n\n旧的。\n";
  auto check = tidy_check(t.lib.string(), cli::new_token(), program);
  ASSERT_TRUE(check.ok());
  EXPECT_TRUE(check.value().needed);
  EXPECT_FALSE(check.value().unfinished);
  auto plan = tidy_dry_run(t.lib.string(), cli::new_token(), program);
  ASSERT_TRUE(plan.ok()) << cli::run_error_detail(plan.error());
  EXPECT_EQ(plan.value().days, 1u);
  // The plan has to leave the disk alone, and the real run below also relies on finding the folder
  // still in its old place.
  EXPECT_TRUE(fs::exists(t.lib / "docs/2025-03-04/old/old.md")) << "a dry run moves nothing";

  // Shared with the run, which stores its progress in it while it works. After a complete run it
  // is expected to hold 5.
  auto step = std::make_shared<std::atomic<uint32_t>>(0);
  auto out = tidy_run(t.lib.string(), cli::new_token(), step, program);
  ASSERT_TRUE(out.report.ok()) << cli::run_error_detail(out.report.error());
  EXPECT_EQ(out.report.value().days, 1u);
  ASSERT_TRUE(out.moves.ok());
  // One move for the whole day folder, not one for each file in it. That is why following a move
  // means replacing the leading folders of a path.
  ASSERT_EQ(out.moves.value().size(), 1u);
  EXPECT_EQ(out.moves.value()[0].to, t.lib / "docs/2025/2025-03/2025-03-04");
  EXPECT_EQ(step->load(), 5u);
  EXPECT_FALSE(out.check) << "no follow-up check after a tidy that finished";
  EXPECT_TRUE(fs::exists(t.lib / "docs/2025/2025-03/2025-03-04/old/old.md"));
  EXPECT_TRUE(out.progress_seen);
  EXPECT_EQ(tidy_outcome_text(out, false), "整理好了。");
  EXPECT_FALSE(tidy_outcome_diagnostic(out));
}

TEST(ShellTidy, AFailedTidyAsksWhatWasDoneAndWhetherItIsStillNeeded) {
  testing::TestLibrary t;
  ASSERT_TRUE(t.ready());
  testing::ScopedEnv env(t.env.env);
  auto step = std::make_shared<std::atomic<uint32_t>>(0);
  // The library path names a folder that was not created, so the run fails before a step line
  // arrives and progress_seen stays false.
  auto out = tidy_run((t.env.dir() / "gone").string(), cli::new_token(), step, varo::testing::varo_program());
  EXPECT_FALSE(out.report.ok());
  EXPECT_FALSE(out.progress_seen);
  auto line = tidy_outcome_diagnostic(out);
  ASSERT_TRUE(line);
  // Just the start is compared, because the rest carries the details of the error.
  EXPECT_EQ(line->rfind("整理没给出报告：", 0), 0u) << *line;
}

TEST(ShellTidy, TheOutcomeTextFollowsTheReportOrWhatTheLibrarySaysAfterwards) {
  using Check = std::optional<TidyCheck>;
  // The two errors differ in their code: `move_busy` selects the text about other work on a
  // library, whatever the check says. The `io` error leaves the choice to the check, the progress
  // and the stop request.
  const auto failed = cli::RunError::exit(1, "io", "磁盘满了");
  const auto busy = cli::RunError::exit(1, "move_busy", "");
  TidyReport left;
  // With /home/lin as home, the first place is shown as 库/docs/甲. The second lies outside it and
  // keeps its full path.
  left.untouched = {{"/home/lin/库/docs/甲", "被别的程序占着"}, {"/srv/乙", "没有权限"}};
  struct Case {
    const char* name;
    cli::Result<TidyReport> report;
    Check check;
    bool progress, stopped;
    std::string want;
  };
  const std::string unfinished_prefix = "整理尚未完成：";
  // The rows fix which fact wins. A failed report still reads as done when the check finds nothing
  // needed and nothing unfinished, even after a stop request. "never started" and "half way" have
  // the same error and check; only the progress seen tells them apart.
  const Case cases[] = {
      {"all done", TidyReport{}, std::nullopt, true, false, "整理好了。"},
      {"two left", left, std::nullopt, true, false,
       "大部分整理好了，有 2 "
       "处先没动：\n库/docs/甲：被别的程序占着\n/srv/乙：没有权限\n处理好后再点一次「整理…」。"},
      {"another tidy or move", busy, TidyCheck{true, false, {}}, true, true, kTidyBusyElsewhere},
      {"failed but nothing left", failed, TidyCheck{false, false, {}}, true, true, "整理好了。"},
      {"stopped", failed, TidyCheck{true, true, {}}, true, true, "停下了，再点一次「整理…」接着做。"},
      {"never started", failed, TidyCheck{true, false, {}}, false, false, kTidyNotStarted},
      {"half way", failed, TidyCheck{true, false, {}}, true, false,
       "还有没整理好的，再点一次「整理…」接着整理。"},
  };
  for (const auto& c : cases) {
    TidyOutcome o;
    o.report = c.report;
    o.check = c.check;
    o.progress_seen = c.progress;
    EXPECT_EQ(tidy_outcome_text(o, c.stopped, std::filesystem::path("/home/lin")), c.want) << c.name;
  }
  // Unfinished, or nothing known afterwards: the reason, and how to go on.
  for (const Check& after : {Check{}, Check{TidyCheck{false, true, {}}}, Check{TidyCheck{true, true, {}}}}) {
    TidyOutcome o;
    o.report = failed;
    o.check = after;
    auto text = tidy_outcome_text(o, false);
    EXPECT_EQ(text.rfind(unfinished_prefix, 0), 0u) << text;
    // The error's reason stands between the prefix and this ending, so the two are looked for
    // separately.
    EXPECT_NE(text.find("。完成前无法导入新内容，再点一次「整理…」继续。"), std::string::npos) << text;
  }
  EXPECT_EQ(tidy_plan_failure_text(busy), kTidyBusyElsewhere);
  EXPECT_EQ(tidy_plan_failure_text(failed), kTidyNotStarted);
  EXPECT_EQ(tidy_plan_failure_diagnostic(failed).rfind("整理只看没成：", 0), 0u);
}

TEST(ShellTidy, ReadersRefusalsAndArguments) {
  // The mode goes after the library path and before --json; without a mode nothing takes its
  // place.
  EXPECT_EQ(tidy_args("/l", "--check"),
            (std::vector<std::string>{"library", "tidy", "/l", "--check", "--json"}));
  EXPECT_EQ(tidy_args("/l"), (std::vector<std::string>{"library", "tidy", "/l", "--json"}));
  // The answer's `stopped` is read into left_alone. Members the plan has no field for, such as
  // `moves` and `dry_run`, do no harm.
  auto p = tidy_plan_read(R"({"days":2,"originals":3,"stopped":1,"moves":0,"type":"result","dry_run":true})");
  EXPECT_EQ(p.days, 2u);
  EXPECT_EQ(p.originals, 3u);
  EXPECT_EQ(p.left_alone, 1u);
  EXPECT_THROW(tidy_plan_read(R"({"days":2,"type":"plan"})"), records::ReadError);
  // The counts are unsigned, so a negative number has to be refused; converted as it is, -1 would
  // become a huge count of days.
  EXPECT_THROW(tidy_plan_read(R"({"days":-1,"originals":0,"stopped":0,"type":"result"})"),
               records::ReadError);
  // `unfinished` may not be left out: a missing member is an error and does not stand for false.
  EXPECT_THROW(tidy_check_read(R"({"needed":true})"), records::ReadError);
  // Each row also sets the flags ranked below the one it tests, so the table fixes the order: work
  // in flight first, then the open batch, then unsaved changes.
  struct Case {
    TidyInputs in;
    std::optional<std::string> text;
  } cases[] = {{{true, true, true}, "还有任务在跑，跑完再整理。"},
               {{false, true, true}, "素材页的云端加工还没确认或还在做，先确认、停下或收起再来。"},
               {{false, false, true}, "有改动还没存，存好再整理。"},
               {{false, false, false}, std::nullopt}};
  for (const auto& c : cases) EXPECT_EQ(tidy_refusal(c.in), c.text);
}

TEST(ShellTidy, TheNoticeComesOncePerLibrary) {
  auto check = tidy_check_read(R"({"needed":true,"unfinished":false,"library_id":"lib-1","stopped":[]})");
  EXPECT_EQ(check.library_id, "lib-1");
  // A null id reads as no id, while a value of another type, like the number below, is an error.
  EXPECT_FALSE(tidy_check_read(R"({"needed":true,"unfinished":false,"library_id":null})").library_id);
  EXPECT_THROW(tidy_check_read(R"({"needed":true,"unfinished":false,"library_id":3})"), records::ReadError);

  platform::TempDir tmp;
  const fs::path& root = tmp.path();
  TidyNotice n;
  tidy_notice_checked(n, check);
  // Without a data root the marker cannot be looked for. The answer is no for now, but the
  // question stays open, so the next call with a root can still say yes.
  EXPECT_FALSE(tidy_notice_may_show(n, std::nullopt)) << "no data root yet: not decided";
  EXPECT_TRUE(tidy_notice_may_show(n, root));
  tidy_notice_drawn(n, root);
  EXPECT_TRUE(fs::exists(root / "desktop/tidy/notified-lib-1"));
  // The marker now exists, but this notice remembers that it was drawn itself. Going by the marker
  // alone would make it vanish right after its first drawing.
  EXPECT_TRUE(tidy_notice_may_show(n, root)) << "still shown in the run that drew it";
  tidy_notice_checked(n, check);
  EXPECT_TRUE(tidy_notice_may_show(n, root)) << "a new check of the same library keeps it";

  // The next start finds the marker.
  TidyNotice later;
  // A fresh TidyNotice has no memory of the drawing, so the marker on disk decides.
  tidy_notice_checked(later, check);
  EXPECT_FALSE(tidy_notice_may_show(later, root));

  // In turn: nothing to tidy, a tidy left unfinished, no id, an id with an underscore, and an
  // empty id. None of them may show the notice.
  struct Case {
    const char* answer;
  } never[] = {
      {R"({"needed":false,"unfinished":false,"library_id":"lib-2"})"},
      {R"({"needed":true,"unfinished":true,"library_id":"lib-2"})"},
      {R"({"needed":true,"unfinished":false})"},
      {R"({"needed":true,"unfinished":false,"library_id":"lib_2"})"},
      {R"({"needed":true,"unfinished":false,"library_id":""})"},
  };
  for (const auto& c : never) {
    TidyNotice x;
    tidy_notice_checked(x, tidy_check_read(c.answer));
    EXPECT_FALSE(tidy_notice_may_show(x, root)) << c.answer;
    // Drawing is reported although showing was refused, to prove that no marker is written in that
    // case.
    tidy_notice_drawn(x, root);
  }
  EXPECT_FALSE(fs::exists(root / "desktop/tidy/notified-lib-2"));
  // Counting the entries also catches a marker written under an unexpected name. The one left is
  // that of lib-1.
  EXPECT_EQ(std::distance(fs::directory_iterator(root / "desktop/tidy"), fs::directory_iterator()), 1);
}

}  // namespace
}  // namespace varo_desktop::shell
