/*
 * Checks saved searches from the JSON file through to a filtered listing. Most tests build entries
 * in memory with json::parse and hand them straight to the parsing, resolving or reference
 * functions; only the loading test and the final one write `.varo/saved-searches.json` into a
 * temporary library. Failures are compared by their message text through error_of, so rewording an
 * error breaks these tests. The clock is always passed in as a number, which keeps results
 * independent of the day the tests run.
 */
#include "core/library/saved_search/saved_search.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "core/library/index/list.h"
#include "core/library/index/sync.h"
#include "core/library/test_library.h"
#include "testing/error_of.h"

namespace varo::library {
namespace {

using varo::testing::error_of;

using json = nlohmann::json;
using testing::TestLibrary;

// Resolver for trees without a `saved` condition. If where_parse does ask for a key, the thrown
// text turns up as a message that no case expects, and the test fails.
SearchTerm no_refs(const std::string& key, Notes&) { throw Error("unexpected " + key); }

TEST(SavedSearches, LoadingRefusesForeignFiles) {
  TestLibrary lib;
  // With nothing written at that path yet, loading gives an empty list and no error.
  EXPECT_TRUE(saved_searches_load(lib.root()).empty());
  struct Case {
    const char* text;
    const char* fragment;
  } cases[] = {{"not json", "不是合法 JSON，没有读它"},
               {R"({"schema":"varo.saved-searches/2","searches":[]})",
                "不是这一版（varo.saved-searches/1）的格式，没有读它"},
               {R"({"schema":"varo.saved-searches/1"})", "里没有 searches 列表，没有读它"}};
  // Each case gets one check further than the one before: text that does not parse, then another
  // schema version, then the right schema without its list.
  for (const auto& c : cases) {
    lib.file(".varo/saved-searches.json", c.text);
    EXPECT_NE(error_of<Error>([&] { saved_searches_load(lib.root()); }).find(c.fragment), std::string::npos)
        << c.text;
  }
}

// Messages are compared whole, including the place they name. Positions count from 1, and a nested
// condition names its group first, as in "第 1 组的第 1 个条件". An empty conditions array is accepted,
// while a missing one is refused.
TEST(SavedSearches, ConditionChecks) {
  struct Case {
    const char* where;
    const char* message;  // empty: accepted
  } cases[] = {
      {R"({"match":"any"})", "最外层：缺 conditions（条件的数组）"},
      {R"({"match":"some","conditions":[]})", "最外层：match 只认 all / any"},
      {R"({"conditions":[],"x":1})", "最外层：不认识 x（组只有 match、conditions）"},
      {R"({"conditions":[]})", ""},
      {R"({"conditions":[{"field":"year","op":"is","value":"2019..2021"}]})", ""},
      {R"({"conditions":[{"field":"year","op":"before","value":"2019..2021"}]})",
       "第 1 个条件：year 的 value 要写四位年份（如 2019），is / is_not 也可写区间 2019..2021"},
      {R"({"conditions":[{"field":"folder","op":"is","value":"/论文/2026/"}]})", ""},
      {R"({"conditions":[{"field":"folder","op":"is","value":"论文//2026"}]})",
       "第 1 个条件：folder 要写 docs/ 下的相对路径（如 论文/2026，不带 . 、.. 和连续的 /）"},
      {R"({"conditions":[{"field":"folder","op":"is","value":"../x"}]})",
       "第 1 个条件：folder 要写 docs/ 下的相对路径（如 论文/2026，不带 . 、.. 和连续的 /）"},
      {R"({"conditions":[{"field":"color","op":"is","value":"x"}]})",
       "第 1 个条件：不认识 field color（any / title / creator / container / publisher / abstract / tag / "
       "year / type / source / folder / collection / added / saved）"},
      {R"({"conditions":[{"field":"tag","op":"before","value":"x"}]})",
       "第 1 个条件：tag 只认 contains / not_contains / is / is_not"},
      {R"({"conditions":[{"field":"title","op":"contains","value":""}]})",
       "第 1 个条件：title 的 value 要写一段非空的字"},
      {R"({"conditions":[{"field":"source","op":"is","value":"paper"}]})",
       "第 1 个条件：source 只认 pdf / scan / document / web / clip / audio / markdown"},
      {R"({"conditions":[{"field":"tag","op":"is","value":"x","subcollections":true}]})",
       "第 1 个条件：subcollections 只有 collection 能写"},
      {R"({"conditions":[{"field":"added","op":"within","value":"0d"}]})",
       "第 1 个条件：added within 要写 7d / 2w / 3m / 1y"},
      {R"({"conditions":[{"field":"added","op":"after","value":"2026-13-01"}]})",
       "第 1 个条件：added after 要写日期，如 2026-10-01"},
      {R"({"conditions":[{"conditions":[{"conditions":[]}]}]})",
       "第 1 组的第 1 个条件：组里不能再套组（只开一层）"},
      {R"({"conditions":[{"field":"title","op":"contains"}]})", "第 1 个条件：缺 value"},
  };
  for (const auto& c : cases) {
    Notes notes;
    // error_of gives an empty string when nothing is thrown, which is how the accepted cases match
    // their empty message.
    auto msg = error_of<Error>([&] { where_parse(json::parse(c.where), 1'700'000'000, no_refs, notes); });
    EXPECT_EQ(msg, c.message) << c.where;
  }
  Notes notes;
  // None of these three conditions is relative to the clock, so `now` can be 0 here.
  auto g = where_parse(json::parse(R"({"conditions":[{"field":"added","op":"after","value":"2026-02-28"},
      {"field":"folder","op":"is","value":"/论文/2026/"},{"field":"tag","op":"is_not","value":"a b"}]})"),
                       0, no_refs, notes);
  ASSERT_EQ(g.members.size(), 3u);
  // `after` leaves out the named day itself: after 2026-02-28 starts at the first moment of 1
  // March. Computing the expectation with day_start_timestamp keeps it right in whatever time zone
  // the test runs.
  EXPECT_EQ(g.members[0].added_lo, day_start_timestamp(2026, 3, 1));
  // Slashes at either end are trimmed, whereas the doubled slash inside a path was refused above.
  EXPECT_EQ(g.members[1].text, "论文/2026");
  // `is_not` compiles to the same kind as `is` would need, an exact tag, with the negation held in
  // a separate flag.
  EXPECT_EQ(g.members[2].kind, TermKind::tag_exact);
  EXPECT_TRUE(g.members[2].negated);
  EXPECT_TRUE(g.members[2].phrase);
}

// Wraps entries in the envelope that saved_searches_load accepts. Passing a vector makes
// `searches` an array even for a single entry.
json file_with(std::vector<json> searches) {
  return json{{"schema", "varo.saved-searches/1"}, {"searches", searches}};
}

TEST(SavedSearches, StoringAReferenceRefusesLoops) {
  // The references form a chain and a separate loop: c leads to b, b leads to a from inside a
  // nested group, and d and e point at each other.
  std::vector<json> entries = {
      json::parse(
          R"({"key":"a","name":"A","where":{"conditions":[{"field":"title","op":"contains","value":"x"}]}})"),
      json::parse(R"({"key":"b","name":"B","where":{"conditions":[{"conditions":[
          {"field":"saved","op":"is","value":"a"}]}]}})"),
      json::parse(R"({"key":"c","name":"C","source":{"app":"zotero"},"conditions":[
          {"condition":"savedSearch","operator":"is","ref":"b"}]})"),
      json::parse(
          R"({"key":"d","name":"D","where":{"conditions":[{"field":"saved","op":"is","value":"e"}]}})"),
      json::parse(
          R"({"key":"e","name":"E","where":{"conditions":[{"field":"saved","op":"is","value":"d"}]}})"),
  };
  EXPECT_EQ(error_of<Error>([&] { saved_search_refs_check(entries, std::string("a"), "a"); }),
            "不能引用自己");
  EXPECT_EQ(error_of<Error>([&] { saved_search_refs_check(entries, std::string("a"), "b"); }),
            "b 引用了这一条，再引用它会绕成环");
  // Through a Zotero search's own conditions as well.
  EXPECT_EQ(error_of<Error>([&] { saved_search_refs_check(entries, std::string("a"), "c"); }),
            "c 引用了这一条，再引用它会绕成环");
  // A loop among others that never reaches the edited search is walked once.
  EXPECT_NO_THROW(saved_search_refs_check(entries, std::string("a"), "d"));
  // A new search has no key yet, so no existing reference can lead back to it.
  EXPECT_NO_THROW(saved_search_refs_check(entries, std::nullopt, "b"));
  // A key that matches no entry leads nowhere and passes; this check refuses loops, not dangling
  // references.
  EXPECT_NO_THROW(saved_search_refs_check(entries, std::string("b"), "missing"));
}

TEST(SavedSearches, ReferencesAndZoteroConditions) {
  std::vector<json> entries = {
      json::parse(R"({"key":"self","name":"Self","where":{"conditions":[
          {"field":"saved","op":"is","value":"self"},{"field":"title","op":"contains","value":"x"}]}})"),
      json::parse(R"({"key":"outer","name":"Outer","where":{"conditions":[
          {"field":"saved","op":"is","value":"inner"}]}})"),
      json::parse(R"({"key":"inner","name":"Inner","where":{"conditions":[
          {"field":"source","op":"is","value":"pdf"}]}})"),
      json::parse(
          R"({"key":"gone","name":"Gone","trashed":"2026-01-01T00:00:00Z","where":{"conditions":[]}})"),
      json::parse(R"({"key":"z","name":"Z","source":{"app":"zotero"},"conditions":[
          {"condition":"title","operator":"is","value":"Deep"},
          {"condition":"joinMode","operator":"any","value":""},
          {"condition":"fileTypeID","operator":"is","value":"1"},
          {"condition":"dateAdded","operator":"isInTheLast","value":"3 months"},
          {"condition":"color","operator":"is","value":"red"}]})"),
      json::parse(R"({"key":"zempty","name":"ZE","source":{"app":"zotero"},"conditions":[
          {"condition":"color","operator":"is","value":"red"}]})"),
  };
  // The lenient resolve does not throw on a loop. The reference stays in the tree as an unresolved
  // term and the reason goes into the notes.
  auto [self, self_notes] = saved_search_resolve(entries, "self", 1'700'000'000);
  EXPECT_EQ(self_notes, Notes{"saved self（引用成环或套得太深）"});
  EXPECT_EQ(self.members[0].kind, TermKind::unresolved);
  // The strict variant throws for the same entry that the lenient one resolved with a note.
  EXPECT_NE(error_of<Error>([&] { saved_search_resolve_strict(entries, "self", 0); }).find("有条件算不进去"),
            std::string::npos);
  // A reference becomes a nested group in the place of the condition, so inner's own condition
  // sits one level down.
  auto outer = saved_search_resolve_strict(entries, "outer", 0);
  ASSERT_EQ(outer.members.size(), 1u);
  EXPECT_EQ(outer.members[0].kind, TermKind::group);
  EXPECT_EQ(outer.members[0].members[0].kind, TermKind::source);
  EXPECT_EQ(error_of<Error>([&] { saved_search_resolve_strict(entries, "gone", 0); }),
            "没有这条保存的搜索（或已放进废纸篓）：gone");
  // Five conditions give three members: joinMode only sets `any`, and color has no equivalent and
  // is dropped with a note. The title condition is noted too, yet kept in a looser form, so a note
  // does not always mean a lost condition.
  auto [z, z_notes] = saved_search_resolve(entries, "z", 1'700'000'000);
  EXPECT_TRUE(z.any);
  EXPECT_EQ(z.members.size(), 3u);
  EXPECT_EQ(z.members[0].kind, TermKind::title);
  EXPECT_EQ(z.members[1].members.size(), 2u);  // web or clip
  EXPECT_EQ(z_notes, (Notes{"title is（按「含」筛）", "color is"}));
  // When the only condition is untranslatable the result is an empty group without an error, and
  // the note is the only sign of the loss.
  auto [ze, ze_notes] = saved_search_resolve(entries, "zempty", 0);
  EXPECT_TRUE(ze.members.empty());
  EXPECT_EQ(ze_notes.size(), 1u);
  auto sums = saved_search_summaries(entries);
  // Summaries include the trashed entry and keep the order of the entries, so index 4 is z.
  EXPECT_EQ(sums.size(), entries.size());
  EXPECT_EQ(sums[4].origin, "zotero");
  EXPECT_EQ(condition_refs_collect(entries[0]["where"]), std::set<std::string>{"self"});
}

// A condition with a wrongly typed part throws, unlike an unknown condition, which only leaves a
// note. The last case shows that one bad element refuses the whole list, even beside a good one.
TEST(SavedSearches, DamagedZoteroConditionsCannotBeRead) {
  const char* cases[] = {
      R"([{"condition":5,"operator":"is","value":"x"}])",
      R"([{"condition":"joinMode","operator":true,"value":""}])",
      R"([{"condition":"title","operator":"contains","value":["a"]}])",
      R"([{"condition":"collection","operator":"is","value":"x","ref":7}])",
      R"([{"condition":"title","operator":"contains","value":"ok"},"title"])",
  };
  for (const char* conditions : cases) {
    std::vector<json> entries = {json{{"key", "z"},
                                      {"name", "Z"},
                                      {"source", {{"app", "zotero"}}},
                                      {"conditions", json::parse(conditions)}}};
    EXPECT_TRUE(error_of<Error>([&] {
                  saved_search_resolve(entries, "z", 0);
                }).starts_with("保存的搜索 z 的条件读不了："))
        << conditions;
  }
}

TEST(SavedSearches, Builders) {
  // Equal bounds collapse into a single `is`.
  EXPECT_EQ(year_conditions_build(2019, 2019, false), std::vector<json>{condition_json("year", "is", 2019)});
  // The bounds are inclusive but `after` and `before` are not, so each moves out by one year: 2019
  // to 2021 becomes after 2018 and before 2022.
  EXPECT_EQ(
      year_conditions_build(2019, 2021, false),
      (std::vector<json>{condition_json("year", "after", 2018), condition_json("year", "before", 2022)}));
  EXPECT_EQ(year_conditions_build(std::nullopt, 2010, true),
            std::vector<json>{condition_json("year", "is_not", "..2010")});
  EXPECT_TRUE(year_conditions_build(std::nullopt, std::nullopt, false).empty());
  EXPECT_EQ(saved_name_check("  名 "), "名");
  EXPECT_EQ(error_of<Error>([] { saved_name_check("  "); }), "名字不能是空的");
  // The stamp is in UTC, unlike day_start_timestamp, which works in local time.
  EXPECT_EQ(stamp_now(1772353580), "2026-03-01T08:26:20Z");
}

TEST(SavedSearches, ACompiledSearchFiltersTheListing) {
  TestLibrary lib;
  lib.doc(
      "2024-05-06", "Tagged", "x",
      R"({"schema":"varo.item/1","id":"ABCD2345","type":"book","csl":{"title":"Tagged"},"tags":[{"tag":"待读"}]})");
  lib.doc("2024-05-06", "Plain", "---\nsource: pdf\n---\ny");
  lib.file(".varo/saved-searches.json", file_with({json::parse(R"({"key":"k","name":"to read",
      "where":{"match":"any","conditions":[{"field":"tag","op":"is","value":"待读"}]}})")})
                                            .dump());
  platform::TempDir cache;
  auto h = index_open(lib.root(), cache.path());
  index_sync(h, false);
  ListQuery q;
  // The compiled tree goes into the query as an extra term; `.first` leaves the notes behind.
  q.extra.push_back(saved_search_resolve(saved_searches_load(lib.root()), "k", 0).first);
  auto p = index_list(h, q);
  // ASSERT stops the test here on a wrong count, so docs[0] is not read from an empty list.
  ASSERT_EQ(p.docs.size(), 1u);
  EXPECT_EQ(p.docs[0].title, "Tagged");
}

}  // namespace
}  // namespace varo::library
