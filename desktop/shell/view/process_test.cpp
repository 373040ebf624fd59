/*
 * Checks the processing runs from their paths and arguments up to real launches of the program.
 * The first tests use made-up paths and need no files, since naming, notices, generations and
 * batch planning work on values alone. The last one writes materials into a test environment and
 * follows process_job through success, refusal, nothing to do and failure, with a shared log that
 * shows which of them reported a diagnostic.
 */
#include "desktop/shell/view/process.h"

#include <gtest/gtest.h>

#include <fstream>

#include "desktop/shell/test_library.h"
#include "testing/run_varo.h"

namespace varo_desktop::shell::view {
namespace {
namespace fs = std::filesystem;

DocRef material_row(const std::string& p, bool body = true, bool converting = false) {
  DocRef r;
  r.path = p;
  // The title equals the path, so the batch tests can recognize a row by either.
  r.title = p;
  if (body) r.body = p;
  r.converting = converting;
  return r;
}

// Kinds 0, 3 and 255 cover the three forms of the name: no style, a style word, and the
// conversion's own tag.
TEST(ProcessRun, ProductPathsAndArguments) {
  EXPECT_EQ(process_output_path("/l/docs/a/报告.md", 0), fs::path("/l/docs/a/报告_lint.md"));
  EXPECT_EQ(process_output_path("/l/docs/a/报告.md", 3), fs::path("/l/docs/a/报告_lint-book.md"));
  EXPECT_EQ(process_output_path("/l/docs/a/报告.md", kProcessT2s), fs::path("/l/docs/a/报告_t2s.md"));
  EXPECT_EQ(process_args(5, "/l/a.md"), (std::vector<std::string>{"tools", "lint", "/l/a.md", "--style",
                                                                  "paper", "--keep-existing", "--json"}));
  EXPECT_EQ(process_args(kProcessT2s, "/l/a.md"),
            (std::vector<std::string>{"tools", "t2s", "/l/a.md", "--keep-existing", "--json"}));
}

TEST(ProcessRun, NoticeByOutcome) {
  struct Case {
    uint8_t kind;
    ProcessOutcome o;
    bool shown;
    const char* text;
    bool action;
  } cases[] = {
      {1, {fs::path("/a_lint-blog.md"), std::nullopt}, false, "已按「博客」优化好", true},
      {1, {fs::path("/a_lint-blog.md"), std::nullopt}, true, "已按「博客」优化好", false},
      {kProcessT2s, {fs::path("/a_t2s.md"), std::nullopt}, false, "已转成简体", true},
      {0, {}, false, "原稿已经很规整，不用改。", false},
      {kProcessT2s, {}, false, "这份里没有繁体字，不用转。", false},
      {kProcessT2s, {std::nullopt, "坏了"}, false, "转简体没做成：坏了", false},
      {4, {std::nullopt, "坏了"}, false, "版式优化没做成：坏了", false},
  };
  // The two 博客 cases differ only in `shown`: the text stays the same and the action goes away once
  // the page shows the product.
  for (const auto& c : cases) {
    auto n = process_notice(c.kind, c.o, c.shown);
    EXPECT_EQ(n.text, c.text);
    EXPECT_EQ(n.view_action, c.action) << c.text;
  }
}

// A late answer of an older run of the same material changes nothing; a
// material runs once at a time.
TEST(ProcessRun, RunsKeepTheirGeneration) {
  ProcessRuns runs;
  auto g1 = runs.start("/l/a.md", 0);
  ASSERT_TRUE(g1);
  // The dot segment normalizes away, so this is the material already running, and the different
  // kind does not let it through.
  EXPECT_FALSE(runs.start("/l/./a.md", 3));
  EXPECT_TRUE(runs.running("/l/a.md"));
  auto g2 = runs.start("/l/b.md", kProcessT2s);
  EXPECT_EQ(runs.running_count(), 2u);
  const auto* done = runs.settle("/l/a.md", *g1, {fs::path("/l/a_lint.md"), std::nullopt});
  ASSERT_TRUE(done);
  EXPECT_EQ(done->status, ProcessRun::Status::Done);
  // Settled, the material may start again; its entry now carries g3 and no longer answers to g1.
  auto g3 = runs.start("/l/a.md", 1);
  ASSERT_TRUE(g3);
  EXPECT_FALSE(runs.settle("/l/a.md", *g1, {}));  // the older run's second answer
  EXPECT_EQ(runs.find("/l/a.md")->status, ProcessRun::Status::Running);
  // An outcome with neither product nor message means there was nothing to do, which is not a
  // failure.
  EXPECT_EQ(runs.settle("/l/a.md", *g3, {})->status, ProcessRun::Status::Unchanged);
  EXPECT_EQ(runs.settle("/l/b.md", *g2, {std::nullopt, "x"})->status, ProcessRun::Status::Failed);
  EXPECT_EQ(runs.running_count(), 0u);
}

TEST(ProcessBatch, PlanSkipsBusyMaterialsAndWaitsForTidying) {
  PickState s;
  s.kind = 0;
  for (const char* p : {"甲", "乙", "丙", "丁", "戊"}) s.picked.push_back(material_row(p));
  // Everything but 丙 is busy, so four are skipped. The notice names the first three and then gives
  // the count of all four, 等 4 份.
  auto plan = process_batch_plan(s, false, [](const DocRef& r) { return r.title != "丙"; });
  ASSERT_TRUE(plan);
  ASSERT_EQ(plan->start.size(), 1u);
  EXPECT_EQ(plan->start[0].title, "丙");
  EXPECT_EQ(plan->notice, "《甲》《乙》《丁》等 4 份正在做别的加工，这次没做；做完再勾选它们");
  EXPECT_TRUE(plan->leave_pick);

  plan = process_batch_plan(s, false, {});
  EXPECT_EQ(plan->start.size(), 5u);
  EXPECT_FALSE(plan->notice);

  // While the library is being tidied nothing starts and the pick is kept, so the user can try
  // again with the same rows.
  plan = process_batch_plan(s, true, {});
  EXPECT_TRUE(plan->start.empty());
  EXPECT_EQ(plan->notice, "库正在整理，整理完再试。");
  EXPECT_FALSE(plan->leave_pick);

  // One unsuitable row among six is enough to give no plan at all, though the other five could
  // start.
  s.picked.push_back(material_row("己", true, true));  // still converting
  EXPECT_FALSE(process_batch_plan(s, false, {}));
  s.picked.back() = material_row("己", false);  // no body
  EXPECT_FALSE(process_batch_plan(s, false, {}));
}

// The real program: a copy is written beside the body, a second run finds
// it there and does not run, and a text with nothing to do writes nothing.
TEST(ProcessRun, RealRunsWriteBesideTheBody) {
  varo::testing::VaroEnv env;
  testing::ScopedEnv scoped(env.env);
  auto messy = env.write("docs/笔记.md", "# 标题\n\n中文English混排，数字123也在里面。\n");
  auto trad = env.write("docs/繁體.md", "# 軟體\n\n這是繁體中文的說明。\n");
  auto plain = env.write("docs/简体.md", "# 简体\n\n这里全是简体字。\n");
  const auto program = varo::testing::varo_program();
  std::vector<std::string> logged;
  auto log = [&](const std::string& l) { logged.push_back(l); };

  auto o = process_job(messy, 0, program, log);
  ASSERT_TRUE(o.product) << o.message.value_or("");
  EXPECT_EQ(*o.product, process_output_path(messy, 0));
  std::ifstream in(*o.product);
  std::string text((std::istreambuf_iterator<char>(in)), {});
  // The spaces around "English" are not in the source text, so finding them shows that the copy
  // was really processed and not just duplicated.
  EXPECT_NE(text.find("中文 English 混排"), std::string::npos) << text;

  // The copy from the first run is still there, so process_job returns before launching and
  // without logging.
  auto again = process_job(messy, 0, program, log);
  EXPECT_FALSE(again.product);
  EXPECT_EQ(again.message, "已有一份「笔记_lint.md」，先把它改名或移到回收站再试");

  auto t = process_job(trad, kProcessT2s, program, log);
  ASSERT_TRUE(t.product) << t.message.value_or("");
  std::ifstream tin(*t.product);
  std::string ttext((std::istreambuf_iterator<char>(tin)), {});
  EXPECT_NE(ttext.find("软件"), std::string::npos) << ttext;

  auto none = process_job(plain, kProcessT2s, program, log);
  EXPECT_FALSE(none.product);
  // The streamed value is evaluated only when the expectation fails, which is just when there is a
  // message to read.
  EXPECT_FALSE(none.message) << *none.message;
  EXPECT_FALSE(fs::exists(process_output_path(plain, kProcessT2s)));

  // The body does not exist and neither does its copy, so the early check passes and the failure
  // has to come from the program.
  auto missing = process_job(env.work() / "docs/没有.md", 0, program, log);
  EXPECT_TRUE(missing.message);
  EXPECT_FALSE(logged.empty());
  // rfind with position 0 can match only at the start, so this tests for a prefix.
  EXPECT_EQ(logged.back().rfind("版式优化没做成：", 0), 0u) << logged.back();
  // One line over five jobs: neither the refused second run nor the conversion with nothing to do
  // counts as a failure worth logging.
  EXPECT_EQ(logged.size(), 1u);
}

}  // namespace
}  // namespace varo_desktop::shell::view
