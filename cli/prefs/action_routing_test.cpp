// The modules of `prefs`, `prefs words`, `config`, `config csl` and
// `library saved-search` pick their action by word and answer a word they
// have no branch for with the grammar's usage error. Every action word the
// grammar offers must reach a branch of its own: given the bare action (no
// arguments), the module may fail on what is missing, but never with that
// usage error.
#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <optional>
#include <sstream>

#include "cli/dispatch/dispatch.h"
#include "cli/grammar/arg_tree.h"
#include "cli/library/saved_search_commands.h"
#include "cli/prefs/config_command.h"
#include "cli/prefs/prefs_command.h"
#include "core/error/error.h"
#include "libs/platform/clock.h"
#include "libs/platform/env.h"
#include "libs/platform/files.h"

namespace varo::cli {
namespace {

namespace fs = std::filesystem;

// A data root, home and current folder of the test's own, so that actions
// run without their arguments touch nothing else.
struct Sandbox {
  platform::TempDir dir;
  fs::path cwd = fs::current_path();
  std::map<std::string, std::optional<std::string>> saved;
  void set(const std::string& name, const std::optional<std::string>& value) {
    saved.emplace(name, platform::get_env(name));
    if (value)
      platform::set_env(name, *value);
    else
      platform::unset_env(name);
  }
  Sandbox() {
    for (const char* sub : {"root", "home", "work"}) fs::create_directories(dir.path() / sub);
    set("ORAV_ROOT", (dir.path() / "root").string());
    set("HOME", (dir.path() / "home").string());
    set("XDG_CONFIG_HOME", (dir.path() / "home/.config").string());
    set("XDG_DATA_HOME", (dir.path() / "home/.local/share").string());
    set("ORAV_TOKEN", std::nullopt);
    set("ORAV_CLOUD_URL", "http://127.0.0.1:9");  // nothing answers there
    set("ORAV_NO_AUTO_UPDATE", "1");
    fs::current_path(dir.path() / "work");
  }
  ~Sandbox() {
    fs::current_path(cwd);
    for (const auto& [name, value] : saved) {
      if (value)
        platform::set_env(name, *value);
      else
        platform::unset_env(name);
    }
  }
};

struct Outcome {
  int code = 0;
  std::string err;
};

Outcome run_action(CommandKind kind, std::vector<std::string> path) {
  Cli cli;
  cli.command.emplace();
  cli.command->kind = kind;
  cli.command->args.path = std::move(path);
  std::ostringstream out, err;
  std::istringstream in;
  platform::FakeClock clock;
  DispatchEnv env;
  env.getenv = [](const std::string& n) { return platform::get_env(n); };
  env.out = &out;
  env.err = &err;
  env.in = &in;
  env.clock = &clock;
  Outcome o;
  try {
    o.code = dispatch(cli, env);
  } catch (const Error&) {
    o.code = -1;  // a failure of the action itself: its branch was reached
  }
  o.err = err.str();
  return o;
}

// The grammar's usage error: its message, the usage line and the help hint.
bool usage_refusal(const Outcome& o) {
  return o.code == 2 && o.err.rfind("error: ", 0) == 0 && o.err.find("用法: varo ") != std::string::npos &&
         o.err.find("更多信息请用 '--help'。") != std::string::npos;
}

TEST(ActionRouting, EveryActionOfTheGrammarReachesItsBranch) {
  Sandbox box;
  prefs_install();
  config_install();
  library_saved_search_install();
  const grammar::CommandSpec root = cli_command();
  struct Family {
    CommandKind kind;
    std::vector<std::string> words;  // below the command word
  } families[] = {{CommandKind::Prefs, {}},
                  {CommandKind::Prefs, {"words"}},
                  {CommandKind::Config, {}},
                  {CommandKind::Config, {"csl"}},
                  {CommandKind::Library, {"saved-search"}}};
  for (const auto& f : families) {
    const grammar::CommandSpec* command = root.find_subcommand(std::string(command_name(f.kind)));
    for (const auto& w : f.words) command = command ? command->find_subcommand(w) : nullptr;
    ASSERT_TRUE(command) << command_name(f.kind);
    const std::string name = std::string(command_name(f.kind)) + (f.words.empty() ? "" : " " + f.words[0]);

    // The module is reached and refuses a word it does not know.
    auto path = f.words;
    path.push_back("no-such-action");
    const Outcome unknown = run_action(f.kind, path);
    EXPECT_TRUE(usage_refusal(unknown)) << name << ": " << unknown.code << " " << unknown.err;

    ASSERT_FALSE(command->subcommands.empty()) << name;
    for (const auto& action : command->subcommands) {
      // `config paths` is answered by the program's entry, before the module.
      if (f.kind == CommandKind::Config && action.name == "paths") continue;
      // Families below this one are walked as families of their own.
      if (!action.subcommands.empty()) continue;
      auto p = f.words;
      p.push_back(action.name);
      const Outcome o = run_action(f.kind, p);
      EXPECT_FALSE(usage_refusal(o)) << name << " " << action.name << ": " << o.err;
    }
  }
}

}  // namespace
}  // namespace varo::cli
