// Once per data root, zsh users get an alias that runs `varo` without file
// name globbing, so "?" and "%" in web addresses need no quotes.
#pragma once

#include <filesystem>
#include <iosfwd>
#include <optional>
#include <string>

namespace varo::cli {

struct ZshSetupEnv {
  std::optional<std::string> shell;                // $SHELL
  std::optional<std::filesystem::path> data_root;  // none when it cannot be determined
  std::optional<std::filesystem::path> home;
  bool stderr_terminal = false;
  std::ostream* err = nullptr;
};

// Never fails: every problem ends it silently.
void zsh_noglob_setup(const ZshSetupEnv& env);
// The same for this process.
void zsh_noglob_setup();

}  // namespace varo::cli
