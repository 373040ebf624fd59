/*
 * Drives lookup_fetch against a local HTTP stub and a fake clock, so retries and waits are checked
 * through request counts and recorded sleeps. Script supplies the replies, and test_client wires
 * in the clock and lets the client reach the stub's private address. Tests that fetch clear the
 * shared pacing state first, because a rate limit met in one test can delay requests in the next.
 * The last two tests make no request: they check how Retry-After values are read and how a client
 * is built from the environment.
 */
#include "core/lookup/client.h"

#include <gtest/gtest.h>

#include <atomic>
#include <vector>

#include "libs/platform/clock.h"
#include "testing/http_stub.h"

namespace varo::lookup {
namespace {

using namespace std::chrono_literals;
using testing::HttpStub;
using testing::StubRequest;
using testing::StubResponse;

// A stub that answers the scripted responses in turn (the last one again).
struct Script {
  // The handler captures this, so a Script has to stay at the address where it was built.
  explicit Script(std::vector<StubResponse> replies)
      : replies_(std::move(replies)), stub([this](const StubRequest&) {
          // With two replies, requests 0, 1 and 2 get replies 0, 1 and 1. The list must not be
          // empty, since size() - 1 would then wrap round to a huge index.
          size_t i = std::min(count_++, replies_.size() - 1);
          return replies_[i];
        }) {}
  std::vector<StubResponse> replies_;
  std::atomic<size_t> count_{0};
  // Declared last so that it is built after replies_ and count_ and destroyed before them, as its
  // handler uses both.
  HttpStub stub;
};

// The client keeps only a pointer to the clock, so the clock must outlive it.
LookupClient test_client(platform::FakeClock& clock) {
  LookupClient c;
  c.allow_private = true;
  c.clock = &clock;
  return c;
}

StubResponse status(int code, std::map<std::string, std::string> headers = {}) {
  return {code, std::move(headers), "x"};
}

TEST(LookupFetch, StatusClassesAndRetries) {
  struct Case {
    const char* name;
    std::vector<StubResponse> replies;
    bool retry;
    std::optional<LookupFailure> failure;  // none: an answer
    // Counts the first try too, so 2 means one retry.
    size_t requests;
    std::vector<std::chrono::milliseconds> sleeps;
  };
  // A Retry-After of 3 is slept before the single retry, an unreadable or missing one falls back
  // to 2s, and 120 ends the call after one request. 503 and 408 wait 1s. The 404, 410, 401, 403
  // and 301 rows stay at one request although retry is on.
  const Case cases[] = {
      {"ok", {StubResponse::json("{}")}, true, std::nullopt, 1, {}},
      {"429 then ok",
       {status(429, {{"Retry-After", "3"}}), StubResponse::json("{}")},
       true,
       std::nullopt,
       2,
       {3s}},
      {"429 twice", {status(429, {{"Retry-After", "3"}})}, true, LookupFailure::RateLimited, 2, {3s}},
      {"429 long", {status(429, {{"Retry-After", "120"}})}, true, LookupFailure::RateLimited, 1, {}},
      {"429 unreadable", {status(429, {{"Retry-After", "soon"}})}, true, LookupFailure::RateLimited, 2, {2s}},
      {"429 missing", {status(429)}, true, LookupFailure::RateLimited, 2, {2s}},
      {"503 retried", {status(503)}, true, LookupFailure::Unavailable, 2, {1s}},
      {"503 without retry", {status(503)}, false, LookupFailure::Unavailable, 1, {}},
      {"408", {status(408)}, true, LookupFailure::Offline, 2, {1s}},
      {"404", {status(404)}, true, LookupFailure::NotFound, 1, {}},
      {"410", {status(410)}, true, LookupFailure::NotFound, 1, {}},
      {"401", {status(401)}, true, LookupFailure::Unavailable, 1, {}},
      {"403", {status(403)}, true, LookupFailure::Unavailable, 1, {}},
      {"301", {status(301, {{"Location", "/x"}})}, true, LookupFailure::Unavailable, 1, {}},
  };
  for (const auto& c : cases) {
    pacing_reset_for_tests();
    Script s(c.replies);
    platform::FakeClock clock;
    LookupClient client = test_client(clock);
    // The request asks for text/plain, yet the "ok" row's JSON counts as an answer: the content
    // type is handed on for the caller to judge.
    LookupOutcome got =
        lookup_fetch(client, {s.stub.base_url() + "/q", 3s, FetchHandle::Default, "text/plain", c.retry});
    if (c.failure) {
      ASSERT_TRUE(std::holds_alternative<LookupFailure>(got)) << c.name;
      EXPECT_EQ(std::get<LookupFailure>(got), *c.failure) << c.name;
    } else {
      ASSERT_TRUE(std::holds_alternative<LookupAnswer>(got)) << c.name;
      EXPECT_EQ(std::get<LookupAnswer>(got).content_type, "application/json") << c.name;
      EXPECT_EQ(std::get<LookupAnswer>(got).body, "{}") << c.name;
    }
    EXPECT_EQ(s.stub.requests().size(), c.requests) << c.name;
    EXPECT_EQ(clock.sleeps(), c.sleeps) << c.name;
  }
}

TEST(LookupFetch, LongRateLimitHoldsTheHostBack) {
  pacing_reset_for_tests();
  Script s({status(429, {{"Retry-After", "120"}}), StubResponse::json("{}")});
  platform::FakeClock clock;
  LookupClient client = test_client(clock);
  LookupRequest req{s.stub.base_url() + "/q", 3s, FetchHandle::Default, "application/json", true};
  // The 120s wait is not slept here; the call fails at once and the hold is remembered for the
  // host.
  EXPECT_EQ(std::get<LookupFailure>(lookup_fetch(client, req)), LookupFailure::RateLimited);
  EXPECT_TRUE(clock.sleeps().empty());
  EXPECT_TRUE(std::holds_alternative<LookupAnswer>(lookup_fetch(client, req)));
  // The remembered hold costs the second call 10s, not the 120s the server named.
  EXPECT_EQ(clock.sleeps(), (std::vector<std::chrono::milliseconds>{10s}))
      << "the next request waits its turn";
}

TEST(LookupFetch, SendsUserAgentAndAccept) {
  pacing_reset_for_tests();
  Script s({StubResponse::json("{}")});
  platform::FakeClock clock;
  LookupClient client = test_client(clock);
  lookup_fetch(client,
               {s.stub.base_url() + "/q?a=1", 3s, FetchHandle::Default, "application/atom+xml", false});
  auto reqs = s.stub.requests();
  ASSERT_EQ(reqs.size(), 1u);
  EXPECT_EQ(reqs[0].target, "/q?a=1");
  EXPECT_EQ(reqs[0].headers["accept"], "application/atom+xml");
  EXPECT_EQ(reqs[0].headers["user-agent"], lookup_user_agent());
  // rfind from position 0 can match only at the start, which makes this a prefix test.
  EXPECT_EQ(lookup_user_agent().rfind("varo/0.3 (", 0), 0u);
  EXPECT_NE(lookup_user_agent().find("; mailto:"), std::string::npos);
}

TEST(LookupFetch, PrivateTargetsRefusedUnlessAllowed) {
  pacing_reset_for_tests();
  Script s({StubResponse::json("{}")});
  platform::FakeClock clock;
  LookupClient client = test_client(clock);
  client.allow_private = false;
  LookupRequest req{s.stub.base_url() + "/q", 3s, FetchHandle::Default, "application/json", true};
  EXPECT_EQ(std::get<LookupFailure>(lookup_fetch(client, req)), LookupFailure::Unavailable);
  // The refusal comes before any request goes out, so the stub has seen nothing.
  EXPECT_TRUE(s.stub.requests().empty());
  for (const char* url :
       {"http://localhost/x", "http://10.1.2.3/x", "http://192.168.0.1/", "http://[::1]:80/",
        "http://169.254.169.254/latest", "http://172.20.0.1/", "ftp://example.org/"})
    EXPECT_TRUE(outbound_refusal(client, url)) << url;
  for (const char* url : {"http://8.8.8.8/", "https://172.32.0.1/", "https://[2001:db8::1]/"})
    EXPECT_FALSE(outbound_refusal(client, url)) << url;
}

TEST(LookupFetch, RetryAfterValues) {
  auto now = std::chrono::system_clock::time_point(
      std::chrono::seconds(1'700'000'000));  // Tue, 14 Nov 2023 22:13:20 GMT
  EXPECT_EQ(retry_after_delay(" 7 ", now), 7s);
  EXPECT_EQ(retry_after_delay("Tue, 14 Nov 2023 22:13:25 GMT", now), 5s);
  // 23:13:25 at +0100 is 22:13:25 GMT, five seconds after now.
  EXPECT_EQ(retry_after_delay("14 Nov 2023 23:13:25 +0100", now), 5s);
  // A date already past gives a zero wait, not a negative one, and so differs from the unreadable
  // values below, which give no wait at all.
  EXPECT_EQ(retry_after_delay("Tue, 14 Nov 2023 22:00:00 GMT", now), 0s);
  EXPECT_FALSE(retry_after_delay("later", now));
  // A day that does not exist is rejected, not rolled over into March.
  EXPECT_FALSE(retry_after_delay("Tue, 31 Feb 2023 22:00:00 GMT", now));
}

TEST(LookupClientNew, StandInBaseFromTheEnvironment) {
  ::setenv(kLookupBaseEnv, "http://127.0.0.1:9/", 1);
  // The variable is read during this call, so it can be unset straight afterwards and d gets the
  // defaults.
  LookupClient c = lookup_client_new();
  ::unsetenv(kLookupBaseEnv);
  EXPECT_TRUE(c.allow_private);
  // The variable ends in a slash and the path starts with one, but only one is left after joining.
  EXPECT_EQ(c.bases.arxiv_query, "http://127.0.0.1:9/api/query");
  EXPECT_EQ(c.bases.loc_sru, "http://127.0.0.1:9/LCDB");
  LookupClient d = lookup_client_new();
  EXPECT_FALSE(d.allow_private);
  // "/api/query" has 10 characters, so this checks the end of the default address whatever its
  // host.
  EXPECT_EQ(d.bases.arxiv_query.substr(d.bases.arxiv_query.size() - 10), "/api/query");
  EXPECT_EQ(lookup_failure_name(LookupFailure::RateLimited), std::string("rate_limited"));
}

}  // namespace
}  // namespace varo::lookup
