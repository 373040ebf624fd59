#include "desktop/ai_tickets.h"

#include <gtest/gtest.h>

namespace varo_desktop {
namespace {

namespace fs = std::filesystem;
using pending::Op;
using pending::OpResult;

// A ticket queue whose worker answers with `answer`, and everything the
// steps hand to their surroundings, kept for the checks.
struct Harness {
  std::function<OpResult(const Op&)> answer = [](const Op&) { return OpResult(pending::Done{}); };
  pending::TicketQueue queue{[this](const Op& op) { return answer(op); }};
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
    shell.root = "/data";
    shell.library = "/lib";
    env.call = [this](Op op) -> std::variant<pending::TicketQueue::ReplyHandle, Op> {
      sent.push_back(op);
      if (refuse) return op;
      return queue.call(std::move(op));
    };
    env.await = [this](pending::TicketQueue::ReplyHandle h,
                       std::function<void(std::optional<OpResult>)> then) {
      waiting.emplace_back(std::move(h), std::move(then));
    };
    env.err = [this](const std::string& s) { err.push_back(s); };
    env.notice = [this](const std::string& s) { notices.push_back(s); };
    env.fetch = [this](const AiFetch& f) { fetches.push_back(f); };
    env.redraw = [this] { ++redraws; };
  }
  void settle_all() {
    auto w = std::move(waiting);
    waiting.clear();
    for (auto& [h, then] : w) then(h->wait_for(std::chrono::seconds(30)));
  }
};

pending::AiPending ticket_for(const std::string& body, const std::string& task) {
  pending::AiPending p;
  p.task = task;
  p.body = body;
  p.kind = "summarize";
  return p;
}

TEST(AiTickets, RecordingATicketAndItsFailures) {
  struct Case {
    const char* name;
    bool refuse;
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
    h.answer = [&](const Op&) { return OpResult(pending::Done{c.error}); };
    AiChoice choice = ai_choice_new(AiKind::Translate);
    choice.lang = 1;
    ai_ticket_record(h.shell, "/lib/paper.md", {"t-1", "/lib/paper_en.md", true}, choice, 1234, h.env);
    ASSERT_EQ(h.sent.size(), 1u) << c.name;
    const auto* save = std::get_if<pending::AiSave>(&h.sent[0]);
    ASSERT_TRUE(save) << c.name;
    EXPECT_EQ(save->root, "/data");
    EXPECT_EQ(save->library, "/lib");
    EXPECT_EQ(save->p.task, "t-1");
    EXPECT_EQ(save->p.lang, "en");
    EXPECT_EQ(save->p.output, "en.md");
    EXPECT_TRUE(save->p.charged);
    EXPECT_EQ(save->p.at, 1234u);
    h.settle_all();
    EXPECT_EQ(h.err, c.err) << c.name;
    EXPECT_EQ(h.notices.size(), c.err.empty() ? 0u : 1u) << c.name;
    if (!h.notices.empty()) EXPECT_EQ(h.notices[0], kAiTicketNotice);
    // The panel offers the fetch in every case.
    ASSERT_TRUE(h.shell.runs.count("/lib/paper.md")) << c.name;
    EXPECT_EQ(h.shell.runs["/lib/paper.md"].ticket.task, "t-1");
    EXPECT_GE(h.redraws, 1) << c.name;
  }

  Harness closed;
  closed.shell.library.reset();
  ai_ticket_record(closed.shell, "/x/a.md", {"t", "/x/a_out.md", false}, ai_choice_new(AiKind::Improve), 1,
                   closed.env);
  EXPECT_TRUE(closed.sent.empty()) << "no library open: nothing is recorded";
}

TEST(AiTickets, ReloadAppliesOnlyTheLatestAnswerAndKeepsAFetchUnderWay) {
  Harness h;
  h.shell.runs["/lib/old.md"].ticket = ticket_for("/lib/old.md", "gone");
  h.shell.runs["/lib/busy.md"] = AiRunState{ticket_for("/lib/busy.md", "t-busy"), true, 3};
  int n = 0;
  h.answer = [&](const Op& op) {
    EXPECT_TRUE(std::holds_alternative<pending::AiRestore>(op));
    ++n;
    std::vector<pending::AiPending> list{ticket_for("/lib/a.md", "t-a" + std::to_string(n)),
                                         ticket_for("/lib/busy.md", "t-other")};
    return OpResult(list);
  };
  ai_tickets_reload(h.shell, 500, h.env);
  ai_tickets_reload(h.shell, 501, h.env);
  ASSERT_EQ(h.waiting.size(), 2u);
  EXPECT_EQ(std::get<pending::AiRestore>(h.sent[1]).now, 501u);
  h.settle_all();
  // The first answer is stale; the second one counts.
  ASSERT_EQ(h.shell.runs.size(), 2u);
  EXPECT_EQ(h.shell.runs["/lib/a.md"].ticket.task, "t-a2");
  EXPECT_TRUE(h.shell.runs["/lib/busy.md"].fetching);
  EXPECT_EQ(h.shell.runs["/lib/busy.md"].ticket.task, "t-busy");
  EXPECT_FALSE(h.shell.runs.count("/lib/old.md"));

  // A refused reload shows no fetchable runs but the one being fetched.
  h.refuse = true;
  ai_tickets_reload(h.shell, 502, h.env);
  EXPECT_EQ(h.err.back(), "取回凭据的后台队列卡住了，这一件走降级：读 AI 取回");
  EXPECT_EQ(h.shell.runs.size(), 1u);
  EXPECT_TRUE(h.shell.runs.count("/lib/busy.md"));
}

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
  EXPECT_EQ(h.shell.runs["/lib/a.md"].fetch_generation, 2u);

  h.shell.library.reset();
  ai_fetch_start(h.shell, "/lib/a.md", h.env);
  EXPECT_EQ(h.fetches.size(), 1u) << "no library open: no fetch";
}

TEST(AiTickets, ResultReport) {
  EXPECT_EQ(ticket_result_report("T", OpResult(pending::Done{})), std::nullopt);
  EXPECT_EQ(ticket_result_report("T", OpResult(std::vector<pending::AiPending>{})), std::nullopt);
  EXPECT_EQ(ticket_result_report("T", OpResult(pending::Done{"坏了"})), "T没成：坏了");
  EXPECT_EQ(ticket_result_report("T", std::nullopt), "T没成：后台队列卡住了或出错");
}

}  // namespace
}  // namespace varo_desktop
