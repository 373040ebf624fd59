// A second run into the library finds what the first run landed for the
// same source through the output folder's ledger.
#include <gtest/gtest.h>

#include "testing/run_varo.h"

namespace {

using varo::testing::VaroEnv;

TEST(LibraryPriorEndToEnd, AChangedSourceMeetsItsEarlierCopy) {
  VaroEnv env;
  env.env["ORAV_TOKEN"] = "test-token";
  env.write("a.csv", "name,n\nx,1\n");
  env.write("b.csv", "name,n\ny,2\n");
  auto first = env.run({"batch", "a.csv", "b.csv"});
  ASSERT_EQ(first.exit_code, 0) << first.err;
  EXPECT_EQ(first.err.find("库里上次收的那份"), std::string::npos) << first.err;

  env.write("a.csv", "name,n\nx,3\n");
  auto second = env.run({"batch", "a.csv", "b.csv"});
  ASSERT_EQ(second.exit_code, 0) << second.err;
  EXPECT_NE(second.err.find("↩️  续传：跳过 1 个已完成文件"), std::string::npos) << second.err;
  // The earlier copy of a.csv is considered, not silently passed by.
  EXPECT_NE(second.err.find("库里上次收的那份"), std::string::npos) << second.err;
  EXPECT_NE(second.err.find("a/a.md"), std::string::npos) << second.err;
}

}  // namespace
