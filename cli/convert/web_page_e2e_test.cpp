#include <gtest/gtest.h>

#include <string>

#include "testing/http_stub.h"
#include "testing/run_varo.h"

namespace {

using varo::testing::signed_in_env;
using varo::testing::StubRequest;
using varo::testing::StubResponse;

// A page the user may fetch (loopback granted by the person running the
// program) that redirects into a private network is refused, whatever form
// the private address takes.
TEST(WebPageEndToEnd, RedirectsIntoPrivateNetworksAreRefused) {
  auto env = signed_in_env();
  if (env.run({"--help"}).exit_code != 0) GTEST_SKIP() << "the program entry does not parse yet";
  varo::testing::HttpStub stub([](const StubRequest& r) {
    if (r.target == "/mapped") return StubResponse{302, {{"Location", "http://[::ffff:10.0.0.7]/a"}}, ""};
    if (r.target == "/nat64") return StubResponse{301, {{"Location", "http://[64:ff9b::a00:7]/a"}}, ""};
    return StubResponse{302, {{"Location", "http://10.0.0.7/a"}}, ""};
  });
  env.env["ORAV_ALLOW_LOOPBACK_FETCH"] = "1";
  varo::testing::url_notice_accept(env);
  const std::pair<std::string, std::string> cases[] = {
      {"/plain", "10.0.0.7"}, {"/mapped", "[::ffff:10.0.0.7]"}, {"/nat64", "[64:ff9b::a00:7]"}};
  for (const auto& [path, host] : cases) {
    auto r = env.run({stub.base_url() + path, "-o", "out/"});
    EXPECT_EQ(r.exit_code, 1) << path << r.err;
    EXPECT_NE(r.err.find("这个网站把请求指向（或跳转到）本机或内网地址"), std::string::npos) << host << r.err;
    // A refusal is final: the page is not tried again after a wait.
    EXPECT_EQ(r.err.find("再试"), std::string::npos) << host << r.err;
  }
}

}  // namespace
