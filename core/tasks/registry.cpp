/*
 * Turns a fixed table into shared, read-only tasks and runs one of them on an input through an
 * ordered list of stages. One TaskContext travels through the stages: the input is checked, the
 * estimate stored, and the task's executor fills the output that pipeline_run returns. Executors
 * and the input check are installed at run time in process-wide storage, each behind its own
 * mutex, so a task's executor must be installed before the task runs.
 */
#include "core/tasks/registry.h"

#include <fmt/format.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <mutex>

#include "core/error/kinds.h"

namespace varo {

namespace {

std::mutex exec_mu;
// Being a function-local static, the map exists on first use, even if another module installs an
// executor during static initialization. Hold exec_mu while using the returned reference.
std::map<std::string, TaskExecutor>& executors() {
  static std::map<std::string, TaskExecutor> m;
  return m;
}

std::mutex check_mu;
std::function<void(TaskInputKind, const std::string&, uint64_t)>& input_check() {
  static std::function<void(TaskInputKind, const std::string&, uint64_t)> f;
  return f;
}

// The file must exist and be readable; a PDF must look like one.
void default_input_check(TaskInputKind kind, const std::string& path, uint64_t) {
  // Web addresses and hot-word sources may not be files, so they return before anything is opened.
  if (kind == 1 || kind == 6) return;
  std::ifstream in(path, std::ios::binary);
  if (!in) throw Error(fmt::format("读不了输入文件：{}", path));
  if (kind == 2) {
    char head[5] = {};
    in.read(head, 5);
    // gcount limits the text to the bytes really read, so an empty or very short file fails the
    // test instead of matching on padding.
    if (std::string(head, static_cast<size_t>(in.gcount())).rfind("%PDF", 0) != 0)
      throw Error::of(CoreError::of(CoreError::Variant::Pdf, fmt::format("不是 PDF 文件：{}", path)));
  }
}

struct Row {
  const char* id;
  const char* title;
  const char* description;
  TaskInputKind kind;
  const char* ext;
  bool ai;
};

// Row order is registry order, and ids must be unique or task_registry aborts. The number is the
// TaskInputKind; the last column gives the task a quota unit, without which its estimate is 0.
const Row kRows[] = {
    {"convert.pdf-cloud", "pdf-cloud", "PDF 云端高质量解析（quality 模式）", 2, "md", false},
    {"convert.pdf-local", "pdf-local", "PDF 本地解析（默认）", 2, "md", false},
    {"convert.audio", "audio", "音频 ASR 转录", 3, "md", false},
    {"convert.document", "document", "Office 文档解析（CSV/DOCX/XLSX/PPTX/...）", 5, "md", false},
    {"convert.url", "url", "URL 抓取并提取正文", 1, "md", false},
    {"convert.image", "image", "图片 OCR", 4, "md", false},
    {"convert.markdown", "markdown", "Markdown 读取（lint 由后处理 stage 接管）", 0, "md", false},
    {"tools.download", "PDF 批量下载", "从网页或整站批量下载 PDF（免费）", 1, "bin", false},
    {"tools.hotwords", "热词提取", "提取领域热词（消耗 AI 点数）", 6, "json", true},
    {"tools.improve", "AI 文本优化", "AI 优化（错别字 / 字幕转稿 / 会议纪要，消耗 AI 点数）", 0, "md", true},
    {"tools.lint", "Markdown 排版优化", "按中文排版规则美化 Markdown（免费）", 0, "md", false},
    {"tools.md2docx", "Markdown 转 Word DOCX", "把 Markdown 打包为 Word 兼容的 DOCX（免费）", 0, "docx",
     false},
    {"tools.md2epub", "Markdown 转 EPUB", "把 Markdown 打包为标准 EPUB 电子书（免费）", 0, "epub", false},
    {"tools.md2html", "Markdown 转 HTML", "把 Markdown 渲染为完整 HTML 文档（免费）", 0, "html", false},
    {"tools.md2pdf", "Markdown 转 PDF", "把 Markdown 渲染为出版级 PDF（含中文字体，免费）", 0, "pdf", false},
    {"tools.md2wechat", "Markdown 转微信公众号 HTML",
     "把 Markdown 渲染为微信公众号 HTML，复制粘贴到公众号编辑器保留格式（免费）", 0, "html", false},
    {"tools.screenshot", "网页截图", "网页整页截图（PNG）", 1, "png", false},
    {"tools.summarize", "AI 摘要", "AI 要点摘要（通用 / 学术论文自动判型，消耗 AI 点数）", 0, "md", true},
    {"tools.t2s", "繁体转简体", "把繁体中文 Markdown 转成简体（免费）", 0, "md", false},
    {"tools.translate", "Markdown 翻译", "把 Markdown 翻译为指定目标语言（消耗 AI 点数，按用量计费）", 0,
     "md", true},
};

}  // namespace

// Returns the first artifact of that kind, or null. The pointer refers into artifacts, so it is
// valid only while that vector is unchanged.
const Artifact* TaskOutput::find(Artifact::Kind k) const {
  for (const auto& a : artifacts)
    if (a.kind == k) return &a;
  return nullptr;
}

// Rounds up by whole characters, ignoring one or two leftover bytes: 3000 and 3002 bytes give 1,
// 3003 bytes give 2, and 2 bytes give 0.
uint64_t ai_gen_chars_estimate(uint64_t bytes) {
  uint64_t chars = bytes / 3;
  return bytes / 3000 + (chars % 1000 != 0 ? 1 : 0);
}

uint64_t Task::quota_estimate(uint64_t input_bytes) const {
  return quota_unit ? ai_gen_chars_estimate(input_bytes) : 0;
}

TaskOutput Task::execute(TaskContext& ctx) const {
  TaskExecutor exec;
  {
    // The executor is copied under the lock and called after it is released. A long task therefore
    // does not block others, and an executor may itself call task_set_executor without deadlock.
    std::lock_guard lk(exec_mu);
    auto it = executors().find(id);
    if (it != executors().end()) exec = it->second;
  }
  if (!exec) throw Error(fmt::format("这个版本还不能运行任务 {}", id));
  return exec(*this, ctx);
}

// A later call for the same id replaces the earlier executor. An empty function makes execute
// throw as if none were installed.
void task_set_executor(const std::string& id, TaskExecutor executor) {
  std::lock_guard lk(exec_mu);
  executors()[id] = std::move(executor);
}

std::vector<std::shared_ptr<const Task>> task_registry(int option) {
  std::vector<std::shared_ptr<const Task>> out;
  for (const auto& row : kRows) {
    bool cloud = std::string_view(row.id) == "convert.pdf-cloud";
    if (cloud && option == 0) continue;
    // A repeated id would make find_task return only the first task, so a duplicate row stops the
    // process at once.
    for (const auto& t : out)
      if (t->id == row.id) {
        std::fprintf(stderr, "TaskRegistry: duplicate task id %s\n", row.id);
        std::abort();
      }
    auto t = std::make_shared<Task>();
    t->id = row.id;
    t->title = row.title;
    t->description = row.description;
    t->input_kind = row.kind;
    t->output_ext = row.ext;
    if (row.ai) t->quota_unit = "ai_gen_chars";
    t->cloud_flag = cloud && option == 2;
    out.push_back(std::move(t));
  }
  return out;
}

// Built once, on first call, and then shared. Looking up convert.pdf-cloud here finds nothing,
// because option 0 drops it.
const std::vector<std::shared_ptr<const Task>>& task_registry_shared() {
  static const auto shared = task_registry(0);
  return shared;
}

std::shared_ptr<const Task> find_task(const std::vector<std::shared_ptr<const Task>>& tasks,
                                      const std::string& id) {
  for (const auto& t : tasks)
    if (t->id == id) return t;
  return nullptr;
}

// Each name that converter_for returns gives the id of a table row this way, so the result can go
// to find_task.
std::string converter_stage_id(const std::string& converter) { return "convert." + converter; }

// Passing an empty function brings back default_input_check.
void task_set_input_check(std::function<void(TaskInputKind, const std::string&, uint64_t)> check) {
  std::lock_guard lk(check_mu);
  input_check() = std::move(check);
}

// Stages using pass leave the context untouched. The others need ctx.task to be set, since they
// dereference it without a check.
std::vector<PipelineStage> pipeline_default_stages() {
  auto pass = [](TaskContext&) { return StageOutcome::Continue; };
  return {
      {"detect_type", pass},
      {"validate_input",
       [](TaskContext& ctx) {
         std::function<void(TaskInputKind, const std::string&, uint64_t)> check;
         {
           // Only the copy is made under the lock, so a slow check does not hold up other runs.
           std::lock_guard lk(check_mu);
           check = input_check();
         }
         (check ? check : default_input_check)(ctx.task->input_kind, ctx.input, ctx.input_size);
         return StageOutcome::Continue;
       }},
      {"estimate_quota",
       [](TaskContext& ctx) {
         ctx.estimate = ctx.task->quota_estimate(ctx.input_size);
         return StageOutcome::Continue;
       }},
      {"confirmation_dialog", pass},
      {"resolve_creds", pass},
      {"prepare_temp_path", pass},
      {"execute_task",
       [](TaskContext& ctx) {
         ctx.output = ctx.task->execute(ctx);
         return StageOutcome::Continue;
       }},
      {"atomic_rename", pass},
      {"record_history", pass},
  };
}

const PipelineStage* find_stage(const std::vector<PipelineStage>& stages, const std::string& name) {
  for (const auto& s : stages)
    if (s.name == name) return &s;
  return nullptr;
}

TaskOutput pipeline_run(const std::vector<PipelineStage>& stages, TaskContext& ctx) {
  // Clears what an earlier run left, so a reused context cannot return an old result when
  // execute_task is skipped.
  ctx.estimate.reset();
  ctx.output.reset();
  for (const auto& stage : stages)
    if (stage.run(ctx) == StageOutcome::SkipRest) break;
  // SkipRest is an error only if no output exists yet; a stage that fills ctx.output may end the
  // run early. Exceptions from a stage pass straight through to the caller.
  if (!ctx.output)
    throw Error(fmt::format(
        "内置 pipeline 没有产出结果（task={}）。可能是 `ExecuteTaskStage` 没运行，或上游 SkipRest "
        "提早跳过",
        ctx.task ? ctx.task->id : ""));
  // The result is moved out, so ctx.output still has a value afterwards but its contents should
  // not be relied on.
  return std::move(*ctx.output);
}

std::optional<std::string> converter_for(InputKind kind) {
  int k = static_cast<int>(kind.code);
  if (k == 0) return "pdf-local";
  if (k == 2) return "audio";
  if (k == 1) return "url";
  if (k == 11) return "markdown";
  // Codes 11 and 42 lie inside the 3 to 47 range below, so they must be tested first or they would
  // come out as "document".
  if (k == 48 || k == 42) return "image";
  if (k >= 3 && k <= 47) return "document";
  return std::nullopt;
}

ConvertEstimate audio_estimate(std::optional<uint64_t> duration_ms) {
  ConvertEstimate e{false, 0, "分钟", 1};
  if (!duration_ms) return e;
  e.known = true;
  // Rounds up to whole minutes, with a minimum of one: 0 ms gives 1, 60000 gives 1 and 60001 gives
  // 2.
  e.amount = static_cast<double>(std::max<uint64_t>(1, (*duration_ms + 59'999) / 60'000));
  return e;
}

// Names are not validated, so an unknown one also gets 8.
uint32_t converter_fixed_number(const std::string& name) {
  if (name == "pdf-local" || name == "image") return 4;
  if (name == "audio") return 2;
  return 8;
}

}  // namespace varo
