/*
 * Connects the `serve` command to the HTTP service. Installing registers the handler; when the
 * command runs, the handler first disables browsers, then hands the service its conversion hooks,
 * and last builds the options and runs it. The hooks must be set before the run, since the
 * service's tasks reach the fetching and page extraction of the command line through them.
 */
#include "cli/serve/serve_command.h"

#include <iostream>
#include <string>

#include "cli/convert/url_extract.h"
#include "cli/convert/web_page.h"
#include "cli/dispatch/dispatch.h"
#include "cli/dispatch/url_preflight.h"
#include "cli/tools/lint_run.h"
#include "core/browser/browser_render.h"
#include "core/error/error.h"
#include "core/serve/server.h"
#include "core/serve/tasks.h"

namespace varo::cli {
namespace {

// A missing option gives the fallback; text that does not start as a number, such as "abc",
// becomes an Error naming the option.
unsigned long number_of(const Cli& cli, const char* id, unsigned long fallback) {
  auto v = cli.command->args.get(id);
  if (!v) return fallback;
  try {
    return std::stoul(*v);
  } catch (const std::exception&) {
    throw Error("--" + std::string(id) + " 的值不是数字：" + *v);
  }
}

int serve_command(Cli& cli, const DispatchEnv& env) {
  // A process that answers HTTP requests never starts a browser.
  browser::browser_disable();
  // Copied into the page hook below, which is called after this line and so needs no reference to
  // the local.
  const bool loopback = loopback_targets_allowed();
  serve::task_hooks_set({.t2s = t2s_text,
                         .remote_pdf = [](const std::string& url) -> std::optional<serve::FetchedPdf> {
                           auto doc = convert::remote_document_fetch(url);
                           if (!doc) return std::nullopt;
                           return serve::FetchedPdf{doc->dir, doc->path, doc->arxiv_id};
                         },
                         .page_markdown =
                             [loopback](const std::string& url) {
                               convert::ExtractEnv e;
                               e.allow_loopback = loopback;
                               return convert::url_extract_run(url, {}, e).markdown;
                             }});
  serve::ServeOptions o;
  o.port = static_cast<uint16_t>(number_of(cli, "port", 3002));
  o.workers = static_cast<uint32_t>(number_of(cli, "workers", 4));
  // Stays empty when the option is absent; unlike the numbers, it has no default here.
  o.local_engine = cli.command->args.get("local_engine");
  o.all_interfaces = cli.command->args.flag("all_interfaces");
  o.allow_loopback_fetch = loopback_targets_allowed();
  return serve::serve_run(o, env.getenv, env.err ? *env.err : std::cerr);
}

}  // namespace

void serve_install() { set_command_handler(CommandKind::Serve, serve_command); }

}  // namespace varo::cli
