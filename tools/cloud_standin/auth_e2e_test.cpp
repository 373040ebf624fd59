// `varo auth` end to end against the stand-in service: sign in, status,
// sign out.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "cli/commands/auth_command.h"
#include "testing/run_varo.h"
#include "tools/cloud_standin/test_standin.h"

namespace {

using nlohmann::json;

// Runs the built program against an in-process cloud and walks one account through sign-in and
// sign-out, then checks the balance text as a plain function call. The first test shares one data
// root across its runs, so the order matters: the second login is refused because the first one
// left a session, and the refusals at the end run signed out. The second test needs no cloud.
TEST(AuthEndToEnd, SignInStatusAndSignOut) {
  standin::testing::StandIn cloud;
  varo::testing::VaroEnv env;
  env.env["ORAV_CLOUD_URL"] = cloud.stub.base_url();
  env.env["ORAV_NO_AUTO_UPDATE"] = "1";

  auto before = env.run({"auth", "status", "--json"});
  ASSERT_EQ(before.exit_code, 0) << before.err;
  EXPECT_EQ(json::parse(before.out)["logged_in"], false);
  // Signed out, the plain form exits 1 while the `--json` form above exits 0 and puts the answer
  // in `logged_in`.
  auto human = env.run({"auth", "status"});
  EXPECT_EQ(human.exit_code, 1);
  EXPECT_NE(human.err.find("未登录\n\n  登录: varo auth\n"), std::string::npos) << human.err;

  auto login = env.run({"auth", "login", "--json"});
  ASSERT_EQ(login.exit_code, 0) << login.err;
  auto lines = varo::testing::json_lines(login.out);
  ASSERT_EQ(lines.size(), 2u) << login.out;
  EXPECT_EQ(lines[0]["type"], "verification");
  // `rfind(prefix, 0) == 0` is a starts-with test.
  EXPECT_EQ(lines[0]["user_code"].get<std::string>().rfind("VARO-", 0), 0u);
  EXPECT_EQ(lines[1]["type"], "result");
  EXPECT_EQ(lines[1]["account"]["name"], "本机用户");

  auto again = env.run({"auth", "--json"});
  EXPECT_NE(again.exit_code, 0);
  EXPECT_EQ(varo::testing::json_lines(again.out).at(0)["code"], "already_logged_in");

  auto status = env.run({"auth", "info", "--json"});
  ASSERT_EQ(status.exit_code, 0) << status.err;
  auto s = json::parse(status.out);
  EXPECT_EQ(s["logged_in"], true);
  EXPECT_EQ(s["verified"], true);
  EXPECT_EQ(s["account"]["email"], "local@standin.invalid");
  EXPECT_TRUE(s.contains("quota") || s.contains("points"));
  auto shown = env.run({"auth", "status"});
  EXPECT_EQ(shown.exit_code, 0) << shown.err;
  EXPECT_NE(shown.err.find("用户: 本机用户 (local@standin.invalid)"), std::string::npos) << shown.err;

  auto out = env.run({"auth", "logout"});
  ASSERT_EQ(out.exit_code, 0) << out.err;
  EXPECT_NE(out.err.find("已退出登录"), std::string::npos);
  EXPECT_EQ(json::parse(env.run({"auth", "status", "--json"}).out)["logged_in"], false);

  struct Refusal {
    std::vector<std::string> args;
    std::string message;
  } refusals[] = {
      {{"auth", "status", "now"}, "`varo auth status` 后面不用再跟 `now`"},
      {{"auth", "legacy-vault"}, "用法：varo auth legacy-vault claim（接回来）或 decline（另建新库）"},
      {{"auth", "legacy-vault", "claim"}, "现在没有等你确认的旧库。"},
      {{"auth", "whoami", "--json"}, "`--json` 只支持 `varo auth status` / `login` / `logout`"},
      {{"auth", "whoami"}, "未知操作: whoami"},
  };
  for (const auto& r : refusals) {
    // Both streams are searched together, so a case does not have to say where its message is
    // printed.
    auto f = env.run(r.args);
    EXPECT_NE(f.exit_code, 0);
    EXPECT_NE((f.err + f.out).find(r.message), std::string::npos) << f.err;
  }
}

TEST(AuthBalance, PointsAndLimits) {
  varo::AccountInfo points;
  // Amounts are divided by this to give points with two decimals: 5'678'901 / 10'000 = 567.8901,
  // shown as 567.89, and 4'321'099 gives 432.11.
  points.mc_per_point = 10'000;
  points.tokens_per_point = 1000;
  points.available_mc = 5'678'901;
  points.monthly_mc = 10'000'000;
  points.used_mc = 4'321'099;
  EXPECT_EQ(varo::cli::auth_balance_text(points),
            "  AI 点数  剩 567.89 点（本月 1000.00 点，已用 432.11 点；加油包 0.00 点）\n");
  varo::AccountInfo usage;
  usage.generate_chars = 999;
  usage.generate_chars_limit = 1'999'999;
  usage.pdf_pages = 3;
  usage.pdf_pages_limit = 100;
  const std::string text = varo::cli::auth_balance_text(usage);
  EXPECT_NE(text.find("  AI 识别: 3/100 页\n"), std::string::npos);
  // Thousands are cut, not rounded: 999 characters show as 0 and 1'999'999 as 1999.
  EXPECT_NE(text.find("  AI 生成: 0/1999 千字"), std::string::npos) << text;
}

}  // namespace
