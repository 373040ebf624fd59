/*
 * Builds the argument list of an export run, runs it, and turns the answer or the failure into an
 * outcome and then into the text shown to the user. A job from doc_export_job or topic_export_job
 * goes to export_run, which reads the answer through export_done_read, while run errors become
 * outcomes in export_failure_outcome. Bookkeeping lives in the caller's ExportMap: export_begin
 * hands out a run id, export_settle needs that id back, and export_forget must clear the entry
 * before the same target can be exported again.
 */
#include "desktop/shell/export/export.h"

#include "desktop/cli/live.h"
#include "desktop/cli/run_error.h"
#include "desktop/feeder/feeder.h"
#include "desktop/records/export_check.h"
#include "desktop/records/records.h"
#include "desktop/shell/settings/prefs_lists.h"

namespace fs = std::filesystem;

namespace varo_desktop::shell {

namespace {

// Html and Original both land on the default; export_tool_args tells them apart with `--original`.
const char* tool_word(ExportFormat f) {
  switch (f) {
    case ExportFormat::Pdf:
      return "md2pdf";
    case ExportFormat::Docx:
      return "md2docx";
    case ExportFormat::Epub:
      return "md2epub";
    case ExportFormat::Zip:
      return "md2zip";
    case ExportFormat::Wechat:
      return "md2wechat";
    default:
      return "md2html";
  }
}

// Wechat and Original have no topic form of their own and fall back to html.
const char* topic_word(ExportFormat f) {
  switch (f) {
    case ExportFormat::Pdf:
      return "pdf";
    case ExportFormat::Docx:
      return "docx";
    case ExportFormat::Epub:
      return "epub";
    case ExportFormat::Zip:
      return "zip";
    default:
      return "html";
  }
}

}  // namespace

bool export_takes_style(ExportFormat f) {
  return f == ExportFormat::Pdf || f == ExportFormat::Epub || f == ExportFormat::Html ||
         f == ExportFormat::Wechat;
}

std::vector<std::string> export_tool_args(ExportFormat f, const std::string& path,
                                          const std::optional<std::string>& style) {
  std::vector<std::string> a{"tools", tool_word(f), path};
  // The flag goes in before `--json`, which stays the last argument; the tests count on that when
  // they insert more options.
  if (f == ExportFormat::Original) a.push_back("--original");
  if (style && export_takes_style(f)) a.push_back("--style=" + *style);
  a.push_back("--json");
  return a;
}

std::vector<std::string> export_topic_args(ExportFormat f, const std::string& topic,
                                           const std::optional<std::string>& style) {
  std::vector<std::string> a{"library", "export-topic", topic, "--to", topic_word(f)};
  // Asks about the format, not the topic word: Wechat runs as html here and still keeps its style.
  if (style && export_takes_style(f)) a.push_back("--style=" + *style);
  a.push_back("--json");
  return a;
}

ExportJob doc_export_job(ExportFormat f, const std::string& path, const std::optional<std::string>& style) {
  return {export_tool_args(f, path, style), fs::path(path), records::export_stem_prefix(fs::path(path)), f};
}

ExportJob topic_export_job(ExportFormat f, const std::string& topic,
                           const std::optional<std::string>& style) {
  return {export_topic_args(f, topic, style), fs::path(topic), std::nullopt, f};
}

ExportOutcome export_done_read(const std::string& json_text, const ExportJob& job) {
  // The format crosses over as its number, so the order of the ExportFormat enumerators is part of
  // the contract with the records check: Pdf is 0, Original is 6.
  auto checked =
      records::export_answer_check(json_text, job.exported, job.prefix, static_cast<uint8_t>(job.format));
  ExportOutcome o;
  switch (checked.kind) {
    case records::ExportOutcome::Kind::Written:
      // The kind is left alone because a fresh outcome already says Done.
      o.output = checked.output;
      break;
    case records::ExportOutcome::Kind::Failed:
      o.kind = ExportOutcome::Kind::Failed;
      o.message = checked.text;
      break;
    case records::ExportOutcome::Kind::Skipped:
      o.kind = ExportOutcome::Kind::Skipped;
      o.message = checked.text;
      break;
  }
  return o;
}

ExportOutcome export_failure_outcome(const cli::RunError& e) {
  ExportOutcome o;
  auto code = cli::run_error_code(e);
  // Only these two codes lead the user to the settings; any other code is a plain failure.
  o.kind = code == "out_dir_not_writable" || code == "out_dir_missing" ? ExportOutcome::Kind::FolderFailed
                                                                       : ExportOutcome::Kind::Failed;
  o.message = cli::run_error_message(e, 0);
  return o;
}

// Scans the list because targets match by path_equal, not by string: `/d//a.md` finds `/d/a.md`.
// The pointer is good only until entries are added to or removed from the vector.
ExportEntry* ExportMap::find(const std::string& target) {
  for (auto& [path, entry] : entries)
    if (feeder::path_equal(path, target)) return &entry;
  return nullptr;
}

std::optional<uint64_t> export_begin(ExportMap& m, const std::string& target, cli::CancelHandle cancel) {
  if (m.find(target)) return std::nullopt;
  ExportEntry e;
  // Counted up before use, so the first id is 1, and export_forget does not turn the counter back.
  // A late answer of a forgotten run therefore cannot match a newer entry for the same target.
  e.run_id = ++m.run_counter;
  e.cancel = std::move(cancel);
  m.entries.emplace_back(target, std::move(e));
  return m.run_counter;
}

std::optional<ExportOutcome> export_settle(ExportMap& m, const std::string& target, uint64_t run_id,
                                           const cli::Result<ExportOutcome>& answer,
                                           const std::function<void(const std::string&)>& diag) {
  ExportEntry* e = m.find(target);
  std::optional<ExportOutcome> outcome;
  if (answer.ok()) {
    outcome = answer.value();
  } else {
    // A failure whose entry has left the map is not reported.
    if (e && diag) diag("导出没成：" + cli::run_error_detail(answer.error()));
    outcome = export_failure_outcome(answer.error());
  }
  if (!e || e->run_id != run_id || e->outcome) return std::nullopt;
  // The token must be cancelled before the handle is dropped, as the handle is empty afterwards.
  if (e->cancel) e->cancel->cancel();
  e->cancel.reset();
  e->outcome = outcome;
  return outcome;
}

void export_forget(ExportMap& m, const std::string& target) {
  std::erase_if(m.entries, [&](const auto& kv) { return feeder::path_equal(kv.first, target); });
}

ExportNotice export_notice(const ExportOutcome& o, const fs::path& home) {
  switch (o.kind) {
    case ExportOutcome::Kind::Failed:
      return {"没导出成：" + o.message, std::nullopt};
    case ExportOutcome::Kind::FolderFailed:
      return {o.message, std::string("去设置")};
    case ExportOutcome::Kind::Skipped:
      return {o.message, std::nullopt};
    case ExportOutcome::Kind::Done:
      break;
  }
  fs::path dir = o.output.parent_path();
  std::string where = dir.string();
  // Only the direct parent counts: with home `/h`, `/h/Downloads/a.pdf` is told as 下载, but
  // `/h/Downloads/x/a.pdf` shows its full folder.
  if (feeder::path_equal(dir.string(), (home / "Downloads").string()))
    where = "下载";
  else if (feeder::path_equal(dir.string(), (home / "Desktop").string()))
    where = "桌面";
  return {"已导出到 " + where + "：" + o.output.filename().string(), std::string("在资源管理器中显示")};
}

std::vector<doc_actions::ExportStyle> export_styles_read(const std::string& prefs_list_answer) {
  return export_styles_of(settings::prefs_list_read(prefs_list_answer));
}

std::vector<doc_actions::ExportStyle> export_styles_of(const std::vector<settings::PrefRow>& rows) {
  std::vector<doc_actions::ExportStyle> out;
  for (const auto& row : rows) {
    std::string kind = row.kind->kind;
    auto code = doc_actions::export_code(kind);
    if (!code || !doc_actions::export_styled(*code)) continue;  // not an export kind
    out.push_back({row.name.empty() ? row.slug : row.name, row.slug, kind, row.mine});
  }
  return out;
}

// Blocks until the run ends. Without a given program it looks for the installed one, and finding
// none is a Missing error, not an exception.
cli::Result<ExportOutcome> export_run(const ExportJob& job, const cli::CancelHandle& token,
                                      const std::optional<fs::path>& program) {
  auto prog = program ? program : cli::cli_locate();
  if (!prog) return cli::RunError::simple(cli::RunError::Kind::Missing);
  auto r = cli::cli_answer_run(*prog, job.args, 600, token);
  if (!r.ok()) return r.error().error;
  // The check throws on an answer that does not fit; catching it here gives callers one error
  // path, the Result.
  try {
    return export_done_read(r.value().json, job);
  } catch (const std::exception& e) {
    return cli::RunError::shape(e.what());
  }
}

}  // namespace varo_desktop::shell
