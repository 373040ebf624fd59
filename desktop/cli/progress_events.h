// Typed readers of the progress lines of two long runs: the Zotero
// migration (`import zotero`) and the library's move (`library move-to`).
// Each drain takes at most 1024 waiting lines, so a flood of output never
// holds up the run's deadline and cancel checks.
#pragma once

#include <nlohmann/json_fwd.hpp>

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "desktop/cli/live.h"
#include "desktop/records/answers.h"

namespace varo_desktop::cli {

struct ZoteroProgress {
  records::ImportStage stage = records::ImportStage::Items;
  uint64_t done = 0, total = 0;
};
struct MoveStep {
  records::MovePhase phase = records::MovePhase::Copy;
  uint64_t done = 0, total = 0;
};
// A "progress" line of each run; throws records::ReadError.
ZoteroProgress zotero_progress_from_line(const nlohmann::json& line);
MoveStep move_step_from_line(const nlohmann::json& line);

// What a run's drains keep: the results and the error reason, the latest
// progress, and a line for standard error for each progress line that
// could not be read (the run goes on).
template <class T>
struct ProgressEvents {
  Collection collection;
  std::optional<T> latest;
  uint64_t progress_lines = 0;
  std::function<void(const std::string&)> err;
};

inline constexpr size_t kDrainLimit = 1024;
inline constexpr const char* kZoteroBadProgress = "从 Zotero 搬家：进度行读不懂：";
inline constexpr const char* kMoveBadProgress = "搬库：进度行读不懂：";

std::optional<RunError> drain_zotero_events(ProgressEvents<ZoteroProgress>& state, LineChannel& lines);
std::optional<RunError> drain_move_events(ProgressEvents<MoveStep>& state, LineChannel& lines);

// A whole run of `library move-to` with its progress lines read.
Result<std::vector<std::string>> move_run(const std::filesystem::path& program,
                                          const std::vector<std::string>& args, uint64_t limit_secs,
                                          const CancelHandle& token, ProgressEvents<MoveStep>& state);

}  // namespace varo_desktop::cli
