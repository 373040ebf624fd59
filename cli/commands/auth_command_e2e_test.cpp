// Signing in when the account service cannot be reached.
#include <gtest/gtest.h>

#include "testing/http_stub.h"
#include "testing/run_varo.h"

namespace {

using varo::testing::HttpStub;
using varo::testing::StubRequest;
using varo::testing::StubResponse;
using varo::testing::VaroEnv;

TEST(AuthEndToEnd, AnUnreachableServiceIsSaidInOurWordsWithTheNextStep) {
  const int closed_port = varo::testing::unused_port();
  VaroEnv env;
  env.env["ORAV_CLOUD_URL"] = "http://127.0.0.1:" + std::to_string(closed_port);
  auto r = env.run({"auth"}, std::string());
  EXPECT_EQ(r.exit_code, 1) << r.err;
  EXPECT_NE(r.err.find("✗ 登录失败：连不上账号服务器（服务器没有应答）"), std::string::npos) << r.err;
  EXPECT_NE(r.err.find("再运行: varo auth"), std::string::npos) << r.err;
  EXPECT_EQ(r.err.find("Couldn't"), std::string::npos) << r.err;
  // Standard error is a file: no colour codes.
  EXPECT_EQ(r.err.find('\x1b'), std::string::npos) << r.err;
}

}  // namespace
