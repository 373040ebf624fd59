/*
 * Pins down the settle of a topic update, the search for saved versions and the recount of the
 * card total, using records and topics built by hand. Each test runs a table of cases through one
 * function and compares the returned data, so no make, library or page has to exist.
 */
#include "desktop/shell/shelf/update.h"

#include <gtest/gtest.h>

namespace varo_desktop::shell::shelf {
namespace {

using make::MakeKind;
using make::MakeResult;
using make::MakeState;

TEST(TopicUpdateSettle, TheNoticeAndTheReloadFollowTheRecord) {
  struct Case {
    const char* name;
    // Placement 0 is the one that settles; the row with 1 must come back empty even though it
    // finished with a message.
    uint8_t placement;
    MakeState state;
    std::optional<MakeResult> result;
    std::optional<std::string> open;
    std::optional<std::string> notice;
    bool take, reload;
  };
  const std::string topic = "/lib/topics/书";
  const Case cases[] = {
      {"finished with a message", 0, MakeState::Finished,
       MakeResult{MakeResult::Kind::Message, "专题已更新", 0}, topic, "专题已更新", true, true},
      {"stopped with nothing made", 0, MakeState::Finished, MakeResult{MakeResult::Kind::Stopped, "", 0},
       topic, "已停下，点数已退回", true, true},
      {"stopped with three cards", 0, MakeState::Finished, MakeResult{MakeResult::Kind::Stopped, "", 3},
       topic, "已停下：专题没更新，顺带做好的 3 张卡片已放进卡片页", true, true},
      {"failed", 0, MakeState::Failed, std::nullopt, topic, "没登录", false, true},
      {"moved to another page", 0, MakeState::Finished,
       MakeResult{MakeResult::Kind::Message, "专题已更新", 0}, std::nullopt, "专题已更新", true, false},
      {"another topic open", 0, MakeState::Finished, MakeResult{MakeResult::Kind::Message, "专题已更新", 0},
       std::string("/lib/topics/别的"), "专题已更新", true, false},
      {"an addition from the panel", 1, MakeState::Finished, MakeResult{MakeResult::Kind::Message, "x", 0},
       topic, std::nullopt, false, false},
      {"a result without a message", 0, MakeState::Finished, MakeResult{}, topic, std::nullopt, false, false},
  };
  for (const auto& c : cases) {
    make::MakeFlow f;
    make::MakeRecord r;
    r.kind = MakeKind::UpdateTopic;
    r.placement = c.placement;
    r.state = c.state;
    r.result = c.result;
    // Set for every row, yet only the failed one may show it. The finished rows take their notice
    // from the result.
    r.message = "没登录";
    // The doubled and trailing slashes differ from the open path, so the rows that expect a reload
    // pass only when paths are compared by path_equal and not as text.
    r.target = make::MakeTarget{"/lib/topics//书/", {}};
    f.make = r;
    auto s = topic_update_settle(f, c.open);
    EXPECT_EQ(s.notice, c.notice) << c.name;
    EXPECT_EQ(s.take_parked, c.take) << c.name;
    EXPECT_EQ(s.reload.has_value(), c.reload) << c.name;
  }
  // A finished record with its kind and result left at their defaults gives no notice.
  make::MakeFlow cards;
  cards.make = make::MakeRecord{};
  cards.make->state = MakeState::Finished;
  EXPECT_FALSE(topic_update_settle(cards, topic).notice) << "only an update-topic settles here";
}

TEST(TopicVersions, ThoseSavedBesideTheOpenTopicAreFoundByItsFolder) {
  auto topic = [](const char* path, std::optional<std::string> of) {
    records::Topic t;
    t.path = path;
    t.new_version_of = std::move(of);
    return t;
  };
  // The marks come in both accepted forms, a bare folder name and a whole path, next to a topic
  // without a mark and one that belongs to another folder.
  const std::vector<records::Topic> listed = {
      topic("/lib/topics/量子入门", std::nullopt),
      topic("/lib/topics/量子入门-2", std::string("量子入门")),
      topic("/lib/topics/机器学习-2", std::string("机器学习")),
      topic("/lib/topics/量子入门-3", std::string("/lib/topics/量子入门")),
      topic("/lib/topics/量子入门", std::string("量子入门")),  // a mark naming itself counts as none
  };
  struct Case {
    const char* open;
    std::vector<std::string> want;
  };
  // Results follow the order of the list above. A trailing slash on the open path must change
  // nothing, and opening a saved version finds none, since no mark names that folder.
  const Case cases[] = {
      {"/lib/topics/量子入门", {"/lib/topics/量子入门-2", "/lib/topics/量子入门-3"}},
      {"/lib/topics/量子入门/", {"/lib/topics/量子入门-2", "/lib/topics/量子入门-3"}},
      {"/lib/topics/机器学习", {"/lib/topics/机器学习-2"}},
      {"/lib/topics/量子入门-2", {}},
  };
  for (const auto& c : cases) EXPECT_EQ(topic_new_versions(listed, c.open), c.want) << c.open;
}

TEST(CardsTotal, CountsOnlyWhileTheListIsNarrowedAndShown) {
  uint64_t counter = 0;
  auto hidden = cards_total_refresh(false, "x", true, true, counter);
  EXPECT_TRUE(hidden.stale);
  EXPECT_FALSE(hidden.reload);
  // A hidden page must not use up a run number.
  EXPECT_EQ(counter, 0u);
  struct Case {
    const char* name;
    std::string search;
    bool source, library, counts;
  };
  // The page is shown in every row, so the reload is expected even where nothing is counted.
  // U+3000 is the ideographic space, which has to be trimmed like the plain space and the tab.
  const Case cases[] = {
      {"plain list", "", false, true, false},
      {"white space only", " \u3000\t", false, true, false},
      {"a source filter alone", "", true, true, true},
      {"a search", "量子", false, true, true},
      {"no library known", "量子", false, false, false},
  };
  for (const auto& c : cases) {
    // The counter runs on from row to row, so each count is checked against the value just before
    // the call: the source filter gets 1 and the search after it gets 2.
    uint64_t before = counter;
    auto s = cards_total_refresh(true, c.search, c.source, c.library, counter);
    EXPECT_TRUE(s.reload) << c.name;
    EXPECT_EQ(s.count.has_value(), c.counts) << c.name;
    if (c.counts) {
      EXPECT_EQ(*s.count, before + 1) << c.name;
    }
  }
}

}  // namespace
}  // namespace varo_desktop::shell::shelf
