/*
 * Sends a page request with retries and turns failures into errors fit to show. A FetchContext
 * says which route to use first and whether a direct one may step in; fetch_send builds the
 * headers once, then makes up to three attempts through redirect_loop. Between attempts,
 * retry_wait or the fixed backoff sets the pause, which runs through the host's slot and is
 * refused if it would reach the deadline. The last retryable failure is kept and thrown when
 * attempts or time run out. Addresses pass through url_mask before they enter status errors or the
 * retry log.
 */
#include "core/web/fetch_send.h"

#include <spdlog/spdlog.h>

#include <algorithm>
#include <regex>

#include "core/error/error.h"
#include "core/error/kinds.h"
#include "core/items/url_parts.h"
#include "core/web/host_pace.h"
#include "core/web/html_scan.h"
#include "core/web/page_html.h"
#include "libs/platform/clock.h"

namespace varo {

namespace {

// Indexed by attempt and clamped to the last entry: 2 s after the first, 10 s after later ones.
constexpr std::chrono::seconds kBackoff[] = {std::chrono::seconds(2), std::chrono::seconds(10)};

// CR or LF inside a value would end the header line early and start another one. An empty value
// passes.
bool header_value_valid(std::string_view v) {
  return std::none_of(v.begin(), v.end(), [](char c) { return c == '\r' || c == '\n' || c == '\0'; });
}
bool header_name_valid(std::string_view n) {
  return !n.empty() && std::all_of(n.begin(), n.end(), [](char c) {
    const auto u = static_cast<unsigned char>(c);
    return u > 0x20 && u < 0x7F && c != ':' && c != '(' && c != ')' && c != ',' && c != ';' && c != '"';
  });
}

// Keeps parameter names and the shape of the query but none of the values: "a=1&b&&c=" becomes
// "a=***&***&&c=***". A piece without "=" is hidden whole, since it may itself be the value.
std::string mask_query(std::string_view query) {
  std::string out;
  std::size_t i = 0;
  for (;;) {
    const auto amp = query.find('&', i);
    const std::string_view piece =
        query.substr(i, amp == std::string_view::npos ? std::string_view::npos : amp - i);
    if (!piece.empty()) {
      const auto eq = piece.find('=');
      out += eq == std::string_view::npos ? std::string("***") : std::string(piece.substr(0, eq)) + "=***";
    }
    if (amp == std::string_view::npos) break;
    out += '&';
    i = amp + 1;
  }
  return out;
}

HopError hop_of(const Error& e) {
  const HopError* h = e.find<HopError>();
  return h ? *h : HopError{};
}

}  // namespace

// Offset 0 makes the first hop number 1, and offset 1 makes it 2. An academic context with no
// academic proxy set falls through to the ordinary candidates. Of those the first that is not
// blank wins, and with none the request goes direct.
FetchContext fetch_context_from(const ProxyFacts& facts, int hop_offset, bool allow_loopback, bool academic) {
  FetchContext c;
  c.primary.first_hop_index = static_cast<std::uint8_t>(hop_offset + 1);
  c.primary.allow_loopback = allow_loopback;
  if (academic && facts.academic_proxy) {
    c.primary.proxy = *facts.academic_proxy;
  } else {
    for (const auto& candidate : facts.candidates)
      if (!html_trim(candidate).empty()) {
        c.primary.proxy = std::string(html_trim(candidate));
        break;
      }
    if (!c.primary.proxy) c.primary.direct = true;
  }
  if (!academic && facts.local_proxy_only) {
    // Copied after the hop index and loopback grant are set, so the fallback differs from the
    // primary route only in how it connects.
    HopOptions direct = c.primary;
    direct.proxy.reset();
    direct.direct = true;
    c.fallback = direct;
  }
  return c;
}

FetchContext fetch_context_new(int hop_offset, bool allow_loopback, bool academic) {
  return fetch_context_from(proxy_facts(), hop_offset, allow_loopback, academic);
}

std::string url_mask(const std::string& url) {
  const auto cut = url.find_first_of("?#");
  std::string head = url.substr(0, cut);
  const auto scheme = head.find("://");
  const auto at = head.rfind('@');
  if (scheme != std::string::npos && at != std::string::npos && at >= scheme + 3 &&
      head.find('/', scheme + 3) > at)
    head = head.substr(0, scheme + 3) + "***" + head.substr(at);
  if (cut == std::string::npos) return head;
  std::string rest = url.substr(cut);
  std::string out = head;
  if (rest[0] == '?') {
    const auto hash = rest.find('#');
    out += "?" + mask_query(std::string_view(rest).substr(
                     1, hash == std::string::npos ? std::string::npos : hash - 1));
    rest = hash == std::string::npos ? std::string() : rest.substr(hash);
  }
  if (!rest.empty()) out += rest.size() > 1 ? "#***" : "#";
  return out;
}

Error request_error(const std::optional<std::string>& context, const std::string& client_error) {
  static const std::regex url_re(R"([A-Za-z][A-Za-z0-9+.-]*://[^\s"'<>()]+)");
  std::string masked;
  std::size_t last = 0;
  for (auto it = std::sregex_iterator(client_error.begin(), client_error.end(), url_re);
       it != std::sregex_iterator(); ++it) {
    masked += client_error.substr(last, static_cast<std::size_t>(it->position()) - last);
    masked += url_mask(it->str());
    last = static_cast<std::size_t>(it->position() + it->length());
  }
  masked += client_error.substr(last);
  return Error::of(CoreError::of(CoreError::Variant::Request, context ? *context + ": " + masked : masked));
}

bool is_retryable_status(int status, const std::string& host) {
  if (status == 429) return !host_is_douban(host);
  return status >= 500 && status <= 599;
}

// "120" is capped to 60 s, and "0" gives 0 s, which `least` may then raise. A date, or any other
// text that is not short and all digits, is logged and falls back to the fixed backoff.
std::chrono::seconds retry_wait(const std::optional<std::string>& retry_after, int index,
                                std::chrono::seconds least) {
  std::chrono::seconds wait = kBackoff[std::min(index, 1)];
  if (retry_after) {
    const std::string v(html_trim(*retry_after));
    // At most nine digits, so std::stoi cannot overflow a 32-bit int.
    if (!v.empty() && v.size() < 10 &&
        std::all_of(v.begin(), v.end(), [](char c) { return c >= '0' && c <= '9'; }))
      wait = std::chrono::seconds(std::min(60, std::stoi(v)));
    else if (!v.empty())
      spdlog::debug("Retry-After 非整数秒（{}），改用固定退避", v);
  }
  return std::max(wait, least);
}

HopResponse fetch_send(std::chrono::steady_clock::time_point deadline, const FetchContext& context,
                       const std::string& url, const std::string& accept, const std::string& user_agent,
                       const std::vector<std::pair<std::string, std::string>>& extra_headers) {
  platform::Clock& clock = context.clock ? *context.clock : platform::system_clock();
  const auto parsed = items::url_parse(url);
  if (!parsed)
    throw Error::of(
        CoreError::of(CoreError::Variant::Url, "网址格式不对，无法抓取。建议：粘贴完整的 https:// 链接"));
  const std::string host = parsed->host;
  const std::chrono::seconds least =
      host.empty() ? std::chrono::seconds(0) : std::chrono::seconds(host_interval_secs(host));

  std::vector<std::pair<std::string, std::string>> headers;
  // Drops an earlier header of the same name, ignoring case, before adding. An extra "accept"
  // therefore replaces the default instead of being sent beside it.
  auto set = [&](const std::string& name, const std::string& value) {
    const std::string key = ascii_lower(name);
    headers.erase(std::remove_if(headers.begin(), headers.end(),
                                 [&](const auto& h) { return ascii_lower(h.first) == key; }),
                  headers.end());
    headers.emplace_back(name, value);
  };
  set("Accept", accept);
  set("Accept-Language", "zh-CN,zh;q=0.9,en;q=0.8");
  if (header_value_valid(user_agent) && !user_agent.empty()) set("User-Agent", user_agent);
  for (const auto& [k, v] : extra_headers)
    if (header_name_valid(k) && header_value_valid(v)) set(k, v);

  std::optional<Error> last;
  // Waits before the next attempt; false when it would end past the deadline.
  auto wait_for = [&](std::chrono::seconds wait) {
    // Refuses before sleeping, so the caller gets the stored error at once instead of after a
    // useless wait.
    if (clock.steady_now() + wait >= deadline) return false;
    if (host.empty()) {
      clock.sleep_for(wait);
    } else {
      host_slot_push(host, clock.steady_now() + wait);
      host_slot_wait(host, clock);
    }
    // Checked again because the slot, not this function, decides when the wait ends.
    return clock.steady_now() < deadline;
  };
  for (int index = 0; index < 3; ++index) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - clock.steady_now());
    auto attempt = [&](HopOptions o) {
      // `left` is measured on the context's clock but applied to the real steady clock, so network
      // timeouts run in real time even with a substituted clock. With 4 s left and a 15 s attempt
      // timeout the attempt gets 4 s; the floor of 1 ms covers a remainder of zero or less.
      o.deadline = std::chrono::steady_clock::now() +
                   std::max(std::chrono::milliseconds(1), std::min(left, context.attempt_timeout));
      return redirect_loop({"GET", url, headers}, o);
    };
    try {
      HopResponse r;
      try {
        r = attempt(context.primary);
      } catch (const Error& first) {
        const HopError h = hop_of(first);
        // Only a failure to connect may switch routes. Any other failure goes on unchanged to the
        // outer handler.
        if (!(h.variant == HopError::ClientFailed && h.connect_failed && context.fallback)) throw;
        try {
          r = attempt(*context.fallback);
          spdlog::warn("经系统代理连接失败（{}），本次抓取已绕过系统代理直连", h.client_error);
        } catch (const Error&) {
          // Reports the primary route's error. A bare throw here would rethrow the fallback's
          // error instead.
          throw first;
        }
      }
      if (r.status >= 200 && r.status <= 299) return r;
      CoreError status_error = CoreError::of(CoreError::Variant::HttpStatus, url_mask(r.url));
      status_error.status = static_cast<std::uint16_t>(r.status);
      if (!(context.retry_on_status && is_retryable_status(r.status, host) && index < 2))
        throw Error::of(status_error);
      const auto wait =
          retry_wait(r.retry_after.empty() ? std::nullopt : std::optional(r.retry_after), index, least);
      spdlog::debug("{} 重试 #{}（{}s 后）: {}", r.status == 429 ? "429 限流" : "5xx", index + 1,
                    wait.count(), url_mask(url));
      last = Error::of(status_error);
      if (!wait_for(wait)) break;
    } catch (const Error& e) {
      // The status error thrown above lands in this handler too. Carrying a CoreError and no
      // HopError marks it as finished, so it leaves without a retry.
      if (e.find<CoreError>() && !e.find<HopError>()) throw;
      const HopError h = hop_of(e);
      // Failures other than a failed client request are final and are worded for the user right
      // away.
      if (h.variant != HopError::ClientFailed) throw hop_error_user_text(h, context.primary.first_hop_index);
      // What the receiver refused is final.
      if (h.stopped_by_receiver) throw request_error("读取响应失败", h.client_error);
      last = request_error("请求失败", h.client_error);
      // A name the resolver does not know stays unknown a few seconds later: no retry.
      if (h.name_unresolved)
        throw Error::of(*last->find<CoreError>(), Error::of(NameNotFound{items::host_norm(host)}));
      // No pause after the third attempt, since nothing would follow it.
      if (index == 2) break;
      if (!wait_for(std::max(kBackoff[std::min(index, 1)], least))) break;
    }
  }
  if (last) throw *last;
  throw Error::of(CoreError::of(CoreError::Variant::Http, "请求重试均失败"));
}

}  // namespace varo
