/*
 * Drives fetch_send against a local HTTP stub to pin down when it retries, how long it waits and
 * what it reports, then checks the pure rules behind it. The fixture `Sending` puts a fake clock
 * into the context, so waits are recorded rather than spent, and deadlines are counted from that
 * same clock. Tests change the fixture's context where they need a proxy, and read
 * `clock.sleeps()` afterwards. The `SendingRules` tests need neither stub nor clock: they call the
 * context builder, the retry rules and the address masks directly.
 */
#include "core/web/fetch_send.h"

#include <gtest/gtest.h>

#include "core/error/error.h"
#include "core/error/kinds.h"
#include "core/web/host_pace.h"
#include "core/web/redirect_loop.h"
#include "libs/platform/clock.h"
#include "testing/http_stub.h"
#include "testing/log_capture.h"

namespace varo {
namespace {

using std::chrono::milliseconds;
using varo::testing::HttpStub;
using varo::testing::StubRequest;
using varo::testing::StubResponse;

struct Sending : ::testing::Test {
  platform::FakeClock clock;
  FetchContext context = [this] {
    // The host slots live in a process-wide static. Times left there by an earlier test would
    // otherwise be compared with this test's own fake clock.
    host_slots_reset_for_tests();
    FetchContext c = fetch_context_new(0, true);  // the test's grant for its loopback stand-ins
    c.primary.direct = true;
    // Without a fallback, a failure on the direct route has no second route to hide behind; the
    // proxy test sets one itself.
    c.fallback.reset();
    c.clock = &clock;
    return c;
  }();
  // A deadline is an absolute time, so it has to be computed from the fake clock right before the
  // call; the real clock would give an unrelated point.
  std::chrono::steady_clock::time_point in(std::chrono::seconds s) { return clock.steady_now() + s; }
  // Returns the message of the varo Error that fetch_send throws, or "no failure" when it returns
  // normally, so a test can compare text in either case. Other exception types pass through and
  // fail the test.
  std::string fail(const std::string& url, std::chrono::seconds deadline = std::chrono::seconds(45)) {
    try {
      fetch_send(in(deadline), context, url, "text/html", "varo-bot/1.2.6");
    } catch (const Error& e) {
      return e.message();
    }
    return "no failure";
  }
};

TEST_F(Sending, RetriesServerTroubleWithBackoffAndGivesUpAtTheDeadline) {
  // Counts requests for all targets together, so it is set back to zero before each new scenario;
  // "/once" depends on that, as it answers 503 only while the count is 1.
  int calls = 0;
  HttpStub stub([&](const StubRequest& r) {
    ++calls;
    if (r.target == "/busy") return StubResponse{429, {{"Retry-After", "120"}}, ""};
    if (r.target == "/once") return calls == 1 ? StubResponse::text("", 503) : StubResponse::text("ok");
    // A prefix test, because the target still carries the query: "/missing?token=abc" has to match
    // too.
    if (r.target.rfind("/missing", 0) == 0) return StubResponse::text("", 404);
    return StubResponse::text("", 503);
  });
  // Three 503 answers: waits of 2 s and 10 s, then the status failure.
  EXPECT_EQ(fail(stub.base_url() + "/down"), "HTTP 503: " + stub.base_url() + "/down");
  EXPECT_EQ(calls, 3);
  // Three attempts have two gaps between them, hence two sleeps; nothing is slept after the last
  // answer.
  EXPECT_EQ(clock.sleeps(), (std::vector<milliseconds>{milliseconds(2000), milliseconds(10000)}));
  // A 60 s wait (Retry-After 120, capped) does not fit a 45 s deadline.
  calls = 0;
  // The clock keeps the sleeps of the whole test, so the two from "/down" are still listed.
  // Comparing sizes shows that this call added none.
  const auto before = clock.sleeps().size();
  EXPECT_EQ(fail(stub.base_url() + "/busy").rfind("HTTP 429", 0), 0u);
  EXPECT_EQ(calls, 1);
  EXPECT_EQ(clock.sleeps().size(), before);
  // A 404 is final, and its address is masked.
  calls = 0;
  // The value of `token` and the fragment are replaced, while the path and the parameter name stay
  // readable.
  EXPECT_EQ(fail(stub.base_url() + "/missing?token=abc#x"),
            "HTTP 404: " + stub.base_url() + "/missing?token=***#***");
  EXPECT_EQ(calls, 1);
  // A deadline 5 s away: the 2 s wait fits, the next 10 s one does not.
  calls = 0;
  // The message is ignored here; the count alone shows where the attempts stopped: first try, 2 s
  // wait, second try, end.
  fail(stub.base_url() + "/down", std::chrono::seconds(5));
  EXPECT_EQ(calls, 2);
  // One 503, then the page.
  calls = 0;
  EXPECT_EQ(
      fetch_send(in(std::chrono::seconds(45)), context, stub.base_url() + "/once", "text/html", "ua").body,
      "ok");
}

TEST_F(Sending, HeadersRefusalsAndTransportFailures) {
  HttpStub stub([](const StubRequest& r) {
    // The redirect points to a private network address. The test's loopback grant does not extend
    // to it, so the hop is refused.
    if (r.target == "/to-router") return StubResponse{302, {{"Location", "http://10.0.0.1/"}}, ""};
    return StubResponse::text("page");
  });
  // "Bad Name" holds a space, which an HTTP header name may not contain. Such a header is left out
  // and the request still goes ahead with the others.
  fetch_send(in(std::chrono::seconds(45)), context, stub.base_url() + "/h", "text/markdown", "varo-bot/1.2.6",
             {{"Accept-Language", "en"}, {"Bad Name", "x"}, {"X-Ok", "1"}});
  const auto sent = stub.requests_of("GET", "/h");
  // Stops the test here if the request is missing, since the lines below index `sent[0]`.
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].headers.at("accept"), "text/markdown");
  EXPECT_EQ(sent[0].headers.at("accept-language"), "en");
  EXPECT_EQ(sent[0].headers.at("user-agent"), "varo-bot/1.2.6");
  EXPECT_EQ(sent[0].headers.at("x-ok"), "1");
  EXPECT_EQ(sent[0].headers.count("bad name"), 0u);
  // Refusals come at once, in the website wording after a redirect.
  EXPECT_EQ(fail(stub.base_url() + "/to-router").rfind("这个网站把请求指向", 0), 0u);
  // A refused redirect must not be treated as a passing fault, so no backoff may have been
  // recorded. This also leaves the list empty for the exact comparison at the end of the test.
  EXPECT_TRUE(clock.sleeps().empty());
  EXPECT_EQ(fail("not a url"), "网址格式不对，无法抓取。建议：粘贴完整的 https:// 链接");
  // Nobody listens: three attempts, then the request failure.
  const int closed_port = varo::testing::unused_port();
  // A refused connection follows the same 2 s and 10 s schedule as a 503 answer.
  const std::string refused = fail("http://127.0.0.1:" + std::to_string(closed_port) + "/x?secret=1");
  EXPECT_EQ(refused.rfind("HTTP 请求错误: 请求失败: ", 0), 0u) << refused;
  EXPECT_EQ(clock.sleeps(), (std::vector<milliseconds>{milliseconds(2000), milliseconds(10000)}));
}

// A name the resolver does not know fails at the first look-up: no waits, no second try.
TEST_F(Sending, AnUnresolvedNameIsFinalAtOnce) {
  int lookups = 0;
  set_hop_name_lookup_for_tests([&](const std::string&) {
    ++lookups;
    return std::vector<std::string>{};
  });
  try {
    fetch_send(in(std::chrono::seconds(45)), context, "http://nosuch.example/x", "text/html", "ua");
    // Reached only if fetch_send returns, which must count as a failure because the checks sit in
    // the handler.
    ADD_FAILURE() << "no failure";
  } catch (const Error& e) {
    // The error is recognised by its attached kind, not by its wording, and the kind carries the
    // host that failed.
    ASSERT_NE(e.find<NameNotFound>(), nullptr) << e.message();
    EXPECT_EQ(e.find<NameNotFound>()->host, "nosuch.example");
  }
  // The hook is global and captures the local `lookups` by reference, so it is cleared before
  // later look-ups can reach it.
  set_hop_name_lookup_for_tests({});
  EXPECT_EQ(lookups, 1);
  EXPECT_TRUE(clock.sleeps().empty());
}

TEST_F(Sending, ABrokenLocalProxyIsPassedByOnce) {
  HttpStub site([](const StubRequest&) { return StubResponse::text("direct"); });
  const int closed_port = varo::testing::unused_port();
  // The direct route is copied to the fallback before `primary` is turned into the proxy route; in
  // the other order both routes would use the dead proxy.
  context.fallback = context.primary;
  context.primary.direct = false;
  context.primary.proxy = "http://127.0.0.1:" + std::to_string(closed_port);
  varo::testing::LogCapture log;
  EXPECT_EQ(fetch_send(in(std::chrono::seconds(45)), context, site.base_url() + "/", "text/html", "ua").body,
            "direct");
  EXPECT_NE(log.text().find("经系统代理连接失败"), std::string::npos) << log.text();
  // Changing routes is not a retry: it happens at once, without a backoff wait.
  EXPECT_TRUE(clock.sleeps().empty());
}

TEST(SendingRules, ContextsFollowTheProxyFacts) {
  ProxyFacts remote;
  remote.candidates = {"http://proxy.corp.example:3128"};
  remote.system_proxy_present = true;
  const FetchContext r = fetch_context_from(remote, 0, false, false);
  // The hop index passed in is counted from 0 and the context's from 1: here 0 becomes 1, and
  // below 1 becomes 2 and 3 becomes 4.
  EXPECT_EQ(r.primary.first_hop_index, 1);
  EXPECT_EQ(r.primary.proxy, "http://proxy.corp.example:3128");
  EXPECT_FALSE(r.fallback);
  ProxyFacts local = remote;
  local.candidates = {"", "127.0.0.1:7890"};
  local.local_proxy_only = true;
  local.academic_proxy = "socks5h://campus.example:1080";
  const FetchContext l = fetch_context_from(local, 1, false, false);
  EXPECT_EQ(l.primary.first_hop_index, 2);
  EXPECT_EQ(l.primary.proxy, "127.0.0.1:7890");
  ASSERT_TRUE(l.fallback);
  EXPECT_TRUE(l.fallback->direct);
  EXPECT_FALSE(l.fallback->proxy);
  // With the last argument true the academic proxy is used instead of a candidate, and no direct
  // fallback is offered even though `local_proxy_only` is still set.
  const FetchContext a = fetch_context_from(local, 3, false, true);
  EXPECT_EQ(a.primary.first_hop_index, 4);
  EXPECT_EQ(a.primary.proxy, "socks5h://campus.example:1080");
  EXPECT_FALSE(a.fallback);
  // No candidates at all means a direct connection with no proxy set.
  const FetchContext none = fetch_context_from(ProxyFacts{}, 0, false, false);
  EXPECT_TRUE(none.primary.direct);
  EXPECT_FALSE(none.primary.proxy);
}

TEST(SendingRules, RetryRulesAndMasks) {
  EXPECT_TRUE(is_retryable_status(429, "example.com"));
  // A 429 from this host is final, while a 503 from it, checked next, is still retried: the
  // exception covers one status, not the host as a whole.
  EXPECT_FALSE(is_retryable_status(429, "book.douban.com"));
  EXPECT_TRUE(is_retryable_status(503, "book.douban.com"));
  EXPECT_FALSE(is_retryable_status(404, "example.com"));
  using std::chrono::seconds;
  // A numeric Retry-After is capped at 60 s, and "0" gives the third argument, 3 s, rather than no
  // wait. A date or a blank header is not read as a number, so the schedule applies: 2 s at index
  // 0, 10 s at index 1.
  EXPECT_EQ(retry_wait(std::string("120"), 0, seconds(1)), seconds(60));
  EXPECT_EQ(retry_wait(std::string("0"), 0, seconds(3)), seconds(3));
  EXPECT_EQ(retry_wait(std::string("Wed, 21 Oct 2015 07:28:00 GMT"), 1, seconds(1)), seconds(10));
  EXPECT_EQ(retry_wait(std::string("  "), 0, seconds(1)), seconds(2));
  EXPECT_EQ(retry_wait(std::nullopt, 1, seconds(1)), seconds(10));
  // User info, parameter values and a non-empty fragment become "***". A part without "=" such as
  // "x" is masked whole, while an empty part between two "&" and an empty fragment stay as they
  // are.
  const std::vector<std::pair<std::string, std::string>> masks = {
      {"https://example.com/a", "https://example.com/a"},
      {"https://u:p@example.com/a?token=abc&x&&y=2#frag",
       "https://***@example.com/a?token=***&***&&y=***#***"},
      {"https://example.com/?q=1#", "https://example.com/?q=***#"},
  };
  for (const auto& [in, out] : masks) EXPECT_EQ(url_mask(in), out) << in;
  // Library messages may quote the address, so addresses inside running text are masked as well.
  EXPECT_EQ(request_error("请求失败", "error sending request for url (https://e.com/p?key=s3cret)").message(),
            "HTTP 请求错误: 请求失败: error sending request for url (https://e.com/p?key=***)");
}

}  // namespace
}  // namespace varo
