/*
 * Runs the key upkeep and the account query against a local HTTP stub. The upkeep tests store a
 * credential, run the upkeep, then check both the configuration left behind and the requests the
 * stub recorded. A temporary root directory and a fake clock keep the results independent of the
 * machine's own configuration and time.
 */
#include "core/account/keys.h"

#include <gtest/gtest.h>

#include <mutex>
#include <nlohmann/json.hpp>

#include "core/config/config_file.h"
#include "core/error/error.h"
#include "libs/platform/clock.h"
#include "libs/platform/env.h"
#include "libs/platform/files.h"
#include "testing/http_stub.h"

namespace varo {
namespace {
using testing::HttpStub;
using testing::StubRequest;
using testing::StubResponse;
using namespace std::chrono;

// Points `ORAV_ROOT` at a temporary directory for the length of each test. The test framework
// builds a new fixture per test, so the key counter and the request log start afresh.
class UpkeepTest : public ::testing::Test {
 protected:
  void SetUp() override {
    platform::set_env("ORAV_ROOT", dir.path().string());
    platform::unset_env("ORAV_NO_AUTO_UPDATE");
  }
  void TearDown() override { platform::unset_env("ORAV_ROOT"); }
  std::vector<std::string> paths() {
    std::vector<std::string> out;
    for (const auto& r : stub.requests()) out.push_back(r.target);
    return out;
  }
  platform::TempDir dir;
  // Declared before `stub`, whose handler increments it: members are destroyed in reverse order,
  // so the counter outlives the stub.
  int minted = 0;
  HttpStub stub{[this](const StubRequest& r) {
    if (r.target == "/auth/api-key/create") {
      // Keys are numbered as they are minted: "vk-1" with "id-1", then "vk-2" with "id-2".
      ++minted;
      return StubResponse::json(
          nlohmann::json{{"key", "vk-" + std::to_string(minted)}, {"id", "id-" + std::to_string(minted)}}
              .dump());
    }
    return StubResponse::json("{}");
  }};
  platform::FakeClock clock{system_clock::time_point(seconds(1'800'000'000))};
  // Must stay the same instant as `clock`, since the expected times are computed from it.
  int64_t now = 1'800'000'000;
};

TEST_F(UpkeepTest, SessionBecomesAKey) {
  // No key id is stored, which is what marks "sess" as a session token.
  config_update("default", [](AppConfig& c) { c.auth.access_token = "sess"; });
  account_key_upkeep(stub.base_url(), &clock);
  AuthConfig a = app_config_load().auth;
  EXPECT_EQ(a.access_token, "vk-1");
  EXPECT_EQ(a.key_id, "id-1");
  EXPECT_EQ(a.expires_at, now + 7'776'000);
  EXPECT_EQ(a.last_rotated_at, now);
  // The order is part of the check: the session is revoked after the key exists.
  EXPECT_EQ(paths(), (std::vector<std::string>{"/auth/api-key/create", "/auth/revoke-session"}));
  EXPECT_EQ(stub.requests()[0].headers["authorization"], "Bearer sess");
}

TEST_F(UpkeepTest, RotationWindow) {
  struct Case {
    std::optional<int64_t> expires_in_days;
    std::optional<int64_t> rotated_hours_ago;
    bool rotates;
  };
  // 31 days left lies outside the 30-day window and 29 inside. Then 2 hours (7,200 s) since the
  // last replacement is under the 86,400 s minimum, while 25 hours (90,000 s) is over it. The last
  // case has no expiry and is left alone.
  const Case cases[] = {
      {31, std::nullopt, false},           {29, std::nullopt, true}, {29, 2, false}, {29, 25, true},
      {std::nullopt, std::nullopt, false},
  };
  for (const auto& c : cases) {
    config_update("default", [&](AppConfig& cfg) {
      cfg.auth = {"vk-old", "id-old", std::nullopt, std::nullopt};
      if (c.expires_in_days) cfg.auth.expires_at = now + *c.expires_in_days * 86'400;
      if (c.rotated_hours_ago) cfg.auth.last_rotated_at = now - *c.rotated_hours_ago * 3600;
    });
    // The counter runs on across the cases, so each one compares with its own start.
    int before = minted;
    account_key_upkeep(stub.base_url(), &clock);
    EXPECT_EQ(minted > before, c.rotates);
    AuthConfig a = app_config_load().auth;
    if (c.rotates) {
      EXPECT_NE(a.access_token, "vk-old");
      auto last = stub.requests().back();
      EXPECT_EQ(last.target, "/auth/api-key/delete");
      // The old key signs its own deletion, as the last request of the run.
      EXPECT_EQ(last.headers["x-api-key"], "vk-old");
    } else {
      EXPECT_EQ(a.access_token, "vk-old");
    }
  }
}

TEST_F(UpkeepTest, SwitchedOffAndUnreachableServiceChangeNothing) {
  config_update("default", [](AppConfig& c) { c.auth.access_token = "sess"; });
  platform::set_env("ORAV_NO_AUTO_UPDATE", "1");
  credential_upkeep(stub.base_url());
  EXPECT_TRUE(stub.requests().empty());
  platform::unset_env("ORAV_NO_AUTO_UPDATE");
  // Nothing is expected to answer on this port, so minting fails and the stored session must
  // survive.
  account_key_upkeep("http://127.0.0.1:1", &clock);
  EXPECT_EQ(app_config_load().auth.access_token, "sess");
}

TEST(AccountInfo, NamesAndFailures) {
  std::string quota =
      R"({"usage":{"pdfPages":1,"audioMinutes":2,"generateChars":3},"points":{"mcPerPoint":1000,"availableMc":5,"monthlyMc":6,"usedMc":7,"topupMc":0,"topupUsable":false,"rates":{"tokensPerPoint":1000,"pagesPerPoint":10,"minutesPerPoint":0}}})";
  // Captured by reference, so changing it later alters the stub's next `/v1/me` answer.
  int me_status = 200;
  HttpStub stub([&](const StubRequest& r) {
    if (r.target == "/v1/me") return StubResponse::json(R"({"data":{"email":"a@b.c"}})", me_status);
    return StubResponse::json(quota);
  });
  // The answer holds an email but no name, which brings out the placeholder.
  AccountInfo info = account_info(stub.base_url(), "k");
  EXPECT_EQ(info.name, "用户");
  EXPECT_EQ(info.available_mc, 5u);
  EXPECT_EQ(info.pages_per_point, 10u);
  EXPECT_EQ(info.tokens_per_point, 1000u);
  EXPECT_EQ(info.minutes_per_point, std::nullopt);  // a rate of 0 buys nothing: unknown
  me_status = 500;
  try {
    account_info(stub.base_url(), "k");
    FAIL();
  } catch (const Error& e) {
    EXPECT_EQ(e.message(), "账号服务暂时出了问题（HTTP 500），请稍后再试");
  }
  me_status = 401;
  try {
    account_info(stub.base_url(), "k");
    FAIL();
  } catch (const Error& e) {
    // A 401 is told apart by its error code, not by its message.
    EXPECT_EQ(e.code(), "auth");
  }
}

}  // namespace
}  // namespace varo
