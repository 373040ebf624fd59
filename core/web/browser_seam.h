// Rendering a page in a headless browser, for pages that a plain request
// cannot read (403/503 answers, bot-challenge pages, adapters that get only
// the page shell back). The browser driver plugs in here.
#pragma once

#include <string>

namespace varo {

struct RenderedPage {
  std::string html;   // the rendered document
  std::string title;  // empty when the page has none
};

// Renders the page at `url`. Throws varo::Error (HTTP-request kind) when it
// cannot; callers log it and carry on with what they fetched themselves.
RenderedPage render_in_browser(const std::string& url);

}  // namespace varo
