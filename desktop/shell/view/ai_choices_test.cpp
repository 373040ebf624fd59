/*
 * Tests the chip rows, the mending of stale choices, and the way from a clicked chip to command
 * line arguments. Most tests use the fixed lists and panel made by the two helpers, so the
 * positions in ids such as "ai-style-1" refer to those lists. The last test instead drives a real
 * panel through quote, new quote and start.
 */
#include "desktop/shell/view/ai_choices.h"

#include <gtest/gtest.h>

namespace varo_desktop::shell::view {
namespace {

// Two entries per kind, so position 0 and 1 exist and 2 is the first one past the end.
// "writing_master" comes first because it is what an unset template stands for.
AiLists lists() {
  AiLists l;
  l.translate_styles = {{"直译", "literal"}, {"学术", "academic"}};
  l.summary_styles = {{"通用·简要", "general_concise"}, {"学术·详细", "academic_detailed"}};
  l.templates = {{"中文写作大师", "writing_master"}, {"会议纪要整理", "meeting_notes"}};
  return l;
}

// Sets the state directly instead of going through a quote. Quoted is the default because chips
// can be clicked in it.
ai_panel::Panel panel(AiKind k, std::optional<std::string> prompt,
                      ai_panel::State state = ai_panel::State::Quoted) {
  auto p = ai_panel::ai_panel_new("docs/a.md", k, 1);
  p.choice.prompt = std::move(prompt);
  p.state = state;
  return p;
}

TEST(AiChoices, ListsComeFromTheWritingPreferencesInOrder) {
  // The kinds are mixed on purpose: the order has to hold within each kind, the md2pdf row belongs
  // to no list, and the nameless summary entry must fall back to its slug.
  const std::string answer =
      R"([{"group":"加工","kind":"translate","name":"直译","slug":"literal","source":"builtin"},)"
      R"({"group":"加工","kind":"improve","name":"会议纪要整理","slug":"meeting_notes","source":"builtin"},)"
      R"({"group":"加工","kind":"summarize","name":"","slug":"mine","source":"mine"},)"
      R"({"group":"导出","kind":"md2pdf","name":"论文","slug":"paper","source":"mine"},)"
      R"({"group":"加工","kind":"translate","name":"学术","slug":"academic","source":"builtin"}])";
  AiLists l = ai_lists_read(answer);
  EXPECT_EQ(l.translate_styles, (std::vector<AiStyle>{{"直译", "literal"}, {"学术", "academic"}}));
  EXPECT_EQ(l.templates, (std::vector<AiStyle>{{"会议纪要整理", "meeting_notes"}}));
  EXPECT_EQ(l.summary_styles, (std::vector<AiStyle>{{"mine", "mine"}})) << "a nameless entry shows its key";
}

TEST(AiChoices, ChoiceButtonsSelectByNameAndWaitForTheRun) {
  // The last case is busy: the current chip keeps its selection while both are disabled, so a
  // running choice stays visible.
  const std::vector<AiStyle> entries{{"甲", "a"}, {"乙", "b"}};
  struct Case {
    std::optional<std::string> current;
    bool busy;
    std::vector<AiChip> want;
  } cases[] = {
      {std::nullopt, false, {{"ai-style-0", "甲", false, true}, {"ai-style-1", "乙", false, true}}},
      {"b", false, {{"ai-style-0", "甲", false, true}, {"ai-style-1", "乙", true, true}}},
      {"B", false, {{"ai-style-0", "甲", false, true}, {"ai-style-1", "乙", false, true}}},  // byte for byte
      {"a", true, {{"ai-style-0", "甲", true, false}, {"ai-style-1", "乙", false, false}}},
  };
  for (const auto& c : cases) EXPECT_EQ(ai_style_choices("ai-style-", entries, c.current, c.busy), c.want);
  // A current name does not conjure up a chip when the list is empty.
  EXPECT_TRUE(ai_style_choices("ai-summary-style-", {}, "a", false).empty());
}

TEST(AiChoices, TheRowOfEachKind) {
  auto ids = [](const std::vector<AiChip>& row) {
    std::vector<std::string> out;
    // A star marks a selected chip, which lets one list of strings check order, ids and selection
    // together.
    for (const auto& c : row) out.push_back(c.id + (c.selected ? "*" : ""));
    return out;
  };
  using V = std::vector<std::string>;
  EXPECT_EQ(ids(ai_style_row(panel(AiKind::Translate, std::nullopt), lists())),
            (V{"ai-style-default*", "ai-style-0", "ai-style-1"}));
  EXPECT_EQ(ids(ai_style_row(panel(AiKind::Translate, "academic"), lists())),
            (V{"ai-style-default", "ai-style-0", "ai-style-1*"}));
  // The default chip is there even before any styles have been loaded.
  EXPECT_EQ(ids(ai_style_row(panel(AiKind::Translate, std::nullopt), {})), (V{"ai-style-default*"}));
  EXPECT_EQ(ids(ai_style_row(panel(AiKind::Summarize, "general_concise"), lists())),
            (V{"ai-summary-style-auto", "ai-summary-style-0*", "ai-summary-style-1"}));
  // Improve has no chip of its own in front once templates are listed, so the row starts at
  // position 0.
  EXPECT_EQ(ids(ai_style_row(panel(AiKind::Improve, "meeting_notes"), lists())),
            (V{"ai-template-0", "ai-template-1*"}));
  // No templates listed: the one default chip, selected and inert.
  auto bare = ai_style_row(panel(AiKind::Improve, "writing_master"), {});
  ASSERT_EQ(bare.size(), 1u);
  EXPECT_EQ(bare[0], (AiChip{"ai-template-default", "默认模板", true, false}));
}

TEST(AiChoices, LoadedListsMendAChoiceTheyNoLongerHold) {
  // Gives the prompt before and after, and whether a change is reported. An unlisted summary style
  // falls back to none, but an unlisted template has to become a listed one.
  struct Case {
    AiKind kind;
    std::optional<std::string> before, after;
    bool changed;
  } cases[] = {
      {AiKind::Summarize, "gone", std::nullopt, true},
      {AiKind::Summarize, "academic_detailed", "academic_detailed", false},
      {AiKind::Summarize, std::nullopt, std::nullopt, false},
      {AiKind::Improve, "gone", "writing_master", true},  // the first listed template
      {AiKind::Improve, "meeting_notes", "meeting_notes", false},
      {AiKind::Translate, "gone", "gone", false},  // a translation style is left as chosen
  };
  for (const auto& c : cases) {
    AiChoice ch = ai_choice_new(c.kind);
    ch.prompt = c.before;
    EXPECT_EQ(ai_lists_apply(ch, lists()), c.changed) << c.before.value_or("-");
    EXPECT_EQ(ch.prompt, c.after) << c.before.value_or("-");
  }
  AiChoice kept = ai_choice_new(AiKind::Improve);
  // Empty lists may just mean that nothing has been loaded yet, so a chosen template must not be
  // lost to them.
  kept.prompt = "own_template";
  EXPECT_FALSE(ai_lists_apply(kept, {})) << "an empty list changes no template";
  EXPECT_EQ(kept.prompt, "own_template");
}

TEST(AiChoices, AChipMakesTheOptionsOfItsKindOnly) {
  struct Case {
    AiKind kind;
    std::optional<std::string> before;
    const char* id;
    // Two layers: the outer one is empty when the click is ignored, the inner one when it picks
    // the default. "ai-style-default" wants a filled outer and an empty inner value, "ai-style-2"
    // an empty outer one.
    std::optional<std::optional<std::string>> want;  // none: the click does nothing
  } cases[] = {
      {AiKind::Translate, std::nullopt, "ai-style-1", std::optional<std::string>("academic")},
      {AiKind::Translate, "academic", "ai-style-default", std::optional<std::string>()},
      {AiKind::Translate, std::nullopt, "ai-style-2", std::nullopt},  // past the list
      {AiKind::Translate, std::nullopt, "ai-style-x", std::nullopt},
      {AiKind::Translate, std::nullopt, "ai-summary-style-0", std::nullopt},  // another kind's chip
      {AiKind::Summarize, std::nullopt, "ai-summary-style-1",
       std::optional<std::string>("academic_detailed")},
      {AiKind::Summarize, "general_concise", "ai-summary-style-auto", std::optional<std::string>()},
      {AiKind::Summarize, std::nullopt, "ai-style-0", std::nullopt},
      {AiKind::Improve, "writing_master", "ai-template-1", std::optional<std::string>("meeting_notes")},
      {AiKind::Improve, "writing_master", "ai-template-default", std::nullopt},
  };
  for (const auto& c : cases) {
    auto got = ai_chip_pick(panel(c.kind, c.before), lists(), c.id);
    // Must stop the test on a mismatch, as both optionals are opened just below.
    ASSERT_EQ(got.has_value(), c.want.has_value()) << c.id;
    if (got) {
      EXPECT_EQ(got->prompt, *c.want) << c.id;
      // A chip changes the style alone; the kind comes through from the panel's choice.
      EXPECT_EQ(got->kind, c.kind);
    }
  }
  // While the run is under way nothing changes.
  EXPECT_FALSE(ai_chip_pick(panel(AiKind::Summarize, std::nullopt, ai_panel::State::Running), lists(),
                            "ai-summary-style-0"));
  // Stopping still counts as busy, so the choice stays locked until the run has really ended.
  EXPECT_FALSE(
      ai_chip_pick(panel(AiKind::Translate, std::nullopt, ai_panel::State::Stopping), lists(), "ai-style-0"));
}

// Follows a click to the final arguments, where the two kinds write the chosen name differently.
TEST(AiChoices, TheChosenStyleReachesTheCommandLine) {
  auto p = panel(AiKind::Translate, std::nullopt);
  auto c = ai_chip_pick(p, lists(), "ai-style-0");
  ASSERT_TRUE(c);
  auto a = ai_tool_args(*c, "docs/a.md");
  // Guards the index a.size() - 2 below.
  ASSERT_GE(a.size(), 2u);
  EXPECT_EQ(a[a.size() - 2], "--prompt");
  // A translation style is passed with "@" before its slug, while the summary style further down
  // is passed bare.
  EXPECT_EQ(a.back(), "@literal");
  auto s = ai_chip_pick(panel(AiKind::Summarize, std::nullopt), lists(), "ai-summary-style-1");
  ASSERT_TRUE(s);
  auto b = ai_tool_args(*s, "docs/a.md");
  EXPECT_EQ(b.back(), "academic_detailed");
}

// Plays the whole sequence of a top-up: a quote too dear, a second one with more points, then the
// start. The checks depend on this order.
TEST(AiChoices, AQuoteShortOfPointsIsAskedAgainOnceTheAccountIsRead) {
  const char* quote =
      R"({"data":{"predeductedMc":20},"input":"a.md","output":"no/such/a_en.md","quote":"t1:20","text":"先预扣约 0.1 点","type":"estimate"})";
  uint64_t gen = 0;
  auto p = ai_panel::ai_panel_new("docs/a.md", AiKind::Translate, ++gen);
  // The refresh returns the number its answer must carry. It is opened without a test because a
  // new panel is expected to have something to ask.
  auto g = *ai_panel::ai_quote_refresh(p, gen);
  // The quote needs 20 and the account has 10, so the panel ends up short.
  ai_panel::ai_estimated(p, g, {quote}, std::nullopt, uint64_t{10});
  ASSERT_TRUE(p.short_of_points);
  EXPECT_TRUE(ai_requote_after_account(p));
  // Asked again with the points read after the top-up: 开始 comes back.
  g = *ai_panel::ai_quote_refresh(p, gen);
  EXPECT_FALSE(ai_requote_after_account(p)) << "nothing to ask while the price is being asked";
  // The same quote of 20 against 5000 is affordable, so the only thing that changed is the
  // balance.
  ai_panel::ai_estimated(p, g, {quote}, std::nullopt, uint64_t{5000});
  EXPECT_EQ(p.state, ai_panel::State::Quoted);
  EXPECT_FALSE(p.short_of_points);
  EXPECT_FALSE(ai_requote_after_account(p)) << "an affordable quote stands";
  // Starting moves the panel out of Quoted, and an account read during the run must not ask for a
  // price again.
  EXPECT_TRUE(ai_panel::ai_start(p, gen));
  EXPECT_FALSE(ai_requote_after_account(p)) << "a run under way is left alone";
}

}  // namespace
}  // namespace varo_desktop::shell::view
