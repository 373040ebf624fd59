#include "cli/dispatch/dispatch.h"

#include <cstdlib>
#include <iostream>
#include <map>
#include <mutex>
#include <thread>

#include "cli/convert/convert_start.h"
#include "cli/convert/from_list.h"
#include "cli/convert/list_page.h"
#include "cli/convert/paint.h"
#include "cli/dispatch/quotes.h"
#include "cli/dispatch/rules.h"
#include "cli/dispatch/start_steps.h"
#include "cli/dispatch/zsh_noglob.h"
#include "cli/grammar/arg_tree.h"
#include "cli/grammar/completion.h"
#include "cli/grammar/help.h"
#include "core/account/cloud.h"
#include "core/account/keys.h"
#include "core/error/error.h"
#include "libs/platform/clock.h"
#include "libs/platform/folders.h"
#include "libs/platform/terminal.h"

namespace varo::cli {

namespace {

struct Handlers {
  std::mutex mu;
  std::map<CommandKind, CommandHandler> by_kind;
  std::map<std::pair<CommandKind, std::string>, CommandHandler> by_sub;
};

Handlers& handlers() {
  static Handlers h;
  return h;
}

std::optional<CommandHandler> handler_for(const CliCommand& cmd) {
  auto& h = handlers();
  std::lock_guard lk(h.mu);
  auto s = h.by_sub.find({cmd.kind, cmd.args.sub()});
  if (s != h.by_sub.end()) return s->second;
  auto k = h.by_kind.find(cmd.kind);
  if (k != h.by_kind.end()) return k->second;
  return std::nullopt;
}

// The parser's error form for a refusal reported as a usage error.
int usage_error(const DispatchEnv& env, const Cli& cli, const std::string& message) {
  auto root = cli_command();
  std::vector<const grammar::CommandSpec*> path = {&root};
  if (cli.command)
    if (const auto* s = root.find_subcommand(std::string(command_name(cli.command->kind)))) path.push_back(s);
  *env.err << "error: " << message << "\n\n" << render_usage(path) << "\n\n更多信息请用 '--help'。\n";
  return 2;
}

int orderly_stop(const DispatchEnv& env, const std::string& message) {
  *env.err << "\033[31m✗\033[0m " << message << "\n";
  return 1;
}

// Applies a refusal: returns the exit status, or throws for an error return.
int refuse(const DispatchEnv& env, const Cli& cli, const Refusal& r) {
  switch (r.form) {
    case RefusalForm::Usage:
      return usage_error(env, cli, r.message);
    case RefusalForm::OrderlyStop:
      return orderly_stop(env, r.message);
    case RefusalForm::ErrorReturn:
      break;
  }
  throw Error(r.message);
}

// The backup runs on a worker thread of its own; an end other than its own
// result or error is reported as an abnormal stop.
int run_backup(const CommandHandler& handler, Cli& cli, const DispatchEnv& env) {
  int status = 0;
  std::exception_ptr failure;
  std::thread worker([&] {
    try {
      status = handler(cli, env);
    } catch (...) {
      // Kept, and rethrown or reported once this step is over.
      failure = std::current_exception();
    }
  });
  worker.join();
  if (!failure) return status;
  try {
    std::rethrow_exception(failure);
  } catch (const Error&) {
    throw;
  } catch (const std::exception& e) {
    throw Error(std::string("云备份意外中止：") + e.what());
  } catch (...) {
    throw Error("云备份意外中止：未知原因");
  }
}

}  // namespace

DispatchEnv DispatchEnv::process() {
  DispatchEnv e;
  e.getenv = [](const std::string& name) -> std::optional<std::string> {
    if (const char* v = std::getenv(name.c_str())) return std::string(v);
    return std::nullopt;
  };
  e.out = &std::cout;
  e.err = &std::cerr;
  e.in = &std::cin;
  e.stdin_terminal = stdin_is_terminal();
  e.stderr_terminal = platform::is_terminal(platform::Stream::Err);
  e.clock = &platform::system_clock();
  std::error_code ec;
  e.program = platform::current_exe();
  e.real_process = true;
  return e;
}

void set_command_handler(CommandKind kind, CommandHandler handler) {
  auto& h = handlers();
  std::lock_guard lk(h.mu);
  if (handler)
    h.by_kind[kind] = std::move(handler);
  else
    h.by_kind.erase(kind);
}

void set_subcommand_handler(CommandKind kind, const std::string& sub, CommandHandler handler) {
  auto& h = handlers();
  std::lock_guard lk(h.mu);
  if (handler)
    h.by_sub[{kind, sub}] = std::move(handler);
  else
    h.by_sub.erase({kind, sub});
}

int dispatch(Cli cli) { return dispatch(std::move(cli), DispatchEnv::process()); }

int dispatch(Cli cli, const DispatchEnv& env) {
  // 1. A retired option that still parses.
  if (cli.no_sync)
    *env.err << paint("33", "⚠", stderr_colors(env))
             << "  --no-sync 已废弃且不再生效，该参数将在下个大版本移除。\n";

  // 2. Quotes the caller already confirmed.
  for (const auto& entry : cli.expect_quote) {
    auto parsed = parse_expect_quote(entry);
    if (!parsed) throw Error("--expect-quote 写法不对：" + entry + "（应为 <输入>=<凭据>）");
    expected_quote_store(parsed->first, parsed->second);
  }
  if (!cli.expect_quote.empty()) set_expected_quotes_given();

  const std::optional<CommandKind> kind =
      cli.command ? std::optional<CommandKind>(cli.command->kind) : std::nullopt;

  // 3-4. The internal child commands run nothing else.
  if (kind == CommandKind::InternalXlsRender) return run_xls_render(cli, env);
  if (kind == CommandKind::InternalUpdateWorker) return run_update_worker(cli, env);

  // 5. zsh users get the noglob alias once (interactive runs of this process only).
  if (env.real_process) zsh_noglob_setup();

  // 6-7. Notices and the automatic update never stop the run.
  try {
    last_install_notice(env);
  } catch (...) {
    // A notice of the last install must never stop the command asked for.
  }
  try {
    if (auto_update_should_start(kind, env)) start_update_worker(env);
  } catch (...) {
    // The update check is tried again on a later run.
  }

  // 8. The account's credential is kept current; never stops the run.
  if (env.real_process && credential_upkeep_applies(cli)) {
    try {
      credential_upkeep(api_base_default());
    } catch (...) {
      // Credential upkeep is tried again on a later run.
    }
  }

  // 9. Refusals, then the command.
  if (auto r = check_command_rules(cli)) return refuse(env, cli, *r);

  if (!kind) return convert_start(cli, env);

  if (*kind == CommandKind::Batch) {
    if (auto r = merge_batch_options(cli)) return refuse(env, cli, *r);
    if (auto r = check_batch_ai_rules(cli)) return refuse(env, cli, *r);
    const Batch& b = *cli.command->batch;
    if (b.translate || b.improve) {
      if (auto h = handler_for(*cli.command)) return (*h)(cli, env);
      return unknown_action(*env.err, {"batch", b.translate ? "--translate" : "--improve"});
    }
    if (b.from_list) return convert::from_list_run(cli, env);
    if (b.expand) {
      auto books = list_page_expand(*b.expand, cli, env);
      if (!books) return 0;
      list_page_take_over(cli, std::move(*books));
    }
    return convert_start(cli, env);
  }

  if (*kind == CommandKind::Backup)
    if (auto h = handler_for(*cli.command)) return run_backup(*h, cli, env);
  if (auto h = handler_for(*cli.command)) return (*h)(cli, env);
  if (*kind == CommandKind::Completion) {
    auto script = completion_script(cli.command->args.get("shell").value_or(""), cli_command());
    if (!script) throw Error("不支持这种 shell：" + cli.command->args.get("shell").value_or(""));
    *env.out << *script;
    return 0;
  }
  // The program installs a module for every command of the grammar at start, so a command none
  // takes is to the user what an unknown action is: the grammar's usage error.
  std::vector<std::string> words{std::string(command_name(cli.command->kind))};
  for (const auto& w : cli.command->args.path) words.push_back(w);
  return unknown_action(*env.err, words);
}

int unknown_action(std::ostream& err, const std::vector<std::string>& words) {
  std::vector<std::string> argv{"varo"};
  argv.insert(argv.end(), words.begin(), words.end());
  ParseOutcome parsed = parse_command_line(argv);
  if (parsed.exit_code == 2 && !parsed.err.empty()) {
    err << parsed.err;
    return 2;
  }
  // Words the grammar takes but no module runs: the parser's form of an
  // unexpected word, under the usage of the deepest command it knows.
  auto root = cli_command();
  std::vector<const grammar::CommandSpec*> path = {&root};
  for (size_t i = 0; i + 1 < words.size(); ++i)
    if (const auto* s = path.back()->find_subcommand(words[i])) path.push_back(s);
  err << "error: 有认不出的参数（The following argument was not expected: " << words.back() << "）\n\n"
      << render_usage(path) << "\n\n更多信息请用 '--help'。\n";
  return 2;
}

}  // namespace varo::cli
