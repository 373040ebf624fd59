/*
 * Decides which reads and changes of the System card may start and which answers still count,
 * working on a SystemProbes the caller owns. A refresh hands out a run number that the apply
 * functions compare with the current one; an accepted switch click raises the busy flag and
 * login_change_end lowers it.
 */
#include "desktop/upkeep/system_probe.h"

namespace varo_desktop::upkeep {

ProbePlan system_refresh(SystemProbes& s) {
  ++s.run;
  // The run goes up even when both flags hold the probes back, so earlier answers are dropped
  // either way.
  return {s.run, !s.autostart_busy, !s.cli_install_busy};
}

bool login_probe_apply(SystemProbes& s, uint64_t run, uint8_t state) {
  if (run != s.run) return false;
  s.login_state = state;
  return true;
}

bool cli_probe_apply(SystemProbes& s, uint64_t run, const CliPathState& state) {
  if (run != s.run) return false;
  s.cli = state;
  return true;
}

bool start_at_login_switch(SystemProbes& s, bool on) {
  if (s.autostart_busy) return false;
  if (s.login_state != kLoginOn && s.login_state != kLoginOff && s.login_state != kLoginDisabled)
    return false;
  // Disabled counts as on here: with state 2, a click for off starts a change and a click for on
  // is refused.
  if (on == (s.login_state != kLoginOff)) return false;  // already so
  s.autostart_busy = true;
  s.login_error.reset();
  return true;
}

std::optional<std::string> login_change_end(SystemProbes& s, const LoginChange& c) {
  s.autostart_busy = false;
  // login_state is left alone even on success; the refresh that follows brings the new value.
  if (c.state) return std::nullopt;
  s.login_error = c.error;
  return "开机时启动没设成：" + c.error;
}

CliPathState cli_path_state(const std::filesystem::path& exe, const std::string& path_var) {
  return cli_on_path(cli_install_dir(exe), path_var);
}

CliRow cli_row(const std::optional<CliPathState>& state) {
  if (!state) return {"在终端里使用 varo 命令", "", "cli-install", "安装到终端"};
  switch (state->kind) {
    case CliPathState::Kind::NotInstalled:
      return {"", "开发版不可用", "", ""};
    case CliPathState::Kind::OnPath:
      return {"例：varo 报告.pdf -o 报告.md，把 PDF 转成 Markdown", "已安装", "cli-example-copy", "复制命令"};
    case CliPathState::Kind::NotOnPath:
      return {"", "已安装，但终端里还找不到 varo，重新安装 varo 即可", "", ""};
    case CliPathState::Kind::OtherFirst:
      return {"", "终端里的 varo 是另一份：" + state->found.string(), "", ""};
  }
  return {};
}

std::string cli_example_copy_failed() { return std::string("没能复制，命令是 ") + kCliExample; }

}  // namespace varo_desktop::upkeep
