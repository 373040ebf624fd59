/*
 * Sends real requests with curl and checks both the answers and what the stub recorded.
 */
#include "testing/http_stub.h"

#include <gtest/gtest.h>

#include "testing/run_varo.h"

namespace varo::testing {
namespace {

TEST(HttpStubTest, AnswersAndRecordsRequests) {
  HttpStub stub([](const StubRequest& r) {
    if (r.target == "/missing") return StubResponse::text("no", 404);
    return StubResponse::json(R"({"ok":true,"body":")" + r.body + "\"}");
  });
  auto curl = [&](std::vector<std::string> extra) {
    // `-w` appends a newline and the status code, so one string compares body and status. The
    // environment holds nothing but PATH, which keeps the caller's proxy variables out.
    std::vector<std::string> argv{"/usr/bin/curl", "-s", "-w", "\n%{http_code}"};
    argv.insert(argv.end(), extra.begin(), extra.end());
    return run_process(argv, {{"PATH", "/usr/bin:/bin"}});
  };
  auto r = curl({"-d", "hi", "-H", "X-Test: 1", stub.base_url() + "/api/x"});
  EXPECT_EQ(r.out, "{\"ok\":true,\"body\":\"hi\"}\n200");
  auto missing = curl({stub.base_url() + "/missing"});
  EXPECT_EQ(missing.out, "no\n404");
  auto seen = stub.requests();
  ASSERT_EQ(seen.size(), 2u);
  // curl turns to POST by itself when given `-d`.
  EXPECT_EQ(seen[0].method, "POST");
  EXPECT_EQ(seen[0].target, "/api/x");
  EXPECT_EQ(seen[0].headers.at("x-test"), "1");
}

}  // namespace
}  // namespace varo::testing
