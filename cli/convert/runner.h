// The convert batch runner: inputs sorted into groups by stage, each group
// resumed from the batch ledger and run on its lane, results folded.
#pragma once

#include <atomic>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "cli/convert/input_kind.h"
#include "cli/convert/retry.h"
#include "cli/grammar/cli.h"
#include "core/run/placement.h"

namespace platform {
class Clock;
}

namespace varo::cli {
class RunEvents;
}

namespace varo::cli::convert {

struct PreparedInput {
  std::string text;  // as the user wrote it
  std::filesystem::path path;
  InputKind kind;
  std::string stage;  // "convert.document" …
  uint64_t size = 0;
};

struct RunnerRequest {
  std::vector<PreparedInput> unbilled;
  std::vector<PreparedInput> billed;
  const Cli* cli = nullptr;
  Placement* placement = nullptr;              // shared by the run
  std::vector<std::filesystem::path> outputs;  // filled by the runner
  RunEvents* events = nullptr;
  platform::Clock* clock = nullptr;  // waits between attempts
  uint64_t cpu = 0;                  // 0 = ask the system
};

// Converts every input; throws varo::Error for the run's failure.
void convert_runner(RunnerRequest& req);

// The parameter signature of a group (a ledger record applies only under it).
std::string run_params_signature(const Cli& cli, const std::string& kind);

}  // namespace varo::cli::convert
