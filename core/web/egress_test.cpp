/*
 * Runs the address probes against a local HTTP stub and checks both their result and the requests
 * the stub recorded. The stub's handler picks an answer by target: a robots file, a 405, a
 * redirect to a private address, or a plain page. The calls build on each other, because later
 * checks count requests made by earlier ones.
 */
#include "core/web/egress.h"

#include <gtest/gtest.h>
#include <spdlog/spdlog.h>

#include "core/web/host_pace.h"
#include "core/web/robots.h"
#include "libs/platform/clock.h"
#include "testing/http_stub.h"
#include "testing/log_capture.h"

namespace varo {
namespace {

using varo::testing::HttpStub;
using varo::testing::StubRequest;
using varo::testing::StubResponse;

TEST(Egress, ProbesAnswerWithoutFetchingBodies) {
  // Host slots and the robots cache outlive a single test, so both are cleared before the first
  // request.
  host_slots_reset_for_tests();
  robots_cache_reset_for_tests();
  HttpStub stub([](const StubRequest& r) {
    if (r.target == "/robots.txt") return StubResponse::text("User-agent: *\nDisallow: /private/\n");
    if (r.target == "/post-only") return StubResponse::text("", 405);
    if (r.target == "/to-router") return StubResponse{302, {{"Location", "http://192.168.0.1/"}}, ""};
    return StubResponse::text("here");
  });
  // The loopback stand-in is reached with the test's grant only.
  HopOptions o;
  o.allow_loopback = true;
  o.direct = true;
  const std::string base = stub.base_url();
  {
    varo::testing::LogCapture log;
    spdlog::set_level(spdlog::level::debug);
    EXPECT_TRUE(probe_head(o, base + "/page"));
    EXPECT_FALSE(probe_head(o, base + "/post-only"));
    // A 405 is still an answer, so the probe is false without a log line. The refused redirect
    // below does log one.
    EXPECT_EQ(log.text().find("HEAD 探测没成"), std::string::npos) << log.text();
    EXPECT_FALSE(probe_head(o, base + "/to-router"));
    EXPECT_NE(log.text().find("HEAD 探测没成"), std::string::npos);
    spdlog::set_level(spdlog::level::info);
  }
  EXPECT_FALSE(probe_head(o, "no address"));
  const auto heads = stub.requests_of("HEAD", "/page");
  // Stops the test here if the request is absent, since heads[0] is read next.
  ASSERT_EQ(heads.size(), 1u);
  EXPECT_EQ(heads[0].headers.at("user-agent").rfind("varo-bot/1.2.6 (+", 0), 0u);
  EXPECT_TRUE(stub.requests_of("GET", "/page").empty());
  // Without the grant, the loopback address is not probed at all.
  EXPECT_FALSE(url_reachable(base + "/page", 0, false));
  // The count is still one, so the refused call sent nothing.
  EXPECT_EQ(stub.requests_of("HEAD", "/page").size(), 1u);
  EXPECT_TRUE(url_reachable(base + "/page", 0, true));
  // robots.txt is asked first: a disallowed page is never probed.
  platform::FakeClock clock;
  EXPECT_FALSE(url_probe(base + "/private/x", true, clock));
  EXPECT_TRUE(stub.requests_of("HEAD", "/private/").empty());
  EXPECT_TRUE(url_probe(base + "/open", true, clock));
}

}  // namespace
}  // namespace varo
