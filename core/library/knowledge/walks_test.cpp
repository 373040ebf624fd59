/*
 * Tests the topic and card walks, the reading of card headers and the table of card kinds against
 * real files in a temporary library. Small helpers write a topic or card and then set its
 * modification time, so that orders by time and month keys are fixed by the test and not by when
 * it runs. The expected lists check order as well as content, since the sort rules and their
 * tie-breaks are part of the result.
 */
#include "core/library/knowledge/walks.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <chrono>

#include "core/library/index/schema.h"
#include "core/library/index/sync.h"
#include "core/library/knowledge/card_kinds.h"
#include "core/library/test_library.h"

namespace varo::library {
namespace {

using testing::TestLibrary;

// Unix seconds of a UTC day.
int64_t at(int y, unsigned m, unsigned d) {
  using namespace std::chrono;
  // Noon rather than midnight, so a zone shift of less than 12 hours leaves the time on the same
  // day.
  return duration_cast<seconds>(sys_days{year{y} / month{m} / day{d}}.time_since_epoch()).count() + 12 * 3600;
}

void stamp(const fs::path& p, int64_t secs) {
  using namespace std::chrono;
  // Goes from the system clock to the file clock, the reverse of the conversion made when a header
  // is read, so the walk sees exactly `secs`.
  fs::last_write_time(p, fs::file_time_type::clock::from_sys(sys_seconds{seconds{secs}}));
}

fs::path topic(TestLibrary& lib, const std::string& folder, const std::string& title, int64_t when) {
  auto p = lib.file("topics/" + folder + "/_index.md", "---\ntitle: " + title + "\n---\n正文。\n");
  // Has to follow the write, which sets the modification time to the present.
  stamp(p, when);
  return p;
}

std::vector<std::string> titles(const TopicListing& l) {
  std::vector<std::string> out;
  for (const auto& t : l.topics) out.push_back(t.note.title);
  return out;
}

TEST(TopicWalk, ListsSortsAndGroupsByMonth) {
  TestLibrary lib;
  EXPECT_TRUE(notes_walk(lib.root(), {}).topics.empty());  // no topics folder
  topic(lib, "a", "March early", at(2024, 3, 2));
  topic(lib, "b", "March late", at(2024, 3, 20));
  topic(lib, "c", "January", at(2024, 1, 9));
  // This and the next two must stay out of the list: a plain file beside the topic folders, a
  // hidden folder and the reserved name "images", though the last two hold a valid `_index.md`.
  lib.file("topics/stray.md", "---\ntitle: x\n---\n");
  lib.file("topics/.hidden/_index.md", "---\ntitle: hidden\n---\n");
  lib.file("topics/images/_index.md", "---\ntitle: images\n---\n");
  lib.folder("topics/folder-index/_index.md");  // _index.md is a folder: not a topic, no report
  lib.folder("topics/no-index");
  TopicWalkOptions o;
  o.with_months = true;
  // A fixed offset makes the month keys independent of the time zone of the machine running the
  // test.
  o.utc_offset = 0;
  auto l = notes_walk(lib.root(), o);
  EXPECT_EQ(titles(l), (std::vector<std::string>{"March late", "March early", "January"}));
  EXPECT_EQ(l.groups,
            (std::vector<NoteGroupCount>{{"2024-03", "2024 年 3 月", 2}, {"2024-01", "2024 年 1 月", 1}}));
  EXPECT_TRUE(l.unreadable.empty());
  EXPECT_EQ(l.total, 3u);
  EXPECT_EQ(l.page, 1u);
  EXPECT_FALSE(l.per_page);

  // "march" ignores case and keeps both March topics, "-late" then rejects "March late"; "January"
  // fails the first term.
  o.query = "march -late";
  EXPECT_EQ(titles(notes_walk(lib.root(), o)), (std::vector<std::string>{"March early"}));
}

TEST(TopicWalk, TitleOrderTiesAndFarFutureTimes) {
  TestLibrary lib;
  // Beta is newer than alpha, so time order would put it first. So would a plain byte comparison,
  // where 'B' sorts before 'a'; the expected order needs the folded title.
  topic(lib, "x", "Beta", at(2024, 3, 2));
  topic(lib, "y", "alpha", at(2024, 3, 1));
  topic(lib, "z2", "Same", at(2023, 1, 1));
  topic(lib, "z1", "Same", at(2023, 1, 1));
  TopicWalkOptions o;
  o.by_title = true;
  auto l = notes_walk(lib.root(), o);
  EXPECT_EQ(titles(l), (std::vector<std::string>{"alpha", "Beta", "Same", "Same"}));
  // Title and time are equal here, so the folder path decides, although z2 was created before z1.
  EXPECT_EQ(l.topics[2].note.folder.filename(), "z1");
  EXPECT_TRUE(l.groups.empty());
}

TEST(CardKinds, NormalizeRankAndLabel) {
  // The inputs cover surrounding blanks, a Chinese label, other names of a kind, a name that is
  // already the stored key, and unknown or empty text, which falls to "other".
  struct C {
    const char* in;
    const char* kind;
  } cases[] = {{" quote ", "golden_sentence"},
               {"金句卡", "golden_sentence"},
               {"synthesis", "synthesis"},
               {"Insight", "other"},
               {"", "other"},
               {"neologism", "new_word"}};
  for (const auto& c : cases) EXPECT_EQ(card_kind_normalize(c.in), c.kind) << c.in;
  // Ranks order the kind groups and settle equal kind counts; "other" comes after "synthesis".
  EXPECT_EQ(card_kind_rank("basic"), 0);
  EXPECT_EQ(card_kind_rank("synthesis"), 10);
  EXPECT_EQ(card_kind_rank("other"), 11);
  EXPECT_EQ(card_kind_label("term"), "术语卡");
  EXPECT_EQ(card_kind_label("other"), "其他");
}

fs::path card(TestLibrary& lib, const std::string& rel, const std::string& front, int64_t when) {
  auto p = lib.file("cards/" + rel, "---\n" + front + "\n---\n卡片正文。\n");
  stamp(p, when);
  return p;
}

TEST(CardWalk, FiltersCountsAndGroups) {
  TestLibrary lib;
  auto empty = cards_query(lib.root(), {});
  EXPECT_EQ(empty.total, 0u);
  EXPECT_EQ(empty.pages, 1u);
  // Names the same source twice to check that one card adds only 1 to that source's count.
  card(lib, "a.md", "title: A\nkind: term\nsources: [docs/d/Paper/Paper.md, docs/d/Paper/Paper.md]",
       at(2024, 1, 3));
  // Lies in a subfolder and has an upper-case extension; the card is found only if the walk
  // descends and ignores case.
  card(lib, "sub/b.MD", "title: B\nkind: quote\nsources: [notes/x.md]", at(2024, 1, 2));
  card(lib, "c.md", "title: C\nkind: term", at(2024, 1, 1));
  // Of these three files only the first is reported as unreadable. The other two are skipped by
  // name before they are read.
  lib.file("cards/none.md", "no front matter");
  lib.file("cards/images/i.md", "---\ntitle: I\n---\n");
  lib.file("cards/.hidden.md", "---\ntitle: H\n---\n");

  CardListOptions o;
  o.group = CardGroup::Source;
  auto l = cards_query(lib.root(), o);
  EXPECT_EQ(l.total, 3u);
  ASSERT_EQ(l.sources.size(), 2u);
  EXPECT_EQ(l.sources[0], (CardSource{"docs/d/Paper/Paper.md", "Paper", 1}));  // counted once
  EXPECT_EQ(l.sources[1], (CardSource{"notes/x.md", "x", 1}));
  ASSERT_EQ(l.groups.size(), 3u);
  // C names no source, so its group has the empty key and comes last; its card therefore closes
  // the list too.
  EXPECT_EQ(l.groups.back(), (NoteGroupCount{"", "未注明来源", 1}));
  EXPECT_EQ(l.cards.back().title, "C");
  EXPECT_EQ(l.unreadable, (std::vector<fs::path>{lib.root() / "cards/none.md"}));
  EXPECT_EQ(l.kinds, (std::vector<NoteGroupCount>{{"term", "术语卡", 2}, {"golden_sentence", "金句卡", 1}}));

  o.group = CardGroup::Kind;
  o.kind = "golden_sentence";
  l = cards_query(lib.root(), o);
  ASSERT_EQ(l.cards.size(), 1u);
  EXPECT_EQ(l.cards[0].title, "B");
  // One card is listed, yet both kinds are still counted, because the kind filter runs after the
  // count.
  EXPECT_EQ(l.kinds.size(), 2u);  // counts ignore the kind filter
  o.kind.reset();
  o.source = "notes/x.md";
  l = cards_query(lib.root(), o);
  ASSERT_EQ(l.cards.size(), 1u);
  // No index is passed, so the title is the file name of "notes/x.md" without its extension.
  EXPECT_EQ(l.cards[0].source_title, "x");
}

TEST(NoteHeader, TitlesKindsSourcesAndUnreadableFiles) {
  TestLibrary lib;
  struct Case {
    const char* rel;
    const char* text;
    bool readable;
    const char* title;
    const char* kind;
    std::vector<std::string> sources;
  } cases[] = {
      {"cards/无题.md", "---\nkind: term\n---\n正文。\n", true, "无题", "term", {}},
      {"cards/t.md", "---\ntitle: 有题\nsources: docs/a/a.md\n---\n", true, "有题", "other", {"docs/a/a.md"}},
      {"cards/crlf.md",
       "\xEF\xBB\xBF---\r\ntitle: B\r\nkind: 金句卡\r\n---\r\n",
       true,
       "B",
       "golden_sentence",
       {}},
      {"cards/empty.md", "---\n---\n正文\n", true, "empty", "other", {}},
      {"cards/plain.md", "# 没有开头的块\n", false, "", "", {}},
      {"cards/bad.md", "---\n[unclosed\n---\n", false, "", "", {}},
  };
  std::vector<Card> headers;
  std::vector<fs::path> unreadable;
  std::vector<fs::path> want_unreadable;
  for (const auto& c : cases) {
    auto p = lib.file(c.rel, c.text);
    // Both lists grow across the cases, so the size before the call shows whether this file added
    // exactly one header or none.
    size_t before = headers.size();
    note_header_push(headers, unreadable, p);
    if (!c.readable) {
      want_unreadable.push_back(p);
      EXPECT_EQ(headers.size(), before) << c.rel;
      continue;
    }
    ASSERT_EQ(headers.size(), before + 1) << c.rel;
    EXPECT_EQ(headers.back().title, c.title) << c.rel;
    EXPECT_EQ(headers.back().kind, c.kind) << c.rel;
    EXPECT_EQ(headers.back().sources, c.sources) << c.rel;
    EXPECT_GT(headers.back().modified, 0) << c.rel;
  }
  EXPECT_EQ(unreadable, want_unreadable);
  note_header_push(headers, unreadable, lib.root() / "cards/gone.md");
  EXPECT_EQ(unreadable.back(), lib.root() / "cards/gone.md");

  // The file on disk has a title of its own, but the parsed data passed in has none. Getting "t"
  // shows that the front matter is not read again from the file.
  auto c = note_header_from_front_matter(lib.root() / "cards/t.md", nlohmann::json{{"id", "C1"}},
                                         "第一句。第二句。");
  EXPECT_EQ(c.id, "C1");
  EXPECT_EQ(c.title, "t");
  EXPECT_EQ(c.preview, "第一句。");
}

TEST(CardWalk, PagesAndIndexTitles) {
  TestLibrary lib;
  // The times are one second apart, which makes T124 the newest and T100 the oldest.
  for (int i = 0; i < 25; ++i)
    card(lib, "c" + std::to_string(100 + i) + ".md", "title: T" + std::to_string(100 + i),
         at(2024, 1, 1) + i);
  CardListOptions o;
  o.paged = true;
  o.page_size = 10;
  // Past the end on purpose: 25 cards make 3 pages, so 9 becomes 3. That page holds positions 20
  // to 24, T104 down to T100.
  o.page = 9;
  auto l = cards_query(lib.root(), o);
  EXPECT_EQ(l.pages, 3u);
  EXPECT_EQ(l.page, 3u);
  EXPECT_EQ(l.per_page, 10u);
  EXPECT_EQ(l.cards.size(), 5u);
  EXPECT_EQ(l.cards[0].title, "T104");  // newest first
  o.page = 0;
  EXPECT_EQ(cards_query(lib.root(), o).page, 1u);

  lib.doc("2024-05-06", "Paper", "body", R"({"schema":"varo.item/1","id":"ABCD2345","type":"book",
        "csl":{"title":"The Real Title"}})");
  card(lib, "s.md", "title: S\nsources: [docs/2024-05-06/Paper/Paper.md]", at(2025, 1, 1));
  platform::TempDir cache;
  auto h = index_open(lib.root(), cache.path());
  // Fills the index from the library, so it has to come after the document is written and before
  // the query asks for its title.
  index_sync(h, false);
  CardListOptions q;
  q.query = "S";
  l = cards_query(lib.root(), q, &h.db);
  ASSERT_EQ(l.sources.size(), 1u);
  // The title comes from the document's own data; without the index it would be "Paper", from the
  // file name.
  EXPECT_EQ(l.sources[0].title, "The Real Title");
}

}  // namespace
}  // namespace varo::library
