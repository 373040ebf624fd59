/*
 * Checks the saved-search conversion with one mixed list of five searches from a user library and
 * two groups. The searches refer to imported, trashed and unimported targets, so a single call
 * covers filtering, key prefixes and references.
 */
#include "core/items/zotero_saved_search.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

namespace varo::items {
namespace {

using json = nlohmann::json;

// Builds a condition row with one column, "required", that the conversion never reads, to show
// that such columns pass through.
json cond(const char* condition, const char* op, const char* value) {
  return json{{"condition", condition}, {"operator", op}, {"value", value}, {"required", 1}};
}

TEST(ZoteroSavedSearches, EntriesKeysReferencesAndTrash) {
  ZoteroLibraries libs{{1, {false, 0, ""}}, {7, {true, 42, "课题组"}}, {9, {true, 99, "Other"}}};
  std::vector<ZoteroSavedSearch> searches{
      {1,
       1,
       "USER0001",
       "Unread",
       {cond("collection", "is", "COLL0001"), cond("savedSearch", "is", "USER0002"),
        cond("collection", "is", "TRASHED1"), cond("title", "contains", "collection")},
       false},
      {2, 1, "USER0002", "Old", {}, true},
      {3,
       7,
       "ABCD2345",
       "Group search",
       {cond("savedSearch", "isNot", "ABCD2346"), cond("collection", "is", "GCOLL001")},
       false},
      {4, 7, "ABCD2346", "Group target", {}, false},
      {5, 9, "SKIPPED1", "Not imported", {}, false},
  };
  // GCOLL001 is listed under libraries 1 and 7, so the key alone does not identify a collection;
  // the group search must still get the g42 form.
  ZoteroKeySet collections{{1, "COLL0001"}, {7, "GCOLL001"}, {1, "GCOLL001"}};
  ZoteroKeySet saved{{7, "ABCD2346"}};  // USER0002 is in the trash: not imported
  auto r = saved_search_entries(searches, libs, {1, 7}, collections, saved);

  // Five searches less the trashed USER0002 and the one from library 9, which is not in {1, 7},
  // leave three.
  ASSERT_EQ(r.entries.size(), 3u);
  const json& user = r.entries[0];
  EXPECT_EQ(user["key"], "USER0001");
  EXPECT_EQ(user["name"], "Unread");
  EXPECT_EQ(user["source"], (json{{"app", "zotero"}, {"library", "u"}, {"key", "USER0001"}}));
  ASSERT_EQ(user["conditions"].size(), 4u);
  EXPECT_EQ(user["conditions"][0]["ref"], "COLL0001");
  EXPECT_EQ(user["conditions"][0]["operator"], "is");  // Zotero's columns stay as written
  EXPECT_EQ(user["conditions"][0]["required"], 1);
  // USER0002 is a search in the input but is absent from `saved`, and only that set decides
  // whether a reference is made.
  EXPECT_FALSE(user["conditions"][1].contains("ref"));
  EXPECT_FALSE(user["conditions"][2].contains("ref"));  // not imported
  // Here "collection" is the value and "title" the condition; only the condition's name selects a
  // set to look in.
  EXPECT_FALSE(user["conditions"][3].contains("ref"));  // other conditions stay as they are

  const json& group = r.entries[1];
  EXPECT_EQ(group["key"], "g42-ABCD2345");
  EXPECT_EQ(group["source"],
            (json{{"app", "zotero"}, {"library", "g42"}, {"key", "ABCD2345"}, {"library_name", "课题组"}}));
  EXPECT_EQ(group["conditions"][0]["ref"], "g42-ABCD2346");
  EXPECT_EQ(group["conditions"][1]["ref"], "g42-GCOLL001");
  EXPECT_EQ(r.entries[2]["key"], "g42-ABCD2346");

  // The search from library 9 is in neither list, whereas a trashed one is reported.
  ASSERT_EQ(r.trashed.size(), 1u);
  EXPECT_EQ(r.trashed[0]->key, "USER0002");
  EXPECT_EQ(zotero_local_key({true, 5, "x"}, "K"), "g5-K");
  EXPECT_EQ(zotero_local_key({false, 0, ""}, "K"), "K");
}

}  // namespace
}  // namespace varo::items
