// The tasks `varo` can run on one input (converters and Markdown tools), in
// a fixed registry, and the standard pipeline of nine stages that runs one.
#pragma once

#include <any>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/input/input_kind.h"

namespace varo {

// What a task takes: 0 Markdown, 1 web address, 2 PDF, 3 audio or video,
// 4 image, 5 office document, 6 hot-word source.
using TaskInputKind = uint8_t;

struct Artifact {
  enum class Kind : uint8_t { Converted, Text, File, Json };
  Kind kind = Kind::Converted;
  std::any value;  // the converter's result, a text, a written path, or compact JSON text
};
struct TaskOutput {
  std::vector<Artifact> artifacts;
  std::vector<std::string> notes;
  const Artifact* find(Artifact::Kind k) const;
};

struct Task;
struct TaskContext {
  std::shared_ptr<const Task> task;
  std::string input;  // a path or a web address
  uint64_t input_size = 0;
  std::map<std::string, std::string> options;
  std::optional<uint64_t> estimate;
  std::optional<TaskOutput> output;
};

struct Task {
  std::string id;
  std::string title;
  std::string description;
  TaskInputKind input_kind = 0;
  std::string output_ext = "md";
  std::optional<std::string> quota_unit;
  // convert.pdf-cloud only: the registry option's flag and a text.
  bool cloud_flag = false;
  std::string cloud_text;

  uint64_t quota_estimate(uint64_t input_bytes) const;
  // Runs the task's tool or converter (installed with task_set_executor).
  TaskOutput execute(TaskContext& ctx) const;
};

// The executors of the tasks, installed by the modules that implement them.
using TaskExecutor = std::function<TaskOutput(const Task&, TaskContext&)>;
void task_set_executor(const std::string& id, TaskExecutor executor);

// The tasks in registry order: option 0 leaves convert.pdf-cloud out; 1 and
// 2 put it first, 2 also sets its flag.
std::vector<std::shared_ptr<const Task>> task_registry(int option);
// The process-wide registry built with option 0.
const std::vector<std::shared_ptr<const Task>>& task_registry_shared();
std::shared_ptr<const Task> find_task(const std::vector<std::shared_ptr<const Task>>& tasks,
                                      const std::string& id);
// "convert." followed by the converter's name.
std::string converter_stage_id(const std::string& converter);

// The AI tasks' estimate: one unit per started 1000 characters (3 bytes a
// character).
uint64_t ai_gen_chars_estimate(uint64_t bytes);

// ---- pipeline ----
enum class StageOutcome : uint8_t { Continue, SkipRest };
struct PipelineStage {
  std::string name;
  std::function<StageOutcome(TaskContext&)> run;  // throws Error on failure
};
std::vector<PipelineStage> pipeline_default_stages();
const PipelineStage* find_stage(const std::vector<PipelineStage>& stages, const std::string& name);
// Runs the stages in order; the context's output is the result.
TaskOutput pipeline_run(const std::vector<PipelineStage>& stages, TaskContext& ctx);

// The input check of validate_input (kinds 1 and 6 pass without touching the
// file system). Replaceable by the module that knows the formats.
void task_set_input_check(std::function<void(TaskInputKind, const std::string&, uint64_t)> check);

// ---- converters ----
// Which converter takes a detected kind: "pdf-local", "audio", "url",
// "markdown", "image", "document", or none.
std::optional<std::string> converter_for(InputKind kind);
struct ConvertEstimate {
  bool known = true;
  double amount = 0;
  std::string unit;
  uint8_t unit_kind = 3;
};
// The audio estimate from a duration in milliseconds (none: unknown).
ConvertEstimate audio_estimate(std::optional<uint64_t> duration_ms);
// The converter's fixed number (pdf-local and image 4, audio 2, others 8).
uint32_t converter_fixed_number(const std::string& name);

}  // namespace varo
