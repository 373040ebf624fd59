/*
 * Drives the state through starts and applies with canned answers, then sends the job to a real
 * varo program. The canned tests launch no process: they take a generation from a start and hand
 * it to an apply by hand, which lets them deliver answers late or out of order. The last test
 * checks that a written choice is what a later read reports.
 */
#include "desktop/shell/settings/originals.h"

#include <gtest/gtest.h>

#include "desktop/shell/test_library.h"
#include "testing/run_varo.h"

namespace varo_desktop::shell::settings {
namespace {

cli::Result<cli::OriginalMode> originals_copy_answer() { return cli::OriginalMode::Copy; }
cli::Result<cli::OriginalMode> originals_reference_answer() { return cli::OriginalMode::Reference; }
// An answer that carries an error, for the branches where ok() is false.
cli::Result<cli::OriginalMode> originals_failed_answer() {
  return cli::RunError::shape("原件设置读不懂：None");
}

TEST(Originals, StartsRefuseWhatWouldChangeNothing) {
  Originals o;
  EXPECT_FALSE(keep_originals_switch(o, true));  // not read yet
  auto g = originals_read_start(o);
  ASSERT_TRUE(g);
  // The empty braces make an empty log function; the apply functions test it before calling, so no
  // logger is needed.
  originals_read_apply(o, *g, originals_reference_answer(), {});
  EXPECT_EQ(o.copy, 0);
  EXPECT_FALSE(keep_originals_switch(o, false));  // already so
  auto s = keep_originals_switch(o, true);
  ASSERT_TRUE(s);
  EXPECT_TRUE(o.saving);
  EXPECT_FALSE(keep_originals_switch(o, false));  // one change at a time
  EXPECT_FALSE(originals_read_start(o));          // the change reports the value
  EXPECT_EQ(originals_set_args(true), (std::vector<std::string>{"config", "original", "copy", "--json"}));
  EXPECT_EQ(originals_set_args(false),
            (std::vector<std::string>{"config", "original", "reference", "--json"}));
}

TEST(Originals, AnswersOfTheirGenerationAndTheNotices) {
  std::vector<std::string> logged;
  auto log = [&](const std::string& l) { logged.push_back(l); };
  Originals o;
  // A failed first read says so; a later failed read keeps what was read.
  auto g1 = *originals_read_start(o);
  originals_read_apply(o, g1, originals_failed_answer(), log);
  EXPECT_EQ(o.notice, "暂时读不到这项设置，稍后再试");
  ASSERT_EQ(logged.size(), 1u);
  // rfind with position 0 can match only at the start, so this checks the prefix and leaves the
  // error detail after it free.
  EXPECT_EQ(logged[0].rfind("没问到保存原件的设置：", 0), 0u) << logged[0];
  auto row = originals_row(o);
  ASSERT_TRUE(row);
  EXPECT_FALSE(row->control);
  EXPECT_EQ(row->hint, "暂时读不到这项设置，稍后再试");

  // Two reads may be in flight, since a read does not set saving. These get generations 2 and 3;
  // answering 3 first makes 2 stale, so its Reference must not replace the Copy.
  auto g2 = *originals_read_start(o);
  auto g3 = *originals_read_start(o);
  originals_read_apply(o, g3, originals_copy_answer(), log);
  originals_read_apply(o, g2, originals_reference_answer(), log);  // overtaken: dropped
  EXPECT_EQ(o.copy, 1);
  EXPECT_FALSE(o.notice);
  auto g4 = *originals_read_start(o);
  originals_read_apply(o, g4, originals_failed_answer(), log);
  EXPECT_EQ(o.copy, 1);
  EXPECT_FALSE(o.notice);

  // A failed change keeps the old value and asks to try again.
  auto s = *keep_originals_switch(o, false);
  // The pending row still shows the old value, because only an answer changes copy.
  EXPECT_TRUE(originals_row(o)->pending);
  originals_set_apply(o, s, originals_failed_answer(), log);
  EXPECT_EQ(o.copy, 1);
  EXPECT_FALSE(o.saving);
  EXPECT_EQ(o.notice, "没改成，再试一次。");
  EXPECT_EQ(logged.back().rfind("保存原件没改成：", 0), 0u);
  row = originals_row(o);
  EXPECT_TRUE(row->control && row->on);
  EXPECT_EQ(row->hint, "");
  EXPECT_EQ(row->message, "没改成，再试一次。");
  // varo answering with the value it kept: the switch shows that.
  s = *keep_originals_switch(o, false);
  // A successful answer also clears the notice left by the failed change above.
  originals_set_apply(o, s, originals_copy_answer(), log);
  EXPECT_EQ(o.copy, 1);
  s = *keep_originals_switch(o, false);
  originals_set_apply(o, s, originals_reference_answer(), log);
  row = originals_row(o);
  EXPECT_FALSE(row->on);
  EXPECT_EQ(row->hint, "关掉后，网页下线或文件挪走就找不回原件");
  EXPECT_FALSE(row->message);
  EXPECT_FALSE(originals_row(Originals{}));  // unread, nothing to say
}

TEST(Originals, RealProgramKeepsTheChoice) {
  varo::testing::VaroEnv env;
  // The scoped environment has to be in place before the first job, so that the launched program
  // runs with the test's own settings.
  testing::ScopedEnv scoped(env.env);
  const auto program = varo::testing::varo_program();
  auto first = originals_job(std::nullopt, program);
  ASSERT_TRUE(first.ok()) << cli::run_error_detail(first.error());
  EXPECT_EQ(first.value(), cli::OriginalMode::Copy);
  auto set = originals_job(false, program);
  ASSERT_TRUE(set.ok()) << cli::run_error_detail(set.error());
  EXPECT_EQ(set.value(), cli::OriginalMode::Reference);
  // A separate run without a value shows that the choice outlived the process that wrote it.
  auto again = originals_job(std::nullopt, program);
  ASSERT_TRUE(again.ok());
  EXPECT_EQ(again.value(), cli::OriginalMode::Reference);
}

}  // namespace
}  // namespace varo_desktop::shell::settings
