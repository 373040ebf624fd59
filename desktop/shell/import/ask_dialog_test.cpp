/*
 * Builds Ask values by hand, passes them to ask_view and compares the returned View with exact
 * strings, amounts and button states. A View is a plain value and no window is involved, so a test
 * that needs another state changes the same Ask and calls ask_view again. The rounding functions
 * and the single list row are checked directly. The consent request is converted first and then
 * priced through ask_view, which shows that the two steps fit together.
 */
#include "desktop/shell/import/ask_dialog.h"

#include <gtest/gtest.h>

#include <limits>

namespace varo_desktop::shell::ask {
namespace {

// The label follows the unit code: "audio_minutes" gets 分钟 and every other code gets 页, even one
// that cannot be priced, such as "words". Without an engine argument the line has no engine set,
// which the tests below expect to be billed like cloud work.
Line line(std::string key, std::optional<double> q, std::string unit,
          std::optional<std::string> engine = {}) {
  std::string label = unit == "audio_minutes" ? "分钟" : "页";
  return Line{std::move(key), q, label, unit, std::move(engine)};
}

// Rates are 10 pages or 3 minutes to a point. The balance is in ten-thousandths, so acc(50000)
// holds 5 points. The expected amounts in these tests depend on both rates.
Account acc(uint64_t balance) { return Account{balance, 10, 3}; }

// The two directions differ so that a shown cost is never too low and a shown balance never too
// high. 9999 makes the difference plain: as a cost it carries over to 1.00, as a balance it stays
// at 0.99.
TEST(AskDialog, PointsRoundCostsUpAndCutTheBalance) {
  struct Case {
    uint64_t credits;
    const char *up, *cut;
  } cases[] = {{1, "0.01", "0.00"}, {9999, "1.00", "0.99"}, {10000, "1.00", "1.00"}, {12345, "1.24", "1.23"}};
  for (const auto& c : cases) {
    EXPECT_EQ(points_up(c.credits), c.up) << c.credits;
    EXPECT_EQ(points_cut(c.credits), c.cut) << c.credits;
  }
}

// One recording, nothing in the account: the shortfall is the whole cost.
TEST(AskDialog, OneRecordingWithAnEmptyBalanceAsksForPoints) {
  Ask a;
  a.entries = {{"/in/访谈.mp3", true}};
  a.lines = {line("/in/访谈.mp3", 2.1, "audio_minutes")};
  a.account = acc(0);
  auto v = ask_view(a, false, false);
  EXPECT_EQ(v.header, "转录「访谈.mp3」");
  // 2.1 minutes count as 3; 3 minutes a point: one whole point.
  EXPECT_EQ(v.cost_line, "预计消耗 3 分钟转录，约 1.00 点。");
  // A balance of zero is still a known balance, so the line is shown; it disappears only when the
  // price itself is unknown, as in the next test.
  EXPECT_EQ(v.balance_line, "当前可用 0.00 点");
  ASSERT_EQ(v.warnings, std::vector<std::string>{"AI 点数还差 1.00 点"});
  EXPECT_TRUE(v.short_of_points);
  EXPECT_EQ(v.cancel_label, "先放着");
  EXPECT_EQ(v.ok_label, "开始转录");
  EXPECT_FALSE(v.ok_enabled);
  EXPECT_FALSE(v.fit) << "no first few to offer";
  // A single input is already named in the header, so no list is built for it.
  EXPECT_TRUE(v.list.empty());
  EXPECT_EQ(v.notes, "中途可以停止，云端还没做完的会退回点数。");
}

// What cannot be priced asks for a new estimate instead of a start.
TEST(AskDialog, UnpricedLinesOfferAnotherEstimate) {
  // Each case spoils one thing and brings its own account, because the zero rate sits there and
  // not in the line. The balance of 5 points would cover 4 pages, so a shortfall cannot be what
  // blocks the start. In the overflow case 1e19 pages still fit a uint64_t, but at 10 pages a
  // point they cost 1e22 ten-thousandths, which does not.
  struct Case {
    const char* name;
    Line l;
    Account a;
  } cases[] = {
      {"zero rate", line("/a.pdf", 4, "pdf_pages"), Account{50000, 0, 3}},
      {"negative quantity", line("/a.pdf", -1, "pdf_pages"), acc(50000)},
      {"other unit", line("/a.pdf", 4, "words"), acc(50000)},
      {"no quantity", line("/a.pdf", std::nullopt, "pdf_pages"), acc(50000)},
      {"overflow", line("/a.pdf", 1e19, "pdf_pages"), acc(50000)},
  };
  for (const auto& c : cases) {
    Ask a;
    a.entries = {{"/a.pdf", false}};
    a.lines = {c.l};
    a.account = c.a;
    // An estimate already under way changes just one thing: the button for a new estimate stays
    // visible but is disabled. The other expectations hold for both values.
    for (bool in_flight : {false, true}) {
      auto v = ask_view(a, false, in_flight);
      EXPECT_EQ(v.warnings, std::vector<std::string>{"暂时无法确认所需点数，可以重新估算"}) << c.name;
      EXPECT_FALSE(v.cost_line) << c.name;
      EXPECT_FALSE(v.balance_line) << c.name;
      EXPECT_TRUE(v.reestimate) << c.name;
      EXPECT_EQ(v.reestimate_enabled, !in_flight) << c.name;
      EXPECT_FALSE(v.ok_enabled) << c.name;
      EXPECT_EQ(v.cancel_label, "取消") << c.name;
    }
  }
}

TEST(AskDialog, MixedWorkNamesBothAndListsItsInputs) {
  Ask a;
  a.entries = {{"/in/扫描.pdf", false}, {"/in/讲座.m4a", true}, {"/in/图.png", false}};
  // The minutes line stands between two page lines, so the cost line has to group by unit and
  // cannot simply follow input order. 5 pages cost 0.5 points and 10 minutes 3.33…, together
  // 3.833…, shown as 3.84.
  a.lines = {line("/in/扫描.pdf", 3, "pdf_pages"), line("/in/讲座.m4a", 10, "audio_minutes"),
             line("/in/图.png", 1.5, "pdf_pages")};
  a.account = acc(1000000);
  // The comma-separated pages come back in the note as 第 3、5、7 页.
  a.pages = "3,5,7";
  a.recharge_note = true;
  auto v = ask_view(a, false, false);
  EXPECT_EQ(v.header, "识别 / 转录 3 份文件");
  EXPECT_EQ(v.ok_label, "开始");
  EXPECT_TRUE(v.ok_enabled);
  // Pages first, minutes last; 3 + 2 pages at 10 a point, 10 minutes at 3.
  EXPECT_EQ(v.cost_line, "预计消耗 5 页识别、10 分钟转录，约 3.84 点。");
  EXPECT_EQ(v.balance_line, "当前可用 100.00 点");
  EXPECT_EQ(v.notes,
            "只识别上次没认出的第 3、5、7 页，结果另存为一份素材。失败的页也会计入。"
            "中途可以停止，云端还没做完的会退回点数。重试会重新计费。");
  ASSERT_EQ(v.list.size(), 3u);
  EXPECT_EQ(v.list[0].name, "扫描.pdf");
  // The 1.5 pages of the picture are rounded up in its own row too, so the rows add up to the 5
  // pages of the cost line.
  EXPECT_EQ(v.list[2].right, "2 页");
  // No line has the engine "ask", so there is nothing to choose and no row is kept for the hint.
  EXPECT_TRUE(v.rows.empty());
  EXPECT_FALSE(v.choice_hint_row);
}

// Work the settings leave to the user: a chip per engine, nothing billed
// until the cloud is chosen, the start held until every kind is chosen.
TEST(AskDialog, AskedKindsWaitForTheirEngine) {
  Ask a;
  a.entries = {{"/in/讲座.m4a", true}, {"/in/访谈.mp3", true}};
  // Both recordings are of one kind and share a single row of chips. The second has no quantity,
  // which makes the cloud amount of the whole kind unknown even though the first is known to be 10
  // minutes.
  a.lines = {line("/in/讲座.m4a", 10, "audio_minutes", "ask"),
             line("/in/访谈.mp3", std::nullopt, "audio_minutes", "ask")};
  a.account = acc(1000000);
  auto v = ask_view(a, false, false);
  ASSERT_EQ(v.rows.size(), 1u);
  EXPECT_EQ(v.rows[0].name, "录音");
  EXPECT_EQ(v.rows[0].local.id, "ask-transcribe-local");
  EXPECT_EQ(v.rows[0].local.text, "本地引擎  不计费");
  EXPECT_EQ(v.rows[0].cloud.text, "云端引擎  无法确认");
  EXPECT_FALSE(v.rows[0].local.selected || v.rows[0].cloud.selected);
  EXPECT_TRUE(v.needs_choice);
  EXPECT_EQ(v.choice_hint, "每一类都选好，才能开始。");
  EXPECT_FALSE(v.cost_line) << "nothing billed yet";
  EXPECT_FALSE(v.ok_enabled);

  // Index 1 is the transcribe kind and 0 the local engine. The missing quantity no longer matters,
  // since local work needs no price, and the start is enabled.
  a.choice[1] = 0;
  v = ask_view(a, false, false);
  EXPECT_TRUE(v.rows[0].local.selected);
  EXPECT_TRUE(v.choice_hint_row);
  EXPECT_EQ(v.choice_hint, "") << "the row stays, empty";
  EXPECT_TRUE(v.ok_enabled);
  EXPECT_EQ(v.list[0].right, "不计费");

  // With both quantities known the kind adds up to 14 minutes; 14 / 3 is 4.666… points, shown as
  // 4.67.
  a.lines[1].quantity = 4;
  a.choice[1] = 1;
  v = ask_view(a, false, false);
  EXPECT_EQ(v.rows[0].cloud.text, "云端引擎  预计 14 分钟");
  EXPECT_EQ(v.cost_line, "预计消耗 14 分钟转录，约 4.67 点。");
  EXPECT_EQ(v.list[1].right, "4 分钟");

  // Local only: the cloud cannot be picked and billed work is refused.
  v = ask_view(a, true, false);
  EXPECT_FALSE(v.rows[0].cloud.clickable);
  EXPECT_EQ(v.rows[0].cloud.tooltip, "已设为仅本地处理，不使用云端");
  // Stops the test here if there are no warnings, since the next check reads the first element.
  ASSERT_FALSE(v.warnings.empty());
  EXPECT_EQ(v.warnings[0], "已设为仅本地处理，此项需云端。可在设置中关闭「仅本地处理」。");
  EXPECT_FALSE(v.ok_enabled);
}

// An input the cloud cannot take forces its kind to the local engine.
TEST(AskDialog, ATooLargeInputForcesTheLocalEngine) {
  Ask a;
  a.entries = {{"/in/大.pdf", false}, {"/in/小.pdf", false}};
  // The "kestrel" line settles the whole recognise kind, so the "ask" line beside it goes local as
  // well. The choice is left unset and no account is given, yet the start is enabled: a forced
  // kind needs no choice and unbilled work needs no balance.
  a.lines = {line("/in/大.pdf", 900, "pdf_pages", "kestrel"), line("/in/小.pdf", 2, "pdf_pages", "ask")};
  auto v = ask_view(a, false, false);
  ASSERT_EQ(v.rows.size(), 1u);
  EXPECT_TRUE(v.rows[0].local.selected);
  EXPECT_FALSE(v.rows[0].cloud.clickable);
  EXPECT_EQ(v.rows[0].cloud.text, "云端引擎");
  EXPECT_EQ(v.rows[0].cloud.tooltip, "太大，云端收不下");
  EXPECT_FALSE(v.needs_choice);
  EXPECT_FALSE(v.choice_hint_row);
  EXPECT_TRUE(v.ok_enabled);
  EXPECT_EQ(v.notes, "") << "nothing is billed";
}

TEST(AskDialog, AShortBalanceOffersTheFirstFewItPaysFor) {
  struct Case {
    uint64_t balance;
    std::optional<size_t> fit;
  } cases[] = {
      {25000, 2},             // 1 + 1 points paid, the third is not
      {15000, 1},             //
      {5000, std::nullopt},   // not even the first
      {40000, std::nullopt},  // enough for all
  };
  for (const auto& c : cases) {
    // Each file is 10 pages, exactly one point or 10000, so all three need 30000. With 25000 the
    // first two take 20000 and the remaining 5000 do not pay for the third.
    Ask a;
    a.entries = {{"/a.pdf", false}, {"/b.pdf", false}, {"/c.pdf", false}};
    a.lines = {line("/a.pdf", 10, "pdf_pages"), line("/b.pdf", 10, "pdf_pages"),
               line("/c.pdf", 10, "pdf_pages")};
    a.account = acc(c.balance);
    auto v = ask_view(a, false, false);
    EXPECT_EQ(v.fit, c.fit) << c.balance;
    if (c.fit) {
      EXPECT_EQ(v.fit_label, "只做够用的 " + std::to_string(*c.fit) + " 份");
    }
    EXPECT_EQ(v.short_of_points, c.balance < 30000) << c.balance;
  }
}

TEST(AskDialog, TheConsentRequestIsReadAsTheAsk) {
  feeder::ConsentRequest r;
  // The second number of an item is its kind: 2 becomes an audio entry, 1 does not.
  r.items = {{"/a.pdf", 1}, {"/b.mp3", 2}};
  cli::Estimate e1;
  e1.input = "/a.pdf";
  e1.units = 3;
  // Here the unit is only the label to show and the quota carries the code that prices the line.
  // The other estimate has no quota, so its code has to be taken from the unit.
  e1.unit = "页";
  e1.quota = "pdf_pages";
  cli::Estimate e2;
  e2.input = "/b.mp3";
  e2.units = 6;
  e2.unit = "audio_minutes";  // an older answer: the code in the unit
  e2.engine = "ask";
  r.estimates = {e1, e2};
  // The second estimate is "ask" work, so it enters the cost only because the cloud is chosen for
  // transcription: 3 / 10 plus 6 / 3 gives 2.30 points.
  r.choices[1] = 1;
  r.passthrough = "2,4";
  auto a = ask_from_consent(r, feeder::AccountSnapshot{70000, 10, 3});
  ASSERT_EQ(a.entries.size(), 2u);
  EXPECT_FALSE(a.entries[0].audio);
  EXPECT_TRUE(a.entries[1].audio);
  ASSERT_EQ(a.lines.size(), 2u);
  EXPECT_EQ(a.lines[0].unit, "pdf_pages");
  EXPECT_EQ(a.lines[1].unit, "audio_minutes");
  EXPECT_EQ(a.choice[1], 1);
  auto v = ask_view(a, false, false);
  EXPECT_EQ(v.cost_line, "预计消耗 3 页识别、6 分钟转录，约 2.30 点。");
  EXPECT_TRUE(v.ok_enabled);
}

// The price each input of a several-input ask shows beside its name.
TEST(AskDialog, ListRowsPriceEachInput) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  // A price depends on more than its own line: the line's engine, the choice for its kind and the
  // other inputs of that kind all count. The cases vary these one after another, and a line set to
  // the local engine stays free even where the choice says cloud.
  struct Case {
    const char* name;
    Line line;
    bool listed;       // the input is one of the ask's entries
    uint8_t choice;    // the recognise kind's choice
    bool other_local;  // another recognise input is set to the local engine
    const char *shown, *price;
  } cases[] = {
      {"rounded up", line("/in/a.pdf", 12.1, "pdf_pages", "cloud"), true, 2, false, "a.pdf", "13 页"},
      {"whole", line("/in/a.pdf", 12.0, "pdf_pages", "cloud"), true, 2, false, "a.pdf", "12 页"},
      {"a fraction is one", line("/in/a.pdf", 0.2, "pdf_pages"), true, 2, false, "a.pdf", "1 页"},
      {"no estimate on the cloud", line("/in/a.pdf", std::nullopt, "pdf_pages", "cloud"), true, 2, false,
       "a.pdf", "无法确认"},
      // Shown as unknown rather than as 0: nothing says the work is free.
      {"not a number", line("/in/a.pdf", nan, "pdf_pages", "cloud"), true, 2, false, "a.pdf", "无法确认"},
      {"below zero", line("/in/a.pdf", -3, "pdf_pages", "cloud"), true, 2, false, "a.pdf", "无法确认"},
      {"set to the local engine", line("/in/a.pdf", 9, "pdf_pages", "kestrel"), true, 1, false, "a.pdf",
       "不计费"},
      {"asked, another is local", line("/in/a.pdf", 9, "pdf_pages", "ask"), true, 1, true, "a.pdf", "不计费"},
      {"asked, local chosen", line("/in/a.pdf", 9, "pdf_pages", "ask"), true, 0, false, "a.pdf", "不计费"},
      {"asked, cloud chosen", line("/in/a.pdf", 9, "pdf_pages", "ask"), true, 1, false, "a.pdf", "9 页"},
      {"asked, nothing chosen", line("/in/a.pdf", std::nullopt, "pdf_pages", "ask"), true, 2, false, "a.pdf",
       "无法确认"},
      {"not among the entries", line("/in/a.pdf", 9, "pdf_pages", "kestrel"), false, 0, false, "a.pdf",
       "9 页"},
      {"no file name", line("/in/", 4, "pdf_pages", "cloud"), true, 2, false, "", "4 页"},
  };
  for (const auto& c : cases) {
    Ask a;
    // Left out, the line has no entry to tell its kind. That case expects the plain amount,
    // although its engine and the choice both say local.
    if (c.listed) a.entries.push_back({c.line.key, false});
    a.entries.push_back({"/in/other.pdf", false});
    // A "kestrel" neighbour forces the whole recognise kind to the local engine, so an asked line
    // is free even with the cloud chosen.
    a.lines = {c.line, line("/in/other.pdf", 1, "pdf_pages", c.other_local ? "kestrel" : "cloud")};
    a.choice[0] = c.choice;
    auto r = cost_item_row(a, a.lines[0]);
    EXPECT_EQ(r.name, c.shown) << c.name;
    EXPECT_EQ(r.right, c.price) << c.name;
  }
}

}  // namespace
}  // namespace varo_desktop::shell::ask
