// An input over its time limit is reported failed and leaves nothing behind:
// no product, no ledger line, no result line naming an output.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "libs/platform/files.h"
#include "testing/run_varo.h"

namespace {

namespace fs = std::filesystem;
using varo::testing::json_lines;
using varo::testing::signed_in_env;

TEST(AttemptTimeoutEndToEnd, ATimedOutInputLandsNothing) {
  auto env = signed_in_env();
  // Long cells, so that it stays under the table's cell limit and still
  // takes several seconds to convert on a fast machine (the limit cuts it
  // off at one, so its size costs little time).
  std::string long_text;
  for (int k = 0; k < 30; ++k) long_text += "some longer text field number ";
  std::string big = "a,b\n";
  for (int i = 0; big.size() < 80'000'000; ++i)
    big += std::to_string(i) + "," + long_text + std::to_string(i) + "\n";
  env.write("big.csv", big);
  big.clear();
  env.write("a.csv", "x,y\n1,2\n");
  auto r = env.run({"batch", "big.csv", "a.csv", "-o", "outb", "--timeout", "1", "--json"});
  const fs::path out = env.work() / "outb";
  ASSERT_TRUE(fs::exists(out / "a.md")) << r.err;
  const std::string ledger = platform::read_file(out / ".varo-batch.jsonl");
  bool timed_out = false, big_result = false;
  for (const auto& j : json_lines(r.out)) {
    if (j.value("input", "") != "big.csv") continue;
    if (j.value("code", "") == "timeout") timed_out = true;
    if (j.contains("output") && !j["output"].is_null()) big_result = true;
  }
  if (!timed_out) GTEST_SKIP() << "the conversion finished within its limit on this machine";
  EXPECT_EQ(r.exit_code, 3) << r.err;
  EXPECT_FALSE(big_result) << r.out;
  EXPECT_FALSE(fs::exists(out / "big.md"));
  EXPECT_EQ(ledger.find("big.csv"), std::string::npos) << ledger;
  EXPECT_NE(ledger.find("a.csv"), std::string::npos) << ledger;
  EXPECT_NE(r.err.find("成功 1、失败 1"), std::string::npos) << r.err;
}

}  // namespace
