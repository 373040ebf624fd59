/*
 * Renders the failures of cloud tasks, image input and document tools as user text, and offers
 * small wrappers that lay a context sentence over an existing error. The messages are built from
 * the struct's own fields, except that a lost submission also consults a process-wide flag for
 * terminal hints. That flag is read when the text is rendered, not when the error is created, so
 * it should be set before messages are printed.
 */
#include "core/error/work_kinds.h"

#include <fmt/format.h>

#include <atomic>

namespace varo {

namespace {
// Atomic so that one thread may set it while others render messages. Hints are on until someone
// clears them.
std::atomic<bool> g_terminal_hints{true};
}  // namespace

void terminal_hints_set(bool on) { g_terminal_hints = on; }
bool terminal_hints_on() { return g_terminal_hints; }

// Keeps the original failure as a shared pointer, since a struct cannot contain itself by value.
// Copies of the result share that one const cause.
CloudTaskError CloudTaskError::submit_lost(CloudTaskError cause, std::string task_id, SubmitOutcome outcome) {
  CloudTaskError e;
  e.variant = Variant::SubmitLost;
  e.cause = std::make_shared<const CloudTaskError>(std::move(cause));
  e.task_id = std::move(task_id);
  e.outcome = std::move(outcome);
  return e;
}

std::string CloudTaskError::message() const {
  switch (variant) {
    case Variant::TaskFailed:
      return fmt::format("task {} failed: {}: {}", task_id, code, text);
    case Variant::TaskCancelled:
      return fmt::format("task {} cancelled", task_id);
    case Variant::NetworkExhausted:
      return fmt::format("network exhausted; task {} 仍在云端跑。可用 `varo tasks resume {}` 继续", task_id,
                         task_id);
    case Variant::ApiError:
      return fmt::format("api error {} {}: {}", status, code, text);
    case Variant::ServerExhausted:
      return fmt::format("server error {}: {}", status, text);
    case Variant::Unexpected:
      return fmt::format("unexpected response: {}", text);
    case Variant::Stopped:
      return "已停止，没有提交";
    // Builds what became of the task first, then puts the cause in front: "task t1 failed:
    // ocr_error: 坏页；" followed by the tail.
    case Variant::SubmitLost: {
      std::string tail;
      switch (outcome.kind) {
        case SubmitOutcome::Kind::Cancelled:
          tail = "已在云端取消这一单，没有扣额度";
          break;
        case SubmitOutcome::Kind::Charged:
          // The resume command is named only if there is an id to put into it and hints are on;
          // otherwise the user is told that a rerun is charged again.
          tail = !task_id.empty() && terminal_hints_on()
                     ? fmt::format(
                           "不过云端已经做完、额度已扣，可用 `varo tasks resume {} -o <文件>` "
                           "取回结果（重跑会再扣一次）",
                           task_id)
                     : "不过云端已经做完、额度已扣；这次的结果没能取回，重跑会再扣一次";
          break;
        case SubmitOutcome::Kind::Unknown:
          tail = fmt::format(
              "没能确认云端是否还在跑（{}），它可能仍会跑完并扣额度；可以用 `varo tasks cancel <任务号>` "
              "再取消一次（任务号见 `varo tasks list --ids`）",
              outcome.text);
          break;
      }
      // The cause renders itself through this same method, so nested losses unfold from the inside
      // out. A struct filled in without `submit_lost` may have no cause, and its text then begins
      // at the separator.
      return (cause ? cause->message() : std::string()) + "；" + tail;
    }
  }
  return {};
}

std::string AiCredentialsMissing::message() const {
  return fmt::format(
      "{} 需要 AI 凭据，但当前 ConvertContext.ai = None。请用 `varo auth login` 登录，或确认 CLI 入口传入了 "
      "AiClient",
      feature);
}

std::string ImageInputError::message() const {
  // `convert` counts only under the Convert variant; elsewhere it just holds its default. Convert
  // with Limits is too big, while Convert with CannotRead falls through to the last sentence.
  const bool too_big =
      variant == Variant::TooBig || variant == Variant::TooLarge ||
      (variant == Variant::Convert && (convert == ConvertKind::TooLarge || convert == ConvertKind::Limits));
  if (too_big) return "这张图片太大了，暂时处理不了，请缩小后另存为 JPG 再导入。";
  if (variant == Variant::Mismatch)
    return "这张图片处理后的大小与报价时对不上，没有上传，以免按另一个页数计费。可以把图片另存为 JPG "
           "再导入。";
  // Shared by whatever is neither too big nor a mismatch, including Io. `detail` is not shown to
  // the user.
  return "这张照片的格式暂时读不了，请另存为 JPG 再导入。";
}

std::string PdfSplitError::message() const {
  switch (variant) {
    case Variant::Encrypted:
      return "该 PDF 已加密，暂不支持拆分";
    case Variant::NoPages:
      return "该 PDF 没有可拆分的页面";
    case Variant::NoBookmarks:
    // These two carry their finished sentence in `text`.
    case Variant::BadPages:
      return text;
  }
  return {};
}

std::string HeadingSplitError::message() const {
  switch (variant) {
    case Variant::NoHeadings:
      return "未找到可拆分的标题（AUTO 要某一层级出现至少 2 次）。可用 --level N 强制，或用 --by pagebreak";
    case Variant::NoHeadingAtLevel:
      // `level` is a uint8_t, which fmt prints as a number and not a character: 3 gives "H3".
      return fmt::format("文档中没有 H{} 标题，无法按该层级拆分", level);
    case Variant::NoPageBreaks:
      return fmt::format("未找到分页标记 `{}`，无法按分页拆分（该文档可能不是 PDF 转出或 merge 产物）",
                         "<!-- page break -->");
    case Variant::EmptyBetweenBreaks:
      return "分页标记之间没有可输出内容";
  }
  return {};
}

std::string FrontMatterError::message() const {
  switch (variant) {
    case Variant::Unclosed:
      return "开头的文档信息少了收尾的那行 ---";
    case Variant::Invalid:
      // Tests whether a line is known, not whether it is nonzero; `nullopt` drops the number from
      // the sentence.
      return line ? fmt::format("开头的文档信息第 {} 行写得不对", *line) : "开头的文档信息写得不对";
    case Variant::NotMapping:
      return "开头的文档信息要写成一行一项的「名字: 值」";
  }
  return {};
}

// Like the wrappers below, takes the error by value, adds one sentence on top and hands it back,
// so the original stays underneath as the cause and can still be searched.
Error submit_journal_context(Error e, const std::filesystem::path& input) {
  e.context(fmt::format("{}：记不下每份的提交记录（或同一份文件正在另一处处理），没有提交、没扣额度",
                        input.string()));
  return e;
}
Error update_asset_missing_context(Error e, const std::string& platform) {
  e.context(fmt::format("version.json 缺少 {} 平台资产", platform));
  return e;
}
Error update_download_context(Error e, const std::string& detail) {
  e.context(fmt::format("下载失败: {}", detail));
  return e;
}
Error update_install_dir_context(Error e) {
  e.context("读安装目录失败");
  return e;
}
Error engine_broker_connect_context(Error e, const std::string& detail) {
  e.context(fmt::format("连接本地引擎 broker 失败（{}）", detail));
  return e;
}
Error tidy_plan_unreadable_context(Error e, const std::filesystem::path& plan) {
  // The parser's own complaint remains the cause and follows this sentence in the alternate
  // display.
  e.context(
      fmt::format("整理计划 {} 读不懂，没有动它；确认要放弃上次没做完的整理，就把它挪出这个文件夹，再运行 "
                  "`varo library tidy <库目录>`",
                  plan.string()));
  return e;
}
Error cleanup_incomplete_context(Error e, const std::filesystem::path& path) {
  e.context(fmt::format("收拾 {} 没删干净", path.string()));
  return e;
}

}  // namespace varo
