// One web address to a finished Markdown page: the address checked, the site
// adapter chosen, robots.txt asked, the host's pace kept, the page requested
// offering Markdown first (every hop's target checked), a Markdown twin of
// the page preferred, restricted pages handed to the browser, and the
// page's readable content extracted.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/browser/browser_render.h"
#include "core/error/error.h"
#include "core/items/ident.h"

#include "core/web/forum_topic.h"

namespace platform {
class Clock;
}

namespace varo {
class SiteAdapter;
}  // namespace varo

namespace varo::cli::convert {

struct ExtractEvent {
  enum class Kind { Fetching, Title, Advice, Done };
  Kind kind = Kind::Fetching;
  std::string text;  // the address, the title or the notice; empty for Done
};
using ExtractSink = std::function<void(const ExtractEvent&)>;

struct ExtractedPage {
  std::string title;
  std::string markdown;  // front matter and body
  std::string body;      // the body alone
  std::string method;
  std::string source_text;  // the fetched (or rendered) HTML, or the Markdown downloaded
  std::string source_kind;  // "html" or "md"
  std::string final_url;
};

// What the fetches of a run need from the person running the program.
struct ExtractEnv {
  platform::Clock* clock = nullptr;  // the system clock when unset
  // Loopback targets may be reached (the grant of the person running the
  // program, or of a test; never of an input).
  bool allow_loopback = false;
  // Renders a page a plain request cannot read; unset: a headless browser.
  std::function<browser::RenderedPage(const std::string& url)> render;
};

// The page of one address. Throws varo::Error in the user's words.
ExtractedPage url_extract_run(const std::string& url, const ExtractSink& sink = {},
                              const ExtractEnv& env = {});

// A page the browser already shows (a clipped page): its HTML is the source,
// nothing is fetched. An adapter that would read the site through its own
// request gives way to the readable-content extraction.
ExtractedPage supplied_page_extract(const std::string& url, const std::string& html);

// The identifiers a page names in its bibliographic meta tags (Highwire
// Press, PRISM, Dublin Core), each once: DOIs first, then arXiv numbers,
// then ISBNs, each kind in page order.
std::vector<items::Ident> page_meta_idents(std::string_view html);

// An address known to hold Markdown, downloaded and wrapped as a page with
// `method`.
ExtractedPage markdown_page_fetch(const std::string& url, const std::string& method, const ExtractSink& sink,
                                  const ExtractEnv& env);

// A connection failure or an HTTP status turned into a user text naming the
// host; every other error unchanged.
Error fetch_error_message(const Error& error, const std::string& url);
// "暂时无法访问该页面（host）…", for a page the browser could not open either.
// The failure that made it so is kept as the cause.
Error page_unreachable_message(const std::string& url, std::optional<Error> cause = std::nullopt);
// The notice that the page can be kept by saving it from a logged-in browser.
void login_wall_message(const ExtractSink& sink, const std::string& url);
// Throws the empty-page error when the text is empty (relaxed mode).
void wechat_block_page_check(std::string_view text, const std::string& url);

// A page's extraction with an adapter: a site rule that locks the page, the
// adapter's own extraction, the default readable content, or the whole page.
struct PageExtraction {
  std::string title;
  std::string raw_body;  // as extracted (HTML, or Markdown from a site rule)
  std::string body;      // Markdown
  std::string method;
  std::vector<std::string> authors;
  std::optional<int> year;
  std::optional<std::string> doi;
  std::optional<std::string> journal;
};
PageExtraction adapter_extract_run(const SiteAdapter& adapter, const std::string& html,
                                   const std::string& page_url);

// The site adapter for an address, the user's and the built-in site rules deciding whether an adapter
// that yields to them gives way to the default one.
const SiteAdapter& page_adapter_pick(const std::string& url);

}  // namespace varo::cli::convert
