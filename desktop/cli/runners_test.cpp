#include "desktop/cli/runners.h"

#include <gtest/gtest.h>

namespace varo_desktop::cli {
namespace {

TEST(Runners, ReadersOfTheirAnswers) {
  EXPECT_EQ(original_mode_read(R"({"original":"copy"})").value(), OriginalMode::Copy);
  EXPECT_EQ(original_mode_read(R"({"original":"reference"})").value(), OriginalMode::Reference);
  auto cap = original_mode_read(R"({"original":"Copy"})");
  ASSERT_FALSE(cap.ok());
  EXPECT_EQ(cap.error().kind, RunError::Kind::Shape);
  EXPECT_EQ(cap.error().text, "原件设置读不懂：Some(\"Copy\")");
  EXPECT_EQ(original_mode_read(R"({"other":1})").error().text, "原件设置读不懂：None");

  EXPECT_EQ(prefs_list_parse("{}").error().text, "prefs list 的结果不是数组");
  EXPECT_TRUE(prefs_list_parse("[]").value().empty());

  auto st = account_status_read(R"({"logged_in":false,"reason":"rejected","email":"x"})");
  ASSERT_TRUE(st.ok());
  EXPECT_FALSE(st.value().logged_in);
  EXPECT_EQ(st.value().reason, "rejected");
  EXPECT_FALSE(account_status_read(R"({"reason":null})").ok());
  EXPECT_EQ(account_status_read(R"({"logged_in":true,"vault":"/lib"})").value().vault, "/lib");
  EXPECT_FALSE(account_status_read(R"({"logged_in":true,"vault":null})").value().vault);
  EXPECT_FALSE(account_status_read(R"({"logged_in":true,"vault":3})").ok());

  auto t = topics_read(
      R"({"total":3,"page":1,"pages":1,"groups":[{"key":"2026-01","label":"1 月","count":3}],)"
      R"("unreadable":[],"topics":[{"path":"/t","index":"/t/i.md","title":"a","chapters":1,"modified":2}]})");
  ASSERT_TRUE(t.ok());
  EXPECT_EQ(t.value().total, 3u);
  EXPECT_EQ(t.value().groups.at(0).label, "1 月");
  EXPECT_EQ(t.value().topics.size(), 1u);
  EXPECT_TRUE(topics_read(R"([1,1,1,[],[],[]])").ok()) << "by field order";
  auto missing = topics_read(R"({"total":3})");
  ASSERT_FALSE(missing.ok());
  EXPECT_EQ(missing.error().kind, RunError::Kind::Shape);
}

TEST(Runners, HotwordSlug) {
  EXPECT_FALSE(hotword_table_slug(R"({"hotwords":null})").value());
  EXPECT_EQ(hotword_table_slug(R"({"hotwords":{"slug":"med"}})").value(), "med");
  auto empty = hotword_table_slug(R"({"hotwords":{}})");
  ASSERT_FALSE(empty.ok());
  EXPECT_EQ(empty.error().text.rfind("transcribe-hotwords 缺 slug：", 0), 0u);
  EXPECT_EQ(hotword_table_slug("{}").error().text, "transcribe-hotwords 缺 hotwords：{}");
}

TEST(Runners, TopicsCommandLine) {
  EXPECT_EQ(
      topics_list_args("/lib", "   ", false, false, 0),
      (std::vector<std::string>{"library", "topics", "/lib", "--page", "1", "--per-page", "9", "--json"}));
  EXPECT_EQ(topics_list_args("/lib", " 找 ", true, true, std::nullopt),
            (std::vector<std::string>{"library", "topics", "/lib", "--search= 找 ", "--sort=title", "--group",
                                      "month", "--json"}));
}

}  // namespace
}  // namespace varo_desktop::cli
