/*
 * Pins down the rules that send an input to the local engine or the cloud: size limits, usage and
 * quote texts, the engine question, library policies and the downsizing of PDFs. Broker doubles
 * return a fixed or recorded decision, string streams play the terminal, and temporary files are
 * stretched to the sizes needed, so no real engine does the work. The tests follow a task from its
 * size and estimate, through the summary row of its group and the question, to the override that
 * the broker receives. Overrides, the event sink and the downsizer are shared by the whole
 * process, so a test that changes one affects those that run after it.
 */
#include "cli/dispatch/engine_choice.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <map>
#include <sstream>

#include "cli/records/run_events.h"
#include "core/engine/engine_test_env.h"
#include "core/error/error.h"
#include "core/work/events.h"
#include "libs/platform/files.h"
#include "libs/strata/png.h"

namespace varo::cli {
namespace {

constexpr uint64_t MiB = 1048576;

// Cloud limits depend on the kind and even on the audio format: 600 MiB is too much for an mp3,
// while a video of 1536 MiB passes. A limit itself is still accepted, as the PDF of exactly 100
// MiB shows. A comic archive of 2000 MiB gets no message.
TEST(EngineChoiceTest, CloudAndLocalSizeLimits) {
  struct Case {
    InputKind kind;
    uint64_t size;
    std::optional<std::string> message;
  };
  const std::vector<Case> cases = {
      {InputKind::of(InputKindCode::Pdf), 100 * MiB, std::nullopt},
      {InputKind::of(InputKindCode::Pdf), 150 * MiB, "x 过大（150MB），最大 100MB"},
      {InputKind::audio(AudioFormat::Video), 1536 * MiB, std::nullopt},
      {InputKind::audio(AudioFormat::Mp3), 600 * MiB, "x 过大（600MB），最大 500MB"},
      {InputKind::audio(AudioFormat::M4a), 2049 * MiB, "x 过大（2049MB），最大 2048MB"},
      {InputKind::of(InputKindCode::Cbz), 2000 * MiB, std::nullopt},
      {InputKind::of(InputKindCode::Image), 101 * MiB, "x 过大（101MB），最大 100MB"},
  };
  for (const auto& c : cases) EXPECT_EQ(cloud_size_check("x", c.kind, c.size), c.message) << c.size;

  EXPECT_FALSE(local_size_check("a.docx", InputKind::of(InputKindCode::Docx), 1ULL << 31));
  // One byte over 2 GiB is reported as 2049MB because the size is rounded up; rounding down would
  // print 2048MB and contradict the stated limit. The line before shows that exactly 2 GiB still
  // passes.
  auto pdf = local_size_check("a.pdf", InputKind::of(InputKindCode::Pdf), (1ULL << 31) + 1);
  ASSERT_TRUE(pdf);
  EXPECT_EQ(*pdf,
            "a.pdf 过大（2049MB），本地转换上限 2048MB（内存保护）。可先 `varo tools split --every 50 a.pdf` "
            "拆成多份，或用 `--pages 1-100` 分段提取");
  // Recordings are exempt from the local ceiling: this one is 5 × 2 GiB = 10 GiB and still gets no
  // message.
  EXPECT_FALSE(local_size_check("a.mp3", InputKind::audio(AudioFormat::Mp3), 5ULL << 31));
}

TEST(EngineChoiceTest, UsageAndNamingTexts) {
  BillingRow r;
  // Units are rounded up, so 12.2 pages read as 13, and the negative amount below is raised to 0.
  r.units = 12.2;
  r.unit = "页";
  EXPECT_EQ(usage_text(r), "约 13 页");
  r.units = -4;
  EXPECT_EQ(usage_text(r), "约 0 页");
  r.estimated = false;
  EXPECT_EQ(usage_text(r), "用量估不出");
  EXPECT_EQ(naming_text({"a.pdf"}, "太大，云端收不下"), "「a.pdf」太大，云端收不下");
  // The number counts all names, including the one that is quoted: three names give "等 3 个文件", not
  // 2.
  EXPECT_EQ(naming_text({"a.pdf", "b.pdf", "c.pdf"}, "超出本机识别上限"),
            "「a.pdf」等 3 个文件超出本机识别上限");
}

// Decides for the cloud whatever it is asked, and gives `local` as the reason for both groups; an
// empty `local` means the local engine can work. The overrides it receives are kept for the
// assertions. Looking up a group that was never set yields `None`, so a comparison with `Local` or
// `Cloud` still fails.
struct FakeBroker : EngineBroker {
  std::optional<std::string> local;
  std::map<BillingGroup, EngineDecision> overrides;
  EngineDecision decide(const std::string&, const std::filesystem::path&, const Cli&) override {
    return EngineDecision::Cloud;
  }
  std::optional<std::string> local_reason(BillingGroup, bool) override { return local; }
  void override_set(BillingGroup g, EngineDecision e) override { overrides[g] = e; }
};

TEST(EngineChoiceTest, QuestionPicksCancelsAndRefuses) {
  BillingRow scans;
  scans.count = 2;
  scans.units = 10;
  scans.unit = "页";
  {
    // The first answer is out of range and only brings a hint and another read; the second one
    // picks the cloud.
    FakeBroker b;
    std::istringstream in("3\n2\n");
    std::ostringstream err;
    auto ctx = engine_question({scans}, b, {&in, &err, true, true, true});
    EXPECT_FALSE(ctx.cancelled);
    EXPECT_EQ(b.overrides[BillingGroup::Scans], EngineDecision::Cloud);
    EXPECT_TRUE(ctx.confirmed.count(BillingGroup::Scans));
    EXPECT_NE(err.str().find("\n这一批有扫描件与图片 2 个，设成了「每次问我」：\n"), std::string::npos);
    EXPECT_NE(err.str().find("    [2] 云端引擎  预计消耗 约 10 页\n"), std::string::npos);
    EXPECT_NE(err.str().find("  请输入 [1/2] 里的一个数字。\n"), std::string::npos);
  }
  {
    FakeBroker b;
    // An empty line cancels. The broker must then have received no override, or the run could go
    // on with an engine nobody chose.
    std::istringstream in("\n");
    std::ostringstream err;
    auto ctx = engine_question({scans}, b, {&in, &err, true, true, true});
    EXPECT_TRUE(ctx.cancelled);
    EXPECT_TRUE(b.overrides.empty());
    EXPECT_NE(err.str().find("已取消：这一批没有转换，也没有花额度。\n"), std::string::npos);
  }
  {
    FakeBroker b;
    std::istringstream in;
    std::ostringstream err;
    try {
      // With `interactive` false the question is not put at all, and the error carries the stable
      // code that callers can test for.
      engine_question({scans}, b, {&in, &err, false});
      FAIL();
    } catch (const Error& e) {
      EXPECT_EQ(e.code(), "engine_choice_required");
    }
  }
  {
    FakeBroker b;
    // The row rules out the cloud and the broker rules out the local engine. The error is thrown
    // even though an answer is waiting in the input, and its text joins both reasons.
    b.local = "本地引擎没开";
    BillingRow big = scans;
    big.too_large = "「a.pdf」太大，云端收不下";
    std::istringstream in("1\n");
    std::ostringstream err;
    try {
      engine_question({big}, b, {&in, &err, true, true, true});
      FAIL();
    } catch (const Error& e) {
      EXPECT_EQ(e.message(),
                "扫描件与图片这一批没法处理：「a.pdf」太大，云端收不下，本地引擎又用不了（本地引擎没开）。"
                "没有转换，也没有花额度。");
    }
  }
  {
    // Only the cloud is possible: "1" is refused, "2" accepted.
    FakeBroker b;
    b.local = "没装模型";
    std::istringstream in("1\n2\n");
    std::ostringstream err;
    auto ctx = engine_question({scans}, b, {&in, &err, true, true, true});
    EXPECT_EQ(b.overrides[BillingGroup::Scans], EngineDecision::Cloud);
    // The unusable engine stays in the list with its reason, dimmed because `colors` is set, while
    // the prompt offers [2] alone.
    EXPECT_NE(err.str().find("    [1] 本地引擎  \033[2m现在用不了：没装模型\033[0m\n"), std::string::npos);
    EXPECT_NE(err.str().find("选 [2]（直接回车 = 取消，不转）："), std::string::npos);
  }
}

// A limit found in the row itself outranks the broker's reason: in the third case the oversized
// image is named although the model is missing too. Of a broker text with several lines just the
// first is used, since it has to fit into one line of the question.
TEST(EngineChoiceTest, LocalReasonsAreTheirFirstLine) {
  BillingRow row;
  row.count = 1;
  row.unit = "页";
  struct Case {
    std::optional<std::string> broker;
    std::optional<std::string> over_local_limit;
    std::optional<std::string> reason;
  } cases[] = {
      {std::nullopt, std::nullopt, std::nullopt},
      {"本地引擎没开。\n  运行 `varo engine status` 看详情", std::nullopt, "本地引擎没开。"},
      {"没装模型", "「a.png」超出本机识别上限", "「a.png」超出本机识别上限"},
  };
  for (const auto& c : cases) {
    FakeBroker b;
    b.local = c.broker;
    BillingRow r = row;
    r.over_local_limit = c.over_local_limit;
    EXPECT_EQ(local_engine_reason(r, b), c.reason) << c.broker.value_or("-");
  }
  // The question's line and the no-engine error carry only the first line.
  FakeBroker b;
  b.local = "本地引擎没开。\n  运行 `varo engine status` 看详情";
  std::istringstream in("2\n");
  std::ostringstream err;
  // Colours are off here, so the expected text has no escape sequences, and [2] directly after the
  // reason proves that the second line of the broker's text was dropped.
  engine_question({row}, b, {&in, &err, true, true, false});
  EXPECT_NE(err.str().find("    [1] 本地引擎  现在用不了：本地引擎没开。\n    [2] 云端引擎"),
            std::string::npos)
      << err.str();
  // The same row now rules out the cloud as well, so the used-up input stream does not matter: the
  // error comes without an answer.
  row.too_large = "「a.pdf」太大，云端收不下";
  try {
    engine_question({row}, b, {&in, &err, true, true, false});
    FAIL();
  } catch (const Error& e) {
    EXPECT_EQ(e.message(),
              "扫描件与图片这一批没法处理：「a.pdf」太大，云端收不下，本地引擎又用不了（本地引擎没开。）。"
              "没有转换，也没有花额度。");
  }
}

TEST(EngineChoiceTest, PaidSkipReportAndEstimateRecords) {
  std::ostringstream out, err;
  events_reset_for_tests();
  // Event lines are collected in `out` and the readable report in `err`, so each can be checked
  // apart from the other.
  events_set_sink([&out](std::string_view l) { out << l << '\n'; });
  RunEvents ev(out, err, true, true);
  paid_skip_report(ev, err, {"a.mp3", "b.png"});
  EXPECT_EQ(
      err.str(),
      "\033[33m⚠\033[0m 2 个文件要花额度，按 --paid=skip 跳过了（没转、没扣）：\n  \033[2m·\033[0m a.mp3\n  "
      "\033[2m·\033[0m b.png\n");
  // Each label counts as one skipped input in the run's totals.
  EXPECT_EQ(ev.totals().skipped, 2u);
  EXPECT_NE(out.str().find("要花额度，按 --paid=skip 跳过了，没转、没扣"), std::string::npos);

  auto r =
      estimate_event_record("a.pdf", "pdf_pages", "页", true, std::string("v1:42:abc"), std::string("ask"));
  // The units are read back from the middle field of the quote, so "v1:42:abc" gives 42 and the
  // event cannot disagree with the quote it carries.
  EXPECT_EQ(r["units"], 42);
  EXPECT_EQ(r["quote"], "v1:42:abc");
  EXPECT_EQ(r["engine"], "ask");
  // A middle field that is no number gives null units instead of an error, and without an engine
  // mark the key is left out.
  r = estimate_event_record("a.pdf", "pdf_pages", "页", true, std::string("v1:x:abc"), std::nullopt);
  EXPECT_TRUE(r["units"].is_null());
  EXPECT_FALSE(r.contains("engine"));
  r = estimate_event_record("a.pdf", "pdf_pages", "页", false, std::nullopt, std::nullopt);
  EXPECT_TRUE(r["quote"].is_null());
  EXPECT_TRUE(r["units"].is_null());
}

namespace fs = std::filesystem;

// A file of the given size without writing its bytes.
fs::path sized(const fs::path& dir, const std::string& name, uint64_t size) {
  const fs::path p = dir / name;
  platform::write_replace(p, "x");
  // The file has to exist before it can be resized, hence the one byte written first. The rest
  // reads as zeros, so the content is no valid PDF, picture or recording.
  fs::resize_file(p, size);
  return p;
}

// A small picture padded with zeros to the given size.
fs::path sized_picture(const fs::path& dir, const std::string& name, uint64_t size) {
  const fs::path p = dir / name;
  std::vector<uint8_t> px(8 * 6 * 3, 120);
  platform::write_replace(p, strata::encode_png(px.data(), 8, 6, 3));
  // The padding follows the complete picture, so its dimensions can still be read and it is priced
  // as one page at any of the sizes used here.
  fs::resize_file(p, size);
  return p;
}

// The label is the bare file name, which is what the messages quote. The size is read from disk,
// so the file must already have its final size.
EngineTask task(const fs::path& p, InputKind kind, const std::string& stage) {
  return {p.filename().string(), p, kind, stage, fs::file_size(p)};
}

TEST(EngineChoiceTest, BillingRowsNameWhatNeitherEngineTakes) {
  platform::TempDir dir;
  const auto pdf = InputKind::of(InputKindCode::Pdf), image = InputKind::of(InputKindCode::Image);
  const EngineTask big_pdf = task(sized(dir.path(), "big.pdf", 150 * MiB), pdf, "convert.pdf-cloud");
  const EngineTask big_pdf2 = task(sized(dir.path(), "big2.pdf", 120 * MiB), pdf, "convert.pdf-cloud");
  const EngineTask huge_image =
      task(sized_picture(dir.path(), "huge.png", 101 * MiB), image, "convert.image");
  const EngineTask photo = task(sized_picture(dir.path(), "photo.png", 30 * MiB), image, "convert.image");
  const EngineTask small = task(sized_picture(dir.path(), "small.jpg", 1000), image, "convert.image");
  const EngineTask talk =
      task(sized(dir.path(), "talk.mp3", 1000), InputKind::audio(AudioFormat::Mp3), "convert.audio");

  struct Case {
    std::vector<EngineTask> tasks;
    std::optional<std::string> too_large, over_local;
    bool estimated;
    double units;
  };
  // The PDF hint appears when all the files that are too large are PDFs: the small picture in the
  // third case does not remove it, the huge image in the fourth does. One unreadable PDF makes the
  // whole row unestimated, yet the readable pictures still add their pages, giving 1 there. The 30
  // MiB photo is over the local 25 MiB but under the cloud's 100 MiB, so it rules out one engine
  // only.
  const std::vector<Case> cases = {
      {{small}, std::nullopt, std::nullopt, true, 1},
      {{big_pdf},
       "「big.pdf」太大，云端收不下（PDF 想瘦身后走云端：写 `--engine cloud`）",
       std::nullopt,
       false,
       0},
      {{big_pdf, big_pdf2, small},
       "「big.pdf」等 2 个文件太大，云端收不下（PDF 想瘦身后走云端：写 `--engine cloud`）",
       std::nullopt,
       false,
       1},
      {{huge_image, big_pdf},
       "「huge.png」等 2 个文件太大，云端收不下",
       "「huge.png」超出本机识别上限",
       false,
       1},
      {{photo, small}, std::nullopt, "「photo.png」超出本机识别上限", true, 2},
  };
  for (const auto& c : cases) {
    auto rows = billing_summary_rows(c.tasks);
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0].group, BillingGroup::Scans);
    EXPECT_EQ(rows[0].too_large, c.too_large);
    EXPECT_EQ(rows[0].over_local_limit, c.over_local);
    EXPECT_EQ(rows[0].estimated, c.estimated);
    EXPECT_DOUBLE_EQ(rows[0].units, c.units);
    EXPECT_EQ(rows[0].count, c.tasks.size());
    EXPECT_EQ(rows[0].unit, "页");
  }
  // Recordings come second; a recording whose length cannot be read is not estimated.
  auto rows = billing_summary_rows({talk, small});
  // The recording was given first, so the order of the rows comes from the groups and not from the
  // tasks.
  ASSERT_EQ(rows.size(), 2u);
  EXPECT_EQ(rows[1].group, BillingGroup::Recordings);
  EXPECT_EQ(usage_text(rows[1]), "用量估不出");
  EXPECT_EQ(rows[1].unit, "分钟");
}

// With `estimate` set, a stream that is not interactive raises no error and nothing is printed. A
// group the cloud cannot take is set to local and marked `LocalOnly`; a group both engines can
// take is priced as cloud work but marked `Ask`, since the choice is still open.
TEST(EngineChoiceTest, EstimateSetsGroupsWithoutAsking) {
  BillingRow scans;
  scans.group = BillingGroup::Scans;
  scans.count = 1;
  scans.too_large = "「a.png」太大，云端收不下";
  BillingRow talks;
  talks.group = BillingGroup::Recordings;
  talks.count = 2;
  {
    FakeBroker b;
    std::istringstream in;
    std::ostringstream err;
    auto ctx = engine_question({scans, talks}, b, {&in, &err, false}, true);
    EXPECT_EQ(b.overrides[BillingGroup::Scans], EngineDecision::Local);
    EXPECT_EQ(b.overrides[BillingGroup::Recordings], EngineDecision::Cloud);
    EXPECT_EQ(ctx.marks[BillingGroup::Scans], EstimateMark::LocalOnly);
    EXPECT_EQ(ctx.marks[BillingGroup::Recordings], EstimateMark::Ask);
    // The override is also held in the process-wide record, not just in the broker that was passed
    // in.
    EXPECT_EQ(engine_override_of(BillingGroup::Scans), EngineDecision::Local);
    EXPECT_EQ(err.str(), "");
  }
  {
    FakeBroker b;
    // An estimate does not get around the case where neither engine can work: it fails with the
    // same error as the question.
    b.local = "本地引擎没开";
    std::istringstream in;
    std::ostringstream err;
    try {
      engine_question({scans}, b, {&in, &err, false}, true);
      FAIL();
    } catch (const Error& e) {
      EXPECT_EQ(e.message(),
                "扫描件与图片这一批没法处理：「a."
                "png」太大，云端收不下，本地引擎又用不了（本地引擎没开）。没有转换，也没有花额度。");
    }
  }
  BillingRow over_local;
  over_local.over_local_limit = "「p.png」超出本机识别上限";
  FakeBroker b;
  std::istringstream in;
  std::ostringstream err;
  // The broker has no objection here, so the row's own limit alone rules out the local engine and
  // leads to the mark `Cloud`.
  EXPECT_EQ(engine_question({over_local}, b, {&in, &err, false}, true).marks[BillingGroup::Scans],
            EstimateMark::Cloud);
  EXPECT_EQ(local_engine_reason(over_local, b), "「p.png」超出本机识别上限");
  // Clears the process-wide record filled by the questions above, so that later tests do not
  // inherit their choices.
  engine_overrides_reset();
}

// A broker that keeps its work on this computer unless told otherwise.
struct LocalBroker : FakeBroker {
  // Looks up the override for scans whatever the stage is, which is enough for the images it is
  // used with.
  EngineDecision decide(const std::string&, const std::filesystem::path&, const Cli&) override {
    auto it = overrides.find(BillingGroup::Scans);
    return it == overrides.end() ? EngineDecision::Local : it->second;
  }
  bool local_pdf_path(const std::string&) override { return false; }
};

TEST(EngineChoiceTest, LargeImagesGoToTheCloudUnlessLocalWasChosen) {
  engine::test::EngineEnv world;  // no real profile, home or engine
  platform::TempDir dir;
  const auto image = InputKind::of(InputKindCode::Image);
  // One byte over 25 × 1048576 = 26214400. The next file has exactly that size and stays local, so
  // the limit itself is still allowed.
  const EngineTask big = task(sized(dir.path(), "big.png", 26214401), image, "convert.image");
  const EngineTask fits = task(sized(dir.path(), "fits.png", 26214400), image, "convert.image");
  Cli cli;
  LocalBroker b;
  EXPECT_EQ(engine_for_stage(big, cli, b), EngineDecision::Cloud);
  EXPECT_EQ(engine_for_stage(fits, cli, b), EngineDecision::Local);
  Cli local;
  // An explicit `--engine local` wins over the switch by size: the same image is neither moved to
  // the cloud nor refused.
  local.engine = EngineChoice::Local;
  EXPECT_EQ(engine_for_stage(big, local, b), EngineDecision::Local);

  // Inputs of a local-only library stay here: the large image fails.
  const fs::path lib = dir.path() / "lib";
  // The two files in `.varo` make `lib` a library with a policy. It covers the inputs inside
  // `lib`, while the images directly in the temporary directory stay free to go to the cloud.
  fs::create_directories(lib / ".varo");
  platform::write_replace(lib / ".varo" / "library.json", "{}");
  platform::write_replace(lib / ".varo" / "policy.json", R"({"format":1,"processing":"local_only"})");
  // Too large for local recognition and barred from the cloud, so no engine is left; it must fail
  // with `local_only` rather than be sent out by the size rule.
  const EngineTask kept_big = task(sized(lib, "big.png", 26214401), image, "convert.image");
  const EngineTask kept_fits = task(sized(lib, "fits.png", 1000), image, "convert.image");
  try {
    engine_for_stage(kept_big, cli, b);
    FAIL();
  } catch (const Error& e) {
    EXPECT_EQ(e.code(), std::optional<std::string>("local_only"));
    EXPECT_NE(e.message().find("图片超出本机识别上限（25MB），本机做不了。"), std::string::npos)
        << e.message();
  }
  // Cloud decisions for them are refused too; local ones pass.
  FakeBroker cloud;
  try {
    // The file is small enough for local work, yet a cloud decision is refused instead of being
    // quietly changed to local.
    engine_for_stage(kept_fits, cli, cloud);
    FAIL();
  } catch (const Error& e) {
    EXPECT_EQ(e.code(), std::optional<std::string>("local_only"));
  }
  EXPECT_EQ(engine_for_stage(kept_fits, cli, b), EngineDecision::Local);
  // Stages without AI work need no engine.
  EXPECT_EQ(engine_for_stage({"a.docx", "a.docx", InputKind::of(InputKindCode::Docx), "convert.document", 5},
                             cli, cloud),
            EngineDecision::None);
}

TEST(EngineChoiceTest, PdfsTooLargeForTheCloudAreDownsized) {
  platform::TempDir dir;
  const EngineTask big =
      task(sized(dir.path(), "big.pdf", 150 * MiB), InputKind::of(InputKindCode::Pdf), "convert.pdf-cloud");
  uint64_t after = 60 * MiB;
  bool fail = false;
  int calls = 0;
  set_pdf_downsizer([&](const fs::path& p, int quality) {
    ++calls;
    EXPECT_EQ(quality, 50);
    if (fail) throw Error("图片解不开");
    return DownsizedPdf{p.parent_path() / "small.pdf", fs::file_size(p), after, 7, nullptr};
  });
  struct Case {
    bool single, yes, terminal;
    std::string answer;
    std::optional<std::string> error;  // the input's failure
    std::string err_part;
  };
  const std::string size_msg = "big.pdf 过大（150MB），最大 100MB";
  // A question is asked only for a single input on a terminal without `yes`. In the last two cases
  // the waiting "n" is therefore never used: `yes` answers in advance, and with several inputs the
  // copy is made without asking.
  const std::vector<Case> cases = {
      // Without a terminal the copy is made without a question.
      {true, false, false, "", std::nullopt,
       "  正在本地瘦身…\n  ✓ 已瘦身 150MB → 60MB（重压 7 张图），继续处理\n"},
      {true, false, true, "Y\n", std::nullopt, "  是否本地瘦身后继续？[Y/n]   正在本地瘦身…"},
      {true, false, true, "n\n", size_msg + "（已取消本地瘦身）", "  已取消。\n"},
      {true, true, true, "n\n", std::nullopt, "已瘦身"},
      {false, false, true, "n\n", std::nullopt, ""},
  };
  for (const auto& c : cases) {
    std::istringstream in(c.answer);
    std::ostringstream err;
    // `interactive` stays false throughout, so the offer to downsize depends on `stdin_terminal`
    // alone, unlike the engine question.
    QuestionIo io{&in, &err, false, c.terminal, false};
    try {
      auto copy = size_limits_apply(big, EngineDecision::Cloud, c.single, c.yes, io);
      EXPECT_FALSE(c.error) << c.answer;
      ASSERT_TRUE(copy);
      EXPECT_EQ(copy->path, dir.path() / "small.pdf");
    } catch (const Error& e) {
      EXPECT_EQ(std::optional<std::string>(e.message()), c.error);
      EXPECT_EQ(e.code(), std::optional<std::string>("too_large"));
    }
    if (c.single) {
      // Finding the text at position 0 makes this a test of the beginning: the size message must
      // come before any offer or progress line.
      EXPECT_EQ(err.str().rfind("✗ " + size_msg + "\n  这类文件常因内嵌高分辨率图片过大。", 0), 0u)
          << err.str();
    }
    EXPECT_NE(err.str().find(c.err_part), std::string::npos) << err.str();
    if (!c.single) {
      // With several inputs nothing is written to the error stream, even though the copy is made.
      EXPECT_EQ(err.str(), "");
    }
  }
  std::istringstream in;
  std::ostringstream err;
  QuestionIo io{&in, &err, false, false, false};
  // One MiB over the cloud's 100 MiB: a copy that is still too large fails and is not sent.
  after = 101 * MiB;
  try {
    size_limits_apply(big, EngineDecision::Cloud, false, false, io);
    FAIL();
  } catch (const Error& e) {
    EXPECT_EQ(e.message(),
              "\n瘦身到 101MB 仍超出上限。可用更低导出质量重新生成该 PDF，或 `varo tools split --every N` "
              "拆分后再试");
  }
  // The downsizer's own error is wrapped into the input's failure, with its text kept in the
  // parentheses.
  fail = true;
  try {
    size_limits_apply(big, EngineDecision::Cloud, false, false, io);
    FAIL();
  } catch (const Error& e) {
    EXPECT_EQ(e.message(),
              "本地瘦身未成功（图片解不开）。可用更低导出质量重新生成该 PDF，或 `varo tools split --every N` "
              "拆分后再试");
  }
  // Other kinds over the cloud's limit fail; the local ceiling applies to local work.
  const EngineTask mp3 =
      task(sized(dir.path(), "a.mp3", 600 * MiB), InputKind::audio(AudioFormat::Mp3), "convert.audio");
  EXPECT_THROW(size_limits_apply(mp3, EngineDecision::Cloud, false, false, io), Error);
  EXPECT_FALSE(size_limits_apply(mp3, EngineDecision::Local, false, false, io));
  // 150 MiB is over the cloud's limit but far below the local 2 GiB, so local work needs no copy.
  EXPECT_FALSE(size_limits_apply(big, EngineDecision::Local, false, false, io));
  // Four of the five cases reach the downsizer, all but the one answered "n". The copy that stays
  // too large and the failing attempt make six; the mp3 and the local work add none.
  EXPECT_EQ(calls, 6);
  // The installed function refers to local variables of this test, so it must be removed before
  // they go out of scope.
  set_pdf_downsizer(nullptr);
}

TEST(EngineChoiceTest, QuotesNameTheAmountAndTheFile) {
  EXPECT_EQ(quote_text_v1(12.2, "10-20"), "v1:13:10-20");
  EXPECT_EQ(quote_text_v1(-3, "10-20"), "v1:0:10-20");
  platform::TempDir dir;
  // A picture is priced by the pages its size plans and tied to its size and content digest.
  auto picture = [&](const std::string& name, uint32_t w, uint32_t h) {
    std::vector<uint8_t> px(size_t(w) * h * 3, 200);
    platform::write_replace(dir.path() / name, strata::encode_png(px.data(), w, h, 3));
    return task(dir.path() / name, InputKind::of(InputKindCode::Image), "convert.image");
  };
  const EngineTask img = picture("a.png", 8, 6);
  const std::string q = stage_quote(img);
  const std::string size = std::to_string(fs::file_size(dir.path() / "a.png"));
  EXPECT_EQ(q.rfind("v1:1:" + size + "-", 0), 0u) << q;
  // The length adds up as 5 characters for "v1:1:", the digits of the size, one dash and 64
  // characters of digest.
  EXPECT_EQ(q.size(), 5 + size.size() + 1 + 64) << q;
  EXPECT_EQ(estimate_event_record("a.png", "pdf_pages", "页", true, q, std::nullopt)["units"], 1);
  const EngineTask tall = picture("tall.png", 100, 5000);
  // The amount follows the dimensions of the picture: 100 × 5000 is planned as five pages, 8 × 6
  // as one.
  EXPECT_EQ(stage_quote(tall).rfind("v1:5:", 0), 0u) << stage_quote(tall);
  EXPECT_EQ(stage_estimate(tall).units, 5);
  // Bytes that are no picture have no pages to price.
  const EngineTask torn =
      task(sized(dir.path(), "torn.png", 10), InputKind::of(InputKindCode::Image), "convert.image");
  EXPECT_FALSE(stage_estimate(torn).estimated);
  // The file exists and has a size, but without a page count there is no amount to quote, so the
  // result is the same as for the missing file below.
  EXPECT_EQ(stage_quote(torn), "v1:unavailable");
  EXPECT_EQ(stage_quote({"gone.png", dir.path() / "gone.png", InputKind::of(InputKindCode::Image),
                         "convert.image", 0}),
            "v1:unavailable");
}

}  // namespace
}  // namespace varo::cli
