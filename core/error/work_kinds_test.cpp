/*
 * Compares the rendered texts of cloud, image and document errors with complete sentences, and
 * checks that context wrappers leave the cause in place. Builders supply the repeated fields, and
 * tables run through the branches that depend on more than the variant. The first test changes the
 * process-wide hint flag and puts it back at the end.
 */
#include "core/error/work_kinds.h"

#include <gtest/gtest.h>

namespace varo {
namespace {

using CV = CloudTaskError::Variant;
using IV = ImageInputError::Variant;
using CK = ImageInputError::ConvertKind;

// `refunded` follows from the kind, so rows need not state it.
SubmitOutcome outcome(SubmitOutcome::Kind k, std::string text = {}) {
  SubmitOutcome o;
  o.kind = k;
  o.refunded = k == SubmitOutcome::Kind::Cancelled;
  o.text = std::move(text);
  return o;
}
// `c` matters only together with the Convert variant.
ImageInputError image(IV v, CK c = CK::CannotRead) {
  ImageInputError e;
  e.variant = v;
  e.convert = c;
  return e;
}

// The cause used by every lost submission below; it renders as "task t1 failed: ocr_error: 坏页".
CloudTaskError failed() {
  CloudTaskError e;
  e.variant = CV::TaskFailed;
  e.task_id = "t1";
  e.code = "ocr_error";
  e.text = "坏页";
  return e;
}

TEST(WorkKinds, SubmitLostReadsTheCauseThenTheOutcome) {
  struct Case {
    SubmitOutcome outcome;
    std::string task_id;
    bool hints;
    std::string tail;
  };
  // The lost task is "t9" while its cause is "t1", so a mix-up of the two ids would show in the
  // resume command. The Charged rows cover an id with hints, an id without hints, and no id.
  const Case cases[] = {
      {outcome(SubmitOutcome::Kind::Cancelled), "t9", true, "已在云端取消这一单，没有扣额度"},
      {outcome(SubmitOutcome::Kind::Charged), "t9", true,
       "不过云端已经做完、额度已扣，可用 `varo tasks resume t9 -o <文件>` 取回结果（重跑会再扣一次）"},
      {outcome(SubmitOutcome::Kind::Charged), "t9", false,
       "不过云端已经做完、额度已扣；这次的结果没能取回，重跑会再扣一次"},
      {outcome(SubmitOutcome::Kind::Charged), "", true,
       "不过云端已经做完、额度已扣；这次的结果没能取回，重跑会再扣一次"},
      {outcome(SubmitOutcome::Kind::Unknown, "超时"), "t9", true,
       "没能确认云端是否还在跑（超时），它可能仍会跑完并扣额度；可以用 `varo tasks cancel <任务号>` "
       "再取消一次（任务号见 `varo tasks list --ids`）"},
  };
  for (const auto& c : cases) {
    // Must come before `message()`, which reads the flag while rendering.
    terminal_hints_set(c.hints);
    auto lost = CloudTaskError::submit_lost(failed(), c.task_id, c.outcome);
    EXPECT_EQ(lost.message(), "task t1 failed: ocr_error: 坏页；" + c.tail);
  }
  // Restores the default, because later tests in the same process see the same flag.
  terminal_hints_set(true);
}

TEST(WorkKinds, CloudTaskMessages) {
  CloudTaskError net;
  net.variant = CV::NetworkExhausted;
  net.task_id = "abc";
  EXPECT_EQ(net.message(), "network exhausted; task abc 仍在云端跑。可用 `varo tasks resume abc` 继续");
  CloudTaskError api;
  api.variant = CV::ApiError;
  api.status = 402;
  api.code = "quota";
  api.text = "额度不够";
  EXPECT_EQ(api.message(), "api error 402 quota: 额度不够");
  CloudTaskError stopped;
  stopped.variant = CV::Stopped;
  EXPECT_EQ(stopped.message(), "已停止，没有提交");
}

TEST(WorkKinds, ImageStructureAndFrontMatterTexts) {
  const std::string big = "这张图片太大了，暂时处理不了，请缩小后另存为 JPG 再导入。";
  const std::string unread = "这张照片的格式暂时读不了，请另存为 JPG 再导入。";
  struct Case {
    ImageInputError e;
    std::string want;
  };
  // Convert appears with three converter results: two count as too big, while CannotRead gets the
  // unreadable text.
  const Case cases[] = {
      {image(IV::Convert, CK::Limits), big},
      {image(IV::Convert, CK::TooLarge), big},
      {image(IV::TooBig), big},
      {image(IV::Convert, CK::CannotRead), unread},
      {image(IV::Io), unread},
      {image(IV::Mismatch),
       "这张图片处理后的大小与报价时对不上，没有上传，以免按另一个页数计费。可以把图片另存为 JPG 再导入。"},
  };
  for (const auto& c : cases) EXPECT_EQ(c.e.message(), c.want);

  EXPECT_EQ((FrontMatterError{FrontMatterError::Variant::Invalid, std::nullopt}).message(),
            "开头的文档信息写得不对");
  EXPECT_EQ((FrontMatterError{FrontMatterError::Variant::Invalid, 3}).message(),
            "开头的文档信息第 3 行写得不对");
  EXPECT_EQ((HeadingSplitError{HeadingSplitError::Variant::NoHeadingAtLevel, 3}).message(),
            "文档中没有 H3 标题，无法按该层级拆分");
  // The level of 0 only fills the field; this variant does not print it.
  EXPECT_EQ((HeadingSplitError{HeadingSplitError::Variant::NoPageBreaks, 0}).message(),
            "未找到分页标记 `<!-- page break -->`，无法按分页拆分（该文档可能不是 PDF 转出或 merge 产物）");
}

TEST(WorkKinds, ContextWrappersKeepTheCause) {
  Error e = tidy_plan_unreadable_context(Error("expected value"), "/lib/.varo/tidy.json");
  // The alternate form shows both layers, proving the original "expected value" is still there.
  // The two checks below look at the top sentence only.
  EXPECT_EQ(e.alternate(),
            "整理计划 /lib/.varo/tidy.json "
            "读不懂，没有动它；确认要放弃上次没做完的整理，就把它挪出这个文件夹，再运行 "
            "`varo library tidy <库目录>`: expected value");
  EXPECT_EQ(engine_broker_connect_context(Error("x"), "refused").message(),
            "连接本地引擎 broker 失败（refused）");
  EXPECT_EQ(update_asset_missing_context(Error("x"), "linux_x64").message(),
            "version.json 缺少 linux_x64 平台资产");
}

}  // namespace
}  // namespace varo
