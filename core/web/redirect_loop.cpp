/*
 * Fetches a web address with libcurl and follows redirects itself, so that every address on the
 * way passes the same checks before a request is sent to it. Each round refuses unsuitable
 * targets, then either resolves the name and pins the connection to the accepted addresses or,
 * behind a proxy, checks the name locally. Curl's callbacks share one state object per round,
 * which gathers the body or streams it to a receiver. Failures are thrown as a hop error, which
 * can later be turned into text for the user. Test hooks for lookup and host filter are
 * process-wide and guarded by one mutex.
 */
#include "core/web/redirect_loop.h"

#include <curl/curl.h>

#include <algorithm>
#include <mutex>

#include "core/error/error.h"
#include "core/error/kinds.h"
#include "core/items/url_parts.h"
#include "core/web/html_scan.h"
#include "core/web/page_html.h"

namespace varo {

namespace {

// Request headers dropped when a redirect leaves the origin. Entries must be lower case, because
// they are compared with the lower-cased header name.
const char* const kSensitive[] = {"authorization", "cookie", "cookie2", "proxy-authorization"};

// Curl's global setup must come before other use of the library and may not be thread-safe, so
// call_once makes concurrent first callers wait for it.
void curl_init_once() {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

// The authority of an absolute address ("user:pw@host:port"); none without "//".
std::optional<std::string> authority_of(const std::string& url) {
  const auto p = url.find("://");
  if (p == std::string::npos) return std::nullopt;
  const std::string rest = url.substr(p + 3);
  return rest.substr(0, rest.find_first_of("/?#\\"));
}

// Turns "[::1]" into "::1", the form that address checks and pinning use. The size test comes
// first because front and back must not be called on an empty string.
std::string bare(std::string host) {
  if (host.size() >= 2 && host.front() == '[' && host.back() == ']') host = host.substr(1, host.size() - 2);
  return host;
}

bool loopback_host(const std::string& host) {
  const std::string h = bare(items::host_norm(host));
  // The prefix alone would also match a name such as 127.example.com, so the address check has to
  // agree.
  return h == "localhost" || h == "::1" || (h.rfind("127.", 0) == 0 && ip_is_non_public(h));
}

// Fills in what all variants share. Callers add the refusal reason or the client's text where the
// variant needs it.
HopError hop_error(HopError::Variant v, int hops, int limit) {
  HopError e;
  e.variant = v;
  e.hops = hops;
  e.limit = limit;
  return e;
}

// State of one hop, handed by pointer to curl's callbacks. It must stay alive until
// curl_easy_perform returns, and a fresh one per hop keeps the body of a redirect out of the final
// answer.
struct Transfer {
  std::string body;
  // Limit in bytes for the gathered body; a streamed body is not counted against it.
  std::size_t cap = 0;
  bool too_large = false;
  CURL* curl = nullptr;
  const HopOptions* options = nullptr;
  bool streaming = false;  // the body goes to the receiver
  // Stays false when no body bytes arrive, which is how the loop notices an empty answer that the
  // receiver hasn't been told about.
  bool decided = false;    // whether it does is known once the status is
  bool stopped = false;    // the receiver stopped the transfer
  bool check_peer = false;
  bool allow_loopback = false;
  bool tolerate = false;
  // The address that was turned away, kept so that the loop can report a non-public target and not
  // a general curl failure.
  std::string refused_peer;
};

// Write callback of curl. Returning fewer bytes than were handed over makes curl end the transfer
// with a write error, so the flags set before each return 0 tell the loop why.
size_t on_body(char* data, size_t size, size_t n, void* user) {
  auto* t = static_cast<Transfer*>(user);
  const size_t len = size * n;
  if (!t->decided && t->options->body_sink) {
    // Only the body of a 2xx answer is streamed; redirects and failures are
    // gathered as usual.
    t->decided = true;
    long status = 0;
    curl_easy_getinfo(t->curl, CURLINFO_RESPONSE_CODE, &status);
    if (status >= 200 && status <= 299) {
      t->streaming = true;
      // Curl leaves -1 here when the server declares no length, and the receiver gets that value
      // as it is.
      curl_off_t declared = -1;
      curl_easy_getinfo(t->curl, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &declared);
      char* type = nullptr;
      curl_easy_getinfo(t->curl, CURLINFO_CONTENT_TYPE, &type);
      if (t->options->body_start &&
          !t->options->body_start(static_cast<std::int64_t>(declared), type ? type : "")) {
        t->stopped = true;
        return 0;
      }
    }
  }
  if (t->streaming) {
    if (!t->options->body_sink(data, len)) {
      t->stopped = true;
      return 0;
    }
    return len;
  }
  // Tested before appending, so the body never grows past the cap. With a cap of 10 and 8 bytes
  // held, a chunk of 2 still fits and a chunk of 3 stops the transfer.
  if (t->body.size() + len > t->cap) {
    t->too_large = true;
    return 0;
  }
  t->body.append(data, len);
  return len;
}

// The address actually connected to, checked once more before anything is
// sent: the pinned answer is all curl may use, this guards the pin itself.
int on_connected(void* user, char* primary_ip, char*, int, int) {
  auto* t = static_cast<Transfer*>(user);
  const std::string ip = primary_ip ? primary_ip : "";
  // A loopback peer gets its own way in, open just when the options allow loopback for this
  // request.
  if (ip_is_allowed(ip, t->tolerate) || (t->allow_loopback && loopback_host(ip))) return CURL_PREREQFUNC_OK;
  t->refused_peer = ip;
  return CURL_PREREQFUNC_ABORT;
}

// The local resolution check of a request that leaves through a proxy.
std::optional<HopError::Variant> proxy_target_check(const std::string& host, const HopOptions& o, int hops,
                                                    const NameLookup& lookup) {
  const std::string name = bare(host);
  // Anything that is neither a known address nor holds a colon is taken as a name. Literals skip
  // the lookup, as the refusal test has already seen them.
  if (!ip_is_non_public(name) && !ip_is_allowed(name, false) && name.find(':') == std::string::npos) {
    // A name: resolved here. The system resolver keeps its own time limits;
    // a lookup that fails counts as unresolved.
    std::optional<std::vector<std::string>> addresses;
    try {
      addresses = lookup(name);
    } catch (const std::exception&) {
    }
    // The first address of a request whose first hop index is 1 gets the mildest rule: it may be
    // unresolvable here, since the proxy may still know it.
    const bool first = hops == 0 && o.first_hop_index == 1;
    if (first) {
      if (!addresses || addresses->empty()) return std::nullopt;
      // One acceptable address is enough here, and the tolerant form of the check is used.
      for (const auto& a : *addresses)
        if (ip_is_allowed(a, true)) return std::nullopt;
      return HopError::NonPublic;
    }
    // Index 0 is the strict case: a name that does not resolve is refused, and the address list
    // passes with result 2 alone.
    if (o.first_hop_index == 0) {
      if (!addresses || addresses->empty()) return HopError::UnresolvedBehindProxy;
      return addresses_check(name, *addresses) == 2 ? std::nullopt : std::optional(HopError::NonPublic);
    }
    // The rest, such as a redirect target reached from index 1, must pass the same address check
    // if it resolves. If it doesn't, it goes on just for hosts that tolerate fake addresses.
    if (addresses && !addresses->empty())
      return addresses_check(name, *addresses) == 2 ? std::nullopt : std::optional(HopError::NonPublic);
    return host_tolerates_fake_ip(name) ? std::nullopt : std::optional(HopError::UnresolvedBehindProxy);
  }
  return std::nullopt;  // a literal
}

// Accepts a tab besides the visible characters, but no space and nothing from 0x7F up, so "/a b"
// fails. The cast gives the same result whether char is signed or not.
bool visible_ascii(std::string_view s) {
  return std::all_of(s.begin(), s.end(), [](char c) {
    const auto u = static_cast<unsigned char>(c);
    return u == '\t' || (u > 0x20 && u < 0x7F);
  });
}

// Guards both test hooks below. Their accessors return references without locking, so callers must
// already hold it.
std::mutex g_test_mu;
// A function-local static is built on first use, so the hook works even when reached during the
// start-up of other static objects.
std::function<bool(const std::string&)>& g_test_host_filter() {
  static std::function<bool(const std::string&)> value;
  return value;
}
NameLookup& g_test_lookup() {
  static NameLookup value;
  return value;
}

// No filter means that every host passes. The filter runs with the lock held, so it must not call
// either of the setters, which take the same non-recursive mutex.
bool host_allowed_by_tests(const std::string& host) {
  std::lock_guard lk(g_test_mu);
  return !g_test_host_filter() || g_test_host_filter()(host);
}

// A lookup in the options wins over the test hook, which wins over the system. The result is
// returned by value, so the lock is released before any lookup runs.
NameLookup lookup_for(const HopOptions& o) {
  if (o.lookup) return o.lookup;
  {
    std::lock_guard lk(g_test_mu);
    if (g_test_lookup()) return g_test_lookup();
  }
  return system_name_lookup();
}

}  // namespace

// Passing an empty function removes the filter again.
void set_hop_host_filter_for_tests(std::function<bool(const std::string& host)> allow) {
  std::lock_guard lk(g_test_mu);
  g_test_host_filter() = std::move(allow);
}

// Affects requests that start later: a running loop keeps the lookup it took at its start.
void set_hop_name_lookup_for_tests(NameLookup lookup) {
  std::lock_guard lk(g_test_mu);
  g_test_lookup() = std::move(lookup);
}

// Builds the text from the hop number and the variant. Hops count the redirects followed so far,
// so a failure at the starting address says 0.
std::string HopError::message() const {
  std::string what;
  switch (variant) {
    case Refused: {
      // Indexed by the numeric value of the refusal reason, so the names must follow the order of
      // that enum.
      static const char* const names[] = {"Scheme", "Credentials", "NoHost", "PrivateHost"};
      what = std::string("网址不许抓（") + names[static_cast<int>(reason)] + "）";
      break;
    }
    case NonPublic:
      what = kNonPublicTargetText;
      break;
    case UnresolvedBehindProxy:
      what = "经代理时本机解析不了这个域名，为安全起见不发请求";
      break;
    case TooManyRedirects:
      what = "跳转次数超过上限";
      break;
    case BadLocation:
      what = "跳转响应没有可用的 Location";
      break;
    case ClientFailed:
      what = "请求失败：" + client_error;
      break;
  }
  return "第 " + std::to_string(hops) + " 跳：" + what;
}

// Judges an address by its text alone, with no lookup; nothing returned means it may be tried. The
// scheme is tested first, so the later steps can rely on a parsed http or https address.
std::optional<TargetRefusal> target_refusal(const std::string& url, bool allow_loopback) {
  auto parts = items::url_parse(url);
  if (!parts || (parts->scheme != "http" && parts->scheme != "https")) return TargetRefusal::Scheme;
  const auto authority = authority_of(url);
  if (authority && authority->find('@') != std::string::npos) return TargetRefusal::Credentials;
  std::string host = parts->host;
  if (!authority || host.empty()) return TargetRefusal::NoHost;
  // "localhost." names the same host as "localhost", so one final dot is removed before the local
  // test. A host that was nothing but a dot ends up empty and is refused as private.
  if (host.back() == '.') host.pop_back();
  if (host.empty()) return TargetRefusal::PrivateHost;
  if (host_is_local(host) && !(allow_loopback && loopback_host(host))) return TargetRefusal::PrivateHost;
  return std::nullopt;
}

// Each turn of the loop is one hop with its own curl handle. It returns at the first answer that
// isn't a followed redirect and throws on any failure, including an error status from curl itself.
HopResponse redirect_loop(const HopRequest& request, const HopOptions& o) {
  curl_init_once();
  const NameLookup lookup = lookup_for(o);
  // An explicit proxy setting wins, even an empty one. If there is none and direct access isn't
  // demanded, the first non-blank system candidate is taken.
  std::optional<std::string> proxy = o.proxy;
  if (!proxy && !o.direct && proxy_facts().system_proxy_present)
    for (const auto& c : proxy_facts().candidates)
      if (!html_trim(c).empty()) {
        proxy = std::string(html_trim(c));
        break;
      }
  // An empty proxy string means a direct connection, which takes the pinned path below.
  const bool behind_proxy = proxy && !proxy->empty();
  std::string url = request.url;
  // Copied because a change of origin removes entries for all hops that follow.
  auto headers = request.headers;
  int hops = 0;
  // Captures by reference, so the error carries the hop count at the moment of the throw.
  auto fail = [&](HopError::Variant v) { return Error::of(hop_error(v, hops, o.redirect_limit)); };
  for (;;) {
    if (auto reason = target_refusal(url, o.allow_loopback)) {
      HopError e = hop_error(HopError::Refused, hops, o.redirect_limit);
      e.reason = *reason;
      throw Error::of(e);
    }
    const auto parts = items::url_parse(url);
    const std::string host = parts->host;
    // Curl's resolve entries are matched by host and port, so an unstated port has to be filled in
    // with the scheme's default.
    const int port = parts->port.empty() ? (parts->scheme == "https" ? 443 : 80) : std::stoi(parts->port);

    CURL* curl = curl_easy_init();
    if (!curl) {
      HopError e = hop_error(HopError::ClientFailed, hops, o.redirect_limit);
      e.client_error = "HTTP 客户端初始化失败";
      throw Error::of(e);
    }
    // Frees the handle on return, throw and continue alike. Strings that curl hands out belong to
    // the handle, so whatever outlives the hop is copied first.
    std::unique_ptr<CURL, void (*)(CURL*)> guard(curl, curl_easy_cleanup);
    curl_slist* pin = nullptr;
    curl_slist* header_list = nullptr;
    // Curl does not copy these lists, so they must stay alive until the transfer is over.
    std::unique_ptr<curl_slist, void (*)(curl_slist*)> pin_guard(nullptr, curl_slist_free_all);
    std::unique_ptr<curl_slist, void (*)(curl_slist*)> header_guard(nullptr, curl_slist_free_all);
    Transfer t;
    t.cap = o.body_cap;
    t.curl = curl;
    t.options = &o;
    t.allow_loopback = o.allow_loopback;
    // Worked out anew for each hop, since a redirect may lead to another host.
    t.tolerate = host_tolerates_fake_ip(host);
    if (behind_proxy) {
      // The proxy resolves the name on its own, so the connection can't be pinned here and a local
      // check of the name takes its place.
      if (auto v = proxy_target_check(host, o, hops, lookup)) throw fail(*v);
      curl_easy_setopt(curl, CURLOPT_PROXY, proxy->c_str());
    } else {
      // Resolved here, filtered, and the connection pinned to what is left.
      std::vector<std::string> addresses;
      const std::string name = bare(host);
      if (ip_is_allowed(name, false) || ip_is_non_public(name)) {
        addresses = {name};  // a literal: already judged by the refusal test
      } else {
        GuardedResolver resolver;
        resolver.lookup = lookup;
        resolver.tolerance = false;
        resolver.allow_loopback = o.allow_loopback;
        try {
          addresses = resolver.resolve(name);
        } catch (const Error& e) {
          // A refused address keeps its own variant. Other lookup failures become a client failure
          // marked as an unresolved name, so callers can tell the two apart.
          if (error_is_non_public(e)) throw fail(HopError::NonPublic);
          HopError he = hop_error(HopError::ClientFailed, hops, o.redirect_limit);
          he.client_error = e.message();
          he.name_unresolved = true;
          throw Error::of(he);
        }
        // Without the pin curl would resolve the name a second time and might get other addresses
        // than the ones just checked.
        pin = curl_slist_append(nullptr, pinned_resolve_entry(name, port, addresses).c_str());
        pin_guard.reset(pin);
        curl_easy_setopt(curl, CURLOPT_RESOLVE, pin);
      }
      // An empty string switches proxies off entirely; leaving the option unset would let curl
      // pick one up from the environment.
      curl_easy_setopt(curl, CURLOPT_PROXY, "");
      t.check_peer = true;
      // Set on the direct path alone: behind a proxy the connected peer would be the proxy and not
      // the target.
      curl_easy_setopt(curl, CURLOPT_PREREQFUNCTION, on_connected);
      curl_easy_setopt(curl, CURLOPT_PREREQDATA, &t);
    }
    if (!host_allowed_by_tests(bare(host))) {
      HopError e = hop_error(HopError::Refused, hops, o.redirect_limit);
      e.reason = TargetRefusal::PrivateHost;
      throw Error::of(e);
    }
    for (const auto& [k, v] : headers) header_list = curl_slist_append(header_list, (k + ": " + v).c_str());
    header_guard.reset(header_list);
    curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
    curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, "http,https");
    // Curl must not follow redirects itself, or the next address would skip the checks at the top
    // of the loop.
    curl_easy_setopt(curl, CURLOPT_FOLLOWLOCATION, 0L);
    // Keeps curl from using signals for timeouts, which would be unsafe in a program with several
    // threads.
    curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
    // An empty string offers every encoding curl was built with and has it decode the body, so the
    // size cap counts decoded bytes.
    curl_easy_setopt(curl, CURLOPT_ACCEPT_ENCODING, "");
    curl_easy_setopt(curl, CURLOPT_CONNECTTIMEOUT_MS, 5000L);
    if (o.deadline) {
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
          *o.deadline - std::chrono::steady_clock::now());
      // The deadline covers the whole chain, so each hop gets what is left. At least 1 ms is
      // passed because curl reads 0 as no limit: with 300 ms left it gets 300, and past the
      // deadline it gets 1.
      curl_easy_setopt(curl, CURLOPT_TIMEOUT_MS, static_cast<long>(std::max<long long>(1, left.count())));
    }
    if (!o.user_agent.empty()) curl_easy_setopt(curl, CURLOPT_USERAGENT, o.user_agent.c_str());
    if (header_list) curl_easy_setopt(curl, CURLOPT_HTTPHEADER, header_list);
    // HEAD needs its own option, since a custom method name would leave curl waiting for a body
    // that never comes. The method stays the same across redirects.
    if (request.method == "HEAD")
      curl_easy_setopt(curl, CURLOPT_NOBODY, 1L);
    else if (request.method != "GET")
      curl_easy_setopt(curl, CURLOPT_CUSTOMREQUEST, request.method.c_str());
    curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, on_body);
    curl_easy_setopt(curl, CURLOPT_WRITEDATA, &t);
    const CURLcode rc = curl_easy_perform(curl);
    // Checked before the result code, because the abort by the connection check also shows up as a
    // curl error.
    if (!t.refused_peer.empty()) throw fail(HopError::NonPublic);
    if (rc != CURLE_OK) {
      HopError e = hop_error(HopError::ClientFailed, hops, o.redirect_limit);
      e.client_error =
          t.too_large ? "内容超过 " + std::to_string(o.body_cap) + " 字节上限" : curl_easy_strerror(rc);
      // Marks failures from before any connection stood, to the target or in finding the proxy.
      e.connect_failed = rc == CURLE_COULDNT_CONNECT || rc == CURLE_COULDNT_RESOLVE_PROXY;
      e.stopped_by_receiver = t.stopped;
      e.timed_out = rc == CURLE_OPERATION_TIMEDOUT;
      throw Error::of(e);
    }
    long status = 0;
    char* type = nullptr;
    curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &status);
    curl_easy_getinfo(curl, CURLINFO_CONTENT_TYPE, &type);
    // Other 3xx answers, such as 304, are not followed and go back to the caller as they are.
    if (status == 301 || status == 302 || status == 303 || status == 307 || status == 308) {
      // With a limit of 2, two redirects are followed and a third one fails; a limit of 0 fails at
      // the first.
      if (hops == o.redirect_limit) throw fail(HopError::TooManyRedirects);
      curl_header* location = nullptr;
      // Takes the first Location header of the last request. The raw value is tested, so one with
      // an inner space or non-ASCII bytes counts as unusable.
      if (curl_easy_header(curl, "Location", 0, CURLH_HEADER, -1, &location) != CURLHE_OK || !location ||
          !visible_ascii(location->value))
        throw fail(HopError::BadLocation);
      const auto base = items::url_parse(url);
      const auto next = base ? items::url_join(*base, html_trim(location->value)) : std::nullopt;
      if (!next) throw fail(HopError::BadLocation);
      // Counted once the target is known to be usable, so a bad Location is reported under the hop
      // that sent it.
      ++hops;
      // An absolute location stays as written (its user information
      // included, for the refusal test); a relative one is joined.
      const std::string written(html_trim(location->value));
      const auto scheme_end = written.find("://");
      const bool absolute = scheme_end != std::string::npos && scheme_end < written.find_first_of("/?#");
      const std::string next_url = absolute ? written : next->text();
      // The headers are gone for the rest of the chain, even if a later redirect leads back to the
      // first origin.
      if (origin_differs(url, next_url))
        headers.erase(std::remove_if(headers.begin(), headers.end(),
                                     [](const auto& h) {
                                       const std::string k = ascii_lower(h.first);
                                       return std::any_of(std::begin(kSensitive), std::end(kSensitive),
                                                          [&](const char* s) { return k == s; });
                                     }),
                      headers.end());
      url = next_url;
      continue;
    }
    // An answer without a body never reaches the write callback, so the receiver hears of the
    // start here. It can stop at this point too, with the same error flag as during a transfer.
    if (o.body_sink && !t.decided && status >= 200 && status <= 299 && o.body_start) {
      curl_off_t declared = -1;
      curl_easy_getinfo(curl, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &declared);
      char* empty_type = nullptr;
      curl_easy_getinfo(curl, CURLINFO_CONTENT_TYPE, &empty_type);
      if (!o.body_start(static_cast<std::int64_t>(declared), empty_type ? empty_type : "")) {
        HopError e = hop_error(HopError::ClientFailed, hops, o.redirect_limit);
        e.client_error = "接收方停止";
        e.stopped_by_receiver = true;
        throw Error::of(e);
      }
    }
    HopResponse out;
    out.status = static_cast<int>(status);
    // The address of the last hop, which differs from the requested one after a redirect.
    out.url = url;
    out.content_type = type ? type : "";
    curl_header* retry = nullptr;
    if (curl_easy_header(curl, "Retry-After", 0, CURLH_HEADER, -1, &retry) == CURLHE_OK && retry)
      out.retry_after = retry->value;
    // Empty when the body was streamed, as the receiver already has it.
    out.body = std::move(t.body);
    return out;
  }
}

Error hop_error_user_text(const HopError& e, std::uint8_t first_hop_index) {
  // True when the failure concerns the starting address of a request with index 1. The text then
  // speaks of the address itself; after a redirect, or with another index, it speaks of what the
  // site pointed to.
  const bool own = first_hop_index == 1 && e.hops == 0;
  // The hop's own error stays underneath: whoever decides about trying again
  // can tell a refusal (never worth repeating) from a failed transfer.
  auto own_text = [&e](std::string text) {
    return Error::of(CoreError::of(CoreError::Variant::Url, std::move(text)), Error::of(e));
  };
  auto site_text = [&e](std::string text, CoreError::SiteKind kind) {
    CoreError c = CoreError::of(CoreError::Variant::Site, std::move(text));
    c.site = kind;
    return Error::of(c, Error::of(e));
  };
  // Shared by the unresolved case and by the ending after the switch, so that both give the same
  // advice.
  const std::string private_own =
      "这个网址的域名指向本机或内网地址，为安全起见不抓取。建议：确认网址是否正确；内网页面可以在浏览器里另存"
      "为 "
      "PDF 或网页后再导入";
  switch (e.variant) {
    case HopError::Refused:
      if (e.reason == TargetRefusal::Credentials)
        return own ? own_text(
                         "这个网址带着用户名或密码，为安全起见不抓取。建议：在浏览器里登录后另存为 PDF "
                         "或网页再导入")
                   : site_text(
                         "这个网站给的地址（或跳转到的地址）带着用户名或密码，为安全起见不跟随。建议：在浏览"
                         "器"
                         "里打开确认最终网址后再导入",
                         CoreError::SiteKind::Unreachable);
      // Private hosts leave the switch for the shared ending, where non-public addresses get the
      // same text.
      if (e.reason == TargetRefusal::PrivateHost) break;
      // Left over here are the scheme and missing-host reasons, which share one wording.
      return own ? own_text("这个网址不是 http / https 网页地址，无法抓取。建议：粘贴完整的 https:// 链接")
                 : site_text(
                       "这个网站给的地址（或跳转到的地址）不是普通的 http / https "
                       "网页地址，为安全起见不跟随。建议：在浏览器里打开确认最终网址后再导入",
                       CoreError::SiteKind::Unreachable);
    case HopError::NonPublic:
      break;
    case HopError::UnresolvedBehindProxy:
      return own ? own_text(private_own)
                 : site_text(
                       "这个网站给的地址（或跳转到的地址）解析不出来，看起来是内网名字，为安全起见不跟随。"
                       "建议：在浏览器里打开确认最终网址后再导入",
                       CoreError::SiteKind::Unreachable);
    // The starting address makes no difference here: too many redirects, like a missing Location,
    // are the site's doing.
    case HopError::TooManyRedirects:
      return site_text("这个网站跳转次数过多（超过 " + std::to_string(e.limit) +
                           " 次），已停止跟随。建议：在浏览器里打开确认最终网址后再导入",
                       CoreError::SiteKind::Unreachable);
    case HopError::BadLocation:
      return site_text("这个网站回了跳转，但没给可用的跳转地址。建议：在浏览器里打开确认能打开后再试",
                       CoreError::SiteKind::Status);
    case HopError::ClientFailed:
      return Error::of(CoreError::of(CoreError::Variant::Request, e.client_error)).wrap("请求失败");
  }
  return own ? own_text(private_own)
             : site_text(
                   "这个网站把请求指向（或跳转到）本机或内网地址，为安全起见不跟随。建议：在浏览器里打开确认"
                   "后，"
                   "另存为 PDF 或网页再导入",
                   CoreError::SiteKind::Unreachable);
}

bool url_host_matches(const std::string& url, const std::string& domain) {
  auto parts = items::url_parse(url);
  // An empty domain matches nothing, so a blank setting can't match every host.
  if (!parts || parts->host.empty() || items::host_norm(domain).empty()) return false;
  return items::host_on_domain(parts->host, items::host_norm(domain));
}

std::string url_redact_for_log(const std::string& text) {
  const auto cut = text.find_first_of("?#");
  std::string head = text.substr(0, cut);
  const auto scheme = head.find("://");
  const auto at = head.rfind('@');
  if (scheme != std::string::npos && at != std::string::npos && at > scheme + 3)
    head = head.substr(0, scheme + 3) + "***" + head.substr(at);
  if (cut == std::string::npos) return head;
  const char sep = text[cut];
  if (sep == '#') return head + "#***";
  // Query values masked, names kept; the fragment goes as well.
  std::string query = text.substr(cut + 1);
  const auto hash = query.find('#');
  const bool fragment = hash != std::string::npos;
  if (fragment) query = query.substr(0, hash);
  // A lone "?" at the end is dropped, so "x?" is logged as "x".
  if (query.empty() && !fragment) return head;
  std::string out = head + (query.empty() ? "" : "?");
  std::size_t i = 0;
  bool first = true;
  // The index may equal the size after a final "&". "a=1&" then yields one more empty pair and
  // ends as "a=***&=***".
  while (!query.empty() && i <= query.size()) {
    const auto amp = query.find('&', i);
    const std::string pair = query.substr(i, amp == std::string::npos ? std::string::npos : amp - i);
    const auto eq = pair.find('=');
    if (!first) out += '&';
    first = false;
    // A name without "=" gets the mask as well, so the log does not show whether a value was
    // given.
    out += (eq == std::string::npos ? pair : pair.substr(0, eq)) + "=***";
    if (amp == std::string::npos) break;
    i = amp + 1;
  }
  if (fragment) out += "#***";
  return out;
}

}  // namespace varo
