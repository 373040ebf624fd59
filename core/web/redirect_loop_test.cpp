/*
 * Runs redirect_loop against HTTP stubs inside the test process and checks status, body, hop
 * count, refusal text and the headers that reach a stub. Chains start from options(), which grants
 * loopback, forces a direct connection and answers name look-ups from a map, so a test changes
 * only the setting it is about. hop_error_of turns an expected failure into a HopError that can be
 * compared, and hop_error_user_text then gives the wording to check. The last test calls the
 * address helpers alone, without a stub.
 */
#include "core/web/redirect_loop.h"

#include <gtest/gtest.h>

#include <map>

#include "core/error/error.h"
#include "testing/http_stub.h"

namespace varo {
namespace {

using varo::testing::HttpStub;
using varo::testing::StubRequest;
using varo::testing::StubResponse;

// `to` goes into Location unchanged, so a test can pass a bare path, a full address or a malformed
// one.
StubResponse redirect(const std::string& to, int status = 302) { return {status, {{"Location", to}}, ""}; }

// Loopback stand-ins are reached only because the test grants it; the names
// below never reach a real name server: the lookup is the test's.
HopOptions options(std::map<std::string, std::vector<std::string>> dns = {}) {
  HopOptions o;
  o.allow_loopback = true;
  o.direct = true;
  // The map is captured by value because the lookup outlives the parameter `dns`. A name missing
  // from the map throws, which is how the tests express a name that does not resolve; with the
  // default empty map that is the result for any name.
  o.lookup = [dns](const std::string& name) -> std::vector<std::string> {
    auto it = dns.find(name);
    if (it == dns.end()) throw Error("no such name");
    return it->second;
  };
  return o;
}

// Returns a copy, since the exception that owns the HopError ends with the catch block. When
// nothing is thrown, or the Error carries no HopError, a failure is recorded and a default
// HopError comes back; its variant is ClientFailed, so a comparison with another variant fails as
// well. Exceptions that are not an Error pass through to the test framework.
HopError hop_error_of(const std::function<void()>& run) {
  try {
    run();
  } catch (const Error& e) {
    if (const HopError* h = e.find<HopError>()) return *h;
    ADD_FAILURE() << "not a hop error: " << e.message();
    return {};
  }
  ADD_FAILURE() << "no error";
  return {};
}

TEST(RedirectLoop, FollowsRedirectsItselfUpToTheLimit) {
  HttpStub stub([](const StubRequest& r) {
    // The number in the path is the count of redirects still to come: /r/2 leads to /r/1, then to
    // /r/0, which answers 200.
    if (r.target.rfind("/r/", 0) == 0) {
      const int n = std::stoi(r.target.substr(3));
      return n == 0 ? StubResponse::text("arrived") : redirect("/r/" + std::to_string(n - 1));
    }
    if (r.target == "/not-modified") return StubResponse{304, {}, ""};
    if (r.target == "/no-location") return StubResponse{302, {}, ""};
    if (r.target == "/bad-location") return redirect("/caf\xC3\xA9");
    return StubResponse::text("?", 404);
  });
  const std::string base = stub.base_url();
  // Ten redirects are exactly the default limit, so this chain still arrives, and `url` reports
  // the last address instead of the requested one.
  const HopResponse ok = redirect_loop({"GET", base + "/r/10", {}}, options());
  EXPECT_EQ(ok.status, 200);
  EXPECT_EQ(ok.body, "arrived");
  EXPECT_EQ(ok.url, base + "/r/0");
  // /r/11 would need an eleventh redirect. The error counts the redirects already followed, hence
  // 10 and not 11.
  const HopError many = hop_error_of([&] { redirect_loop({"GET", base + "/r/11", {}}, options()); });
  EXPECT_EQ(many.variant, HopError::TooManyRedirects);
  EXPECT_EQ(many.hops, 10);
  EXPECT_NE(hop_error_user_text(many, 1).message().find("超过 10 次"), std::string::npos);
  // 304 lies in the 3xx range but is no redirect, so it comes back as an ordinary response,
  // whereas a 302 without Location is an error.
  EXPECT_EQ(redirect_loop({"GET", base + "/not-modified", {}}, options()).status, 304);
  EXPECT_EQ(hop_error_of([&] {
              redirect_loop({"GET", base + "/no-location", {}}, options());
            }).variant,
            HopError::BadLocation);
  EXPECT_EQ(hop_error_of([&] {
              redirect_loop({"GET", base + "/bad-location", {}}, options());
            }).variant,
            HopError::BadLocation);
}

TEST(RedirectLoop, EveryHopIsCheckedBeforeItIsContacted) {
  HttpStub stub([](const StubRequest& r) {
    if (r.target == "/to-router") return redirect("http://192.168.1.1/admin");
    if (r.target == "/to-inside-name") return redirect("http://inside.example/");
    if (r.target == "/to-credentials") return redirect("http://user:pw@example.com/");
    if (r.target == "/to-ftp") return redirect("ftp://example.com/file");
    return StubResponse::text("page");
  });
  const std::string port = std::to_string(stub.port());
  // One name per outcome: a private address only, loopback only (which leads to the stub while
  // loopback is granted), and a mix of both.
  const auto dns =
      std::map<std::string, std::vector<std::string>>{{"inside.example", {"10.0.0.7"}},
                                                      {"stub.example", {"127.0.0.1"}},
                                                      {"both.example", {"10.0.0.7", "127.0.0.1"}}};
  // `hops` also settles the wording: with first hop index 1, an error at 0 hops speaks of the
  // user's own address, and one at 1 hop speaks of what the website handed over.
  struct Case {
    const char* name;
    std::string url;
    HopError::Variant variant;
    int hops;
    std::string text_start;
  };
  // Refused is decided from the address text alone, as for the literal 10.1.2.3. NonPublic needs
  // the look-up first, as for inside.example, which looks harmless until it resolves to 10.0.0.7.
  const std::vector<Case> cases = {
      {"redirect to a router", stub.base_url() + "/to-router", HopError::Refused, 1, "这个网站把请求指向"},
      {"redirect to a name of the intranet", stub.base_url() + "/to-inside-name", HopError::NonPublic, 1,
       "这个网站把请求指向"},
      {"redirect with credentials", stub.base_url() + "/to-credentials", HopError::Refused, 1,
       "这个网站给的地址（或跳转到的地址）带着用户名或密码"},
      {"redirect to another scheme", stub.base_url() + "/to-ftp", HopError::Refused, 1,
       "这个网站给的地址（或跳转到的地址）不是普通的"},
      {"own address with credentials", "http://u:p@stub.example:" + port + "/", HopError::Refused, 0,
       "这个网址带着用户名或密码"},
      {"own address on the intranet", "http://inside.example:" + port + "/", HopError::NonPublic, 0,
       "这个网址的域名指向本机或内网地址"},
      {"own address as a private literal", "http://10.1.2.3/", HopError::Refused, 0,
       "这个网址的域名指向本机或内网地址"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const HopError e = hop_error_of([&] { redirect_loop({"GET", c.url, {}}, options(dns)); });
    EXPECT_EQ(e.variant, c.variant);
    EXPECT_EQ(e.hops, c.hops);
    // rfind with position 0 tests for a prefix, so only the start of the message is pinned.
    EXPECT_EQ(hop_error_user_text(e, 1).message().rfind(c.text_start, 0), 0u)
        << hop_error_user_text(e, 1).message();
  }
  // The name resolves only through the test's lookup: the connection is
  // pinned to that answer, and the allowed part of a mixed answer is kept.
  EXPECT_EQ(redirect_loop({"GET", "http://stub.example:" + port + "/", {}}, options(dns)).body, "page");
  EXPECT_EQ(redirect_loop({"GET", "http://both.example:" + port + "/", {}}, options(dns)).body, "page");
  // Without the grant of the person running the program, loopback is refused.
  HopOptions product = options(dns);
  // The two variants differ again here: the stub's own address is refused as written, stub.example
  // only after its look-up gives 127.0.0.1.
  product.allow_loopback = false;
  EXPECT_EQ(hop_error_of([&] {
              redirect_loop({"GET", stub.base_url() + "/", {}}, product);
            }).variant,
            HopError::Refused);
  EXPECT_EQ(hop_error_of([&] {
              redirect_loop({"GET", "http://stub.example:" + port + "/", {}}, product);
            }).variant,
            HopError::NonPublic);
  EXPECT_TRUE(stub.requests_of("GET", "/admin").empty());
}

// Authorization and Cookie follow a redirect within the same origin and are dropped on the way to
// another one. X-Keep shows that other headers still travel.
TEST(RedirectLoop, SecretsStayWithTheirOrigin) {
  HttpStub other([](const StubRequest&) { return StubResponse::text("other"); });
  const std::string other_url = other.base_url();
  // The handler refers to `other_url`, so that string is declared before the stub and outlives it.
  HttpStub stub([&](const StubRequest& r) {
    if (r.target == "/same") return redirect("/landing");
    if (r.target == "/away") return redirect(other_url + "/landing");
    return StubResponse::text("landed");
  });
  const HopRequest same{
      "GET", stub.base_url() + "/same", {{"Authorization", "Bearer s"}, {"Cookie", "k=v"}, {"X-Keep", "1"}}};
  redirect_loop(same, options());
  HopRequest away = same;
  away.url = stub.base_url() + "/away";
  redirect_loop(away, options());
  const auto landed = stub.requests_of("GET", "/landing");
  // Only the /same chain lands on this stub; the /away chain lands on `other`. ASSERT stops the
  // test here because the next lines index the first element.
  ASSERT_EQ(landed.size(), 1u);
  EXPECT_EQ(landed[0].headers.count("authorization"), 1u);
  EXPECT_EQ(landed[0].headers.count("cookie"), 1u);
  const auto moved = other.requests_of("GET", "/landing");
  ASSERT_EQ(moved.size(), 1u);
  EXPECT_EQ(moved[0].headers.count("authorization"), 0u);
  EXPECT_EQ(moved[0].headers.count("cookie"), 0u);
  EXPECT_EQ(moved[0].headers.count("x-keep"), 1u);
}

TEST(RedirectLoop, BehindAProxyTheNameIsCheckedHere) {
  // The stub plays the proxy: it sees the absolute address of each request.
  HttpStub proxy([](const StubRequest& r) {
    if (r.target.find("/hop") != std::string::npos) return redirect("http://unknown-after.example/");
    return StubResponse::text("via proxy " + r.target);
  });
  const auto dns = std::map<std::string, std::vector<std::string>>{{"inside.example", {"10.0.0.7"}},
                                                                   {"fake.example", {"198.18.0.9"}}};
  HopOptions o = options(dns);
  // options() asks for a direct connection, so this is switched off before the proxy is set.
  o.direct = false;
  o.proxy = proxy.base_url();
  // First request: a name the machine cannot resolve goes to the proxy, and
  // so does a proxy tool's stand-in address.
  EXPECT_EQ(redirect_loop({"GET", "http://unknown.example/a", {}}, o).body,
            "via proxy http://unknown.example/a");
  EXPECT_EQ(redirect_loop({"GET", "http://fake.example/b", {}}, o).status, 200);
  // A name of the intranet is refused before the proxy sees it.
  EXPECT_EQ(hop_error_of([&] {
              redirect_loop({"GET", "http://inside.example/", {}}, o);
            }).variant,
            HopError::NonPublic);
  // After a redirect an unresolvable name is followed only when it may be a
  // stand-in name (dotted, outside the local domains).
  EXPECT_EQ(redirect_loop({"GET", "http://unknown.example/hop", {}}, o).status, 200);
  // The first name does not resolve either, but as the user's own address it is passed to the
  // proxy. The proxy's answer then leads to printer.lan, an unresolvable name in a local domain,
  // and that second hop is refused.
  HttpStub proxy2([](const StubRequest&) { return redirect("http://printer.lan/"); });
  o.proxy = proxy2.base_url();
  const HopError e = hop_error_of([&] { redirect_loop({"GET", "http://unknown.example/", {}}, o); });
  EXPECT_EQ(e.variant, HopError::UnresolvedBehindProxy);
  EXPECT_EQ(hop_error_user_text(e, 1).message().rfind("这个网站给的地址（或跳转到的地址）解析不出来", 0), 0u);
  EXPECT_EQ(proxy.requests_of("GET", "http://inside.example").size(), 0u);
}

TEST(RedirectLoop, HostMatchesAndRedaction) {
  // Letter case and a trailing dot are ignored on both sides. A longer host matches only at a
  // label boundary, so badexample.com is not under example.com, and an empty domain matches
  // nothing.
  EXPECT_TRUE(url_host_matches("https://News.Example.COM./a", "example.com"));
  EXPECT_TRUE(url_host_matches("https://example.com/a", "EXAMPLE.com."));
  EXPECT_FALSE(url_host_matches("https://badexample.com/", "example.com"));
  EXPECT_FALSE(url_host_matches("https://example.com/", ""));
  // Parameter names stay readable and only their values are masked; a bare `?q` is written as
  // `?q=***`.
  const std::vector<std::pair<std::string, std::string>> redact = {
      {"https://example.com/a/b", "https://example.com/a/b"},
      {"https://u:p@example.com/a?token=s3&x=1#frag", "https://***@example.com/a?token=***&x=***#***"},
      {"https://example.com/?q", "https://example.com/?q=***"},
      {"https://example.com/#top", "https://example.com/#***"},
  };
  for (const auto& [in, out] : redact) EXPECT_EQ(url_redact_for_log(in), out) << in;
}

}  // namespace
}  // namespace varo
