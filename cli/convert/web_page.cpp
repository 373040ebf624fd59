#include "cli/convert/web_page.h"

#include <curl/curl.h>
#include <gumbo.h>
#include <spdlog/spdlog.h>

#include <algorithm>

#include <cctype>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <map>
#include <mutex>
#include <regex>
#include <set>
#include <sstream>
#include <vector>

#include "cli/convert/naming.h"
#include "cli/dispatch/url_preflight.h"
#include "core/convert/front_matter.h"
#include "core/error/error.h"
#include "core/items/text_util.h"
#include "core/run/cancel.h"
#include "core/run/placement.h"
#include "core/siterule/page_convert.h"
#include "core/web/forum_topic.h"
#include "core/web/host_pace.h"
#include "core/web/html_charset.h"
#include "core/web/page_extract.h"
#include "core/web/pre_block.h"
#include "core/web/target_rules.h"
#include "libs/kiv-doc-md/md_writer.h"
#include "libs/platform/clock.h"

namespace varo::cli::convert {

namespace {

constexpr size_t kMaxPageBytes = 32u * 1024 * 1024;
constexpr int kMaxRedirects = 10;

Error fetch_failed(std::string text, std::string code, int status = 0) {
  return Error::of(WebFetchFailed{std::move(text), std::move(code), status});
}

bool proxy_configured() {
  for (const char* name :
       {"http_proxy", "https_proxy", "all_proxy", "HTTP_PROXY", "HTTPS_PROXY", "ALL_PROXY"})
    if (const char* v = std::getenv(name); v && *v) return true;
  return false;
}

std::optional<std::string> charset_of(const std::string& content_type) {
  const std::string low = items::ascii_lower(content_type);
  auto p = low.find("charset=");
  if (p == std::string::npos) return std::nullopt;
  std::string v = content_type.substr(p + 8);
  v = v.substr(0, v.find(';'));
  v.erase(std::remove(v.begin(), v.end(), '"'), v.end());
  while (!v.empty() && std::isspace(static_cast<unsigned char>(v.back()))) v.pop_back();
  return v.empty() ? std::nullopt : std::optional(v);
}

// The text of the page's <title>, for pages whose main content cannot be told apart.
std::string title_element_text(const std::string& html) {
  GumboOptions options = kGumboDefaultOptions;
  options.max_errors = 0;
  GumboOutput* out = gumbo_parse_with_options(&options, html.data(), html.size());
  std::string title;
  std::vector<const GumboNode*> stack{out->root};
  while (!stack.empty() && title.empty()) {
    const GumboNode* n = stack.back();
    stack.pop_back();
    if (n->type != GUMBO_NODE_ELEMENT) continue;
    if (n->v.element.tag == GUMBO_TAG_TITLE) {
      const GumboVector& kids = n->v.element.children;
      for (unsigned i = 0; i < kids.length; ++i) {
        const auto* k = static_cast<const GumboNode*>(kids.data[i]);
        if (k->type == GUMBO_NODE_TEXT) title += k->v.text.text;
      }
      break;
    }
    const GumboVector& kids = n->v.element.children;
    for (unsigned i = kids.length; i-- > 0;) stack.push_back(static_cast<const GumboNode*>(kids.data[i]));
  }
  gumbo_destroy_output(&options, out);
  return title;
}

}  // namespace

namespace {

// One request chain: redirects followed hop by hop, each target checked;
// the body goes to `sink` (nothing with `head`), at most `cap` bytes.
struct Chain {
  bool head = false;
  // The address the user gave (not one taken from a page): behind a proxy
  // its name needs only one public address.
  bool own_address = false;
  FetchIdentity identity;
  size_t cap = kMaxPageBytes;
  std::function<bool(const char*, size_t)> sink;  // false = stop
};

// A chain whose body is gathered into `into`.
Chain gathering_into(std::string& into) {
  Chain chain;
  chain.sink = [&into](const char* d, size_t n) {
    into.append(d, n);
    return true;
  };
  return chain;
}

struct ChainTransfer {
  const Chain* chain = nullptr;
  size_t received = 0;
  bool too_large = false;
  bool sink_failed = false;
  bool refused_target = false;
  std::string refused_ip;
};

size_t on_chain_body(char* data, size_t size, size_t n, void* user) {
  auto* t = static_cast<ChainTransfer*>(user);
  const size_t len = size * n;
  if (t->received + len > t->chain->cap) {
    t->too_large = true;
    return 0;
  }
  t->received += len;
  if (!t->chain->sink(data, len)) {
    t->sink_failed = true;
    return 0;
  }
  return len;
}

int on_chain_connected(void* user, char* primary_ip, char*, int, int) {
  auto* t = static_cast<ChainTransfer*>(user);
  const std::string ip = primary_ip ? primary_ip : "";
  if (ip_text_public(ip)) return CURL_PREREQFUNC_OK;
  if (loopback_targets_allowed() && host_is_loopback(ip)) return CURL_PREREQFUNC_OK;
  t->refused_target = true;
  t->refused_ip = ip;
  return CURL_PREREQFUNC_ABORT;
}

std::mutex g_filter_mu;
std::function<bool(const std::string&)> g_host_filter;

bool host_allowed_by_tests(const std::string& host) {
  std::lock_guard lk(g_filter_mu);
  return !g_host_filter || g_host_filter(host);
}

std::function<std::vector<std::string>(const std::string&)> g_name_lookup;

// Behind a proxy the client never sees the target's addresses, so the name
// is resolved and judged here before the request leaves: the user's own
// address needs one allowed address (an unresolvable name passes), a
// redirect or a page's picture needs all of them allowed.
bool proxied_name_refused(const std::string& host, bool own_address) {
  std::string name = items::ascii_lower(host);
  while (!name.empty() && name.back() == '.') name.pop_back();
  if (name.empty() || name.front() == '[' || ip_text_public(name) || host_is_local(name)) return false;
  const bool loopback_ok = loopback_targets_allowed();
  std::function<std::vector<std::string>(const std::string&)> lookup;
  {
    std::lock_guard lk(g_filter_mu);
    lookup = g_name_lookup;
  }
  if (!lookup) lookup = system_name_lookup();
  std::vector<std::string> addresses;
  bool resolved = true;
  try {
    addresses = lookup(name);
  } catch (const Error&) {
    resolved = false;
  }
  const bool tolerate = host_tolerates_fake_ip(name);
  auto allowed = [&](const std::string& a) {
    return ip_is_allowed(a, tolerate) || (loopback_ok && host_is_loopback(a));
  };
  if (!resolved || addresses.empty()) return !own_address && !tolerate;
  if (own_address) return std::none_of(addresses.begin(), addresses.end(), allowed);
  return !std::all_of(addresses.begin(), addresses.end(), allowed);
}

FetchedPage fetch_chain(const std::string& start_url, std::chrono::milliseconds timeout, const Chain& chain) {
  std::string url = start_url;
  const bool check_ip = !proxy_configured();
  for (int hop = 0;; ++hop) {
    const std::string low = items::ascii_lower(url);
    if (low.rfind("http://", 0) != 0 && low.rfind("https://", 0) != 0)
      throw fetch_failed("网页跳转到了不支持的地址：" + url, "target_refused");
    const std::string host = url_host(url);
    if (host_is_local(host) && !(loopback_targets_allowed() && host_is_loopback(host)))
      throw fetch_failed("暂时无法访问本机 / 私网地址（" + host + "）：" + url, "target_refused");
    if (!check_ip && proxied_name_refused(host, chain.own_address && hop == 0))
      throw fetch_failed("暂时无法访问本机 / 私网地址（" + host + "）：" + url, "target_refused");
    if (!host_allowed_by_tests(host)) throw fetch_failed("测试里不连外网：" + url, "target_refused");
    cancel_point();
    CURL* curl = curl_easy_init();
    if (!curl) throw fetch_failed("HTTP 客户端初始化失败", "transient");
    cancel_curl_attach(curl);
    ChainTransfer t;
    t.chain = &chain;
    curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
    curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(curl, CURLOPT_FOLLOWLOCATION, 0L);
    curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(curl, CURLOPT_CONNECTTIMEOUT_MS, 15000L);
    curl_easy_setopt(curl, CURLOPT_TIMEOUT_MS, static_cast<long>(timeout.count()));
    curl_easy_setopt(curl, CURLOPT_ACCEPT_ENCODING, "");
    curl_easy_setopt(curl, CURLOPT_USERAGENT,
                     chain.identity.user_agent.empty() ? "Mozilla/5.0 (compatible; varo)"
                                                       : chain.identity.user_agent.c_str());
    curl_slist* headers = nullptr;
    if (!chain.identity.accept.empty()) {
      headers = curl_slist_append(headers, ("Accept: " + chain.identity.accept).c_str());
      curl_easy_setopt(curl, CURLOPT_HTTPHEADER, headers);
    }
    if (chain.head) curl_easy_setopt(curl, CURLOPT_NOBODY, 1L);
    curl_easy_setopt(curl, CURLOPT_MAXFILESIZE_LARGE, static_cast<curl_off_t>(chain.cap));
    curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, on_chain_body);
    curl_easy_setopt(curl, CURLOPT_WRITEDATA, &t);
    if (check_ip) {
      curl_easy_setopt(curl, CURLOPT_PREREQFUNCTION, on_chain_connected);
      curl_easy_setopt(curl, CURLOPT_PREREQDATA, &t);
    }
    const CURLcode rc = curl_easy_perform(curl);
    long status = 0;
    char* type = nullptr;
    char* next = nullptr;
    curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &status);
    curl_easy_getinfo(curl, CURLINFO_CONTENT_TYPE, &type);
    curl_easy_getinfo(curl, CURLINFO_REDIRECT_URL, &next);
    FetchedPage page{url, static_cast<int>(status), type ? type : "", {}};
    const std::string redirect = next ? next : "";
    curl_easy_cleanup(curl);
    curl_slist_free_all(headers);
    if (t.refused_target)
      throw fetch_failed("暂时无法访问本机 / 私网地址（" + t.refused_ip + "）：" + url, "target_refused");
    if (t.too_large || rc == CURLE_FILESIZE_EXCEEDED)
      throw fetch_failed("内容太大（超过 " + std::to_string(chain.cap / 1048576) + "MB），没有取：" + url,
                         "too_large");
    if (t.sink_failed) throw fetch_failed("下载的内容写不下来：" + url, "io");
    if (rc == CURLE_OPERATION_TIMEDOUT) throw fetch_failed("网页抓取超时：" + url, "timeout");
    if (rc != CURLE_OK) throw transfer_failure(static_cast<int>(rc), url);
    if (status >= 300 && status < 400 && !redirect.empty()) {
      if (hop + 1 > kMaxRedirects)
        throw fetch_failed("网页跳转太多次，没有取到：" + start_url, "site_unreachable");
      url = redirect;
      continue;
    }
    if (status >= 400) {
      const std::string code = status == 429 ? "rate_limited" : status >= 500 ? "transient" : "http_status";
      throw fetch_failed("网页打不开（HTTP " + std::to_string(status) + "）：" + url, code,
                         static_cast<int>(status));
    }
    return page;
  }
}

}  // namespace

Error transfer_failure(int curl_code, const std::string& url) {
  const auto rc = static_cast<CURLcode>(curl_code);
  std::string host = url_host(url);
  if (host.empty()) host = "该页面";
  switch (rc) {
    // A name that does not resolve will not resolve a minute later either.
    case CURLE_COULDNT_RESOLVE_HOST:
      return fetch_failed("找不到这个网站（" + host +
                              "）：域名解析不出来。建议：检查网址有没有拼错，再看网络（或 DNS）是否连通：" +
                              url,
                          "host_not_found");
    case CURLE_COULDNT_RESOLVE_PROXY:
      return fetch_failed("代理服务器的名字解析不出来，没能抓取 " + url +
                              "。建议：检查代理设置（http_proxy / https_proxy 环境变量）",
                          "proxy_not_found");
    case CURLE_COULDNT_CONNECT:
      return fetch_failed(
          "连不上该网站（" + host +
              "），可能是网络不稳，或该站在当前网络下访问不畅。建议：稍后重试；或在浏览器打开页面后"
              "另存为 PDF 再转换：" +
              url,
          "site_unreachable");
    case CURLE_PEER_FAILED_VERIFICATION:
    case CURLE_SSL_CONNECT_ERROR:
    case CURLE_SSL_CERTPROBLEM:
    case CURLE_SSL_CACERT_BADFILE:
      return fetch_failed("和该网站（" + host + "）建立安全连接失败（证书没通过验证或加密握手出错）：" + url,
                          "site_unreachable");
    case CURLE_GOT_NOTHING:
    case CURLE_RECV_ERROR:
    case CURLE_SEND_ERROR:
    case CURLE_PARTIAL_FILE:
      return fetch_failed("该网站（" + host + "）中途断开了连接，没有取完：" + url, "site_unreachable");
    default:
      return fetch_failed("网页打不开（" + std::string(curl_easy_strerror(rc)) + "）：" + url,
                          "site_unreachable");
  }
}

namespace {

const std::regex& arxiv_re() {
  static const std::regex re(
      R"(^https?://([a-z0-9-]+\.)*arxiv\.org/(abs|pdf|html|format|src)/((\d{4}\.\d{4,5}|[a-z-]+(\.[A-Z]{2})?/\d{7})(v\d+)?)(/|\.pdf)?$)",
      std::regex::icase);
  return re;
}

bool path_is_pdf(const std::string& url) {
  std::string path = url.substr(0, url.find_first_of("?#"));
  auto p = path.find("://");
  if (p == std::string::npos) return false;
  path = path.substr(p + 3);
  auto slash = path.find('/');
  if (slash == std::string::npos) return false;
  path = items::ascii_lower(path.substr(slash));
  return path.size() > 4 && path.compare(path.size() - 4, 4, ".pdf") == 0;
}

constexpr size_t kMaxPageImages = 100;
constexpr size_t kMaxImageBytes = 20u * 1024 * 1024;

std::string image_extension(const std::string& type, const std::string& bytes) {
  const std::string t = items::ascii_lower(type);
  if (t.find("png") != std::string::npos || bytes.rfind("\x89PNG", 0) == 0) return ".png";
  if (t.find("jpeg") != std::string::npos || t.find("jpg") != std::string::npos ||
      bytes.rfind("\xFF\xD8", 0) == 0)
    return ".jpg";
  if (t.find("gif") != std::string::npos || bytes.rfind("GIF8", 0) == 0) return ".gif";
  if (t.find("webp") != std::string::npos) return ".webp";
  if (t.find("svg") != std::string::npos) return ".svg";
  if (t.find("avif") != std::string::npos) return ".avif";
  return "";
}

// The page's pictures downloaded next to the document; a picture that cannot
// be fetched keeps its web link. Gives the number kept remote.
// A reference of the page made absolute against the page's address.
std::string url_resolve(const std::string& base, const std::string& ref) {
  const std::string low = items::ascii_lower(ref);
  if (low.rfind("http://", 0) == 0 || low.rfind("https://", 0) == 0) return ref;
  const auto scheme_end = base.find("://");
  if (scheme_end == std::string::npos) return ref;
  const std::string scheme = base.substr(0, scheme_end);
  if (ref.rfind("//", 0) == 0) return scheme + ":" + ref;
  const auto path_start = base.find('/', scheme_end + 3);
  const std::string origin = path_start == std::string::npos ? base : base.substr(0, path_start);
  if (!ref.empty() && ref[0] == '/') return origin + ref;
  std::string dir = path_start == std::string::npos ? "/" : base.substr(path_start);
  dir = dir.substr(0, dir.find_first_of("?#"));
  dir = dir.substr(0, dir.rfind('/') + 1);
  return origin + dir + ref;
}

size_t page_images_fetch(std::string& markdown, const std::string& page_url,
                         std::vector<ConvertedImage>& images) {
  static const std::regex link(R"re((!\[[^\]]*\]\()<?([^)\s>]+)>?((?:\s+"[^"]*")?\)))re");
  std::map<std::string, std::optional<std::string>> local;  // address -> "images/<name>"
  std::set<std::string> names;
  size_t kept_remote = 0;
  std::string out;
  size_t last = 0;
  for (auto it = std::sregex_iterator(markdown.begin(), markdown.end(), link); it != std::sregex_iterator();
       ++it) {
    const auto& m = *it;
    const std::string target = m[2].str();
    if (items::ascii_lower(target).rfind("data:", 0) == 0) continue;
    const std::string url = url_resolve(page_url, target);
    if (!local.count(url)) {
      std::optional<std::string> stored;
      if (local.size() < kMaxPageImages) {
        try {
          std::string bytes;
          Chain chain = gathering_into(bytes);
          chain.cap = kMaxImageBytes;
          const FetchedPage got = fetch_chain(url, std::chrono::seconds(30), chain);
          const std::string ext = image_extension(got.content_type, bytes);
          if (!ext.empty() && !bytes.empty()) {
            const std::string stem = safe_file_stem(url_base_name(url, "image"));
            std::string name = stem + ext;
            for (int n = 2; names.count(name); ++n) name = stem + "-" + std::to_string(n) + ext;
            names.insert(name);
            images.push_back({"images/" + name, std::move(bytes)});
            stored = "images/" + name;
          }
        } catch (const Error&) {
        }
      }
      local[url] = stored;
      if (!stored) ++kept_remote;
    }
    out += markdown.substr(last, static_cast<size_t>(m.position(0)) - last);
    out += m[1].str() + local[url].value_or(url) + m[3].str();
    last = static_cast<size_t>(m.position(0) + m.length(0));
  }
  out += markdown.substr(last);
  markdown = std::move(out);
  return kept_remote;
}

}  // namespace

void set_fetch_host_filter_for_tests(std::function<bool(const std::string& host)> allow) {
  std::lock_guard lk(g_filter_mu);
  g_host_filter = std::move(allow);
}

void set_fetch_name_lookup_for_tests(
    std::function<std::vector<std::string>(const std::string& name)> lookup) {
  std::lock_guard lk(g_filter_mu);
  g_name_lookup = std::move(lookup);
}

FetchedPage web_page_fetch(const std::string& url, std::chrono::milliseconds timeout,
                           const FetchIdentity& identity) {
  std::string body;
  Chain chain = gathering_into(body);
  chain.identity = identity;
  chain.own_address = true;
  FetchedPage page = fetch_chain(url, timeout, chain);
  page.body = std::move(body);
  return page;
}

std::string fetched_page_text(const FetchedPage& page) {
  return html_charset_detect(page.body, charset_of(page.content_type), true).text;
}

std::optional<std::string> arxiv_pdf_url(const std::string& address) {
  std::smatch m;
  if (!std::regex_match(address, m, arxiv_re())) return std::nullopt;
  return "https://arxiv.org/pdf/" + m[3].str();
}

std::optional<RemoteDocument> remote_document_fetch(const std::string& address, platform::Clock* clock) {
  const std::string doc_url = arxiv_pdf_url(address).value_or(address);
  if (auto refusal = url_preflight(doc_url)) {
    spdlog::debug("远程 PDF URL 未通过 SSRF/scheme 校验，降级网页抽取：{}：{}", doc_url, *refusal);
    return std::nullopt;
  }
  try {
    if (!path_is_pdf(doc_url)) {
      // The probe is a request like any other: it keeps the site's spacing.
      host_slot_wait_url(doc_url, clock ? *clock : platform::system_clock());
      Chain probe;
      probe.head = true;
      probe.own_address = true;
      probe.sink = [](const char*, size_t) { return true; };
      const FetchedPage head = fetch_chain(doc_url, std::chrono::seconds(10), probe);
      if (items::ascii_lower(head.content_type).find("application/pdf") == std::string::npos)
        return std::nullopt;
    }
  } catch (const Error&) {
    return std::nullopt;
  }
  RemoteDocument doc;
  try {
    doc.dir = std::make_shared<platform::TempDir>(std::filesystem::temp_directory_path(), "orav-url-");
  } catch (const std::exception&) {
    return std::nullopt;
  }
  doc.path = doc.dir->path() / (url_base_name(address, "document") + ".pdf");
  {
    std::ofstream file(doc.path, std::ios::binary);
    if (!file) return std::nullopt;
    Chain download;
    download.cap = 524288000;
    download.own_address = true;
    download.sink = [&file](const char* d, size_t n) {
      return static_cast<bool>(file.write(d, static_cast<std::streamsize>(n)));
    };
    try {
      fetch_chain(doc_url, std::chrono::minutes(10), download);
    } catch (const Error& e) {
      spdlog::debug("远程 PDF 下载失败，降级网页抽取：{}：{}", doc_url, e.message());
      return std::nullopt;
    }
  }
  std::string head(1024, '\0');
  {
    std::ifstream in(doc.path, std::ios::binary);
    in.read(head.data(), 1024);
    head.resize(static_cast<size_t>(in.gcount()));
  }
  if (head.find("%PDF-") == std::string::npos) {
    spdlog::debug("远程内容非真 PDF（magic 不匹配），降级网页抽取：{}", doc_url);
    return std::nullopt;
  }
  std::smatch m;
  if (std::regex_match(address, m, arxiv_re())) doc.arxiv_id = m[3].str();
  return doc;
}

std::string url_host(const std::string& url) {
  auto p = url.find("://");
  if (p == std::string::npos) return "";
  std::string rest = url.substr(p + 3);
  rest = rest.substr(0, rest.find_first_of("/?#"));
  if (auto at = rest.rfind('@'); at != std::string::npos) rest = rest.substr(at + 1);
  if (!rest.empty() && rest[0] == '[') return rest.substr(0, rest.find(']') + 1);
  return rest.substr(0, rest.find(':'));
}

std::string page_output_name(const std::string& title, const std::string& url) {
  std::istringstream words(title);
  std::string word, joined;
  while (words >> word) joined += (joined.empty() ? "" : " ") + word;
  std::string name = joined.empty() ? std::string() : safe_file_stem(joined);
  if (name.empty() || name == "未命名") return url_base_name(url, "output");
  return name;
}

ConvertedDocument web_page_convert(const ConvertContext& ctx) {
  const std::string url = ctx.label.empty() ? ctx.input.string() : ctx.label;
  // Pages of one site (the books of a list page) start a site's interval
  // apart, whoever else in the process talks to that site.
  host_slot_wait_url(url, ctx.clock ? *ctx.clock : platform::system_clock());
  const FetchedPage page = web_page_fetch(url, std::chrono::seconds(60));
  const std::string type = items::ascii_lower(page.content_type);
  if (!type.empty() && type.find("html") == std::string::npos && type.find("xml") == std::string::npos &&
      type.rfind("text/plain", 0) != 0)
    throw fetch_failed("这个网址给的不是网页（" + page.content_type + "）：" + url, "not_a_page");
  const std::string html = fetched_page_text(page);
  std::string title, body;
  // A site rule for the page's own address decides its item and, when it
  // takes one, its body; the readable content is the fallback.
  std::optional<siterule::PageContent> by_rule;
  if (auto final_url = items::url_parse(page.url)) {
    const auto rules = siterule::site_rules_for_url(*final_url);
    if (!rules.empty()) {
      auto got = siterule::page_content_extract(html, *final_url, rules);
      if (auto* content = std::get_if<siterule::PageContent>(&got); content && content->applied.locked)
        by_rule = std::move(*content);
    }
  }
  // A forum topic: the adapter of its site takes the topic body and the first replies.
  const ForumTopicAdapter forum;
  std::optional<std::pair<std::string, std::string>> topic;
  if (!by_rule && forum.matches(page.url)) topic = forum.extract(html);
  if (by_rule) {
    title = by_rule->title;
    body = by_rule->body;
  } else if (topic) {
    title = topic->first;
    body = pre_block_protect(topic->second);
  } else if (auto readable = default_extract(html, page.url)) {
    title = readable->title;
    body = pre_block_protect(readable->html);
  } else {
    body = pre_block_protect(html);
  }
  if (title.empty()) title = title_element_text(html);
  while (!body.empty() && std::isspace(static_cast<unsigned char>(body.front()))) body.erase(0, 1);
  if (body.empty()) throw fetch_failed("网页里没有找到正文：" + url, "no_content");

  DocFrontMatter fm;
  fm.title = title.empty() ? url_base_name(url, "output") : title;
  fm.source = url;
  fm.source_url = url;
  fm.extract_method = "readable";
  if (topic) {
    fm.extract_method = "adapter:" + std::string(forum.name());
    BiblioDraft record;
    forum.after_hook(page.url, record);
    if (auto it = record.fields.find("container-title"); it != record.fields.end()) fm.journal = it->second;
  }
  if (by_rule) {
    fm.extract_method = by_rule->method;
    fm.authors = siterule::assembled_field_texts(by_rule->item, "author");
    const auto issued = siterule::assembled_field_texts(by_rule->item, "issued");
    if (!issued.empty() && issued[0].size() >= 4 && items::is_ascii_digits(issued[0].substr(0, 4)))
      fm.year = std::stoi(issued[0].substr(0, 4));
    if (const auto doi = siterule::assembled_field_texts(by_rule->item, "DOI"); !doi.empty()) fm.doi = doi[0];
    if (const auto journal = siterule::assembled_field_texts(by_rule->item, "container-title");
        !journal.empty())
      fm.journal = journal[0];
  }
  ConvertedDocument out;
  if (ctx.images_exported) {
    if (const size_t remote = page_images_fetch(body, page.url, out.images); remote > 0)
      out.warnings.emplace_back("images_kept_remote",
                                "有 " + std::to_string(remote) + " 张图没存下来，保留了网上链接");
  }
  std::string text = body;
  std::istringstream title_words(title);
  std::string w, clean_title;
  while (title_words >> w) clean_title += (clean_title.empty() ? "" : " ") + w;
  if (!clean_title.empty()) {
    // The title is page text: written through the Markdown writer so that
    // markup characters in it stay text.
    std::string heading =
        kiv::md::doc_md_write_nodes({kiv::md::heading(1, {kiv::md::text_node(clean_title)})});
    while (!heading.empty() && heading.back() == '\n') heading.pop_back();
    if (body.rfind(heading + "\n", 0) != 0 && body != heading) text = heading + "\n\n" + body;
  }
  out.markdown = front_matter_join(text, fm);
  out.title = page_output_name(title, url);
  out.engine = "web";
  uint64_t chars = 0;
  for (unsigned char c : body)
    if ((c & 0xc0) != 0x80) ++chars;
  out.outcome.char_count = chars;
  return out;
}

}  // namespace varo::cli::convert
