// Pending records and window state that named a material in the layout
// before a tidy find it again afterwards, with the real program tidying.
#include "desktop/shell/tidy_follow.h"

#include <gtest/gtest.h>

#include <fstream>

#include "desktop/feeder/restore.h"
#include "desktop/shell/test_library.h"
#include "desktop/shell/tidy.h"

namespace fs = std::filesystem;

namespace varo_desktop::shell {
namespace {

// A library holding one material in an old day folder, with a processing
// ticket and an AI result ticket that name it there.
struct OldLayout {
  testing::TestLibrary t;
  // Uses `t`, so `t` has to stay declared above it: members are initialised in the order of their
  // declaration.
  fs::path old_doc = t.lib / "docs/2025-03-04/old/old.md";
  fs::path new_doc = t.lib / "docs/2025/2025-03/2025-03-04/old/old.md";
  OldLayout() {
    fs::create_directories(old_doc.parent_path());
    std::ofstream(old_doc) << "# 旧笔记\n\n旧的。\n";
    // Both records are written while the document still lies in the old folder, so each names a
    // path that the tidy will later take away.
    EXPECT_TRUE(pending::make_pending_record(t.env.root(), t.lib, pending::MakeKind::Cards,
                                             {old_doc.string()}, std::nullopt, pending::desk_key_new(), true,
                                             100));
    pending::AiSave a;
    a.root = t.env.root();
    a.library = t.lib;
    a.p.task = "task-1";
    a.p.kind = "summarize";
    a.p.body = old_doc.string();
    a.p.at = 100;
    // std::get throws if the operation answers with another alternative, so an unexpected answer
    // ends the test instead of passing unnoticed.
    EXPECT_FALSE(std::get<pending::Done>(pending::ticket_op_run(a)).error);
  }
  // Runs the real program and checks on disk that the document changed place. After a failed run
  // it returns an empty list, because value() may not be read from a result that holds an error.
  std::vector<records::MoveLine> tidy() {
    auto out = tidy_run(t.lib.string(), cli::new_token(), std::make_shared<std::atomic<uint32_t>>(0),
                        varo::testing::varo_program());
    EXPECT_TRUE(out.report.ok()) << cli::run_error_detail(out.report.error());
    EXPECT_TRUE(out.moves.ok());
    EXPECT_FALSE(fs::exists(old_doc));
    EXPECT_TRUE(fs::exists(new_doc));
    return out.moves.ok() ? out.moves.value() : std::vector<records::MoveLine>{};
  }
  // Gives an empty string unless there is exactly one record with exactly one document. A lost or
  // doubled record therefore fails the path comparisons in the tests instead of being overlooked.
  std::string make_doc() const {
    auto list = pending::pending_read(t.env.root(), t.lib);
    return list.size() == 1 && list[0].docs.size() == 1 ? list[0].docs[0] : std::string();
  }
  // The same idea for the AI ticket, read back through the restore operation, so the tests see the
  // path that a restore would hand out.
  std::string ai_doc() const {
    auto r = pending::ticket_op_run(pending::AiRestore{{t.env.root(), t.lib}, 200});
    auto* list = std::get_if<std::vector<pending::AiPending>>(&r);
    return list && list->size() == 1 ? list->front().body : std::string();
  }
};

TEST(TidyFollow, PendingRecordsFindTheirMaterialAfterTheWindowsTidy) {
  OldLayout l;
  ASSERT_TRUE(l.t.ready());
  testing::ScopedEnv env(l.t.env.env);
  auto moves = tidy_move_pairs(l.tidy());
  ASSERT_FALSE(moves.empty());
  EXPECT_EQ(l.make_doc(), l.old_doc.string()) << "the tidy itself leaves the records alone";
  auto done = tidy_pending_follow(l.t.env.root(), l.t.lib, moves);
  // One path rewritten in each record and no problems. The moves are filled in as well, but
  // operator== leaves them out, so they need not be listed here.
  EXPECT_EQ(done, (PendingFollowed{1, 1, {}}));
  EXPECT_EQ(l.make_doc(), l.new_doc.string());
  EXPECT_EQ(l.ai_doc(), l.new_doc.string());
  EXPECT_TRUE(fs::exists(l.make_doc()));
  // Following again changes nothing.
  EXPECT_EQ(tidy_pending_follow(l.t.env.root(), l.t.lib, moves), PendingFollowed{});
}

TEST(TidyFollow, ALibraryLoadCatchesUpWithATidyMadeElsewhere) {
  OldLayout l;
  ASSERT_TRUE(l.t.ready());
  testing::ScopedEnv env(l.t.env.env);
  // The returned moves are dropped on purpose: tidy_repath_pending has to get them through its own
  // question.
  l.tidy();
  // Counts the calls of both lambdas, which shows when a load asks and when it does without.
  int asked = 0;
  auto real = [&](const fs::path& lib) -> cli::Result<std::vector<pending::Move>> {
    ++asked;
    return feeder::tidy_moves_query(varo::testing::varo_program(), lib, cli::new_token());
  };
  // A failed question leaves the records for the next load.
  auto failing = [&](const fs::path&) -> cli::Result<std::vector<pending::Move>> {
    ++asked;
    return cli::RunError::simple(cli::RunError::Kind::Timeout);
  };
  // The failing question has to come first. Once the records are rewritten no document is missing,
  // and the question would not be reached.
  auto miss = tidy_repath_pending(l.t.env.root(), l.t.lib, failing);
  ASSERT_EQ(miss.problems.size(), 1u);
  EXPECT_EQ(miss.problems[0].rfind("没问到整理挪过的路径：", 0), 0u) << miss.problems[0];
  EXPECT_EQ(l.make_doc(), l.old_doc.string());

  auto done = tidy_repath_pending(l.t.env.root(), l.t.lib, real);
  EXPECT_EQ(done, (PendingFollowed{1, 1, {}}));
  EXPECT_EQ(l.make_doc(), l.new_doc.string());
  EXPECT_EQ(l.ai_doc(), l.new_doc.string());
  // One failed question and one answered. The failed one left the records stale, which is why the
  // second load asked again.
  EXPECT_EQ(asked, 2);
  // Nothing gone any more: nothing is asked.
  EXPECT_EQ(tidy_repath_pending(l.t.env.root(), l.t.lib, real), PendingFollowed{});
  // Still 2: the recorded documents now exist, so the load returned before calling `ask`.
  EXPECT_EQ(asked, 2);
  // Without a data root there are no records to follow.
  EXPECT_EQ(tidy_repath_pending(std::nullopt, l.t.lib, real), PendingFollowed{});
}

TEST(TidyFollow, WindowStateFollowsMovedFoldersComponentByComponent) {
  // These paths need not exist, since following a move in the window's state works on the path
  // text alone.
  const std::vector<pending::Move> moves{{"/lib/docs/2025-03-04", "/lib/docs/2025/2025-03/2025-03-04"}};
  struct Case {
    std::string path, want;
  };
  // The third path starts with the same characters as the moved folder, but its component is
  // 2025-03-045 and not 2025-03-04, so it has to stay. The second is the moved folder itself,
  // which follows too.
  const Case cases[] = {
      {"/lib/docs/2025-03-04/old/old.md", "/lib/docs/2025/2025-03/2025-03-04/old/old.md"},
      {"/lib/docs/2025-03-04", "/lib/docs/2025/2025-03/2025-03-04"},
      {"/lib/docs/2025-03-045/x.md", "/lib/docs/2025-03-045/x.md"},  // another folder
      {"/lib/docs/2026/2026-01/2026-01-02/a/a.md", "/lib/docs/2026/2026-01/2026-01-02/a/a.md"},
      {"", ""},
  };
  for (const auto& c : cases) {
    std::string p = c.path;
    // The return value has to agree with whether the text changed, also for the empty path, which
    // gives false.
    EXPECT_EQ(tidy_follow(p, moves), c.path != c.want) << c.path;
    EXPECT_EQ(p, c.want);
  }
  std::vector<view::DocRef> picked(2);
  picked[0].path = "/lib/docs/2025-03-04/old";
  picked[0].body = "/lib/docs/2025-03-04/old/old.md";
  picked[1].path = "/lib/docs/2026/2026-01/2026-01-02/a";
  // Path and body of the first entry count separately, 1 + 1 = 2. The second entry lies elsewhere
  // and has no body, so it adds nothing.
  EXPECT_EQ(tidy_follow(picked, moves), 2u);
  EXPECT_EQ(picked[0].path, "/lib/docs/2025/2025-03/2025-03-04/old");
  EXPECT_EQ(picked[0].body, "/lib/docs/2025/2025-03/2025-03-04/old/old.md");
  EXPECT_EQ(picked[1].path, "/lib/docs/2026/2026-01/2026-01-02/a");
  make::MakeRecord job;
  job.materials = {{"/lib/docs/2025-03-04/old/old.md", 0}, {"/lib/docs/2026/2026-01/2026-01-02/a/a.md", 0}};
  job.removing = {"/lib/docs/2025-03-04/old/old.md"};
  // One material and one entry to remove. The same document in both lists counts twice, as each
  // list is rewritten by itself.
  EXPECT_EQ(tidy_follow(job, moves), 2u);
  EXPECT_EQ(job.materials[0].first, "/lib/docs/2025/2025-03/2025-03-04/old/old.md");
  EXPECT_EQ(job.materials[1].first, "/lib/docs/2026/2026-01/2026-01-02/a/a.md");
  EXPECT_EQ(job.removing[0], "/lib/docs/2025/2025-03/2025-03-04/old/old.md");
  std::map<std::string, AiRunState> runs;
  runs["/lib/docs/2025-03-04/old/old.md"].ticket.body = "/lib/docs/2025-03-04/old/old.md";
  runs["/lib/docs/2025-03-04/old/old.md"].ticket.output = "/lib/docs/2025-03-04/old/old_summary.md";
  runs["/lib/docs/2025-03-04/old/old.md"].fetching = true;
  runs["/lib/docs/2026/2026-01/2026-01-02/a/a.md"].ticket.body = "/lib/docs/2026/2026-01/2026-01-02/a/a.md";
  // Key, body and output of the first run all change, yet the result is 1 because only keys are
  // counted.
  EXPECT_EQ(tidy_follow(runs, moves), 1u);
  // The run that did not move has to be carried into the rebuilt map as well, or it would be lost
  // when the old map is replaced.
  ASSERT_EQ(runs.size(), 2u);
  const auto& moved = runs.at("/lib/docs/2025/2025-03/2025-03-04/old/old.md");
  EXPECT_EQ(moved.ticket.body, "/lib/docs/2025/2025-03/2025-03-04/old/old.md");
  EXPECT_EQ(moved.ticket.output, "/lib/docs/2025/2025-03/2025-03-04/old/old_summary.md");
  // The whole run state is moved to the new key, so a fetch under way is still marked as such.
  EXPECT_TRUE(moved.fetching);
  EXPECT_TRUE(runs.count("/lib/docs/2026/2026-01/2026-01-02/a/a.md"));
}

}  // namespace
}  // namespace varo_desktop::shell
