/*
 * Hands paths to helper programs (gio, xdg-open, dbus-send) and looks up what is installed.
 * system_open_run and editor_hand_off pass a shell_* function to shell_call, which runs it on a
 * worker thread and turns its failure text, a timeout or a lost reply into a cli::RunError.
 * system_open_complete and editor_open_notice then make the user's notice from the outcome. The
 * workers are program-wide state behind one mutex. The look-ups at the end (editor_installed,
 * cli_install_dir, cli_on_path) read the file system on the caller's own thread, with no time
 * limit.
 */
#include "desktop/system_open.h"

#include <cstdio>
#include <future>
#include <mutex>
#include <thread>

#include "core/exec/session_threads.h"
#include "libs/platform/folders.h"
#include "libs/platform/process.h"
#include "libs/platform/run.h"

namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace varo_desktop {
namespace {

// class_entry appends ".desktop", so the file searched for is applications/Scrivlet.md.desktop.
constexpr const char* kEditorClass = "Scrivlet.md";

// Wording for standard error, not for the notice. A call that ran out its default limit reads
// "Timeout(20000ms)".
std::string debug_text(const cli::RunError& e) {
  switch (e.kind) {
    case cli::RunError::Kind::Timeout:
      return "Timeout(" + std::to_string(e.timeout.count()) + "ms)";
    case cli::RunError::Kind::Io:
      return "Io(" + e.io.text + ")";
    default:
      return cli::run_error_detail(e);
  }
}

// symlink_status does not follow links, so a link to a regular file is refused here. A path that
// is missing or cannot be read gives false as well.
bool plain_file(const fs::path& p) {
  std::error_code ec;
  auto st = fs::symlink_status(p, ec);
  return !ec && fs::is_regular_file(st);
}

// The desktop entry of a document class, searched like the menus do.
std::optional<fs::path> class_entry(const std::string& doc_class) {
  // The first match is returned, so an entry in this folder wins over one of the same name in the
  // system folders.
  std::vector<fs::path> dirs{platform::data_dir()};
  std::string sys = "/usr/local/share:/usr/share";
  // A variable that is set but empty counts as unset and keeps the default pair.
  if (auto* v = std::getenv("XDG_DATA_DIRS"); v && *v) sys = v;
  size_t i = 0;
  // Empty pieces are dropped by j > i. "/a::/b" gives "/a" (i=0, j=2), nothing (i=3, j=3) and "/b"
  // (i=4, j=6); then i=7 passes the size of 6 and ends the loop.
  while (i <= sys.size()) {
    size_t j = sys.find(':', i);
    if (j == std::string::npos) j = sys.size();
    if (j > i) dirs.emplace_back(sys.substr(i, j - i));
    i = j + 1;
  }
  for (const auto& d : dirs) {
    fs::path p = d / "applications" / (doc_class + ".desktop");
    std::error_code ec;
    if (fs::is_regular_file(p, ec)) return p;
  }
  return std::nullopt;
}

// Gives the text after the first "Exec=" in the file. No value means either that the file could
// not be opened or that it has no such line.
std::optional<std::string> entry_exec(const fs::path& entry) {
  FILE* f = std::fopen(entry.c_str(), "r");
  if (!f) return std::nullopt;
  char line[4096];
  std::optional<std::string> exec;
  while (std::fgets(line, sizeof line, f)) {
    std::string s(line);
    while (!s.empty() && (s.back() == '\n' || s.back() == '\r')) s.pop_back();
    // rfind with position 0 matches only at the start of the line, so a "TryExec=" line is not
    // taken for this one.
    if (s.rfind("Exec=", 0) == 0) {
      exec = s.substr(5);
      break;
    }
  }
  std::fclose(f);
  return exec;
}

}  // namespace

const char* action_name(Action a) { return a == Action::Open ? "Open" : "Reveal"; }

namespace {

// The workers run code that cannot be interrupted, so the call does not
// join them itself: they stay owned here, are joined once they have ended
// and, at the latest, when the program exits (the built-in ones end within
// their helper's 20-second limit).
struct ShellWorkers {
  // Guards threads: starting, counting and the final join all take it. The built-in workers never
  // take it, so joining them under the lock cannot deadlock.
  std::mutex mu;
  varo::SessionThreads threads;
  ~ShellWorkers() {
    std::lock_guard lk(mu);
    threads.join_all();
  }
};

// Built on the first call, which C++ makes thread-safe, and destroyed at program exit, where the
// destructor joins what still runs.
ShellWorkers& shell_workers() {
  static ShellWorkers workers;
  return workers;
}

}  // namespace

std::optional<cli::RunError> shell_call(ShellWorker worker, std::chrono::milliseconds limit) {
  auto reply = std::make_shared<std::promise<std::optional<std::string>>>();
  auto fut = reply->get_future();
  try {
    // Only the worker holds the promise: when it dies without a reply, the
    // requester sees the promise broken.
    auto& workers = shell_workers();
    // The lock ends with the try block, before the wait below. Held longer, it would keep other
    // calls from starting while one slow worker runs.
    std::lock_guard lk(workers.mu);
    workers.threads.start([worker = std::move(worker), reply = std::move(reply)] {
      try {
        reply->set_value(worker());
      } catch (...) {
        // The promise breaks: the requester sees the worker go without a reply.
      }
    });
  } catch (const std::system_error& e) {
    // The thread could not be started, so no reply will come. The system's message and code are
    // returned at once, without waiting.
    return cli::RunError::io_failure({e.code().message(), e.code().value(), false});
  }
  // On timeout the worker keeps running. Its later set_value fills a shared state that nobody
  // reads, which is harmless because the worker's share of the promise keeps that state alive.
  if (fut.wait_for(limit) != std::future_status::ready) return cli::RunError::timed_out(limit);
  try {
    // get() throws future_error (broken promise) when the worker threw and its promise was
    // destroyed unset. The worker's own exception text is lost, and the fixed message below
    // replaces it.
    auto r = fut.get();
    if (r) return cli::RunError::io_failure({*r, 0, false});
    return std::nullopt;
  } catch (const std::future_error&) {
    return cli::RunError::io_failure({"外壳调用中途意外结束", 0, false});
  }
}

size_t shell_workers_live() {
  auto& workers = shell_workers();
  std::lock_guard lk(workers.mu);
  return workers.threads.live();
}

// Blocks for up to the helper's 20 seconds, so it is meant to run inside shell_call. With a class,
// a failure is returned as it is. Falling back to the default program is left to editor_hand_off.
std::optional<std::string> shell_open_path(const fs::path& path,
                                           const std::optional<std::string>& doc_class) {
  const std::string who = doc_class ? "砚笺" : "默认程序";
  if (doc_class) {
    auto entry = class_entry(*doc_class);
    if (!entry) return "没能交给" + who + "打开：系统里没有 " + *doc_class + " 这一类";
    auto gio = platform::find_program("gio");
    if (!gio) return "没能交给" + who + "打开：没有 gio";
    auto r = platform::run_program({*gio, "launch", entry->string(), path.string()}, 20s);
    // A helper that never started is described by start_error, one that ran and exited non-zero by
    // r.err.
    if (!r.started || r.exit_code != 0)
      return "没能交给" + who + "打开：" + (r.started ? r.err : r.start_error);
    return std::nullopt;
  }
  auto opener = platform::find_program("xdg-open");
  if (!opener) return "没能交给" + who + "打开：系统里没有 xdg-open（Debian 包 xdg-utils）";
  auto r = platform::run_program({*opener, path.string()}, 20s);
  // Only the exit code is told here: an exit with 3 ends the text with "xdg-open 退出码 3".
  if (!r.started || r.exit_code != 0)
    return "没能交给" + who + "打开：" +
           (r.started ? "xdg-open 退出码 " + std::to_string(r.exit_code) : r.start_error);
  return std::nullopt;
}

std::optional<std::string> shell_reveal_path(const fs::path& path) {
  auto dbus = platform::find_program("dbus-send");
  if (!dbus) return std::string("文件管理器没打开：没有 dbus-send");
  std::error_code ec;
  fs::path abs = fs::absolute(path, ec);
  if (ec || path.empty()) return std::string("认不出这个路径");
  // --print-reply makes dbus-send wait for the answer, so an error from the file manager shows in
  // the exit code instead of being lost.
  auto r = platform::run_program({*dbus, "--session", "--print-reply", "--dest=org.freedesktop.FileManager1",
                                  "/org/freedesktop/FileManager1", "org.freedesktop.FileManager1.ShowItems",
                                  "array:string:file://" + abs.string(), "string:"},
                                 20s);
  if (!r.started || r.exit_code != 0)
    return std::string("文件管理器没打开：") + (r.started ? r.err : r.start_error);
  return std::nullopt;
}

HandOffResult system_open_run(const fs::path& path, Action action) {
  std::error_code ec;
  // Checked before a worker is started. exists follows links, so a link whose target is gone
  // counts as missing, and so does a path whose status cannot be read.
  if (!fs::exists(path, ec) || ec) return {HandOffResult::Kind::PathMissing, std::nullopt};
  // The lambdas copy the path: after a timeout the worker can outlive this call, and a reference
  // would dangle.
  std::optional<cli::RunError> err = action == Action::Reveal
                                         ? shell_call([path] { return shell_reveal_path(path); })
                                         : shell_call([path] { return shell_open_path(path, std::nullopt); });
  if (err) return {HandOffResult::Kind::HandOffFailed, err};
  return {};
}

// A HandOffFailed result must carry its error, which is dereferenced without a check. PathMissing
// needs none.
std::optional<std::pair<std::string, std::string>> system_open_failure_text(const fs::path& path,
                                                                            Action action,
                                                                            const HandOffResult& r) {
  std::string line;
  if (r.kind == HandOffResult::Kind::Done) return std::nullopt;
  if (r.kind == HandOffResult::Kind::PathMissing)
    line = std::string("没交给系统") + action_name(action) + "：路径不在（" + path.string() + "）";
  else
    line = std::string("交给系统") + action_name(action) + "没成功（" + path.string() + "）：" +
           debug_text(*r.error);
  // A path ending in a slash has no filename, so "/" or "/a/b/" is shown whole, while "/a/b.pdf"
  // is shown as "b.pdf".
  std::string name = path.filename().empty() ? path.string() : path.filename().string();
  return std::make_pair(line, "没能打开「" + name + "」");
}

OpenFailedNotice notice_open_failed(const fs::path& path) {
  std::string name = path.filename().empty() ? path.string() : path.filename().string();
  return {"没能打开「" + name + "」", "复制路径", path.string()};
}

std::optional<OpenFailedNotice> system_open_complete(const fs::path& path, Action action,
                                                     const HandOffResult& r,
                                                     const std::function<void(const std::string&)>& err) {
  // Only the first text, the line for standard error, is used from the pair. The notice is built
  // anew, because it also needs the copy action.
  auto text = system_open_failure_text(path, action, r);
  if (!text) return std::nullopt;
  err(text->first);
  return notice_open_failed(path);
}

// Tries the editor, then the default program, each in a shell_call with its own 20-second limit.
// The caller can therefore be blocked for about 40 seconds.
EditorOpenResult editor_hand_off(const fs::path& path) {
  auto err = shell_call([path] { return shell_open_path(path, std::string(kEditorClass)); });
  if (!err) return EditorOpenResult::InEditor;
  std::fprintf(stderr, "交给砚笺打开没成功，改用默认编辑器：%s\n", debug_text(*err).c_str());
  auto fallback = shell_call([path] { return shell_open_path(path, std::nullopt); });
  if (!fallback) return EditorOpenResult::InDefault;
  std::fprintf(stderr, "交给系统打开没成功：%s\n", debug_text(*fallback).c_str());
  return EditorOpenResult::NotOpened;
}

std::optional<OpenFailedNotice> editor_open_notice(EditorOpenResult r, const fs::path& path) {
  switch (r) {
    case EditorOpenResult::InEditor:
      return std::nullopt;
    case EditorOpenResult::InDefault:
      return OpenFailedNotice{"砚笺没能打开这一篇，已改用默认编辑器打开。", "", ""};
    case EditorOpenResult::NotOpened:
      break;
  }
  return notice_open_failed(path);
}

std::string command_program(const std::string& command) {
  size_t b = command.find_first_not_of(" \t");
  if (b == std::string::npos) return {};
  std::string s = command.substr(b);
  if (s[0] == '"') {
    size_t e = s.find('"', 1);
    // For "/a b" %f, quotes included, the closing quote is at 5, so four characters from 1 give /a
    // b. Without a closing quote the rest of the text is taken.
    return s.substr(1, e == std::string::npos ? std::string::npos : e - 1);
  }
  return s.substr(0, s.find(' '));
}

bool editor_installed() {
  auto entry = class_entry(kEditorClass);
  if (!entry) return false;
  auto exec = entry_exec(*entry);
  if (!exec) return false;
  std::string program = command_program(*exec);
  if (program.empty()) return false;
  std::error_code ec;
  // Unlike plain_file, status follows links, so an editor started through a link counts as
  // installed.
  auto st = fs::status(program, ec);
  return !ec && fs::is_regular_file(st);
}

// Looks only at the folder of exe, not at exe itself. Both varo and unins000 must be there as
// regular files, not links.
std::optional<fs::path> cli_install_dir(const fs::path& exe) {
  if (exe.empty() || !exe.has_parent_path()) return std::nullopt;
  fs::path dir = exe.parent_path();
  if (plain_file(dir / "varo") && plain_file(dir / "unins000")) return dir;
  return std::nullopt;
}

// Walks the folders in order, and the first one holding a varo file decides, since a terminal
// would run that one. Later folders are not looked at.
CliPathState cli_on_path(const std::optional<fs::path>& install_dir, const std::string& path_var) {
  if (!install_dir) return {};
  fs::path expected = *install_dir / "varo";
  size_t i = 0;
  while (i <= path_var.size()) {
    size_t j = path_var.find(':', i);
    if (j == std::string::npos) j = path_var.size();
    std::string dir = path_var.substr(i, j - i);
    i = j + 1;
    if (dir.empty()) continue;
    fs::path candidate = fs::path(dir) / "varo";
    std::error_code ec;
    if (!fs::is_regular_file(candidate, ec)) continue;
    std::error_code e1, e2;
    // Canonical paths are compared, so a link to the installed varo still counts as OnPath. If
    // either path cannot be resolved, the candidate is reported as OtherFirst.
    auto a = fs::canonical(candidate, e1), b = fs::canonical(expected, e2);
    if (!e1 && !e2 && a == b) return {CliPathState::Kind::OnPath, {}};
    return {CliPathState::Kind::OtherFirst, candidate};
  }
  return {CliPathState::Kind::NotOnPath, {}};
}

}  // namespace varo_desktop
