#include <gtest/gtest.h>

#include "testing/run_varo.h"

namespace {

TEST(EntryTest, VersionPrintsAndExitsZero) {
  varo::testing::VaroEnv env;
  auto r = env.run({"--version"});
  EXPECT_EQ(r.exit_code, 0) << r.err;
  EXPECT_EQ(r.out.rfind("varo ", 0), 0u) << r.out;
}

}  // namespace
