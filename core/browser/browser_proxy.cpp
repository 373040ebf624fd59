#include "core/browser/browser_proxy.h"

#include <spdlog/spdlog.h>

// GCC 12 mistakes the coroutine frame allocator of Boost.Asio 1.74 for a
// mismatched new/delete pair.
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"

#include <atomic>
#include <boost/asio.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <mutex>
#include <thread>

#include "core/error/error.h"
#include "core/items/url_parts.h"
#include "core/text/base64.h"
#include "core/web/target_rules.h"

namespace varo::browser {

namespace asio = boost::asio;
using asio::awaitable;
using asio::use_awaitable;
using tcp = asio::ip::tcp;

namespace {

// The size limit covers the head with its closing blank line. kConnectTime bounds one address on
// the direct way, but the name lookup and all connection attempts together on the way to an
// upstream proxy.
constexpr size_t kHeadLimit = 16384;
constexpr size_t kReadSize = 2048;
constexpr auto kHeadTime = std::chrono::seconds(10);
constexpr auto kResolveTime = std::chrono::seconds(3);
constexpr auto kConnectTime = std::chrono::seconds(5);
constexpr size_t kRelayBuffer = 8192;

std::string lower(std::string s) {
  // The cast to unsigned char is needed because std::tolower is undefined for negative values,
  // which bytes above 127 have where char is signed.
  for (auto& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

std::string trim(std::string_view s) {
  size_t a = 0, b = s.size();
  while (a < b && (s[a] == ' ' || s[a] == '\t')) ++a;
  while (b > a && (s[b - 1] == ' ' || s[b - 1] == '\t')) --b;
  return std::string(s.substr(a, b - a));
}

bool all_digits(std::string_view s) {
  if (s.empty()) return false;
  for (char c : s)
    if (c < '0' || c > '9') return false;
  return true;
}

// Takes 0 to 65535. The limit of five digits keeps std::stoul at 99999 or less, so it cannot
// overflow; "65536" passes the length test and fails the range test, while "00080" gives 80.
std::optional<unsigned> port_of(std::string_view s) {
  if (!all_digits(s) || s.size() > 5) return std::nullopt;
  unsigned v = static_cast<unsigned>(std::stoul(std::string(s)));
  if (v > 65535) return std::nullopt;
  return v;
}

struct Authority {
  std::string host;             // without brackets, lower case
  std::string host_as_written;  // brackets kept
  std::optional<unsigned> port;
};

// Host and optional port of an authority without user info.
std::optional<Authority> authority_parse(std::string_view a) {
  // User info is refused here, so callers that accept it must cut it off first, as
  // browser_proxy_egress does.
  if (a.empty() || a.find('@') != std::string_view::npos) return std::nullopt;
  Authority out;
  std::string_view rest;
  if (a.front() == '[') {
    // For "[::1]:8080" the closing bracket is at index 4, which gives host "::1" and rest ":8080".
    // An index below 2 means there is nothing between the brackets.
    size_t close = a.find(']');
    if (close == std::string_view::npos || close < 2) return std::nullopt;
    out.host = std::string(a.substr(1, close - 1));
    out.host_as_written = std::string(a.substr(0, close + 1));
    rest = a.substr(close + 1);
    boost::system::error_code ec;
    asio::ip::make_address_v6(out.host, ec);
    if (ec) return std::nullopt;
  } else {
    // Without a colon, substr(0, npos) takes the whole text and rest stays empty. An IPv6 address
    // without brackets is not recognised as such: its last group is read as the port.
    size_t colon = a.rfind(':');
    out.host = std::string(a.substr(0, colon));
    out.host_as_written = out.host;
    rest = colon == std::string_view::npos ? std::string_view() : a.substr(colon);
    if (out.host.empty()) return std::nullopt;
    for (char c : out.host)
      if (static_cast<unsigned char>(c) <= 32 || c == '/' || c == '\\' || c == '?' || c == '#' || c == '[' ||
          c == ']' || c == '<' || c == '>' || c == '%')
        return std::nullopt;
  }
  if (!rest.empty()) {
    if (rest.front() != ':') return std::nullopt;
    // A lone colon, as in "example.com:", is accepted and means that no port was given.
    if (rest.size() > 1) {
      auto p = port_of(rest.substr(1));
      if (!p) return std::nullopt;
      out.port = p;
    }
  }
  // Host comparisons work on lower case without the root dot, so "Example.COM." becomes
  // "example.com". The loop leaves at least one character, and host_as_written keeps the original
  // spelling for what is sent on.
  out.host = lower(out.host);
  while (!out.host.empty() && out.host.back() == '.' && out.host.size() > 1) out.host.pop_back();
  return out;
}

bool valid_utf8(std::string_view s) { return items::utf8_valid(s); }

}  // namespace

// ---- egress ----

ProxyEgress browser_proxy_egress(const std::vector<std::string>& settings) {
  // The first usable entry wins. Entries with another scheme, without an explicit port or with a
  // malformed host are passed over, and when none is left the default ProxyEgress is returned.
  for (const auto& raw : settings) {
    std::string entry = trim(raw);
    std::string rest = entry;
    if (auto sep = entry.find("://"); sep != std::string::npos) {
      if (lower(entry.substr(0, sep)) != "http") continue;
      rest = entry.substr(sep + 3);
    }
    // The path is cut off before the search for '@', so an '@' further along cannot be taken for
    // the end of the credentials.
    std::string authority = rest.substr(0, rest.find_first_of("/?#\\"));
    size_t at = authority.rfind('@');
    std::string host_part = at == std::string::npos ? authority : authority.substr(at + 1);
    size_t colon = host_part.rfind(':');
    if (colon == std::string::npos || !port_of(host_part.substr(colon + 1))) continue;
    auto parsed = authority_parse(host_part);
    if (!parsed || !parsed->port) continue;
    ProxyEgress e;
    e.upstream = true;
    e.address = parsed->host_as_written + ":" + std::to_string(*parsed->port);
    if (at != std::string::npos) {
      std::string cred = authority.substr(0, at);
      // The split comes before the percent-decoding, so an encoded colon in the user name does not
      // move it, and the password may hold further colons. Credentials without a colon add no
      // header.
      if (auto c = cred.find(':'); c != std::string::npos) {
        std::string user = items::percent_decode(cred.substr(0, c));
        std::string pass = items::percent_decode(cred.substr(c + 1));
        e.authorization = "Proxy-Authorization: Basic " + base64_encode(user + ":" + pass) + "\r\n";
      }
    }
    return e;
  }
  return {};
}

ProxyEgress browser_proxy_egress() { return browser_proxy_egress(proxy_facts().candidates); }

// Judges the text of the host without any lookup. An ordinary name gives false here even if it
// resolves to a private address; handle covers that case with its public-only lookup.
bool host_is_internal(const std::string& host_text) {
  std::string host = lower(host_text);
  while (!host.empty() && host.back() == '.') host.pop_back();
  if (host.size() >= 2 && host.front() == '[' && host.back() == ']') host = host.substr(1, host.size() - 2);
  if (host.empty() || host == "localhost" || host.ends_with(".local") || host.ends_with(".localhost"))
    return true;
  // A suffix counts only after a dot: "printer.lan" matches "lan" because index 11 - 3 - 1 = 7 is
  // the dot, while "vlan" does not match. The size test comes first and keeps that index from
  // wrapping.
  for (std::string_view d :
       {"local", "lan", "internal", "home", "corp", "localhost", "home.arpa", "intranet", "localdomain"})
    if (host == d || (host.size() > d.size() && host.ends_with(d) && host[host.size() - d.size() - 1] == '.'))
      return true;
  boost::system::error_code ec;
  asio::ip::make_address(host, ec);
  return !ec && ip_is_non_public(host);
}

// ---- request parsing ----

std::optional<ProxyRequest> proxy_request_parse(const std::string& head) {
  // Expects the head without its closing blank line. An empty line left at the end would have no
  // colon and make the whole head invalid.
  if (!valid_utf8(head)) return std::nullopt;
  std::vector<std::string> lines;
  size_t pos = 0;
  while (true) {
    size_t e = head.find("\r\n", pos);
    lines.push_back(head.substr(pos, e == std::string::npos ? std::string::npos : e - pos));
    if (e == std::string::npos) break;
    pos = e + 2;
  }
  if (lines.empty() || lines[0].empty()) return std::nullopt;
  // A CR or LF that is not part of a CRLF pair is refused, since some servers take a bare LF as a
  // line end and would see other headers than the ones parsed here.
  for (const auto& l : lines)
    if (l.find_first_of("\r\n") != std::string::npos) return std::nullopt;
  for (size_t i = 1; i < lines.size(); ++i) {
    size_t c = lines[i].find(':');
    if (c == std::string::npos || c == 0) return std::nullopt;
    // Names must be printable ASCII without spaces. This also refuses a blank before the colon and
    // continuation lines that start with a blank. Bytes above 127 fail one of the two tests
    // whether char is signed or not.
    for (size_t k = 0; k < c; ++k)
      if (lines[i][k] < 33 || lines[i][k] > 126) return std::nullopt;
  }
  const std::string& rl = lines[0];
  size_t s1 = rl.find(' ');
  if (s1 == std::string::npos) return std::nullopt;
  size_t s2 = rl.find(' ', s1 + 1);
  // Exactly two spaces are allowed in the request line, so the target cannot contain one.
  if (s2 == std::string::npos || rl.find(' ', s2 + 1) != std::string::npos) return std::nullopt;
  ProxyRequest r;
  r.method = rl.substr(0, s1);
  std::string target = rl.substr(s1 + 1, s2 - s1 - 1);
  r.version = rl.substr(s2 + 1);
  if (r.method.empty() || target.empty() || !r.version.starts_with("HTTP/1.")) return std::nullopt;
  r.header_lines.assign(lines.begin() + 1, lines.end());
  if (lower(r.method) == "connect") {
    // CONNECT needs an explicit port. It is split off first, so a second one left in the host
    // part, as in "host:1:2", makes the request invalid.
    size_t colon = target.rfind(':');
    if (colon == std::string::npos) return std::nullopt;
    auto port = port_of(target.substr(colon + 1));
    auto a = authority_parse(target.substr(0, colon));
    if (!port || !a || a->port) return std::nullopt;
    r.host = a->host;
    r.port = *port;
    // The target field stays empty for CONNECT; handle recognises a tunnel by that.
    r.absolute_uri = target;
    return r;
  }
  // Only the absolute form is accepted for other methods. A plain path such as "/index.html" names
  // no host to connect to and is refused.
  if (lower(target.substr(0, 7)) != "http://") return std::nullopt;
  std::string after = target.substr(7);
  size_t end = after.find_first_of("/?#");
  auto a = authority_parse(after.substr(0, end));
  if (!a) return std::nullopt;
  std::string path_query = end == std::string::npos ? "/" : after.substr(end);
  if (auto hash = path_query.find('#'); hash != std::string::npos) path_query.resize(hash);
  if (path_query.empty() || path_query.front() == '?') path_query.insert(0, "/");
  r.host = a->host;
  r.port = a->port.value_or(80);
  r.target = path_query;
  r.absolute_uri =
      "http://" + a->host_as_written + (a->port ? ":" + std::to_string(*a->port) : "") + path_query;
  r.host_header = a->host_as_written + (a->port ? ":" + std::to_string(*a->port) : "");
  std::optional<unsigned long long> length;
  for (const auto& l : r.header_lines) {
    size_t c = l.find(':');
    std::string name = lower(trim(l.substr(0, c)));
    std::string value = trim(l.substr(c + 1));
    // The relay measures the request body by Content-Length alone, so a body with a transfer
    // coding such as chunked could not be delimited and is refused.
    if (name == "transfer-encoding") return std::nullopt;
    if (name == "content-length") {
      // Nineteen digits fit in 64 bits (the largest is 9999999999999999999), so std::stoull cannot
      // overflow.
      if (!all_digits(value) || value.size() > 19) return std::nullopt;
      unsigned long long v = std::stoull(value);
      // A repeated length is accepted when the values agree. Differing values would leave the end
      // of the body ambiguous.
      if (length && *length != v) return std::nullopt;
      length = v;
    }
  }
  // Without a Content-Length the request counts as having no body, and nothing after the head is
  // forwarded.
  r.content_length = length.value_or(0);
  return r;
}

// An upstream proxy gets the absolute address, an origin server just the path and query. Host is
// rebuilt from the request line, so a differing Host header from the client has no effect.
std::string proxy_forward_head(const ProxyRequest& r, const ProxyEgress& egress) {
  std::string out = r.method + " " + (egress.upstream ? r.absolute_uri : r.target.value_or("/")) + " " +
                    r.version + "\r\nHost: " + r.host_header + "\r\n";
  for (const auto& l : r.header_lines) {
    // These headers concern the hop between client and proxy. The client's own Proxy-Authorization
    // is dropped as well; the configured one is added below, and only towards an upstream proxy.
    std::string name = lower(trim(l.substr(0, l.find(':'))));
    if (name == "host" || name == "proxy-connection" || name == "proxy-authorization" ||
        name == "connection" || name == "keep-alive")
      continue;
    out += l + "\r\n";
  }
  if (egress.upstream && egress.authorization) out += *egress.authorization;
  // Asking the server to close marks the end of the answer by the end of the connection, which is
  // what the relay waits for; it does not parse the answer.
  out += "Connection: close\r\n\r\n";
  return out;
}

// ---- the running proxy ----

struct BrowserProxy::Impl {
  ProxyOptions options;
  ProxyEgress egress;
  // Declared before the acceptor, which is built on it, and therefore destroyed after it.
  asio::io_context io;
  tcp::acceptor acceptor{io};
  asio::thread_pool lookups{2};
  std::thread runner;
  unsigned short bound_port = 0;
  mutable std::mutex mu;
  std::vector<std::string> refused;

  void note_refused(const ProxyRequest& r) {
    // Runs on the proxy's thread while refused() may be called from another one.
    std::lock_guard lock(mu);
    refused.push_back(r.host + ":" + std::to_string(r.port));
  }

  awaitable<void> accept_loop();
  awaitable<void> handle(tcp::socket client);
};

namespace {

const char* status_text(int code) {
  switch (code) {
    case 400:
      return "400 Bad Request";
    case 403:
      return "403 Forbidden";
    default:
      return "502 Bad Gateway";
  }
}

awaitable<void> reply_status(tcp::socket& client, int code) {
  std::string msg =
      std::string("HTTP/1.1 ") + status_text(code) + "\r\nContent-Length: 0\r\nConnection: close\r\n\r\n";
  boost::system::error_code ec;
  co_await asio::async_write(client, asio::buffer(msg), asio::redirect_error(use_awaitable, ec));
  // Ends the write side after the answer; errors are ignored because the connection is given up
  // either way.
  client.shutdown(tcp::socket::shutdown_send, ec);
}

bool loopback_address(const asio::ip::address& a) {
  if (a.is_v4()) return (a.to_v4().to_uint() >> 24) == 127;
  return a.is_v6() && a.to_v6() == asio::ip::address_v6::loopback();
}

// What a time limit's handler and the waiting code share.
struct TimerWatch {
  bool done = false;   // the wait is over: the handler must not act
  bool fired = false;  // the limit passed first
};

// Not derived from std::exception, so it needs its own handler. lookup_with_limit throws it for a
// time-out and Error for a failed lookup, which lets handle tell the two apart.
struct ConnectionError {
  std::string text;
};

// Waits on `timer` until a blocking lookup posted to `pool` finishes (it
// cancels the timer) or the time runs out.
awaitable<std::vector<std::string>> lookup_with_limit(asio::thread_pool& pool, const ProxyOptions& options,
                                                      const std::string& host, bool public_only,
                                                      std::chrono::steady_clock::duration limit) {
  auto ex = co_await asio::this_coro::executor;
  struct Shared {
    std::vector<std::string> addresses;
    std::optional<Error> error;
    bool done = false;
  };
  // Held by shared_ptr together with the timer: a blocking lookup cannot be interrupted and may
  // finish after the time-out, when this coroutine's frame is gone. For the same reason the task
  // gets copies of host and options.
  auto shared = std::make_shared<Shared>();
  auto timer = std::make_shared<asio::steady_timer>(ex, limit);
  asio::post(pool, [shared, timer, ex, host, public_only, lookup = options.lookup,
                    allow_loopback = options.allow_loopback] {
    std::vector<std::string> got;
    std::optional<Error> error;
    try {
      if (public_only) {
        GuardedResolver resolver;
        resolver.lookup = lookup;
        resolver.allow_loopback = allow_loopback;
        got = resolver.resolve(host);
      } else {
        got = (lookup ? lookup : system_name_lookup())(host);
      }
    } catch (const Error& e) {
      error = e;
    } catch (const std::exception& e) {
      error = Error(e.what());
    }
    // The result goes back to the connection's executor before it is stored, so the shared fields
    // are touched on the proxy's thread alone and need no lock.
    asio::post(ex, [shared, timer, got = std::move(got), error = std::move(error)]() mutable {
      shared->addresses = std::move(got);
      shared->error = std::move(error);
      shared->done = true;
      timer->cancel();
    });
  });
  boost::system::error_code ec;
  co_await timer->async_wait(asio::redirect_error(use_awaitable, ec));
  // The flag decides, not the timer's error code: if the result arrives just as the timer expires,
  // it is still used.
  if (!shared->done) throw ConnectionError{"解析超时"};
  if (shared->error) throw *shared->error;
  co_return shared->addresses;
}

// Connects to one of the addresses; each attempt (or all of them, when
// `whole`) within `limit`.
awaitable<tcp::socket> connect_any(const std::vector<std::string>& addresses, unsigned port,
                                   std::chrono::steady_clock::duration limit, bool whole) {
  auto ex = co_await asio::this_coro::executor;
  if (addresses.empty()) throw ConnectionError{whole ? "could not resolve to any address" : "没有可连的地址"};
  std::string last = "连接超时";
  // With a limit of 5 s and three silent addresses, `whole` stops after 5 s in total; otherwise
  // each address gets its own 5 s, up to 15 s.
  const auto overall = std::chrono::steady_clock::now() + limit;
  for (const auto& a : addresses) {
    boost::system::error_code ec;
    auto address = asio::ip::make_address(a, ec);
    if (ec) {
      last = ec.message();
      continue;
    }
    tcp::socket s(ex);
    asio::steady_timer timer(ex);
    timer.expires_at(whole ? overall : std::chrono::steady_clock::now() + limit);
    // Shared with the timer's handler, which may run after this attempt has
    // ended: once `done` is set it touches nothing of this frame.
    auto watch = std::make_shared<TimerWatch>();
    timer.async_wait([watch, &s](boost::system::error_code e) {
      if (!e && !watch->done) {
        watch->fired = true;
        boost::system::error_code ignore;
        s.close(ignore);
      }
    });
    // The socket was not opened before; async_connect opens it with the protocol of the endpoint,
    // so IPv4 and IPv6 addresses can be mixed in the list.
    co_await s.async_connect(tcp::endpoint(address, static_cast<unsigned short>(port)),
                             asio::redirect_error(use_awaitable, ec));
    watch->done = true;
    timer.cancel();
    // Both conditions count: the connection may succeed while the timer's handler has already
    // closed the socket.
    if (!ec && !watch->fired) co_return s;
    last = watch->fired ? "连接超时" : ec.message();
    if (whole && std::chrono::steady_clock::now() >= overall) break;
  }
  throw ConnectionError{last};
}

// Shared by both directions of one exchange, so traffic either way keeps it alive. The time is
// kept as milliseconds since start.
struct IdleWatch {
  std::chrono::steady_clock::time_point start = std::chrono::steady_clock::now();
  std::atomic<unsigned long long> last_activity{0};
  void touch() {
    last_activity = static_cast<unsigned long long>(
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start)
            .count());
  }
};

// Copies `from` to `to` until `from` ends or `limit` bytes are copied; at
// the end shuts `to`'s write side when `shut_after`.
awaitable<void> copy_stream(tcp::socket& from, tcp::socket& to, IdleWatch& watch, bool shut_after,
                            std::optional<unsigned long long> limit, bool& failed) {
  std::vector<char> buf(kRelayBuffer);
  unsigned long long moved = 0;
  boost::system::error_code ec;
  // A limit of 0 ends the copy without a read, which is the normal case for a request without a
  // body.
  while (!limit || moved < *limit) {
    size_t want = buf.size();
    // Reads no further than the limit, so bytes behind the request body are not forwarded.
    if (limit) want = static_cast<size_t>(std::min<unsigned long long>(want, *limit - moved));
    size_t n = co_await from.async_read_some(asio::buffer(buf.data(), want),
                                             asio::redirect_error(use_awaitable, ec));
    if (ec) {
      // End of file is the regular end, and an aborted operation comes from handle cancelling the
      // read; neither counts as a failure.
      if (ec != asio::error::eof && ec != asio::error::operation_aborted) failed = true;
      break;
    }
    watch.touch();
    co_await asio::async_write(to, asio::buffer(buf.data(), n), asio::redirect_error(use_awaitable, ec));
    if (ec) {
      failed = true;
      break;
    }
    moved += n;
    watch.touch();
  }
  // Closes just the write side, so the other end learns that no more data comes and can still send
  // the rest of its own.
  if (shut_after) to.shutdown(tcp::socket::shutdown_send, ec);
}

}  // namespace

awaitable<void> BrowserProxy::Impl::accept_loop() {
  while (true) {
    boost::system::error_code ec;
    tcp::socket s = co_await acceptor.async_accept(asio::redirect_error(use_awaitable, ec));
    if (ec) {
      if (ec == asio::error::operation_aborted || !acceptor.is_open()) co_return;
      spdlog::debug("浏览器代理接连接出错：{}", ec.message());
      // An accept error can persist, for example when file descriptors run out; the pause keeps
      // the loop from spinning.
      asio::steady_timer pause(io, std::chrono::milliseconds(50));
      co_await pause.async_wait(asio::redirect_error(use_awaitable, ec));
      continue;
    }
    auto peer = s.remote_endpoint(ec);
    if (ec || !loopback_address(peer.address())) {
      s.close(ec);
      continue;
    }
    asio::co_spawn(io, handle(std::move(s)), asio::detached);
  }
}

awaitable<void> BrowserProxy::Impl::handle(tcp::socket client) {
  auto ex = co_await asio::this_coro::executor;
  std::optional<tcp::socket> remote;
  try {
    // 1. The head, within its time and size limits.
    std::string buffer;
    buffer.reserve(1024);
    std::vector<char> chunk(kReadSize);
    asio::steady_timer head_timer(ex, kHeadTime);
    auto head_watch = std::make_shared<TimerWatch>();
    head_timer.async_wait([head_watch, &client](boost::system::error_code e) {
      if (!e && !head_watch->done) {
        head_watch->fired = true;
        boost::system::error_code ignore;
        client.cancel(ignore);
      }
    });
    size_t head_end = std::string::npos;
    while (true) {
      boost::system::error_code ec;
      size_t n =
          co_await client.async_read_some(asio::buffer(chunk), asio::redirect_error(use_awaitable, ec));
      // Tested before the error code, because the time limit works by cancelling the read, which
      // would otherwise look like a closed connection.
      if (head_watch->fired) throw ConnectionError{"请求头没在限时内读完"};
      if (ec) {
        head_watch->done = true;
        head_timer.cancel();
        throw ConnectionError{"请求头没读完连接就关了"};
      }
      buffer.append(chunk.data(), n);
      head_end = buffer.find("\r\n\r\n");
      if (head_end != std::string::npos) {
        // A single read can bring both the end of the head and an excess: with 16000 bytes
        // buffered, a head that ends at 16390 is found, yet is over the limit of 16384.
        if (head_end + 4 > kHeadLimit) {
          head_watch->done = true;
          throw ConnectionError{"请求头太长"};
        }
        break;
      }
      if (buffer.size() >= kHeadLimit) {
        head_watch->done = true;
        throw ConnectionError{"请求头太长"};
      }
    }
    head_watch->done = true;
    head_timer.cancel();
    // Bytes read past the head belong to the body or the tunnel. They have left the socket, so
    // they must be passed on explicitly below.
    std::string early = buffer.substr(head_end + 4);
    auto request = proxy_request_parse(buffer.substr(0, head_end));
    // 2. Form and target checks.
    if (!request) {
      co_await reply_status(client, 400);
      co_return;
    }
    // Lifts the name check for "localhost" and literal loopback addresses when the option is set;
    // other internal hosts stay refused.
    const bool loopback_granted = options.allow_loopback && [&] {
      boost::system::error_code ec;
      auto a = asio::ip::make_address(request->host, ec);
      return request->host == "localhost" || (!ec && a.is_loopback());
    }();
    if (host_is_internal(request->host) && !loopback_granted) {
      note_refused(*request);
      co_await reply_status(client, 403);
      co_return;
    }
    // 3. The way out. Replies are written after the handlers: a handler
    // cannot wait.
    int refusal = 0;
    std::optional<std::string> connect_error;
    std::vector<std::string> addresses;
    unsigned connect_port = request->port;
    auto connect_limit = std::chrono::steady_clock::duration(kConnectTime);
    bool whole = false;
    try {
      boost::system::error_code ec;
      auto literal = asio::ip::make_address(request->host, ec);
      const bool is_literal = !ec;
      if (egress.upstream) {
        if (!is_literal) {
          try {
            // The addresses are discarded, since the upstream proxy does its own lookup. The call
            // is made for its check, and any failure, a time-out included, refuses the request
            // with 403.
            co_await lookup_with_limit(lookups, options, request->host, true, kResolveTime);
          } catch (const Error&) {
            refusal = 403;
          } catch (const ConnectionError&) {
            refusal = 403;
          }
        }
        if (!refusal) {
          size_t colon = egress.address.rfind(':');
          std::string up_host = egress.address.substr(0, colon);
          // make_address and the lookup expect an IPv6 address without its brackets.
          if (up_host.size() > 1 && up_host.front() == '[') up_host = up_host.substr(1, up_host.size() - 2);
          connect_port = static_cast<unsigned>(std::stoul(egress.address.substr(colon + 1)));
          const auto begin = std::chrono::steady_clock::now();
          asio::ip::make_address(up_host, ec);
          if (!ec)
            addresses = {up_host};
          else
            addresses = co_await lookup_with_limit(lookups, ProxyOptions{}, up_host, false, kConnectTime);
          // Lookup and connecting share one budget: if the lookup took 1.2 s, 3.8 s of the 5 s
          // remain for all addresses together.
          connect_limit = kConnectTime - (std::chrono::steady_clock::now() - begin);
          if (connect_limit <= std::chrono::steady_clock::duration::zero()) throw ConnectionError{"连接超时"};
          whole = true;
        }
      } else if (is_literal) {
        addresses = {literal.to_string()};
      } else {
        try {
          // The connection goes to the very addresses that passed the check, with no second lookup
          // in between that could give others.
          addresses = co_await lookup_with_limit(lookups, options, request->host, true, kResolveTime);
        } catch (const Error& e) {
          // A non-public result is a refusal (403); any other lookup failure is reported as
          // unreachable (502).
          if (!error_is_non_public(e)) throw ConnectionError{e.message()};
          refusal = 403;
        }
      }
    } catch (const ConnectionError& e) {
      connect_error = e.text;
    } catch (const Error& e) {
      connect_error = e.message();
    }
    if (!refusal && !connect_error) {
      try {
        remote.emplace(co_await connect_any(addresses, connect_port, connect_limit, whole));
      } catch (const ConnectionError& e) {
        connect_error = e.text;
      }
    }
    if (refusal) {
      note_refused(*request);
      co_await reply_status(client, refusal);
      co_return;
    }
    if (connect_error) {
      spdlog::debug("浏览器代理连不上 {}：{}", request->host, *connect_error);
      co_await reply_status(client, 502);
      co_return;
    }
    // 4. Open the exchange.
    boost::system::error_code ec;
    const bool tunnel = !request->target;
    if (tunnel && !egress.upstream) {
      static const std::string ok = "HTTP/1.1 200 Connection Established\r\n\r\n";
      co_await asio::async_write(client, asio::buffer(ok), use_awaitable);
      if (!early.empty()) co_await asio::async_write(*remote, asio::buffer(early), use_awaitable);
    } else if (tunnel) {
      // Parsing removed the brackets of an IPv6 host; they are put back, since "2001:db8::1:443"
      // would not show where the port begins.
      std::string hp =
          request->host.find(':') != std::string::npos ? "[" + request->host + "]" : request->host;
      std::string head = "CONNECT " + hp + ":" + std::to_string(request->port) + " HTTP/1.1\r\nHost: " + hp +
                         ":" + std::to_string(request->port) + "\r\n";
      if (egress.authorization) head += *egress.authorization;
      head += "\r\n" + early;
      // The upstream's answer to CONNECT is not read here; the relay passes it to the client like
      // any other data.
      co_await asio::async_write(*remote, asio::buffer(head), use_awaitable);
    } else {
      std::string head = proxy_forward_head(*request, egress);
      // Anything beyond the declared body is dropped. This also keeps body_left below from
      // wrapping: with a length of 100 and 30 early bytes, 70 remain.
      if (early.size() > request->content_length) early.resize(static_cast<size_t>(request->content_length));
      head += early;
      co_await asio::async_write(*remote, asio::buffer(head), use_awaitable);
    }
    // 5. Relay under the idle watch.
    IdleWatch watch;
    asio::steady_timer watchdog(ex);
    bool up_failed = false, down_failed = false;
    int running = 2;
    bool idle = false;
    // The two copies use locals of this frame by reference, so the frame must not end before both
    // have called this. The last one wakes the waiting loop by cancelling the watchdog.
    auto finish = [&] {
      if (--running == 0) watchdog.cancel();
    };
    std::optional<unsigned long long> body_left;
    if (!tunnel) body_left = request->content_length - early.size();
    asio::co_spawn(
        ex,
        [&]() -> awaitable<void> {
          co_await copy_stream(client, *remote, watch, tunnel, body_left, up_failed);
          finish();
        },
        asio::detached);
    asio::co_spawn(
        ex,
        [&]() -> awaitable<void> {
          co_await copy_stream(*remote, client, watch, true, std::nullopt, down_failed);
          if (!tunnel) {
            // The answer is complete: the exchange ends here.
            boost::system::error_code ignore;
            // The other copy may still wait for body bytes that the client will not send;
            // cancelling its read lets it finish and counts as no failure.
            client.cancel(ignore);
          }
          finish();
        },
        asio::detached);
    while (running > 0) {
      const unsigned long long seen = watch.last_activity;
      // The deadline is counted from the last activity, not from now: with activity at 1200 ms and
      // an idle limit of 60 s, it expires 61200 ms after start.
      watchdog.expires_at(watch.start + std::chrono::milliseconds(seen) + options.idle_limit);
      co_await watchdog.async_wait(asio::redirect_error(use_awaitable, ec));
      if (running == 0) break;
      if (ec) continue;  // cancelled by a finishing copy while the other still runs
      // Data moved while the timer ran, so the deadline is computed anew.
      if (watch.last_activity != seen) continue;
      idle = true;
      client.close(ec);
      remote->close(ec);
      // Let both copies see the closed sockets before their frames go.
      while (running > 0) {
        watchdog.expires_after(std::chrono::milliseconds(1));
        co_await watchdog.async_wait(asio::redirect_error(use_awaitable, ec));
      }
    }
    // Reported before the failure flags, because closing the sockets above can itself set them.
    if (idle) throw ConnectionError{"转发空闲超时"};
    if (up_failed || down_failed) throw ConnectionError{"转发出错"};
  } catch (const ConnectionError& e) {
    spdlog::debug("浏览器代理断开一条连接：{}", e.text);
  } catch (const std::exception& e) {
    spdlog::debug("浏览器代理断开一条连接：{}", e.what());
  }
}

BrowserProxy::BrowserProxy(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}

std::unique_ptr<BrowserProxy> BrowserProxy::start(ProxyOptions options) {
  auto impl = std::make_unique<Impl>();
  // Read before options is moved from on the next line.
  impl->egress = options.egress ? *options.egress : browser_proxy_egress();
  impl->options = std::move(options);
  boost::system::error_code ec;
  // Port 0 lets the system choose a free port; local_endpoint below tells which one it was.
  tcp::endpoint where(asio::ip::make_address_v4("127.0.0.1"), 0);
  impl->acceptor.open(where.protocol(), ec);
  if (!ec) impl->acceptor.bind(where, ec);
  if (!ec) impl->acceptor.listen(asio::socket_base::max_listen_connections, ec);
  tcp::endpoint local;
  if (!ec) local = impl->acceptor.local_endpoint(ec);
  if (ec) throw Error(ec.message());
  impl->bound_port = local.port();
  // The Impl stays at the same heap address when the unique_ptr moves into the BrowserProxy, so
  // the thread and the accept loop can keep this pointer.
  Impl* raw = impl.get();
  // Spawned before the thread starts, because io.run() returns at once when it has no work.
  asio::co_spawn(raw->io, raw->accept_loop(), asio::detached);
  raw->runner = std::thread([raw] { raw->io.run(); });
  return std::unique_ptr<BrowserProxy>(new BrowserProxy(std::move(impl)));
}

BrowserProxy::~BrowserProxy() {
  // The order matters: first the thread that runs the connections ends, then the pool. A lookup
  // still in progress posts to io when it finishes, so the pool must be joined while io exists;
  // this can wait for a blocking lookup.
  impl_->io.stop();
  if (impl_->runner.joinable()) impl_->runner.join();
  impl_->lookups.stop();
  impl_->lookups.join();
  // Destroying the context destroys every suspended connection with its
  // sockets: open tunnels close here.
}

// Needs no lock, as the port is set once in start before the thread runs.
std::string BrowserProxy::local_address() const { return "127.0.0.1:" + std::to_string(impl_->bound_port); }
unsigned short BrowserProxy::port() const { return impl_->bound_port; }
std::vector<std::string> BrowserProxy::refused() const {
  // Hands out a copy made under the lock, so the caller's list does not change while the proxy
  // goes on refusing.
  std::lock_guard lock(impl_->mu);
  return impl_->refused;
}

}  // namespace varo::browser
