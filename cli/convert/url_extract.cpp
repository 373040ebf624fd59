/*
 * Turns one web address, or HTML the caller already holds, into an ExtractedPage whose Markdown
 * carries front matter. A fetched address passes the address check, adapter choice, robots rules
 * and host pacing before its request, and then leaves by the first route that fits: Markdown as
 * served, a Markdown twin, or HTML through adapter_extract_run. Supplied HTML joins at the adapter
 * step. Markdown routes finish in markdown_page_wrap and HTML routes in page_extract, and both
 * build the note with page_markdown_render. Failures travel as Error values, which url_extract_run
 * rewords on the way out, while progress goes to an optional sink.
 */
#include "cli/convert/url_extract.h"

#include <curl/curl.h>
#include <gumbo.h>
#include <spdlog/spdlog.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <cctype>
#include <future>
#include <sstream>
#include <vector>

#include "cli/convert/naming.h"
#include "cli/convert/web_page.h"
#include "cli/dispatch/url_preflight.h"
#include "core/browser/browser_render.h"
#include "core/browser/markdown_twin.h"
#include "core/convert/front_matter.h"
#include "core/error/error.h"
#include "core/error/kinds.h"
#include "core/items/text_util.h"
#include "core/items/url_parts.h"
#include "core/listpage/site.h"
#include "core/meta/embedded.h"
#include "core/siterule/page_convert.h"
#include "core/web/challenge_page.h"
#include "core/web/egress.h"
#include "core/web/host_pace.h"
#include "core/web/page_extract.h"
#include "core/web/page_html.h"
#include "core/web/page_text.h"
#include "core/web/pre_block.h"
#include "core/web/robots.h"
#include "core/web/site_adapter.h"
#include "core/web/site_probe.h"
#include "libs/kiv-doc-md/md_writer.h"
#include "libs/platform/clock.h"

namespace varo::cli::convert {

namespace {

// The clock is borrowed, so one set in env must outlive the run.
platform::Clock& clock_of(const ExtractEnv& env) { return env.clock ? *env.clock : platform::system_clock(); }

// The page as a headless browser shows it, behind the same loopback grant as
// the run's own fetches.
// A page the site still refuses to the browser (403/503) counts as not rendered.
browser::RenderedPage render_in_browser(const ExtractEnv& env, const std::string& url) {
  browser::RenderedPage page;
  if (env.render) {
    page = env.render(url);
  } else {
    browser::RenderOptions options;
    options.allow_loopback = env.allow_loopback;
    page = browser::browser_render(url, options);
  }
  // Checked for the injected renderer and the built-in one alike. Throwing sends the caller down
  // its failure path; returning the page would let the site's refusal text be extracted as if it
  // were the article.
  if (page.status == 403 || page.status == 503)
    throw Error::of(CoreError::of(CoreError::Variant::Request,
                                  fmt::format("浏览器打开页面也被拒绝（HTTP {}）", page.status)));
  return page;
}

FetchContext context_for(const ExtractEnv& env, int hop_offset) {
  FetchContext c = fetch_context_new(hop_offset, env.allow_loopback);
  c.clock = env.clock;
  return c;
}

// Host label of the user texts: the address's host, or "该页面".
std::string host_label(const std::string& url) {
  const auto parts = items::url_parse(url);
  return parts && !parts->host.empty() ? parts->host : std::string("该页面");
}

// An unset sink is an empty std::function, and calling one throws std::bad_function_call. The test
// here lets the other functions send without asking.
void send(const ExtractSink& sink, ExtractEvent::Kind kind, std::string text = {}) {
  if (sink) sink({kind, std::move(text)});
}

// Two agents are in play: the rules are judged for user_agent, the one the page request will use,
// while robots.txt itself is fetched as the crawler. A refusal arrives as an exception, so this
// has to run before the request it guards.
void robots_ask(const std::string& url, const std::string& user_agent, const ExtractEnv& env) {
  const FetchContext context = context_for(env, 1);
  const std::string& crawler = listpage::crawler_user_agent();
  robots_check(
      url, user_agent, [&](const std::string& r) { return fetch_text(context, r, crawler).text; },
      clock_of(env));
}

// The length test must come first: for "a" and ".html" the unsigned 1 - 5 would wrap and compare
// would throw out_of_range. The match is case-sensitive, so callers pass a lower-cased path.
bool ends_with(const std::string& text, std::string_view suffix) {
  return text.size() >= suffix.size() &&
         text.compare(text.size() - suffix.size(), suffix.size(), suffix) == 0;
}

// The text of the page's <title>, for pages whose main content has none.
std::string title_element_text(const std::string& html) {
  GumboOptions options = kGumboDefaultOptions;
  // Parse errors are not used here, so none are recorded, which keeps badly broken pages from
  // filling memory with them.
  options.max_errors = 0;
  GumboOutput* out = gumbo_parse_with_options(&options, html.data(), html.size());
  std::string title;
  // An explicit stack replaces recursion, so deeply nested markup cannot exhaust the call stack.
  std::vector<const GumboNode*> stack{out->root};
  while (!stack.empty() && title.empty()) {
    const GumboNode* n = stack.back();
    stack.pop_back();
    // The node's v is a union, so the type has to be known before v.element is read.
    if (n->type != GUMBO_NODE_ELEMENT) continue;
    if (n->v.element.tag == GUMBO_TAG_TITLE) {
      const GumboVector& kids = n->v.element.children;
      for (unsigned i = 0; i < kids.length; ++i) {
        const auto* k = static_cast<const GumboNode*>(kids.data[i]);
        if (k->type == GUMBO_NODE_TEXT) title += k->v.text.text;
      }
      // Leaves the loop at the first title even when it is empty, and still reaches the destroy
      // call below.
      break;
    }
    const GumboVector& kids = n->v.element.children;
    // Children go on in reverse so that they come off in document order: 0, 1, 2 are pushed as 2,
    // 1, 0 and 0 is popped first. The test before the decrement ends the unsigned count at zero
    // without wrapping.
    for (unsigned i = kids.length; i-- > 0;) stack.push_back(static_cast<const GumboNode*>(kids.data[i]));
  }
  // Frees the whole tree, node texts included; title is a copy and stays valid.
  gumbo_destroy_output(&options, out);
  return title;
}

// Joins the words with single spaces, so a title broken over lines fits one Markdown heading line:
// "Deep\n  Sea" gives "Deep Sea", and blank text gives an empty string.
std::string collapse_words(const std::string& text) {
  std::istringstream words(text);
  std::string w, out;
  while (words >> w) out += (out.empty() ? "" : " ") + w;
  return out;
}

// Front matter, the title as the first heading (unless the body opens with
// it) and the body.
std::string page_markdown_render(const std::string& url, const std::string& title, const std::string& method,
                                 const std::string& body, const PageExtraction* facts,
                                 const std::string& source = "url") {
  DocFrontMatter fm;
  // The name taken from the address fills only the front matter. No heading is made from it,
  // because the heading below is built from the title itself.
  fm.title = title.empty() ? url_base_name(url, "output") : title;
  // The kind of source, which the library reads to file the note as a web
  // page ("url" fetched, "clip" sent by the browser); the address has its own key.
  fm.source = source;
  fm.source_url = url;
  fm.extract_method = method;
  // Null for pages served as Markdown, which have no extracted bibliographic facts.
  if (facts) {
    fm.authors = facts->authors;
    if (facts->year) fm.year = *facts->year;
    fm.doi = facts->doi;
    fm.journal = facts->journal;
  }
  std::string text = body;
  const std::string clean_title = collapse_words(title);
  if (!clean_title.empty()) {
    // The title is page text: written through the Markdown writer so that
    // markup characters in it stay text.
    std::string heading =
        kiv::md::doc_md_write_nodes({kiv::md::heading(1, {kiv::md::text_node(clean_title)})});
    while (!heading.empty() && heading.back() == '\n') heading.pop_back();
    // The newline in the prefix test keeps "# Sea" from matching a body that opens with "#
    // Seaweed"; the second comparison covers a body that is the heading alone with no newline
    // after it.
    if (body.rfind(heading + "\n", 0) != 0 && body != heading) text = heading + "\n\n" + body;
  }
  return front_matter_join(text, fm);
}

ExtractedPage page_extract(const std::string& url, const std::string& final_url, const PageExtraction& x,
                           const std::string& html, const std::string& source = "url") {
  // Leading white space goes first, because page_markdown_render looks for the heading at position
  // 0. The cast is needed since isspace is undefined for negative char values, which UTF-8 bytes
  // can be.
  std::string body = x.body;
  while (!body.empty() && std::isspace(static_cast<unsigned char>(body.front()))) body.erase(0, 1);
  // With an empty body this call always throws, so no page is made of front matter alone.
  if (body.empty()) wechat_block_page_check(body, final_url);
  ExtractedPage page;
  page.title = x.title;
  page.method = x.method;
  page.body = body;
  page.markdown = page_markdown_render(url, x.title, x.method, body, &x, source);
  page.source_text = html;
  page.source_kind = "html";
  page.final_url = final_url;
  return page;
}

// Pages served as Markdown (a negotiated answer or a download).
ExtractedPage markdown_page_wrap(const std::string& url, const std::string& final_url,
                                 const std::string& text, const std::string& method,
                                 const ExtractSink& sink) {
  // The blank check precedes the Title event, so an empty document fails without announcing a
  // title. A document with no heading passes with an empty page.title, and its front matter then
  // takes the name from the address.
  const std::string body(html_trim(text));
  wechat_block_page_check(body, final_url);
  ExtractedPage page;
  page.title = first_heading_text(body);
  send(sink, ExtractEvent::Kind::Title, page.title);
  page.method = method;
  page.body = body;
  page.markdown = page_markdown_render(url, page.title, method, body, nullptr);
  page.source_text = text;
  page.source_kind = "md";
  page.final_url = final_url;
  return page;
}

// A page whose type is no text at all (a PDF, a picture) is not read as one.
void page_type_check(const FetchedText& got, const std::string& url) {
  // A missing type is let through. "application/xhtml+xml" passes by "html" and "text/plain" by
  // its prefix, while "application/pdf" matches none of the three and is refused.
  const std::string type = items::ascii_lower(got.content_type);
  if (!type.empty() && type.find("html") == std::string::npos && type.find("xml") == std::string::npos &&
      type.rfind("text/", 0) != 0)
    throw Error::of(WebFetchFailed{"这个网址给的不是网页（" + got.content_type + "）：" + url, "not_a_page"});
}

const CoreError* core_error(const Error& e) { return e.find<CoreError>(); }

// Empty for failures that carry no HTTP status, such as a lost connection, which the caller then
// rethrows as they are.
std::optional<int> status_of(const Error& e) {
  const CoreError* c = core_error(e);
  if (c && c->variant == CoreError::Variant::HttpStatus) return c->status;
  return std::nullopt;
}

ExtractedPage inner_run(const std::string& url, const ExtractSink& sink, const ExtractEnv& env) {
  if (auto refusal = url_preflight(url)) throw Error::of(CoreError::of(CoreError::Variant::Url, *refusal));
  const auto parts = items::url_parse(url);
  if (!parts) throw Error("URL 解析失败: 不是完整的网址");
  const std::string low_path = items::ascii_lower(parts->path);

  const SiteAdapter& adapter = page_adapter_pick(url);
  // An adapter may read the site through another address. From here request_url is what gets
  // fetched, and url remains the address written into the note and shown to the browser.
  const std::string request_url = adapter.api_url(url).value_or(url);
  const std::string user_agent = adapter.user_agent();
  robots_ask(url, user_agent, env);
  // The second address has its own path and perhaps its own host, so permission for the first says
  // nothing about it.
  if (request_url != url) robots_ask(request_url, user_agent, env);

  // An adapter that yields to site rules keeps even a .md path: a README.md under the github
  // adapter goes on through that adapter instead of being downloaded here.
  if (!adapter.yields_to_site_rules() && (ends_with(low_path, ".md") || ends_with(low_path, ".mdx"))) {
    spdlog::info("URL 显式 Markdown 后缀，直接下载: {}", url_redact_for_log(url));
    return markdown_page_fetch(url, "markdown-suffix", sink, env);
  }

  send(sink, ExtractEvent::Kind::Fetching, request_url);
  if (!parts->host.empty()) host_slot_wait(parts->host, clock_of(env));
  FetchedText got;
  try {
    got = fetch_page_negotiated(context_for(env, 0), request_url, user_agent, adapter.extra_headers());
  } catch (const Error& e) {
    const auto status = status_of(e);
    // Only 403 and 503 are worth a browser. A 404, say, is rethrown unchanged for
    // fetch_error_message to word.
    if (!status || (*status != 403 && *status != 503)) throw;
    spdlog::info("HTTP {} 页面加载受限，尝试浏览器渲染: {}", *status, core_error(e)->text);
    browser::RenderedPage rendered;
    try {
      rendered = render_in_browser(env, url);
    } catch (const Error& fail) {
      spdlog::warn("页面加载兜底失败: {}", fail.message());
      login_wall_message(sink, url);
      // The site's answer stays in the chain under the browser's failure:
      // callers that pause a site after a refusal look for it.
      const CoreError* browser = core_error(fail);
      throw page_unreachable_message(url, browser ? Error::of(*browser, e) : fail);
    }
    spdlog::info("浏览器渲染成功");
    const std::string page_url = items::url_parse(url) ? url : std::string("https://unknown");
    const PageExtraction x = adapter_extract_run(adapter, rendered.html, page_url);
    send(sink, ExtractEvent::Kind::Title, x.title);
    // This route returns at once, with no twin probe or challenge check after it; an empty body
    // still throws inside page_extract.
    return page_extract(url, page_url, x, rendered.html);
  }
  page_type_check(got, request_url);

  if (got.markdown) return markdown_page_wrap(url, got.final_url, got.text, adapter.name() + "+md", sink);
  // Considered only when the adapter substituted an address. An ordinary page served as plain text
  // goes on to extraction.
  if (request_url != url && raw_file_answer(got.content_type))
    return markdown_page_wrap(url, got.final_url, raw_file_markdown(request_url, got.text), adapter.name(),
                              sink);

  if (adapter.is_generic()) {
    bool probe = true;
    // A path that names a page file has no twin worth asking for, which saves the probe request.
    for (const char* s : {".html", ".htm", ".php", ".asp", ".aspx", ".jsp"})
      if (ends_with(low_path, s)) probe = false;
    const auto twins = probe ? markdown_twin_urls(url) : std::nullopt;
    if (twins) {
      const auto [md, mdx] =
          browser::markdown_twin_probe(twins->first, twins->second, env.allow_loopback, clock_of(env));
      if (md) {
        spdlog::info("探测到 .md 后缀文件: {}", url_redact_for_log(twins->first));
        // The twin's own address is passed on, so it becomes the note's source_url, and the twin
        // gets its own robots question, host wait and Fetching event.
        return markdown_page_fetch(twins->first, "markdown-probe", sink, env);
      }
      if (mdx) {
        spdlog::info("探测到 .mdx 后缀文件: {}", url_redact_for_log(twins->second));
        return markdown_page_fetch(twins->second, "markdown-probe", sink, env);
      }
    }
  }

  std::string html = got.text;
  if (challenge_page_check(html) || adapter.is_restricted_page(html)) {
    spdlog::info("页面加载受限，尝试浏览器渲染: {}", url_redact_for_log(url));
    try {
      // Assigned only once rendering has succeeded; when it throws, html still holds the fetched
      // page and extraction goes on with that. Such a run sends Advice and may still end in Done.
      html = render_in_browser(env, url).html;
      spdlog::info("浏览器渲染成功");
    } catch (const Error& fail) {
      spdlog::warn("浏览器渲染失败，使用原始 HTML: {}", fail.message());
      login_wall_message(sink, url);
    }
  }

  PageExtraction x = adapter_extract_run(adapter, html, got.final_url);
  // A raw body that still opens like a whole HTML document means the site's adapter found nothing
  // and extraction fell back to the full page. The default adapter gets no second try.
  if (!adapter.is_generic() && body_looks_like_html(x.raw_body)) {
    spdlog::info("站点适配器提取失败，尝试浏览器渲染重试: {}", url_redact_for_log(url));
    try {
      const browser::RenderedPage rendered = render_in_browser(env, url);
      PageExtraction again = adapter_extract_run(adapter, rendered.html, got.final_url);
      // The retry replaces the first result only when it is better. Then x and html change
      // together, so that source_text stays the page the body came from.
      if (!body_looks_like_html(again.raw_body)) {
        spdlog::info("浏览器渲染后提取成功");
        x = std::move(again);
        html = rendered.html;
      }
    } catch (const Error& fail) {
      spdlog::debug("浏览器渲染重试失败: {}", fail.message());
    }
  }
  send(sink, ExtractEvent::Kind::Title, x.title);
  return page_extract(url, got.final_url, x, html);
}

}  // namespace

Error fetch_error_message(const Error& error, const std::string& url) {
  const CoreError* c = core_error(error);
  if (!c) return error;
  const std::string host = host_label(url);
  auto site = [&](std::string text, CoreError::SiteKind kind) {
    CoreError out = CoreError::of(CoreError::Variant::Site, std::move(text));
    out.site = kind;
    return Error::of(out, error);
  };
  // Browser failures use the Request variant too, so the text's prefix is what marks a lost
  // connection. The prefix must stay in step with the wording used where the error is made.
  if (c->variant == CoreError::Variant::Request && c->text.rfind("请求失败", 0) == 0) {
    // A name that does not resolve: said so, and not worth trying again.
    if (error.find<NameNotFound>()) return transfer_failure(CURLE_COULDNT_RESOLVE_HOST, url);
    return site(
        "连不上该网站（" + host +
            "），可能是网络不稳，或该站在当前网络下访问不畅。建议：稍后重试；或在浏览器打开页面后另存为 "
            "PDF，用「上传文件」入口上传",
        CoreError::SiteKind::Unreachable);
  }
  if (c->variant != CoreError::Variant::HttpStatus) return error;
  const int s = c->status;
  std::string text;
  // Single statuses are tested before the ranges that contain them: 429 gets its own advice, while
  // 418 falls through to the general 4xx text.
  if (s == 401 || s == 403)
    text = "该页面需要登录后才能访问（" + host + "）。建议：请通过浏览器登录后浏览所需内容";
  else if (s == 404 || s == 410)
    text = "链接已失效或不存在（" + host + "）。建议：请检查 URL 是否完整或已过期";
  else if (s == 412 || s == 415)
    text = "该页面暂不支持以当前方式获取（" + host + "）。建议：请通过浏览器打开后浏览";
  else if (s == 429)
    text = "访问过于频繁，请稍后再试（" + host + "）。建议：间隔几分钟后重试，或一次只处理少量页面";
  else if (s >= 500 && s <= 599)
    text = "站点暂时不可用，请稍后再试（" + host + "）";
  else if (s >= 400 && s <= 499)
    text = "暂时无法获取该页面（" + host + "）。建议：请确认链接可在浏览器正常打开";
  else
    text = "暂时无法获取该页面（" + host + "）";
  return site(std::move(text), CoreError::SiteKind::Status);
}

Error page_unreachable_message(const std::string& url, std::optional<Error> cause) {
  // The Site variant on top makes fetch_error_message return this error unchanged, so a 403 that
  // the browser could not get past ends with this text and not the login one.
  CoreError c = CoreError::of(
      CoreError::Variant::Site,
      "暂时无法访问该页面（" + host_label(url) + "）。建议：登录后将页面另存为 PDF 后用「上传文件」入口上传");
  c.site = CoreError::SiteKind::Status;
  return Error::of(c, std::move(cause));
}

// Only a notice; the caller decides whether the run goes on, as for a challenge page, or fails, as
// after a 403.
void login_wall_message(const ExtractSink& sink, const std::string& url) {
  send(sink, ExtractEvent::Kind::Advice,
       "如需保留该页面（" + host_label(url) + "），请登录后将页面另存为 PDF 再用「上传文件」入口上传");
}

// Applies to blank text from any site; the WeChat host changes only the wording.
void wechat_block_page_check(std::string_view text, const std::string& url) {
  if (!html_trim(text).empty()) return;
  const auto parts = items::url_parse(url);
  const bool wechat = parts && items::host_on_domain(parts->host, "mp.weixin.qq.com");
  CoreError c =
      CoreError::of(CoreError::Variant::Site, wechat ? "未能从该公众号文章提取到正文（文章可能已删除、需在微"
                                                       "信内打开或有访问限制）。建议：在微信里打开文章后"
                                                       "另存为 PDF，用「上传文件」入口上传"
                                                     : "未能从该页面提取到正文内容（页面可能为空、需登录或有"
                                                       "访问限制）。建议：将页面另存为 PDF 后用「上传文件」"
                                                       "入口上传");
  c.site = CoreError::SiteKind::NoContent;
  throw Error::of(c);
}

const SiteAdapter& page_adapter_pick(const std::string& url) {
  return adapter_pick(url, [](const std::string& u) {
    const auto parts = items::url_parse(u);
    return parts && siterule::site_rule_takes_body(*parts);
  });
}

PageExtraction adapter_extract_run(const SiteAdapter& adapter, const std::string& html,
                                   const std::string& page_url) {
  PageExtraction x;
  // A site rule for the page's own address decides its item and, when it
  // takes one, its body.
  if (auto parsed = items::url_parse(page_url)) {
    const auto rules = siterule::site_rules_for_url(*parsed);
    if (!rules.empty()) {
      auto got = siterule::page_content_extract(html, *parsed, rules);
      // Anything but a locked result falls through to the adapter. A rule's body is already
      // Markdown, so it serves as raw_body and body alike and skips pre_block_protect.
      if (auto* content = std::get_if<siterule::PageContent>(&got); content && content->applied.locked) {
        x.title = content->title;
        x.raw_body = content->body;
        x.body = content->body;
        x.method = content->method;
        x.authors = siterule::assembled_field_texts(content->item, "author");
        const auto issued = siterule::assembled_field_texts(content->item, "issued");
        // "2021-05-03" gives 2021, while "n.d." leaves the year unset. Four checked digits also
        // mean std::stoi cannot throw.
        if (!issued.empty() && issued[0].size() >= 4 && items::is_ascii_digits(issued[0].substr(0, 4)))
          x.year = std::stoi(issued[0].substr(0, 4));
        if (const auto doi = siterule::assembled_field_texts(content->item, "DOI"); !doi.empty())
          x.doi = doi[0];
        if (const auto journal = siterule::assembled_field_texts(content->item, "container-title");
            !journal.empty())
          x.journal = journal[0];
        if (x.title.empty()) x.title = title_element_text(html);
        return x;
      }
    }
  }
  if (auto own = adapter.extract(html, page_url)) {
    x.title = own->first;
    x.raw_body = own->second;
    x.method = "adapter:" + adapter.name();
    BiblioDraft record;
    adapter.after_extract(page_url, record);
    if (auto it = record.fields.find("container-title"); it != record.fields.end()) x.journal = it->second;
  } else if (auto readable = default_extract(html, page_url)) {
    x.title = readable->title;
    x.raw_body = readable->html;
    x.method = default_adapter().name();
  } else {
    spdlog::debug("所有提取策略均失败，使用全页 HTML");
    // Keeping the whole document lets inner_run recognise the failure by the body's shape and
    // retry in the browser.
    x.raw_body = html;
    x.method = default_adapter().name();
  }
  x.body = pre_block_protect(x.raw_body);
  if (x.title.empty()) x.title = title_element_text(html);
  return x;
}

ExtractedPage markdown_page_fetch(const std::string& url, const std::string& method, const ExtractSink& sink,
                                  const ExtractEnv& env) {
  // The crawler agent is used for both the question and the download, so the rules asked are those
  // for the agent that is sent.
  robots_ask(url, listpage::crawler_user_agent(), env);
  send(sink, ExtractEvent::Kind::Fetching, url);
  if (const auto parts = items::url_parse(url); parts && !parts->host.empty())
    host_slot_wait(parts->host, clock_of(env));
  const FetchedText got = fetch_text(context_for(env, 0), url, listpage::crawler_user_agent());
  return markdown_page_wrap(url, got.final_url, got.text, method, sink);
}

ExtractedPage supplied_page_extract(const std::string& url, const std::string& html) {
  if (auto refusal = url_preflight(url)) throw Error::of(CoreError::of(CoreError::Variant::Url, *refusal));
  if (!items::url_parse(url)) throw Error("URL 解析失败: 不是完整的网址");
  const SiteAdapter* adapter = &adapter_pick(url);
  // Such an adapter expects the answer of its own request, not the HTML a browser shows.
  if (adapter->api_url(url)) adapter = &default_adapter();
  // There is no browser to fall back on here, so a challenge page is an error, unlike in a fetched
  // run.
  if (challenge_page_check(html) || adapter->is_restricted_page(html))
    throw Error("页面还没加载完，或者是验证页。建议：等页面完全打开、通过验证后再收藏一次");
  PageExtraction x = adapter_extract_run(*adapter, html, url);
  // The page's own DOI keeps the item findable by it (a site rule's wins).
  if (!x.doi)
    for (const auto& id : page_meta_idents(html))
      if (id.kind == items::IdentKind::Doi) {
        x.doi = id.value;
        break;
      }
  return page_extract(url, url, x, html, "clip");
}

std::vector<items::Ident> page_meta_idents(std::string_view html) {
  const meta::PageMetaTags tags = meta::html_meta_tags(html);
  std::vector<items::Ident> all;
  // A DOI named in both Highwire and Dublin Core tags is kept once, from the earlier source in
  // this list.
  for (auto source : {meta::source_highwire, meta::source_prism, meta::source_dc})
    for (auto& id : source(tags).idents)
      if (std::none_of(all.begin(), all.end(), [&](const items::Ident& e) { return items::ident_eq(e, id); }))
        all.push_back(std::move(id));
  std::vector<items::Ident> out;
  // One pass per kind keeps the found order within each kind. Identifiers of other kinds are left
  // out.
  for (auto kind : {items::IdentKind::Doi, items::IdentKind::Arxiv, items::IdentKind::Isbn})
    for (const auto& id : all)
      if (id.kind == kind) out.push_back(id);
  return out;
}

ExtractedPage url_extract_run(const std::string& url, const ExtractSink& sink, const ExtractEnv& env) {
  ExtractedPage page;
  try {
    page = inner_run(url, sink, env);
  } catch (const Error& e) {
    throw fetch_error_message(e, url);
  }
  // Sent only on success; a failed run ends with the exception and no Done.
  send(sink, ExtractEvent::Kind::Done);
  return page;
}

}  // namespace varo::cli::convert
