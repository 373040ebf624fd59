#include "cli/convert/cloud_ledger.h"

#include <fmt/format.h>

#include <nlohmann/json.hpp>

#include "cli/convert/conversion_task.h"
#include "cli/records/result_record.h"
#include "cli/records/run_events.h"
#include "core/error/error.h"
#include "core/tasks/task_ledger.h"

namespace varo::cli::convert {
namespace fs = std::filesystem;

namespace {

bool same_path(const fs::path& a, const fs::path& b) {
  return std::equal(a.begin(), a.end(), b.begin(), b.end());
}

std::string failure_text(const std::exception& e) {
  if (const auto* v = dynamic_cast<const Error*>(&e)) return v->message();
  return e.what();
}

}  // namespace

std::vector<std::string> ledger_quarantine_lines(const std::vector<fs::path>& files) {
  std::vector<std::string> out;
  for (const auto& f : files)
    out.push_back(
        fmt::format("⚠️  库的云端任务有一条待记账读不懂，已挪到一边没有并进账（{}）：那一份之后凭任务 id "
                    "取回时可能会再进一份",
                    f.string()));
  return out;
}

void emit_already_imported_result(RunEvents& ev, const std::string& input, const fs::path& earlier,
                                  const ConversionOutcome& outcome) {
  nlohmann::json record = convert_result_record(input, earlier, outcome, false, {});
  record["status"] = "already_imported";
  ev.emit_result(record);
}

std::string already_imported_line(const fs::path& earlier) {
  return "  这一份已经取回进库了，没有再存一份 → " + earlier.string();
}

std::optional<fs::path> cloud_task_landing_check(const fs::path& root, const std::string& task_id,
                                                 const fs::path& planned, uint64_t now,
                                                 const WarnLine& warn) {
  const std::string pending_text =
      "⚠️  库的云端任务账记不进去（{}），这份先记成待记账，账能读了再补记";
  auto pending = [&] {
    CloudTaskEntry e;
    e.task_id = task_id;
    const fs::path rel = planned.lexically_relative(root);
    e.doc = (!rel.empty() && *rel.begin() != "..") ? rel.generic_string() : planned.string();
    e.at = now;
    try {
      cloud_tasks_pending_write(root, e);
    } catch (const std::exception& x) {
      warn(fmt::format(fmt::runtime(pending_text), failure_text(x)));
    }
  };
  std::optional<CloudTaskStore> store;
  try {
    // No waiting: a task that cannot get the lock leaves a pending entry.
    store.emplace(cloud_tasks_open_wait(root, 0));
  } catch (const Error& e) {
    if (e.find<CloudLedgerBusy>())
      warn("⚠️  库的云端任务账一直被别的 varo 占着，这份先存下、稍后补记");
    else
      warn(fmt::format(fmt::runtime(pending_text), e.message()));
    pending();
    return std::nullopt;
  } catch (const std::exception& e) {
    warn(fmt::format(fmt::runtime(pending_text), e.what()));
    pending();
    return std::nullopt;
  }
  for (const auto& line : ledger_quarantine_lines(store->quarantined)) warn(line);
  try {
    if (auto earlier = cloud_tasks_find(*store, task_id)) {
      if (!same_path(*earlier, planned)) return earlier;
    }
  } catch (const std::exception& e) {
    warn(fmt::format(
        "⚠️  库的云端任务账读不懂（{}），没能核这一份进没进过库，照常存下",
        failure_text(e)));
  }
  try {
    cloud_tasks_record(*store, task_id, planned, now);
  } catch (const std::exception& e) {
    warn(fmt::format(fmt::runtime(pending_text), failure_text(e)));
    pending();
  }
  return std::nullopt;
}

}  // namespace varo::cli::convert
