/*
 * Drives the assist steps with hand-built editors and outcomes, so no command runs. The tests call
 * start, estimate done, confirm, draft done and apply in the order the state expects, and check
 * both the returned values and what is left in AssistState. An editor that moved on is simulated
 * by passing another counter or other content to a later step. The drafting helper brings a state
 * up to a running draft for the tests about how one ends.
 */
#include "desktop/shell/user_prefs/assist.h"

#include <gtest/gtest.h>

#include "desktop/records/records.h"

namespace varo_desktop::shell::user_prefs {
namespace {

// The defaults describe an editor where drafting is allowed: kind offered, new entry, counter 4.
// Another gen gives one that no longer fits a run started from the defaults.
EditorNow editor(const std::string& content = "", uint64_t gen = 4) {
  return EditorNow{"translate", true, true, gen, content};
}

// The reserve is twice the expected cost, so a test can tell which of the two a text used: 123456
// gives a reserve of 246912.
Outcome<Estimate> estimate(uint64_t mc) { return {Estimate{mc, mc * 2}, "", ""}; }
Outcome<Draft> draft(const std::string& name, const std::string& content) {
  return {Draft{name, content}, "", ""};
}

TEST(PrefAssist, StartNeedsASentenceAndOneRunAtATime) {
  AssistState s;
  // The blank ask is refused before busy is set, which is why the next start on the same state
  // succeeds.
  EXPECT_FALSE(assist_start(s, editor(), " \n\t "));
  EXPECT_EQ(s.error, "先写一句想要什么样的。");
  auto r = assist_start(s, editor(), "  学术一点  ");
  ASSERT_TRUE(r);
  // The blanks around the sentence are trimmed, and an estimate carries no "-y".
  EXPECT_EQ(r->args, (std::vector<std::string>{"prefs", "assist", "--json", "--", "translate", "学术一点"}));
  EXPECT_FALSE(s.error);
  EXPECT_FALSE(assist_start(s, editor(), "再来"));  // the first still runs
  // Not offered for the kind, or not a new entry: refused.
  AssistState t;
  // A fresh state is used because s is still busy and would refuse for that reason alone.
  auto e = editor();
  e.assist_offered = false;
  EXPECT_FALSE(assist_start(t, e, "学术一点"));
  e = editor();
  e.is_new = false;
  EXPECT_FALSE(assist_start(t, e, "学术一点"));
}

TEST(PrefAssist, AnEstimateForAnEditorThatMovedOnIsDropped) {
  AssistState s;
  auto r = *assist_start(s, editor(), "学术一点");
  // The editor was opened anew (its counter moved): the failure is not shown.
  EXPECT_FALSE(assist_estimate_done(s, r, editor("", 5), {std::nullopt, "没生成出来，再试一次。", ""}));
  // busy is freed although the outcome was dropped; the start below depends on it.
  EXPECT_EQ(s.busy, 0);
  EXPECT_FALSE(s.error);
  EXPECT_FALSE(s.pending);
  // Another kind chosen while estimating: the late answer changes nothing.
  r = *assist_start(s, editor(), "学术一点");
  assist_kind_changed(s);
  EXPECT_EQ(s.busy, 0);
  // This editor still fits in kind and counter, so the run number alone turns the answer away.
  EXPECT_FALSE(assist_estimate_done(s, r, editor(), estimate(30000)));
  EXPECT_FALSE(s.pending);
}

TEST(PrefAssist, TheQuestionSaysThePriceAndWhetherItReplaces) {
  AssistState s;
  auto r = *assist_start(s, editor("已写的"), "学术一点");
  EXPECT_FALSE(assist_estimate_done(s, r, editor("已写的"), estimate(123456)));
  auto q = assist_question(s, editor("已写的"));
  ASSERT_TRUE(q);
  EXPECT_EQ(q->text, "将按你的描述用 AI 生成一份初稿，预计约 12.35 点，失败不扣。");
  EXPECT_EQ(q->warning, "生成后换掉内容框里已写的。");
  // Counter 9 against the estimate's 4. The pending estimate stays, as the next question shows.
  EXPECT_FALSE(assist_question(s, editor("已写的", 9)));  // not over another entry
  // Short of the reserve (24.70 points): the shortfall follows the price.
  EXPECT_EQ(
      assist_question(s, editor("已写的"), 100000)->text,
      "将按你的描述用 AI 生成一份初稿，预计约 12.35 点，失败不扣。这一趟要先留出约 24.70 点，你现在可用 "
      "10.00 点，补充后再生成。");
  // 300000 is 30 points, above the reserve of 24.6912, so no shortfall is added.
  EXPECT_EQ(assist_question(s, editor("已写的"), 300000)->text,
            "将按你的描述用 AI 生成一份初稿，预计约 12.35 点，失败不扣。");
  // A question still waiting does not block a new start; the new estimate then overwrites it.
  r = *assist_start(s, editor(), "学术一点");
  assist_estimate_done(s, r, editor(), estimate(50));
  // 50 is 0.005 of a point, which rounds up to 0.01.
  EXPECT_EQ(assist_question(s, editor())->text, "将按你的描述用 AI 生成一份初稿，预计约 0.01 点，失败不扣。");
  EXPECT_FALSE(assist_question(s, editor())->warning);
  EXPECT_EQ(assist_question(s, editor())->sentence, "学术一点") << "the dialog quotes what was asked";
  assist_cancel(s);
  EXPECT_FALSE(assist_question(s, editor("已写的")));
}

TEST(PrefAssist, AFailedEstimateShowsItsTextAndLogsIt) {
  AssistState s;
  auto r = *assist_start(s, editor(), "学术一点");
  auto line = assist_estimate_done(s, r, editor(), {std::nullopt, "描述太长了，改短一些。", "too_long"});
  EXPECT_EQ(s.error, "描述太长了，改短一些。");
  // The line for standard error takes the detail, while s.error has the text for the user.
  EXPECT_EQ(line, "偏好起草预估没拿到：too_long");
  assist_ask_typed(s);
  EXPECT_FALSE(s.error);
}

struct Drafted {
  AssistState s;
  uint64_t run = 0;
};
// Start, estimate and confirmation all see the same content, so the stash holds content_at_start,
// and a test diverts the draft by applying it to an editor with other content.
Drafted drafting(const std::string& content_at_start) {
  Drafted d;
  auto r = *assist_start(d.s, editor(content_at_start), "学术一点");
  assist_estimate_done(d.s, r, editor(content_at_start), estimate(10000));
  auto go = assist_confirm(d.s, editor(content_at_start));
  EXPECT_TRUE(go);
  EXPECT_EQ(go->args.front(), "-y");
  EXPECT_EQ(d.s.busy, 2);
  d.run = go->run;
  return d;
}

TEST(PrefAssist, ADraftFillsTheEditorLeftAsItWas) {
  auto d = drafting("");
  EXPECT_FALSE(assist_draft_done(d.s, d.run, draft("学术译法", "用书面语。")));
  // The content equals the stash and the counter is unchanged, so the draft is handed out and
  // nothing goes to kept.
  auto fill = assist_apply(d.s, editor(""));
  ASSERT_TRUE(fill);
  EXPECT_EQ(fill->name, "学术译法");
  EXPECT_EQ(fill->content, "用书面语。");
  EXPECT_TRUE(d.s.kept.empty());
}

TEST(PrefAssist, AFilledDraftKeepsANameTheUserWrote) {
  struct Case {
    std::string name, want;
  } cases[] = {
      {"", "公众号口吻"},           {"  \n\t", "公众号口吻"},  // only blanks count as empty
      {"\u3000", "公众号口吻"},                                // an ideographic space too
      {"我的写法", "我的写法"},                                // never overwritten
      {" 我的写法 ", " 我的写法 "},
  };
  for (const auto& c : cases) {
    std::string name = c.name, content = "旧的要求";
    // Set beforehand so that the check below proves the error was cleared.
    std::optional<std::string> error = "没存上：磁盘满了";
    editor_fill(name, content, error, Draft{"公众号口吻", "短句，多用口语。"});
    EXPECT_EQ(name, c.want) << "[" << c.name << "]";
    EXPECT_EQ(content, "短句，多用口语。") << "the content is always the draft's";
    EXPECT_FALSE(error);
  }
}

TEST(PrefAssist, TypingWhileDraftingKeepsTheDraftForLater) {
  auto d = drafting("");
  assist_draft_done(d.s, d.run, draft("学术译法", "用书面语。"));
  EXPECT_FALSE(assist_apply(d.s, editor("我自己写的")));
  // kept_for looks at the kind and at is_new, not at the content, so the typed text does not hide
  // the draft.
  ASSERT_NE(kept_for(d.s, editor("我自己写的")), nullptr);
  // A second draft of the same kind replaces it; another kind's is kept too.
  d.s.kept.push_back({"improve", "润色", "简洁。"});
  auto again = drafting("");
  // The list is copied into a second state so that its own draft meets the two entries kept
  // earlier.
  again.s.kept = d.s.kept;
  assist_draft_done(again.s, again.run, draft("第二稿", "更正式。"));
  assist_apply(again.s, editor("又改了"));
  // Two, not three: the new translate draft took the place of the first, and improve stayed.
  ASSERT_EQ(again.s.kept.size(), 2u);
  EXPECT_EQ(kept_for(again.s, editor())->name, "第二稿");
  auto fill = kept_fill(again.s, editor());
  ASSERT_TRUE(fill);
  EXPECT_EQ(fill->content, "更正式。");
  // Filling also drops the draft, and for the selected kind alone.
  EXPECT_EQ(again.s.kept.size(), 1u);
  EXPECT_EQ(again.s.kept[0].kind, "improve");
}

TEST(PrefAssist, DraftAnswersAreReadStrictly) {
  EXPECT_EQ(assist_draft_read(R"({"kind":"translate","content":"正文"})", "translate").name, "");
  EXPECT_EQ(assist_draft_read(R"({"kind":"translate","content":"正文","name":"名"})", "translate").name,
            "名");
  // Caught by hand because the message is checked too, not just the exception's type.
  try {
    assist_draft_read(R"({"kind":"improve","content":"正文"})", "translate");
    ADD_FAILURE() << "another kind was read";
  } catch (const records::ReadError& e) {
    EXPECT_STREQ(e.what(), "问的是 translate，回的不是");
  }
  EXPECT_THROW(assist_draft_read(R"({"kind":"translate"})", "translate"), records::ReadError);
  // Valid JSON, but not an object.
  EXPECT_THROW(assist_draft_read("[]", "translate"), records::ReadError);
  EXPECT_EQ(assist_estimate_read(R"({"estimate":{"expected_mc":5,"prededuct_mc":9}})").prededuct_mc, 9u);
  // -1 parses as a signed number and is refused as a price.
  EXPECT_THROW(assist_estimate_read(R"({"estimate":{"expected_mc":-1,"prededuct_mc":9}})"),
               records::ReadError);
  EXPECT_THROW(assist_estimate_read(R"({"points":3})"), records::ReadError);

  // A blank draft is refused with its own text.
  auto d = drafting("");
  assist_draft_done(d.s, d.run, draft("名", " \n "));
  EXPECT_EQ(d.s.error, "没读出风格要求：写写想要的语气、用词再试。");
  // The blank draft never reached arrived, so there is nothing to apply or to keep.
  EXPECT_FALSE(assist_apply(d.s, editor()));
  EXPECT_TRUE(d.s.kept.empty());
}

}  // namespace
}  // namespace varo_desktop::shell::user_prefs
