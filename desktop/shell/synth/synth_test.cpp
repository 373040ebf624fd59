/*
 * Feeds hand-written event lines and counters to the synthesis functions and checks what comes
 * back, with no command run. The command lines and the two line readers are checked on their own
 * first, mostly from tables. Later tests share one Synth across a chain of calls: start, theme,
 * quote, quote answer, write, write answer. That order matters, since a quote needs a theme and a
 * write needs a quote. Each start returns a counter that the test hands back with the answer,
 * which is how late answers are told from current ones.
 */
#include "desktop/shell/synth/synth.h"

#include <gtest/gtest.h>

namespace varo_desktop::shell::synth {
namespace {

// Asking the price carries neither `-y` nor an engine, while both writing modes have `-y` ahead of
// `kb`. The theme is joined to its option with `=`, so a theme with a space stays one argument.
// The cards follow `--`, which ends the options.
TEST(Synthesis, TheCommandLines) {
  std::vector<std::string> cards{"/l/cards/a.md", "/l/cards/b.md"};
  EXPECT_EQ(synth_args(cards, "量子 纠缠", 2),
            (std::vector<std::string>{"kb", "synthesize", "--theme=量子 纠缠", "--estimate", "--json", "--",
                                      "/l/cards/a.md", "/l/cards/b.md"}));
  EXPECT_EQ(synth_args(cards, "t", 1),
            (std::vector<std::string>{"-y", "kb", "synthesize", "--theme=t", "--engine", "cloud", "--json",
                                      "--", "/l/cards/a.md", "/l/cards/b.md"}));
  // Index 5 is the word after `--engine`: -y, kb, synthesize, --theme=t, --engine, local.
  EXPECT_EQ(synth_args({"-x.md"}, "t", 0)[5], "local");
  EXPECT_EQ(synth_args({"-x.md"}, "t", 0).back(), "-x.md") << "a card named like an option stays a card";
}

// Each row gives the lines of one run and the one outcome expected: an existing card, a quote or a
// shape message.
TEST(Synthesis, ThePriceRunsLines) {
  struct Case {
    std::vector<std::string> lines;
    std::optional<std::string> existing, text, shape;
    std::optional<uint64_t> points;
    bool cloud;
  };
  // A price that cannot be used costs the quote its points but not its text: -5 and 1.5 both leave
  // `points` empty. The local engine has no points either, even when the line says 500. Without an
  // engine in the data the quote counts as cloud. `existing` counts as a card when it is a string,
  // so `true` is passed over and the estimate is used.
  const Case cases[] = {
      {{R"({"type":"estimate","text":"  预扣 1.20 点 ","data":{"engine":"cloud","predeductedMc":12000}})"},
       {},
       "预扣 1.20 点",
       {},
       12000,
       true},
      // An existing card wins, in whichever order the lines come.
      {{R"({"type":"estimate","text":"t"})", R"({"type":"result","existing":"/l/cards/综述.md"})"},
       "/l/cards/综述.md",
       {},
       {},
       {},
       true},
      {{R"({"type":"result","existing":true})", R"({"type":"estimate","text":"t"})"}, {}, "t", {}, {}, true},
      // The first estimate decides, even when a later one has a text.
      {{R"({"type":"estimate","text":"   "})", R"({"type":"estimate","text":"t"})"},
       {},
       {},
       "问价没有给出那一句",
       {},
       true},
      {{R"({"type":"estimate","text":"本机","data":{"engine":"local","predeductedMc":500}})"},
       {},
       "本机",
       {},
       {},
       false},
      {{R"({"type":"estimate","text":"t","data":{"predeductedMc":-5}})"}, {}, "t", {}, {}, true},
      {{R"({"type":"estimate","text":"t","data":{"predeductedMc":1.5}})"}, {}, "t", {}, {}, true},
      {{R"({"type":"progress"})"}, {}, {}, "问价没有给出结果", {}, true},
      {{"not json"}, {}, {}, "回答里有一行读不懂", {}, true},
  };
  for (const auto& c : cases) {
    auto r = quote_read(c.lines);
    EXPECT_EQ(r.existing, c.existing) << c.lines[0];
    EXPECT_EQ(r.shape, c.shape) << c.lines[0];
    // An absent quote is turned into an absent text, so one comparison covers both whether a quote
    // came and what it says.
    EXPECT_EQ(r.quote ? std::optional<std::string>(r.quote->text) : std::nullopt, c.text) << c.lines[0];
    // Rows without a quote leave the `points` and `cloud` columns unread; their values there are
    // fillers.
    if (r.quote) {
      EXPECT_EQ(r.quote->points, c.points) << c.lines[0];
      EXPECT_EQ(r.quote->cloud, c.cloud) << c.lines[0];
    }
  }
}

// The write's answer is taken from its result line, and other events such as `key` or `job` do not
// stand in for it.
TEST(Synthesis, TheWriteRunsLines) {
  struct Case {
    std::vector<std::string> lines;
    std::string path;
    bool existing;
    std::optional<std::string> shape;
  };
  // Here too `existing` must be a string to mean that the card was there before; with `true` the
  // path is kept and the card counts as new. A cancelled result is refused even though it carries
  // a path.
  const Case cases[] = {
      {{R"({"type":"key"})", R"({"type":"result","path":"/l/cards/综述.md","cards":2})"},
       "/l/cards/综述.md",
       false,
       {}},
      {{R"({"type":"result","path":"/l/c.md","existing":"/l/c.md"})"}, "/l/c.md", true, {}},
      {{R"({"type":"result","path":"/l/c.md","existing":true})"}, "/l/c.md", false, {}},
      {{R"({"type":"result","cancelled":true,"path":"/l/c.md"})"}, "", false, "综述没有开始"},
      {{R"({"type":"result","path":""})"}, "", false, "结果里没有综述卡的位置"},
      {{R"({"type":"job"})"}, "", false, "没有给出结果"},
  };
  for (const auto& c : cases) {
    auto r = write_read(c.lines);
    EXPECT_EQ(r.shape, c.shape) << c.lines.back();
    // A refused answer must leave the path empty, so that no caller can open a card from it.
    EXPECT_EQ(r.path, c.shape ? "" : c.path) << c.lines.back();
    EXPECT_EQ(r.existing, c.existing) << c.lines.back();
  }
}

// Makes picks with distinct paths, plain cards first and synthesis cards after them. For example,
// cards(1, 2) gives 0.md, s0.md and s1.md.
std::vector<PickedCard> cards(size_t plain, size_t summaries = 0) {
  std::vector<PickedCard> out;
  for (size_t i = 0; i < plain; ++i) out.push_back({"/l/cards/" + std::to_string(i) + ".md", false});
  for (size_t i = 0; i < summaries; ++i) out.push_back({"/l/cards/s" + std::to_string(i) + ".md", true});
  return out;
}

// The limits of 2 and 42 count plain cards alone. One plain card with three synthesis cards is
// four picks and still too few, while 42 plain with 2 synthesis cards is 44 picks and passes.
TEST(Synthesis, TheStartRefusesOutsideItsLimits) {
  Synth s;
  EXPECT_EQ(synth_start(s, cards(1)), "至少勾 2 张卡片");
  EXPECT_EQ(synth_start(s, cards(1, 3)), "至少勾 2 张卡片，综述卡不算");
  EXPECT_EQ(synth_start(s, cards(43)), "最多 42 张，请少选几张");
  // A refusal leaves no panel behind. On the next line an empty answer means the opposite of a
  // refusal: the panel opened.
  EXPECT_FALSE(s.panel);
  EXPECT_FALSE(synth_start(s, cards(42, 2)));
  ASSERT_TRUE(s.panel);
  EXPECT_EQ(s.panel->cards.size(), 42u) << "synthesis cards are left out of the run";
  EXPECT_EQ(s.panel->summaries, 2u);
  EXPECT_EQ(synth_bar(s)->state, 0) << "a fresh panel is the dialog's, not the bar's";
}

// Follows one panel through two prices, a write that a third price overtakes, and a second write
// that finishes. At each step an answer carrying an older counter must change nothing.
TEST(Synthesis, QuoteWriteAndTheSupersededAnswers) {
  Synth s;
  ASSERT_FALSE(synth_start(s, cards(3)));
  EXPECT_FALSE(synth_quote(s)) << "no theme, no price";
  EXPECT_FALSE(synth_theme_set(s, " 量子 ")) << "typing into a fresh panel changes nothing drawn";
  EXPECT_FALSE(synth_write(s)) << "no quote, no write";
  auto q1 = synth_quote(s);
  ASSERT_TRUE(q1);
  // The theme was typed as " 量子 "; by the time its price is asked, the blanks around it are gone.
  EXPECT_EQ(s.panel->theme, "量子");
  // Holds the first run's handle from before the second quote, so that its state can still be read
  // afterwards.
  auto first = s.panel->token;
  auto q2 = synth_quote(s);
  ASSERT_TRUE(q2);
  EXPECT_EQ(first->state.load(), cli::CancelToken::Cancel) << "the older price run is told to stop";
  const std::vector<std::string> priced{
      R"({"type":"estimate","text":"预计 0.80 点","data":{"predeductedMc":8000}})"};
  // The same lines are given twice, first with the old counter and then with the new one, so the
  // counter alone decides which answer is applied.
  EXPECT_FALSE(synth_quote_apply(s, *q1, priced, std::nullopt).applied);
  EXPECT_EQ(s.panel->state, State::Quoting);
  EXPECT_TRUE(synth_quote_apply(s, *q2, priced, std::nullopt).applied);
  EXPECT_EQ(s.panel->state, State::Quoted);
  // The body names the theme and the card count, and the dialog adds the full stop that the
  // quote's text lacks.
  EXPECT_EQ(synth_dialog_view(s).body,
            "把勾选的 3 张卡片按「量子」整理成一张综述卡，每条要点都链回原卡。预计 0.80 点。");
  EXPECT_EQ(s.panel->quote->points, 8000u);

  // A new price while writing stops the write; the write's answer is dropped.
  auto w = synth_write(s);
  ASSERT_TRUE(w);
  EXPECT_FALSE(synth_close(s)) << "a write under way is not closed";
  EXPECT_EQ(synth_bar(s)->state, 3);
  // Asking a price is allowed during a write and takes a new counter. The write's answer below
  // arrives with the old one, so its card is not opened even though the Cards page shows.
  auto q3 = synth_quote(s);
  ASSERT_TRUE(q3);
  EXPECT_FALSE(
      synth_write_apply(s, *w, {R"({"type":"result","path":"/l/c.md"})"}, std::nullopt, true).applied);
  EXPECT_TRUE(synth_quote_apply(s, *q3, priced, std::nullopt).applied);

  // Written while another page shows: the bar tells, with its path.
  w = synth_write(s);
  // With the last argument false the panel is kept as written, which is why the bar can still
  // describe it and synth_close has something to remove.
  auto done =
      synth_write_apply(s, *w, {R"({"type":"result","path":"/l/cards/量子.md"})"}, std::nullopt, false);
  EXPECT_TRUE(done.applied);
  EXPECT_EQ(done.path, "/l/cards/量子.md");
  EXPECT_EQ(shelf::synthesis_panel_view(*synth_bar(s)).text, "综述卡「量子」已写好");
  EXPECT_TRUE(synth_close(s));
  EXPECT_FALSE(s.panel);
}

// The dialog by its phase: what it says and which primary it offers.
TEST(Synthesis, TheDialogByItsPhase) {
  // The body used as long as there is no quote; it names neither the count nor the theme.
  const std::string lead = "把勾选的卡片按一个主题整理成一张综述卡，每条要点都链回原卡。";
  struct Case {
    const char* name;
    size_t plain, summaries;
    const char* theme;
    State state;
    const char* estimate;  // the quote's text (Quoted)
    uint64_t reserve;      // ten-thousandths of a point
    std::optional<uint64_t> available;
    bool retry;
    std::string body, ok_id, ok_label;
    bool ok_enabled;
  };
  // The credit is cut, not rounded, to two decimals: 1234567 is 123.4567 points and shows as
  // 123.45. With 5000 available against 8000 held, the body asks for a top-up but the start button
  // stays enabled. A topic made of plain and ideographic spaces counts as none. After a failure
  // the retry button is shown either way, and enabled only if a retry may help.
  const Case cases[] = {
      {"no topic yet", 2, 0, "", State::Fresh, "", 0, {}, false, lead, "synth-next", "下一步", false},
      {"a blank topic",
       2,
       0,
       " \u3000 ",
       State::Fresh,
       "",
       0,
       {},
       false,
       lead,
       "synth-next",
       "下一步",
       false},
      {"a topic", 2, 0, "量子", State::Fresh, "", 0, {}, false, lead, "synth-next", "下一步", true},
      {"estimating",
       2,
       0,
       "量子",
       State::Quoting,
       "",
       0,
       {},
       false,
       lead + "\n正在估算点数…",
       "synth-start",
       "开始",
       false},
      {"synthesis cards among the picks",
       3,
       2,
       "量子",
       State::Quoted,
       "预计 0.80 点",
       8000,
       {},
       false,
       "把勾选的 3 张卡片按「量子」整理成一张综述卡，每条要点都链回原卡。勾选里的 2 "
       "张综述卡不再拿来综述。预计 0.80 "
       "点。",
       "synth-start",
       "开始",
       true},
      {"a full stop is not doubled, the credit suffices", 2, 0, "量子", State::Quoted, "预计 0.80 点。", 8000,
       1234567, false,
       "把勾选的 2 张卡片按「量子」整理成一张综述卡，每条要点都链回原卡。预计 0.80 点。你现在可用 123.45 "
       "点。",
       "synth-start", "开始", true},
      {"short of credit", 2, 0, "量子", State::Quoted, "预计 0.80 点", 8000, 5000, false,
       "把勾选的 2 张卡片按「量子」整理成一张综述卡，每条要点都链回原卡。预计 0.80 "
       "点。这一趟要先留出约 0.80 点，你现在可用 0.50 点，补充后再生成。",
       "synth-start", "开始", true},
      {"a failure that a retry may mend",
       2,
       0,
       "量子",
       State::Failed,
       "",
       0,
       {},
       true,
       lead,
       "synth-retry",
       "重试",
       true},
      {"a failure that a retry cannot mend",
       2,
       0,
       "量子",
       State::Failed,
       "",
       0,
       {},
       false,
       lead,
       "synth-retry",
       "重试",
       false},
  };
  for (const auto& c : cases) {
    Synth s;
    // The start must succeed for the panel to exist, so each row needs at least two plain cards.
    ASSERT_FALSE(synth_start(s, cards(c.plain, c.summaries))) << c.name;
    // The panel's fields are set directly instead of through quote and write calls, so that each
    // row tests the view alone.
    auto& p = *s.panel;
    p.theme = c.theme;
    p.state = c.state;
    if (c.state == State::Quoted) p.quote = SynthQuote{c.reserve, c.estimate, true};
    if (c.state == State::Failed) {
      p.message = "等待超时，已停止，请重试";
      p.retry = c.retry;
    }
    auto v = synth_dialog_view(s, c.available);
    EXPECT_EQ(v.title, "知识综述") << c.name;
    EXPECT_EQ(v.body, c.body) << c.name;
    EXPECT_EQ(v.ok_id, c.ok_id) << c.name;
    EXPECT_EQ(v.ok_label, c.ok_label) << c.name;
    EXPECT_EQ(v.ok_enabled, c.ok_enabled) << c.name;
    // The message appears as the dialog's error in failed rows; elsewhere the error must be empty.
    EXPECT_EQ(v.error, c.state == State::Failed ? "等待超时，已停止，请重试" : "") << c.name;
  }
}

// Where a failure shows depends on which run failed: a price in the dialog, a write on the bar.
// The retry likewise repeats the run that failed.
TEST(Synthesis, FailuresAndTheirRetry) {
  Synth s;
  ASSERT_FALSE(synth_start(s, cards(2)));
  synth_theme_set(s, "t");
  auto q = synth_quote(s);
  // A failure message is passed with no event lines, as for a run that ended without an answer.
  synth_quote_apply(s, *q, {}, "等待超时，已停止，请重试");
  EXPECT_TRUE(synth_dialog_shown(s)) << "a failed price shows in the dialog";
  EXPECT_EQ(synth_dialog_view(s).error, "等待超时，已停止，请重试");
  auto r = synth_retry(s);
  ASSERT_TRUE(r.quote);
  synth_quote_apply(s, *r.quote, {R"({"type":"estimate","text":"t"})"}, std::nullopt);
  auto w = synth_write(s);
  // The run itself reports no failure, but its result says cancelled. That makes the answer one of
  // the wrong shape, and the user sees the general message instead of the reader's own.
  synth_write_apply(s, *w, {R"({"type":"result","cancelled":true})"}, std::nullopt, true);
  EXPECT_FALSE(synth_dialog_shown(s)) << "a failed write shows on the bar";
  auto bar = shelf::synthesis_panel_view(*synth_bar(s));
  EXPECT_EQ(bar.text, kShapeMessage);
  EXPECT_TRUE(bar.danger);
  ASSERT_EQ(bar.buttons.size(), 2u);
  EXPECT_EQ(bar.buttons[1].id, "synth-retry");
  // No new price is asked: the quote was kept through the failure, so the panel goes straight back
  // to Writing.
  r = synth_retry(s);
  EXPECT_TRUE(r.write) << "the write goes again on its price";
  EXPECT_EQ(s.panel->state, State::Writing);

  // An existing synthesis found by the price closes the panel and opens it.
  Synth e;
  ASSERT_FALSE(synth_start(e, cards(2)));
  synth_theme_set(e, "t");
  q = synth_quote(e);
  // The price run finds a card already written, so nothing is left to buy. The path comes back in
  // `open`, and the panel is gone.
  auto settle = synth_quote_apply(e, *q, {R"({"type":"result","existing":"/l/cards/旧.md"})"}, std::nullopt);
  EXPECT_EQ(settle.open, "/l/cards/旧.md");
  EXPECT_FALSE(e.panel);

  // Editing the theme drops the price asked for the old one.
  Synth t;
  ASSERT_FALSE(synth_start(t, cards(2)));
  synth_theme_set(t, "a");
  q = synth_quote(t);
  synth_quote_apply(t, *q, {R"({"type":"estimate","text":"t"})"}, std::nullopt);
  // True here, unlike typing into a fresh panel, because the state falls from Quoted to Fresh and
  // the dialog must be redrawn.
  EXPECT_TRUE(synth_theme_set(t, "b"));
  EXPECT_EQ(t.panel->state, State::Fresh);
  EXPECT_FALSE(t.panel->quote);
}

}  // namespace
}  // namespace varo_desktop::shell::synth
