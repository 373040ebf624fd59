/*
 * Runs `library policy` as a child program against a temporary library and looks at both its
 * output and the files left in `.varo`. The steps share one policy file and build on each other:
 * no file, a valid one, two unreadable ones to repair, and one that is only shown.
 */
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "core/library/identity.h"
#include "core/library/test_library.h"
#include "libs/platform/files.h"
#include "testing/run_varo.h"

namespace varo::cli {
namespace {

using nlohmann::json;
namespace fs = std::filesystem;

TEST(LibraryPolicyEndToEnd, SetKeepsOtherMembersAndRepairsUnreadableFiles) {
  library::testing::TestLibrary lib;
  // The library is not the account's current one, so the command accepts it only with an identity;
  // this call has to come first.
  library::library_identity_load(lib.root());
  testing::VaroEnv env;
  const std::string dir = lib.root().string();
  const fs::path file = lib.root() / ".varo" / "policy.json";

  // No policy file exists yet, which means cloud use is allowed and is not reported as a problem.
  auto shown = env.run({"library", "policy", dir, "--json"});
  ASSERT_EQ(shown.exit_code, 0) << shown.err;
  EXPECT_EQ(json::parse(shown.out),
            (json{{"current", false}, {"problem", nullptr}, {"processing", "allow_cloud"}}));

  platform::write_replace(file, R"({"format":1,"processing":"allow_cloud","note":"mine"})");
  auto set = env.run({"library", "policy", dir, "--set", "local-only"});
  ASSERT_EQ(set.exit_code, 0) << set.err;
  EXPECT_EQ(set.out, "这个库仅本地处理：库中内容不交给云端。\n");
  EXPECT_NE(set.err.find("注意：这不是当前账号的库"), std::string::npos);
  auto written = json::parse(platform::read_file(file));
  EXPECT_EQ(written["processing"], "local_only");
  // The extra member shows that setting a policy changes the existing object instead of writing a
  // new one.
  EXPECT_EQ(written["note"], "mine");

  // Unreadable settings are kept aside under a fresh name each time.
  for (const char* aside : {"policy.json.unreadable", "policy.json.unreadable-2"}) {
    // `[1,2]` parses as JSON but is not an object. In the second pass the first aside name is
    // taken, so the copy must land under `-2`.
    platform::write_replace(file, "[1,2]");
    auto repaired = env.run({"library", "policy", dir, "--set", "allow-cloud", "--json"});
    ASSERT_EQ(repaired.exit_code, 0) << repaired.err;
    EXPECT_EQ(json::parse(repaired.out)["processing"], "allow_cloud");
    EXPECT_EQ(platform::read_file(lib.root() / ".varo" / aside), "[1,2]");
  }

  platform::write_replace(file, "not json");
  auto broken = env.run({"library", "policy", dir, "--json"});
  auto bj = json::parse(broken.out);
  // Showing an unreadable policy falls back to the strict answer and leaves the file untouched;
  // only setting one repairs it.
  EXPECT_EQ(bj["processing"], "local_only");
  EXPECT_TRUE(bj["problem"].is_string());
  EXPECT_EQ(platform::read_file(file), "not json");

  platform::TempDir plain;
  auto refused = env.run({"library", "policy", plain.path().string()});
  EXPECT_NE(refused.exit_code, 0);
  EXPECT_NE(refused.err.find("不是 varo 的库（里面没有 .varo/library.json）"), std::string::npos)
      << refused.err;
}

}  // namespace
}  // namespace varo::cli
