// `varo prefs assist` against the stand-in service: the price first, the
// draft with -y, and the refusals that send nothing.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "cli/prefs/prefs_assist.h"
#include "testing/run_varo.h"
#include "tools/cloud_standin/test_standin.h"

namespace {

using nlohmann::json;

struct Signed {
  standin::testing::StandIn cloud;
  varo::testing::VaroEnv env;
  Signed() {
    env.env["ORAV_CLOUD_URL"] = cloud.stub.base_url();
    env.env["ORAV_TOKEN"] = "vk-standin-1";
  }
};

TEST(PrefsAssist, EstimateThenDraft) {
  Signed s;
  auto est = s.env.run({"prefs", "assist", "--json", "--", "improve", "改得口语一些"});
  ASSERT_EQ(est.exit_code, 0) << est.err << est.out;
  auto e = json::parse(est.out)["estimate"];
  ASSERT_TRUE(e["expected"].is_number_unsigned());
  // Both _mc amounts are ten times their plain counterparts, so an expected of 3 needs an
  // expected_mc of 30.
  EXPECT_EQ(e["expected_mc"], e["expected"].get<uint64_t>() * 10);
  EXPECT_EQ(e["prededuct_mc"], e["prededuct"].get<uint64_t>() * 10);
  auto human = s.env.run({"prefs", "assist", "translate", "简洁"});
  EXPECT_EQ(human.exit_code, 0) << human.err;
  EXPECT_NE(human.out.find("点（按实际用量结算，失败不扣）。确认生成加 -y。"), std::string::npos)
      << human.out;

  auto draft = s.env.run({"-y", "prefs", "assist", "--json", "--", "improve", "改得口语一些"});
  ASSERT_EQ(draft.exit_code, 0) << draft.err << draft.out;
  auto d = json::parse(draft.out);
  EXPECT_EQ(d["kind"], "improve");
  EXPECT_EQ(d["name"], "按描述生成");
  EXPECT_NE(d["content"].get<std::string>().find("{{text}}"), std::string::npos);
  // The draft is never saved.
  auto list = s.env.run({"prefs", "list", "--kind", "improve", "--json"});
  for (const auto& p : json::parse(list.out)) EXPECT_EQ(p["source"], "builtin");
}

TEST(PrefsAssist, RefusalsBeforeAnyRequest) {
  Signed s;
  std::string long_text;
  // Each of these characters takes three bytes in UTF-8, so the text is 903 bytes but 301
  // characters, one over the 300 named in the refusal.
  for (int i = 0; i < 301; ++i) long_text += "字";
  struct Case {
    std::vector<std::string> args;
    std::string message;
  } cases[] = {
      {{"prefs", "assist", "--json", "--", "hotwords", "x"}, "热词表还不能一句话生成，请直接写内容"},
      {{"prefs", "assist", "--json", "--", "improve", "   "}, "写一句话说说想要什么样的"},
      {{"prefs", "assist", "--json", "--", "improve", long_text}, "描述太长了（最多 300 字）"},
  };
  for (const auto& c : cases) {
    auto r = s.env.run(c.args);
    EXPECT_NE(r.exit_code, 0);
    EXPECT_NE(r.out.find(c.message), std::string::npos) << r.out;
  }
  // The same 301 characters pass for md2pdf, so the length limit depends on the kind.
  EXPECT_EQ(s.env.run({"prefs", "assist", "--json", "--", "md2pdf", long_text}).exit_code, 0);

  varo::testing::VaroEnv signed_out;
  signed_out.env["ORAV_CLOUD_URL"] = s.cloud.stub.base_url();
  auto r = signed_out.run({"prefs", "assist", "improve", "x"});
  EXPECT_NE(r.err.find("需要登录后才能使用 AI 帮你配。"), std::string::npos) << r.err;
}

TEST(PrefsAssist, ThousandsText) {
  EXPECT_EQ(varo::cli::assist_thousands_text(250), "0.3");
  EXPECT_EQ(varo::cli::assist_thousands_text(1000), "1");
  EXPECT_EQ(varo::cli::assist_thousands_text(0), "0.1");
  // Rounds up to a tenth: 1234 / 1000 is 1.234 and gives 1.3, where rounding to the nearest would
  // give 1.2.
  EXPECT_EQ(varo::cli::assist_thousands_text(1234), "1.3");
}

}  // namespace
