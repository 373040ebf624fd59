// Handing paths to the system: open with the associated program, reveal in
// the file manager, open in the editor 砚笺, and whether the installed varo
// is the one a terminal finds. Every call runs on a thread of its own and is
// waited for with a time limit.
#pragma once

#include <chrono>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <variant>

#include "desktop/cli/run_error.h"

namespace varo_desktop {

enum class Action { Open, Reveal };
const char* action_name(Action a);

struct HandOffResult {
  enum class Kind { Done, PathMissing, HandOffFailed };
  Kind kind = Kind::Done;
  std::optional<cli::RunError> error;
};

// A worker body: none on success, else the failure's text.
using ShellWorker = std::function<std::optional<std::string>()>;
// Runs `worker` on a new thread and waits up to `limit`: Timeout, Io with
// the worker's text, or success. A worker that outlasts the limit stays
// owned and is joined once it has ended.
std::optional<cli::RunError> shell_call(ShellWorker worker,
                                        std::chrono::milliseconds limit = std::chrono::seconds(20));
// Workers still running (those that have ended are joined first).
size_t shell_workers_live();

// Open with the associated program (xdg-open), or with the program of a
// document class (a desktop entry of that name) when one is given.
std::optional<std::string> shell_open_path(const std::filesystem::path& path,
                                           const std::optional<std::string>& doc_class);
// The file manager over D-Bus, showing the item selected.
std::optional<std::string> shell_reveal_path(const std::filesystem::path& path);

HandOffResult system_open_run(const std::filesystem::path& path, Action action);
// The standard-error line and notice text of a failed hand-over; none for
// Done.
std::optional<std::pair<std::string, std::string>> system_open_failure_text(const std::filesystem::path& path,
                                                                            Action action,
                                                                            const HandOffResult& r);

// The shell's notice for a path that could not be opened: "没能打开「name」"
// with the action "复制路径", which puts the whole path on the clipboard.
struct OpenFailedNotice {
  std::string text;
  std::string action;
  std::string copy;  // what the action copies
};
OpenFailedNotice notice_open_failed(const std::filesystem::path& path);
// The hand-over's end on the UI thread: a failure writes its line through
// `err` and gives the notice to show; Done gives none.
std::optional<OpenFailedNotice> system_open_complete(const std::filesystem::path& path, Action action,
                                                     const HandOffResult& r,
                                                     const std::function<void(const std::string&)>& err);

enum class EditorOpenResult { InEditor, InDefault, NotOpened };
EditorOpenResult editor_hand_off(const std::filesystem::path& path);
// What the user is told of a hand-off to 砚笺: nothing when it opened there;
// the fallback to the default program (no action); or the open-failed
// notice with 复制路径. "路径已复制" confirms that action's copy.
std::optional<OpenFailedNotice> editor_open_notice(EditorOpenResult r, const std::filesystem::path& path);
inline constexpr const char* kPathCopiedText = "路径已复制";
// The program of an open command: the quoted part, or the text before the
// first space.
std::string command_program(const std::string& command);
// Whether 砚笺 is installed: its desktop entry's program is a file.
bool editor_installed();

struct CliPathState {
  enum class Kind { NotInstalled, OnPath, NotOnPath, OtherFirst };
  Kind kind = Kind::NotInstalled;
  std::filesystem::path found;  // OtherFirst
};
// The folder of the running desktop when it is an installed copy.
std::optional<std::filesystem::path> cli_install_dir(const std::filesystem::path& exe);
CliPathState cli_on_path(const std::optional<std::filesystem::path>& install_dir,
                         const std::string& path_var);

}  // namespace varo_desktop
