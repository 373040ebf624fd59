/*
 * Runs `library list` as a whole command against a test library of five materials and checks its
 * exit code, its two streams and its JSON record. Each test builds its own Library, whose
 * constructor writes the materials before list() is called, so no state passes between tests.
 */
#include "cli/library/list_command.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "core/library/test_library.h"
#include "testing/run_varo.h"

namespace varo::cli {
namespace {

using nlohmann::json;

// Looks for each key after the place of the previous hit and drops those not found there, so a key
// printed too early goes missing from the result. It works on the raw text because parsing into
// plain json would sort the keys.
std::vector<std::string> keys_in_order(const std::string& text, const std::vector<std::string>& keys) {
  std::vector<std::string> found;
  size_t at = 0;
  for (const auto& k : keys) {
    const size_t pos = text.find("\"" + k + "\":", at);
    if (pos == std::string::npos) continue;
    found.push_back(k);
    at = pos;
  }
  return found;
}

struct Library {
  library::testing::TestLibrary lib;
  testing::VaroEnv env;
  Library() {
    for (int i = 1; i <= 5; ++i) {
      const std::string day = "2024-03-0" + std::to_string(i);
      // Odd numbers are "pdf" and even ones "url", which gives the three pdf materials counted
      // below.
      lib.doc(day, "Doc" + std::to_string(i),
              "---\ncreated: " + day + "T10:00:00Z\nsource: " + (i % 2 ? "pdf" : "url") + "\n---\ntext " +
                  std::to_string(i));
    }
  }
  testing::RunResult list(std::vector<std::string> args) {
    args.insert(args.begin(), {"library", "list", lib.root().string()});
    return env.run(args);
  }
};

TEST(LibraryList, JsonListingKeepsItsKeysAndPages) {
  Library l;
  // Five materials at two per page make three pages, and the last holds one.
  auto r = l.list({"--json", "--per-page", "2", "--page", "99"});
  ASSERT_EQ(r.exit_code, 0) << r.err;
  const std::vector<std::string> top{"parsed",  "where",   "total",      "page",       "per_page", "pages",
                                     "docs",    "sources", "types",      "item_types", "months",   "undated",
                                     "folders", "groups",  "unreadable", "index"};
  auto j = json::parse(r.out);
  EXPECT_FALSE(j.contains("where"));
  EXPECT_EQ(j["total"], 5);
  EXPECT_EQ(j["pages"], 3);
  EXPECT_EQ(j["page"], 3);  // past the last page: the last page
  EXPECT_EQ(j["docs"].size(), 1u);
  EXPECT_EQ(j["sources"]["pdf"], 3);
  const auto& d = j["docs"][0];
  EXPECT_FALSE(d.contains("group"));
  EXPECT_FALSE(d.contains("card"));
  EXPECT_FALSE(d.contains("convert_failed"));
  EXPECT_TRUE(d["source"].is_string());
  std::vector<std::string> want_top = top;
  // Index 1 of `top` is "where", which must be absent because no condition was given; the other
  // keys must keep their order.
  want_top.erase(want_top.begin() + 1);
  EXPECT_EQ(keys_in_order(r.out, top), want_top);
}

TEST(LibraryList, SearchTermsGroupsAndPeopleListing) {
  Library l;
  auto searched = json::parse(l.list({"--json", "--search", "标题:Doc1 -x"}).out);
  ASSERT_EQ(searched["parsed"].size(), 2u);
  EXPECT_EQ(searched["parsed"][0]["raw"], "标题:Doc1");
  EXPECT_EQ(searched["parsed"][0]["field"]["name"], "title");
  // The expected start is a length in bytes, counting the space between the terms.
  EXPECT_EQ(searched["parsed"][1]["start"], std::string("标题:Doc1 ").size());
  EXPECT_EQ(searched["parsed"][1]["negate"], true);
  EXPECT_TRUE(searched["parsed"][1]["field"].is_null());
  EXPECT_EQ(searched["total"], 1);

  auto j = json::parse(l.list({"--json", "--group", "type"}).out);
  EXPECT_FALSE(j["groups"].empty());
  EXPECT_TRUE(j["docs"][0].contains("group"));

  auto grouped = l.list({"--group", "type"});
  ASSERT_EQ(grouped.exit_code, 0) << grouped.err;
  // Each group's heading once, before its first row.
  for (const auto& g : j["groups"]) {
    // The heading is rebuilt from the JSON run's groups, so this also checks that both forms agree
    // on label and count.
    const std::string head =
        g["label"].get<std::string>() + "（" + std::to_string(g["count"].get<int>()) + "）\n";
    const size_t first = grouped.out.find(head);
    EXPECT_NE(first, std::string::npos) << grouped.out;
    EXPECT_EQ(grouped.out.find(head, first + 1), std::string::npos) << grouped.out;
  }
  EXPECT_NE(grouped.out.find("  Doc1  "), std::string::npos) << grouped.out;

  auto none = l.list({"--type", "Book"});
  ASSERT_EQ(none.exit_code, 0) << none.err;
  // The hint about the type name belongs on the error stream, so the output holds nothing but the
  // line for an empty list.
  EXPECT_EQ(none.out, "没有素材\n");
  EXPECT_NE(none.err.find("没有「Book」这种类型的素材（类型名分大小写）"), std::string::npos) << none.err;
}

}  // namespace
}  // namespace varo::cli
