// The System card's two facts about this computer: whether the desktop
// starts at sign-in and whether a terminal finds this copy's `varo`. Each
// visit of the Settings page reads both afresh on the thread pool; an
// answer of an older visit is dropped, and a fact whose change is running
// is not read over it.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

#include "desktop/system_open.h"
#include "desktop/upkeep/login_item.h"

namespace varo_desktop::upkeep {

struct SystemProbes {
  uint64_t run = 0;  // bumped by every refresh
  bool autostart_busy = false;
  // There is no installing of the command-line program from the desktop
  // here (the package puts it on the search path), so this stays false; the
  // refresh still honours it.
  bool cli_install_busy = false;
  uint8_t login_state = 255;        // 255 not read yet, else a kLogin* value
  std::optional<CliPathState> cli;  // none: not checked yet
  std::optional<std::string> login_error;
};

// Which probes a refresh starts, under which run.
struct ProbePlan {
  uint64_t run = 0;
  bool login = false;
  bool cli = false;
};
ProbePlan system_refresh(SystemProbes& s);
// Applies an answer of run `run`; false (nothing changed) when a later
// refresh has begun since.
bool login_probe_apply(SystemProbes& s, uint64_t run, uint8_t state);
bool cli_probe_apply(SystemProbes& s, uint64_t run, const CliPathState& state);

// A click on 开 / 关: false when it is refused (a change is running, the
// state is not known, or it would change nothing); else the change starts.
bool start_at_login_switch(SystemProbes& s, bool on);
// The change's end: the error shown under the row on failure. Returns the
// standard-error line of a failure ("开机时启动没设成：…"); the caller then
// refreshes, so the switch shows what is now stored.
std::optional<std::string> login_change_end(SystemProbes& s, const LoginChange& c);

// Whether this copy's `varo` is what a terminal runs: the installed folder
// of `exe` against the folders of `path_var` (here the process's PATH; on
// Windows the machine's and then the user's "Path" values with the
// extensions of PATHEXT).
CliPathState cli_path_state(const std::filesystem::path& exe, const std::string& path_var);

// The 命令行工具 row: a hint under the label, then either a text or a
// button (id and label) as its control.
struct CliRow {
  std::string hint;
  std::string text;
  std::string button_id;
  std::string button;
};
CliRow cli_row(const std::optional<CliPathState>& state);
inline constexpr const char* kCliExample = "varo 报告.pdf -o 报告.md";
inline constexpr const char* kCliExampleCopied = "已复制，到终端里粘贴即可";
// "没能复制，命令是 varo 报告.pdf -o 报告.md".
std::string cli_example_copy_failed();

}  // namespace varo_desktop::upkeep
