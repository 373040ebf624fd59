/*
 * Connects the `varo backup` subcommands to the core backup functions. Each handler reads its
 * parsed arguments, builds a BackupIo with io_of and returns 0 once the core call returns, so
 * failures have to arrive as exceptions. Only `run` installs an interrupt handler, which shares a
 * stop flag with the running backup.
 */
#include "cli/commands/backup_command.h"

#include <atomic>
#include <iostream>
#include <mutex>

#include "cli/dispatch/dispatch.h"
#include "core/backup/backup_commands.h"
#include "libs/platform/process_ctl.h"
#include "libs/platform/signals.h"

namespace varo::cli {

namespace {

// Lines of the engine's worker threads and of the command thread never mix.
BackupIo io_of(const DispatchEnv& env) {
  // Static, so every BackupIo shares it, and one lock covers both streams because they often end
  // at the same terminal.
  static std::mutex mu;
  std::ostream* out = env.out ? env.out : &std::cout;
  std::ostream* err = env.err ? env.err : &std::cerr;
  BackupIo io;
  // Captures a bare pointer: the stream must outlive the BackupIo and any thread still writing
  // through it.
  io.out = [out](const std::string& line) {
    std::lock_guard lk(mu);
    *out << line << "\n" << std::flush;
  };
  io.err = [err](const std::string& line) {
    std::lock_guard lk(mu);
    *err << line << "\n" << std::flush;
  };
  io.clock = env.clock;
  return io;
}

// The first Ctrl+C asks the run to stop in order (what is uploaded stays
// and is recorded); a second one ends the process at once.
std::atomic<bool> g_stop{false};
// Counts and is never reset. fetch_add returns the earlier value, so exactly one interrupt sees 0
// and asks for the orderly stop.
std::atomic<int> g_interrupts{0};

void on_interrupt(int code) {
  if (g_interrupts.fetch_add(1) == 0) {
    std::cerr << "正在停下：把已经传上去的部分登记好再退出（再按一次立即退出）……" << std::endl;
    g_stop = true;
    return;
  }
  std::cerr << "已立即退出；最近传上去、还没登记的那一部分，下次备份会重传。" << std::endl;
  platform::exit_now(code);
}

bool json_of(const Cli& cli) { return cli.json || cli.command->args.flag("json"); }

int backup_run(Cli& cli, const DispatchEnv& env) {
  const auto& a = cli.command->args;
  BackupIo io = io_of(env);
  // Outside a real process, the host's own interrupt handling is left untouched and no stop flag
  // is attached.
  if (env.real_process) {
    platform::interrupt_handlers_install(on_interrupt);
    io.stop = &g_stop;
  }
  backup_run_command(a.flag("auto"), a.flag("include_local_only"), json_of(cli), io);
  return 0;
}

int backup_prune(Cli& cli, const DispatchEnv& env) {
  const auto& a = cli.command->args;
  backup_prune_command(a.flag("dry_run"), a.flag("auto"), a.flag("include_local_only"), json_of(cli),
                       io_of(env));
  return 0;
}

int backup_restore(Cli& cli, const DispatchEnv& env) {
  const auto& a = cli.command->args;
  // The subcommand's own value wins over the general one; with neither, an empty string is passed
  // on.
  backup_restore_command(a.get("into").value_or(cli.into.value_or("")), a.get("snapshot"), json_of(cli),
                         io_of(env));
  return 0;
}

int backup_list(Cli& cli, const DispatchEnv& env) {
  backup_list_command(json_of(cli), io_of(env));
  return 0;
}

int backup_auto(Cli& cli, const DispatchEnv& env) {
  std::optional<bool> value;
  // Three outcomes: no word leaves the value unset, "on" gives true, and any other word gives
  // false.
  if (auto v = cli.command->args.get("value")) value = *v == "on";
  backup_auto_command(value, json_of(cli), io_of(env));
  return 0;
}

int backup_status(Cli& cli, const DispatchEnv& env) {
  backup_status_command(json_of(cli), io_of(env));
  return 0;
}

int backup_delete(Cli& cli, const DispatchEnv& env) {
  backup_delete_command(cli.yes, json_of(cli), io_of(env));
  return 0;
}

}  // namespace

void backup_install() {
  set_subcommand_handler(CommandKind::Backup, "run", backup_run);
  set_subcommand_handler(CommandKind::Backup, "restore", backup_restore);
  set_subcommand_handler(CommandKind::Backup, "list", backup_list);
  set_subcommand_handler(CommandKind::Backup, "auto", backup_auto);
  set_subcommand_handler(CommandKind::Backup, "status", backup_status);
  set_subcommand_handler(CommandKind::Backup, "delete", backup_delete);
  set_subcommand_handler(CommandKind::Backup, "prune", backup_prune);
}

}  // namespace varo::cli
