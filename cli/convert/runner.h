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
#include "cli/convert/placement.h"
#include "cli/convert/retry.h"
#include "cli/grammar/cli.h"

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
  Placement* placement = nullptr;
  std::vector<std::filesystem::path> outputs;  // filled by the runner
  RunEvents* events = nullptr;
  RetryServices services;
  uint64_t cpu = 0;  // 0 = ask the system
};

// Converts every input; throws varo::Error for the run's failure.
void convert_runner(RunnerRequest& req);

// The parameter signature of a group (a ledger record applies only under it).
std::string run_params_signature(const Cli& cli, const std::string& kind);

// Rewrites links "images/<file>" of the named files to "images/<folder>/<file>"
// where the link is not part of a longer name.
std::string image_links_to_doc_folder(const std::string& text, const std::string& folder,
                                      const std::vector<std::string>& names);
// Replaces whole image link targets.
std::string image_links_rename(const std::string& text,
                               const std::vector<std::pair<std::string, std::string>>& renames);

// The "-p…" name suffix of a page selection ("1-5,10" -> "-p1-5_10").
std::string pages_suffix(const std::optional<std::string>& pages);

}  // namespace varo::cli::convert
