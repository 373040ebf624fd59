// The single dispatch over a parsed command line.
#pragma once

#include <filesystem>
#include <functional>
#include <iosfwd>
#include <optional>
#include <string>
#include <vector>

#include "cli/grammar/cli.h"

namespace platform {
class Clock;
}

namespace varo::cli {

// What the dispatcher takes from the process. Tests hand in their own.
struct DispatchEnv {
  std::function<std::optional<std::string>(const std::string&)> getenv;
  std::ostream* out = nullptr;
  std::ostream* err = nullptr;
  std::istream* in = nullptr;
  bool stdin_terminal = false;
  bool stderr_terminal = false;
  platform::Clock* clock = nullptr;
  std::filesystem::path program;  // the running executable, may be empty
  bool real_process = false;      // the account and settings of this process apply

  // The real process: environment, standard streams, terminals, clock.
  static DispatchEnv process();
};

// Runs the parsed command once. Returns the exit status of an orderly end:
// 0 for success, 1 for an orderly stop (missing sign-in, failed single-input
// pre-check …), 2 for a usage refusal, 3 for a failed workbook rendering.
// Any other failure is thrown as varo::Error for the caller to report (the
// message, or the final JSON error line).
int dispatch(Cli cli, const DispatchEnv& env);
int dispatch(Cli cli);

// A command module: receives the whole record (its own arguments are in
// cli.command->args) and returns an exit status or throws varo::Error.
using CommandHandler = std::function<int(Cli& cli, const DispatchEnv& env)>;

// Installs the module that runs a command.
void set_command_handler(CommandKind kind, CommandHandler handler);
// Installs a handler for one subcommand word (`tools translate`), taking
// precedence over the command's own handler.
void set_subcommand_handler(CommandKind kind, const std::string& sub, CommandHandler handler);

// The grammar's own usage error for command words it does not take (`words`
// without the program name, the word in doubt last), printed on standard
// error; returns the usage exit status 2. A module answers so for an action
// word it has no branch for.
int unknown_action(std::ostream& err, const std::vector<std::string>& words);

}  // namespace varo::cli
