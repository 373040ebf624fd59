/*
 * Sends metadata requests to bibliographic services and sorts the results into an answer or a
 * failure class. lookup_fetch runs the loop: it waits while the host is held back, lets attempt
 * check the address, send one GET and classify the reply, then returns or goes round once more.
 * Hold times live in one process-wide table behind a mutex, so a delay asked by a host slows other
 * paced callers of that host too. The remaining functions build the client and its base addresses,
 * read Retry-After values and percent-encode URL parts.
 */
#include "core/lookup/client.h"

// clang-format off
#include <utility>  // before Asio: its awaitable header needs std::exchange
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
// clang-format on

#include <spdlog/spdlog.h>

#include <array>
#include <cstdlib>
#include <map>
#include <mutex>
#include <sstream>

#include "core/cloud/http_client.h"
#include "core/items/url_parts.h"
#include "core/paths/paths.h"
#include "libs/platform/clock.h"

namespace varo::lookup {
namespace {

constexpr const char* kProductSite = "https://varo.app";
constexpr const char* kContactMail = "hello@varo.app";

// Gives an empty string for a URL that does not parse. The pacing then uses the empty key, and
// attempt refuses the URL before sending.
std::string host_of(const std::string& url) {
  auto parts = items::url_parse(url);
  return parts ? parts->host : std::string();
}

std::optional<std::array<int, 4>> ipv4(std::string_view host) {
  std::array<int, 4> out{};
  size_t part = 0, pos = 0;
  while (part < 4) {
    size_t dot = host.find('.', pos);
    std::string_view piece = host.substr(pos, dot == std::string_view::npos ? host.size() - pos : dot - pos);
    if (piece.empty() || piece.size() > 3 || piece.find_first_not_of("0123456789") != std::string_view::npos)
      return std::nullopt;
    out[part++] = std::stoi(std::string(piece));
    if (out[part - 1] > 255) return std::nullopt;
    if (dot == std::string_view::npos) break;
    pos = dot + 1;
  }
  if (part != 4 || host.find('.', pos) != std::string_view::npos) return std::nullopt;
  return out;
}

bool private_ipv4(const std::array<int, 4>& a) {
  return a[0] == 0 || a[0] == 10 || a[0] == 127 || (a[0] == 169 && a[1] == 254) ||
         (a[0] == 172 && a[1] >= 16 && a[1] <= 31) || (a[0] == 192 && a[1] == 168) ||
         (a[0] == 100 && a[1] >= 64 && a[1] <= 127) || a[0] >= 224;
}

bool private_host(std::string host) {
  // A closing dot marks a fully qualified name, so "localhost." has to be judged like "localhost".
  if (!host.empty() && host.back() == '.') host.pop_back();
  if (host.empty()) return true;
  if (host == "localhost" || host.ends_with(".localhost") || host.ends_with(".local") ||
      host.ends_with(".internal"))
    return true;
  if (auto v4 = ipv4(host)) return private_ipv4(*v4);
  // The prefix tests below may run only on IPv6 literals; on plain names, "fc" would also catch a
  // public host such as "fcexample.org".
  if (host.front() == '[' || host.find(':') != std::string::npos) {
    std::string h = host;
    if (h.front() == '[') h = h.substr(1, h.size() - 2);
    if (h == "::1" || h == "::") return true;
    if (h.starts_with("fc") || h.starts_with("fd") || h.starts_with("fe8") || h.starts_with("fe9") ||
        h.starts_with("fea") || h.starts_with("feb"))
      return true;
    if (h.starts_with("::ffff:")) {
      auto v4 = ipv4(h.substr(7));
      return !v4 || private_ipv4(*v4);
    }
  }
  return false;
}

// A name whose addresses include a private one is refused; a name that
// does not resolve is left to the request, which then fails to connect.
bool resolves_to_private(const std::string& host) {
  if (ipv4(host) || host.find(':') != std::string::npos) return false;  // literals checked already
  boost::asio::io_context io;
  boost::asio::ip::tcp::resolver resolver(io);
  boost::system::error_code ec;
  // This resolve is synchronous and blocks the calling thread; the request's timeout does not
  // cover it.
  auto results = resolver.resolve(host, "", ec);
  if (ec) return false;
  for (const auto& entry : results) {
    auto addr = entry.endpoint().address();
    if (addr.is_loopback() || addr.is_unspecified() || addr.is_multicast()) return true;
    // Unwraps a mapped address so that the IPv4 ranges are applied to it; the IPv6 tests below
    // would let it through.
    if (addr.is_v6() && addr.to_v6().is_v4_mapped())
      addr = boost::asio::ip::make_address_v4(boost::asio::ip::v4_mapped, addr.to_v6());
    if (addr.is_v4()) {
      auto b = addr.to_v4().to_bytes();
      if (private_ipv4({b[0], b[1], b[2], b[3]})) return true;
    } else {
      auto v6 = addr.to_v6();
      // The mask drops the lowest bit, so first bytes 0xFC and 0xFD both match the unique local
      // range.
      if (v6.is_link_local() || v6.is_site_local() || (v6.to_bytes()[0] & 0xFE) == 0xFC) return true;
    }
  }
  return false;
}

// `mu` guards the map. Times are on the steady clock, so a change of the wall clock does not
// stretch or cut a hold.
struct Pacing {
  std::mutex mu;
  std::map<std::string, std::chrono::steady_clock::time_point> held_until;
};

Pacing& pacing() {
  static Pacing p;
  return p;
}

// attempt sets exactly one of the three optionals. lookup_fetch relies on this when it reads
// `retry_class` without a test after ruling out the other two.
struct Attempt {
  std::optional<LookupAnswer> answer;
  std::optional<LookupFailure> failure;      // final: no retry
  std::optional<LookupFailure> retry_class;  // may retry after `delay`
  std::chrono::milliseconds delay{0};
  bool hold_back = false;  // a long Retry-After: hold the host back
};

// Makes one try and never sleeps or retries itself; it only reports what the caller may do next.
// The address check runs on each try, so a retry resolves the name again.
Attempt attempt(const LookupClient& client, const LookupRequest& req, const std::string& host,
                platform::Clock& clock) {
  Attempt a;
  if (auto refusal = outbound_refusal(client, req.url)) {
    spdlog::warn("文献信息查询被逐跳判据拒绝（{}）：{}", *refusal, host);
    a.failure = LookupFailure::Unavailable;
    return a;
  }
  HttpResult r = lookup_http_get(req.url, req.accept, req.timeout);
  if (!r.reply) {
    if (r.failure.connect)
      spdlog::warn("文献信息查询连不上（{}）：{}", r.failure.text, host);
    else
      spdlog::warn("文献信息查询收正文断了（{}）：{}", r.failure.text, host);
    a.retry_class = LookupFailure::Offline;
    a.delay = client.retry_delay;
    return a;
  }
  const HttpReply& reply = *r.reply;
  int s = reply.status;
  if (s >= 200 && s <= 299) {
    LookupAnswer ans;
    auto ct = reply.headers.find("content-type");
    if (ct != reply.headers.end()) ans.content_type = ct->second;
    ans.body = reply.body;
    a.answer = std::move(ans);
  } else if (s == 429) {
    // Two seconds stand in for a Retry-After that is missing or unreadable.
    std::chrono::seconds delay{2};
    auto ra = reply.headers.find("retry-after");
    if (ra != reply.headers.end())
      if (auto d = retry_after_delay(ra->second, clock.now())) delay = *d;
    // Up to ten seconds is worth waiting for: "10" leads to a possible retry, while "11" ends the
    // lookup at once and marks the host to be held back.
    if (delay <= std::chrono::seconds(10)) {
      a.retry_class = LookupFailure::RateLimited;
      a.delay = delay;
    } else {
      a.failure = LookupFailure::RateLimited;
      a.hold_back = true;
    }
  } else if (s >= 500 && s <= 599) {
    a.retry_class = LookupFailure::Unavailable;
    a.delay = client.retry_delay;
  } else if (s == 408) {
    a.retry_class = LookupFailure::Offline;
    a.delay = client.retry_delay;
  } else if (s == 400 || s == 404 || s == 406 || s == 410) {
    a.failure = LookupFailure::NotFound;
  } else {
    a.failure = LookupFailure::Unavailable;
  }
  return a;
}

}  // namespace

const char* lookup_failure_name(LookupFailure f) {
  switch (f) {
    case LookupFailure::NotFound:
      return "not_found";
    case LookupFailure::Offline:
      return "offline";
    case LookupFailure::Unavailable:
      return "unavailable";
    case LookupFailure::RateLimited:
      return "rate_limited";
  }
  // Reached only by a value outside the enumerators, for instance one cast from a number.
  return "unavailable";
}

LookupBases lookup_bases_at(const std::string& base) {
  std::string b = items::url_slashes_trim(base);
  LookupBases out;
  out.doi_resolver = b;
  out.crossref = b;
  out.arxiv_query = b + "/api/query";
  out.arxiv_site = b;
  out.openlibrary = b;
  out.loc_sru = b + "/LCDB";
  out.douban = b;
  return out;
}

LookupClient lookup_client_new() {
  LookupClient c;
  // A variable that is set but empty counts as unset, so the default addresses stay and private
  // ones remain refused.
  if (const char* base = std::getenv(kLookupBaseEnv); base && *base) {
    c.bases = lookup_bases_at(base);
    c.allow_private = true;
  }
  // cache_dir may throw. The client is then returned without `isbn_cache`, which means working
  // uncached and not failing.
  try {
    std::filesystem::path folder = cache_dir() / "isbn";
    c.isbn_cache = folder;
  } catch (const std::exception& e) {
    spdlog::debug("书目缓存目录不可用：{}", e.what());
  }
  return c;
}

// Does not look at where the URL leads, so a caller has to ask outbound_refusal first, as attempt
// does.
HttpResult lookup_http_get(const std::string& url, const std::string& accept,
                           std::chrono::milliseconds timeout) {
  CloudHttpClient http = cloud_http_client_builder(url).timeout(timeout).max_body(kLookupMaxBody).build();
  return http.send("GET", url, {{"User-Agent", lookup_user_agent()}, {"Accept", accept}}, {}, timeout);
}

const std::string& lookup_user_agent() {
  // Built on first use and kept for the life of the process, so the returned reference stays
  // valid.
  static const std::string ua = std::string("varo/0.3 (") + kProductSite + "; mailto:" + kContactMail + ")";
  return ua;
}

std::optional<std::chrono::seconds> retry_after_delay(std::string_view value,
                                                      std::chrono::system_clock::time_point now) {
  while (!value.empty() && (value.front() == ' ' || value.front() == '\t')) value.remove_prefix(1);
  while (!value.empty() && (value.back() == ' ' || value.back() == '\t')) value.remove_suffix(1);
  if (value.empty()) return std::nullopt;
  if (value.find_first_not_of("0123456789") == std::string_view::npos) {
    // Ten or more digits could overflow the conversion, so they become a fixed, very long delay.
    if (value.size() > 9) return std::chrono::seconds(999999999);
    return std::chrono::seconds(std::stol(std::string(value)));
  }
  // RFC 2822: [day-name ","] day month year hour ":" minute [":" second] zone
  std::string text(value);
  // Drops the day name: "Wed, 21 Oct 2015 07:28:00 GMT" is read from "21" on. The day name is not
  // compared with the date.
  if (auto comma = text.find(','); comma != std::string::npos) text = text.substr(comma + 1);
  std::istringstream in(text);
  int day = 0, year = 0;
  std::string month_name, time, zone;
  if (!(in >> day >> month_name >> year >> time)) return std::nullopt;
  in >> zone;
  static const char* months[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                 "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
  int month = 0;
  for (int i = 0; i < 12; ++i)
    if (month_name == months[i]) month = i + 1;
  int hh = 0, mm = 0, ss = 0;
  char c1 = 0, c2 = 0;
  std::istringstream tin(time);
  tin >> hh >> c1 >> mm;
  if (!tin || c1 != ':') return std::nullopt;
  // Seconds may be left out: for "07:28" the extraction fails, the condition is false and `ss`
  // stays 0.
  if (tin >> c2 >> ss && c2 != ':') return std::nullopt;
  if (month == 0 || day < 1 || day > 31 || hh > 23 || mm > 59 || ss > 60) return std::nullopt;
  long offset_minutes = 0;
  if ((zone.size() == 5) && (zone[0] == '+' || zone[0] == '-') &&
      zone.find_first_not_of("0123456789", 1) == std::string::npos) {
    // "+0530" gives 5 * 60 + 30 = 330 minutes. The offset is subtracted below because local time
    // runs ahead of UTC: 10:00 +0200 is 08:00 UTC.
    offset_minutes = std::stol(zone.substr(1, 2)) * 60 + std::stol(zone.substr(3, 2));
    if (zone[0] == '-') offset_minutes = -offset_minutes;
  } else if (!zone.empty() && zone != "GMT" && zone != "UT" && zone != "UTC" && zone != "Z") {
    return std::nullopt;
  }
  using namespace std::chrono;
  auto ymd = year_month_day{std::chrono::year(year), std::chrono::month(unsigned(month)),
                            std::chrono::day(unsigned(day))};
  // The range check above lets 31 Feb through; the calendar check here stops it.
  if (!ymd.ok()) return std::nullopt;
  sys_seconds at = sys_days(ymd) + hours(hh) + minutes(mm) + seconds(ss) - minutes(offset_minutes);
  auto delta = duration_cast<seconds>(at - time_point_cast<seconds>(now));
  // A date already past means no wait, not a negative one.
  return delta.count() < 0 ? seconds(0) : delta;
}

// The checks run from cheap to costly, with the name lookup last. `allow_private` skips the
// address checks only; the URL must still be http or https with a host.
std::optional<std::string> outbound_refusal(const LookupClient& client, const std::string& url) {
  auto parts = items::url_parse(url);
  if (!parts || (parts->scheme != "http" && parts->scheme != "https") || parts->host.empty())
    return "不是可用的网址";
  if (client.allow_private) return std::nullopt;
  if (private_host(parts->host)) return "不是公网地址";
  if (resolves_to_private(parts->host)) return "域名指向非公网地址";
  return std::nullopt;
}

void pacing_wait(const std::string& host, platform::Clock& clock) {
  std::chrono::steady_clock::time_point until;
  {
    // The lock covers only the table read. Sleeping under it would stall requests to other hosts
    // as well.
    std::lock_guard lock(pacing().mu);
    auto it = pacing().held_until.find(host);
    if (it == pacing().held_until.end()) return;
    until = it->second;
  }
  auto now = clock.steady_now();
  // Rounds up so the wait does not end early: 1.2 ms left becomes 2 ms.
  if (until > now) clock.sleep_for(std::chrono::ceil<std::chrono::milliseconds>(until - now));
}

void pacing_hold(const std::string& host, std::chrono::milliseconds d, platform::Clock& clock) {
  std::lock_guard lock(pacing().mu);
  auto until = clock.steady_now() + d;
  auto& slot = pacing().held_until[host];
  // A hold can be extended but not shortened: with ten seconds pending, a new hold of two changes
  // nothing.
  if (slot < until) slot = until;
}

void pacing_reset_for_tests() {
  std::lock_guard lock(pacing().mu);
  pacing().held_until.clear();
}

// Without `retry` the first retryable failure is returned at once, with no wait and no hold. With
// it there are at most two tries, and the class of the second is the one returned.
LookupOutcome lookup_fetch(const LookupClient& client, const LookupRequest& req) {
  platform::Clock& clock = client.clock ? *client.clock : platform::system_clock();
  std::string host = host_of(req.url);
  int retries = req.retry ? 1 : 0;
  for (;;) {
    if (client.pacing) pacing_wait(host, clock);
    Attempt a = attempt(client, req, host, clock);
    if (a.answer) return std::move(*a.answer);
    if (a.failure) {
      // The hold is a flat ten seconds, however long the host asked for. This call returns now;
      // the next paced call to the host does the waiting.
      if (a.hold_back && client.pacing) pacing_hold(host, std::chrono::seconds(10), clock);
      return *a.failure;
    }
    if (retries == 0) return *a.retry_class;
    --retries;
    // With pacing on, the delay is only recorded here and pacing_wait sleeps at the top of the
    // loop, so other callers of the host wait too. Without pacing, this call alone sleeps.
    if (client.pacing)
      pacing_hold(host, a.delay, clock);
    else
      clock.sleep_for(a.delay);
  }
}

// Takes the request by value, so the caller's own timeout stays as it was.
LookupOutcome lookup_fetch_long(const LookupClient& client, LookupRequest request) {
  request.timeout = client.long_timeout;
  return lookup_fetch(client, request);
}

namespace {

// Unreserved bytes and those of `keep` as they are, every other byte as %XX.
std::string percent_encode(std::string_view s, std::string_view keep) {
  static const char* hex = "0123456789ABCDEF";
  std::string out;
  // The byte must be unsigned: a signed one would be negative from 0x80 up and give a bad index
  // into `hex`. Byte 0x2F splits into 2 and 15 and becomes "%2F".
  for (unsigned char c : s) {
    bool unreserved = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                      c == '-' || c == '.' || c == '_' || c == '~';
    if (unreserved || (c < 0x80 && keep.find(char(c)) != std::string_view::npos)) {
      out += char(c);
    } else {
      out += '%';
      out += hex[c >> 4];
      out += hex[c & 15];
    }
  }
  return out;
}

}  // namespace

// The slash is not in the kept set, so an identifier stays one segment: "10.1/x" becomes
// "10.1%2Fx". A percent sign is encoded too, so text must not be encoded twice.
std::string path_segment_encode(std::string_view segment) { return percent_encode(segment, "!$&'()*+,;=:@"); }

// Keeps no reserved characters, so a value cannot start a new parameter: "a b&c" becomes
// "a%20b%26c", with the space as %20 and not as a plus sign.
std::string query_encode(std::string_view value) { return percent_encode(value, ""); }

}  // namespace varo::lookup
