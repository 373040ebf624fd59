/*
 * Exercises the move from Zotero layer by layer: the readers of JSON lines, the command lines, the
 * state machine, the panel texts, and finally child processes. Most state tests play the window's
 * part by hand: they take the ask that Migration returns, make up an answer, and pass it back with
 * the counter or confirm flag it belongs to. The usual path is open, probe_done, start, run_done,
 * then undo_start, undo_done, undo_confirm and undo_done again. Times are passed in as arguments,
 * so the duration texts do not depend on the real clock. Only the MigrateRun tests start programs,
 * which are small shell scripts or the built varo with a fixture database.
 */
#include "desktop/shell/migrate/migrate.h"

#include <gtest/gtest.h>

#include <fstream>
#include <thread>

#include "desktop/shell/shell.h"
#include "desktop/shell/test_library.h"
#include "testing/run_varo.h"

namespace varo_desktop::shell::migrate {
namespace {

namespace fs = std::filesystem;

// A bare member without outer braces, so it can be spliced into the early counts event and the
// final result line alike. Its figures come back in the panel text as 5, 4, 3 and 2, and the group
// library count of 0 lets a view test check that it is left out.
const char* kCounts =
    R"("counts":{"entries":5,"attachments":4,"notes":3,"collections":2,"group_libraries":0})";

// `extra` is pasted straight after the counts, so it must be empty or begin with a comma,
// otherwise the line is not valid JSON.
std::string found(const std::string& extra) {
  return std::string(R"({"type":"result","found":true,"data_dir":"/home/u/Zotero",)") + kCounts + extra + "}";
}

// In the rows that must fail, the stage value is only a filler, since it is compared only when the
// line reads.
TEST(MigrateRead, ProgressLines) {
  struct Case {
    const char* line;
    bool ok;
    uint8_t stage;
  } cases[] = {
      {R"({"type":"progress","stage":"items","done":1,"total":5})", true, 0},
      {R"({"type":"progress","stage":"snapshots","done":0,"total":1})", true, 1},
      {R"({"type":"progress","stage":"index","done":5,"total":5,"extra":true})", true, 2},
      {R"({"type":"progress","stage":"pdfs","done":1,"total":5})", false, 0},
      {R"({"type":"progress","stage":"items","done":1})", false, 0},
      {R"({"type":"progress","stage":"items","done":-1,"total":5})", false, 0},
      {R"({"type":"progress","done":1,"total":5})", false, 0},
  };
  for (const auto& c : cases) {
    auto s = step_read(c.line);
    ASSERT_EQ(s.ok(), c.ok) << c.line;
    if (c.ok) {
      EXPECT_EQ(static_cast<uint8_t>(s.value().stage), c.stage) << c.line;
    }
  }
  // These two checks pick rows by position: row 3 has the unknown stage and row 4 lacks its total.
  // A row inserted before them shifts the indexes. The error has to name the offending part, since
  // it is what reaches the diagnostic notes.
  EXPECT_NE(step_read(cases[3].line).error().find("pdfs"), std::string::npos);
  EXPECT_NE(step_read(cases[4].line).error().find("total"), std::string::npos);
}

TEST(MigrateRead, CountsAndCheckResults) {
  auto h = head_read(std::string(R"({"type":"counts","data_dir":"/z","linked_base":null,)") + kCounts + "}");
  ASSERT_TRUE(h.ok()) << h.error();
  EXPECT_TRUE(h.value().checking());
  EXPECT_FALSE(h.value().linked_base);
  EXPECT_EQ(h.value().counts.notes, 3u);
  // The missing counts are what make this unreadable. An event without linked_base still reads, as
  // LateAnswersAreDropped depends on.
  EXPECT_FALSE(head_read(R"({"type":"counts","data_dir":"/z"})").ok());
  auto l =
      head_read(std::string(R"({"type":"counts","data_dir":"/z","linked_base":"/links",)") + kCounts + "}");
  EXPECT_EQ(l.value().linked_base, "/links");

  EXPECT_EQ(probe_read({}).error().text, "检查没有给出恰好一行结果");
  // One line is the right number, but found without a data folder and counts is still refused.
  EXPECT_FALSE(probe_read({R"({"found":true})"}).ok());
  auto none = probe_read({R"({"type":"result","found":false,"looked_in":[]})"});
  ASSERT_TRUE(none.ok());
  EXPECT_FALSE(none.value().found());
  auto bare = probe_read({found("")});
  EXPECT_EQ(bare.value().attachments, -1) << "no attachment figures";
  auto full = probe_read({found(
      R"(,"attachment_bytes":10,"attachments_not_downloaded":1,"already_imported":2,"free_bytes":99,"fits":false,"running":true)")});
  ASSERT_TRUE(full.ok());
  // The 1 is bit 0, set because free_bytes is given; it is not a number of attachments. The byte
  // total of 10 plays no part in it.
  EXPECT_EQ(full.value().attachments, 1);
  EXPECT_FALSE(full.value().fits);
  EXPECT_TRUE(full.value().running);
  EXPECT_EQ(full.value().not_here, 1u);
  auto nospace = probe_read({found(R"(,"attachment_bytes":10,"free_bytes":null)")});
  // A null free_bytes clears bit 0 and leaves 0. That differs from -1: figures() is still true
  // here, because attachment sizes were read and only the disk space is unknown.
  EXPECT_EQ(nospace.value().attachments, 0) << "checked, free space unknown";
}

// The result line as the program prints it after a whole run.
const char* kReport =
    R"({"type":"result","batch":"20261219-1","collections":4,"created":5,"elapsed_secs":59.5,"failed":[],)"
    R"("files":{"missing":{"linked_base_needed":1,"not_downloaded":1}},"gone_in_zotero":{"deleted":1,"trashed":2},)"
    R"("index_busy":false,"kept_local":{"title":2},"legacy_kept":0,"notes_cleared_in_zotero":0,"orphans":1,)"
    R"("parts":{"child_attachments":5,"child_notes":1,"standalone_notes":2},"stopped":null,"synced":3,"trashed_items":2})";

// Several outcome fields are derived from nested parts of the report, so the expected numbers do
// not appear there under the same names.
TEST(MigrateRead, Outcomes) {
  EXPECT_EQ(outcome_read({}).error().text, "导入没有给出恰好一行结果");
  EXPECT_EQ(outcome_read({kReport, kReport}).error().text, "导入没有给出恰好一行结果");
  auto o = outcome_read({kReport});
  ASSERT_TRUE(o.ok()) << o.error().text;
  const auto& r = o.value();
  EXPECT_EQ(r.kind, 2u);
  EXPECT_EQ(r.batch, "20261219-1");
  EXPECT_EQ(r.attachments, 5u);
  // Child and standalone notes are added: 1 + 2 = 3.
  EXPECT_EQ(r.notes, 3u);
  EXPECT_EQ(r.not_downloaded, 1u);
  // kept_local is an object of counts keyed by field. The 2 is the count under title, not the
  // number of keys, which is 1.
  EXPECT_EQ(r.kept_local, 2u);
  EXPECT_EQ(r.deleted + r.trashed, 3u);
  // Absent fields keep their defaults, so this short report has no batch and still reads. A field
  // that is present with the wrong type, such as created as a string below, makes the whole line
  // unreadable.
  auto stopped = outcome_read({R"({"type":"result","created":2,"stopped":{"stage":"items","remaining":3}})"});
  EXPECT_EQ(stopped.value().kind, 0u);
  EXPECT_EQ(stopped.value().remaining, 3u);
  auto snaps =
      outcome_read({R"({"type":"result","created":5,"stopped":{"stage":"snapshots","remaining":1}})"});
  EXPECT_EQ(snaps.value().kind, 1u);
  EXPECT_FALSE(outcome_read({R"({"type":"result","created":"5"})"}).ok());
}

// The kept counts are grouped by reason and summed, so edited 2 and cited 3 give 5. An empty
// object means none were kept, but a missing one is an error, so an incomplete answer never passes
// for zero. Negative and fractional counts are refused too.
TEST(MigrateUndo, AnswerCounts) {
  struct Case {
    const char* answer;
    std::optional<std::pair<uint64_t, uint64_t>> counts;  // undone, kept; none: unreadable
  } cases[] = {
      {R"({"undone":5,"kept":{}})", std::pair<uint64_t, uint64_t>{5, 0}},
      {R"({"undone":12,"kept":{"edited":2,"cited":3},"other":"x"})", std::pair<uint64_t, uint64_t>{12, 5}},
      {R"({"kept":{}})", std::nullopt},
      {R"({"undone":1})", std::nullopt},
      {R"({"undone":-1,"kept":{}})", std::nullopt},
      {R"({"undone":1.5,"kept":{}})", std::nullopt},
      {R"({"undone":1,"kept":4})", std::nullopt},
      {R"({"undone":1,"kept":{"edited":"2"}})", std::nullopt},
      {R"({"undone":1,"kept":{"edited":-2}})", std::nullopt},
      {R"([1])", std::nullopt},
  };
  for (const auto& c : cases) {
    auto r = undo_read(c.answer);
    ASSERT_EQ(r.ok(), c.counts.has_value()) << c.answer;
    if (!r.ok()) {
      EXPECT_EQ(r.error().kind, cli::RunError::Kind::Shape) << c.answer;
      continue;
    }
    EXPECT_EQ(r.value().undone, c.counts->first) << c.answer;
    EXPECT_EQ(r.value().kept, c.counts->second) << c.answer;
  }
  // Without -y the command only counts what an undo would move; the flag is the sole difference
  // from the confirmed form.
  EXPECT_EQ(undo_args("/lib", "b1", false),
            (std::vector<std::string>{"import", "zotero-undo", "/lib", "--batch", "b1", "--json"}));
}

TEST(MigrateArgs, CommandLines) {
  ProbeResult p;
  p.data_dir = "/z";
  EXPECT_EQ(run_args(p, "/lib"),
            (std::vector<std::string>{"import", "zotero", "/z", "/lib", "--progress", "ndjson"}));
  // The linked base goes at the end and only when the check reported one, so the first command
  // line above has no such option at all.
  p.linked_base = "/links";
  EXPECT_EQ(run_args(p, "/lib"), (std::vector<std::string>{"import", "zotero", "/z", "/lib", "--progress",
                                                           "ndjson", "--linked-base", "/links"}));
  EXPECT_EQ(probe_args("/lib", fs::path("/picked")),
            (std::vector<std::string>{"import", "zotero", "--detect", "/picked", "--into", "/lib",
                                      "--progress", "ndjson"}));
  EXPECT_EQ(undo_args("/lib", "b1", true),
            (std::vector<std::string>{"import", "zotero-undo", "/lib", "--batch", "b1", "--json", "-y"}));
}

// The folder need not exist, because the state and view tests only build command lines and texts
// from it. It lies under /home/u so that the view test can see the home part dropped.
const std::optional<fs::path> kLib = fs::path("/home/u/lib");
const Clock::time_point kNow{std::chrono::seconds(1000)};

// The result line says nothing about Zotero running, which leaves that flag false; together with
// fits being true, a start from this probe is not blocked.
ProbeResult ready_probe() {
  auto r =
      probe_read({found(R"(,"attachment_bytes":2048,"already_imported":0,"free_bytes":4096,"fits":true)")});
  return r.value();
}

// A Migration brought to Ready by a probe that ended well.
Migration ready(const ProbeResult& p = ready_probe()) {
  // Any check that ends without an error arrives at Ready, even one with attachments at -2. The
  // "nothing found" case in StartBlocks relies on this and expects the refusal to come from
  // start_block instead.
  Migration m;
  auto ask = m.open(kLib);
  EXPECT_TRUE(ask);
  m.probe_done(ask->counter, p, kLib, {}, kNow);
  EXPECT_EQ(m.tag(), Tag::Ready);
  return m;
}

TEST(MigrateState, OpeningChecksOnlyWhenNothingIsKnown) {
  Migration m;
  EXPECT_FALSE(m.open(std::nullopt)) << "no library, no check";
  auto ask = m.open(kLib);
  ASSERT_TRUE(ask);
  EXPECT_EQ(ask->args, probe_args(*kLib, std::nullopt));
  m.probe_done(ask->counter, cli::RunError::shape("x"), kLib, {}, kNow);
  EXPECT_EQ(m.tag(), Tag::ProbeFailed);
  EXPECT_TRUE(m.open(kLib)) << "a failed check is checked again";

  auto r = ready();
  EXPECT_FALSE(r.open(kLib));
  r.start(kLib, {}, kNow);
  EXPECT_FALSE(r.open(kLib)) << "running";
  // A cancelled run still counts as an ended one: the state becomes Finished rather than going
  // back to Looking, so opening the panel shows that end and does not start another check.
  r.run_done(cli::RunError::simple(cli::RunError::Kind::Cancelled), kLib);
  EXPECT_EQ(r.tag(), Tag::Finished);
  EXPECT_FALSE(r.open(kLib)) << "finished";
}

// Answers come from background threads and may arrive after they stopped mattering. The counter
// decides: an answer is applied only if it carries the number of the check that is still current.
TEST(MigrateState, LateAnswersAreDropped) {
  Migration m;
  auto first = m.open(kLib);
  auto second = m.probe(kLib, false);
  EXPECT_EQ(first->token->state.load(), cli::CancelToken::Cancel) << "the older check is ended";
  EXPECT_FALSE(m.probe_done(first->counter, ready_probe(), kLib, {}, kNow).applied);
  EXPECT_EQ(m.tag(), Tag::Looking);
  // Early counts carrying the current counter are enough to reach Ready. The attachment state is 2
  // at this point, so the start below is allowed before the disk space is known.
  m.probe_early(second->counter, head_read(std::string(R"({"data_dir":"/z",)") + kCounts + "}").value());
  EXPECT_EQ(m.tag(), Tag::Ready);
  EXPECT_TRUE(m.probe().checking());
  // Starting on the early counts ends the check still going.
  auto run = m.start(kLib, {}, kNow);
  ASSERT_TRUE(run);
  EXPECT_EQ(second->token->state.load(), cli::CancelToken::Cancel);
  // This counter belonged to the newest check, yet its answer must be dropped once the run has
  // started; applied, it would pull the state from Running back to Ready.
  EXPECT_FALSE(m.probe_done(second->counter, ready_probe(), kLib, {}, kNow).applied);
  EXPECT_EQ(m.tag(), Tag::Running);
}

// An absent reason means the start is allowed, while an empty string means it is refused with
// nothing to tell the user. Callers must test whether the optional holds a value, not whether the
// text is empty.
TEST(MigrateState, StartBlocks) {
  struct Case {
    const char* what;
    std::function<void(ProbeResult&)> edit;
    Busy busy;
    std::optional<std::string> reason;
  } cases[] = {
      {"clear", [](ProbeResult&) {}, {}, std::nullopt},
      {"zotero running wins over space",
       [](ProbeResult& p) {
         p.running = true;
         p.fits = false;
       },
       {},
       "先完全退出 Zotero"},
      {"no space", [](ProbeResult& p) { p.fits = false; }, {}, "这块盘放不下要复制的附件"},
      {"still checking: no space rule",
       [](ProbeResult& p) {
         // While the attachment state is 2 the fits flag is provisional, so a false value here
         // must not block the start.
         p.fits = false;
         p.attachments = 2;
       },
       {},
       std::nullopt},
      {"tidy", [](ProbeResult&) {}, {true, false}, "正在整理库，整理完再导入"},
      {"move", [](ProbeResult&) {}, {false, true}, "正在搬库，搬完再导入"},
      {"nothing found", [](ProbeResult& p) { p.attachments = -2; }, {}, ""},
  };
  for (const auto& c : cases) {
    auto p = ready_probe();
    c.edit(p);
    auto m = ready(p);
    EXPECT_EQ(m.start_block(c.busy), c.reason) << c.what;
    // start() must agree with start_block() for each row. The "nothing found" row holds an empty
    // string, which still counts as a reason, so no run may come back.
    EXPECT_EQ(m.start(kLib, c.busy, kNow).has_value(), !c.reason) << c.what;
  }
  // A check in flight without its counts blocks without a reason.
  auto m = ready();
  // A repeated check keeps the old result on show, so Ready alone does not mean a start is
  // possible. Until the new check reports its counts, the start is refused silently.
  m.probe(kLib, false);
  EXPECT_EQ(m.start_block({}), std::string());
  EXPECT_EQ(m.tag(), Tag::Ready) << "the rows stay while it checks again";
}

TEST(MigrateState, StopResumeAndOutcomes) {
  auto m = ready();
  auto run = m.start(kLib, {}, kNow);
  ASSERT_TRUE(run);
  EXPECT_EQ(run->args, run_args(m.probe(), *kLib));
  // A stop is a request, not a kill: the token goes to Stop rather than Cancel, with a grace of
  // 60000 ms in which the program can finish and report what is left.
  EXPECT_TRUE(m.stop());
  EXPECT_EQ(run->token->grace_ms.load(), 60000u);
  EXPECT_EQ(run->token->state.load(), cli::CancelToken::Stop);
  EXPECT_FALSE(m.stop()) << "a second press does nothing";
  // The run ended without giving an outcome, hence kind 3. A program that reports its partial
  // result after a stop gives kind 0 or 1 instead.
  m.run_done(cli::RunError::simple(cli::RunError::Kind::Cancelled), kLib);
  EXPECT_EQ(m.finished().kind, 3);
  // Resume checks again and starts by itself once the check settles.
  auto again = m.resume(kLib);
  ASSERT_TRUE(again);
  EXPECT_EQ(m.tag(), Tag::Looking);
  // Resume remembers that a start should follow, so probe_done itself hands back the run to launch
  // and the state is already Running. A caller that ignores the returned run would leave the state
  // waiting for an answer that nobody produces.
  auto done = m.probe_done(again->counter, ready_probe(), kLib, {}, kNow);
  ASSERT_TRUE(done.run);
  EXPECT_EQ(m.tag(), Tag::Running);
  // A failed check after resume stays failed.
  m.run_done(cli::RunError::exit(1, "disk_full", ""), kLib);
  EXPECT_EQ(m.finished().kind, 4);
  EXPECT_EQ(m.finished().message, "盘满了，导入停下了。腾出空间再导入");
  auto third = m.resume(kLib);
  EXPECT_FALSE(m.probe_done(third->counter, cli::RunError::shape("x"), kLib, {}, kNow).run);
  EXPECT_EQ(m.tag(), Tag::ProbeFailed);

  struct Code {
    const char* code;
    const char* text;
  } codes[] = {{"no_space", "这块盘放不下要复制的附件"},
               {"index_busy", "库正忙，稍后再导入"},
               {"import_busy", "另一个导入还在跑，等它完再导入"},
               {"other", "这次没导完"}};
  // Known reason codes get their own text, and an unknown one falls back to the general sentence,
  // so a new code never shows up raw.
  for (const auto& c : codes) EXPECT_EQ(run_failure_text(cli::RunError::exit(1, c.code, "")), c.text);

  // Zotero found running by the run: checked again, not finished.
  auto z = ready();
  z.start(kLib, {}, kNow);
  // A return value means a new check has to be launched, so the caller must not discard it; the
  // state is already Looking and waits for that answer.
  EXPECT_TRUE(z.run_done(cli::RunError::exit(1, "zotero_running", ""), kLib));
  EXPECT_EQ(z.tag(), Tag::Looking);
}

TEST(MigrateState, LeavingDuringARunKeepsIt) {
  auto m = ready();
  auto run = m.start(kLib, {}, kNow);
  m.leave();
  EXPECT_FALSE(m.panel_open());
  EXPECT_EQ(m.tag(), Tag::Running);
  EXPECT_EQ(run->token->state.load(), cli::CancelToken::Running);
  {
    // Stands in for the background run, which shares this struct with the page. The inner block
    // releases the mutex before progress_copy is called, since std::mutex cannot be locked twice
    // by the same thread.
    std::lock_guard lock(run->progress->mu);
    run->progress->done = 3;
    run->progress->total = 5;
    run->progress->stage = 0;
  }
  m.progress_copy(*run->progress);
  EXPECT_EQ(m.running().done, 3u);
  m.run_done(outcome_read({kReport}), kLib);
  EXPECT_EQ(m.tag(), Tag::Finished);
  EXPECT_EQ(m.finished().kind, 2);
  m.leave();
  EXPECT_EQ(m.tag(), Tag::Looking) << "leaving a finished move forgets it";
}

// An undo needs the batch id from the finished report, and passes through Counting and Preview
// before anything moves.
TEST(MigrateState, Undo) {
  auto m = ready();
  m.start(kLib, {}, kNow);
  m.run_done(outcome_read({kReport}), kLib);
  auto preview = m.undo_start(kLib);
  ASSERT_TRUE(preview);
  EXPECT_EQ(preview->args, undo_args(*kLib, "20261219-1", false));
  EXPECT_FALSE(m.undo_start(kLib)) << "counting already";
  EXPECT_FALSE(m.undo_confirm(kLib)) << "nothing to confirm yet";
  // Undo answers carry no counter; the confirm flag tells the counting run from the moving one.
  // The odd 9 and 9 would show up if this mismatched answer were taken.
  m.undo_done(true, UndoCounts{9, 9});
  EXPECT_EQ(m.undo().tag, UndoState::Tag::Counting) << "an answer of the other run is dropped";
  m.undo_done(false, UndoCounts{5, 0});
  EXPECT_EQ(m.undo().tag, UndoState::Tag::Preview);
  auto confirm = m.undo_confirm(kLib);
  ASSERT_TRUE(confirm);
  EXPECT_EQ(confirm->args.back(), "-y");
  m.undo_done(true, cli::RunError::exit(1, "boom", ""));
  EXPECT_EQ(m.undo().message, "没撤完：已经移走的不会再动，再点一次接着撤");
  // A retry after a failed move starts with the count again rather than moving at once, which is
  // why the next answer is given with confirm false.
  EXPECT_TRUE(m.undo_start(kLib)) << "再试一次";
  m.undo_done(false, cli::RunError::exit(1, "import_unfinished", ""));
  EXPECT_EQ(m.undo().message, "上次导入没做完：先点「接着导入」，再撤");
  // Leaving while the undo counts abandons it.
  auto counting = m.undo_start(kLib);
  m.leave();
  EXPECT_EQ(counting->token->state.load(), cli::CancelToken::Cancel);
  EXPECT_EQ(m.undo().tag, UndoState::Tag::Idle);
}

std::vector<std::string> texts(const PanelView& v) {
  std::vector<std::string> out;
  for (const auto& l : v.lines) out.push_back(l.text);
  return out;
}
// Looks for a whole line of text, not a part of one, in the card's lines and the row values. Row
// labels, the reason and button labels are not searched, so those need checks of their own.
bool has(const PanelView& v, const std::string& t) {
  auto all = texts(v);
  for (const auto& r : v.rows)
    for (const auto& l : r.second) all.push_back(l.text);
  return std::find(all.begin(), all.end(), t) != all.end();
}

TEST(MigrateView, States) {
  Migration m;
  m.open(kLib);
  auto looking = panel_view(m, kLib, "/home/u", {}, kNow);
  ASSERT_EQ(looking.actions.size(), 1u);
  EXPECT_EQ(looking.actions[0].id, "migrate-start");
  EXPECT_FALSE(looking.actions[0].enabled);
  EXPECT_FALSE(looking.reason);

  auto p = ready_probe();
  // Both blocks are set at once to show that the running Zotero is the one named, as in the start
  // rules.
  p.running = true;
  p.fits = false;
  p.not_here = 2;
  p.imported_before = 3;
  auto r = ready(p);
  auto v = panel_view(r, kLib, "/home/u", {}, kNow);
  EXPECT_EQ(v.reason, "先完全退出 Zotero");
  EXPECT_TRUE(has(v, "Zotero")) << "the home folder is left out";
  EXPECT_TRUE(has(v, "lib"));
  EXPECT_TRUE(has(v, "条目 5 · 附件 4 · 笔记 3 · 合集 2")) << "no group libraries: left out";
  EXPECT_TRUE(has(v, "已导入 3 条，这次只补没导过的"));
  EXPECT_TRUE(has(v, "复制进库，约 " + size_text(2048) + "，这块盘还剩 " + size_text(4096)));
  ASSERT_EQ(v.rows.size(), 3u);
  EXPECT_EQ(v.rows[0].first, "Zotero 文献库");
  // The check on the next line indexes this list, so both the number of lines and their order
  // matter: the missing attachments come fourth.
  EXPECT_EQ(v.rows[0].second.size(), 4u) << "folder, counts, earlier import, missing attachments";
  EXPECT_EQ(v.rows[0].second[3].role, 2) << "the missing line warns";
  // Without attachment figures only the folder is shown.
  auto bare = probe_read({found("")}).value();
  auto b = panel_view(ready(bare), kLib, "/home/u", {}, kNow);
  ASSERT_EQ(b.rows.size(), 1u);
  EXPECT_EQ(b.rows[0].second.size(), 1u);
  // Still checking: no earlier-import or missing lines.
  p.attachments = 2;
  // With Zotero no longer running, only the false fits flag is left, and it is not judged while
  // checking. That is why no reason is expected below.
  p.running = false;
  auto checking = panel_view(ready(p), kLib, "/home/u", {}, kNow);
  EXPECT_TRUE(has(checking, "正在核对附件…"));
  EXPECT_FALSE(has(checking, "已导入 3 条，这次只补没导过的"));
  EXPECT_FALSE(checking.reason);

  auto run = ready();
  run.start(kLib, {}, kNow);
  auto going = panel_view(run, kLib, "", {}, kNow + std::chrono::seconds(75));
  EXPECT_EQ(texts(going), (std::vector<std::string>{"正在导入…", "已用 1 分 15 秒"}));
  EXPECT_FALSE(going.bar);
  LiveProgress lp;
  // More done than total is possible input. The text shows 7 / 5 as reported, but the bar is held
  // at 1.0 instead of 1.4.
  lp.done = 7;
  lp.total = 5;
  lp.stage = 1;
  run.progress_copy(lp);
  // The time now lies five seconds before the start, and the elapsed time must show 0 rather than
  // a negative number.
  going = panel_view(run, kLib, "", {}, kNow - std::chrono::seconds(5));
  EXPECT_EQ(texts(going), (std::vector<std::string>{"正在整理网页快照 7 / 5", "", "已用 0 秒"}));
  EXPECT_EQ(going.bar, 1.0);
  run.stop();
  EXPECT_FALSE(panel_view(run, kLib, "", {}, kNow).actions[0].enabled);
}

TEST(MigrateView, Outcome) {
  auto m = ready();
  m.start(kLib, {}, kNow);
  m.run_done(outcome_read({kReport}), kLib);
  auto v = panel_view(m, kLib, "", {}, kNow);
  EXPECT_EQ(v.lines[0].text, "✓ 搬完了");
  // 59.5 seconds are rounded to 60 before being split, which gives one minute and zero seconds.
  EXPECT_EQ(v.lines[1].text, "用时 1 分 0 秒");
  EXPECT_TRUE(has(v, "建成条目 5 · 附件 5 · 笔记 3 · 合集 4"));
  EXPECT_TRUE(has(v, "Zotero 里改过的 3 条已同步"));
  EXPECT_TRUE(has(v, "Zotero 里删了 1 条、放进回收站 2 条，varo 里没动"));
  // The list of things not imported starts folded, so its lines are missing from the view until
  // toggle_left() is called.
  ASSERT_TRUE(v.left_toggle);
  EXPECT_EQ(v.left_toggle->label, "展开");
  EXPECT_FALSE(has(v, "· 1 个附件找不到所属条目，已各自单独成条"));
  m.toggle_left();
  v = panel_view(m, kLib, "", {}, kNow);
  EXPECT_TRUE(has(v, "· 1 个附件找不到所属条目，已各自单独成条"));
  // Here resume is secondary because the move itself is done; after a stop, further down, it is
  // the main button.
  ASSERT_EQ(v.actions.size(), 2u) << "attachments not downloaded: resume offered first";
  EXPECT_EQ(v.actions[0].id, "migrate-resume");
  EXPECT_TRUE(v.actions[0].secondary);
  ASSERT_TRUE(v.undo_button);

  // Nothing missing: only 打开素材; no batch: no undo.
  auto clean = ready();
  clean.start(kLib, {}, kNow);
  // This report has no batch, so there is nothing an undo could name and its button is absent.
  clean.run_done(outcome_read({R"({"type":"result","created":2})"}), kLib);
  auto c = panel_view(clean, kLib, "", {}, kNow);
  ASSERT_EQ(c.actions.size(), 1u);
  EXPECT_EQ(c.actions[0].id, "migrate-library");
  EXPECT_FALSE(c.undo_button);
  EXPECT_FALSE(c.left_toggle);
  // Stopped with nothing left still offers resume as the main button.
  auto stopped = ready();
  stopped.start(kLib, {}, kNow);
  stopped.run_done(
      outcome_read({R"({"type":"result","created":0,"stopped":{"stage":"items","remaining":0}})"}), kLib);
  auto s = panel_view(stopped, kLib, "", {}, kNow);
  EXPECT_EQ(s.lines[0].text, "停下了");
  EXPECT_EQ(s.actions.back().id, "migrate-resume");
  EXPECT_FALSE(s.actions.back().secondary);
}

// Rounding comes first, then the split. From one hour on, the seconds are cut off rather than
// rounded into the minutes: 7325 is 2 hours, 2 minutes and 5 seconds, and the 5 is not shown.
TEST(MigrateView, Durations) {
  struct Case {
    double secs;
    const char* text;
  } cases[] = {{-3, "0 秒"},          {59.4, "59 秒"},       {59.5, "1 分 0 秒"},
               {3599, "59 分 59 秒"}, {3600, "1 小时 0 分"}, {7325, "2 小时 2 分"}};
  for (const auto& c : cases) EXPECT_EQ(duration_text(c.secs), c.text) << c.secs;
}

// A stand-in program that prints the given lines and exits with `code`.
fs::path script(const fs::path& dir, const std::string& name, const std::string& lines, int code) {
  auto p = dir / name;
  // The quoted EOF keeps the shell from expanding anything in the JSON. The temporary stream
  // closes at the end of this statement, so the script is fully written before it is run.
  std::ofstream(p) << "#!/bin/sh\ncat <<'EOF'\n" << lines << "\nEOF\nexit " << code << "\n";
  fs::permissions(p, fs::perms::owner_all);
  return p;
}

TEST(MigrateRun, JudgesTheLines) {
  varo::testing::VaroEnv env;
  auto progress = std::make_shared<LiveProgress>();
  // The same ask serves the four runs below, so its progress figures carry over from one to the
  // next; they are checked right after the first run for that reason.
  RunAsk ask{{"x"}, cli::new_token(), progress};
  std::vector<std::string> notes;
  Note note = [&](const std::string& s) { notes.push_back(s); };
  auto good = std::string(R"({"type":"progress","stage":"items","done":2,"total":5})");
  auto bad = std::string(R"({"type":"progress","stage":"pdfs","done":9,"total":9})");

  auto r = run_work(ask, note, script(env.dir(), "a", good + "\n" + bad + "\n" + kReport, 0));
  ASSERT_TRUE(r.ok()) << cli::run_error_detail(r.error());
  EXPECT_EQ(progress->done, 2u) << "the unreadable line leaves the figures";
  EXPECT_EQ(progress->stage, 0);
  ASSERT_EQ(notes.size(), 1u);
  // rfind with position 0 tests only the start of the note, leaving the parser's own wording free
  // to change.
  EXPECT_EQ(notes[0].rfind("从 Zotero 搬家：进度行读不懂：", 0), 0u);

  auto two = run_work(ask, note, script(env.dir(), "b", std::string(kReport) + "\n" + kReport, 0));
  ASSERT_FALSE(two.ok());
  EXPECT_EQ(two.error().text, "导入没有给出恰好一行结果");
  // The error line and exit code 1 win over the complete report printed before them, so a failed
  // program cannot pass as a finished import.
  auto failed = run_work(ask, note,
                         script(env.dir(), "c",
                                std::string(kReport) + "\n" +
                                    R"({"type":"error","error":{"reason":"disk_full","message":"满了"}})",
                                1));
  ASSERT_FALSE(failed.ok());
  EXPECT_EQ(failed.error().kind, cli::RunError::Kind::Exit);
  EXPECT_EQ(failed.error().reason, "disk_full");
  auto shape = run_work(ask, note, script(env.dir(), "d", R"({"type":3})", 0));
  ASSERT_FALSE(shape.ok());
  EXPECT_EQ(shape.error().text, "事件的 type 字段不是字符串");
}

// 停下 closes the child's input: a program that stops there with a partial
// report ends as stopped with what is left, not as a failure.
TEST(MigrateRun, StopEndsWithWhatIsLeft) {
  varo::testing::VaroEnv env;
  auto prog = env.dir() / "stops";
  // The cat blocks until the script's input is closed, so the result line can appear only after
  // the stop has reached the child.
  std::ofstream(prog) << "#!/bin/sh\n"
                         "echo '{\"type\":\"progress\",\"stage\":\"items\",\"done\":2,\"total\":5}'\n"
                         "cat >/dev/null\n"
                         "echo '{\"type\":\"result\",\"batch\":\"b\",\"created\":2,"
                         "\"stopped\":{\"stage\":\"items\",\"remaining\":3}}'\n";
  fs::permissions(prog, fs::perms::owner_all);
  auto m = ready();
  auto run = m.start(kLib, {}, kNow);
  ASSERT_TRUE(run);
  // The starting error is a filler that the worker overwrites. The main thread reads it only after
  // join(), so it needs no lock.
  cli::Result<MigrateOutcome> out = cli::RunError::simple(cli::RunError::Kind::Missing);
  std::thread worker([&] { out = run_work(*run, {}, prog); });
  // The stop is asked once the run has reported.
  for (int i = 0; i < 2000; ++i) {
    m.progress_copy(*run->progress);
    // The stage leaves kNoStage with the first progress line that reads. The loop gives up after
    // 2000 waits of 5 ms, about ten seconds, and then the check on the done count fails.
    if (m.running().stage != kNoStage) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  EXPECT_EQ(m.running().done, 2u);
  EXPECT_TRUE(m.stop());
  worker.join();
  ASSERT_TRUE(out.ok()) << cli::run_error_detail(out.error());
  m.run_done(out, kLib);
  ASSERT_EQ(m.tag(), Tag::Finished);
  EXPECT_EQ(m.finished().kind, 0);
  auto v = panel_view(m, kLib, "", {}, kNow);
  EXPECT_EQ(v.lines[0].text, "停下了");
  EXPECT_TRUE(has(v, "还有 3 条没导"));
  EXPECT_EQ(v.actions.back().id, "migrate-resume");
}

// A Zotero data folder made by the fixture script, checked, moved in and
// undone through the real program.
TEST(MigrateRun, RealProgram) {
  varo::testing::VaroEnv env;
  varo_desktop::testing::ScopedEnv scoped(env.env);
  auto program = varo::testing::varo_program();
  fs::path data = env.dir() / "zotero", lib = env.dir() / "lib";
  fs::create_directories(lib / "docs");
  auto made = varo::testing::run_process(
      {platform::find_program("python3").value_or("python3"),
       (varo::testing::source_dir() / "testing/zotero/make_zotero_db.py").string(), data.string()},
      env.env);
  ASSERT_EQ(made.exit_code, 0) << made.err;
  Migration m;
  auto ask = m.open(lib);
  ASSERT_TRUE(ask);
  bool early = false;
  auto probed = probe_work(
      *m.pick(data, lib), [&](const ProbeResult& r) { early = r.checking(); }, {}, program);
  ASSERT_TRUE(probed.ok()) << cli::run_error_detail(probed.error());
  EXPECT_TRUE(early);
  // pick() began a newer check than open() did, and its ask was used up in the call above, so the
  // counter is taken from the state. The one in `ask` is out of date and its answer would be
  // dropped.
  m.probe_done(m.counter(), probed, lib, {}, kNow);
  ASSERT_EQ(m.tag(), Tag::Ready);
  EXPECT_EQ(m.probe().counts.entries, 5u);
  auto run = m.start(lib, {}, kNow);
  ASSERT_TRUE(run);
  std::vector<std::string> notes;
  auto out = run_work(
      *run, [&](const std::string& s) { notes.push_back(s); }, program);
  ASSERT_TRUE(out.ok()) << cli::run_error_detail(out.error());
  // The message is evaluated only when the check fails, so notes[0] is never read from an empty
  // vector.
  EXPECT_TRUE(notes.empty()) << notes[0];
  EXPECT_EQ(run->progress->stage, 2) << "the index stage comes last";
  m.run_done(out, lib);
  ASSERT_EQ(m.finished().kind, 2);
  EXPECT_EQ(m.finished().outcome.created, 5u);
  auto preview = m.undo_start(lib);
  m.undo_done(false, undo_work(*preview, program));
  ASSERT_EQ(m.undo().tag, UndoState::Tag::Preview) << m.undo().message;
  EXPECT_EQ(m.undo().counts.undone, 5u);
  auto confirm = m.undo_confirm(lib);
  m.undo_done(true, undo_work(*confirm, program));
  ASSERT_EQ(m.undo().tag, UndoState::Tag::Undone) << m.undo().message;
  EXPECT_TRUE(has(panel_view(m, lib, "", {}, kNow), "已移到回收站 5 条，你改过的 0 条留着"));
  // An undo the caller cancelled ends as cancelled, not as an unreadable answer.
  auto cancelled = undo_args(lib, "20261219-1", false);
  auto token = cli::new_token();
  // Cancelled before the program starts, so no answer can come back; the error must say so instead
  // of complaining about the missing text.
  token->cancel();
  auto r = undo_work(UndoAsk{cancelled, token, false}, program);
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().kind, cli::RunError::Kind::Cancelled) << cli::run_error_detail(r.error());
}

TEST(MigrateActivity, RunningThenWaitingUntilSeen) {
  Migration fresh;
  EXPECT_FALSE(migrate_activity(fresh)) << "nothing before a run";
  auto m = ready();
  EXPECT_FALSE(migrate_activity(m)) << "a check is not work in the drawer";
  auto run = m.start(kLib, {}, kNow);
  ASSERT_TRUE(run);
  auto a = migrate_activity(m);
  ASSERT_TRUE(a);
  EXPECT_EQ(a->key, "zotero-move");
  EXPECT_EQ(a->title, "从 Zotero 搬家");
  EXPECT_EQ(a->go, "migrate-open");
  EXPECT_EQ(a->detail, "") << "no counts before the first progress line";
  EXPECT_EQ(a->button, "停下");
  EXPECT_EQ(a->action, "migrate-stop");
  EXPECT_FALSE(a->waiting);
  EXPECT_FALSE(a->fraction);
  // Written without the lock because no background run exists in this test.
  run->progress->done = 2;
  run->progress->total = 8;
  run->progress->stage = 0;
  m.progress_copy(*run->progress);
  a = migrate_activity(m);
  EXPECT_EQ(a->detail, "2 / 8");
  EXPECT_EQ(a->button, "停下");
  EXPECT_DOUBLE_EQ(a->fraction.value_or(-1), 0.25);

  // The row's stop is the panel's: once asked, the row only says so.
  ASSERT_TRUE(m.stop());
  a = migrate_activity(m);
  EXPECT_EQ(a->detail, "正在停…");
  EXPECT_EQ(a->button, "");
  EXPECT_EQ(a->action, "");
  EXPECT_FALSE(m.stop()) << "a second stop, from the row or the panel, does nothing";

  // The same error gives two different ends: after a requested stop it counts as a stop that can
  // be resumed, while the later run, which nobody stopped, shows its failure message.
  m.run_done(cli::RunError::exit(1, std::string("zotero_locked"), ""), kLib);
  a = migrate_activity(m);
  ASSERT_TRUE(a);
  EXPECT_TRUE(a->waiting);
  EXPECT_EQ(a->detail, "停下了，可以接着导入") << "a failure after the stop was asked is a stop";
  EXPECT_EQ(a->button, "");
  std::string first_key = a->key;
  EXPECT_NE(first_key, "zotero-move");

  // A later run that fails waits under its own key; one that completes
  // leaves nothing.
  auto check = m.resume(kLib);
  ASSERT_TRUE(check);
  // "接着导入" checks again and starts on its own.
  auto again = m.probe_done(check->counter, ready_probe(), kLib, {}, kNow).run;
  ASSERT_TRUE(again);
  ASSERT_EQ(m.tag(), Tag::Running);
  EXPECT_EQ(migrate_activity(m)->key, "zotero-move");
  m.run_done(cli::RunError::exit(1, std::string("zotero_locked"), ""), kLib);
  ASSERT_TRUE(migrate_activity(m));
  EXPECT_EQ(migrate_activity(m)->detail, m.finished().message);
  // The key changes with the run, so dismissing the first notice cannot hide the second.
  EXPECT_NE(migrate_activity(m)->key, first_key);
  auto third = m.resume(kLib);
  ASSERT_TRUE(third);
  ASSERT_TRUE(m.probe_done(third->counter, ready_probe(), kLib, {}, kNow).run);
  m.run_done(outcome_read({R"({"type":"result","created":5})"}), kLib);
  EXPECT_EQ(m.finished().kind, 2);
  EXPECT_FALSE(migrate_activity(m));
}

}  // namespace
}  // namespace varo_desktop::shell::migrate
