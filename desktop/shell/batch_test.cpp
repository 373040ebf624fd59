#include "desktop/shell/batch.h"

#include "desktop/shell/shelf/job_strip.h"

#include <algorithm>

#include <gtest/gtest.h>

namespace varo_desktop::shell {
namespace {

view::DocRef picked(const std::string& path, bool body = true) {
  view::DocRef r;
  r.path = path;
  r.title = std::filesystem::path(path).stem().string();
  if (body) r.body = path;
  return r;
}

AiChoice translate_en() {
  AiChoice c = ai_choice_new(AiKind::Translate);
  c.lang = 1;
  return c;
}

std::string estimate(const std::string& input, const std::string& quote, uint64_t mc) {
  return R"({"type":"estimate","input":")" + input + R"(","output":"x","quote":")" + quote +
         R"(","text":"t","data":{"predeductedMc":)" + std::to_string(mc) + "}}";
}

// The batch as the jobs strip reports it, with the lines of what was left out.
shelf::PanelView report(const BatchRecord& b) {
  return shelf::batch_panel_view(shelf::batch_panel_of(b), true);
}

TEST(Batch, AdmitsFiftyAndSaysWhatWasLeftOut) {
  std::vector<view::DocRef> rows;
  for (int i = 0; i < 60; ++i) rows.push_back(picked("/l/docs/d" + std::to_string(i) + ".md"));
  rows.push_back(picked("/l/docs/busy.md"));
  rows.push_back(picked(std::string("/l/docs/bad\xff.md")));
  auto b = batch_start(rows, translate_en(), [](const std::string& p) { return p == "/l/docs/busy.md"; });
  ASSERT_TRUE(b);
  EXPECT_EQ(b->inputs.size(), 50u);
  EXPECT_EQ(b->inputs[49].first, "/l/docs/d49.md");
  EXPECT_EQ(b->over_limit.size(), 10u);
  EXPECT_EQ(b->in_use, std::vector<std::string>{"busy"});
  ASSERT_EQ(b->bad_names.size(), 1u);
  EXPECT_EQ(b->bad_names[0].second, "文件名里有认不出的字，改个名再试");
  // A material without a body blocks the start; so does an empty pick.
  EXPECT_FALSE(batch_start({picked("/a.md"), picked("/b.md", false)}, translate_en(), {}));
  EXPECT_FALSE(batch_start({}, translate_en(), {}));
}

TEST(Batch, EverythingLeftOutIsDoneAtOnce) {
  auto b = *batch_start({picked("/a.md")}, translate_en(), [](const std::string&) { return true; });
  EXPECT_FALSE(batch_estimate(b));
  EXPECT_EQ(b.state, BatchRecord::State::Done);
}

TEST(Batch, PricedThenRunWithEachQuote) {
  auto b = *batch_start({picked("/l/a.md"), picked("/l/b.md"), picked("/l/c.md")}, translate_en(), {});
  auto est = batch_estimate(b);
  ASSERT_TRUE(est);
  EXPECT_EQ(*est, (std::vector<std::string>{"--estimate", "--progress", "ndjson", "tools", "translate",
                                            "/l/a.md", "/l/b.md", "/l/c.md", "--target", "en"}));
  // A late answer of an older run is dropped.
  batch_estimated(b, b.run - 1, {estimate("/l/a.md", "q0", 1)}, std::nullopt);
  EXPECT_EQ(b.state, BatchRecord::State::Estimating);
  batch_estimated(b, b.run,
                  {estimate("/l/a.md", "qa", 20000), estimate("/l/b.md", "qb", 5000),
                   R"({"type":"estimate","input":"/l/c.md","output":"y","exists":true})"},
                  std::nullopt);
  ASSERT_EQ(b.state, BatchRecord::State::Confirm);
  EXPECT_EQ(b.prededuct_mc, 25000u);
  EXPECT_EQ(report(b).text, "翻译成英文 2 份，预计用 2.50 点（按实际用量多退少补）；1 份已有一份，没再做");
  auto go = batch_confirm(b);
  ASSERT_TRUE(go);
  EXPECT_EQ(*go, (std::vector<std::string>{"-y", "--progress", "ndjson", "--expect-quote", "/l/a.md=qa",
                                           "--expect-quote", "/l/b.md=qb", "tools", "translate", "/l/a.md",
                                           "/l/b.md", "--target", "en"}));
  EXPECT_FALSE(batch_dismissable(b));
  batch_settled(b, b.run,
                {R"({"type":"result","input":"/l/a.md","output":"/l/a_en.md"})",
                 R"({"type":"error","input":"/l/b.md","message":"点数不够"})"},
                std::nullopt);
  ASSERT_EQ(b.state, BatchRecord::State::Done);
  EXPECT_EQ(report(b).text, "成了 1 份，没成 1 份；1 份已有一份，没再做");
  EXPECT_EQ(report(b).list, std::vector<std::string>{"《b》：点数不够"});
  EXPECT_TRUE(batch_dismissable(b));
}

TEST(Batch, AFailedEstimateAndAStop) {
  auto b = *batch_start({picked("/l/a.md")}, ai_choice_new(AiKind::Summarize), {});
  batch_estimate(b);
  batch_estimated(b, b.run, {}, std::string("网络断了"));
  EXPECT_EQ(b.state, BatchRecord::State::Failed);
  EXPECT_EQ(report(b).text, "成了 0 份；没跑完：暂时估不出点数：网络断了");
  EXPECT_FALSE(batch_confirm(b));

  batch_estimate(b);
  batch_estimated(b, b.run, {estimate("/l/a.md", "qa", 100)}, std::nullopt);
  ASSERT_TRUE(batch_confirm(b));
  EXPECT_TRUE(batch_stop(b));
  EXPECT_FALSE(batch_stop(b));
  batch_settled(b, b.run, {}, std::string("已停止"));
  ASSERT_EQ(b.outcomes.size(), 1u);
  EXPECT_EQ(b.outcomes[0].message, "已停下，没有做");
}

// Every document is told about: priced, made before, or why no price came
// back; after the run, made, made before, or why not.
TEST(Batch, EachDocumentIsAccountedFor) {
  auto b = *batch_start({picked("/l/a.md"), picked("/l/b.md"), picked("/l/c.md"), picked("/l/d.md")},
                        translate_en(), {});
  batch_estimate(b);
  batch_estimated(
      b, b.run,
      {estimate("/l//a.md", "qa", 100),  // the same path written otherwise
       R"({"type":"warning","input":"/l/b.md","reason":"too_large","message":"x"})",
       R"({"type":"warning","input":"/l/c.md","reason":"empty"})", estimate("/l/d.md", "qd", 100)},
      std::nullopt);
  ASSERT_EQ(b.state, BatchRecord::State::Confirm);
  ASSERT_EQ(b.quotes.size(), 2u);
  EXPECT_EQ(b.quotes[0].first, "/l/a.md");  // the path as asked, for its --expect-quote
  ASSERT_EQ(b.unpriced.size(), 2u);
  EXPECT_EQ(b.unpriced[0].second, "这份太长了，超过了一次能处理的字数，拆小后再试");
  EXPECT_EQ(b.unpriced[1].second, "这份是空的，没有可处理的内容");
  EXPECT_EQ(report(b).text, "翻译成英文 2 份，预计用 0.02 点（按实际用量多退少补）；另有 2 份报不了价，不做");

  // An answer that names none of them: each says so.
  auto quiet = *batch_start({picked("/l/a.md")}, translate_en(), {});
  batch_estimate(quiet);
  batch_estimated(quiet, quiet.run, {R"({"type":"progress"})"}, std::nullopt);
  ASSERT_EQ(quiet.unpriced.size(), 1u);
  EXPECT_EQ(quiet.unpriced[0].second, "这一份没问到价，稍后再试");

  ASSERT_TRUE(batch_confirm(b));
  batch_settled(b, b.run,
                {R"({"type":"result","input":"/l/a.md","output":"/l/a_en.md","skipped":true})",
                 R"({"type":"warning","input":"/l/d.md","reason":"odd"})"},
                std::nullopt);
  ASSERT_EQ(b.state, BatchRecord::State::Done);
  ASSERT_EQ(b.outcomes.size(), 1u);  // a made before, not counted as done or failed
  EXPECT_EQ(b.outcomes[0].message, "读不出这份的内容");
  EXPECT_EQ(b.exists, std::vector<std::string>{"/l/a.md"});
  // The report names each document that was not done, with why.
  EXPECT_EQ(report(b).list, (std::vector<std::string>{
                                "《d》：读不出这份的内容",
                                "《b》：报不了价，没做（这份太长了，超过了一次能处理的字数，拆小后再试）",
                                "《c》：报不了价，没做（这份是空的，没有可处理的内容）"}));
  batch_estimate(b);
  batch_estimated(b, b.run, {estimate("/l/a.md", "qa", 100)}, std::nullopt);
  ASSERT_TRUE(batch_confirm(b));
  batch_settled(b, b.run, {}, std::nullopt);
  EXPECT_EQ(b.outcomes[0].message, "这一份没有结果");
}

// Each picked document is classed by the first rule that holds: a name that
// is not text, a result waiting in the cloud, another job holding it.
TEST(Batch, InputStateTakesTheFirstRuleThatHolds) {
  const std::string bad = std::string("/l/bad\xff.md");
  auto is = [](std::initializer_list<const char*> paths) {
    return [v = std::vector<std::string>(paths.begin(), paths.end())](const std::string& p) {
      return std::find(v.begin(), v.end(), p) != v.end();
    };
  };
  struct Case {
    std::string path;
    BatchInput want;
  } cases[] = {
      {"/l/free.md", BatchInput::Free},
      {"/l/cloud.md", BatchInput::DoneInCloud},
      {"/l/busy.md", BatchInput::InUse},
      {"/l/both.md", BatchInput::DoneInCloud},  // waiting in the cloud wins over in use
      {bad, BatchInput::BadName},               // never sent, whatever else holds
  };
  auto in_cloud = is({"/l/cloud.md", "/l/both.md"});
  auto in_use = [&](const std::string& p) { return p == "/l/busy.md" || p == "/l/both.md" || p == bad; };
  for (const auto& c : cases) EXPECT_EQ(batch_input_state(c.path, in_cloud, in_use), c.want) << c.path;
  EXPECT_EQ(batch_input_state("/l/x.md", {}, {}), BatchInput::Free);
}

// A document whose result waits in the cloud is not run again (that would
// bill twice); the report says to fetch it instead.
TEST(Batch, ResultWaitingInTheCloudIsLeftOutAndTold) {
  auto in_cloud = [](const std::string& p) { return p == "/l/b.md"; };
  auto b = *batch_start({picked("/l/a.md"), picked("/l/b.md")}, translate_en(), {}, in_cloud);
  ASSERT_EQ(b.inputs.size(), 1u);
  EXPECT_EQ(b.inputs[0].first, "/l/a.md");
  EXPECT_EQ(b.done_in_cloud, std::vector<std::string>{"b"});
  auto est = batch_estimate(b);
  ASSERT_TRUE(est);
  EXPECT_EQ(std::count(est->begin(), est->end(), "/l/b.md"), 0) << "never priced";
  batch_estimated(b, b.run, {estimate("/l/a.md", "qa", 100)}, std::nullopt);
  EXPECT_EQ(
      report(b).text,
      "翻译成英文 1 份，预计用 0.01 点（按实际用量多退少补）；1 份有一单做好了还没取回，先去取回，没再做");
  ASSERT_TRUE(batch_confirm(b));
  batch_settled(b, b.run, {R"({"type":"error","input":"/l/a.md","message":"点数不够"})"}, std::nullopt);
  EXPECT_EQ(report(b).list,
            (std::vector<std::string>{
                "《a》：点数不够",
                "《b》：已在云端做好、尚未取回，这次没再做。打开素材点「取回」即可，不另扣点数"}));

  // Only waiting in the cloud: nothing runs, the batch is done at once and
  // its report still names the document.
  auto all = *batch_start({picked("/l/b.md")}, translate_en(), {}, in_cloud);
  EXPECT_FALSE(batch_estimate(all));
  EXPECT_EQ(all.state, BatchRecord::State::Done);
  EXPECT_EQ(report(all).list.size(), 1u);

  // A retry classes again: a result that has come to wait in the cloud
  // meanwhile is not run again either.
  auto r = batch_retry(b, {}, [](const std::string& p) { return p == "/l/a.md"; });
  ASSERT_TRUE(r);
  EXPECT_TRUE(r->inputs.empty());
  EXPECT_EQ(r->done_in_cloud, std::vector<std::string>{"a"});
}

TEST(Batch, TitleForAPath) {
  std::vector<std::pair<std::string, std::string>> in{{"/l/a.md", "甲"}, {"/l/e.md", ""}};
  EXPECT_EQ(batch_title_for(in, "/l/a.md"), "甲");
  EXPECT_EQ(batch_title_for(in, "/l/e.md"), "");
  EXPECT_EQ(batch_title_for(in, "/l/x.tar.md"), "x.tar");
  EXPECT_EQ(batch_title_for(in, "/l/.hidden"), ".hidden");
}

// 重试失败项: the inputs that did not come out done are admitted again,
// with what is busy now left out; a batch with nothing failed offers none.
TEST(Batch, RetryTakesTheInputsThatDidNotComeOutDone) {
  auto b = *batch_start({picked("/l/a.md"), picked("/l/b.md"), picked("/l/c.md")}, translate_en(), {});
  EXPECT_FALSE(batch_retry(b, {})) << "not done";
  batch_estimate(b);
  batch_estimated(
      b, b.run,
      {estimate("/l/a.md", "qa", 100), estimate("/l/b.md", "qb", 100), estimate("/l/c.md", "qc", 100)},
      std::nullopt);
  ASSERT_TRUE(batch_confirm(b));
  batch_settled(b, b.run,
                {R"({"type":"result","input":"/l/a.md","output":"/l/a_en.md"})",
                 R"({"type":"error","input":"/l/b.md","message":"点数不够"})",
                 R"({"type":"error","input":"/l/c.md","message":"点数不够"})"},
                std::nullopt);
  EXPECT_EQ(batch_done_paths(b), std::vector<std::string>{"/l/a.md"});
  auto r = batch_retry(b, [](const std::string& p) { return p == "/l/c.md"; });
  ASSERT_TRUE(r);
  ASSERT_EQ(r->inputs.size(), 1u);
  EXPECT_EQ(r->inputs[0].first, "/l/b.md");
  EXPECT_EQ(r->in_use, std::vector<std::string>{"c"});
  EXPECT_EQ(r->op.lang, 1);
  EXPECT_EQ(r->state, BatchRecord::State::Estimating);
  auto est = batch_estimate(*r);
  ASSERT_TRUE(est);
  EXPECT_GT(r->run, b.run) << "an answer of the first batch cannot settle the retry";

  auto clean = *batch_start({picked("/l/a.md")}, translate_en(), {});
  batch_estimate(clean);
  batch_estimated(clean, clean.run, {estimate("/l/a.md", "qa", 100)}, std::nullopt);
  ASSERT_TRUE(batch_confirm(clean));
  batch_settled(clean, clean.run, {R"({"type":"result","input":"/l/a.md","output":"/l/a_en.md"})"},
                std::nullopt);
  EXPECT_FALSE(batch_retry(clean, {}));
}

}  // namespace
}  // namespace varo_desktop::shell
