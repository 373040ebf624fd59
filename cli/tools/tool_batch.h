// Folder runs of `tools inspect` and `tools compress`: selects the files,
// asks, runs the tool once per file as a child `varo`, several at a time
// under a byte budget, and sums up.
#pragma once

#include <cstdint>
#include <filesystem>
#include <iosfwd>
#include <optional>
#include <string>
#include <vector>

#include "cli/dispatch/dispatch.h"

namespace varo::cli {

struct BatchFile {
  std::filesystem::path path;
  std::uint64_t size = 0;
};

struct BatchOptions {
  std::vector<std::string> kinds;
  std::string min_size;
  bool recursive = false;
  std::optional<std::uint64_t> max_depth;
  bool strict = false;
  std::uint64_t workers = 0;  // 0: one per processor
  std::optional<std::string> report;
  bool yes = false;
  bool force = false;                  // compress only
  std::optional<std::string> quality;  // compress only
};

// Only "pdf" and "image" (any case); none given means both. Others are
// warned about and dropped.
std::vector<std::string> batch_kinds(const std::vector<std::string>& names, const std::string& label,
                                     std::ostream& err);

struct BatchScan {
  std::vector<BatchFile> files;  // the valid entries, largest first
  std::size_t invalid = 0;
};
// Throws varo::Error for a bad kind, size or unreadable folder.
BatchScan batch_scan(const std::filesystem::path& root, const std::vector<std::string>& kinds,
                     const BatchOptions& options);

// Throws varo::Error when files failed or the report cannot be written.
int run_tool_batch(const std::vector<BatchFile>& files, const std::string& label, const BatchOptions& options,
                   const DispatchEnv& env);

// The folder mode shared by the two tools, from their parsed options.
int tools_folder_run(Cli& cli, const DispatchEnv& env, const std::string& label,
                     const std::filesystem::path& folder);

}  // namespace varo::cli
