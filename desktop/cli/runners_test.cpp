/*
 * Checks the answer readers, the argument builders and the switch notice on literal input, without
 * starting a process. Refusals are compared by kind or by their exact text, so rewording a message
 * means changing it here too. The card and switch tests walk tables whose rows carry a description
 * that is printed when a row fails.
 */
#include "desktop/cli/runners.h"

#include <gtest/gtest.h>

#include <optional>

namespace varo_desktop::cli {
namespace {

// Covers the good shape of each answer together with near misses: wrong case, a missing key, null,
// and a wrong type.
TEST(Runners, ReadersOfTheirAnswers) {
  EXPECT_EQ(original_mode_read(R"({"original":"copy"})").value(), OriginalMode::Copy);
  EXPECT_EQ(original_mode_read(R"({"original":"reference"})").value(), OriginalMode::Reference);
  auto cap = original_mode_read(R"({"original":"Copy"})");
  ASSERT_FALSE(cap.ok());
  EXPECT_EQ(cap.error().kind, RunError::Kind::Shape);
  EXPECT_EQ(cap.error().text, "原件设置读不懂：Some(\"Copy\")");
  // No string was found under "original", so the message says None instead of quoting a value.
  EXPECT_EQ(original_mode_read(R"({"other":1})").error().text, "原件设置读不懂：None");

  EXPECT_EQ(prefs_list_parse("{}").error().text, "prefs list 的结果不是数组");
  EXPECT_TRUE(prefs_list_parse("[]").value().empty());

  // The extra "email" key must not disturb the reading.
  auto st = account_status_read(R"({"logged_in":false,"reason":"rejected","email":"x"})");
  ASSERT_TRUE(st.ok());
  EXPECT_FALSE(st.value().logged_in);
  EXPECT_EQ(st.value().reason, "rejected");
  // The null reason is acceptable; the missing logged_in is what refuses this answer.
  EXPECT_FALSE(account_status_read(R"({"reason":null})").ok());
  EXPECT_EQ(account_status_read(R"({"logged_in":true,"vault":"/lib"})").value().vault, "/lib");
  // A null vault reads like an absent one, while the number on the next line is refused.
  EXPECT_FALSE(account_status_read(R"({"logged_in":true,"vault":null})").value().vault);
  EXPECT_FALSE(account_status_read(R"({"logged_in":true,"vault":3})").ok());

  // The two raw strings join into one JSON text. The full set of six keys is needed, even where a
  // list is empty.
  auto t = topics_read(
      R"({"total":3,"page":1,"pages":1,"groups":[{"key":"2026-01","label":"1 月","count":3}],)"
      R"("unreadable":[],"topics":[{"path":"/t","index":"/t/i.md","title":"a","chapters":1,"modified":2}]})");
  ASSERT_TRUE(t.ok());
  EXPECT_EQ(t.value().total, 3u);
  EXPECT_EQ(t.value().groups.at(0).label, "1 月");
  EXPECT_EQ(t.value().topics.size(), 1u);
  EXPECT_TRUE(topics_read(R"([1,1,1,[],[],[]])").ok()) << "by field order";
  // "total" is read first and succeeds; the missing "page" then stops the reading, and the
  // exception comes back as a Shape error.
  auto missing = topics_read(R"({"total":3})");
  ASSERT_FALSE(missing.ok());
  EXPECT_EQ(missing.error().kind, RunError::Kind::Shape);
}

TEST(Runners, HotwordSlug) {
  // value() is itself an optional here: the read succeeded and found no table.
  EXPECT_FALSE(hotword_table_slug(R"({"hotwords":null})").value());
  EXPECT_EQ(hotword_table_slug(R"({"hotwords":{"slug":"med"}})").value(), "med");
  auto empty = hotword_table_slug(R"({"hotwords":{}})");
  ASSERT_FALSE(empty.ok());
  // rfind with position 0 tests for a prefix; the quoted answer after it is left unchecked.
  EXPECT_EQ(empty.error().text.rfind("transcribe-hotwords 缺 slug：", 0), 0u);
  EXPECT_EQ(hotword_table_slug("{}").error().text, "transcribe-hotwords 缺 hotwords：{}");
}

TEST(Runners, TopicsCommandLine) {
  // Three spaces send no --search, and the 0 is a present page, which becomes "1".
  EXPECT_EQ(
      topics_list_args("/lib", "   ", false, false, 0),
      (std::vector<std::string>{"library", "topics", "/lib", "--page", "1", "--per-page", "9", "--json"}));
  // With real text the surrounding spaces stay in the argument, and nullopt leaves out both paging
  // options.
  EXPECT_EQ(topics_list_args("/lib", " 找 ", true, true, std::nullopt),
            (std::vector<std::string>{"library", "topics", "/lib", "--search= 找 ", "--sort=title", "--group",
                                      "month", "--json"}));
}

TEST(Runners, CardsCommandLine) {
  // Each row lists the inputs followed by the complete command line. Whole vectors are compared,
  // so order counts as much as content.
  struct Case {
    const char* what;
    std::string search;
    uint8_t group;
    bool by_title;
    uint64_t page;
    std::optional<std::string> source, kind;
    std::vector<std::string> args;
  } cases[] = {
      {"page 0 asks for page 1",
       "",
       0,
       false,
       0,
       {},
       {},
       {"library", "cards", "/lib", "--group", "none", "--page", "1", "--per-page", "12", "--json"}},
      {"blank search, full-width space included, sends none",
       " \t\u3000 ",
       1,
       false,
       3,
       {},
       {},
       {"library", "cards", "/lib", "--group", "source", "--page", "3", "--per-page", "12", "--json"}},
      {"search kept as typed, source before kind",
       " 量子 ",
       2,
       true,
       2,
       "docs/q.md",
       "quote",
       {"library", "cards", "/lib", "--group", "kind", "--page", "2", "--per-page", "12", "--search= 量子 ",
        "--sort=title", "--source=docs/q.md", "--kind=quote", "--json"}},
      {"an unknown group mode lists ungrouped",
       "",
       7,
       false,
       1,
       {},
       "quote",
       {"library", "cards", "/lib", "--group", "none", "--page", "1", "--per-page", "12", "--kind=quote",
        "--json"}},
  };
  // EXPECT lets the loop go on after a mismatch, so one run reports every row that fails.
  for (const auto& c : cases)
    EXPECT_EQ(cards_list_args("/lib", c.search, c.group, c.by_title, c.page, c.source, c.kind), c.args)
        << c.what;
  // A search made of one full-width space is dropped, but the sort option next to it must survive.
  EXPECT_EQ(list_filter_args("\u3000", true), std::vector<std::string>{"--sort=title"});
}

TEST(Runners, TopicSwitchAnswers) {
  using F = SwitchOutcome::Fate;
  // `text` has two uses: with a fate it is the notice built from the record, without one it is the
  // error text. The row with several results puts an unknown fate and another path in its first
  // line, so it passes only if that line is ignored.
  struct Case {
    const char* what;
    std::vector<std::string> results;
    std::optional<F> fate;  // none: refused with `text`
    std::optional<std::string> where;
    std::string text;  // the refusal, or the notice
  } cases[] = {
      {"trashed with its name",
       {R"({"type":"result","path":"/t/a","original":"trashed","trashed_as":"a 2"})"},
       F::Trashed,
       "a 2",
       "已换成新版，原版移到了回收站，在那里叫「a 2」"},
      {"trashed without a name",
       {R"({"type":"result","path":"/t/a","original":"trashed","trashed_as":null})"},
       F::Trashed,
       std::nullopt,
       "已换成新版，原版移到了回收站（原名「a」）"},
      {"kept beside",
       {R"({"type":"result","path":"/t/a","original":"kept","original_path":"/t/a-旧版"})"},
       F::Kept,
       "/t/a-旧版",
       "已换成新版。原版没能移到回收站，另存成了「a-旧版」"},
      {"gone", {R"({"type":"result","path":"/t/a","original":"gone"})"}, F::Gone, std::nullopt, "已换成新版"},
      {"the last of several counts",
       {R"({"type":"result","path":"/t/x","original":"bogus"})",
        R"({"type":"result","path":"/t/a","original":"gone"})"},
       F::Gone,
       std::nullopt,
       "已换成新版"},
      {"no result line", {}, std::nullopt, std::nullopt, "换成新版没有给出结果"},
      {"kept without its path",
       {R"({"type":"result","path":"/t/a","original":"kept"})"},
       std::nullopt,
       std::nullopt,
       R"(换成新版的结果读不懂：{"type":"result","path":"/t/a","original":"kept"})"},
      {"no path",
       {R"({"type":"result","original":"gone"})"},
       std::nullopt,
       std::nullopt,
       R"(换成新版的结果读不懂：{"type":"result","original":"gone"})"},
      {"an unknown fate",
       {R"({"type":"result","path":"/t/a","original":"moved"})"},
       std::nullopt,
       std::nullopt,
       R"(换成新版的结果读不懂：{"type":"result","path":"/t/a","original":"moved"})"},
  };
  for (const auto& c : cases) {
    auto r = topic_switch_read(c.results);
    // Refused rows end here with `continue`, because they hold no record to compare; below this
    // point c.fate is known to be set. A failed ASSERT leaves the whole test, so later rows are
    // then not tried.
    if (!c.fate) {
      ASSERT_FALSE(r.ok()) << c.what;
      EXPECT_EQ(r.error().kind, RunError::Kind::Shape) << c.what;
      EXPECT_EQ(r.error().text, c.text) << c.what;
      continue;
    }
    ASSERT_TRUE(r.ok()) << c.what;
    // Rows that are accepted must all use "/t/a" as their path, as it is not a column of the
    // table.
    EXPECT_EQ(r.value().path, "/t/a") << c.what;
    EXPECT_EQ(r.value().fate, *c.fate) << c.what;
    EXPECT_EQ(r.value().where, c.where) << c.what;
    EXPECT_EQ(topic_switch_notice(r.value()), c.text) << c.what;
  }
}

}  // namespace
}  // namespace varo_desktop::cli
