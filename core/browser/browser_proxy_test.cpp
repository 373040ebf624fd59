#include "core/browser/browser_proxy.h"

#include <gtest/gtest.h>

#include <boost/asio.hpp>
#include <thread>

#include "testing/http_stub.h"

namespace varo::browser {
namespace {

namespace asio = boost::asio;
using tcp = asio::ip::tcp;

TEST(ProxyRequestParse, FormsAndRefusals) {
  struct Case {
    const char* name;
    std::string head;
    bool ok;
    std::string host = {};
    unsigned port = 0;
    std::optional<std::string> target = std::nullopt;
    unsigned long long length = 0;
  };
  const std::vector<Case> cases = {
      {"tunnel", "CONNECT example.com:443 HTTP/1.1\r\nHost: example.com:443", true, "example.com", 443},
      {"tunnel to IPv6 literal", "CONNECT [2001:db8::1]:8443 HTTP/1.1", true, "2001:db8::1", 8443},
      {"lower-case connect", "connect Example.COM:443 HTTP/1.0", true, "example.com", 443},
      {"plain request", "GET http://a.example/p?q=1 HTTP/1.1\r\nAccept: */*", true, "a.example", 80,
       std::string("/p?q=1")},
      {"port and no path", "GET http://a.example:8080 HTTP/1.1", true, "a.example", 8080, std::string("/")},
      {"body length, repeated alike",
       "POST http://a.example/f HTTP/1.1\r\nContent-Length: 5\r\ncontent-length: 5", true, "a.example", 80,
       std::string("/f"), 5},
      {"https target", "GET https://a.example/ HTTP/1.1", false},
      {"four tokens", "GET http://a.example/ HTTP/1.1 x", false},
      {"version not 1.x", "GET http://a.example/ HTTP/2", false},
      {"user info in URL", "GET http://u:p@a.example/ HTTP/1.1", false},
      {"user info in tunnel", "CONNECT u@a.example:443 HTTP/1.1", false},
      {"tunnel without port", "CONNECT a.example HTTP/1.1", false},
      {"tunnel port too large", "CONNECT a.example:70000 HTTP/1.1", false},
      {"origin-form target", "GET /p HTTP/1.1", false},
      {"chunked body", "POST http://a.example/ HTTP/1.1\r\nTransfer-Encoding: chunked", false},
      {"conflicting lengths", "POST http://a.example/ HTTP/1.1\r\nContent-Length: 5\r\nContent-Length: 6",
       false},
      {"length not a number", "POST http://a.example/ HTTP/1.1\r\nContent-Length: 5x", false},
      {"header without colon", "GET http://a.example/ HTTP/1.1\r\nbroken", false},
      {"header name with a blank", "GET http://a.example/ HTTP/1.1\r\nX Y: 1", false},
      {"not UTF-8", "GET http://a.example/\xff HTTP/1.1", false},
      {"empty request line", "", false},
  };
  for (const auto& c : cases) {
    auto r = proxy_request_parse(c.head);
    ASSERT_EQ(r.has_value(), c.ok) << c.name;
    if (!r) continue;
    EXPECT_EQ(r->host, c.host) << c.name;
    EXPECT_EQ(r->port, c.port) << c.name;
    EXPECT_EQ(r->target, c.target) << c.name;
    EXPECT_EQ(r->content_length, c.length) << c.name;
  }
}

TEST(ProxyForwardHead, DropsHopHeadersAndClosesTheConnection) {
  auto r = proxy_request_parse(
      "GET http://a.example:8080/p HTTP/1.1\r\nHost: evil.example\r\nAccept: text/html\r\nProxy-Connection: "
      "keep-alive\r\nConnection: keep-alive\r\nKeep-Alive: 5\r\nProxy-Authorization: Basic eA==\r\nX-Last: "
      "1");
  ASSERT_TRUE(r);
  EXPECT_EQ(proxy_forward_head(*r, {}),
            "GET /p HTTP/1.1\r\nHost: a.example:8080\r\nAccept: text/html\r\nX-Last: 1\r\nConnection: "
            "close\r\n\r\n");
  ProxyEgress up{true, "proxy.example:3128", std::string("Proxy-Authorization: Basic dTpw\r\n")};
  EXPECT_EQ(
      proxy_forward_head(*r, up),
      "GET http://a.example:8080/p HTTP/1.1\r\nHost: a.example:8080\r\nAccept: text/html\r\nX-Last: 1\r\n"
      "Proxy-Authorization: Basic dTpw\r\nConnection: close\r\n\r\n");
}

TEST(ProxyEgressChoice, FirstUsableHttpProxyWins) {
  struct Case {
    const char* name;
    std::vector<std::string> settings;
    bool upstream;
    std::string address = {};
    std::optional<std::string> authorization = std::nullopt;
  };
  const std::vector<Case> cases = {
      {"none", {}, false},
      {"plain", {"http://proxy.example:3128"}, true, "proxy.example:3128"},
      {"no scheme, path ignored", {" proxy.example:8080/x "}, true, "proxy.example:8080"},
      {"socks skipped, next used", {"socks5://s.example:1080", "HTTP://p.example:81"}, true, "p.example:81"},
      {"without port skipped", {"http://proxy.example"}, false},
      {"credentials, percent-decoded",
       {"http://us%40er:p%3Ass@proxy.example:3128"},
       true,
       "proxy.example:3128",
       std::string("Proxy-Authorization: Basic dXNAZXI6cDpzcw==\r\n")},
      {"user without password: no credentials",
       {"http://user@proxy.example:3128"},
       true,
       "proxy.example:3128"},
  };
  for (const auto& c : cases) {
    auto e = browser_proxy_egress(c.settings);
    EXPECT_EQ(e.upstream, c.upstream) << c.name;
    EXPECT_EQ(e.address, c.address) << c.name;
    EXPECT_EQ(e.authorization, c.authorization) << c.name;
  }
}

TEST(HostIsInternal, NamesAndLiterals) {
  const std::vector<std::pair<std::string, bool>> cases = {
      {"", true},
      {"localhost", true},
      {"LOCALHOST.", true},
      {"printer.local", true},
      {"a.localhost", true},
      {"nas.lan", true},
      {"intranet", true},
      {"x.home.arpa", true},
      {"corp", true},
      {"db.internal", true},
      {"127.0.0.1", true},
      {"10.1.2.3", true},
      {"192.168.0.1", true},
      {"169.254.1.1", true},
      {"::1", true},
      {"[::1]", true},
      {"fd00::5", true},
      {"example.com", false},
      {"93.184.216.34", false},
      {"internalx.com", false},
      {"mycorp.com", false},
      {"2606:4700::1111", false},
  };
  for (const auto& [host, internal] : cases) EXPECT_EQ(host_is_internal(host), internal) << host;
}

// ---- a live proxy ----

// One exchange with the proxy: send `request`, read until the proxy closes.
std::string exchange(unsigned short port, const std::string& request) {
  asio::io_context io;
  tcp::socket s(io);
  s.connect({asio::ip::make_address("127.0.0.1"), port});
  asio::write(s, asio::buffer(request));
  std::string got;
  boost::system::error_code ec;
  char buf[4096];
  while (true) {
    size_t n = s.read_some(asio::buffer(buf), ec);
    if (ec) break;
    got.append(buf, n);
  }
  return got;
}

ProxyOptions direct(bool allow_loopback, std::chrono::milliseconds idle = std::chrono::seconds(30)) {
  ProxyOptions o;
  o.allow_loopback = allow_loopback;
  o.idle_limit = idle;
  o.egress = ProxyEgress{};
  return o;
}

const std::string k403 = "HTTP/1.1 403 Forbidden\r\nContent-Length: 0\r\nConnection: close\r\n\r\n";
const std::string k400 = "HTTP/1.1 400 Bad Request\r\nContent-Length: 0\r\nConnection: close\r\n\r\n";

TEST(BrowserProxyLive, RefusesInternalDestinations) {
  ProxyOptions o;
  o.lookup = [](const std::string& name) -> std::vector<std::string> {
    if (name == "inside.example") return {"10.0.0.5"};
    return {};
  };
  o.egress = ProxyEgress{};
  auto proxy = BrowserProxy::start(o);
  EXPECT_EQ(proxy->local_address(), "127.0.0.1:" + std::to_string(proxy->port()));
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"CONNECT 127.0.0.1:443 HTTP/1.1\r\n\r\n", k403},
      {"CONNECT localhost:443 HTTP/1.1\r\n\r\n", k403},
      {"CONNECT printer.lan:443 HTTP/1.1\r\n\r\n", k403},
      {"CONNECT 10.1.2.3:443 HTTP/1.1\r\n\r\n", k403},
      {"GET http://192.168.1.1/admin HTTP/1.1\r\n\r\n", k403},
      {"GET http://inside.example/ HTTP/1.1\r\n\r\n", k403},
      {"GET https://example.com/ HTTP/1.1\r\n\r\n", k400},
      {"GET http://example.com/ HTTP/1.1 extra\r\n\r\n", k400},
  };
  for (const auto& [request, reply] : cases) EXPECT_EQ(exchange(proxy->port(), request), reply) << request;
  EXPECT_EQ(proxy->refused(),
            (std::vector<std::string>{"127.0.0.1:443", "localhost:443", "printer.lan:443", "10.1.2.3:443",
                                      "192.168.1.1:80", "inside.example:80"}));
}

TEST(BrowserProxyLive, LoopbackOnlyWithTheGrant) {
  testing::HttpStub stub([](const testing::StubRequest& q) {
    return testing::StubResponse::text("hello " + q.target + " host=" + q.headers.at("host") +
                                       " conn=" + (q.headers.count("proxy-connection") ? "kept" : "dropped"));
  });
  const std::string request = "GET http://127.0.0.1:" + std::to_string(stub.port()) +
                              "/a?b=1 HTTP/1.1\r\nProxy-Connection: keep-alive\r\n\r\n";
  {
    auto closed = BrowserProxy::start(direct(false));
    EXPECT_EQ(exchange(closed->port(), request), k403);
  }
  auto open = BrowserProxy::start(direct(true));
  std::string answer = exchange(open->port(), request);
  EXPECT_EQ(answer.rfind("HTTP/1.1 200", 0), 0u) << answer;
  EXPECT_NE(answer.find("hello /a?b=1 host=127.0.0.1:" + std::to_string(stub.port()) + " conn=dropped"),
            std::string::npos)
      << answer;
  // The grant covers loopback only; private networks stay refused.
  EXPECT_EQ(exchange(open->port(), "CONNECT 10.1.2.3:443 HTTP/1.1\r\n\r\n"), k403);
}

// A listener that accepts one connection and then says nothing; it keeps
// what it received.
struct SilentPeer {
  asio::io_context io;
  tcp::acceptor acceptor{io, {asio::ip::make_address("127.0.0.1"), 0}};
  std::string received;
  std::thread t;
  std::string answer;
  bool close_after_answer = false;
  explicit SilentPeer(std::string answer_first = {}, bool close_after = false)
      : answer(std::move(answer_first)), close_after_answer(close_after) {
    t = std::thread([this] {
      tcp::socket s(io);
      acceptor.accept(s);
      char buf[4096];
      boost::system::error_code ec;
      while (true) {
        size_t n = s.read_some(asio::buffer(buf), ec);
        if (ec) break;
        received.append(buf, n);
        if (!answer.empty() && received.find("\r\n\r\n") != std::string::npos) {
          asio::write(s, asio::buffer(answer), ec);
          answer.clear();
          if (close_after_answer) break;
        }
      }
    });
  }
  unsigned short port() const { return acceptor.local_endpoint().port(); }
  ~SilentPeer() {
    if (t.joinable()) t.join();
  }
};

TEST(BrowserProxyLive, HeadSizeLimit) {
  SilentPeer peer("HTTP/1.1 200 OK\r\nContent-Length: 0\r\n\r\n", true);
  auto proxy = BrowserProxy::start(direct(true));
  const std::string line = "GET http://127.0.0.1:" + std::to_string(peer.port()) + "/ HTTP/1.1\r\n";
  auto head_of = [&](size_t total) {
    // request line + "X-Pad: " + padding + CR LF CR LF == total
    const size_t fixed = line.size() + std::string("X-Pad: \r\n\r\n").size();
    return line + "X-Pad: " + std::string(total - fixed, 'a') + "\r\n\r\n";
  };
  // One byte too many: the connection ends without a word.
  EXPECT_EQ(exchange(proxy->port(), head_of(16385)), "");
  EXPECT_EQ(exchange(proxy->port(), head_of(16384)), "HTTP/1.1 200 OK\r\nContent-Length: 0\r\n\r\n");
  peer.t.join();
  const std::string pad = head_of(16384).substr(line.size(), 16384 - line.size() - 2);
  EXPECT_EQ(peer.received, "GET / HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(peer.port()) + "\r\n" + pad +
                               "Connection: close\r\n\r\n");
}

TEST(BrowserProxyLive, TunnelCarriesBytesBothWays) {
  testing::HttpStub stub(
      [](const testing::StubRequest& q) { return testing::StubResponse::text("via " + q.target); });
  auto proxy = BrowserProxy::start(direct(true));
  std::string got =
      exchange(proxy->port(), "CONNECT 127.0.0.1:" + std::to_string(stub.port()) +
                                  " HTTP/1.1\r\n\r\nGET /t HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n");
  const std::string ok = "HTTP/1.1 200 Connection Established\r\n\r\n";
  ASSERT_EQ(got.rfind(ok, 0), 0u) << got;
  EXPECT_NE(got.find("via /t"), std::string::npos) << got;
}

TEST(BrowserProxyLive, SilentTunnelIsClosedAfterTheIdleLimit) {
  SilentPeer peer;
  auto proxy = BrowserProxy::start(direct(true, std::chrono::milliseconds(300)));
  // The peer never answers and the client never sends: only the idle watch
  // can end this exchange.
  std::string got =
      exchange(proxy->port(), "CONNECT 127.0.0.1:" + std::to_string(peer.port()) + " HTTP/1.1\r\n\r\n");
  EXPECT_EQ(got, "HTTP/1.1 200 Connection Established\r\n\r\n");
}

TEST(BrowserProxyLive, ReleasingTheProxyClosesOpenTunnels) {
  SilentPeer peer;
  auto proxy = BrowserProxy::start(direct(true));
  asio::io_context io;
  tcp::socket s(io);
  s.connect({asio::ip::make_address("127.0.0.1"), proxy->port()});
  asio::write(s, asio::buffer("CONNECT 127.0.0.1:" + std::to_string(peer.port()) + " HTTP/1.1\r\n\r\n"));
  std::string got(39, '\0');
  asio::read(s, asio::buffer(got));
  ASSERT_EQ(got, "HTTP/1.1 200 Connection Established\r\n\r\n");
  proxy.reset();
  boost::system::error_code ec;
  char c;
  s.read_some(asio::buffer(&c, 1), ec);
  EXPECT_EQ(ec, asio::error::eof);
}

TEST(BrowserProxyLive, UpstreamTunnelCarriesCredentialsOnce) {
  SilentPeer upstream("HTTP/1.1 200 OK from upstream\r\n\r\n");
  ProxyOptions o;
  o.lookup = [](const std::string& name) -> std::vector<std::string> {
    if (name == "public.example") return {"93.184.216.34"};
    if (name == "private.example") return {"192.168.3.3"};
    return {};
  };
  o.egress = ProxyEgress{true, "127.0.0.1:" + std::to_string(upstream.port()),
                         std::string("Proxy-Authorization: Basic dTpw\r\n")};
  auto proxy = BrowserProxy::start(o);
  // The preflight refuses a name of the private network before the upstream is asked.
  EXPECT_EQ(exchange(proxy->port(), "CONNECT private.example:443 HTTP/1.1\r\n\r\n"), k403);
  asio::io_context io;
  tcp::socket s(io);
  s.connect({asio::ip::make_address("127.0.0.1"), proxy->port()});
  asio::write(
      s, asio::buffer(std::string("CONNECT public.example:443 HTTP/1.1\r\nProxy-Authorization: x\r\n\r\n")));
  asio::streambuf sb;
  asio::read_until(s, sb, "\r\n\r\n");
  std::string status(asio::buffers_begin(sb.data()), asio::buffers_end(sb.data()));
  EXPECT_EQ(status, "HTTP/1.1 200 OK from upstream\r\n\r\n");
  s.close();
  proxy.reset();
  upstream.t.join();
  EXPECT_EQ(upstream.received,
            "CONNECT public.example:443 HTTP/1.1\r\nHost: public.example:443\r\nProxy-Authorization: Basic "
            "dTpw\r\n\r\n");
}

}  // namespace
}  // namespace varo::browser
