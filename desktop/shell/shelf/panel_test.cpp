/*
 * Checks the choice of the bar's content and then the wording and buttons of each view, mostly
 * through tables of hand-built records. No batch or make is run: the records are filled in
 * directly, so states can be paired freely. Several tests reuse one record and change a few fields
 * between checks, so the order of their statements matters.
 */
#include "desktop/shell/shelf/panel.h"

#include <gtest/gtest.h>

namespace varo_desktop::shell::shelf {
namespace {

using make::BatchPhase;
using make::MakeKind;
using make::MakeState;

// Placement 1 puts the make on a list page; a test that wants a dialog's make has to reset it.
make::MakeRecord listed_make(MakeKind kind, MakeState state) {
  make::MakeRecord r;
  r.kind = kind;
  r.state = state;
  r.placement = 1;
  return r;
}

TEST(ShelfPanel, TheBarShowsOneThingByItsRules) {
  auto cards_running = listed_make(MakeKind::Cards, MakeState::Running);
  auto topic_confirming = listed_make(MakeKind::Topic, MakeState::Confirming);
  auto dialog_make = listed_make(MakeKind::UpdateTopic, MakeState::Running);
  // Overrides the helper's placement; the kind and state alone would have put this make on
  // Materials.
  dialog_make.placement = 0;
  BatchPanel done;
  done.phase = BatchPhase::Done;
  BatchPanel running;
  running.phase = BatchPhase::Running;
  SynthesisPanel writing, failed_hidden, failed_shown;
  writing.state = 3;
  // Both records have failed and differ only in show_failure, so the two cases below test that
  // flag alone.
  failed_hidden.state = failed_shown.state = 5;
  failed_shown.show_failure = true;
  struct Case {
    const char* name;
    Page page;
    uint8_t pick;
    const make::MakeRecord* make;
    const BatchPanel* batch;
    const SynthesisPanel* synth;
    PanelContent want;
  };
  // The first case passes all three records to show that the page is checked before them. Pick 255
  // is outside pick mode, while 0, 1 and 2 are the pick kinds of Materials, Cards and Topics.
  const Case cases[] = {
      {"another page", Page::Document, 255, &cards_running, &done, &writing, PanelContent::None},
      {"a done batch outside pick mode", Page::Materials, 255, nullptr, &done, nullptr,
       PanelContent::BatchWithList},
      {"a running batch in pick mode", Page::Materials, 0, nullptr, &running, nullptr, PanelContent::Batch},
      {"a done batch in pick mode", Page::Materials, 0, nullptr, &done, nullptr, PanelContent::PickBar},
      {"a done batch, pick mode and a running make", Page::Materials, 0, &cards_running, &done, nullptr,
       PanelContent::PickBar},
      {"a make-cards on Materials", Page::Materials, 255, &cards_running, nullptr, nullptr,
       PanelContent::MakeJob},
      {"a make-cards is not shown on Topics", Page::Topics, 255, &cards_running, nullptr, nullptr,
       PanelContent::None},
      {"a make-topic on Topics", Page::Topics, 255, &topic_confirming, nullptr, nullptr,
       PanelContent::MakeJob},
      {"a pre-run make wins over the pick bar", Page::Topics, 2, &topic_confirming, nullptr, nullptr,
       PanelContent::MakeJob},
      {"a dialog's make is not the panel's", Page::Materials, 255, &dialog_make, nullptr, nullptr,
       PanelContent::None},
      {"synthesis writing", Page::Cards, 255, nullptr, nullptr, &writing, PanelContent::Synthesis},
      {"a failure not to be shown", Page::Cards, 255, nullptr, nullptr, &failed_hidden, PanelContent::None},
      {"a failure to be shown", Page::Cards, 255, nullptr, nullptr, &failed_shown, PanelContent::Synthesis},
      {"pick mode before synthesis", Page::Cards, 1, nullptr, nullptr, &writing, PanelContent::PickBar},
  };
  for (const auto& c : cases)
    EXPECT_EQ(panel_choose(c.page, c.pick, c.make, c.batch, c.synth), c.want) << c.name;
}

TEST(ShelfPanel, TheBatchTextsByState) {
  BatchPanel b;
  b.kind = AiKind::Summarize;
  // The third title is empty on purpose: the report below must show 《》 and not fall back to the
  // file name.
  b.items = {{"docs/a.md", "甲"}, {"docs/b.md", "乙"}, {"docs/c.md", ""}};
  EXPECT_EQ(batch_panel_view(b, false).text, "正在问出摘要要用多少点数…");

  b.phase = BatchPhase::Confirming;
  // One entry of each kind: the local one counts as priced as well, so every text says 2 份.
  b.entries = {{BatchEntry::Kind::Priced}, {BatchEntry::Kind::Local}, {BatchEntry::Kind::Unpriced}};
  struct Case {
    uint64_t total;
    const char* text;
    const char* go;
  };
  // The totals test rounding up to hundredths: 34501 gives 3.46, a single unit still gives 0.01,
  // and an exact 10000 stays at 1.00. Zero switches to the wording for local work and to 开始.
  const Case cases[] = {
      {34501,
       "出摘要 2 份，预计用 3.46 点（按实际用量多退少补）（其中 1 份在本机做）；另有 1 份报不了价，不做",
       "确认"},
      {1, "出摘要 2 份，预计用 0.01 点（按实际用量多退少补）（其中 1 份在本机做）；另有 1 份报不了价，不做",
       "确认"},
      {10000,
       "出摘要 2 份，预计用 1.00 点（按实际用量多退少补）（其中 1 份在本机做）；另有 1 份报不了价，不做",
       "确认"},
      {0, "出摘要 2 份，在本机做；另有 1 份报不了价，不做", "开始"},
  };
  for (const auto& c : cases) {
    b.total = c.total;
    auto v = batch_panel_view(b, false);
    EXPECT_EQ(v.text, c.text) << c.total;
    ASSERT_EQ(v.buttons.size(), 2u);
    // Compares the whole button, so the primary and enabled flags are covered along with the id
    // and label.
    EXPECT_EQ(v.buttons[0], (PanelButton{"batch-go", c.go, true, true})) << c.total;
  }
  // The total is still 0 from the last case; the button is disabled because no entry can run, not
  // because of the price.
  b.entries = {{BatchEntry::Kind::Unpriced}};
  EXPECT_FALSE(batch_panel_view(b, false).buttons[0].enabled) << "nothing priced";

  b.phase = BatchPhase::Done;
  // One outcome of each reported kind over three items, so the failed remainder is 3 - 2 = 1.
  b.outcomes = {{BatchOutcome::Kind::Succeeded, "docs/a.md", ""},
                {BatchOutcome::Kind::NotFetched, "docs/b.md", ""},
                {BatchOutcome::Kind::Failed, "docs/c.md", "网络断了"}};
  b.stop = BatchPanel::Stop::Refunded;
  // A refund of zero must read as a plain stop, with no amount.
  b.refunded = 0;
  b.busy = {"丙"};
  auto v = batch_panel_view(b, true);
  EXPECT_EQ(v.text, "成了 1 份，没成 1 份，1 份没取回（不另扣，可取回）；1 份正在做别的加工，没交；已停下");
  EXPECT_EQ(v.buttons, (std::vector<PanelButton>{{"batch-retry", "重试失败项"}, {"batch-dismiss", "收起"}}));
  // Lines for outcomes come before the busy document, and the success has no line.
  EXPECT_EQ(v.list,
            (std::vector<std::string>{"《乙》：云端已做好、这次没取回：打开这份素材，在加工面板里点「取回」",
                                      "《》：网络断了", "《丙》：正在做别的加工，这次没交；做完再勾选它"}));
  // 12345 is 1.2345 points and is shown rounded up as 1.24.
  b.refunded = 12345;
  EXPECT_NE(batch_panel_view(b, false).text.find("；已停下，退回 1.24 点"), std::string::npos);
  EXPECT_TRUE(batch_panel_view(b, false).list.empty()) << "the list shows outside pick mode only";

  b.outcomes = {{BatchOutcome::Kind::Succeeded, "docs/a.md", ""}};
  // The items are cut to match the single outcome; the other two would otherwise count as failed.
  b.items.resize(1);
  b.busy.clear();
  b.stop = BatchPanel::Stop::No;
  v = batch_panel_view(b, true);
  EXPECT_EQ(v.buttons, (std::vector<PanelButton>{{"batch-dismiss", "收起"}}));
}

TEST(ShelfPanel, TheLeftOutListIsCutAfterSixLines) {
  BatchPanel b;
  b.phase = BatchPhase::Done;
  // Six lines fit whole, while seven become six and a closing count, so the list then has seven
  // entries again. Only the last entry tells the two cases apart.
  for (int n : {6, 7}) {
    b.busy.assign(n, "甲");
    auto v = batch_panel_view(b, true);
    ASSERT_EQ(v.list.size(), n == 6 ? 6u : 7u) << n;
    EXPECT_EQ(v.list.back(), n == 6 ? "《甲》：正在做别的加工，这次没交；做完再勾选它" : "还有 1 份") << n;
  }
  EXPECT_EQ(titles_preview({"a", "b", "c"}), "《a》《b》《c》");
  EXPECT_EQ(titles_preview({"a", "b", "c", "d"}), "《a》《b》《c》等 4 份");
  EXPECT_EQ(titles_preview({}), "");
  // The doubled slash shows that items are found by path and not by exact spelling.
  EXPECT_EQ(batch_item_title({{"docs/a.md", "甲"}}, "docs//a.md"), "甲");
  // Only the last extension is removed, and a name without a dot is kept whole.
  EXPECT_EQ(batch_item_title({}, "docs/报告.final.md"), "报告.final");
  EXPECT_EQ(batch_item_title({}, "docs/README"), "README");
}

TEST(ShelfPanel, TheSynthesisTexts) {
  SynthesisPanel s;
  s.state = 3;
  s.title = "量子";
  s.picked = 5;
  // Two of the five picked are summaries, which leaves 3 cards in the text.
  s.summaries = 2;
  EXPECT_EQ(synthesis_panel_view(s).text, "正在写综述「量子」（3 张卡片），可能要一两分钟…");
  // More summaries than picked would wrap an unsigned difference, so the count has to stop at 0.
  s.summaries = 9;
  EXPECT_NE(synthesis_panel_view(s).text.find("（0 张卡片）"), std::string::npos) << "never below zero";
  s.state = 4;
  // The written card is named by its file, not by the title set earlier.
  s.path = "/lib/cards/综述.md";
  auto v = synthesis_panel_view(s);
  EXPECT_EQ(v.text, "综述卡「综述」已写好");
  EXPECT_EQ(v.buttons, (std::vector<PanelButton>{{"synth-close", "知道了"}, {"synth-open", "打开"}}));
  s.state = 5;
  s.message = "云端没写成";
  v = synthesis_panel_view(s);
  EXPECT_TRUE(v.danger);
  // The button left is 知道了; retry is added only when the record sets it.
  EXPECT_EQ(v.buttons.size(), 1u) << "no retry without the flag";
}

TEST(ShelfPanel, TheMakeJobPanelByState) {
  using R = make::MakeResult;
  // Every record carries both an estimate and a message whatever its state, so a view that took
  // its text from the wrong field would fail. The three materials feed the count in the topic's
  // running text.
  auto rec = [](MakeKind kind, MakeState state, std::optional<R> res = std::nullopt) {
    auto r = listed_make(kind, state);
    r.materials = {{"/l/docs/a.md", 0}, {"/l/docs/b.md", 0}, {"/l/docs/c.md", 0}};
    r.estimate = "预计用 1.20 点";
    r.message = "云端没接";
    r.result = res;
    return r;
  };
  // The count is of cards finished before the stop; 0 selects the refund wording and leaves
  // nothing to view.
  auto stopped = [](uint64_t n) {
    R r;
    r.kind = R::Kind::Stopped;
    r.cards = n;
    return r;
  };
  R written;
  written.kind = R::Kind::Message;
  written.message = "已写进库里 4 张卡片";
  struct Case {
    make::MakeRecord r;
    std::string text;
    std::vector<std::string> buttons;
    // The page that make-view leads to, empty when the record has nowhere to go.
    std::optional<Page> to;
  };
  // Differs from the plain failed case only in being retryable, which adds the retry button before
  // cancel.
  auto failed_retry = rec(MakeKind::Cards, MakeState::Failed);
  failed_retry.retryable = true;
  const Case cases[] = {
      {rec(MakeKind::Cards, MakeState::Estimating),
       "正在估算点数…（素材会先传到云端，再用 AI 生成）",
       {"make-cancel"},
       {}},
      {rec(MakeKind::Topic, MakeState::Confirming), "预计用 1.20 点", {"make-start", "make-cancel"}, {}},
      {rec(MakeKind::Cards, MakeState::Running), "正在生成卡片，可能要几分钟…", {"make-stop"}, {}},
      {rec(MakeKind::Topic, MakeState::Running),
       "正在做成专题（3 份素材），可能要几分钟…",
       {"make-stop"},
       {}},
      {rec(MakeKind::UpdateTopic, MakeState::Running),
       "正在按全部素材重做专题，可能要几分钟…",
       {"make-stop"},
       {}},
      {rec(MakeKind::Cards, MakeState::Stopping), "正在停：做完手上这一篇就停", {}, {}},
      {rec(MakeKind::Topic, MakeState::Stopping), "正在停…", {}, {}},
      {rec(MakeKind::Cards, MakeState::Finished, written), "已写进库里 4 张卡片", {"make-view"}, Page::Cards},
      {rec(MakeKind::Topic, MakeState::Finished, R{R::Kind::Message, "专题已做好", 0, {}}),
       "专题已做好",
       {"make-view"},
       Page::Topics},
      // The same count twice for cards; a topic that did not happen says so.
      {rec(MakeKind::Cards, MakeState::Finished, stopped(3)),
       "已停下：做好的 3 张已放进卡片页，只扣这 3 张",
       {"make-view"},
       Page::Cards},
      {rec(MakeKind::Topic, MakeState::Finished, stopped(2)),
       "已停下：专题没做成，顺带做好的 2 张卡片已放进卡片页",
       {"make-view"},
       Page::Cards},
      {rec(MakeKind::UpdateTopic, MakeState::Finished, stopped(1)),
       "已停下：专题没更新，顺带做好的 1 张卡片已放进卡片页",
       {"make-view"},
       Page::Cards},
      {rec(MakeKind::Cards, MakeState::Finished, stopped(0)), "已停下，点数已退回", {"make-view"}, {}},
      {rec(MakeKind::Cards, MakeState::Failed), "云端没接", {"make-cancel"}, {}},
      {failed_retry, "云端没接", {"make-retry", "make-cancel"}, {}},
  };
  // The view and its target are checked on the same record because the view button's label depends
  // on that target.
  for (const auto& c : cases) {
    auto v = make_job_panel_view(c.r, false);
    EXPECT_EQ(v.text, c.text);
    std::vector<std::string> ids;
    for (const auto& b : v.buttons) ids.push_back(b.id);
    EXPECT_EQ(ids, c.buttons) << c.text;
    EXPECT_EQ(make_view_target(c.r), c.to) << c.text;
    // The danger colour belongs to Failed alone, so this also checks that the other states leave
    // it off.
    EXPECT_EQ(v.danger, c.r.state == MakeState::Failed) << c.text;
  }
  // The table compares ids only, so the labels of the view button are checked here: nothing to
  // view gives 知道了, a finished topic 查看专题.
  EXPECT_EQ(
      make_job_panel_view(rec(MakeKind::Cards, MakeState::Finished, stopped(0)), false).buttons[0].label,
      "知道了");
  EXPECT_EQ(make_job_panel_view(rec(MakeKind::Topic, MakeState::Finished, written), false).buttons[0].label,
            "查看专题");

  // Local only: 开始 and 重试 would bill, so they are disabled with the reason.
  auto v = make_job_panel_view(rec(MakeKind::Cards, MakeState::Confirming), true);
  EXPECT_FALSE(v.buttons[0].enabled);
  EXPECT_TRUE(v.buttons[1].enabled) << "取消 stays";
  EXPECT_EQ(v.tip, "已设为仅本地处理，此项需云端。可在设置中关闭「仅本地处理」。");
  // Retry is disabled like start, although the record itself allows it.
  v = make_job_panel_view(failed_retry, true);
  EXPECT_FALSE(v.buttons[0].enabled);
  v = make_job_panel_view(rec(MakeKind::Cards, MakeState::Confirming), std::nullopt);
  EXPECT_TRUE(v.buttons[0].enabled) << "not known yet is not local only";
  EXPECT_EQ(v.tip, "");
}

// 生成卡片 on the Document page: the dialog's lines and buttons by the make's
// state; once a run has started, the page's bar shows it instead.
TEST(ShelfPanel, TheMakeCardsDialogByState) {
  // The run counts as not started unless a case says so, since a failure after the start has no
  // dialog.
  auto rec = [](MakeState state, bool retryable = false, bool started = false) {
    auto r = listed_make(MakeKind::Cards, state);
    r.estimate = "预计用 1.20 点";
    r.message = "云端没接";
    r.retryable = retryable;
    r.run_started = started;
    return r;
  };
  const std::string intro = "从这份素材里提取术语、人物等卡片，写进库里。";
  // The expected body is the introduction alone for failures, whose message belongs in error, and
  // has a second line in the other states.
  struct Case {
    const char* what;
    make::MakeRecord r;
    std::optional<bool> local_only;
    std::string body;
    std::optional<std::string> error;
    std::string cancel, ok;
    bool ok_enabled;
    std::string tip;
  } cases[] = {
      {"estimating: 开始 waits", rec(MakeState::Estimating), false,
       intro + "\n正在估算点数…（素材会先传到云端，再用 AI 生成）", std::nullopt, "make-cancel", "make-start",
       false, ""},
      {"priced", rec(MakeState::Confirming), std::nullopt, intro + "\n预计用 1.20 点", std::nullopt,
       "make-cancel", "make-start", true, ""},
      {"priced, local only", rec(MakeState::Confirming), true, intro + "\n预计用 1.20 点", std::nullopt,
       "make-cancel", "make-start", false, kLocalOnlyTip},
      {"failed, retryable", rec(MakeState::Failed, true), false, intro, "云端没接", "make-close",
       "make-retry", true, ""},
      {"failed for good", rec(MakeState::Failed), false, intro, "云端没接", "make-close", "make-retry", false,
       ""},
  };
  for (const auto& c : cases) {
    auto d = make_cards_dialog(c.r, c.local_only);
    // Stops the test at a missing dialog before the checks below dereference it.
    ASSERT_TRUE(d) << c.what;
    EXPECT_EQ(d->title, "生成卡片");
    EXPECT_EQ(d->body, c.body) << c.what;
    EXPECT_EQ(d->error, c.error) << c.what;
    EXPECT_EQ(d->cancel.id, c.cancel) << c.what;
    EXPECT_EQ(d->ok.id, c.ok) << c.what;
    // Start is off while estimating, and retry is off when the failure is final; in both cases the
    // button is still there, with no tip.
    EXPECT_EQ(d->ok.enabled, c.ok_enabled) << c.what;
    EXPECT_EQ(d->tip, c.tip) << c.what;
  }
  // The table holds ids, so one label of each button is checked separately.
  EXPECT_EQ(make_cards_dialog(rec(MakeState::Estimating), false)->ok.label, "开始");
  EXPECT_EQ(make_cards_dialog(rec(MakeState::Failed), false)->cancel.label, "关闭");
  // Not a dialog: a run under way, a failure after the run started, a topic.
  EXPECT_FALSE(make_cards_dialog(rec(MakeState::Running), false));
  // Retryable makes no difference here: once the run has started, the dialog is gone.
  EXPECT_FALSE(make_cards_dialog(rec(MakeState::Failed, true, true), false));
  // The same priced state that opens a dialog for cards opens none for a topic.
  auto topic = rec(MakeState::Confirming);
  topic.kind = MakeKind::Topic;
  EXPECT_FALSE(make_cards_dialog(topic, false));
}

}  // namespace
}  // namespace varo_desktop::shell::shelf
