/*
 * Tests the recipe-run functions, mostly as plain data in and data out, from picking an output
 * folder to the text a recipe's card shows. The state tests drive a RunsState the way a window
 * would: begin a check, settle it by its generation, start a run, tick it, settle it, then fetch
 * what it left in the cloud. Ids, generations and cancel tokens tie each answer to the request
 * that asked for it, so several tests feed late or repeated answers and expect no change. The
 * folder probe test touches a temporary directory, and the last group runs the built program over
 * real notes.
 */
#include "desktop/shell/recipe_run/recipe_run.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <fstream>
#include <map>

#include "desktop/records/records.h"
#include "desktop/shell/test_library.h"
#include "libs/platform/process.h"

namespace varo_desktop::shell::recipe_run {
namespace {

namespace fs = std::filesystem;
using cli::RunError;

// The probe is passed in as a function, so each case states what a folder would answer and no disk
// is touched. A success gives the folder, a failure one of four codes: 0 when no library is open,
// 1 when both are full, 2 when neither is writable, 3 for a full parent with a read-only library.
TEST(RecipeRunFolder, ParentThenLibraryThenTheRightFailure) {
  const fs::path input = "/in/doc.pdf", lib = "/lib/docs";
  struct Case {
    const char* what;
    Probe parent, library;
    bool has_library;
    std::variant<OutputFolder, uint8_t> want;
  };
  // In the first row the library is writable too, yet the parent wins: the library is a fallback,
  // and placed_in_library is true just for the row that falls back to it.
  const Case cases[] = {
      {"writable parent", Probe::Writable, Probe::Writable, true, OutputFolder{"/in", false}},
      {"read-only parent, library open", Probe::Other, Probe::Writable, true, OutputFolder{lib, true}},
      {"read-only parent, no library", Probe::Other, Probe::Writable, false, uint8_t{0}},
      {"both full", Probe::Full, Probe::Full, true, uint8_t{1}},
      {"both not writable", Probe::Other, Probe::Other, true, uint8_t{2}},
      {"full parent, read-only library", Probe::Full, Probe::Other, true, uint8_t{3}},
  };
  for (const auto& c : cases) {
    // The fake answers for the parent when asked about "/in" and for the library on any other
    // path, so a wrong folder passed to the probe shows up as a wrong result.
    auto got = choose_output_folder(input, c.has_library ? std::optional<fs::path>(lib) : std::nullopt,
                                    [&](const fs::path& p) { return p == "/in" ? c.parent : c.library; });
    // The kinds must agree before the values are read, since std::get on the other alternative
    // would throw instead of naming the case.
    ASSERT_EQ(got.index(), c.want.index()) << c.what;
    if (auto* f = std::get_if<OutputFolder>(&got)) {
      EXPECT_EQ(f->folder, std::get<OutputFolder>(c.want).folder) << c.what;
      EXPECT_EQ(f->placed_in_library, std::get<OutputFolder>(c.want).placed_in_library) << c.what;
    } else {
      EXPECT_EQ(std::get<uint8_t>(got), std::get<uint8_t>(c.want)) << c.what;
    }
  }
  // An input without a folder asks the library only; its failure is the library's own.
  auto bare = choose_output_folder("doc.pdf", lib, [](const fs::path&) { return Probe::Full; });
  // "doc.pdf" has an empty parent path, so the one probe answer, Full, comes from the library and
  // gives code 1, the same code as when both are full.
  EXPECT_EQ(std::get<uint8_t>(bare), 1);
  EXPECT_EQ(folder_error_message(3), "原文件旁边和库里都存不进。先腾出空间，或把文件挪到别处再试。");
}

TEST(RecipeRunFolder, TheProbeLeavesNothingBehind) {
  // The process id in the name keeps test processes running at the same time out of each other's
  // directory, which matters because the test expects it to be empty.
  fs::path dir = fs::temp_directory_path() / ("probe-" + std::to_string(platform::current_pid()));
  fs::create_directories(dir);
  EXPECT_EQ(folder_write_probe(dir), Probe::Writable);
  EXPECT_TRUE(fs::is_empty(dir));
  // A folder that does not exist counts as Other, not Full, so the user is not told to free up
  // space for it.
  EXPECT_EQ(folder_write_probe(dir / "missing"), Probe::Other);
  fs::remove_all(dir);
}

TEST(RecipeRunArgs, YesFirstSetsAsOneArgumentNamesAfterTheDashes) {
  // The recipe and the input both start with a dash, so they must come after "--" or they would be
  // read as options. The value "a=b" keeps its own equals sign: the argument is "--set=tone=a=b",
  // and the first one after "--set=" ends the name.
  auto a = run_args(true, "/out", {{"lang", "英文"}, {"tone", "a=b"}}, "-odd", "-in.pdf");
  std::vector<std::string> want{
      "-y", "recipe", "run",    "--json", "--output-dir=/out", "--set=lang=英文", "--set=tone=a=b",
      "--", "-odd",   "-in.pdf"};
  EXPECT_EQ(a, want);
  // Without consent there is no "-y" at all, so the first argument is already the subcommand.
  EXPECT_EQ(run_args(false, "/o", {}, "r", "/i")[0], "recipe");
  // The dry run carries the same --set pairs as the run would, but neither "-y" nor an output
  // folder.
  EXPECT_EQ(precheck_args({{"k", "v"}}, "r", "/i"),
            (std::vector<std::string>{"recipe", "run", "--dry-run", "--json", "--set=k=v", "--", "r", "/i"}));
  EXPECT_EQ(fetch_args("/lib", "t1", "doc"),
            (std::vector<std::string>{"--expect-library", "/lib", "tasks", "resume", "t1", "--json", "--name",
                                      "doc"}));
}

TEST(RecipeRunEvents, StepsUnfetchedTasksAndTheResultLine) {
  RunProgress p;
  run_event("step", R"({"type":"step","index":2,"total":3,"action":"AI 翻译"})", p);
  // An index of -1 does not fit the unsigned step number, so the line is dropped and step 2 of 3
  // stays the current one.
  run_event("step", R"({"type":"step","index":-1,"total":3,"action":"x"})", p);  // kept the last good one
  run_event(
      "unfetched",
      R"({"type":"unfetched","tasks":[{"taskId":"a","charged":true},{"taskId":"b"},{"taskId":"c","charged":false}]})",
      p);
  run_event("step_failed", R"({"type":"step_failed"})", p);
  auto c = progress_copy(p);
  // The copy must hold a step before it is dereferenced below, hence an assertion that ends the
  // test.
  ASSERT_TRUE(c.step);
  EXPECT_EQ(c.step->index, 2u);
  EXPECT_EQ(c.step->action, "AI 翻译");
  EXPECT_EQ(c.unfetched, (std::vector<TaskKey>{{"a", true}}));  // reading stops at the entry without charged
  EXPECT_TRUE(c.step_failed);

  struct Case {
    std::vector<std::string> lines;
    std::string want;  // the path, or the failure text
  };
  // Exactly one result line is accepted. Zero or two lines give a message with the count, while an
  // empty path and a path that is not a string share one message.
  const Case cases[] = {
      {{R"({"type":"result","path":"/o/x.pdf"})"}, "/o/x.pdf"},
      {{}, "结果行应恰好一行，收到 0"},
      {{R"({"type":"result","path":"/a"})", R"({"type":"result","path":"/b"})"}, "结果行应恰好一行，收到 2"},
      {{R"({"type":"result","path":""})"}, "结果行里没有 path"},
      {{R"({"type":"result","path":7})"}, "结果行里没有 path"},
  };
  for (const auto& k : cases) {
    auto r = result_path(k.lines);
    if (auto* e = std::get_if<RunError>(&r))
      EXPECT_EQ(e->text, k.want);
    else
      EXPECT_EQ(std::get<std::string>(r), k.want);
  }
}

TEST(RecipeRunChecks, ParamsAndDryRunAnswers) {
  // The second parameter leaves out description and default, which is allowed; an answer without a
  // params list is refused as a whole.
  auto params = info_params_read(
      R"({"params":[{"name":"lang","description":"目标语言","default":"中文","required":false},{"name":"key","required":true}]})");
  ASSERT_EQ(params.size(), 2u);
  EXPECT_EQ(params[0].default_value, "中文");
  EXPECT_TRUE(params[1].required);
  EXPECT_THROW(info_params_read(R"({"name":"x"})"), records::ReadError);

  // A billed step is numbered by its place among all steps, counted from 1: the free first step is
  // left out of the list, yet "AI 翻译" is still number 2.
  auto pre = precheck_read(
      R"({"billed":true,"steps":[{"billed":false,"action":"获取"},{"billed":true,"action":"AI 翻译"}],"surely_billed":false})");
  EXPECT_EQ(pre.billed, (std::vector<BilledStep>{{2, "AI 翻译"}}));
  EXPECT_FALSE(pre.surely_billed);
  // When surely_billed is missing it reads as true, so an unclear answer leads to the stronger
  // statement about cost.
  EXPECT_TRUE(precheck_read(R"({"billed":true,"steps":[{"billed":true,"action":"a"}]})").surely_billed);
  // Each answer leaves the cost in doubt and must be refused rather than taken as free: no steps,
  // no overall billed, a step without billed, or a billed total with no step marked.
  const std::pair<const char*, const char*> bad[] = {
      {R"({"billed":false})", "预检结果缺少步骤"},
      {R"({"steps":[]})", "预检没给出读得懂的 billed"},
      {R"({"billed":false,"steps":[{"action":"a"}]})", "预检没给出读得懂的 billed"},
      {R"({"billed":true,"steps":[{"billed":false}]})", "预检说含计费步骤，却没有标出是哪一步"},
  };
  for (const auto& [answer, why] : bad) {
    try {
      precheck_read(answer);
      // Reached when the read did not throw; without it, an accepted bad answer would pass
      // unnoticed.
      ADD_FAILURE() << answer;
    } catch (const records::ReadError& e) {
      EXPECT_EQ(std::string(e.what()), why) << answer;
    }
  }
}

TEST(RecipeRunForm, RequiredValuesTrimmedOptionalOnesLeftOut) {
  RunsState s;
  // A required parameter without default opens the form; defaults alone do not.
  EXPECT_EQ(params_received(s, "r", "/i", {{"lang", "", "中文", false}}),
            (std::optional<ParamPairs>{ParamPairs{{"lang", "中文"}}}));
  EXPECT_FALSE(s.form);
  EXPECT_FALSE(params_received(s, "r", "/i",
                               {{"key", "密钥", std::nullopt, true}, {"tone", "", std::nullopt, false}}));
  ASSERT_TRUE(s.form);
  // The bytes E3 80 80 are the ideographic space U+3000 in UTF-8, so this required value is blank
  // even though it is not empty, and trimming must know more than ASCII spaces.
  s.form->values = {"\xE3\x80\x80 ", "x"};
  EXPECT_FALSE(form_submit(s));
  EXPECT_EQ(s.form->error, "「key」要填。");
  EXPECT_FALSE(s.form->submitted);
  // The same space around a real value is cut away, and the empty optional "tone" gives no pair
  // instead of a pair with an empty value.
  s.form->values = {"\xE3\x80\x80值 ", ""};
  EXPECT_EQ(form_submit(s), (std::optional<ParamPairs>{ParamPairs{{"key", "值"}}}));
  EXPECT_TRUE(s.form->submitted);
  EXPECT_FALSE(form_submit(s));  // a second submit does nothing

  RunsState only_optional;
  // With nothing filled in, the submit still succeeds: an empty list of pairs means go ahead,
  // while no list means the form stays open.
  only_optional.form =
      RecipeRunForm{"r", "/i", {{"tone", "", std::nullopt, false}}, {""}, std::nullopt, false};
  EXPECT_EQ(form_submit(only_optional), (std::optional<ParamPairs>{ParamPairs{}}));
}

TEST(RecipeRunCheck, OnlyTheCurrentCheckSettlesAndBilledRunsWait) {
  RunsState s;
  // Two checks in a row without settling the first, so that g1 is out of date by the time its
  // answer arrives.
  auto [g1, t1] = precheck_begin(s, "r", "/i", {});
  auto [g2, t2] = precheck_begin(s, "r", "/i", {{"k", "v"}});
  EXPECT_EQ(t1->state.load(), cli::CancelToken::Cancel);  // the older check is abandoned
  EXPECT_FALSE(run_buttons_enabled(s));
  EXPECT_FALSE(precheck_settle(s, g1, Precheck{}).applied);
  // A billed step parks the run in s.pending for the confirmation instead of returning it in
  // start_now; the parameters given to precheck_begin travel along with it.
  auto d = precheck_settle(s, g2, Precheck{{{2, "AI 翻译"}}, true});
  EXPECT_TRUE(d.applied);
  EXPECT_FALSE(d.start_now);
  ASSERT_TRUE(s.pending);
  EXPECT_EQ(s.pending->params, (ParamPairs{{"k", "v"}}));
  EXPECT_FALSE(run_buttons_enabled(s));  // the confirmation is open
  // Clearing pending stands for the confirmation being closed, so the next check starts from a
  // state with nothing open.
  s.pending.reset();

  auto [g3, t3] = precheck_begin(s, "r", "/i", {});
  auto free_run = precheck_settle(s, g3, Precheck{});
  ASSERT_TRUE(free_run.start_now);
  EXPECT_TRUE(run_buttons_enabled(s));

  // A failure: on the card without a form, on the form when one is open.
  auto [g4, t4] = precheck_begin(s, "r", "/i", {});
  // The log line gets a prefix, while the card shows the bare reason.
  auto failed = precheck_settle(s, g4, std::string("找不到编排"));
  EXPECT_EQ(failed.log, "编排预检没过：找不到编排");
  EXPECT_EQ(s.check.message, "找不到编排");
  EXPECT_TRUE(run_buttons_enabled(s));  // a check with its message is over
  // The form is marked submitted, as it would be while its check runs. The failure must clear that
  // mark again, or form_submit would refuse the corrected values.
  s.form = RecipeRunForm{"r", "/i", {}, {}, std::nullopt, true};
  auto [g5, t5] = precheck_begin(s, "r", "/i", {});
  precheck_settle(s, g5, std::string("参数不对"));
  EXPECT_EQ(s.form->error, "参数不对");
  EXPECT_FALSE(s.form->submitted);
}

TEST(RecipeRunSettle, OutputsStopsFailuresAndLeftovers) {
  RunsState s;
  auto a = run_start(s, "r", "/in/报告.pdf");
  EXPECT_EQ(a.id, 1u);
  // Step 2 of 3 with no failure and no tasks left behind; the same copy serves the tick, the
  // settle and the late tick.
  ProgressCopy at2{StepNow{2, 3, "AI 翻译"}, false, {}};
  EXPECT_TRUE(run_progress_tick(s, a.id, at2));
  EXPECT_EQ(recipe_run_summary(*run_find(s, a.id)).status, "第 2/3 步 · AI 翻译");
  // Stopping a run sets Stop on its token, unlike an abandoned check, which gets Cancel.
  EXPECT_TRUE(run_stop(s, a.id));
  EXPECT_EQ(a.token->state.load(), cli::CancelToken::Stop);
  run_settle(s, a.id, at2, RunError::simple(RunError::Kind::Cancelled), 0);
  EXPECT_EQ(run_find(s, a.id)->phase, Phase::Stopped);  // stopped, not failed
  // Once settled, the run takes neither a late progress copy nor another stop, so its final phase
  // cannot be overwritten.
  EXPECT_FALSE(run_progress_tick(s, a.id, at2));
  EXPECT_FALSE(run_stop(s, a.id));

  auto b = run_start(s, "r", "/in/报告.pdf");
  // The run breaks at step 2 with two tasks still in the cloud, one charged and one not; both must
  // be offered for fetching.
  ProgressCopy cloud{StepNow{2, 3, "AI 翻译"}, true, {{"t1", true}, {"t2", false}}};
  auto tickets = run_settle(s, b.id, cloud, RunError::exit(1, std::nullopt, ""), 42);
  // This reference points into the s.runs vector, so it is used just until the next run_start,
  // which can move the elements.
  const RecipeRun& rb = *run_find(s, b.id);
  EXPECT_EQ(rb.phase, Phase::Failed);
  EXPECT_EQ(rb.message.rfind("第 2 步「AI 翻译」", 0), 0u) << rb.message;
  ASSERT_TRUE(rb.leftovers);
  // The name for fetched results is the input's file name without folder and extension:
  // "/in/报告.pdf" gives "报告".
  EXPECT_EQ(rb.leftovers->result_name, "报告");
  // One ticket is returned for each unfetched task. As the run ended at step 2 of 3, the ticket
  // also notes that later steps were not run.
  ASSERT_EQ(tickets.size(), 2u);
  EXPECT_EQ(tickets[1].task, "t2");
  EXPECT_TRUE(tickets[1].later_steps);
  EXPECT_EQ(recipe_run_summary(rb).status, "结果可能还在云端，点「取回」看看，不另扣点数");
  EXPECT_EQ(recipe_run_summary(rb).action, 3);
  EXPECT_EQ(run_latest(s, "r")->id, b.id);  // the newest run is shown

  auto c = run_start(s, "q", "/ro/x.md");
  // A bare uint8_t as the result is a folder code. Its message goes into the detail and the status
  // stays empty.
  run_settle(s, c.id, {}, uint8_t{0}, 0);
  EXPECT_EQ(recipe_run_summary(*run_find(s, c.id)).detail, folder_error_message(0));
  EXPECT_EQ(recipe_run_summary(*run_find(s, c.id)).status, "");
  auto d = run_start(s, "q", "/ro/x.md");
  // An output that landed in the library gets action 2, open and reveal, and a status that says
  // why it is not beside the original.
  run_settle(s, d.id, {}, RunOutput{"/lib/docs/x.pdf", true}, 0);
  auto sum = recipe_run_summary(*run_find(s, d.id));
  EXPECT_EQ(sum.action, 2);
  EXPECT_EQ(sum.status, "原文件旁边存不进，放进了库里：/lib/docs/x.pdf");
}

TEST(RecipeRunFetch, OutcomesFoldIntoTheLeftovers) {
  using K = FetchOutcome::Kind;
  struct Case {
    cli::Result<std::string> answer;
    K kind;
    std::string text;
  };
  // An imported answer needs an output path to count as done. An unknown status is quoted in the
  // message, and an answer that is not an object leaves nothing after the colon.
  const Case cases[] = {
      {std::string(R"({"status":"processing"})"), K::Waiting, ""},
      {std::string(R"({"status":"expired"})"), K::Gone, ""},
      {std::string(R"({"status":"imported","output":"/lib/a.md"})"), K::Done, "/lib/a.md"},
      {std::string(R"({"status":"imported"})"), K::Failed, "取回了却没有 output"},
      {std::string(R"({"status":"paused"})"), K::Failed, "看不懂的取回答复：paused"},
      {std::string(R"([1])"), K::Failed, "看不懂的取回答复："},
  };
  for (const auto& c : cases) {
    auto o = fetch_outcome(c.answer);
    EXPECT_EQ(o.kind, c.kind) << c.text;
    EXPECT_EQ(o.text, c.text);
  }

  RunsState s;
  // Tickets are merged only when they carry the current listing generation: 6 against 7 changes
  // nothing.
  s.list_generation = 7;
  merge_tickets(s, 6, std::vector<pending::TextPending>{{"t0", true, "r", "a.pdf", "a", false, 0}});
  EXPECT_TRUE(s.runs.empty());  // an older listing's answer
  std::vector<pending::TextPending> tickets{{"t1", true, "r", "a.pdf", "a", false, 0}};
  merge_tickets(s, 7, tickets);
  merge_tickets(s, 7, tickets);
  ASSERT_EQ(s.runs.size(), 1u);  // a known task is not added twice
  uint64_t id = s.runs[0].id;
  EXPECT_EQ(s.runs[0].phase, Phase::Stopped);
  // Three keys replace the one from the ticket so that a single fetch can end in three different
  // ways.
  s.runs[0].leftovers->task_keys = {{"q", true}, {"i", true}, {"f", true}};
  EXPECT_FALSE(fetch_begin(s, id, false));  // no library open
  auto f = fetch_begin(s, id, true);
  ASSERT_TRUE(f);
  EXPECT_FALSE(fetch_begin(s, id, true));  // already fetching
  EXPECT_EQ(recipe_run_summary(s.runs[0]).status, "正在取回…");
  // The task still being made keeps its key, while the finished and the expired one lose theirs.
  // One key is left, so the state is StillMaking even though a result did arrive.
  fetch_settle(
      s, id,
      {{{"q", true}, {K::Waiting, ""}}, {{"i", true}, {K::Done, "/lib/i.md"}}, {{"f", true}, {K::Gone, ""}}});
  EXPECT_EQ(s.runs[0].leftovers->task_keys, (std::vector<TaskKey>{{"q", true}}));
  EXPECT_EQ(s.runs[0].leftovers->fetch_state, FetchState::StillMaking);
  ASSERT_TRUE(fetch_begin(s, id, true));
  // A failed fetch keeps the key and returns the technical text for the error stream; the card
  // shows a calmer sentence, and the next fetch_begin is accepted.
  auto errors = fetch_settle(s, id, {{{"q", true}, {K::Failed, "取回了却没有 output"}}});
  EXPECT_EQ(errors, (std::vector<std::string>{"取回了却没有 output"}));
  EXPECT_EQ(recipe_run_summary(s.runs[0]).detail, "这次没取到，取回不另扣点数，稍后再点「取回」");
  ASSERT_TRUE(fetch_begin(s, id, true));
  fetch_settle(s, id, {{{"q", true}, {K::Done, "/lib/q.md"}}});
  auto done = recipe_run_summary(s.runs[0]);
  EXPECT_EQ(done.action, 4);
  EXPECT_EQ(done.path, "/lib/q.md");
  EXPECT_EQ(done.status, "已取回，放进了库");
}

// The run task against the built program: a local recipe over a folder of
// notes, its steps seen as they run, its output beside the input.
TEST(RecipeRunTask, ALocalRecipeRunsWithItsStepsAndLandsBesideTheInput) {
  varo_desktop::testing::TestLibrary t;
  ASSERT_TRUE(t.ready());
  varo_desktop::testing::ScopedEnv env(t.env.env);
  fs::path notes = t.env.work() / "notes";
  fs::create_directories(notes);
  // The temporary stream closes at the end of the statement, so the note is completely written
  // before the program reads the folder.
  std::ofstream(notes / "a.md") << "# 甲\n\n第一段。\n";
  std::ofstream(notes / "b.md") << "# 乙\n\n第二段。\n";
  auto progress = std::make_shared<RunProgress>();
  RunsState s;
  auto started = run_start(s, "notes2pdf", notes);
  // The library is passed as a fallback, but the folder beside the notes is writable, so the
  // output must land there.
  auto r = recipe_run_task(notes, "notes2pdf", {}, t.lib / "docs", started.token, progress, false,
                           varo::testing::varo_program());
  auto* out = std::get_if<RunOutput>(&r);
  ASSERT_TRUE(out) << (std::holds_alternative<RunError>(r) ? cli::run_error_message(std::get<RunError>(r), 3)
                                                           : "");
  EXPECT_FALSE(out->placed_in_library);
  EXPECT_EQ(fs::path(out->path).parent_path(), t.env.work());
  EXPECT_TRUE(fs::exists(out->path));
  auto p = progress_copy(*progress);
  ASSERT_TRUE(p.step);
  // The last step seen stays in the progress after the run ends, so it reads 2 of 2 here.
  EXPECT_EQ(p.step->index, 2u);
  EXPECT_EQ(p.step->total, 2u);
  run_settle(s, started.id, p, r, 0);
  // Action 1 offers to reveal the file, as the output is beside the input and not in the library.
  EXPECT_EQ(recipe_run_summary(s.runs[0]).action, 1);

  // An unknown recipe fails with varo's own reason.
  auto bad = recipe_run_task(notes, "no-such-recipe", {}, std::nullopt, cli::new_token(),
                             std::make_shared<RunProgress>(), false, varo::testing::varo_program());
  ASSERT_TRUE(std::holds_alternative<RunError>(bad));
  EXPECT_FALSE(cli::run_error_message(std::get<RunError>(bad), 3).empty());
}

// The confirmation names each billed step by the number the pre-check gave.
TEST(RecipeRun, BilledStepLines) {
  EXPECT_EQ(billed_step_line({3, "AI 翻译"}), "第 3 步 AI 翻译");
  // The line has no special case: a number of 0 and an empty action are filled in as they are,
  // leaving the trailing space.
  EXPECT_EQ(billed_step_line({0, ""}), "第 0 步 ");
}

}  // namespace
}  // namespace varo_desktop::shell::recipe_run
