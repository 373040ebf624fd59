#include "cli/convert/conversion_task.h"

#include <map>
#include <mutex>

#include "core/error/error.h"

namespace varo::cli::convert {

namespace {
std::mutex g_mu;
std::map<std::string, ConversionTask>& tasks() {
  static std::map<std::string, ConversionTask> t;
  return t;
}
}  // namespace

void register_conversion_task(const std::string& stage_id, ConversionTask task) {
  std::lock_guard lk(g_mu);
  if (task)
    tasks()[stage_id] = std::move(task);
  else
    tasks().erase(stage_id);
}

std::optional<ConversionTask> find_conversion_task(const std::string& stage_id) {
  std::lock_guard lk(g_mu);
  auto it = tasks().find(stage_id);
  if (it == tasks().end()) return std::nullopt;
  return it->second;
}

bool conversion_stage_known(const std::string& stage_id) {
  for (const char* known : {"convert.pdf-local", "convert.pdf-cloud", "convert.audio", "convert.document",
                            "convert.url", "convert.image", "convert.markdown"})
    if (stage_id == known) return true;
  return find_conversion_task(stage_id).has_value();
}

ConvertedDocument registered_task_run(const std::string& stage_id, const ConvertContext& ctx) {
  auto task = find_conversion_task(stage_id);
  if (!task) throw Error("这类输入的转换（" + stage_id + "）在这个版本里还不可用：" + ctx.input.string());
  return (*task)(ctx);
}

}  // namespace varo::cli::convert
