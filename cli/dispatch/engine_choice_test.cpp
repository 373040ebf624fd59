#include "cli/dispatch/engine_choice.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <map>
#include <sstream>

#include "cli/records/run_events.h"
#include "core/error/error.h"
#include "core/run/events.h"

namespace varo::cli {
namespace {

constexpr uint64_t MiB = 1048576;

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
  auto pdf = local_size_check("a.pdf", InputKind::of(InputKindCode::Pdf), (1ULL << 31) + 1);
  ASSERT_TRUE(pdf);
  EXPECT_EQ(*pdf,
            "a.pdf 过大（2049MB），本地转换上限 2048MB（内存保护）。可先 `varo tools split --every 50 a.pdf` "
            "拆成多份，或用 `--pages 1-100` 分段提取");
  EXPECT_FALSE(local_size_check("a.mp3", InputKind::audio(AudioFormat::Mp3), 5ULL << 31));
}

TEST(EngineChoiceTest, UsageAndNamingTexts) {
  BillingRow r;
  r.units = 12.2;
  r.unit = "页";
  EXPECT_EQ(usage_text(r), "约 13 页");
  r.units = -4;
  EXPECT_EQ(usage_text(r), "约 0 页");
  r.estimated = false;
  EXPECT_EQ(usage_text(r), "用量估不出");
  EXPECT_EQ(naming_text({"a.pdf"}, "太大，云端收不下"), "「a.pdf」太大，云端收不下");
  EXPECT_EQ(naming_text({"a.pdf", "b.pdf", "c.pdf"}, "超出本机识别上限"),
            "「a.pdf」等 3 个文件超出本机识别上限");
}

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
    FakeBroker b;
    std::istringstream in("3\n2\n");
    std::ostringstream err;
    auto ctx = engine_question({scans}, b, {&in, &err, true});
    EXPECT_FALSE(ctx.cancelled);
    EXPECT_EQ(b.overrides[BillingGroup::Scans], EngineDecision::Cloud);
    EXPECT_TRUE(ctx.confirmed.count(BillingGroup::Scans));
    EXPECT_NE(err.str().find("\n这一批有扫描件与图片 2 个，设成了「每次问我」：\n"), std::string::npos);
    EXPECT_NE(err.str().find("    [2] 云端引擎  预计消耗 约 10 页\n"), std::string::npos);
    EXPECT_NE(err.str().find("  请输入 [1/2] 里的一个数字。\n"), std::string::npos);
  }
  {
    FakeBroker b;
    std::istringstream in("\n");
    std::ostringstream err;
    auto ctx = engine_question({scans}, b, {&in, &err, true});
    EXPECT_TRUE(ctx.cancelled);
    EXPECT_TRUE(b.overrides.empty());
    EXPECT_NE(err.str().find("已取消：这一批没有转换，也没有花额度。\n"), std::string::npos);
  }
  {
    FakeBroker b;
    std::istringstream in;
    std::ostringstream err;
    try {
      engine_question({scans}, b, {&in, &err, false});
      FAIL();
    } catch (const Error& e) {
      EXPECT_EQ(e.code(), "engine_choice_required");
    }
  }
  {
    FakeBroker b;
    b.local = "本地引擎没开";
    BillingRow big = scans;
    big.too_large = "「a.pdf」太大，云端收不下";
    std::istringstream in("1\n");
    std::ostringstream err;
    try {
      engine_question({big}, b, {&in, &err, true});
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
    auto ctx = engine_question({scans}, b, {&in, &err, true});
    EXPECT_EQ(b.overrides[BillingGroup::Scans], EngineDecision::Cloud);
    EXPECT_NE(err.str().find("    [1] 本地引擎  \033[2m现在用不了：没装模型\033[0m\n"), std::string::npos);
    EXPECT_NE(err.str().find("选 [2]（直接回车 = 取消，不转）："), std::string::npos);
  }
}

TEST(EngineChoiceTest, PaidSkipReportAndEstimateRecords) {
  std::ostringstream out, err;
  events_reset_for_tests();
  events_set_sink([&out](std::string_view l) { out << l << '\n'; });
  RunEvents ev(out, err, true, true);
  paid_skip_report(ev, err, {"a.mp3", "b.png"});
  EXPECT_EQ(
      err.str(),
      "\033[33m⚠\033[0m 2 个文件要花额度，按 --paid=skip 跳过了（没转、没扣）：\n  \033[2m·\033[0m a.mp3\n  "
      "\033[2m·\033[0m b.png\n");
  EXPECT_EQ(ev.totals().skipped, 2u);
  EXPECT_NE(out.str().find("要花额度，按 --paid=skip 跳过了，没转、没扣"), std::string::npos);

  auto r =
      estimate_event_record("a.pdf", "pdf_pages", "页", true, std::string("v1:42:abc"), std::string("ask"));
  EXPECT_EQ(r["units"], 42);
  EXPECT_EQ(r["quote"], "v1:42:abc");
  EXPECT_EQ(r["engine"], "ask");
  r = estimate_event_record("a.pdf", "pdf_pages", "页", true, std::string("v1:x:abc"), std::nullopt);
  EXPECT_TRUE(r["units"].is_null());
  EXPECT_FALSE(r.contains("engine"));
  r = estimate_event_record("a.pdf", "pdf_pages", "页", false, std::nullopt, std::nullopt);
  EXPECT_TRUE(r["quote"].is_null());
  EXPECT_TRUE(r["units"].is_null());
}

}  // namespace
}  // namespace varo::cli
