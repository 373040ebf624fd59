/*
 * Walks a panel value through its life with plain function calls and literal event lines, so no
 * varo process or dialog is involved. The usual order is ai_panel_new, ai_quote_refresh for a
 * stamp, ai_engine_checked where the engine matters, ai_estimated with the price, ai_start, then
 * ai_run_settled. Each step hands back the stamp the panel currently holds, and several tests pass
 * an older or foreign one to show that nothing changes. Outcomes are read from the state and from
 * the texts of ai_status_text, ai_outcome_notice and ai_activity_row, so a change of wording
 * breaks these tests too.
 */
#include "desktop/ai_panel/ai_panel.h"

#include <gtest/gtest.h>

namespace varo_desktop::ai_panel {
namespace {

// With neither `exists` nor `engine` in it, this line reads as a Cloud price. Its `text` is what
// the status line repeats word for word, and its `quote` is what the confirmed run sends back.
const char* kCloud =
    R"({"data":{"predeductedMc":20},"input":"a.md","output":"d/a_en.md","quote":"t1:20","text":"先预扣约 0.1 点","type":"estimate"})";

TEST(AiPanelLines, EstimateAndResultEvents) {
  auto cloud = ai_estimate_read(kCloud);
  ASSERT_TRUE(cloud);
  EXPECT_EQ(*cloud, (EstimateLine{EstimateLine::Kind::Cloud, "d/a_en.md", "t1:20", "先预扣约 0.1 点", 20}));
  struct Case {
    // An empty kind means the line must be refused altogether: a negative prededuction, a missing
    // output, another event type or text that is not JSON.
    const char* event;
    std::optional<EstimateLine::Kind> kind;
  } cases[] = {
      {R"({"type":"estimate","output":"o","exists":true})", EstimateLine::Kind::Exists},
      {R"({"type":"estimate","output":"o","quote":"q","engine":"kestrel"})", EstimateLine::Kind::Local},
      {R"({"type":"estimate","output":"o","quote":"q","text":"t","data":{"predeductedMc":-1}})",
       std::nullopt},
      {R"({"type":"estimate","quote":"q"})", std::nullopt},
      {R"({"type":"result","output":"o"})", std::nullopt},
      {"not json", std::nullopt},
  };
  for (const auto& c : cases) {
    auto e = ai_estimate_read(c.event);
    // Presence is compared first, so the kinds are looked at just when both sides have one and an
    // empty optional is never read.
    EXPECT_EQ(e.has_value(), c.kind.has_value()) << c.event;
    if (e && c.kind) {
      EXPECT_EQ(e->kind, *c.kind) << c.event;
    }
  }
  EXPECT_EQ(ai_result_output(R"({"type":"result","output":"o"})"), "o");
  // `skipped` splits result lines between two readers: a skipped one is no produced output, though
  // it still names the file already there.
  EXPECT_FALSE(ai_result_output(R"({"type":"result","output":"o","skipped":true})"));
  EXPECT_EQ(ai_skipped_output(R"({"type":"result","output":"o","skipped":true})"), "o");
}

TEST(AiPanel, DefaultTargetFollowsTheText) {
  // One Chinese letter among Latin ones is enough for target 1, which the argument tests below
  // show as "en".
  EXPECT_EQ(ai_default_target("量子 bits"), 1);
  EXPECT_EQ(ai_default_target("カナ"), 1);
  EXPECT_EQ(ai_default_target("한글"), 1);
  // The accented é does not count as a Chinese, Japanese or Korean letter, so the target stays 0.
  EXPECT_EQ(ai_default_target("plain English, café"), 0);
}

TEST(AiPanel, QuoteConfirmRunAndLateAnswers) {
  uint64_t gen = 1;
  auto p = ai_panel_new("/l/a.md", AiKind::Translate, gen);
  p.choice.lang = 1;
  // The returned stamp has to travel with the estimate; the panel compares it with its own when
  // the answer arrives.
  auto first = ai_quote_refresh(p, gen);
  ASSERT_TRUE(first);
  EXPECT_EQ(ai_estimate_args(p), (std::vector<std::string>{"--estimate", "--progress", "ndjson", "tools",
                                                           "translate", "/l/a.md", "--target", "en"}));
  // Another language before the answer came: the old answer is dropped.
  p.choice.lang = 2;
  auto second = ai_quote_refresh(p, gen);
  // This price is well formed, but the second refresh has replaced its stamp. Accepting it would
  // show the English price for a Japanese run.
  ai_estimated(p, *first, {kCloud}, std::nullopt);
  EXPECT_EQ(p.state, State::Preparing);
  EXPECT_EQ(ai_status_text(p), "正在准备…");
  // Lines of other types may come before the estimate; the `summary` is passed over and the price
  // after it is taken.
  ai_estimated(p, *second, {R"({"type":"summary"})", kCloud}, std::nullopt);
  ASSERT_EQ(p.state, State::Quoted);
  EXPECT_EQ(ai_status_text(p), "先预扣约 0.1 点");
  // A quote made for other options never starts.
  p.choice.lang = 3;
  // The price is hidden rather than thrown away: going back to language 2 below makes the same
  // quote startable without a new estimate.
  EXPECT_EQ(ai_status_text(p), "");
  EXPECT_FALSE(ai_start(p, gen));
  p.choice.lang = 2;
  ASSERT_TRUE(ai_start(p, gen));
  // The argument after --expect-quote joins the panel's own path and the quote, "/l/a.md" and
  // "t1:20", with an equals sign. The estimate's `input`, here "a.md", is not used for it.
  EXPECT_EQ(ai_run_args(p),
            (std::vector<std::string>{"-y", "--progress", "ndjson", "--expect-quote", "/l/a.md=t1:20",
                                      "tools", "translate", "/l/a.md", "--target", "ja"}));
  // Read after ai_start, so that the settling call carries the stamp the panel holds for the run
  // and not the one of the estimate.
  uint64_t running = p.stamp;
  EXPECT_FALSE(ai_quote_refresh(p, gen));  // options cannot change while it runs
  ai_run_settled(p, running, {R"({"type":"result","output":"/l/a_ja.md"})"}, std::nullopt);
  EXPECT_EQ(p.state, State::Done);
  // The path comes from the result line. The estimate had announced "d/a_en.md", and the file
  // really written takes its place.
  EXPECT_EQ(p.output, "/l/a_ja.md");
  EXPECT_EQ(ai_outcome_notice(p), "已译成日文");
}

TEST(AiPanel, FailuresShortOfPointsAndExistingOutput) {
  uint64_t gen = 0;
  auto p = ai_panel_new("/l/a.md", AiKind::Summarize, gen);
  // Dereferencing without a check relies on no run being under way, since a refresh gives none
  // while the panel is busy. Each refresh in this test comes from a settled or still unstarted
  // panel.
  auto g = *ai_quote_refresh(p, gen);
  ai_estimated(p, g, {}, std::string("网络断了"));
  EXPECT_EQ(ai_status_text(p), "暂时估不出点数：网络断了");
  g = *ai_quote_refresh(p, gen);
  // Neither events nor a failure is still no price, and it is told as an answer-shape failure
  // instead of leaving the panel preparing.
  ai_estimated(p, g, {}, std::nullopt);
  EXPECT_EQ(ai_status_text(p), "暂时估不出点数：可能版本不匹配，请将 varo 更新到最新版");
  // A warning stands in place of the price, and of the run's own failure.
  g = *ai_quote_refresh(p, gen);
  ai_estimated(p, g, {kCloud, R"({"type":"warning","reason":"too_large","units":123456,"max":50000})"},
               std::string("退出码 1"));
  EXPECT_EQ(p.state, State::QuoteFailed);
  // The size is rounded up to whole thousands: 123456 becomes 124 thousand, shown as 12.4, and the
  // limit of 50000 becomes 5. The price that came before the warning is not shown.
  EXPECT_EQ(ai_status_text(p), "这份约 12.4 万字，一次最多 5 万字，可以先拆成几份再分别处理");
  g = *ai_quote_refresh(p, gen);
  // The account has 10 against a prededuction of 20, so the price stays visible with a hint while
  // the start is refused.
  ai_estimated(p, g, {kCloud}, std::nullopt, 10);
  EXPECT_TRUE(p.short_of_points);
  EXPECT_FALSE(ai_start(p, gen));
  EXPECT_EQ(ai_status_text(p), "先预扣约 0.1 点（点数不够，先补充点数再开始）");
  g = *ai_quote_refresh(p, gen);
  ai_estimated(p, g, {R"({"type":"estimate","output":"/l/a_summary.md","exists":true})"}, std::nullopt);
  // The text names just the last part of the path, "a_summary.md" of "/l/a_summary.md".
  EXPECT_EQ(ai_status_text(p), "已有一份「a_summary.md」，不覆盖它");
  // A run that ends without naming its output.
  g = *ai_quote_refresh(p, gen);
  ai_estimated(p, g, {kCloud}, std::nullopt);
  ASSERT_TRUE(ai_start(p, gen));
  // A clean end with no result line counts as a failure, and the notice has its own reason because
  // the run gave none.
  ai_run_settled(p, p.stamp, {}, std::nullopt);
  EXPECT_EQ(ai_outcome_notice(p), "AI 摘要没做成：没有写出摘要，请重试");
}

// What a confirmed run ends in, from its event lines: a produced version
// wins, then one already there, then a result the cloud kept (as varo
// prints it: an `error` line carrying the task).
TEST(AiPanel, ARunsEventLinesDecideItsOutcome) {
  const std::string produced = R"({"type":"result","input":"/l/a.md","output":"/l/a_en.md"})";
  const std::string skipped = R"({"type":"result","input":"/l/a.md","output":"/l/a_en.md","skipped":true})";
  // The task id stands both at the top and inside `error`, while `charged` stands inside `error`
  // alone.
  const std::string kept =
      R"({"type":"error","code":"charged_unfetched","taskId":"t-9","message":"没取回","error":{"code":"charged_unfetched","reason":"charged_unfetched","message":"没取回","taskId":"t-9","charged":true}})";
  // Here the id is found only inside `error`, the event is a warning, and `charged` is absent,
  // which reads as not charged.
  const std::string kept_free =
      R"({"type":"warning","input":"/l/a.md","error":{"reason":"unfetched","taskId":"t-3"}})";
  struct Case {
    const char* name;
    std::vector<std::string> events;
    std::optional<std::string> failure;
    State want;
    // The task and charge are compared for AwaitingPickup alone; the other rows carry an empty
    // text and false as fillers.
    std::string task;
    bool charged;
    std::string notice;
  };
  // The first row passes a failure text and still ends Done, so a produced file outweighs both the
  // kept task and the failure. The last two rows show that waiting in the cloud takes a fitting
  // reason and a task id together: "unfetched" without an id fails, and so does an id with
  // "timeout".
  const Case cases[] = {
      {"produced and kept", {kept, produced}, "没取回", State::Done, "", false, "已译成英文"},
      {"skipped before produced", {skipped, produced}, std::nullopt, State::Done, "", false, "已译成英文"},
      {"only skipped", {skipped}, std::nullopt, State::Exists, "", false, ""},
      {"kept and charged",
       {kept},
       "没取回",
       State::AwaitingPickup,
       "t-9",
       true,
       "结果仍在云端，点「取回」即可，不另扣点数"},
      {"kept as a warning",
       {kept_free},
       std::nullopt,
       State::AwaitingPickup,
       "t-3",
       false,
       "结果仍在云端，点「取回」即可，不另扣点数"},
      {"an error without a task",
       {R"({"type":"error","error":{"reason":"unfetched"}})"},
       "没取回",
       State::Failed,
       "",
       false,
       "AI 翻译没做成：没取回"},
      {"another reason",
       {R"({"type":"error","taskId":"t","error":{"reason":"timeout"}})"},
       "超时了",
       State::Failed,
       "",
       false,
       "AI 翻译没做成：超时了"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    uint64_t gen = 0;
    auto p = ai_panel_new("/l/a.md", AiKind::Translate, gen);
    p.choice.lang = 1;
    auto g = *ai_quote_refresh(p, gen);
    // The output here matters for the rows that wait in the cloud: their event lines name no
    // output, so the panel can know the destination from this estimate alone.
    ai_estimated(
        p, g,
        {R"({"data":{"predeductedMc":20},"output":"/l/a_en.md","quote":"t1:20","text":"先预扣约 0.1 点","type":"estimate"})"},
        std::nullopt);
    ASSERT_TRUE(ai_start(p, gen));
    ai_run_settled(p, p.stamp, c.events, c.failure);
    EXPECT_EQ(p.state, c.want);
    EXPECT_EQ(ai_outcome_notice(p), c.notice);
    if (c.want == State::AwaitingPickup) {
      EXPECT_EQ(p.task, c.task);
      EXPECT_EQ(p.charged, c.charged);
      EXPECT_EQ(p.output, "/l/a_en.md") << "where the estimate said the result goes";
    }
  }
}

TEST(AiPanel, APriceForAVersionAlreadyOnDiskOrAnUnreadablePath) {
  uint64_t gen = 0;
  auto p = ai_panel_new("/l/a.md", AiKind::Translate, gen);
  auto g = *ai_quote_refresh(p, gen);
  ai_estimated(p, g, {kCloud}, std::nullopt);
  // An absent file leaves the price standing, so the check may be answered after the quote is
  // already shown.
  ai_output_on_disk(p, g, false);
  EXPECT_EQ(p.state, State::Quoted);
  ai_output_on_disk(p, g + 1, true);
  EXPECT_EQ(p.state, State::Quoted) << "a check of an older price changes nothing";
  ai_output_on_disk(p, g, true);
  // The quote is overruled although it was valid and affordable, because the run would not
  // overwrite the file.
  EXPECT_EQ(p.state, State::Exists);
  EXPECT_EQ(ai_status_text(p), "已有一份「a_en.md」，不覆盖它");
  EXPECT_FALSE(ai_start(p, gen));

  g = *ai_quote_refresh(p, gen);
  ai_quote_refused(p, g, kAiPathUnreadable);
  EXPECT_EQ(p.state, State::QuoteFailed);
  // The refusal text stands alone, without the "暂时估不出点数：" prefix that estimate failures get.
  EXPECT_EQ(ai_status_text(p), "文件名里有无法识别的字符，改名后再试");
  // The stamp is current and the failure is marked retryable, yet the answer is no: a path that
  // cannot be read would fail the same way again.
  EXPECT_FALSE(ai_estimate_again(p, g, std::string("x"), true)) << "no second estimate of its own";
}

TEST(AiPanel, TheEngineCheckDecidesWhereThePriceIsAsked) {
  using records::EngineChoice;
  using records::Known;
  // Wraps the status in an optional so that the table can also hold "the check itself failed" as
  // nullopt.
  auto status = [](EngineChoice c, bool found, Known installed) {
    records::EngineStatus st;
    st.default_choice = c;
    st.local_found = found;
    st.local_installed = installed;
    return std::optional<records::EngineStatus>(st);
  };
  struct Case {
    std::optional<records::EngineStatus> status;
    // Three outcomes in one value: true asks with the local flag, false asks without it, and none
    // asks nothing.
    std::optional<bool> local;  // the estimate's local flag; none: no estimate
    State state;
    std::string text;
  };
  // With the local engine chosen but not found, the installed state decides. Yes and No both
  // block, with different texts, while Unknown goes on without the local flag, because nothing
  // certain can be told to the user.
  const Case cases[] = {
      {std::nullopt, false, State::Preparing, "正在准备…"},  // a failed check never blocks
      {status(EngineChoice::Cloud, false, Known::No), false, State::Preparing, "正在准备…"},
      {status(EngineChoice::Local, true, Known::Yes), true, State::Preparing, "正在准备…"},
      {status(EngineChoice::Local, false, Known::Unknown), false, State::Preparing, "正在准备…"},
      {status(EngineChoice::Local, false, Known::Yes), std::nullopt, State::EngineMissing,
       "kestrel已安装，还没打开"},
      {status(EngineChoice::Local, false, Known::No), std::nullopt, State::EngineMissing,
       "kestrel还没装，装好之前本地引擎用不了。"},
  };
  for (const auto& c : cases) {
    uint64_t gen = 1;
    auto p = ai_panel_new("/l/a.md", AiKind::Summarize, gen);
    auto g = ai_quote_refresh(p, gen);
    // The outdated answer must leave the panel untouched, since the very next line checks the same
    // panel with its current stamp.
    EXPECT_FALSE(ai_engine_checked(p, *g - 1, c.status)) << "an older check is dropped";
    EXPECT_EQ(ai_engine_checked(p, *g, c.status), c.local) << c.text;
    EXPECT_EQ(p.state, c.state) << c.text;
    EXPECT_EQ(ai_status_text(p), c.text);
  }

  // Installed but not open: 打开 starts it, then the check runs again.
  uint64_t gen = 1;
  auto p = ai_panel_new("/l/a.md", AiKind::Summarize, gen);
  auto g = ai_quote_refresh(p, gen);
  ai_engine_checked(p, *g, status(EngineChoice::Local, false, Known::Yes));
  auto start = ai_local_way_out(p, gen);
  ASSERT_TRUE(start);
  EXPECT_EQ(p.state, State::Preparing);
  // The first call has already moved the panel from EngineMissing to Preparing, so a second click
  // finds nothing to start.
  EXPECT_FALSE(ai_local_way_out(p, gen)) << "one start at a time";
  // False tells the caller not to run the engine check again; the panel shows the failed start
  // instead.
  EXPECT_FALSE(ai_engine_started(p, *start, false));
  EXPECT_EQ(p.state, State::QuoteFailed);
  EXPECT_EQ(ai_status_text(p), "kestrel没能打开，请在kestrel里打开后点「重试」");

  // Local engine running but the tool goes to the cloud: said above the price.
  g = ai_quote_refresh(p, gen);
  EXPECT_EQ(ai_engine_checked(p, *g, status(EngineChoice::Local, true, Known::Yes)), true);
  ai_estimated(p, *g, {kCloud}, std::nullopt);
  // The local flag was true, but the estimate came back as a Cloud one. That difference puts the
  // extra line before the price.
  EXPECT_EQ(ai_status_text(p), "本地引擎做不了这一项，这次走云端\n先预扣约 0.1 点");
}

TEST(AiPanel, ARetryableEstimateFailureIsAskedAgainOnce) {
  uint64_t gen = 1;
  auto p = ai_panel_new("/l/a.md", AiKind::Summarize, gen);
  auto g = ai_quote_refresh(p, gen);
  // A refusal for a lasting failure does not use up the silent retry, as the next call with the
  // same stamp still gets it.
  EXPECT_FALSE(ai_estimate_again(p, *g, "没登录", false)) << "a lasting failure is shown at once";
  EXPECT_TRUE(ai_estimate_again(p, *g, "连不上", true));
  EXPECT_EQ(p.state, State::Preparing) << "nothing shows during the silent retry";
  EXPECT_FALSE(ai_estimate_again(p, *g, "连不上", true)) << "only once";
  ai_estimated(p, *g, {}, "连不上");
  EXPECT_EQ(p.state, State::QuoteFailed);
  // A refresh starts a new request and gives the one silent retry back.
  g = ai_quote_refresh(p, gen);
  EXPECT_TRUE(ai_estimate_again(p, *g, "连不上", true)) << "a new request may retry again";
}

// An estimate run that ended without a price: what it is told as, whether
// it is asked again by itself, and the diagnostic line.
TEST(AiPanel, AnEstimateWithoutPriceIsAShapeFailure) {
  struct Case {
    std::vector<std::string> events;
    std::optional<std::string> failure;
    bool retryable;
    std::optional<std::string> text;
    // Whether the panel may ask again by itself, which can differ from the `retryable` passed in.
    bool again;
    std::optional<std::string> diagnostic;
  };
  // What the user reads for a shape failure. The diagnostic line keeps the raw kAiNoEstimate
  // instead, so the two fields differ in the first two rows only.
  const std::string shape = "可能版本不匹配，请将 varo 更新到最新版";
  const std::string warning = R"({"type":"warning","reason":"empty"})";
  // The retry class is worked out anew where the run gave no failure: the first two rows pass
  // false and get true. The warning and price rows pass true and get false.
  const Case cases[] = {
      // No line at all, or only progress: the answer-shape failure, retried.
      {{}, std::nullopt, false, shape, true, std::string(kAiNoEstimate)},
      {{R"({"type":"progress","done":1})"}, std::nullopt, false, shape, true, std::string(kAiNoEstimate)},
      // The run's own failure keeps its text and its retry class.
      {{}, std::string("没登录"), false, std::string("没登录"), false, std::string("没登录")},
      {{}, std::string("连不上"), true, std::string("连不上"), true, std::string("连不上")},
      // A warning stands in place of the price and of any failure.
      {{warning}, std::string("退出码 1"), true, std::nullopt, false, std::nullopt},
      // A price: no failure.
      {{kCloud}, std::nullopt, true, std::nullopt, false, std::nullopt},
  };
  for (const auto& c : cases) {
    auto f = ai_estimate_failure(c.events, c.failure, c.retryable);
    EXPECT_EQ(f.text, c.text);
    EXPECT_EQ(f.retryable, c.again);
    EXPECT_EQ(f.diagnostic, c.diagnostic);
  }
  // In the panel: asked once more silently, then shown with the prefix.
  uint64_t gen = 0;
  auto p = ai_panel_new("/l/a.md", AiKind::Translate, gen);
  auto g = *ai_quote_refresh(p, gen);
  // The caller's false is turned into a retryable failure here, so both the text and the flag must
  // come from the returned value.
  auto f = ai_estimate_failure({}, std::nullopt, false);
  EXPECT_TRUE(ai_estimate_again(p, g, f.text, f.retryable));
  EXPECT_FALSE(ai_estimate_again(p, g, f.text, f.retryable));
  ai_estimated(p, g, {}, f.text);
  EXPECT_EQ(p.state, State::QuoteFailed);
  EXPECT_EQ(ai_status_text(p), "暂时估不出点数：" + shape);
}

TEST(AiPanel, ARunIsStoppedFromItsActivityRow) {
  uint64_t gen = 1;
  auto p = ai_panel_new("/l/docs/量子.md", AiKind::Translate, gen);
  p.choice.lang = 1;
  EXPECT_FALSE(ai_activity_row(p)) << "a panel still asking its price has no row";
  auto g = ai_quote_refresh(p, gen);
  ai_engine_checked(p, *g, std::nullopt);
  ai_estimated(p, *g, {kCloud}, std::nullopt);
  ASSERT_TRUE(ai_start(p, gen));
  auto row = ai_activity_row(p);
  ASSERT_TRUE(row);
  // The title takes the document's name without folder and extension: "/l/docs/量子.md" becomes
  // "量子".
  EXPECT_EQ(row->title, std::string("翻译成") + ai_lang_label(1) + " · 量子");
  EXPECT_EQ(row->button, "停止");
  EXPECT_FALSE(ai_stop(p, p.stamp - 1)) << "a row drawn for an older start stops nothing";
  ASSERT_TRUE(ai_stop(p, p.stamp));
  EXPECT_FALSE(ai_stop(p, p.stamp)) << "a second 停止 does nothing more";
  // Stopping still counts as busy: the options stay locked until the run has really ended and its
  // receipt can be read.
  EXPECT_TRUE(ai_busy(p));
  EXPECT_FALSE(ai_quote_refresh(p, gen)) << "no new price while it stops";
  EXPECT_EQ(ai_activity_row(p)->status, "正在停：取消云端任务、退回预扣的点数…");
  // The row stays while the run stops, but without a button, matching the refused second stop
  // above.
  EXPECT_EQ(ai_activity_row(p)->button, "");
  // It ends without a result or a receipt: stopped, not confirmed; no row.
  ai_run_settled(p, p.stamp, {}, "已取消");
  // The failure text "已取消" is not shown as an error, because the stop had been asked for; with no
  // receipt the notice warns that points may still be charged.
  EXPECT_EQ(p.state, State::Stopped);
  EXPECT_EQ(ai_outcome_notice(p), "已停止，但没能确认云端是否已取消，可能仍会扣点数。");
  EXPECT_FALSE(ai_activity_row(p));
}

// How a stopped run ended, read from its `stopped` line, and the notice.
TEST(AiPanel, AStopIsToldByItsReceipt) {
  struct Case {
    std::vector<std::string> events;
    std::optional<std::string> failure;
    // Whether ai_stop was called first. It separates a charged stop the user wanted from a run
    // that failed on its own.
    bool stop_asked;
    State state;
    std::string notice;
  };
  // Refunds are counted in ten-thousandths of a point and shown rounded up to two decimals: 12345
  // is 1.2345 points and reads 1.24. An empty task list and a refund of 0 both read as nothing
  // charged, while the outcome "lost" reads as unconfirmed.
  const Case cases[] = {
      {{R"({"type":"stopped","tasks":[{"outcome":"cancelled","refunded":{"points":12345}}]})"},
       "已取消",
       true,
       State::Stopped,
       "已停止，退回 1.24 点。"},
      {{R"({"type":"stopped","tasks":[{"outcome":"cancelled","refunded":{"points":0}}]})"},
       "已取消",
       true,
       State::Stopped,
       "已停止，没有扣点数。"},
      {{R"({"type":"stopped","tasks":[]})"}, "已取消", true, State::Stopped, "已停止，没有扣点数。"},
      // A refund on record counts even when nobody here asked for the stop.
      {{R"({"type":"stopped","tasks":[]})"}, "已取消", false, State::Stopped, "已停止，没有扣点数。"},
      {{R"({"type":"stopped","tasks":[{"outcome":"charged","retryFree":true}]})"},
       "已取消",
       true,
       State::Stopped,
       "停下之前云端已经做完，点数照扣；提交后 7 天内再做这一份不另扣。"},
      {{R"({"type":"stopped","tasks":[{"outcome":"charged","retryFree":false}]})"},
       "已取消",
       true,
       State::Stopped,
       "停下之前云端已经做完，点数照扣。"},
      {{R"({"type":"stopped","tasks":[{"outcome":"lost"}]})"},
       "已取消",
       true,
       State::Stopped,
       "已停止，但没能确认云端是否已取消，可能仍会扣点数。"},
      // A result wins over the receipt; a charged stop without a stop asked
      // is the run's own failure.
      {{R"({"type":"result","output":"/l/a_en.md"})", R"({"type":"stopped","tasks":[]})"},
       std::nullopt,
       true,
       State::Done,
       "已译成英文"},
      // The cloud finished and kept the result: it waits for 取回.
      {{R"({"type":"stopped","tasks":[{"outcome":"charged"}]})",
        R"({"type":"warning","error":{"reason":"charged_unfetched","taskId":"t9"}})"},
       "已取消",
       true,
       State::AwaitingPickup,
       kAiLeftInCloud},
      {{R"({"type":"stopped","tasks":[{"outcome":"charged"}]})"},
       "网络断了",
       false,
       State::Failed,
       "AI 翻译没做成：网络断了"},
  };
  for (const auto& c : cases) {
    uint64_t gen = 1;
    auto p = ai_panel_new("/l/a.md", AiKind::Translate, gen);
    p.choice.lang = 1;
    auto g = ai_quote_refresh(p, gen);
    ai_engine_checked(p, *g, std::nullopt);
    ai_estimated(p, *g, {kCloud}, std::nullopt);
    ASSERT_TRUE(ai_start(p, gen));
    if (c.stop_asked) {
      // The stop leaves the stamp usable: the settling call below passes p.stamp whether or not a
      // stop was asked.
      ASSERT_TRUE(ai_stop(p, p.stamp));
    }
    ai_run_settled(p, p.stamp, c.events, c.failure);
    // The message reads the first event, so each row needs at least one.
    EXPECT_EQ(p.state, c.state) << c.events.front();
    EXPECT_EQ(ai_outcome_notice(p), c.notice) << c.events.front();
  }
}

}  // namespace
}  // namespace varo_desktop::ai_panel
