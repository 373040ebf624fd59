// The library's record of cloud tasks, consulted before a cloud transcript
// lands: a transcript fetched once does not land twice. Every trouble with
// the record is a warning; the transcript is then written and the task left
// as a pending entry for the record's next holder.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace varo::cli {
class RunEvents;
}

namespace varo::cli::convert {

struct ConversionOutcome;

using WarnLine = std::function<void(const std::string& line)>;

// The library's earlier document of `task_id` when it lies elsewhere than
// `planned` (write nothing then); else none, with the task recorded for
// `planned` (or left pending). Never throws for the record's troubles.
std::optional<std::filesystem::path> cloud_task_landing_check(const std::filesystem::path& library_root,
                                                              const std::string& task_id,
                                                              const std::filesystem::path& planned,
                                                              uint64_t now, const WarnLine& warn);

// One warning line per pending file the record could not read.
std::vector<std::string> ledger_quarantine_lines(const std::vector<std::filesystem::path>& files);

// The input's result line for a transcript already in the library: the
// usual record with "status": "already_imported".
void emit_already_imported_result(RunEvents& ev, const std::string& input,
                                  const std::filesystem::path& earlier, const ConversionOutcome& outcome);

// The line of a transcript that is in the library already.
std::string already_imported_line(const std::filesystem::path& earlier);

}  // namespace varo::cli::convert
