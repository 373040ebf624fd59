/*
 * Checks the reconversion logic without a window or a `varo` process. The answer tests feed
 * literal JSON to the readers and compare the outcome, the texts and, for runs, the diagnostic
 * lines. The flow tests walk a `ReconvertOps` through start, confirm, settle and cancel, looking
 * at the state and the `Effects` after each step. The view test compares the drawn texts in full,
 * so a change of wording in the code under test has to be made here too.
 */
#include "desktop/shell/ops/reconvert.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

namespace varo_desktop::shell::ops {
namespace {

using json = nlohmann::json;
namespace fs = std::filesystem;
using K = ReconvertOutcome::Kind;

const fs::path kLib = "/lib";
const std::string kDoc = "/lib/docs/2026/a/a.md";

// Gathers diagnostic lines. The sink captures `this`, so the object must outlive every sink it
// hands out.
struct Lines {
  std::vector<std::string> lines;
  DiagnosticSink sink() {
    return [this](const std::string& l) { lines.push_back(l); };
  }
};

// The default quote is Free, so the dialog can be confirmed at once. Pass `std::nullopt` to have
// `reconvert_start` return a quote request instead.
ReconvertDialog dialog_for(const std::string& path, std::optional<Quote> quote = Quote{}) {
  return ReconvertDialog{{path, "论文"}, {}, quote};
}

// Runs each outcome through the reader, then the answers that must be turned down: no place given,
// an unknown or absent outcome, no entry or two, and a failure without a reason.
TEST(ReconvertAnswers, RunAnswerEntries) {
  struct Case {
    std::string answer;
    std::optional<K> kind;  // none: a failure of the answer's shape
    std::string text;       // the output, the message, or the shape failure
    std::string note{};
    bool reason = false;
    std::vector<std::string> diag{};
  };
  // A bare JSON member, spliced in last before the closing braces, so each row using it ends its
  // own part with a comma.
  const std::string out = R"("output":"/lib/docs/a (2)/a (2).md")";
  // In the rows for "added", a filled reason sets the flag and an empty one does not. A refusal
  // with a null reason shows a general text and sends the raw error to the diagnostics.
  const std::vector<Case> cases = {
      {R"({"results":[{"ok":true,"outcome":"identical"}]})", K::Identical, ""},
      {R"({"results":[{"ok":true,"outcome":"updated"}]})", K::Updated, ""},
      {R"({"results":[{"ok":true,"outcome":"filled"}]})", K::Filled, ""},
      {(R"({"results":[{"ok":true,"outcome":"saved","note_reason":"modified",)" + out + "}]}"), K::Saved,
       "/lib/docs/a (2)/a (2).md", "旧稿导入后改过，或判断不出是否改过，因此没有覆盖"},
      // An unworded reason keeps the note off the screen.
      {(R"({"results":[{"ok":true,"outcome":"saved","note_reason":"replace_failed","note":"没能原地换",)" +
        out + "}]}"),
       K::Saved,
       "/lib/docs/a (2)/a (2).md",
       "",
       false,
       {"重新转换另存了一份：没能原地换"}},
      {(R"({"results":[{"ok":true,"outcome":"incomplete","note":"文字很少",)" + out + "}]}"), K::Incomplete,
       "/lib/docs/a (2)/a (2).md", "文字很少"},
      {(R"({"results":[{"ok":true,"outcome":"added","note":"另收","reason":"few_chars",)" + out + "}]}"),
       K::Added, "/lib/docs/a (2)/a (2).md", "另收", true},
      {(R"({"results":[{"ok":true,"outcome":"added","reason":"",)" + out + "}]}"), K::Added,
       "/lib/docs/a (2)/a (2).md", "", false},
      {R"({"results":[{"ok":true,"outcome":"saved"}]})", std::nullopt, "写出了却没给在哪"},
      {R"({"results":[{"ok":true,"outcome":"moved"}]})", std::nullopt, R"(认不出的结局：Some("moved"))"},
      {R"({"results":[{"ok":true}]})", std::nullopt, "认不出的结局：None"},
      {R"({"results":[]})", std::nullopt, "重新转换没有恰好一项回报"},
      {R"({"results":[{"ok":true,"outcome":"identical"},{"ok":true,"outcome":"identical"}]})", std::nullopt,
       "重新转换没有恰好一项回报"},
      {R"({"results":[{"ok":false}]})", std::nullopt, "没成却没给原因"},
      {R"({"results":[{"ok":false,"reason":"not_found","error":"x"}]})", K::Refused,
       "原件已不在，库里也没有副本，无法重新转换"},
      {R"({"results":[{"ok":false,"reason":null,"error":"这份没有记下原件，没法重新转换"}]})",
       K::Refused,
       "这份这次没能重新转换，旧稿没动，请稍后再试",
       "",
       false,
       {"重新转换没做成：这份没有记下原件，没法重新转换"}},
      {R"({"results":[{"ok":false,"reason":"partly_replaced","leftover":"/lib/docs/a/a（重新转换前的旧稿）"}]})",
       K::PartlyReplaced,
       "新稿已换上，原来那份留在『重新转换前的旧稿』里。新结果剩下的文件夹「a（重新转换前的旧稿）」没能移到回"
       "收站，"
       "可自行删除"},
  };
  for (const auto& c : cases) {
    // New for each row, so lines from one case cannot count for the next.
    Lines diag;
    auto r = reconvert_run_read(json::parse(c.answer), diag.sink());
    // Compared before the split below, so rows that fail by shape are also shown to write no
    // diagnostics.
    EXPECT_EQ(diag.lines, c.diag) << c.answer;
    // A failed result has no value to inspect, so its kind and text are checked and the row ends
    // here.
    if (!c.kind) {
      ASSERT_FALSE(r.ok()) << c.answer;
      EXPECT_EQ(r.error().kind, cli::RunError::Kind::Shape);
      EXPECT_EQ(r.error().text, c.text);
      continue;
    }
    ASSERT_TRUE(r.ok()) << c.answer << ": " << r.error().text;
    EXPECT_EQ(r.value().kind, *c.kind) << c.answer;
    const auto& o = r.value();
    // The table has one text column: refusals and partial swaps fill `message`, the other outcomes
    // `output`.
    EXPECT_EQ(o.kind == K::Refused || o.kind == K::PartlyReplaced ? o.message : o.output, c.text) << c.answer;
    EXPECT_EQ(o.note, c.note) << c.answer;
    EXPECT_EQ(o.reason, c.reason) << c.answer;
  }
  // The table has no column for `leftover`, so it is checked here. An empty sink will do, since
  // this answer returns before the reader passes `diag` on.
  auto partly = reconvert_run_read(
      json::parse(R"({"results":[{"ok":false,"reason":"partly_replaced","leftover":"/lib/docs/a/old"}]})"),
      {});
  ASSERT_TRUE(partly.ok());
  EXPECT_EQ(partly.value().leftover, fs::path("/lib/docs/a/old"));
}

// Covers a clean swap, one with a leftover folder, a cancel, a partial swap and a refusal, then an
// answer that explains nothing.
TEST(ReconvertAnswers, ReplaceAnswers) {
  using R = ReplaceOutcome::Kind;
  struct Case {
    const char* answer;
    R kind;
    std::string message;
    std::optional<std::string> note;
  };
  // The second row needs the `j` delimiter: its path ends in `(2)"`, and those last two characters
  // would close a plain raw string early.
  const std::vector<Case> cases = {
      {R"({"ok":true,"doc":"/lib/a.md","leftover":null,"item_error":null})", R::Replaced, "", std::nullopt},
      {R"j({"ok":true,"doc":"/lib/a.md","leftover":"/lib/docs/a (2)","item_error":null})j", R::Replaced, "",
       "新结果剩下的文件夹「a (2)」没能移到回收站，可自行删除"},
      {R"({"ok":false,"reason":"cancelled","error":"已取消"})", R::Message, "已取消，没有换", std::nullopt},
      {R"({"ok":false,"reason":"partly_replaced","leftover":"","item_error":"locked"})", R::PartlyReplaced,
       "新稿已换上，原来那份留在『重新转换前的旧稿』里。条目信息里的标题、语言没能跟着新正文更新（你填的都没"
       "动）",
       std::nullopt},
      {R"({"ok":false,"reason":null,"error":"磁盘满了"})", R::Message, "这一项没能完成，请稍后再试",
       std::nullopt},
  };
  for (const auto& c : cases) {
    auto r = reconvert_replace_read(json::parse(c.answer));
    ASSERT_TRUE(r.ok()) << c.answer;
    EXPECT_EQ(r.value().kind, c.kind) << c.answer;
    EXPECT_EQ(r.value().message, c.message) << c.answer;
    EXPECT_EQ(r.value().note, c.note) << c.answer;
    // Holds for all rows: after a full swap the leftover folder is told only in the note, and the
    // partial swap here has an empty leftover.
    EXPECT_FALSE(r.value().leftover) << c.answer;
  }
  // Neither reason nor error is given, so the general reader's failure comes back unchanged and no
  // Message is made.
  auto shape = reconvert_replace_read(json::parse(R"({"ok":false})"));
  ASSERT_FALSE(shape.ok());
  EXPECT_EQ(shape.error().text, "没成却没给原因");
}

// Goes from lines to quote: units add up over the estimates, one estimate without units makes the
// whole Unpriced, and a warning outweighs the units before it.
TEST(ReconvertAnswers, QuoteFromEstimateLines) {
  struct Case {
    std::vector<const char*> lines;
    std::variant<Quote, std::string> want;
  };
  // The second row has units but a null quota, which still reads as Free. The third adds 2 and 3
  // to 5 页.
  const std::vector<Case> cases = {
      // A local conversion prints no estimate at all: nothing to pay.
      {{R"({"type":"summary","total":0})"}, Quote{}},
      {{R"({"type":"estimate","quota":null,"units":4})"}, Quote{}},
      {{R"({"type":"estimate","quota":"pdf_pages","units":2,"unit":"页"})",
        R"({"type":"estimate","quota":"pdf_pages","units":3,"unit":"页"})"},
       Quote{Quote::Kind::Priced, 5, "页"}},
      {{R"({"type":"estimate","quota":"pdf_pages","units":2,"unit":"页"})",
        R"({"type":"estimate","quota":"pdf_pages","unit":"页"})"},
       Quote{Quote::Kind::Unpriced, 0, ""}},
      {{R"({"type":"estimate","quota":"pdf_pages","units":2,"unit":"页"})",
        R"({"type":"warning","reason":"not_found","message":"x"})"},
       std::string("原件已不在，库里也没有副本，无法重新转换")},
  };
  for (size_t i = 0; i < cases.size(); ++i) {
    std::vector<json> events;
    for (const char* l : cases[i].lines) events.push_back(json::parse(l));
    Lines diag;
    // Both sides are variants, so this also tells a quote from a message. The index names the
    // failing row.
    EXPECT_EQ(reconvert_quote_read(events, diag.sink()), cases[i].want) << i;
  }
}

// Sends late and foreign answers first and the right one last, so each check shows that the dialog
// was still waiting for its price.
TEST(ReconvertFlow, OnlyTheNewestQuoteOfTheSameMaterialAndLibraryIsKept) {
  ReconvertOps s;
  auto first = reconvert_start(s, kLib, dialog_for(kDoc, std::nullopt));
  // The same material again: only the generation, now one higher, tells the two requests apart.
  auto second = reconvert_start(s, kLib, dialog_for(kDoc, std::nullopt));
  ASSERT_TRUE(first && second);
  EXPECT_EQ(reconvert_quote_args(*second),
            (std::vector<std::string>{"library", "reconvert", "/lib", kDoc, "--estimate"}));
  Effects fx;
  reconvert_quote_settle(s, kLib, *first, QuoteAnswer{Quote{Quote::Kind::Priced, 9, "页"}}, fx);
  EXPECT_FALSE(std::get<ReconvertDialog>(*s.dialog).quote) << "the first request is stale";
  reconvert_quote_settle(s, fs::path("/other"), *second, QuoteAnswer{Quote{}}, fx);
  EXPECT_FALSE(std::get<ReconvertDialog>(*s.dialog).quote) << "another library is open now";
  // The trailing slash makes the text differ from `kLib`, yet it must count as the same library.
  reconvert_quote_settle(s, fs::path("/lib/"), *second, QuoteAnswer{Quote{}}, fx);
  EXPECT_EQ(std::get<ReconvertDialog>(*s.dialog).quote, Quote{});

  // A message stands in place of the quote; a failed run says why too.
  auto third = reconvert_start(s, kLib, dialog_for(kDoc, std::nullopt));
  // This is a successful answer that carries a message, so it sets the error but adds no
  // diagnostic line.
  reconvert_quote_settle(s, kLib, *third, QuoteAnswer{std::string("不能转")}, fx);
  EXPECT_EQ(s.error, "不能转");
  auto fourth = reconvert_start(s, kLib, dialog_for(kDoc, std::nullopt));
  EXPECT_FALSE(s.error) << "opening clears the old error";
  // A failed process, by contrast, is also reported in the diagnostics. The quote stays empty,
  // which keeps the dialog from being confirmed.
  reconvert_quote_settle(s, kLib, *fourth, cli::RunError::timed_out(std::chrono::seconds(60)), fx);
  ASSERT_TRUE(s.error);
  EXPECT_FALSE(std::get<ReconvertDialog>(*s.dialog).quote);
  // `fx` is shared by all the settles above, so a count of one also shows that none of them wrote
  // a line.
  ASSERT_EQ(fx.diagnostics.size(), 1u);
  // `rfind` from position 0 matches only at the start, so this tests the prefix and leaves the
  // error's own wording open.
  EXPECT_EQ(fx.diagnostics[0].rfind("问重新转换的额度没成功：", 0), 0u);

  // No library: the dialog shows, nothing is asked.
  ReconvertOps none;
  EXPECT_FALSE(reconvert_start(none, std::nullopt, dialog_for(kDoc, std::nullopt)));
  EXPECT_TRUE(none.dialog);
}

// One row for each kind of outcome, with the dialog left standing, the notice, the documents to
// close, the reload and the number of diagnostics.
TEST(ReconvertFlow, RunOutcomesBecomeDialogsNoticesAndReloads) {
  const std::string out = "/lib/docs/a (2)/a (2).md";
  struct Case {
    ReconvertOutcome o;
    std::string dialog;  // what shows after: "", reconvert, replace, kept-new
    std::optional<std::string> notice;
    std::vector<std::string> closes;
    bool reload;
    size_t diagnostics;
  };
  // The outcomes are filled by position: kind, output, note, reason, message, leftover. Rows that
  // need a message therefore pass two empty strings and false before it.
  const std::vector<Case> cases = {
      {{K::Identical}, "", "重新转换完了，和原来的一字不差", {}, false, 0},
      {{K::Updated}, "", "已换成重新转换的结果", {kDoc}, true, 0},
      {{K::Filled}, "", "已换成重新转换的结果", {kDoc}, true, 0},
      {{K::Saved, out, "旧稿导入后改过"}, "replace", std::nullopt, {}, false, 0},
      {{K::Incomplete, out, "文字很少"},
       "",
       "只转出了一部分，先放进了这一条，标着「没转全」",
       {kDoc, out},
       true,
       1},
      {{K::Added, out, "另收", true}, "kept-new", std::nullopt, {}, true, 1},
      {{K::PartlyReplaced, "", "", false, "新稿已换上", fs::path("/lib/old")},
       "",
       "新稿已换上",
       {kDoc},
       true,
       0},
      {{K::Refused, "", "", false, "原件已不在"}, "reconvert", std::nullopt, {}, false, 0},
  };
  // Every row starts from a new state and passes through the real start and confirm, so `busy` is
  // set by the code and not by the test.
  for (const auto& c : cases) {
    ReconvertOps s;
    (void)reconvert_start(s, kLib, dialog_for(kDoc));
    Effects ignored;
    auto go = reconvert_confirm(s, kLib, ignored);
    ASSERT_TRUE(std::holds_alternative<RunRequest>(go));
    EXPECT_TRUE(s.busy);
    Effects fx;
    reconvert_run_settle(s, kLib, std::get<RunRequest>(go), c.o, fx);
    EXPECT_FALSE(s.busy);
    auto view = reconvert_dialog_view(s);
    // No view means no dialog, written as "" in the table. A refusal must leave "reconvert"
    // standing so that its error can be read.
    EXPECT_EQ(view ? view->kind : "", c.dialog) << c.notice.value_or("");
    EXPECT_EQ(fx.notice, c.notice);
    EXPECT_EQ(fx.close_docs, c.closes) << c.notice.value_or("");
    EXPECT_EQ(fx.reload, c.reload) << c.notice.value_or("");
    EXPECT_EQ(fx.diagnostics.size(), c.diagnostics);
    if (c.o.kind == K::PartlyReplaced) {
      EXPECT_EQ(fx.reveal, fs::path("/lib/old"));
    }
    if (c.o.kind == K::Refused) {
      EXPECT_EQ(s.error, "原件已不在");
    }
    if (c.o.kind == K::Saved) {
      // The swap dialog must carry the place of the new text, since its confirm builds the request
      // from it.
      EXPECT_EQ(std::get<ReplaceDialog>(*s.dialog).new_path, out);
    }
    if (c.o.kind == K::Added) {
      EXPECT_TRUE(std::get<KeptNewDialog>(*s.dialog).incomplete);
    }
  }
}

// Three states meet a run's answer: another library is open, another material's dialog shows, or
// the dialog is still there but the run failed.
TEST(ReconvertFlow, RunAnswersAfterTheDialogOrLibraryChanged) {
  // Another library meanwhile: the dialog closes, nothing else happens.
  ReconvertOps s;
  (void)reconvert_start(s, kLib, dialog_for(kDoc));
  Effects fx;
  auto go = std::get<RunRequest>(reconvert_confirm(s, kLib, fx));
  // With the right library this outcome would set a notice and a reload, so their absence shows
  // that the answer was dropped.
  reconvert_run_settle(s, fs::path("/other"), go, ReconvertOutcome{K::Updated}, fx);
  EXPECT_FALSE(s.dialog);
  EXPECT_FALSE(fx.notice);
  EXPECT_FALSE(fx.reload);

  // The dialog was closed (here: replaced by one for another material; a
  // plain cancel is refused while running): the general notice, even for a
  // failure.
  ReconvertOps t;
  (void)reconvert_start(t, kLib, dialog_for(kDoc));
  // `fx` can be used again, because confirming this kind of dialog writes no effects.
  auto run = std::get<RunRequest>(reconvert_confirm(t, kLib, fx));
  Effects cancel;
  reconvert_cancel(t, cancel);
  EXPECT_TRUE(t.dialog) << "no cancel while it runs";
  EXPECT_FALSE(reconvert_start(t, kLib, dialog_for("/lib/docs/b.md", std::nullopt))) << "busy";
  // Set directly, since `reconvert_start` has just been shown to refuse while the run is in
  // flight.
  t.dialog = dialog_for("/lib/docs/b.md");
  Effects late;
  // A timeout, and still the general notice: the error must not appear in a dialog about another
  // material.
  reconvert_run_settle(t, kLib, run, cli::RunError::timed_out(std::chrono::seconds(14400)), late);
  EXPECT_EQ(late.notice, "重新转换完了，库里已重新列出");
  EXPECT_TRUE(late.reload);
  EXPECT_FALSE(t.error);

  // A failed run of this dialog: its text in the dialog, the document closed.
  ReconvertOps u;
  (void)reconvert_start(u, kLib, dialog_for(kDoc));
  auto failed = std::get<RunRequest>(reconvert_confirm(u, kLib, fx));
  Effects gone;
  // The dialog keeps standing with the error, while the closed document and the reload allow for
  // changes the failed run may have made.
  reconvert_run_settle(u, kLib, failed, cli::RunError::simple(cli::RunError::Kind::Missing), gone);
  EXPECT_TRUE(u.error);
  EXPECT_TRUE(u.dialog);
  EXPECT_EQ(gone.close_docs, std::vector<std::string>{kDoc});
  EXPECT_TRUE(gone.reload);
  ASSERT_EQ(gone.diagnostics.size(), 1u);
  EXPECT_EQ(gone.diagnostics[0].rfind("重新转换没成功：", 0), 0u);
}

// Follows one material from the missing price through the run to the swap, then repeats the swap
// with each other kind of answer.
TEST(ReconvertFlow, ConfirmWaitsForAPriceAndTheReplaceSettles) {
  ReconvertOps s;
  Effects fx;
  (void)reconvert_start(s, kLib, dialog_for(kDoc, std::nullopt));
  EXPECT_TRUE(std::holds_alternative<std::monostate>(reconvert_confirm(s, kLib, fx))) << "no quote yet";
  // Put straight into the dialog in place of a settle, as only the check in `reconvert_confirm`
  // matters here.
  std::get<ReconvertDialog>(*s.dialog).quote = Quote{Quote::Kind::Unpriced};
  EXPECT_TRUE(std::holds_alternative<std::monostate>(reconvert_confirm(s, kLib, fx))) << "no price";
  std::get<ReconvertDialog>(*s.dialog).quote = Quote{Quote::Kind::Priced, 2, "页"};
  // Turned down before `busy` is touched, which is why the next confirm, with a library, can
  // succeed.
  EXPECT_TRUE(std::holds_alternative<std::monostate>(reconvert_confirm(s, std::nullopt, fx))) << "no library";
  auto run = std::get<RunRequest>(reconvert_confirm(s, kLib, fx));
  EXPECT_EQ(reconvert_run_args(run),
            (std::vector<std::string>{"library", "reconvert", "/lib", kDoc, "-y", "--json"}));
  EXPECT_TRUE(std::holds_alternative<std::monostate>(reconvert_confirm(s, kLib, fx))) << "one run at a time";
  // Saved exchanges the dialog for the swap offer, so the same confirm call now gives a
  // `ReplaceRequest`.
  reconvert_run_settle(s, kLib, run, ReconvertOutcome{K::Saved, "/lib/n.md", " 旧稿改过。。 "}, fx);

  auto replace = std::get<ReplaceRequest>(reconvert_confirm(s, kLib, fx));
  EXPECT_EQ(reconvert_replace_args(replace),
            (std::vector<std::string>{"library", "replace", "/lib", kDoc, "/lib/n.md", "-y", "--json"}));
  Effects done;
  // A default outcome is Replaced without a note, so the notice must be the bare sentence.
  reconvert_replace_settle(s, kLib, replace, ReplaceOutcome{}, done);
  EXPECT_EQ(done.notice, "已换成重新转换的结果，旧稿移到了回收站");
  EXPECT_EQ(done.close_docs, std::vector<std::string>{kDoc});
  EXPECT_TRUE(done.reload);
  EXPECT_FALSE(s.dialog);

  // A note follows after "；"; a message keeps the dialog; a failed run closes
  // it and says the library's state is what counts.
  auto again = [&] {
    // Rebuilds the swap dialog and confirms it. The settle before must have cleared `busy`, or the
    // `std::get` would throw.
    s.dialog = ReplaceDialog{{kDoc, "论文"}, "/lib/n.md", ""};
    return std::get<ReplaceRequest>(reconvert_confirm(s, kLib, fx));
  };
  Effects noted;
  // `again()` runs while the arguments are evaluated, and `s` goes in by reference, so the settle
  // sees the new dialog with `busy` set.
  reconvert_replace_settle(s, kLib, again(), ReplaceOutcome{ReplaceOutcome::Kind::Replaced, "剩了文件夹"},
                           noted);
  EXPECT_EQ(noted.notice, "已换成重新转换的结果，旧稿移到了回收站；剩了文件夹");
  Effects msg;
  reconvert_replace_settle(s, kLib, again(),
                           ReplaceOutcome{ReplaceOutcome::Kind::Message, {}, "已取消，没有换"}, msg);
  EXPECT_EQ(s.error, "已取消，没有换");
  EXPECT_TRUE(s.dialog);
  EXPECT_FALSE(msg.notice);
  // Even a swap that did not happen asks for the list, as the reload is set whatever the answer
  // says.
  EXPECT_TRUE(msg.reload);
  Effects failed;
  s.busy = false;
  // The message left the dialog open, so it can be confirmed again without being rebuilt.
  auto r = std::get<ReplaceRequest>(reconvert_confirm(s, kLib, fx));
  reconvert_replace_settle(s, kLib, r, cli::RunError::simple(cli::RunError::Kind::Missing), failed);
  ASSERT_TRUE(failed.notice);
  // Looks for the part after the error's own text, starting at the "。" that joins the two.
  EXPECT_NE(failed.notice->find("。换没换成以库里此刻为准：已换下的旧稿在回收站里，没换的两份都还在库里"),
            std::string::npos);
  EXPECT_FALSE(s.dialog);
  // An answer for a dialog that is gone only reloads.
  Effects stale;
  // The failure above closed the dialog, so the same request now counts as late.
  reconvert_replace_settle(s, kLib, r, ReplaceOutcome{}, stale);
  EXPECT_FALSE(stale.notice);
  EXPECT_TRUE(stale.reload);
}

// Confirming the kept-as-new dialog gives an effect and no request; cancelling is then compared
// between the swap dialog and the first one.
TEST(ReconvertFlow, CancelAndTheKeptAsNewDialog) {
  ReconvertOps s;
  Effects fx;
  s.dialog = KeptNewDialog{{kDoc, "论文"}, "/lib/docs/new.md", false};
  EXPECT_TRUE(std::holds_alternative<std::monostate>(reconvert_confirm(s, kLib, fx)));
  EXPECT_EQ(fx.open_entry, "/lib/docs/new.md");
  // Opening an entry is no job, so nothing would ever settle it; a set `busy` would block the
  // dialogs for good.
  EXPECT_FALSE(s.busy);
  EXPECT_FALSE(s.dialog);

  s.dialog = ReplaceDialog{{kDoc, "论文"}, "/lib/n.md", ""};
  Effects kept;
  reconvert_cancel(s, kept);
  // Keeping both texts is an answer to the offer, so it is confirmed with a notice, while the
  // plain cancel below stays silent.
  EXPECT_EQ(kept.notice, "两份都留着，新的一份在库里");
  EXPECT_TRUE(kept.reload);
  EXPECT_FALSE(s.dialog);
  s.dialog = dialog_for(kDoc);
  Effects plain;
  reconvert_cancel(s, plain);
  EXPECT_FALSE(plain.notice);
  EXPECT_FALSE(s.dialog);
}

// Sets each dialog directly and compares all its texts, with the buttons' states, for every price,
// both earlier results, a run in flight and each follow-up dialog.
TEST(ReconvertView, DialogTexts) {
  struct Case {
    Dialog d;
    bool busy;
    std::string title, body, confirm, cancel;
    bool enabled;
  };
  const ItemRef item{kDoc, "论文"};
  const std::string whole_note = "你改过的不会被覆盖：那样新结果会另存一份，再由你决定换不换。";
  // Some rows watch the full stops: a reason ending in two keeps one, and a note of only blanks
  // and stops vanishes. The amount of 2.1 must show as 3 页.
  const std::vector<Case> cases = {
      {ReconvertDialog{item, {}, std::nullopt}, false, "重新转换「论文」？", "正在看要不要花点数…",
       "重新转换", "取消", false},
      {ReconvertDialog{item, {}, Quote{}}, false, "重新转换「论文」？",
       "用库里留着的原件再转一遍。" + whole_note, "重新转换", "取消", true},
      {ReconvertDialog{item, last_conversion(1, ""), Quote{Quote::Kind::Priced, 2.1, "页"}}, false,
       "重新转换「论文」？",
       "上次没转全。用库里留着的原件再转一遍，要花点数（预计 3 页）；开始以后要等它转完，中途停不下来。"
       "转成了会换掉现在这一份正文；你改过这份正文的话不会被覆盖，新结果另收成一条。",
       "重新转换", "取消", true},
      {ReconvertDialog{item, last_conversion(2, "转换超时了。。"), Quote{Quote::Kind::Unpriced}}, false,
       "重新转换「论文」？", "上次没转成：转换超时了。这份重新转换要花点数，但估不出要花多少，先不开始。",
       "重新转换", "取消", false},
      {ReconvertDialog{item, {}, Quote{}}, true, "重新转换「论文」？",
       "正在用库里的原件重新转换，长的录音、扫描件要多等一会儿；转完会告诉你结果。", "重新转换", "取消",
       false},
      {ReplaceDialog{item, "/lib/docs/a (2)/a (2).md", " 。。 "}, false, "「论文」的新结果另存了一份",
       "旧稿未动，新结果另存为「a (2).md」。换下后，原正文与图片进回收站，文献信息、原件、译文照留。",
       "用新的换下旧稿", "两份都留着", true},
      {ReplaceDialog{item, "/lib/docs/a (2)/a (2).md", "旧稿导入后改过。"}, false,
       "「论文」的新结果另存了一份",
       "旧稿导入后改过。旧稿未动，新结果另存为「a "
       "(2).md」。换下后，原正文与图片进回收站，文献信息、原件、译文照留。",
       "用新的换下旧稿", "两份都留着", true},
      {KeptNewDialog{item, "/lib/n.md", true}, false, "「论文」另收了一条",
       "这次的结果没能放回原来那一条，另收成了新的一条，这次也没转全；原来那一条照旧留着。", "去看新的一条",
       "知道了", true},
  };
  for (const auto& c : cases) {
    ReconvertOps s;
    s.dialog = c.d;
    s.busy = c.busy;
    auto v = reconvert_dialog_view(s);
    ASSERT_TRUE(v);
    EXPECT_EQ(v->title, c.title);
    EXPECT_EQ(v->body, c.body);
    EXPECT_EQ(v->confirm, c.confirm);
    EXPECT_EQ(v->cancel, c.cancel);
    EXPECT_EQ(v->confirm_enabled, c.enabled) << c.body;
    // Cancel depends on `busy` alone, unlike confirm, which also waits for a price.
    EXPECT_EQ(v->cancel_enabled, !c.busy);
  }
  // An amount without a unit takes the other wording, and 2.1 rounds up to 3.
  EXPECT_EQ(quote_usage_text({Quote::Kind::Priced, 2.1, ""}), "预计用量 3");
  EXPECT_EQ(quote_usage_text({Quote::Kind::Priced, -4, "页"}), "预计 0 页");
  // Far beyond 64 bits, so the text shows the largest value, 2^64 - 1, in place of an undefined
  // cast.
  EXPECT_EQ(quote_usage_text({Quote::Kind::Priced, 1e30, ""}), "预计用量 18446744073709551615");
}

}  // namespace
}  // namespace varo_desktop::shell::ops
