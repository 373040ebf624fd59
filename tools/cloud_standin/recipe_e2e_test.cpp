// Recipes saved in the account, listed and looked up through the stand-in.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "tools/cloud_standin/test_standin.h"

namespace {

using nlohmann::json;

TEST(RecipeCloud, CloudRecipesJoinTheListUnlessNamedLikeALocalOne) {
  standin::testing::SignedIn s;
  auto r = s.env.run({"recipe", "list", "--json"});
  ASSERT_EQ(r.exit_code, 0) << r.err;
  const json rows = json::parse(r.out)["recipes"];
  ASSERT_EQ(rows.size(), 9u) << r.out;  // eight built-ins and the one cloud recipe that parses
  bool cloud = false;
  for (const auto& row : rows) {
    if (row["name"] == "cloud-notes") {
      cloud = true;
      EXPECT_EQ(row["source"], "cloud");
    }
    if (row["name"] == "pdf2book") {
      EXPECT_EQ(row["source"], "builtin");
    }
  }
  EXPECT_TRUE(cloud);
  EXPECT_NE(r.err.find("云端编排 `pdf2book` 与内置/本地同名，已隐藏，用的是内置或本机那份"),
            std::string::npos)
      << r.err;
  EXPECT_EQ(r.err.find("broken"), std::string::npos) << r.err;

  auto info = s.env.run({"recipe", "info", "cloud-notes", "--json"});
  ASSERT_EQ(info.exit_code, 0) << info.err;
  EXPECT_EQ(json::parse(info.out)["source"], "cloud");
}

TEST(RecipeCloud, AKeyTheServiceRefusesIsANoteNotAFailure) {
  standin::testing::SignedIn s;
  s.env.env["ORAV_TOKEN"] = "wrong-key";
  auto r = s.env.run({"recipe", "list"});
  EXPECT_EQ(r.exit_code, 0) << r.err;
  EXPECT_NE(r.err.find("云端编排未列出："), std::string::npos) << r.err;
  EXPECT_EQ(r.err.find("wrong-key"), std::string::npos) << r.err;
  auto missing = s.env.run({"recipe", "info", "cloud-notes"});
  EXPECT_NE(missing.exit_code, 0);
  EXPECT_NE(missing.err.find("未找到 recipe `cloud-notes`"), std::string::npos) << missing.err;
}

TEST(RecipeCloud, RecipeSavedInTheAccountRunsById) {
  standin::testing::SignedIn s;
  s.env.write("page.html", "<html><body><h1>云</h1></body></html>");
  auto dry = s.env.run({"recipe", "run", "@ r1 ", "page.html", "--dry-run", "--json"});
  ASSERT_EQ(dry.exit_code, 0) << dry.err;
  EXPECT_EQ(json::parse(dry.out)["name"], "cloud-page");
  struct Case {
    std::string ref, message;
  };
  for (const Case& c : std::vector<Case>{{"@gone", "未找到云端编排 @gone（确认 id 正确且属于你）"},
                                         {"@empty", "云端编排 @empty 内容为空"}}) {
    auto r = s.env.run({"recipe", "run", c.ref, "page.html"});
    EXPECT_NE(r.exit_code, 0);
    EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
  }
}

}  // namespace
