/*
 * Checks the pure selection helpers on small in-memory lists, without touching the disk. Each test
 * feeds a mixed input and compares the whole result, so order, skipped entries and duplicates are
 * pinned along with the matches.
 */
#include "core/library/selection.h"

#include <gtest/gtest.h>

#include "core/library/cite/cite.h"

namespace varo::library {
namespace {

TEST(Selection, AssetKindsEntriesAndRecords) {
  struct Asset {
    std::string url;
    int kind;
  };
  std::vector<Asset> assets{{"a", 0}, {"b", 1}, {"c", 5}, {"d", 4}, {"e", 6}, {"f", 7}, {"g", 0}};
  std::vector<std::string> urls;
  for (const auto& a : asset_kind_pick(assets, [](const Asset& a) { return a.kind; })) urls.push_back(a.url);
  EXPECT_EQ(urls, (std::vector<std::string>{"a", "c", "e", "g"}));

  // Paths are compared without a trailing slash and the first match wins, so "two" beats the exact
  // "three". Whole names count: "/r/a" is only a prefix and finds nothing.
  std::vector<std::pair<std::string, std::filesystem::path>> entries{
      {"one", "/r/a/bc"}, {"two", "/r/a/b/"}, {"three", "/r/a/b"}};
  EXPECT_EQ(entry_by_path(entries, "/r/a/b"), "two");
  EXPECT_EQ(entry_by_path(entries, "/r/a/bc/"), "one");
  EXPECT_FALSE(entry_by_path(entries, "/r/a"));

  std::map<std::string, int> records{{"x", 1}, {"y", 2}, {"z", 3}};
  // A record is moved out of the map when taken, so the second "z" finds nothing and only "y"
  // remains.
  EXPECT_EQ(take_in_order({"z", "missing", "x", "z"}, records), (std::vector<int>{3, 1}));
  EXPECT_EQ(records, (std::map<std::string, int>{{"y", 2}}));
}

TEST(Selection, MeaningfulTexts) {
  EXPECT_EQ(meaningful_texts({"  a \n\t b  ", " \n ", "— ! …", "第 3 章", "", "x"}),
            (std::vector<std::string>{"a b", "第 3 章", "x"}));
}

TEST(Selection, CustomStylesBySearchText) {
  std::vector<StyleEntry> styles{{"apa-seventh", "A.P.A. 7th", std::nullopt, true},
                                 {"apa", "APA built in", std::nullopt, false},
                                 {"my-harvard", "Harvard (Mine)", std::nullopt, true},
                                 {"lab", "Lab Notes", std::nullopt, true}};
  // Both the id and the title are searched, without punctuation or spaces: "apa7" hits "A.P.A.
  // 7th", "myharvard" hits the id. The entry "apa" is never picked because its last field is
  // false.
  struct Case {
    const char* search;
    std::vector<std::string> ids;
  } cases[] = {{"apa", {"apa-seventh"}},
               {"apa7", {"apa-seventh"}},
               {"harvardmine", {"my-harvard"}},
               {"myharvard", {"my-harvard"}},
               {"a", {"apa-seventh", "my-harvard", "lab"}},
               {"zzz", {}}};
  for (const auto& c : cases) {
    std::vector<std::string> ids;
    for (const auto& p : custom_style_pick(styles, style_search_form(c.search), "lab")) {
      EXPECT_EQ(p.kind, "style");
      EXPECT_EQ(p.source, "custom");
      EXPECT_EQ(p.active, p.id == "lab");
      ids.push_back(p.id);
    }
    EXPECT_EQ(ids, c.ids) << c.search;
  }
  EXPECT_EQ(custom_style_pick(styles, "apa", "apa-seventh").at(0),
            (StylePick{"apa-seventh", "A.P.A. 7th", "style", "custom", true}));
}

}  // namespace
}  // namespace varo::library
