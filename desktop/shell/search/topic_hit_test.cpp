/*
 * Checks how a search hit is resolved to a topic, first with made-up listings that cover the
 * outcomes of settling, then with the row argument's format, and last with a listing from the real
 * program. The made-up cases need no process, since settling takes the answer as a value.
 */
#include "desktop/shell/search/topic_hit.h"

#include <gtest/gtest.h>

#include "desktop/cli/run_error.h"
#include "desktop/shell/test_library.h"

namespace varo_desktop::shell::search {
namespace {

using K = TopicHitOutcome::Kind;

TEST(TopicHit, TheHitsTopicIsFoundByPathOrTold) {
  const ChapterHit hit{"/lib/topics/qc", "/lib/topics/qc/01.md"};
  // The wanted topic is listed second and with a trailing slash, while the hit has none, so a
  // plain string comparison would miss it.
  const std::string listed =
      R"({"topics":[{"path":"/lib/topics/other","index":"/lib/topics/other/_index.md","title":"别的",)"
      R"("chapters":0,"modified":1},{"path":"/lib/topics/qc/","index":"/lib/topics/qc/_index.md",)"
      R"("title":"量子计算专题","chapters":1,"modified":2}]})";
  const std::string without =
      R"({"topics":[{"path":"/lib/topics/other","index":"/lib/topics/other/_index.md",)"
      R"("title":"别的","chapters":0,"modified":1}]})";
  const auto timeout = cli::RunError::simple(cli::RunError::Kind::Timeout);
  struct Case {
    const char* name;
    bool current, on_search;
    cli::Result<std::string> answer;
    K kind;
    std::string topic, notice;
  };
  // The last row expects the message of a shape error built from "x", though the real detail
  // differs: the notice must not depend on the detail. The two dropped rows carry a good listing,
  // so only their flags can cause the drop.
  const Case cases[] = {
      {"found, a trailing separator aside", true, true, listed, K::Found, "/lib/topics/qc/", ""},
      {"gone meanwhile", true, true, without, K::NotFound, "", kTopicHitGone},
      {"an older click", false, true, listed, K::Dropped, "", ""},
      {"the page was left", true, false, listed, K::Dropped, "", ""},
      {"the listing failed", true, true, timeout, K::Failed, "", cli::run_error_message(timeout, 3)},
      {"not a listing", true, true, std::string(R"({"items":[]})"), K::Failed, "",
       cli::run_error_message(cli::RunError::shape("x"), 3)},
  };
  for (const auto& c : cases) {
    auto out = topic_hit_settle(c.current, c.on_search, c.answer, hit);
    EXPECT_EQ(out.kind, c.kind) << c.name;
    EXPECT_EQ(out.topic, c.topic) << c.name;
    EXPECT_EQ(out.notice, c.notice) << c.name;
    EXPECT_EQ(out.chapter, c.kind == K::Found ? hit.file : "") << c.name;
    // Compares two truths: the diagnostic begins with this text exactly when the case is a
    // failure. Otherwise it is empty and the search finds nothing.
    EXPECT_EQ(out.diagnostic.rfind("搜索里点开专题时专题列表读不出来：", 0) == 0, c.kind == K::Failed)
        << c.name;
  }
}

TEST(TopicHit, TheRowArgumentHoldsTopicAndChapter) {
  auto h = chapter_hit_from_arg("/lib/topics/qc\n/lib/topics/qc/01.md");
  ASSERT_TRUE(h);
  EXPECT_EQ(h->book, "/lib/topics/qc");
  EXPECT_EQ(h->file, "/lib/topics/qc/01.md");
  // No newline at all, an empty topic and an empty chapter are each refused.
  for (const char* bad : {"", "/lib/topics/qc", "\n/lib/topics/qc/01.md", "/lib/topics/qc\n"})
    EXPECT_FALSE(chapter_hit_from_arg(bad)) << bad;
}

// The real listing names the topic the search hit names.
TEST(TopicHit, TheLibrarysListingHoldsTheHitsTopic) {
  testing::TestLibrary t;
  ASSERT_TRUE(t.ready());
  testing::ScopedEnv env(t.env.env);
  auto answer = topic_hit_list(t.lib.string(), cli::new_token(), varo::testing::varo_program());
  ASSERT_TRUE(answer.ok()) << cli::run_error_detail(answer.error());
  // The hit is built from the library's folder on disk, so this fails if the program lists its
  // topics under paths that do not match.
  auto out =
      topic_hit_settle(true, true, answer, {t.lib / "topics/qc", (t.lib / "topics/qc/01.md").string()});
  EXPECT_EQ(out.kind, K::Found) << answer.value();
}

}  // namespace
}  // namespace varo_desktop::shell::search
