#include "cli/convert/list_page.h"

#include <algorithm>
#include <chrono>
#include <cstdint>

#include "cli/dispatch/url_preflight.h"
#include "core/error/error.h"
#include "core/error/kinds.h"
#include "core/landing/landing.h"
#include "core/listpage/expand.h"
#include "core/web/page_text.h"
#include "core/web/redirect_loop.h"

namespace varo::cli {

namespace {

// A page of the list site as text; an answer outside 2xx fails with its status.
listpage::FetchedText list_site_fetch(const std::string& url, const std::string& user_agent) {
  FetchContext context = fetch_context_new(0, loopback_targets_allowed());
  // The list reader paces the site and handles its busy answers itself.
  context.retry_on_status = false;
  FetchedText page;
  try {
    page = fetch_text(context, url, user_agent);
  } catch (const Error& e) {
    if (const auto* c = e.find<CoreError>(); c && c->variant == CoreError::Variant::HttpStatus)
      throw Error::of(listpage::HttpStatusFailure{
          c->status, "网页打不开（HTTP " + std::to_string(c->status) + "）：" + url_redact_for_log(url)});
    throw;
  }
  return {page.final_url, page.text};
}

}  // namespace

std::optional<std::vector<std::string>> list_page_expand(const std::string& address, const Cli& cli,
                                                         const DispatchEnv& env) {
  const Batch* batch = cli.command && cli.command->batch ? &*cli.command->batch : nullptr;
  listpage::ExpandOptions options;
  options.list_only = cli.list_only || (batch && batch->list_only);
  options.refresh = cli.refresh;
  // Out-of-range counts reach the reader, which refuses them by name.
  if (batch) options.max_entries = static_cast<uint32_t>(std::min<uint64_t>(batch->expand_max, UINT32_MAX));
  options.select = cli.select;
  options.json = cli.json || cli.progress == ProgressMode::Ndjson;
  options.yes = cli.yes;
  // Books are marked as held only where the results land: the library.
  if (!cli.output && !cli.beside) {
    const auto token = env.getenv ? env.getenv("ORAV_TOKEN") : std::nullopt;
    options.library_root = landing::run_library_root(token && !token->empty());
  }
  listpage::ExpandIo io;
  io.read.fetch = list_site_fetch;
  io.read.err = env.err;
  io.read.clock = env.clock;
  io.in = env.in;
  io.out = env.out;
  io.stdin_terminal = env.stdin_terminal;
  return listpage::list_expand(address, options, io);
}

void list_page_take_over(Cli& cli, std::vector<std::string> books) {
  cli.inputs = std::move(books);
  cli.workers = 1;
  cli.stop_on_block = true;
}

}  // namespace varo::cli
