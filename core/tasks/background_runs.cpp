/*
 * Answers questions about background runs from the files in a runs folder, keeping no state in
 * memory, so each call looks at the disk afresh. The run id ties the files together: the lock and
 * exit record under it tell whether the run began, and file names supply the ids to count.
 * Creating the files throws on failure, while an unreadable log just gives an empty tail.
 */
#include "core/tasks/background_runs.h"

#include <fmt/format.h>

#include <set>
#include <vector>

#include "core/error/kinds.h"
#include "core/fs/safe_files.h"
#include "core/library/text.h"
#include "core/tasks/job_ids.h"
#include "core/tasks/job_record.h"
#include "libs/platform/files.h"
#include "libs/platform/process.h"

namespace varo {
namespace fs = std::filesystem;

std::string TooManyRuns::message() const {
  return fmt::format("已有 {} 个后台运行在跑，等其中一个跑完再起（没有起新的、没扣额度）", limit);
}

void run_files_create(const fs::path& runs, const std::string& run_id) {
  std::error_code ec;
  fs::create_directories(runs, ec);
  if (ec) throw io_error(ec).wrap(fmt::format("\n建不了 {}", runs.string()));
  for (const char* ext : {".log", ".ndjson"}) {
    fs::path p = runs / (run_id + ext);
    try {
      // Fails when the name already exists, so a reused id raises an error instead of emptying
      // another run's output.
      platform::write_create_new(p, "", 0600);
    } catch (const std::system_error& e) {
      throw io_error(e).wrap(fmt::format("\n建不了 {}", p.string()));
    }
  }
}

bool pid_is_own_program(int pid) {
  if (!platform::process_alive(pid)) return false;
  auto image = platform::process_image_path(pid);
  // A pid can be reused by an unrelated program, so being alive is not enough. stem() drops an
  // extension, so varo.exe matches too.
  return image && fs::path(*image).stem() == "varo";
}

bool run_started(const fs::path& runs, const std::string& run_id) {
  return run_lock_held(runs, run_id) || run_exit_code_read(runs, run_id).has_value();
}

uint64_t background_runs_running(const fs::path& runs) {
  // A set, because a run with both a lock and an output file must count once.
  std::set<std::string> ids;
  for (const auto& entry : dir_entry_paths(runs)) {
    std::string name = entry.filename().string();
    for (std::string_view ext : {".lock", ".ndjson"}) {
      if (name.size() > ext.size() && name.compare(name.size() - ext.size(), ext.size(), ext) == 0) {
        std::string id = name.substr(0, name.size() - ext.size());
        if (run_id_is_valid(id)) ids.insert(id);
      }
    }
  }
  uint64_t n = 0;
  for (const auto& id : ids)
    if (run_alive(runs, id)) ++n;
  return n;
}

std::string run_log_tail(const fs::path& log) {
  std::string text;
  try {
    text = library::utf8_lossy(platform::read_file(log));
  } catch (const std::exception&) {
    return {};
  }
  std::vector<std::string> lines;
  size_t start = 0;
  while (start < text.size()) {
    size_t end = text.find('\n', start);
    if (end == std::string::npos) end = text.size();
    std::string line = text.substr(start, end - start);
    if (!line.empty() && line.back() == '\r') line.pop_back();
    lines.push_back(std::move(line));
    // A final line end puts start at the text's size, so no empty last line is added.
    start = end + 1;
  }
  if (lines.empty()) return {};
  // With 12 lines from is 4, so the fifth to twelfth are kept.
  size_t from = lines.size() > 8 ? lines.size() - 8 : 0;
  std::string out = "：\n";
  for (size_t i = from; i < lines.size(); ++i) {
    if (i > from) out += '\n';
    out += lines[i];
  }
  return out;
}

}  // namespace varo
