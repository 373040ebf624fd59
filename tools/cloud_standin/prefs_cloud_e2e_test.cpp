// The preference commands that reach the web account, against the stand-in
// service: the assistant's price and draft, the import of saved
// configurations, and `config list`.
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
  // Guards the conversions below, since get<uint64_t> throws on a null or non-numeric value.
  ASSERT_TRUE(e["expected"].is_number_unsigned());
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
  for (int i = 0; i < 301; ++i) long_text += "字";
  struct Case {
    std::vector<std::string> args;
    std::string message;
  } cases[] = {
      {{"prefs", "assist", "--json", "--", "hotwords", "x"}, "热词表还不能一句话生成，请直接写内容"},
      {{"prefs", "assist", "--json", "--", "improve", "   "}, "写一句话说说想要什么样的"},
      {{"prefs", "assist", "--json", "--", "improve", long_text}, "描述太长了（最多 300 字）"},
  };
  // These runs use --json and their refusal is looked for in standard output; the signed-out run
  // further down has no --json and is checked on standard error.
  for (const auto& c : cases) {
    auto r = s.env.run(c.args);
    EXPECT_NE(r.exit_code, 0);
    EXPECT_NE(r.out.find(c.message), std::string::npos) << r.out;
  }
  EXPECT_EQ(s.env.run({"prefs", "assist", "--json", "--", "md2pdf", long_text}).exit_code, 0);

  varo::testing::VaroEnv signed_out;
  signed_out.env["ORAV_CLOUD_URL"] = s.cloud.stub.base_url();
  auto r = signed_out.run({"prefs", "assist", "improve", "x"});
  EXPECT_NE(r.err.find("需要登录后才能使用 AI 帮你配。"), std::string::npos) << r.err;
}

TEST(PrefsImportFromCloud, CopiesOnceAndSkipsWhatItCannotTake) {
  Signed s;
  auto r = s.env.run({"prefs", "import", "--from-cloud", "--json"});
  ASSERT_EQ(r.exit_code, 0) << r.err << r.out;
  auto j = json::parse(r.out);
  std::vector<std::string> names;
  for (const auto& i : j["imported"])
    names.push_back(i["kind"].get<std::string>() + ":" + i["name"].get<std::string>());
  // Vector equality also fixes the order, so the import has to report its entries in exactly this
  // sequence.
  EXPECT_EQ(names,
            (std::vector<std::string>{"md2pdf:论文排版", "translate:学术腔", "hotwords:meeting",
                                      "md2wechat:公众号蓝", "md2html:书卷", "improve:会议纪要整理（网页）",
                                      "improve:my-rewrite", "summarize:（无名）"}));
  std::vector<std::string> reasons;
  for (const auto& k : j["skipped"])
    reasons.push_back(k["name"].get<std::string>() + ":" + k["reason"].get<std::string>());
  // Stops the test here if the count differs, so reasons[0] to reasons[3] are never read from a
  // shorter list.
  ASSERT_EQ(reasons.size(), 4u) << j.dump();
  EXPECT_EQ(reasons[0], "放错槽:本机偏好不收这一类（md2pdf / prompt）");
  // rfind with position 0 matches only at the start, so this pins the prefix and leaves the error
  // detail after it free.
  EXPECT_EQ(reasons[1].rfind("取不到:取正文失败：", 0), 0u) << reasons[1];
  EXPECT_EQ(reasons[2].rfind("no-slot:正文不能用：", 0), 0u) << reasons[2];
  // One nameless summary is in the imported list above; another maps to the same slug, wu-ming,
  // and is skipped so that the stored one stays as it is.
  EXPECT_EQ(reasons[3], "（无名）:本机已有同名的摘要（slug：wu-ming），没覆盖");
  EXPECT_NE(r.err.find("这次没搬全"), std::string::npos);
  auto shown = s.env.run({"prefs", "show", "md2pdf", "论文排版", "--json"});
  EXPECT_EQ(json::parse(shown.out)["content"], "#set text(size: 10.5pt)\n");
  auto words = s.env.run({"prefs", "words", "list", "meeting", "--json"});
  EXPECT_EQ(json::parse(words.out)["table"]["entries"], 2);

  // A second run brings nothing new.
  auto again = json::parse(s.env.run({"prefs", "import", "--from-cloud", "--json"}).out);
  // The names taken in the first run now exist locally, so the imported list must come back empty
  // rather than hold second copies.
  EXPECT_TRUE(again["imported"].empty()) << again.dump();

  auto none = s.env.run({"prefs", "import", "--json"});
  EXPECT_NE(none.out.find("目前只支持 `--from-cloud`"), std::string::npos);
}

TEST(ConfigList, ShowsTheWebProfiles) {
  Signed s;
  auto r = s.env.run({"config", "list"});
  ASSERT_EQ(r.exit_code, 0) << r.err;
  EXPECT_NE(r.out.find("(8 条)"), std::string::npos) << r.out;
  // The runs of spaces are part of the match, so a change of column width fails here even when the
  // values are right.
  EXPECT_NE(r.out.find("  md2pdf        style     论文排版                  paper"), std::string::npos)
      << r.out;
  auto none = s.env.run({"config", "list", "nothing"});
  EXPECT_NE(none.out.find("暂无以前在网页版存的配置"), std::string::npos) << none.out;
}

TEST(PrefsAssist, ThousandsText) {
  EXPECT_EQ(varo::cli::assist_thousands_text(250), "0.3");
  EXPECT_EQ(varo::cli::assist_thousands_text(1000), "1");
  // Rounding up alone would leave zero at 0, so this pins a floor of one tenth.
  EXPECT_EQ(varo::cli::assist_thousands_text(0), "0.1");
  EXPECT_EQ(varo::cli::assist_thousands_text(1234), "1.3");
}

}  // namespace
