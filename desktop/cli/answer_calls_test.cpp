/*
 * Runs the calls against a small shell script in place of `varo`, so the arguments, the process
 * run and the reading of the answer are tested together. `answering` writes the script and its
 * fixed answer into a temporary folder, the call under test gets its path as `program`, and
 * `args_of` reads back what the script was given. Each script has a folder of its own, since a
 * second one would overwrite the first. The purely computed parts, such as argument lists, time
 * limits and operation answers, are checked without a run.
 */
#include "desktop/cli/answer_calls.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <fstream>

#include "libs/platform/file_sync.h"
#include "libs/platform/files.h"

namespace fs = std::filesystem;
using json = nlohmann::json;

namespace varo_desktop::cli {
namespace {

// A stand-in program that records its arguments, prints a fixed answer and
// ends with the given code.
fs::path answering(const platform::TempDir& tmp, const std::string& answer, int code = 0) {
  // The script, its answer and the recorded arguments all lie in `tmp`, which must outlive the
  // run. The "args" file is written anew on each run, so it holds the last call only.
  fs::path prog = tmp.path() / "fake-varo";
  // Each stream is a temporary that closes at the end of its statement, so both files are complete
  // before the script is made executable and run.
  std::ofstream(tmp.path() / "answer.json") << answer;
  std::ofstream(prog) << "#!/bin/sh\nfor a in \"$@\"; do printf '%s\\n' \"$a\"; done > '" +
                             (tmp.path() / "args").string() + "'\ncat '" +
                             (tmp.path() / "answer.json").string() + "'\nexit " + std::to_string(code) + "\n";
  platform::set_mode(prog, 0755);
  return prog;
}

// One argument per line, so a path with a space that was split in two would show as two lines.
std::string args_of(const platform::TempDir& tmp) { return platform::read_file(tmp.path() / "args"); }

TEST(ClassifyPaths, OneKindPerPathOrShape) {
  platform::TempDir tmp;
  // The second entry has a "scan" object besides its kind, which must not disturb the reading, and
  // "pdf" reads as Document.
  auto prog = answering(
      tmp, R"({"inputs":[{"kind":"markdown","input":"a"},{"kind":"pdf","scan":{"pages":2,"ocr_pages":2}}]})");
  auto ok = classify_paths({"/in/a.md", "-dash.pdf"}, new_token(), prog);
  ASSERT_TRUE(ok.ok()) << run_error_detail(ok.error());
  EXPECT_EQ(ok.value(),
            (std::vector<records::IntakeLane>{records::IntakeLane::Markdown, records::IntakeLane::Document}));
  // A path that begins with a dash still comes after "--".
  EXPECT_EQ(args_of(tmp), "classify\n--json\n--\n/in/a.md\n-dash.pdf\n");

  struct Case {
    std::string answer;
    size_t paths;
    std::string shape;
  };
  // The first two rows are well-formed answers of the wrong length, caught by the count check. The
  // last two fail in the reader, whose own message becomes the error's text.
  for (const auto& c : std::vector<Case>{
           {R"({"inputs":[{"kind":"image"},{"kind":"image"},{"kind":"audio"}]})", 2,
            "classify 问了 2 份、答了 3 份"},
           {R"({"inputs":[]})", 1, "classify 问了 1 份、答了 0 份"},
           {R"({"outputs":[]})", 1, "missing field `inputs`"},
           {R"({"inputs":[{"kind":7}]})", 1, "invalid type: integer `7`, expected string or map"},
       }) {
    platform::TempDir t;
    auto r = classify_paths(std::vector<std::string>(c.paths, "x"), new_token(), answering(t, c.answer));
    ASSERT_FALSE(r.ok()) << c.answer;
    EXPECT_EQ(r.error().kind, RunError::Kind::Shape);
    EXPECT_EQ(r.error().text, c.shape);
  }
  // The program does not exist, so success shows that an empty list starts no run.
  EXPECT_TRUE(classify_paths({}, new_token(), fs::path("/nonexistent/varo")).value().empty());
}

TEST(FeederTasks, EventsCarryTheEntryAndTheOutcome) {
  EXPECT_EQ(task_cancel_args("t1", "/lib"),
            (std::vector<std::string>{"--expect-library", "/lib", "tasks", "cancel", "t1", "--json"}));
  // The space in "a b.mp3" needs no quoting, because each argument is its own string.
  EXPECT_EQ(task_resume_args("t1", "/in/a b.mp3", "/lib"),
            (std::vector<std::string>{"--expect-library", "/lib", "tasks", "resume", "t1", "--json",
                                      "--input", "/in/a b.mp3"}));

  platform::TempDir tmp;
  // The script prints an error line and exits with 1, so the outcome is an Exit failure; the event
  // must still arrive, with its entry.
  auto prog = answering(tmp, R"({"type":"error","message":"那一单不在了","reason":"task_gone"})", 1);
  std::vector<FeederTaskEvent> got;
  task_cancel_run(
      "entry-1", "t9", "/lib", new_token(),
      [&](FeederTaskEvent e) {
        got.push_back(std::move(e));
        return true;
      },
      prog);
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0].kind, FeederTaskEvent::Kind::CancelAnswered);
  EXPECT_EQ(got[0].entry, "entry-1");
  ASSERT_FALSE(got[0].outcome.ok());
  EXPECT_EQ(got[0].outcome.error().kind, RunError::Kind::Exit);
  EXPECT_EQ(args_of(tmp), "--expect-library\n/lib\ntasks\ncancel\nt9\n--json\n");

  platform::TempDir t2;
  auto ok = answering(t2, R"({"task":"t9","status":"done"})");
  bool offered = false;
  // A feeder that has gone refuses the event; the run just ends.
  task_resume_run(
      "entry-2", "/in/a.mp3", "t9", "/lib", new_token(),
      [&](FeederTaskEvent e) {
        offered = true;
        EXPECT_EQ(e.kind, FeederTaskEvent::Kind::ResumeAnswered);
        // The outcome is still the raw JSON text, so the test has to parse it.
        EXPECT_EQ(json::parse(e.outcome.value())["status"], "done");
        return false;
      },
      ok);
  EXPECT_TRUE(offered);

  // The token is cancelled before the run begins. The script would have answered well, so
  // Cancelled can only come from the token, and the feeder is told of it all the same.
  auto cancelled = new_token();
  cancelled->cancel();
  std::optional<FeederTaskEvent> late;
  task_cancel_run(
      "entry-3", "t", "/lib", cancelled,
      [&](FeederTaskEvent e) {
        late = std::move(e);
        return true;
      },
      ok);
  ASSERT_TRUE(late);
  EXPECT_EQ(late->outcome.error().kind, RunError::Kind::Cancelled);
}

TEST(KbSearch, ArgumentsAndTypedHits) {
  // The query begins with a dash and has to come after "--" to be taken as text.
  EXPECT_EQ(kb_search_args("/lib", SearchLayer::All, "-猫"),
            (std::vector<std::string>{"kb", "search", "--vault", "/lib", "--layer", "all", "--limit", "5",
                                      "--json", "--cached", "--", "-猫"}));
  // Position 5 holds the layer's name and position 7 the limit, which is 5 for All and 20 for a
  // single layer.
  EXPECT_EQ(kb_search_args("/lib", SearchLayer::Chapter, "q")[5], "chapter");
  EXPECT_EQ(kb_search_args("/lib", SearchLayer::Item, "q")[7], "20");

  platform::TempDir tmp;
  auto prog = answering(tmp, R"({"query":"cats","results":{"items":[{"title":"A","file":"a.md","score":2}],
      "cards":[],"chapters":[]},"totals":{"cards":0,"chapters":0,"items":1}})");
  // Asked for cards, the script answers with an item, and the item is kept: the layer shapes the
  // question only, not the reading.
  auto r = kb_search("/lib", SearchLayer::Card, "cats", new_token(), prog);
  ASSERT_TRUE(r.ok()) << run_error_detail(r.error());
  ASSERT_EQ(r.value().results.items.size(), 1u);
  EXPECT_EQ(r.value().results.items[0].title, "A");
  EXPECT_EQ(r.value().totals->items, 1u);

  platform::TempDir t2;
  // The exit code is 0 and the text is valid JSON, but the layers do not fit. It ends as Shape,
  // for which the user is told to update.
  auto bad = kb_search("/lib", SearchLayer::All, "q", new_token(),
                       answering(t2, R"({"results":{"items":[],"cards":["c"]}})"));
  ASSERT_FALSE(bad.ok());
  EXPECT_EQ(bad.error().kind, RunError::Kind::Shape);
  EXPECT_EQ(run_error_message(bad.error(), 2), "可能版本不匹配，请将 varo 更新到最新版");
}

TEST(PairedBrowserQuery, QueryAndStartDecision) {
  platform::TempDir tmp;
  // The query succeeds and lists one browser, but a revoked one does not count as paired: no
  // start, and no log line either.
  auto prog = answering(tmp, R"({"browsers":[{"id":"a","browser":"edge","origin":"o","revoked":true}]})");
  auto r = paired_browsers_query(new_token(), prog);
  ASSERT_TRUE(r.ok()) << run_error_detail(r.error());
  EXPECT_EQ(args_of(tmp), "clip\npaired\n--json\n");
  EXPECT_FALSE(clip_start_decision(r).start);  // only revoked sources
  EXPECT_FALSE(clip_start_decision(r).log_line);

  platform::TempDir t2;
  // An entry may also be an array of values; this one says nothing of being revoked and counts as
  // paired.
  auto live = paired_browsers_query(new_token(), answering(t2, R"({"browsers":[["a","edge","o"]]})"));
  EXPECT_TRUE(clip_start_decision(live).start);

  platform::TempDir t3;
  auto missing = paired_browsers_query(new_token(), answering(t3, R"({"other":[]})"));
  ASSERT_FALSE(missing.ok());
  EXPECT_EQ(missing.error().text, "missing field `browsers`");
  auto d = clip_start_decision(missing);
  EXPECT_FALSE(d.start);
  ASSERT_TRUE(d.log_line);
  // `rfind` from position 0 compares the start only; the detail of the error follows and is left
  // open.
  EXPECT_EQ(d.log_line->rfind("收藏服务：启动时没问到已配对的浏览器，先不起：", 0), 0u);
}

TEST(OperationAnswers, OutcomesAndRefusals) {
  struct Case {
    const char* answer;
    bool shape;
    bool done;
    std::optional<std::string> text;
  };
  // The rows follow the order of the checks: the named member, one that is not a string, a known
  // reason, then an unknown reason with an error text. In the last two neither gives a message, an
  // empty `error` counting as none, so a false `ok` is Shape.
  for (const auto& c : std::vector<Case>{
           {R"({"ok":true,"path":"/lib/new"})", false, true, "/lib/new"},
           {R"({"ok":true,"path":3})", false, true, std::nullopt},
           {R"({"ok":false,"reason":"folder_exists"})", false, false, "已有同名文件夹，换一个名字"},
           {R"({"ok":false,"reason":"no_such_code","error":"disk full"})", false, false,
            "这一项没能完成，请稍后再试"},
           {R"({"ok":false,"error":""})", true, false, std::nullopt},
           {R"({"ok":false})", true, false, std::nullopt},
       }) {
    auto r = op_answer_read(json::parse(c.answer), "path");
    ASSERT_EQ(!r.ok(), c.shape) << c.answer;
    // A Shape row has no value to look at, so it must leave the loop before the outcome is
    // compared.
    if (c.shape) {
      EXPECT_EQ(r.error().text, "没成却没给原因");
      continue;
    }
    EXPECT_EQ(r.value().done, c.done) << c.answer;
    EXPECT_EQ(r.value().text, c.text) << c.answer;
  }

  // The folder operation's own two refusals come first.
  EXPECT_EQ(
      folder_op_answer_read(json::parse(R"({"ok":false,"reason":"converting","error":"busy"})")).value().text,
      "里面有素材正在转换，转完再试");
  EXPECT_EQ(folder_op_answer_read(json::parse(R"({"ok":false,"reason":"not_an_item"})")).value().text,
            "这是一份素材自己的文件夹，请在这份素材上操作");
  // With a capital C it matches neither special reason, and the general reading has no message for
  // it, so the false `ok` is left without an explanation and the result is Shape.
  EXPECT_FALSE(folder_op_answer_read(json::parse(R"({"ok":false,"reason":"Converting"})")).ok());

  EXPECT_EQ(op_answer_list_read(json::parse(R"({"ok":true})"), 1).error().text, "没有 results");
  // The lengths are compared before any entry is read, so the empty object plays no part.
  EXPECT_EQ(op_answer_list_read(json::parse(R"({"results":[{}]})"), 2).error().text,
            "交了 2 项，回报了 1 项");
}

TEST(LibraryTrash, OneArgumentPerMaterialAndOneOutcomeEach) {
  // 60 + 20 * 1 = 80 and 60 + 20 * 10 = 260.
  EXPECT_EQ(library_trash_limit_secs(1), 80u);
  EXPECT_EQ(library_trash_limit_secs(10), 260u);
  platform::TempDir tmp;
  // One material is moved and one refused. The call as a whole still succeeds; the refusal is in
  // the second outcome, and the first takes its text from "to".
  auto prog = answering(
      tmp, R"({"results":[{"ok":true,"to":"/Trash/a b.md"},{"ok":false,"reason":"network_drive"}]})");
  auto r = library_trash("/my lib", {"/my lib/a b.md", "/my lib/文档.md"}, new_token(), prog);
  ASSERT_TRUE(r.ok()) << run_error_detail(r.error());
  EXPECT_EQ(args_of(tmp), "library\ntrash\n/my lib\n/my lib/a b.md\n/my lib/文档.md\n--json\n");
  ASSERT_EQ(r.value().size(), 2u);
  EXPECT_TRUE(r.value()[0].done);
  EXPECT_EQ(r.value()[0].text, "/Trash/a b.md");
  EXPECT_FALSE(r.value()[1].done);
  EXPECT_EQ(r.value()[1].text, "这个位置在网络盘上，放不进回收站，没有删");

  platform::TempDir t2;
  // One outcome for two materials cannot be matched to them, so even the finished one is not
  // reported.
  auto short_answer =
      library_trash("/lib", {"a", "b"}, new_token(), answering(t2, R"({"results":[{"ok":true}]})"));
  ASSERT_FALSE(short_answer.ok());
  EXPECT_EQ(short_answer.error().text, "交了 2 项，回报了 1 项");
}

TEST(QuoteChanged, BackToWaiting) {
  using F = QuoteWait::Form;
  // 0 gives First, and 7 gives Second with the 7 kept. The calls after these each change one input
  // and get nothing, among them a reason that differs only in a capital letter.
  EXPECT_EQ(quote_changed_state("quote_changed", false, 0), (QuoteWait{F::First, 0}));
  EXPECT_EQ(quote_changed_state("quote_changed", false, 7), (QuoteWait{F::Second, 7}));
  EXPECT_FALSE(quote_changed_state("quote_changed", false, 255));
  EXPECT_FALSE(quote_changed_state("quote_changed", true, 0));
  EXPECT_FALSE(quote_changed_state("Quote_changed", false, 0));
  EXPECT_FALSE(quote_changed_state(std::nullopt, false, 0));
}

TEST(TidyLineReads, ShapeCarriesTheLine) {
  auto m = move_line_as(nlohmann::ordered_json::parse(R"({"type":"move","from":"a","to":"b"})"));
  ASSERT_TRUE(m.ok());
  EXPECT_EQ(m.value().to, "b");
  auto line = nlohmann::ordered_json::parse(R"({"type":"stop", "path":"p", "z":1})");
  auto s = stop_line_as(line);
  ASSERT_FALSE(s.ok());
  EXPECT_EQ(s.error().kind, RunError::Kind::Shape);
  // The line is quoted in compact form, without the space it was written with, and "type" stays
  // ahead of "path"; plain json would have sorted the names.
  EXPECT_EQ(s.error().text, R"({"type":"stop","path":"p","z":1} 读不懂：missing field `reason`)");
  EXPECT_EQ(line.dump(), R"({"type":"stop","path":"p","z":1})");  // the caller's value is untouched
}

TEST(RelocationRecover, RunAndLineType) {
  platform::TempDir tmp;
  auto prog = answering(tmp, R"({"type":"recovered","recovered":"leftover","to":"/new","leftover":"/old"})");
  auto r = relocation_recover(new_token(), prog);
  ASSERT_TRUE(r.ok()) << run_error_detail(r.error());
  EXPECT_EQ(args_of(tmp), "library\nmove-to\n--recover\n--json\n");
  EXPECT_EQ(r.value().to, "/new");
  platform::TempDir t2;
  // The answer is valid JSON and the exit code is 0, but its "type" is not "recovered", so the
  // reader refuses it before a record is made.
  auto other = relocation_recover(new_token(), answering(t2, R"({"type":"result"})"));
  ASSERT_FALSE(other.ok());
  EXPECT_EQ(other.error().kind, RunError::Kind::Shape);
  EXPECT_EQ(other.error().text, "不是 recovered 行");
}

}  // namespace
}  // namespace varo_desktop::cli
