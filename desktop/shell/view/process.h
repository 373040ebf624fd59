// The processing runs of materials (版式优化 with a style, 转简体): what a
// run writes and where, the run itself through `varo tools`, the runs the
// Shell keeps per material with their generations, the batch started over
// picked materials, and the notices a settled run shows. No UI toolkit.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "desktop/shell/view/pick.h"

namespace varo_desktop::shell::view {

// 0-5 layout with a style (通用 博客 公众号 书籍 字幕转录 PDF 论文), 255 转简体.
inline constexpr uint8_t kProcessT2s = 255;

// "版式优化" or "转简体".
const char* process_op_label(uint8_t kind);
// The copy a run writes beside the body: "<stem>_lint.md",
// "<stem>_lint-<style>.md" or "<stem>_t2s.md".
std::filesystem::path process_output_path(const std::filesystem::path& body, uint8_t kind);
// "已有一份「{}」，先把它改名或移到回收站再试".
std::string output_exists_text(const std::filesystem::path& product);
// `tools lint <body> --style <s>` or `tools t2s <body>`, then
// `--keep-existing --json`: a copy that is there is never replaced.
std::vector<std::string> process_args(uint8_t kind, const std::filesystem::path& body);

// A product means done, a message failed, neither unchanged (nothing to do).
struct ProcessOutcome {
  std::optional<std::filesystem::path> product;
  std::optional<std::string> message;
};
// Runs one material through `varo` (300 s). Not started when the copy is
// already there. `program` none: the varo beside the desktop. `log` gets
// the diagnostic line of a failure.
ProcessOutcome process_job(const std::filesystem::path& body, uint8_t kind,
                           const std::optional<std::filesystem::path>& program,
                           const std::function<void(const std::string&)>& log);

// The runs the Shell keeps, one per material path; a settled run stays
// with its final state until the next run of the same material.
struct ProcessRun {
  enum class Status : uint8_t { Running, Done, Unchanged, Failed };
  Status status = Status::Running;
  uint64_t generation = 0;
  uint8_t kind = 0;
  std::optional<std::filesystem::path> product;
  std::string message;
};
class ProcessRuns {
 public:
  // A new generation, or none while that material is running already.
  std::optional<uint64_t> start(const std::filesystem::path& body, uint8_t kind);
  // The run's entry when it is still the current one for that material
  // (then settled with the outcome), else none: a late answer of an older
  // run changes nothing.
  const ProcessRun* settle(const std::filesystem::path& body, uint64_t generation, const ProcessOutcome& o);
  bool running(const std::filesystem::path& body) const;
  size_t running_count() const;
  const ProcessRun* find(const std::filesystem::path& body) const;

 private:
  std::map<std::filesystem::path, ProcessRun> runs_;
  uint64_t next_ = 0;
};

struct ProcessNotice {
  std::string text;
  bool view_action = false;  // "查看" opens the material showing the product
};
// "已按「{}」优化好" / "已转成简体", "原稿已经很规整，不用改。" /
// "这份里没有繁体字，不用转。", "{}没做成：{}".
ProcessNotice process_notice(uint8_t kind, const ProcessOutcome& o, bool shown_on_page);

// The 加工 menu over picked materials: which start, which another run holds.
struct ProcessBatchPlan {
  std::vector<DocRef> start;  // in picking order
  std::vector<DocRef> skipped;
  std::optional<std::string> notice;
  bool leave_pick = true;
};
// None when a picked row has no body or converts (nothing happens).
std::optional<ProcessBatchPlan> process_batch_plan(const PickState& s, bool tidying,
                                                   const std::function<bool(const DocRef&)>& busy);

}  // namespace varo_desktop::shell::view
