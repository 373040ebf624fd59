/*
 * Turns a web address into a document by one of two roads. One road downloads a PDF the address
 * points at, and returns nothing on failure so that the page can be read instead. The other
 * converts the page to Markdown, reading HTML handed in earlier for that address when there is
 * some and extracting from the web otherwise. Handed-in pages sit in two process-wide maps under
 * one mutex, keyed by the exact address string, so they must be set before the conversion runs.
 */
#include "cli/convert/web_page.h"

#include <curl/curl.h>
#include <spdlog/spdlog.h>

#include <algorithm>

#include <cctype>
#include <fstream>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <regex>
#include <set>
#include <sstream>
#include <vector>

#include "cli/convert/naming.h"
#include "cli/convert/url_extract.h"
#include "cli/dispatch/url_preflight.h"
#include "core/error/error.h"
#include "core/items/text_util.h"
#include "core/items/url_parts.h"
#include "core/recipe/naming.h"
#include "core/run/placement.h"
#include "core/web/asset_closure.h"
#include "core/web/download.h"
#include "core/web/host_pace.h"
#include "core/web/redirect_loop.h"
#include "core/web/site_probe.h"
#include "core/web/target_rules.h"
#include "libs/platform/clock.h"

namespace varo::cli::convert {

namespace {

Error fetch_failed(std::string text, std::string code, int status = 0) {
  return Error::of(WebFetchFailed{std::move(text), std::move(code), status});
}

}  // namespace

// Only unresolved names get codes of their own; every other transfer failure, known or not, shares
// "site_unreachable" and differs in its text. The status stays 0 throughout.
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
    // Kept apart from the case above because the name at fault comes from the proxy settings, not
    // from the address.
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
  // Group 3 is the paper id with its version, in the new form (2101.00001v2) or the old one with a
  // slash (hep-th/9901001). The match covers the whole address, so one with a query or fragment is
  // not taken as a paper.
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

// A reference of the page made absolute against the page's address.
std::string url_resolve(const std::string& base, const std::string& ref) {
  const auto parsed = items::url_parse(base);
  if (!parsed) return ref;
  const auto joined = items::url_join(*parsed, ref);
  return joined ? joined->text() : ref;
}

// Image links of the page made absolute, so that the pictures can be fetched.
std::string image_links_absolute(const std::string& markdown, const std::string& page_url,
                                 const std::set<std::string>& own = {}) {
  // Group 1 runs up to the opening parenthesis, group 2 is the target, and group 3 is the optional
  // quoted title with the closing parenthesis. Angle brackets around a target fall outside the
  // groups and vanish from rewritten links.
  static const std::regex link(R"re((!\[[^\]]*\]\()<?([^)\s>]+)>?((?:\s+"[^"]*")?\)))re");
  std::string out;
  size_t last = 0;
  for (auto it = std::sregex_iterator(markdown.begin(), markdown.end(), link); it != std::sregex_iterator();
       ++it) {
    const auto& m = *it;
    const std::string target = m[2].str();
    // Skipping leaves `last` where it was, so the untouched link is copied with the text before
    // the next rewritten one, or with the tail. Names in `own` must equal the whole target.
    if (items::ascii_lower(target).rfind("data:", 0) == 0 || own.count(target)) continue;
    out += markdown.substr(last, static_cast<size_t>(m.position(0)) - last);
    out += m[1].str() + url_resolve(page_url, target) + m[3].str();
    last = static_cast<size_t>(m.position(0) + m.length(0));
  }
  out += markdown.substr(last);
  return out;
}

}  // namespace

void set_fetch_host_filter_for_tests(std::function<bool(const std::string& host)> allow) {
  set_hop_host_filter_for_tests(std::move(allow));
}

void set_fetch_name_lookup_for_tests(
    std::function<std::vector<std::string>(const std::string& name)> lookup) {
  set_hop_name_lookup_for_tests(std::move(lookup));
}

std::optional<std::string> arxiv_pdf_url(const std::string& address) {
  std::smatch m;
  if (!std::regex_match(address, m, arxiv_re())) return std::nullopt;
  return "https://arxiv.org/pdf/" + m[3].str();
}

std::optional<RemoteDocument> remote_document_fetch(const std::string& address, platform::Clock* clock) {
  const std::string doc_url = arxiv_pdf_url(address).value_or(address);
  // Must come before the probe and the download, so that a refused address gets no request from
  // here.
  if (auto refusal = url_preflight(doc_url)) {
    spdlog::debug("远程 PDF URL 未通过 SSRF/scheme 校验，降级网页抽取：{}：{}", doc_url, *refusal);
    return std::nullopt;
  }
  const bool loopback = loopback_targets_allowed();
  platform::Clock& c = clock ? *clock : platform::system_clock();
  // A path ending in ".pdf" saves the probe. A rewritten arXiv address ends in its id, so it is
  // still probed.
  if (!path_is_pdf(doc_url)) {
    // The probe is a request like any other: it keeps the site's spacing.
    host_slot_wait_url(doc_url, c);
    const auto type = head_content_type(ProbeEnv{loopback, &c}, doc_url, 0);
    if (!type || items::ascii_lower(*type).find("application/pdf") == std::string::npos) return std::nullopt;
  }
  // The record owns the temporary folder; each later return without it drops the folder and
  // whatever was downloaded.
  RemoteDocument doc;
  try {
    doc.dir = std::make_shared<platform::TempDir>(std::filesystem::temp_directory_path(), "orav-url-");
  } catch (const std::exception&) {
    return std::nullopt;
  }
  doc.path = doc.dir->path() / (url_base_name(address, "document") + ".pdf");
  try {
    download_to_file(doc_url, doc.path, 524288000, 0, loopback, &c);
  } catch (const Error& e) {
    spdlog::debug("远程 PDF 下载失败，降级网页抽取：{}：{}", url_redact_for_log(doc_url), e.message());
    return std::nullopt;
  }
  std::string head(1024, '\0');
  {
    std::ifstream in(doc.path, std::ios::binary);
    in.read(head.data(), 1024);
    // Cut to the bytes really read, so a short file leaves no padding and an unreadable one gives
    // an empty head, which fails the check below. The inner block closes the file before the
    // folder may be removed.
    head.resize(static_cast<size_t>(in.gcount()));
  }
  // The marker may stand anywhere in the first 1024 bytes, not just at the start. This catches
  // servers that answer a PDF address with an HTML page.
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
  // Without a closing bracket, npos + 1 wraps to 0 and the host comes out empty.
  if (!rest.empty() && rest[0] == '[') return rest.substr(0, rest.find(']') + 1);
  return rest.substr(0, rest.find(':'));
}

std::string page_output_name(const std::string& title, const std::string& url) {
  const std::string name = safe_file_stem(recipe::title_file_name(title, url));
  // A stem equal to this placeholder is treated like an empty one, so the address names the file.
  if (name.empty() || name == "未命名") return url_base_name(url, "output");
  return name;
}

namespace {
// Guards both maps below; hold it for every access to either.
std::mutex g_supplied_mu;
std::map<std::string, std::string>& g_supplied() {
  static std::map<std::string, std::string> value;
  return value;
}
std::map<std::string, SuppliedBody>& g_supplied_body() {
  static std::map<std::string, SuppliedBody> value;
  return value;
}
}  // namespace

// An entry stays until the next call for the same address replaces it; reading does not use it up.
void supplied_page_set(const std::string& url, std::string html, std::optional<SuppliedBody> body) {
  std::lock_guard lk(g_supplied_mu);
  g_supplied()[url] = std::move(html);
  // Without a body the old one is erased, so that it is never paired with the new HTML.
  if (body)
    g_supplied_body()[url] = std::move(*body);
  else
    g_supplied_body().erase(url);
}

bool supplied_page_has(const std::string& url) {
  std::lock_guard lk(g_supplied_mu);
  return g_supplied().count(url) != 0;
}

std::vector<items::Ident> supplied_page_idents(const std::string& url) {
  std::string html;
  {
    std::lock_guard lk(g_supplied_mu);
    auto it = g_supplied().find(url);
    if (it == g_supplied().end()) return {};
    // Copied so that the parsing runs outside the lock.
    html = it->second;
  }
  return page_meta_idents(html);
}

ConvertedDocument web_page_convert(const ConvertContext& ctx) {
  // This string is also the lookup key, so it must equal the address given to supplied_page_set
  // character for character.
  const std::string url = ctx.label.empty() ? ctx.input.string() : ctx.label;
  ExtractEnv env;
  env.clock = ctx.clock;
  env.allow_loopback = loopback_targets_allowed();
  std::optional<std::string> supplied;
  std::optional<SuppliedBody> body;
  {
    // Both maps are read under one lock, so page and body belong to the same call. They are
    // copies, which lets extraction and `make` run unlocked.
    std::lock_guard lk(g_supplied_mu);
    if (auto it = g_supplied().find(url); it != g_supplied().end()) supplied = it->second;
    if (auto it = g_supplied_body().find(url); it != g_supplied_body().end()) body = it->second;
  }
  ExtractedPage page = supplied ? supplied_page_extract(url, *supplied) : url_extract_run(url, {}, env);
  std::set<std::string> own_images;  // pictures that come with the document, not from the web
  if (body) {
    // Replaces the Markdown only; title, final address and page.body remain those of the extracted
    // page.
    if (body->make) page.markdown = body->make(page.markdown);
    for (const auto& im : body->images) own_images.insert(im.name);
  }
  ConvertedDocument out;
  out.markdown = page.markdown;
  // When pictures are not exported, links stay as they are in the Markdown and supplied pictures
  // are not added.
  if (ctx.images_exported) {
    AssetClosureOptions options;
    options.allow_loopback = env.allow_loopback;
    if (body) options.deadline = body->images_deadline;
    // Links are resolved against the final address, which may differ from the one asked for.
    // Supplied pictures keep their relative names.
    AssetClosureResult images =
        asset_closure(image_links_absolute(page.markdown, page.final_url, own_images), options);
    out.markdown = std::move(images.markdown);
    for (auto& file : images.files) out.images.push_back({std::move(file.path), std::move(file.content)});
    if (body)
      for (const auto& im : body->images) out.images.push_back(im);
    if (images.not_localized > 0)
      out.warnings.emplace_back("images_kept_remote", "有 " + std::to_string(images.not_localized) +
                                                          " 张图没存下来，保留了网上链接");
  }
  out.title = page_output_name(page.title, url);
  out.engine = "web";
  uint64_t chars = 0;
  // Counts UTF-8 code points by passing over continuation bytes (10xxxxxx): "é" is C3 A9 and
  // counts once. The count is of page.body, not of the Markdown.
  for (unsigned char c : page.body)
    if ((c & 0xc0) != 0x80) ++chars;
  out.outcome.char_count = chars;
  return out;
}

}  // namespace varo::cli::convert
