/*
 * Checks how an opened document is named and recorded, first by calling `opened_rel` directly and
 * then by running the program on a temporary library. The second test depends on its order: the
 * openings are recorded before the listing that should show them.
 */
#include "cli/library/opened_where.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "core/error/error.h"
#include "core/library/test_library.h"
#include "testing/run_varo.h"

namespace varo::cli {
namespace {

using nlohmann::json;

// Covers a path below the folder, one written with backslashes, one outside it and the folder
// itself. The last two must fail with different messages.
TEST(LibraryOpened, DocumentPathsBelowDocs) {
  EXPECT_EQ(opened_rel("/lib/docs", "/lib/docs/2024-03-01/A/A.md"), "2024-03-01/A/A.md");
  EXPECT_EQ(opened_rel("/lib/docs", "/lib/docs\\a\\b.md"), "a/b.md");
  try {
    opened_rel("/lib/docs", "/other/a.md");
    FAIL();
  } catch (const Error& e) {
    EXPECT_EQ(e.message(), "/other/a.md 不在库 /lib/docs 里");
  }
  try {
    opened_rel("/lib/docs", "/lib/docs");
    FAIL();
  } catch (const Error& e) {
    EXPECT_EQ(e.message(), "/lib/docs 不是一份文档");
  }
}

TEST(LibraryOpenedEndToEnd, OpeningsOrderTheListing) {
  library::testing::TestLibrary lib;
  const auto a = lib.doc("2024-03-01", "A", "---\ncreated: 2024-03-01T10:00:00Z\n---\ntext");
  lib.doc("2024-03-02", "B", "---\ncreated: 2024-03-02T10:00:00Z\n---\ntext");
  testing::VaroEnv env;
  // The second pass records a document that already has an opening; it must succeed and stay
  // silent just like the first.
  for (int i = 0; i < 2; ++i) {
    auto r = env.run({"library", "opened", lib.root().string(), a.string()});
    ASSERT_EQ(r.exit_code, 0) << r.err;
    EXPECT_EQ(r.out, "");
  }
  auto listed =
      json::parse(env.run({"library", "list", lib.root().string(), "--sort", "opened", "--json"}).out);
  ASSERT_EQ(listed["docs"].size(), 2u);
  // B has the later creation date, so A can only come first because it was opened.
  EXPECT_EQ(listed["docs"][0]["path"], "2024-03-01/A/A.md");
  EXPECT_TRUE(listed["docs"][0]["opened_at"].is_number());
  EXPECT_TRUE(listed["docs"][1]["opened_at"].is_null());

  auto outside = env.run({"library", "opened", lib.root().string(), "/elsewhere/x.md"});
  EXPECT_NE(outside.exit_code, 0);
  EXPECT_NE(outside.err.find("不在库"), std::string::npos) << outside.err;

  // Nobody is logged in within this environment, so there is no library to name and the command
  // must fail.
  auto where = env.run({"library", "where"});
  EXPECT_NE(where.exit_code, 0);
  EXPECT_NE(where.err.find("还没登录，没有库（先 varo auth login）"), std::string::npos) << where.err;
}

}  // namespace
}  // namespace varo::cli
