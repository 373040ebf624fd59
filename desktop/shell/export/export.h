// Exports of a document (PDF, DOCX, EPUB, HTML, WeChat article, ZIP, the
// original as HTML) and of a topic, each one `varo` run: the command lines,
// the map of exports in flight with their run numbers, the settle step that
// drops stale answers, and the notice the outcome is told with.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "desktop/cli/run.h"

namespace varo_desktop::shell {

enum class ExportFormat : uint8_t { Pdf, Docx, Epub, Html, Wechat, Zip, Original };

// `tools <word> <path> [--style=..] --json` (the original: `md2html --original`).
std::vector<std::string> export_tool_args(ExportFormat f, const std::string& path,
                                          const std::optional<std::string>& style);
// `library export-topic <topic> --to <word> [--style=..] --json`.
std::vector<std::string> export_topic_args(ExportFormat f, const std::string& topic,
                                           const std::optional<std::string>& style);
// Whether the format takes a style.
bool export_takes_style(ExportFormat f);

struct ExportOutcome {
  enum class Kind : uint8_t { Done, Failed, FolderFailed };
  Kind kind = Kind::Done;
  std::string message;                // Failed, FolderFailed
  std::filesystem::path output;       // Done
  std::vector<std::string> warnings;  // Done
};

// The outcome an answer of `tools --json` or `export-topic --json` tells:
// its output, or the input's own error; throws records::ReadError when it
// holds neither.
ExportOutcome export_done_read(const std::string& json_text);
// A failed run as the user is told it: a missing or unwritable output
// folder is its own outcome, which leads to the settings.
ExportOutcome export_failure_outcome(const cli::RunError& e);

struct ExportEntry {
  std::optional<ExportOutcome> outcome;  // none while running
  uint64_t run_id = 0;
  cli::CancelHandle cancel;  // none once the outcome is stored
};
struct ExportMap {
  std::vector<std::pair<std::string, ExportEntry>> entries;  // by target path
  uint64_t run_counter = 0;
  ExportEntry* find(const std::string& target);
};

// Records a running export of the target; none (nothing started) while the
// map already holds one for it.
std::optional<uint64_t> export_begin(ExportMap& m, const std::string& target, cli::CancelHandle cancel);
// Settles an answer: stored, and handed back, only when the entry is still
// the running one of that run id. `diag` hears a failure of a live entry.
std::optional<ExportOutcome> export_settle(ExportMap& m, const std::string& target, uint64_t run_id,
                                           const cli::Result<ExportOutcome>& answer,
                                           const std::function<void(const std::string&)>& diag);
// The entry leaves the map once its outcome has been shown.
void export_forget(ExportMap& m, const std::string& target);

struct ExportNotice {
  std::string text;
  std::optional<std::string> action;  // "在资源管理器中显示" or "去设置"
};
// "已导出到 下载：a.pdf" (the Downloads and Desktop folders by their names).
ExportNotice export_notice(const ExportOutcome& o, const std::filesystem::path& home);

// Runs the export on the calling thread (a background one).
cli::Result<ExportOutcome> export_run(const std::vector<std::string>& args, const cli::CancelHandle& token,
                                      const std::optional<std::filesystem::path>& program = std::nullopt);

}  // namespace varo_desktop::shell
