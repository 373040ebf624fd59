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
#include "desktop/shell/doc_actions/doc_actions.h"
#include "desktop/shell/settings/prefs_lists.h"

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
  enum class Kind : uint8_t { Done, Failed, FolderFailed, Skipped };
  Kind kind = Kind::Done;
  std::string message;           // Failed, FolderFailed, Skipped
  std::filesystem::path output;  // Done
};

// One export run: its command line and what its answer must speak about
// (the exported path, the stem the product is named after, the format).
struct ExportJob {
  std::vector<std::string> args;
  std::filesystem::path exported;
  std::optional<std::string> prefix;  // none: any product name (a topic)
  ExportFormat format = ExportFormat::Pdf;
};
// A document's export (format 6 is its stored original as HTML).
ExportJob doc_export_job(ExportFormat f, const std::string& path, const std::optional<std::string>& style);
// A topic's export, the whole topic in one file.
ExportJob topic_export_job(ExportFormat f, const std::string& topic, const std::optional<std::string>& style);

// The outcome an export's answer line tells, once it has been checked to
// speak about this export (records::export_answer_check): the product, the
// input's own error, or a stored page that is not there; throws
// records::ReadError for an answer that does not fit.
ExportOutcome export_done_read(const std::string& json_text, const ExportJob& job);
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

// The export styles among the writing preferences (`prefs list --json`):
// the entries of the export kinds, the built-in ones first and the user's
// own in a group of their own; throws records::ReadError on a wrong shape.
std::vector<doc_actions::ExportStyle> export_styles_read(const std::string& prefs_list_answer);
// The same, of a list already read (the settings page reads it too).
std::vector<doc_actions::ExportStyle> export_styles_of(const std::vector<settings::PrefRow>& rows);

// Runs the export on the calling thread (a background one); an answer that
// does not fit the job is a Shape error.
cli::Result<ExportOutcome> export_run(const ExportJob& job, const cli::CancelHandle& token,
                                      const std::optional<std::filesystem::path>& program = std::nullopt);

}  // namespace varo_desktop::shell
