/*
 * Drives the ticket steps and the fetch of AI results through a harness that records what they
 * send and holds back the replies, then runs the fetch once against the real program with a
 * stubbed cloud service. The harness tests follow one pattern: set up the shell, call a step, look
 * at the requests it sent, settle the waiting replies and check the runs, notices and error lines.
 * The shell and its environment live in the harness, because the follow-ups refer to both.
 */
#include "desktop/ai_tickets.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <nlohmann/json.hpp>

#include <map>

#include "desktop/ai_fetch.h"
#include "libs/platform/files.h"
#include "testing/http_stub.h"
#include "testing/run_varo.h"
#include "testing/scoped_env.h"

namespace varo_desktop {
namespace {

using varo::testing::ScopedEnv;

namespace fs = std::filesystem;
using pending::Op;
using pending::OpResult;

// A ticket queue whose worker answers with `answer`, and everything the
// steps hand to their surroundings, kept for the checks.
struct Harness {
  // Succeeds unless a test replaces it. It is declared before the queue, so it exists before the
  // queue can call it and is destroyed after the queue.
  std::function<OpResult(const Op&)> answer = [](const Op&) { return OpResult(pending::Done{}); };
  // The lambda looks up the answer member at each request, so a test may assign a new one after
  // the harness is built.
  pending::TicketQueue queue{[this](const Op& op) { return answer(op); }};
  // Makes env.call hand the request back, as a queue that takes no more work would.
  bool refuse = false;
  std::vector<Op> sent;
  std::vector<std::string> err, notices;
  std::vector<AiFetch> fetches;
  int redraws = 0;
  // Replies are collected and settled when the test says so.
  std::vector<std::pair<pending::TicketQueue::ReplyHandle, std::function<void(std::optional<OpResult>)>>>
      waiting;
  AiTicketEnv env;
  AiTicketShell shell;

  Harness() {
    // These folders need not exist, since the queue's worker does nothing but call answer.
    shell.root = "/data";
    shell.library = "/lib";
    env.call = [this](Op op) -> std::variant<pending::TicketQueue::ReplyHandle, Op> {
      // Recorded before the refusal check, so sent also holds the requests that were turned away.
      sent.push_back(op);
      // Returning the Op instead of a handle is how settle_later recognises a refusal.
      if (refuse) return op;
      return queue.call(std::move(op));
    };
    // Storing the follow-up instead of running it lets a test look at the state between request
    // and answer, and put two requests under way at once.
    env.await = [this](pending::TicketQueue::ReplyHandle h,
                       std::function<void(std::optional<OpResult>)> then) {
      waiting.emplace_back(std::move(h), std::move(then));
    };
    env.err = [this](const std::string& s) { err.push_back(s); };
    env.notice = [this](const std::string& s) { notices.push_back(s); };
    env.fetch = [this](const AiFetch& f) { fetches.push_back(f); };
    env.redraw = [this] { ++redraws; };
  }
  // Runs the follow-ups in the order their requests were made. A refused request has none here,
  // because settle_later has already run it with no answer.
  void settle_all() {
    // The list is moved out first, since a follow-up that sends another request would append to
    // waiting during the loop.
    auto w = std::move(waiting);
    waiting.clear();
    // The bound keeps a worker that does not answer from blocking the test without end.
    for (auto& [h, then] : w) then(h->wait_for(std::chrono::seconds(30)));
  }
};

// A summary needs no language to be restorable, so these tickets pass ai_ticket_restorable as they
// are.
pending::AiPending ticket_for(const std::string& body, const std::string& task) {
  pending::AiPending p;
  p.task = task;
  p.body = body;
  p.kind = "summarize";
  return p;
}

// Covers a kept ticket, a failed write and a refused queue. The last two must warn the user, and
// all three must still leave the run open to fetching.
TEST(AiTickets, RecordingATicketAndItsFailures) {
  struct Case {
    const char* name;
    bool refuse;
    // The error the worker reports inside pending::Done; none means the write succeeded.
    std::optional<std::string> error;
    std::vector<std::string> err;
  };
  const Case cases[] = {
      {"kept", false, std::nullopt, {}},
      {"the write failed", false, "磁盘满了", {"AI 取回凭据记下（关掉 varo 后就取不回了）没成：磁盘满了"}},
      {"the queue refused",
       true,
       std::nullopt,
       {"取回凭据的后台队列卡住了，这一件走降级：记下 AI 取回 t-1",
        "AI 取回凭据记下（关掉 varo 后就取不回了）没成：后台队列卡住了或出错"}},
  };
  for (const auto& c : cases) {
    Harness h;
    h.refuse = c.refuse;
    // In the refused case this is not called, because the request does not reach the queue.
    h.answer = [&](const Op&) { return OpResult(pending::Done{c.error}); };
    AiChoice choice = ai_choice_new(AiKind::Translate);
    choice.lang = 1;
    ai_ticket_record(h.shell, "/lib/paper.md", {"t-1", "/lib/paper_en.md", true}, choice, 1234, h.env);
    // A single request is sent whatever its outcome: neither a refusal nor an error leads to a
    // retry.
    ASSERT_EQ(h.sent.size(), 1u) << c.name;
    const auto* save = std::get_if<pending::AiSave>(&h.sent[0]);
    ASSERT_TRUE(save) << c.name;
    EXPECT_EQ(save->root, "/data");
    EXPECT_EQ(save->library, "/lib");
    EXPECT_EQ(save->p.task, "t-1");
    // Language index 1 becomes "en", and "paper_en.md" loses the document's "paper_" to become
    // "en.md" below.
    EXPECT_EQ(save->p.lang, "en");
    EXPECT_EQ(save->p.output, "en.md");
    EXPECT_TRUE(save->p.charged);
    EXPECT_EQ(save->p.at, 1234u);
    // This matters for the two queued cases; the refused one settled inside ai_ticket_record.
    h.settle_all();
    // A refusal gives two lines, one from settle_later for the queue and one from
    // ticket_result_report for the ticket.
    EXPECT_EQ(h.err, c.err) << c.name;
    // The user sees one notice for a failure, however many lines went to the error output.
    EXPECT_EQ(h.notices.size(), c.err.empty() ? 0u : 1u) << c.name;
    if (!h.notices.empty()) {
      EXPECT_EQ(h.notices[0], kAiTicketNotice);
    }
    // The panel offers the fetch in every case.
    ASSERT_TRUE(h.shell.runs.count("/lib/paper.md")) << c.name;
    EXPECT_EQ(h.shell.runs["/lib/paper.md"].ticket.task, "t-1");
    EXPECT_GE(h.redraws, 1) << c.name;
  }

  // A save that settles while the document's result is being fetched
  // leaves that fetch alone.
  Harness busy;
  // The ticket, the fetching flag and fetch generation 3, as ai_fetch_start would leave them.
  busy.shell.runs["/lib/paper.md"] = AiRunState{ticket_for("/lib/paper.md", "t-0"), true, 3};
  ai_ticket_record(busy.shell, "/lib/paper.md", {"t-1", "/lib/paper_en.md", true},
                   ai_choice_new(AiKind::Improve), 1, busy.env);
  busy.settle_all();
  EXPECT_TRUE(busy.shell.runs["/lib/paper.md"].fetching);
  // The entry still holds t-0: replacing it with t-1 would pair the running fetch with a task it
  // was not started for.
  EXPECT_EQ(busy.shell.runs["/lib/paper.md"].ticket.task, "t-0");

  Harness closed;
  // The root is still set, so the missing library alone must stop the record before anything is
  // sent.
  closed.shell.library.reset();
  ai_ticket_record(closed.shell, "/x/a.md", {"t", "/x/a_out.md", false}, ai_choice_new(AiKind::Improve), 1,
                   closed.env);
  EXPECT_TRUE(closed.sent.empty()) << "no library open: nothing is recorded";
}

// Two overlapping reloads are settled in order, and then a third is refused. Each must leave the
// document being fetched untouched.
TEST(AiTickets, ReloadAppliesOnlyTheLatestAnswerAndKeepsAFetchUnderWay) {
  Harness h;
  // The answers do not list this document and no fetch runs for it, so the reload must drop it.
  h.shell.runs["/lib/old.md"].ticket = ticket_for("/lib/old.md", "gone");
  h.shell.runs["/lib/busy.md"] = AiRunState{ticket_for("/lib/busy.md", "t-busy"), true, 3};
  int n = 0;
  h.answer = [&](const Op& op) {
    EXPECT_TRUE(std::holds_alternative<pending::AiRestore>(op));
    // The count goes into the task name, so "t-a1" and "t-a2" show which answer was applied.
    ++n;
    // The second ticket names the document being fetched under another task;
    // ai_tickets_reload_settle must skip it in favour of the state it carried over.
    std::vector<pending::AiPending> list{ticket_for("/lib/a.md", "t-a" + std::to_string(n)),
                                         ticket_for("/lib/busy.md", "t-other")};
    return OpResult(list);
  };
  ai_tickets_reload(h.shell, 500, h.env);
  // Sent before the first reply settles, so the shell is at generation 2 while the first follow-up
  // still holds 1 and gives up.
  ai_tickets_reload(h.shell, 501, h.env);
  ASSERT_EQ(h.waiting.size(), 2u);
  // Each request carries the time given to its own call, here 501 and not the 500 of the first.
  EXPECT_EQ(std::get<pending::AiRestore>(h.sent[1]).now, 501u);
  h.settle_all();
  // The first answer is stale; the second one counts.
  ASSERT_EQ(h.shell.runs.size(), 2u);
  // "t-a1" here would mean that the older answer had been applied.
  EXPECT_EQ(h.shell.runs["/lib/a.md"].ticket.task, "t-a2");
  EXPECT_TRUE(h.shell.runs["/lib/busy.md"].fetching);
  EXPECT_EQ(h.shell.runs["/lib/busy.md"].ticket.task, "t-busy");
  EXPECT_FALSE(h.shell.runs.count("/lib/old.md"));

  // A refused reload shows no fetchable runs but the one being fetched.
  h.refuse = true;
  ai_tickets_reload(h.shell, 502, h.env);
  // No settle_all is needed: the refusal settled at once, and a missing answer counts as an empty
  // list of tickets.
  EXPECT_EQ(h.err.back(), "取回凭据的后台队列卡住了，这一件走降级：读 AI 取回");
  EXPECT_EQ(h.shell.runs.size(), 1u);
  EXPECT_TRUE(h.shell.runs.count("/lib/busy.md"));
}

// Each row puts one ticket through a reload. Codes must match the language table exactly, so "DE"
// and "zho" fail as "pt" does, and a kind outside the three is left out.
TEST(AiTickets, OnlyTicketsWithANameForTheirResultComeBack) {
  struct Case {
    const char* kind;
    std::optional<std::string> lang;
    bool back;
    // The path the result goes under, compared only for tickets that come back.
    const char* sidecar;
  } cases[] = {
      {"translate", "de", true, "/lib/a_de.md"},
      {"translate", "ru", true, "/lib/a_ru.md"},
      {"translate", "pt", false, ""},
      {"translate", std::nullopt, false, ""},
      {"translate", "DE", false, ""},
      {"translate", "zho", false, ""},
      {"improve", std::nullopt, true, "/lib/a_improved.md"},
      {"summarize", std::nullopt, true, "/lib/a_summary.md"},
      {"rewrite", std::nullopt, false, ""},
  };
  for (const auto& c : cases) {
    Harness h;
    auto t = ticket_for("/lib/a.md", "t-1");
    t.kind = c.kind;
    t.lang = c.lang;
    // The worker hands the ticket back unfiltered, so whatever is missing afterwards was dropped
    // by the reload.
    h.answer = [&](const Op&) { return OpResult(std::vector<pending::AiPending>{t}); };
    ai_tickets_reload(h.shell, 500, h.env);
    h.settle_all();
    EXPECT_EQ(h.shell.runs.count("/lib/a.md"), c.back ? 1u : 0u) << c.kind << c.lang.value_or("-");
    if (c.back) {
      // The ticket has no output name, so the file name must follow from the kind, or from the
      // language of a translation.
      EXPECT_EQ(ai_fetch_sidecar(t), c.sidecar);
    }
  }
  // The first and last entries fix both ends of the table: 0 for "zh" and 7 for "ru".
  EXPECT_EQ(lang_code_index("zh"), 0);
  EXPECT_EQ(lang_code_index("ru"), 7);
  EXPECT_EQ(lang_code_index(""), 255);
}

// Walks through the conditions of ai_fetch_start in turn: no entry, a ready ticket, a fetch
// already running and no open library.
TEST(AiTickets, FetchStartsOnlyForADocumentWithATicket) {
  Harness h;
  ai_fetch_start(h.shell, "/lib/none.md", h.env);
  EXPECT_EQ(h.shell.fetch_generation, 1u) << "every click moves the generation on";
  EXPECT_TRUE(h.fetches.empty());

  h.shell.runs["/lib/a.md"].ticket = ticket_for("/lib/a.md", "t-a");
  ai_fetch_start(h.shell, "/lib/a.md", h.env);
  ASSERT_EQ(h.fetches.size(), 1u);
  EXPECT_EQ(h.fetches[0].library, "/lib");
  EXPECT_EQ(h.fetches[0].doc, "/lib/a.md");
  EXPECT_EQ(h.fetches[0].ticket.task, "t-a");
  EXPECT_TRUE(h.shell.runs["/lib/a.md"].fetching);
  // The rejected click above used up generation 1, so the first real fetch gets 2, and the request
  // must carry the same number.
  EXPECT_EQ(h.shell.runs["/lib/a.md"].fetch_generation, 2u);
  EXPECT_EQ(h.fetches[0].generation, 2u);
  ai_fetch_start(h.shell, "/lib/a.md", h.env);
  EXPECT_EQ(h.fetches.size(), 1u) << "a second click while fetching starts nothing";
  // The rejected click raised the shell's counter to 3, but the entry keeps 2, so the running
  // fetch still matches its own entry.
  EXPECT_EQ(h.shell.runs["/lib/a.md"].fetch_generation, 2u);

  // The flag is cleared by hand so that the missing library is the only thing left to stop the
  // fetch.
  h.shell.runs["/lib/a.md"].fetching = false;
  h.shell.library.reset();
  ai_fetch_start(h.shell, "/lib/a.md", h.env);
  EXPECT_EQ(h.fetches.size(), 1u) << "no library open: no fetch";
}

// A report exists only for a failure. A list of tickets counts as a success just like an empty
// Done, and a missing answer has a text of its own.
TEST(AiTickets, ResultReport) {
  EXPECT_EQ(ticket_result_report("T", OpResult(pending::Done{})), std::nullopt);
  EXPECT_EQ(ticket_result_report("T", OpResult(std::vector<pending::AiPending>{})), std::nullopt);
  EXPECT_EQ(ticket_result_report("T", OpResult(pending::Done{"坏了"})), "T没成：坏了");
  EXPECT_EQ(ticket_result_report("T", std::nullopt), "T没成：后台队列卡住了或出错");
}

// Fixes the texts and paths of the fetch without running it: where the result goes, the arguments,
// and how each answer or failure is read.
TEST(AiFetch, SidecarAndAnswers) {
  pending::AiPending t = ticket_for("/lib/docs/paper.md", "t-1");
  t.kind = "translate";
  t.lang = "en";
  // The part that ai_output_name leaves after the stem and "_"; joined to "paper_" again, it gives
  // "paper_en-tuned.md".
  t.output = "en-tuned.md";
  EXPECT_EQ(ai_fetch_sidecar(t), "/lib/docs/paper_en-tuned.md") << "the output name the run gave";
  // Without a kept name the sidecar falls back on the language, which gives "paper_en.md".
  t.output.reset();
  EXPECT_EQ(ai_fetch_sidecar(t), "/lib/docs/paper_en.md");
  t.kind = "summarize";
  // The language is still "en" here, yet a summary must not use it in its name.
  EXPECT_EQ(ai_fetch_sidecar(t), "/lib/docs/paper_summary.md");
  EXPECT_EQ(ai_fetch_args("/lib", "t-1", "/lib/docs/paper_summary.md"),
            (std::vector<std::string>{"--expect-library", "/lib", "tasks", "resume", "t-1", "--json",
                                      "--sidecar", "/lib/docs/paper_summary.md"}));

  using K = AiFetchAnswer::Kind;
  struct Case {
    std::string answer;
    K kind;
    std::string message;
  };
  // Answers fall into groups: both unfinished states mean running, and the four final states
  // without a result mean gone. An unknown status, a "written" without its output, a status of the
  // wrong type or a non-object is a failed read.
  const Case cases[] = {
      {R"({"taskId":"t","status":"written","output":"/lib/a_en.md"})", K::Written, ""},
      {R"({"taskId":"t","status":"exists","output":"/lib/a_en.md"})", K::NameTaken,
       "那里已有同名的「a_en.md」，改名或移走后再点「取回」"},
      {R"({"status":"processing"})", K::Running, "云端还在做，稍后再点「取回」"},
      {R"({"status":"queued"})", K::Running, "云端还在做，稍后再点「取回」"},
      {R"({"status":"failed","code":"FAILED"})", K::Gone, "云端没做成这一单，取不回；可以重新做一次"},
      {R"({"status":"cancelled"})", K::Gone, "这一单在云端被取消了，取不回；可以重新做一次"},
      {R"({"status":"expired"})", K::Gone, "结果已经不在云端了，取不回；可以重新做一次"},
      {R"({"status":"not_found"})", K::Gone, "云端找不到这一单了，取不回；可以重新做一次"},
      {R"({"status":"imported","output":"/lib/x.md"})", K::Failed, "取回的答复读不懂"},
      {R"({"status":"written"})", K::Failed, "取回的答复读不懂"},
      {R"({"status":3})", K::Failed, "取回的答复读不懂"},
      {R"([])", K::Failed, "取回的答复读不懂"},
  };
  for (const auto& c : cases) {
    auto a = ai_fetch_answer_read(c.answer);
    EXPECT_EQ(a.kind, c.kind) << c.answer;
    EXPECT_EQ(a.message, c.message) << c.answer;
  }
  EXPECT_EQ(ai_fetch_answer_read(cases[0].answer).output, fs::path("/lib/a_en.md"));
  // This code gets its own advice, because trying again under the present account would not help.
  auto other = ai_fetch_failure(cli::RunError::exit(2, "library_switched", ""));
  EXPECT_EQ(other.message, "这一单是在另一个账号下做的，换回原来的账号再点「取回」");
  // A timeout says nothing about the task itself, so the user is told to try again later and that
  // fetching costs no further points.
  EXPECT_EQ(ai_fetch_failure(cli::RunError::simple(cli::RunError::Kind::Timeout)).message,
            "这次没取到，取回不另扣点数，稍后再点「取回」");
  // Finding the text at position 0 makes this a prefix check; the rest of the diagnostic is left
  // open.
  EXPECT_EQ(other.diagnostic.rfind("AI 结果没取回来：", 0), 0u) << other.diagnostic;
}

// The ticket is the only way back to the result, so it is cleared only once the result is written
// or gone from the cloud. The other outcomes keep it and release the fetching flag.
TEST(AiFetch, SettleKeepsOrDropsTheTicket) {
  using K = AiFetchAnswer::Kind;
  struct Case {
    const char* name;
    AiFetchAnswer answer;
    // Whether the settle must remove the entry and send an AiClear for its ticket.
    bool cleared;
    std::vector<std::string> notices;
  };
  const Case cases[] = {
      {"written", {K::Written, fs::path("/lib/a_summary.md"), "", std::nullopt}, true, {}},
      {"gone in the cloud",
       {K::Gone, std::nullopt, "结果已经不在云端了，取不回；可以重新做一次", std::nullopt},
       true,
       {"结果已经不在云端了，取不回；可以重新做一次"}},
      {"still running", {K::Running, std::nullopt, kAiFetchRunning, std::nullopt}, false, {kAiFetchRunning}},
      {"failed", {K::Failed, std::nullopt, kAiFetchRetry, std::nullopt}, false, {kAiFetchRetry}},
      // Nothing was written: the paid result must stay fetchable.
      {"name taken",
       {K::NameTaken, fs::path("/lib/a_summary.md"), ai_fetch_name_taken_text("/lib/a_summary.md"),
        std::nullopt},
       false,
       {"那里已有同名的「a_summary.md」，改名或移走后再点「取回」"}},
  };
  for (const auto& c : cases) {
    Harness h;
    h.shell.runs["/lib/a.md"].ticket = ticket_for("/lib/a.md", "t-a");
    ai_fetch_start(h.shell, "/lib/a.md", h.env);
    ASSERT_EQ(h.fetches.size(), 1u);
    h.shell.library = "/other";  // the library changed while the fetch ran
    ai_fetch_settle(h.shell, h.fetches[0], c.answer, h.env);
    // Lets the clear's own follow-up run, so an error line from it would show in the check below.
    h.settle_all();
    EXPECT_EQ(h.notices, c.notices) << c.name;
    EXPECT_TRUE(h.err.empty()) << c.name;
    if (c.cleared) {
      ASSERT_EQ(h.sent.size(), 1u) << c.name;
      const auto* clear = std::get_if<pending::AiClear>(&h.sent[0]);
      ASSERT_TRUE(clear) << c.name;
      EXPECT_EQ(clear->task, "t-a");
      // Clearing in "/other" would leave the finished ticket behind in "/lib", where the next
      // reload would offer it again.
      EXPECT_EQ(clear->library, "/lib") << "the library the fetch started in";
      EXPECT_FALSE(h.shell.runs.count("/lib/a.md")) << c.name;
    } else {
      // A stray clear would delete a ticket that is still needed, so nothing at all may be sent.
      EXPECT_TRUE(h.sent.empty()) << c.name;
      EXPECT_FALSE(h.shell.runs.at("/lib/a.md").fetching) << c.name << ": the fetch may be asked for again";
    }
  }

  // An answer of an older fetch, and a clear the queue refuses.
  Harness h;
  h.shell.runs["/lib/a.md"].ticket = ticket_for("/lib/a.md", "t-a");
  ai_fetch_start(h.shell, "/lib/a.md", h.env);
  AiFetch stale = h.fetches[0];
  // The harness is new, so the fetch has generation 1 and the stale copy 0.
  --stale.generation;
  ai_fetch_settle(h.shell, stale, {K::Written, fs::path("/x"), "", std::nullopt}, h.env);
  EXPECT_TRUE(h.sent.empty());
  // The old answer must not end the newer fetch, even though it reports a written result.
  EXPECT_TRUE(h.shell.runs.at("/lib/a.md").fetching);
  // Set only now, though starting a fetch would not notice: it goes through env.fetch and not
  // through the queue.
  h.refuse = true;
  ai_fetch_settle(h.shell, h.fetches[0], {K::Written, fs::path("/x"), "", std::nullopt}, h.env);
  // As with a refused save, one line names the request the queue turned away and the other reports
  // the outcome.
  EXPECT_EQ(h.err, (std::vector<std::string>{"取回凭据的后台队列卡住了，这一件走降级：删 AI 取回 t-a",
                                             "AI 取回凭据删掉没成：后台队列卡住了或出错"}));
}

// The fetch against the real program and a scripted cloud service.
TEST(AiFetch, RealVaroWritesTheResultBesideTheDocument) {
  // The stub captures answer and status by reference, so assigning them changes what the service
  // says to the next run.
  std::string answer;
  int status = 200;
  varo::testing::HttpStub cloud(
      [&](const varo::testing::StubRequest&) { return varo::testing::StubResponse::json(answer, status); });
  varo::testing::VaroEnv env = varo::testing::signed_in_env();
  const fs::path lib = env.dir() / "lib";
  fs::create_directories(lib / "docs" / "2026");
  // The document lies two folders below the library, which shows that the result lands beside the
  // document and not at the library's top.
  platform::write_replace(lib / "docs" / "2026" / "paper.md", "# Paper\n");
  fs::create_directories(env.root() / "profiles/default");
  // The profile names the same library folder that the fetch below carries.
  platform::write_replace(
      env.root() / "profiles/default/config.toml",
      "[auth]\naccess_token = \"tok\"\n[account]\nvault_dir = \"" + lib.string() + "\"\n");
  // The stub's address goes into the map before ScopedEnv is built from it.
  env.env["ORAV_CLOUD_URL"] = cloud.base_url();
  ScopedEnv scoped(env.env);
  const auto program = varo::testing::varo_program();

  pending::AiPending t = ticket_for((lib / "docs" / "2026" / "paper.md").string(), "t-7");
  t.kind = "translate";
  t.lang = "en";
  // The test calls ai_fetch_run directly, with no shell or queue, so this request is filled in by
  // hand.
  AiFetch f{lib, t.body, t, 1};

  // This is the service's own format, which varo turns into the answer the fetch reads.
  answer = R"({"data":{"type":"translate","status":"processing"}})";
  EXPECT_EQ(ai_fetch_run(f, cli::new_token(), program).kind, AiFetchAnswer::Kind::Running);

  answer = R"({"data":{"type":"translate","status":"completed","result":{"text":"Translated"}}})";
  auto got = ai_fetch_run(f, cli::new_token(), program);
  ASSERT_EQ(got.kind, AiFetchAnswer::Kind::Written) << got.message;
  // The ticket has no output name, so "paper.md" and the language "en" give "paper_en.md".
  const fs::path sidecar = lib / "docs" / "2026" / "paper_en.md";
  EXPECT_EQ(got.output, sidecar);
  EXPECT_EQ(platform::read_file(sidecar), "Translated");
  // A second fetch finds the name taken: varo writes nothing over it, and
  // the ticket stays so that nothing paid for is lost.
  auto again = ai_fetch_run(f, cli::new_token(), program);
  EXPECT_EQ(again.kind, AiFetchAnswer::Kind::NameTaken);
  EXPECT_EQ(again.message, "那里已有同名的「paper_en.md」，改名或移走后再点「取回」");
  EXPECT_EQ(platform::read_file(sidecar), "Translated");

  // An error status with this code means that the task is unknown to the service, which counts as
  // gone rather than as a fetch to retry.
  status = 404;
  answer = R"({"error":{"code":"NOT_FOUND","message":"任务不存在"}})";
  EXPECT_EQ(ai_fetch_run(f, cli::new_token(), program).kind, AiFetchAnswer::Kind::Gone);

  // The service failing: the ticket stays, the fetch may be tried again.
  status = 500;
  answer = "{}";
  auto failed = ai_fetch_run(f, cli::new_token(), program);
  EXPECT_EQ(failed.kind, AiFetchAnswer::Kind::Failed);
  EXPECT_EQ(failed.message, kAiFetchRetry);
}

}  // namespace
}  // namespace varo_desktop
