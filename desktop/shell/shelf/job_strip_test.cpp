/*
 * Drives real batch records through batch_start, batch_estimate, batch_estimated, batch_confirm,
 * batch_stop and batch_settled, and reads the strip after each step. A strip is a snapshot, so
 * job_strip is called again whenever the record has moved on. The last test leaves batches out and
 * checks which of a make and a synthesis is shown by page and pick mode.
 */
#include "desktop/shell/shelf/job_strip.h"

#include <gtest/gtest.h>

namespace varo_desktop::shell::shelf {
namespace {

using make::MakeKind;
using make::MakeState;

// The title is the file stem, which is why the left-out lines below read 《b》 and 《busy》.
view::DocRef picked(const std::string& path) {
  view::DocRef r;
  r.path = path;
  r.title = std::filesystem::path(path).stem().string();
  r.body = path;
  return r;
}

// Builds one estimate line as JSON text. The input and quote are pasted in unescaped, so they must
// not hold quotes or backslashes.
std::string estimate(const std::string& input, const std::string& quote, uint64_t mc) {
  return R"({"type":"estimate","input":")" + input + R"(","output":"x","quote":")" + quote +
         R"(","text":"t","data":{"predeductedMc":)" + std::to_string(mc) + "}}";
}

// Language 1 is the one whose label reads 翻译成英文 in the expected texts.
AiChoice translate_en() {
  AiChoice c = ai_choice_new(AiKind::Translate);
  c.lang = 1;
  return c;
}

std::vector<std::string> ids(const PanelView& v) {
  std::vector<std::string> out;
  for (const auto& b : v.buttons) out.push_back(b.id);
  return out;
}

// A batch of three, one made before and one busy elsewhere, through its
// price, its run and its report, as the strip of the Materials page shows it.
TEST(JobStrip, ABatchFromItsPriceToItsReport) {
  // The predicate marks the fourth document busy, so three are admitted and the fourth is only
  // reported.
  auto b = *batch_start({picked("/l/a.md"), picked("/l/b.md"), picked("/l/c.md"), picked("/l/busy.md")},
                        translate_en(), [](const std::string& p) { return p == "/l/busy.md"; });
  batch_estimate(b);
  auto s = job_strip(Page::Materials, 255, nullptr, &b, nullptr, false);
  ASSERT_TRUE(s);
  EXPECT_EQ(s->view.text, "正在问翻译成英文要用多少点数…");
  EXPECT_EQ(ids(s->view), std::vector<std::string>{"batch-dismiss"});

  // The two prices add up to 34501, which rounds up to 3.46 points. The third document answers
  // with exists and no quote, so it is counted as already made and drops out of the run.
  batch_estimated(b, b.run,
                  {estimate("/l/a.md", "qa", 20000), estimate("/l/b.md", "qb", 14501),
                   R"({"type":"estimate","input":"/l/c.md","output":"y","exists":true})"},
                  std::nullopt);
  s = job_strip(Page::Materials, 255, nullptr, &b, nullptr, false);
  ASSERT_TRUE(s);
  EXPECT_EQ(s->view.text,
            "翻译成英文 2 份，预计用 3.46 点（按实际用量多退少补）；1 份已有一份，没再做；1 "
            "份正在做别的加工，没交");
  ASSERT_EQ(ids(s->view), (std::vector<std::string>{"batch-go", "batch-dismiss"}));
  EXPECT_EQ(s->view.buttons[0].label, "确认");
  EXPECT_TRUE(s->view.buttons[0].enabled);

  ASSERT_TRUE(batch_confirm(b));
  s = job_strip(Page::Materials, 255, nullptr, &b, nullptr, false);
  EXPECT_EQ(s->view.text, "正在翻译成英文… 2 份…") << "only the priced ones run";
  EXPECT_EQ(ids(s->view), std::vector<std::string>{"batch-stop"});

  // One result and one error for the two priced documents give one success and one failure; the
  // notes on the skipped ones stay in the text.
  batch_settled(b, b.run,
                {R"({"type":"result","input":"/l/a.md","output":"/l/a_en.md"})",
                 R"({"type":"error","input":"/l/b.md","message":"点数不够"})"},
                std::nullopt);
  s = job_strip(Page::Materials, 255, nullptr, &b, nullptr, false);
  ASSERT_TRUE(s);
  EXPECT_EQ(s->content, PanelContent::BatchWithList);
  EXPECT_EQ(s->view.text, "成了 1 份，没成 1 份；1 份已有一份，没再做；1 份正在做别的加工，没交");
  EXPECT_EQ(ids(s->view), (std::vector<std::string>{"batch-retry", "batch-dismiss"}));
  // The document that already had a result is counted in the text but gets no line of its own.
  EXPECT_EQ(s->view.list, (std::vector<std::string>{"《b》：点数不够",
                                                    "《busy》：正在做别的加工，这次没交；做完再勾选它"}));
  // In pick mode a finished batch gives its place to the pick bar.
  EXPECT_FALSE(job_strip(Page::Materials, 0, nullptr, &b, nullptr, false));
  EXPECT_FALSE(job_strip(Page::Cards, 255, nullptr, &b, nullptr, false)) << "a batch is the Materials page's";
}

TEST(JobStrip, AStoppedRunAndAFailedEstimateSaySo) {
  auto b = *batch_start({picked("/l/a.md")}, ai_choice_new(AiKind::Summarize), {});
  batch_estimate(b);
  // An error in place of estimate lines fails the batch. Its items are cleared, so the text says 0
  // 份 with no failed count, and the words before 网络断了 come from the record's message.
  batch_estimated(b, b.run, {}, std::string("网络断了"));
  auto s = job_strip(Page::Materials, 255, nullptr, &b, nullptr, false);
  ASSERT_TRUE(s);
  EXPECT_EQ(s->view.text, "成了 0 份；没跑完：暂时估不出点数：网络断了");
  EXPECT_EQ(ids(s->view), std::vector<std::string>{"batch-dismiss"});

  // The same record can be estimated again after a failure; b.run is read afresh for the answer.
  batch_estimate(b);
  batch_estimated(b, b.run, {estimate("/l/a.md", "qa", 100)}, std::nullopt);
  ASSERT_TRUE(batch_confirm(b));
  ASSERT_TRUE(batch_stop(b));
  s = job_strip(Page::Materials, 255, nullptr, &b, nullptr, false);
  EXPECT_EQ(s->view.text, "正在停：云端在做的那份照回执退扣…");
  EXPECT_TRUE(s->view.buttons.empty());
  // After a stop the error text does not fail the batch: the report has no 没跑完 part, and the one
  // quoted document still counts as not done.
  batch_settled(b, b.run, {}, std::string("已停止"));
  s = job_strip(Page::Materials, 255, nullptr, &b, nullptr, false);
  EXPECT_EQ(s->view.text, "成了 0 份，没成 1 份；已停下");
}

// One job at a time in the strip, by the page and the records there are.
TEST(JobStrip, WhatTheStripShows) {
  make::MakeRecord cards;
  cards.kind = MakeKind::Cards;
  cards.state = MakeState::Running;
  // Placement 1 is what makes the record count on a list page.
  cards.placement = 1;
  cards.counter = 9;
  SynthesisPanel writing;
  writing.state = 3;
  writing.title = "量子";
  writing.picked = 3;
  struct Case {
    const char* name;
    Page page;
    uint8_t pick;
    const make::MakeRecord* make;
    const SynthesisPanel* synth;
    // An empty want stands for no strip at all, whether panel_choose answered None or PickBar.
    std::optional<PanelContent> want;
  };
  // Pick kind 255 matches no page's own kind (0, 1 or 2), so it means outside pick mode.
  const Case cases[] = {
      {"nothing running", Page::Materials, 255, nullptr, nullptr, std::nullopt},
      {"a make on Materials", Page::Materials, 255, &cards, nullptr, PanelContent::MakeJob},
      {"the same make on the Document page", Page::Document, 255, &cards, nullptr, std::nullopt},
      {"pick mode with a running make: the pick bar", Page::Materials, 0, &cards, nullptr, std::nullopt},
      {"a synthesis on Cards", Page::Cards, 255, nullptr, &writing, PanelContent::Synthesis},
      {"the synthesis is not on Topics", Page::Topics, 255, nullptr, &writing, std::nullopt},
  };
  for (const auto& c : cases) {
    auto s = job_strip(c.page, c.pick, c.make, nullptr, c.synth, false);
    // Comparing presence first stops the test before a wrong case could dereference an empty want.
    ASSERT_EQ(s.has_value(), c.want.has_value()) << c.name;
    if (s) {
      EXPECT_EQ(s->content, *c.want) << c.name;
    }
  }
  auto s = job_strip(Page::Materials, 255, &cards, nullptr, nullptr, false);
  EXPECT_EQ(s->run, 9u) << "停止 carries the run it was drawn with";
  EXPECT_EQ(ids(s->view), std::vector<std::string>{"make-stop"});
  s = job_strip(Page::Cards, 255, nullptr, nullptr, &writing, false);
  EXPECT_EQ(s->view.text, "正在写综述「量子」（3 张卡片），可能要一两分钟…");
  EXPECT_EQ(ids(s->view), std::vector<std::string>{"synth-close"});
}

}  // namespace
}  // namespace varo_desktop::shell::shelf
