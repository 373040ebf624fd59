/*
 * Drives the card's bookkeeping directly with hand-set states and run numbers, using no threads
 * and no real sign-in entry. The last test alone touches the disk, where it lays out an installed
 * copy and probes it against several search paths.
 */
#include "desktop/upkeep/system_probe.h"

#include <gtest/gtest.h>

#include <fstream>

#include "libs/platform/files.h"

namespace varo_desktop::upkeep {
namespace {
namespace fs = std::filesystem;

TEST(SystemProbes, ARefreshSkipsTheFactWhoseChangeIsRunning) {
  struct Case {
    bool autostart_busy, cli_busy, want_login, want_cli;
  } cases[] = {
      {false, false, true, true},
      {true, false, false, true},  // a start-at-sign-in change is in flight
      {false, true, true, false},
      {true, true, false, false},
  };
  for (const auto& c : cases) {
    SystemProbes s;
    s.autostart_busy = c.autostart_busy;
    s.cli_install_busy = c.cli_busy;
    auto plan = system_refresh(s);
    // The run is 1 in every case, also when both probes are held back.
    EXPECT_EQ(plan.run, 1u);
    EXPECT_EQ(plan.login, c.want_login);
    EXPECT_EQ(plan.cli, c.want_cli);
  }
}

TEST(SystemProbes, AnAnswerOfAnOlderVisitIsDropped) {
  SystemProbes s;
  auto first = system_refresh(s);
  auto second = system_refresh(s);
  // Both answers carry run 1 while the current run is 2, so they must be refused and leave the
  // not-read values in place.
  EXPECT_FALSE(login_probe_apply(s, first.run, kLoginOn));
  EXPECT_FALSE(cli_probe_apply(s, first.run, {CliPathState::Kind::OnPath, {}}));
  EXPECT_EQ(s.login_state, 255);
  EXPECT_FALSE(s.cli);
  EXPECT_TRUE(login_probe_apply(s, second.run, kLoginOff));
  EXPECT_TRUE(cli_probe_apply(s, second.run, {CliPathState::Kind::NotOnPath, {}}));
  EXPECT_EQ(s.login_state, kLoginOff);
  EXPECT_EQ(s.cli->kind, CliPathState::Kind::NotOnPath);
}

// Disabled sits on the on side: switching it off starts a change, switching it on does not. States
// 3 and 255 refuse the click, since the current setting is not known.
TEST(SystemProbes, ASwitchClickStartsAChangeOnlyWhenItChangesSomething) {
  struct Case {
    uint8_t state;
    bool busy, on, starts;
  } cases[] = {
      {kLoginOff, false, true, true},       {kLoginOn, false, false, true},
      {kLoginOn, false, true, false},       {kLoginOff, false, false, false},
      {kLoginDisabled, false, true, false},  // on already, only the system holds it back
      {kLoginDisabled, false, false, true}, {kLoginOff, true, true, false},
      {kLoginUnknown, false, true, false},  {255, false, true, false},
  };
  for (const auto& c : cases) {
    SystemProbes s;
    s.login_state = c.state;
    s.autostart_busy = c.busy;
    // With an old error in place, the last check can tell an accepted click, which clears it, from
    // a refused one, which keeps it.
    s.login_error = "上次的";
    EXPECT_EQ(start_at_login_switch(s, c.on), c.starts) << int(c.state) << c.on;
    // A refused click must not lower a flag that a running change has raised.
    EXPECT_EQ(s.autostart_busy, c.busy || c.starts);
    EXPECT_EQ(s.login_error.has_value(), !c.starts);
  }
}

TEST(SystemProbes, AFailedChangeIsShownAndLogged) {
  SystemProbes s;
  s.login_state = kLoginOff;
  ASSERT_TRUE(start_at_login_switch(s, true));
  EXPECT_FALSE(system_refresh(s).login) << "no read over a running change";
  auto line = login_change_end(s, LoginChange{std::nullopt, "没能设为开机时启动：权限不够"});
  EXPECT_EQ(line, "开机时启动没设成：没能设为开机时启动：权限不够");
  EXPECT_EQ(s.login_error, "没能设为开机时启动：权限不够");
  EXPECT_FALSE(s.autostart_busy);
  // The failed change left login_state at off, so the same click is accepted again without a
  // refresh in between, and accepting it clears the old error.
  ASSERT_TRUE(start_at_login_switch(s, true));
  EXPECT_FALSE(login_change_end(s, LoginChange{kLoginOn, ""}));
  EXPECT_FALSE(s.login_error);
}

TEST(SystemProbes, TheCommandLineRowFollowsWhatTheTerminalFinds) {
  struct Case {
    std::optional<CliPathState> state;
    const char* hint;
    const char* text;
    const char* button;
  } cases[] = {
      {std::nullopt, "在终端里使用 varo 命令", "", "cli-install"},
      {CliPathState{CliPathState::Kind::NotInstalled, {}}, "", "开发版不可用", ""},
      {CliPathState{CliPathState::Kind::OnPath, {}}, "例：varo 报告.pdf -o 报告.md，把 PDF 转成 Markdown",
       "已安装", "cli-example-copy"},
      {CliPathState{CliPathState::Kind::NotOnPath, {}}, "",
       "已安装，但终端里还找不到 varo，重新安装 varo 即可", ""},
      {CliPathState{CliPathState::Kind::OtherFirst, "/usr/local/bin/varo"}, "",
       "终端里的 varo 是另一份：/usr/local/bin/varo", ""},
  };
  for (const auto& c : cases) {
    auto row = cli_row(c.state);
    EXPECT_EQ(row.hint, c.hint);
    EXPECT_EQ(row.text, c.text);
    // `button` in the table is the button's id; its label is not checked.
    EXPECT_EQ(row.button_id, c.button);
  }
  EXPECT_EQ(cli_example_copy_failed(), "没能复制，命令是 varo 报告.pdf -o 报告.md");
}

TEST(SystemProbes, TheSearchPathProbeLooksForThisInstalledCopy) {
  platform::TempDir tmp;
  fs::path inst = tmp.path() / "inst", bin = tmp.path() / "bin";
  fs::create_directories(inst);
  fs::create_directories(bin);
  std::ofstream(inst / "varo") << "x";
  std::ofstream(inst / "unins000") << "x";
  const fs::path exe = inst / "varo_desktop";
  // The search path holds a `varo`, yet the folder of the asking program does not exist, so the
  // answer is not installed: the probe is about the asking copy first.
  EXPECT_EQ(cli_path_state(tmp.path() / "dev" / "varo_desktop", inst.string()).kind,
            CliPathState::Kind::NotInstalled);
  EXPECT_EQ(cli_path_state(exe, bin.string()).kind, CliPathState::Kind::NotOnPath);
  // The double colon leaves an empty element between the two folders, and the search must go on
  // past it.
  EXPECT_EQ(cli_path_state(exe, bin.string() + "::" + inst.string()).kind, CliPathState::Kind::OnPath);
  fs::create_symlink(inst / "varo", bin / "varo");  // a link to this copy is this copy
  EXPECT_EQ(cli_path_state(exe, bin.string()).kind, CliPathState::Kind::OnPath);
}

}  // namespace
}  // namespace varo_desktop::upkeep
