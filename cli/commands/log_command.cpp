/*
 * Packs the program's log files into one redacted zip, or shows the log folder in the desktop's
 * file manager, as the two subcommands of `log`. For an export, the sources are gathered from
 * three folders, each file is read and redacted in memory, and the zip is written once at the end,
 * so a failure before that leaves no archive. The redaction counts travel back in the result,
 * which the command prints as JSON or as text. Failures surface as thrown Error values; the
 * handlers themselves return only 0.
 */
#include "cli/commands/log_command.h"

#include <fmt/format.h>

#include <nlohmann/json.hpp>

#include <algorithm>
#include <chrono>
#include <ctime>
#include <iostream>

#include "cli/dispatch/dispatch.h"
#include "core/items/time_text.h"
#include "core/error/error.h"
#include "core/export/package.h"
#include "core/library/text.h"
#include "core/paths/paths.h"
#include "core/tasks/job_ids.h"
#include "core/text/log_redact.h"
#include "libs/platform/files.h"
#include "libs/platform/folders.h"
#include "libs/platform/run.h"

namespace varo::cli {

namespace fs = std::filesystem;
using json = nlohmann::json;

namespace {

// Log files are cut at 1 MiB by their writers; anything far larger is not a
// log this program wrote.
constexpr std::uintmax_t kLogCap = 64ull << 20;

// Appends the folder's own files, without descending into subfolders. A folder that is missing or
// can't be read adds nothing and is no error.
void add_folder(std::vector<LogSource>& out, const fs::path& dir, const std::string& group, bool logs_only) {
  std::error_code ec;
  fs::directory_iterator it(dir, ec), end;
  if (ec) return;
  std::vector<fs::path> found;
  for (; it != end; it.increment(ec)) {
    if (ec) break;
    const fs::path p = it->path();
    const std::string name = p.filename().string();
    if (name.empty() || name[0] == '.') continue;
    std::error_code fe;
    // symlink_status doesn't follow links, so a symlink is skipped even when it points at a
    // regular file.
    if (!fs::is_regular_file(fs::symlink_status(p, fe))) continue;
    // The match is anywhere in the name, so a rotated "x.log.1" is taken as well as "x.log".
    if (logs_only && name.find(".log") == std::string::npos) continue;
    found.push_back(p);
  }
  // Directory iteration has no set order; sorting keeps the order of archive entries stable
  // between runs.
  std::sort(found.begin(), found.end());
  for (auto& p : found) out.push_back({p, group});
}

std::string stamp_now() { return items::local_now_text("%Y%m%d-%H%M%S"); }

int log_export_command(Cli& cli, const DispatchEnv& env) {
  const auto& args = cli.command->args;
  const bool as_json = cli.json_anywhere || args.flag("json");
  const std::string file_name = "varo-logs-" + stamp_now() + ".zip";
  fs::path target;
  if (auto out = args.get("output")) {
    std::error_code ec;
    // An existing directory receives the stamped file name; any other path is taken as the archive
    // file itself.
    target = fs::is_directory(*out, ec) ? fs::path(*out) / file_name : fs::path(*out);
  } else {
    target = platform::home_dir() / "Downloads" / file_name;
  }
  std::string home;
  // The home path only serves the redaction, so failing to find it doesn't stop the export.
  try {
    home = library::utf8_lossy(core_user_home().string());
  } catch (const Error&) {
  }
  LogExport r = log_export_to(log_sources(), target, home);
  std::ostream& out = env.out ? *env.out : std::cout;
  if (as_json) {
    out << json{{"path", library::utf8_lossy(r.archive.string())},
                {"files", r.files},
                {"secrets", r.secrets},
                {"emails", r.emails},
                {"paths", r.paths}}
               .dump()
        << "\n";
  } else {
    out << "日志已打包（" << r.files << " 个文件）：" << library::utf8_lossy(r.archive.string()) << "\n"
        << "  隐去了 " << r.secrets << " 处密钥或令牌、" << r.emails << " 个邮箱地址、" << r.paths
        << " 段路径\n";
  }
  return 0;
}

int log_open_command(Cli& cli, const DispatchEnv& env) {
  const bool as_json = cli.json_anywhere || cli.command->args.flag("json");
  const fs::path folder = log_folder();
  std::error_code ec;
  // The folder may not exist before the first log is written; one that is already there is no
  // error.
  fs::create_directories(folder, ec);
  if (ec)
    throw Error(fmt::format("创建日志目录 {} 失败：{}", library::utf8_lossy(folder.string()), ec.message()));
  log_folder_reveal(folder, false);
  std::ostream& out = env.out ? *env.out : std::cout;
  if (as_json)
    out << json{{"path", library::utf8_lossy(folder.string())}}.dump() << "\n";
  else
    out << "已打开日志目录：" << library::utf8_lossy(folder.string()) << "\n";
  return 0;
}

}  // namespace

fs::path log_folder() { return data_root() / "logs"; }

void log_folder_reveal(const fs::path& path, bool select) {
  // The desktop's file manager, through the freedesktop opener; it cannot
  // select an entry, so a selection opens the folder that holds it.
  const fs::path target = select && path.has_parent_path() ? path.parent_path() : path;
  platform::ProgramRun r = platform::run_program({"xdg-open", target.string()}, std::chrono::seconds(30));
  // Only a failure to start throws; the opener's exit status isn't examined here.
  if (!r.started)
    throw Error(r.start_error.empty() ? "xdg-open 没能启动" : r.start_error)
        .wrap(fmt::format("资源管理器没能打开 {}", library::utf8_lossy(path.string())));
}

// Takes off at most one rotation suffix: "desktop.log.1" and "desktop.log.old" match, while
// "desktop.log.old.1" becomes "desktop.log.old" and doesn't.
bool log_file_is_desktop_log(const std::string& name) {
  std::string n = name;
  auto strip = [&](const std::string& suffix) {
    if (n.size() >= suffix.size() && n.compare(n.size() - suffix.size(), suffix.size(), suffix) == 0) {
      n.resize(n.size() - suffix.size());
      return true;
    }
    return false;
  };
  if (!strip(".1")) strip(".old");
  return n == "desktop.log";
}

// The log folder is taken whole; the other two hold other files too, so there only names with
// ".log" count.
std::vector<LogSource> log_sources() {
  std::vector<LogSource> out;
  add_folder(out, data_root() / "logs", "logs", false);
  add_folder(out, cache_dir(), "cache", true);
  add_folder(out, runs_dir(jobs_dir()), "runs", true);
  return out;
}

LogExport log_export_to(const std::vector<LogSource>& sources, const fs::path& archive,
                        const std::string& home) {
  LogExport r;
  r.archive = archive;
  std::vector<exporting::ZipEntry> entries;
  size_t name_counter = 0;
  for (const auto& s : sources) {
    std::error_code ec;
    const auto size = fs::file_size(s.path, ec);
    // A file of exactly 64 MiB still passes. Skipped files aren't counted in the result.
    if (ec || size > kLogCap) continue;
    std::string bytes;
    try {
      bytes = platform::read_file(s.path);
    } catch (const std::system_error&) {
      continue;  // a log that went away while packing
    }
    // Bytes and home path both go through utf8_lossy, so they are compared in the same form.
    LogRedaction red = log_redact(library::utf8_lossy(bytes), home);
    r.secrets += red.secrets;
    r.emails += red.emails;
    r.paths += red.paths;
    const std::string name = library::utf8_lossy(s.path.filename().string());
    // File names can give things away too, so only the fixed desktop log names go in unchanged.
    const std::string shown = log_file_is_desktop_log(name) ? name : log_redact_path(name, name_counter);
    entries.push_back({s.group + "/" + shown, std::move(red.text)});
    ++r.files;
  }
  // Checked before anything touches the disk, so an empty run creates neither folder nor archive.
  if (entries.empty()) throw Error("没有找到日志文件，什么都没打包");
  const std::string zip = exporting::zip_build(entries);
  std::error_code ec;
  // The error code isn't checked here: without the folder, the write below fails and reports it.
  if (archive.has_parent_path()) fs::create_directories(archive.parent_path(), ec);
  try {
    // Creates the file or fails, never overwrites, and gives read and write access to the owner
    // alone.
    platform::write_create_new(archive, zip, 0600);
  } catch (const std::system_error& e) {
    if (e.code() == std::errc::file_exists)
      throw Error("已有同名文件，没有覆盖：" + library::utf8_lossy(archive.string()));
    throw Error("写不了 " + library::utf8_lossy(archive.string()) + "：" + e.code().message());
  }
  return r;
}

void log_command_install() {
  set_subcommand_handler(CommandKind::Log, "export", log_export_command);
  set_subcommand_handler(CommandKind::Log, "open", log_open_command);
}

}  // namespace varo::cli
