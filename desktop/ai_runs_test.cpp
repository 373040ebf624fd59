/*
 * Checks the AI-run helpers by their exact results: argument lists, labels, ticket fields, slot
 * tokens and failure messages. The tests work on plain values and start no program, so the paths
 * in them need not exist.
 */
#include "desktop/ai_runs.h"

#include <gtest/gtest.h>

namespace varo_desktop {
namespace {

using V = std::vector<std::string>;

TEST(AiRuns, ChoicesArgumentsAndLabels) {
  auto s = ai_choice_new(AiKind::Summarize);
  EXPECT_EQ(ai_tool_args(s, "/d/a.md"), (V{"tools", "summarize", "/d/a.md"}));
  // The parsed value 2 is what ai_tool_args turns into "--detail"; the default style 0 above adds
  // no flag.
  s.style = summary_mode_parse("detail").value_or(0);
  EXPECT_EQ(ai_tool_args(s, "/d/a.md"), (V{"tools", "summarize", "/d/a.md", "--detail"}));
  // Mode names are matched exactly, so a capital letter or a trailing space is enough to be
  // refused.
  for (const char* bad : {"Simple", "simple ", ""}) EXPECT_FALSE(summary_mode_parse(bad)) << bad;
  auto t = ai_choice_new(AiKind::Translate, std::string("/t/tpl.md"));
  // Index 6 must give "es" in the arguments and the Spanish label below, which ties the two
  // language tables together.
  t.lang = 6;
  EXPECT_EQ(ai_tool_args(t, "p.md"),
            (V{"tools", "translate", "p.md", "--target", "es", "--prompt", "@/t/tpl.md"}));
  EXPECT_EQ(ai_kind_label(AiKind::Translate, 6), "翻译成西班牙文");
  EXPECT_EQ(ai_running_label(AiKind::Summarize, 0), "正在出摘要…");
  EXPECT_EQ(ai_done_label(AiKind::Translate, 1), "已译成英文");
  EXPECT_EQ(ai_tool_args(ai_choice_new(AiKind::Improve), "p.md"),
            (V{"tools", "improve", "p.md", "--prompt", "writing_master"}));
}

TEST(AiRuns, TicketOutputName) {
  EXPECT_EQ(ai_output_name("/d/paper.md", "/d/paper_en.md"), "en.md");
  EXPECT_FALSE(ai_output_name("/d/paper.md", "/other/paper_en.md"));
  EXPECT_FALSE(ai_output_name("/d/paper.md", "/d/paper_"));
  auto c = ai_choice_new(AiKind::Translate);
  c.lang = 1;
  auto p = ai_ticket_build("/d/paper.md", "task-9", "/d/paper_en.md", true, c, 1700);
  EXPECT_EQ(p.kind, "translate");
  EXPECT_EQ(p.lang, "en");
  EXPECT_EQ(p.output, "en.md");
  // Only translations carry a language, so an improvement leaves the field unset although its
  // choice still holds the default index 0.
  EXPECT_FALSE(ai_ticket_build("/d/paper.md", "t", "/d/x.md", false, ai_choice_new(AiKind::Improve), 1).lang);
}

TEST(RunHelpers, SlotsRowsAndFailures) {
  RecipeRunSlot slot;
  auto [n1, t1] = recipe_run_slot_start(slot, "a");
  auto [n2, t2] = recipe_run_slot_start(slot, "b");
  // Starting "b" marks the token of "a", which the test can still read through its own shared
  // copy.
  EXPECT_EQ(t1->load(), 2) << "the replaced run is cancelled";
  EXPECT_EQ(t2->load(), 0);
  EXPECT_EQ(n2, n1 + 1);
  recipe_run_slot_reset(slot);
  EXPECT_EQ(t2->load(), 2);
  EXPECT_FALSE(slot.current);

  // The third row is busy, and that alone makes the whole list unusable until pop_back removes it.
  std::vector<PickedRow> rows{{"/a.md", 1, false}, {"/b.md", 2, false}, {"/c.md", 1, true}};
  EXPECT_FALSE(rows_doc_refs(rows));
  rows.pop_back();
  auto refs = rows_doc_refs(rows);
  ASSERT_TRUE(refs);
  EXPECT_EQ(refs->at(1).first, "/b.md");
  EXPECT_FALSE(rows_doc_refs_multi({{"/a.md", 1, false}}, false, 0));
  // Two rows exceed a limit of 1 but fit a limit of 2 below: the limit itself is allowed.
  EXPECT_FALSE(rows_doc_refs_multi(rows, true, 1));
  EXPECT_TRUE(rows_doc_refs_multi(rows, true, 2));
  EXPECT_FALSE(rows_doc_refs({}));

  auto exit1 = cli::RunError::exit(1, std::nullopt, "");
  // The same exit without a code reads differently with and without a failing step; with the code
  // "quota", the step is followed by the reason.
  EXPECT_EQ(batch_row_failure(exit1, std::nullopt), "没跑成，再试一次。");
  EXPECT_EQ(batch_row_failure(exit1, FailingStep{2, "翻译"}), "第 2 步「翻译」没成");
  EXPECT_EQ(batch_row_failure(cli::RunError::exit(1, "quota", ""), FailingStep{2, "翻译"}),
            "第 2 步「翻译」未完成：AI 点数不够了，补充后再试");
  EXPECT_EQ(batch_row_failure(cli::RunError::timed_out(std::chrono::seconds(5)), std::nullopt),
            "等待超时，已停止，请重试");
}

}  // namespace
}  // namespace varo_desktop
