#include "cli/convert/list_page.h"

#include <algorithm>
#include <chrono>
#include <cstdint>

#include "cli/convert/web_page.h"
#include "core/error/error.h"
#include "core/landing/landing.h"
#include "core/listpage/expand.h"

namespace varo::cli {

namespace {

constexpr const char* kHtmlAccept = "text/html,application/xhtml+xml,application/xml;q=0.9,*/*;q=0.8";

// A page of the list site as text; an answer outside 2xx fails with its status.
listpage::FetchedText list_site_fetch(const std::string& url, const std::string& user_agent) {
  convert::FetchedPage page;
  try {
    page = convert::web_page_fetch(url, std::chrono::seconds(45), {user_agent, kHtmlAccept});
  } catch (const Error& e) {
    if (const auto* f = e.get<convert::WebFetchFailed>(); f && f->status > 0)
      throw Error::of(listpage::HttpStatusFailure{f->status, e.message()});
    throw;
  }
  if (page.status < 200 || page.status >= 300)
    throw Error::of(listpage::HttpStatusFailure{
        page.status, "网页打不开（HTTP " + std::to_string(page.status) + "）：" + url});
  return {page.url, convert::fetched_page_text(page)};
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
